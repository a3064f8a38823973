// Chip memory, injected failures, display modules, the display chain, the
// set-up support functions, a second process and osdshot.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stddef.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "chip_fixture.h"
#include "chipemu_internal.h"
#include "dcc.h"
#include "display_options.h"

namespace {

std::string run(const std::string &command, int *status)
{
    std::string out;
    FILE *f = popen(command.c_str(), "r");
    if (!f) {
        *status = -1;
        return out;
    }
    char buf[256];
    while (fgets(buf, sizeof buf, f))
        out += buf;
    int rc = pclose(f);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// run(), on a system whose files take no fallocate: the call answers
// EOPNOTSUPP, as it does on file systems without it (NFS, many FUSE ones).
std::string run_without_fallocate(const std::string &command, int *status)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *status = -1;
        return "";
    }
    pid_t pid = fork();
    if (pid == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(126);
        dup2(out[1], 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            text.append(buf, (size_t)n);
        else if (errno != EINTR)
            break;
    }
    close(out[0]);
    int rc = -1;
    if (pid < 0 || waitpid(pid, &rc, 0) != pid)
        rc = -1;
    *status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return text;
}

std::string hex(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

using ChipMemory = ChipTest;

TEST_F(ChipMemory, AllocationsAreDisjointAlignedAndGivenBack)
{
    uint32_t before = chipemu_memory_free(rua);
    uint32_t a = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 100);
    uint32_t b = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 1000);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_GE(a, CHIPEMU_ADDRESS_BASE);
    EXPECT_TRUE(b >= a + 100 || a >= b + 1000);
    EXPECT_EQ(a % 64, 0u);
    EXPECT_LT(chipemu_memory_free(rua), before);
    EXPECT_EQ(RUAFree(rua, a), RM_DONE);
    EXPECT_EQ(RUAFree(rua, a), RM_FAILED) << "freed twice";
    EXPECT_EQ(RUAFree(rua, b + 64), RM_FAILED) << "not the start of a block";
    EXPECT_EQ(RUAFree(rua, b), RM_DONE);
    EXPECT_EQ(chipemu_memory_free(rua), before);
}

TEST_F(ChipMemory, RequestsLargerThanTheFreeMemoryGetZero)
{
    EXPECT_EQ(RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 0), 0u);
    EXPECT_EQ(RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, chipemu_memory_free(rua) + 1), 0u);
    uint32_t all = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, chipemu_memory_free(rua));
    ASSERT_NE(all, 0u);
    EXPECT_EQ(RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 64), 0u);
    EXPECT_EQ(RUAFree(rua, all), RM_DONE);
}

TEST_F(ChipMemory, AddressIdsFindTaggedBlocksUntilReleased)
{
    uint32_t a = alloc(256), b = alloc(256);
    EXPECT_EQ(RUAGetAddressID(rua, 1), 0u);
    ASSERT_EQ(RUASetAddressID(rua, b, 1), RM_DONE);
    EXPECT_EQ(RUAGetAddressID(rua, 1), b);
    EXPECT_EQ(RUAGetAddressID(rua, 2), 0u);
    ASSERT_EQ(RUAReleaseAddress(rua, b), RM_DONE);
    EXPECT_EQ(RUAGetAddressID(rua, 1), 0u);
    EXPECT_EQ(RUASetAddressID(rua, a + 4, 1), RM_FAILED);
}

TEST_F(ChipMemory, LockAndMapAcceptOnlyRangesInsideChipMemory)
{
    uint32_t a = alloc(4096);
    const uint32_t end = CHIPEMU_ADDRESS_BASE + chipemu_memory_size(rua);
    struct {
        const char *what;
        uint32_t address, size;
        bool ok;
    } cases[] = {
        {"a block", a, 4096, true},
        {"address 0", 0, 4, false},
        {"the header below the allocatable part", CHIPEMU_ADDRESS_BASE, 4, false},
        {"running past the end", a, 0xFFFFFFF0u, false},
        {"just past the end", 0xFFFFFFFCu, 8, false},
    };
    (void)end;
    for (const auto &c : cases) {
        EXPECT_EQ(RUALock(rua, c.address, c.size), c.ok ? RM_DONE : RM_FAILED) << c.what;
        uint8_t *p = RUAMap(rua, c.address, c.size);
        EXPECT_EQ(p != nullptr, c.ok) << c.what;
        if (p)
            RUAUnMap(rua, p, c.size);
    }
}

TEST_F(ChipMemory, SecondProcessSeesAndChangesTheSamePixels)
{
    uint32_t a = alloc(64);
    bind(3, 16, a);
    ASSERT_EQ(send(GFX_PROP_FILL, GfxFillRecord{0, 0, 4, 1, 0x80ABCDEF}), RM_DONE);
    int status = 0;
    std::string out = run(std::string(CHIP_PEER) + " read " + hex(a) + " 4", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out, "80ABCDEF\n80ABCDEF\n80ABCDEF\n80ABCDEF\n");
    run(std::string(CHIP_PEER) + " write " + hex(a + 4) + " 0x12345678 1", &status);
    ASSERT_EQ(status, 0);
    uint32_t *p = (uint32_t *)map(a, 16);
    EXPECT_EQ(p[0], 0x80ABCDEFu);
    EXPECT_EQ(p[1], 0x12345678u);
}

TEST_F(ChipMemory, SizeIsASettingOfTheProcessThatCreatesChipMemory)
{
    const uint32_t header = CHIPEMU_DEFAULT_MEMORY_SIZE - chipemu_memory_size(rua);
    struct {
        const char *name, *size;
        uint32_t expected;
    } cases[] = {
        {"/chipemu_two", "2097152", (2u << 20) - header},
        {"/chipemu_hex", "0x300000", (3u << 20) - header},
        {"/chipemu_tiny", "1", (1u << 20) - header},      // raised to the smallest size
        {"/chipemu_two", "8388608", (2u << 20) - header},  // exists: its creator's size holds
        {"/chipemu", "2097152", CHIPEMU_DEFAULT_MEMORY_SIZE - header},
    };
    for (const auto &c : cases) {
        int status = 0;
        std::string out = run(std::string("CHIPEMU_SHM_NAME=") + c.name + " CHIPEMU_MEMORY_SIZE=" + c.size + " " +
                                  CHIP_PEER + " size -",
                              &status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(out, std::to_string(c.expected) + "\n") << c.name << " " << c.size;
    }
}

// Chip memory outlives its processes, so an object made by another version
// of the stand-in (another header layout) is found after an upgrade: it is
// refused with a line that says so and what to do, never used.
TEST_F(ChipMemory, ObjectOfAnotherHeaderVersionIsRefusedWithWhatToDo)
{
    const char *name = "/chipemu_old";
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const uint32_t size = 2u << 20;
    const uint32_t old_header[] = {chipemu::kMagic, chipemu::kVersion - 1, size, 0x1000};
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, old_header, sizeof old_header, 0), (ssize_t)sizeof old_header);
    close(fd);
    int status = 0;
    std::string out =
        run(std::string("CHIPEMU_SHM_NAME=") + name + " " + CHIP_PEER + " size - 2>&1", &status);
    shm_unlink(name);
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("chip memory /chipemu_old was made by another version of the chip stand-in (header version " +
                       std::to_string(chipemu::kVersion - 1) + ", this one's " + std::to_string(chipemu::kVersion) +
                       "): remove /dev/shm/chipemu_old"),
              std::string::npos)
        << out;
}

TEST_F(ChipMemory, BlocksOfAProcessThatEndedAreReclaimedWhenMemoryRunsShort)
{
    uint32_t free_before = chipemu_memory_free(rua);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The forked child shares the mapping; it allocates nearly all and ends.
        _exit(RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, free_before - 4096) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(chipemu_memory_free(rua), 8192u);
    uint32_t a = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 1 << 20);
    EXPECT_NE(a, 0u);
    RUAFree(rua, a);
    EXPECT_EQ(chipemu_memory_free(rua), free_before);
}

