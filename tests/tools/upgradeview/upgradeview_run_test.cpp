// The program's real loop, run in this process with the pause seam: each
// mode's pictures, pace, marker and done screen, the upgrade's restart into
// the optimising phase, and the whole lifecycle (start, windows taken from
// the library's manager into the program's own, shut-down) repeated under
// AddressSanitizer. Runs isolated: the fixed paths are private tmpfs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVFont.h"
#include "QVGfx.h"
#include "QVGfxObject.h"
#include "QVImageProvider.h"
#include "QVWindow.h"
#include "gfx_test_util.h"
#include "picture_files.h"
#include "upgradeview.h"
#include "window_fixture.h"

namespace {

const uint32_t kBg01 = 0xFF3070A0;        // patchbg_01.jpg
const uint32_t kBg02 = 0xFFA07030;        // patchbg_02.jpg
const uint32_t kBar = 0xFF20C040;         // progress.png
const uint32_t kBarSecond = 0xFFE02080;   // progress.png replaced mid-way
const int kBarTop = 232, kBarRows = 24;

// JPEG keeps a flat colour within a step or two.
bool nearColour(uint32_t osd, uint32_t want) { return wintest::near(osd | 0xFF000000, want, 4); }

void writePictures(const std::string& dir, const char* bg, uint32_t bgColour, uint32_t bar)
{
    ASSERT_TRUE(picfiles::writeJpeg(dir + "/" + bg, picfiles::solid(960, 540, bgColour), picfiles::JpegKind::Rgb));
    ASSERT_TRUE(picfiles::writePng(dir + "/progress.png", picfiles::solid(5, 24, bar), picfiles::PngKind::Rgba8));
}

void writeConf(const std::string& path)
{
    gfxtest::writeFile(path, "[Option]\nSERVER_MEMORY_SIZE=13631488\n");
}

std::vector<uint32_t> osdRow(int y)
{
    std::vector<uint32_t> row(960, 0xDEADBEEF);
    QVGfxObject* gfx = QVgetGfxObject();
    uint32_t size = 960 * 540 * 4;
    uint8_t* p = RUAMap(gfx->getRUA(), gfx->getOsdAddr(0), size);
    if (!p) return row;
    memcpy(row.data(), p + (size_t)y * 960 * 4, 960 * 4);
    RUAUnMap(gfx->getRUA(), p, size);
    return row;
}

// What the bar rows of the OSD hold, as runs: "" when every row matches.
// spans: [from, to] inclusive and the colour expected there.
struct Span {
    int from, to;
    uint32_t colour;
};
std::string barMismatch(const std::vector<Span>& spans)
{
    for (int y = kBarTop; y < kBarTop + kBarRows; y++) {
        std::vector<uint32_t> row = osdRow(y);
        for (const Span& s : spans)
            for (int x = s.from; x <= s.to; x++)
                if (!nearColour(row[x], s.colour))
                    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + wintest::hex(row[x]) +
                           ", not " + wintest::hex(s.colour);
    }
    return "";
}

// The status line as it must look: the text drawn the program's way into a
// window with room to spare, compared pixel for pixel with the program's
// window, which must hold every inked row of it (a size-30 line reaches
// below row 30: the lower parts of the syllables and the full stop) and
// stay at y 183, above the bar.
std::string textMismatch(const char* text, int count)
{
    if (!textwnd) return "no text window";
    const unsigned kRoom = 90;
    QVWindow ref("ref", 0, 183, 960, kRoom, 0, 0);
    QVFont font(30, nullptr);
    ref.clearAll(0);
    ref.setColor(0xFF333333);
    ref.setFont(&font);
    char line[256];
    snprintf(line, sizeof line, "%s %d/45", text, count);
    ref.drawString(197, 0, line, static_cast<QVAlign>(QV_ALIGN_TOP | 1), 0);
    std::vector<uint32_t> want = wintest::windowPixels(&ref), got = wintest::windowPixels(textwnd);
    if (want.size() != 960 * kRoom || got.empty() || got.size() % 960 != 0) return "cannot read the windows";
    const size_t rows = got.size() / 960;
    size_t inked = 0, lowest = 0;
    for (size_t i = 0; i < want.size(); i++)
        if (want[i] >> 24) {
            inked++;
            lowest = std::max(lowest, i / 960);
        }
    if (inked <= 200) return "the reference drew nothing";
    if (lowest >= rows)
        return "row " + std::to_string(lowest) + " of the line is cut off: the window has " + std::to_string(rows) +
               " rows";
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return "differs at (" + std::to_string(i % 960) + ", " + std::to_string(i / 960) + "): " +
                   wintest::hex(got[i]) + " for " + wintest::hex(want[i]);
    const QVRectangle at = textwnd->getCurRect(0);
    if (at.x != 0 || at.y != 183 || at.y + (long)rows > kBarTop)
        return "the text window lies at y " + std::to_string(at.y) + ", " + std::to_string(rows) + " rows high";
    return "";
}

// Runs the program with the pause seam calling back; the callback gets the
// pause's length and its number (from 1).
class UpgradeViewRun : public ::testing::Test {
protected:
    int run(const char* mode, std::function<void(unsigned, int)> onPause)
    {
        onPause_ = std::move(onPause);
        UpgradeViewSeam seam = {&UpgradeViewRun::pauseHook, this, nullptr};
        upgradeview_set_seam(&seam);
        char prog[] = "upgradeview";
        std::string arg = mode;
        char* argv[] = {prog, &arg[0], nullptr};
        int rc = upgradeview_main(2, argv);
        upgradeview_set_seam(nullptr);
        return rc;
    }
    void SetUp() override
    {
        // Cases share the isolated folders: each starts without markers,
        // pictures or decoded copies of them (the default image cache).
        ASSERT_EQ(system("rm -rf /tmp/.step0 /tmp/.step1 /tmp/images /DATA/swpatch /DATA/new_menu_image "
                         "/TUVO/etc/images /DATA/qvgfxImg"),
                  0);
    }
    void TearDown() override
    {
        // A test that failed inside the program leaves it running.
        if (QVgetGfxObject()) QVGfxExit();
    }
    static void pauseHook(void* user, unsigned ms)
    {
        auto* self = static_cast<UpgradeViewRun*>(user);
        self->pauses_.push_back(ms);
        self->onPause_(ms, (int)self->pauses_.size());
    }

