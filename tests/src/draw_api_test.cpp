// The flat drawing interface over windows, fonts and pictures: each call's
// result by its handle's flag, pixels read back from windows, buffers and the
// screen, and the image cache left alone by picture handles.
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "QVDrawAPI.h"
#include "QVFont.h"
#include "QVImageProvider.h"
#include "font_fixture.h"
#include "gfx_engine.h"
#include "picture_files.h"

using namespace wintest;
using namespace fonttest;
using namespace picfiles;

namespace {

// Every test starts with no /tmp/qvgfxImg or /tmp/pics left by an earlier run, so no old cache
// file or picture can decide a result; /tmp/pics is then made again for the pictures the tests
// write.
class DrawApiTest : public FontTest {
protected:
    void SetUp() override {
        ASSERT_EQ(system("rm -rf /tmp/qvgfxImg /tmp/pics"), 0);
        mkdir("/tmp/pics", 0755);
        ASSERT_EQ(startFonts(), 6);
    }
    // Destroys each handle made through drawData before the base fixture's teardown runs.
    void TearDown() override {
        for (QVAPIDrawData* d : data_) QVAPIdestroyDrawData(d);
        FontTest::TearDown();
    }

    // Creates a handle and records it for teardown; on a failed create the expectation fails and
    // null is returned.
    QVAPIDrawData* drawData(int32_t x, int32_t y, uint32_t w, uint32_t h, uint8_t flag) {
        QVAPIDrawData* d = nullptr;
        EXPECT_EQ(QVAPIcreateDrawData(&d, x, y, w, h, flag), 6);
        if (d) data_.push_back(d);
        return d;
    }

    // Sums the emulator's counts of RUASetProperty calls for the three properties listed;
    // comparing the sum before and after a call shows whether that call reached the engine at all.
    uint32_t engineRecords() {
        uint32_t n = 0;
        for (uint32_t p : {GFX_PROP_STRETCH, GFX_PROP_STRETCH_KEYED, GFX_PROP_BLEND_STRETCH})
            n += chipemu_call_count("RUASetProperty", p);
        return n;
    }