// Address IDs belong to the process that set them: giving back every block
// named 1, as a display owner does at its exit, leaves another process's
// block named 1 alone, and no process names or un-names another's block.
TEST_F(ChipMemory, AddressIdsAreScopedToTheProcessThatSetThem)
{
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint32_t mine = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 4096);
        bool named = mine && RUASetAddressID(rua, mine, 1) == RM_DONE;
        if (write(to_parent[1], &mine, 4) != 4)
            _exit(3);
        char c;
        if (read(to_child[0], &c, 1) != 1)
            _exit(3);
        // Still allocated, still ours, still named 1.
        _exit(named && RUAGetAddressID(rua, 1) == mine && RUAFree(rua, mine) == RM_DONE ? 0 : 1);
    }
    uint32_t peers = 0;
    ASSERT_EQ(read(to_parent[0], &peers, 4), 4);
    ASSERT_NE(peers, 0u);
    EXPECT_EQ(RUAGetAddressID(rua, 1), 0u) << "the peer's name is not ours";
    EXPECT_EQ(RUASetAddressID(rua, peers, 2), RM_FAILED);
    EXPECT_EQ(RUAReleaseAddress(rua, peers), RM_FAILED);

    uint32_t area = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 8192);
    ASSERT_NE(area, 0u);
    ASSERT_EQ(RUASetAddressID(rua, area, 1), RM_DONE);
    std::vector<uint32_t> freed;
    for (int i = 0; i < 100; i++) {
        uint32_t a = RUAGetAddressID(rua, 1);
        if (a == 0)
            break;
        RUAReleaseAddress(rua, a);
        RUAFree(rua, a);
        freed.push_back(a);
    }
    EXPECT_EQ(freed, std::vector<uint32_t>{area});
    ASSERT_EQ(write(to_child[1], "x", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer's block was given back by us";
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]})
        close(fd);
}

// Any process of the user can write the shared header. A peer that scribbles
// over its counts, sizes and offsets gets every allocation, table and display
// call refused (or, for the header's copies of sizes this process knows
// itself, ignored), and crashes neither this process nor one that starts.
TEST_F(ChipMemory, HostilePeerDamageToTheHeaderIsRefusedWithoutACrash)
{
    using chipemu::Header;
    using chipemu::BlockTable;
    uint32_t a = alloc(4096), b = alloc(4096);
    ASSERT_TRUE(a && b);
    const uint32_t scaler = RUA_MODULE_MIXER + 0x100;  // any display module
    uint32_t value = 1;
    ASSERT_EQ(RUASetProperty(rua, scaler, RUA_PROP_SCALER_MODE, &value, 4, 0), RM_DONE);
    const size_t block0 = offsetof(BlockTable, blocks);
    const size_t block1 = block0 + sizeof(chipemu::Block);
    struct {
        const char *what;
        bool in_table;  // offset into the block table in force, which every change swaps
        size_t offset;
        uint32_t value;
        bool refused;  // false: the header's copy is not believed, work goes on
    } cases[] = {
        {"table in force out of range", false, offsetof(Header, active), 7, true},
        {"block count past its table", true, offsetof(BlockTable, count), 0x7FFFFFF0, true},
        {"block running past chip memory", true, block1 + offsetof(chipemu::Block, size), 0x7FFFF000, true},
        {"block over the header", true, block0 + offsetof(chipemu::Block, offset), 0, true},
        {"display property count past its table", false, offsetof(Header, prop_count), 100000, true},
        {"hold count past its table", false, offsetof(Header, holds) + offsetof(chipemu::HoldTable, count), 100000,
         true},
        {"display property longer than its record", false,
         offsetof(Header, props) + offsetof(chipemu::DisplayProp, size), 4096, true},
        {"chip memory size inflated", false, offsetof(Header, size), 0xFFFFF000, false},
        {"allocatable part moved over the header", false, offsetof(Header, heap_offset), 0, false},
    };
    const uint32_t heap_start = CHIPEMU_ADDRESS_BASE + (CHIPEMU_DEFAULT_MEMORY_SIZE - chipemu_memory_size(rua));
    for (const auto &c : cases) {
        size_t offset = c.offset;
        if (c.in_table)
            offset += offsetof(Header, tables) + chipemu::header()->active * sizeof(BlockTable);
        uint32_t saved;
        memcpy(&saved, (const char *)chipemu::header() + offset, 4);
        int status = 0;
        run(std::string(CHIP_PEER) + " scribble " + std::to_string(offset) + " " + std::to_string(c.value), &status);
        ASSERT_EQ(status, 0) << c.what;
        testing::internal::CaptureStderr();

        uint32_t got = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 64);
        EXPECT_EQ(got == 0, c.refused) << c.what;
        if (got) {
            EXPECT_GE(got, heap_start) << c.what << ": allocated over the header";
            EXPECT_EQ(RUAFree(rua, got), RM_DONE) << c.what;
        }
        EXPECT_EQ(RUAFree(rua, b), c.refused ? RM_FAILED : RM_DONE) << c.what;
        if (!c.refused)
            b = blocks[1] = alloc(4096);
        EXPECT_EQ(RUAGetAddressID(rua, 1), 0u) << c.what;
        EXPECT_EQ(RUASetAddressID(rua, a, 3), c.refused ? RM_FAILED : RM_DONE) << c.what;
        EXPECT_EQ(chipemu_memory_free(rua) == 0, c.refused) << c.what;
        EXPECT_EQ(RUASetProperty(rua, scaler, RUA_PROP_SCALER_MODE, &value, 4, 0),
                  c.refused ? RM_FAILED : RM_DONE) << c.what;
        uint32_t read_back = 0;
        EXPECT_EQ(RUAGetProperty(rua, scaler, RUA_PROP_SCALER_MODE, &read_back, 4), c.refused ? RM_FAILED : RM_DONE)
            << c.what;
        EXPECT_EQ(RUALock(rua, CHIPEMU_ADDRESS_BASE, 4), RM_FAILED) << c.what << ": the header is never chip memory";
        DCC *dcc = nullptr;
        DCCVideoSource *source = nullptr;
        osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 64, 48, 3, 1, 1};
        ASSERT_EQ(DCCOpen(rua, &dcc), RM_DONE);
        ASSERT_EQ(DCCInitChainEx(dcc, DCC_MICROCODE_DEFAULT), RM_DONE);
        EXPECT_EQ(DCCOpenOSDVideoSource(dcc, &profile, &source), c.refused ? RM_FAILED : RM_DONE) << c.what;
        DCCClose(dcc);
        // A process that starts on the damaged memory looks at what the dead
        // ones held, or refuses a header that disagrees with its own view of
        // the object; it must not crash either way.
        run(std::string(CHIP_PEER) + " size - 2>/dev/null", &status);
        EXPECT_EQ(status, c.refused ? 0 : 3) << c.what;

        std::string log = testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_NE(log.find("chip memory header damaged by another process"), std::string::npos) << c.what;
        }
        // The repair is written through this process's own mapping of the
        // same bytes: only the damage has to come from another process, and
        // every process started costs much time on a loaded machine.
        memcpy((char *)chipemu::header() + offset, &saved, 4);
        ASSERT_EQ(RUASetAddressID(rua, a, 0), RM_DONE) << c.what << ": repaired";
    }
    // A peer that claims a larger object while memory is full: the OSD source
    // finds no room instead of being placed past the end of the mapping.
    uint32_t rest = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, chipemu_memory_free(rua));
    ASSERT_NE(rest, 0u);
    blocks.push_back(rest);
    uint32_t saved_size = chipemu::header()->size;
    int status = 0;
    run(std::string(CHIP_PEER) + " scribble " + std::to_string(offsetof(Header, size)) + " 4294963200", &status);
    ASSERT_EQ(status, 0);
    DCC *dcc = nullptr;
    DCCVideoSource *source = nullptr;
    osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 64, 48, 3, 1, 1};
    ASSERT_EQ(DCCOpen(rua, &dcc), RM_DONE);
    ASSERT_EQ(DCCInitChainEx(dcc, DCC_MICROCODE_DEFAULT), RM_DONE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DCCOpenOSDVideoSource(dcc, &profile, &source), RM_FAILED);
    testing::internal::GetCapturedStderr();
    DCCClose(dcc);
    chipemu::header()->size = saved_size;
}

