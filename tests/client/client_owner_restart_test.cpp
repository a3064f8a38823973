// A display owner that dies or stops and is started again while a client
// runs: the client's block went with the first owner, and the new owner lays
// its pool over the same chip memory and counts its keys anew, so the bytes
// and the key the client holds may now be another client's. The client
// neither draws there nor gives that block back.
#include <signal.h>
#include <sys/wait.h>

#include "client_fixture.h"
#include "server_fixture.h"
#include "window_fixture.h"
#include "QVDrawAPI.h"
#include "gfx_engine.h"

using clitest::field;
using clitest::lineOf;
using srvtest::Peer;
using wintest::CliPeer;

namespace {

struct FirstOwnerEnd {
    const char* name;
    bool killed; // else it stops with QVGfxExit
};

// The test process becomes the next owner: it stops at the end.
class BecomesTheNextOwner : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (QVgetGfxObject())
            QVGfxExit();
        for (int i = 0; i < 4; i++)
            unlink(("/tmp/QVGfxInit" + std::to_string(i)).c_str());
    }
};

class ClientOfAGoneOwner : public BecomesTheNextOwner, public ::testing::WithParamInterface<FirstOwnerEnd> {};

// Client A has a local window of the first owner; B, a client of the next
// owner, has one at the same place on the screen, whose block lies where
// A's lay. Whatever A does with its window afterwards touches neither B's
// pixels nor the screen, and A asks the next owner, whose screen is of
// another size, for nothing: no remote window, no screen of A's size.
TEST_P(ClientOfAGoneOwner, DrawsIntoNoPixelsOfTheNextOwner)
{
    const uint32_t kGreen = 0xFF00FF00;
    wintest::writePresetConfiguration();
    int stop = -1;
    pid_t first = clitest::forkOwner(GetParam().killed ? nullptr : &stop);
    ASSERT_GT(first, 0);
    CliPeer a;
    ASSERT_EQ(a.ask("init"), "6");
    ASSERT_EQ(a.ask("font belomi_gothic 16"), "6");
    ASSERT_EQ(a.ask("create 100 100 200 200 0"), "6 0");
    ASSERT_EQ(a.ask("visible 0 1"), "6");
    ASSERT_EQ(a.ask("fill 0 0 0 200 200 ff0000ff"), "6");

    int status = -1;
    if (GetParam().killed)
        kill(first, SIGKILL);
    else
        close(stop);
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_EQ(GetParam().killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0, true);

    ASSERT_EQ(QVGfxInit3(), 6);
    ASSERT_TRUE(srvtest::waitForSocket());
    CliPeer b;
    ASSERT_EQ(b.ask("init 3"), "6");
    ASSERT_EQ(b.ask("create 100 100 200 200 0"), "6 0");
    ASSERT_EQ(b.ask("visible 0 1"), "6");
    ASSERT_EQ(b.ask("fill 0 0 0 200 200 ff00ff00"), "6");
    ASSERT_EQ(b.ask("show 0"), "6");
    ASSERT_TRUE(srvtest::osdIs(100, 100, 200, 200, kGreen));

    const std::pair<const char*, const char*> refused[] = {
        {"fill 0 0 0 200 200 ffff0000", "9"},
        {"text 0 10 10 Hi", "9"},
        {"lock 0", "null"},
        {"poke 0 ffff0000", "null"},
        {"show 0", "9"},
        {"create 100 100 200 200 1", "9 -1"},
        {"reset", "6"},
    };
    for (const auto& op : refused) {
        EXPECT_EQ(a.ask(op.first), op.second) << op.first;
        EXPECT_TRUE(srvtest::osdIs(100, 100, 200, 200, kGreen)) << "the screen after A's " << op.first;
    }
    unsigned int width = 0, height = 0;
    QVgetScreenSize(&width, &height);
    EXPECT_EQ(width * 10000 + height, 720u * 10000 + 480) << "A's reset changed the next owner's screen";
    // B's pixels are as B drew them.
    EXPECT_EQ(b.ask("show 0"), "6");
    EXPECT_TRUE(srvtest::osdIs(100, 100, 200, 200, kGreen)) << "B's window";
    EXPECT_EQ(a.ask("exit"), "done");
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.ask("exit"), "done");
    EXPECT_EQ(b.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, ClientOfAGoneOwner,
                         ::testing::Values(FirstOwnerEnd{"Killed", true}, FirstOwnerEnd{"Stopped", false}),
                         gfxtest::CaseName());

