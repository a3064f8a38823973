// Glyph blitters and rectangle fills: per-format pixel arithmetic, clipping,
// gradation, one-bit glyphs, and that nothing is written outside the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "draw_fixture.h"
#include "ztBlit.h"

using drawtest::Canvas;

namespace {

// A glyph bitmap owning an exactly sized buffer.
struct Glyph {
  std::unique_ptr<uint8_t[]> data;
  // bm.buffer points into the heap array that data owns. Moving a Glyph moves the unique_ptr and
  // copies bm, so the pointer stays valid after grey() and mono() return by value.
  ztGlyphBitmap bm{};
  Glyph(int kind, int width, int rows, int pitch)
  {
    // The buffer is exactly pitch * rows bytes with no padding, so any read past the last row
    // leaves the allocation, where the sanitizer build can see it.
    data.reset(new uint8_t[(size_t)pitch * rows]);
    std::memset(data.get(), 0, (size_t)pitch * rows);
    bm.kind = kind;
    bm.width = width;
    bm.rows = rows;
    bm.pitch = pitch;
    // One-bit glyphs get two grey levels. Every other kind, including the kind-11 glyphs used for
    // the lcd cases, gets 256.
    bm.grays = kind == ZT_BITMAP_MONO ? 2 : 256;
    bm.buffer = data.get();
  }
  static Glyph grey(int w, int rows, uint8_t v)
  {
    // With the pitch equal to the width, each pixel is one coverage byte, all set to v.
    Glyph g(ZT_BITMAP_GRAY, w, rows, w);
    std::memset(g.data.get(), v, (size_t)w * rows);
    return g;
  }
  // A one-bit row takes (w + 7) / 8 bytes: a width of 9 gives a pitch of 2, and 3 rows give 6
  // bytes in all.
  static Glyph mono(int w, int rows) { return Glyph(ZT_BITMAP_MONO, w, rows, (w + 7) / 8); }
  // Bits run from the high bit of each byte. For x 8 this sets bit 0x80 of the row's second byte;
  // for x 1 it sets 0x40 of the first.
  void setBit(int x, int y) { data[(size_t)y * bm.pitch + x / 8] |= (uint8_t)(0x80 >> (x % 8)); }
};

// One pixel of a table: the old pixel, the coverage (grey, or R/G/B samples
// of an LCD glyph), the colour word, and the pixel the blitter must leave.
struct PixelCase {
  uint32_t old;
  // For grey cases all three hold the same coverage. For lcd cases they are the three bytes of a
  // 3x1 glyph.
  int c0, c1, c2;
  bool lcd;
  uint32_t colour;
  uint32_t expected;
  // Passed as the second field of ztBlitContext; 1 turns on mask-out, as in the ARGB8888 and
  // ABGR8888 cases.
  unsigned maskOut;
};
// Builds a grey case. The coverage is copied into all three samples and lcd is false, so only c0
// reaches the glyph.
PixelCase G(uint32_t old, int cov, uint32_t colour, uint32_t expected, unsigned maskOut = 0)
{
  return {old, cov, cov, cov, false, colour, expected, maskOut};
}
PixelCase L(uint32_t old, int c0, int c1, int c2, uint32_t colour, uint32_t expected)
{
  return {old, c0, c1, c2, true, colour, expected, 0};
}

struct FormatTable {
  const char* name;
  int format;
  // Bits per pixel of the canvas. The blitter draws nothing when this does not match the format.
  int bits;
  std::vector<PixelCase> cases;
};

// Lets gtest print a table by its name instead of dumping its bytes.
void PrintTo(const FormatTable& t, std::ostream* os) { *os << t.name; }

class PixelFormat : public ::testing::TestWithParam<FormatTable> {};

TEST_P(PixelFormat, BlendsEachCaseOfItsTable)
{
  const FormatTable& ft = GetParam();
  for (size_t i = 0; i < ft.cases.size(); ++i) {
    const PixelCase& pc = ft.cases[i];
    // Each case gets a fresh 1x1 canvas, so no case sees a pixel left by an earlier one.
    Canvas s(1, 1, ft.bits, ft.format);
    s.set(0, 0, pc.old);
    // Lcd cases use a one-row glyph of kind 11, three bytes wide, whose bytes are then set to the
    // three samples.
    Glyph g = pc.lcd ? Glyph(11, 3, 1, 3) : Glyph::grey(1, 1, (uint8_t)pc.c0);
    if (pc.lcd) {
      g.data[0] = (uint8_t)pc.c0;
      g.data[1] = (uint8_t)pc.c1;
      g.data[2] = (uint8_t)pc.c2;
    }
    // No reference area, so the blend reads the target pixel itself.
    ztBlitContext ctx{nullptr, pc.maskOut};
    // The glyph's top row is offset 0 from baseline 0, and the attribute is 0, so only the colour
    // word and the coverage decide the result.
    zt_BlitGlyph(&s.t, 0, 0, 16, 0, &g.bm, 0, 0, pc.colour, 0, 0, &ctx);
    EXPECT_EQ(s.at(0, 0), pc.expected) << ft.name << " case " << i << std::hex << " old 0x" << pc.old
                                        << " colour 0x" << pc.colour;
  }
}

const FormatTable kTables[] = {
    {"ARGB8888", ZT_PF_ARGB8888, 32,
     {G(0x00000000, 255, 0x00FFFFFF, 0xFFFFFFFF), G(0x00000000, 128, 0x00FFFFFF, 0x80FFFFFF),
      G(0xFF000000, 128, 0x00FFFFFF, 0xFF7F7F7F),
      G(0x00000000, 255, 0x80FFFFFF, 0x7EFFFFFF),          // transparency 0x80: 255 -> 126
      G(0xFF102030, 200, 0x00FFFFFF, 0x37102030, 1),       // mask-out: inverse coverage as alpha
      G(0x80204060, 64, 0x00C08040, 0xA0474F57),           // partly covered destination
      G(0x12345678, 0, 0x00FFFFFF, 0x12345678),            // no coverage
      G(0x12345678, 255, 0xFF112233, 0x12345678),          // fully transparent
      L(0xFF000000, 0, 128, 255, 0x00FFFFFF, 0xFF007FFE),  // LCD: alpha from the G sample
      L(0xFF000000, 255, 0, 0, 0x00FFFFFF, 0xFF000000)}},  // LCD with G 0 is skipped
    {"RGB565", ZT_PF_RGB565, 16,
     {G(0x0000, 255, 0x00FFFFFF, 0xFFFF), G(0x1234, 0, 0x00FFFFFF, 0x1234),
      G(0xFFFF, 128, 0x00000000, 0x7BEF), G(0x0000, 255, 0x80FF0000, 0x8000),
      G(0x0000, 255, 0x00080400, 0x0820),  // the rounding 127 carries into the next step
      L(0x0000, 255, 0, 0, 0x00FFFFFF, 0xF800)}},
    {"BGR565", ZT_PF_BGR565, 16,
     {G(0x0000, 255, 0x00FF0000, 0x001F), G(0xFFFF, 128, 0x00000000, 0x7BEF),
      G(0x4321, 0, 0x00FFFFFF, 0x4321)}},
    {"Interp32", ZT_PF_INTERP32, 32,
     {G(0x00000000, 255, 0x40FF8000, 0x3FBD5F00),  // top byte toward TT with the unscaled coverage
      G(0xFFFFFFFF, 128, 0x00000000, 0x7E7E7E7E), G(0x01020304, 0, 0x00FFFFFF, 0x01020304)}},
    {"XBGR8888", ZT_PF_XBGR8888, 32,
     {G(0x00000000, 255, 0x00112233, 0x00322110), G(0xFF0000FF, 128, 0x00000000, 0x0000007E),
      G(0xFF0000FF, 0, 0x00000000, 0xFF0000FF)}},
    {"RGB666", ZT_PF_RGB666, 32,
     {G(0x00000000, 255, 0x00FFFFFF, 0xFFFF0003), G(0xFFFF0003, 128, 0x00000000, 0x7DF70003)}},
    {"RGB666Swapped", ZT_PF_RGB666SW, 32,
     {G(0x00000000, 255, 0x00FFFFFF, 0x0003FFFF), G(0x0003FFFF, 128, 0x00000000, 0x00037DF7)}},
    {"Index4A4", ZT_PF_INDEX4A4, 8,
     {G(0x00, 255, 0x5, 0x5F), G(0xAB, 0, 0x5, 0xAB), G(0x00, 0x30, 0x12, 0x23)}},
    {"Alpha8", ZT_PF_ALPHA8, 8,
     {G(0x55, 0x99, 0x00FFFFFF, 0x99),   // coverage replaces the pixel
      G(0xC0, 0x10, 0x80FFFFFF, 0x10),   // whatever colour and transparency
      G(0x55, 0, 0x00FFFFFF, 0x55)}},    // no coverage leaves it
    {"Mono32", ZT_PF_MONO32, 32,
     {G(0x12345678, 64, 0xFF000000, 0xFFFF0003), G(0x12345678, 63, 0x00FFFFFF, 0),
      G(0x12345678, 0, 0x00FFFFFF, 0)}},
    {"Mono16", ZT_PF_MONO16, 16,
     {G(0x1234, 64, 0x00ABCDEF, 0xCDEF), G(0x1234, 63, 0x00ABCDEF, 0x0000)}},
    {"ARGB4444", ZT_PF_ARGB4444, 16,
     {G(0x0000, 255, 0x00FF8040, 0xFF84), G(0xF000, 128, 0x00FFFFFF, 0xF888),
      G(0x1234, 0, 0x00FFFFFF, 0x1234)}},
    {"RGB555", ZT_PF_RGB555, 16,
     {G(0x0000, 255, 0x00FFFFFF, 0x7FFF), G(0xFFFF, 128, 0x00000000, 0x3DEF),
      G(0x8000, 0, 0x00FFFFFF, 0x8000)}},
    {"RGB565Swapped", ZT_PF_RGB565BE, 16,
     {G(0x0000, 255, 0x00FF0000, 0x00F8), G(0x0000, 255, 0x00FFFFFF, 0xFFFF)}},
    {"ABGR8888", ZT_PF_ABGR8888, 32,
     {G(0x00000000, 255, 0x00112233, 0xFF332211),
      G(0x00000000, 255, 0x80112233, 0xFF332211),  // alpha taken before transparency
      G(0xFF302010, 200, 0x00FFFFFF, 0x37302010, 1), G(0xFF000000, 128, 0x00FFFFFF, 0xFF7F7F7F),
      G(0x11223344, 0, 0x00FFFFFF, 0x11223344)}},
};

// The name generator turns each table's name into the test's suffix. The names must stay unique
// and made of letters, digits and underscores, or instantiation fails.
INSTANTIATE_TEST_SUITE_P(Blit, PixelFormat, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<FormatTable>& i) { return std::string(i.param.name); });

