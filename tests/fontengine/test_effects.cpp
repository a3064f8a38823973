// Glyph effects: the geometry each one gives a glyph, the blur kernels, and
// that glyphs drawn with one effect are never served for another.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>

#include "draw_fixture.h"

using namespace drawtest;

namespace {

class Effects : public Engine {};

std::unique_ptr<Canvas> draw(ztFont font, const std::string& s, int size, int attribute,
                             int value = 0, int w = 160, int h = 90)
{
  auto cv = std::make_unique<Canvas>(w, h);
  zt_DrawText(&cv->t, font, 20, 10, size, size, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, attribute,
              value, nullptr);
  return cv;
}

ztCharImage char_image(ztFont font, unsigned code, int size, int attribute)
{
  const unsigned char u16[2] = {(unsigned char)(code & 0xFF), (unsigned char)(code >> 8)};
  ztCharImage* ci = zt_GetCharImage(font, u16, size, size, attribute);
  return ci ? *ci : ztCharImage{};
}

TEST(Blur, KernelsSpreadASinglePixel)
{
  // Each kernel rounds with its own term: (p + 13) / 25 and (p + 4) / 9.
  struct Case {
    int size;
    unsigned char centre;
    unsigned value;  // every pixel of the size x size box
  } cases[] = {{5, 255, 10}, {3, 255, 28}, {5, 12, 1}, {5, 11, 0}, {5, 37, 2},
               {3, 5, 1},    {3, 4, 0},    {3, 14, 2}};
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Memory memory = nullptr;
  {
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &face), 0);
    memory = face->memory;
    for (const Case& c : cases) {
      unsigned char one[9] = {0, 0, 0, 0, c.centre, 0, 0, 0, 0};  // 3x3, the centre set
      FT_Bitmap in{};
      in.rows = 3;
      in.width = 3;
      in.pitch = 3;
      in.buffer = one;
      in.pixel_mode = FT_PIXEL_MODE_GRAY;
      in.num_grays = 256;
      FT_Bitmap out;
      ASSERT_EQ(zt_blur_bitmap(memory, &in, c.size, &out), 0);
      EXPECT_EQ(out.rows, 3u + c.size - 1);
      EXPECT_EQ(out.width, 3u + c.size - 1);
      for (unsigned r = 0; r < out.rows; ++r)
        for (unsigned x = 0; x < out.width; ++x) {
          bool inBox = r >= 1 && r < 1u + c.size && x >= 1 && x < 1u + c.size;
          EXPECT_EQ(out.buffer[r * out.pitch + x], inBox ? c.value : 0u)
              << c.size << "/" << (int)c.centre << " " << r << "," << x;
        }
      memory->free(memory, out.buffer);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

TEST_F(Effects, BlursGrowTheBitmapAndMoveItsOrigin)
{
  const ztCharImage plain = char_image(dejavu, 'I', 24, 0);
  ASSERT_GT(plain.rows, 0);
  struct Case {
    int attribute, grow, shift;
  } cases[] = {{ZT_ATTR_BLUR5, 4, 2}, {ZT_ATTR_BLUR3, 2, 1}, {ZT_ATTR_BLUR5 | ZT_ATTR_BLUR3, 6, 3}};
  for (const Case& c : cases) {
    const ztCharImage b = char_image(dejavu, 'I', 24, c.attribute);
    EXPECT_EQ(b.width, plain.width + c.grow) << c.attribute;
    EXPECT_EQ(b.rows, plain.rows + c.grow) << c.attribute;
    EXPECT_EQ(b.left, plain.left - c.shift) << c.attribute;
    EXPECT_EQ(b.ascentAboveTop, plain.ascentAboveTop - c.shift) << c.attribute;
    EXPECT_EQ(b.advanceX, plain.advanceX) << c.attribute;
  }
}

// A contour of no width renders to rows without columns, and so without a
// buffer: the rendering margin is still added around it (the sanitizer build
// reports a copy from the missing buffer), and the glyph draws nothing.
TEST_F(Effects, GlyphWithRowsButNoColumnsGetsItsMargin)
{
  const std::string path = std::string(QV_SOURCE_DIR) + "/tests/fontengine/fixtures/hairline.ttf";
  ztFont hairline = install(path.c_str());
  ASSERT_NE(hairline, nullptr);
  ASSERT_STREQ(hairline->familyName, "Hairline");
  for (int attribute : {0, (int)ZT_ATTR_BLUR3}) {
    const ztCharImage ci = char_image(hairline, 'A', 20, attribute);
    const int margin = attribute ? 2 : 1;
    EXPECT_EQ(ci.width, 2 * margin) << attribute;
    EXPECT_GT(ci.rows, 2 * margin) << attribute;
    std::unique_ptr<Canvas> cv = draw(hairline, "AA", 20, attribute);
    EXPECT_EQ(cv->count(), 0) << attribute;
  }
  zt_DeleteFont(hairline);
}

TEST_F(Effects, BlursApplyFiveByFiveThenThreeByThreeToTheRenderedGlyph)
{
  // The blurred glyphs equal the kernels applied, in that order, to the
  // plain rendering; rounding tells the two orders apart.
  FT_MemoryRec_ heap = {nullptr, [](FT_Memory, long n) { return std::malloc((size_t)n); },
                        [](FT_Memory, void* p) { std::free(p); },
                        [](FT_Memory, long, long n, void* p) { return std::realloc(p, (size_t)n); }};
  auto bytes = [](const ztCharImage& ci) {
    return std::vector<unsigned char>(ci.buffer, ci.buffer + ci.width * ci.rows);
  };
  const ztCharImage plain = char_image(dejavu, 'e', 20, 0);
  ASSERT_EQ(plain.kind, ZT_BITMAP_GRAY);
  const std::vector<unsigned char> plainBytes = bytes(plain);
  struct Case {
    int attribute;
    std::vector<int> kernels;
  } cases[] = {{ZT_ATTR_BLUR5, {5}}, {ZT_ATTR_BLUR3, {3}}, {ZT_ATTR_BLUR5 | ZT_ATTR_BLUR3, {5, 3}}};
  for (const Case& c : cases) {
    std::vector<unsigned char> want = plainBytes;
    FT_Bitmap cur{};
    cur.rows = (unsigned)plain.rows;
    cur.width = (unsigned)plain.width;
    cur.pitch = plain.width;
    cur.pixel_mode = FT_PIXEL_MODE_GRAY;
    cur.num_grays = 256;
    for (int k : c.kernels) {
      cur.buffer = want.data();
      FT_Bitmap out;
      ASSERT_EQ(zt_blur_bitmap(&heap, &cur, k, &out), 0);
      ASSERT_EQ(out.pitch, (int)out.width);
      want.assign(out.buffer, out.buffer + out.pitch * out.rows);
      std::free(out.buffer);
      cur.rows = out.rows;
      cur.width = out.width;
      cur.pitch = out.pitch;
    }
    const ztCharImage blurred = char_image(dejavu, 'e', 20, c.attribute);
    EXPECT_EQ(blurred.width, (int)cur.width) << c.attribute;
    EXPECT_EQ(blurred.rows, (int)cur.rows) << c.attribute;
    EXPECT_EQ(bytes(blurred), want) << c.attribute;
  }
}

TEST_F(Effects, BoldAndSemiBoldGrowTheAdvanceByTheirStrength)
{
  // The growth is four times the strength (em/80 or em/256 in 1/64 pixel),
  // rounded with the advance to whole pixels.
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 32, 32);
  FT_Load_Glyph(face, FT_Get_Char_Index(face, 'H'),
                FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_TARGET_LIGHT | FT_LOAD_FORCE_AUTOHINT);
  const FT_Pos adv64 = face->glyph->advance.x;
  const FT_Pos em = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale);
  ASSERT_EQ(em, 2048);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  const ztCharImage plain = char_image(dejavu, 'H', 32, 0);
  EXPECT_EQ(plain.advanceX, (int)((adv64 + 32) >> 6));
  struct Case {
    int attribute;
    FT_Pos strength;
  } cases[] = {{ZT_ATTR_BOLD, 2048 / 80}, {ZT_ATTR_SEMIBOLD, 2048 / 256}};
  for (const Case& c : cases) {
    const ztCharImage b = char_image(dejavu, 'H', 32, c.attribute);
    EXPECT_EQ(b.advanceX, (int)((adv64 + 4 * c.strength + 32) >> 6)) << c.attribute;
    EXPECT_GT(b.width, plain.width) << c.attribute;
  }
  EXPECT_EQ(zt_GetTextWidth(dejavu, 32, 32, "HH", 2, ZT_ENC_UTF8, ZT_ATTR_BOLD, 0),
            2 * (int)((adv64 + 100 + 32) >> 6));
}

