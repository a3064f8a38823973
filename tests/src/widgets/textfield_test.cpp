// The text field driven key by key: what the key table does to the text and
// the cursor, what the field shows (read back from its pixels), scrolling,
// password display, the blinking cursor and a field without input context.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "QVGfxLock.h"
#include "QVTextField.h"
#include "race_replay.h"
#include "widget_fixture.h"

using namespace wintest;
using namespace widgettest;

namespace {

const uint32_t kBack = 0xFFFFFFFF, kInk = 0xFF000000;
const uint32_t kLabel = 0xFFD03030, kFocusLabel = 0xFF3030D0;
const unsigned W = 200, H = 30;

// "가나" and "한" in EUC-KR.
const char* const GANA = "\xB0\xA1\xB3\xAA";
const char* const HAN = "\xC7\xD1";

// The field with its inside open to the test. Reads take the field's lock,
// as the blink does when it draws.
class Field : public QVTextField {
public:
    using QVTextField::QVTextField;
    std::vector<uint32_t> pixels()
    {
        QVGfxLock gfx; // first, as the library takes it
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return windowPixels(this);
    }
    uint32_t pixel(unsigned x, unsigned y) { return pixels()[(size_t)y * W + x]; }
    std::string text()
    {
        char buffer[512];
        getString(buffer, sizeof buffer);
        return buffer;
    }
    int scroll() { return mScroll; }
    int labelWidth() { return mLabelWidth; }
    int textTop() { return mTextTop; }
    int cursorRow() { return mCursorRow; }
    int cursorStart() { return mCursorStartX; }
    int cursorEnd() { return mCursorEndX; }
    bool blinking() { return blinkTimer() != nullptr; }
    g_timer_t* blinkTimer()
    {
        QVGfxLock gfx; // first, as the library takes it
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return mCursorTimer;
    }
    bool hasContext() { return mContext != nullptr; }
    IMContext* context() { return mContext; }
    // What the blink timer and the input method's commit timer pass their
    // callbacks (the timer thread paused: neither fires by itself).
    void* blinkFiring()
    {
        QVGfxLock gfx; // first, as the library takes it
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return mCursorTimer ? mCursorTimer->parameter : nullptr;
    }
    void* commitFiring()
    {
        pthread_mutex_lock(&mContext->lock);
        void* p = mContext->commitTimer ? mContext->commitTimer->parameter : nullptr;
        pthread_mutex_unlock(&mContext->lock);
        return p;
    }
    // Columns of the text row band (above the cursor row) holding ink.
    std::vector<bool> inkColumns()
    {
        std::vector<uint32_t> px = pixels();
        std::vector<bool> cols(W, false);
        for (int y = 0; y < cursorRow(); y++)
            for (unsigned x = 0; x < W; x++)
                cols[x] = cols[x] || px[(size_t)y * W + x] != kBack;
        return cols;
    }
    // The underline: columns of the cursor row that hold the ink colour.
    std::pair<int, int> underline()
    {
        std::vector<uint32_t> px = pixels();
        int x0 = -1, x1 = -1;
        for (unsigned x = 0; x < W; x++)
            if (px[(size_t)cursorRow() * W + x] == kInk) {
                if (x0 < 0)
                    x0 = (int)x;
                x1 = (int)x + 1;
            }
        return {x0, x1};
    }
};

int runs(const std::vector<bool>& cols)
{
    int n = 0;
    for (size_t i = 0; i < cols.size(); i++)
        n += cols[i] && (i == 0 || !cols[i - 1]);
    return n;
}

class TextFieldTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // Label pictures: Korean, plain and focused, 16 x 12 at x 2.
        std::string labels = "KO_IMAGE=" + writePicture("ko.bmp", 8, 6, kLabel & 0xFFFFFF) +
                             "\nKO_F_IMAGE=" + writePicture("kof.bmp", 8, 6, kFocusLabel & 0xFFFFFF) +
                             "\nLANG_IMAGE_X=2\nLANG_IMAGE_W=16\nLANG_IMAGE_H=12\n";
        ASSERT_NO_FATAL_FAILURE(startWidgets(labels));
        font = new QVFont(20, nullptr);
        win = new QVWindow("form", 20, 20, 260, 100, 1, 0);
        win->setVisible(1);
        field = make(H);
    }
    void TearDown() override
    {
        delete win; // and its fields
        delete font;
        WidgetTest::TearDown();
    }
    Field* make(unsigned height, long maxLength = 64)
    {
        QVRectangle r = {10, 10, W, height};
        Field* f = new Field(win, &r, maxLength, font);
        f->setVisible(1);
        return f;
    }
    int width(const std::string& s) { return font->getStringWidth(s.c_str(), (int)s.size()); }
    void keys(std::initializer_list<int> codes)
    {
        for (int c : codes)
            EXPECT_EQ(field->processEvent(c), 0);
    }

    QVFont* font = nullptr;
    QVWindow* win = nullptr;
    Field* field = nullptr;
};

