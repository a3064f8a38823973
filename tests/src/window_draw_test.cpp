// Window objects and their drawing operations, checked by reading the pixels
// back from chip memory.
#include <algorithm>
#include <functional>
#include <memory>

#include <sys/sem.h>

#include "QVMemManager.h"
#include "gfx_engine.h"
#include "gfx_test_util.h"
#include "window_fixture.h"

using namespace wintest;

namespace {

// A half-open box: a width or height of 0 holds no pixel, so {0, 0, 0, 0} asks for every pixel to
// be the outside value.
struct Rect {
    int x, y, w, h;
    bool has(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Every pixel inside `in` must be `inside`, every other one `outside`.
void expectRegion(QVWindow* win, Rect in, uint32_t inside, uint32_t outside, const char* what) {
    // The size check comes first so that the indexing below can never read past the pixels read
    // back.
    std::vector<uint32_t> px = windowPixels(win);
    ASSERT_EQ(px.size(), (size_t)win->getWidth() * win->getHeight()) << what;
    // Only the first three mismatches are reported, to keep the output short; any mismatch still
    // fails the test.
    int bad = 0;
    for (int y = 0; y < (int)win->getHeight(); y++)
        for (int x = 0; x < (int)win->getWidth(); x++) {
            uint32_t want = in.has(x, y) ? inside : outside;
            uint32_t got = px[(size_t)y * win->getWidth() + x];
            if (got != want && bad++ < 3)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << hex(got)
                              << ", want " << hex(want);
        }
}

// Run once for each pixel size given at the instantiation below, 32 and 16 bits.
class WindowDrawTest : public GfxTest, public ::testing::WithParamInterface<unsigned> {
protected:
    // At 16 bits the buffer holds 565 pixels, so expected colours are converted the same way
    // before being compared.
    uint32_t pixelOf(uint32_t argb) { return BYTES_PER_PIXEL == 4 ? argb : to565(argb); }
};

// The window lies at 40, 30 and is 100 by 100. Absolute coordinates have that position taken off:
// 130, 120, 20, 20 becomes 90, 90 and is clipped to 10 by 10, while absolute 0, 0 lies before the
// window and is refused.
TEST_P(WindowDrawTest, FillsClipRelativeAndAbsoluteCoordinates) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    struct Case {
        const char* what;
        long x, y;
        unsigned long w, h;
        unsigned char abs;
        int status;
        Rect filled;
    } const cases[] = {
        {"relative, partly above left", -10, -10, 20, 20, 0, 6, {0, 0, 10, 10}},
        {"absolute at the window's corner", 40, 30, 5, 5, 1, 6, {0, 0, 5, 5}},
        {"absolute past right and bottom", 130, 120, 20, 20, 1, 6, {90, 90, 10, 10}},
        {"relative past right edge", 95, 0, 10, 10, 0, 6, {95, 0, 5, 10}},
        {"relative outside", 100, 0, 5, 5, 0, 9, {0, 0, 0, 0}},
        {"absolute outside", 0, 0, 5, 5, 1, 9, {0, 0, 0, 0}},
    };
    const uint32_t colour = 0xFF20C040;
    for (auto const& c : cases) {
        // A new window for each case, so that no earlier fill is left in the buffer.
        QVWindow win("fill", 40, 30, 100, 100, 0, 0);
        expectRegion(&win, {0, 0, 0, 0}, 0, 0, "a new window is cleared");
        win.setColor(colour);
        // Setting the colour alone must leave the changed flag at 0, so that the check after the
        // fill sees only the fill's effect.
        EXPECT_EQ(win.getChanged(), 0) << c.what;
        EXPECT_EQ(win.fillRectangle(c.x, c.y, c.w, c.h, c.abs), c.status) << c.what;
        EXPECT_EQ(win.getChanged(), 1) << c.what << ": a fill marks the window even when refused";
        expectRegion(&win, c.filled, pixelOf(colour), 0, c.what);
    }
}

// The channel form of clear with alpha and red at 0xFF gives opaque red at 12, 12; outside that
// square the green of clearAll stays, as 9, 9 shows.
TEST_P(WindowDrawTest, ClearUsesItsOwnColourAndKeepsTheDrawingColour) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVWindow win("clear", 0, 0, 50, 40, 0, 0);
    win.setColor(0xFF0000FF);
    win.clearAll(0xFF00FF00);
    expectRegion(&win, {0, 0, 50, 40}, pixelOf(0xFF00FF00), 0, "clearAll");
    QVRectangle r = {10, 10, 5, 5};
    EXPECT_EQ(win.clear(&r, 0xFF, 0xFF, 0, 0, 0), 6);
    QVRectangle off = {60, 0, 5, 5};
    // This rectangle starts at x 60, past the 50-pixel width.
    EXPECT_EQ(win.clear(&off, 0xFFFFFFFF, 0), 6) << "clear answers 6 whatever the fill gave";
    EXPECT_EQ(win.getColor(), 0xFF0000FFu);
    EXPECT_EQ(windowPixel(&win, 12, 12), pixelOf(0xFFFF0000));
    EXPECT_EQ(windowPixel(&win, 9, 9), pixelOf(0xFF00FF00));
}

// The expected values lower alpha by 255 minus the argument and stop at 0: with 200, 255 becomes
// 200 and 100 becomes 45; with 128, 100 would fall below 0 and stays 0. At 16 bits there is no
// alpha, so nothing changes.
TEST_P(WindowDrawTest, ChangeAlphaScalesAlphaAt32AndChangesNothingAt16) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    struct Case {
        const char* what;
        unsigned char alpha;
        bool whole;
        QVRectangle r;
        Rect work;
        uint8_t opaqueTo, faintTo;  // alpha 255 and alpha 100 become these in the work rect
    } const cases[] = {
        {"255 leaves all", 255, true, {}, {0, 0, 40, 10}, 255, 100},
        {"0 clears all", 0, true, {}, {0, 0, 40, 10}, 0, 0},
        {"128 halves", 128, true, {}, {0, 0, 40, 10}, 128, 0},
        {"200 in a rectangle", 200, false, {10, 2, 20, 5}, {10, 2, 20, 5}, 200, 45},
        {"rectangle clipped", 128, false, {-5, -5, 10, 10}, {0, 0, 5, 5}, 128, 0},
        {"rectangle outside", 0, false, {100, 100, 5, 5}, {0, 0, 0, 0}, 0, 0},
    };
    for (auto const& c : cases) {
        QVWindow win("alpha", 0, 0, 40, 10, 0, 0);
        win.clear(nullptr, 0, 0);
        // Left half opaque, right half at alpha 0x64, that is 100, so each case shows what happens
        // to both levels.
        QVRectangle left = {0, 0, 20, 10}, right = {20, 0, 20, 10};
        win.clear(&left, 0xFF112233, 0);
        win.clear(&right, 0x64445566, 0);
        // The clears above mark the window, so the flag is reset here to test changeAlpha on its
        // own.
        win.setChangedForWm(0);
        QVRectangle r = c.r;
        win.changeAlpha(c.alpha, c.whole ? nullptr : &r);
        EXPECT_EQ(win.getChanged(), 0) << c.what << ": changeAlpha does not mark the window";
        std::vector<uint32_t> px = windowPixels(&win);
        ASSERT_EQ(px.size(), 400u);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 40; x++) {
                uint32_t base = x < 20 ? 0xFF112233 : 0x64445566;
                uint32_t want = pixelOf(base);
                // Only the alpha byte inside the worked rectangle changes; the colour bits keep
                // their value.
                if (BYTES_PER_PIXEL == 4 && c.work.has(x, y))
                    want = (base & 0xFFFFFF) | ((uint32_t)(x < 20 ? c.opaqueTo : c.faintTo) << 24);
                ASSERT_EQ(px[y * 40 + x], want) << c.what << " at " << x << "," << y;
            }
    }
}

