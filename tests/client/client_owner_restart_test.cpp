// A display owner that dies and is started again while a client runs: the
// client's block died with the first owner, and the new owner counts its
// keys anew, so the key the client holds may now name another client's
// block. The client's exit must not give that one back.
#include <signal.h>
#include <sys/wait.h>

#include "client_fixture.h"
#include "server_fixture.h"

using clitest::field;
using clitest::lineOf;
using srvtest::Peer;

namespace {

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
