// Tickers driven step by step (drawTickOnce, drawTick called directly), and a
// few tolerant runs on the real timer thread.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "QVFont.h"
#include "QVImageTicker.h"
#include "QVTextTicker.h"
#include "QVTickerContainer.h"
#include "picture_files.h"
#include "race_replay.h"
#include "ticker_fixture.h"

using namespace tickertest;
using namespace picfiles;

namespace {

TEST_F(TickerTest, StepsVisitTheFilledSlotsInOrder) {
    struct Case {
        QVDirection dir;
        std::vector<int> slots;
        int first;               // shown by fillTickerWindow from number 0
        std::vector<int> steps;  // current item after each step
    } cases[] = {
        {QV_DIRECTION_LEFT, {2, 5}, 2, {5, 2, 5, 2}},
        {QV_DIRECTION_DOWN, {2, 5}, 2, {5, 2, 5}},
        {QV_DIRECTION_LEFT, {7}, 7, {7, 7}},
        {QV_DIRECTION_RIGHT, {0, 1, 9}, 0, {1, 9, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.dir << ", first " << c.first);
        Probe* p = probe(12, c.dir, c.slots);
        p->fillTickerWindow();
        EXPECT_EQ(p->getCurrNum(), (unsigned long)c.first);
        EXPECT_EQ(p->shown(), rowColour(tag(c.first), 0));
        EXPECT_EQ(p->shown(0, 11), rowColour(tag(c.first), 11));
        p->setPlay();
        for (int want : c.steps) {
            EXPECT_EQ(p->drawTickOnce(), 0);
            EXPECT_EQ(p->getCurrNum(), (unsigned long)want);
            // The step leaves the current item in the current cell and the
            // one after it in the next cell.
            EXPECT_EQ(p->tickerWndPixel(p->cell(0)), rowColour(tag(want), 0));
            EXPECT_EQ(tagOf(p->tickerWndPixel(p->cell(1))), tag(p->getNextNum()));
        }
        delete p;
    }
}

TEST_F(TickerTest, RollShowsOneFrameAFifthOfTheHeightApart) {
    struct Case {
        unsigned h;
        std::vector<unsigned> rows;  // the current item's row at the top of each frame
    } cases[] = {
        {50, {0, 10, 20, 30, 40}},
        {52, {0, 10, 20, 30, 40, 50}},
        {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // Lower than five pixels: a pixel per frame, and the roll ends.
        {3, {0, 1, 2}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.h);
        Probe* p = probe(c.h, QV_DIRECTION_UP, {0, 1});
        p->fillTickerWindow();
        p->setPlay();
        p->clearFrames();
        p->drawTickOnce();
        std::vector<uint32_t> top, bottom;
        for (unsigned y : c.rows) {
            top.push_back(rowColour(tag(0), y));
            // The bottom row shows the next item coming up from below.
            bottom.push_back(y == 0 ? rowColour(tag(0), c.h - 1) : rowColour(tag(1), y - 1));
        }
        // Then the next item, whole: after the move and after preparing the next.
        for (int i = 0; i < 2; i++) {
            top.push_back(rowColour(tag(1), 0));
            bottom.push_back(rowColour(tag(1), c.h - 1));
        }
        EXPECT_EQ(p->top, top);
        EXPECT_EQ(p->bottom, bottom);
        EXPECT_EQ(p->getCurrNum(), 1u);
        delete p;
    }
}

TEST_F(TickerTest, FadeBlendsOutThenIn) {
    Probe* p = probe(10, QV_DIRECTION_FADE, {3, 4});
    p->fillTickerWindow();
    p->setPlay();
    p->clearFrames();
    p->drawTickOnce();
    const int alphas[] = {255, 195, 135, 75, 15, 0, 60, 120, 180, 240, 255, 255};
    ASSERT_EQ(p->top.size(), 12u);
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        uint32_t px = p->top[i];
        EXPECT_NEAR(alphaOf(px), alphas[i], 2);
        // Straight alpha over a cleared ticker keeps the item's colour.
        if (alphas[i] >= 60) {
            EXPECT_TRUE(near(px | 0xFF000000u, rowColour(tag(i < 5 ? 3 : 4), 0), 3)) << hex(px);
        }
    }
    delete p;
}

// The table of shapes has five rows; another direction reads as the first
// (read from the table, it lies past its end).
TEST_F(TickerTest, ADirectionOutsideTheTableIsTheFirst) {
    Probe* p = new Probe(box, 10, (QVDirection)7);
    p->setVisible(1);
    QVRectangle next = p->cell(1);
    EXPECT_EQ(next.x, 16);
    EXPECT_EQ(next.y, 0);
    delete p;
}

TEST_F(TickerTest, AnItemAloneIsShownAgainWithoutTransition) {
    for (QVDirection dir : {QV_DIRECTION_UP, QV_DIRECTION_FADE}) {
        Probe* p = probe(20, dir, {6});
        p->fillTickerWindow();
        EXPECT_EQ(p->getNextNum(), 6u);
        p->setPlay();
        p->clearFrames();
        p->drawTickOnce();
        EXPECT_EQ(p->top, std::vector<uint32_t>(2, rowColour(tag(6), 0))) << "direction " << dir;
        delete p;
    }
}

// A hidden ticker may be played; its first step ends its timer and draws
// nothing.
TEST_F(TickerTest, AHiddenTickerEndsItsFirstStep) {
    Probe* p = probe(10, QV_DIRECTION_UP, {0, 1});
    p->fillTickerWindow();
    p->setVisible(0);
    p->setPlay();
    EXPECT_EQ(p->drawTick(40), 0) << "the timer ends";
    EXPECT_EQ(p->getCurrNum(), 0u);
    delete p;
}

// A step that found the ticker stopped or hidden ends its timer. A play that
// comes before it does, at the step's take of the item lock where it ends the
// timer, has started a timer of its own: that one goes on, or the ticker
// reads as playing and never steps again. On the timer thread, with an
// interval no step here reaches.
TEST_F(TickerTest, APlayJustAfterTheStepFoundItStoppedIsKept) {
    ASSERT_EQ(g_timer_init(), 0);
    struct Case {
        const char* name;
        unsigned take;  // the step's take that ends the timer
        std::function<void(Probe*)> before, play;
    };
    std::vector<Case> cases = {
        {"stopped, then stopped and played again", 1, [](Probe* p) { p->setStop(); },
         [](Probe* p) {
             p->setStop();
             p->setPlay();
         }},
        // (the step's first take looks for the slots)
        {"played while hidden, then shown and played", 2, [](Probe* p) { p->setVisible(0); },
         [](Probe* p) {
             p->setVisible(1);
             p->setPlay();
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Probe* p = probe(10, QV_DIRECTION_LEFT, {1, 2});
        p->setInterval(600000);
        p->fillTickerWindow();
        ASSERT_NE(p->setPlay(), nullptr);
        c.before(p);
        if (!p->getVisible()) p->setPlay();
        ASSERT_TRUE(racetest::replay(QVTicker::setLockTakeHook, c.take, [&] { p->drawTick(600000); },
                                     [&] { c.play(p); }));
        EXPECT_EQ(p->isStop(), 0);
        EXPECT_TRUE(p->timerRuns()) << "playing, but no timer steps it";
        p->setStop();
        EXPECT_FALSE(p->timerRuns());
        delete p;
    }
    g_timer_cleanup();
}

TEST_F(TickerTest, StopDuringARollEndsItOnTheCurrentItem) {
    Probe* p = probe(50, QV_DIRECTION_UP, {0, 1});
    p->fillTickerWindow();
    p->setPlay();
    p->clearFrames();
    int stoppedState = -1;
    p->flipAt = 2;
    p->onFlip = [&] {
        p->setStop();
        stoppedState = p->isStop();
    };
    // Called as the timer would call it: a stopped step ends its timer.
    EXPECT_EQ(p->drawTick(40), 0);
    EXPECT_EQ(stoppedState, 0) << "stopped but still stepping";
    EXPECT_EQ(p->isStop(), 1);
    std::vector<uint32_t> want = {rowColour(tag(0), 0), rowColour(tag(0), 10),
                                  // the roll ends at its next frame, on the current item
                                  rowColour(tag(0), 0),
                                  // the step moves on, and stops before preparing more
                                  rowColour(tag(0), 0)};
    EXPECT_EQ(p->top, want);
    EXPECT_EQ(p->getCurrNum(), 1u);
    EXPECT_EQ(p->drawTickOnce(), 0);
    EXPECT_EQ(p->top.size(), want.size()) << "a stopped ticker does not step";
    delete p;
}

struct Recorder : QVIRunnerBeforeTick, QVIRunnerAfterTick {
    Recorder(std::vector<std::string>* log, std::string name) : log(log), name(name) {}
    void runBeforeTick(QVTicker* t) override { log->push_back("b" + name + std::to_string(t->getCurrNum())); }
    void runAfterTick(QVTicker* t) override { log->push_back("a" + name + std::to_string(t->getCurrNum())); }
    std::vector<std::string>* log;
    std::string name;
};

TEST_F(TickerTest, RunnersTakeThreeSlotsAndRunInSlotOrder) {
    Probe* p = probe(10, QV_DIRECTION_LEFT, {1, 2});
    std::vector<std::string> log;
    Recorder x(&log, "x"), y(&log, "y"), z(&log, "z"), stranger(&log, "s");
    EXPECT_EQ(p->setIRunnerAfterTick(&x), 6);
    EXPECT_EQ(p->setIRunnerAfterTick(&y), 6);
    EXPECT_EQ(p->setIRunnerAfterTick(&y), 6) << "the same runner twice";
    EXPECT_EQ(p->setIRunnerAfterTick(&z), 9) << "a fourth";
    EXPECT_EQ(p->removeIRunnerAfterTick(&stranger), 9);
    EXPECT_EQ(p->removeIRunnerAfterTick(nullptr), 9);
    EXPECT_EQ(p->removeIRunnerBeforeTick(&x), 9) << "an after-tick runner is no before-tick runner";
    EXPECT_EQ(p->removeIRunnerAfterTick(&x), 6);
    EXPECT_EQ(p->removeIRunnerAfterTick(&x), 9) << "removed already";
    EXPECT_EQ(p->setIRunnerAfterTick(&z), 6) << "takes the emptied first slot";
    EXPECT_EQ(p->setIRunnerBeforeTick(&x), 6);

    p->fillTickerWindow();
    p->setPlay();
    p->drawTickOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"bx1", "az2", "ay2", "ay2"}));
    log.clear();
    p->setStop();
    p->drawTickOnce();
    EXPECT_TRUE(log.empty()) << "no runner runs for a stopped ticker";
    delete p;
}

// A runner, or an item being drawn, may delete its ticker from inside the
// ticker's own step (a one-shot ticker that removes itself after its last
// item). The step then touches nothing of it: no runner after the deleting
// one runs, and the timer ends with the ticker.
TEST_F(TickerTest, DeletedFromInsideItsOwnStep) {
    struct Deleter : QVIRunnerBeforeTick, QVIRunnerAfterTick {
        QVTicker* victim = nullptr;
        void runBeforeTick(QVTicker*) override { drop(); }
        void runAfterTick(QVTicker*) override { drop(); }
        void drop() {
            delete victim;
            victim = nullptr;
        }
    };
    struct Case {
        const char* who;
        std::vector<std::string> log;  // what the recorder, an after-tick runner, saw
    } const cases[] = {
        {"a before-tick runner", {}},
        {"an after-tick runner", {}},
        {"the item the step draws last", {"ar1"}},
    };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].who);
        std::vector<std::string> log;
        Recorder recorder(&log, "r");
        Deleter deleter;
        Calls item;
        // The step rolls to slot 1 and then draws slot 2, the item, as the next.
        Probe* p = probe(10, QV_DIRECTION_UP, {0, 1});
        p->setItem(2, &item);
        p->fillTickerWindow();
        deleter.victim = p;
        if (i == 0) {
            ASSERT_EQ(p->setIRunnerBeforeTick(&deleter), 6);
        } else if (i == 1) {
            ASSERT_EQ(p->setIRunnerAfterTick(&deleter), 6);
        } else {
            item.fn = [&] { deleter.drop(); };
        }
        ASSERT_EQ(p->setIRunnerAfterTick(&recorder), 6);
        p->setPlay();
        // As the timer thread calls it.
        EXPECT_EQ(QVTicker::drawTickWrapper(40, p), 0) << "the timer outlives its ticker";
        EXPECT_EQ(deleter.victim, nullptr) << "not deleted";
        EXPECT_EQ(log, cases[i].log);
    }
}