// Injected answers.
using Faults = ChipTest;

TEST_F(Faults, ChosenCallsAnswerTheInjectedStatusAsOftenAsAsked)
{
    uint32_t d = alloc(64);
    bind(3, 16, d);
    GfxFillRecord fill = {0, 0, 1, 1, 0};
    ASSERT_EQ(chipemu_fault_inject("RUASetProperty", GFX_PROP_FILL, RM_PENDING, 2, 1), 0);
    RMstatus expected[] = {RM_DONE, RM_PENDING, RM_PENDING, RM_DONE};
    uint32_t *pixel = (uint32_t *)map(d, 4);
    for (RMstatus e : expected) {
        *pixel = 0x12345678;
        EXPECT_EQ(send(GFX_PROP_FILL, fill), e);
        // A busy engine has not run the record: the caller's retry is its only run.
        EXPECT_EQ(*pixel, e == RM_DONE ? 0u : 0x12345678u);
        // Busy or done, the engine's event follows, so the caller's wait ends.
        RUAEvent ev = {kEngine, RUA_GFX_EVENT_MASK};
        EXPECT_EQ(RUAWaitForMultipleEvents(rua, &ev, 1, 1000000, nullptr), RM_DONE);
    }
    EXPECT_EQ(bind(3, 16, d), RM_DONE) << "other properties are not affected";
    EXPECT_EQ(chipemu_call_count("RUASetProperty", GFX_PROP_FILL), 4u);

    ASSERT_EQ(chipemu_fault_inject("RUALock", 0, RM_FAILED, 3, 0), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(RUALock(rua, d, 4), RM_FAILED);
    EXPECT_EQ(RUALock(rua, d, 4), RM_DONE);

    ASSERT_EQ(chipemu_fault_inject("RUAMap", 0, RM_FAILED, 1, 0), 0);
    EXPECT_EQ(RUAMap(rua, d, 4), nullptr);
    EXPECT_NE(RUAMap(rua, d, 4), nullptr);

    ASSERT_EQ(chipemu_fault_inject("RUAMalloc", 0, RM_FAILED, -1, 0), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 64), 0u);
    chipemu_fault_clear();
    uint32_t a = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 64);
    EXPECT_NE(a, 0u);
    RUAFree(rua, a);
    EXPECT_EQ(chipemu_fault_inject("NoSuchCall", 0, RM_FAILED, 1, 0), -1);
}

// Counting takes no lock: calls from several threads, and a name that is not
// the callers' literal, must still all be counted under the right key.
TEST_F(Faults, CallCountsStayExactAcrossThreadsAndNames)
{
    uint32_t d = alloc(64);
    const int kThreads = 4, kCalls = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; i++) {
                RUALock(rua, d, 4);
                RUAUnLock(rua, d, 4);
            }
        });
    for (auto &t : threads)
        t.join();
    std::string name = "RUALock";  // another address than any literal
    EXPECT_EQ(chipemu_call_count(name.c_str(), 0), uint32_t(kThreads * kCalls));
    EXPECT_EQ(chipemu_call_count("RUAUnLock", 0), uint32_t(kThreads * kCalls));

    chipemu_fault_clear();
    EXPECT_EQ(chipemu_call_count("RUALock", 0), 0u);
    bind(3, 16, d);
    GfxFillRecord fill = {0, 0, 1, 1, 0};
    send(GFX_PROP_FILL, fill);
    send(GFX_PROP_FILL, fill);
    EXPECT_EQ(chipemu_call_count("RUASetProperty", GFX_PROP_FILL), 2u);
    EXPECT_EQ(chipemu_call_count("RUASetProperty", GFX_PROP_BIND_SURFACE), 1u);
    EXPECT_EQ(chipemu_call_count("RUASetProperty", 0), 3u) << "property 0 sums them all";

    // After many calls without rules, a new rule still takes effect at once.
    ASSERT_EQ(chipemu_fault_inject(name.c_str(), 0, RM_FAILED, 1, 0), 0);
    EXPECT_EQ(RUALock(rua, d, 4), RM_FAILED);
    EXPECT_EQ(RUALock(rua, d, 4), RM_DONE);
    EXPECT_EQ(chipemu_call_count("RUALock", 0), 2u);
    EXPECT_EQ(chipemu_call_count("NoSuchCall", 0), 0u);
}

