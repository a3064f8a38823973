// Start-up and shut-down of libqvgfxcli in client processes (cli_peer) while
// this process owns the display: the block asked for and given back, the
// presets' markers, the semaphore, and that no request reaches the owner
// while the client holds the graphics semaphore.
#include "client_fixture.h"

namespace {

using namespace srvtest;
using namespace clitest;

using ClientStartTest = ClientProcessTest;

struct SizeCase {
    const char* name;
    const char* configured; // CLIENT_MEMORY_SIZE, NULL for none
    uint32_t asked;         // size word of request 9; 0: no request 9
    const char* line;       // the whole line about the value: with no request, the refused start's; else the
                            // size it was raised or lowered to
};

class ClientBlockSizeTest : public ClientStartTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ClientBlockSizeTest, BlockAskedForIsTheConfiguredSizeWithinItsBounds)
{
    const SizeCase& c = GetParam();
    if (c.configured)
        gfxtest::writeFile(CONF, std::string("[Option]\nCLIENT_MEMORY_SIZE=") + c.configured + "\n");
    std::vector<std::string> lines = runPeer({"init0", "state", "fill", "0xFF3060A0", "exit", "state", "forwarders"});
    std::string log = joined(lines);
    ASSERT_TRUE(waitIdle());

    QVGfxMessage request, reply;
    std::string state = lineOf(lines, "state");
    if (c.asked == 0) {
        // No block: no manager, and the start is refused and undone.
        EXPECT_FALSE(traffic_.find(QV_REQ_MALLOC, &request, &reply)) << log;
        EXPECT_EQ(lineOf(lines, "init0"), "init0 9") << log;
        EXPECT_EQ(field(state, "started"), 0) << log;
        EXPECT_EQ(field(state, "manager"), 0) << log;
        EXPECT_EQ(field(state, "connection"), 0) << log;
        // The configuration, not the owner, is the cause.
        EXPECT_NE(log.find(std::string("] ") + c.line + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("display owner"), std::string::npos) << log;
    } else {
        ASSERT_TRUE(traffic_.find(QV_REQ_MALLOC, &request, &reply)) << log;
        EXPECT_EQ(request.word[3], c.asked);
        EXPECT_EQ(request.word[4], (uint32_t)QV_MEM_PINNED);
        ASSERT_EQ(reply.word[0], (uint32_t)QV_REPLY_DONE);
        EXPECT_EQ(lineOf(lines, "init0"), "init0 6") << log;
        EXPECT_EQ(field(state, "manager"), 1) << log;
        EXPECT_EQ(field(state, "size"), (long)c.asked) << log;
        if (c.line) {
            EXPECT_NE(log.find(std::string("] ") + c.line + "\n"), std::string::npos) << log;
        }
        EXPECT_EQ(field(state, "key"), (long)reply.word[1]) << log;
        EXPECT_EQ(field(state, "area"), (long)reply.word[2]) << log;
        // The client's own engine draws in its block.
        EXPECT_NE(lineOf(lines, "fill").find(" status=6 pixel=ff3060a0"), std::string::npos) << log;
        // Given back with the owner's key at exit.
        QVGfxMessage freeRequest, freeReply;
        ASSERT_TRUE(traffic_.find(QV_REQ_FREE, &freeRequest, &freeReply)) << log;
        EXPECT_EQ(freeRequest.word[1], reply.word[1]);
        EXPECT_EQ(freeReply.word[0], (uint32_t)QV_REPLY_DONE);
    }
    // After the exit, or the refused start, nothing is left on either side.
    EXPECT_EQ(figures().used, usedBefore_);
    EXPECT_EQ(lineOf(lines, "forwarders"), "forwarders malloc=0 getRua=0 putRua=0 lockRua=0 unlockRua=0 free=0") << log;
    EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit0"));
    EXPECT_TRUE(traffic_.semaphoreAlwaysFree());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClientBlockSizeTest,
                         ::testing::Values(SizeCase{"Default", nullptr, 0x200000, nullptr},
                                           SizeCase{"RaisedToMinimum", "1048576", 0x200000, nullptr},
                                           SizeCase{"Kept", "3145728", 3145728, nullptr},
                                           SizeCase{"LoweredToMaximum", "8388608", 0x400000,
                                                    "LIBQVGFX : CLIENT_MEMORY_SIZE=8388608 in [Option] of "
                                                    "/TUVO/etc/qvgfx.conf is above 4194304 bytes: lowered to "
                                                    "4194304"},
                                           // Read at full width, never as the remainder
                                           // modulo 2^32 (0 or 1 here).
                                           SizeCase{"TwoToThe32IsLowered", "4294967296", 0x400000, nullptr},
                                           SizeCase{"PastTwoToThe32IsLowered", "4294967297", 0x400000,
                                                    "LIBQVGFX : CLIENT_MEMORY_SIZE=4294967297 in [Option] of "
                                                    "/TUVO/etc/qvgfx.conf is above 4194304 bytes: lowered to "
                                                    "4194304"},
                                           SizeCase{"HugeIsLowered", "99999999999999999999999", 0x400000, nullptr},
                                           // A sign is no decimal digit: a negative size reads as 0.
                                           SizeCase{"NegativeReadsAsZero", "-1", 0,
                                                    "LIBQVGFX : failed QVGfxInit, CLIENT_MEMORY_SIZE is 0, no chip "
                                                    "memory: CLIENT_MEMORY_SIZE=-1 in [Option] of "
                                                    "/TUVO/etc/qvgfx.conf is not a decimal number; write the bytes "
                                                    "in decimal (2097152 to 4194304)"},
                                           SizeCase{"ZeroMeansNoManager", "0", 0,
                                                    "LIBQVGFX : failed QVGfxInit, CLIENT_MEMORY_SIZE is 0, no chip "
                                                    "memory"},
                                           // As for the owner's pool: only decimal reads as itself.
                                           SizeCase{"HexadecimalIsNamed", "0x200000", 0,
                                                    "LIBQVGFX : failed QVGfxInit, CLIENT_MEMORY_SIZE is 0, no chip "
                                                    "memory: CLIENT_MEMORY_SIZE=0x200000 in [Option] of "
                                                    "/TUVO/etc/qvgfx.conf is not a decimal number; write the bytes "
                                                    "in decimal (2097152 to 4194304)"}),
                         gfxtest::CaseName());

// A folder for the configuration file is a mistake, not an empty
// configuration: the client's start is refused, naming it, before it asks
// the owner for anything.
TEST_F(ClientStartTest, ConfigurationThatIsAFolderRefusesTheStart)
{
    ASSERT_EQ(unlink(CONF), 0);
    ASSERT_EQ(mkdir(CONF, 0755), 0);
    std::vector<std::string> lines = runPeer({"init0", "state"});
    std::string log = joined(lines);
    EXPECT_EQ(rmdir(CONF), 0);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lineOf(lines, "init0"), "init0 9") << log;
    EXPECT_EQ(field(lineOf(lines, "state"), "started"), 0) << log;
    EXPECT_NE(log.find("LIBQVGFX : configuration /TUVO/etc/qvgfx.conf is a folder, not a file\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("LIBQVGFX : failed QVGfxInit, can't read configuration /TUVO/etc/qvgfx.conf\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(traffic_.codes().empty()) << log;
    EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit0"));
}

TEST_F(ClientStartTest, StartTakesTheOwnersOsdAddressAndExitLeavesTheSemaphore)
{
    Peer peer({"init2", "state", "wait", "exit", "state"});
    std::vector<std::string> lines = peer.until("wait");
    std::string log = joined(lines);
    EXPECT_EQ(lineOf(lines, "init2"), "init2 6") << log;
    std::string state = lineOf(lines, "state");
    EXPECT_EQ(field(state, "osd"), (long)QVgetGfxObject()->getOsdAddr(0)) << log;
    EXPECT_NE(field(state, "engine"), 0) << log;
    EXPECT_NE(state.find("screen=960x540x32"), std::string::npos) << log;
    EXPECT_TRUE(gfxtest::fileExists("/tmp/QVGfxInit2"));
    // The block is the owner's memory while the client runs.
    EXPECT_EQ(figures().used, usedBefore_ + 0x200000);

    peer.proceed();
    std::vector<std::string> rest;
    EXPECT_EQ(peer.finish(&rest), 0);
    log += joined(rest);
    EXPECT_EQ(lineOf(rest, "state"), "state started=0 manager=0 area=0 size=0 key=0 osd=0 engine=0 connection=0 "
                                     "screen=960x540x32")
        << log;
    EXPECT_NE(log.find("LIBQVGFX : GFXExit end"), std::string::npos) << log;
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures().used, usedBefore_);
    EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit2"));
    int sem = semget(123, 1, 0);
    ASSERT_NE(sem, -1);
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
    EXPECT_EQ(traffic_.codes(), (std::vector<uint32_t>{QV_REQ_MALLOC, QV_REQ_DISCONNECT, QV_REQ_OSD_ADDRESS,
                                                       QV_REQ_DISCONNECT, QV_REQ_FREE, QV_REQ_DISCONNECT}));
    EXPECT_TRUE(traffic_.semaphoreAlwaysFree());
}

TEST_F(ClientStartTest, PresetTwiceIsRefusedWithItsMessageAndStartsAgainAfterExit)
{
    std::vector<std::string> lines = runPeer({"init2", "init2", "state", "exit", "init2", "state", "exit", "exit"});
    std::string log = joined(lines);
    std::vector<std::string> results;
    for (const std::string& s : lines)
        if (s.compare(0, 5, "init2") == 0 || s.compare(0, 5, "exit") == 0)
            results.push_back(s);
    EXPECT_EQ(results, (std::vector<std::string>{"init2 6", "init2 9", "exit", "init2 6", "exit", "exit"})) << log;
    EXPECT_EQ(gfxtest::countOf(log, "LIBQVGFX : failed QVGfxInit, already inited"), 1) << log;
    EXPECT_EQ(gfxtest::countOf(log, "LIBQVGFX : GFXExit already exit"), 1) << log;
    // The refused second start left the first one whole.
    EXPECT_EQ(field(lineOf(lines, "state"), "manager"), 1) << log;
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures().used, usedBefore_);
    EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit2"));
    EXPECT_TRUE(traffic_.semaphoreAlwaysFree());
}

