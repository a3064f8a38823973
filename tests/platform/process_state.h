// The state letter of a process as /proc/PID/stat shows it: 'Z' for a
// zombie, such as a thread-group leader whose main thread has ended while
// other threads run; '?' when it cannot be read.
#pragma once

#include <stdio.h>
#include <string.h>
#include <sys/types.h>

inline char process_state(pid_t pid)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return '?';
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // "pid (name) state ...": the name may hold any character, ')' too.
    const char *p = strrchr(buf, ')');
    return p && p[1] == ' ' ? p[2] : '?';
}