TEST(Blit, WideGlyphsBlendExactlyAsPixelByPixel)
{
  // Rows long enough for every path of the ARGB8888 loop (runs of eight
  // empty bytes, groups of four, single pixels), checked against the same
  // coverages drawn one pixel at a time.
  unsigned seed = 7;
  // A fixed linear congruential step from seed 7 returns bits 16-23. The coverages and pixels are
  // the same on every run, so a failure reproduces.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0xFF;
  };
  struct Case {
    uint32_t colour;
    int attribute;
    unsigned maskOut;
  } cases[] = {{0x00FF8040, 0, 0}, {0x40FF8040, 0, 0}, {0x00102030, 0x20, 0}, {0x00FFFFFF, 0, 1}};
  // 37 columns is not a multiple of four or eight, so each row ends in leftover single pixels
  // after the groups.
  const int w = 37, rows = 6;
  for (const Case& c : cases) {
    Canvas wide(w, rows), single(w, rows);
    Glyph g = Glyph::grey(w, rows, 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x) {
        // Empty stretches, full coverage and everything between.
        unsigned v = next();
        // Columns 8 to 16 are forced to zero, giving a nine-byte empty run. Elsewhere values below
        // 60 become 0, those above 200 become 255, and the rest stay as drawn.
        g.data[y * w + x] = (uint8_t)(x >= 8 && x < 17 ? 0 : v < 60 ? 0 : v > 200 ? 255 : v);
        // The order in which the four next() calls are evaluated is unspecified. Both canvases get
        // the same old value, so the comparison does not depend on it.
        uint32_t old = next() < 80 ? 0 : (next() << 24 | next() << 16 | next() << 8 | next());
        wide.set(x, y, old);
        single.set(x, y, old);
      }
    ztBlitContext ctx{nullptr, c.maskOut};
    // Baseline 4 with glyph top 4 puts glyph row 0 on canvas row 0. The arguments 20 and 1 and the
    // second colour 0x00F0E000 matter only in the 0x20 case.
    zt_BlitGlyph(&wide.t, 0, 4, 20, 1, &g.bm, 0, 4, c.colour, c.attribute, 0x00F0E000, &ctx);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x) {
        Glyph one = Glyph::grey(1, 1, g.data[y * w + x]);
        // A one-pixel glyph with top 4 - y lands on row y at the same baseline, so gradation sees
        // the same distance from the baseline as in the wide draw.
        zt_BlitGlyph(&single.t, x, 4, 20, 1, &one.bm, 0, 4 - y, c.colour, c.attribute, 0x00F0E000, &ctx);
      }
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(wide.at(x, y), single.at(x, y)) << std::hex << c.colour << " at " << std::dec << x << "," << y;
  }
}

