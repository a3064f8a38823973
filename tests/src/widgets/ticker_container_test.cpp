// The ticker container: children played one at a time, switched after each
// full cycle, driven step by step (no timer thread runs, so every timer the
// tickers ask for stays unstarted).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "QVTickerContainer.h"
#include "race_replay.h"
#include "ticker_fixture.h"

using namespace tickertest;

namespace {

struct Container : QVTickerContainer {
    Container(QVWindow* parent, unsigned w, unsigned h, QVDirection dir)
        : QVTickerContainer(parent, placed(20, 20, w, h), dir, 40) {}
    QVWindow* window() { return this; }
    // The container's own timer: its step after a switch.
    bool stepPending() {
        ItemLock l(mItemMutex);
        return mTimer != nullptr;
    }
    uint32_t shown(unsigned x = 0, unsigned y = 0) { return windowPixel(this, x, y); }
};

class ContainerTest : public TickerTest {
protected:
    // A container 16x10 with children holding the given slots; the children
    // are components of the container unless a parent is given, and have
    // the runner first, before the container's, when one is given.
    void build(std::vector<std::vector<int>> children, QVWindow* parent = nullptr,
               QVIRunnerAfterTick* first = nullptr) {
        c = new Container(box, 16, 10, QV_DIRECTION_LEFT);
        for (size_t i = 0; i < children.size(); i++) {
            Probe* p = new Probe(parent ? parent : c->window(), 10, QV_DIRECTION_LEFT);
            for (int s : children[i]) p->setItem(s, items[s].get());
            if (first) p->setIRunnerAfterTick(first);
            c->setItem(i, p);
            kids.push_back(p);
        }
        c->setVisible(1);
    }
    Container* c = nullptr;
    std::vector<Probe*> kids;
};

TEST_F(ContainerTest, AChildCyclesOnceThenTheNextOneTakesOver) {
    build({{0, 1, 2}, {3, 4}});
    Probe* a = kids[0];
    Probe* b = kids[1];
    EXPECT_EQ(a->getCurrNum(), 2u) << "setItem leaves the current number before slot 0";
    EXPECT_EQ(a->getVisible(), 0);
    c->setPlay();
    EXPECT_EQ(a->getVisible(), 1);
    EXPECT_EQ(b->getVisible(), 0);
    EXPECT_EQ(a->getCurRect(0).w, 16u) << "placed over the container";
    EXPECT_EQ(a->shown(), rowColour(tag(2), 0)) << "first shown at item 2";
    EXPECT_EQ(a->getStartNum(), 2u);

    for (int want : {0, 1}) {
        a->drawTickOnce();
        EXPECT_EQ(a->getCurrNum(), (unsigned long)want);
        EXPECT_EQ(a->getVisible(), 1) << "no switch before the cycle ends";
        EXPECT_EQ(c->getCurrNum(), 0u);
    }
    // Back at its start number: the switch retires the child (a second's
    // pause) and starts the container's own step.
    a->drawTickOnce();
    EXPECT_EQ(a->getVisible(), 0);
    EXPECT_EQ(a->isStop(), 1);
    EXPECT_EQ(c->getCurrNum(), 0u) << "the container waits for its own step";
    c->drawTickOnce();
    EXPECT_EQ(c->getCurrNum(), 1u);
    EXPECT_EQ(b->getVisible(), 1);
    EXPECT_EQ(b->isStop(), 0) << "the next child plays";
    // It starts from the container's last frame, at its first item, with the
    // item after it prepared.
    EXPECT_EQ(b->getCurrNum(), 3u);
    EXPECT_EQ(b->getStartNum(), 4u);
    EXPECT_EQ(b->tickerWndPixel(b->cell(1)), rowColour(tag(4), 0));

    // Its cycle ends when it is back at its start number; then the first
    // child takes over again, one item on.
    b->drawTickOnce();
    EXPECT_EQ(b->getVisible(), 0);
    c->drawTickOnce();
    EXPECT_EQ(c->getCurrNum(), 0u);
    EXPECT_EQ(a->getVisible(), 1);
    EXPECT_EQ(a->getCurrNum(), 0u);
    EXPECT_EQ(a->getStartNum(), 2u);
    delete c;
}

TEST_F(ContainerTest, AChildWithOneItemSwitchesAtOnce) {
    build({{5}, {6, 7}});
    c->setPlay();
    EXPECT_EQ(kids[0]->shown(), rowColour(tag(5), 0));
    kids[0]->drawTickOnce();
    EXPECT_EQ(c->getCurrNum(), 1u) << "switched without the container's interval";
    EXPECT_EQ(kids[0]->getVisible(), 0);
    EXPECT_EQ(kids[1]->getVisible(), 1);
    EXPECT_EQ(kids[1]->getCurrNum(), 6u);
    EXPECT_EQ(kids[1]->isStop(), 0);
    delete c;
}

TEST_F(ContainerTest, ASingleChildNeverSwitches) {
    build({{1, 2}});
    c->setPlay();
    for (int want : {1, 2, 1, 2}) {
        kids[0]->drawTickOnce();
        EXPECT_EQ(kids[0]->getCurrNum(), (unsigned long)want);
        EXPECT_EQ(kids[0]->getVisible(), 1);
        EXPECT_EQ(c->getCurrNum(), c->getNextNum());
    }
    delete c;
}

TEST_F(ContainerTest, StoppedOnlyWhenItAndEveryChildAreStoppedAndIdle) {
    Gate gate;
    Held held;
    build({{0, 1}, {2, 3}});
    kids[0]->setItem(1, &held);
    c->setPlay();
    EXPECT_EQ(c->isStop(), 0);
    c->setStop();
    EXPECT_EQ(c->isStop(), 1);
    EXPECT_EQ(kids[1]->isStop(), 1);

    c->setPlay();
    held.gate = &gate;
    std::thread stepper([&] { kids[0]->drawTickOnce(); });
    gate.waitEntered();  // the child is inside its step
    c->setStop();
    EXPECT_EQ(kids[0]->isStop(), 0);
    EXPECT_EQ(c->isStop(), 0) << "a child still steps";
    gate.release();
    stepper.join();
    EXPECT_EQ(c->isStop(), 1);
    delete c;
}

// A slot beyond the slots, or no ticker, changes nothing: the ticker is
// neither prepared (hidden, renumbered) nor taken in.
TEST_F(ContainerTest, SetItemOutsideTheSlotsChangesNothing) {
    build({{0, 1}});
    Probe* outsider = probe(10, QV_DIRECTION_LEFT, {3, 4});
    outsider->fillTickerWindow();
    c->setItem(10, outsider);
    c->setItem(0, (QVTicker*)nullptr);
    EXPECT_EQ(outsider->getVisible(), 1);
    EXPECT_EQ(outsider->getCurrNum(), 3u);
    EXPECT_EQ(c->getItemCount(), 1u);
    c->setPlay();
    EXPECT_EQ(kids[0]->getVisible(), 1) << "slot 0 still holds its child";
    delete c;
    delete outsider;
}

// A child may reach the switch while the container is hidden but not
// stopped; the switch then does nothing instead of stopping the container
// under its own lock.
TEST_F(ContainerTest, NoSwitchWhileHidden) {
    build({{0, 1}, {2}});
    c->setPlay();
    c->QVComponent::setVisible(0);
    kids[0]->drawTickOnce();
    kids[0]->drawTickOnce();  // back at its start number
    EXPECT_EQ(kids[0]->getVisible(), 1);
    EXPECT_EQ(kids[0]->isStop(), 0);
    EXPECT_EQ(c->getCurrNum(), 0u);
    delete c;
}

// setPlay while the container waits for its own step after a switch starts
// again from the current child; the step that waited is dropped, or it
// would start the next child beside the one playing again. On the timer
// thread, with intervals no step here reaches.
TEST_F(ContainerTest, PlayingAgainDropsAStepThatWaits) {
    ASSERT_EQ(g_timer_init(), 0);
    build({{0, 1}, {2, 3}});
    c->setInterval(600000);
    for (Probe* k : kids) k->setInterval(600000);
    c->setPlay();
    kids[0]->drawTickOnce();
    kids[0]->drawTickOnce();  // back at its start number: the switch
    ASSERT_EQ(kids[0]->getVisible(), 0);
    ASSERT_TRUE(c->stepPending());
    c->setPlay();
    EXPECT_FALSE(c->stepPending()) << "the next child would start beside the current one";
    EXPECT_EQ(kids[0]->getVisible(), 1);
    EXPECT_EQ(kids[0]->isStop(), 0);
    EXPECT_EQ(kids[1]->getVisible(), 0);
    delete c;
    g_timer_cleanup();
}

// The container's step after a switch moves on to the next child and plays
// it. A play that comes while that step runs (here at its first take of the
// item lock, before it moves on), or after the timer thread fired the step
// but before the step began, must not start the child then current beside
// the one the step plays.
TEST_F(ContainerTest, APlayMeetingTheContainersStepLeavesOneChildPlaying) {
    struct Case {
        const char* name;
        std::function<void(Container*)> run;
    };
    std::vector<Case> cases = {
        {"a play while the step runs",
         [](Container* c) {
             ASSERT_TRUE(racetest::replay(QVTicker::setLockTakeHook, 1, [&] { c->drawTickOnce(); },
                                          [&] { c->setPlay(); }));
         }},
        {"a step its timer fired just before a play",
         [](Container* c) {
             c->setPlay();
             c->drawTick(40);
         }},
    };
    for (Case const& one : cases) {
        SCOPED_TRACE(one.name);
        kids.clear();
        build({{0, 1}, {2, 3}});
        c->setPlay();
        kids[0]->drawTickOnce();
        kids[0]->drawTickOnce();  // back at its start number: the switch
        ASSERT_EQ(kids[0]->getVisible(), 0);
        one.run(c);
        int playing = 0;
        for (Probe* k : kids) playing += k->getVisible() == 1 && k->isStop() == 0;
        EXPECT_EQ(playing, 1) << "children play over each other";
        EXPECT_EQ(kids[c->getCurrNum()]->isStop(), 0) << "the current child plays";
        delete c;
    }
}

// The application's threads may stop the container and ask after it while
// another one gives it new slots (a data race here fails under
// ThreadSanitizer, make tsan).
TEST_F(ContainerTest, StoppingWhileTheSlotsChange) {
    build({{0, 1}, {2, 3}});
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 100; i++) {
            c->setMaxItem(3 + i % 5);
            c->setItem(i % 3, kids[i % 2]);
        }
        done = true;
    });
    while (!done) {
        c->setStop();
        EXPECT_EQ(c->isStop(), 1);
    }
    other.join();
    delete c;
}