TEST_F(Faults, EnvironmentRulesReachAnotherProcess)
{
    uint32_t d = alloc(64);
    struct {
        const char *rules;
        const char *expected;
    } cases[] = {
        {"RUALock=9x1", "9\n"},
        {"RUALock=7x1+1", "6\n"},        // the skipped call is the first
        {"RUAMap=9,RUALock=11", "11\n"},
        {"garbage,RUALock=7", "7\n"},
    };
    for (const auto &c : cases) {
        int status = 0;
        std::string out =
            run(std::string("CHIPEMU_FAULTS='") + c.rules + "' " + CHIP_PEER + " lock " + hex(d) + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << c.rules;
        EXPECT_EQ(out, c.expected) << c.rules;
    }
}

TEST_F(Faults, PropertyHookSeesEveryRecordBeforeItRuns)
{
    struct Seen {
        std::vector<uint32_t> properties;
        uint32_t first_word = 0;
    } seen;
    chipemu_set_property_hook(
        [](void *user, uint32_t, uint32_t property, const void *record, uint32_t size) {
            Seen *s = (Seen *)user;
            s->properties.push_back(property);
            if (property == GFX_PROP_GLOBAL_ALPHA && size == 8)
                memcpy(&s->first_word, record, 4);
        },
        &seen);
    global_alpha(128);
    chipemu_set_property_hook(nullptr, nullptr);
    global_alpha(-1);
    EXPECT_EQ(seen.properties, (std::vector<uint32_t>{GFX_PROP_GLOBAL_ALPHA, GFX_PROP_GLOBAL_ALPHA_SWITCH}));
    EXPECT_EQ(seen.first_word, 2u);
}

// System, engine-class and display modules.
using Modules = ChipTest;

TEST_F(Modules, EngineCountWorkSizesAndOpeningEveryEngine)
{
    uint32_t in = RUA_MODULE_GFX_CLASS, count = 0;
    ASSERT_EQ(RUAExchangeProperty(rua, RUA_MODULE_SYSTEM, RUA_PROP_SYSTEM_ENGINE_COUNT, &in, 4, &count, 4), RM_DONE);
    EXPECT_GE(count, 2u);
    uint32_t ten = 10;
    RUAGfxWorkSizes sizes = {};
    ASSERT_EQ(RUAExchangeProperty(rua, RUA_MODULE_GFX_CLASS, RUA_PROP_GFX_WORK_SIZES, &ten, 4, &sizes, sizeof sizes),
              RM_DONE);
    EXPECT_GT(sizes.cached_size, 0u);
    uint32_t cached = alloc(sizes.cached_size);
    GfxOpenRecord open = {10, 1, cached, sizes.cached_size, 0, 0};
    for (uint32_t i = 1; i < count; i++)
        EXPECT_EQ(RUASetProperty(rua, RUA_GFX_ENGINE_MODULE(i), GFX_PROP_OPEN, &open, sizeof open, 0), RM_DONE) << i;
    EXPECT_EQ(RUASetProperty(rua, RUA_GFX_ENGINE_MODULE(count), GFX_PROP_OPEN, &open, sizeof open, 0), RM_FAILED);
    GfxOpenRecord bad = {10, 1, 0x100, 64, 0, 0};
    uint32_t zero = 0;
    RUASetProperty(rua, RUA_GFX_ENGINE_MODULE(1), GFX_PROP_CLOSE, &zero, 4, 0);
    EXPECT_EQ(RUASetProperty(rua, RUA_GFX_ENGINE_MODULE(1), GFX_PROP_OPEN, &bad, sizeof bad, 0), RM_FAILED)
        << "work area outside chip memory";
}

TEST_F(Modules, DisplaySettingsReadBackAndSignalTheirUpdateEvent)
{
    uint32_t ten = 10, index = 0;
    ASSERT_EQ(RUAExchangeProperty(rua, RUA_MODULE_MIXER, RUA_PROP_MIXER_INPUT_INDEX, &ten, 4, &index, 4), RM_DONE);
    uint32_t source = RUA_MIXER_SOURCE(index, RUA_MODULE_MIXER);
    RUAEvent ev = {RUA_MODULE_DISPLAY, getDisplayUpdateEvent(source)};
    ASSERT_NE(ev.Mask, 0u);
    ASSERT_EQ(RUAResetEvent(rua, &ev), RM_DONE);
    EXPECT_EQ(RUAWaitForMultipleEvents(rua, &ev, 1, 1000, nullptr), RM_TIMEOUT);
    uint32_t state = 3;
    ASSERT_EQ(RUASetProperty(rua, source, RUA_PROP_SOURCE_STATE, &state, 4, 0), RM_DONE);
    uint32_t got = 0;
    ASSERT_EQ(RUAGetProperty(rua, source, RUA_PROP_SOURCE_STATE, &got, 4), RM_DONE);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(RUAWaitForMultipleEvents(rua, &ev, 1, 1000000, nullptr), RM_DONE);
    EXPECT_EQ(RUAWaitForMultipleEvents(rua, &ev, 1, 1000, nullptr), RM_TIMEOUT) << "an event is consumed by its wait";
    ASSERT_EQ(RUASetProperty(rua, RUA_MODULE_MIXER, RUA_PROP_VALIDATE, nullptr, 0, 0), RM_DONE);
    uint32_t other = 0;
    ASSERT_EQ(RUAGetProperty(rua, RUA_MIXER_SOURCE(index + 5, RUA_MODULE_MIXER), RUA_PROP_SOURCE_STATE, &other, 4),
              RM_DONE);
    EXPECT_EQ(other, 0u) << "settings are per module";
    uint32_t bogus = 99;
    EXPECT_EQ(RUAExchangeProperty(rua, RUA_MODULE_MIXER, RUA_PROP_MIXER_INPUT_INDEX, &bogus, 4, &index, 4), RM_FAILED);
}

TEST(DisplayUpdateEvent, MasksByModuleLowByte)
{
    const uint32_t table[][2] = {{4, 0x100}, {5, 0x200},  {6, 0x400},    {7, 0x800},    {8, 0x1000},
                                 {10, 0x4000}, {12, 0x40}, {14, 0x10},   {15, 0x20},    {16, 0x8000},
                                 {17, 0x10000}, {18, 1},   {19, 2},      {20, 4},       {21, 8},
                                 {9, 0},       {13, 0},    {0x30C, 0x40}, {0x1020A, 0x4000}};
    for (const auto &row : table)
        EXPECT_EQ(getDisplayUpdateEvent(row[0]), row[1]) << row[0];
}

// The display chain as the display set-up drives it.
using DisplayChain = ChipChainTest;

TEST_F(DisplayChain, OsdSourceAllocatesPixelsAndRecordsThemInTheHeader)
{
    struct {
        uint32_t format, bytes;
    } cases[] = {{GFX_COLOR_FORMAT_ARGB8888, 4}, {GFX_COLOR_FORMAT_RGB565, 2}};
    for (const auto &c : cases) {
        uint32_t free_before = chipemu_memory_free(rua);
        osd_profile profile = {1, c.format, 4, 960, 540, 3, 1, 1};
        DCCVideoSource *source = nullptr;
        ASSERT_EQ(DCCOpenOSDVideoSource(dcc, &profile, &source), RM_DONE);
        uint32_t picture = 0, pixels = 0, size = 0, surface = 0;
        ASSERT_EQ(DCCGetOSDSurfaceInfo(dcc, source, nullptr, &surface, nullptr), RM_DONE);
        EXPECT_NE(surface, 0u);
        ASSERT_EQ(DCCGetOSDPictureInfo(source, 0, &picture, &pixels, &size), RM_DONE);
        EXPECT_EQ(size, 960u * 540u * c.bytes);
        EXPECT_NE(RUAMap(rua, pixels, size), nullptr);
        RUAPictureInfo info = {};
        ASSERT_EQ(RUAExchangeProperty(rua, RUA_MODULE_DISPLAY, RUA_PROP_PICTURE_INFO, &picture, 4, &info, sizeof info),
                  RM_DONE);
        EXPECT_EQ(info.pixel_address, pixels);
        EXPECT_EQ(info.width, 960u);
        chipemu_osd_info osd = {};
        ASSERT_EQ(chipemu_get_osd_info(rua, &osd), RM_DONE);
        EXPECT_EQ(osd.pixel_address, pixels);
        EXPECT_EQ(osd.color_format, c.format);
        EXPECT_EQ(osd.owner_pid, getpid());

        uint32_t scaler = 0;
        ASSERT_EQ(DCCGetScalerModuleID(dcc, 0, DCC_SURFACE_OSD, 0, &scaler), RM_DONE);
        ASSERT_EQ(DCCSetSurfaceSource(dcc, scaler, source), RM_DONE);
        RUAScalerInfo si = {};
        ASSERT_EQ(RUAGetProperty(rua, scaler, RUA_PROP_SCALER_INFO, &si, sizeof si), RM_DONE);
        EXPECT_EQ(si.source_address, picture);

        ASSERT_EQ(DCCCloseVideoSource(source), RM_DONE);
        EXPECT_EQ(chipemu_get_osd_info(rua, &osd), RM_FAILED);
        EXPECT_EQ(chipemu_memory_free(rua), free_before);
        ASSERT_EQ(RUAGetProperty(rua, scaler, RUA_PROP_SCALER_INFO, &si, sizeof si), RM_DONE);
        EXPECT_EQ(si.source_address, 0u);
    }
}

// A process that dies holding an engine, blocks and the shown OSD, and is
// never waited for by its parent, holds none of them for the next process.
TEST_F(DisplayChain, WhatADeadProcessHeldIsGivenBackToTheNextOne)
{
    uint32_t free_before = chipemu_memory_free(rua);
    const uint32_t engine = RUA_GFX_ENGINE_MODULE(1);
    uint32_t scaler = 0;
    ASSERT_EQ(DCCGetScalerModuleID(dcc, 0, DCC_SURFACE_OSD, 0, &scaler), RM_DONE);
    // The display goes to the child.
    ASSERT_EQ(DCCClose(dcc), RM_DONE);
    dcc = nullptr;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RUA *own = nullptr;
        DCC *chain = nullptr;
        DCCVideoSource *source = nullptr;
        GfxOpenRecord open = {10, 1, 0, 0, 0, 0};
        osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 720, 480, 3, 1, 1};
        if (RUACreateInstance(&own, 0) != RM_DONE ||
            RUASetProperty(own, engine, GFX_PROP_OPEN, &open, sizeof open, 0) != RM_DONE ||
            RUAMalloc(own, 0, RUA_MEMORY_KIND_GFX, 1 << 20) == 0 || DCCOpen(own, &chain) != RM_DONE ||
            DCCInitChainEx(chain, DCC_MICROCODE_DEFAULT) != RM_DONE ||
            DCCOpenOSDVideoSource(chain, &profile, &source) != RM_DONE ||
            DCCSetSurfaceSource(chain, scaler, source) != RM_DONE)
            _exit(1);
        _exit(0);  // nothing closed or freed, as in a crash
    }
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(info.si_status, 0);
    chipemu_osd_info osd = {};
    ASSERT_EQ(chipemu_get_osd_info(rua, &osd), RM_DONE);
    EXPECT_EQ(osd.owner_pid, child);
    EXPECT_LT(chipemu_memory_free(rua), free_before);

    GfxOpenRecord open = {10, 1, 0, 0, 0, 0};
    EXPECT_EQ(RUASetProperty(rua, engine, GFX_PROP_OPEN, &open, sizeof open, 0), RM_DONE);
    // A process starting on chip memory takes back what the dead one held.
    int status = 0;
    run(std::string(CHIP_PEER) + " size -", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(chipemu_memory_free(rua), free_before);
    EXPECT_EQ(chipemu_get_osd_info(rua, &osd), RM_FAILED);
    RUAScalerInfo si = {};
    ASSERT_EQ(RUAGetProperty(rua, scaler, RUA_PROP_SCALER_INFO, &si, sizeof si), RM_DONE);
    EXPECT_EQ(si.source_address, 0u);
    waitpid(child, nullptr, 0);
}