TEST(Blit, Rgb565BlendsAgainstReferenceAreaAndLeavesItUnchanged)
{
  Canvas s(2, 1, 16, ZT_PF_RGB565);
  Canvas ref(2, 1, 16, ZT_PF_RGB565);
  ref.fill(0xFFFF);
  Glyph g = Glyph::grey(1, 1, 128);
  // The first context field is the reference pixels. Blending reads old pixels from there but
  // writes to the target.
  ztBlitContext ctx{ref.px.get(), 0};
  // Black at coverage 128 over the white reference gives 0x7BEF, the same as the RGB565 table case
  // with old pixel 0xFFFF.
  zt_BlitGlyph(&s.t, 1, 0, 16, 0, &g.bm, 0, 0, 0x00000000, 0, 0, &ctx);
  EXPECT_EQ(s.at(1, 0), 0x7BEFu);  // blended over the reference pixel, not the black target
  EXPECT_EQ(s.at(0, 0), 0u);
  // The reference is only read; both of its pixels keep their fill.
  EXPECT_EQ(ref.at(1, 0), 0xFFFFu);
  EXPECT_EQ(ref.at(0, 0), 0xFFFFu);
}

TEST(Blit, GradationRunsFromTextColourToSecondColourAndClamps)
{
  // h 20, G 1, baseline 36: row 37 the text colour, row 27 the mean, row 17
  // the second colour; row 7 lies beyond and is clamped, not wrapped.
  Canvas s(1, 48, 32, ZT_PF_ARGB8888);
  Glyph g = Glyph::grey(1, 48, 255);
  // Attribute 0x20 enables gradation, and the second colour sits in the top 24 bits of the value.
  zt_BlitGlyph(&s.t, 0, 36, 20, 1, &g.bm, 0, 36, 0x00204060, 0x20, 0xA0C0E0 << 8 | 0x07, nullptr);
  EXPECT_EQ(s.at(0, 37), 0xFF204060u);
  EXPECT_EQ(s.at(0, 47), 0xFF204060u);
  // Row 27 is halfway, so each channel is the mean: (0x20 + 0xA0) / 2 = 0x60, and likewise 0x80
  // and 0xA0.
  EXPECT_EQ(s.at(0, 27), 0xFF6080A0u);
  EXPECT_EQ(s.at(0, 17), 0xFFA0C0E0u);
  // Ten rows past row 17 each channel moves another 0x40: 0xA0 becomes 0xE0, while 0xC0 and 0xE0
  // would pass 0xFF and are held at 0xFF.
  EXPECT_EQ(s.at(0, 7), 0xFFE0FFFFu);
}

