// This program owns the display (QVGfxInit0); other processes look at its
// OSD: the peer through its own mapping of chip memory, osdshot as a PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "chipemu_test.h"
#include "gfx_test_util.h"

namespace {

int run(std::vector<std::string> args)
{
    pid_t pid = gfxtest::spawnPiped(std::move(args));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct Png {
    unsigned int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    uint32_t argb(unsigned int x, unsigned int y) const
    {
        const unsigned char* p = &rgba[(size_t(y) * width + x) * 4];
        return uint32_t(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
    }
};

bool readPng(const char* path, Png& out)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

class DisplayOwnerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(QVGfxInit0(), 6); }
    static void TearDownTestSuite() { QVGfxExit(); }

    // Fills a rectangle of the OSD with the engine, as a window flip would.
    static void fillOsd(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t argb)
    {
        QVGfxObject* gfx = QVgetGfxObject();
        GfxSurfaceRecord bind = {};
        bind.surface = GFX_SURFACE_DESTINATION;
        bind.line_length = 960;
        bind.address = gfx->getOsdAddr(0);
        QVgfxSendsSemP();
        ASSERT_EQ(gfx->gfxCommand(GFX_PROP_BIND_SURFACE, &bind, sizeof bind), 6);
        GfxFillRecord fill = {x, y, w, h, argb};
        ASSERT_EQ(gfx->gfxCommand(GFX_PROP_FILL, &fill, sizeof fill), 6);
        QVgfxSendsSemV();
    }
};

TEST_F(DisplayOwnerTest, OsdshotWritesTheClearedOsd)
{
    ASSERT_EQ(run({QV_OSDSHOT, "/tmp/cleared.png"}), 0);
    Png png;
    ASSERT_TRUE(readPng("/tmp/cleared.png", png));
    EXPECT_EQ(png.width, 960u);
    EXPECT_EQ(png.height, 540u);
    size_t nonZero = 0;
    for (unsigned char byte : png.rgba)
        nonZero += byte != 0;
    EXPECT_EQ(nonZero, 0u);
}

TEST_F(DisplayOwnerTest, SecondProcessSeesTheOwnersPixels)
{
    fillOsd(100, 50, 20, 10, 0xFF00C080);
    EXPECT_EQ(run({QV_OSD_PEER, "100", "50", "0xFF00C080", "119", "59", "0xFF00C080", "120", "59", "0", "99", "50",
                   "0"}),
              0);
    EXPECT_EQ(run({QV_OSD_PEER, "100", "50", "0xFF000000"}), 1); // the peer does compare

    ASSERT_EQ(run({QV_OSDSHOT, "/tmp/drawn.png"}), 0);
    Png png;
    ASSERT_TRUE(readPng("/tmp/drawn.png", png));
    ASSERT_EQ(png.width, 960u);
    EXPECT_EQ(png.argb(110, 55), 0xFF00C080u);
    EXPECT_EQ(png.argb(0, 0) >> 24, 0u);
    fillOsd(100, 50, 20, 10, 0);
}

// A chip has one OSD: a second display owner started while this one runs is
// refused with 9 and a line that says why, and leaves this one as it was:
// its semaphore (neither reset nor removed), its marker, its OSD and engine.
TEST_F(DisplayOwnerTest, SecondDisplayOwnerIsRefusedAndTheFirstIsUntouched)
{
    QVGfxObject* gfx = QVgetGfxObject();
    chipemu_osd_info before = {};
    ASSERT_EQ(chipemu_get_osd_info(gfx->getRUA(), &before), RM_DONE);
    int sem = semget(123, 1, 0);
    ASSERT_NE(sem, -1);
    QVgfxSendsSemP(); // held by this owner while the other one starts

    int status = run({QV_SECOND_OWNER, "/tmp/second_owner.log"});
    EXPECT_EQ(semctl(sem, 0, GETVAL), 0) << "the held semaphore was reset";
    QVgfxSendsSemV();
    EXPECT_EQ(status, 9);
    FILE* f = fopen("/tmp/second_owner.log", "r");
    ASSERT_NE(f, nullptr);
    std::string log;
    char line[512];
    while (fgets(line, sizeof line, f))
        log += line;
    fclose(f);
    const size_t cause = log.find("the OSD belongs to display owner " + std::to_string(getpid()) +
                                  ", which is running: a second display owner is refused");
    EXPECT_NE(cause, std::string::npos) << log;
    // The cause comes first: the lines of the steps it failed, and the
    // marker this owner made, read as causes when they come before it.
    for (const char* after : {"Error Opening DCC! 9", "LIBQVGFX : QVGfxInit server, already inited"}) {
        const size_t at = log.find(after);
        EXPECT_NE(at, std::string::npos) << after << "\n" << log;
        EXPECT_LT(cause, at) << after << "\n" << log;
    }

    EXPECT_EQ(semget(123, 1, 0), sem) << "the semaphore was removed";
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
    EXPECT_TRUE(gfxtest::fileExists("/tmp/QVGfxInit")) << "the marker was removed";
    chipemu_osd_info after = {};
    ASSERT_EQ(chipemu_get_osd_info(gfx->getRUA(), &after), RM_DONE);
    EXPECT_EQ(after.owner_pid, getpid());
    EXPECT_EQ(after.pixel_address, before.pixel_address);
    fillOsd(10, 10, 4, 4, 0xFF102030);
    EXPECT_EQ(run({QV_OSD_PEER, "10", "10", "0xFF102030"}), 0);
    fillOsd(10, 10, 4, 4, 0);
}

} // namespace
