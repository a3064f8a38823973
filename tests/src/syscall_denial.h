// Makes a system call of this process (and of what it starts) fail with a
// given error from now on, as on a kernel or under limits that refuse it.
// Irreversible: for child processes and test programs of their own.
#ifndef SYSCALL_DENIAL_H
#define SYSCALL_DENIAL_H

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

inline bool denySyscall(long number, int error)
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// As on a kernel without process handles (ENOSYS, before Linux 5.3) or for
// a process out of descriptors (EMFILE).
inline bool denyProcessHandles(int error)
{
    return denySyscall(SYS_pidfd_open, error);
}

// No thread or process can be started any more (EAGAIN: the process's user
// at its limit of tasks).
inline bool denyNewTasks()
{
    return denySyscall(SYS_clone3, ENOSYS) && denySyscall(SYS_clone, EAGAIN);
}

#endif // SYSCALL_DENIAL_H