TEST(Blit, GradationIsIgnoredWithoutItsBit)
{
  Canvas s(1, 8, 32, ZT_PF_ARGB8888);
  Glyph g = Glyph::grey(1, 8, 255);
  // Without bit 0x20 the value is ignored. Baseline 40 with top 40 still puts glyph rows 0 to 7 on
  // canvas rows 0 to 7.
  zt_BlitGlyph(&s.t, 0, 40, 20, 1, &g.bm, 0, 40, 0x00204060, 0, 0xFFFFFF00, nullptr);
  for (int r = 0; r < 8; ++r)
    EXPECT_EQ(s.at(0, r), 0xFF204060u) << r;
}

TEST(Blit, MonoBoldItalicLeansRowsAndDoublesPixels)
{
  // A vertical stroke from 8 rows above the baseline to 8 below.
  const int baseline = 20, x = 10;
  Canvas s(40, 40, 32, ZT_PF_ARGB8888);
  Glyph g = Glyph::mono(1, 17);
  for (int r = 0; r < 17; ++r)
    g.setBit(0, r);
  // Attribute 0x3 gives bold and italic. Transparency 0x40 gives alpha 255 - 0x40 = 0xBF, and top
  // 8 puts glyph row 0 on row 12.
  zt_BlitGlyph(&s.t, x, baseline, 16, 0, &g.bm, 0, 8, 0x40112233, 0x3, 0, nullptr);
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 40; ++c) {
      bool inGlyph = r >= baseline - 8 && r <= baseline + 8;
      // Integer division truncates toward zero. Row 12 shifts 2 right, row 28 shifts 2 left, and
      // rows 17 to 23 do not shift.
      int shift = (baseline - r) / 4;
      // The second pixel right of the leaned column is the bold doubling.
      bool set = inGlyph && (c == x + shift || c == x + shift + 1);
      EXPECT_EQ(s.at(c, r), set ? 0xBF112233u : 0u) << c << "," << r;
    }
  }
  EXPECT_EQ(s.at(12, 12), 0xBF112233u);  // 8 rows above: two pixels to the right
  EXPECT_EQ(s.at(13, 12), 0xBF112233u);
}