// The container calls its children one after another (here, being hidden,
// it stops and waits for each) while another application thread gives it
// new slots, or another ticker in a slot, and deletes a child it dropped.
// That child must outlive the container's call: the slots change once the
// container is done (the other thread goes on once it waits for that, or,
// with slots that change at once, once it is over).
TEST_F(ContainerTest, SlotsChangingWhileTheContainerCallsItsChildren) {
    struct Case {
        const char* name;
        std::function<void(Container*, Probe* spare)> change;
    } const cases[] = {
        {"new slots", [](Container* c, Probe*) { c->setMaxItem(10); }},
        {"another ticker in the slot", [](Container* c, Probe* spare) { EXPECT_EQ(c->setItem(1, spare), 6); }},
    };
    for (Case const& one : cases) {
        SCOPED_TRACE(one.name);
        kids.clear();
        build({{0, 1}, {2, 3}});
        Probe* spare = new Probe(c->window(), 10, QV_DIRECTION_LEFT);
        spare->setItem(4, items[4].get());
        c->setPlay();
        Probe* dropped = kids[1];
        struct Meet {
            std::mutex m;
            std::condition_variable cv;
            bool over = false, waiting = false;
            void mark(bool* what) {
                std::lock_guard<std::mutex> l(m);
                *what = true;
                cv.notify_all();
            }
        } meet;
        std::thread other;
        kids[0]->onStopAndWait = [&] {
            // On the container's thread, between its calls of the children.
            QVTicker::setWaitHook([](void* m) { static_cast<Meet*>(m)->mark(&static_cast<Meet*>(m)->waiting); }, &meet, 1);
            other = std::thread([&] {
                one.change(c, spare);
                delete dropped;
                meet.mark(&meet.over);
            });
            std::unique_lock<std::mutex> l(meet.m);
            meet.cv.wait(l, [&] { return meet.over || meet.waiting; });
        };
        c->setVisible(0);
        other.join();
        QVTicker::setWaitHook(nullptr, nullptr, 0);
        kids[1] = nullptr;
        EXPECT_EQ(c->isStop(), 1);
        delete c;
    }
}

