// The installed-font table and the fonts that resolve through it: start-up
// with the configured default, loads counted by key, the five slots, the
// default font and the re-pointing of live fonts.
#include <algorithm>

#include "font_fixture.h"

using namespace fonttest;

namespace {

// One step on the table: op is 'l' (QVloadFont), 'u' (QVunloadFont) or
// 'd' (QVchangeDefaultFont).
struct Step {
    // Any op other than 'l' or 'u' reaches QVchangeDefaultFont through the default branch of run,
    // so 'd' is a convention, not a check.
    char op;
    // Passed to the library exactly as given, NULL included, which is how the null-name case
    // reaches each call.
    const char* name;
    // The status the step must return: the cases use 6 where the step succeeds and 9 where it is
    // refused.
    int status;
};

// Returns the library's own status, so each step can be compared on its own and a failing step
// names itself.
int run(Step const& s)
{
    switch (s.op) {
    case 'l':
        return QVloadFont(s.name);
    case 'u':
        return QVunloadFont(s.name);
    default:
        return QVchangeDefaultFont(s.name);
    }
}

// One case: its steps run in order on a freshly started table, and only the final table and the
// captured log are checked.
struct TableCase {
    const char* name;
    std::vector<Step> steps;
    // The five slots as fontSlots renders them: key, colon, load count, with a leading * on the
    // slot the default points at; ":0" is a free slot.
    std::vector<std::string> slots;
    // Matched as a substring of everything the steps wrote to stderr, so a message with a trailing
    // "\n" must appear complete.
    const char* log; // a line the steps must log, or NULL
};

class FontTableRules : public FontTest, public ::testing::WithParamInterface<TableCase> {};

// Every parameter starts its own table through startFonts, so no case depends on what an earlier
// case loaded.
TEST_P(FontTableRules, StepsLeaveTheTableAsExpected)
{
    TableCase const& c = GetParam();
    ASSERT_EQ(startFonts(), 6);
    // Capture begins after startFonts, so only messages from the steps are searched; the steps use
    // EXPECT so every step runs and the capture is always ended below.
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < c.steps.size(); i++)
        EXPECT_EQ(run(c.steps[i]), c.steps[i].status) << "step " << i << " " << c.steps[i].op << " "
                                                      << (c.steps[i].name ? c.steps[i].name : "NULL");
    std::string log = testing::internal::GetCapturedStderr();
    // The table is compared once after all steps, so a case states only where its steps end, not
    // each state between.
    EXPECT_EQ(fontSlots(), c.slots);
    // A NULL log skips the check; it does not require the steps to stay silent.
    if (c.log) {
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
}

// A free slot: no key and no loads.
const std::string E = ":0"; // a free slot

// For ALoadedFontBecomesTheDefaultWithOneMoreLoad, sans.ttf goes to slot 1 with one load; the
// change matches "SANS.ttf" case-blind, adds a load to make 2, marks slot 1 as default, and frees
// slot 0, which had one load.
INSTANTIATE_TEST_SUITE_P(
    Fonts, FontTableRules,
    ::testing::Values(
        TableCase{"StartUpInstallsTheDefaultInSlotZero", {}, {"*nanumgothic.ttf:1", E, E, E, E}, nullptr},
        TableCase{"OtherLetterCaseCountsTheSameFont",
                  {{'l', "sans.ttf", 6}, {'l', "SANS.TTF", 6}},
                  {"*nanumgothic.ttf:1", "sans.ttf:2", E, E, E},
                  nullptr},
        TableCase{"OneUnloadOfTwoLeavesItLoaded",
                  {{'l', "sans.ttf", 6}, {'l', "Sans.ttf", 6}, {'u', "sAns.ttf", 6}},
                  {"*nanumgothic.ttf:1", "sans.ttf:1", E, E, E},
                  nullptr},
        TableCase{"TheLastUnloadFreesTheSlot",
                  {{'l', "sans.ttf", 6}, {'l', "mono.ttf", 6}, {'u', "sans.ttf", 6}},
                  {"*nanumgothic.ttf:1", E, "mono.ttf:1", E, E},
                  nullptr},
        TableCase{"SlotZeroIsNeverUnloaded",
                  {{'u', "nanumgothic.ttf", 6}, {'u', "NanumGothic.ttf", 6}},
                  {"*nanumgothic.ttf:1", E, E, E, E},
                  nullptr},
        TableCase{"AnUnknownUnloadChangesNothing", {{'u', "never.ttf", 6}}, {"*nanumgothic.ttf:1", E, E, E, E}, nullptr},
        TableCase{"ASixthFontIsRefused",
                  {{'l', "sans.ttf", 6},
                   {'l', "sansbold.ttf", 6},
                   {'l', "mono.ttf", 6},
                   {'l', "serif.ttf", 6},
                   {'l', "square.ttf", 9}},
                  {"*nanumgothic.ttf:1", "sans.ttf:1", "sansbold.ttf:1", "mono.ttf:1", "serif.ttf:1"},
                  "LIBQVGFX : failed loadFont, unload another font"},
        TableCase{"AFreedSlotIsTakenAgain",
                  {{'l', "sans.ttf", 6},
                   {'l', "sansbold.ttf", 6},
                   {'l', "mono.ttf", 6},
                   {'l', "serif.ttf", 6},
                   {'u', "sansbold.ttf", 6},
                   {'l', "square.ttf", 6}},
                  {"*nanumgothic.ttf:1", "sans.ttf:1", "square.ttf:1", "mono.ttf:1", "serif.ttf:1"},
                  nullptr},
        // A file is sought only as directory + "/" + the name lower-cased,
        // and the refusal names that path.
        TableCase{"AMissingFileIsRefused",
                  {{'l', "absent.ttf", 9}},
                  {"*nanumgothic.ttf:1", E, E, E, E},
                  "LIBQVGFX : failed font file not exist: /tmp/fonts/absent.ttf\n"},
        TableCase{"AFileNamedInUpperCaseIsFoundUnderNoName",
                  {{'l', "dejavusans.ttf", 9}, {'l', "DejaVuSans.ttf", 9}},
                  {"*nanumgothic.ttf:1", E, E, E, E},
                  "LIBQVGFX : failed font file not exist: /tmp/fonts/dejavusans.ttf\n"},
        TableCase{"AnAbsolutePathIsSoughtInTheDirectory",
                  {{'l', SANS, 9}},
                  {"*nanumgothic.ttf:1", E, E, E, E},
                  "LIBQVGFX : failed font file not exist: /tmp/fonts//usr/share/fonts/truetype/dejavu/dejavusans.ttf\n"},
        TableCase{"ANameInAnyCaseFindsItsLowerCaseFile",
                  {{'l', "SANS.TTF", 6}},
                  {"*nanumgothic.ttf:1", "sans.ttf:1", E, E, E},
                  nullptr},
        TableCase{"AFileThatIsNoFontIsRefused",
                  {{'l', "broken.ttf", 9}},
                  {"*nanumgothic.ttf:1", E, E, E, E},
                  "LIBQVGFX : failed zt_InstallFont"},
        TableCase{"ANullNameIsRefusedByTheLibraryFunctions",
                  {{'l', nullptr, 9}, {'u', nullptr, 9}, {'d', nullptr, 9}},
                  {"*nanumgothic.ttf:1", E, E, E, E},
                  "LIBQVGFX : filename is NULL"},
        TableCase{"ANewDefaultRetiresTheOldOne",
                  {{'d', "sans.ttf", 6}},
                  {E, "*sans.ttf:1", E, E, E},
                  nullptr},
        TableCase{"ALoadedFontBecomesTheDefaultWithOneMoreLoad",
                  {{'l', "sans.ttf", 6}, {'d', "SANS.ttf", 6}},
                  {E, "*sans.ttf:2", E, E, E},
                  nullptr},
        TableCase{"AnOldDefaultLoadedTwiceKeepsOneLoad",
                  {{'l', "nanumgothic.ttf", 6}, {'d', "sans.ttf", 6}},
                  {"nanumgothic.ttf:1", "*sans.ttf:1", E, E, E},
                  nullptr},
        TableCase{"TheDefaultAgainChangesNoCount",
                  {{'d', "nanumgothic.ttf", 6}},
                  {"*nanumgothic.ttf:1", E, E, E, E},
                  nullptr},
        TableCase{"AMissingDefaultKeepsTheOldOne",
                  {{'d', "Absent.ttf", 9}},
                  {"*nanumgothic.ttf:1", E, E, E, E},
                  "LIBQVGFX : failed font file not exist: /tmp/fonts/absent.ttf\n"},
        TableCase{"ANewDefaultWithFiveFullSlotsIsRefused",
                  {{'l', "nanumgothic.ttf", 6},
                   {'l', "sans.ttf", 6},
                   {'l', "sansbold.ttf", 6},
                   {'l', "mono.ttf", 6},
                   {'l', "serif.ttf", 6},
                   {'d', "square.ttf", 9}},
                  {"*nanumgothic.ttf:2", "sans.ttf:1", "sansbold.ttf:1", "mono.ttf:1", "serif.ttf:1"},
                  nullptr}),
    gfxtest::CaseName());

// The second load of nanumgothic.ttf counts on slot 0, so the other four loads fill the last four
// slots and every change to square.ttf is refused.
TEST_F(FontTest, ARefusedDefaultInstallsNothingInTheEngine)
{
    ASSERT_EQ(startFonts(), 6);
    for (const char* name : {"nanumgothic.ttf", "sans.ttf", "sansbold.ttf", "mono.ttf", "serif.ttf"})
        ASSERT_EQ(QVloadFont(name), 6) << name;
    // Called with NULL only for the count of faces the engine holds.
    int before = zt_GetFontList(nullptr);
    // Repeated refusals must not fill the engine's registry of 32 faces.
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(QVchangeDefaultFont("square.ttf"), 9);
    EXPECT_EQ(zt_GetFontList(nullptr), before);
}

// A key is the file name lower-cased and cut to 127 chars; a path that does
// not fit its 1024 bytes is a missing file.
TEST_F(FontTest, LongNamesAndPathsAreCutOrRefused)
{
    ASSERT_EQ(startFonts(), 6);
    // 200 letters is longer than the 127-char key, so the font's name cannot match any slot.
    std::string longName(200, 'A');
    QVFont font(20, longName.c_str());
    // Prefilled with 'x' so a missing terminator shows up as extra characters in the comparison.
    char name[256];
    memset(name, 'x', sizeof name);
    font.getFontName(name, sizeof name);
    EXPECT_EQ(std::string(name), "default font") << "an unknown name takes the default";

    testing::internal::CaptureStderr();
    // The long name is refused as a missing file, as the log check below requires.
    EXPECT_EQ(QVloadFont(longName.c_str()), 9);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : failed font file not exist"), std::string::npos) << log;
    std::vector<std::string> slots = fontSlots();
    // A refused load leaves slot 1 free.
    EXPECT_EQ(slots[1], ":0");
    // The exit and the cleared started_ let the second startFonts begin a new start with other
    // arguments.
    QVGfxExit();
    started_ = false;

    // A directory of 1020 chars leaves no room for the key: the default font
    // cannot be found, and the start is refused.
    std::string dir = "/tmp/" + std::string(1015, 'd');
    testing::internal::CaptureStderr();
    EXPECT_EQ(startFonts(32, "nanumgothic.ttf", dir.c_str()), 9);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : failed font file not exist"), std::string::npos) << log;
}

// What a font made with a name is called and which face it draws with,
// before and after the default changes to sans.ttf.
struct NameCase {
    const char* name;
    const char* ctorName;      // NULL allowed
    bool loadDefaultAgain;     // the default's key loaded a second time first
    // What getFontName writes: "default font" wherever the name resolved to the default rather
    // than to a slot of its own.
    const char* expectName;
    const char* faceBefore;    // key of the face it draws with
    // The key of the face after the default changes to sans.ttf.
    const char* faceAfter;
};

class FontNames : public FontTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FontNames, ResolveAndFollowTheDefault)
{
    NameCase const& c = GetParam();
    ASSERT_EQ(startFonts(), 6);
    ASSERT_EQ(QVloadFont("mono.ttf"), 6);
    if (c.loadDefaultAgain) {
        ASSERT_EQ(QVloadFont("nanumgothic.ttf"), 6);
    }
    // Made after the loads, so the name resolves against the table as set up above.
    QVFont font(20, c.ctorName);
    char name[128];
    font.getFontName(name, sizeof name);
    EXPECT_STREQ(name, c.expectName);
    EXPECT_EQ(font.getFontObject(), faceOf(c.faceBefore));