TEST(Blit, MonoGlyphOnEachDirectFormatWritesItsValue)
{
  struct Case {
    int format, bits;
    uint32_t colour, expected;
  } cases[] = {
      {ZT_PF_RGB565, 16, 0x00FF8040, 0xFC08},
      {ZT_PF_INTERP32, 32, 0x80FF8040, 0x80FF8040},
      {ZT_PF_ARGB8888, 32, 0x00FF8040, 0xFFFF8040},  // alpha 255 - TT: opaque
      {ZT_PF_ARGB8888, 32, 0x40FF8040, 0xBFFF8040},
      {ZT_PF_RGB666SW, 32, 0x1234567B, 0x00031234},  // bits 15-2 cleared, halves exchanged
      {ZT_PF_MONO16, 16, 0x00ABCDEF, 0xCDEF},
  };
  for (const Case& c : cases) {
    Canvas s(3, 1, c.bits, c.format);
    // Non-zero fill, so an unset glyph bit that wrote anything would show.
    s.fill(0x5555);
    Glyph g = Glyph::mono(3, 1);
    g.setBit(1, 0);
    zt_BlitGlyph(&s.t, 0, 0, 16, 0, &g.bm, 0, 0, c.colour, 0x20, 0, nullptr);
    EXPECT_EQ(s.at(1, 0), c.expected) << c.format;
    EXPECT_EQ(s.at(0, 0), 0x5555u) << c.format;  // clear bits leave the pixel
    EXPECT_EQ(s.at(2, 0), 0x5555u) << c.format;
  }
}

TEST(Blit, MonoGlyphOnCoverageFormatsReadsOnlyItsOwnBytes)
{
  // A 9x3 one-bit glyph has 2 bytes per row and 6 bytes in all; a blitter
  // reading it as coverage bytes would run far past them.
  const int formats[][2] = {{ZT_PF_ALPHA8, 8},   {ZT_PF_BGR565, 16},   {ZT_PF_XBGR8888, 32},
                            {ZT_PF_RGB666, 32},  {ZT_PF_INDEX4A4, 8},  {ZT_PF_MONO32, 32},
                            {ZT_PF_ARGB4444, 16}, {ZT_PF_RGB555, 16},  {ZT_PF_RGB565BE, 16},
                            {ZT_PF_ABGR8888, 32}};
  for (const auto& f : formats) {
    Canvas s(9, 3, f[1], f[0]);
    Glyph g = Glyph::mono(9, 3);
    // Pixel (8, 2) is bit 0x80 of byte 5, the last of the six bytes.
    g.setBit(8, 2);
    zt_BlitGlyph(&s.t, 0, 0, 16, 0, &g.bm, 0, 0, 0x00FFFFFF, 0, 0, nullptr);
    EXPECT_NE(s.at(8, 2), 0u) << f[0];
    EXPECT_EQ(s.at(7, 2), 0u) << f[0];
    EXPECT_EQ(s.at(8, 1), 0u) << f[0];
  }
}