// A window of width 0 has no buffer (key 0); resizing it creates one, marks it changed and zeroes
// it.
TEST_P(WindowDrawTest, ResizeKeepsLimitsAndClearsTheNewBuffer) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVWindow empty("empty", 0, 0, 0, 10, 0, 0);
    EXPECT_EQ(empty.getMemKey(), 0u) << "no buffer for a zero size";
    EXPECT_EQ(empty.resize(30, 20), 6);
    EXPECT_NE(empty.getMemKey(), 0u);
    EXPECT_EQ(empty.getChanged(), 1);
    expectRegion(&empty, {0, 0, 0, 0}, 0, 0, "resized buffer is cleared");

    // Sizes up to 2047 are accepted and 2048 is refused with the old size kept. A window in system
    // memory (sysMem 1) accepts only the size it already has.
    struct Case {
        const char* what;
        unsigned char sysMem;
        unsigned long w, h;
        int status;
        unsigned long wantW, wantH;
        bool buffer;
    } const cases[] = {
        {"largest width", 0, 2047, 1, 6, 2047, 1, true},
        {"largest height", 0, 1, 2047, 6, 1, 2047, true},
        {"too wide", 0, 2048, 1, 9, 30, 20, true},
        {"too high", 0, 1, 2048, 9, 30, 20, true},
        {"to nothing", 0, 0, 0, 6, 0, 0, false},
        {"system memory, same size", 1, 30, 20, 6, 30, 20, true},
        {"system memory, other size", 1, 31, 20, 9, 30, 20, true},
    };
    for (auto const& c : cases) {
        QVWindow win("resize", 5, 5, 30, 20, 0, c.sysMem);
        win.setChangedForWm(0);
        EXPECT_EQ(win.resize(c.w, c.h), c.status) << c.what;
        EXPECT_EQ(win.getWidth(), c.wantW) << c.what;
        EXPECT_EQ(win.getHeight(), c.wantH) << c.what;
        EXPECT_EQ(win.getMemKey() != 0, c.buffer) << c.what;
        // The flag is set only when the resize succeeded and the size really differs from 30 by
        // 20, which includes resizing to nothing.
        EXPECT_EQ(win.getChanged(), c.status == 6 && (c.w != 30 || c.h != 20)) << c.what;
    }
}

TEST_P(WindowDrawTest, OversizedWindowGetsNoBuffer) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    // 65536 x 16385 pixels would overflow a 32-bit byte count.
    QVWindow huge("huge", 0, 0, 65536, 16385, 0, 0);
    // No buffer is made for it, and any drawing is then refused with 9.
    EXPECT_EQ(huge.getMemKey(), 0u);
    EXPECT_EQ(huge.fillRectangle(0, 0, 10, 10, 0), 9);
}

