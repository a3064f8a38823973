// A client draws into the display owner's OSD at its own screen size and
// pixel depth. This process owns the display at 720x480, 16 bits per pixel
// (QVGfxInit1); a client process (window_peer) started at another size or
// depth is refused at its start, and whatever it tries after that leaves
// the owner's OSD and window buffers as they were. A client at the owner's
// size and depth draws on the OSD as before.
#include <string.h>

#include <vector>

#include "QVMemManager.h"
#include "QVWindow.h"
#include "server_fixture.h"
#include "window_fixture.h"

using wintest::CliPeer;

namespace {

// The bytes of the shown OSD and of one of the owner's window buffers.
struct OwnerBytes {
    std::vector<uint8_t> osd, window;
    bool operator==(const OwnerBytes& o) const { return osd == o.osd && window == o.window; }
};

std::vector<uint8_t> chipBytes(uint32_t address, uint32_t size)
{
    RUA* rua = QVgetGfxObject()->getRUA();
    const uint8_t* p = RUAMap(rua, address, size);
    if (!p)
        return {};
    std::vector<uint8_t> bytes(p, p + size);
    RUAUnMap(rua, const_cast<uint8_t*>(p), size);
    return bytes;
}

class ClientScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wintest::writePresetConfiguration();
        ASSERT_EQ(QVGfxInit1(), 6);
        ASSERT_TRUE(srvtest::waitForSocket());
    }
    static void TearDownTestSuite() { QVGfxExit(); }

    void SetUp() override
    {
        ASSERT_TRUE(srvtest::waitIdle());
        // One of the owner's window buffers, in the owner's chip memory.
        window_ = new QVWindow("owner's", 0, 0, 64, 64, 1, 0);
        ASSERT_NE(window_->getMemKey(), 0u);
        QVSemHold sem;
        windowAddr_ = QVgetRua(window_->getMemKey());
        QVputRua(window_->getMemKey());
        ASSERT_NE(windowAddr_, 0u);
    }
    void TearDown() override
    {
        delete window_;
        EXPECT_TRUE(srvtest::waitIdle());
    }

    OwnerBytes ownerBytes()
    {
        QVSemHold sem;
        chipemu_osd_info info = {};
        OwnerBytes b;
        if (chipemu_get_osd_info(QVgetGfxObject()->getRUA(), &info) == RM_DONE)
            b.osd = chipBytes(info.pixel_address, info.line_length * info.height * 2);
        b.window = chipBytes(windowAddr_, 64 * 64 * 2);
        return b;
    }

    QVWindow* window_ = nullptr;
    uint32_t windowAddr_ = 0;
};

TEST_F(ClientScreenTest, ClientOfAnotherSizeOrDepthIsRefusedAndTheOwnerIsUntouched)
{
    struct Case {
        const char* init;
        const char* screen; // width and height the client draws at
    } const cases[] = {
        {"init 0", "960 540"},          // larger and 32 bits per pixel
        {"init 3", "720 480"},          // the owner's size at 32 bits per pixel
        {"init 960 540 16", "960 540"}, // larger at the owner's depth
        {"init 640 480 16", "640 480"}, // smaller at the owner's depth
    };
    OwnerBytes before = ownerBytes();
    ASSERT_FALSE(before.osd.empty());
    unsigned usedBefore = srvtest::figures().used;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.init);
        CliPeer peer;
        EXPECT_EQ(peer.ask(c.init), "9");
        // Nothing is left to draw with; a client started at its own screen
        // would have covered the OSD and more.
        EXPECT_EQ(peer.ask(std::string("create 0 0 ") + c.screen + " 0"), "9 -1");
        EXPECT_EQ(peer.ask("visible 0 1"), "9");
        EXPECT_EQ(peer.ask(std::string("fill 0 0 0 ") + c.screen + " ff00ff00"), "9");
        EXPECT_EQ(peer.ask("show 0"), "9");
        EXPECT_EQ(peer.ask("exit"), "done");
        EXPECT_EQ(peer.finish(), 0);
        ASSERT_TRUE(srvtest::waitIdle());
        // The block the client got went back, and the owner's pixels are as they were.
        EXPECT_EQ(srvtest::figures().used, usedBefore);
        EXPECT_TRUE(ownerBytes() == before);
        EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit0"));
        EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit3"));
    }

    // A client at the owner's screen starts and shows its pixels on the OSD;
    // the owner's window buffer stays as it was.
    CliPeer peer;
    ASSERT_EQ(peer.ask("init 1"), "6");
    ASSERT_EQ(peer.ask("create 0 0 720 480 0"), "6 0");
    EXPECT_EQ(peer.ask("visible 0 1"), "6");
    EXPECT_EQ(peer.ask("fill 0 0 0 720 480 ff00ff00"), "6");
    EXPECT_EQ(peer.ask("show 0"), "6");
    OwnerBytes after = ownerBytes();
    ASSERT_EQ(after.osd.size(), 720u * 480u * 2u);
    // Green in RGB565 (0x07E0), first and last pixel.
    EXPECT_EQ(after.osd[0], 0xE0);
    EXPECT_EQ(after.osd[1], 0x07);
    EXPECT_EQ(after.osd[after.osd.size() - 2], 0xE0);
    EXPECT_EQ(after.osd[after.osd.size() - 1], 0x07);
    EXPECT_TRUE(after.window == before.window);
    EXPECT_EQ(peer.ask("exit"), "done");
    EXPECT_EQ(peer.finish(), 0);
    ASSERT_TRUE(srvtest::waitIdle());
    EXPECT_EQ(srvtest::figures().used, usedBefore);
}