// A runner of the container may stop it, as a runner may stop any ticker,
// also when the switch runs the container's step at once for a child with a
// single item: that step must not run under the lock the stop takes.
TEST_F(ContainerTest, ARunnerOfTheContainerMayStopIt) {
    struct Stopper : QVIRunnerAfterTick {
        void runAfterTick(QVTicker* t) override { t->setStop(); }
    } stopper;
    build({{5}, {6, 7}});
    ASSERT_EQ(c->setIRunnerAfterTick(&stopper), 6);
    c->setPlay();
    // Its cycle ends: the switch. The stop must not wait for a lock its own
    // thread holds.
    mustEnd([&] { kids[0]->drawTickOnce(); }, "the step");
    EXPECT_EQ(c->getCurrNum(), 1u);
    EXPECT_EQ(kids[1]->getVisible(), 1);
    EXPECT_EQ(c->isStop(), 1) << "stopped, with every child";
    delete c;
}

// A child handed over again, in its own slot or in a second one, or after
// new slots dropped the old ones, is still one child: each of its steps
// reaches the switch once, so one cycle moves the container on by one
// child, not two.
TEST_F(ContainerTest, AChildHandedOverTwiceSwitchesOnce) {
    for (long again : {0l, 3l, -1l}) {
        SCOPED_TRACE(testing::Message() << "again in slot " << again << " (-1: all, in new slots)");
        kids.clear();
        build({{5}, {6, 7}, {8}});
        if (again >= 0) {
            c->setItem((unsigned long)again, kids[0]);
        } else {
            c->setMaxItem(10);
            EXPECT_EQ(c->getItemCount(), 0u);
            for (size_t i = 0; i < kids.size(); i++) c->setItem(i, kids[i]);
        }
        c->setPlay();
        ASSERT_EQ(kids[0]->shown(), rowColour(tag(5), 0));
        kids[0]->drawTickOnce();
        EXPECT_EQ(c->getCurrNum(), 1u);
        EXPECT_EQ(kids[1]->getVisible(), 1);
        EXPECT_EQ(kids[1]->isStop(), 0);
        EXPECT_EQ(kids[2]->getVisible(), 0) << "a child skipped";
        delete c;
    }
}