TEST_F(TextFieldTest, KeysComposeAndEditThroughTheTable)
{
    ASSERT_TRUE(field->hasContext());
    field->setLanguage(IM_LANG_ENGLISH_UPPER);
    keys({RAW_DIGIT0 + 2, RAW_DIGIT0 + 2, RAW_FIX, RAW_DIGIT0 + 3, RAW_FIX});
    EXPECT_EQ(field->text(), "BD");
    keys({RAW_DELETE});
    EXPECT_EQ(field->text(), "B");
    field->setLanguage(IM_LANG_NUMBER);
    keys({RAW_DIGIT0 + 7, RAW_LEFT, RAW_LEFT, RAW_DIGIT0 + 1});
    EXPECT_EQ(field->text(), "1B7");
    EXPECT_EQ(field->getCursorPos(), 1);
    // Korean: strokes of the ten keys compose "가".
    field->clear();
    field->setLanguage(IM_LANG_KOREAN);
    keys({RAW_DIGIT0 + 4, RAW_DIGIT0 + 1, RAW_DIGIT0 + 2, RAW_FIX});
    EXPECT_EQ(field->text(), "\xB0\xA1");
}

TEST_F(TextFieldTest, CodeOutsideTheTableChangesAndDrawsNothing)
{
    field->setString((char*)"ab");
    field->drawSubject();
    std::vector<uint32_t> before = field->pixels();
    chipemu_fault_clear();
    EXPECT_EQ(field->processEvent(999), 0);
    EXPECT_EQ(chipemu_call_count("RUASetProperty", 0), 0u) << "no engine work";
    EXPECT_EQ(field->pixels(), before);
    EXPECT_EQ(field->text(), "ab");
}

// Right: a space at the end, one character inside the text.
struct RightCase {
    const char* name;
    int language;
    const char* text;
    int lefts;
    int typed;         // a digit typed after the lefts, -1 for none
    const char* want;  // text after Right
    int wantCursor;    // bytes before the cursor after Right
};

class RightKeyTest : public TextFieldTest, public ::testing::WithParamInterface<RightCase> {};