TEST_F(DisplayChain, RefusesWhatAChipCouldNotShow)
{
    DCCVideoSource *source = nullptr;
    osd_profile bad_format = {1, 7, 4, 960, 540, 3, 1, 1};
    EXPECT_EQ(DCCOpenOSDVideoSource(dcc, &bad_format, &source), RM_FAILED);
    osd_profile empty = {1, 5, 4, 0, 540, 3, 1, 1};
    EXPECT_EQ(DCCOpenOSDVideoSource(dcc, &empty, &source), RM_FAILED);
    DCC *cold = nullptr;
    ASSERT_EQ(DCCOpen(rua, &cold), RM_DONE);
    osd_profile fine = {1, 5, 4, 64, 64, 3, 1, 1};
    EXPECT_EQ(DCCOpenOSDVideoSource(cold, &fine, &source), RM_FAILED) << "chain not initialised";
    EXPECT_EQ(DCCClose(cold), RM_DONE);
    uint32_t scaler = 0;
    EXPECT_EQ(DCCGetScalerModuleID(dcc, 0, 2, 0, &scaler), RM_FAILED);
    EXPECT_EQ(DCCSetStandard(dcc, 0, TV_STANDARD_NONE), RM_FAILED);
    EXPECT_EQ(DCCSetStandard(dcc, 0, TV_STANDARD_NTSC_M), RM_DONE);
}

TEST(SupportFunctions, ParsersKnowNoOptionOfTheirOwn)
{
    display_options d;
    video_options v;
    playback_options p;
    init_display_options(&d);
    init_video_options(&v);
    init_playback_options(&p);
    const char *words[] = {"cmd", "-f", "-gfxdram", "-odump", "x"};
    char *argv[5];
    for (int i = 0; i < 5; i++)
        argv[i] = (char *)words[i];
    for (int i = 1; i < 5; i++) {
        int index = i;
        EXPECT_EQ(parse_playback_cmdline(5, argv, &index, &p), RM_PENDING) << words[i];
        EXPECT_EQ(parse_display_cmdline(5, argv, &index, &d), RM_PENDING) << words[i];
        EXPECT_EQ(parse_video_cmdline(5, argv, &index, &v), RM_PENDING) << words[i];
        EXPECT_EQ(index, i);
    }
    int past = 5;
    EXPECT_EQ(parse_display_cmdline(5, argv, &past, &d), RM_FAILED);
    EXPECT_EQ(d.route, 0u);
    EXPECT_EQ(d.standard, TV_STANDARD_NONE);
    EXPECT_EQ(d.osd_pictures[0].route, 0u);
    EXPECT_EQ(d.osd_pictures[0].window.w, 4096u);
}

TEST_F(DisplayChain, ClearingDisplayOptionsClosesTheContextsSources)
{
    display_options options;
    init_display_options(&options);
    display_status status = {};
    display_context context = {};
    context.rua = rua;
    context.dcc = dcc;
    context.status = &status;
    uint32_t free_before = chipemu_memory_free(rua);
    osd_profile profile = {1, 5, 4, 320, 240, 3, 1, 1};
    ASSERT_EQ(DCCOpenOSDVideoSource(dcc, &profile, &context.osd_sources[0]), RM_DONE);
    ASSERT_EQ(DCCGetScalerModuleID(dcc, 0, DCC_SURFACE_OSD, 0, &status.pictures[0].scaler_id), RM_DONE);
    ASSERT_EQ(DCCSetSurfaceSource(dcc, status.pictures[0].scaler_id, context.osd_sources[0]), RM_DONE);
    status.pictures[0].shown = 1;
    options.standard = TV_STANDARD_720P60;
    EXPECT_EQ(set_component_videomode_from_edmode(&context, &options), RM_DONE);
    ASSERT_EQ(clear_display_options(&context, &options), RM_DONE);
    EXPECT_EQ(context.osd_sources[0], nullptr);
    EXPECT_EQ(status.pictures[0].shown, 0);
    EXPECT_EQ(chipemu_memory_free(rua), free_before);
}

// osdshot reads the shown OSD through the shared header and writes a PNG.
std::vector<uint8_t> read_png(const std::string &path, uint32_t *w, uint32_t *h, int *channels)
{
    std::vector<uint8_t> pixels;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return pixels;
    *channels = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
    image.format = *channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        pixels.clear();
    *w = image.width;
    *h = image.height;
    return pixels;
}

std::string read_file(const std::string &path)
{
    std::string bytes;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        fclose(f);
    }
    return bytes;
}

// The names in a folder but "." and "..", sorted.
std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The folder part of a path.
std::string folder_of_path(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// An ARGB8888 OSD of 64x48 shown through source: its pixels, mapped (size
// bytes), or null.
uint8_t *show_osd(RUA *rua, DCC *dcc, DCCVideoSource **source, uint32_t *size)
{
    osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 64, 48, 3, 1, 1};
    uint32_t pixels = 0;
    if (DCCOpenOSDVideoSource(dcc, &profile, source) != RM_DONE ||
        DCCGetOSDPictureInfo(*source, 0, nullptr, &pixels, size) != RM_DONE)
        return nullptr;
    return RUAMap(rua, pixels, *size);
}