    std::vector<QVAPIDrawData*> data_;
};

// Flag 1 hands the window to the window manager and flag 0 leaves it without one; the manager's
// window gets a fixed name, and both start hidden.
TEST_F(DrawApiTest, ScreenCallsActByWhetherTheWindowManagerHoldsTheWindow) {
    QVAPIDrawData* held = drawData(10, 20, 40, 30, 1);
    QVAPIDrawData* own = drawData(100, 20, 40, 30, 0);
    ASSERT_TRUE(held && own);
    EXPECT_NE(held->window->getWindowManager(), nullptr);
    EXPECT_EQ(own->window->getWindowManager(), nullptr);
    EXPECT_EQ(std::string(held->window->getName()), "Server's QVAPIDrawData");
    EXPECT_EQ(held->window->getVisible(), 0) << "new windows are hidden";

    EXPECT_EQ(QVAPIfillRectangle(held, 0, 0, 40, 30, 0xFF00FF00), 6);
    EXPECT_EQ(QVAPIfillRectangle(own, 0, 0, 40, 30, 0xFFFF0000), 6);
    QVAPIsetVisible(held, 1);
    QVAPIsetVisible(own, 0x101);  // only the low byte counts
    EXPECT_EQ(own->window->getVisible(), 1);

    // The calls for the other kind refuse and change nothing.
    own->window->setChangedForWm(0);
    held->window->setChangedForWm(0);
    EXPECT_EQ(QVAPIupdateOsdRect(own, 0, 0, 40, 30), 0);
    EXPECT_EQ(QVAPIdrawOnOsd(held), 1);
    EXPECT_EQ(QVAPIdrawOnOsdRect(held, 0, 0, 40, 30), 1);
    QVAPIupdateOsd(own);
    EXPECT_EQ(own->window->getChanged(), 0);
    EXPECT_EQ(held->window->getChanged(), 0);
    EXPECT_EQ(osdPixel(15, 25), 0u);
    EXPECT_EQ(osdPixel(105, 25), 0u);

    // And each kind's own calls put it on the screen.
    EXPECT_EQ(QVAPIdrawOnOsdRect(own, 0, 0, 10, 10), 6);
    EXPECT_EQ(hex(osdPixel(105, 25)), "FFFF0000");
    EXPECT_EQ(osdPixel(115, 35), 0u) << "outside the flipped rectangle";
    EXPECT_EQ(QVAPIdrawOnOsd(own), 6);
    EXPECT_EQ(hex(osdPixel(139, 49)), "FFFF0000");
    // held at (10, 20) follows the same pattern: (15, 25) inside its 10 x 10 update, (25, 35)
    // outside, and (49, 49) as the last pixel of the full update.
    EXPECT_EQ(QVAPIupdateOsdRect(held, 0, 0, 10, 10), 6);
    EXPECT_EQ(hex(osdPixel(15, 25)), "FF00FF00");
    EXPECT_EQ(osdPixel(25, 35), 0u) << "outside the flipped rectangle";
    QVAPIupdateOsd(held);
    EXPECT_EQ(hex(osdPixel(49, 49)), "FF00FF00");
}

// A draw data whose window could get no pixels can draw nothing: the create
// call says so and hands out no handle. A window of nothing was asked for.
TEST_F(DrawApiTest, CreateFailsWhenTheWindowGetsNoPixels) {
    // Sizes of 2048 in either direction are refused with 9 whatever the flag, while a zero width
    // or height still yields a handle with 6.
    struct Case {
        uint32_t w, h;
        uint8_t flag;
        int want;
    } const cases[] = {{2048, 10, 0, 9}, {10, 2048, 1, 9}, {0, 0, 0, 6}, {0, 10, 1, 6}};
    for (auto const& c : cases) {
        // Starting from a non-null pointer shows that a refused create writes null into it rather
        // than leaving the old value.
        QVAPIDrawData* d = (QVAPIDrawData*)&c;  // overwritten either way
        gfxtest::StderrCapture capture;
        EXPECT_EQ(QVAPIcreateDrawData(&d, 0, 0, c.w, c.h, c.flag), c.want) << c.w << "x" << c.h;
        std::string log = capture.text();
        if (c.want == 9) {
            EXPECT_EQ(d, nullptr) << c.w << "x" << c.h;
            // The established line names the first size refused.
            EXPECT_NE(log.find("Max Window size (2048, 2048): the largest accepted is 2047 x 2047\n"),
                      std::string::npos)
                << log;
        } else {
            // Zero-sized handles are kept for teardown like any other.
            ASSERT_NE(d, nullptr);
            data_.push_back(d);
        }
    }
}

// Both windows cover the same 20 x 20 at the origin, a blue and b red, so (5, 5) shows whichever
// is on top.
TEST_F(DrawApiTest, StackingFollowsTheCalls) {
    QVAPIDrawData* a = drawData(0, 0, 20, 20, 1);
    QVAPIDrawData* b = drawData(0, 0, 20, 20, 1);
    QVAPIfillRectangle(a, 0, 0, 20, 20, 0xFF0000FF);
    QVAPIfillRectangle(b, 0, 0, 20, 20, 0xFFFF0000);
    QVAPIsetVisible(a, 1);
    QVAPIsetVisible(b, 1);
    // Each new window goes to the bottom: a is on top.
    QVAPIupdateOsd(a);
    EXPECT_EQ(hex(osdPixel(5, 5)), "FF0000FF");
    // The update is called on b; its result shows b above a after raising and below after
    // lowering.
    EXPECT_EQ(QVAPIraiseToTop(b), 6);
    QVAPIupdateOsd(b);
    EXPECT_EQ(hex(osdPixel(5, 5)), "FFFF0000");
    EXPECT_EQ(QVAPIlowerToBottom(b), 6);
    QVAPIupdateOsd(b);
    EXPECT_EQ(hex(osdPixel(5, 5)), "FF0000FF");
}

// Blue fills the 20 x 10 window, then half-transparent red is blended over its right half, x 10 to
// 19, so (9, 5) stays blue and (10, 5) is the blend.
TEST_F(DrawApiTest, FillsKeepTheirColourAndBlendOver) {
    QVAPIDrawData* d = drawData(0, 0, 20, 10, 0);
    EXPECT_EQ(QVAPIfillRectangle(d, 0, 0, 20, 10, 0xFF0000FF), 6);
    EXPECT_EQ(QVAPIfillRectangleOver(d, 10, 0, 10, 10, 0x80FF0000), 6);
    EXPECT_EQ(d->window->getColor(), 0x80FF0000u) << "the window keeps the last colour";
    EXPECT_EQ(hex(windowPixel(d->window, 9, 5)), "FF0000FF");
    EXPECT_TRUE(near(windowPixel(d->window, 10, 5), over(0x80FF0000, 0xFF0000FF)))
        << hex(windowPixel(d->window, 10, 5));
    // The mapping is the window's own pixels.
    uint32_t* p = (uint32_t*)QVAPIlockRUAMemory(d);
    ASSERT_NE(p, nullptr);
    // The mapping is row-major with 20 pixels a row, so (9, 5) is index 5 * 20 + 9.
    EXPECT_EQ(p[5 * 20 + 9], 0xFF0000FFu);
    p[0] = 0xFF123456;
    // A write through the mapping is checked only after unlocking, which marks the window changed.
    d->window->setChangedForWm(0);
    QVAPIunlockRUAMemory(d);
    EXPECT_EQ(d->window->getChanged(), 1);
    EXPECT_EQ(hex(windowPixel(d->window, 0, 0)), "FF123456");
}

// Source pixels: opaque, fully transparent, half transparent, in a row.
const uint32_t kSrc[3] = {0xFF112233, 0x00FFFFFF, 0x80FF0000};
// Opaque blue background every blit case starts from.
const uint32_t kBg = 0xFF0000FF;

// Each case blits the 3 x 1 source to (2, 1) of the destination; stretch cases spread it to 6 x 2,
// so scale 2 gives each source pixel a 2 x 2 block.
struct BlitCase {
    const char* name;
    std::function<int(QVAPIDrawData*, QVAPIDrawData*)> call;
    int scale;          // destination pixels per source pixel
    uint32_t want[3];   // what each source pixel leaves over kBg
};

TEST_F(DrawApiTest, BlitsCopyKeyOrBlendAndRefuseRectanglesLeavingAWindow) {
    // The expected values encode the rules: plain blits copy all three raw, the GtA0 forms skip
    // the alpha-0 pixel and copy the others raw, and the Over forms blend. A global alpha of 128
    // halves each source alpha, so 0xFF becomes 0x80 and 0x80 becomes 0x40 before blending over
    // kBg.
    const uint32_t half = over(kSrc[2], kBg);
    const uint32_t halfAt128 = over((kSrc[2] & 0xFFFFFF) | 0x40000000, kBg);
    const BlitCase cases[] = {
        {"blit", [](QVAPIDrawData* s, QVAPIDrawData* d) { return QVAPIblit(s, 0, 0, 3, 1, d, 2, 1); }, 1,
         {kSrc[0], kSrc[1], kSrc[2]}},
        {"blitGtA0", [](QVAPIDrawData* s, QVAPIDrawData* d) { return QVAPIblitGtA0(s, 0, 0, 3, 1, d, 2, 1); }, 1,
         {kSrc[0], kBg, kSrc[2]}},
        {"blitOver", [](QVAPIDrawData* s, QVAPIDrawData* d) { return QVAPIblitOver(s, 0, 0, 3, 1, d, 2, 1, 255); },
         1, {kSrc[0], kBg, half}},
        {"blitOver alpha 128",
         [](QVAPIDrawData* s, QVAPIDrawData* d) { return QVAPIblitOver(s, 0, 0, 3, 1, d, 2, 1, 128); }, 1,
         {over(0x80112233, kBg), kBg, halfAt128}},
        {"stretchBlit",
         [](QVAPIDrawData* s, QVAPIDrawData* d) { return QVAPIstretchBlit(s, 0, 0, 3, 1, d, 2, 1, 6, 2); }, 2,
         {kSrc[0], kSrc[1], kSrc[2]}},
        {"stretchBlitGtA0",
         [](QVAPIDrawData* s, QVAPIDrawData* d) { return QVAPIstretchBlitGtA0(s, 0, 0, 3, 1, d, 2, 1, 6, 2); }, 2,
         {kSrc[0], kBg, kSrc[2]}},
        {"stretchBlitOver",
         [](QVAPIDrawData* s, QVAPIDrawData* d) { return QVAPIstretchBlitOver(s, 0, 0, 3, 1, d, 2, 1, 6, 2, 255); },
         2, {kSrc[0], kBg, half}},
    };
    // The source pixels are written through the mapping in row order, so src holds kSrc exactly.
    QVAPIDrawData* src = drawData(0, 0, 3, 1, 0);
    QVAPIDrawData* dst = drawData(0, 0, 10, 4, 0);
    uint32_t* p = (uint32_t*)QVAPIlockRUAMemory(src);
    ASSERT_NE(p, nullptr);
    memcpy(p, kSrc, sizeof kSrc);
    QVAPIunlockRUAMemory(src);
    for (auto const& c : cases) {
        // Refilling the destination each pass keeps one case's pixels out of the next.
        QVAPIfillRectangle(dst, 0, 0, 10, 4, kBg);
        EXPECT_EQ(c.call(src, dst), 6) << c.name;
        // Source pixel i covers destination x from 2 + i * scale for scale columns and y from 1
        // for scale rows; for stretch, pixel 2 covers x 6 and 7 on rows 1 and 2.
        for (int i = 0; i < 3; i++)
            for (int dy = 0; dy < c.scale; dy++)
                for (int dx = 0; dx < c.scale; dx++) {
                    uint32_t got = windowPixel(dst->window, 2 + i * c.scale + dx, 1 + dy);
                    EXPECT_TRUE(near(got, c.want[i])) << c.name << " pixel " << i << ": " << hex(got) << ", want "
                                                      << hex(c.want[i]);
                }
        // The pixels just left and right of the block stay kBg, so no case writes beyond its
        // rectangle.
        EXPECT_EQ(hex(windowPixel(dst->window, 1, 1)), hex(kBg)) << c.name;
        EXPECT_EQ(hex(windowPixel(dst->window, 2 + 3 * c.scale, 1)), hex(kBg)) << c.name;
    }

    // Rectangles leaving either window never reach the engine.
    struct Outside {
        const char* name;
        std::function<int()> call;
    } const outside[] = {
        {"destination right", [&] { return QVAPIblit(src, 0, 0, 3, 1, dst, 8, 0); }},
        {"destination above", [&] { return QVAPIblitOver(src, 0, 0, 3, 1, dst, 0, -1, 255); }},
        {"source too wide", [&] { return QVAPIblitGtA0(src, 1, 0, 3, 1, dst, 0, 0); }},
        {"stretch destination below", [&] { return QVAPIstretchBlit(src, 0, 0, 3, 1, dst, 0, 3, 6, 2); }},
        {"stretch source below", [&] { return QVAPIstretchBlitGtA0(src, 0, 1, 3, 1, dst, 0, 0, 6, 2); }},
        {"stretch destination left", [&] { return QVAPIstretchBlitOver(src, 0, 0, 3, 1, dst, -1, 0, 6, 2, 9); }},
    };
    // Each case leaves a window by a pixel or more: x 8 + 3 exceeds the width of 10, y -1 and x -1
    // are before the origin, source x 1 + 3 exceeds its width of 3, destination y 3 + 2 exceeds
    // the height of 4, and source y 1 is past its one row. Each must return 9 with the engine
    // count unchanged.
    for (auto const& o : outside) {
        uint32_t before = engineRecords();
        EXPECT_EQ(o.call(), 9) << o.name;
        EXPECT_EQ(engineRecords(), before) << o.name;
    }
}

// A buffer of w x h pixels, each its own value.
std::vector<uint32_t> numbered(uint32_t w, uint32_t h) {
    // Every value is opaque and holds its own index in the low bits, 0 to w * h - 1, so a pixel
    // copied from a wrong place shows by its value.
    std::vector<uint32_t> b((size_t)w * h);
    for (size_t i = 0; i < b.size(); i++) b[i] = 0xFF000000u | (uint32_t)i;
    return b;
}

// The 100 x 100 source at (50, 50) of a 120 x 120 buffer is clipped to the 70 x 70 left in the
// buffer, which fits the 80 x 80 window, so the window gets that block and keeps 0 elsewhere.
TEST_F(DrawApiTest, CopiesClipBothRectanglesAndCutToTheSmaller) {
    const std::vector<uint32_t> buf = numbered(120, 120);
    QVAPIDrawData* d = drawData(0, 0, 80, 80, 0);
    d->window->setChangedForWm(0);
    ASSERT_EQ(QVAPIcopyToRua(buf.data(), 120, 120, 50, 50, 100, 100, d, 0, 0), 6);
    EXPECT_EQ(d->window->getChanged(), 1);
    std::vector<uint32_t> px = windowPixels(d->window);
    // bad caps the reports at three so a wholly wrong copy does not flood the output.
    int bad = 0;
    for (uint32_t y = 0; y < 80; y++)
        for (uint32_t x = 0; x < 80; x++) {
            uint32_t want = x < 70 && y < 70 ? buf[(50 + y) * 120 + 50 + x] : 0;
            if (px[y * 80 + x] != want && bad++ < 3)
                ADD_FAILURE() << x << "," << y << " is " << hex(px[y * 80 + x]) << ", want " << hex(want);
        }

    // And back: the window's 70 x 70 into a buffer, at (5, 7).
    std::vector<uint32_t> back(120 * 120, 0);
    // The 100 x 100 source clips to the whole 80 x 80 window, and at (5, 7) the buffer still has
    // room for 80 x 80, so the window lands at x 5 to 84 and y 7 to 86, its zero margin included.
    ASSERT_EQ(QVAPIcopyFromRua(d, 0, 0, 100, 100, back.data(), 120, 120, 5, 7), 6);
    bad = 0;
    for (uint32_t y = 0; y < 120; y++)
        for (uint32_t x = 0; x < 120; x++) {
            bool in = x >= 5 && x < 85 && y >= 7 && y < 87;
            uint32_t want = in ? px[(y - 7) * 80 + x - 5] : 0;
            if (back[y * 120 + x] != want && bad++ < 3)
                ADD_FAILURE() << "buffer " << x << "," << y << " is " << hex(back[y * 120 + x]) << ", want "
                              << hex(want);
        }
}

// Each case leaves nothing to copy: x 120 is past the buffer's width of 120, a destination from y
// -10 with height 10 ends before the window, (80, 80) is past the 80 x 80 window, and a width of 0
// is empty. Each returns 9, logs three lines, and the window stays all 0.
TEST_F(DrawApiTest, CopiesOfNothingLogAndFail) {
    const std::vector<uint32_t> buf = numbered(120, 120);
    QVAPIDrawData* d = drawData(0, 0, 80, 80, 0);
    struct Case {
        const char* name;
        std::function<int()> call;
    } const cases[] = {
        {"source outside the buffer", [&] { return QVAPIcopyToRua(buf.data(), 120, 120, 120, 0, 10, 10, d, 0, 0); }},
        {"destination outside the window", [&] { return QVAPIcopyToRua(buf.data(), 120, 120, 0, 0, 10, 10, d, 0, -10); }},
        {"source outside the window", [&] { return QVAPIcopyFromRua(d, 80, 80, 10, 10, (void*)buf.data(), 120, 120, 0, 0); }},
        {"empty", [&] { return QVAPIcopyFromRua(d, 0, 0, 0, 10, (void*)buf.data(), 120, 120, 0, 0); }},
    };
    for (auto const& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), 9) << c.name;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("LIBQVGFX : invalid rect = {"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find("LIBQVGFX : invalid rectangle"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find("LIBQVGFX : invalid Rectangle"), std::string::npos) << c.name << ": " << log;
    }
    std::vector<uint32_t> px = windowPixels(d->window);
    for (uint32_t p : px) ASSERT_EQ(p, 0u);
}

