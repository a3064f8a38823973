// The display owner killed while a client draws: the call in flight and
// every later call of a remote or local window fails with 9, nothing waits
// for an owner that is gone, and the client still ends cleanly. And an owner
// told to stop while a client holds the graphics semaphore for ever stops.
#include <sys/sem.h>

#include "client_fixture.h"
#include "window_fixture.h"
#include "server_fixture.h"

using wintest::CliPeer;
using wintest::Relay;

namespace {

void semaphore(int id, short op) {
    struct sembuf b = {0, op, SEM_UNDO};
    ASSERT_EQ(semop(id, &b, 1), 0);
}

TEST(ClientOwnerGone, CallsFailWithNineAndNothingHangs) {
    wintest::writePresetConfiguration();
    pid_t owner = clitest::forkOwner();
    ASSERT_GT(owner, 0);
    int status = 0;
    Relay relay;
    ASSERT_TRUE(relay.start());

    CliPeer peer;
    ASSERT_EQ(peer.ask("init"), "6");
    ASSERT_EQ(peer.ask("font belomi_gothic 16"), "6");
    ASSERT_EQ(peer.ask("create 100 100 40 40 1"), "6 0");
    ASSERT_EQ(peer.ask("create 200 100 40 40 0"), "6 1");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("visible 1 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 40 40 ff808080"), "6");
    EXPECT_EQ(peer.ask("text 0 2 2 Hi"), "6");

    // The owner is stopped in the middle of a full update (it waits for the
    // semaphore this test holds) and killed there.
    int sem = semget(123, 1, 0);
    ASSERT_GE(sem, 0);
    semaphore(sem, -1);
    relay.clear();
    peer.send("wupdate 0");
    for (int i = 0; i < 2000 && relay.codes().empty(); i++) srvtest::sleepMs(5);
    ASSERT_EQ(relay.codes(), (std::vector<uint32_t>{QV_REQ_UPDATE_OSD}));
    kill(owner, SIGKILL);
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    semaphore(sem, 1);
    EXPECT_EQ(peer.answer(), "9");

    const char* remote[] = {"fill 0 0 0 40 40 ff808080", "text 0 2 2 Hi", "visible 0 0", "wupdate 0",
                            "rect 0 0 0 8 8"};
    for (const char* op : remote) EXPECT_EQ(peer.ask(op), "9") << op;
    EXPECT_EQ(peer.ask("lock 0"), "null");
    // A local window's pixels lie in the block the owner granted, in chip
    // memory that the dead owner's pool no longer holds: no engine record
    // draws there or copies from there to the screen any more.
    std::string records = peer.ask("calls RUASetProperty");
    EXPECT_EQ(peer.ask("fill 1 0 0 40 40 ff808080"), "9");
    EXPECT_EQ(peer.ask("lock 1"), "null");
    EXPECT_EQ(peer.ask("show 1"), "9");
    // Without an owner the OSD address comes back 0.
    EXPECT_EQ(peer.ask("reset"), "6");
    EXPECT_EQ(peer.ask("show 1"), "9");
    EXPECT_EQ(peer.ask("calls RUASetProperty"), records);
    EXPECT_EQ(peer.ask("exit"), "done");
    EXPECT_EQ(peer.finish(), 0);
    relay.stop();
}

// Killed or stopped, the owner is gone and its pool with the client's
// block: a local window that was never shown is not shown now either, the
// same as one that was. An owner that stops takes the graphics semaphore
// with it; the client says so once, not at every call that takes it. A
// refused remote window names the owner's end as the cause, not its screen.
class ClientOfAGoneOwner : public ::testing::TestWithParam<bool> {};

