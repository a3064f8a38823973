// A display owner that is killed and started again, as the box's supervisor
// does after a crash. Chip memory outlives the dead process: its blocks, the
// engine it had open, the OSD it showed, the chip-memory lock or the graphics
// semaphore it held must neither stop the next owner from starting and
// drawing nor use chip memory up over many such cycles. A dead process stays
// in the process table until its parent waits for it (or for ever, when its
// parent is gone and nothing reaps orphans): it counts as dead all the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "QVMemManager.h"
#include "chipemu_internal.h"
#include "chipemu_test.h"
#include "gfx_test_util.h"

namespace {

enum class Death { DuringStart, AfterStart, HoldingSemaphore, HoldingChipLock };

struct DeathCase {
    const char* name;
    Death death;
    bool reaped; // waited for before the next start, or left in the process table
};

void PrintTo(const DeathCase& c, std::ostream* os)
{
    *os << c.name;
}

const DeathCase kDeaths[] = {
    {"DuringStart", Death::DuringStart, false},
    {"AfterStart", Death::AfterStart, false},
    {"AfterStartReaped", Death::AfterStart, true},
    {"HoldingSemaphore", Death::HoldingSemaphore, false},
    {"HoldingChipLock", Death::HoldingChipLock, false},
    {"HoldingChipLockReaped", Death::HoldingChipLock, true},
};

// Fills part of the OSD with the engine and reads it back from chip memory.
bool drawsOnOsd(uint32_t argb)
{
    QVGfxObject* gfx = QVgetGfxObject();
    if (!gfx)
        return false;
    GfxSurfaceRecord bind = {};
    bind.surface = GFX_SURFACE_DESTINATION;
    bind.line_length = 960;
    bind.address = gfx->getOsdAddr(0);
    GfxFillRecord fill = {40, 30, 8, 4, argb};
    QVgfxSendsSemP();
    bool ok = gfx->gfxCommand(GFX_PROP_BIND_SURFACE, &bind, sizeof bind) == 6 &&
              gfx->gfxCommand(GFX_PROP_FILL, &fill, sizeof fill) == 6;
    QVgfxSendsSemV();
    if (!ok)
        return false;
    auto inside = gfxtest::readChip(gfx->getRUA(), gfx->getOsdAddr(0) + (31 * 960 + 41) * 4, 4);
    auto outside = gfxtest::readChip(gfx->getRUA(), gfx->getOsdAddr(0) + (31 * 960 + 48) * 4, 4);
    uint32_t in = 0, out = 1;
    if (inside.size() != 4 || outside.size() != 4)
        return false;
    memcpy(&in, inside.data(), 4);
    memcpy(&out, outside.data(), 4);
    return in == argb && out == 0;
}

// What a display owner does after its start: draws and takes memory.
bool drawsAndAllocates(uint32_t argb)
{
    unsigned int key = QVmalloc(0x100000, QV_MEM_PINNED, "window");
    void* p = key ? QVlockRua(key) : nullptr;
    if (p) {
        memset(p, 0x5A, 0x100000);
        QVunlockRua(key);
    }
    return drawsOnOsd(argb) && p != nullptr;
}

void dieAtSurfaceFormat(void*, uint32_t, uint32_t property, const void*, uint32_t)
{
    if (property == GFX_PROP_SURFACE_FORMAT)
        raise(SIGKILL);
}

// Body of the owner that is killed: tells the parent it reached its point of
// death through fd, then waits to be killed. Exit codes name what failed.
[[noreturn]] void ownerThatDies(Death death, int fd)
{
    if (death == Death::DuringStart) {
        // The OSD, the pool and the engine are open; the engine's surfaces
        // not yet described.
        chipemu_set_property_hook(dieAtSurfaceFormat, nullptr);
        QVGfxInit0();
        _exit(20);
    }
    if (QVGfxInit0() != 6)
        _exit(21);
    if (!drawsAndAllocates(0xFF203040))
        _exit(22);
    if (death == Death::HoldingSemaphore)
        QVgfxSendsSemP();
    if (death == Death::HoldingChipLock)
        new chipemu::HeaderLock();  // held until the process dies
    char c = 'k';
    if (write(fd, &c, 1) != 1)
        _exit(23);
    for (;;)
        pause();
}

// Starts the owner in a child and kills it at its point; true when it died
// by the signal where it was meant to. Unless reaped, the dead child is left
// unwaited for, its pid added to zombies.
bool killOwner(Death death, bool reaped, std::vector<pid_t>& zombies)
{
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        ownerThatDies(death, ready[1]);
    }
    close(ready[1]);
    if (child < 0) {
        close(ready[0]);
        return false;
    }
    char c = 0;
    if (death != Death::DuringStart && read(ready[0], &c, 1) == 1)
        kill(child, SIGKILL);
    close(ready[0]);
    siginfo_t info = {};
    if (waitid(P_PID, child, &info, WEXITED | (reaped ? 0 : WNOWAIT)) != 0)
        return false;
    if (!reaped)
        zombies.push_back(child);
    bool killed = info.si_code == CLD_KILLED && info.si_status == SIGKILL;
    EXPECT_TRUE(killed) << "the owner ended before its point of death with " << info.si_status;
    return killed;
}