// The owner at 960x540, 32 bits per pixel (QVGfxInit0), and a client of
// that screen whose local window lies at the bottom right of it.
class ClientModeChangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wintest::writePresetConfiguration();
        ASSERT_EQ(QVGfxInit0(), 6);
        ASSERT_TRUE(srvtest::waitForSocket());
    }
    static void TearDownTestSuite() { QVGfxExit(); }
};

// Another client changes the screen to 720x480: the new OSD is smaller,
// with a shorter line, and may lie where the old one began. The client's
// copies to the screen are refused until QVAPIreset asks for its mode again:
// nothing is written over the new OSD or past its end.
TEST_F(ClientModeChangeTest, DirectCopyWaitsForTheClientsModeAgain)
{
    const uint32_t kBlue = 0xFF0000FF;
    CliPeer a;
    ASSERT_EQ(a.ask("init"), "6");
    ASSERT_EQ(a.ask("create 700 400 200 200 0"), "6 0");
    ASSERT_EQ(a.ask("visible 0 1"), "6");
    ASSERT_EQ(a.ask("fill 0 0 0 200 200 ff0000ff"), "6");
    uint32_t oldOsd = 0;
    {
        QVSemHold sem;
        oldOsd = QVgetGfxObject()->getOsdAddr(0);
    }
    ASSERT_NE(oldOsd, 0u);

    int fd = srvtest::rawConnect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(srvtest::ask(fd, srvtest::record(QV_REQ_RESOLUTION, 720, 480, 32)).word[0], 9u);
    close(fd);
    // Where the old OSD lay: the new one and what follows it.
    std::vector<uint8_t> before;
    {
        QVSemHold sem;
        before = chipBytes(oldOsd, 960 * 540 * 4);
    }
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(a.ask("show 0"), "9");
    {
        QVSemHold sem;
        EXPECT_TRUE(chipBytes(oldOsd, 960 * 540 * 4) == before) << "the copy wrote into the chip memory of the old OSD";
    }

    EXPECT_EQ(a.ask("reset"), "6");
    EXPECT_EQ(a.ask("show 0"), "6");
    EXPECT_TRUE(srvtest::osdIs(700, 400, 200, 140, kBlue));
    EXPECT_EQ(a.ask("exit"), "done");
    EXPECT_EQ(a.finish(), 0);
}

// Another client changes the screen to 16 bits per pixel: a remote window
// the owner makes now has a buffer of 2 bytes a pixel, which the client, at
// 4, would draw past. The client draws into no remote window while the
// screen is not its own; after QVAPIreset a new remote window is of its
// depth again.
TEST_F(ClientModeChangeTest, RemoteWindowOfAnotherDepthIsNotDrawnPast)
{
    CliPeer a;
    ASSERT_EQ(a.ask("init"), "6");
    ASSERT_EQ(a.ask("font belomi_gothic 16"), "6");
    int fd = srvtest::rawConnect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(srvtest::ask(fd, srvtest::record(QV_REQ_RESOLUTION, 960, 540, 16)).word[0], 9u);
    close(fd);
    ASSERT_EQ(a.ask("create 0 0 100 100 1"), "6 0");

    // The owner's buffer of that window, and what follows it up to the size
    // of the window at 4 bytes a pixel.
    uint32_t address = 0, size = 0;
    std::vector<uint8_t> before;
    {
        QVSemHold sem;
        QVMemManager* mm = QVgetMemManager();
        for (unsigned key = 2; key < 10000; key++) {
            QVMemItem* item = nullptr;
            if (mm->getRua(key, &item) == 0)
                continue;
            if (item && item->name && strcmp(item->name, "Client's QVAPIdrawData") == 0) {
                address = item->ruaAddr;
                size = item->size;
            }
            mm->putRua(key);
        }
        ASSERT_GE(size, 100u * 100 * 2);
        ASSERT_LT(size, 100u * 100 * 4);
        before = chipBytes(address, 100 * 100 * 4);
    }
    const std::pair<const char*, const char*> refused[] = {
        {"fill 0 0 0 100 100 ffff0000", "9"},
        {"text 0 2 2 Hi", "9"},
        {"lock 0", "null"},
    };
    for (const auto& op : refused) {
        EXPECT_EQ(a.ask(op.first), op.second) << op.first;
        QVSemHold sem;
        EXPECT_TRUE(chipBytes(address, 100 * 100 * 4) == before) << "after " << op.first;
    }

    EXPECT_EQ(a.ask("reset"), "6");
    EXPECT_EQ(a.ask("destroy 0"), "done");
    EXPECT_EQ(a.ask("create 0 0 100 100 1"), "6 1");
    EXPECT_EQ(a.ask("fill 1 0 0 100 100 ffff0000"), "6");
    EXPECT_EQ(a.ask("exit"), "done");
    EXPECT_EQ(a.finish(), 0);
}

}  // namespace