    ASSERT_EQ(QVchangeDefaultFont("sans.ttf"), 6);
    EXPECT_EQ(font.getFontObject(), faceOf(c.faceAfter));
    // Every case ends with a face, whether it kept its own or followed the default.
    EXPECT_NE(font.getFontObject(), nullptr);
}


// With nanumgothic.ttf loaded once, its name resolves to the default and follows it to sans.ttf;
// loaded twice, the font is named nanumgothic.ttf and keeps that face, because the old default
// keeps one load after the change.
INSTANTIATE_TEST_SUITE_P(
    Fonts, FontNames,
    ::testing::Values(NameCase{"Null", nullptr, false, "default font", "nanumgothic.ttf", "sans.ttf"},
                      NameCase{"Empty", "", false, "default font", "nanumgothic.ttf", "sans.ttf"},
                      NameCase{"Unknown", "Never.TTF", false, "default font", "nanumgothic.ttf", "sans.ttf"},
                      NameCase{"DefaultKeyLoadedOnce", "NanumGothic.ttf", false, "default font", "nanumgothic.ttf",
                               "sans.ttf"},
                      NameCase{"DefaultKeyLoadedTwice", "NanumGothic.ttf", true, "nanumgothic.ttf",
                               "nanumgothic.ttf", "nanumgothic.ttf"},
                      NameCase{"AnotherLoadedFont", "MONO.ttf", false, "mono.ttf", "mono.ttf", "mono.ttf"}),
    gfxtest::CaseName());