// Every drawing call of a window that has no buffer (refused as too large,
// or of size 0) refuses with 9, clears included.
TEST_P(WindowDrawTest, EveryDrawingCallOfAWindowWithoutABufferRefuses) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    // 3000 is past the 2047 that resize accepts; the assertion below checks that the constructor
    // gave it no buffer either.
    QVWindow big("big", 0, 0, 3000, 10, 0, 0);
    QVWindow empty("empty", 0, 0, 0, 0, 0, 0);
    QVWindow src("src", 0, 0, 10, 10, 0, 0);
    QVRectangle r = {0, 0, 5, 5};
    struct Case {
        const char* what;
        // std::function lets the capturing and non-capturing lambdas share one table.
        std::function<int(QVWindow*)> call;
    } const cases[] = {
        {"clearAll", [](QVWindow* w) { return w->clearAll(0xFF102030); }},
        {"clearAll by channels", [](QVWindow* w) { return w->clearAll(0xFF, 1, 2, 3); }},
        {"clear", [&](QVWindow* w) { return w->clear(&r, 0xFF102030, 0); }},
        {"fillRectangle", [](QVWindow* w) { return w->fillRectangle(0, 0, 5, 5, 0); }},
        {"fillRectangleOver", [](QVWindow* w) { return w->fillRectangleOver(0, 0, 5, 5, 0); }},
        {"blitStretch", [&](QVWindow* w) { return w->blitStretch(&src, &r, &r, 255, 0, 0); }},
        {"blitStretchOver", [&](QVWindow* w) { return w->blitStretchOver(&src, &r, &r, 128, 0, 0); }},
    };
    // Both windows without a buffer must refuse every call in the table.
    for (QVWindow* w : {&big, &empty}) {
        ASSERT_EQ(w->getMemKey(), 0u);
        for (auto const& c : cases) EXPECT_EQ(c.call(w), 9) << w->getName() << ": " << c.what;
    }
    EXPECT_EQ(src.clearAll(0xFF102030), 6) << "a window with a buffer clears";
}

// The memory manager places every buffer on a 64-byte boundary, so a window
// made after an allocation of odd size is drawn like any other.
TEST_P(WindowDrawTest, WindowAfterAnOddSizedAllocationDraws) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    // A 3-byte pinned block, so that the window's buffer comes right after an allocation whose
    // size is not a multiple of 64.
    unsigned int odd = QVmalloc(3, QV_MEM_PINNED, "odd");
    ASSERT_NE(odd, 0u);
    QVWindow win("after", 0, 0, 10, 10, 0, 0);
    ASSERT_NE(win.getMemKey(), 0u);
    EXPECT_EQ(win.clearAll(0xFF20C040), 6);
    expectRegion(&win, {0, 0, 10, 10}, pixelOf(0xFF20C040), 0, "cleared");
    // QVgetRua takes a pin and returns the address; QVputRua below gives the pin back.
    unsigned int addr = QVgetRua(win.getMemKey());
    EXPECT_EQ(addr % 64, 0u);
    QVputRua(win.getMemKey());
    QVfree(odd);
}

TEST_P(WindowDrawTest, MoveWrapsNegativeStepsAndMarksChanged) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVWindow win("move", 10, 20, 5, 5, 0, 0);
    // The step is passed as unsigned long, yet -15 still moves x from 10 to -5.
    EXPECT_EQ(win.move((unsigned long)-15, 7), 6);
    QVRectangle r = win.getCurRect(0);
    EXPECT_EQ(r.x, -5);
    EXPECT_EQ(r.y, 27);
    EXPECT_EQ(win.getChanged(), 1);
    EXPECT_EQ(win.getOldRect()->x, 10) << "the old place stays until a full update";
    // Hiding marks the window; after the flag is reset, a second hide with the same value must not
    // set it again.
    win.setVisible(0);
    win.setChangedForWm(0);
    win.setVisible(0);
    EXPECT_EQ(win.getChanged(), 0) << "the same visibility changes nothing";
    win.setVisible(1);
    EXPECT_EQ(win.getChanged(), 1);
}

TEST_P(WindowDrawTest, NamesAreCutToFitAndDefaultToTheAddress) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    // Without a name, the window's address as printed by %p is used, and printInfo shows it
    // between "Name : " and " |".
    QVWindow unnamed(nullptr, 0, 0, 4, 4, 0, 0);
    char address[32];
    snprintf(address, sizeof address, "%p", (void*)&unnamed);
    EXPECT_STREQ(unnamed.getName(), address);
    testing::internal::CaptureStdout();
    unnamed.printInfo();
    EXPECT_NE(testing::internal::GetCapturedStdout().find(std::string("Name : ") + address + " |"),
              std::string::npos);

    std::string longName(300, 'n');
    QVWindow named(longName.c_str(), 0, 0, 4, 4, 0, 0);
    // The constructor and setName keep different lengths, 131 and 128 characters, from the same
    // 300-character string.
    EXPECT_EQ(std::string(named.getName()), longName.substr(0, 131)) << "the constructor keeps 131";
    named.setName(longName.c_str());
    EXPECT_EQ(std::string(named.getName()), longName.substr(0, 128)) << "setName keeps 128";
}

TEST_P(WindowDrawTest, StringsNeedAFont) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, GetParam()));
    QVWindow win("text", 0, 0, 40, 20, 0, 0);
    char text[] = "OSD";
    // No font has been set, so both string calls refuse with 9 and leave the window untouched.
    EXPECT_EQ(win.getFont(), nullptr);
    EXPECT_EQ(win.drawString(2, 2, text, QV_ALIGN_LEFT, 0), 9);
    EXPECT_EQ(win.drawStringEx(2, 2, text, QV_ALIGN_TOP, 16, 0, 0, 0, 0, 40, 20, 0), 9);
    EXPECT_EQ(win.getChanged(), 0) << "nothing was drawn";
    expectRegion(&win, {0, 0, 0, 0}, 0, 0, "no text");
}