// Case 1 traced: r1 (-10, -20, 50, 50) in 100 x 100 clips to (0, 0, 40, 30); r2 (5, 5, 50, 50) in
// a width of 30 clips to width 25; both then take the smaller width 25 and height 30. When either
// comes out empty the status is 9, that rectangle is zeroed and the other is left as it was.
TEST_F(DrawApiTest, CalcRectangleClipsEachToItsBoundsThenToTheSmaller) {
    struct Case {
        QVRectangle b1, r1, b2, r2;
        int status;
        QVRectangle want1, want2;
    } const cases[] = {
        {{0, 0, 120, 120}, {50, 50, 100, 100}, {7, 9, 80, 80}, {0, 0, 100, 100}, 6, {50, 50, 70, 70}, {0, 0, 70, 70}},
        {{0, 0, 100, 100}, {-10, -20, 50, 50}, {0, 0, 30, 100}, {5, 5, 50, 50}, 6, {0, 0, 25, 30}, {5, 5, 25, 30}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 10, 10}, {0, 0, 5, 5}, 9, {}, {0, 0, 5, 5}},
        {{0, 0, 10, 10}, {0, 0, 5, 5}, {0, 0, 10, 10}, {0, -5, 5, 5}, 9, {0, 0, 5, 5}, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        auto c = cases[i];
        EXPECT_EQ(QVAPIcalcRectangle(&c.b1, &c.r1, &c.b2, &c.r2), c.status) << "case " << i;
        EXPECT_TRUE(c.r1.x == c.want1.x && c.r1.y == c.want1.y && c.r1.w == c.want1.w && c.r1.h == c.want1.h)
            << "case " << i << ": " << c.r1.x << "," << c.r1.y << " " << c.r1.w << "x" << c.r1.h;
        EXPECT_TRUE(c.r2.x == c.want2.x && c.r2.y == c.want2.y && c.r2.w == c.want2.w && c.r2.h == c.want2.h)
            << "case " << i << ": " << c.r2.x << "," << c.r2.y << " " << c.r2.w << "x" << c.r2.h;
    }
}

