// Composition of windows into the OSD, change tracking and stacking, read
// back from the OSD surface.
#include <sys/sem.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "window_fixture.h"

using namespace wintest;

namespace {

// kHalfBlue has alpha 0x80. At 32 bits it blends with whatever lies below it, while the other
// colours are opaque.
const uint32_t kBlack = 0xFF000000;
const uint32_t kRed = 0xFFFF0000;
const uint32_t kGreen = 0xFF00FF00;
const uint32_t kHalfBlue = 0x800000FF;

// Passes 1 where the loose windows below pass 0, so the window joins the global manager's stack,
// as the stacking cases show. It is also cleared and made visible, so the next update composes it.
QVWindow* shown(const char* name, long x, long y, unsigned long w, unsigned long h, uint32_t colour) {
    QVWindow* win = new QVWindow(name, x, y, w, h, 1, 0);
    win->clearAll(colour);
    win->setVisible(1);
    return win;
}

// Each test runs once per value of the parameter, which is the bits per pixel handed to start().
class CompositionTest : public GfxTest, public ::testing::WithParamInterface<unsigned> {
protected:
    // Gives the value the OSD holds for an ARGB colour: the colour itself at 4 bytes per pixel,
    // RGB565 at 2. For example, kGreen 0xFF00FF00 becomes green 0xFF>>2 = 63, shifted left 5,
    // which is 0x07E0.
    uint32_t px(uint32_t argb) { return BYTES_PER_PIXEL == 4 ? argb : to565(argb); }
};

// Rectangles: lower spans x 20..79, y 20..59 and upper spans x 50..109, y 30..69. So (25,65) is
// below lower and left of upper, and (105,25) is above upper. At 16 bits the probes expect the
// upper colour without its alpha: to565(kHalfBlue) keeps blue 0xFF>>3 = 31, giving 0x001F, which
// replaces the red below it.
TEST_P(CompositionTest, UpperWindowBlendsAt32AndReplacesAt16) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(kBlack);
    shown("lower", 20, 20, 60, 40, kRed);
    shown("upper", 50, 30, 60, 40, kHalfBlue);
    // 6 is the success value every call in these tests is checked against.
    EXPECT_EQ(QVupdateOsd(), 6);
    struct Probe {
        const char* what;
        int x, y;
        uint32_t want32, want16;
    } const probes[] = {
        {"background left below", 25, 65, kBlack, kBlack},
        {"background right above", 105, 25, kBlack, kBlack},
        {"lower only", 25, 25, kRed, kRed},
        {"both", 60, 40, over(kHalfBlue, kRed), kHalfBlue},
        {"upper only", 100, 65, over(kHalfBlue, kBlack), kHalfBlue},
    };
    // At 32 bits a tolerance absorbs rounding differences from the float reference in over(). At
    // 16 bits alpha is dropped, so the values must match exactly.
    for (auto const& p : probes) {
        uint32_t got = osdPixel(p.x, p.y);
        if (BYTES_PER_PIXEL == 4)
            EXPECT_TRUE(near(got, p.want32)) << p.what << ": " << hex(got) << " want " << hex(p.want32);
        else
            EXPECT_EQ(got, to565(p.want16)) << p.what;
    }
}

// The window below spans x 0..39. The mover starts at x 20..69, y 20..49 and then moves to x
// 150..199, y 100..129. (30,30) and (60,30) fall in its old place on either side of x 40, while
// (199,129) and (149,110) test the new place's last pixel and the column just left of it.
TEST_P(CompositionTest, FullUpdateRecomposesOldAndNewPlaceOfAMovedWindow) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(kBlack);
    shown("below", 0, 0, 40, 200, kRed);
    QVWindow* mover = shown("mover", 20, 20, 50, 30, kGreen);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(30, 30), px(kGreen));
    EXPECT_EQ(mover->getChanged(), 0) << "a full update ends the changed period";

    mover->moveTo(150, 100);
    // A copy is taken because the full update resets the old rectangle to the current place, as
    // the check of x 150 below confirms.
    QVRectangle old = *mover->getOldRect();
    EXPECT_EQ(old.x, 20) << "the old place is kept until the next full update";
    QVupdateOsd();
    EXPECT_EQ(osdPixel(30, 30), px(kRed)) << "old place, over the window below";
    EXPECT_EQ(osdPixel(60, 30), px(kBlack)) << "old place, over the background";
    EXPECT_EQ(osdPixel(150, 100), px(kGreen));
    EXPECT_EQ(osdPixel(199, 129), px(kGreen));
    EXPECT_EQ(osdPixel(149, 110), px(kBlack));
    EXPECT_EQ(mover->getChanged(), 0);
    EXPECT_EQ(mover->getOldRect()->x, 150);
}