TEST_F(DisplayChain, OsdshotWritesTheShownOsdAsPng)
{
    struct {
        uint32_t format;
        uint32_t color;
        uint8_t expected[4];
        int channels;
    } cases[] = {
        {GFX_COLOR_FORMAT_ARGB8888, 0x80FF4020, {0xFF, 0x40, 0x20, 0x80}, 4},
        {GFX_COLOR_FORMAT_RGB565, 0xFFFF4020, {0xFF, 0x41, 0x21, 0}, 3},
    };
    std::string path = "/tmp/osdshot_test.png";
    for (const auto &c : cases) {
        osd_profile profile = {1, c.format, 4, 64, 48, 3, 1, 1};
        DCCVideoSource *source = nullptr;
        ASSERT_EQ(DCCOpenOSDVideoSource(dcc, &profile, &source), RM_DONE);
        uint32_t pixels = 0;
        ASSERT_EQ(DCCGetOSDPictureInfo(source, 0, nullptr, &pixels, nullptr), RM_DONE);
        set_format(c.format);
        bind(3, 64, pixels);
        ASSERT_EQ(send(GFX_PROP_FILL, GfxFillRecord{0, 0, 64, 48, 0}), RM_DONE);
        ASSERT_EQ(send(GFX_PROP_FILL, GfxFillRecord{10, 5, 20, 7, c.color}), RM_DONE);
        int status = 0;
        run(std::string(OSDSHOT) + " " + path, &status);
        ASSERT_EQ(status, 0);
        uint32_t w = 0, h = 0;
        int channels = 0;
        std::vector<uint8_t> png = read_png(path, &w, &h, &channels);
        ASSERT_FALSE(png.empty());
        ASSERT_EQ(w, 64u);
        ASSERT_EQ(h, 48u);
        ASSERT_EQ(channels, c.channels);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                bool inside = x >= 10 && x < 30 && y >= 5 && y < 12;
                const uint8_t *p = &png[(y * w + x) * channels];
                for (int k = 0; k < channels; k++)
                    ASSERT_EQ(p[k], inside ? c.expected[k] : (k == 3 || c.channels == 3 ? 0 : 0))
                        << x << "," << y << " channel " << k;
            }
        ASSERT_EQ(DCCCloseVideoSource(source), RM_DONE);
    }
    int status = 0;
    {
        // Another process of the user may have scribbled over the header:
        // sizes whose product wraps around 32 bits, or lines shorter than
        // the picture, are refused rather than read by.
        osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 64, 48, 3, 1, 1};
        DCCVideoSource *source = nullptr;
        ASSERT_EQ(DCCOpenOSDVideoSource(dcc, &profile, &source), RM_DONE);
        struct {
            uint32_t width, height, line_length;
        } bad[] = {{64, 0x10000, 0x10000}, {128, 48, 64}};
        for (const auto &b : bad) {
            chipemu_osd_info saved;
            {
                chipemu::HeaderLock lock;
                saved = chipemu::header()->osd;
                chipemu::header()->osd.width = b.width;
                chipemu::header()->osd.height = b.height;
                chipemu::header()->osd.line_length = b.line_length;
            }
            unlink(path.c_str());
            run(std::string(OSDSHOT) + " " + path + " 2>/dev/null", &status);
            {
                chipemu::HeaderLock lock;
                chipemu::header()->osd = saved;
            }
            EXPECT_EQ(status, 1) << b.width << "x" << b.height << " in lines of " << b.line_length;
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "refused before writing anything";
        }
        ASSERT_EQ(DCCCloseVideoSource(source), RM_DONE);
    }
    run(std::string(OSDSHOT) + " " + path + " 2>/dev/null", &status);
    EXPECT_EQ(status, 1) << "no OSD is shown any more";
    run(std::string(OSDSHOT) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 2) << "usage";
}

// A small disk of its own (a tmpfs of 256 KiB, mounted in the tests'
// private mount namespace) with shot.png to be written, and an OSD shown.
class OsdshotOnSmallDisk : public DisplayChain {
protected:
    void SetUp() override
    {
        DisplayChain::SetUp();
        char tmpl[] = "/tmp/osdshot_full.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/shot.png";
        filler = dir + "/filler";
        if (mount("tmpfs", tmpl, "tmpfs", 0, "size=256k") != 0) {
            rmdir(tmpl);
            dir.clear();
            GTEST_SKIP() << "no file system can be mounted here: " << strerror(errno);
        }
        osd = show_osd(rua, dcc, &source_, &size);
        ASSERT_NE(osd, nullptr);
    }
    void TearDown() override
    {
        if (osd)
            RUAUnMap(rua, osd, size);
        if (source_) {
            EXPECT_EQ(DCCCloseVideoSource(source_), RM_DONE);
        }
        if (!dir.empty()) {
            EXPECT_EQ(umount(dir.c_str()), 0);
            rmdir(dir.c_str());
        }
        DisplayChain::TearDown();
    }

    // Runs osdshot on to: its exit status, its messages in *message.
    int shot(const std::string &to, std::string *message)
    {
        int status = 0;
        *message = run(std::string(OSDSHOT) + " " + to + " 2>&1", &status);
        return status;
    }

    // Whether the picture at path is what the OSD shows.
    bool shows_the_osd()
    {
        uint32_t w = 0, h = 0;
        int channels = 0;
        std::vector<uint8_t> png = read_png(path, &w, &h, &channels);
        bool same = png.size() == size;
        for (uint32_t i = 0; same && i < size; i += 4) // RGBA from the words' bytes B, G, R, A
            same = png[i] == osd[i + 2] && png[i + 1] == osd[i + 1] && png[i + 2] == osd[i] &&
                   png[i + 3] == osd[i + 3];
        return same;
    }

    // Fills the OSD with one value, or with noise, which makes a PNG larger
    // than a write buffer; each time different.
    void paint(bool noise)
    {
        for (uint32_t i = 0; i < size; i++) {
            if (noise || i == 0)
                seed_ = seed_ * 1103515245u + 12345u;
            osd[i] = (uint8_t)(seed_ >> 16);
        }
    }

    // Fills the disk: filler grows until no more fits.
    void fill_disk()
    {
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }

    std::string dir, path, filler;
    uint8_t *osd = nullptr;
    uint32_t size = 0;

private:
    DCCVideoSource *source_ = nullptr;
    uint32_t seed_ = 1;
};

// A picture is replaced only by a whole one: on a full disk osdshot fails
// with the system's reason and leaves the picture it would have replaced as
// it was, and no file of its own; with room again the new picture takes its
// place, with the old one's mode. A full device is written as it is.
TEST_F(OsdshotOnSmallDisk, FullDiskKeepsThePictureItReplaces)
{
    struct {
        const char *what;
        bool noise; // the new picture
    } cases[] = {{"a larger picture", true}, {"a picture as small", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        paint(false);
        std::string message;
        ASSERT_EQ(shot(path, &message), 0) << message;
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        const std::string before = read_file(path);
        ASSERT_GT(before.size(), 8u);
        paint(c.noise);

        ASSERT_NO_FATAL_FAILURE(fill_disk());
        EXPECT_EQ(shot(path, &message), 1);
        EXPECT_EQ(message, "osdshot: cannot write " + path + ": " + strerror(ENOSPC) + "\n");
        const std::string after = read_file(path);
        EXPECT_TRUE(after == before) << "the picture it would have replaced is now " << after.size()
                                     << " bytes, not " << before.size();
        EXPECT_EQ(files_in(dir), (std::vector<std::string>{"filler", "shot.png"}));

        ASSERT_EQ(unlink(filler.c_str()), 0);
        ASSERT_EQ(shot(path, &message), 0) << message;
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"shot.png"});
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_TRUE(shows_the_osd()) << "the new picture";
    }
    // Through a symbolic link the picture it names is replaced; the link stays.
    ASSERT_EQ(symlink("shot.png", (dir + "/link.png").c_str()), 0);
    paint(false);
    std::string message;
    EXPECT_EQ(shot(dir + "/link.png", &message), 0) << message;
    struct stat link;
    ASSERT_EQ(lstat((dir + "/link.png").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"link.png", "shot.png"}));
    EXPECT_TRUE(shows_the_osd());

    EXPECT_EQ(shot("/dev/full", &message), 1);
    EXPECT_EQ(message, std::string("osdshot: cannot write /dev/full: ") + strerror(ENOSPC) + "\n");
}

