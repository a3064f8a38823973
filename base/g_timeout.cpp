// Periodic timeouts, each on a thread of its own. The period runs from the
// start of one call to the start of the next on the monotonic clock, so
// setting the wall clock neither stalls nor hurries a timeout.
//
// Stopping never cancels the thread: a cancellation could strike the user's
// function while it holds a lock, and it aborts a C++ unwind. The thread
// waits between calls on a condition that g_timeout_free signals, and a
// running call always finishes.
#include <errno.h>
#include <stdlib.h>

#include "basis.h"

namespace {

// The timeout whose function runs on this thread, so that a g_timeout_free
// from inside it is recognised instead of joining its own thread.
thread_local g_timeout_t *own_timeout = NULL;

void add_ms(struct timespec *t, int ms) {
    t->tv_sec += ms / 1000;
    t->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_sec += 1;
        t->tv_nsec -= 1000000000L;
    }
}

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
    while (!stopping(timeout)) {
        clock_gettime(CLOCK_MONOTONIC, &timeout->start);
        struct timespec next = timeout->start;
        add_ms(&next, timeout->interval);
        pthread_mutex_unlock(&timeout->lock);

        int again = timeout->func(timeout->data);

        pthread_mutex_lock(&timeout->lock);
        if (again == 0) {
            timeout->interval = 0;
            break;
        }
        // A call that took the whole interval or longer is followed at once.
        while (!stopping(timeout)) {
            if (pthread_cond_timedwait(&timeout->wake, &timeout->lock, &next) == ETIMEDOUT) {
                break;
            }
        }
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