// A child deleted while slots hold it leaves every one of them, and the
// container goes on with the children left: a playing one is followed at
// once by the next, a switch or a step after it passes over a deleted one,
// and stopping, waiting and counting see only the children left.
TEST_F(ContainerTest, ADeletedChildLeavesItsSlotsAndTheOthersGoOn) {
    auto none = [] {};
    auto cycle = [this] {
        kids[0]->drawTickOnce();
        kids[0]->drawTickOnce();  // back at its start number: the switch
    };
    auto step = [this] { c->drawTickOnce(); };
    struct Case {
        const char* name;
        bool twoSlots;  // the first child in slot 3 as well
        std::function<void()> until;  // after the play, before the deletion
        int victim;
        std::function<void()> then;
        int plays;  // the child playing in the end
    } const cases[] = {
        {"the playing child", false, none, 0, none, 1},
        {"the playing child, in two slots", true, none, 0, none, 1},
        {"the next child, before the switch", false, none, 1,
         [&] {
             cycle();
             step();
         },
         2},
        {"the retired child, before the container's step", false, cycle, 0, step, 1},
        {"the prepared next child, before the container's step", false, cycle, 1, step, 2},
    };
    for (Case const& one : cases) {
        SCOPED_TRACE(one.name);
        kids.clear();
        build({{0, 1}, {2, 3}, {4}});
        if (one.twoSlots) c->setItem(3, kids[0]);
        c->setPlay();
        one.until();
        delete kids[one.victim];
        kids[one.victim] = nullptr;
        EXPECT_EQ(c->getItemCount(), 2u) << "the deleted child still counts";
        one.then();
        for (int k = 0; k < 3; k++)
            if (kids[k]) {
                EXPECT_EQ(kids[k]->getVisible() == 1 && kids[k]->isStop() == 0, k == one.plays) << "child " << k;
            }
        c->setStopAndWait();
        EXPECT_EQ(c->isStop(), 1);
        delete c;
    }
}

