/*
 * Whether another process has ended, for the display owner and its clients,
 * each of which outlives the other now and then. A process id alone is not
 * enough: once its process is gone, the number may name a new one. A
 * process handle (pidfd) taken while the process is known to run names that
 * process only, and reads as ended as soon as it ends, also while it waits
 * in the process table for its parent.
 */
#ifndef QVPROCESS_H
#define QVPROCESS_H

#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

/* A handle on the process (close-on-exec), -1 when it cannot be had (errno:
 * ESRCH when no such process runs). */
inline int QVopenProcess(pid_t pid)
{
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

/* True once the process of the handle has ended. */
inline bool QVprocessEnded(int handle)
{
    struct pollfd p = {handle, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 1;
}

/* True when no process of the id runs any more (ended, or never there).
 * A process that cannot be looked at counts as running. */
inline bool QVprocessGone(pid_t pid)
{
    int handle = QVopenProcess(pid);
    if (handle < 0)
        return errno == ESRCH;
    bool ended = QVprocessEnded(handle);
    close(handle);
    return ended;
}

#endif /* QVPROCESS_H */