// On the timer thread: a one-shot ticker that removes itself once it has
// shown its last item.
TEST_F(TickerTest, AOneShotTickerRemovesItselfOnTheTimerThread) {
    struct OneShot : QVIRunnerAfterTick {
        std::mutex m;
        std::condition_variable cv;
        std::vector<unsigned long> shown;
        bool gone = false;
        void runAfterTick(QVTicker* t) override {
            shown.push_back(t->getCurrNum());
            if (t->getCurrNum() != 2) return;
            delete t;
            std::lock_guard<std::mutex> l(m);
            gone = true;
            cv.notify_all();
        }
    } once;
    ASSERT_EQ(g_timer_init(), 0);
    Probe* p = probe(10, QV_DIRECTION_LEFT, {0, 1, 2});
    p->setInterval(10);
    p->fillTickerWindow();
    ASSERT_EQ(p->setIRunnerAfterTick(&once), 6);
    ASSERT_NE(p->setPlay(), nullptr);
    {
        // Not a pace: a bound on a wait for steps that otherwise never come.
        std::unique_lock<std::mutex> l(once.m);
        EXPECT_TRUE(once.cv.wait_for(l, std::chrono::seconds(60), [&] { return once.gone; }));
    }
    // Joins the timer thread: the step that deleted the ticker has returned.
    g_timer_cleanup();
    EXPECT_EQ(once.shown, (std::vector<unsigned long>{1, 2}));
}