// The test names end in 32bpp or 16bpp.
INSTANTIATE_TEST_SUITE_P(PixelSizes, WindowDrawTest, ::testing::Values(32u, 16u),
                         [](auto const& info) { return std::to_string(info.param) + "bpp"; });

// ---------------------------------------------------------------- blits

struct AlphaRecord {
    // One record sent to the engine about the global alpha, with the property that carried it.
    uint32_t property;
    uint8_t value;  // switch state, or the global alpha
};

// Property hook that keeps only the 1-byte switch records and the 8-byte global alpha records, in
// the order sent; each alpha record must have mode 2 and its other bytes 0.
void recordAlpha(void* user, uint32_t, uint32_t property, const void* record, uint32_t size) {
    auto* out = (std::vector<AlphaRecord>*)user;
    if (property == GFX_PROP_GLOBAL_ALPHA_SWITCH && size == 1)
        out->push_back({property, *(const uint8_t*)record});
    if (property == GFX_PROP_GLOBAL_ALPHA && size == 8) {
        GfxGlobalAlphaRecord r;
        memcpy(&r, record, 8);
        EXPECT_EQ(r.mode, 2u);
        EXPECT_EQ(r.b0 | r.b2 | r.b3, 0);
        out->push_back({property, r.alpha});
    }
}

// Runs at 32 bits with a 40 by 30 source at 0, 0 and a blue 100 by 100 destination at 100, 50.
class BlitTest : public GfxTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        src.reset(new QVWindow("src", 0, 0, 40, 30, 0, 0));
        // Columns 0-9 transparent, 10-19 opaque red, 20-39 half green.
        QVRectangle a = {10, 0, 10, 30}, b = {20, 0, 20, 30};
        src->clear(&a, 0xFFFF0000, 0);
        src->clear(&b, 0x8000FF00, 0);
        dst.reset(new QVWindow("dst", 100, 50, 100, 100, 0, 0));
        dst->clearAll(kBlue);
    }

    // The windows are destroyed before the base teardown runs.
    void TearDown() override {
        src.reset();
        dst.reset();
        GfxTest::TearDown();
    }

    // The source's colour at column x, matching the bands set up above.
    uint32_t srcAt(int x) { return x < 10 ? 0 : x < 20 ? 0xFFFF0000 : 0x8000FF00; }

    static constexpr uint32_t kBlue = 0xFF0000FF;
    std::unique_ptr<QVWindow> src, dst;
};

// Out-of-class definition of the static constexpr member, which is needed before C++17 when kBlue
// is bound to a reference, as the test macros do.
constexpr uint32_t BlitTest::kBlue;

// Scales alpha by a/255 and rounds to the nearest value: alpha 128 with a 128 gives (16384 + 127)
// / 255 = 64; the colour bits stay.
uint32_t scaleAlpha(uint32_t p, unsigned a) {
    return (p & 0xFFFFFF) | ((uint32_t)((alphaOf(p) * a + 127) / 255) << 24);
}

// At alpha 255 each blit only switches the global alpha off. At 128 it sends the alpha and then
// switches it on; stretch and stretch >0 leave it on, while over sends alpha 0 and switches it off
// afterwards.
TEST_F(BlitTest, EachBlitAtFullAndHalfAlpha) {
    enum Op { Stretch, GtA0, Over };
    struct Case {
        const char* what;
        Op op;
        unsigned char alpha;
        std::vector<AlphaRecord> records;  // what is sent about the global alpha
    } const cases[] = {
        {"stretch 255", Stretch, 255, {{GFX_PROP_GLOBAL_ALPHA_SWITCH, 0}}},
        {"stretch 128 leaves the switch on", Stretch, 128,
         {{GFX_PROP_GLOBAL_ALPHA, 128}, {GFX_PROP_GLOBAL_ALPHA_SWITCH, 1}}},
        {"stretch >0 255", GtA0, 255, {{GFX_PROP_GLOBAL_ALPHA_SWITCH, 0}}},
        {"stretch >0 128 leaves the switch on", GtA0, 128,
         {{GFX_PROP_GLOBAL_ALPHA, 128}, {GFX_PROP_GLOBAL_ALPHA_SWITCH, 1}}},
        {"over 255", Over, 255, {{GFX_PROP_GLOBAL_ALPHA_SWITCH, 0}}},
        {"over 128 switches it off again", Over, 128,
         {{GFX_PROP_GLOBAL_ALPHA, 128},
          {GFX_PROP_GLOBAL_ALPHA_SWITCH, 1},
          {GFX_PROP_GLOBAL_ALPHA, 0},
          {GFX_PROP_GLOBAL_ALPHA_SWITCH, 0}}},
    };
    for (auto const& c : cases) {
        dst->clearAll(kBlue);
        std::vector<AlphaRecord> seen;
        // The hook is installed only around the blit, so that the clearAll above sends nothing
        // into the recorded list.
        chipemu_set_property_hook(recordAlpha, &seen);
        // Source and destination have the same size, so the blit does not scale and destination x
        // maps to source x - 10 inside 10..49, 20..49.
        QVRectangle s = {0, 0, 40, 30}, d = {10, 20, 40, 30};
        int st = c.op == Stretch ? dst->blitStretch(src.get(), &s, &d, c.alpha, 0, 0)
                 : c.op == GtA0  ? dst->blitStretchGtA0(src.get(), &s, &d, c.alpha, 0, 0)
                                 : dst->blitStretchOver(src.get(), &s, &d, c.alpha, 0, 0);
        chipemu_set_property_hook(nullptr, nullptr);
        EXPECT_EQ(st, 6) << c.what;
        ASSERT_EQ(seen.size(), c.records.size()) << c.what;
        for (size_t i = 0; i < seen.size(); i++) {
            EXPECT_EQ(seen[i].property, c.records[i].property) << c.what << " record " << i;
            EXPECT_EQ(seen[i].value, c.records[i].value) << c.what << " record " << i;
        }
        std::vector<uint32_t> px = windowPixels(dst.get());
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 100; x++) {
                uint32_t want = kBlue;
                if (x >= 10 && x < 50 && y >= 20 && y < 50) {
                    uint32_t sp = scaleAlpha(srcAt(x - 10), c.alpha);
                    // Stretch replaces the blue with the scaled source, transparent columns
                    // included; stretch >0 copies only where the source alpha is not 0; over
                    // blends onto the blue.
                    if (c.op == Stretch) want = sp;
                    if (c.op == GtA0) want = alphaOf(srcAt(x - 10)) ? sp : kBlue;
                    if (c.op == Over) want = over(sp, kBlue);
                }
                uint32_t got = px[y * 100 + x];
                // near allows for rounding in the blend.
                ASSERT_TRUE(near(got, want)) << c.what << " at " << x << "," << y << ": "
                                             << hex(got) << " want " << hex(want);
            }
    }
}

