// Text drawn through QVFont into windows and buffers, read back and compared
// with the font engine's own drawing of the same string into a plain buffer,
// at 32 and 16 bits per pixel.
#include <algorithm>
#include <functional>

#include "font_fixture.h"

using namespace fonttest;
using wintest::windowPixels;

namespace {

class FontDrawTest : public FontTest, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override { ASSERT_EQ(startFonts(GetParam()), 6); }
};

const unsigned W = 200, H = 60;

// The string lands where its align puts it: inside the box of its measured
// width and height, and pixel for pixel as the engine draws it there.
TEST_P(FontDrawTest, WindowTextMatchesTheEngineInsideItsMeasuredBox)
{
    struct Case {
        const char* what;
        const char* text;
        long x, y;
        int align;
    } const cases[] = {
        {"left top", "Hello 42", 5, 4, QV_ALIGN_LEFT | QV_ALIGN_TOP},
        {"centre middle", HANGUL, 100, 30, QV_ALIGN_CENTER},
        {"right bottom", GANADA, 195, 58, QV_ALIGN_RIGHT | QV_ALIGN_BOTTOM},
        {"left middle, partly above", "Top", 0, 5, QV_ALIGN_LEFT},
    };
    QVFont font(24, "nanumgothic.ttf");
    for (auto const& c : cases) {
        QVWindow win("text", 30, 20, W, H, 0, 0);
        win.setFont(&font);
        win.setColor(0xFFF0E0D0);
        int len = (int)strlen(c.text);
        int width = font.getStringWidth(c.text, len), height = font.getStringHeight(c.text, len);
        ASSERT_GT(width, 0);
        ASSERT_GT(height, 20);
        int x0 = (int)c.x - ((c.align & 7) == 2 ? width / 2 : (c.align & 7) == 4 ? width : 0);
        int y0 = (int)c.y - ((c.align & 0x18) == 8 ? 0 : (c.align & 0x18) == 16 ? height : height / 2);

        win.setChangedForWm(0);
        EXPECT_EQ(win.drawString((int)c.x, (int)c.y, (char*)c.text, (QVAlign)c.align, 0), 6) << c.what;
        EXPECT_EQ(win.getChanged(), 1) << c.what;
        std::vector<uint32_t> px = windowPixels(&win);
        Box ink = inkBox(px, W, H);
        ASSERT_LT(ink.x0, ink.x1) << c.what << ": nothing drawn";
        EXPECT_GE(ink.x0, std::max(x0, 0)) << c.what;
        EXPECT_GE(ink.y0, std::max(y0, 0)) << c.what;
        EXPECT_LE(ink.x1, x0 + width) << c.what;
        EXPECT_LE(ink.y1, y0 + height) << c.what;

        // The window call hands the engine the colour with its alpha turned
        // into transparency.
        Plain ref(W, H);
        ref.engineDraw(font.getFontObject(), x0, y0, 24, c.text, 0x00F0E0D0);
        EXPECT_EQ(firstDifference(px, ref.pixels(), W), "") << c.what;
    }
}

// The window's own calls leave it marked changed whether the font drew in
// its hold, drew nothing, or refused before taking the semaphore.
TEST_P(FontDrawTest, WindowCallsMarkTheWindowChangedWhateverTheFontDid)
{
    QVFont font(20, nullptr);
    QVWindow win("marked", 0, 0, W, H, 0, 0);
    win.setFont(&font);
    char text[] = "abc", empty[] = "";
    struct Case {
        const char* what;
        std::function<int()> call;
        int status;
    } const cases[] = {
        {"drawString", [&] { return win.drawString(2, 2, text, QV_ALIGN_TOP, 0); }, 6},
        {"drawStringEx", [&] { return win.drawStringEx(2, 2, text, QV_ALIGN_TOP, 16, 0, 0, 0, 0, W, H, 0); }, 6},
        {"empty text", [&] { return win.drawString(2, 2, empty, QV_ALIGN_TOP, 0); }, 6},
        {"start past the window", [&] { return win.drawString((int)W + 1, 2, text, QV_ALIGN_TOP, 0); }, 9},
    };
    for (auto const& c : cases) {
        win.setChangedForWm(0);
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(win.getChanged(), 1) << c.what;
    }
}