TEST_F(TickerTest, NumbersNeverLeaveTheSlots) {
    Probe* p = probe(10, QV_DIRECTION_LEFT, {1, 8});
    p->setCurrNum(8);
    EXPECT_EQ(p->getCurrNum(), 1u) << "8 and 8: the current becomes the item before the next";
    EXPECT_EQ(p->getNextNum(), 8u);
    p->setCurrNum(10);
    p->setCurrNum(4000000000ul);
    EXPECT_EQ(p->getCurrNum(), 1u) << "a number beyond the slots is ignored";
    EXPECT_EQ(p->getNextNum(), 8u);

    p->setItem(10, "x");
    EXPECT_EQ(p->getItemCount(), 2u) << "an index beyond the slots is ignored";

    p->setMaxItem(0);
    EXPECT_EQ(p->getItemCount(), 2u) << "no slots at all is refused";
    p->setPlay();
    p->setMaxItem(4);
    EXPECT_EQ(p->isStop(), 1) << "new slots stop the ticker";
    EXPECT_EQ(p->getItemCount(), 0u);
    EXPECT_EQ(p->getNextNum(), 0u) << "the numbers fall back to 0 when beyond the new slots";
    EXPECT_EQ(p->getCurrNum(), 0u);
    p->setItem(3, items[3].get());
    p->setPlay();
    p->drawTickOnce();
    EXPECT_EQ(p->getCurrNum(), 3u);
    EXPECT_EQ(p->tickerWndPixel(p->cell(1)), rowColour(tag(3), 0));
    delete p;
}