TEST_P(CompositionTest, HiddenWindowLeavesItsPlace) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(0xFF303030);
    QVWindow* win = shown("hide", 100, 100, 30, 30, kGreen);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(110, 110), px(kGreen));
    win->setVisible(0);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(110, 110), px(0xFF303030));
    EXPECT_EQ(osdPixel(129, 129), px(0xFF303030));
}

// QVupdateOsdEx with a null rectangle composes the whole window but leaves it marked changed. The
// next full update therefore still knows it must recompose the place the window left.
TEST_P(CompositionTest, PartialUpdateKeepsChangedFlagsForTheNextFullUpdate) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(kBlack);
    QVWindow* win = shown("partial", 10, 10, 20, 20, kGreen);
    EXPECT_EQ(QVupdateOsdEx(win, nullptr), 6);
    EXPECT_EQ(osdPixel(15, 15), px(kGreen));
    EXPECT_EQ(win->getChanged(), 1);

    win->moveTo(100, 10);
    win->flip(nullptr, 0);  // a partial update of the new place only
    EXPECT_EQ(osdPixel(105, 15), px(kGreen));
    EXPECT_EQ(osdPixel(15, 15), px(kGreen)) << "a partial update leaves the old place alone";
    EXPECT_EQ(win->getChanged(), 1);
    EXPECT_EQ(win->getOldRect()->x, 10);

    QVupdateOsd();
    EXPECT_EQ(osdPixel(15, 15), px(kBlack)) << "the full update still clears the first place";
    EXPECT_EQ(osdPixel(105, 15), px(kGreen));
    EXPECT_EQ(win->getChanged(), 0);
}

// A window shown by a partial update at a place it leaves again before the
// next full update leaves no ghost there.
TEST_P(CompositionTest, FullUpdateRecomposesWhatPartialUpdatesShowed) {
    // The first place (y 10..29) and the last place (y 10..29) both miss y 150. Only a record of
    // places shown in between lets the full update clear (105,155).
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(kBlack);
    QVWindow* win = shown("red", 10, 10, 20, 20, kRed);
    QVupdateOsd();
    win->moveTo(100, 150); // outside what the first and the last place span
    win->flip(nullptr, 0);
    EXPECT_EQ(osdPixel(105, 155), px(kRed));
    win->moveTo(200, 10);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(15, 15), px(kBlack)) << "first place";
    EXPECT_EQ(osdPixel(105, 155), px(kBlack)) << "the place only the partial update showed";
    EXPECT_EQ(osdPixel(205, 15), px(kRed)) << "current place";
}

// A background with alpha 0 is transparent for the display: alpha 0 at 32
// bits, the colour key at 16, where the window manager paints it.
TEST_P(CompositionTest, TransparentBackgroundIsTheColourKeyAt16) {
    // Alpha 0 with a nonzero colour shows that at 32 bits the colour bits are kept as given, while
    // at 16 bits the whole pixel becomes the key 0xF81F. The partial rectangle at 150,150 lies
    // outside the hidden window's place and still receives the background.
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    const uint32_t clear = 0x00123456;
    QVsetBgColor(clear);
    QVWindow* win = shown("leaving", 50, 50, 20, 20, kGreen);
    QVupdateOsd();
    win->setVisible(0);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(55, 55), BYTES_PER_PIXEL == 4 ? clear : 0xF81Fu) << "a hidden window's place";
    QVRectangle r = {150, 150, 10, 10};
    EXPECT_EQ(QVupdateOsdEx(win, &r), 6);
    EXPECT_EQ(osdPixel(155, 155), BYTES_PER_PIXEL == 4 ? clear : 0xF81Fu) << "a partial update's place";
}

// The window covers (25,25), but that point lies outside the 10..19 rectangle, so it must not be
// composed.
TEST_P(CompositionTest, PartialUpdateOfARectangleComposesOnlyThere) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(kBlack);
    QVWindow* win = shown("rect", 0, 0, 100, 100, kRed);
    QVRectangle r = {10, 10, 10, 10};
    EXPECT_EQ(QVupdateOsdEx(win, &r), 6);
    EXPECT_EQ(osdPixel(15, 15), px(kRed));
    EXPECT_EQ(osdPixel(25, 25), osdStart()) << "outside the rectangle the OSD keeps its start value";
}

