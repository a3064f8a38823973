// The device object: its command-line words, the TV standard chosen from
// "/INIT/tsetup.dat", and the engine command's retries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "chipemu_test.h"
#include "external/parse_display_cmdline.h"
#include "gfx_test_util.h"

namespace {

struct WordsCase {
    std::vector<const char*> words;
    int status;
    uint32_t dram;
    bool tsetup;
    bool dual;
};

class ParseCmdlineTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ParseCmdlineTest, ReadsTheWords)
{
    const WordsCase& c = GetParam();
    // Words turns the list into the argc and argv pair that parseCmdline takes; every case starts
    // with "cmd".
    gfxtest::Words words(c.words);
    // A fresh object with a null argument, so each case starts from the state the first case
    // checks: controller 0 and both flags false.
    QVGfxObject gfx(nullptr);
    // The getters are checked even after a failing status, so the cases also pin what was set
    // before the reading stopped: "-dualmode", "-unknown", "-use_tsetup" gives 9 with dual true
    // and tsetup false.
    EXPECT_EQ(gfx.parseCmdline(words.argc(), words.argv()), c.status);
    EXPECT_EQ(gfx.getDramController(), c.dram);
    EXPECT_EQ(gfx.getUseTsetup(), c.tsetup);
    EXPECT_EQ(gfx.getDualModeOption(), c.dual);
}

// Status 6 when every word is known and complete. Status 9 when "-gfxdram" has no value, which
// still keeps tsetup from the earlier word and the controller at 0, or when a word is unknown.
INSTANTIATE_TEST_SUITE_P(
    Words, ParseCmdlineTest,
    ::testing::Values(WordsCase{{"cmd"}, 6, 0, false, false}, WordsCase{{"cmd", "-use_tsetup"}, 6, 0, true, false},
                      WordsCase{{"cmd", "-gfxdram", "1", "-use_tsetup"}, 6, 1, true, false},
                      WordsCase{{"cmd", "-dualmode", "-gfxdram", "12"}, 6, 12, false, true},
                      WordsCase{{"cmd", "-use_tsetup", "-gfxdram"}, 9, 0, true, false},
                      // Whole words only; an unknown word ends the reading there.
                      WordsCase{{"cmd", "-use_tsetupx", "-dualmode"}, 9, 0, false, false},
                      WordsCase{{"cmd", "-dualmode", "-unknown", "-use_tsetup"}, 9, 0, false, true}));

// Starts the display with the preset's words and a dual-mode flag.
int startWith(std::vector<const char*> list, int dual);

// The start does not look at how the reading of the words ended.
TEST(ParseCmdlineStartTest, StartGoesOnAfterAWordWithoutItsValue)
{
    // The same words give 9 from parseCmdline, yet the start returns 6 here, and the dual argument
    // 0 does not stop "-dualmode" from setting the option.
    ASSERT_EQ(startWith({"cmd", "-dualmode", "-gfxdram"}, 0), 6);
    EXPECT_EQ(QVgetGfxObject()->getDramController(), 0u);
    EXPECT_TRUE(QVgetGfxObject()->getDualModeOption());
    QVGfxExit();
}


// Passes a fixed config path and the size arguments 960, 540 and 32, so callers vary only the
// words and the dual argument.
int startWith(std::vector<const char*> list, int dual)
{
    gfxtest::Words words(list);
    return QVGfxInit(words.argc(), words.argv(), nullptr, "/TUVO/etc/qvgfx.conf", 960, 540, 32, dual);
}

// Each case gives the tsetup.dat content or none, the dual argument, whether "-dualmode" is added,
// and the standard the display options must hold after the start.
struct TsetupCase {
    const char* name;
    const char* file; // NULL: no file
    int dual;
    bool dualWord;
    uint32_t standard;
};

class TsetupTest : public ::testing::TestWithParam<TsetupCase> {
protected:
    // Every case starts the display, so each one ends it here, even when an assertion stopped the
    // test early.
    void TearDown() override { QVGfxExit(); }
};

