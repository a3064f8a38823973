// What a process holds of the chip (blocks, the shown OSD, engines) is given
// back by others only once that process has ended: not while a thread of it
// outlives its main thread, never by a process in another PID namespace,
// which cannot see it. And the engines are enough for every client the pool
// can hold; the open beyond the last says what ran out.
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "chip_fixture.h"
#include "chipemu_internal.h"
#include "process_state.h"

namespace {

int run(const std::string &command)
{
    int rc = system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

const uint32_t kOtherEngine = RUA_GFX_ENGINE_MODULE(1);
const GfxOpenRecord kOpen = {10, 1, 0, 0, 0, 0};

class ChipHolders : public ChipChainTest {
protected:
    // A second instance of this process asks for the engine: refused while
    // any live process holds it.
    RMstatus open_elsewhere(uint32_t engine)
    {
        RUA *other = nullptr;
        if (RUACreateInstance(&other, 0) != RM_DONE)
            return RM_NOT_SUPPORTED;
        RMstatus status = RUASetProperty(other, engine, GFX_PROP_OPEN, &kOpen, sizeof kOpen, 0);
        RUADestroyInstance(other);
        return status;
    }

    // A process starting on chip memory gives back what ended processes held.
    void start_another() { ASSERT_EQ(run(std::string(CHIP_PEER) + " size - >/dev/null"), 0); }

    // The display is the process's that has the chain open: this one leaves
    // it to the process under test.
    void leave_display()
    {
        ASSERT_EQ(DCCClose(dcc), RM_DONE);
        dcc = nullptr;
    }
};

// Takes the display and shows a small OSD, as a display owner does.
bool show_osd(RUA *rua)
{
    DCC *chain = nullptr;
    DCCVideoSource *source = nullptr;
    osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 64, 48, 3, 1, 1};
    return DCCOpen(rua, &chain) == RM_DONE && DCCInitChainEx(chain, DCC_MICROCODE_DEFAULT) == RM_DONE &&
           DCCOpenOSDVideoSource(chain, &profile, &source) == RM_DONE;
}

TEST_F(ChipHolders, AProcessWhoseMainThreadEndedHoldsOnUntilItsLastThreadEnds)
{
    leave_display();
    const uint32_t free_before = chipemu_memory_free(rua);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char ok = RUASetProperty(rua, kOtherEngine, GFX_PROP_OPEN, &kOpen, sizeof kOpen, 0) == RM_DONE &&
                  RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 1 << 20) != 0 && show_osd(rua);
        pthread_t worker;
        // The last thread ends the process when told to.
        // (The descriptor goes by value: the main thread's stack ends with it.)
        auto wait_for_go = [](void *fd) -> void * {
            char c;
            if (read((int)(intptr_t)fd, &c, 1) < 0)
                _exit(2);
            _exit(0);
        };
        if (!ok || pthread_create(&worker, nullptr, wait_for_go, (void *)(intptr_t)go[0]) != 0 ||
            write(ready[1], &ok, 1) != 1)
            _exit(1);
        // The main thread alone ends (pthread_exit would unwind through the
        // test framework, which takes that for an exception).
        syscall(SYS_exit, 0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    for (int i = 0; i < 12000 && process_state(child) != 'Z'; i++)
        usleep(5000);
    ASSERT_EQ(process_state(child), 'Z');
    const uint32_t held_free = chipemu_memory_free(rua);
    EXPECT_LT(held_free, free_before);

    start_another();
    EXPECT_EQ(chipemu_memory_free(rua), held_free) << "blocks of a running process were given back";
    chipemu_osd_info osd = {};
    EXPECT_EQ(chipemu_get_osd_info(rua, &osd), RM_DONE) << "the OSD of a running process was taken from it";
    EXPECT_EQ(osd.owner_pid, child);
    EXPECT_EQ(open_elsewhere(kOtherEngine), RM_FAILED) << "the engine of a running process was taken from it";

    // Its last thread ends; nobody waits for it yet.
    ASSERT_EQ(write(go[1], "x", 1), 1);
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_status, 0);
    start_another();
    EXPECT_EQ(chipemu_memory_free(rua), free_before);
    EXPECT_EQ(chipemu_get_osd_info(rua, &osd), RM_FAILED);
    EXPECT_EQ(open_elsewhere(kOtherEngine), RM_DONE);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
}

