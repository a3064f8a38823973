// libqvgfxcli against a stand-in display owner in this process, which answers
// as the test tells it: a refused block, a block outside chip memory, no OSD
// address, an OSD address that is not the OSD shown, an engine that cannot be
// opened. Every such start returns 9, gives
// back the block it got (request 10 with the owner's key), removes the
// preset's marker and leaves nothing behind; a good start after it works.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVGfx.h"
#include "QVGfxClient.h"
#include "stand_in_socket.h"
#include "QVGfxObject.h"
#include "QVMemManager.h"
#include "chipemu_test.h"
#include "dcc.h"
#include "gfx_engine.h"
#include "gfx_test_util.h"
#include "rua.h"
#include "ztEngine.h"

namespace {

const uint32_t kKey = 4242;
const uint32_t kBlockSize = 0x200000;

// What the stand-in answers: a block (key, address; refused when refuse is
// set) and an OSD address.
struct Answers {
    bool refuseBlock = false;
    uint32_t blockAddress = 0;
    uint32_t osdAddress = 0;
};

// Serves one connection after another on the owner's socket.
class StandInOwner {
public:
    explicit StandInOwner(const Answers& answers) : answers_(answers)
    {
        listen_ = listenOnOwnerSocket();
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInOwner()
    {
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
        unlink(QV_GFX_SOCKET_PATH);
    }
    // Code and first word of every request so far.
    std::vector<std::pair<uint32_t, uint32_t>> requests()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    void serve()
    {
        for (int fd; (fd = accept(listen_, nullptr, nullptr)) >= 0; close(fd)) {
            QVGfxMessage m;
            while (QVreadMessage(fd, &m) == 1) {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    requests_.push_back({m.word[0], m.word[1]});
                }
                uint32_t code = m.word[0];
                for (int i = 1; i <= 4; i++)
                    m.word[i] = 0;
                m.word[0] = QV_REPLY_DONE;
                if (code == QV_REQ_MALLOC && answers_.refuseBlock) {
                    m.word[0] = QV_REPLY_FAILED;
                } else if (code == QV_REQ_MALLOC) {
                    m.word[1] = kKey;
                    m.word[2] = answers_.blockAddress;
                } else if (code == QV_REQ_OSD_ADDRESS) {
                    m.word[1] = answers_.osdAddress;
                }
                if (QVwriteMessage(fd, &m) != 1 || code == QV_REQ_DISCONNECT)
                    break;
            }
        }
    }

    Answers answers_;
    int listen_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::pair<uint32_t, uint32_t>> requests_;
};

void expectNothingLeft()
{
    EXPECT_EQ(QVgetGfxObject(), nullptr);
    EXPECT_EQ(QVgetMemManager(), nullptr);
    EXPECT_EQ(QVgetGfxClient(), nullptr);
    EXPECT_EQ(QVgetFontMutex(), nullptr);
    EXPECT_EQ(QVgetRenderMutex(), nullptr);
    EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit0"));
}

using Requests = std::vector<std::pair<uint32_t, uint32_t>>;
const std::pair<uint32_t, uint32_t> kMalloc{QV_REQ_MALLOC, 0}, kBye{QV_REQ_DISCONNECT, 0},
    kOsd{QV_REQ_OSD_ADDRESS, 0}, kFree{QV_REQ_FREE, kKey};

struct FailCase {
    const char* name;
    Answers answers;    // addresses 1 and 2 stand for the block and OSD the test holds, 3 for an
                        // address inside that OSD
    bool engineRefused; // the chip refuses to open an engine
    Requests expected;
};

// Chip memory for the stand-in's block, and the OSD it shows (960x540 at 32
// bits, as QVGfxInit0's screen), held by this process.
class StandInFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RUACreateInstance(&rua_, 0), RM_DONE);
        block_ = RUAMalloc(rua_, 0, 57, kBlockSize);
        ASSERT_NE(block_, 0u);
        osd_profile profile = {1, GFX_COLOR_FORMAT_ARGB8888, 4, 960, 540, 3, 1, 1};
        DCCVideoSource* source = nullptr;
        ASSERT_EQ(DCCOpen(rua_, &dcc_), RM_DONE);
        ASSERT_EQ(DCCInitChainEx(dcc_, 0), RM_DONE);
        ASSERT_EQ(DCCOpenOSDVideoSource(dcc_, &profile, &source), RM_DONE);
        ASSERT_EQ(DCCGetOSDPictureInfo(source, 0, nullptr, &osd_, nullptr), RM_DONE);
    }
    void TearDown() override
    {
        chipemu_fault_clear();
        RUAFree(rua_, block_);
        if (dcc_)
            DCCClose(dcc_);
        RUADestroyInstance(rua_);
    }
    // Addresses 1 and 2 of a case are the block and the OSD held here, 3 an
    // address inside that OSD.
    Answers resolved(Answers a)
    {
        if (a.blockAddress == 1)
            a.blockAddress = block_;
        if (a.osdAddress == 2)
            a.osdAddress = osd_;
        if (a.osdAddress == 3)
            a.osdAddress = osd_ + 960 * 4;
        return a;
    }

    RUA* rua_ = nullptr;
    DCC* dcc_ = nullptr;
    uint32_t block_ = 0, osd_ = 0;
};