// Unloading a font re-points its fonts to the default; unloading the default
// (outside slot 0) leaves its fonts without a face until a new default.
TEST_F(FontTest, UnloadingRepointsFontsAndTheDefaultLeavesNone)
{
    ASSERT_EQ(startFonts(), 6);
    ASSERT_EQ(QVloadFont("mono.ttf"), 6);
    ASSERT_EQ(QVloadFont("sans.ttf"), 6);
    QVFont mono(20, "mono.ttf");
    QVFont sans(20, "sans.ttf");
    QVFont plain(20, nullptr);
    char name[128];

    // Mono's only load goes, its slot is freed, and the font falls back to the default and takes
    // its name.
    ASSERT_EQ(QVunloadFont("mono.ttf"), 6);
    mono.getFontName(name, sizeof name);
    EXPECT_STREQ(name, "default font");
    EXPECT_EQ(mono.getFontObject(), faceOf("nanumgothic.ttf"));

    // Sans already has one load in slot 2; becoming the default adds a second and frees slot 0,
    // whose default had one load.
    ASSERT_EQ(QVchangeDefaultFont("sans.ttf"), 6); // sans: 2 loads, the default
    ASSERT_EQ(QVunloadFont("sans.ttf"), 6);
    EXPECT_EQ(sans.getFontObject(), faceOf("sans.ttf")) << "one load is left";
    // The last load of the default goes: slot 2 is freed while the default still points at it.
    ASSERT_EQ(QVunloadFont("sans.ttf"), 6);
    EXPECT_EQ(fontSlots(), (std::vector<std::string>{":0", ":0", "*:0", ":0", ":0"}))
        << "the default pointer stays on the freed slot";
    // Gives drawString a real target, so its status of 9 comes from the missing face and not from
    // the window.
    QVWindow win("text", 0, 0, 100, 40, 0, 0);
    for (QVFont* f : {&mono, &sans, &plain}) {
        EXPECT_EQ(f->getFontObject(), nullptr);
        // Without a face, height is 0 and drawing returns 9 for each font, whatever name it was
        // made with.
        EXPECT_EQ(f->getStringHeight("a", 1), 0);
        EXPECT_EQ(f->drawString(&win, 100, 40, 0, 0, "abc", 0xFFFFFFFF, QV_ALIGN_TOP), 9);
    }
    // Prefilled so the check shows that an empty name is written, not that the buffer was left
    // alone.
    char out[64] = "unchanged";
    EXPECT_EQ(QVgetDefaultFontName(out, sizeof out), 6);
    EXPECT_STREQ(out, "");

    // A new default gives all three fonts its face, since none has a slot of its own left.
    ASSERT_EQ(QVchangeDefaultFont("serif.ttf"), 6);
    for (QVFont* f : {&mono, &sans, &plain})
        EXPECT_EQ(f->getFontObject(), faceOf("serif.ttf"));
    EXPECT_EQ(QVgetDefaultFontName(out, sizeof out), 6);
    EXPECT_STREQ(out, "serif.ttf");
}