// Transparent for the display: 0 at 32 bits, the colour key at 16.
TEST_P(CompositionTest, InvisibleRectangleStaysTransparent) {
    // The hole spans x 30..49, y 40..49. The check scans two pixels beyond every edge, so it
    // catches both leaks out of the hole and composition into it.
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(0xFF405060);
    QVWindow* win = shown("cover", 0, 0, 200, 200, kGreen);
    QVRectangle hole = {30, 40, 20, 10};
    EXPECT_EQ(QVsetInvisibleRect(&hole), 6);
    // An ASSERT inside this void lambda only returns from the lambda, so the first bad pixel ends
    // that scan while the test goes on to the next stage.
    auto check = [&](const char* when) {
        for (int y = 38; y < 52; y++)
            for (int x = 28; x < 52; x++) {
                bool in = x >= 30 && x < 50 && y >= 40 && y < 50;
                uint32_t got = osdPixel(x, y);
                if (in)
                    ASSERT_EQ(got, osdStart()) << when << " at " << x << "," << y;
                else
                    ASSERT_EQ(got, px(kGreen)) << when << " at " << x << "," << y;
            }
    };
    QVupdateOsd();
    check("full update");
    // The window is repainted but ends green as before, so any difference in the hole comes from
    // the partial update's handling of the rectangle, not from new content.
    win->clearAll(kRed);
    win->clearAll(kGreen);
    QVupdateOsdEx(win, nullptr);
    check("partial update");
    QVrefreshOsd();
    check("refresh");
    QVupdateOsd();
    check("update with nothing changed");

    // 400,400 lies wholly beyond the 320x256 screen. After the refresh, the hole pixel must show
    // the window again.
    QVRectangle off = {400, 400, 10, 10};
    QVsetInvisibleRect(&off);
    QVrefreshOsd();
    EXPECT_EQ(osdPixel(35, 45), px(kGreen)) << "a rectangle off the screen empties it";
}

// The expected pixels place the hole at screen x and y 20..29: (25,25) is inside it, and (19,25)
// and (30,30) sit just outside.
TEST_P(CompositionTest, WindowOwnInvisibleRectangleIsClearedAfterIt) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(kBlack);
    QVWindow* win = shown("own hole", 10, 10, 50, 50, kGreen);
    win->setInvisibleRect({20, 20, 10, 10});
    QVupdateOsd();
    EXPECT_EQ(osdPixel(25, 25), osdStart());
    EXPECT_EQ(osdPixel(19, 25), px(kGreen));
    EXPECT_EQ(osdPixel(30, 30), px(kGreen));
}

// The window spans x 300..339, y 220..259 on a 320x256 screen. (319,239) checks the last column is
// drawn despite the overhang, and (299,225) checks that nothing lands left of the window.
TEST_P(CompositionTest, WindowWithoutManagerFlipsStraightIntoTheOsd) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVWindow loose("loose", 300, 220, 40, 40, 0, 0);  // sticks out of the screen
    loose.clearAll(kGreen);
    loose.flip(nullptr, 0);
    EXPECT_EQ(osdPixel(305, 225), osdStart()) << "a hidden window is not flipped";
    loose.setVisible(1);
    loose.flip(nullptr, 0);
    EXPECT_EQ(osdPixel(305, 225), px(kGreen));
    EXPECT_EQ(osdPixel(319, 239), px(kGreen));
    EXPECT_EQ(osdPixel(299, 225), osdStart());
}

// The window at 500,300 lies off the first screen but inside 640x480. width_ and height_ must
// follow the new size, or osdPixel would compute the wrong offsets.
TEST_P(CompositionTest, ChangedResolutionComposesAtTheNewSize) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVsetBgColor(kBlack);
    QVWindow* win = shown("survivor", 500, 300, 20, 20, kGreen);
    ASSERT_EQ(QVchangeResolution(640, 480, GetParam()), 6);
    width_ = 640;
    height_ = 480;
    // The window is marked changed again so the next update composes it at the new size.
    // (499,310), one pixel left of it, shows that only its place was composed.
    win->setChanged(1);
    QVsetBgColor(kBlack);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(510, 310), px(kGreen));
    EXPECT_EQ(osdPixel(499, 310), osdStart()) << "only the window's place was composed";
}