TEST_P(ClientOfAGoneOwner, NothingIsShownAndTheCauseIsLoggedOnce) {
    const bool stopped = GetParam();
    wintest::writePresetConfiguration();
    // The owner's log and the client's, from their start on.
    gfxtest::StderrCapture log;
    int stop = -1;
    pid_t owner = clitest::forkOwner(&stop);
    ASSERT_GT(owner, 0);

    CliPeer peer;
    ASSERT_EQ(peer.ask("init"), "6");
    ASSERT_EQ(peer.ask("font belomi_gothic 16"), "6");
    ASSERT_EQ(peer.ask("create 100 100 40 40 1"), "6 0");
    ASSERT_EQ(peer.ask("create 200 100 40 40 0"), "6 1");
    ASSERT_EQ(peer.ask("create 300 100 40 40 0"), "6 2");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 40 40 ff808080"), "6");
    EXPECT_EQ(peer.ask("wupdate 0"), "6");
    // Window 1 stays hidden: showing it does nothing while the owner runs.
    EXPECT_EQ(peer.ask("show 1"), "6");
    EXPECT_EQ(peer.ask("showrect 1 0 0 8 8"), "6");
    EXPECT_EQ(peer.ask("visible 2 1"), "6");
    EXPECT_EQ(peer.ask("fill 2 0 0 40 40 ff808080"), "6");
    EXPECT_EQ(peer.ask("show 2"), "6");

    if (stopped)
        close(stop);
    else
        kill(owner, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    if (!stopped)
        close(stop);

    const char* calls[] = {"show 1", "showrect 1 0 0 8 8", "show 2", "showrect 2 0 0 8 8",
                           "fill 1 0 0 40 40 ff808080", "fill 0 0 0 40 40 ff808080", "text 0 2 2 Hi",
                           "rect 0 0 0 8 8", "wupdate 0", "visible 0 0"};
    for (int round = 0; round < 3; round++)
        for (const char* call : calls) EXPECT_EQ(peer.ask(call), "9") << call << ", round " << round;
    EXPECT_EQ(peer.ask("lock 1"), "null");
    EXPECT_EQ(peer.ask("exit"), "done");
    EXPECT_EQ(peer.finish(), 0);

    std::string text = log.text();
    EXPECT_EQ(gfxtest::countOf(text, "Error semop()"), 0) << text;
    EXPECT_EQ(gfxtest::countOf(text, "the display owner has gone and the graphics semaphore with it"), stopped ? 1 : 0)
        << text;
    // The remote window's buffer went with the owner, whatever the screen.
    EXPECT_EQ(gfxtest::countOf(text, "not of this depth"), 0) << text;
    EXPECT_GE(gfxtest::countOf(text, "remote window Client's QVAPIDrawData not drawn, the display owner that held its "
                                     "buffer has gone"),
              3)
        << text;
}

INSTANTIATE_TEST_SUITE_P(KilledOrStopped, ClientOfAGoneOwner, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Stopped" : "Killed");
                         });

// Process handles fail in the client (a kernel before them, or no
// descriptor left): it gets its block and draws all the same, and still
// draws no more into the block once the owner that granted it has died.
class ClientWithoutProcessHandles : public ::testing::TestWithParam<int> {};

TEST_P(ClientWithoutProcessHandles, DrawsUntilTheOwnerDies) {
    wintest::writePresetConfiguration();
    pid_t owner = clitest::forkOwner();
    ASSERT_GT(owner, 0);
    CliPeer peer;
    ASSERT_EQ(peer.ask("nopidfd " + std::to_string(GetParam())), "done");
    EXPECT_EQ(peer.ask("init"), "6");
    EXPECT_EQ(peer.ask("create 200 100 40 40 0"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 40 40 ff808080"), "6");
    EXPECT_EQ(peer.ask("show 0"), "6");

    kill(owner, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    EXPECT_EQ(peer.ask("fill 0 0 0 40 40 ff808080"), "9");
    EXPECT_EQ(peer.ask("lock 0"), "null");
    EXPECT_EQ(peer.ask("show 0"), "9");
    EXPECT_EQ(peer.ask("exit"), "done");
    EXPECT_EQ(peer.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(PidfdOpenFails, ClientWithoutProcessHandles, ::testing::Values(ENOSYS, EMFILE));

// The owner stops (QVGfxExit) while a client holds the semaphore and one of
// the owner's connection threads waits for it: after its bounded wait the
// owner names the holder and finishes without the semaphore.
TEST(ClientOwnerGone, OwnerStopsWhileAClientHoldsTheSemaphore) {
    wintest::writePresetConfiguration();
    // The owner's log, from its start on.
    gfxtest::StderrCapture log;
    int stop = -1;
    pid_t owner = clitest::forkOwner(&stop);
    ASSERT_GT(owner, 0);

    CliPeer peer;
    ASSERT_EQ(peer.ask("init"), "6");
    ASSERT_EQ(peer.ask("hold"), "held");
    int sem = semget(123, 1, 0);
    ASSERT_GE(sem, 0);
    int fd = srvtest::rawConnect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(srvtest::sendRecord(fd, srvtest::record(QV_REQ_OSD_ADDRESS)));
    for (int i = 0; i < 2000 && semctl(sem, 0, GETNCNT) == 0; i++) srvtest::sleepMs(5);
    ASSERT_EQ(semctl(sem, 0, GETNCNT), 1) << "the owner's request does not wait for the semaphore";

    close(stop);
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 6000 && !(ended = waitpid(owner, &status, WNOHANG) == owner); i++) srvtest::sleepMs(10);
    if (!ended) {
        kill(owner, SIGKILL);
        waitpid(owner, &status, 0);
    }
    EXPECT_TRUE(ended) << "the owner still waited for the semaphore after a minute";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0) << "the waiting request's connection ended unanswered";
    close(fd);

    std::string text = log.text();
    EXPECT_NE(text.find("semaphore, which pid " + std::to_string(peer.pid()) + " holds"), std::string::npos) << text;

    EXPECT_EQ(peer.ask("release"), "released");
    EXPECT_EQ(peer.ask("exit"), "done");
    EXPECT_EQ(peer.finish(), 0);
}

}  // namespace