// A process started in a PID namespace of its own sees none of this
// process's ids: it takes nothing of what this process holds for given back.
TEST_F(ChipHolders, AProcessInAnotherPidNamespaceReapsNothingOfThisOne)
{
    if (run("/usr/bin/unshare --pid --fork true 2>/dev/null") != 0)
        GTEST_SKIP() << "no PID namespaces here";
    DCCVideoSource *source = nullptr;
    osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 64, 48, 3, 1, 1};
    ASSERT_EQ(DCCOpenOSDVideoSource(dcc, &profile, &source), RM_DONE);
    alloc(1 << 20);
    const uint32_t held_free = chipemu_memory_free(rua);

    ASSERT_EQ(run(std::string("/usr/bin/unshare --pid --fork --kill-child ") + CHIP_PEER + " size - >/dev/null"), 0);
    EXPECT_EQ(chipemu_memory_free(rua), held_free) << "blocks of this process were given back";
    chipemu_osd_info osd = {};
    ASSERT_EQ(chipemu_get_osd_info(rua, &osd), RM_DONE) << "the OSD of this process was taken from it";
    EXPECT_EQ(osd.owner_pid, getpid());
    EXPECT_EQ(open_elsewhere(kEngine), RM_FAILED) << "the engine of this process was taken from it";
}

// Runs body in a new PID namespace whose /proc is covered, as in a container
// without one: such a process can tell neither its own namespace nor
// another's (both read as 0). as_pid: 1 runs body as the namespace's first
// process; 0 in a child of it, whatever its pid; another value in a child of
// that pid there. The exit status of body, 77 when no such namespace can be
// made.
int without_proc_in_new_pid_namespace(pid_t as_pid, const std::function<int()> &body)
{
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            _exit(77);
        pid_t init = fork();
        if (init == 0) {
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(77);
            // The next pid of this namespace, set through the /proc still seen.
            if (as_pid > 1) {
                FILE *last = fopen("/proc/sys/kernel/ns_last_pid", "w");
                if (!last || fprintf(last, "%d", (int)as_pid - 1) < 0 || fclose(last) != 0)
                    _exit(77);
            }
            pid_t inner = as_pid == 1 ? 0 : fork();
            if (inner == 0) {
                if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                    _exit(77);
                _exit(as_pid > 1 && getpid() != as_pid ? 72 : body());
            }
            int status = 0;
            _exit(waitpid(inner, &status, 0) == inner && WIFEXITED(status) ? WEXITSTATUS(status) : 70);
        }
        int status = 0;
        _exit(waitpid(init, &status, 0) == init && WIFEXITED(status) ? WEXITSTATUS(status) : 71);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two processes without /proc, each in a PID namespace of its own: both
// record namespace 0, and neither may take the other's pid for one of its
// own namespace, nor for itself when it has the same pid there. The holder
// (a child in its namespace) keeps its OSD and blocks while the first
// process of another such namespace, where no process of the holder's pid
// runs, starts on chip memory; a display owner is refused, saying what to
// do, also one of the holder's pid in a third namespace.
TEST_F(ChipHolders, ProcessesWithoutProcInTwoPidNamespacesReapNothingOfEachOther)
{
    if (without_proc_in_new_pid_namespace(1, [] { return 0; }) != 0)
        GTEST_SKIP() << "cannot make a PID namespace without /proc here";
    leave_display();
    const uint32_t free_before = chipemu_memory_free(rua);
    // Closed on every way out, so that the holder ends with the test.
    struct Pipes {
        int ready[2] = {-1, -1}, go[2] = {-1, -1};
        ~Pipes()
        {
            for (int fd : {ready[0], ready[1], go[0], go[1]})
                close(fd);
        }
    } pipes;
    int *ready = pipes.ready, *go = pipes.go;
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        close(go[1]);
        _exit(without_proc_in_new_pid_namespace(0, [&] {
            DCC *chain = nullptr;
            DCCVideoSource *source = nullptr;
            osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 64, 48, 3, 1, 1};
            uint32_t block = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 1 << 20);
            char ok = block != 0 && DCCOpen(rua, &chain) == RM_DONE &&
                      DCCInitChainEx(chain, DCC_MICROCODE_DEFAULT) == RM_DONE &&
                      DCCOpenOSDVideoSource(chain, &profile, &source) == RM_DONE;
            const pid_t self = getpid();
            if (write(ready[1], &ok, 1) != 1 || write(ready[1], &self, sizeof self) != sizeof self || !ok ||
                read(go[0], &ok, 1) != 1)
                return 1;
            // What nobody could take back for it.
            DCCClose(chain);
            return RUAFree(rua, block) == RM_DONE ? 0 : 2;
        }));
    }
    char ok = 0;
    pid_t holder_pid = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(read(ready[0], &holder_pid, sizeof holder_pid), (ssize_t)sizeof holder_pid);
    ASSERT_GT(holder_pid, 1);
    const uint32_t held_free = chipemu_memory_free(rua);
    EXPECT_LT(held_free, free_before);

    // What a process does when it maps chip memory, and a display owner's
    // claim of the OSD. (A sanitized program needs /proc to start: this
    // process's child stands in for one.)
    EXPECT_EQ(without_proc_in_new_pid_namespace(1, [&] {
                  chipemu::HeaderLock lock;
                  chipemu::Header *h = chipemu::trusted_header();
                  return h && !chipemu::reap_dead(h) ? 0 : 1;
              }),
              0);
    EXPECT_EQ(without_proc_in_new_pid_namespace(1, [&] {
                  DCC *second = nullptr;
                  return DCCOpen(rua, &second) == RM_FAILED ? 0 : 1;
              }),
              0) << "a second display owner started";
    // Nor one whose pid in its namespace is the holder's in the holder's (pid
    // 1 of two containers, say): the OSD is not its own for that.
    EXPECT_EQ(without_proc_in_new_pid_namespace(holder_pid, [&] {
                  DCC *second = nullptr;
                  return DCCOpen(rua, &second) == RM_FAILED ? 0 : 1;
              }),
              0) << "a second display owner of the holder's pid started";
    EXPECT_EQ(chipemu_memory_free(rua), held_free) << "blocks of a process of another namespace were given back";
    chipemu_osd_info osd = {};
    EXPECT_EQ(chipemu_get_osd_info(rua, &osd), RM_DONE) << "the OSD of a running process was taken from it";
    EXPECT_EQ(osd.owner_pid, holder_pid);

    DCC *second = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DCCOpen(rua, &second), RM_FAILED);
    const std::string log = testing::internal::GetCapturedStderr();
    const char *name = getenv(CHIPEMU_SHM_NAME_ENV);
    EXPECT_NE(log.find("the OSD belongs to display owner " + std::to_string(holder_pid) +
                       " of another PID namespace (or one that cannot be told without /proc), whose end cannot be seen from here: a second display owner is refused; if "
                       "that owner has ended, remove /dev/shm" +
                       std::string(name ? name : "/chipemu") + " once no display process runs"),
              std::string::npos)
        << log;

    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(chipemu_memory_free(rua), free_before);
}