TEST_F(BlitTest, StretchSamplesTheNearestSourcePixel) {
    // Columns 10..19 of the source (opaque red) doubled and the rows halved.
    QVRectangle s = {10, 0, 10, 30}, d = {0, 0, 20, 15};
    ASSERT_EQ(dst->blitStretch(src.get(), &s, &d, 255, 0, 0), 6);
    expectRegion(dst.get(), {0, 0, 20, 15}, 0xFFFF0000, kBlue, "2x wide, half high");
}

TEST_F(BlitTest, AbsoluteFlagsTakeThisWindowsPosition) {
    // dst is at 100, 50: both rectangles are moved by that, the source's too.
    QVRectangle s = {110, 50, 10, 30}, d = {120, 60, 10, 30};
    ASSERT_EQ(dst->blitStretch(src.get(), &s, &d, 255, 1, 1), 6);
    expectRegion(dst.get(), {20, 10, 10, 30}, 0xFFFF0000, kBlue, "absolute blit");
}

// Each case is refused by all three blits with exactly one log line starting "LIBQVGFX : ", and
// the destination stays all blue.
TEST_F(BlitTest, RectanglesLeavingAWindowAreRefused) {
    struct Case {
        const char* what;
        QVRectangle s, d;
        unsigned char srcAbs, dstAbs;
    } const cases[] = {
        {"source past right", {30, 0, 20, 30}, {0, 0, 20, 30}, 0, 0},
        {"source left of window", {-1, 0, 10, 10}, {0, 0, 10, 10}, 0, 0},
        {"source below", {0, 25, 10, 10}, {0, 0, 10, 10}, 0, 0},
        {"destination past bottom right", {0, 0, 20, 20}, {90, 90, 20, 20}, 0, 0},
        {"destination above", {0, 0, 10, 10}, {0, -5, 10, 10}, 0, 0},
        {"stretched past the destination", {0, 0, 40, 30}, {0, 0, 200, 10}, 0, 0},
        {"absolute source outside", {0, 0, 10, 10}, {0, 0, 10, 10}, 1, 0},
        {"absolute destination outside", {0, 0, 10, 10}, {0, 0, 10, 10}, 0, 1},
    };
    for (auto const& c : cases) {
        for (int op = 0; op < 3; op++) {
            testing::internal::CaptureStderr();
            int st = op == 0   ? dst->blitStretch(src.get(), &c.s, &c.d, 255, c.srcAbs, c.dstAbs)
                     : op == 1 ? dst->blitStretchGtA0(src.get(), &c.s, &c.d, 128, c.srcAbs, c.dstAbs)
                               : dst->blitStretchOver(src.get(), &c.s, &c.d, 128, c.srcAbs, c.dstAbs);
            std::string log = gfxtest::withoutServerStart(testing::internal::GetCapturedStderr());
            EXPECT_EQ(st, 9) << c.what << " op " << op;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.what << " op " << op << ": " << log;
            EXPECT_NE(log.find("LIBQVGFX : "), std::string::npos) << c.what;
        }
        expectRegion(dst.get(), {0, 0, 0, 0}, 0, kBlue, c.what);
    }
    // A missing window or rectangle, or an empty rectangle, is refused the same way.
    QVRectangle ok = {0, 0, 10, 10}, empty = {0, 0, 0, 10};
    EXPECT_EQ(dst->blitStretch(nullptr, &ok, &ok, 255, 0, 0), 9);
    EXPECT_EQ(dst->blitStretch(src.get(), nullptr, &ok, 255, 0, 0), 9);
    EXPECT_EQ(dst->blitStretch(src.get(), &ok, nullptr, 255, 0, 0), 9);
    EXPECT_EQ(dst->blitStretch(src.get(), &empty, &ok, 255, 0, 0), 9);
    EXPECT_EQ(dst->blitStretch(src.get(), &ok, &empty, 255, 0, 0), 9);
    expectRegion(dst.get(), {0, 0, 0, 0}, 0, kBlue, "refused blits");
}

