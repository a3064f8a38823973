// Periodic timeouts, each on a thread of its own. Calls are due at fixed
// deadlines on the monotonic clock, each the one before plus the interval,
// so late wake-ups do not add up and setting the wall clock neither stalls
// nor hurries a timeout.
//
// Stopping never cancels the thread: a cancellation could strike the user's
// function while it holds a lock, and it aborts a C++ unwind. The thread
// waits between calls on a condition that g_timeout_free signals, and a
// running call always finishes.
#include <errno.h>
#include <stdlib.h>

#include "basis.h"
#include "g_timeout_internal.h"

namespace {

constexpr int64_t kNsPerSec = 1000000000;

int64_t to_ns(const struct timespec &t) {
    return (int64_t)t.tv_sec * kNsPerSec + t.tv_nsec;
}

// The clock and the wait between calls; tests may replace both.
void (*clock_hook)(struct timespec *now) = NULL;
int (*wait_hook)(const struct timespec *deadline) = NULL;

void read_clock(struct timespec *now) {
    if (clock_hook != NULL) {
        clock_hook(now);
    } else {
        clock_gettime(CLOCK_MONOTONIC, now);
    }
}

// ETIMEDOUT once the deadline has come, else 0 (woken, maybe to stop).
int wait_until(g_timeout_t *timeout, const struct timespec *deadline) {
    if (wait_hook != NULL) {
        return wait_hook(deadline);
    }
    return pthread_cond_timedwait(&timeout->wake, &timeout->lock, deadline);
}

// The timeout whose function runs on this thread, so that a g_timeout_free
// from inside it is recognised instead of joining its own thread.
thread_local g_timeout_t *own_timeout = NULL;

void release(g_timeout_t *timeout) {
    pthread_cond_destroy(&timeout->wake);
    pthread_mutex_destroy(&timeout->lock);
    free(timeout);
}

bool stopping(const g_timeout_t *timeout) {
    return timeout->interval == 0 || timeout->self_freed;
}

void timeout_body(void *arg) {
    g_timeout_t *timeout = (g_timeout_t *)arg;
    own_timeout = timeout;
    // Taken first of all: g_timeout_new holds it until the thread handle is
    // stored.
    pthread_mutex_lock(&timeout->lock);
    // The first call is due as the thread starts, and the pace runs from it.
    struct timespec deadline; // of the call about to be made
    read_clock(&deadline);
    timeout->start = deadline;
    while (!stopping(timeout)) {
        pthread_mutex_unlock(&timeout->lock);

        int again = timeout->func(timeout->data);

        pthread_mutex_lock(&timeout->lock);
        if (again == 0) {
            timeout->interval = 0;
            break;
        }
        if (stopping(timeout)) {
            break; // a stop during the call leaves no interval to count with
        }
        // A call that took the whole interval or longer is followed at once.
        struct timespec now;
        read_clock(&now);
        g_timeout_next_deadline(&deadline, timeout->interval, &now);
        while (!stopping(timeout)) {
            if (wait_until(timeout, &deadline) == ETIMEDOUT) {
                break;
            }
        }
        read_clock(&timeout->start);
    }
    bool self_freed = timeout->self_freed != 0;
    pthread_mutex_unlock(&timeout->lock);
    own_timeout = NULL;
    if (self_freed) {
        // Nobody will join this thread or free the record: do both here.
        pthread_detach(timeout->thread->id);
        g_thread_free(timeout->thread);
        release(timeout);
    }
}

} // namespace

extern "C" {

void g_timeout_next_deadline(struct timespec *deadline, int interval_ms,
                             const struct timespec *now) {
    const int64_t interval = (int64_t)interval_ms * 1000000;
    int64_t next = to_ns(*deadline) + interval;
    const int64_t at = to_ns(*now);
    if (next <= at) {
        next += (at - next) / interval * interval;
    }
    deadline->tv_sec = (time_t)(next / kNsPerSec);
    deadline->tv_nsec = (long)(next % kNsPerSec);
}

void g_timeout_set_clock(void (*now)(struct timespec *now),
                         int (*wait)(const struct timespec *deadline)) {
    clock_hook = now;
    wait_hook = wait;
}

g_timeout_t *g_timeout_new(const char *name, int interval, g_timeout_func_t func, void *data) {
    G_CHECK_ARG(interval > 0, NULL);
    G_CHECK_ARG(func != NULL, NULL);
    g_timeout_t *timeout = (g_timeout_t *)calloc(1, sizeof(g_timeout_t));
    if (timeout == NULL) {
        g_log_warning("can't allocate space for a new timeout.");
        return NULL;
    }
    timeout->func = func;
    timeout->data = data;
    timeout->interval = interval;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&timeout->wake, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&timeout->lock, NULL);

    pthread_mutex_lock(&timeout->lock);
    timeout->thread = g_thread_create(timeout_body, timeout, name);
    pthread_mutex_unlock(&timeout->lock);
    if (timeout->thread == NULL) {
        release(timeout);
        return NULL;
    }
    return timeout;
}

void g_timeout_free(g_timeout_t *timeout) {
    G_CHECK_ARG_VOID(timeout != NULL);
    pthread_mutex_lock(&timeout->lock);
    if (own_timeout == timeout) {
        timeout->self_freed = 1;
        pthread_mutex_unlock(&timeout->lock);
        g_log_warning("g_timeout_free(%p) from its own function: it ends after this call.",
                      (void *)timeout);
        return;
    }
    timeout->interval = 0;
    pthread_cond_signal(&timeout->wake);
    pthread_mutex_unlock(&timeout->lock);
    g_thread_wait(timeout->thread); // joins and frees the handle
    release(timeout);
}

int g_timeout_set_priority(g_timeout_t *timeout, int priority) {
    G_CHECK_ARG(timeout != NULL, -1);
    return g_thread_set_priority(timeout->thread, priority);
}

} // extern "C"