TEST_F(Effects, ItalicThenBackSlantIsPlain)
{
  const std::string s = "Hl\xEA\xB0\x80";
  auto plain = draw(nanum, s, 30, 0);
  auto both = draw(nanum, s, 30, ZT_ATTR_ITALIC | ZT_ATTR_BACKSLANT);
  auto italic = draw(nanum, s, 30, ZT_ATTR_ITALIC);
  auto back = draw(nanum, s, 30, ZT_ATTR_BACKSLANT);
  EXPECT_TRUE(both->same(*plain));
  EXPECT_FALSE(italic->same(*plain));
  EXPECT_FALSE(back->same(*plain));
  // Italic leans the top to the right, back slant to the left.
  EXPECT_GT(italic->ink()[2], plain->ink()[2]);
  EXPECT_LT(back->ink()[0], plain->ink()[0]);
}

TEST_F(Effects, OutlinedOKeepsItsCounterAndHollowsItsStroke)
{
  auto plain = draw(dejavu, "O", 64, 0, 0, 160, 110);
  auto ring = draw(dejavu, "O", 64, ZT_ATTR_OUTLINE, 4, 160, 110);
  std::vector<int> p = plain->ink(), o = ring->ink();
  ASSERT_GE(p[0], 0);
  // The stroke of radius one pixel reaches about one pixel beyond the glyph.
  EXPECT_EQ(o[0], p[0] - 1);
  EXPECT_EQ(o[2], p[2] + 1);
  const int cy = (p[1] + p[3]) / 2, cx = (p[0] + p[2]) / 2;
  EXPECT_EQ(ring->at(cx, cy), 0u);  // the counter stays empty
  // The middle of the left stem is solid in the plain glyph, empty in the ring.
  int x0 = p[0];
  while (plain->at(x0, cy) >> 24 != 255)
    ++x0;
  int x1 = x0;
  while (plain->at(x1, cy) >> 24 == 255)
    ++x1;
  ASSERT_GE(x1 - x0, 5);  // wide enough for a hollow middle
  EXPECT_EQ(ring->at((x0 + x1 - 1) / 2, cy), 0u);
  unsigned edge = 0;  // the ring along the outer edge is inked
  for (int x = o[0]; x <= x0; ++x)
    edge = std::max(edge, ring->at(x, cy) >> 24);
  EXPECT_EQ(edge, 255u);
}