TEST(Blit, TargetOfKindOneReadsItsClipWithAxesExchanged)
{
  // The fifth argument 1 makes a target of kind 1, whose clip is read with the axes exchanged.
  Canvas s(120, 120, 32, ZT_PF_ARGB8888, 1);
  s.t.clipX0 = 0;
  s.t.clipY0 = 0;
  s.t.clipX1 = 100;
  s.t.clipY1 = 50;
  Glyph g = Glyph::grey(120, 120, 255);
  zt_BlitGlyph(&s.t, 0, 0, 16, 0, &g.bm, 0, 0, 0x00FFFFFF, 0, 0, nullptr);
  // clipY1 50 bounds the column and clipX1 100 bounds the row: (49, 99) is drawn, while column 50
  // and row 100 are not.
  EXPECT_EQ(s.at(49, 99), 0xFFFFFFFFu);
  EXPECT_EQ(s.at(50, 0), 0u);
  EXPECT_EQ(s.at(0, 100), 0u);
}

TEST(Blit, GlyphOutsideTheClipWritesNothing)
{
  Canvas s(20, 20, 32, ZT_PF_ARGB8888);
  s.t.clipX0 = 5;
  s.t.clipY0 = 5;
  s.t.clipX1 = 10;
  s.t.clipY1 = 10;
  Glyph g = Glyph::grey(4, 4, 255);
  // With top 4, a 4x4 glyph at (x, y) covers columns x to x+3 and rows y-4 to y-1. Each position
  // lies wholly left of, right of, above or below the clip from columns 5 to 9 and rows 5 to 9.
  const int positions[][2] = {{0, 4}, {10, 8}, {6, 4 + 0}, {6, 14}, {1, 20}};
  for (const auto& p : positions)
    zt_BlitGlyph(&s.t, p[0], p[1], 16, 0, &g.bm, 0, 4, 0x00FFFFFF, 0, 0, nullptr);
  // Rows 4 to 7 and columns 6 to 9, of which the clip keeps rows 5 to 7.
  zt_BlitGlyph(&s.t, 6, 8, 16, 0, &g.bm, 0, 4, 0x00FFFFFF, 0, 0, nullptr);  // inside: drawn
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      bool inside = x >= 6 && x < 10 && y >= 5 && y < 8;
      EXPECT_EQ(s.at(x, y), inside ? 0xFFFFFFFFu : 0u) << x << "," << y;
    }
}

TEST(Blit, ClipLargerThanTheBufferStaysInsideOnEveryFormat)
{
  // The buffer is exactly 7x5 pixels; AddressSanitizer reports any write
  // beyond it. Glyphs straddle every edge, one-bit ones with bold and italic.
  for (int format = 0; format < 32; ++format) {
    // Formats for which this returns 0 get no canvas.
    int bits = zt_BlitFormatBits(format);
    if (!bits)
      continue;
    Canvas s(7, 5, bits, format);
    s.t.clipX0 = -1000;
    s.t.clipY0 = -1000;
    s.t.clipX1 = 1000;
    s.t.clipY1 = 1000;
    Glyph grey = Glyph::grey(9, 9, 255);
    // The lcd glyph is 27 bytes per row for 9 pixels, all samples full.
    Glyph lcd(11, 27, 9, 27);
    std::memset(lcd.data.get(), 255, 27 * 9);
    Glyph mono = Glyph::mono(9, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x)
        mono.setBit(x, y);
    // Positions -5, 0 and 5 with top 9 place glyph rows py to py+8, so the glyphs cross every edge
    // of the 7x5 buffer.
    for (int px = -5; px <= 5; px += 5)
      for (int py = -5; py <= 5; py += 5)
        for (const Glyph* g : {&grey, &lcd, &mono})
          zt_BlitGlyph(&s.t, px, py + 9, 16, 0, &g->bm, 0, 9, 0x00FFFFFF, 0x23, 0x12345600, nullptr);
    EXPECT_NE(s.at(6, 4), 0u) << format;
    EXPECT_NE(s.at(0, 0), 0u) << format;
  }
}

TEST(Blit, PitchNarrowerThanWidthBoundsTheColumns)
{
  Canvas s(8, 2, 32, ZT_PF_ARGB8888);
  // Columns are bounded by the pitch, not by the width or the clip.
  s.t.width = 200;  // a lying width: the pitch only holds 8 pixels a row
  s.t.clipX1 = 200;
  Glyph g = Glyph::grey(50, 2, 255);
  zt_BlitGlyph(&s.t, 0, 2, 16, 0, &g.bm, 0, 2, 0x00FFFFFF, 0, 0, nullptr);
  EXPECT_EQ(s.at(7, 1), 0xFFFFFFFFu);
}

