// Periodic timeouts: start-to-start periods, calls longer than the period,
// ending by result, prompt stops that never cut a call short, and a free
// from the timeout's own function.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "g_timeout_internal.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// What a timeout's function does and what it saw.
struct Body {
    int work_ms = 0;   // how long each call takes
    int calls_max = 0; // returns 0 at this call (0: never)
    std::vector<Clock::time_point> starts;
    std::mutex m;
    std::condition_variable cv;

    static int run(void *data) {
        Body *b = (Body *)data;
        Clock::time_point now = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(b->work_ms));
        std::lock_guard<std::mutex> hold(b->m);
        b->starts.push_back(now);
        b->cv.notify_all();
        return b->calls_max != 0 && (int)b->starts.size() >= b->calls_max ? 0 : 1;
    }
    void wait_calls(size_t n) {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return starts.size() >= n; });
    }
    size_t calls() {
        std::lock_guard<std::mutex> hold(m);
        return starts.size();
    }
    std::vector<double> periods() {
        std::lock_guard<std::mutex> hold(m);
        std::vector<double> p;
        for (size_t i = 1; i < starts.size(); i++) {
            p.push_back(
                std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
        }
        return p;
    }
};

struct PeriodCase {
    int interval;
    int work_ms;
    double shortest;   // no period may be shorter (less the call's own delay)
    double best_below; // the shortest period: a late machine only adds
};

TEST(TimeoutTest, PeriodRunsFromStartToStart) {
    const PeriodCase cases[] = {
        // A 30 ms call within 100 ms: the next starts 100 ms after the last
        // start (a sleep of the whole interval after the call gives 130).
        {100, 30, 90, 125},
        // A 250 ms call: the next follows at once (sleeping would give 350).
        {100, 250, 245, 300},
    };
    for (const PeriodCase &c : cases) {
        SCOPED_TRACE(c.work_ms);
        Body body;
        body.work_ms = c.work_ms;
        body.calls_max = 6; // ends itself
        g_timeout_t *timeout = g_timeout_new("period", c.interval, Body::run, &body);
        ASSERT_NE(timeout, nullptr);
        body.wait_calls(6);
        g_timeout_free(timeout); // after the end, still the creator's to free
        std::vector<double> periods = body.periods();
        ASSERT_EQ(periods.size(), 5u);
        for (double p : periods) {
            EXPECT_GE(p, c.shortest);
        }
        double best = *std::min_element(periods.begin(), periods.end());
        EXPECT_LT(best, c.best_below);
        EXPECT_EQ(body.calls(), 6u); // a result of 0 ended it
    }
}

struct DeadlineCase {
    const char *what;
    struct timespec deadline; // the last call was due at
    int interval_ms;
    struct timespec now; // when it returned
    struct timespec next;
};

// The next call is due one interval after the last one was due, however late
// that call started or ended; a deadline that has passed gives one call at
// once on the same pace, never a burst that makes up the missed ones.
TEST(TimeoutTest, NextDeadlineKeepsThePace) {
    const DeadlineCase cases[] = {
        {"woken late, ended early", {7, 3000000}, 10, {7, 9500000}, {7, 13000000}},
        {"due as it ends", {7, 3000000}, 10, {7, 13000000}, {7, 13000000}},
        {"half an interval over", {7, 3000000}, 10, {7, 18000000}, {7, 13000000}},
        {"three deadlines missed", {7, 3000000}, 10, {7, 47000000}, {7, 43000000}},
        {"into the next second", {7, 995000000}, 10, {7, 996000000}, {8, 5000000}},
        {"a long interval", {7, 500000000}, 1500, {7, 600000000}, {9, 0}},
        {"a long call of a long interval", {7, 0}, 1500, {12, 100000000}, {11, 500000000}},
    };
    for (const DeadlineCase &c : cases) {
        SCOPED_TRACE(c.what);
        struct timespec deadline = c.deadline;
        g_timeout_next_deadline(&deadline, c.interval_ms, &c.now);
        EXPECT_EQ(deadline.tv_sec, c.next.tv_sec);
        EXPECT_EQ(deadline.tv_nsec, c.next.tv_nsec);
    }
}

