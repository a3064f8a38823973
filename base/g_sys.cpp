// System figures: memory locking, file system usage, and the CPU load and
// free memory read from the kernel's /proc files.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/statfs.h>

#include "basis.h"
#include "g_sys_internal.h"

namespace {

constexpr int kLineSize = 512; // lines of up to 511 characters

// Reads an unsigned decimal number after optional blanks. A sign or anything
// else but a digit is no number (strtoull would take "-5" as a huge value).
bool read_number(const char **p, uint64_t *value) {
    const char *s = *p;
    while (*s == ' ' || *s == '\t') {
        s++;
    }
    if (*s < '0' || *s > '9') {
        return false;
    }
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (uint64_t)(*s - '0');
    }
    *value = v;
    *p = s;
    return true;
}

// The number after "<label>:" at the start of a line of the meminfo layout
// of today's kernels ("MemTotal:       16318836 kB").
bool labelled_number(const char *line, const char *label, uint64_t *value) {
    size_t len = strlen(label);
    if (strncmp(line, label, len) != 0 || line[len] != ':') {
        return false;
    }
    const char *p = line + len + 1;
    return read_number(&p, value);
}

// The Linux 2.4 meminfo layout: a header line, then
// "Mem:  <total> <used> <free> ..." in bytes. The free share is figured from
// total and used.
bool old_layout_free_share(const char *line, int *share) {
    const char *colon = strchr(line, ':');
    if (colon == NULL) {
        return false;
    }
    const char *p = colon + 1;
    uint64_t total, used;
    if (!read_number(&p, &total) || !read_number(&p, &used) || total == 0 || used > total) {
        return false;
    }
    *share = (int)((total - used) * 100 / total);
    return true;
}

// blocks × block size in KiB as the 32-bit figure the caller takes: from
// 4 TiB on, the largest one rather than the number wrapped.
unsigned kib_saturated(uint64_t blocks, uint64_t block_size) {
    unsigned __int128 kib = (unsigned __int128)blocks * block_size / 1024;
    return kib > UINT32_MAX ? UINT32_MAX : (unsigned)kib;
}

} // namespace

extern "C" {

int g_sys_lock_memory(void) {
    // Pages of stack that exist when the lock is taken stay resident; touch
    // a good stretch of it so that deeper calls later do not fault.
    unsigned char area[64 * 1024];
    memset(area, 1, sizeof(area));
    __asm__ __volatile__("" : : "r"(area) : "memory");
    return mlockall(MCL_CURRENT | MCL_FUTURE);
}

int g_sys_unlock_memory(void) {
    return munlockall();
}

int g_sys_get_filesystem_usage(const char *path, unsigned *total, unsigned *avail) {
    G_CHECK_ARG(path, -1);
    struct statfs64 fs;
    if (statfs64(path, &fs) != 0) {
        g_log_warning("%s - %s", strerror(errno), path);
        return -1;
    }
    if (fs.f_blocks == 0 || fs.f_bavail == 0 || fs.f_bsize <= 0) {
        return -1;
    }
    if (total != NULL) {
        *total = kib_saturated(fs.f_blocks, (uint64_t)fs.f_bsize);
    }
    if (avail != NULL) {
        *avail = kib_saturated(fs.f_bavail, (uint64_t)fs.f_bsize);
    }
    return 0;
}

int g_sys_cpu_load_from(const char *stat_path, int cpu) {
    FILE *file = fopen(stat_path, "r");
    if (file == NULL) {
        return -1;
    }
    char name[32];
    snprintf(name, sizeof(name), "cpu%d", cpu);
    char line[kLineSize];
    bool found = false;
    while (fgets(line, sizeof(line), file) != NULL) {
        if (strstr(line, name) != NULL) {
            found = true;
            break;
        }
    }
    fclose(file);
    if (!found) {
        return -1;
    }
    // The name, then user, nice, system and idle time; later kernels add
    // more counters after these, which the figure leaves out.
    const char *p = line;
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    while (*p != '\0' && *p != ' ' && *p != '\t') {
        p++;
    }
    uint64_t times[4];
    for (uint64_t &t : times) {
        if (!read_number(&p, &t)) {
            return -1;
        }
    }
    // 64-bit: the counters run from boot and their sum passes 32 bits on a
    // machine that has been up for long.
    uint64_t sum = times[0] + times[1] + times[2] + times[3];
    if (sum == 0) {
        return -1;
    }
    return 100 - (int)(times[3] * 100 / sum);
}

int g_sys_mem_use_from(const char *meminfo_path) {
    FILE *file = fopen(meminfo_path, "r");
    if (file == NULL) {
        return -1;
    }
    // The old layout's totals line comes second; today's kernels write only
    // "Label: value kB" lines, of which MemAvailable (since Linux 3.14) or
    // else MemFree gives the memory not in use.
    char line[kLineSize];
    int share = -1;
    bool have_total = false, have_available = false, have_free = false;
    uint64_t mem_total = 0, mem_available = 0, mem_free = 0;
    for (int n = 1; fgets(line, sizeof(line), file) != NULL; n++) {
        if (n == 2 && old_layout_free_share(line, &share)) {
            break;
        }
        have_total = have_total || labelled_number(line, "MemTotal", &mem_total);
        have_available = have_available || labelled_number(line, "MemAvailable", &mem_available);
        have_free = have_free || labelled_number(line, "MemFree", &mem_free);
    }
    fclose(file);
    if (share >= 0) {
        return share;
    }
    uint64_t unused = have_available ? mem_available : mem_free;
    if (!have_total || mem_total == 0 || !(have_available || have_free) || unused > mem_total) {
        return -1;
    }
    return (int)(unused * 100 / mem_total);
}

int g_sys_cpu_load(int cpu) {
    return g_sys_cpu_load_from("/proc/stat", cpu);
}

int g_sys_mem_use(void) {
    return g_sys_mem_use_from("/proc/meminfo");
}

} // extern "C"