TEST_F(Effects, OutlineRadiusComesFromTheValuesLowByte)
{
  // The upper bits of the value carry the gradation colour; the radius must
  // not pick them up. Each draw starts from empty caches.
  zt_ClearCache();
  auto coloured = draw(dejavu, "O", 40, ZT_ATTR_OUTLINE, 0x12345604);
  zt_ClearCache();
  auto plain4 = draw(dejavu, "O", 40, ZT_ATTR_OUTLINE, 4);
  zt_ClearCache();
  auto wider = draw(dejavu, "O", 40, ZT_ATTR_OUTLINE, 8);
  EXPECT_TRUE(coloured->same(*plain4));
  EXPECT_FALSE(wider->same(*plain4));
}

TEST_F(Effects, EachEffectHasItsOwnCachedGlyphs)
{
  const std::string s = "Ra\xEA\xB0\x80";
  auto plain = draw(nanum, s, 26, 0);
  struct Case {
    int attribute, value;
  } cases[] = {{ZT_ATTR_BOLD, 0},     {ZT_ATTR_ITALIC, 0},    {ZT_ATTR_OUTLINE, 4},
               {ZT_ATTR_OUTLINE, 8},  {ZT_ATTR_BLUR3, 0},     {ZT_ATTR_BLUR5, 0},
               {ZT_ATTR_SEMIBOLD, 0}, {ZT_ATTR_BACKSLANT, 0}, {ZT_ATTR_BOLD | ZT_ATTR_BLUR3, 0}};
  std::vector<std::unique_ptr<Canvas>> seen;
  for (const Case& c : cases) {
    auto cv = draw(nanum, s, 26, c.attribute, c.value);
    EXPECT_FALSE(cv->same(*plain)) << c.attribute << "/" << c.value;
    for (const auto& other : seen)
      EXPECT_FALSE(cv->same(*other)) << c.attribute << "/" << c.value;
    seen.push_back(std::move(cv));
  }
  EXPECT_TRUE(draw(nanum, s, 26, 0)->same(*plain));  // and plain is still plain
}

