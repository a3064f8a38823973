// POSIX thread, mutex and event wrappers whose failures are logged.
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "basis.h"

namespace {

// What the new thread runs, in a block of its own: the handle belongs to the
// caller, who may free it (g_thread_free) before the thread has even started.
struct thread_start_t {
    void (*func)(void *data);
    void *data;
};

// Copies the start block onto this thread's stack and frees it before calling func, so the block
// never outlives the start and the handle is never touched here; the thread always ends with a
// NULL result.
void *thread_start(void *arg) {
    thread_start_t start = *(thread_start_t *)arg;
    free(arg);
    start.func(start.data);
    return NULL;
}

} // namespace

extern "C" {

g_thread_t *g_thread_create(void (*func)(void *data), void *data, const char *name) {
    (void)name;
    G_CHECK_ARG(func != NULL, NULL);
    // calloc zeroes the handle; func and data are kept in it as well as in the start block that
    // the new thread frees itself.
    g_thread_t *thread = (g_thread_t *)calloc(1, sizeof(g_thread_t));
    if (thread == NULL) {
        return NULL;
    }
    thread->func = func;
    thread->data = data;
    // A block of its own because the caller may free the handle with g_thread_free while
    // thread_start still has to read func and data.
    thread_start_t *start = (thread_start_t *)malloc(sizeof(thread_start_t));
    if (start == NULL) {
        free(thread);
        return NULL;
    }
    start->func = func;
    start->data = data;
    // pthread_create returns an error number rather than setting errno, hence strerror(rc); on
    // failure no thread ran, so both blocks are freed here, and on success the new thread owns
    // start.
    int rc = pthread_create(&thread->id, NULL, thread_start, start);
    if (rc != 0) {
        g_log_warning("can't create thread - %s", strerror(rc));
        free(start);
        free(thread);
        return NULL;
    }
    return thread;
}

int g_thread_wait(g_thread_t *thread) {
    G_CHECK_ARG(thread != NULL, -1);
    pthread_join(thread->id, NULL);
    free(thread);
    return 0;
}

int g_thread_cancel(g_thread_t *thread) {
    G_CHECK_ARG(thread != NULL, -1);
    // Only asks for cancellation; the handle stays allocated and still needs g_thread_wait or
    // g_thread_free.
    pthread_cancel(thread->id);
    return 0;
}

g_thread_t *g_thread_self(void) {
    // A new handle on each call, holding only the id; compare handles with g_thread_check_same
    // rather than by pointer, and release each with g_thread_free.
    g_thread_t *thread = (g_thread_t *)calloc(1, sizeof(g_thread_t));
    if (thread != NULL) {
        thread->id = pthread_self();
    }
    return thread;
}

void g_thread_free(g_thread_t *thread) {
    free(thread);
}

int g_thread_check_same(g_thread_t *thread1, g_thread_t *thread2) {
    // A NULL on either side counts as not the same thread (0).
    G_CHECK_ARG((thread1 != NULL) && (thread2 != NULL), 0);
    return pthread_equal(thread1->id, thread2->id) ? 1 : 0;
}

int g_thread_set_priority(g_thread_t *thread, int priority) {
    G_CHECK_ARG(thread != NULL, -1);
    // Priority 0 maps to SCHED_OTHER at its minimum, 6 to SCHED_FIFO at its maximum, and 1 to 5 to
    // SCHED_RR around the middle of its range.
    if (priority < 0 || priority > 6) {
        g_log_warning("unknown priority %d", priority);
        return -1;
    }
    int policy;
    struct sched_param param;
    // Only fills param; both policy and the priority value are replaced below.
    pthread_getschedparam(thread->id, &policy, &param);

    policy = priority == 0 ? SCHED_OTHER : priority == 6 ? SCHED_FIFO : SCHED_RR;
    int min = sched_get_priority_min(policy);
    int max = sched_get_priority_max(policy);
    int mid = (min + max) / 2;
    // With the Linux SCHED_RR range 1 to 99: mid = 50, step = (99 - 50) / 3 = 16, so priorities 1
    // to 5 give 18, 34, 50, 66 and 82; offsets[0] and offsets[6] are never used.
    int step = (max - mid) / 3;
    static const int offsets[] = {0, -2, -1, 0, 1, 2, 0};
    int value = priority == 0 ? min : priority == 6 ? max : mid + offsets[priority] * step;

    memset(&param, 0, sizeof(param));
    param.sched_priority = value;
    int rc = pthread_setschedparam(thread->id, policy, &param);
    if (rc != 0) {
        g_log_warning("can't set priority to %d. - %s.", priority, strerror(rc));
        return -1;
    }
    return 0;
}

g_mutex_t *g_thread_mutex_new(void) {
    g_mutex_t *mutex = (g_mutex_t *)calloc(1, sizeof(g_mutex_t));
    if (mutex != NULL) {
        pthread_mutex_init(&mutex->mutex, NULL);
    }
    return mutex;
}

void g_thread_mutex_free(g_mutex_t *mutex) {
    G_CHECK_ARG_VOID(mutex != NULL);
    // Only a mutex that nobody holds may be destroyed, and only its holder
    // may unlock it: releasing it for another thread is undefined and would
    // pull it from under that thread. A held mutex is left as it is.
    int rc = pthread_mutex_trylock(&mutex->mutex);
    if (rc == 0) {
        pthread_mutex_unlock(&mutex->mutex);
        rc = pthread_mutex_destroy(&mutex->mutex);
    }
    if (rc != 0) {
        g_log_warning("can't destroy mutex - %s", strerror(rc));
        return;
    }
    free(mutex);
}

int g_thread_mutex_lock(g_mutex_t *mutex) {
    G_CHECK_ARG(mutex != NULL, -1);
    int rc = pthread_mutex_lock(&mutex->mutex);
    if (rc != 0) {
        g_log_warning("can't lock mutex - %s", strerror(rc));
        return -1;
    }
    return 0;
}

int g_thread_mutex_trylock(g_mutex_t *mutex) {
    G_CHECK_ARG(mutex != NULL, -1);
    // -1 covers both a mutex held elsewhere (EBUSY) and any other error, and each is logged.
    int rc = pthread_mutex_trylock(&mutex->mutex);
    if (rc != 0) {
        g_log_warning("can't lock mutex - %s", strerror(rc));
        return -1;
    }
    return 0;
}

int g_thread_mutex_unlock(g_mutex_t *mutex) {
    G_CHECK_ARG(mutex != NULL, -1);
    int rc = pthread_mutex_unlock(&mutex->mutex);
    if (rc != 0) {
        g_log_warning("can't unlock mutex - %s", strerror(rc));
        return -1;
    }
    return 0;
}

g_event_t *g_thread_event_new(void) {
    g_event_t *event = (g_event_t *)calloc(1, sizeof(g_event_t));
    if (event == NULL) {
        return NULL;
    }
    // The event's mutex comes from g_thread_mutex_new, so the waits below reach its inner pthread
    // mutex directly.
    event->mutex = g_thread_mutex_new();
    if (event->mutex == NULL) {
        free(event);
        return NULL;
    }
    int rc = pthread_cond_init(&event->cond, NULL);
    if (rc != 0) {
        g_log_warning("can't init cond - %s", strerror(rc));
    }
    return event;
}

void g_thread_event_free(g_event_t *event) {
    G_CHECK_ARG_VOID(event != NULL);
    // Wakes one waiter before the condition and the mutex are destroyed.
    g_thread_event_signal(event);
    int rc = pthread_cond_destroy(&event->cond);
    if (rc != 0) {
        g_log_warning("can't destroy cond - %s", strerror(rc));
    }
    g_thread_mutex_free(event->mutex);
    free(event);
}

int g_thread_event_wait(g_event_t *event) {
    G_CHECK_ARG(event != NULL, -1);
    g_thread_mutex_lock(event->mutex);
    // The event keeps no flag: only a signal sent while a thread waits here wakes it. The mutex is
    // released during the wait and held again on return.
    int rc = pthread_cond_wait(&event->cond, &event->mutex->mutex);
    if (rc != 0) {
        g_log_warning("can't wait cond - %s", strerror(rc));
    }
    g_thread_mutex_unlock(event->mutex);
    return rc;
}

int g_thread_event_wait_timeout(g_event_t *event, int milliseconds) {
    G_CHECK_ARG(event != NULL, -1);
    // A negative timeout is taken as 0, so the deadline is the present moment.
    if (milliseconds < 0) {
        milliseconds = 0;
    }
    g_thread_mutex_lock(event->mutex);
    struct timeval now;
    // The deadline is on the wall clock, the clock a condition made by pthread_cond_init with NULL
    // attributes waits on.
    gettimeofday(&now, NULL);
    struct timespec deadline;
    deadline.tv_sec = now.tv_sec + milliseconds / 1000;
    // Example: tv_usec 900000 and 1250 ms add one second, then nsec = (900000 + 250000) * 1000 =
    // 1150000000, which carries a second more and leaves 150000000.
    long nsec = (now.tv_usec + (long)(milliseconds % 1000) * 1000L) * 1000L;
    if (nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        nsec -= 1000000000L;
    }
    deadline.tv_nsec = nsec;
    int rc;
    do {
        // EINTR retries with the same absolute deadline, so the total wait does not grow; rc is 0
        // when signalled and ETIMEDOUT when the deadline passes.
        rc = pthread_cond_timedwait(&event->cond, &event->mutex->mutex, &deadline);
    } while (rc == EINTR);
    if (rc != 0 && rc != ETIMEDOUT) {
        g_log_error("g_thread_event_wait_timeout() failed");
    }
    g_thread_mutex_unlock(event->mutex);
    return rc;
}

int g_thread_event_signal(g_event_t *event) {
    G_CHECK_ARG(event != NULL, -1);
    g_thread_mutex_lock(event->mutex);
    // Signalling under the mutex means a thread that has locked it in g_thread_event_wait is
    // already waiting when the signal comes.
    int rc = pthread_cond_signal(&event->cond);
    if (rc != 0) {
        g_log_warning("can't signal cond - %s", strerror(rc));
    }
    g_thread_mutex_unlock(event->mutex);
    return 0;
}

int g_thread_event_broadcast(g_event_t *event) {
    G_CHECK_ARG(event != NULL, -1);
    g_thread_mutex_lock(event->mutex);
    // Wakes every waiting thread, where g_thread_event_signal wakes one.
    int rc = pthread_cond_broadcast(&event->cond);
    if (rc != 0) {
        g_log_warning("can't signal cond broadcast - %s", strerror(rc));
    }
    g_thread_mutex_unlock(event->mutex);
    return 0;
}

} // extern "C"
