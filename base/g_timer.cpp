// The one timer thread of a process, the tick counter and g_delay.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include "basis.h"

extern "C" {
int g_timer_pid = 0;
uint32_t g_alarm_interval = 0;
uint32_t g_alarm_callback = 0;
}

namespace {

// Timers, newest first, and the flag that tells a running check pass that
// the list changed while a callback ran. Both under timer_mutex.
g_timer_t *timer_list = NULL;
int list_changed = 0;
g_mutex_t *timer_mutex = NULL;

// Read by the timer thread while other threads start and stop it.
int running = 0;
g_thread_t *timer_thread = NULL;

g_thread_t *current_thread(void) {
    return __atomic_load_n(&timer_thread, __ATOMIC_SEQ_CST);
}
void set_thread(g_thread_t *thread) {
    __atomic_store_n(&timer_thread, thread, __ATOMIC_SEQ_CST);
}
bool is_running(void) {
    return __atomic_load_n(&running, __ATOMIC_SEQ_CST) != 0;
}
void set_running(int on) {
    __atomic_store_n(&running, on, __ATOMIC_SEQ_CST);
}

// The tick counter runs on the monotonic clock, so setting the wall clock
// moves no timer; its base is taken at g_start_ticks or at first use.
pthread_mutex_t ticks_mutex = PTHREAD_MUTEX_INITIALIZER;
bool ticks_base_set = false;
int64_t ticks_base_ms = 0;

int64_t monotonic_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

uint32_t round_interval(uint32_t interval) {
    return (interval + 9) / 10 * 10;
}

g_timer_t *add_timer(int interval, g_timer_func_t callback, void *parameter) {
    g_thread_mutex_lock(timer_mutex);
    g_timer_t *timer = (g_timer_t *)calloc(1, sizeof(g_timer_t));
    if (timer != NULL) {
        // Rounded up to the 10 ms step of the thread, in signed arithmetic.
        timer->interval = (uint32_t)(((int64_t)interval + 9) / 10 * 10);
        timer->callback = callback;
        timer->parameter = parameter;
        timer->last_alarm = g_get_ticks();
        timer->next = timer_list;
        timer_list = timer;
        list_changed = 1;
    }
    g_thread_mutex_unlock(timer_mutex);
    return timer;
}

void free_all_timers(void) {
    g_thread_mutex_lock(timer_mutex);
    while (timer_list != NULL) {
        g_timer_t *next = timer_list->next;
        free(timer_list);
        timer_list = next;
    }
    list_changed = 1;
    g_thread_mutex_unlock(timer_mutex);
}

void run_timer(void *data) {
    (void)data;
    __atomic_store_n(&g_timer_pid, (int)getpid(), __ATOMIC_SEQ_CST);
    while (is_running()) {
        // The first passes may come before g_timer_enable stored the handle.
        if (current_thread() != NULL) {
            g_timer_check();
        }
        g_delay(10);
    }
    printf("g_timer:%d pid=%d timer thead=%d quit\n", __LINE__, (int)getpid(),
           __atomic_load_n(&g_timer_pid, __ATOMIC_SEQ_CST));
    fflush(stdout);
    __atomic_store_n(&g_timer_pid, 0, __ATOMIC_SEQ_CST);
}

} // namespace