// A child deleted by the application while the timer thread works with it
// (here a thread of the test in its place), at points the test picks: the
// deletion waits for what uses the child, and the container goes on.
TEST_F(ContainerTest, ADeletedChildMeetsTheContainerAtWork) {
    struct Case {
        const char* name;
        int victim;
        std::function<void()> run;  // deletes the victim
        int plays;                                 // -1: the container ends stopped
    };
    std::vector<Case> cases = {
        // The playing child's step is held before its runners; once the
        // deletion has started the next child, the step goes on and ends,
        // and only then is the deleted child gone.
        {"the playing child, during its own step", 0,
         [this] {
             Gate gate;
             struct Holds : QVIRunnerBeforeTick {
                 Gate* gate;
                 void runBeforeTick(QVTicker*) override { gate->pass(); }
             } holds;
             holds.gate = &gate;
             ASSERT_EQ(kids[0]->setIRunnerBeforeTick(&holds), 6);
             kids[1]->flipAt = 1;
             kids[1]->onFlip = [&] { gate.release(); };
             Probe* victim = kids[0];
             mustEnd(
                 [&] {
                     std::thread stepper([&] { victim->drawTickOnce(); });
                     gate.waitEntered();
                     delete victim;
                     stepper.join();
                 },
                 "the deletion of a child in its step");
             kids[1]->onFlip = nullptr;
         },
         1},
        // The switch draws the next child's first item; that item has the
        // child deleted, on a thread of its own, since the deletion waits for
        // the switch.
        {"the next child, while the switch prepares it", 1,
         [this] {
             Calls item;
             std::thread deleter;
             Probe* victim = kids[1];
             item.fn = [&] {
                 if (!deleter.joinable()) deleter = std::thread([&] { delete victim; });
             };
             victim->setItem(2, &item);
             kids[0]->drawTickOnce();
             kids[0]->drawTickOnce();  // the switch
             ASSERT_TRUE(deleter.joinable()) << "the switch drew nothing of the next child";
             deleter.join();
             c->drawTickOnce();
         },
         2},
        // setStopAndWait reaches the children (its second take of an item
        // lock) when the playing one is deleted.
        {"the playing child, while the container stops and waits", 0,
         [this] {
             Probe* victim = kids[0];
             ASSERT_TRUE(racetest::replay(
                 QVTicker::setLockTakeHook, 2, [&] { c->setStopAndWait(); }, [&] { delete victim; },
                 [] { return true; }));
         },
         -1},
    };
    for (Case const& one : cases) {
        SCOPED_TRACE(one.name);
        kids.clear();
        build({{0, 1}, {2, 3}, {4}});
        c->setPlay();
        one.run();
        kids[one.victim] = nullptr;
        EXPECT_EQ(c->getItemCount(), 2u);
        for (int k = 0; k < 3; k++)
            if (kids[k]) {
                EXPECT_EQ(kids[k]->getVisible() == 1 && kids[k]->isStop() == 0, k == one.plays) << "child " << k;
            }
        if (one.plays < 0) {
            EXPECT_EQ(c->isStop(), 1);
        }
        delete c;
    }
}