// A process without /proc that has the pid of a holder without /proc in
// another namespace (pid 1 of two containers) is not that holder: a client
// there that ends (giving back every hold it has) takes nothing of the
// other's, and the block stays allocated for the holder when its owner frees
// it, until the holder lets go. Nor does it find or name the holder's own
// block by its address ID, as a stopping owner does to free it.
TEST_F(ChipHolders, HoldsOfTheSamePidInAnotherNamespaceWithoutProcStayTheHolders)
{
    if (without_proc_in_new_pid_namespace(1, [] { return 0; }) != 0)
        GTEST_SKIP() << "cannot make a PID namespace without /proc here";
    const uint32_t free_before = chipemu_memory_free(rua);
    const uint32_t block = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 1 << 20);
    ASSERT_NE(block, 0u);
    struct Pipes {
        int ready[2] = {-1, -1}, go[2] = {-1, -1};
        ~Pipes()
        {
            for (int fd : {ready[0], ready[1], go[0], go[1]})
                close(fd);
        }
    } pipes;
    int *ready = pipes.ready, *go = pipes.go;
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        close(go[1]);
        _exit(without_proc_in_new_pid_namespace(0, [&] {
            const uint32_t named = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, 4096);
            char ok = chipemu_hold_memory(rua, block) == RM_DONE && named != 0 &&
                      RUASetAddressID(rua, named, 7) == RM_DONE;
            const pid_t self = getpid();
            if (write(ready[1], &ok, 1) != 1 || write(ready[1], &self, sizeof self) != sizeof self ||
                write(ready[1], &named, sizeof named) != sizeof named || !ok || read(go[0], &ok, 1) != 1)
                return 1;
            if (RUAGetAddressID(rua, 7) != named)
                return 3;
            return chipemu_release_memory(rua, block) == RM_DONE && RUAFree(rua, named) == RM_DONE ? 0 : 2;
        }));
    }
    char ok = 0;
    pid_t holder_pid = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(read(ready[0], &holder_pid, sizeof holder_pid), (ssize_t)sizeof holder_pid);
    uint32_t named = 0;
    ASSERT_EQ(read(ready[0], &named, sizeof named), (ssize_t)sizeof named);

    // The same pid elsewhere holds the block, then gives back all it holds,
    // as a client's QVGfxExit does; it looks for the holder's named block.
    EXPECT_EQ(without_proc_in_new_pid_namespace(holder_pid, [&] {
                  if (RUAGetAddressID(rua, 7) != 0 || RUASetAddressID(rua, named, 8) != RM_FAILED)
                      return 2;
                  return chipemu_hold_memory(rua, block) == RM_DONE &&
                                 chipemu_release_memory(rua, 0) == RM_DONE
                             ? 0
                             : 1;
              }),
              0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(RUAFree(rua, block), RM_DONE);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(chipemu_memory_free(rua), free_before) << "a block the holder writes into was handed back";
    EXPECT_NE(log.find("stays allocated while process(es) " + std::to_string(holder_pid)), std::string::npos) << log;
    // Memory that runs out names the holder, whose end nobody here can see,
    // and what to do once it has ended.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, chipemu_memory_free(rua) + 64), 0u);
    const std::string full = testing::internal::GetCapturedStderr();
    const char *name = getenv(CHIPEMU_SHM_NAME_ENV);
    EXPECT_NE(full.find("stay allocated for process(es) " + std::to_string(holder_pid) +
                        ", which a display owner that has gone gave them to; they come back once those processes "
                        "end; the end of some of them cannot be seen from here (another PID namespace, or none "
                        "without /proc): if they have ended, remove /dev/shm" +
                        std::string(name ? name : "/chipemu") + " once no display process runs"),
              std::string::npos)
        << full;

    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(chipemu_memory_free(rua), free_before) << "the block did not come back once its holder let go";
}