// Absolute coordinates take the window's place off first.
TEST_P(FontDrawTest, AbsoluteCoordinatesAreTakenFromTheScreen)
{
    QVFont font(20, nullptr);
    QVWindow rel("rel", 40, 30, W, H, 0, 0), abs("abs", 40, 30, W, H, 0, 0);
    rel.setFont(&font);
    abs.setFont(&font);
    rel.setColor(0xFFFFFFFF);
    abs.setColor(0xFFFFFFFF);
    EXPECT_EQ(rel.drawString(10, 8, (char*)"abc", QV_ALIGN_TOP, 0), 6);
    EXPECT_EQ(abs.drawString(50, 38, (char*)"abc", QV_ALIGN_TOP, 1), 6);
    EXPECT_EQ(firstDifference(windowPixels(&abs), windowPixels(&rel), W), "");
    EXPECT_LT(inkBox(windowPixels(&rel), W, H).x0, W);
}

// drawStringEx draws at its own size and attributes, never outside its clip
// nor outside the window, whatever clip it is given.
TEST_P(FontDrawTest, ExtendedWindowTextStaysInsideClipAndWindow)
{
    struct Case {
        const char* what;
        long clip[4];
        Box keep; // the clip cut to the window
    } const cases[] = {
        {"inside", {20, 10, 120, 50}, {20, 10, 120, 50}},
        {"wider than the window", {-500, -500, 5000, 5000}, {0, 0, (int)W, (int)H}},
        {"reversed", {150, 40, 10, 5}, {0, 0, 0, 0}},
    };
    QVFont font(16, "nanumgothic.ttf");
    for (auto const& c : cases) {
        QVWindow win("ex", 0, 0, W, H, 0, 0);
        win.setFont(&font);
        win.setColor(0xFF80FF80);
        EXPECT_EQ(win.drawStringEx(-4, 2, (char*)"Clipped text with Hangul", QV_ALIGN_TOP, 32, ZT_ATTR_BOLD, 0,
                                   c.clip[0], c.clip[1], c.clip[2], c.clip[3], 0),
                  6)
            << c.what;
        std::vector<uint32_t> px = windowPixels(&win);
        Plain ref(W, H);
        if (c.keep.x1 > c.keep.x0) {
            ztTargetBuffer t = ref.target(c.keep.x0, c.keep.y0, c.keep.x1, c.keep.y1);
            g_thread_mutex_lock(QVgetFontMutex());
            const char* text = "Clipped text with Hangul";
            unsigned colour = BYTES_PER_PIXEL == 2 ? 0xFF80FF80 : 0x0080FF80;
            zt_DrawText(&t, font.getFontObject(), -4, 2, 32, 32, (const unsigned char*)text, (int)strlen(text),
                        ZT_ENC_EUCKR, colour, ZT_ATTR_BOLD, 0, nullptr);
            g_thread_mutex_unlock(QVgetFontMutex());
        }
        EXPECT_EQ(firstDifference(px, ref.pixels(), W), "") << c.what;
        EXPECT_EQ(font.getSize(), 16u) << "the window call keeps the font's own size";
        EXPECT_EQ(font.getAttribute(), 0u);
    }
}

