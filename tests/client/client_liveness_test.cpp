// A client is taken for ended only when it has: one whose main thread has
// ended while another of its threads draws keeps its block, its preset and
// its engine; and a client that cannot see the display owner's process (it
// runs in another PID namespace) is refused without touching anything the
// owner holds.
#include <sched.h>
#include <sys/mount.h>

#include "QVProcess.h"
#include "client_fixture.h"
#include "process_state.h"
#include "window_fixture.h"
#include "server_fixture.h"

using wintest::CliPeer;

namespace {

void endOwner(pid_t owner)
{
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
}

// The parameter: 0, or the error with which pidfd_open fails in the display
// owner (a kernel without process handles watches clients through /proc).
class ClientMainThreadEnded : public ::testing::TestWithParam<int> {};

TEST_P(ClientMainThreadEnded, KeepsItsBlockPresetAndEngineWhileAThreadRuns)
{
    wintest::writePresetConfiguration();
    gfxtest::StderrCapture log;
    pid_t owner = clitest::forkOwner(nullptr, GetParam());
    ASSERT_GT(owner, 0);

    CliPeer a;
    const pid_t aPid = a.pid();
    ASSERT_EQ(a.ask("init"), "6");
    ASSERT_EQ(a.ask("create 0 0 200 200 0"), "6 0");
    ASSERT_EQ(a.ask("fill 0 0 0 200 200 ff2050a0"), "6");
    const std::string aEngine = a.ask("engine");
    ASSERT_EQ(a.ask("mainexit"), "done");
    // The thread-group leader shows as a zombie while the other thread runs.
    for (int i = 0; i < 12000 && process_state(aPid) != 'Z'; i++)
        srvtest::sleepMs(5);
    ASSERT_EQ(process_state(aPid), 'Z');

    CliPeer b;
    EXPECT_EQ(b.ask("init"), "9") << "the preset of a running client was taken over";
    ASSERT_EQ(b.ask("init 960 540 32"), "6");
    ASSERT_EQ(b.ask("create 0 0 200 200 0"), "6 0");
    EXPECT_EQ(b.ask("fill 0 0 0 200 200 ffc03010"), "6");
    EXPECT_NE(b.ask("engine"), aEngine) << "two processes were given one engine";

    // A's thread finds its pixels as it left them, and draws on.
    EXPECT_EQ(a.ask("count 0 ff2050a0"), "40000");
    EXPECT_EQ(a.ask("fill 0 0 0 100 200 ff30a050"), "6");
    EXPECT_EQ(a.ask("count 0 ff30a050"), "20000");
    EXPECT_EQ(b.ask("count 0 ffc03010"), "40000");

    EXPECT_EQ(a.ask("exit"), "done");
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.ask("exit"), "done");
    EXPECT_EQ(b.finish(), 0);
    endOwner(owner);
    std::string text = log.text();
    EXPECT_EQ(text.find("client pid " + std::to_string(aPid) + " has ended"), std::string::npos) << text;
}