TEST_F(TickerTest, EmptyingTheNextSlotMovesTheNextNumberOn) {
    Probe* p = probe(10, QV_DIRECTION_LEFT, {1, 4, 6});
    p->fillTickerWindow();
    p->setPlay();
    ASSERT_EQ(p->getCurrNum(), 1u);
    ASSERT_EQ(p->getNextNum(), 4u);
    p->setItem(4, (QVICustomTickerItem*)nullptr);
    p->drawTickOnce();
    EXPECT_EQ(p->getCurrNum(), 1u);
    EXPECT_EQ(p->getNextNum(), 6u);
    delete p;
}

// The destructor of a stopped ticker waits for the step still running on
// another thread, however long it takes, before it frees what the step uses.
TEST_F(TickerTest, DeletingWaitsForTheRunningStep) {
    Gate gate;
    Held held;
    Probe* p = new Probe(box, 10, QV_DIRECTION_LEFT);
    p->setItem(0, items[0].get());
    p->setItem(1, items[1].get());
    p->setItem(2, &held);  // prepared as the next item by the first step
    p->setVisible(1);
    p->fillTickerWindow();
    p->setPlay();
    held.gate = &gate;
    std::thread stepper([&] { p->drawTickOnce(); });
    gate.waitEntered();
    p->setStop();
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        delete p;
        deleted = true;
    });
    // Longer than any bounded wait; the step is held all the time.
    for (int i = 0; i < 150 && !deleted; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(deleted) << "the ticker was freed under its running step";
    gate.release();
    stepper.join();
    deleter.join();
    EXPECT_TRUE(deleted);
}