// Two files of one family name: each slot draws with the face it installed,
// and unloading one deletes that face, not the other's.
TEST_F(FontTest, EachSlotKeepsTheFaceItInstalled)
{
    ASSERT_EQ(startFonts(), 6);
    ASSERT_EQ(QVloadFont("sans.ttf"), 6);
    ASSERT_EQ(QVloadFont("sansbold.ttf"), 6);
    // Both files share one family name, so only the face each slot installed tells the two fonts
    // apart.
    QVFont regular(24, "sans.ttf"), bold(24, "sansbold.ttf");
    ASSERT_NE(regular.getFontObject(), bold.getFontObject());
    EXPECT_STREQ(regular.getFontObject()->familyName, bold.getFontObject()->familyName);
    // The wider measurement shows the bold font draws with its own face, not with the first face
    // of the family.
    EXPECT_GT(bold.getStringWidth("Wide text", 9), regular.getStringWidth("Wide text", 9));

    ztFont boldFace = bold.getFontObject();
    // Unloads only the regular file; the bold face must survive in the engine's list.
    ASSERT_EQ(QVunloadFont("sans.ttf"), 6);
    ztFont* list = nullptr;
    int n = zt_GetFontList(&list);
    EXPECT_NE(std::find(list, list + n, boldFace), list + n) << "the bold face stays installed";
    EXPECT_EQ(faceOf("sansbold.ttf"), boldFace);
}