// The lambda names the instances "32bpp" and "16bpp".
INSTANTIATE_TEST_SUITE_P(PixelSizes, CompositionTest, ::testing::Values(32u, 16u),
                         [](auto const& info) { return std::to_string(info.param) + "bpp"; });

// chipemu_fault_clear restarts the count osdCopies reads. An update with nothing changed must copy
// nothing, while a refresh copies exactly once.
TEST_F(GfxTest, FullUpdateWithNothingChangedCopiesNothing) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    shown("quiet", 0, 0, 10, 10, kGreen);
    QVupdateOsd();
    chipemu_fault_clear();
    QVupdateOsd();
    EXPECT_EQ(osdCopies(), 0u);
    QVrefreshOsd();
    EXPECT_EQ(osdCopies(), 1u);

    // An invisible rectangle wholly off the screen is no rectangle at all.
    QVRectangle off = {400, 300, 10, 10};
    QVsetInvisibleRect(&off);
    chipemu_fault_clear();
    QVupdateOsd();
    EXPECT_EQ(osdCopies(), 0u);
}

// ---------------------------------------------------------------- stacking

std::vector<std::string> stackOf(QVWindowManager* wm) {
    // Reads the manager's stack from what showWindows prints. The cases below show the order runs
    // bottom to top: lowering B to the head yields B first.
    testing::internal::CaptureStdout();
    wm->showWindows();
    std::istringstream in(testing::internal::GetCapturedStdout());
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Name : ", 0) == 0) names.push_back(line.substr(7, line.find(' ', 7) - 7));
    return names;
}

// Flags 0 only look up an existing set under key 123. The result is -1 when there is none,
// otherwise the value of semaphore 0.
int semaphoreValue() {
    int id = semget(123, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Each case builds a fresh A, B, C, D in creation order, bottom to top. For example, putAtop(A, C)
// lifts A just above C, giving B C A D, and putBelow(D, A) puts D first. Cases that involve the
// loose window X must leave the order as it was.
TEST_F(GfxTest, StackingOperations) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    struct Case {
        const char* what;
        std::function<void(QVWindow** w, QVWindow* loose, QVWindowManager* wm)> op;
        std::vector<std::string> after;
    };
    using W = QVWindow*;
    using M = QVWindowManager*;
    const Case cases[] = {
        {"raise", [](W* w, W, M) { w[1]->raise(); }, {"A", "C", "B", "D"}},
        {"raise top", [](W* w, W, M) { w[3]->raise(); }, {"A", "B", "C", "D"}},
        {"lower", [](W* w, W, M) { w[2]->lower(); }, {"A", "C", "B", "D"}},
        {"lower to the head", [](W* w, W, M) { w[1]->lower(); }, {"B", "A", "C", "D"}},
        {"lower bottom", [](W* w, W, M) { w[0]->lower(); }, {"A", "B", "C", "D"}},
        {"raiseToTop", [](W* w, W, M) { w[0]->raiseToTop(); }, {"B", "C", "D", "A"}},
        {"raiseToTop of top", [](W* w, W, M) { w[3]->raiseToTop(); }, {"A", "B", "C", "D"}},
        {"lowerToBottom", [](W* w, W, M) { w[2]->lowerToBottom(); }, {"C", "A", "B", "D"}},
        {"lowerToBottom of bottom", [](W* w, W, M) { w[0]->lowerToBottom(); }, {"A", "B", "C", "D"}},
        {"putAtop", [](W* w, W, M) { w[0]->putAtop(w[2]); }, {"B", "C", "A", "D"}},
        {"putAtop of the bottom", [](W* w, W, M) { w[3]->putAtop(w[0]); }, {"A", "D", "B", "C"}},
        {"putAtop itself", [](W* w, W, M) { w[1]->putAtop(w[1]); }, {"A", "B", "C", "D"}},
        {"putAtop unregistered", [](W* w, W l, M m) { m->putAtop(l, w[1]); }, {"A", "B", "C", "D"}},
        {"putAtop of unregistered", [](W* w, W l, M) { w[1]->putAtop(l); }, {"A", "B", "C", "D"}},
        {"putBelow the bottom", [](W* w, W, M) { w[3]->putBelow(w[0]); }, {"D", "A", "B", "C"}},
        {"putBelow", [](W* w, W, M) { w[0]->putBelow(w[2]); }, {"B", "A", "C", "D"}},
        {"putBelow itself", [](W* w, W, M) { w[0]->putBelow(w[0]); }, {"A", "B", "C", "D"}},
        {"putBelow unregistered", [](W* w, W l, M m) { m->putBelow(l, w[3]); }, {"A", "B", "C", "D"}},
        {"unregistered window forwards nothing", [](W* w, W l, M) { l->raiseToTop(); l->putBelow(w[0]); },
         {"A", "B", "C", "D"}},
    };
    QVWindowManager* wm = QVgetWindowManager();
    ASSERT_NE(wm, nullptr);
    for (auto const& c : cases) {
        QVWindow* w[4];
        const char* names[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; i++) w[i] = new QVWindow(names[i], i * 10, 0, 10, 10, 1, 0);
        QVWindow loose("X", 0, 0, 10, 10, 0, 0);
        ASSERT_EQ(stackOf(wm), (std::vector<std::string>{"A", "B", "C", "D"}));
        c.op(w, &loose, wm);
        EXPECT_EQ(stackOf(wm), c.after) << c.what;
        // A value of 1 after every operation shows that each one, including the ones it refuses,
        // released what it took.
        EXPECT_EQ(semaphoreValue(), 1) << c.what << ": the semaphore is given back";
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(w[i]->getChanged(), 0) << c.what << ": stacking marks nothing";
            delete w[i];
        }
        // Once all four windows are deleted the manager's list must be empty, so the next case
        // starts from nothing.
        EXPECT_TRUE(stackOf(wm).empty()) << c.what << ": deleted windows leave the manager";
    }
}