TEST_F(Effects, EffectKeysNeverCollide)
{
  struct Key {
    int angle;
    unsigned attribute, value;
  } keys[] = {
      {0, 0, 0},
      {256, ZT_ATTR_OUTLINE, 0},        // angle bits must not reach the value's
      {0, ZT_ATTR_OUTLINE, 1},
      {1, ZT_ATTR_OUTLINE, 0},
      {0, ZT_ATTR_OUTLINE, 0x100},      // only the low byte counts: same as value 0
      {90, 0, 0},
      {270, 0, 0},
      {359, ZT_ATTR_0x100, 0xFF},
      {0, ZT_ATTR_BLUR3, 0},
      {0, ZT_ATTR_BLUR5, 0},
      {0, ZT_ATTR_BOLD | ZT_ATTR_SEMIBOLD, 0},
      {0, ZT_ATTR_ITALIC | ZT_ATTR_BACKSLANT, 0},
      {0, ZT_ATTR_GRADATION | ZT_ATTR_UNDERLINE, 0x123400},  // drawing-time only
  };
  auto key = [](const Key& k) { return zt_effect_key(k.angle, k.attribute, k.value); };
  EXPECT_EQ(key(keys[4]), key({0, ZT_ATTR_OUTLINE, 0}));
  EXPECT_EQ(key(keys[12]), key(keys[0]));
  EXPECT_EQ(zt_effect_key(-90, 0, 0), zt_effect_key(270, 0, 0));  // the same turn
  EXPECT_EQ(zt_effect_key(450, 0, 0), zt_effect_key(90, 0, 0));
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
    for (size_t j = i + 1; j < sizeof keys / sizeof keys[0]; ++j) {
      if (i == 4 || j == 4 || i == 12 || j == 12)
        continue;
      EXPECT_NE(key(keys[i]), key(keys[j])) << i << " vs " << j;
    }
}

TEST_F(Effects, GlyphsOfTheImagePathCarryNoEffect)
{
  // 600 pixels are looked up as 512 and never enter the small-bitmap cache,
  // so they are rendered without effects.
  const std::string s = "HI";
  const int plain = zt_GetTextWidth(dejavu, 600, 600, s.data(), len(s), ZT_ENC_UTF8, 0, 0);
  ASSERT_GT(plain, 0);
  for (int a : {(int)ZT_ATTR_BOLD, (int)ZT_ATTR_SEMIBOLD, (int)(ZT_ATTR_OUTLINE | ZT_ATTR_BLUR5)})
    EXPECT_EQ(zt_GetTextWidth(dejavu, 600, 600, s.data(), len(s), ZT_ENC_UTF8, a, 8), plain) << a;
  // At an ordinary size bold does widen the line.
  EXPECT_GT(zt_GetTextWidth(dejavu, 40, 40, s.data(), len(s), ZT_ENC_UTF8, ZT_ATTR_BOLD, 0),
            zt_GetTextWidth(dejavu, 40, 40, s.data(), len(s), ZT_ENC_UTF8, 0, 0));
}

