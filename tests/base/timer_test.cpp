// The timer thread: rounding, cadence, callbacks that change the list.
#include <atomic>

#include "test_support.h"

namespace {

// The thread is stopped in most tests so that passes run only when the test
// calls g_timer_check.
class TimerTest : public ::testing::Test {
  protected:
    // Each test starts with an initialised timer list and a stopped thread, so passes run only
    // through g_timer_check; the calls' stdout is captured and dropped.
    void SetUp() override {
        testing::internal::CaptureStdout();
        ASSERT_EQ(g_timer_init(), 0);
        ASSERT_EQ(g_timer_enable(0), 0);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        g_timer_cleanup();
        testing::internal::GetCapturedStdout();
    }
    // A pass after every timer of the given interval is surely due.
    void pass_after(int ms) {
        // The extra 5 ms makes sure a timer of `ms` is due by the time of the pass.
        g_delay(ms + 5);
        g_timer_check();
    }
};

struct Probe {
    std::vector<int> intervals; // what each call was given
    // Any value of 0 or more is returned instead of the interval the callback was given.
    int returns = -1;           // -1: return the interval given
};

int probe_callback(int interval, void *parameter) {
    Probe *probe = (Probe *)parameter;
    probe->intervals.push_back(interval);
    return probe->returns < 0 ? interval : probe->returns;
}

struct RoundCase {
    int requested;
    uint32_t stored;
};

TEST_F(TimerTest, IntervalsAreRoundedUpToTenMilliseconds) {
    // Positive intervals round up to the next multiple of 10 (25 to 30, 11 to 20), exact multiples
    // stay, and 0 or a negative value is stored as 0.
    const RoundCase cases[] = {{25, 30}, {1, 10}, {10, 10}, {11, 20}, {0, 0}, {-5, 0}, {500, 500}};
    for (const RoundCase &c : cases) {
        Probe probe;
        testing::internal::CaptureStdout();
        g_timer_t *timer = g_add_timer(c.requested, probe_callback, &probe);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval, c.stored) << c.requested;
        testing::internal::CaptureStdout();
        // 1 means the timer was found in the list and removed.
        EXPECT_EQ(g_remove_timer(timer), 1);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(TimerTest, AddWarnsAboutShortIntervalAndStoppedThread) {
    Probe probe;
    testing::internal::CaptureStdout();
    // With a 5 ms interval and the thread stopped, adding prints both warnings; the output starts
    // with "g_timer:" and contains this process's pid.
    g_timer_t *timer = g_add_timer_ex(5, probe_callback, &probe, "name");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(timer, nullptr);
    EXPECT_NE(out.find("**WARNING** g_add_timer interval=5 < 10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING timer is not running\n"), std::string::npos) << out;
    // rfind from position 0 returning 0 is a prefix test.
    EXPECT_EQ(out.rfind("g_timer:", 0), 0u);
    EXPECT_NE(out.find(" pid=" + std::to_string(getpid()) + " "), std::string::npos);
}

TEST_F(TimerTest, CallbackResultSetsTheNextInterval) {
    Probe probe;
    testing::internal::CaptureStdout();
    // 25 is stored as 30, so the callback is given 30, and returning it leaves the interval
    // unchanged.
    g_timer_t *timer = g_add_timer(25, probe_callback, &probe);
    testing::internal::GetCapturedStdout();
    pass_after(30);
    ASSERT_EQ(probe.intervals, (std::vector<int>{30})); // fires as 30
    EXPECT_EQ(timer->interval, 30u);                    // its own interval: unchanged

    // A returned 15 is rounded like an added interval, giving 20.
    probe.returns = 15;
    pass_after(30);
    EXPECT_EQ(timer->interval, 20u);
    probe.returns = -1;
    pass_after(20);
    EXPECT_EQ(probe.intervals, (std::vector<int>{30, 30, 20}));

    // On the fourth call the callback is given 20 and returns 0, which drops the timer; removing
    // it afterwards returns 0 and prints "not found", and a further pass leaves the count at 4.
    probe.returns = 0; // ends the timer
    pass_after(20);
    testing::internal::CaptureStdout();
    EXPECT_EQ(g_remove_timer(timer), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("g_remove_timer: *ERR* id="), std::string::npos) << out;
    EXPECT_NE(out.find(" not found\n"), std::string::npos) << out;
    pass_after(20);
    EXPECT_EQ(probe.intervals.size(), 4u);
}

TEST_F(TimerTest, CadenceOnTimeAndLate) {
    Probe probe;
    testing::internal::CaptureStdout();
    g_timer_t *timer = g_add_timer(50, probe_callback, &probe);
    testing::internal::GetCapturedStdout();
    // last_alarm starts at the creation time, and the cadence is measured from it.
    uint32_t created = timer->last_alarm;
    g_timer_check();
    // Not yet due, unless a loaded machine kept this thread from running
    // until the timer's last 10 ms had come.
    if (g_get_ticks() - created < 40) {
        EXPECT_TRUE(probe.intervals.empty());
    }
    probe.intervals.clear();

    // Late by far more than one interval: a new cadence from now.
    g_delay(150);
    uint32_t before = g_get_ticks();
    g_timer_check();
    ASSERT_EQ(probe.intervals.size(), 1u);
    EXPECT_GE(timer->last_alarm, before);
    EXPECT_GT(timer->last_alarm - created, 100u);

    // On time (within the last 10 ms before the interval): the cadence
    // advances by exactly one interval.
    uint32_t last = timer->last_alarm;
    // Waits until more than 40 ms have passed since the last alarm, which is inside the last 10 ms
    // of the 50 ms interval.
    while (g_get_ticks() - last <= 40) {
        g_delay(1);
    }
    uint32_t now = g_get_ticks();
    g_timer_check();
    // Only when the pass came before the full 50 ms is the step exact: with last at 1000 and now
    // at 1045, last_alarm becomes 1050.
    if (now - last < 50) {
        EXPECT_EQ(timer->last_alarm, last + 50);
    }
    EXPECT_EQ(probe.intervals.size(), 2u);
}

// A 0 interval stays in the list, so removing it returns 1, but its callback is never called.
TEST_F(TimerTest, ZeroIntervalNeverFires) {
    Probe probe;
    testing::internal::CaptureStdout();
    g_timer_t *timer = g_add_timer(0, probe_callback, &probe);
    testing::internal::GetCapturedStdout();
    pass_after(30);
    pass_after(30);
    EXPECT_TRUE(probe.intervals.empty());
    testing::internal::CaptureStdout();
    EXPECT_EQ(g_remove_timer(timer), 1);
    testing::internal::GetCapturedStdout();
}

// Callbacks that change the list: the pass ends at once, the rest fire in the
// next pass.
struct Changer {
    std::vector<std::string> *trace = NULL;
    std::string name;
    g_timer_t *victim = NULL;
    g_timer_t *self = NULL;
    bool add = false;
    bool remove_self = false;
    Probe added;
};

// Each change is made once and then cleared, so the second pass only fires callbacks.
int changer_callback(int interval, void *parameter) {
    Changer *c = (Changer *)parameter;
    c->trace->push_back(c->name);
    if (c->victim != NULL) {
        g_remove_timer(c->victim);
        c->victim = NULL;
    }
    if (c->add) {
        g_add_timer(10, probe_callback, &c->added);
        c->add = false;
    }
    if (c->remove_self && c->self != NULL) {
        g_remove_timer(c->self);
        c->self = NULL;
    }
    return interval;
}

struct ChangeCase {
    const char *what;
    bool add;
    bool remove_self;
    bool remove_other;
};

TEST_F(TimerTest, CallbacksThatChangeTheList) {
    const ChangeCase cases[] = {
        {"adds", true, false, false},
        {"removes itself", false, true, false},
        {"removes another", false, false, true},
    };
    for (const ChangeCase &cc : cases) {
        std::vector<std::string> trace;
        // Newest first: the list runs first, changer, last.
        Changer last, changer, first;
        last.trace = changer.trace = first.trace = &trace;
        last.name = "last";
        changer.name = "changer";
        first.name = "first";
        testing::internal::CaptureStdout();
        g_timer_t *t_last = g_add_timer(10, changer_callback, &last);
        g_timer_t *t_changer = g_add_timer(10, changer_callback, &changer);
        g_timer_t *t_first = g_add_timer(10, changer_callback, &first);
        changer.add = cc.add;
        changer.self = t_changer;
        changer.remove_self = cc.remove_self;
        changer.victim = cc.remove_other ? t_last : NULL;
        // The first pass ends after changer because its callback changed the list, so last does
        // not run in it.
        pass_after(10);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(trace, (std::vector<std::string>{"first", "changer"})) << cc.what;

        trace.clear();
        testing::internal::CaptureStdout();
        pass_after(10);
        testing::internal::GetCapturedStdout();
        // In the second pass a removed timer is gone and every other one fires; the timer added by
        // changer fires once with 10.
        std::vector<std::string> second = {"first"};
        if (!cc.remove_self) {
            second.push_back("changer");
        }
        if (!cc.remove_other) {
            second.push_back("last");
        }
        EXPECT_EQ(trace, second) << cc.what;
        if (cc.add) {
            EXPECT_EQ(changer.added.intervals, (std::vector<int>{10})) << cc.what;
        }
        testing::internal::CaptureStdout();
        g_set_timer(0, NULL); // removes every timer
        testing::internal::GetCapturedStdout();
        (void)t_first;
    }
}

// Kept global because g_set_timer takes no parameter; the callback is checked to receive its own
// address as parameter.
std::atomic<int> set_timer_calls{0};
int set_timer_target(int interval, void *parameter) {
    EXPECT_EQ(parameter, (void *)set_timer_target);
    set_timer_calls++;
    return interval;
}

TEST_F(TimerTest, SetTimerReplacesEveryTimer) {
    Probe probe;
    testing::internal::CaptureStdout();
    g_add_timer(10, probe_callback, &probe);
    testing::internal::GetCapturedStdout();
    {
        // No function to call: refused, the list stays as it was.
        LogCapture log(0);
        // Refused with -1, and the probe's timer is still in the list and fires in the next pass.
        EXPECT_EQ(g_set_timer(10, NULL), -1);
        EXPECT_TRUE(log.contains("'interval == 0 || callback != NULL' FAILED."));
        pass_after(10);
        EXPECT_EQ(probe.intervals, (std::vector<int>{10}));
        probe.intervals.clear();
    }
    // Replaces the probe's timer: after a pass the probe has not been called and the target has
    // been called once.
    EXPECT_EQ(g_set_timer(15, set_timer_target), 0);
    pass_after(20);
    EXPECT_TRUE(probe.intervals.empty());
    EXPECT_EQ(set_timer_calls.load(), 1);
    // Interval 0 with a callback removes the timer, so the next pass calls nothing.
    EXPECT_EQ(g_set_timer(0, set_timer_target), 0);
    pass_after(20);
    EXPECT_EQ(set_timer_calls.load(), 1);
}

struct Countdown {
    std::atomic<int> left;
    g_event_t *done;
};

// On the fifth call it signals done and returns 0, which ends its timer.
int countdown_callback(int interval, void *parameter) {
    Countdown *c = (Countdown *)parameter;
    if (--c->left == 0) {
        g_thread_event_signal(c->done);
        return 0;
    }
    return interval;
}

TEST_F(TimerTest, ThreadFiresTimersAndInitTwiceKeepsIt) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(g_timer_enable(1), 0);
    // While the thread runs, a second init fails with -1 and its message, but the running thread
    // and its state are kept.
    EXPECT_EQ(g_timer_init(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*ERR* g_timer_init fail: thread runnin\n"), std::string::npos) << out;

    // The second init kept the thread and the mutex: timers still run.
    Countdown c{{5}, g_thread_event_new()};
    testing::internal::CaptureStdout();
    g_timer_t *timer = g_add_timer(10, countdown_callback, &c);
    out = testing::internal::GetCapturedStdout();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(out.find("not running"), std::string::npos) << out;
    // Timed waits with the count checked each time, so a signal sent before the wait began cannot
    // hang the test.
    while (c.left.load() > 0) {
        g_thread_event_wait_timeout(c.done, 50);
    }
    EXPECT_NE(g_timer_pid, 0);
    // g_timer_pid holds this process's pid while the thread runs.
    EXPECT_EQ(g_timer_pid, (int)getpid());

    testing::internal::CaptureStdout();
    EXPECT_EQ(g_timer_enable(0), 0);
    // Disabling an already stopped thread prints "not running" and still returns 0; g_timer_pid is
    // back to 0.
    EXPECT_EQ(g_timer_enable(0), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("g_timer_enable(0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("quit\n"), std::string::npos) << out;
    EXPECT_NE(out.find("g_timer_enable: not running\n"), std::string::npos) << out;
    EXPECT_EQ(g_timer_pid, 0);
    g_thread_event_free(c.done);
}

TEST(TimerBareTest, AddBeforeInitIsRefused) {
    Probe probe;
    testing::internal::CaptureStdout();
    // Without the fixture nothing calls g_timer_init, so adding a timer gives nullptr and the
    // message.
    EXPECT_EQ(g_add_timer(100, probe_callback, &probe), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("you must call g_init(g_init_timer) first\n"), std::string::npos) << out;
}

TEST(TimerBareTest, TicksAdvanceMonotonically) {
    // Ticks count from g_start_ticks, so they are small right after it and never go backwards; 20
    // delays of 2 ms give at least 40.
    EXPECT_EQ(g_start_ticks(), 0);
    uint32_t previous = g_get_ticks();
    EXPECT_LT(previous, 10000u); // counted from g_start_ticks, not from boot
    for (int i = 0; i < 20; i++) {
        g_delay(2);
        uint32_t now = g_get_ticks();
        EXPECT_GE(now, previous);
        previous = now;
    }
    EXPECT_GE(previous, 40u); // g_delay sleeps at least what it is asked
}

} // namespace
