// Windows, pictures and the flat interface of libqvgfxcli, seen from both
// sides: this process owns the display (QVGfxInit0, 960x540 at 32 bits), a
// client process (window_peer) draws through the library, and a relay between
// them records every request.
#include <sys/stat.h>

#include "window_fixture.h"
#include "picture_files.h"
#include "server_fixture.h"

using wintest::CliPeer;
using wintest::Relay;
using srvtest::osdIs;

namespace {

class ClientWindowTest : public ::testing::Test {
protected:
    static Relay* relay;

    static void SetUpTestSuite() {
        wintest::writePresetConfiguration();
        ASSERT_EQ(QVGfxInit0(), 6);
        ASSERT_TRUE(srvtest::waitForSocket());
        relay = new Relay;
        ASSERT_TRUE(relay->start());
    }
    static void TearDownTestSuite() {
        relay->stop();
        delete relay;
        QVGfxExit();
    }
    void SetUp() override {
        ASSERT_TRUE(srvtest::waitIdle());
        ASSERT_EQ(peer.ask("init"), "6");
        relay->clear();
    }
    void TearDown() override {
        EXPECT_EQ(peer.ask("exit"), "done");
        EXPECT_EQ(peer.finish(), 0);
        for (const wintest::Seen& s : relay->deadlocking())
            ADD_FAILURE() << "request " << s.code << " sent while its client held the graphics semaphore";
    }

    // Pins (request 3 with 1) and releases (request 3 with 0) seen.
    static void pinsAndReleases(int* pins, int* releases) {
        *pins = *releases = 0;
        for (const wintest::Seen& s : relay->seen())
            if (s.code == QV_REQ_PIN_WINDOW) ++*(s.word1 == 1 ? pins : releases);
    }

