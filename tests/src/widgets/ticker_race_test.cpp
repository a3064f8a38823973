// State that a ticker's step (on the timer thread, or by hand beside it)
// shares with the application's threads is read and written under one lock,
// or atomically. Each case lets two threads touch the same ticker or window
// where a step and the application meet; ThreadSanitizer (make tsan) reports
// state they share without a lock. So that it sees what the two touch, the
// second thread is let go by a relaxed atomic flag, which orders the threads
// in time without any synchronisation it would count.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "QVFont.h"
#include "QVImageTicker.h"
#include "QVTextTicker.h"
#include "QVTickerContainer.h"
#include "picture_files.h"
#include "ticker_fixture.h"

using namespace tickertest;

namespace {

// a on a thread of its own, then b on another once a has ended.
void oneAfterTheOther(std::function<void()> const& a, std::function<void()> const& b) {
    std::atomic<bool> done{false};
    std::thread first([&] {
        a();
        done.store(true, std::memory_order_relaxed);
    });
    std::thread second([&] {
        while (!done.load(std::memory_order_relaxed)) std::this_thread::yield();
        b();
    });
    first.join();
    second.join();
}

// A flag waited for by spinning: it orders threads without synchronising them.
struct Flag {
    std::atomic<bool> set{false};
    void raise() { set.store(true, std::memory_order_relaxed); }
    void await() const {
        while (!set.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
};

// An item that says it is being drawn and holds the drawing until let go.
struct Spin : QVICustomTickerItem {
    Flag entered, go;
    void drawItem(QVWindow*, QVRectangle, long) override {
        entered.raise();
        go.await();
    }
};

class TickerRaceTest : public TickerTest {
protected:
    // A ticker with items in slots 0 and 1, hidden (its off-screen window
    // has no pixels yet) and playing.
    QVCustomTicker* hiddenPlaying() {
        QVCustomTicker* t = new QVCustomTicker(box, placed(4, 4, 16, 10), QV_DIRECTION_LEFT, 40);
        t->setItem(0, items[0].get());
        t->setItem(1, items[1].get());
        t->setPlay();
        return t;
    }
};

TEST_F(TickerRaceTest, AStepAndTheApplicationShareNothingUnlocked) {
    const QVRectangle moved = {30, 20, 12, 8};
    {
        SCOPED_TRACE("shown while the timer's step asks whether it is");
        QVCustomTicker* t = hiddenPlaying();
        oneAfterTheOther([&] { t->setVisible(1); }, [&] { t->drawTick(40); });
        EXPECT_EQ(t->getVisible(), 1);
        delete t;
    }
    {
        SCOPED_TRACE("placed by its container while its step flips it");
        QVCustomTicker* t = hiddenPlaying();
        oneAfterTheOther([&] { t->QVComponent::setRectangle(&moved, 0); }, [&] { t->drawTickOnce(); });
        EXPECT_EQ(t->getCurRect(0).x, moved.x);
        delete t;
    }
    {
        SCOPED_TRACE("placed while its item is drawn into its cell");
        QVCustomTicker* t = hiddenPlaying();
        oneAfterTheOther([&] { t->QVComponent::setRectangle(&moved, 0); }, [&] { t->drawSubject(0); });
        EXPECT_EQ(t->getCurRect(0).y, moved.y);
        delete t;
    }
    {
        SCOPED_TRACE("its off-screen window sized while its numbers move");
        QVCustomTicker* t = hiddenPlaying();
        oneAfterTheOther([&] { t->setEnableTickerWnd(1); }, [&] { t->setCurrNum(0); });
        EXPECT_EQ(t->getNextNum(), 0u);
        delete t;
    }
    {
        SCOPED_TRACE("a component taken out while another is made");
        QVWindow* w = new QVWindow("list", 0, 0, 60, 40, 0, 0);
        QVCustomTicker* x = new QVCustomTicker(w, placed(0, 0, 8, 8), QV_DIRECTION_LEFT, 40);
        QVCustomTicker* y = nullptr;
        oneAfterTheOther([&] { y = new QVCustomTicker(w, placed(8, 0, 8, 8), QV_DIRECTION_LEFT, 40); },
                         [&] { w->takeOutComponent(x); });
        EXPECT_EQ(x->getContainer(), nullptr);
        EXPECT_EQ(y->getContainer(), w);
        delete x;
        delete w;  // with y
    }
    {
        SCOPED_TRACE("a text ticker's colour and font set while its text is drawn");
        QVFont font(12, nullptr);
        QVRectangle r = {0, 0, 60, 16};
        QVTextTicker* t = new QVTextTicker(box, &r, QV_DIRECTION_LEFT, 40);
        t->setFont(&font);
        t->setItem(0, "a");
        t->setItem(1, "b");
        t->setVisible(1);
        oneAfterTheOther(
            [&] {
                t->setFontColor(0xFF20C040);
                t->setFont(&font);
            },
            [&] { t->drawSubject(1); });  // shows the cell it draws the text into
        int inked = 0;
        for (uint32_t p : windowPixels((QVWindow*)t)) inked += (p & 0xFFFFFF) == 0x20C040;
        EXPECT_GT(inked, 0) << "no text in its colour";
        delete t;
    }
    {
        SCOPED_TRACE("resized to the same size at once");
        QVWindow* w = new QVWindow("twice", 0, 0, 0, 0, 0, 0);
        oneAfterTheOther([&] { w->resize(12, 8); }, [&] { w->resize(12, 8); });
        EXPECT_EQ(w->getWidth(), 12u);
        EXPECT_NE(w->getMemKey(), 0u);
        delete w;
    }
}

// Work on a thread of its own, made beforehand (a thread made later would
// see all that came before), that runs while an operation on this thread
// waits just before its n-th take of a ticker's item lock, or of the
// graphics semaphore; the operation goes on once the work is done, or once
// the work waits for the graphics lock that the operation holds there.
class Meanwhile {
public:
    explicit Meanwhile(std::function<void()> work)
        : mWork(std::move(work)), mThread([this] {
              mGo.await();
              if (mRun) mWork();
              mDone.raise();
          }) {}
    ~Meanwhile() { finish(); }
    typedef void (*Arm)(void (*hook)(void*), void* user, unsigned int n);
    void at(unsigned n, Arm arm = QVTicker::setLockTakeHook) {
        mArm = arm;
        arm(
            [](void* m) {
                Meanwhile* self = static_cast<Meanwhile*>(m);
                self->mRan = true;
                QVsetGfxLockWaitHook([](void* d) { static_cast<Flag*>(d)->raise(); }, &self->mDone, 1);
                self->mGo.raise();
                self->mDone.await();
            },
            this, n);
    }
    // Whether it ran at that take; the thread is over.
    bool finish() {
        mArm(nullptr, nullptr, 0);
        QVsetGfxLockWaitHook(nullptr, nullptr, 0);
        if (mThread.joinable()) {
            mRun = mRan.load();
            mGo.raise();
            mThread.join();
        }
        return mRan;
    }

private:
    std::function<void()> mWork;
    Arm mArm = QVTicker::setLockTakeHook;
    Flag mGo, mDone;
    std::atomic<bool> mRan{false}, mRun{true};
    std::thread mThread;
};

// The timer's step and one by hand draw the same ticker at once, or one
// draws it while the application sizes it: here the other comes while a
// drawing is between its look at the next item (its second take of the
// item lock) and the drawing of that item.
TEST_F(TickerRaceTest, AnItemDrawnWhileAnotherThreadDrawsOrSizesTheTicker) {
    {
        SCOPED_TRACE("two drawings of a text ticker");
        QVFont font(12, nullptr);
        QVRectangle r = {0, 0, 60, 16};
        QVTextTicker* t = new QVTextTicker(box, &r, QV_DIRECTION_LEFT, 40);
        t->setFont(&font);
        t->setFontColor(0xFF20C040);
        t->setItem(0, "a");
        t->setItem(1, "b");
        t->setVisible(1);
        t->fillTickerWindow();
        Meanwhile other([&] { t->drawSubject(0); });
        other.at(2);
        t->drawSubject(0);
        ASSERT_TRUE(other.finish()) << "the drawing took its locks otherwise";
        int inked = 0;
        for (uint32_t p : windowPixels((QVWindow*)t)) inked += (p & 0xFFFFFF) == 0x20C040;
        EXPECT_GT(inked, 0) << "no text in its colour";
        delete t;
    }
    {
        // The off-screen window loses its pixels (a container retiring its
        // child) as the picture's drawing is about to draw into it: at its
        // third take of the semaphore, after two that clear the cell.
        SCOPED_TRACE("a picture drawn while its off-screen window is sized");
        mkdir("/tmp/race", 0755);
        ASSERT_TRUE(picfiles::writeBytes("/tmp/race/a.bmp", picfiles::bmpBytes({}, picfiles::solid(4, 4, 0xFF2060A0))));
        QVImageTicker* t = new QVImageTicker(box, placed(4, 4, 16, 10), QV_DIRECTION_LEFT, 40);
        t->setItem(0, "/tmp/race/a.bmp");
        t->setItem(1, "/tmp/race/a.bmp");
        t->setEnableTickerWnd(1);
        t->setCurrNum(1);  // the current and next numbers differ
        Meanwhile other([&] { t->setEnableTickerWnd(0); });
        other.at(3, QVsetSemTakeHook);
        t->drawSubject(0);
        ASSERT_TRUE(other.finish()) << "the drawing took its locks otherwise";
        delete t;
    }
}

// A window composes its components straight into the OSD while one of them
// is being deleted on another thread (here just as its ticker part goes,
// the third take of its item lock in the deletion). The component is still
// listed; composing it calls nothing of the half-deleted object.
TEST_F(TickerRaceTest, AComponentBeingDeletedWhileItsWindowComposes) {
    QVWindow* w = new QVWindow("direct", 20, 20, 60, 40, 0, 0);
    w->setVisible(1);
    QVCustomTicker* t = new QVCustomTicker(w, placed(4, 4, 16, 10), QV_DIRECTION_LEFT, 40);
    t->setItem(0, items[0].get());
    t->setVisible(1);
    t->fillTickerWindow();
    int composed = 0;
    Meanwhile other([&] { composed = w->flip(nullptr, 0); });
    other.at(3);
    delete t;
    ASSERT_TRUE(other.finish()) << "the deletion took its locks otherwise";
    EXPECT_EQ(composed, 6);
    delete w;
}

// A ticker container is deleted while a ticker made in its window steps on
// the timer thread (here held inside the item it draws until the deletion
// waits for it). The step flips through the container: all of the container
// still stands until its components are gone.
TEST_F(TickerRaceTest, AContainerDeletedWhileATickerInItsWindowSteps) {
    QVTickerContainer* c = new QVTickerContainer(box, placed(20, 20, 40, 20), QV_DIRECTION_LEFT, 40);
    c->setVisible(1);
    Spin spin;
    QVCustomTicker* k = new QVCustomTicker((QVWindow*)c, placed(0, 0, 16, 10), QV_DIRECTION_LEFT, 40);
    k->setItem(0, items[0].get());
    k->setItem(1, items[1].get());
    k->setItem(2, &spin);  // the next item of its first step
    k->setVisible(1);
    k->fillTickerWindow();
    k->setPlay();
    std::thread timer([&] { QVTicker::drawTickWrapper(40, k); });
    spin.entered.await();
    QVTicker::setWaitHook([](void* s) { static_cast<Spin*>(s)->go.raise(); }, &spin, 1);
    delete c;  // with k, its component
    QVTicker::setWaitHook(nullptr, nullptr, 0);
    timer.join();
    EXPECT_TRUE(spin.go.set.load());
}

}  // namespace
