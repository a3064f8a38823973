// As many clients run at once as the display owner's pool has room for:
// this process owns the display with the largest pool (20 MiB), clients
// (window_peer) with remote windows draw beside it at once, and the client
// beyond what the pool holds is refused with a line that names the pool.
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "window_fixture.h"

using wintest::CliPeer;

namespace {

const char* const kStart = "init 960 540 32";

std::string hex(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

class ClientCapacityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mkdir("/TUVO/etc", 0755);
        gfxtest::writeFile("/TUVO/etc/qvgfx.conf",
                           "[Option]\nSERVER_MEMORY_SIZE=20971520\nCLIENT_MEMORY_SIZE=2097152\n");
        ASSERT_EQ(QVGfxInit0(), 6);
        ASSERT_TRUE(srvtest::waitForSocket());
    }
    static void TearDownTestSuite() { QVGfxExit(); }
};

TEST_F(ClientCapacityTest, SevenClientsDrawAtOnceAndThePoolRefusesTheOneBeyondIt)
{
    gfxtest::StderrCapture log;
    const int kDrawing = 7;
    const int kW = 120, kH = 80;
    auto left = [](int i) { return 20 + i * 130; };
    std::vector<std::unique_ptr<CliPeer>> clients;
    for (int i = 0; i < kDrawing; i++) {
        clients.emplace_back(new CliPeer());
        CliPeer& c = *clients.back();
        ASSERT_EQ(c.ask(kStart), "6") << "client " << i;
        ASSERT_EQ(c.ask("create " + std::to_string(left(i)) + " 40 " + std::to_string(kW) + " " +
                        std::to_string(kH) + " 1"),
                  "6 0")
            << "client " << i;
        ASSERT_EQ(c.ask("visible 0 1"), "6") << "client " << i;
    }
    // Every client draws and puts its window on the screen at once, round
    // after round; each window shows its own client's colour.
    for (uint32_t round = 0; round < 3; round++) {
        auto colour = [round](int i) { return 0xFF000000u | (uint32_t)(i + 1) * 0x1F0000u | (round + 1) * 0x40u; };
        for (int i = 0; i < kDrawing; i++)
            clients[i]->send("fill 0 0 0 " + std::to_string(kW) + " " + std::to_string(kH) + " " + hex(colour(i)));
        for (int i = 0; i < kDrawing; i++)
            EXPECT_EQ(clients[i]->answer(), "6") << "client " << i << " round " << round;
        for (int i = 0; i < kDrawing; i++)
            clients[i]->send("wupdate 0");
        for (int i = 0; i < kDrawing; i++)
            EXPECT_EQ(clients[i]->answer(), "6") << "client " << i << " round " << round;
        for (int i = 0; i < kDrawing; i++)
            EXPECT_TRUE(srvtest::osdIs(left(i), 40, kW, kH, colour(i))) << "client " << i << " round " << round;
    }

    // More clients until the pool holds no further block.
    std::string refused;
    for (int i = 0; i < 8 && refused.empty(); i++) {
        clients.emplace_back(new CliPeer());
        std::string status = clients.back()->ask(kStart);
        if (status != "6")
            refused = status;
    }
    EXPECT_EQ(refused, "9") << "no client was refused for want of room in the pool";
    std::string text = log.text();
    EXPECT_NE(text.find("no room for another client's block of 2097152 bytes in its pool"), std::string::npos)
        << text;

    // One client gone, the next one has room again.
    clients.back()->finish();
    clients.pop_back();
    EXPECT_EQ(clients.front()->ask("exit"), "done");
    EXPECT_EQ(clients.front()->finish(), 0);
    clients.erase(clients.begin());
    CliPeer next;
    EXPECT_EQ(next.ask(kStart), "6");
    EXPECT_EQ(next.ask("exit"), "done");
    EXPECT_EQ(next.finish(), 0);
    for (auto& c : clients) {
        c->send("exit");
        c->finish();
    }
    EXPECT_TRUE(srvtest::waitIdle());
}

}  // namespace
