// Thread handles, mutexes and events.
#include <errno.h>
#include <sched.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "test_support.h"

namespace {

// Thread body that adds one to the std::atomic<int> passed as its data, so the counter after
// joining tells how many bodies ran.
void add_one(void *data) {
    ((std::atomic<int> *)data)->fetch_add(1);
}

// Four threads each add once; only after all four waits have returned is the count checked, so it
// must be exactly 4. The handle also keeps the data pointer it was created with.
TEST(ThreadTest, CreateRunsAndWaitJoins) {
    std::atomic<int> counter{0};
    g_thread_t *threads[4];
    for (g_thread_t *&t : threads) {
        t = g_thread_create(add_one, &counter, "worker");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->data, &counter);
    }
    for (g_thread_t *t : threads) {
        EXPECT_EQ(g_thread_wait(t), 0);
    }
    EXPECT_EQ(counter.load(), 4);

    // Built only after the successful part, so it collects just the assertion messages from the
    // NULL calls below, each of which returns nullptr or -1 instead of acting.
    LogCapture log(0);
    EXPECT_EQ(g_thread_create(NULL, NULL, "x"), nullptr);
    EXPECT_EQ(g_thread_wait(NULL), -1);
    EXPECT_EQ(g_thread_cancel(NULL), -1);
    EXPECT_TRUE(log.contains("'func != NULL' FAILED."));
    EXPECT_TRUE(log.contains("'thread != NULL' FAILED."));
}

// The body detaches itself, so nobody joins it; the test can only tell it is gone by the thread
// count dropping back.
void count_detached(void *data) {
    pthread_detach(pthread_self());
    ((std::atomic<int> *)data)->fetch_add(1);
}

// The handle is the caller's: freeing it at once must not take anything from
// the thread that is still starting.
TEST(ThreadTest, HandleFreedBeforeTheThreadStarts) {
    // Baseline taken before any of the 50 threads exists; threads_drop_to waits until the process
    // is back to it.
    int threads = thread_count();
    std::atomic<int> counter{0};
    for (int i = 0; i < 50; i++) {
        g_thread_t *t = g_thread_create(count_detached, &counter, "detached");
        ASSERT_NE(t, nullptr);
        // Freed straight after creation, while the new thread may not have started yet.
        g_thread_free(t);
    }
    // Every thread has counted once it has ended; waiting for the count
    // alone would leave some still ending when a later test forks.
    ASSERT_TRUE(threads_drop_to(threads));
    EXPECT_EQ(counter.load(), 50);
}