// A runner deletes its ticker in the step the application runs by hand,
// while the timer thread steps the same ticker (here a thread of the test in
// its place, held inside the item it draws). The deletion skips only its own
// step: it waits for the timer's, which goes on once the deletion waits (or,
// with a deletion that does not wait, once the ticker is gone).
TEST_F(TickerTest, DeletedByItsRunnerWhileAnotherThreadStepsIt) {
    struct Deleter : QVIRunnerAfterTick {
        std::atomic<QVTicker*> victim{nullptr};
        void runAfterTick(QVTicker*) override { delete victim.exchange(nullptr); }
    } deleter;
    Gate gate;
    Held held;
    QVCustomTicker* t = new QVCustomTicker(box, placed(4, 4, 16, 10), QV_DIRECTION_LEFT, 40);
    t->setItem(0, items[0].get());
    t->setItem(1, items[1].get());
    t->setItem(2, &held);  // prepared as the next item by the timer's step
    t->setVisible(1);
    t->fillTickerWindow();
    t->setPlay();
    held.gate = &gate;
    std::thread timer([&] { QVTicker::drawTickWrapper(40, t); });
    gate.waitEntered();
    // Registered once the timer's step is past its runners.
    deleter.victim = t;
    ASSERT_EQ(t->setIRunnerAfterTick(&deleter), 6);
    QVTicker::setWaitHook([](void* g) { static_cast<Gate*>(g)->release(); }, &gate, 1);
    EXPECT_EQ(t->drawTickOnce(), 0);
    EXPECT_EQ(deleter.victim.load(), nullptr) << "not deleted";
    gate.release();
    timer.join();
    QVTicker::setWaitHook(nullptr, nullptr, 0);
}

// A custom ticker that is always made at the same address, as an allocator
// may well place a ticker made just after another of its size was deleted.
struct SameAddress : QVCustomTicker {
    using QVCustomTicker::QVCustomTicker;
    static void* operator new(size_t n) {
        alignas(std::max_align_t) static unsigned char store[16384];
        if (n > sizeof store) abort();
        return store;
    }
    static void operator delete(void*) {}
};

// A runner deletes its ticker (in a step of the timer's, here run by the
// test), makes another at the same address and plays it; the timer thread
// (a thread of the test in its place) steps the new ticker, held inside the
// item it draws, as the runner deletes that one too. The deleted ticker's
// step on this thread is not a step of the new one: the deletion waits.
TEST_F(TickerTest, ATickerMadeWhereOneDeletedInThisStepWasIsWaitedFor) {
    struct Replaces : QVIRunnerAfterTick {
        QVWindow* box = nullptr;
        QVICustomTickerItem* items[2] = {};
        Gate gate;
        Held held;
        bool waited = false;
        void runAfterTick(QVTicker* old) override {
            delete old;
            SameAddress* t = new SameAddress(box, placed(4, 4, 16, 10), QV_DIRECTION_LEFT, 40);
            ASSERT_EQ((void*)t, (void*)old);
            t->setItem(0, items[0]);
            t->setItem(1, items[1]);
            t->setItem(2, &held);  // prepared as the next item by the timer's step
            t->setVisible(1);
            t->fillTickerWindow();
            t->setPlay();
            held.gate = &gate;
            std::thread timer([&] { QVTicker::drawTickWrapper(40, t); });
            gate.waitEntered();
            QVTicker::setWaitHook(
                [](void* r) {
                    static_cast<Replaces*>(r)->waited = true;
                    static_cast<Replaces*>(r)->gate.release();
                },
                this, 1);
            delete t;
            QVTicker::setWaitHook(nullptr, nullptr, 0);
            gate.release();
            timer.join();
        }
    } replaces;
    replaces.box = box;
    replaces.items[0] = items[0].get();
    replaces.items[1] = items[1].get();
    SameAddress* first = new SameAddress(box, placed(4, 4, 16, 10), QV_DIRECTION_LEFT, 40);
    first->setItem(0, items[0].get());
    first->setItem(1, items[1].get());
    first->setVisible(1);
    first->fillTickerWindow();
    first->setPlay();
    ASSERT_EQ(first->setIRunnerAfterTick(&replaces), 6);
    EXPECT_EQ(QVTicker::drawTickWrapper(40, first), 0) << "the deleted ticker's timer goes on";
    EXPECT_TRUE(replaces.waited) << "the new ticker was deleted while the timer's step drew it";
}