void reap(std::vector<pid_t>& zombies)
{
    for (pid_t pid : zombies)
        waitpid(pid, nullptr, 0);
    zombies.clear();
}

// Starts the owner again in a fresh child, draws, takes memory and exits
// cleanly; 0, or the code of the step that failed. markerLeft: the dead
// owner had made its marker, which stays; it only adds a log line (an owner
// makes it once the OSD is its own, late in its start).
int restartOwner(uint32_t argb, bool markerLeft = true)
{
    pid_t child = fork();
    if (child == 0) {
        if (gfxtest::fileExists("/tmp/QVGfxInit") != markerLeft)
            _exit(5);
        if (QVGfxInit0() != 6)
            _exit(1);
        if (QVgetGfxObject()->getGfx() != RUA_GFX_ENGINE_MODULE(0))
            _exit(2);  // every engine is free again: the first one is taken
        if (!drawsAndAllocates(argb))
            _exit(3);
        if (semctl(semget(123, 1, 0), 0, GETVAL) != 1)
            _exit(4);
        QVGfxExit();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Free chip memory as a newly started process sees it.
uint32_t chipMemoryFree()
{
    RUA* rua = nullptr;
    if (RUACreateInstance(&rua, 0) != RM_DONE)
        return 0;
    uint32_t free = chipemu_memory_free(rua);
    RUADestroyInstance(rua);
    return free;
}

class OwnerRestart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A chip memory just large enough for two owners at once: what a dead
        // owner kept and was not taken back soon runs out.
        setenv(CHIPEMU_MEMORY_SIZE_ENV, "0x2400000", 1);
        if (sFreeAtBoot == 0)
            sFreeAtBoot = chipMemoryFree();
    }
    void TearDown() override { reap(zombies); }

    static uint32_t sFreeAtBoot;
    std::vector<pid_t> zombies;
};

uint32_t OwnerRestart::sFreeAtBoot = 0;

class OwnerRestartTest : public OwnerRestart, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(OwnerRestartTest, NextOwnerStartsAndDrawsAfterAKill)
{
    ASSERT_NE(sFreeAtBoot, 0u);
    ASSERT_TRUE(killOwner(GetParam().death, GetParam().reaped, zombies));
    EXPECT_EQ(restartOwner(0xFF00FF00, GetParam().death != Death::DuringStart), 0);
    // What the dead owner held is back once a new owner started and left.
    EXPECT_EQ(chipMemoryFree(), sFreeAtBoot);
}

INSTANTIATE_TEST_SUITE_P(Deaths, OwnerRestartTest, ::testing::ValuesIn(kDeaths), gfxtest::CaseName());

// Two owners die in each cycle, one after the other, before the next start:
// more than the engines and the chip memory could hold at once.
TEST_F(OwnerRestart, RepeatedCrashesUseNeitherEnginesNorChipMemoryUp)
{
    ASSERT_NE(sFreeAtBoot, 0u);
    const size_t n = sizeof kDeaths / sizeof kDeaths[0];
    for (size_t cycle = 0; cycle < 20; cycle++) {
        const DeathCase& first = kDeaths[cycle % n];
        const DeathCase& second = kDeaths[(cycle + 1) % n];
        ASSERT_TRUE(killOwner(first.death, first.reaped, zombies)) << "cycle " << cycle << " " << first.name;
        ASSERT_TRUE(killOwner(second.death, second.reaped, zombies)) << "cycle " << cycle << " " << second.name;
        ASSERT_EQ(restartOwner(0xFF000000u | uint32_t(cycle)), 0) << "cycle " << cycle;
    }
    EXPECT_EQ(chipMemoryFree(), sFreeAtBoot);
}