// Absolute 120, 70 less dst's position 100, 50 is 20, 20, the square itself.
TEST_F(BlitTest, BlendedFillBlendsOverWhatLiesAtItsPlace) {
    // dst is blue at 100, 50 with a red square at 20, 20; a half-green fill
    // over the square must blend with the red found there.
    const uint32_t kRed = 0xFFFF0000, kHalfGreen = 0x8000FF00;
    struct Case {
        const char* what;
        long x, y;
        unsigned long w, h;
        unsigned char abs;
        int status;
        Rect blended;
    } const cases[] = {
        {"relative on the square", 20, 20, 10, 10, 0, 6, {20, 20, 10, 10}},
        {"absolute on the square", 120, 70, 10, 10, 1, 6, {20, 20, 10, 10}},
        {"clipped at the top left", -5, -5, 10, 10, 0, 6, {0, 0, 5, 5}},
        {"outside", 100, 100, 5, 5, 0, 9, {0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        dst->clearAll(kBlue);
        QVRectangle square = {20, 20, 10, 10};
        dst->clear(&square, kRed, 0);
        dst->setColor(kHalfGreen);
        EXPECT_EQ(dst->fillRectangleOver(c.x, c.y, c.w, c.h, c.abs), c.status) << c.what;
        std::vector<uint32_t> px = windowPixels(dst.get());
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 100; x++) {
                // What the fill found at each pixel: red inside the 10 by 10 square at 20, 20,
                // blue elsewhere.
                uint32_t under = square.x <= x && x < 30 && square.y <= y && y < 30 ? kRed : kBlue;
                uint32_t want = c.blended.has(x, y) ? over(kHalfGreen, under) : under;
                uint32_t got = px[y * 100 + x];
                ASSERT_TRUE(near(got, want))
                    << c.what << " at " << x << "," << y << ": " << hex(got) << " want " << hex(want);
            }
    }
}

// ---------------------------------------------------------------- pixel size

// The raw bytes of a key, read through the memory manager.
std::vector<uint8_t> rawBytes(unsigned long key, size_t n) {
    std::vector<uint8_t> out(n);
    uint8_t* p = (uint8_t*)QVlockRua(key);
    if (!p) return {};
    memcpy(out.data(), p, n);
    QVunlockRua(key);
    return out;
}

// The windows are made at 16 bits, with 40 * 30 * 2 = 2400 bytes each. After the change to 32 bits
// they would need twice that, so every operation on them must refuse and no neighbour byte may
// change.
TEST_F(GfxTest, BuffersMadeForASmallerPixelSizeAreNeverUsedPastTheirEnd) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 16));
    // grown has 1 as its sixth argument and pinned has 1 as its seventh, the system-memory flag.
    QVWindow grown("grown", 0, 0, 40, 30, 1, 0);
    QVWindow pinned("pinned", 50, 0, 40, 30, 0, 1);
    QVWindow neighbour("neighbour", 0, 0, 40, 30, 0, 0);
    neighbour.clearAll(0xFFFF0000);
    grown.setVisible(1);
    const size_t bytes16 = 40 * 30 * 2;
    std::vector<uint8_t> before = rawBytes(neighbour.getMemKey(), bytes16);
    ASSERT_EQ(before.size(), bytes16);

    ASSERT_EQ(QVchangeResolution(320, 256, 32), 6);
    ASSERT_EQ(BYTES_PER_PIXEL, 4);
    QVRectangle all = {0, 0, 40, 30};
    struct Case {
        const char* what;
        // Operations that give no status run and then return 9; the pinned resize inverts its
        // status, so that accepting the same size counts as a failure.
        std::function<int()> op;  // its status, or 9 for the operations without one
    } const cases[] = {
        {"fill", [&] { return grown.fillRectangle(0, 0, 40, 30, 0); }},
        {"blended fill", [&] { return grown.fillRectangleOver(0, 0, 40, 30, 0); }},
        {"blit into it", [&] { return grown.blitStretch(&pinned, &all, &all, 255, 0, 0); }},
        {"blit from it", [&] { return neighbour.blitStretch(&grown, &all, &all, 255, 0, 0); }},
        {"changeAlpha", [&] { grown.changeAlpha(0, nullptr); return 9; }},
        {"lockRUAMemory", [&] { return grown.lockRUAMemory() ? 6 : 9; }},
        {"composition", [&] { grown.setChanged(1); QVupdateOsd(); return 9; }},
        {"system memory fill", [&] { return pinned.fillRectangle(0, 0, 40, 30, 0); }},
        {"system memory resize to its size", [&] { return pinned.resize(40, 30) == 6 ? 9 : 6; }},
    };
    for (auto const& c : cases) {
        grown.setColor(0xFF00FF00);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.op(), 9) << c.what;
        testing::internal::GetCapturedStderr();
        // Any write past the smaller buffers that reached the neighbour shows up as a changed byte
        // here.
        EXPECT_EQ(rawBytes(neighbour.getMemKey(), bytes16), before) << c.what << ": the neighbour is intact";
    }

    // Resized, even to the size it has, the window gets a buffer of the new
    // pixel size and draws again.
    EXPECT_EQ(grown.resize(40, 30), 6);
    EXPECT_EQ(grown.fillRectangle(0, 0, 40, 30, 0), 6);
    // Resized buffers draw and compose at 32 bits, and the neighbour still matches its snapshot.
    EXPECT_EQ(windowPixel(&grown, 39, 29), 0xFF00FF00u);
    QVupdateOsd();
    EXPECT_EQ(osdPixel(39, 29), 0xFF00FF00u);
    EXPECT_EQ(rawBytes(neighbour.getMemKey(), bytes16), before);

    // Back at 16 bits the larger buffer serves as it is.
    ASSERT_EQ(QVchangeResolution(320, 256, 16), 6);
    // Back at 16 bits the buffer made for 32 bits is large enough and is used without a resize.
    EXPECT_EQ(grown.fillRectangle(0, 0, 40, 30, 0), 6);
    EXPECT_EQ(windowPixel(&grown, 39, 29), to565(0xFF00FF00));
}