TEST_P(RightKeyTest, MovesOrAddsASpace)
{
    const RightCase& c = GetParam();
    field->setLanguage(c.language);
    field->setString((char*)c.text);
    for (int i = 0; i < c.lefts; i++)
        keys({RAW_LEFT});
    if (c.typed >= 0)
        keys({RAW_DIGIT0 + c.typed});
    keys({RAW_RIGHT});
    EXPECT_EQ(field->text(), c.want);
    EXPECT_EQ(field->getCursorPos(), c.wantCursor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RightKeyTest,
    ::testing::Values(RightCase{"atTheEndASpace", IM_LANG_NUMBER, "ab", 0, -1, "ab ", 3},
                      RightCase{"insideOneCharacter", IM_LANG_NUMBER, "abc", 2, -1, "abc", 2},
                      RightCase{"overHangulTwoBytes", IM_LANG_NUMBER, "\xB0\xA1\xB3\xAA", 2, -1, "\xB0\xA1\xB3\xAA", 2},
                      // The first Right after an insertion moves too.
                      RightCase{"afterAnInsertion", IM_LANG_NUMBER, "ab", 1, 7, "a7b", 3}),
    gfxtest::CaseName());

TEST_F(TextFieldTest, PasswordShowsOneStarPerByte)
{
    field->setMode(1);
    std::string text = std::string("abc") + HAN;
    field->setString(&text[0]);
    field->drawSubject();
    std::vector<bool> cols = field->inkColumns();
    EXPECT_EQ(runs(cols), 5) << "five stars, apart";
    int lastInk = 0;
    for (unsigned x = 0; x < W; x++)
        if (cols[x])
            lastInk = (int)x;
    // The cursor stands after the stars: they are measured as drawn.
    int stars = width("* * * * *");
    EXPECT_EQ(field->cursorStart(), stars);
    EXPECT_LE(lastInk, stars);
    std::pair<int, int> u = field->underline();
    EXPECT_EQ(u.first, stars);
    EXPECT_EQ(u.second, stars + 10);
    EXPECT_EQ(field->text(), text) << "the text itself is kept";
}

TEST_F(TextFieldTest, ShortTextAlwaysShowsFromItsStart)
{
    field->setLanguage(IM_LANG_NUMBER);
    keys({RAW_DIGIT0 + 1, RAW_DIGIT0 + 2, RAW_LEFT, RAW_LEFT, RAW_DELETE, RAW_DIGIT0 + 3});
    EXPECT_EQ(field->scroll(), 0);
    std::vector<bool> cols = field->inkColumns();
    int first = -1;
    for (unsigned x = 0; x < W && first < 0; x++)
        if (cols[x])
            first = (int)x;
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 3) << "the text starts at the left edge";
}

TEST_F(TextFieldTest, ScrollingMovesFiftyPixelsWithinItsLimits)
{
    field->setLanguage(IM_LANG_NUMBER);
    std::string digits(40, '8');
    field->setString(&digits[0]);
    keys({RAW_FIX});
    const int P = width(digits), M = (int)W, L = 0;
    const int limit = P + L + 10 - M;
    ASSERT_GT(P, 2 * (int)W) << "the text must be much wider than the field";
    EXPECT_EQ(field->scroll(), limit) << "a key at the end shows the cursor at the right end";

    // Left until the cursor nears the visible start: back by 50 each time.
    int steps = 0;
    std::vector<int> seen = {field->scroll()};
    while (field->scroll() > 0 && steps++ < 200) {
        std::vector<uint32_t> before = field->pixels();
        int s = field->scroll();
        keys({RAW_LEFT});
        if (field->scroll() == s)
            continue;
        EXPECT_EQ(field->scroll(), std::max(0, s - 50));
        if (s - 50 >= 0) {
            // The row band above the cursor moved right by 50 pixels.
            std::vector<uint32_t> after = field->pixels();
            for (int y = 0; y < field->cursorRow(); y++)
                for (unsigned x = 0; x + 50 < W; x++)
                    ASSERT_EQ(after[(size_t)y * W + x + 50], before[(size_t)y * W + x]) << x << "," << y;
        }
        seen.push_back(field->scroll());
    }
    EXPECT_EQ(field->scroll(), 0);
    EXPECT_GE(seen.size(), 3u);

    // Right to the end: forward by 50, never past 10 pixels beyond the text.
    steps = 0;
    while (field->getCursorPos() < (int)digits.size() && steps++ < 200) {
        int s = field->scroll();
        keys({RAW_RIGHT});
        EXPECT_LE(field->scroll(), limit);
        EXPECT_TRUE(field->scroll() == s || field->scroll() == std::min(s + 50, limit)) << s << " -> " << field->scroll();
    }
    EXPECT_EQ(field->scroll(), limit);
}

