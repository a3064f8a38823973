// Window operations raced against resizes, updates and resolution changes.
// Each interleaving is replayed without sleeping: the other work runs just
// before the n-th take of the graphics semaphore that the operation makes,
// for every n at which the operation takes it.
#include <pthread.h>

#include <functional>

#include "QVMemManager.h"
#include "race_replay.h"
#include "window_fixture.h"

using namespace wintest;

namespace {

// A window whose mutex a test can look at: work that needs it cannot run
// while the operation holds it, and then waits for it on a thread of its own.
class Probe : public QVWindow {
public:
    using QVWindow::QVWindow;
    bool held() {
        if (pthread_mutex_trylock(&mWindowMutex->mutex) != 0) return true;
        pthread_mutex_unlock(&mWindowMutex->mutex);
        return false;
    }
};

// Runs op with other at op's n-th take of the graphics semaphore.
bool replay(unsigned n, std::function<void()> const& op, std::function<void()> const& other,
            std::function<bool()> const& blocked = nullptr) {
    return racetest::replay(QVsetSemTakeHook, n, op, other, blocked);
}

// Every pixel of a window is the given value.
void expectAll(QVWindow* w, uint32_t value, std::string const& what) {
    std::vector<uint32_t> px = windowPixels(w);
    ASSERT_EQ(px.size(), (size_t)w->getWidth() * w->getHeight()) << what;
    for (size_t i = 0; i < px.size(); i++)
        ASSERT_EQ(px[i], value) << what << ": pixel " << i << " is " << hex(px[i]);
}

class WindowRaceTest : public GfxTest {};

// A resize frees the buffer that changeAlpha writes through, and a new
// window may take its place: wherever the resize comes, changeAlpha writes
// only the buffer it mapped, gives back the use it took, and every key goes
// when its window does.
TEST_F(WindowRaceTest, ChangeAlphaAgainstAResize) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    for (unsigned n = 1;; n++) {
        unsigned used = QVgetMemManager()->getUsedSize();
        Probe* win = new Probe("alpha", 0, 0, 40, 10, 0, 0);
        win->clearAll(0xFF112233);
        QVWindow* victim = nullptr;
        bool fired = replay(
            n, [&] { win->changeAlpha(0, nullptr); },
            [&] {
                win->resize(8, 4);
                victim = new QVWindow("victim", 0, 0, 40, 10, 0, 0);
                victim->clearAll(0xFF00FF00);
            },
            [&] { return win->held(); });
        if (!fired) {
            delete win;
            break;
        }
        std::string what = "resize at take " + std::to_string(n);
        expectAll(victim, 0xFF00FF00, what + ", the window that came after");
        EXPECT_EQ(QVgetMemManager()->show((int)n), 0) << what;
        delete victim;
        delete win;
        EXPECT_EQ(QVgetMemManager()->getUsedSize(), used) << what << ": a key was kept";
    }
}

// A blit checks its rectangles against the windows as they are when the
// engine runs: a window shrunk at the blit's take refuses it, and the window
// placed behind the shrunk buffer keeps its pixels.
TEST_F(WindowRaceTest, BlitAgainstAResizeOfEitherWindow) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    for (bool shrinkSource : {false, true}) {
        for (unsigned n = 1;; n++) {
            QVWindow* dst = new QVWindow("dst", 0, 0, 40, 40, 0, 0);
            QVWindow* src = new QVWindow("src", 0, 0, 40, 40, 0, 0);
            dst->clearAll(0xFF0000FF);
            src->clearAll(0xFFFF0000);
            QVWindow* victim = nullptr;
            QVRectangle r = {0, 0, 40, 40};
            int status = -1;
            QVWindow* shrunk = shrinkSource ? src : dst;
            bool fired = replay(
                n, [&] { status = dst->blitStretch(src, &r, &r, 255, 0, 0); },
                [&] {
                    shrunk->resize(40, 10);
                    victim = new QVWindow("victim", 0, 0, 40, 30, 0, 0);
                    victim->clearAll(0xFF00FF00);
                });
            if (!fired) {
                delete dst;
                delete src;
                break;
            }
            std::string what = std::string(shrinkSource ? "source" : "destination") +
                               " shrunk at take " + std::to_string(n);
            EXPECT_EQ(status, 9) << what;
            expectAll(victim, 0xFF00FF00, what + ", the window behind it");
            delete victim;
            delete dst;
            delete src;
        }
    }
}

// The resolution change publishes the new pixel size and replaces the
// composition buffer in one hold: an update at any take of it composes at
// one size into a buffer of that size, never past the end of the old one.
TEST_F(WindowRaceTest, UpdateAgainstAResolutionChange) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 16));
    // Right behind the composition buffer in the memory manager's area, and
    // as large: what an update writes past the end of that buffer lands here.
    QVWindow* victim = new QVWindow("victim", 0, 0, 320, 256, 0, 0);
    victim->clearAll(0xFF102030);
    const std::vector<uint32_t> before = windowPixels(victim);
    ASSERT_EQ(before.size(), 320u * 256u);
    QVWindow* bottom = new QVWindow("bottom", 0, 200, 320, 56, 1, 0);
    bottom->clearAll(0xFFFFFFFF);
    bottom->setVisible(1);
    unsigned n = 1;
    for (;; n++) {
        ASSERT_EQ(QVchangeResolution(320, 256, 16), 6);
        bottom->moveTo(0, 200); // changed: a full update composes its place
        if (!replay(n, [] { QVchangeResolution(320, 256, 32); }, [] { QVupdateOsd(); })) break;
        // The victim's buffer was made for 2-byte pixels: read it through
        // the memory manager, whatever the pixel size is now.
        const uint16_t* p = (const uint16_t*)QVlockRua(victim->getMemKey());
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < before.size(); i++)
            ASSERT_EQ(p[i], before[i]) << "update at take " << n << ": pixel " << i;
        QVunlockRua(victim->getMemKey());
    }
    EXPECT_GT(n, 1u) << "the resolution change takes the semaphore";
    delete victim;
}

// flipDirect reads the OSD in its hold of the semaphore: a resolution change
// at its take gives it the new OSD to copy into.
TEST_F(WindowRaceTest, DirectFlipAgainstAResolutionChange) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    QVWindow loose("loose", 10, 10, 20, 20, 0, 0);
    loose.clearAll(0xFF00FF00);
    loose.setVisible(1);
    ASSERT_TRUE(replay(1, [&] { loose.flip(nullptr, 0); },
                       [&] { ASSERT_EQ(QVchangeResolution(400, 300, 32), 6); }));
    width_ = 400;
    height_ = 300;
    EXPECT_EQ(osdPixel(10, 10), 0xFF00FF00u) << "the new OSD shows the window";
    EXPECT_EQ(osdPixel(29, 29), 0xFF00FF00u);
    EXPECT_EQ(osdPixel(30, 30), 0u);
}

}  // namespace