// A display owner in a child that writes its start's status to started and
// stops with QVGfxExit once stop is closed; its exit status is 0 when it
// started.
struct OwnerChild {
    pid_t pid = -1;
    int started = -1, stop = -1;

    bool fork()
    {
        int s[2], e[2];
        if (pipe2(s, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            close(s[0]);
            close(e[1]);
            int status = QVGfxInit0();
            if (write(s[1], &status, sizeof status) != sizeof status)
                _exit(1);
            char c;
            while (read(e[0], &c, 1) > 0) {
            }
            QVGfxExit();
            _exit(status == 6 ? 0 : 1);
        }
        close(s[1]);
        close(e[0]);
        started = s[0];
        stop = e[1];
        return pid > 0;
    }
    // Its start's status, -1 when it told none.
    int status()
    {
        int status = -1;
        return read(started, &status, sizeof status) == (ssize_t)sizeof status ? status : -1;
    }
    int finish()
    {
        close(stop);
        close(started);
        int status = -1;
        waitpid(pid, &status, 0);
        return status;
    }
};

int semaphoreWaiters(int sem)
{
    return semctl(sem, 0, GETNCNT);
}

void semaphoreOp(int sem, short op)
{
    struct sembuf b = {0, op, SEM_UNDO};
    ASSERT_EQ(semop(sem, &b, 1), 0);
}

// A client holds the graphics semaphore while the owner dies and the next one
// starts. The next owner's start leaves the holder's take alone (it waits for
// it where it needs the semaphore), and once the holder gives it back the
// semaphore is free once: no two processes can hold it together.
TEST_F(OwnerRestart, SemaphoreHeldOverARestartStaysHeld)
{
    ASSERT_TRUE(killOwner(Death::AfterStart, true, zombies));
    int sem = semget(123, 1, 0);
    ASSERT_GE(sem, 0);
    semaphoreOp(sem, -1);
    OwnerChild next;
    ASSERT_TRUE(next.fork());
    // Until the next owner has started or waits for the semaphore.
    struct pollfd p = {next.started, POLLIN, 0};
    for (int i = 0; i < 2000 && poll(&p, 1, 10) == 0 && semaphoreWaiters(sem) == 0; i++) {
    }
    EXPECT_EQ(semctl(sem, 0, GETVAL), 0) << "the next owner's start freed a semaphore that is held";
    semaphoreOp(sem, 1);
    EXPECT_EQ(next.status(), 6);
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1) << "free twice after one give";
    EXPECT_EQ(next.finish(), 0);
}

// A client that starts before any display owner makes the semaphore (value
// 0) and waits in its first take: the owner's start sets the value, and the
// client goes on.
TEST_F(OwnerRestart, ClientThatCameFirstGoesOnOnceTheOwnerStarts)
{
    int old = semget(123, 1, 0);
    if (old >= 0) {
        ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
    }
    pid_t client = fork();
    if (client == 0) {
        int sem = semget(123, 1, IPC_CREAT | 0600);
        struct sembuf take = {0, -1, SEM_UNDO}, give = {0, 1, SEM_UNDO};
        _exit(sem >= 0 && semop(sem, &take, 1) == 0 && semop(sem, &give, 1) == 0 ? 0 : 1);
    }
    ASSERT_GT(client, 0);
    int sem = -1;
    for (int i = 0; i < 2000 && ((sem = semget(123, 1, 0)) < 0 || semaphoreWaiters(sem) == 0); i++)
        usleep(1000);
    ASSERT_EQ(semaphoreWaiters(sem), 1) << "the client does not wait for the owner";
    OwnerChild owner;
    ASSERT_TRUE(owner.fork());
    EXPECT_EQ(owner.status(), 6);
    int status = -1;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
    EXPECT_EQ(owner.finish(), 0);
}

} // namespace