// Where osdshot writes in place (the folder takes no new file, or the picture
// is another user's), a disk too full for the new picture fails before the
// old one is touched; one that the old picture's room holds is written
// whole, without the old picture's tail. The same on a file system that
// takes no fallocate, where the room is had by writing.
TEST_F(OsdshotOnSmallDisk, InPlaceOnAFullDiskKeepsTheOldPicture)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv, to drop root's permission overrides";
    const std::string reference = "/tmp/osdshot_reference.png";
    const std::string user = "setpriv --bounding-set=-dac_override,-dac_read_search,-fowner,-chown ";
    struct {
        const char *what;
        mode_t folder;
        uid_t owner;  // the picture's; 0: the user's
        bool larger;  // the new picture larger than the old one
    } cases[] = {
        {"a folder that takes no new file, a larger picture", 0555, 0, true},
        {"a folder that takes no new file, a smaller picture", 0555, 0, false},
        {"another user's picture, a larger picture", 0755, 65534, true},
        {"another user's picture, a smaller picture", 0755, 65534, false},
    };
    for (bool fallocate : {true, false})
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (fallocate ? "" : ", no fallocate"));
        std::string message;
        paint(!c.larger);
        ASSERT_EQ(shot(path, &message), 0) << message;
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        if (c.owner != 0) {
            ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        }
        const std::string before = read_file(path);
        paint(c.larger);
        ASSERT_EQ(shot(reference, &message), 0) << message;
        const std::string want = read_file(reference);
        ASSERT_EQ(want.size() > before.size(), c.larger) << want.size() << " bytes after " << before.size();
        ASSERT_NO_FATAL_FAILURE(fill_disk());
        ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
        int status = 0;
        const std::string command = "cd " + dir + " && " + user + OSDSHOT + " shot.png 2>&1";
        message = fallocate ? run(command, &status) : run_without_fallocate(command, &status);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        const std::string after = read_file(path);
        if (c.larger) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(message, std::string("osdshot: cannot write shot.png: ") + strerror(ENOSPC) + "\n");
            EXPECT_TRUE(after == before) << "the old picture is now " << after.size() << " bytes, not "
                                         << before.size();
        } else {
            EXPECT_EQ(status, 0) << message;
            EXPECT_TRUE(after == want) << "the new picture is " << after.size() << " bytes, not " << want.size();
        }
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner) << "written in place";
        EXPECT_EQ(files_in(dir), (std::vector<std::string>{"filler", "shot.png"}));
        ASSERT_EQ(unlink(filler.c_str()), 0);
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    unlink(reference.c_str());
}

// osdshot writes what the user may write and nothing else: a picture whose
// mode forbids writing stays as it is, one that may be written is written
// even in a folder that takes no new file, and keeps its owner, and a write
// past the file size limit fails with the reason like any failed write. No
// file of its own is left behind. The path has no folder part: the current
// one is meant.
TEST_F(DisplayChain, OsdshotWritesWhatTheUserMayWrite)
{
    // Root is held to the files' modes by dropping its overrides.
    std::string user;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "root, and no setpriv to drop its permission overrides";
        user = "setpriv --bounding-set=-dac_override,-dac_read_search,-fowner,-chown ";
    }
    DCCVideoSource *source = nullptr;
    uint32_t size = 0;
    uint8_t *osd = show_osd(rua, dcc, &source, &size);
    ASSERT_NE(osd, nullptr);
    uint32_t seed = 7; // noise: a PNG of several KiB
    for (uint32_t i = 0; i < size; i++)
        osd[i] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
    const std::string old = "the picture before";
    struct {
        const char *what;
        mode_t file;     // the picture's mode; 0: there is none
        uid_t owner;     // another user's picture (only root can make one); 0: the user's
        mode_t folder;
        const char *limit; // a file size limit in KiB, or none
        const char *fails; // the reason given, or none: the new picture is there
    } cases[] = {
        {"a picture that may not be written", 0444, 0, 0755, nullptr, "Permission denied"},
        {"a picture in a folder that takes no new file", 0644, 0, 0555, nullptr, nullptr},
        {"no picture, in a folder that takes no new file", 0, 0, 0555, nullptr, "Permission denied"},
        {"another user's picture that may be written", 0666, 65534, 0755, nullptr, nullptr},
        {"a picture larger than the file size limit", 0644, 0, 0755, "1", "File too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char tmpl[] = "/tmp/osdshot_may.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl, path = dir + "/shot.png";
        if (c.file != 0) {
            FILE *f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fputs(old.c_str(), f);
            fclose(f);
            ASSERT_EQ(chmod(path.c_str(), c.file), 0);
        }
        if (c.owner != 0 && (geteuid() != 0 || chown(path.c_str(), c.owner, c.owner) != 0)) {
            unlink(path.c_str());
            rmdir(tmpl);
            continue;
        }
        ASSERT_EQ(chmod(tmpl, c.folder), 0);
        int status = 0;
        const std::string message =
            run("cd " + dir + " && " + (c.limit ? std::string("ulimit -f ") + c.limit + " && " : "") + user +
                    OSDSHOT + " shot.png 2>&1",
                &status);
        ASSERT_EQ(chmod(tmpl, 0755), 0);
        uint32_t w = 0, h = 0;
        int channels = 0;
        if (c.fails) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(message, std::string("osdshot: cannot write shot.png: ") + c.fails + "\n");
            const std::string now = read_file(path);
            EXPECT_TRUE(now == (c.file != 0 ? old : "")) << "the picture is now " << now.size() << " bytes";
        } else {
            EXPECT_EQ(status, 0) << message;
            EXPECT_EQ(read_png(path, &w, &h, &channels).size(), size);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.owner != 0 ? c.owner : geteuid());
        }
        EXPECT_EQ(files_in(dir), c.file != 0 ? std::vector<std::string>{"shot.png"} : std::vector<std::string>{});
        unlink(path.c_str());
        rmdir(tmpl);
    }
    RUAUnMap(rua, osd, size);
    ASSERT_EQ(DCCCloseVideoSource(source), RM_DONE);
}