// The same text as 16-bit units.
std::vector<unsigned short> wide(const char* ascii) {
    // Widens each byte to one 16-bit unit and ends with a 0 unit, which fits the ASCII words the
    // tests pass.
    std::vector<unsigned short> w;
    for (const char* p = ascii; *p; p++) w.push_back((unsigned char)*p);
    w.push_back(0);
    return w;
}

// Each type is expected to set the encoding to the number listed, types 0 and 7 alike, and to keep
// the attribute as given. Widths are compared with the type 0 font at the same size after setting
// the attribute back to 0, and type 2 is measured on 16-bit text.
TEST_F(DrawApiTest, FontTypesSelectTheEncodingOfTheirText) {
    struct Case {
        int type;
        unsigned long encoding;
    } const cases[] = {{0, 101}, {1, 1}, {2, 0}, {7, 101}};
    QVAPIFont* euc = nullptr;
    ASSERT_EQ(QVAPIcreateFont("sans.ttf", 0, 0, 20, &euc), 6);
    const int width = QVAPIgetStringLength(euc, "Hello");
    ASSERT_GT(width, 20);
    for (auto const& c : cases) {
        QVAPIFont* f = nullptr;
        ASSERT_EQ(QVAPIcreateFont("sans.ttf", c.type, 0x10, 20, &f), 6) << c.type;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->font->getEncoding(), c.encoding) << "type " << c.type;
        EXPECT_EQ(f->font->getAttribute(), 0x10u) << "type " << c.type;
        f->font->setAttribute(0);
        if (c.type == 2) {
            std::vector<unsigned short> text = wide("Hello");
            EXPECT_EQ(QVAPIgetStringLength(f, (const char*)text.data()), width);
        } else {
            EXPECT_EQ(QVAPIgetStringWidth(f, "Hello"), width) << "type " << c.type;
        }
        EXPECT_EQ(QVAPIdestroyFont(f), 6);
    }
    // Raising the size from 20 to 40 must make the width more than 1.5 times the earlier one;
    // height is checked against the font's own measure.
    QVAPIsetFontSize(euc, 40);
    EXPECT_GT(QVAPIgetStringWidth(euc, "Hello"), width * 3 / 2);
    EXPECT_EQ(QVAPIgetStringHeight(euc, "Hello"), euc->font->getStringHeight("Hello", 0));
    QVAPIdestroyFont(euc);
}