TEST_F(TextFieldTest, UnderlineBlinksStepByStepAndStopsWithoutFocus)
{
    field->drawSubject(); // draws the underline once, at the text start
    EXPECT_EQ(field->isTempFix(), 1) << "nothing pending: the cursor stands fixed";
    std::pair<int, int> on = {0, 10};
    EXPECT_EQ(field->underline(), on);
    const uint32_t under = field->pixel(5, field->cursorRow());

    EXPECT_EQ(field->drawCursor(500), 500);
    EXPECT_EQ(field->underline(), std::make_pair(-1, -1)) << "off phase";
    EXPECT_EQ(field->pixel(5, field->cursorRow()), kBack);
    EXPECT_EQ(field->drawCursor(500), 500);
    EXPECT_EQ(field->underline(), on);
    EXPECT_EQ(field->pixel(5, field->cursorRow()), under);

    field->setFocus(0);
    std::vector<uint32_t> px = field->pixels();
    EXPECT_EQ(field->drawCursor(500), 0) << "the timer ends";
    EXPECT_EQ(field->pixels(), px) << "and the drawn underline stays";
}

TEST_F(TextFieldTest, UnderlineSpansAPendingCompositionUntilItIsFixed)
{
    field->setLanguage(IM_LANG_ENGLISH_UPPER);
    keys({RAW_DIGIT0 + 2, RAW_FIX, RAW_DIGIT0 + 3}); // "A" and a pending "D"
    EXPECT_EQ(field->isTempFix(), 0);
    int a = width("A"), ad = width("AD");
    EXPECT_EQ(field->cursorStart(), a);
    EXPECT_EQ(field->cursorEnd(), ad) << "under the composition";
    EXPECT_EQ(field->underline(), std::make_pair(a, ad));
    // 3000 ms of blinking later the cursor stands after the composition.
    for (int i = 0; i < 6; i++)
        field->drawCursor(500);
    EXPECT_EQ(field->isTempFix(), 1);
    EXPECT_EQ(field->cursorStart(), ad);
    EXPECT_EQ(field->cursorEnd(), ad + 10);
}

TEST_F(TextFieldTest, LabelReservesItsSampleAndDrawsTheLanguage)
{
    field->setShowLang(1);
    const char sample[] = "[\xC7\xD1\xB1\xDB]"; // [한글] in the font's encoding
    EXPECT_EQ(field->labelWidth(), width(sample) + 3);
    field->setLanguage(IM_LANG_NUMBER);
    field->drawSubject();
    fonttest::Box ink = inkBoxOver(field->pixels(), W, (unsigned)field->cursorRow(), kBack);
    int label = width("[123]");
    EXPECT_GE(ink.x0, 0);
    EXPECT_LE(ink.x1, label + 1);
    EXPECT_GT(ink.x1, label / 2);
    EXPECT_EQ(field->underline().first, field->labelWidth()) << "the cursor starts after the label";
    field->setShowLang(0);
    EXPECT_EQ(field->labelWidth(), 0);
}

TEST_F(TextFieldTest, LabelPictureByLanguageAndFocus)
{
    field->setShowLang(2);
    EXPECT_EQ(field->labelWidth(), 16 + 6);
    field->setFocus(0);
    field->drawSubject();
    // At x 2, centred: (30 - 12) / 2 = 9.
    fonttest::Box box = inkBoxOver(field->pixels(), W, H, kBack);
    EXPECT_EQ(box.x0, 2);
    EXPECT_EQ(box.y0, 9);
    EXPECT_EQ(box.x1, 18);
    EXPECT_EQ(box.y1, 21);
    EXPECT_EQ(field->pixel(10, 15), kLabel);
    field->setFocus(1);
    field->drawSubject();
    EXPECT_EQ(field->pixel(10, 15), kFocusLabel);

    // Taller than the field: not drawn.
    Field* low = make(10);
    low->setShowLang(2);
    low->setFocus(0);
    low->drawSubject();
    std::vector<uint32_t> px = low->pixels();
    for (uint32_t p : px)
        ASSERT_NE(p, kLabel);
}

