// Periodic timeouts: calls on a fixed pace (replayed on a clock of the
// test's own), calls longer than the period, ending by result, prompt stops that never cut a call short, and a free
// from the timeout's own function.
#include <errno.h>
#include <limits.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "g_timeout_internal.h"
#include "test_support.h"

namespace {

// Counts its calls.
struct Body {
    size_t count = 0;
    std::mutex m;
    std::condition_variable cv;

    static int run(void *data) {
        Body *b = (Body *)data;
        std::lock_guard<std::mutex> hold(b->m);
        b->count++;
        b->cv.notify_all();
        return 1;
    }
    void wait_calls(size_t n) {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return count >= n; });
    }
    size_t calls() {
        std::lock_guard<std::mutex> hold(m);
        return count;
    }
};

// A clock of the test's own for the timeout threads: a wait for a deadline
// to come moves it there, `late_ms` later (a thread woken late), or not at
// all when the deadline has passed; a call moves it by its work.
struct TestClock {
    static int64_t now_ms;
    static int late_ms;

    static void now(struct timespec *t) {
        t->tv_sec = (time_t)(now_ms / 1000);
        t->tv_nsec = (long)(now_ms % 1000) * 1000000;
    }
    static int wait(const struct timespec *deadline) {
        int64_t due = (int64_t)deadline->tv_sec * 1000 + deadline->tv_nsec / 1000000;
        if (due > now_ms) {
            now_ms = due + late_ms;
        }
        return ETIMEDOUT;
    }
};
int64_t TestClock::now_ms = 0;
int TestClock::late_ms = 0;

// What a timeout on the test clock does: calls that take `work` ms in turn
// (the last one repeated), an interval changed after the third call, and an
// end after `calls` calls; `starts` receives each call's start time.
struct Paced {
    std::vector<int> work;
    int new_interval = 0; // 0: unchanged
    size_t calls = 0;
    std::atomic<g_timeout_t *> timeout{nullptr};
    std::vector<int64_t> starts;
    std::vector<int64_t> recorded; // the record's start of each call
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;

    static int run(void *data) {
        Paced *p = (Paced *)data;
        while (p->timeout == nullptr) { // until the creator has stored it
            std::this_thread::yield();
        }
        g_timeout_t *t = p->timeout;
        size_t k = p->starts.size();
        p->starts.push_back(TestClock::now_ms);
        p->recorded.push_back((int64_t)t->start.tv_sec * 1000 + t->start.tv_nsec / 1000000);
        TestClock::now_ms += p->work[std::min(k, p->work.size() - 1)];
        if (k == 2 && p->new_interval != 0) {
            t->interval = p->new_interval;
        }
        if (p->starts.size() < p->calls) {
            return 1;
        }
        std::lock_guard<std::mutex> hold(p->m);
        p->ended = true;
        p->cv.notify_all();
        return 0;
    }
};

struct PaceCase {
    const char *what;
    int interval;
    std::vector<int> work;
    int late_ms;
    int new_interval;
    std::vector<int64_t> starts;
};

// Calls run from start to start on a fixed pace: a wait after each call to
// the next deadline, one interval after the last, however late the thread
// woke; a call longer than the interval is followed at once, and deadlines
// it passed are skipped, not made up back to back.
TEST(TimeoutTest, CallsKeepTheirPace) {
    const PaceCase cases[] = {
        // Sleeping a whole interval after each call would give 0, 130, 260...
        {"short calls", 100, {30}, 0, 0, {0, 100, 200, 300, 400, 500}},
        // Counting from each wake-up would give 0, 115, 230, 345...
        {"late wake-ups", 100, {30}, 15, 0, {0, 115, 215, 315, 415, 515}},
        {"calls longer than the interval", 100, {250}, 15, 0, {0, 250, 500, 750, 1000, 1250}},
        // Making the missed ones up would give 0, 450, 480, 510, 540, 600.
        {"a call over four deadlines", 100, {450, 30}, 0, 0, {0, 450, 500, 600, 700, 800}},
        {"a new interval", 100, {30}, 0, 40, {0, 100, 200, 240, 280, 320}},
    };
    for (const PaceCase &c : cases) {
        SCOPED_TRACE(c.what);
        TestClock::now_ms = 0;
        TestClock::late_ms = c.late_ms;
        g_timeout_set_clock(TestClock::now, TestClock::wait);
        Paced paced;
        paced.work = c.work;
        paced.new_interval = c.new_interval;
        paced.calls = c.starts.size();
        paced.timeout = g_timeout_new("pace", c.interval, Paced::run, &paced);
        ASSERT_NE(paced.timeout.load(), nullptr);
        {
            std::unique_lock<std::mutex> hold(paced.m);
            paced.cv.wait(hold, [&] { return paced.ended; });
        }
        g_timeout_free(paced.timeout); // after the end, still the creator's to free
        g_timeout_set_clock(NULL, NULL);
        EXPECT_EQ(paced.starts, c.starts);
        EXPECT_EQ(paced.recorded, c.starts); // the record's start field
    }

    // On the system's clock no call comes before it is due, however late
    // the ones before it were.
    Paced paced;
    paced.work = {0};
    paced.calls = 5;
    paced.timeout = g_timeout_new("pace", 20, Paced::run, &paced);
    ASSERT_NE(paced.timeout.load(), nullptr);
    {
        std::unique_lock<std::mutex> hold(paced.m);
        paced.cv.wait(hold, [&] { return paced.ended; });
    }
    g_timeout_free(paced.timeout);
    ASSERT_EQ(paced.recorded.size(), 5u);
    for (size_t k = 1; k < paced.recorded.size(); k++) {
        EXPECT_GE(paced.recorded[k] - paced.recorded[0], (int64_t)(20 * k)) << k;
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
    // An interval of weeks: had the free waited it out, the test would not
    // end at all.
    g_timeout_t *timeout = g_timeout_new("long", INT_MAX, Body::run, &body);
    ASSERT_NE(timeout, nullptr);
    body.wait_calls(1);
    g_timeout_free(timeout);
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