// A container among its own children, directly or through nested
// containers, would wait for its own lock, or stop and ask after itself
// without end: refused with 9, and neither it nor the slot changes. A
// ticker held by two containers is no cycle.
TEST_F(ContainerTest, AContainerInsideItselfIsRefused) {
    Container* outer = new Container(box, 16, 10, QV_DIRECTION_LEFT);
    Container* middle = new Container(outer->window(), 16, 10, QV_DIRECTION_LEFT);
    Container* inner = new Container(middle->window(), 16, 10, QV_DIRECTION_LEFT);
    Probe* leaf = new Probe(inner->window(), 10, QV_DIRECTION_LEFT);
    leaf->setItem(0, items[0].get());
    ASSERT_EQ(inner->setItem(0, leaf), 6);
    ASSERT_EQ(middle->setItem(0, inner), 6);
    ASSERT_EQ(outer->setItem(0, middle), 6);
    outer->setVisible(1);
    struct Cycle {
        const char* name;
        Container* into;
        QVTicker* child;
    } const cycles[] = {
        {"itself", outer, outer},
        {"itself, held by another", inner, inner},
        {"its parent", inner, middle},
        {"its grandparent", inner, outer},
    };
    for (Cycle const& cy : cycles) {
        SCOPED_TRACE(cy.name);
        mustEnd([&] { EXPECT_EQ(cy.into->setItem(1, cy.child), 9); }, "setItem");
        EXPECT_EQ(cy.into->getItemCount(), 1u);
        EXPECT_EQ(outer->getVisible(), 1) << "the refused container was made a child";
        EXPECT_EQ(outer->getCurRect(0).w, 16u);
    }
    EXPECT_EQ(outer->setItem(1, inner), 6) << "held by two containers";
    mustEnd(
        [&] {
            outer->setPlay();
            outer->setStop();
            EXPECT_EQ(outer->isStop(), 1);
        },
        "stopping");
    delete outer;  // and the others, its components
}

// The switch hears of a child's step; a null ticker is none.
TEST_F(ContainerTest, ANullChildStepChangesNothing) {
    build({{0, 1}, {2, 3}});
    c->setPlay();
    c->runAfterTick(nullptr);
    EXPECT_EQ(c->getCurrNum(), 0u);
    EXPECT_EQ(kids[0]->getVisible(), 1);
    EXPECT_EQ(kids[0]->isStop(), 0);
    delete c;
}

// A runner of the container may delete it from inside its step, here the
// step the switch runs at once after a child with a single item, inside that
// child's step. The children, its components, go with it; no step touches
// either afterwards, and the child's timer ends.
TEST_F(ContainerTest, ARunnerMayDeleteTheContainerInItsStep) {
    struct Deleter : QVIRunnerAfterTick {
        QVTicker* victim = nullptr;
        void runAfterTick(QVTicker*) override {
            delete victim;
            victim = nullptr;
        }
    } deleter;
    build({{5}, {6, 7}});
    deleter.victim = c;
    ASSERT_EQ(c->setIRunnerAfterTick(&deleter), 6);
    c->setPlay();
    EXPECT_EQ(QVTicker::drawTickWrapper(40, kids[0]), 0);
    EXPECT_EQ(deleter.victim, nullptr);
}