    CliPeer peer;
};

Relay* ClientWindowTest::relay = nullptr;

TEST_F(ClientWindowTest, RemoteFillReachesTheOsdWithTheUpdates) {
    ASSERT_EQ(peer.ask("create 100 80 64 48 1"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    relay->clear();
    EXPECT_EQ(peer.ask("fill 0 0 0 64 48 ff20c040"), "6");
    // The engine drew into the owner's buffer between one pin and its release.
    int pins, releases;
    pinsAndReleases(&pins, &releases);
    EXPECT_EQ(pins, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(osdIs(100, 80, 64, 48, 0xFF20C040)) << "shown before any update";
    EXPECT_EQ(peer.ask("update 0"), "done");
    EXPECT_TRUE(osdIs(100, 80, 64, 48, 0xFF20C040));

    // A rectangle update composes that rectangle only.
    EXPECT_EQ(peer.ask("fill 0 0 0 64 48 ff0000ff"), "6");
    EXPECT_EQ(peer.ask("rect 0 0 0 32 48"), "6");
    EXPECT_TRUE(osdIs(100, 80, 32, 48, 0xFF0000FF));
    EXPECT_TRUE(osdIs(132, 80, 32, 48, 0xFF20C040));
}

TEST_F(ClientWindowTest, OneRemoteDrawDataAtATime) {
    ASSERT_EQ(peer.ask("create 10 10 20 20 1"), "6 0");
    EXPECT_EQ(peer.ask("create 40 10 20 20 1"), "9 -1");
    // Local draw data do not count.
    EXPECT_EQ(peer.ask("create 40 40 20 20 0"), "6 1");
    EXPECT_EQ(peer.ask("destroy 0"), "done");
    ASSERT_EQ(peer.ask("create 40 10 20 20 1"), "6 2");
    EXPECT_EQ(peer.ask("visible 2 1"), "6");
    EXPECT_EQ(peer.ask("fill 2 0 0 20 20 ffff0000"), "6");
    EXPECT_EQ(peer.ask("update 2"), "done");
    EXPECT_TRUE(osdIs(40, 10, 20, 20, 0xFFFF0000));
}

TEST_F(ClientWindowTest, EachStringPinsAndReleasesOnce) {
    ASSERT_EQ(peer.ask("font belomi_gothic 20"), "6");
    ASSERT_EQ(peer.ask("create 200 200 200 48 1"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 200 48 ff000000"), "6");
    relay->clear();
    EXPECT_EQ(peer.ask("text 0 4 4 Hello"), "6");
    EXPECT_EQ(peer.ask("text 0 4 24 World"), "6");
    std::vector<wintest::Seen> seen = relay->seen();
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].code, (uint32_t)QV_REQ_PIN_WINDOW);
        EXPECT_EQ(seen[i].word1, i % 2 == 0 ? 1u : 0u) << "request " << i;
    }
    EXPECT_EQ(peer.ask("update 0"), "done");
    EXPECT_FALSE(osdIs(200, 200, 200, 48, 0xFF000000)) << "no text reached the screen";
}

TEST_F(ClientWindowTest, LocalDrawDataIsCopiedToTheOsdWithoutRequests) {
    ASSERT_EQ(peer.ask("create 300 200 50 40 0"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 50 40 ff8040a0"), "6");
    EXPECT_EQ(peer.ask("update 0"), "done");
    EXPECT_EQ(peer.ask("wupdate 0"), "1");
    EXPECT_FALSE(osdIs(300, 200, 50, 40, 0xFF8040A0)) << "an update showed a local window";
    EXPECT_EQ(peer.ask("show 0"), "6");
    EXPECT_TRUE(osdIs(300, 200, 50, 40, 0xFF8040A0));
    // Moved, it is copied to its new place.
    EXPECT_EQ(peer.ask("moveto 0 360 200"), "6 360 200 50 40");
    EXPECT_EQ(peer.ask("show 0"), "6");
    EXPECT_TRUE(osdIs(360, 200, 50, 40, 0xFF8040A0));
    EXPECT_TRUE(relay->codes().empty());
}

// Any flag but 1 makes a local window, and the handle says so: the remote
// calls leave it alone as they leave flag 0 alone.
TEST_F(ClientWindowTest, OtherFlagsMakeLocalDrawData) {
    ASSERT_EQ(peer.ask("create 640 300 20 20 2"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 20 20 ff7f1f3f"), "6");
    EXPECT_EQ(peer.ask("rect 0 0 0 20 20"), "0");
    EXPECT_FALSE(osdIs(640, 300, 20, 20, 0xFF7F1F3F)) << "a remote update copied a local window";
    EXPECT_EQ(peer.ask("show 0"), "6");
    EXPECT_TRUE(osdIs(640, 300, 20, 20, 0xFF7F1F3F));
    EXPECT_TRUE(relay->codes().empty());
}

// Handles destroyed after QVGfxExit, the order many programs use: the stop
// took their windows and font away, so the handles refuse every call, and
// destroying them frees only the handles, also after a new start whose
// memory counts its keys anew (a window of the old start would free the
// new window's buffer).
TEST_F(ClientWindowTest, HandlesDestroyedAfterExitFreeOnlyThemselves) {
    ASSERT_EQ(peer.ask("font belomi_gothic 20"), "6");
    ASSERT_EQ(peer.ask("create 100 300 40 30 1"), "6 0");
    ASSERT_EQ(peer.ask("create 200 300 40 30 0"), "6 1");
    ASSERT_EQ(peer.ask("visible 1 1"), "6");
    ASSERT_EQ(peer.ask("fill 1 0 0 40 30 ffff0000"), "6");
    ASSERT_EQ(peer.ask("stop"), "done");
    EXPECT_EQ(peer.ask("show 1"), "9");
    EXPECT_EQ(peer.ask("fill 0 0 0 40 30 ffff0000"), "9");

    ASSERT_EQ(peer.ask("init"), "6");
    ASSERT_EQ(peer.ask("create 200 300 40 30 0"), "6 2");
    EXPECT_EQ(peer.ask("destroy 1"), "done");
    EXPECT_EQ(peer.ask("destroy 0"), "done");
    EXPECT_EQ(peer.ask("visible 2 1"), "6");
    EXPECT_EQ(peer.ask("fill 2 0 0 40 30 ff00ff00"), "6");
    EXPECT_EQ(peer.ask("show 2"), "6");
    EXPECT_TRUE(osdIs(200, 300, 40, 30, 0xFF00FF00));
}

// A flat call while QVGfxExit runs on another thread: the call finds the
// graphics whole or stopped (refused as after the exit), never the owner's
// connection or the device object deleted after it looked at them.
TEST_F(ClientWindowTest, AFlatCallBesideTheExitFindsTheGraphicsWholeOrStopped) {
    const struct {
        const char* call;
        const char* answer;
    } cases[] = {
        {"create 100 80 64 48 1", "9 -1"},
        {"create 100 80 64 48 0", "9 -1"},
        {"reset", "9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(peer.ask("exitfirst"), "armed");
        EXPECT_EQ(peer.ask(c.call), c.answer) << c.call;
        EXPECT_EQ(peer.ask("init"), "6") << "after " << c.call;
    }
}

TEST_F(ClientWindowTest, RemoteWindowKeepsItsRectangle) {
    ASSERT_EQ(peer.ask("create 50 60 40 30 1"), "6 0");
    EXPECT_EQ(peer.ask("move 0 10 10"), "6 50 60 40 30");
    EXPECT_EQ(peer.ask("moveto 0 5 5"), "6 50 60 40 30");
    EXPECT_EQ(peer.ask("resize 0 80 80"), "6 50 60 40 30");
    EXPECT_EQ(peer.ask("resize 0 2048 1"), "9 50 60 40 30");
    // Drawing still fills exactly the owner's buffer.
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 80 80 ff405060"), "6");
    EXPECT_EQ(peer.ask("update 0"), "done");
    EXPECT_TRUE(osdIs(50, 60, 40, 30, 0xFF405060));
    EXPECT_FALSE(osdIs(90, 60, 1, 1, 0xFF405060));
}

TEST_F(ClientWindowTest, ResetKeepsTheOpenConnectionAndItsWindow) {
    ASSERT_EQ(peer.ask("create 120 300 30 30 1"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    relay->clear();
    EXPECT_EQ(peer.ask("reset"), "6");
    std::vector<uint32_t> codes = relay->codes();
    EXPECT_EQ(codes, (std::vector<uint32_t>{QV_REQ_RESOLUTION, QV_REQ_OSD_ADDRESS}));
    EXPECT_EQ(peer.ask("fill 0 0 0 30 30 ff102030"), "6");
    EXPECT_EQ(peer.ask("update 0"), "done");
    EXPECT_TRUE(osdIs(120, 300, 30, 30, 0xFF102030));
}

TEST_F(ClientWindowTest, ResetClosesOnlyTheConnectionItOpened) {
    ASSERT_EQ(peer.ask("create 700 50 20 20 0"), "6 0");
    EXPECT_EQ(peer.ask("reset"), "6");
    EXPECT_EQ(relay->codes(), (std::vector<uint32_t>{QV_REQ_RESOLUTION, QV_REQ_OSD_ADDRESS, QV_REQ_DISCONNECT}));
    // The OSD address fetched again still takes the local window.
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 20 20 ff00ffff"), "6");
    EXPECT_EQ(peer.ask("show 0"), "6");
    EXPECT_TRUE(osdIs(700, 50, 20, 20, 0xFF00FFFF));
}

TEST_F(ClientWindowTest, ClassWindowSharesTheOwnersWindowOnlyAtTheSameRectangle) {
    ASSERT_EQ(peer.ask("window 10 400 40 20 1"), "0");
    ASSERT_EQ(peer.ask("window 10 400 40 20 1"), "1");
    ASSERT_EQ(peer.ask("window 60 400 80 20 1"), "2");
    EXPECT_EQ(relay->codes(), (std::vector<uint32_t>{QV_REQ_CREATE_WINDOW}));

    // The one at another size would draw 80x20 into the owner's 40x20 buffer.
    const char* refused[] = {"fill 2 0 0 80 20 ffffffff", "visible 2 1", "wupdate 2", "rect 2 0 0 5 5"};
    for (const char* op : refused) EXPECT_EQ(peer.ask(op), "9") << op;
    EXPECT_EQ(peer.ask("lock 2"), "null");
    EXPECT_EQ(peer.ask("move 2 1 1"), "9 60 400 80 20");
    EXPECT_EQ(peer.ask("resize 2 40 20"), "9 60 400 80 20");
    // Nothing of it went to the owner, and its end leaves the owner's window.
    std::vector<uint32_t> codes = relay->codes();
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_EQ(peer.ask("destroy 2"), "done");

    EXPECT_EQ(peer.ask("fill 1 0 0 40 20 ff00ff00"), "6");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("wupdate 0"), "6");
    EXPECT_TRUE(osdIs(10, 400, 40, 20, 0xFF00FF00));
}

// Two class windows share the owner's window; the end of one ends it for
// both, and the owner frees its buffer. A mapping the other one held maps
// that freed place: no further lock hands it out.
TEST_F(ClientWindowTest, NoLockOfAWindowTheOwnerHasEnded) {
    ASSERT_EQ(peer.ask("window 300 400 30 20 1"), "0");
    ASSERT_EQ(peer.ask("window 300 400 30 20 1"), "1");
    ASSERT_EQ(peer.ask("lock 1"), "mapped");
    EXPECT_EQ(peer.ask("destroy 0"), "done");
    EXPECT_EQ(peer.ask("lock 1"), "null");
    EXPECT_EQ(peer.ask("poke 1 ffffffff"), "null");
    // A new owner's window at the same rectangle is not the one mapped.
    ASSERT_EQ(peer.ask("window 300 400 30 20 1"), "2");
    EXPECT_EQ(peer.ask("lock 2"), "mapped");
    EXPECT_EQ(peer.ask("lock 1"), "null");
    relay->clear();
    // The old mapping goes without a release: its pin went with the old
    // window, and the new window's pin stays.
    EXPECT_EQ(peer.ask("unlock 1"), "done");
    EXPECT_TRUE(relay->codes().empty());
    EXPECT_EQ(peer.ask("unlock 2"), "done");
    int pins, releases;
    pinsAndReleases(&pins, &releases);
    EXPECT_EQ(pins, 0);
    EXPECT_EQ(releases, 1);
}

TEST_F(ClientWindowTest, FailedCpuLockGivesThePinBack) {
    ASSERT_EQ(peer.ask("create 400 100 30 30 1"), "6 0");
    // The lock of the mapping fails (with its three retries), then the map.
    const char* faults[] = {"fault RUALock 9 4", "fault RUAMap 9 1"};
    for (const char* fault : faults) {
        relay->clear();
        EXPECT_EQ(peer.ask(fault), "done");
        EXPECT_EQ(peer.ask("lock 0"), "null") << fault;
        int pins, releases;
        pinsAndReleases(&pins, &releases);
        EXPECT_EQ(pins, 1) << fault;
        EXPECT_EQ(releases, 1) << fault;
    }
    EXPECT_EQ(peer.ask("lock 0"), "mapped");
    EXPECT_EQ(peer.ask("unlock 0"), "done");
}

TEST_F(ClientWindowTest, EngineOperationWhileMappedKeepsTheMapping) {
    ASSERT_EQ(peer.ask("create 500 100 20 20 1"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    relay->clear();
    EXPECT_EQ(peer.ask("lock 0"), "mapped");
    EXPECT_EQ(peer.ask("fill 0 0 0 20 20 ff112233"), "6");
    // Still the owner's buffer: what the CPU writes is what the screen shows.
    EXPECT_EQ(peer.ask("poke 0 ff445566"), "done");
    EXPECT_EQ(peer.ask("unlock 0"), "done");
    int pins, releases;
    pinsAndReleases(&pins, &releases);
    EXPECT_EQ(pins, 2);
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(peer.ask("update 0"), "done");
    EXPECT_TRUE(osdIs(500, 100, 20, 20, 0xFF445566));
}

TEST_F(ClientWindowTest, PictureIntoARemoteWindow) {
    ASSERT_TRUE(picfiles::writePng("/tmp/client_badge.png", picfiles::solid(8, 8, 0xFF30A0F0),
                                   picfiles::PngKind::Rgba8));
    ASSERT_EQ(peer.ask("create 600 60 32 16 1"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("image 0 /tmp/client_badge.png 0 0 32 16"), "6");
    // No cache: a missing file is refused, whatever a cache folder holds.
    EXPECT_EQ(peer.ask("image 0 /tmp/no_such_badge.png 0 0 32 16"), "9");
    EXPECT_EQ(peer.ask("update 0"), "done");
    EXPECT_TRUE(osdIs(600, 60, 32, 16, 0xFF30A0F0));
}

// Another client holds the graphics semaphore while each operation starts:
// the owner needs it for most requests, so a client that sent them while
// holding it itself would stop both processes for good.
TEST_F(ClientWindowTest, RemoteOperationsCompleteWhileAnotherClientHoldsTheSemaphore) {
    ASSERT_TRUE(picfiles::writePng("/tmp/client_badge.png", picfiles::solid(8, 8, 0xFF30A0F0),
                                   picfiles::PngKind::Rgba8));
    CliPeer busy;
    ASSERT_EQ(busy.ask("init 2"), "6");
    ASSERT_EQ(peer.ask("font belomi_gothic 16"), "6");
    struct Step {
        const char* op;
        const char* answer;
    } const steps[] = {
        {"create 600 300 60 40 1", "6 0"},
        {"visible 0 1", "6"},
        {"fill 0 0 0 60 40 ff336699", "6"},
        {"text 0 2 2 Hi", "6"},
        {"image 0 /tmp/client_badge.png 40 20 16 16", "6"},
        {"lock 0", "mapped"},
        {"unlock 0", "done"},
        {"update 0", "done"},
        {"rect 0 0 0 10 10", "6"},
        {"reset", "6"},
        {"visible 0 0", "6"},
        {"destroy 0", "done"},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(busy.ask("hold"), "held");
        peer.send(step.op);
        ASSERT_EQ(busy.ask("release"), "released");
        EXPECT_EQ(peer.answer(), step.answer) << step.op;
    }
    EXPECT_EQ(busy.ask("exit"), "done");
    EXPECT_EQ(busy.finish(), 0);
}

}  // namespace