// A /proc mounted with hidepid shows a process of another user to nobody
// but that user: a process that kill() still finds has not ended for it.
// The other user is a child of this test, which needs nothing from the file
// system to act as it, wherever the build lies.
TEST_F(ChipHolders, AProcessThatProcHidesFromAnotherUserIsNotTakenForEnded)
{
    alloc(1 << 20);
    const uint32_t held_free = chipemu_memory_free(rua);
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", 0, "hidepid=invisible") != 0 || setgroups(0, nullptr) != 0 ||
            setgid(65534) != 0 || setuid(65534) != 0)
            _exit(77);
        // What a process does when it maps chip memory.
        int gave_back = 2;
        {
            chipemu::HeaderLock lock;
            if (chipemu::Header *h = chipemu::trusted_header())
                gave_back = chipemu::reap_dead(h) ? 1 : 0;
        }
        _exit(gave_back);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot mount a /proc with hidepid and change user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's process gave something back";
    EXPECT_EQ(chipemu_memory_free(rua), held_free) << "blocks of this process were given back";
    EXPECT_EQ(open_elsewhere(kEngine), RM_FAILED) << "the engine of this process was taken from it";
}

// A process of its own on this chip memory (forked: it shares the test's
// instance), told one step at a time what to do; each step answers a word.
class ChipProcess {
public:
    explicit ChipProcess(RUA *rua)
    {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(to[1]);
            close(from[0]);
            serve(rua, to[0], from[1]);
        }
        close(to[0]);
        close(from[1]);
        to_ = to[1];
        from_ = from[0];
    }
    ~ChipProcess() { end(); }

    pid_t pid() const { return pid_; }

    // 'a' allocates arg bytes (the address), 'f' frees the block at arg, 'h'
    // holds the block around arg, 'r' releases that hold (the status).
    uint32_t ask(char step, uint32_t arg)
    {
        uint32_t message[2] = {(uint32_t)step, arg}, answer = 0;
        if (write(to_, message, sizeof message) != sizeof message || read(from_, &answer, 4) != 4)
            ADD_FAILURE() << "process " << pid_ << " gone before step " << step;
        return answer;
    }

    void end()
    {
        if (pid_ <= 0)
            return;
        // Told, not left to see its input end: a process forked later holds
        // that input open too.
        uint32_t message[2] = {'x', 0};
        if (write(to_, message, sizeof message) != sizeof message)
            ADD_FAILURE() << "process " << pid_ << " gone before its end";
        close(to_);
        close(from_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    [[noreturn]] static void serve(RUA *rua, int in, int out)
    {
        uint32_t message[2];
        while (read(in, message, sizeof message) == sizeof message && message[0] != 'x') {
            uint32_t answer = 0;
            switch (message[0]) {
            case 'a': answer = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, message[1]); break;
            case 'f': answer = (uint32_t)RUAFree(rua, message[1]); break;
            case 'h': answer = (uint32_t)chipemu_hold_memory(rua, message[1]); break;
            case 'r': answer = (uint32_t)chipemu_release_memory(rua, message[1]); break;
            }
            if (write(out, &answer, 4) != 4)
                break;
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

struct HoldCase {
    const char *name;
    bool owner_frees;       // else the owner ends without freeing
    bool holder_releases;   // else the holder ends
};

void PrintTo(const HoldCase &c, std::ostream *os) { *os << c.name; }

class HeldBlocks : public ChipHolders, public ::testing::WithParamInterface<HoldCase> {};

// A client of the display owner holds the owner's pool: whether the owner
// frees it or ends, nothing else is given its place while the client runs
// (a stopped drawing of the client may still land there), and an
// allocation it leaves no room for names the client. It comes back once the
// client lets go or ends.
TEST_P(HeldBlocks, AreHandedToNobodyWhileTheirHolderRuns)
{
    const uint32_t size = 4u << 20;
    const uint32_t free_before = chipemu_memory_free(rua);
    ChipProcess owner(rua), holder(rua);
    const uint32_t block = owner.ask('a', size);
    ASSERT_NE(block, 0u);
    ASSERT_EQ(holder.ask('h', block + 4096), (uint32_t)RM_DONE);
    if (GetParam().owner_frees)
        ASSERT_EQ(owner.ask('f', block), (uint32_t)RM_DONE);
    else
        owner.end();

    start_another();
    EXPECT_EQ(chipemu_memory_free(rua), free_before - size) << "a held block was given back";
    const uint32_t next = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, size);
    ASSERT_NE(next, 0u);
    EXPECT_TRUE(next >= block + size || next + size <= block) << "given the held block's place";
    RUAFree(rua, next);

    testing::internal::CaptureStderr();
    EXPECT_EQ(RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, chipemu_memory_free(rua) + 64), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(std::to_string(size) + " bytes stay allocated for process(es) " + std::to_string(holder.pid())),
              std::string::npos)
        << log;

    if (GetParam().holder_releases) {
        EXPECT_EQ(holder.ask('r', block), (uint32_t)RM_DONE);
    } else {
        holder.end();
        start_another();
    }
    EXPECT_EQ(chipemu_memory_free(rua), free_before);
}

INSTANTIATE_TEST_SUITE_P(Ways, HeldBlocks,
                         ::testing::Values(HoldCase{"OwnerFreesHolderReleases", true, true},
                                           HoldCase{"OwnerFreesHolderEnds", true, false},
                                           HoldCase{"OwnerEndsHolderReleases", false, true},
                                           HoldCase{"OwnerEndsHolderEnds", false, false}),
                         [](const ::testing::TestParamInfo<HoldCase> &info) { return std::string(info.param.name); });

TEST_F(ChipHolders, EnginesOutnumberTheClientsAndTheOpenBeyondThemSaysWhatRanOut)
{
    uint32_t in = RUA_MODULE_GFX_CLASS, count = 0;
    ASSERT_EQ(RUAExchangeProperty(rua, RUA_MODULE_SYSTEM, RUA_PROP_SYSTEM_ENGINE_COUNT, &in, 4, &count, 4), RM_DONE);
    EXPECT_GE(count, 16u);
    for (uint32_t i = 1; i < count; i++)
        ASSERT_EQ(RUASetProperty(rua, RUA_GFX_ENGINE_MODULE(i), GFX_PROP_OPEN, &kOpen, sizeof kOpen, 0), RM_DONE) << i;

    // A further process scans every engine, as a client's start does.
    RUA *late = nullptr;
    ASSERT_EQ(RUACreateInstance(&late, 0), RM_DONE);
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < count; i++)
        EXPECT_EQ(RUASetProperty(late, RUA_GFX_ENGINE_MODULE(i), GFX_PROP_OPEN, &kOpen, sizeof kOpen, 0), RM_FAILED)
            << i;
    std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "all " + std::to_string(count) + " 2-D engines of the chip are open: at most " +
                             std::to_string(count - 1) + " clients beside the display owner";
    size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said more than once in one scan: " << log;

    // One engine closed, the next open takes it.
    uint32_t zero = 0;
    ASSERT_EQ(RUASetProperty(rua, RUA_GFX_ENGINE_MODULE(count / 2), GFX_PROP_CLOSE, &zero, 4, 0), RM_DONE);
    EXPECT_EQ(RUASetProperty(late, RUA_GFX_ENGINE_MODULE(count / 2), GFX_PROP_OPEN, &kOpen, sizeof kOpen, 0),
              RM_DONE);
    RUADestroyInstance(late);
    for (uint32_t i = 1; i < count; i++)
        RUASetProperty(rua, RUA_GFX_ENGINE_MODULE(i), GFX_PROP_CLOSE, &zero, 4, 0);
}

}  // namespace
