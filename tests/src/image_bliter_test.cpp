// The image atlas: where pictures are packed, what is refused, and what a
// blit draws, read back from the screen (the atlas shown at 100, 100) and
// from the target window's pixels.
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "QVImageBliter.h"
#include "QVImageProvider.h"
#include "gfx_engine.h"
#include "picture_files.h"
#include "race_replay.h"
#include "window_fixture.h"

using namespace wintest;
using namespace picfiles;

namespace {

// Opaque colours, one per picture, easy to tell apart.
uint32_t colourOf(int i) { return 0xFF000000u | (uint32_t)(0x201008 * (i + 1)); }

class BliterTest : public GfxTest {
protected:
    void SetUp() override {
        ASSERT_EQ(system("rm -rf /tmp/qvgfxImg /tmp/pics"), 0);
        mkdir("/tmp/pics", 0755);
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        // Every drawing of a picture outside the atlas decodes it, so that
        // the decoder's count tells where a picture came from.
        QVImageProvider::setCacheDir(nullptr);
    }

    // /tmp/pics/<i>.png, a w x h picture of colourOf(i).
    std::string picture(int i, uint32_t w = 50, uint32_t h = 50) {
        std::string name = "/tmp/pics/" + std::to_string(i) + ".png";
        EXPECT_TRUE(writePng(name, solid(w, h, colourOf(i)), PngKind::Rgba8));
        return name;
    }

    uint32_t decodes() { return chipemu_call_count("RMOpenBitmapFile", 0); }

    // The atlas pixel at x, y, read from the screen after show().
    uint32_t atlasPixel(QVImageBliter& b, int x, int y) {
        b.show();
        return osdPixel(100 + x, 100 + y);
    }
};

struct Placed {
    int x, y;
};

TEST_F(BliterTest, FixedCellsFillRowsLeftToRightAndRefuseWhenFull) {
    // A table of 4 slots holds eight names: it grows.
    QVImageBliter b("icons", 200, 100, 4, 1);
    EXPECT_EQ(b.getIsOpt(), 1);
    EXPECT_EQ(b.setItemSize(50, 50), 1);
    const Placed want[] = {{0, 0}, {50, 0}, {100, 0}, {150, 0}, {0, 50}, {50, 50}, {100, 50}, {150, 50}};
    for (int i = 0; i < 8; i++) {
        std::string name = picture(i);
        ASSERT_EQ(b.add(&name[0], 50, 50), 6) << "picture " << i;
    }
    std::string ninth = picture(8);
    EXPECT_EQ(b.add(&ninth[0], 50, 50), 9) << "the atlas is full after eight";
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(hex(atlasPixel(b, want[i].x, want[i].y)), hex(colourOf(i))) << "picture " << i << " top left";
        EXPECT_EQ(hex(atlasPixel(b, want[i].x + 49, want[i].y + 49)), hex(colourOf(i))) << "picture " << i
                                                                                         << " bottom right";
    }
}

TEST_F(BliterTest, AddingANameAgainDrawsNothingAndKeepsItsPlace) {
    QVImageBliter b("icons", 200, 100, 8, 1);
    b.setItemSize(50, 50);
    std::string first = picture(0), second = picture(1);
    ASSERT_EQ(b.add(&first[0], 50, 50), 6);
    // The file changes: a second add must not decode it into the atlas again.
    ASSERT_TRUE(writePng(first, solid(50, 50, 0xFFFFFFFF), PngKind::Rgba8));
    uint32_t before = decodes();
    EXPECT_EQ(b.add(&first[0], 50, 50), 6);
    EXPECT_EQ(decodes(), before);
    ASSERT_EQ(b.add(&second[0], 50, 50), 6);
    EXPECT_EQ(hex(atlasPixel(b, 10, 10)), hex(colourOf(0)));
    EXPECT_EQ(hex(atlasPixel(b, 60, 10)), hex(colourOf(1))) << "the cursor did not move for the repeat";
}