TEST_F(DrawApiTest, ExtraFontInfoFillsAllSixAndReturnsTheAscent) {
    QVAPIFont* f = nullptr;
    ASSERT_EQ(QVAPIcreateFont("nanumgothic.ttf", 0, 0, 24, &f), 6);
    int32_t info[6];
    // Filling with 0x7F bytes first means a slot the call skips holds a filler instead of stack
    // leftovers.
    memset(info, 0x7F, sizeof info);
    QVFontExtraInfo e = f->font->getExtraInfo();
    EXPECT_EQ(QVAPIgetExtraFontInfo(f, info), e.ascent);
    // The six slots come in this order: ascent, descent, line gap, max x extent, then the second
    // ascent and descent.
    const int32_t want[6] = {e.ascent, e.descent, e.lineGap, e.maxXExtent, e.ascent2, e.descent2};
    for (int i = 0; i < 6; i++) EXPECT_EQ(info[i], want[i]) << i;
    EXPECT_GT(info[0], 0);
    QVAPIdestroyFont(f);
}

TEST_F(DrawApiTest, TextCallsDrawAtTheTopLeftAndLeaveTheWindowsFontAndColour) {
    QVAPIFont* f = nullptr;
    ASSERT_EQ(QVAPIcreateFont("nanumgothic.ttf", 0, 0, 20, &f), 6);
    QVAPIDrawData* d = drawData(0, 0, 160, 40, 0);
    // The reference window draws the same text with the same font and colour through the window's
    // own calls; the API result must match it pixel for pixel.
    QVWindow reference("reference", 0, 0, 160, 40, 0, 0);
    reference.setFont(f->font);
    char text[] = "Ab\xC7\xD1\xB1\xDB";

    struct Case {
        const char* name;
        std::function<int()> call;
        std::function<void()> draw;
        uint32_t colour;
    } const cases[] = {
        {"drawString", [&] { return QVAPIdrawString(f, d, 5, 3, text, 0xFFFFFF00); },
         [&] { reference.drawString(5, 3, text, (QVAlign)9, 0); }, 0xFFFFFF00},
        {"drawStringEx",
         [&] { return QVAPIdrawStringEx(f, d, 5, 3, text, 0xFF00FFFF, 28, 0, 0, 0, 0, 40, 40); },
         [&] { reference.drawStringEx(5, 3, text, (QVAlign)9, 28, 0, 0, 0, 0, 40, 40, 0); }, 0xFF00FFFF},
    };
    for (auto const& c : cases) {
        // Both buffers are cleared to 0 each pass so the comparison sees only this case's text.
        QVAPIfillRectangle(d, 0, 0, 160, 40, 0);
        reference.clearAll(0ul);
        reference.setColor((unsigned long)c.colour);
        c.draw();
        EXPECT_EQ(c.call(), 6) << c.name;
        // The draw call leaves on the window the font and colour it set.
        EXPECT_EQ(d->window->getFont(), f->font) << c.name;
        EXPECT_EQ(d->window->getColor(), c.colour) << c.name;
        std::vector<uint32_t> got = windowPixels(d->window), want = windowPixels(&reference);
        EXPECT_EQ(firstDifference(got, want, 160), "") << c.name;
        // The ink box starts at or after (5, 3), the top-left given, and is not empty.
        Box ink = inkBox(got, 160, 40);
        EXPECT_GE(ink.x0, 5) << c.name;
        EXPECT_GE(ink.y0, 3) << c.name;
        EXPECT_LT(ink.x0, ink.x1) << c.name << ": something was drawn";
    }

    // Into memory: as the font draws into a buffer itself.
    Plain got(160, 40), want(160, 40);
    // The memory forms are checked against the font's own drawString into a buffer of the same
    // size; the Ex form limited to 60 must leave an ink box ending at 60 or before.
    EXPECT_EQ(QVAPIdrawStringToMem(f, got.bytes.data(), 160, 40, 5, 3, text, 0xFFFFFFFF), 6);
    f->font->drawString(want.bytes.data(), 160, 40, 5, 3, text, 0xFFFFFFFF, (QVAlign)9);
    EXPECT_EQ(firstDifference(got.pixels(), want.pixels(), 160), "");
    EXPECT_LT(inkBox(got.pixels(), 160, 40).x0, 160);
    Plain gotEx(160, 40), wantEx(160, 40);
    EXPECT_EQ(QVAPIdrawStringToMemEx(f, gotEx.bytes.data(), 160, 40, 5, 3, text, 0xFFFF0000, 26, 0, 0, 0, 0, 60, 40), 6);
    f->font->drawStringEx(wantEx.bytes.data(), 160, 40, 5, 3, text, 0xFFFF0000, (QVAlign)9, 26, 0, 0, 0, 0, 60, 40);
    EXPECT_EQ(firstDifference(gotEx.pixels(), wantEx.pixels(), 160), "");
    EXPECT_LE(inkBox(gotEx.pixels(), 160, 40).x1, 60) << "clipped";
    QVAPIdestroyFont(f);
}