// Into a buffer: drawString places like the window call; drawStringEx takes
// x, y as they are, keeps its size and attributes, and keeps to the buffer
// even with a clip far outside it.
TEST_P(FontDrawTest, BufferTextKeepsInsideTheBuffer)
{
    QVFont font(24, nullptr);
    const unsigned guardRows = 8;
    std::vector<unsigned char> whole((size_t)W * (H + 2 * guardRows) * BYTES_PER_PIXEL, 0xA5);
    unsigned char* buffer = whole.data() + (size_t)W * guardRows * BYTES_PER_PIXEL;
    memset(buffer, 0, (size_t)W * H * BYTES_PER_PIXEL);

    // Opaque at both sizes: 16 bits keep the engine's transparency byte.
    const unsigned long colour = BYTES_PER_PIXEL == 2 ? 0x00102030 : 0xFF102030;
    EXPECT_EQ(font.drawStringEx(buffer, W, H, -6, -9, HANGUL, colour, QV_ALIGN_CENTER, 40, ZT_ATTR_OUTLINE, 8,
                                -1000, -1000, 1000, 1000),
              6);
    for (size_t i = 0; i < (size_t)W * guardRows * BYTES_PER_PIXEL; i++) {
        ASSERT_EQ(whole[i], 0xA5) << "written before the buffer at byte " << i;
        ASSERT_EQ(whole[whole.size() - 1 - i], 0xA5) << "written after the buffer";
    }
    EXPECT_EQ(font.getSize(), 40u);
    EXPECT_EQ(font.getAttribute(), (unsigned long)ZT_ATTR_OUTLINE);
    EXPECT_EQ(font.getAttrValue(), 8u);

    Plain got(W, H);
    memcpy(got.bytes.data(), buffer, got.bytes.size());
    Plain ref(W, H);
    ref.engineDraw(font.getFontObject(), -6, -9, 40, HANGUL, 0x00102030, ZT_ATTR_OUTLINE, 8);
    EXPECT_EQ(firstDifference(got.pixels(), ref.pixels(), W), "");
    EXPECT_LT(inkBox(got.pixels(), W, H).x0, (int)W) << "part of the string shows";

    // A NULL buffer draws nothing but still takes the size and attributes.
    EXPECT_EQ(font.drawStringEx((unsigned char*)nullptr, W, H, 0, 0, "a", 0xFFFFFFFF, QV_ALIGN_TOP, 18, ZT_ATTR_ITALIC, 3, 0, 0, W, H),
              6);
    EXPECT_EQ(font.getSize(), 18u);
    EXPECT_EQ(font.getAttribute(), (unsigned long)ZT_ATTR_ITALIC);
}

// The colour reaches the engine with alpha turned into transparency, except,
// for all but the plain window call, at 16 bits; sizes 12 and 14 (embedded
// bitmaps at 32 bits) are no exception.
TEST_P(FontDrawTest, ColoursReachTheEngineAsTheOperationConvertsThem)
{
    enum Op { WindowPlain, WindowEx, MemoryPlain, MemoryEx };
    const bool at16 = BYTES_PER_PIXEL == 2;
    struct Case {
        const char* what;
        Op op;
        long size;
        bool inverted;
    } const cases[] = {
        {"window, 20", WindowPlain, 20, true},       {"window, 12", WindowPlain, 12, true},
        {"window ex, 20", WindowEx, 20, !at16},      {"window ex, 14", WindowEx, 14, !at16},
        {"memory, 20", MemoryPlain, 20, !at16},      {"memory, 14", MemoryPlain, 14, !at16},
        {"memory ex, 20", MemoryEx, 20, !at16},      {"memory ex, 12", MemoryEx, 12, !at16},
    };
    const unsigned long colour = 0xC0A0B0C0;
    const char* text = "Ag";
    for (auto const& c : cases) {
        QVFont font(c.size, nullptr);
        QVWindow win("colour", 0, 0, W, H, 0, 0);
        win.setFont(&font);
        win.setColor(colour);
        Plain got(W, H);
        switch (c.op) {
        case WindowPlain:
            ASSERT_EQ(win.drawString(3, 3, (char*)text, QV_ALIGN_TOP, 0), 6);
            break;
        case WindowEx:
            ASSERT_EQ(win.drawStringEx(3, 3, (char*)text, QV_ALIGN_TOP, c.size, 0, 0, 0, 0, W, H, 0), 6);
            break;
        case MemoryPlain:
            ASSERT_EQ(font.drawString(got.bytes.data(), W, H, 3, 3, text, colour, QV_ALIGN_TOP), 6);
            break;
        case MemoryEx:
            ASSERT_EQ(font.drawStringEx(got.bytes.data(), W, H, 3, 3, text, colour, QV_ALIGN_TOP, c.size, 0, 0, 0, 0,
                                        W, H),
                      6);
            break;
        }
        std::vector<uint32_t> px = c.op == WindowPlain || c.op == WindowEx ? windowPixels(&win) : got.pixels();
        Plain ref(W, H);
        bool embedded = !at16 && (c.size == 12 || c.size == 14);
        if (embedded)
            zt_SetEmbeddedBitmap(1);
        ref.engineDraw(font.getFontObject(), 3, 3, (int)c.size, text,
                       c.inverted ? (unsigned)((0xFF - (colour >> 24)) << 24 | (colour & 0xFFFFFF)) : (unsigned)colour);
        zt_SetEmbeddedBitmap(0);
        EXPECT_EQ(firstDifference(px, ref.pixels(), W), "") << c.what;
        EXPECT_EQ(zt_GetEmbeddedBitmap(), 0u) << c.what << ": embedded bitmaps are switched off again";
    }
}