// A client of an owner that is restarted may still write into the chip
// memory that owner gave it: a drawing stopped in flight (Ctrl-Z, a
// debugger) goes on when the client is continued, after the owner gave up
// waiting for the graphics semaphore, and a pointer it locked stays in its
// hands. What it writes lands where no later owner was given memory: a
// window of the next owner's client made as the client's was (its buffer
// takes the same place in the next pool) and the next owner's screen keep
// their pixels. The first owner's memory comes back once the client has
// ended.
struct LateWrite {
    const char* name;
    uint32_t stopAt; // engine property at whose first record the client stops; 0: none
    const char* write;
};

void PrintTo(const LateWrite& c, std::ostream* os) { *os << c.name; }

class LateWriteOfAGoneOwnersClient : public BecomesTheNextOwner, public ::testing::WithParamInterface<LateWrite> {};

TEST_P(LateWriteOfAGoneOwnersClient, LandsInNoPixelsOfTheNextOwner)
{
    const LateWrite& c = GetParam();
    const uint32_t kBlue = 0xFF0000FF;
    wintest::writePresetConfiguration();
    int stop = -1;
    pid_t first = clitest::forkOwner(&stop);
    ASSERT_GT(first, 0);
    CliPeer a;
    ASSERT_EQ(a.ask("init"), "6");
    ASSERT_EQ(a.ask("create 400 100 200 200 0"), "6 0");
    ASSERT_EQ(a.ask("visible 0 1"), "6");
    ASSERT_EQ(a.ask("fill 0 0 0 200 200 ffff0000"), "6");
    if (c.stopAt) {
        ASSERT_EQ(a.ask("stopat " + std::to_string(c.stopAt) + " 1"), "armed");
        a.send(c.write);
        int status = 0;
        ASSERT_EQ(waitpid(a.pid(), &status, WUNTRACED), a.pid());
        ASSERT_TRUE(WIFSTOPPED(status)) << status;
    } else {
        ASSERT_EQ(a.ask("lock 0"), "mapped");
    }

    // Stopped inside its drawing, the client holds the graphics semaphore:
    // the owner's stop gives up waiting for it.
    close(stop);
    int status = -1;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ASSERT_EQ(QVGfxInit0(), 6);
    ASSERT_TRUE(srvtest::waitForSocket());
    CliPeer b;
    ASSERT_EQ(b.ask("init 2"), "6");
    ASSERT_EQ(b.ask("create 100 100 200 200 0"), "6 0");
    ASSERT_EQ(b.ask("visible 0 1"), "6");
    ASSERT_EQ(b.ask("fill 0 0 0 200 200 ff00ff00"), "6");
    ASSERT_EQ(b.ask("show 0"), "6");
    // The next owner's own window where the client's was on the screen.
    QVAPIDrawData* own = nullptr;
    ASSERT_EQ(QVAPIcreateDrawData(&own, 400, 100, 200, 200, 1), 6);
    QVAPIsetVisible(own, 1);
    ASSERT_EQ(QVAPIfillRectangle(own, 0, 0, 200, 200, kBlue), 6);
    QVAPIupdateOsd(own);
    ASSERT_TRUE(srvtest::osdIs(400, 100, 200, 200, kBlue));
    RUA* rua = QVgetGfxObject()->getRUA();
    const uint32_t freeWhileHeld = chipemu_memory_free(rua);

    if (c.stopAt) {
        kill(a.pid(), SIGCONT);
        EXPECT_NE(a.answer(), "stuck");
    } else {
        EXPECT_EQ(a.ask(c.write), "done");
    }
    EXPECT_EQ(b.ask("count 0 ff00ff00"), "40000") << "the next owner's client's window";
    EXPECT_TRUE(srvtest::osdIs(400, 100, 200, 200, kBlue)) << "the next owner's screen";
    QVAPIdestroyDrawData(own);

    EXPECT_EQ(a.ask("exit"), "done");
    EXPECT_EQ(a.finish(), 0);
    EXPECT_GE(chipemu_memory_free(rua), freeWhileHeld + QVMemManager::MIN_AREA_SIZE)
        << "the first owner's pool did not come back";
    EXPECT_EQ(b.ask("exit"), "done");
    EXPECT_EQ(b.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LateWriteOfAGoneOwnersClient,
    ::testing::Values(LateWrite{"StoppedFill", GFX_PROP_FILL, "fill 0 0 0 200 200 ffff0000"},
                      LateWrite{"StoppedCopyToTheScreen", GFX_PROP_COPY, "show 0"},
                      LateWrite{"KeptPointer", 0, "pokekept 0 ffff0000"}),
    [](const ::testing::TestParamInfo<LateWrite>& info) { return std::string(info.param.name); });

// An owner without process handles (a kernel before them, or no descriptor
// left) still frees the blocks of clients killed before they gave them back:
// more clients than its pool has room for start and are killed one after
// another, and every one gets its block.
class OwnerWithoutProcessHandles : public ::testing::TestWithParam<int> {};

TEST_P(OwnerWithoutProcessHandles, FreesTheBlocksOfKilledClients)
{
    wintest::writePresetConfiguration();
    pid_t owner = clitest::forkOwner(nullptr, GetParam());
    ASSERT_GT(owner, 0);
    // The pool (0xD00000 bytes) holds at most six blocks of 2 MiB.
    for (int i = 0; i < 8; i++) {
        Peer client({"init", "960", "540", "32", "wait"});
        std::vector<std::string> lines = client.until("wait");
        EXPECT_EQ(lineOf(lines, "init"), "init 6") << "client " << i << "\n" << clitest::joined(lines);
        int status = 0;
        kill(client.pid(), SIGKILL);
        waitpid(client.pid(), &status, 0);
        client.forget(status);
    }
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(PidfdOpenFails, OwnerWithoutProcessHandles, ::testing::Values(ENOSYS, EMFILE));

TEST(ClientOwnerRestart, ExitGivesBackNoBlockOfTheNewOwner) {
    gfxtest::writeFile(clitest::CONF, "[Option]\nCLIENT_MEMORY_SIZE=2097152\n");
    pid_t first = clitest::forkOwner();
    ASSERT_GT(first, 0);

    // Client A starts with the first owner and waits.
    Peer a({"init0", "state", "wait", "exit"});
    std::vector<std::string> linesA = a.until("wait");
    ASSERT_EQ(lineOf(linesA, "init0"), "init0 6") << clitest::joined(linesA);
    long keyA = field(lineOf(linesA, "state"), "key");

    kill(first, SIGKILL);
    ASSERT_EQ(waitpid(first, nullptr, 0), first);

    // This process owns the display now; client B gets its block.
    ASSERT_EQ(QVGfxInit0(), 6);
    ASSERT_TRUE(srvtest::waitForSocket());
    Peer b({"init2", "state", "wait", "exit"});
    std::vector<std::string> linesB = b.until("wait");
    ASSERT_EQ(lineOf(linesB, "init2"), "init2 6") << clitest::joined(linesB);
    long keyB = field(lineOf(linesB, "state"), "key");
    // Both owners counted the same keys up to the first client's block.
    ASSERT_EQ(keyA, keyB);
    unsigned usedWithB = srvtest::figures().used;

    a.proceed();
    std::vector<std::string> rest;
    EXPECT_EQ(a.finish(&rest), 0);
    ASSERT_TRUE(srvtest::waitIdle());
    EXPECT_EQ(srvtest::figures().used, usedWithB) << "A's exit freed B's block\n" << clitest::joined(rest);

    b.proceed();
    EXPECT_EQ(b.finish(), 0);
    ASSERT_TRUE(srvtest::waitIdle());
    EXPECT_LT(srvtest::figures().used, usedWithB) << "B's own exit gives its block back";
    QVGfxExit();
    for (int i = 0; i < 4; i++) unlink(("/tmp/QVGfxInit" + std::to_string(i)).c_str());
}

}  // namespace