// ---------------------------------------------------------------- mended faults

TEST_F(GfxTest, WindowTakenInByAnotherManagerLeavesTheFirst) {
    // takeInWindow moves a window already held by the global manager, so afterwards only the new
    // manager lists it.
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    QVWindowManager* global = QVgetWindowManager();
    QVWindowManager* other = new QVWindowManager();
    QVWindow* win = shown("moved", 0, 0, 10, 10, kGreen);
    EXPECT_EQ(win->getWindowManager(), global);
    other->takeInWindow(win);
    EXPECT_EQ(win->getWindowManager(), other);
    EXPECT_TRUE(stackOf(global).empty());
    EXPECT_EQ(stackOf(other), std::vector<std::string>{"moved"});
    delete win;  // the global manager must not keep the freed window
    EXPECT_TRUE(stackOf(other).empty());
    // A refresh must succeed now that the global manager's list is empty.
    EXPECT_EQ(QVrefreshOsd(), 6);
    other->takeInWindow(shown("again", 0, 0, 5, 5, kRed));
    EXPECT_EQ(other->takeInWindow(nullptr), 6);
    delete other;  // deletes "again"
    EXPECT_TRUE(stackOf(global).empty());
}

// Windows come and go on threads that only the graphics semaphore orders, as
// the owner's connection threads are, whose clients are other processes.
// The threads here take turns by a relaxed flag, which orders nothing for
// the race detector: in the thread build, a manager that looks at its list
// outside its hold of the semaphore is reported.
TEST_F(GfxTest, WindowsComeAndGoOnThreadsOrderedByTheSemaphoreOnly) {
    // Only the relaxed flag decides that "first" is deleted after "second" is created. Any
    // ordering the race detector sees must therefore come from the window manager's semaphore.
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    QVWindow* first = new QVWindow("first", 0, 0, 10, 10, 1, 0);
    QVWindow* second = nullptr;
    std::atomic<int> turn{0};
    std::thread comes([&] {
        second = new QVWindow("second", 20, 0, 10, 10, 1, 0);
        turn.store(1, std::memory_order_relaxed);
    });
    std::thread goes([&] {
        while (turn.load(std::memory_order_relaxed) != 1) std::this_thread::yield();
        delete first;
    });
    comes.join();
    goes.join();
    EXPECT_EQ(stackOf(QVgetWindowManager()), std::vector<std::string>{"second"});
    delete second;
    EXPECT_TRUE(stackOf(QVgetWindowManager()).empty());
}

