// The installed-font table raced against threads that draw. Each interleaving
// is replayed without sleeping, through the hook at the n-th take of the font
// mutex: the other thread's work runs just before that take.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "QVGfxLock.h"
#include "font_fixture.h"
#include "race_replay.h"

using namespace fonttest;

namespace {

// The face is one the engine still has (the font mutex is not held here).
bool installed(ztFont face)
{
    ztFont* list = nullptr;
    g_thread_mutex_lock(QVgetFontMutex());
    int n = zt_GetFontList(&list);
    bool found = std::find(list, list + n, face) != list + n;
    g_thread_mutex_unlock(QVgetFontMutex());
    return found;
}

// A font whose face leaves the table, and the operation that takes it out.
struct UnloadCase {
    const char* name;
    std::function<void()> setUp;
    const char* fontName; // of the font that draws meanwhile
    std::function<void()> op;
};

void PrintTo(UnloadCase const& c, std::ostream* os)
{
    *os << c.name;
}

class FontFaceRace : public FontTest, public ::testing::WithParamInterface<UnloadCase> {};

// Wherever another thread draws while the face goes, the font it draws with
// holds a face the engine still has (or none), and draws with it.
TEST_P(FontFaceRace, AFontNeverHoldsADeletedFace)
{
    UnloadCase const& c = GetParam();
    for (unsigned n = 1;; n++) {
        ASSERT_EQ(startFonts(), 6);
        c.setUp();
        bool fired = false;
        {
            QVFont font(20, c.fontName);
            ztFont before = font.getFontObject();
            ASSERT_NE(before, nullptr);
            fired = racetest::replay(QVsetFontTakeHook, n, c.op, [&] {
                ztFont face = font.getFontObject();
                if (face) {
                    ASSERT_TRUE(installed(face)) << "at take " << n << " the font holds a deleted face";
                }
                Plain target(64, 32);
                EXPECT_EQ(font.drawString(target.bytes.data(), target.w, target.h, 0, 0, "Ag", 0xFFFFFFFF,
                                          QV_ALIGN_TOP),
                          face ? 6 : 9)
                    << "take " << n;
                std::vector<uint32_t> px = target.pixels();
                EXPECT_EQ(std::any_of(px.begin(), px.end(), [](uint32_t v) { return v != 0; }), face != nullptr)
                    << "take " << n;
            });
            EXPECT_FALSE(installed(before)) << "the face goes once no font holds it";
            ztFont after = font.getFontObject();
            EXPECT_TRUE(!after || installed(after));
        }
        QVGfxExit();
        started_ = false;
        if (!fired || HasFatalFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, FontFaceRace,
    ::testing::Values(
        UnloadCase{"UnloadTheFontsOwnFace", [] { ASSERT_EQ(QVloadFont("mono.ttf"), 6); }, "mono.ttf",
                   [] { QVunloadFont("mono.ttf"); }},
        // The default outside slot 0, with one load left.
        UnloadCase{"UnloadTheDefault",
                   [] {
                       ASSERT_EQ(QVloadFont("sans.ttf"), 6);
                       ASSERT_EQ(QVchangeDefaultFont("sans.ttf"), 6);
                       ASSERT_EQ(QVunloadFont("sans.ttf"), 6);
                   },
                   nullptr, [] { QVunloadFont("sans.ttf"); }},
        UnloadCase{"InstallANewDefault", [] {}, nullptr, [] { QVchangeDefaultFont("serif.ttf"); }},
        UnloadCase{"AnInstalledFontBecomesTheDefault", [] { ASSERT_EQ(QVloadFont("mono.ttf"), 6); }, nullptr,
                   [] { QVchangeDefaultFont("mono.ttf"); }}),
    gfxtest::CaseName());

// While a thread holds the font mutex as one does while it draws (inside the
// graphics lock), another thread's change of the default to an installed
// font leaves the table alone until it has the locks: the holder sees the
// table as it was whenever the changing thread first comes to wait for them.
TEST_F(FontTest, ADefaultChangeLeavesTheTableToTheMutexHolder)
{
    ASSERT_EQ(startFonts(), 6);
    ASSERT_EQ(QVloadFont("sans.ttf"), 6);
    const std::vector<std::string> before = fontSlots();
    ASSERT_EQ(before, (std::vector<std::string>{"*nanumgothic.ttf:1", "sans.ttf:1", ":0", ":0", ":0"}));

    // Set when the changing thread comes to its first take, or ends.
    struct Signal {
        std::mutex m;
        std::condition_variable cv;
        bool atTake = false, done = false;
        void set(bool Signal::*flag)
        {
            std::lock_guard<std::mutex> hold(m);
            this->*flag = true;
            cv.notify_all();
        }
    } signal;
    QVsetGfxLockWaitHook([](void* self) { static_cast<Signal*>(self)->set(&Signal::atTake); }, &signal, 1);

    QVgfxLock();
    g_thread_mutex_lock(QVgetFontMutex());
    int status = 0;
    std::thread changer([&] {
        status = QVchangeDefaultFont("sans.ttf");
        signal.set(&Signal::done);
    });
    {
        std::unique_lock<std::mutex> wait(signal.m);
        signal.cv.wait(wait, [&] { return signal.atTake || signal.done; });
    }
    EXPECT_TRUE(signal.atTake) << "the change never waited for the holder";
    EXPECT_EQ(fontSlots(), before) << "the table changed under the holder of the font mutex";
    g_thread_mutex_unlock(QVgetFontMutex());
    QVgfxUnlock();
    changer.join();
    QVsetGfxLockWaitHook(nullptr, nullptr, 0);

    EXPECT_EQ(status, 6);
    EXPECT_EQ(fontSlots(), (std::vector<std::string>{":0", "*sans.ttf:2", ":0", ":0", ":0"}));
}

} // namespace