TEST_F(ClientStartTest, RunningPresetRefusesTheSamePresetInAnotherProcess)
{
    Peer first({"init0", "wait", "exit"});
    ASSERT_EQ(lineOf(first.until("wait"), "init0"), "init0 6");
    std::vector<std::string> second = runPeer({"init0", "init2", "exit"});
    EXPECT_EQ(lineOf(second, "init0"), "init0 9") << joined(second);
    EXPECT_EQ(lineOf(second, "init2"), "init2 6") << joined(second);
    first.proceed();
    EXPECT_EQ(first.finish(), 0);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures().used, usedBefore_);
    EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit0"));
    EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit2"));
}

// A client killed before its QVGfxExit leaves its preset's marker: the
// marker names a process that has ended (reaped or not yet), so the next
// client of that preset starts, with a log line. Its own exit removes it.
TEST_F(ClientStartTest, MarkerOfAKilledClientIsTakenOver)
{
    for (bool reaped : {true, false}) {
        SCOPED_TRACE(reaped ? "reaped" : "not reaped");
        Peer killed({"init0", "wait", "exit"});
        ASSERT_EQ(lineOf(killed.until("wait"), "init0"), "init0 6");
        ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
        siginfo_t info = {};
        ASSERT_EQ(waitid(P_PID, killed.pid(), &info, WEXITED | (reaped ? 0 : WNOWAIT)), 0);
        ASSERT_TRUE(gfxtest::fileExists("/tmp/QVGfxInit0"));

        std::vector<std::string> lines = runPeer({"init0", "state", "exit"});
        std::string log = joined(lines);
        EXPECT_EQ(lineOf(lines, "init0"), "init0 6") << log;
        EXPECT_NE(log.find("LIBQVGFX : marker /tmp/QVGfxInit0 of pid " + std::to_string(killed.pid()) +
                           ", which has ended, is taken over"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit0"));
        if (!reaped)
            waitpid(killed.pid(), nullptr, 0);
        killed.forget(0);
    }
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures().used, usedBefore_) << "the killed clients' blocks went back";
}

// A marker naming an id that a later process has been given: the test
// program's, which started at another time than the marker says, or the
// starting client's own (a marker of an older library names no start).
// Neither process made the marker, so the preset starts.
TEST_F(ClientStartTest, MarkerOfAnIdGivenAgainIsTakenOver)
{
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the client's own id" : "another process's id");
        Peer client({"wait", "init2", "exit"});
        client.until("wait");
        pid_t named = own ? client.pid() : getpid();
        gfxtest::writeFile("/tmp/QVGfxInit2", std::to_string(named) + (own ? "\n" : " 1\n"));
        client.proceed();
        std::vector<std::string> lines;
        EXPECT_EQ(client.finish(&lines), 0);
        std::string log = joined(lines);
        EXPECT_EQ(lineOf(lines, "init2"), "init2 6") << log;
        EXPECT_NE(log.find("LIBQVGFX : marker /tmp/QVGfxInit2 of pid " + std::to_string(named)), std::string::npos)
            << log;
        EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit2"));
    }
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures().used, usedBefore_);
}

TEST_F(ClientStartTest, ExitTakesDownAStartMadeWithoutAPreset)
{
    std::vector<std::string> lines = runPeer({"init", "960", "540", "32", "exit", "state"});
    std::string log = joined(lines);
    EXPECT_EQ(lineOf(lines, "init"), "init 6") << log;
    EXPECT_EQ(field(lineOf(lines, "state"), "started"), 0) << log;
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures().used, usedBefore_);
}

// A request larger than the client's block names the client's own setting
// and the block's figures.
TEST_F(ClientStartTest, RequestBeyondTheBlockNamesClientMemorySize)
{
    std::vector<std::string> lines = runPeer({"init0", "malloc", "3145728", "exit"});
    std::string log = joined(lines);
    EXPECT_EQ(lineOf(lines, "init0"), "init0 6") << log;
    EXPECT_EQ(field(lineOf(lines, "malloc"), "key"), 0) << log;
    EXPECT_NE(log.find(std::string("raise CLIENT_MEMORY_SIZE in section [Option] of ") + CONF +
                       " (the pool has 2097152 bytes, at most 4194304)"),
              std::string::npos)
        << log;
    ASSERT_TRUE(waitIdle());
}

} // namespace