    std::function<void(unsigned, int)> onPause_;
    std::vector<unsigned> pauses_;
};

struct ModeCase {
    const char* name;
    const char* mode;
    const char* conf;
    const char* pictureDir;
    const char* background;
    uint32_t bgColour;
    const char* marker;
    // The marker is there from the start; the first pause flips it.
    bool markerAtStart;
    bool flips;
    unsigned pace;
    const char* doneText;
};

class EachMode : public UpgradeViewRun, public ::testing::WithParamInterface<ModeCase> {};

// Each mode finds its configuration and pictures, steps at its pace while its
// marker says wait, completes the bar at once when the marker changes and
// ends on its done text with 45/45 and the bar out to x 871.
TEST_P(EachMode, WaitsOnItsMarkerThenCompletesTheBar)
{
    const ModeCase& c = GetParam();
    writeConf(c.conf);
    gfxtest::writeFile(std::string(c.pictureDir) + "/.keep", "");
    writePictures(c.pictureDir, c.background, c.bgColour, kBar);
    if (c.markerAtStart) gfxtest::writeFile(c.marker, "");

    std::string bar, text;
    uint32_t background = 0;
    int rc = run(c.mode, [&](unsigned ms, int n) {
        if (ms == 3000) {
            bar = barMismatch({{0, 196, c.bgColour}, {197, 871, kBar}, {872, 959, c.bgColour}});
            text = textMismatch(c.doneText, 45);
            background = osdRow(400)[480];
        } else if (n == 1 && c.flips) {
            if (c.markerAtStart)
                unlink(c.marker);
            else
                gfxtest::writeFile(c.marker, "");
        }
    });
    EXPECT_EQ(rc, 0);
    std::vector<unsigned> want;
    if (c.flips) want.push_back(c.pace);
    want.push_back(3000);
    EXPECT_EQ(pauses_, want);
    EXPECT_EQ(bar, "");
    EXPECT_EQ(text, "");
    EXPECT_TRUE(nearColour(background, c.bgColour)) << wintest::hex(background);
    // Everything it made is gone with it.
    EXPECT_EQ(wm, nullptr);
    EXPECT_EQ(QVgetGfxObject(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EachMode,
    ::testing::Values(
        ModeCase{"DownloadWithoutMarker", "0", "/tmp/qvgfx.conf", "/tmp/images", "patchbg_02.jpg", kBg02,
                 "/tmp/.step0", false, false, 0, kTextDownloaded},
        ModeCase{"Download", "0", "/tmp/qvgfx.conf", "/tmp/images", "patchbg_02.jpg", kBg02, "/tmp/.step0", true,
                 true, 1500, kTextDownloaded},
        ModeCase{"Copy", "1", "/TUVO/etc/qvgfx.conf", "/DATA/new_menu_image/default", "patchbg_02.jpg", kBg02,
                 "/tmp/.step0", false, true, 1500, kTextDownloaded},
        ModeCase{"Upgrade", "2", "/DATA/swpatch/patch/bin/qvgfx.conf", "/DATA/swpatch/patch/bin/images",
                 "patchbg_01.jpg", kBg01, "/DATA/swpatch/patchok", false, true, 3500, kTextUpgraded},
        ModeCase{"Unpack", "3", "/tmp/qvgfx.conf", "/tmp/images", "patchbg_02.jpg", kBg02, "/tmp/.step0", true,
                 true, 1500, kTextUnpacked},
        ModeCase{"Optimise", "4", "/tmp/qvgfx.conf", "/tmp/images", "patchbg_01.jpg", kBg01, "/tmp/.step1", false,
                 true, 2000, kTextOptimised}),
    gfxtest::CaseName());

// Mode 1 takes its pictures under "/TUVO/etc/images/" when no menu image
// folder has them.
TEST_F(UpgradeViewRun, CopyScreenFallsBackToTheBoxImages)
{
    writeConf("/TUVO/etc/qvgfx.conf");
    gfxtest::writeFile("/TUVO/etc/images/default/.keep", "");
    writePictures("/TUVO/etc/images/default", "patchbg_02.jpg", kBg02, kBar);
    gfxtest::writeFile("/tmp/.step0", "");
    std::string bar;
    EXPECT_EQ(run("1", [&](unsigned ms, int) {
                  if (ms == 3000) bar = barMismatch({{197, 871, kBar}, {872, 959, kBg02}});
              }),
              0);
    EXPECT_EQ(bar, "");
}

// Each upgrade brings its pictures under the same names. A run shows the
// pictures as they are now, not the copies the image cache kept from an
// earlier run, and a picture that is gone is not drawn from such a copy.
TEST_F(UpgradeViewRun, EachRunShowsThePicturesAsTheyAreNow)
{
    writeConf("/tmp/qvgfx.conf");
    gfxtest::writeFile("/tmp/images/.keep", "");
    struct Run {
        uint32_t bg, bar;
        bool barThere;
    } const runs[] = {{kBg02, kBar, true}, {kBg01, kBarSecond, true}, {kBg02, 0, false}};
    for (const Run& r : runs) {
        SCOPED_TRACE(wintest::hex(r.bg));
        ASSERT_NO_FATAL_FAILURE(writePictures("/tmp/images", "patchbg_02.jpg", r.bg, r.bar));
        if (!r.barThere) {
            ASSERT_EQ(unlink("/tmp/images/progress.png"), 0);
        }
        std::string bar;
        EXPECT_EQ(run("0", [&](unsigned ms, int) {
                      if (ms == 3000)
                          bar = barMismatch({{0, 196, r.bg}, {197, 871, r.barThere ? r.bar : r.bg}, {872, 959, r.bg}});
                  }),
                  0);
        EXPECT_EQ(bar, "");
    }
}

// A missing progress picture is said once, not at every step, and the bar
// is drawn again from the step at which the picture is back.
TEST_F(UpgradeViewRun, MissingProgressPictureIsSaidOnce)
{
    writeConf("/tmp/qvgfx.conf");
    gfxtest::writeFile("/tmp/images/.keep", "");
    ASSERT_NO_FATAL_FAILURE(writePictures("/tmp/images", "patchbg_02.jpg", kBg02, kBar));
    ASSERT_EQ(unlink("/tmp/images/progress.png"), 0);
    gfxtest::writeFile("/tmp/.step0", "");
    std::string early, bar;
    gfxtest::StderrCapture capture;
    int rc = run("0", [&](unsigned ms, int n) {
        if (ms == 3000) {
            // Steps 0-2 (x 197-206) stay as they were.
            bar = barMismatch({{197, 206, kBg02}, {207, 871, kBar}, {872, 959, kBg02}});
        } else if (n == 3) {
            // Steps 0-2 drew nothing of the bar.
            early = barMismatch({{197, 959, kBg02}});
            ASSERT_TRUE(picfiles::writePng("/tmp/images/progress.png", picfiles::solid(5, 24, kBar),
                                           picfiles::PngKind::Rgba8));
            unlink("/tmp/.step0");
        }
    });
    std::string log = capture.text();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(early, "");
    EXPECT_EQ(bar, "");
    EXPECT_EQ(gfxtest::countOf(log, "image file /tmp/images/progress.png not exist"), 1) << log;
}

// The upgrade goes on to optimise: once "/tmp/.step1" appears the status
// line says so with count 0 and the bar starts again at x 197 over what the
// first phase drew; "/DATA/swpatch/patchok" then completes it.
TEST_F(UpgradeViewRun, UpgradeRestartsForTheOptimisingPhase)
{
    const std::string dir = "/DATA/swpatch/patch/bin/images";
    writeConf("/DATA/swpatch/patch/bin/qvgfx.conf");
    gfxtest::writeFile(dir + "/.keep", "");
    writePictures(dir, "patchbg_01.jpg", kBg01, kBar);

    std::string firstPhase, restarted, restartedText, done, doneText;
    int rc = run("2", [&](unsigned ms, int n) {
        if (ms == 3000) {
            done = barMismatch({{197, 871, kBarSecond}, {872, 959, kBg01}});
            doneText = textMismatch(kTextUpgraded, 45);
            return;
        }
        switch (n) {
        case 4:  // Steps 0-3 drawn: x 197-211.
            firstPhase = barMismatch({{197, 211, kBar}, {212, 959, kBg01}});
            gfxtest::writeFile("/tmp/.step1", "");
            break;
        case 5:  // Step 4 (x 212-216) drawn, then the marker seen.
        {
            const std::string progress = dir + "/progress.png";
            ASSERT_TRUE(picfiles::writePng(progress, picfiles::solid(5, 24, kBarSecond), picfiles::PngKind::Rgba8));
            // The image cache keeps decoded pictures by name: without its
            // copy the next step decodes the new picture.
            char cached[2048];
            ASSERT_TRUE(QVImageProvider::cachePathOf(progress.c_str(), cached, sizeof cached));
            unlink(cached);
            break;
        }
        case 6:  // The optimising phase's first step.
            restarted = barMismatch({{197, 201, kBarSecond}, {202, 216, kBar}, {217, 959, kBg01}});
            restartedText = textMismatch(kTextOptimising, 0);
            gfxtest::writeFile("/DATA/swpatch/patchok", "");
            break;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(firstPhase, "");
    EXPECT_EQ(restarted, "");
    EXPECT_EQ(restartedText, "");
    EXPECT_EQ(done, "");
    EXPECT_EQ(doneText, "");
    EXPECT_EQ(pauses_, (std::vector<unsigned>{3500, 3500, 3500, 3500, 3500, 3500, 3000}));
}

}  // namespace