TEST_F(TextFieldTest, BackgroundPictureUnderTheText)
{
    const uint32_t paper = 0xFFE0D0A0;
    field->setBackImage(writePicture("paper.bmp", 4, 4, paper & 0xFFFFFF).c_str());
    field->setFocus(0);
    field->drawSubject();
    std::vector<uint32_t> px = field->pixels();
    for (uint32_t p : px)
        ASSERT_EQ(p, paper);
    field->setString((char*)"ab");
    field->drawSubject();
    px = field->pixels();
    EXPECT_EQ(px[(size_t)(H - 1) * W + W - 1], paper) << "beside the text";
    EXPECT_GT(std::count_if(px.begin(), px.end(), [&](uint32_t p) { return p != paper; }), 20) << "the text";
}

// Sizes that gave huge unsigned widths: every engine record stays inside
// the windows it works on, and the field still shows its text.
struct GeometryCase {
    const char* name;
    unsigned height;
    long maxTextWidth; // -1: the field's width
    long label;
    QVAlign align;
};

class FieldGeometryTest : public TextFieldTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(FieldGeometryTest, DrawsInsideItsWindows)
{
    const GeometryCase& c = GetParam();
    Field* f = make(c.height);
    if (c.maxTextWidth >= 0)
        f->setMaxTextWidth(c.maxTextWidth);
    f->setShowLang(c.label);
    f->setAlign(c.align);
    f->setLanguage(IM_LANG_NUMBER);
    std::string digits(60, '5');
    {
        EngineBounds bounds;
        testing::internal::CaptureStderr();
        f->setString(&digits[0]);
        f->drawSubject();
        for (int i = 0; i < 3; i++)
            f->processEvent(RAW_LEFT);
        f->drawCursor(500);
        f->drawCursor(500);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(bounds.faults.empty()) << bounds.faults[0];
        // The window refuses rectangles that leave it: nothing may be refused.
        EXPECT_EQ(log.find("outside"), std::string::npos) << log;
        EXPECT_EQ(log.find("nvalid"), std::string::npos) << log;
    }
    EXPECT_GE(f->textTop(), 0);
    EXPECT_LT(f->cursorRow(), (int)c.height);
    EXPECT_EQ(f->text(), digits);
    // The text shows: ink off the cursor's row.
    std::vector<uint32_t> px = f->pixels();
    int ink = 0;
    for (size_t i = 0; i < px.size(); i++)
        ink += px[i] != kBack && (int)(i / W) != f->cursorRow();
    EXPECT_GT(ink, 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldGeometryTest,
                         ::testing::Values(GeometryCase{"textWiderThanTheField", H, 1000, 0, QV_ALIGN_LEFT},
                                           GeometryCase{"labelWiderThanTheTextArea", H, 20, 1, QV_ALIGN_LEFT},
                                           GeometryCase{"centredTextWiderThanTheArea", H, -1, 0, QV_ALIGN_CENTER},
                                           GeometryCase{"fontTallerThanTheField", 8, -1, 0, QV_ALIGN_LEFT}),
                         gfxtest::CaseName());

TEST_F(TextFieldTest, GetStringHonoursTheBufferLength)
{
    std::string text = std::string(GANA) + "x";
    field->setString(&text[0]);
    struct {
        long length;
        const char* want;
    } cases[] = {{1, ""}, {2, ""}, {3, "\xB0\xA1"}, {4, "\xB0\xA1"}, {5, GANA}, {6, "\xB0\xA1\xB3\xAAx"}, {64, "\xB0\xA1\xB3\xAAx"}};
    for (auto const& c : cases) {
        std::vector<char> buffer(c.length + 8, '#');
        long n = field->getString(buffer.data(), c.length);
        EXPECT_STREQ(buffer.data(), c.want) << c.length;
        EXPECT_EQ(n, (long)strlen(c.want)) << c.length;
        EXPECT_EQ(buffer[c.length], '#') << "nothing written past the length " << c.length;
    }
    char untouched = '#';
    EXPECT_EQ(field->getString(&untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST_F(TextFieldTest, WithoutInputContextOnlyTheBackgroundIsDrawn)
{
    // The key-map file is gone: the next field gets no input context.
    ASSERT_EQ(rename(KEY_TABLE, "/tmp/widgets/keys.away"), 0);
    testing::internal::CaptureStdout();
    Field* inert = make(H);
    testing::internal::GetCapturedStdout();
    rename("/tmp/widgets/keys.away", KEY_TABLE);
    ASSERT_FALSE(inert->hasContext());

    inert->setBackColor(0xFF336699);
    EXPECT_EQ(inert->processEvent(RAW_DIGIT0 + 2), 0);
    EXPECT_EQ(inert->processEvent(RAW_RIGHT), 0);
    EXPECT_EQ(inert->text(), "");
    EXPECT_EQ(inert->drawSubject(), 6);
    std::vector<uint32_t> px = inert->pixels();
    for (size_t i = 0; i < px.size(); i++)
        ASSERT_EQ(px[i], 0xFF336699u) << "pixel " << i << ": background only, no cursor";
    EXPECT_FALSE(inert->blinking());
    EXPECT_EQ(inert->setString((char*)"ab"), 0);
    EXPECT_EQ(inert->getCursorPos(), 0);
}

TEST_F(TextFieldTest, MissingKeyMapFileIsNamedWithItsSetting)
{
    const std::string line = std::string("key-map file \"") + KEY_TABLE +
                             "\" (KEY_TABLE in section [QVTextField] of " + CONF +
                             ") cannot be read: No such file or directory";
    auto missing = [&] {
        ASSERT_EQ(rename(KEY_TABLE, "/tmp/widgets/keys.away"), 0);
        testing::internal::CaptureStdout();
        gfxtest::StderrCapture capture;
        Field* inert = make(H);
        std::string log = capture.text();
        testing::internal::GetCapturedStdout();
        rename("/tmp/widgets/keys.away", KEY_TABLE);
        EXPECT_FALSE(inert->hasContext());
        EXPECT_NE(log.find(line), std::string::npos) << log;
    };
    missing();

    // The section is read once per process: after a start with another
    // configuration, the line still names the one the key map came from.
    delete win;
    delete font;
    win = nullptr;
    font = nullptr;
    QVGfxExit();
    std::ifstream in(CONF);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gfxtest::writeFile("/tmp/widgets/other.conf", text);
    static char cmd[] = "cmd";
    char* argv[] = {cmd, nullptr};
    ASSERT_EQ(QVGfxInit(1, argv, nullptr, "/tmp/widgets/other.conf", 320, 256, 32, 0), 6);
    font = new QVFont(20, nullptr);
    win = new QVWindow("form", 20, 20, 260, 100, 1, 0);
    win->setVisible(1);
    missing();
}

// Without the timer thread the cursor cannot blink: the line says which
// call starts it.
TEST_F(TextFieldTest, BlinkWithoutTimerThreadNamesTheCallThatStartsIt)
{
    testing::internal::CaptureStdout();
    gfxtest::StderrCapture capture;
    field->drawSubject();
    std::string log = capture.text();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(field->blinking());
    EXPECT_NE(log.find("LIBQVGFX : text field cursor cannot blink without the timer thread: call g_timer_init() "
                       "first\n"),
              std::string::npos)
        << log;
}

// The real timer thread: a few tolerant checks.
class BlinkTimerTest : public TextFieldTest {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        ASSERT_EQ(g_timer_init(), 0);
        TextFieldTest::SetUp();
    }
    void TearDown() override
    {
        TextFieldTest::TearDown();
        g_timer_cleanup();
        // The timer thread's lines, and with them a failure's messages.
        std::string out = testing::internal::GetCapturedStdout();
        if (HasFailure())
            fputs(out.c_str(), stderr);
    }
    // Waits up to 5 s for the underline of f (the fixture's field when
    // NULL) to be on (or off).
    bool waitFor(bool on, Field* f = nullptr)
    {
        f = f ? f : field;
        for (int i = 0; i < 500; i++) {
            if ((f->underline().first >= 0) == on)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(BlinkTimerTest, BlinksUntilTheFocusGoesAndStopsWhenHidden)
{
    field->drawSubject();
    EXPECT_TRUE(field->blinking());
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(waitFor(false)) << i;
        EXPECT_TRUE(waitFor(true)) << i;
    }
    field->setFocus(0);
    for (int i = 0; i < 300 && field->blinking(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(field->blinking()) << "the next tick ends the timer";

    field->setFocus(1);
    field->drawSubject();
    EXPECT_TRUE(field->blinking());
    field->setVisible(0);
    EXPECT_FALSE(field->blinking()) << "a hidden field does not blink";
}

// Tells when the destruction of a field of a class of its own has begun.
class Watched : public Field {
public:
    using Field::Field;
    std::atomic<int>* destroying = nullptr;
    ~Watched() override { destroying->store(1, std::memory_order_relaxed); }
};

struct BlinkTurn {
    std::atomic<int> inside{0}, destroying{0};
    // Until flag is set, at most 20 s.
    static bool await(std::atomic<int>& flag)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!flag.load(std::memory_order_relaxed))
            if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::yield();
        return true;
    }
};

// A field deleted while its blink draws on the timer thread: at the blink's
// first take of the graphics semaphore the field's destruction begins. The
// threads take turns by relaxed flags, which order nothing for the race
// detector: in the thread build, a virtual call of the blink after that take
// is reported against the destructor, which rewrites the virtual table.
TEST_F(BlinkTimerTest, FieldDeletedWhileItsBlinkDraws)
{
    BlinkTurn turn;
    QVRectangle r = {10, 10, W, H};
    Watched* f = new Watched(win, &r, 64, font);
    f->destroying = &turn.destroying;
    f->setVisible(1);
    f->setString((char*)"abc");
    f->drawSubject();
    ASSERT_TRUE(f->blinking());
    QVsetSemTakeHook(
        [](void* p) {
            BlinkTurn* t = static_cast<BlinkTurn*>(p);
            t->inside.store(1, std::memory_order_relaxed);
            BlinkTurn::await(t->destroying);
        },
        &turn, 1);
    ASSERT_TRUE(BlinkTurn::await(turn.inside)) << "the blink never drew";
    delete f;
    EXPECT_EQ(turn.destroying.load(), 1);
}

// A field destroyed at each point of its blink (before the first tick, with
// the underline hidden, with it shown again) leaves nothing a user would see
// go on: its blink timer is gone, and nothing draws any more while the timer
// thread runs through more than two blink intervals.
TEST_F(BlinkTimerTest, DestroyingABlinkingFieldIsSafe)
{
    struct Watch {
        std::mutex m;
        std::condition_variable cv;
        bool ticked = false;
        std::atomic<bool> drew{false};
        static int tick(int, void* self)
        {
            Watch* w = static_cast<Watch*>(self);
            std::lock_guard<std::mutex> guard(w->m);
            w->ticked = true;
            w->cv.notify_all();
            return 0;
        }
    };
    for (int blinks = 0; blinks < 3; blinks++) {
        SCOPED_TRACE(blinks);
        Field* f = make(H);
        f->setString((char*)"abc");
        f->drawSubject();
        for (int b = 1; b <= blinks; b++)
            ASSERT_TRUE(waitFor(b % 2 == 0, f)) << "blink " << b;
        g_timer_t* timer = f->blinkTimer();
        ASSERT_NE(timer, nullptr);
        delete f;
        EXPECT_EQ(g_remove_timer(timer), 0) << "the blink timer outlives its field";

        std::vector<uint32_t> shown = windowPixels(win);
        Watch watch;
        // Every draw takes the graphics semaphore; no thread of the test
        // draws until the watch ends.
        QVsetSemTakeHook([](void* w) { static_cast<Watch*>(w)->drew = true; }, &watch, 1);
        ASSERT_NE(g_add_timer_ex(1100, Watch::tick, &watch, "watch"), nullptr);
        {
            // Not a pace: a bound on a wait for the timer thread.
            std::unique_lock<std::mutex> guard(watch.m);
            EXPECT_TRUE(watch.cv.wait_for(guard, std::chrono::seconds(60), [&] { return watch.ticked; }));
        }
        QVsetSemTakeHook(nullptr, nullptr, 0);
        EXPECT_FALSE(watch.drew) << "drawn after the field was destroyed";
        EXPECT_EQ(windowPixels(win), shown);
    }
}

// QVGfxExit while a focused field blinks, an ordinary order of shutting
// down. The field lives in a window no window manager holds (the exit deletes
// the windows a manager holds, with their fields) and is deleted after the
// exit. The timer thread is paused: the test fires the timers' callbacks
// itself, in its place, before or after the exit as each case needs.
class BlinkExitTest : public BlinkTimerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BlinkTimerTest::SetUp());
        g_timer_enable(0); // the timers stay listed and fire no more
        delete win;        // held: the exit would delete it
        win = nullptr;
        field = nullptr;
        loose = new QVWindow("loose", 20, 20, 260, 100, 0, 0);
        loose->setVisible(1);
        QVRectangle r = {10, 10, W, H};
        lone = new Field(loose, &r, 64, font);
        lone->setVisible(1);
        // An English letter pending: the input method's commit timer runs
        // beside the blink.
        lone->setLanguage(IM_LANG_ENGLISH_UPPER);
        ASSERT_EQ(lone->processEvent(RAW_DIGIT0 + 2), 0);
        ASSERT_TRUE(lone->blinking());
        ASSERT_NE(lone->commitFiring(), nullptr);
        ASSERT_EQ(imIsFixEditBuffer(lone->context()), 0);
    }
    void TearDown() override
    {
        QVsetSemTakeHook(nullptr, nullptr, 0);
        if (started_)
            exit();
        delete loose; // with its field
        BlinkTimerTest::TearDown();
    }
    void exit()
    {
        started_ = false;
        QVGfxExit();
    }

    QVWindow* loose = nullptr;
    Field* lone = nullptr;
};

TEST_F(BlinkExitTest, StopsTheBlinkAndNothingDrawsAfter)
{
    void* blink = lone->blinkFiring();
    void* commit = lone->commitFiring();
    g_timer_t* timer = lone->blinkTimer();
    exit();
    EXPECT_FALSE(lone->blinking()) << "still blinking after QVGfxExit";
    EXPECT_EQ(g_remove_timer(timer), 0) << "the blink timer outlives QVGfxExit";

    // Every drawing takes the graphics semaphore.
    std::atomic<bool> drew{false};
    QVsetSemTakeHook([](void* d) { static_cast<std::atomic<bool>*>(d)->store(true); }, &drew, 1);
    // The commit timer's firing, then the blink timer's (which would move
    // the cursor behind the committed letter).
    EXPECT_EQ(imCommitTimerCallback(3000, commit), 0);
    EXPECT_EQ(imIsFixEditBuffer(lone->context()), 1) << "the letter was not committed";
    EXPECT_EQ(QVTextField::drawCursorWrapper(500, blink), 0) << "the blink goes on";
    // Blinks by hand, and the field focused and drawn again, or typed into.
    EXPECT_EQ(lone->drawCursor(500), 0);
    lone->setFocus(1);
    lone->drawSubject();
    lone->startCursor();
    EXPECT_FALSE(lone->blinking()) << "blinks again after QVGfxExit";
    EXPECT_EQ(lone->processEvent(RAW_DIGIT0 + 3), 0);
    EXPECT_FALSE(lone->blinking()) << "blinks again after QVGfxExit";
    QVsetSemTakeHook(nullptr, nullptr, 0);
    EXPECT_FALSE(drew) << "the field drew after QVGfxExit";
}

// The timer thread (a thread of the test in its place) blinks the field,
// held at its first take of the graphics semaphore, as QVGfxExit comes: the
// exit waits for the blink before it takes anything down, and the blink goes
// on once the exit waits (or, with an exit that does not wait, once the exit
// is over).
TEST_F(BlinkExitTest, WaitsForABlinkStillDrawing)
{
    void* blink = lone->blinkFiring();
    EXPECT_TRUE(racetest::waitedFor(
        QVsetSemTakeHook, 1, [&] { QVTextField::drawCursorWrapper(500, blink); }, QVTextField::setWaitHook,
        [&] { exit(); }))
        << "QVGfxExit did not wait for the blink";
    EXPECT_FALSE(lone->blinking()) << "still blinking after QVGfxExit";
}

} // namespace