TEST(SlotSynthesis, BackSlantAndSemiBoldOnASlot)
{
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 64, 64);
  const FT_UInt g = FT_Get_Char_Index(face, 'H');
  const FT_Int32 flags = FT_LOAD_NO_HINTING;

  // Back slant moves a point at height y left by 0x3000/0x10000 of y.
  ASSERT_EQ(FT_Load_Glyph(face, g, flags), 0);
  FT_Outline& o = face->glyph->outline;
  std::vector<FT_Vector> before(o.points, o.points + o.n_points);
  FT_GlyphSlot_Oblique2(face->glyph);
  for (int k = 0; k < o.n_points; ++k) {
    EXPECT_EQ(o.points[k].y, before[k].y);
    EXPECT_EQ(o.points[k].x, before[k].x - FT_MulFix(before[k].y, 0x3000)) << k;
  }

  // Semi-bold of an outline: the advance grows by 4 * em/256.
  ASSERT_EQ(FT_Load_Glyph(face, g, flags), 0);
  const FT_Pos em = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale);
  FT_Pos adv = face->glyph->advance.x;
  FT_GlyphSlot_SemiEmbolden(face->glyph);
  EXPECT_EQ(face->glyph->advance.x, adv + 4 * (em / 256));

  // Of a bitmap: at least one whole pixel wider, the advance likewise.
  ASSERT_EQ(FT_Load_Glyph(face, g, flags | FT_LOAD_RENDER), 0);
  const unsigned width = face->glyph->bitmap.width, rows = face->glyph->bitmap.rows;
  adv = face->glyph->advance.x;
  FT_GlyphSlot_SemiEmbolden(face->glyph);
  EXPECT_EQ(face->glyph->bitmap.width, width + 1);
  EXPECT_EQ(face->glyph->bitmap.rows, rows);  // em/256 is below one pixel: no growth down
  EXPECT_EQ(face->glyph->advance.x, adv + 64);

  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST_F(Effects, SelectingABoldLevelEmptiesTheCaches)
{
  const std::string s = "Bold";
  zt_GetTextWidth(nanum, 20, 20, s.data(), len(s), ZT_ENC_UTF8, ZT_ATTR_BOLD, 0);
  ASSERT_GT(zt_GetCacheNodes(), 0u);
  EXPECT_EQ(zt_SelBoldLevel(3), 3u);
  EXPECT_EQ(zt_GetCacheNodes(), 0u);
  EXPECT_EQ(zt_SelBoldLevel(5), 5u);
}

TEST_F(Effects, OneBitGlyphWithOutlineIsDrawnAroundItself)
{
  // A 3x3 one-bit glyph with only its centre set.
  unsigned char bits[3] = {0x00, 0x40, 0x00};
  ztGlyphBitmap mono{};
  mono.kind = ZT_BITMAP_MONO;
  mono.width = 3;
  mono.rows = 3;
  mono.pitch = 1;
  mono.grays = 2;
  mono.buffer = bits;
  unsigned char cov[9] = {0, 0, 0, 0, 255, 0, 0, 0, 0};
  ztGlyphBitmap grey = mono;
  grey.kind = ZT_BITMAP_GRAY;
  grey.pitch = 3;
  grey.grays = 256;
  grey.buffer = cov;
  struct Case {
    int format, bits;
    const ztGlyphBitmap* bm;
    int attribute;
    bool cross;  // drawn at the centre and its four neighbours
  } cases[] = {
      {ZT_PF_ARGB8888, 32, &mono, ZT_ATTR_OUTLINE, true},  {ZT_PF_RGB565, 16, &mono, ZT_ATTR_OUTLINE, true},
      {ZT_PF_INTERP32, 32, &mono, ZT_ATTR_OUTLINE, true},  {ZT_PF_ARGB8888, 32, &mono, 0, false},
      {ZT_PF_ARGB8888, 32, &grey, ZT_ATTR_OUTLINE, false}, {ZT_PF_RGB666SW, 32, &mono, ZT_ATTR_OUTLINE, false},
  };
  for (const Case& c : cases) {
    Canvas cv(7, 7, c.bits, c.format);
    zt_layout_blit(&cv.t, 2, 5, 16, 0, c.bm, 0, 3, 0x00FFFFFF, c.attribute, 4);  // centre at (3, 3)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) {
        const int d = std::abs(x - 3) + std::abs(y - 3);
        EXPECT_EQ(cv.at(x, y) != 0, d == 0 || (c.cross && d == 1)) << c.format << " " << x << "," << y;
      }
  }
}

}  // namespace