// osdshot run with its pause seam: it stops half-way through writing its
// temporary file until released.
class PausedShot {
public:
    explicit PausedShot(const std::string &fifo) : fifo_(fifo) {}
    ~PausedShot()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0)
            close(pidfd_);
    }

    // Starts osdshot on path, with the stop signals as a new process has them.
    void start(const std::string &path)
    {
        // Made before fork: the child only calls what is safe there.
        const std::string pause = std::string(CHIPEMU_OSDSHOT_PAUSE_ENV) + "=" + fifo_;
        std::vector<char *> env{const_cast<char *>(pause.c_str())};
        for (char **e = environ; *e; e++)
            env.push_back(*e);
        env.push_back(nullptr);
        char *const argv[] = {const_cast<char *>(OSDSHOT), const_cast<char *>(path.c_str()), nullptr};
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGTERM, SIGINT, SIGHUP})
                signal(sig, SIG_DFL);
            execve(OSDSHOT, argv, env.data());
            _exit(127);
        }
        pidfd_ = (int)syscall(SYS_pidfd_open, pid_, 0);
        ASSERT_GE(pidfd_, 0) << strerror(errno);
    }

    // Waits until osdshot has paused: the path of the file it writes, or ""
    // when it ended first.
    std::string paused()
    {
        int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string name;
        // A FIFO that no writer has opened yet is not at its end.
        for (bool done = fd < 0; !done;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {pidfd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[0].revents != 0) {
                char buf[256];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    name.append(buf, (size_t)n);
                done = n == 0;
            } else if (fds[1].revents != 0) {
                name.clear();
                done = true;
            }
        }
        if (fd >= 0)
            close(fd);
        return name;
    }

    // Lets a paused osdshot go on.
    void release()
    {
        int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
    }

    // Waits for osdshot's end: its wait status.
    int wait()
    {
        int status = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    void signal_it(int sig) { kill(pid_, sig); }

private:
    std::string fifo_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// An OSD shown, a folder for the pictures and a FIFO beside it for
// osdshot's pause seam.
class OsdshotRun : public DisplayChain {
protected:
    void SetUp() override
    {
        DisplayChain::SetUp();
        osd_ = show_osd(rua, dcc, &source_, &size_);
        ASSERT_NE(osd_, nullptr);
        memset(osd_, 0x5A, size_);
        char tmpl[] = "/tmp/osdshot_temp.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fifo = dir + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        unlink(fifo.c_str());
        if (!dir.empty()) {
            EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
        }
        if (osd_)
            RUAUnMap(rua, osd_, size_);
        if (source_) {
            EXPECT_EQ(DCCCloseVideoSource(source_), RM_DONE);
        }
        DisplayChain::TearDown();
    }

    // Starts shot on the folder's file name and waits until it pauses: the
    // path of its temporary file, "" (a failure) when it ended first.
    std::string paused(PausedShot *shot, const std::string &name)
    {
        shot->start(dir + "/" + name);
        if (HasFatalFailure())
            return "";
        std::string temp = shot->paused();
        EXPECT_NE(temp, "") << "osdshot ended before writing";
        return temp;
    }

    std::string dir, fifo;

private:
    DCCVideoSource *source_ = nullptr;
    uint8_t *osd_ = nullptr;
    uint32_t size_ = 0;
};

// A SIGTERM, SIGINT or SIGHUP while osdshot writes its temporary file removes
// that file before osdshot ends by the signal; the picture it would have
// replaced stays as it was.
TEST_F(OsdshotRun, StoppedBySignalLeavesNoTemporaryFile)
{
    const std::string path = dir + "/shot.png";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("the picture before", f);
    fclose(f);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        PausedShot shot(fifo);
        const std::string temp = paused(&shot, "shot.png");
        ASSERT_NE(temp, "");
        EXPECT_EQ(folder_of_path(temp), dir);
        EXPECT_EQ(access(temp.c_str(), F_OK), 0) << temp << " is being written";
        shot.signal_it(sig);
        const int status = shot.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"shot.png"});
        EXPECT_EQ(read_file(path), "the picture before");
    }
}

// The temporary file of a run that was killed is removed by the next run in
// its folder, with the files of other runs that have ended; a file whose
// writer may still run, or whose writer cannot be told, stays.
TEST_F(OsdshotRun, RemovesTheTemporaryFilesOfRunsThatEnded)
{
    PausedShot killed(fifo);
    const std::string left = paused(&killed, "shot.png");
    ASSERT_NE(left, "");
    killed.signal_it(SIGKILL);
    killed.wait();
    ASSERT_EQ(access(left.c_str(), F_OK), 0) << "a killed run leaves its file";

    // A process that has ended, for its id.
    pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const uint64_t ns = chipemu::pid_namespace();
    const uint64_t start = chipemu::process_start_time(getpid(), ns);
    ASSERT_NE(start, 0u) << "this process's start time cannot be read";
    // This machine's boot; another machine that shares the folder has its
    // own, while its first PID namespace has the same number as this one's.
    std::string boot;
    for (char ch : read_file("/proc/sys/kernel/random/boot_id"))
        if (isxdigit((unsigned char)ch))
            boot += (char)tolower((unsigned char)ch);
    ASSERT_EQ(boot.size(), 32u) << "this machine's boot cannot be read";
    std::string other_boot = boot;
    other_boot[0] = boot[0] == 'f' ? 'e' : 'f';
    auto name = [&](long long pid, unsigned long long start, unsigned long long ns, const char *suffix,
                    const std::string &machine = "") {
        return ".osdshot." + std::to_string(pid) + "-" + std::to_string(start) + "-" + std::to_string(ns) + "-" +
               (machine.empty() ? boot : machine) + "." + suffix;
    };
    const struct {
        const char *what;
        std::string name;
        bool removed;
    } cases[] = {
        {"a run that has ended", name(ended, 0, ns, "Ab12Cd"), true},
        {"a run whose id a later process took", name(getpid(), start + 1, ns, "Ab12Cd"), true},
        {"a run that goes on", name(getpid(), start, ns, "Ab12Cd"), false},
        {"a run that goes on, its start unknown", name(getpid(), 0, ns, "Ab12Cd"), false},
        {"a run of another PID namespace", name(ended, 0, ns + 1, "Ab12Cd"), false},
        {"a run of another machine, with the ids of a run ended here", name(ended, 0, ns, "Ab12Cd", other_boot),
         false},
        {"a run of a machine that could not tell its boot", name(ended, 0, ns, "Ab12Cd", "0"), false},
        {"a name without its writer", ".osdshot.Ab12Cd", false},
        {"a name without its machine", ".osdshot." + std::to_string(ended) + "-0-" + std::to_string(ns) + ".Ab12Cd",
         false},
        {"a name too long for one", name(ended, 0, ns, "Ab12Cd7"), false},
        {"an id that is no number", ".osdshot.x" + name(ended, 0, ns, "Ab12Cd").substr(9), false},
    };
    for (const auto &c : cases) {
        FILE *f = fopen((dir + "/" + c.name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << c.what;
        fclose(f);
    }
    const std::string folder_named = name(ended, 0, ns, "Zz99Yy");
    ASSERT_EQ(mkdir((dir + "/" + folder_named).c_str(), 0755), 0);

    int status = 0;
    const std::string message = run(std::string(OSDSHOT) + " " + dir + "/next.png 2>&1", &status);
    ASSERT_EQ(status, 0) << message;
    EXPECT_NE(access(left.c_str(), F_OK), 0) << "the killed run's file";
    for (const auto &c : cases)
        EXPECT_EQ(access((dir + "/" + c.name).c_str(), F_OK) != 0, c.removed) << c.what << ": " << c.name;
    EXPECT_EQ(access((dir + "/" + folder_named).c_str(), F_OK), 0) << "a folder is no temporary file";
    EXPECT_EQ(access((dir + "/next.png").c_str(), F_OK), 0);
}

// The pause seam takes nothing but a FIFO: a regular file named by its
// variable is neither written nor waited on, and osdshot writes its picture.
TEST_F(OsdshotRun, PauseSeamLeavesAnythingButAFifoAlone)
{
    const std::string other = dir + ".other";
    const std::string text = "a file of the user's, not osdshot's to write";
    FILE *f = fopen(other.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    int status = 0;
    const std::string message = run(std::string(CHIPEMU_OSDSHOT_PAUSE_ENV) + "=" + other + " " + OSDSHOT + " " +
                                        dir + "/shot.png 2>&1",
                                    &status);
    EXPECT_EQ(status, 0) << message;
    EXPECT_EQ(read_file(other), text);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"shot.png"});
    unlink(other.c_str());
}

// A run that writes while another is half-way through keeps the other's
// temporary file, and the other finishes its picture.
TEST_F(OsdshotRun, KeepsTheTemporaryFileOfARunThatGoesOn)
{
    PausedShot first(fifo);
    const std::string temp = paused(&first, "first.png");
    ASSERT_NE(temp, "");
    int status = 0;
    const std::string message = run(std::string(OSDSHOT) + " " + dir + "/second.png 2>&1", &status);
    EXPECT_EQ(status, 0) << message;
    EXPECT_EQ(access(temp.c_str(), F_OK), 0) << "the first run's file while it writes";
    first.release();
    status = first.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"first.png", "second.png"}));
    EXPECT_TRUE(read_file(dir + "/first.png") == read_file(dir + "/second.png")) << "the first picture is whole";
}

}  // namespace