// The application changes slots while steps run on another thread.
TEST_F(TickerTest, ItemsChangeSafelyWhileSteppingOnAnotherThread) {
    QVFont font(14, nullptr);
    QVRectangle r = {0, 0, 60, 16};
    QVTextTicker* t = new QVTextTicker(box, &r, QV_DIRECTION_LEFT, 40);
    t->setFont(&font);
    t->setFontColor(0xFFFFFFFF);
    t->setItem(0, "a");
    t->setItem(1, "b");
    t->setVisible(1);
    t->fillTickerWindow();
    t->setPlay();
    std::atomic<bool> done{false};
    std::thread app([&] {
        for (int i = 0; !done; i++) {
            t->setItem(i % 3, i % 2 ? "long enough to be drawn partly" : "");
            if (i % 50 == 49) {
                t->setMaxItem(3 + i % 4);
                t->setItem(0, "again");
                t->setPlay();
            }
        }
    });
    for (int i = 0; i < 300; i++) {
        t->drawTickOnce();
        ASSERT_LT(t->getCurrNum(), 10u);
    }
    done = true;
    app.join();
    delete t;
}

TEST_F(TickerTest, TextIsDrawnLeftAndCentredInItsColour) {
    QVFont font(16, nullptr);
    QVRectangle r = {0, 0, 120, 30};
    struct Peek : QVTextTicker {
        using QVTextTicker::QVTextTicker;
        std::vector<uint32_t> pixels() { return windowPixels(this); }
    };
    Peek* t = new Peek(box, &r, QV_DIRECTION_LEFT, 40);
    t->setItem(0, "\xC7\xD1\xB1\xDB");  // EUC-KR
    t->setVisible(1);
    t->fillTickerWindow();
    // Without a font nothing is drawn.
    for (uint32_t p : t->pixels()) ASSERT_EQ(p, 0u);

    t->setFont(&font);
    t->setFontColor(0xFF20C040);
    t->fillTickerWindow();
    std::vector<uint32_t> px = t->pixels();
    int minX = 999, minY = 999, maxY = -1, inked = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 120; x++) {
            uint32_t p = px[y * 120 + x];
            if (!alphaOf(p)) continue;
            inked++;
            EXPECT_EQ(p & 0xFFFFFF, 0x20C040u) << x << "," << y;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    ASSERT_GT(inked, 20);
    EXPECT_LT(minX, 4) << "left-aligned";
    EXPECT_LE(std::abs((minY + maxY) - 29), 6) << "centred: rows " << minY << " to " << maxY;
    delete t;
}

TEST_F(TickerTest, PicturesFillTheTickerAndAMissingOneLeavesItClear) {
    mkdir("/tmp/pics", 0755);
    ASSERT_TRUE(writeBytes("/tmp/pics/a.bmp", bmpBytes({}, solid(4, 4, 0xFF2060A0))));
    QVRectangle r = {0, 0, 24, 12};
    struct Peek : QVImageTicker {
        using QVImageTicker::QVImageTicker;
        uint32_t at(unsigned x, unsigned y) { return windowPixel(this, x, y); }
    };
    Peek* t = new Peek(box, &r, QV_DIRECTION_DOWN, 40);
    t->setItem(0, "/tmp/pics/a.bmp");
    t->setItem(1, "/tmp/pics/missing.bmp");
    t->setVisible(1);
    t->fillTickerWindow();
    EXPECT_EQ(t->at(0, 0), 0xFF2060A0u);
    EXPECT_EQ(t->at(23, 11), 0xFF2060A0u) << "stretched over the whole ticker";
    t->setPlay();
    t->drawTickOnce();
    EXPECT_EQ(t->getCurrNum(), 1u);
    t->drawSubject(0);
    EXPECT_EQ(t->at(0, 0), 0u);
    EXPECT_EQ(t->at(23, 11), 0u);
    delete t;
}