// A thread that cannot start gives no handle.
TEST(ThreadTest, CreateFailureGivesNull) {
    // The default stack size is changed in a child so that this process's later threads keep the
    // normal default.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A default stack far beyond the address space makes every start fail.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, (size_t)1 << 50);
        pthread_setattr_default_np(&attr);
        std::atomic<int> counter{0};
        g_thread_t *t = g_thread_create(add_one, &counter, "huge");
        // Exit status 0 reports that g_thread_create gave NULL, 1 that it returned a handle.
        _exit(t == NULL ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED rules out a crashed child before its exit code is read as the result.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct SelfPair {
    g_thread_t *a;
    g_thread_t *b;
};

// Runs on the new thread and stores that thread's own g_thread_self handle, so it can be compared
// with the main thread's.
void take_self(void *data) {
    SelfPair *pair = (SelfPair *)data;
    pair->a = g_thread_self();
}

// Two g_thread_self calls on one thread give handles that compare as the same thread, and a self
// handle has no func. Each self handle is the caller's to free, and g_thread_free is also called
// with NULL.
TEST(ThreadTest, SelfAndCheckSame) {
    g_thread_t *one = g_thread_self();
    g_thread_t *two = g_thread_self();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->func, nullptr);
    EXPECT_EQ(g_thread_check_same(one, two), 1);
    SelfPair pair{NULL, NULL};
    g_thread_t *other = g_thread_create(take_self, &pair, "self");
    ASSERT_NE(other, nullptr);
    // Waiting first guarantees pair.a has been written before it is compared.
    g_thread_wait(other);
    EXPECT_EQ(g_thread_check_same(one, pair.a), 0);
    LogCapture log(0);
    EXPECT_EQ(g_thread_check_same(one, NULL), 0);
    EXPECT_TRUE(log.contains("'(thread1 != NULL) && (thread2 != NULL)' FAILED."));
    g_thread_free(one);
    g_thread_free(two);
    g_thread_free(pair.a);
    g_thread_free(NULL);
}

TEST(ThreadTest, PriorityScale) {
    g_thread_t *self = g_thread_self();
    int policy_before;
    struct sched_param before;
    pthread_getschedparam(pthread_self(), &policy_before, &before);
    // Levels outside 0..6 return -1, log "unknown priority N" and leave the thread's policy and
    // priority as they were.
    for (int bad : {-1, 7}) {
        LogCapture log(0);
        EXPECT_EQ(g_thread_set_priority(self, bad), -1);
        EXPECT_TRUE(log.contains("unknown priority " + std::to_string(bad)));
        int policy;
        struct sched_param after;
        pthread_getschedparam(pthread_self(), &policy, &after);
        EXPECT_EQ(policy, policy_before);
        EXPECT_EQ(after.sched_priority, before.sched_priority);
    }
    // Priority 0 is always allowed; the real-time levels need privileges, so
    // they either take effect exactly or fail with the logged refusal.
    EXPECT_EQ(g_thread_set_priority(self, 0), 0);
    // Indexed by level: 0 is SCHED_OTHER at 0, levels 1 to 5 are SCHED_RR rising by 16 from 18,
    // and 6 is SCHED_FIFO at 99; level 3, for example, gives SCHED_RR at 50.
    const int expected[] = {0, 18, 34, 50, 66, 82, 99};
    const int policies[] = {SCHED_OTHER, SCHED_RR, SCHED_RR,  SCHED_RR,
                            SCHED_RR,    SCHED_RR, SCHED_FIFO};
    for (int p = 1; p <= 6; p++) {
        LogCapture log(0);
        int result = g_thread_set_priority(self, p);
        int policy;
        struct sched_param now;
        pthread_getschedparam(pthread_self(), &policy, &now);
        if (result == 0) {
            EXPECT_EQ(policy, policies[p]) << p;
            EXPECT_EQ(now.sched_priority, expected[p]) << p;
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(log.contains("can't set priority to " + std::to_string(p) + ". - ")) << p;
        }
    }
    // Back to level 0 so the rest of the run is not left on a real-time policy.
    g_thread_set_priority(self, 0);
    g_thread_free(self);
}

struct TryLock {
    g_mutex_t *mutex;
    int result;
};

void try_lock(void *data) {
    TryLock *t = (TryLock *)data;
    t->result = g_thread_mutex_trylock(t->mutex);
}

TEST(ThreadTest, TrylockHeldElsewhereFails) {
    g_mutex_t *mutex = g_thread_mutex_new();
    ASSERT_EQ(g_thread_mutex_lock(mutex), 0);
    // result starts at 99, so a thread that never stored a result cannot pass for -1.
    TryLock t{mutex, 99};
    {
        LogCapture log(0);
        // Create and wait in one expression: the wait returns only after try_lock has stored its
        // result.
        g_thread_wait(g_thread_create(try_lock, &t, "try"));
        EXPECT_EQ(t.result, -1);
        EXPECT_TRUE(log.contains("can't lock mutex - "));
    }
    ASSERT_EQ(g_thread_mutex_unlock(mutex), 0);
    // On a free mutex it succeeds and holds it.
    ASSERT_EQ(g_thread_mutex_trylock(mutex), 0);
    // The other thread fails again, which shows the trylock on the free mutex really took it.
    g_thread_wait(g_thread_create(try_lock, &t, "try"));
    EXPECT_EQ(t.result, -1);
    ASSERT_EQ(g_thread_mutex_unlock(mutex), 0);
    g_thread_mutex_free(mutex);

    LogCapture log(0);
    EXPECT_EQ(g_thread_mutex_lock(NULL), -1);
    EXPECT_EQ(g_thread_mutex_trylock(NULL), -1);
    EXPECT_EQ(g_thread_mutex_unlock(NULL), -1);
    EXPECT_TRUE(log.contains("'mutex != NULL' FAILED."));
}

// Holds a mutex on a thread of its own until told to let it go.
struct Holder {
    // The std::mutex and condition variable carry the handshake: holding tells the test the
    // g_mutex is held, release lets the thread go, and unlocked stays -100 until the unlock has
    // run.
    g_mutex_t *mutex;
    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    bool release = false;
    int unlocked = -100;

    static void run(void *data) {
        Holder *h = (Holder *)data;
        // The g_mutex is locked before holding is set, so once the test sees holding it is surely
        // held.
        g_thread_mutex_lock(h->mutex);
        std::unique_lock<std::mutex> hold(h->m);
        h->holding = true;
        h->cv.notify_all();
        h->cv.wait(hold, [h] { return h->release; });
        h->unlocked = g_thread_mutex_unlock(h->mutex);
    }
};

// Freeing a mutex that another thread holds is refused and leaves it to its
// holder, who can still unlock it; once it is free, it can be freed.
TEST(ThreadTest, FreeOfAMutexHeldElsewhereIsRefused) {
    Holder holder;
    holder.mutex = g_thread_mutex_new();
    ASSERT_NE(holder.mutex, nullptr);
    g_thread_t *t = g_thread_create(Holder::run, &holder, "holder");
    ASSERT_NE(t, nullptr);
    {
        std::unique_lock<std::mutex> hold(holder.m);
        // The free must be attempted only while the other thread holds the mutex.
        holder.cv.wait(hold, [&] { return holder.holding; });
    }
    {
        LogCapture log(0);
        g_thread_mutex_free(holder.mutex);
        // The busy mutex is reported with the text of EBUSY.
        EXPECT_TRUE(log.contains(std::string("can't destroy mutex - ") + strerror(EBUSY)));
    }
    {
        std::lock_guard<std::mutex> hold(holder.m);
        holder.release = true;
        holder.cv.notify_all();
    }
    g_thread_wait(t);
    EXPECT_EQ(holder.unlocked, 0);
    // A trylock that succeeds after the refused free shows the mutex still works.
    ASSERT_EQ(g_thread_mutex_trylock(holder.mutex), 0);
    ASSERT_EQ(g_thread_mutex_unlock(holder.mutex), 0);
    LogCapture log(0);
    g_thread_mutex_free(holder.mutex);
    // No log lines: freeing the now free mutex succeeds silently.
    EXPECT_TRUE(log.lines().empty());
}

TEST(ThreadTest, MutexExcludes) {
    g_mutex_t *mutex = g_thread_mutex_new();
    struct Shared {
        g_mutex_t *mutex;
        long value;
    } shared{mutex, 0};
    // A lambda with no captures converts to a plain function pointer, which g_thread_create
    // accepts.
    auto work = [](void *data) {
        Shared *s = (Shared *)data;
        // Two threads with 20000 increments each give 40000 only if no increment under the mutex
        // is lost.
        for (int i = 0; i < 20000; i++) {
            g_thread_mutex_lock(s->mutex);
            s->value++;
            g_thread_mutex_unlock(s->mutex);
        }
    };
    g_thread_t *a = g_thread_create(work, &shared, "a");
    g_thread_t *b = g_thread_create(work, &shared, "b");
    g_thread_wait(a);
    g_thread_wait(b);
    EXPECT_EQ(shared.value, 40000);
    g_thread_mutex_free(mutex);
}

struct Waiter {
    g_event_t *event;
    int timeout;
    // -100 means the wait has not returned yet; signal_until_done polls for it. A negative timeout
    // selects the untimed wait.
    std::atomic<int> result{-100};
};

void wait_event(void *data) {
    Waiter *w = (Waiter *)data;
    w->result = w->timeout < 0 ? g_thread_event_wait(w->event)
                               : g_thread_event_wait_timeout(w->event, w->timeout);
}

// Signals until the waiter has returned: a signal sent before it waits is lost.
void signal_until_done(g_event_t *event, Waiter &w, bool broadcast) {
    // Resends every 2 ms, because the waiter may not be waiting yet when a signal goes out.
    while (w.result.load() == -100) {
        broadcast ? g_thread_event_broadcast(event) : g_thread_event_signal(event);
        g_delay(2);
    }
}

TEST(ThreadTest, TimedWaitTimesOutWithoutSignal) {
    g_event_t *event = g_thread_event_new();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(g_thread_event_signal(event), 0); // lost: nobody waits
    // A timed wait with no signal returns ETIMEDOUT rather than -1, even when the timeout is 0.
    EXPECT_EQ(g_thread_event_wait_timeout(event, 50), ETIMEDOUT);
    EXPECT_EQ(g_thread_event_wait_timeout(event, 0), ETIMEDOUT);
    // Almost a whole second: the deadline's nanoseconds carry into seconds.
    EXPECT_EQ(g_thread_event_wait_timeout(event, 999), ETIMEDOUT);
    g_thread_event_free(event);
}

TEST(ThreadTest, SignalWakesWaiters) {
    g_event_t *event = g_thread_event_new();
    // Four combinations, the untimed wait and a 60 s timed wait each woken by signal and by
    // broadcast, and every one must return 0.
    for (int timeout : {-1, 60000}) {
        for (bool broadcast : {false, true}) {
            Waiter w;
            w.event = event;
            w.timeout = timeout;
            g_thread_t *t = g_thread_create(wait_event, &w, "waiter");
            signal_until_done(event, w, broadcast);
            g_thread_wait(t);
            EXPECT_EQ(w.result.load(), 0) << timeout << " " << broadcast;
        }
    }
    g_thread_event_free(event);

    LogCapture log(0);
    EXPECT_EQ(g_thread_event_wait(NULL), -1);
    EXPECT_EQ(g_thread_event_wait_timeout(NULL, 5), -1);
    EXPECT_EQ(g_thread_event_signal(NULL), -1);
    EXPECT_EQ(g_thread_event_broadcast(NULL), -1);
    EXPECT_TRUE(log.contains("'event != NULL' FAILED."));
}

} // namespace