// Rendering the 8 x 8 picture into 16 x 16 at (4, 4) fills 4 to 19 on both axes and leaves (20,
// 20) at 0, without writing the cache file whose path cachePathOf gives.
TEST_F(DrawApiTest, RenderImageNeverUsesTheImageCache) {
    const std::string name = "/tmp/pics/p.png";
    ASSERT_TRUE(writePng(name, solid(8, 8, 0xFF20C040), PngKind::Rgba8));
    char cache[2048];
    ASSERT_TRUE(QVImageProvider::cachePathOf(name.c_str(), cache, sizeof cache));
    QVAPIDrawData* d = drawData(0, 0, 40, 40, 0);
    QVAPIImage* img = nullptr;
    ASSERT_EQ(QVAPIcreateImage(name.c_str(), &img), 6);
    ASSERT_NE(img, nullptr);

    EXPECT_EQ(QVAPIrenderImage(img, d, 4, 4, 16, 16), 6);
    EXPECT_EQ(hex(windowPixel(d->window, 4, 4)), "FF20C040");
    EXPECT_EQ(hex(windowPixel(d->window, 19, 19)), "FF20C040");
    EXPECT_EQ(windowPixel(d->window, 20, 20), 0u);
    EXPECT_FALSE(gfxtest::fileExists(cache)) << "no cache file written";

    // A cache file of another colour is not read either, also for a handle
    // whose picture had its cache on.
    std::string fake = "8, 8,";
    // The fake cache file is a short header padded with zero bytes to 20, followed by 64 four-byte
    // pixels for 8 x 8.
    fake.resize(20, '\0');
    for (int i = 0; i < 64; i++) fake += std::string("\x00\x00\xFF\xFF", 4);
    ASSERT_EQ(system("mkdir -p /tmp/qvgfxImg/tmp/pics"), 0);
    ASSERT_TRUE(writeBytes(cache, fake));
    img->image->setIsUseImgCache(1);
    // One more RMOpenBitmapFile call and the green pixel show the picture was decoded from its
    // file even with the cache turned on, and the fake cache file is left byte for byte as
    // written.
    uint32_t before = chipemu_call_count("RMOpenBitmapFile", 0);
    EXPECT_EQ(QVAPIrenderImage(img, d, 0, 0, 8, 8), 6);
    EXPECT_EQ(chipemu_call_count("RMOpenBitmapFile", 0), before + 1) << "decoded";
    EXPECT_EQ(hex(windowPixel(d->window, 0, 0)), "FF20C040");
    EXPECT_EQ(readBytes(cache), fake);

    // A new file name draws the new picture.
    const std::string other = "/tmp/pics/q.png";
    ASSERT_TRUE(writePng(other, solid(8, 8, 0xFF808080), PngKind::Rgba8));
    EXPECT_EQ(QVAPIsetImageFile(img, other.c_str()), 6);
    EXPECT_EQ(QVAPIrenderImage(img, d, 0, 0, 8, 8), 6);
    EXPECT_EQ(hex(windowPixel(d->window, 0, 0)), "FF808080");
    EXPECT_EQ(QVAPIdestroyImage(img), 6);
}