TEST_F(BliterTest, RowsStackAtTheLeftEdgeAndRefuseCellsTheAtlasCannotHold) {
    // A table size of 0 is taken as 1.
    QVImageBliter b("rows", 200, 100, 0, 0);
    ASSERT_EQ(b.getIsOpt(), 1);
    std::string a = picture(0, 40, 30), c = picture(1, 60, 20), d = picture(2, 200, 50), e = picture(3, 10, 10);
    ASSERT_EQ(b.add(&a[0], 40, 30), 6);
    ASSERT_EQ(b.add(&c[0], 60, 20), 6);
    struct Refused {
        const char* why;
        unsigned long w, h;
    } const refused[] = {{"wider than the atlas", 201, 10}, {"no width", 0, 10}, {"no height", 10, 0}};
    for (auto const& r : refused)
        EXPECT_EQ(b.add(&e[0], r.w, r.h), 9) << r.why;
    ASSERT_EQ(b.add(&d[0], 200, 50), 6) << "exactly the rows that are left";
    EXPECT_EQ(b.add(&e[0], 10, 1), 9) << "no row left";

    struct Probe {
        int x, y;
        uint32_t colour;
    } const probes[] = {{0, 0, colourOf(0)},   {39, 29, colourOf(0)}, {40, 0, 0},           {0, 30, colourOf(1)},
                        {59, 49, colourOf(1)}, {60, 30, 0},           {0, 50, colourOf(2)}, {199, 99, colourOf(2)}};
    for (auto const& p : probes)
        EXPECT_EQ(hex(atlasPixel(b, p.x, p.y)), hex(p.colour)) << p.x << "," << p.y;
}

TEST_F(BliterTest, NoPictureReachesBelowRow4096) {
    // The limit is tested before the look-up: a repeat of a name passes it
    // or not by the height it is given.
    QVImageBliter b("rows", 100, 100, 4, 0);
    std::string a = picture(0, 10, 10);
    ASSERT_EQ(b.add(&a[0], 10, 10), 6);  // the cursor is at row 10 now
    EXPECT_EQ(b.add(&a[0], 10, 4087), 9) << "would end at row 4097";
    EXPECT_EQ(b.add(&a[0], 10, 4086), 6) << "ends at row 4096";
    EXPECT_EQ(b.add(&a[0], 10, 0xFFFFFFFFul), 9) << "a height that wraps in 32 bits";
}

TEST_F(BliterTest, UnconfiguredDoesNothingUntilSetOptAndSetOptActsOnce) {
    QVImageBliter b("late");
    std::string a = picture(0);
    QVWindow target("target", 0, 0, 100, 100, 0, 0);
    QVRectangle r = {0, 0, 50, 50};
    EXPECT_EQ(b.getIsOpt(), 0);
    EXPECT_EQ(b.setItemSize(50, 50), 0);
    EXPECT_EQ(b.add(&a[0], 50, 50), 9);
    b.clear();
    b.blit(&a[0], &target, &r, 0);
    EXPECT_EQ(windowPixel(&target, 10, 10), 0u) << "an unconfigured blit draws nothing";
    EXPECT_EQ(decodes(), 0u);

    EXPECT_EQ(b.setOpt(200, 100, 4, 1), 0);
    EXPECT_EQ(b.getIsOpt(), 1);
    EXPECT_EQ(b.setOpt(50, 50, 4, 0), 1);
    // Still 200 wide with fixed cells: the fourth cell lands at x = 150.
    EXPECT_EQ(b.setItemSize(50, 50), 1);
    for (int i = 0; i < 4; i++) {
        std::string name = picture(i);
        ASSERT_EQ(b.add(&name[0], 50, 50), 6) << i;
    }
    EXPECT_EQ(hex(atlasPixel(b, 150, 0)), hex(colourOf(3)));
    EXPECT_EQ(b.resize(400, 400), 9);
}

TEST_F(BliterTest, BlitDrawsFromTheAtlasAndDecodesOnlyOnce) {
    QVImageBliter b("icons", 200, 100, 4, 1);
    b.setItemSize(50, 50);
    std::string a = picture(0);
    QVWindow target("target", 30, 20, 120, 80, 0, 0);
    target.clearAll(0xFF0000FFul);

    QVRectangle r = {10, 10, 50, 50};
    b.blit(&a[0], &target, &r, 0);
    EXPECT_EQ(decodes(), 1u);
    // Absolute: the target's place on the screen is taken off.
    QVRectangle abs = {30 + 65, 20 + 5, 50, 50};
    b.blit(&a[0], &target, &abs, 1);
    EXPECT_EQ(decodes(), 1u) << "the second blit comes from the atlas";
    const Placed inside[] = {{10, 10}, {59, 59}, {65, 5}, {114, 54}};
    for (auto p : inside) EXPECT_EQ(hex(windowPixel(&target, p.x, p.y)), hex(colourOf(0))) << p.x << "," << p.y;
    const Placed outside[] = {{9, 9}, {60, 60}, {115, 5}};
    for (auto p : outside) EXPECT_EQ(hex(windowPixel(&target, p.x, p.y)), "FF0000FF") << p.x << "," << p.y;
    EXPECT_EQ(target.getChanged(), 1);
}