TEST_P(TsetupTest, ChoosesTheStandard)
{
    const TsetupCase& c = GetParam();
    // The file is removed first so that a file written by an earlier case cannot reach the NoFile
    // case.
    unlink("/INIT/tsetup.dat");
    if (c.file)
        gfxtest::writeFile("/INIT/tsetup.dat", c.file);
    std::vector<const char*> words = {"cmd", "-use_tsetup"};
    if (c.dualWord)
        words.push_back("-dualmode");
    // Stderr is captured across the start so the log can be searched, and printed when the
    // standard check fails.
    testing::internal::CaptureStderr();
    ASSERT_EQ(startWith(words, c.dual), 6);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(QVgetGfxObject()->getDisplayOptions()->standard, c.standard) << log;
    if (c.file) {
        // Whenever a file exists, the start logs the VIDEO_OUTPUT it read, even in cases where the
        // file is then ignored.
        EXPECT_NE(log.find("VIDEO_OUTPUT["), std::string::npos);
    }
    // "Only Set Standard!!" must appear exactly when "-dualmode" was given.
    EXPECT_EQ(log.find("Only Set Standard!!") != std::string::npos, c.dualWord);
}

// 123 results with no file, resolution 0, dual argument 0, an unknown resolution, or VIDEO_OUTPUT
// other than 0; a missing VIDEO_OUTPUT acts like 0. Resolution 1 gives 126. Resolution 2 gives 112
// at frequency 1 and 113 at 0. Resolution 3 gives 100 at frequency 1 and 101 when the frequency is
// missing.
INSTANTIATE_TEST_SUITE_P(
    Standards, TsetupTest,
    ::testing::Values(
        TsetupCase{"NoFile", nullptr, 1, false, 123},
        TsetupCase{"Ntsc", "[AV]\nVIDEO_OUTPUT=0\nVIDEO_RESOLUTION=0\n", 1, false, 123},
        TsetupCase{"P480", "[AV]\nVIDEO_RESOLUTION=1\n", 1, false, 126},
        TsetupCase{"P720At60", "[AV]\nVIDEO_RESOLUTION=2\nVIDEO_FREQUENCY=1\n", 1, false, 112},
        TsetupCase{"P720At59", "[AV]\nVIDEO_RESOLUTION=2\nVIDEO_FREQUENCY=0\n", 1, false, 113},
        TsetupCase{"I1080At60", "[AV]\nVIDEO_OUTPUT=0\nVIDEO_RESOLUTION=3\nVIDEO_FREQUENCY=1\n", 1, false, 100},
        TsetupCase{"I1080At59", "[AV]\nVIDEO_RESOLUTION=3\n", 1, false, 101},
        TsetupCase{"SingleModeIsNtsc", "[AV]\nVIDEO_OUTPUT=0\nVIDEO_RESOLUTION=3\nVIDEO_FREQUENCY=1\n", 0, false, 123},
        TsetupCase{"UnknownResolutionLeavesIt", "[AV]\nVIDEO_RESOLUTION=9\n", 1, false, 123},
        TsetupCase{"OtherOutputIgnoresTheFile", "[AV]\nVIDEO_OUTPUT=1\nVIDEO_RESOLUTION=2\n", 1, false, 123},
        // With "-dualmode" the standard is set again from the same values.
        TsetupCase{"StandardOnlyP480", "[AV]\nVIDEO_RESOLUTION=1\n", 1, true, 126},
        TsetupCase{"StandardOnlySingleMode", "[AV]\nVIDEO_RESOLUTION=3\nVIDEO_FREQUENCY=1\n", 0, true, 123}),
    gfxtest::CaseName());

// The inputs of one call (HDMI block present, route, optional override, output kind, entry
// standard and HDMI flag), then the expected status and the standard, flag and two picture routes
// it must leave.
struct DisplayCase {
    const char* name;
    bool hdmiBlock;
    uint32_t route;
    bool overrideSet;
    uint32_t overrideRoute;
    uint32_t kind;
    uint32_t standardIn;
    uint8_t hdmiFlagIn;
    int status;
    uint32_t standard;
    uint8_t hdmiFlag;
    uint32_t pictureRoutes[2];
};