// Without the image cache nothing else stands in for a missing picture:
// the call names the file, and draws nothing.
TEST_F(DrawApiTest, RenderImageOfAMissingPictureNamesIt) {
    const std::string name = "/tmp/pics/gone.png";
    ASSERT_TRUE(writePng(name, solid(8, 8, 0xFF20C040), PngKind::Rgba8));
    QVAPIDrawData* d = drawData(0, 0, 40, 40, 0);
    QVAPIImage* img = nullptr;
    ASSERT_EQ(QVAPIcreateImage(name.c_str(), &img), 6);
    // A decoded copy in the cache does not count: the call never reads it.
    img->image->setIsUseImgCache(1);
    QVRectangle r = {0, 0, 8, 8};
    // Rendering directly through the image object with the cache on writes the cache file, which
    // the API call must then ignore.
    ASSERT_EQ(img->image->renderTo(d->window, &r, 0), 6);
    char cache[2048];
    ASSERT_TRUE(QVImageProvider::cachePathOf(name.c_str(), cache, sizeof cache));
    ASSERT_TRUE(gfxtest::fileExists(cache));
    QVAPIfillRectangle(d, 0, 0, 40, 40, 0);
    // Deleting the picture leaves only its cache copy; a path that never existed is tried as well,
    // and both must fail with 9, name the file and leave the cleared window at 0.
    ASSERT_EQ(unlink(name.c_str()), 0);
    for (const char* file : {name.c_str(), "/tmp/pics/never.png"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(QVAPIsetImageFile(img, file), 6);
        gfxtest::StderrCapture capture;
        EXPECT_EQ(QVAPIrenderImage(img, d, 0, 0, 8, 8), 9);
        std::string log = capture.text();
        EXPECT_NE(log.find(std::string("image file ") + file + " not exist\n"), std::string::npos) << log;
        EXPECT_EQ(windowPixel(d->window, 0, 0), 0u);
    }
    EXPECT_EQ(QVAPIdestroyImage(img), 6);
}

TEST_F(DrawApiTest, NullHandlesAreRefusedWithOneLine) {
    QVAPIDrawData* d = drawData(0, 0, 10, 10, 0);
    QVAPIFont* f = nullptr;
    // createFont with a null name still returns 6 here, giving f for the cases that pass a font
    // together with some other null argument.
    ASSERT_EQ(QVAPIcreateFont(nullptr, 0, 0, 20, &f), 6);
    std::vector<uint32_t> buf(100, 0);
    QVAPIDrawData* noData = nullptr;
    QVAPIFont* noFont = nullptr;
    QVAPIImage* noImage = nullptr;
    int32_t info[6];
    struct Case {
        const char* name;
        std::function<long()> call;
        // want is the return for calls that give one; void calls return 0 from their lambda so the
        // table keeps one shape.
        long want;
    } const cases[] = {
        {"destroyDrawData", [&] { QVAPIdestroyDrawData(noData); return 0L; }, 0},
        {"setVisible", [&] { QVAPIsetVisible(noData, 1); return 0L; }, 0},
        {"lowerToBottom", [&] { return (long)QVAPIlowerToBottom(noData); }, 9},
        {"raiseToTop", [&] { return (long)QVAPIraiseToTop(noData); }, 9},
        {"lockRUAMemory", [&] { return (long)(QVAPIlockRUAMemory(noData) != nullptr); }, 0},
        {"unlockRUAMemory", [&] { QVAPIunlockRUAMemory(noData); return 0L; }, 0},
        {"updateOsd", [&] { QVAPIupdateOsd(noData); return 0L; }, 0},
        {"updateOsdRect", [&] { return (long)QVAPIupdateOsdRect(noData, 0, 0, 1, 1); }, 9},
        {"drawOnOsd", [&] { return (long)QVAPIdrawOnOsd(noData); }, 9},
        {"drawOnOsdRect", [&] { return (long)QVAPIdrawOnOsdRect(noData, 0, 0, 1, 1); }, 9},
        {"fillRectangle", [&] { return (long)QVAPIfillRectangle(noData, 0, 0, 1, 1, 0); }, 9},
        {"fillRectangleOver", [&] { return (long)QVAPIfillRectangleOver(noData, 0, 0, 1, 1, 0); }, 9},
        {"blit source", [&] { return (long)QVAPIblit(noData, 0, 0, 1, 1, d, 0, 0); }, 9},
        {"blitGtA0 destination", [&] { return (long)QVAPIblitGtA0(d, 0, 0, 1, 1, noData, 0, 0); }, 9},
        {"blitOver", [&] { return (long)QVAPIblitOver(d, 0, 0, 1, 1, noData, 0, 0, 255); }, 9},
        {"stretchBlit", [&] { return (long)QVAPIstretchBlit(noData, 0, 0, 1, 1, d, 0, 0, 1, 1); }, 9},
        {"stretchBlitGtA0", [&] { return (long)QVAPIstretchBlitGtA0(d, 0, 0, 1, 1, noData, 0, 0, 1, 1); }, 9},
        {"stretchBlitOver", [&] { return (long)QVAPIstretchBlitOver(noData, 0, 0, 1, 1, d, 0, 0, 1, 1, 9); }, 9},
        {"copyToRua", [&] { return (long)QVAPIcopyToRua(buf.data(), 10, 10, 0, 0, 1, 1, noData, 0, 0); }, 9},
        {"copyFromRua", [&] { return (long)QVAPIcopyFromRua(noData, 0, 0, 1, 1, buf.data(), 10, 10, 0, 0); }, 9},
        {"copyToRua buffer", [&] { return (long)QVAPIcopyToRua(nullptr, 10, 10, 0, 0, 1, 1, d, 0, 0); }, 9},
        {"destroyFont", [&] { return (long)QVAPIdestroyFont(noFont); }, 9},
        {"setFontSize", [&] { QVAPIsetFontSize(noFont, 3); return 0L; }, 0},
        {"getStringLength", [&] { return (long)QVAPIgetStringLength(noFont, "a"); }, 0},
        {"getStringWidth", [&] { return (long)QVAPIgetStringWidth(noFont, "a"); }, 0},
        {"getStringLength text", [&] { return (long)QVAPIgetStringLength(f, nullptr); }, 0},
        {"getStringWidth text", [&] { return (long)QVAPIgetStringWidth(f, nullptr); }, 0},
        {"getStringHeight", [&] { return (long)QVAPIgetStringHeight(noFont, "a"); }, 0},
        {"getExtraFontInfo", [&] { return (long)QVAPIgetExtraFontInfo(noFont, info); }, 0},
        {"drawString font", [&] { return (long)QVAPIdrawString(noFont, d, 0, 0, "a", 0); }, 9},
        {"drawString draw data", [&] { return (long)QVAPIdrawString(f, noData, 0, 0, "a", 0); }, 9},
        {"drawString text", [&] { return (long)QVAPIdrawString(f, d, 0, 0, nullptr, 0); }, 9},
        {"drawStringEx", [&] { return (long)QVAPIdrawStringEx(f, noData, 0, 0, "a", 0, 20, 0, 0, 0, 0, 9, 9); }, 9},
        {"drawStringToMem", [&] { return (long)QVAPIdrawStringToMem(noFont, (unsigned char*)buf.data(), 10, 10, 0, 0, "a", 0); }, 9},
        {"drawStringToMemEx", [&] { return (long)QVAPIdrawStringToMemEx(noFont, (unsigned char*)buf.data(), 10, 10, 0, 0, "a", 0, 20, 0, 0, 0, 0, 9, 9); }, 9},
        {"createDrawData", [&] { return (long)QVAPIcreateDrawData(nullptr, 0, 0, 1, 1, 0); }, 9},
        {"createFont", [&] { return (long)QVAPIcreateFont("sans.ttf", 0, 0, 20, nullptr); }, 9},
        {"createImage", [&] { return (long)QVAPIcreateImage("/tmp/pics/p.png", nullptr); }, 9},
        {"destroyImage", [&] { return (long)QVAPIdestroyImage(noImage); }, 9},
        {"setImageFile", [&] { return (long)QVAPIsetImageFile(noImage, "x"); }, 9},
        {"renderImage image", [&] { return (long)QVAPIrenderImage(noImage, d, 0, 0, 1, 1); }, 9},
    };
    for (auto const& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.want) << c.name;
        // Once lines from the server starting are dropped, each refused call must log exactly one
        // line, and it must say NULL.
        std::string log = gfxtest::withoutServerStart(testing::internal::GetCapturedStderr());
        EXPECT_EQ(gfxtest::countOf(log, "\n"), 1) << c.name << ": " << log;
        EXPECT_NE(log.find("NULL"), std::string::npos) << c.name << ": " << log;
        // The line names the call made, not one it is built on.
        std::string call = std::string("QVAPI") + c.name;
        // The expected name is QVAPI plus the case name up to its first space, so "blit source"
        // looks for "QVAPIblit " in the line.
        call = call.substr(0, call.find(' '));
        EXPECT_NE(log.find(call + " "), std::string::npos) << c.name << ": " << log;
    }
    QVAPIdestroyFont(f);
}

