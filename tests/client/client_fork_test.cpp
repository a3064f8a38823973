// A client that makes a child after its start (a daemon's first fork, or a
// clone that shares its memory): the child finds the parent's graphics in
// its memory, a copy or the same bytes. They stay the parent's: every call
// of the child on them fails, its QVGfxExit gives nothing of them back, and
// a forked child that starts graphics of its own gets a connection, a block,
// an engine and windows of its own. The parent draws on as before, whatever
// the child did and however it ended.
#include <string>
#include <vector>

#include "QVGfxServer.h"
#include "client_fixture.h"
#include "server_fixture.h"
#include "window_fixture.h"

using srvtest::osdIs;
using wintest::CliPeer;

namespace {

const uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kCyan = 0xFF00FFFF;

struct ChildCase {
    const char* name;
    const char* make; // window_peer's command that makes the child
    // The child's calls after the parent's windows 0 (remote) and 1 (local),
    // and its answers.
    const char* script;
    const char* answers;
    bool startsItsOwn; // the child's own local window shows blue at 500,100
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

// The calls on what the child was given; then its QVGfxExit, and the same
// call once more.
#define ON_THE_PARENTS                                                                                   \
    "fill 1 0 0 100 100 ff0000ff;show 1;fill 0 0 0 100 100 ff0000ff;wupdate 0;lock 1;visible 0 0;"      \
    "create 500 100 100 100 0;create 500 100 100 100 1;reset;stop;fill 1 0 0 100 100 ff0000ff"
#define REFUSED "9|9|9|9|null|9|9 -1|9 -1|9|done|9"

const ChildCase kChildren[] = {
    {"Forked", "fork",
     ON_THE_PARENTS ";init 960 540 32;create 500 100 100 100 0;visible 2 1;fill 2 0 0 100 100 ff0000ff;show 2;"
                    "count 2 ff0000ff;create 700 100 100 100 1;visible 3 1;fill 3 0 0 100 100 ff0000ff;wupdate 3;"
                    "fill 1 0 0 100 100 ff0000ff;exit",
     REFUSED "|6|6 2|6|6|6|10000|6 3|6|6|6|9|done exit=0", true},
    // Its memory is the parent's: it cannot start graphics beside the
    // parent's, and it ends without a word more.
    {"ClonedWithItsMemory", "clone", ON_THE_PARENTS ";init 960 540 32;fill 1 0 0 100 100 ff0000ff",
     REFUSED "|9|9 exit=0", false},
};

class ClientChild : public clitest::ClientProcessTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(ClientChild, GetsNothingOfTheParentsGraphics)
{
    const ChildCase& c = GetParam();
    gfxtest::StderrCapture log;
    CliPeer parent;
    ASSERT_EQ(parent.ask("init"), "6");
    ASSERT_EQ(parent.ask("create 100 100 100 100 1"), "6 0");
    ASSERT_EQ(parent.ask("visible 0 1"), "6");
    ASSERT_EQ(parent.ask("fill 0 0 0 100 100 ffff0000"), "6");
    ASSERT_EQ(parent.ask("wupdate 0"), "6");
    ASSERT_EQ(parent.ask("create 300 100 100 100 0"), "6 1");
    ASSERT_EQ(parent.ask("visible 1 1"), "6");
    ASSERT_EQ(parent.ask("fill 1 0 0 100 100 ff00ff00"), "6");
    ASSERT_EQ(parent.ask("show 1"), "6");
    const unsigned usedWithParent = srvtest::figures().used;
    const size_t requestsBefore = traffic_.codes().size();

    EXPECT_EQ(parent.ask(std::string(c.make) + " " + c.script), c.answers);

    // The blocks the owner granted while the child ran: its own alone.
    std::vector<uint32_t> codes = traffic_.codes();
    long blocks = std::count(codes.begin() + (long)requestsBefore, codes.end(), QV_REQ_MALLOC);
    EXPECT_EQ(blocks, c.startsItsOwn ? 1 : 0);
    if (c.startsItsOwn) {
        EXPECT_TRUE(osdIs(500, 100, 100, 100, kBlue)) << "the child's own window";
    }

    // The parent's pixels are as it drew them, its remote window and its
    // block are still the owner's, and so is its preset's marker.
    EXPECT_EQ(parent.ask("count 0 ffff0000"), "10000");
    EXPECT_EQ(parent.ask("count 1 ff00ff00"), "10000");
    EXPECT_TRUE(osdIs(100, 100, 100, 100, kRed));
    EXPECT_TRUE(osdIs(300, 100, 100, 100, kGreen));
    EXPECT_EQ(QVgetGfxServer()->getConnectionCount(), 1) << "the parent's connection";
    EXPECT_EQ(srvtest::figures().used, usedWithParent) << "the parent's block";
    EXPECT_TRUE(g_file_exist("/tmp/QVGfxInit0"));
    EXPECT_EQ(parent.ask("fill 0 0 0 100 100 ff00ffff"), "6");
    EXPECT_EQ(parent.ask("wupdate 0"), "6");
    EXPECT_EQ(parent.ask("fill 1 0 0 100 100 ff00ffff"), "6");
    EXPECT_EQ(parent.ask("show 1"), "6");
    EXPECT_TRUE(osdIs(100, 100, 100, 100, kCyan));
    EXPECT_TRUE(osdIs(300, 100, 100, 100, kCyan));
    EXPECT_EQ(parent.ask("exit"), "done");
    EXPECT_EQ(parent.finish(), 0);

    std::string text = log.text();
    EXPECT_EQ(gfxtest::countOf(text, "calls on the graphics that process"), 1) << text;
}

INSTANTIATE_TEST_SUITE_P(Children, ClientChild, ::testing::ValuesIn(kChildren), gfxtest::CaseName());

// Another thread of the parent is inside a call as the parent forks: inside
// the font engine (it holds the font mutex), or anywhere in the library (it
// holds the graphics lock). The fork waits until that call has ended, so
// the child finds neither held by a thread it does not have: it puts the
// parent's graphics aside and starts its own, and the parent draws on.
TEST_F(ClientChild, ForkedWhileAnotherThreadIsInsideACallStartsItsOwn)
{
    struct Busy {
        const char* name;
        std::vector<std::string> before, afterWindow; // around the window's making, each answered "6"
        const char* busy;
        const char* after;               // the parent's call after the fork
    };
    const Busy cases[] = {
        {"drawing text", {"font nanumgothic.ttf 20"}, {"text 0 0 0 Hi"}, "fontbusy", "text 0 0 0 Hi"},
        {"inside any call", {}, {}, "gfxbusy", "fill 0 0 0 100 40 ff00ff00"},
    };
    for (Busy const& c : cases) {
        SCOPED_TRACE(c.name);
        CliPeer parent;
        ASSERT_EQ(parent.ask("init"), "6");
        for (std::string const& command : c.before)
            ASSERT_EQ(parent.ask(command), "6");
        ASSERT_EQ(parent.ask("create 100 100 100 40 0"), "6 0");
        for (std::string const& command : c.afterWindow)
            ASSERT_EQ(parent.ask(command), "6");
        ASSERT_EQ(parent.ask(c.busy), "busy");

        EXPECT_EQ(parent.ask("fork stop;init 960 540 32;create 500 100 100 100 0;fill 1 0 0 100 100 ff0000ff;exit"),
                  "done|6|6 1|6|done exit=0");
        EXPECT_EQ(parent.ask(c.after), "6");
        EXPECT_EQ(parent.ask("exit"), "done");
        EXPECT_EQ(parent.finish(), 0);
    }
}

} // namespace