TEST_F(FontTest, FontNamesAreAlwaysTerminated)
{
    ASSERT_EQ(startFonts(), 6);
    ASSERT_EQ(QVloadFont("mono.ttf"), 6);
    QVFont font(20, "mono.ttf");
    struct {
        long length;
        const char* want;
    } const cases[] = {{1, ""}, {5, "mono"}, {8, "mono.tt"}, {9, "mono.ttf"}, {128, "mono.ttf"}};
    for (auto const& c : cases) {
        char out[160];
        memset(out, 'x', sizeof out);
        font.getFontName(out, c.length);
        EXPECT_STREQ(out, c.want) << c.length;
        memset(out, 'x', sizeof out);
        EXPECT_EQ(QVgetDefaultFontName(out, c.length), 6);
        // The default's name is cut the same way; at 128 the whole 15-char name fits.
        EXPECT_EQ(std::string(out), std::string("nanumgothic.ttf").substr(0, c.length - 1)) << c.length;
    }
    char out[4] = "abc";
    // With a length of 0 there is no room even for the terminator.
    font.getFontName(out, 0);
    EXPECT_STREQ(out, "abc") << "a length of 0 writes nothing";
}

// Start-up refuses without its default font, logs why, and takes itself
// down; the next start with the font in place draws.
TEST_F(FontTest, StartUpNeedsTheDefaultFont)
{
    struct {
        const char* what;
        const char* defaultName;
    } const refusals[] = {{"missing", "absent.ttf"}, {"not a font", "broken.ttf"}};
    for (auto const& r : refusals) {
        testing::internal::CaptureStderr();
        // A missing file and a file that is no font are both refused, each with the same init
        // message.
        EXPECT_EQ(startFonts(32, r.defaultName), 9) << r.what;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("LIBQVGFX : Error GFX Object init"), std::string::npos) << r.what << log;
        // No graphics object is left after a refusal, so the next start in this test begins from
        // scratch.
        EXPECT_EQ(QVgetGfxObject(), nullptr) << r.what;
    }
    // The default arguments start with nanumgothic.ttf in place.
    ASSERT_EQ(startFonts(), 6);
    char out[64] = "";
    QVgetDefaultFontName(out, sizeof out);
    EXPECT_STREQ(out, "nanumgothic.ttf");
}

// Exit ends the engine and deletes the faces; each start brings them back,
// at both pixel sizes.
TEST_F(FontTest, RestartsDrawAgain)
{
    // The second 32-bit start follows a 16-bit one, so a start after a start at the other depth is
    // checked too.
    for (unsigned bpp : {32u, 16u, 32u}) {
        ASSERT_EQ(startFonts(bpp), 6) << bpp;
        // Each start rebuilds the table as at first: the default with one load in slot 0.
        EXPECT_EQ(fontSlots(), (std::vector<std::string>{"*nanumgothic.ttf:1", ":0", ":0", ":0", ":0"}));
        {
            QVFont font(24, nullptr);
            // Wider than the 24-pixel size, which shows the default face measures text again after
            // each start.
            EXPECT_GT(font.getStringWidth(HANGUL, 4), 24) << bpp;
            QVWindow win("text", 0, 0, 80, 40, 0, 0);
            win.setFont(&font);
            win.setColor(0xFFFFFFFF);
            EXPECT_EQ(win.drawString(2, 2, (char*)HANGUL, QV_ALIGN_TOP, 0), 6);
            // The ink box, not the status alone, shows that glyphs reached the window.
            Box b = inkBox(wintest::windowPixels(&win), 80, 40);
            EXPECT_LT(b.x0, b.x1) << "ink drawn at " << bpp;
        }
        // The font and window are out of scope before the exit deletes the faces they used.
        QVGfxExit();
        started_ = false;
    }
}

} // namespace