// A custom item may delete its ticker while the container draws it under
// the container's lock: as the container starts it, as the switch prepares
// it, and as the container's step hands over to it. The deletion must not
// wait for that lock on its own thread, and the container goes on with the
// children left.
TEST_F(ContainerTest, AnItemMayDeleteItsTickerWhileTheContainerDrawsIt) {
    auto cycle = [this] {
        kids[0]->drawTickOnce();
        kids[0]->drawTickOnce();  // back at its start number: the switch
    };
    auto playCycleStep = [&] {
        c->setPlay();
        cycle();
        c->drawTickOnce();
    };
    struct Case {
        const char* name;
        int victim;
        bool twoSlots;  // the victim in slot 1 as well, in place of the second child
        int slot;       // of the item that deletes the victim
        int at;         // at its at-th drawing
        std::function<void()> run;
        int plays;  // the child playing in the end
    };
    std::vector<Case> cases = {
        {"as the container starts it", 0, false, 1, 1, [this] { c->setPlay(); }, 1},
        {"as the switch prepares it", 1, false, 2, 1, playCycleStep, 2},
        {"as the switch prepares it, the child it retires", 0, true, 0, 2, playCycleStep, 2},
        {"as the container's step hands over to it", 1, false, 3, 1, playCycleStep, 2},
    };
    for (Case const& one : cases) {
        SCOPED_TRACE(one.name);
        kids.clear();
        build({{0, 1}, {2, 3}, {4}});
        if (one.twoSlots) c->setItem(1, kids[0]);
        Calls item;
        int draws = 0;
        item.fn = [&] {
            if (++draws == one.at) {
                delete kids[one.victim];
                kids[one.victim] = nullptr;
            }
        };
        kids[one.victim]->setItem(one.slot, &item);
        mustEnd(one.run, "the deletion under the container's lock");
        EXPECT_EQ(draws, one.at);
        EXPECT_EQ(c->getItemCount(), one.twoSlots ? 1u : 2u);
        for (int k = 0; k < 3; k++)
            if (kids[k]) {
                EXPECT_EQ(kids[k]->getVisible() == 1 && kids[k]->isStop() == 0, k == one.plays) << "child " << k;
            }
        delete c;
    }
}

// A runner that runs fn, when set, at each step it hears of.
struct Then : QVIRunnerAfterTick {
    std::function<void()> fn;
    void runAfterTick(QVTicker*) override {
        if (fn) fn();
    }
};

// The same while the ticker's own step runs on another thread, past its
// runners' list and on its way to the container's lock: the deletion waits
// for that step, which must not wait for the lock the deleting thread holds.
TEST_F(ContainerTest, AnItemDeletingItsTickerMeetsItsStep) {
    Gate onItsWay;
    onItsWay.release();
    Then reached;
    reached.fn = [&] { onItsWay.pass(); };
    build({{0, 1}, {2, 3}, {4}}, nullptr, &reached);
    Probe* victim = kids[0];
    Calls item;
    std::thread stepper;
    item.fn = [&] {
        if (stepper.joinable()) return;
        stepper = std::thread([&] { victim->drawTickOnce(); });
        onItsWay.waitEntered();
        delete victim;
    };
    victim->setItem(1, &item);
    mustEnd(
        [&] {
            c->setPlay();
            stepper.join();
        },
        "the deletion");
    kids[0] = nullptr;
    EXPECT_EQ(c->getItemCount(), 2u);
    EXPECT_EQ(kids[1]->getVisible(), 1);
    EXPECT_EQ(kids[1]->isStop(), 0) << "the next child plays";
    delete c;
}