// A use held across a change to a larger pixel size (a client's pin, say):
// the operations refused meanwhile must not forget it, or its release gives
// nothing back and the buffer's place stays taken after the window is gone.
TEST_F(GfxTest, AUseHeldAcrossAPixelSizeChangeIsStillGivenBack) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 16));
    QVWindow* held = new QVWindow("held", 0, 0, 40, 30, 1, 0);
    held->setVisible(1);
    // loadMemData takes the held use; getAreaAddr then names its address.
    ASSERT_EQ(held->loadMemData(), 6);
    const unsigned long addr = held->getAreaAddr();
    ASSERT_NE(addr, 0u);

    ASSERT_EQ(QVchangeResolution(320, 256, 32), 6);
    testing::internal::CaptureStderr();
    // Refused after the change to 32 bits, yet the held address must be kept.
    EXPECT_EQ(held->fillRectangle(0, 0, 40, 30, 0), 9);
    held->setChanged(1);
    QVupdateOsd();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(held->getAreaAddr(), addr) << "the held use still names its address";

    const unsigned withWindow = QVgetMemManager()->getUsedSize();
    held->unloadMemData();
    delete held;
    // The used size must fall by the buffer rounded up to PLACE_ALIGN: 40 * 30 * 2 = 2400 bytes;
    // with PLACE_ALIGN 64, as the 64-byte boundary above shows, that is 38 * 64 = 2432.
    const unsigned bufferBytes = (40 * 30 * 2 + QVMemManager::PLACE_ALIGN - 1) & ~(QVMemManager::PLACE_ALIGN - 1);
    EXPECT_EQ(QVgetMemManager()->getUsedSize(), withWindow - bufferBytes) << "the buffer's place is free again";
}
// ---------------------------------------------------------------- swapping

TEST_F(GfxTest, WindowSwappedOutToTheHeapDrawsAndComposesAfterItComesBack) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    QVsetBgColor(0xFF000000);
    QVWindow* win = new QVWindow("swapped", 50, 40, 60, 50, 1, 0);
    win->clearAll(0xFF00FF00);
    QVRectangle r = {10, 10, 20, 20};
    win->clear(&r, 0xFFFF0000, 0);
    win->setVisible(1);
    unsigned long key = win->getMemKey();
    unsigned int before = QVgetRua(key);
    // The pin taken by QVgetRua is given back here, so that the window is not held while the large
    // block is requested.
    QVputRua(key);

    // A pinned block as large as the free space plus the window's buffer can
    // only be had by swapping the window out.
    QVMemManager* mm = QVgetMemManager();
    ASSERT_NE(mm, nullptr);
    // 60 * 50 * 4 = 12000 bytes, the window's buffer at 32 bits.
    unsigned int winBytes = 60 * 50 * 4;
    unsigned int fill = mm->getAreaSize() - mm->getUsedSize() + winBytes;
    unsigned int big = QVmalloc(fill, QV_MEM_PINNED, "filler");
    ASSERT_NE(big, 0u) << "the window's buffer was not swapped out";
    QVfree(big);
    // Take the window's old place so that it comes back elsewhere.
    unsigned int small = QVmalloc(4096, QV_MEM_PINNED, "small");
    ASSERT_NE(small, 0u);

    win->setColor(0xFF0000FF);
    // The fill needs the buffer, so it brings the buffer back first; the earlier green and red
    // must survive the trip.
    EXPECT_EQ(win->fillRectangle(40, 30, 10, 10, 0), 6);
    EXPECT_NE(QVgetRua(key), before) << "the buffer came back at its old address";
    QVputRua(key);
    EXPECT_EQ(windowPixel(win, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(windowPixel(win, 15, 15), 0xFFFF0000u);
    EXPECT_EQ(windowPixel(win, 45, 35), 0xFF0000FFu);

    EXPECT_EQ(QVupdateOsd(), 6);
    // The window composes at its place 50, 40; the pixel at 49, 40 lies just left of it.
    EXPECT_EQ(osdPixel(50, 40), 0xFF00FF00u);
    EXPECT_EQ(osdPixel(65, 55), 0xFFFF0000u);
    EXPECT_EQ(osdPixel(49, 40), osdStart());
    QVfree(small);
}

}  // namespace