TEST(QVStringTest, WideStringsAndAsciiCase) {
    // wcslen stops at the first 0 unit, so the unit after it does not count.
    const unsigned short empty[] = {0, 'a', 0};
    EXPECT_EQ(QVString::wcslen(empty), 0u);
    const unsigned short text[] = {0xD55C, 'A', 0xAE00, 0};
    EXPECT_EQ(QVString::wcslen(text), 3u);
    unsigned short* copy = QVString::wcsdup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, text, sizeof text), 0) << "with its 0 unit";
    free(copy);

    // Every byte value: ASCII letters change, all else stays.
    std::string all;
    // Byte 0 is left out because it would end the string early; each of the other 255 values is
    // checked.
    for (int c = 1; c < 256; c++) all += (char)c;
    std::string lower = all, upper = all;
    QVString::strToLower(&lower[0]);
    QVString::strToUpper(&upper[0]);
    for (int c = 1; c < 256; c++) {
        char l = c >= 'A' && c <= 'Z' ? (char)(c + 32) : (char)c;
        char u = c >= 'a' && c <= 'z' ? (char)(c - 32) : (char)c;
        EXPECT_EQ(lower[c - 1], l) << "byte " << c;
        EXPECT_EQ(upper[c - 1], u) << "byte " << c;
    }
}

}  // namespace