class ApplyDisplayOptionsTest : public ::testing::TestWithParam<DisplayCase> {};

// The choices made before anything reaches the chip: both pictures are off
// and no video mode is applied, so no display chain is needed.
TEST_P(ApplyDisplayOptionsTest, ChoosesRoutesAndStandard)
{
    const DisplayCase& c = GetParam();
    display_options options;
    init_display_options(&options);
    hdmi_control hdmi = {};
    options.hdmi = c.hdmiBlock ? &hdmi : nullptr;
    options.route = c.route;
    options.route_override_set = c.overrideSet;
    options.route_override = c.overrideRoute;
    options.output_kind = c.kind;
    options.standard = c.standardIn;
    options.hdmi_flag = c.hdmiFlagIn;
    // The color space must be copied into the attached HDMI block, which is checked after the
    // call.
    options.hdmi_color_space = 3;
    options.apply = 0;
    options.osd_pictures[0].enable = 0;
    options.osd_pictures[1].enable = 0;
    display_context context = {};
    context.route = c.route;
    osd_profile profile = {1, 5, 4, 960, 540, 3, 1, 1};

    EXPECT_EQ(QV_apply_display_options(&context, &options, &profile, 0), c.status);
    // Failing cases check only the status; what they leave in the options is not pinned.
    if (c.status != 6)
        return;
    EXPECT_EQ(options.standard, c.standard);
    EXPECT_EQ(options.hdmi_flag, c.hdmiFlag);
    EXPECT_EQ(options.osd_pictures[0].route, c.pictureRoutes[0]);
    EXPECT_EQ(options.osd_pictures[1].route, c.pictureRoutes[1]);
    // On success the context points at the caller's HDMI block and has no first OSD source, since
    // both pictures are off.
    EXPECT_EQ(context.hdmi, &hdmi);
    EXPECT_EQ(hdmi.color_space, 3u);
    EXPECT_EQ(context.osd_sources[0], nullptr);
}

// Route 0 gives picture routes {0, 1} and route 2 gives {2, 0}. Routes 1 and 5 and an override of
// 3 fail with 9, while an override of 2 replaces route 1. With an entry standard of 0, kinds 0 and
// 6 give 123 and kind 4 gives 146. Kind 1 gives 31 and sets the flag, but only when the flag
// starts at 0; otherwise the standard stays 0. A nonzero entry standard is kept, and without an
// HDMI block the call fails.
INSTANTIATE_TEST_SUITE_P(
    Options, ApplyDisplayOptionsTest,
    ::testing::Values(DisplayCase{"NoHdmiBlock", false, 0, false, 0, 0, 0, 0, 9, 0, 0, {0, 0}},
                      DisplayCase{"Component", true, 0, false, 0, 0, 0, 0, 6, 123, 0, {0, 1}},
                      DisplayCase{"HdmiFirstTime", true, 0, false, 0, 1, 0, 0, 6, 31, 1, {0, 1}},
                      DisplayCase{"HdmiAlreadyFlagged", true, 0, false, 0, 1, 0, 1, 6, 0, 1, {0, 1}},
                      DisplayCase{"Monitor", true, 0, false, 0, 4, 0, 0, 6, 146, 0, {0, 1}},
                      DisplayCase{"Composite", true, 0, false, 0, 6, 0, 0, 6, 123, 0, {0, 1}},
                      DisplayCase{"StandardGivenIsKept", true, 0, false, 0, 3, 112, 0, 6, 112, 0, {0, 1}},
                      DisplayCase{"SecondRoute", true, 2, false, 0, 0, 0, 0, 6, 123, 0, {2, 0}},
                      DisplayCase{"RouteOneRefused", true, 1, false, 0, 0, 0, 0, 9, 0, 0, {0, 0}},
                      DisplayCase{"OtherRouteRefused", true, 5, false, 0, 0, 0, 0, 9, 0, 0, {0, 0}},
                      DisplayCase{"OverrideRefused", true, 0, true, 3, 0, 0, 0, 9, 0, 0, {0, 0}},
                      DisplayCase{"OverrideWins", true, 1, true, 2, 0, 0, 0, 6, 123, 0, {2, 0}}),
    gfxtest::CaseName());