namespace {

// Reads semaphore 123 only when it already exists; -1 when it does not. The checks below expect 1,
// the value once every holder has let it go.
int semaphoreValue() {
    int id = semget(123, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Pins of a key that nobody released: a new pin and its release leave them.
int pinsLeft(unsigned int key) {
    if (QVgetRua(key) == 0) return -1;
    return QVputRua(key);
}

// For each engine property, RUASetProperty is made to fail once; the operation must refuse with 9
// and give back the semaphore, both pins and the destination's area address.
TEST_F(BlitTest, EngineFailureEndsTheOperationAndGivesEverythingBack) {
    struct Case {
        const char* what;
        uint32_t property;
        std::function<int(QVWindow* dst, QVWindow* src)> op;
    } const cases[] = {
        {"fill", GFX_PROP_FILL, [](QVWindow* d, QVWindow*) { return d->fillRectangle(0, 0, 5, 5, 0); }},
        {"blended fill", GFX_PROP_BLEND_FILL,
         [](QVWindow* d, QVWindow*) { return d->fillRectangleOver(0, 0, 5, 5, 0); }},
        {"surface binding", GFX_PROP_BIND_SURFACE,
         [](QVWindow* d, QVWindow*) { return d->fillRectangle(0, 0, 5, 5, 0); }},
        {"stretch", GFX_PROP_STRETCH,
         [](QVWindow* d, QVWindow* s) {
             QVRectangle r = {0, 0, 10, 10};
             return d->blitStretch(s, &r, &r, 255, 0, 0);
         }},
        {"global alpha", GFX_PROP_GLOBAL_ALPHA,
         [](QVWindow* d, QVWindow* s) {
             QVRectangle r = {0, 0, 10, 10};
             return d->blitStretchOver(s, &r, &r, 128, 0, 0);
         }},
    };
    for (auto const& c : cases) {
        chipemu_fault_inject("RUASetProperty", c.property, RM_FAILED, 1, 0);
        EXPECT_EQ(c.op(dst.get(), src.get()), 9) << c.what;
        // The fault is cleared before the checks, so that the checks themselves run with a working
        // engine.
        chipemu_fault_clear();
        EXPECT_EQ(semaphoreValue(), 1) << c.what << ": semaphore given back";
        EXPECT_EQ(pinsLeft(dst->getMemKey()), 0) << c.what << ": destination pin given back";
        EXPECT_EQ(pinsLeft(src->getMemKey()), 0) << c.what << ": source pin given back";
        EXPECT_EQ(dst->getAreaAddr(), 0u) << c.what;
    }
    expectRegion(dst.get(), {0, 0, 0, 0}, 0, kBlue, "nothing drawn");
}

}  // namespace

namespace {

// Before QVGfxInit there is nothing to draw with: a window made then can do
// nothing and every call of it, and of the global forwarders, refuses
// without a crash.
TEST_F(GfxTest, WindowsAndForwardersBeforeStartRefuse) {
    // stderr is captured so that the log of the early calls can be checked at the end.
    testing::internal::CaptureStderr();
    QVWindow early("early", 10, 10, 20, 20, 1, 0);
    EXPECT_EQ(early.getMemKey(), 0u);
    QVRectangle r = {0, 0, 5, 5};
    struct Case {
        const char* what;
        std::function<int()> call;
    } const cases[] = {
        {"move", [&] { return early.move(1, 1); }},
        {"moveTo", [&] { return early.moveTo(1, 1); }},
        {"resize", [&] { return early.resize(30, 30); }},
        {"fillRectangle", [&] { return early.fillRectangle(0, 0, 5, 5, 0); }},
        {"clearAll", [&] { return early.clearAll(0xFF000000); }},
        {"blitStretch", [&] { return early.blitStretch(&early, &r, &r, 255, 0, 0); }},
        {"flip", [&] { return early.flip(nullptr, 0); }},
        {"flipDirect", [&] { return early.flipDirect(nullptr); }},
        {"loadMemData", [&] { return early.loadMemData(); }},
        {"QVupdateOsd", [] { return QVupdateOsd(); }},
        {"QVupdateOsdEx", [&] { return QVupdateOsdEx(&early, nullptr); }},
        {"QVrefreshOsd", [] { return QVrefreshOsd(); }},
        {"QVsetInvisibleRect", [&] { return QVsetInvisibleRect(&r); }},
        {"QVtakeInWindow", [&] { return QVtakeInWindow(&early); }},
        {"QVtakeOutWindow", [&] { return QVtakeOutWindow(&early); }},
    };
    // Every call in the table must answer 9.
    for (auto const& c : cases) EXPECT_EQ(c.call(), 9) << c.what;
    // These calls have no status; they must only return without a crash.
    early.setVisible(1);
    early.changeAlpha(0, nullptr);
    QVsetBgColor(0xFF000000);
    EXPECT_EQ(early.lockRUAMemory(), nullptr);
    // The memory functions answer 0 or null before start, whatever key they are given.
    EXPECT_EQ(QVmalloc(64, QV_MEM_PINNED, "early"), 0u);
    EXPECT_EQ(QVgetRua(2), 0u);
    EXPECT_EQ(QVlockRua(2), nullptr);
    EXPECT_EQ(QVputRua(2), 0);
    EXPECT_EQ(QVfree(2), 0);
    std::string log = testing::internal::GetCapturedStderr();
    // Both the early window and the early QVmalloc must be logged with these texts.
    EXPECT_NE(log.find("LIBQVGFX : window early made before QVGfxInit"), std::string::npos) << log;
    EXPECT_NE(log.find("LIBQVGFX : QVmalloc before QVGfxInit"), std::string::npos) << log;
}

}  // namespace
