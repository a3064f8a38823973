/*
 * Whether another process has ended, for the display owner and its clients,
 * each of which outlives the other now and then. A process id alone is not
 * enough: once its process is gone, the number may name a new one. A
 * QVProcessRef taken while the process runs names that process only: by a
 * handle on it (pidfd) where the kernel gives one, else by its start time
 * (/proc/PID/stat), which a later process of the same id does not share. A
 * kernel without pidfd_open, or a process out of descriptors, still tells a
 * process's end that way. Either reads as ended as soon as the process
 * ends, also while it waits in the process table for its parent. A process
 * has ended once its whole thread group has: its main thread may end first
 * (pthread_exit) while the others go on drawing.
 */
#ifndef QVPROCESS_H
#define QVPROCESS_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

#include "QVLog.h"

struct QVProcessRef {
    pid_t pid;
    int handle;               /* pidfd, or -1 */
    unsigned long long start; /* start time (clock ticks after boot), or 0 */
};

/* /proc shows the processes of this process's PID namespace. A process
 * started in a new namespace without a /proc of its own finds another
 * namespace's ids there. */
inline bool QVprocShowsOwnNamespace()
{
    char link[32];
    ssize_t n = readlink("/proc/self", link, sizeof link - 1);
    if (n <= 0)
        return false;
    link[n] = '\0';
    return atoi(link) == (int)getpid();
}

/* Whether /proc lists a thread of pid's group beside its leader; true when
 * that cannot be told. */
inline bool QVotherThreadListed(pid_t pid)
{
    char path[40];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR* tasks = opendir(path);
    if (!tasks)
        return errno != ENOENT && errno != ESRCH;
    bool listed = false;
    while (struct dirent* e = readdir(tasks)) {
        int tid = atoi(e->d_name);
        if (tid > 0 && tid != (int)pid) {
            listed = true;
            break;
        }
    }
    closedir(tasks);
    return listed;
}

/* From /proc/PID/stat: 1 with the process's start time and whether it has
 * ended (waiting for its parent), 0 when no process of the id exists, -1
 * when that cannot be told (no /proc, or one of another PID namespace, or
 * one that hides the process from this user; no descriptor left). */
inline int QVprocessStat(pid_t pid, unsigned long long* start, bool* ended)
{
    if (!QVprocShowsOwnNamespace())
        return -1;
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Without /proc at all, a missing file says nothing; nor does it
        // where /proc is mounted with hidepid and does not list another
        // user's processes: the process is gone only when kill() does not
        // find it either.
        if ((errno == ENOENT || errno == ESRCH) && access("/proc/self/stat", F_OK) == 0 && kill(pid, 0) != 0 &&
            errno == ESRCH)
            return 0;
        return -1;
    }
    char stat[1024];
    ssize_t n = read(fd, stat, sizeof stat - 1);
    int readError = errno;
    close(fd);
    if (n <= 0)
        return n == 0 || readError == ESRCH ? 0 : -1;
    stat[n] = '\0';
    // "pid (name) state ppid ...": the name may hold any character, ')'
    // too. The start time is the 20th field after the name.
    const char* p = strrchr(stat, ')');
    if (!p || p[1] != ' ')
        return -1;
    p += 2;
    // The state is the thread-group leader's: a zombie from the end of the
    // main thread on, while the process's other threads still run.
    *ended = (*p == 'Z' || *p == 'X') && !QVotherThreadListed(pid);
    for (int field = 1; field < 20; field++) {
        p = strchr(p, ' ');
        if (!p)
            return -1;
        p++;
    }
    char* end = nullptr;
    *start = strtoull(p, &end, 10);
    return end != p ? 1 : -1;
}

/* Takes a ref on the process of pid: 1, 0 when no such process runs, -1
 * when it cannot be told apart from a later one (no handle, no /proc; errno
 * of the handle). Only a ref taken with 1 names a process; release it. */
inline int QVtakeProcess(pid_t pid, QVProcessRef* ref)
{
    ref->pid = pid;
    ref->handle = -1;
    ref->start = 0;
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
        ref->handle = handle;
        return 1;
    }
    if (errno == ESRCH)
        return 0;
    int reason = errno;
    bool ended = false;
    int known = QVprocessStat(pid, &ref->start, &ended);
    if (known < 0) {
        ref->start = 0;
        errno = reason;
    }
    return known;
}

/* True once the process the ref names has ended. A ref that names none
 * (taken with -1) never reads as ended. */
inline bool QVprocessEnded(const QVProcessRef& ref)
{
    if (ref.handle >= 0) {
        struct pollfd p = {ref.handle, POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, 0)) < 0 && errno == EINTR) {
        }
        return ready == 1;
    }
    if (ref.start == 0)
        return false;
    unsigned long long start = 0;
    bool ended = false;
    switch (QVprocessStat(ref.pid, &start, &ended)) {
    case 0:
        return true;
    case 1:
        return ended || start != ref.start;
    default:
        return false; // looked at again next time
    }
}

/* Graphics belong to the process that started them: a process forked or
 * cloned from it holds copies of, or shares, what that process holds (its
 * connection to the display owner, its block of chip memory, its windows),
 * and may use none of it. True when starter is another process than this
 * one, with one line that says so the first time in this process. */
__attribute__((visibility("hidden"))) inline bool QVstartedElsewhere(pid_t starter)
{
    const pid_t self = getpid();
    if (starter <= 0 || starter == self)
        return false;
    // Memory that a process shares with the one it was cloned from holds
    // the other's mark: each process says it once.
    static std::atomic<pid_t> told{0};
    if (told.exchange(self) != self)
        QVLOG("LIBQVGFX : process %d calls on the graphics that process %d started, which it was forked or cloned "
              "from: they stay process %d's, and every call on them fails here; a forked process starts graphics "
              "of its own with QVGfxInit",
              (int)self, (int)starter, (int)starter);
    return true;
}

inline void QVreleaseProcess(QVProcessRef* ref)
{
    if (ref->handle >= 0)
        close(ref->handle);
    ref->handle = -1;
    ref->start = 0;
}

/* True when the process of pid that started at start (0: any) runs no
 * more. A process that cannot be looked at counts as running. */
inline bool QVprocessGone(pid_t pid, unsigned long long start)
{
    QVProcessRef ref = {pid, -1, start};
    if (start == 0 && QVtakeProcess(pid, &ref) == 0)
        return true;
    bool ended = QVprocessEnded(ref);
    QVreleaseProcess(&ref);
    return ended;
}

#endif /* QVPROCESS_H */