// On the real timer thread: the ticker steps by itself, hiding stops it, and
// deleting a playing ticker is safe.
TEST_F(TickerTest, PlaysOnTheTimerThread) {
    ASSERT_EQ(g_timer_init(), 0);
    Probe* p = probe(10, QV_DIRECTION_UP, {0, 1, 2});
    p->setInterval(20);
    p->fillTickerWindow();
    ASSERT_NE(p->setPlay(), nullptr);
    std::set<unsigned long> seen;
    for (int i = 0; i < 1000 && seen.size() < 3; i++) {
        seen.insert(p->getCurrNum());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen.size(), 3u) << "every item became current";
    p->setVisible(0);
    // Hiding stops and waits for a step, so the ticker rests within a second.
    for (int i = 0; i < 200 && !p->isStop(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p->isStop(), 1);
    unsigned long at = p->getCurrNum();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p->getCurrNum(), at) << "a stopped ticker stays";

    p->setVisible(1);
    p->setPlay();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    delete p;  // while playing, probably mid-roll
    g_timer_cleanup();
}

// QVGfxExit while a ticker still plays, an ordinary order of shutting down.
// The ticker lives in a window no window manager holds (the exit deletes the
// windows a manager holds, with their tickers) and is deleted after the
// exit. The exit stops it, waits for a step still running, and no step
// draws afterwards.
class TickerExitTest : public GfxTest {
protected:
    void SetUp() override {
        for (Calls& c : counted) c.fn = [this] { draws++; };
        ASSERT_NO_FATAL_FAILURE(stage());
    }
    // Starts the display and plays a ticker, which rolls, so that a step
    // draws frames before the item.
    void stage() {
        if (!started_) {
            ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        }
        loose = new QVWindow("loose", 10, 10, 100, 60, 0, 0);
        loose->setVisible(1);
        t = new QVCustomTicker(loose, placed(4, 4, 16, 10), QV_DIRECTION_UP, 40);
        for (int i = 0; i < 3; i++) t->setItem(i, &counted[i]);
        t->setVisible(1);
        t->fillTickerWindow();
        t->setPlay();
    }
    void TearDown() override {
        if (started_) exit();
        delete loose;  // with its ticker
        GfxTest::TearDown();
    }
    void exit() {
        started_ = false;
        QVGfxExit();
    }

    QVWindow* loose = nullptr;
    QVCustomTicker* t = nullptr;
    Calls counted[3];
    std::atomic<int> draws{0};
};

TEST_F(TickerExitTest, StopsThePlayingTickersAndNoStepDrawsAfter) {
    exit();
    EXPECT_EQ(t->isStop(), 1) << "still playing after QVGfxExit";
    const int drawn = draws;
    // A last firing of its timer, a step by hand, and a step after playing
    // it again.
    EXPECT_EQ(QVTicker::drawTickWrapper(40, t), 0) << "the timer goes on";
    EXPECT_EQ(t->drawTickOnce(), 0);
    t->setPlay();
    EXPECT_EQ(t->drawTickOnce(), 0);
    EXPECT_EQ(QVTicker::drawTickWrapper(40, t), 0) << "the timer goes on";
    EXPECT_EQ(draws, drawn) << "a step drew after QVGfxExit";
}