TEST_F(BliterTest, InRowsAPictureKeepsTheSizeOfItsFirstBlit) {
    QVImageBliter b("rows", 200, 100, 4, 0);
    std::string a = picture(0, 8, 8), c = picture(1, 8, 8);
    QVWindow target("target", 0, 0, 120, 100, 0, 0);
    QVRectangle small = {0, 0, 40, 30}, large = {40, 0, 80, 60};
    b.blit(&a[0], &target, &small, 0);
    b.blit(&a[0], &target, &large, 0);
    EXPECT_EQ(decodes(), 1u) << "the larger blit is stretched from the atlas";
    EXPECT_EQ(hex(windowPixel(&target, 119, 59)), hex(colourOf(0)));
    EXPECT_EQ(windowPixel(&target, 119, 60), 0u);
    // The next picture goes below the first one's 30 rows.
    b.blit(&c[0], &target, &small, 0);
    EXPECT_EQ(hex(atlasPixel(b, 39, 29)), hex(colourOf(0)));
    EXPECT_EQ(atlasPixel(b, 40, 0), 0u);
    EXPECT_EQ(hex(atlasPixel(b, 0, 30)), hex(colourOf(1)));
    EXPECT_EQ(hex(atlasPixel(b, 39, 59)), hex(colourOf(1)));
    EXPECT_EQ(atlasPixel(b, 0, 60), 0u);
}