// A child in another window and its container deleted at once on two
// threads while the child steps on a third. The step may already hold its
// runners' list when the child's deletion begins; it must not call the
// container once the container's deletion, which waited only for calls it
// knew of, is over. Here the child's runner before the container's has the
// container deleted.
TEST_F(ContainerTest, AChildAndItsContainerDeletedAtOnceWhileTheChildSteps) {
    // A container of no class of the test's own: deleting one, the
    // destructors would change its virtual table while the child's deletion
    // still calls it.
    QVTickerContainer* container = new QVTickerContainer(box, placed(20, 20, 16, 10), QV_DIRECTION_LEFT, 40);
    Then containerGoes;
    Probe* x = new Probe(box, 10, QV_DIRECTION_LEFT);
    Probe* y = new Probe(box, 10, QV_DIRECTION_LEFT);
    x->setItem(0, items[0].get());
    x->setItem(1, items[1].get());
    y->setItem(2, items[2].get());
    ASSERT_EQ(x->setIRunnerAfterTick(&containerGoes), 6) << "before the container's runner";
    ASSERT_EQ(container->setItem(0, x), 6);
    ASSERT_EQ(container->setItem(1, y), 6);
    container->setVisible(1);
    container->setPlay();
    containerGoes.fn = [&] {
        containerGoes.fn = nullptr;
        std::thread([&] { delete container; }).join();
    };
    struct Replay {
        Probe* x;
        Gate forgot;
        std::thread childDeleter;
        bool replayed = false;
    } replay;
    replay.x = x;
    replay.forgot.release();
    mustEnd(
        [&] {
            std::thread stepper([&] {
                // Just before the step takes its runners (its fourth take of
                // an item lock), the child's deletion begins; the step goes
                // on once the child has forgotten its containers (the
                // deletion's second take), or once the deletion waits for
                // the graphics lock that the step holds there.
                QVTicker::setLockTakeHook(
                    [](void* r) {
                        Replay* rp = static_cast<Replay*>(r);
                        rp->replayed = true;
                        QVTicker::setLockTakeHook([](void* g) { static_cast<Gate*>(g)->pass(); }, &rp->forgot, 2);
                        QVsetGfxLockWaitHook([](void* g) { static_cast<Gate*>(g)->pass(); }, &rp->forgot, 1);
                        rp->childDeleter = std::thread([rp] { delete rp->x; });
                        rp->forgot.waitEntered();
                    },
                    &replay, 4);
                x->drawTickOnce();
            });
            stepper.join();
            replay.childDeleter.join();
            QVsetGfxLockWaitHook(nullptr, nullptr, 0);
        },
        "the deletions");
    EXPECT_TRUE(replay.replayed);
    EXPECT_FALSE(containerGoes.fn) << "the container was not deleted in the step";
    EXPECT_EQ(y->isStop(), 1) << "the child left is stopped with its container";
    delete y;
}

// Children in another window outlive the container. One that was replaced
// in its slot, or handed over twice, must not call the container either
// once it is gone.
TEST_F(ContainerTest, DeletingForgetsReplacedAndRepeatedChildren) {
    build({{0, 1}, {2, 3}}, box);
    Probe* replacement = new Probe(box, 10, QV_DIRECTION_LEFT);
    replacement->setItem(4, items[4].get());
    c->setItem(0, kids[0]);
    c->setItem(1, replacement);
    kids.push_back(replacement);
    delete c;
    for (Probe* k : {kids[0], kids[1]}) {
        k->setVisible(1);
        k->setPlay();
        for (int i = 0; i < 3; i++) k->drawTickOnce();  // through its start number
        EXPECT_EQ(k->getVisible(), 1);
    }
    for (Probe* k : kids) delete k;
}

// Children in another window outlive the container; they must not call it
// once it is gone.
TEST_F(ContainerTest, DeletingForgetsTheChildren) {
    build({{0, 1}, {2, 3}}, box);
    c->setPlay();
    kids[0]->drawTickOnce();
    delete c;
    EXPECT_EQ(kids[0]->isStop(), 1) << "stopped with the container";
    kids[0]->setPlay();
    for (int i = 0; i < 3; i++) kids[0]->drawTickOnce();  // through its start number
    EXPECT_EQ(kids[0]->getCurrNum(), 1u);
    EXPECT_EQ(kids[0]->getVisible(), 1);
    for (Probe* k : kids) delete k;
}

}  // namespace