TEST(Blit, BitsPerPixelNotMatchingTheFormatDrawsNothing)
{
  struct Case {
    int format, bits;
  } cases[] = {{ZT_PF_ARGB8888, 16}, {ZT_PF_RGB565, 32}, {ZT_PF_ALPHA8, 32}, {ZT_PF_ARGB4444, 8}};
  for (const Case& c : cases) {
    Canvas s(4, 4, c.bits, c.format);
    Glyph g = Glyph::grey(4, 4, 255);
    zt_BlitGlyph(&s.t, 0, 4, 16, 0, &g.bm, 0, 4, 0x00FFFFFF, 0, 0, nullptr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(s.at(x, y), 0u) << c.format << "@" << c.bits;
  }
}

TEST(Blit, FormatsWithoutBlitterDrawNothing)
{
  // These format numbers, 255 included, have no blitter.
  for (int format : {3, 17, 24, 25, 30, 255}) {
    Canvas s(2, 2, 32, format);
    Glyph g = Glyph::grey(2, 2, 255);
    zt_BlitGlyph(&s.t, 0, 2, 16, 0, &g.bm, 0, 2, 0x00FFFFFF, 0, 0, nullptr);
    EXPECT_EQ(s.at(0, 0) | s.at(1, 1), 0u) << format;
  }
}

TEST(Rectangle, FillsWithTheFormatsPixelValue)
{
  struct Case {
    int format, bits;
    uint32_t colour, expected;
  } cases[] = {
      {ZT_PF_RGB565, 16, 0x00FF8000, 0xFC00},
      {ZT_PF_ARGB4444, 16, 0x00FF8000, 0x0F80},
      {ZT_PF_ARGB8888, 32, 0x80FF8000, 0x7FFF8000},  // alpha 255 - TT
      {ZT_PF_ARGB8888, 32, 0x00FF8000, 0xFFFF8000},
      {ZT_PF_INTERP32, 32, 0x80FF8000, 0x80FF8000},  // other 32-bit formats: the word as it is
      {ZT_PF_ALPHA8, 8, 0x00FF8000, 0x00},  // 8 bits per pixel: nothing
  };
  for (const Case& c : cases) {
    Canvas s(4, 3, c.bits, c.format);
    // The end coordinates are exclusive: (1, 1) to (3, 2) fills columns 1 and 2 of row 1 only.
    zt_DrawRectangle(&s.t, 1, 1, 3, 2, c.colour);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(s.at(x, y), (x >= 1 && x < 3 && y == 1) ? c.expected : 0u) << c.format;
  }
}

TEST(Rectangle, ClipsToTheClipRectangleAndTheBuffer)
{
  Canvas s(6, 6, 32, ZT_PF_ARGB8888);
  s.t.clipX0 = 1;
  s.t.clipY0 = -100;
  s.t.clipX1 = 100;
  s.t.clipY1 = 4;
  // The rectangle is cut to x >= 1, y < 4 and the 6x6 buffer. Alpha is 255 - 0x11 = 0xEE.
  zt_DrawRectangle(&s.t, -50, -50, 50, 50, 0x11223344);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(s.at(x, y), (x >= 1 && y < 4) ? 0xEE223344u : 0u) << x << "," << y;
}

TEST(Rectangle, FrameDrawsTheBorderOfTheClippedRectangle)
{
  Canvas s(8, 8, 16, ZT_PF_RGB565);
  s.t.clipX1 = 6;
  s.t.clipY1 = 20;  // beyond the buffer's 8 rows
  // Clipping to x < 6 and the 8 buffer rows comes first, so the right and bottom borders fall on
  // column 5 and row 7, inside the buffer.
  zt_DrawFrameRect(&s.t, 2, 1, 12, 30, 0x00FFFFFF);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool inside = x >= 2 && x < 6 && y >= 1 && y < 8;
      bool border = inside && (x == 2 || x == 5 || y == 1 || y == 7);
      EXPECT_EQ(s.at(x, y), border ? 0xFFFFu : 0u) << x << "," << y;
    }
}

}  // namespace
