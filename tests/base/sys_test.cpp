// System figures: file system usage, and the CPU load and free memory read
// from /proc files of the old layout and of today's.
#include <errno.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "g_sys_internal.h"
#include "test_support.h"

namespace {

TEST(SysTest, FilesystemUsageInKiB) {
    ScratchDir dir;
    unsigned total = 0, avail = 0;
    ASSERT_EQ(g_sys_get_filesystem_usage(dir.path().c_str(), &total, &avail), 0);
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    EXPECT_EQ(total, (unsigned)((uint64_t)fs.f_blocks * fs.f_bsize / 1024));
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, total);
    EXPECT_EQ(g_sys_get_filesystem_usage(dir.path().c_str(), NULL, NULL), 0);

    LogCapture log;
    EXPECT_EQ(g_sys_get_filesystem_usage(dir.file("missing").c_str(), &total, &avail), -1);
    EXPECT_TRUE(log.contains("No such file or directory - " + dir.file("missing")));
    EXPECT_EQ(g_sys_get_filesystem_usage("/proc", &total, &avail), -1); // no blocks
    EXPECT_EQ(g_sys_get_filesystem_usage(NULL, &total, &avail), -1);
    EXPECT_TRUE(log.contains("'path' FAILED."));
}

// File systems of 4 TiB and more: a figure that does not fit stays at the
// largest one, never a wrapped one reported as success. Empty tmpfs mounts
// of each size stand in for the disks.
TEST(SysTest, FilesystemUsageAbove4TiBSaturates) {
    if (!private_mounts()) {
        GTEST_SKIP() << "mounts only inside the private mount namespace of scripts/isolate";
    }
    struct Case {
        const char *size;
        unsigned kib; // both total and free: the file system is empty
    };
    const Case cases[] = {
        {"1G", 1048576u},
        {"4294967292k", 4294967292u}, // 4 TiB less a page: still fits
        {"4T", 4294967295u},
        {"5T", 4294967295u},
        {"8T", 4294967295u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        ScratchDir dir;
        std::string options = std::string("size=") + c.size;
        ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, options.c_str()), 0)
            << strerror(errno);
        unsigned total = 0, avail = 0;
        EXPECT_EQ(g_sys_get_filesystem_usage(dir.path().c_str(), &total, &avail), 0);
        EXPECT_EQ(total, c.kib);
        EXPECT_EQ(avail, c.kib);
        EXPECT_EQ(umount2(dir.path().c_str(), 0), 0);
    }
}

struct CpuCase {
    const char *what;
    const char *stat;
    int cpu;
    int load;
};

TEST(SysTest, CpuLoadFromBothLayouts) {
    // Linux 2.4: four counters per line. Today: ten, and "cpu" with two
    // blanks for the total.
    const char *old_layout = "cpu  400 0 400 3200\n"
                             "cpu0 100 0 100 800\n"
                             "cpu1 300 0 300 2400\n"
                             "page 5741 1808\n";
    const char *new_layout = "cpu  310 100 110 1580 905 50 50 0 0 0\n"
                             "cpu0 300 100 100 1500 900 50 50 0 0 0\n"
                             "cpu1 10 0 10 80 5 0 0 0 0 0\n"
                             "intr 114930548 113199788 3 0 5 263 0 4 [...]\n"
                             "ctxt 1990473\n";
    // Counters of a machine up for long: their sum passes 32 bits.
    const char *long_uptime = "cpu0 3000000000 0 1000000000 4000000000 0 0 0 0 0 0\n";
    const CpuCase cases[] = {
        {"old, cpu0", old_layout, 0, 20},
        {"old, cpu1", old_layout, 1, 20},
        {"new, cpu0", new_layout, 0, 25},
        {"new, cpu1", new_layout, 1, 20},
        {"long uptime", long_uptime, 0, 50},
        {"no such cpu", old_layout, 2, -1},
        {"all zero", "cpu0 0 0 0 0\n", 0, -1},
        {"too few counters", "cpu0 1 2 3\n", 0, -1},
        {"a negative counter", "cpu0 1 2 -3 4\n", 0, -1},
        {"empty", "", 0, -1},
    };
    ScratchDir dir;
    for (const CpuCase &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir.file("stat"), c.stat);
        EXPECT_EQ(g_sys_cpu_load_from(dir.file("stat").c_str(), c.cpu), c.load);
    }
    EXPECT_EQ(g_sys_cpu_load_from(dir.file("missing").c_str(), 0), -1);
    int load = g_sys_cpu_load(0); // this machine's
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

struct MemCase {
    const char *what;
    const char *meminfo;
    int free_share;
};

TEST(SysTest, MemoryNotInUseFromBothLayouts) {
    const char *old_layout = "        total:    used:    free:  shared: buffers:  cached:\n"
                             "Mem:  64217088 48162816 16054272        0  3731456 36827136\n"
                             "Swap:        0        0        0\n"
                             "MemTotal:        62712 kB\n"
                             "MemFree:         15678 kB\n";
    const char *new_layout = "MemTotal:       16318836 kB\n"
                             "MemFree:          437068 kB\n"
                             "MemAvailable:   11066288 kB\n"
                             "Buffers:          918640 kB\n";
    // Kernels between the two: no MemAvailable line.
    const char *no_available = "MemTotal:        1000000 kB\n"
                               "MemFree:          300000 kB\n"
                               "Buffers:           10000 kB\n";
    const MemCase cases[] = {
        {"old", old_layout, 25},
        {"new", new_layout, 67},
        {"no MemAvailable", no_available, 30},
        {"old, used above total", "x\nMem: 100 200 0\n", -1},
        {"no total", "MemFree: 300 kB\nMemAvailable: 300 kB\n", -1},
        {"zero total", "MemTotal: 0 kB\nMemFree: 0 kB\n", -1},
        {"no free figure", "MemTotal: 1000 kB\nBuffers: 10 kB\n", -1},
        {"one line", "MemTotal: 1000 kB\n", -1},
        {"empty", "", -1},
    };
    ScratchDir dir;
    for (const MemCase &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir.file("meminfo"), c.meminfo);
        EXPECT_EQ(g_sys_mem_use_from(dir.file("meminfo").c_str()), c.free_share);
    }
    EXPECT_EQ(g_sys_mem_use_from(dir.file("missing").c_str()), -1);
    int share = g_sys_mem_use(); // this machine's
    EXPECT_GE(share, 0);
    EXPECT_LE(share, 100);
}

} // namespace