TEST_F(BliterTest, BlitOnePixelTooWideDrawsNothing) {
    QVImageBliter b("icons", 200, 100, 4, 1);
    b.setItemSize(50, 50);
    std::string a = picture(0);
    QVWindow target("target", 0, 0, 100, 80, 0, 0);
    QVRectangle wide = {51, 0, 50, 50};
    testing::internal::CaptureStderr();
    b.blit(&a[0], &target, &wide, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : invalid rect[51, 0, 50, 50]"), std::string::npos) << log;
    EXPECT_EQ(decodes(), 0u);
    std::vector<uint32_t> px = windowPixels(&target);
    for (uint32_t p : px) ASSERT_EQ(p, 0u);
}

TEST_F(BliterTest, AFullAtlasStillDrawsByDecodingEachTime) {
    QVImageBliter b("icons", 100, 50, 4, 1);
    b.setItemSize(50, 50);
    std::string a = picture(0), c = picture(1), extra = picture(2);
    ASSERT_EQ(b.add(&a[0], 50, 50), 6);
    ASSERT_EQ(b.add(&c[0], 50, 50), 6);
    QVWindow target("target", 0, 0, 100, 80, 0, 0);
    QVRectangle r = {20, 20, 40, 30};
    uint32_t before = decodes();
    for (int round = 1; round <= 2; round++) {
        target.clearAll(0ul);
        b.blit(&extra[0], &target, &r, 0);
        EXPECT_EQ(decodes(), before + round) << "round " << round;
        EXPECT_EQ(hex(windowPixel(&target, 20, 20)), hex(colourOf(2))) << "round " << round;
        EXPECT_EQ(hex(windowPixel(&target, 59, 49)), hex(colourOf(2))) << "round " << round;
        EXPECT_EQ(windowPixel(&target, 60, 49), 0u) << "round " << round;
    }
}

TEST_F(BliterTest, ClearEmptiesTheAtlasAndStartsPackingAgain) {
    QVImageBliter b("icons", 200, 100, 4, 1);
    b.setItemSize(50, 50);
    std::string a = picture(0), c = picture(1);
    ASSERT_EQ(b.add(&a[0], 50, 50), 6);
    ASSERT_EQ(b.add(&c[0], 50, 50), 6);
    b.clear();
    EXPECT_EQ(atlasPixel(b, 60, 10), 0u);
    ASSERT_EQ(b.add(&c[0], 50, 50), 6);
    EXPECT_EQ(hex(atlasPixel(b, 10, 10)), hex(colourOf(1))) << "the cursor is back at 0, 0";
    uint32_t before = decodes();
    ASSERT_EQ(b.add(&a[0], 50, 50), 6);
    EXPECT_EQ(decodes(), before + 1) << "the name was forgotten";
}

// A bliter whose mutex a test can look at: work that needs it cannot run
// while the operation holds it, and then waits for it on a thread of its own.
class Probe : public QVImageBliter {
public:
    using QVImageBliter::QVImageBliter;
    bool held() {
        if (pthread_mutex_trylock(&mMutex->mutex) != 0) return true;
        pthread_mutex_unlock(&mMutex->mutex);
        return false;
    }
};

// Where other work comes in: at the n-th take of the graphics semaphore, or
// of a bliter's mutex.
const racetest::ArmHook kAtSemaphore = QVsetSemTakeHook;
const racetest::ArmHook kAtBliterLock = QVImageBliter::setLockTakeHook;

// A clear and the add of another picture, which then takes the first cell,
// come at every take a blit makes, for a picture already in the atlas and
// for one the blit adds: the blit draws its own picture every time.
TEST_F(BliterTest, ABlitDrawsItsOwnPictureWhereverAClearAndAnAddComeIn) {
    std::string mine = picture(0), other = picture(1);
    QVWindow target("target", 0, 0, 100, 80, 0, 0);
    QVRectangle r = {10, 10, 50, 50};
    for (racetest::ArmHook at : {kAtSemaphore, kAtBliterLock}) {
        for (bool inAtlas : {true, false}) {
            unsigned n = 1;
            for (;; n++) {
                Probe b("icons", 200, 100, 4, 1);
                b.setItemSize(50, 50);
                if (inAtlas) {
                    ASSERT_EQ(b.add(&mine[0], 50, 50), 6);
                }
                target.clearAll(0ul);
                bool fired = racetest::replay(
                    at, n, [&] { b.blit(&mine[0], &target, &r, 0); },
                    [&] {
                        b.clear();
                        EXPECT_EQ(b.add(&other[0], 50, 50), 6);
                    },
                    [&] { return b.held(); });
                if (!fired) break;
                std::string what = std::string(at == kAtSemaphore ? "semaphore" : "bliter lock") +
                                   " take " + std::to_string(n) + (inAtlas ? ", in the atlas" : ", added");
                EXPECT_EQ(hex(windowPixel(&target, 10, 10)), hex(colourOf(0))) << what;
                EXPECT_EQ(hex(windowPixel(&target, 59, 59)), hex(colourOf(0))) << what;
            }
            EXPECT_GT(n, 2u) << "the blit takes the lock and the semaphore";
        }
    }
}

// Adds, clears and configurations meeting at the take of the bliter's
// mutex: the cursor, the table and the atlas change together, so the later
// one acts on what the earlier one left.
TEST_F(BliterTest, AddsClearsAndSetOptsMeetingAtTheLock) {
    std::string a = picture(0), c = picture(1), d = picture(2);
    {
        // Room for two cells; the other add takes the last one first.
        QVImageBliter b("icons", 100, 70, 4, 1);
        b.setItemSize(50, 50);
        ASSERT_EQ(b.add(&a[0], 50, 50), 6);
        int late = -1, other = -1;
        ASSERT_TRUE(racetest::replay(kAtBliterLock, 1, [&] { late = b.add(&d[0], 50, 50); },
                           [&] { other = b.add(&c[0], 50, 50); }));
        EXPECT_EQ(other, 6);
        EXPECT_EQ(late, 9) << "no room left below the cursor";
        EXPECT_EQ(hex(atlasPixel(b, 50, 0)), hex(colourOf(1)));
        EXPECT_EQ(atlasPixel(b, 0, 50), 0u) << "nothing below the full row";
    }
    {
        QVImageBliter b("icons", 100, 70, 4, 1);
        b.setItemSize(50, 50);
        ASSERT_EQ(b.add(&a[0], 50, 50), 6);
        int late = -1;
        ASSERT_TRUE(racetest::replay(kAtBliterLock, 1, [&] { late = b.add(&d[0], 50, 50); }, [&] { b.clear(); }));
        EXPECT_EQ(late, 6);
        EXPECT_EQ(hex(atlasPixel(b, 0, 0)), hex(colourOf(2))) << "placed where the cleared atlas starts";
        EXPECT_EQ(atlasPixel(b, 50, 0), 0u);
    }
    {
        // Two configurations: the first to take the lock wins, the other
        // changes nothing and says so.
        QVImageBliter b("late");
        int late = -1, other = -1;
        ASSERT_TRUE(racetest::replay(kAtBliterLock, 1, [&] { late = b.setOpt(200, 100, 4, 1); },
                           [&] { other = b.setOpt(100, 50, 4, 0); }));
        EXPECT_EQ(other, 0);
        EXPECT_EQ(late, 1);
        // Rows of a 100 x 50 atlas.
        EXPECT_EQ(b.add(&a[0], 101, 10), 9);
        EXPECT_EQ(b.add(&a[0], 100, 50), 6);
    }
}

}  // namespace