// The timer thread (a thread of the test in its place) steps the ticker,
// held inside the item it draws, as QVGfxExit comes: the exit waits for the
// step before it takes anything down, and the step goes on once the exit
// waits (or, with an exit that does not wait, once the exit is over).
TEST_F(TickerExitTest, WaitsForAStepStillRunning) {
    Gate gate;
    Held held;
    t->setItem(2, &held);  // the next item of the first step
    held.gate = &gate;
    std::thread timer([&] { QVTicker::drawTickWrapper(40, t); });
    gate.waitEntered();
    QVTicker::setWaitHook([](void* g) { static_cast<Gate*>(g)->release(); }, &gate, 1);
    exit();
    gate.release();
    timer.join();
    QVTicker::setWaitHook(nullptr, nullptr, 0);
    EXPECT_EQ(t->isStop(), 1);
}

// As QVGfxExit comes, a step on another thread (the timer's) is inside its
// runner, which deletes the step's ticker: held just as the deletion has
// begun. The deletion still uses the graphics, so the exit waits for the
// whole step, though its ticker is going.
TEST_F(TickerExitTest, WaitsForAStepWhoseRunnerDeletesItsTicker) {
    struct Deleter : QVIRunnerBeforeTick {
        QVTicker* victim = nullptr;
        void runBeforeTick(QVTicker*) override { delete victim; }
    } deleter;
    deleter.victim = t;
    ASSERT_EQ(t->setIRunnerBeforeTick(&deleter), 6);
    // The step's fourth take of its item lock is the deletion's first,
    // once the ticker has left the tickers the exit stops.
    const bool waited = racetest::waitedFor(
        QVTicker::setLockTakeHook, 4, [&] { QVTicker::drawTickWrapper(40, t); }, QVTicker::setWaitHook,
        [&] { exit(); });
    t = nullptr;
    EXPECT_TRUE(waited) << "QVGfxExit did not wait for the step";
}

// The application deletes the playing child of a container after QVGfxExit,
// which stopped the container: the next child neither plays nor is drawn.
TEST_F(TickerExitTest, AChildDeletedAfterTheExitLeavesTheContainerStopped) {
    QVTickerContainer* c = new QVTickerContainer(loose, placed(20, 20, 16, 10), QV_DIRECTION_LEFT, 40);
    QVCustomTicker* kids[2];
    for (QVCustomTicker*& k : kids) {
        k = new QVCustomTicker(loose, placed(0, 0, 16, 10), QV_DIRECTION_LEFT, 40);
        k->setItem(0, &counted[0]);
        k->setItem(1, &counted[1]);
    }
    ASSERT_EQ(c->setItem(0, kids[0]), 6);
    ASSERT_EQ(c->setItem(1, kids[1]), 6);
    c->setVisible(1);
    c->setPlay();
    ASSERT_EQ(kids[0]->isStop(), 0) << "the first child does not play";
    exit();
    const int drawn = draws;
    delete kids[0];
    EXPECT_EQ(kids[1]->isStop(), 1) << "the next child plays after QVGfxExit";
    EXPECT_EQ(draws, drawn) << "the next child was drawn after QVGfxExit";
    delete c;
    delete kids[1];
}

// A runner of the step calls QVGfxExit, which would wait for the very step
// it is called from: it is refused with a line, the graphics stay up and the
// step goes on.
TEST_F(TickerExitTest, QVGfxExitFromARunnerIsRefused) {
    struct Exits : QVIRunnerBeforeTick, QVIRunnerAfterTick {
        std::function<void()> fn;
        void runBeforeTick(QVTicker*) override { fn(); }
        void runAfterTick(QVTicker*) override { fn(); }
    } exits;
    exits.fn = [] { QVGfxExit(); };
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "a before-tick runner" : "an after-tick runner");
        if (before) {
            ASSERT_EQ(t->setIRunnerBeforeTick(&exits), 6);
        } else {
            ASSERT_EQ(t->removeIRunnerBeforeTick(&exits), 6);
            ASSERT_EQ(t->setIRunnerAfterTick(&exits), 6);
        }
        const int drawn = draws;
        testing::internal::CaptureStderr();
        EXPECT_EQ(QVTicker::drawTickWrapper(40, t), 40) << "the timer ended";
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("LIBQVGFX : GFXExit refused"), std::string::npos) << log;
        EXPECT_NE(QVgetGfxObject(), nullptr) << "the graphics were shut down from inside the step";
        EXPECT_GT(draws, drawn) << "the step drew nothing";
    }
}

}  // namespace