// Opaque text shows at every size: at 32 bits the glyphs' cores carry a high
// alpha, at 16 bits they are drawn near white (transparent text: nothing).
TEST_P(FontDrawTest, OpaqueWindowTextIsOpaqueAtEverySize)
{
    const bool at16 = BYTES_PER_PIXEL == 2;
    for (long size : {12L, 14L, 20L}) {
        QVFont font(size, nullptr);
        QVWindow win("opaque", 0, 0, W, H, 0, 0);
        win.setFont(&font);
        win.setColor(0xFFFFFFFF);
        ASSERT_EQ(win.drawString(3, 3, (char*)"HIL", QV_ALIGN_TOP, 0), 6) << size;
        std::vector<uint32_t> px = windowPixels(&win);
        uint32_t most = 0;
        for (uint32_t p : px)
            most = std::max(most, at16 ? p & 0xFFFF : p >> 24);
        EXPECT_GT(most, at16 ? 0xC000u : 0xC0u) << "size " << size;
    }
}

// A start past the target is refused without a log; x equal to w passes
// (the clip keeps it out). Missing arguments are refused with a log line.
TEST_P(FontDrawTest, PositionsAndArgumentsAreChecked)
{
    QVFont font(20, nullptr);
    QVWindow win("args", 0, 0, W, H, 0, 0);
    std::vector<unsigned char> buffer((size_t)W * H * BYTES_PER_PIXEL);
    struct Case {
        long x, y;
        int status;
    } const positions[] = {{(long)W, 0, 6}, {(long)W + 1, 0, 9}, {0, (long)H, 6}, {0, (long)H + 1, 9}, {-50, -50, 6},
                           // Far off at the left or top: nothing must wrap round into the target.
                           {-(1L << 32) + 10, 0, 6}, {0, -(1L << 32) + 10, 6}, {-(1L << 32) + 10, -(1L << 32) + 10, 6}};
    for (auto const& p : positions) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(font.drawString(&win, W, H, p.x, p.y, "abc", 0xFFFFFFFF, QV_ALIGN_TOP), p.status) << p.x << "," << p.y;
        EXPECT_EQ(font.drawString(buffer.data(), W, H, p.x, p.y, "abc", 0xFFFFFFFF, QV_ALIGN_TOP), p.status);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("QVFont.cpp"), std::string::npos) << log;
    }
    EXPECT_EQ(inkBox(windowPixels(&win), W, H).x0, (int)W) << "nothing lands from outside positions";
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0; }))
        << "nothing lands in the buffer from outside positions";

    struct Refusal {
        const char* what;
        std::function<int()> call;
        const char* log;
    } const refusals[] = {
        {"no text", [&] { return font.drawString(&win, W, H, 0, 0, nullptr, 0, QV_ALIGN_TOP); }, "LIBQVGFX : string = "},
        {"no window", [&] { return font.drawString((QVWindow*)nullptr, W, H, 0, 0, "a", 0, QV_ALIGN_TOP); }, ", dst = "},
        {"no buffer", [&] { return font.drawString((unsigned char*)nullptr, W, H, 0, 0, "a", 0, QV_ALIGN_TOP); },
         ", dst = "},
        {"ex, no text", [&] {
             return font.drawStringEx(buffer.data(), W, H, 0, 0, nullptr, 0, QV_ALIGN_TOP, 20, 0, 0, 0, 0, W, H);
         }, ", font = "},
    };
    for (auto const& r : refusals) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.call(), 9) << r.what;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(r.log), std::string::npos) << r.what << ": " << log;
    }
    EXPECT_EQ(font.drawString(&win, W, H, 0, 0, "", 0xFFFFFFFF, QV_ALIGN_TOP), 6) << "empty text draws nothing";
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, FontDrawTest, ::testing::Values(32u, 16u),
                         [](const ::testing::TestParamInfo<unsigned>& i) { return std::to_string(i.param) + "bpp"; });

} // namespace