TEST(TimeoutTest, FreeDuringALongWaitIsPromptAndFinal) {
    int threads = thread_count();
    Body body;
    g_timeout_t *timeout = g_timeout_new("long", 10000, Body::run, &body);
    ASSERT_NE(timeout, nullptr);
    body.wait_calls(1);
    Clock::time_point start = Clock::now();
    g_timeout_free(timeout);
    EXPECT_LT(ms_since(start), 5000); // not the 10 s wait
    EXPECT_EQ(body.calls(), 1u);
    EXPECT_EQ(thread_count(), threads);
}

// A call that holds a lock of its own while it sleeps: a stop must let it
// finish instead of cancelling it in the middle.
struct Holder {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<bool> entered{false};
    std::atomic<bool> freeing{false};
    std::atomic<bool> finished{false};

    static int run(void *data) {
        Holder *h = (Holder *)data;
        pthread_mutex_lock(&h->lock);
        h->entered = true;
        while (!h->freeing) {
            std::this_thread::yield();
        }
        usleep(50000); // a cancellation point, had the thread been cancelled
        h->finished = true;
        pthread_mutex_unlock(&h->lock);
        return 1;
    }
};

TEST(TimeoutTest, FreeLetsARunningCallFinish) {
    Holder holder;
    g_timeout_t *timeout = g_timeout_new("holder", 10, Holder::run, &holder);
    ASSERT_NE(timeout, nullptr);
    while (!holder.entered) {
        std::this_thread::yield();
    }
    std::thread freer([&] {
        holder.freeing = true;
        g_timeout_free(timeout);
    });
    freer.join();
    EXPECT_TRUE(holder.finished);
    EXPECT_EQ(pthread_mutex_trylock(&holder.lock), 0);
    pthread_mutex_unlock(&holder.lock);
}

struct SelfFree {
    g_timeout_t *timeout = NULL;
    std::atomic<int> calls{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> freed{false};

    static int run(void *data) {
        SelfFree *s = (SelfFree *)data;
        while (!s->ready) { // until the creator has stored the pointer
            std::this_thread::yield();
        }
        if (++s->calls == 2) {
            g_timeout_free(s->timeout);
            s->freed = true;
        }
        return 1;
    }
};

TEST(TimeoutTest, FreeFromItsOwnFunctionIsLoggedAndEndsIt) {
    int threads = thread_count();
    LogCapture log;
    SelfFree self;
    self.timeout = g_timeout_new("self", 10, SelfFree::run, &self);
    ASSERT_NE(self.timeout, nullptr);
    self.ready = true;
    // The thread releases the record and ends by itself (LeakSanitizer
    // checks the release).
    ASSERT_TRUE(threads_drop_to(threads));
    ASSERT_TRUE(self.freed);
    EXPECT_EQ(self.calls.load(), 2);
    EXPECT_TRUE(log.contains("from its own function: it ends after this call."));
}

TEST(TimeoutTest, BadArgumentsStartNothing) {
    int threads = thread_count();
    LogCapture log;
    Body body;
    EXPECT_EQ(g_timeout_new("x", 0, Body::run, &body), nullptr);
    EXPECT_EQ(g_timeout_new("x", -5, Body::run, &body), nullptr);
    EXPECT_TRUE(log.contains("'interval > 0' FAILED."));
    EXPECT_EQ(g_timeout_new("x", 10, NULL, &body), nullptr);
    EXPECT_TRUE(log.contains("'func != NULL' FAILED."));
    g_timeout_free(NULL);
    EXPECT_EQ(g_timeout_set_priority(NULL, 0), -1);
    EXPECT_TRUE(log.contains("'timeout != NULL' FAILED."));
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(body.calls(), 0u);
}

TEST(TimeoutTest, PriorityOfTheTimeoutsThread) {
    LogCapture log;
    Body body;
    g_timeout_t *timeout = g_timeout_new("prio", 1000, Body::run, &body);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(g_timeout_set_priority(timeout, 0), 0);
    int policy = -1;
    struct sched_param param;
    ASSERT_EQ(pthread_getschedparam(timeout->thread->id, &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(g_timeout_set_priority(timeout, 7), -1);
    EXPECT_TRUE(log.contains("unknown priority 7"));
    g_timeout_free(timeout);
}

} // namespace