// Each case injects an answer for the fill property a number of times, then expects the command
// status, the number of fill calls and whether the pixel was drawn.
struct CommandCase {
    const char* name;
    RMstatus answer;
    int times;
    int status;
    uint32_t calls;
    bool drawn;
};

class EngineCommandTest : public ::testing::TestWithParam<CommandCase> {
protected:
    // One start serves every case in the suite; if QVGfxInit0 does not return 6 the suite stops.
    static void SetUpTestSuite() { ASSERT_EQ(QVGfxInit0(), 6); }
    static void TearDownTestSuite() { QVGfxExit(); }
    // Faults are cleared after each case so a leftover injection cannot reach the next one.
    void TearDown() override { chipemu_fault_clear(); }
};

// A fill of the OSD's first pixel through the engine, with injected answers.
TEST_P(EngineCommandTest, RetriesWhilePending)
{
    const CommandCase& c = GetParam();
    QVGfxObject* gfx = QVgetGfxObject();
    uint32_t osd = gfx->getOsdAddr(0);
    // The destination surface is bound to OSD 0 with a line length of 960 before any fill.
    GfxSurfaceRecord bind = {};
    bind.surface = GFX_SURFACE_DESTINATION;
    bind.line_length = 960;
    bind.address = osd;
    ASSERT_EQ(gfx->gfxCommand(GFX_PROP_BIND_SURFACE, &bind, sizeof bind), 6);
    // This first fill writes 0 to the pixel, so the later read shows only what the injected fill
    // drew.
    GfxFillRecord clear = {0, 0, 1, 1, 0};
    ASSERT_EQ(gfx->gfxCommand(GFX_PROP_FILL, &clear, sizeof clear), 6);

    // Clearing before injecting keeps the fill above out of the count checked below, which is 1
    // for Done.
    chipemu_fault_clear();
    chipemu_fault_inject("RUASetProperty", GFX_PROP_FILL, c.answer, c.times, 0);
    GfxFillRecord fill = {0, 0, 1, 1, 0xFF123456};
    // Two pending answers and then the real call give 3 calls and status 6; four pending give 5
    // calls. Five pending use all 5 calls, return 7 and draw nothing, so the command makes at most
    // five attempts. A failure stops after one call with 9.
    EXPECT_EQ(gfx->gfxCommand(GFX_PROP_FILL, &fill, sizeof fill), c.status);
    EXPECT_EQ(chipemu_call_count("RUASetProperty", GFX_PROP_FILL), c.calls);

    std::vector<unsigned char> pixel = gfxtest::readChip(gfx->getRUA(), osd, 4);
    ASSERT_EQ(pixel.size(), 4u);
    // The bytes are joined low byte first, so 0xFF123456 is read back from bytes 56, 34, 12, FF.
    uint32_t value = pixel[0] | pixel[1] << 8 | pixel[2] << 16 | uint32_t(pixel[3]) << 24;
    EXPECT_EQ(value, c.drawn ? 0xFF123456u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, EngineCommandTest,
                         ::testing::Values(CommandCase{"Done", RM_DONE, 0, 6, 1, true},
                                           CommandCase{"PendingTwice", RM_PENDING, 2, 6, 3, true},
                                           CommandCase{"PendingFourTimes", RM_PENDING, 4, 6, 5, true},
                                           CommandCase{"PendingFiveTimes", RM_PENDING, 5, 7, 5, false},
                                           CommandCase{"Failed", RM_FAILED, 1, 9, 1, false}),
                         gfxtest::CaseName());

} // namespace