class ClientStandInTest : public StandInFixture, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ClientStandInTest, FailedStartGivesBackItsBlockAndIsUndone)
{
    const FailCase& c = GetParam();
    {
        StandInOwner owner(resolved(c.answers));
        if (c.engineRefused)
            chipemu_fault_inject("RUASetProperty", GFX_PROP_OPEN, RM_FAILED, -1, 0);
        EXPECT_EQ(QVGfxInit0(), 9);
        chipemu_fault_clear();
        expectNothingLeft();
        EXPECT_EQ(owner.requests(), c.expected);
    }
    // The same process starts once the owner answers well.
    StandInOwner good(resolved(Answers{false, 1, 2}));
    ASSERT_EQ(QVGfxInit0(), 6);
    EXPECT_EQ(QVgetMemManager()->getAreaAddr(), block_);
    EXPECT_EQ(QVgetMemManager()->getServerKey(), kKey);
    EXPECT_EQ(QVgetGfxObject()->getOsdAddr(0), osd_);
    QVGfxExit();
    expectNothingLeft();
    EXPECT_EQ(good.requests(), (Requests{kMalloc, kBye, kOsd, kBye, kFree, kBye}));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, ClientStandInTest,
    ::testing::Values(FailCase{"BlockRefused", Answers{true, 1, 2}, false, Requests{kMalloc, kBye}},
                      FailCase{"BlockOutsideChipMemory", Answers{false, 0xFFFFF000u, 2}, false,
                               Requests{kMalloc, kFree, kBye}},
                      FailCase{"NoOsdAddress", Answers{false, 1, 0}, false,
                               Requests{kMalloc, kBye, kOsd, kBye, kFree, kBye}},
                      FailCase{"OsdNotTheOneShown", Answers{false, 1, 3}, false,
                               Requests{kMalloc, kBye, kOsd, kBye, kFree, kBye}},
                      FailCase{"EngineRefused", Answers{false, 1, 2}, true, Requests{kMalloc, kBye, kFree, kBye}}),
    gfxtest::CaseName());

using ClientFontTest = StandInFixture;

// No default font: the first font a client loads takes slot 0 of the table,
// and unloading it must take it out of the engine like any other.
TEST_F(ClientFontTest, StartsWithoutADefaultAndUnloadsEveryFontItLoaded)
{
    StandInOwner owner(resolved(Answers{false, 1, 2}));
    ASSERT_EQ(QVGfxInit0(), 6);
    char name[128] = "";
    EXPECT_EQ(QVgetGfxObject()->getFont(nullptr, 0), nullptr);
    int before = zt_GetFontList(nullptr);
    ASSERT_EQ(QVloadFont("belomi_gothic"), 6) << "the default font of scripts/isolate is missing";
    ASSERT_EQ(QVloadFont("belomi_gothic"), 6);
    EXPECT_EQ(zt_GetFontList(nullptr), before + 1);
    strcpy(name, "belomi_gothic");
    EXPECT_NE(QVgetGfxObject()->getFont(name, sizeof name), nullptr);
    EXPECT_EQ(QVunloadFont("belomi_gothic"), 6);
    EXPECT_EQ(zt_GetFontList(nullptr), before + 1) << "one load is left";
    EXPECT_EQ(QVunloadFont("belomi_gothic"), 6);
    EXPECT_EQ(zt_GetFontList(nullptr), before);
    strcpy(name, "belomi_gothic");
    EXPECT_EQ(QVgetGfxObject()->getFont(name, sizeof name), nullptr);
    QVGfxExit();
    expectNothingLeft();
}

} // namespace