// A window that, as it is deleted, allocates a block as large as the
// composition buffer and fills it with a pattern: had the manager given its
// buffer back first, the block would take its place and the window's leaving
// composition would paint over the pattern.
class ProbeWindow : public QVWindow {
public:
    // Passes 0, so the window starts outside every manager; the test hands it to one later.
    ProbeWindow(unsigned int* probe, unsigned int bytes)
        : QVWindow("probe", 10, 10, 40, 40, 0, 0), probe_(probe), bytes_(bytes) {}
    // C++ runs this body before ~QVWindow. The block is therefore allocated and filled before the
    // window leaves the manager and its leaving composition runs.
    ~ProbeWindow() override {
        *probe_ = QVmalloc(bytes_, QV_MEM_PINNED, "probe");
        // 0 means the allocation failed; the test asserts against that case separately.
        if (*probe_ == 0) return;
        void* p = QVlockRua(*probe_);
        if (p) memset(p, 0x5A, bytes_);
        QVunlockRua(*probe_);
    }

private:
    unsigned int* probe_;
    unsigned int bytes_;
};

TEST_F(GfxTest, ManagerDestructorNeverComposesIntoAGivenBackBuffer) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    QVWindowManager* wm = new QVWindowManager();
    wm->setBgColor(0xFF112233);
    // 320 × 256 × 4 = 327,680 bytes, the size of a composition buffer for this screen at 32 bits.
    unsigned int probe = 0, bytes = 320 * 256 * 4;
    ProbeWindow* win = new ProbeWindow(&probe, bytes);
    win->clearAll(kGreen);
    wm->takeInWindow(win);
    win->setVisible(1);
    wm->updateOsd(nullptr, nullptr);
    EXPECT_EQ(osdPixel(20, 20), kGreen);

    delete wm;
    ASSERT_NE(probe, 0u);
    uint8_t* p = (uint8_t*)QVlockRua(probe);
    ASSERT_NE(p, nullptr);
    size_t bad = 0;
    // Counts every byte that no longer holds the fill pattern.
    for (size_t i = 0; i < bytes; i++) bad += p[i] != 0x5A;
    QVunlockRua(probe);
    QVfree(probe);
    EXPECT_EQ(bad, 0u);
    // Deleting the manager must leave its background colour where the window was.
    EXPECT_EQ(osdPixel(20, 20), 0xFF112233u) << "the deleted window left the screen";
}

TEST_F(GfxTest, RemovedWindowLeavesTheScreen) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    QVsetBgColor(kBlack);
    QVWindowManager* wm = QVgetWindowManager();
    QVWindow* below = shown("below", 0, 0, 20, 20, kRed);
    QVWindow* win = shown("removed", 10, 10, 20, 20, kGreen);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(15, 15), kGreen);
    // removeWindow recomposes at once, without an update call. (15,15) was covered by both windows
    // and (25,25) only by the removed one.
    EXPECT_EQ(wm->removeWindow(win), 6);
    EXPECT_EQ(stackOf(wm), std::vector<std::string>{"below"});
    EXPECT_EQ(osdPixel(15, 15), kRed) << "the window below shows again";
    EXPECT_EQ(osdPixel(25, 25), kBlack);
    // A null window is accepted and reported as success.
    EXPECT_EQ(wm->removeWindow(nullptr), 6);
    (void)below;
}

TEST_F(GfxTest, DeletedSystemMemoryWindowLeavesTheScreen) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    QVsetBgColor(kBlack);
    // Deleting the window alone, with no update call, must clear its place.
    QVWindow* win = new QVWindow("pinned", 10, 10, 20, 20, 1, 1);
    win->clearAll(kGreen);
    win->setVisible(1);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(15, 15), kGreen);
    delete win;
    EXPECT_EQ(osdPixel(15, 15), kBlack);
}

// A stretch at half alpha leaves the engine's global alpha switched on; the
// composition and the direct flips that follow are still drawn at full alpha.
TEST_F(GfxTest, StretchAtHalfAlphaFadesNothingDrawnAfterIt) {
    // The stretch doubles 8x8 to 16x16 at alpha 128. Afterwards, both the composed window and a
    // loose flip must produce exact opaque values, with no tolerance.
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    QVsetBgColor(kBlack);
    QVWindow from("from", 0, 0, 8, 8, 0, 0), to("to", 0, 0, 16, 16, 0, 0);
    from.clearAll(kGreen);
    QVRectangle s = {0, 0, 8, 8}, d = {0, 0, 16, 16};
    ASSERT_EQ(to.blitStretch(&from, &s, &d, 128, 0, 0), 6);
    shown("composed", 20, 20, 40, 40, kRed);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(30, 30), kRed);
    QVWindow loose("loose", 200, 100, 20, 20, 0, 0);
    loose.clearAll(kGreen);
    loose.setVisible(1);
    loose.flip(nullptr, 0);
    EXPECT_EQ(osdPixel(205, 105), kGreen);
}

}  // namespace