// Where /proc is mounted with hidepid, a process of another user is not
// listed there: a watcher without process handles (pidfd_open failing with
// ENOSYS) that finds no /proc entry takes the process for ended only when
// kill() does not find it either.
TEST(ProcessHiddenByProc, IsNotTakenForEnded)
{
    unsigned long long start = 0;
    bool ended = false;
    ASSERT_EQ(QVprocessStat(getpid(), &start, &ended), 1);
    const pid_t self = getpid();
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

    pid_t watcher = fork();
    if (watcher == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", 0, "hidepid=invisible") != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0)
            _exit(77);
        if (!denyProcessHandles(ENOSYS))
            _exit(76);
        _exit((QVprocessGone(self, start) ? 1 : 0) | (QVprocessGone(self, 0) ? 2 : 0) |
              (QVprocessGone(gone, 0) ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot mount a /proc with hidepid and change user here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a hidden process, by its start time, was taken for ended";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a hidden process was taken for ended";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "a process that has ended was not seen so";
    EXPECT_NE(WEXITSTATUS(status), 76);
}

INSTANTIATE_TEST_SUITE_P(OwnerWatches, ClientMainThreadEnded, ::testing::Values(0, ENOSYS),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "ByProcessHandle" : "ThroughProc");
                         });

// A client in a PID namespace of its own (unshare) sees none of the owner's
// pids: it is refused with 9, and the owner's pool, OSD record and engine
// stay as they were for the clients that come after it. The parameter: the
// client's namespace has a /proc of its own (--mount-proc), where none of
// the pids recorded here exists; without it, /proc shows the pids of here.
class ClientInAnotherPidNamespace : public ::testing::TestWithParam<bool> {};

TEST_P(ClientInAnotherPidNamespace, IsRefusedAndTouchesNothingTheOwnerOrAClientHolds)
{
    if (system("/usr/bin/unshare --pid --fork --mount-proc true 2>/dev/null") != 0)
        GTEST_SKIP() << "no PID namespaces here";
    wintest::writePresetConfiguration();
    gfxtest::StderrCapture log;
    pid_t owner = clitest::forkOwner();
    ASSERT_GT(owner, 0);
    // A client of this namespace runs on a preset; its marker is not the
    // other namespace's to judge.
    CliPeer holder;
    ASSERT_EQ(holder.ask("init 2"), "6");
    RUA* rua = nullptr;
    ASSERT_EQ(RUACreateInstance(&rua, 0), RM_DONE);
    chipemu_osd_info before = {}, after = {};
    ASSERT_EQ(chipemu_get_osd_info(rua, &before), RM_DONE);
    EXPECT_EQ(before.owner_pid, owner);
    const uint32_t freeBefore = chipemu_memory_free(rua);

    std::vector<std::string> launcher = {"/usr/bin/unshare", "--pid", "--fork", "--kill-child"};
    if (GetParam())
        launcher.push_back("--mount-proc");
    CliPeer elsewhere(launcher);
    EXPECT_EQ(elsewhere.ask("init 2"), "9");
    EXPECT_EQ(elsewhere.ask("init"), "9");
    EXPECT_EQ(elsewhere.ask("init 960 540 32"), "9");
    EXPECT_EQ(elsewhere.ask("exit"), "done");
    EXPECT_EQ(elsewhere.finish(), 0);

    ASSERT_EQ(chipemu_get_osd_info(rua, &after), RM_DONE) << "the owner's OSD record was cleared";
    EXPECT_EQ(after.pixel_address, before.pixel_address);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_EQ(after.owner_pid, owner);
    EXPECT_EQ(chipemu_memory_free(rua), freeBefore) << "chip memory of the owner was given back";
    GfxOpenRecord open = {10, 1, 0, 0, 0, 0};
    EXPECT_EQ(RUASetProperty(rua, RUA_GFX_ENGINE_MODULE(0), GFX_PROP_OPEN, &open, sizeof open, 0), RM_FAILED)
        << "the owner's engine was taken from it";
    RUADestroyInstance(rua);

    CliPeer beside;
    EXPECT_EQ(beside.ask("init 2"), "9") << "the preset of a running client was taken over";
    EXPECT_EQ(beside.ask("init"), "6");
    EXPECT_EQ(beside.ask("create 100 100 40 40 1"), "6 0");
    EXPECT_EQ(beside.ask("fill 0 0 0 40 40 ff808080"), "6");
    EXPECT_EQ(beside.ask("create 200 100 40 40 0"), "6 1");
    EXPECT_EQ(beside.ask("fill 1 0 0 40 40 ff808080"), "6");
    EXPECT_EQ(beside.ask("count 1 ff808080"), "1600");
    EXPECT_EQ(beside.ask("exit"), "done");
    EXPECT_EQ(beside.finish(), 0);
    EXPECT_EQ(holder.ask("exit"), "done");
    EXPECT_EQ(holder.finish(), 0);
    endOwner(owner);
    std::string text = log.text();
    EXPECT_NE(text.find("another PID namespace than the display owner's"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Proc, ClientInAnotherPidNamespace, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OfItsOwn" : "OfThisNamespace");
                         });

}  // namespace