extern "C" {

int g_timer_init(void) {
    if (current_thread() != NULL) {
        // The running thread and its mutex stay as they are.
        printf("g_timer:%d pid=%d *ERR* g_timer_init fail: thread runnin\n", __LINE__,
               (int)getpid());
        fflush(stdout);
        return -1;
    }
    if (timer_mutex == NULL) {
        timer_mutex = g_thread_mutex_new();
        if (timer_mutex == NULL) {
            return -1;
        }
    }
    return g_timer_enable(1);
}

void g_timer_cleanup(void) {
    g_timer_enable(0);
    free_all_timers();
    list_changed = 0;
    if (timer_mutex != NULL) {
        g_thread_mutex_free(timer_mutex);
        timer_mutex = NULL;
    }
}

int g_timer_enable(int on) {
    if (on) {
        if (current_thread() != NULL) {
            return 0;
        }
        set_running(1);
        g_thread_t *thread = g_thread_create(run_timer, NULL, "run_timer");
        if (thread == NULL) {
            set_running(0);
            return -1;
        }
        set_thread(thread);
        return 0;
    }
    g_thread_t *thread = current_thread();
    if (thread != NULL) {
        printf("g_timer:%d pid=%d g_timer_enable(0)\n", __LINE__, (int)getpid());
        fflush(stdout);
        set_running(0);
        g_thread_wait(thread);
        set_thread(NULL);
    } else {
        printf("g_timer:%d pid=%d g_timer_enable: not running\n", __LINE__, (int)getpid());
        fflush(stdout);
    }
    return 0;
}

g_timer_t *g_add_timer(int interval, g_timer_func_t callback, void *parameter) {
    G_CHECK_ARG(callback != NULL, NULL);
    if (timer_mutex == NULL) {
        printf("g_timer:%d pid=%d you must call g_init(g_init_timer) first\n", __LINE__,
               (int)getpid());
        fflush(stdout);
        return NULL;
    }
    if (interval < 10) {
        printf("g_timer:%d pid=%d **WARNING** g_add_timer interval=%d < %d\n", __LINE__,
               (int)getpid(), interval, 10);
        fflush(stdout);
    }
    if (current_thread() == NULL) {
        printf("g_timer:%d pid=%d WARNING timer is not running\n", __LINE__, (int)getpid());
        fflush(stdout);
    }
    return add_timer(interval, callback, parameter);
}

g_timer_t *g_add_timer_ex(int interval, g_timer_func_t callback, void *parameter,
                          const char *name) {
    (void)name;
    return g_add_timer(interval, callback, parameter);
}

int g_remove_timer(g_timer_t *id) {
    g_thread_mutex_lock(timer_mutex);
    for (g_timer_t **link = &timer_list; *link != NULL; link = &(*link)->next) {
        if (*link == id) {
            *link = id->next;
            free(id);
            list_changed = 1;
            g_thread_mutex_unlock(timer_mutex);
            return 1;
        }
    }
    g_thread_mutex_unlock(timer_mutex);
    printf("g_timer:%d pid=%d g_remove_timer: *ERR* id=%p not found\n", __LINE__, (int)getpid(),
           (void *)id);
    fflush(stdout);
    return 0;
}

int g_set_timer_callback(int interval, void *parameter) {
    g_timer_func_t callback = (g_timer_func_t)parameter;
    return callback(interval, parameter);
}

int g_set_timer(int interval, g_timer_func_t callback) {
    // A timer without a function would crash the timer thread at its firing.
    G_CHECK_ARG(interval == 0 || callback != NULL, -1);
    free_all_timers();
    if (interval != 0) {
        if (add_timer(interval, g_set_timer_callback, (void *)callback) == NULL) {
            return -1;
        }
    }
    return 0;
}

void g_timer_check(void) {
    g_thread_mutex_lock(timer_mutex);
    list_changed = 0;
    uint32_t now = g_get_ticks();
    g_timer_t *prev = NULL;
    g_timer_t *next;
    for (g_timer_t *timer = timer_list; timer != NULL; timer = next) {
        next = timer->next;
        // Unsigned: a timer of interval 0 is never due.
        if (now - timer->last_alarm <= timer->interval - 10) {
            prev = timer;
            continue;
        }
        if (now - timer->last_alarm < timer->interval) {
            timer->last_alarm += timer->interval; // on time: keep the cadence
        } else {
            timer->last_alarm = now; // late: start a new cadence
        }
        g_timer_func_t callback = timer->callback;
        uint32_t interval = timer->interval;
        void *parameter = timer->parameter;
        g_thread_mutex_unlock(timer_mutex);
        int result = callback((int)interval, parameter);
        g_thread_mutex_lock(timer_mutex);
        if (list_changed) {
            // The timer may be gone; the rest waits for the next pass.
            break;
        }
        if ((uint32_t)result == timer->interval) {
            prev = timer;
        } else if (result == 0) {
            if (prev != NULL) {
                prev->next = next;
            } else {
                timer_list = next;
            }
            free(timer);
        } else {
            timer->interval = round_interval((uint32_t)result);
            prev = timer;
        }
    }
    g_thread_mutex_unlock(timer_mutex);
}

int g_start_ticks(void) {
    pthread_mutex_lock(&ticks_mutex);
    ticks_base_ms = monotonic_ms();
    ticks_base_set = true;
    pthread_mutex_unlock(&ticks_mutex);
    return 0;
}

uint32_t g_get_ticks(void) {
    int64_t now = monotonic_ms();
    pthread_mutex_lock(&ticks_mutex);
    if (!ticks_base_set) {
        ticks_base_ms = now;
        ticks_base_set = true;
    }
    uint32_t ticks = (uint32_t)(now - ticks_base_ms);
    pthread_mutex_unlock(&ticks_mutex);
    return ticks;
}

void g_delay(int milliseconds) {
    if (milliseconds < 0) {
        milliseconds = 0;
    }
    struct timeval timeout;
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    // Linux leaves the remaining time in timeout when a signal interrupts.
    while (select(0, NULL, NULL, NULL, &timeout) < 0 && errno == EINTR) {
    }
}

} // extern "C"
