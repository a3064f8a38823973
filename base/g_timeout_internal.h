/* Private to libbasis and its tests: the step that places a periodic
 * timeout's next call, apart from the clock, so that tests can give it any
 * moment, and the clock and wait of the timeout threads, which tests replace
 * to replay a run on a clock of their own. */
#ifndef G_TIMEOUT_INTERNAL_H
#define G_TIMEOUT_INTERNAL_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Moves *deadline (the one the last call was due at) to the next call's:
 * one interval on. When that has passed already by *now, it becomes the last
 * deadline of the same pace not after *now, so the call comes at once and
 * the missed ones are skipped rather than made back to back. */
void g_timeout_next_deadline(struct timespec *deadline, int interval_ms,
                             const struct timespec *now);

/* Replaces the clock that the timeout threads read (now) and their wait
 * between calls (wait: ETIMEDOUT once the deadline has come, 0 when woken
 * before it). NULL, NULL restores the monotonic clock and the condition
 * wait. Set it only while no timeout runs. */
void g_timeout_set_clock(void (*now)(struct timespec *now),
                         int (*wait)(const struct timespec *deadline));

#ifdef __cplusplus
}
#endif

#endif /* G_TIMEOUT_INTERNAL_H */
