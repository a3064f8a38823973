// State that a ticker's step (on the timer thread, or by hand beside it)
// shares with the application's threads is read and written under one lock,
// or atomically. Each case lets two threads touch the same ticker or window
// where a step and the application meet; ThreadSanitizer (make tsan) reports
// state they share without a lock. So that it sees what the two touch, the
// second thread is let go by a relaxed atomic flag, which orders the threads
// in time without any synchronisation it would count.
#include <atomic>
#include <functional>
#include <thread>

#include "QVFont.h"
#include "QVTextTicker.h"
#include "QVTickerContainer.h"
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
        SCOPED_TRACE("resized to the same size at once");
        QVWindow* w = new QVWindow("twice", 0, 0, 0, 0, 0, 0);
        oneAfterTheOther([&] { w->resize(12, 8); }, [&] { w->resize(12, 8); });
        EXPECT_EQ(w->getWidth(), 12u);
        EXPECT_NE(w->getMemKey(), 0u);
        delete w;
    }
}

// The timer's step and one by hand draw the same text ticker at once (here
// the second drawing comes while the first is between its look at the next
// item and its text).
TEST_F(TickerRaceTest, TwoStepsDrawTheSameTextTicker) {
    QVFont font(12, nullptr);
    QVRectangle r = {0, 0, 60, 16};
    QVTextTicker* t = new QVTextTicker(box, &r, QV_DIRECTION_LEFT, 40);
    t->setFont(&font);
    t->setFontColor(0xFF20C040);
    t->setItem(0, "a");
    t->setItem(1, "b");
    t->setVisible(1);
    t->fillTickerWindow();
    struct Second {
        QVTextTicker* t;
        Flag done;
        std::thread thread;
    } second{t, {}, {}};
    // The drawing's second take of an item lock is its copy of the next
    // item's text.
    QVTicker::setLockTakeHook(
        [](void* s) {
            Second* sec = static_cast<Second*>(s);
            sec->thread = std::thread([sec] {
                sec->t->drawSubject(0);
                sec->done.raise();
            });
            sec->done.await();
        },
        &second, 2);
    t->drawSubject(0);
    QVTicker::setLockTakeHook(nullptr, nullptr, 0);
    ASSERT_TRUE(second.thread.joinable()) << "the drawing took its locks otherwise";
    second.thread.join();
    std::vector<uint32_t> px = windowPixels((QVWindow*)t);
    int inked = 0;
    for (uint32_t p : px) inked += (p & 0xFFFFFF) == 0x20C040;
    EXPECT_GT(inked, 0) << "no text in its colour";
    delete t;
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
    // Made first: a thread made from the deletion would see all it did.
    struct Composer {
        Flag go, done;
    } composer;
    std::thread composing([&] {
        composer.go.await();
        EXPECT_EQ(w->flip(nullptr, 0), 6);
        composer.done.raise();
    });
    QVTicker::setLockTakeHook(
        [](void* c) {
            Composer* co = static_cast<Composer*>(c);
            co->go.raise();
            co->done.await();
        },
        &composer, 3);
    delete t;
    QVTicker::setLockTakeHook(nullptr, nullptr, 0);
    EXPECT_TRUE(composer.go.set.load()) << "the deletion took its locks otherwise";
    composer.go.raise();
    composing.join();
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
