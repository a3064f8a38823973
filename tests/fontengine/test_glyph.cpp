// Glyph lookup and the caches: bitmaps against FreeType's own rendering,
// the small-bitmap and image paths, cache keys, hits, budgets and
// permanent nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bget.h"
#include "ztEngine.h"
#include "ztInternal.h"

#include FT_BITMAP_H

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kNanum = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

// Builds the path of a test fixture under QV_SOURCE_DIR, the source tree root given by the build,
// so the tests do not depend on the working directory.
std::string fixture(const char* name) {
  return std::string(QV_SOURCE_DIR) + "/tests/fontengine/fixtures/" + name;
}

// An unreadable or missing file gives an empty vector rather than an error, so callers that need
// the bytes must check the size or what they are used for.
std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The pixels of a bitmap placed at its bearings: (x, y) -> coverage, y downward.
using Ink = std::map<std::pair<int, int>, int>;

// Mono rows hold one bit a pixel, most significant bit first, scaled to 255. For example, a byte
// 0xA0 gives 255 at c=0 and nothing at c=1. Keys are (left + c, r - top), so y counts downward
// from the baseline and two bitmaps with different margins compare equal when their ink sits at
// the same place. Zero pixels are left out for the same reason.
Ink ink_of(const unsigned char* buffer, int rows, int width, int pitch, bool mono, int left, int top) {
  Ink ink;
  for (int r = 0; r < rows; r++) {
    const unsigned char* row = buffer + r * pitch;
    for (int c = 0; c < width; c++) {
      int v = mono ? ((row[c >> 3] >> (7 - (c & 7))) & 1) * 255 : row[c];
      if (v != 0) ink[{left + c, r - top}] = v;
    }
  }
  return ink;
}

// Any pixel mode other than mono is read as one byte a sample, which covers the gray and LCD
// bitmaps these tests compare.
Ink ink_of(const FT_Bitmap& b, int left, int top) {
  return ink_of(b.buffer, static_cast<int>(b.rows), static_cast<int>(b.width), b.pitch,
                b.pixel_mode == FT_PIXEL_MODE_MONO, left, top);
}

// The engine's row smoothing written out: each value v spreads v/4 (the
// truncated quarter q) to its left and right neighbours and 2q plus the
// remainder to its own place, twice; the result is centred.
std::vector<unsigned> spread(const std::vector<unsigned>& in) {
  // The output is two wider than the input and the sum is kept, since q + 2q + remainder + q
  // equals v. For example, {9} becomes {2, 5, 2}. One pass shifts the row right by one, so two
  // passes shift it by two.
  std::vector<unsigned> out(in.size() + 2, 0);
  for (size_t x = 0; x < in.size(); x++) {
    const unsigned q = in[x] / 4;
    out[x] += q;
    out[x + 1] += 2 * q + in[x] % 4;
    out[x + 2] += q;
  }
  return out;
}

// Two passes shift the row by two, so the window starts at index 2 and drops the outer spill on
// both sides. The bound check matters because the row is written back as unsigned char and a
// larger value would wrap silently.
void smooth_rows(FT_Bitmap& b) {
  for (unsigned r = 0; r < b.rows; r++) {
    unsigned char* row = b.buffer + r * b.pitch;
    const std::vector<unsigned> twice = spread(spread(std::vector<unsigned>(row, row + b.width)));
    for (unsigned x = 0; x < b.width; x++) {
      ASSERT_LE(twice[x + 2], 255u);
      row[x] = static_cast<unsigned char>(twice[x + 2]);
    }
  }
}

struct Looked {
  FT_Error err;
  ztGlyphBitmap bm;
  int left, top, ax, ay;
  bool imagePath;  // a glyph to free came back: rendered from the image cache
  Ink ink;
};

class Glyphs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests later expect a cache budget of 0x70000 from this size, the size less 0x10000, and
    // the pressure test relies on the same rule.
    ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
    ASSERT_EQ(zt_InstallFont(kDejaVu, 0), 0);
    dejavu_ = last();
    ASSERT_EQ(zt_InstallFont(kNanum, 1), 0);
    nanum_ = last();
    ASSERT_EQ(FT_Init_FreeType(&ref_), 0);
    // These globals feed set_load_flags, so they must be set before use() below. A lift cycle of 0
    // leaves new nodes neither locked nor permanent. TearDown restores antialias 1 and hint 2 so
    // that tests run later see the same defaults.
    zt_antialias = 1;
    zt_hint_mode = 0;
    zt_embedded_bitmap = 1;
    zt_CacheLiftCycle = 0;
    use(dejavu_, 30);
  }
  void TearDown() override {
    zt_CacheLiftCycle = 0;
    zt_antialias = 1;
    zt_hint_mode = 2;
    FT_Done_FreeType(ref_);
    zt_TermFontEngine();
  }
  // The newest install is the last entry of the list. The list must not be empty, since f[n - 1]
  // is read unchecked.
  static ztFont last() {
    ztFont* f = nullptr;
    int n = zt_GetFontList(&f);
    return f[n - 1];
  }
  // The order matters: the load flags are derived from the globals at this call, so changing
  // zt_antialias, zt_hint_mode or zt_embedded_bitmap has no effect until use() runs again.
  static void use(ztFont font, int size, unsigned effect = 0) {
    set_image_face(font);
    set_image_size(size, size);
    set_load_flags();
    set_image_effect(effect, ZT_DESIGN_KEY);
  }
  static Looked look(FT_UInt32 code) { return look_index(lookup_char_index(code)); }
  // The ink is copied before done_glyph, since on the image path the bitmap may belong to the
  // returned glyph. done_glyph is also reached with a null glyph and on errors.
  static Looked look_index(FT_UInt gi) {
    Looked l{};
    FT_Glyph toFree = nullptr;
    l.err = load_glyph_bitmap(gi, &l.bm, &l.left, &l.top, &l.ax, &l.ay, &toFree);
    l.imagePath = toFree != nullptr;
    if (l.err == 0)
      l.ink = ink_of(l.bm.buffer, l.bm.rows, l.bm.width, l.bm.pitch, l.bm.kind == ZT_BITMAP_MONO,
                     l.left, l.top);
    done_glyph(toFree);
    return l;
  }
  // FreeType's own rendering of the glyph with the engine's current flags.
  FT_Face ref_face(const char* path) {
    // The reference face comes from the test's own FT_Library, so reference renders never pass
    // through the engine's caches. The caller owns the face and must call FT_Done_Face.
    FT_Face face = nullptr;
    EXPECT_EQ(FT_New_Face(ref_, path, 0, &face), 0);
    return face;
  }
  FT_Library ref_ = nullptr;
  ztFont dejavu_ = nullptr;
  ztFont nanum_ = nullptr;
};

TEST_F(Glyphs, SmallGlyphsAreFreeTypesRenderingUnchanged) {
  struct Case {
    bool nanum;
    FT_UInt32 code;
    int size;
    int antialias;
    int hint;
    int kind;
  } cases[] = {
      {false, 'A', 30, 1, 0, ZT_BITMAP_GRAY}, {false, 'g', 30, 1, 1, ZT_BITMAP_GRAY},
      {false, 'W', 12, 1, 0, ZT_BITMAP_GRAY}, {false, 'A', 30, 0, 0, ZT_BITMAP_MONO},
      {false, '@', 17, 0, 2, ZT_BITMAP_MONO}, {true, 0xAC00, 24, 1, 0, ZT_BITMAP_GRAY},
      {true, 0xD55C, 40, 0, 0, ZT_BITMAP_MONO},
  };
  // At these sizes every case must stay off the image path. The case table also fixes the grays: 2
  // for mono and 256 for gray.
  for (const Case& c : cases) {
    zt_antialias = c.antialias;
    zt_hint_mode = c.hint;
    use(c.nanum ? nanum_ : dejavu_, c.size);
    Looked l = look(c.code);
    ASSERT_EQ(l.err, 0) << c.code;
    EXPECT_FALSE(l.imagePath) << c.code;
    EXPECT_EQ(l.bm.kind, c.kind) << c.code;
    EXPECT_EQ(l.bm.grays, c.kind == ZT_BITMAP_MONO ? 2 : 256) << c.code;

    FT_Face face = ref_face(c.nanum ? kNanum : kDejaVu);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, c.size, c.size), 0);
    FT_UInt gi = FT_Get_Char_Index(face, c.code);
    // The reference adds FT_LOAD_FORCE_AUTOHINT to the engine's flags, so the expected bitmap is
    // the autohinted one.
    ASSERT_EQ(FT_Load_Glyph(face, gi, static_cast<FT_Int32>(zt_image_type.loadFlags) |
                                          FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER),
              0);
    FT_GlyphSlot s = face->glyph;
    EXPECT_EQ(l.ink, ink_of(s->bitmap, s->bitmap_left, s->bitmap_top)) << c.code << " " << c.size;
    EXPECT_FALSE(l.ink.empty());
    // The advance is 26.6 fixed point rounded to whole pixels. For example, 1000 becomes (1000 +
    // 32) >> 6 = 16.
    EXPECT_EQ(l.ax, (s->advance.x + 32) >> 6) << c.code;
    FT_Done_Face(face);
  }
}

TEST_F(Glyphs, LcdGlyphsAreSmoothedOnceAsTheyEnterTheCache) {
  struct Case {
    int hint;
    int kind;
    bool vertical;  // samples stacked in rows, smoothed along the columns
  } cases[] = {{2, ZT_BITMAP_LCD, false},
               {3, ZT_BITMAP_LCD_OTHER, false},
               {4, ZT_BITMAP_LCD_V, true},
               {-1, ZT_BITMAP_LCD_V_OTHER, true}};
  // Hint modes 2 and 3 give horizontal LCD kinds, and 4 and -1 give vertical ones. This matches
  // the 0x30000 and 0x40000 targets in the LoadFlags table.
  for (const Case& c : cases) {
    zt_hint_mode = c.hint;
    use(dejavu_, 20);
    Looked l = look('e');
    ASSERT_EQ(l.err, 0);
    EXPECT_EQ(l.bm.kind, c.kind) << c.hint;
    FT_Face face = ref_face(kDejaVu);
    FT_Set_Pixel_Sizes(face, 20, 20);
    ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 'e'),
                            static_cast<FT_Int32>(zt_image_type.loadFlags) | FT_LOAD_FORCE_AUTOHINT |
                                FT_LOAD_RENDER),
              0);
    const FT_Bitmap& b = face->glyph->bitmap;
    ASSERT_EQ(b.pixel_mode, c.vertical ? FT_PIXEL_MODE_LCD_V : FT_PIXEL_MODE_LCD);
    // FreeType's samples where the engine placed its bitmap (which may keep
    // an empty margin around the ink), then smoothed along the samples.
    const int scaleX = c.vertical ? 1 : 3, scaleY = c.vertical ? 3 : 1;
    // Each pixel holds three samples along the LCD direction, so a bearing difference in pixels is
    // scaled to samples. For example, FreeType left 2 against the engine's left 1 gives dx = 3
    // horizontally.
    const int dx = scaleX * (face->glyph->bitmap_left - l.left);
    const int dy = scaleY * (l.top - face->glyph->bitmap_top);
    // The engine's bitmap must contain FreeType's whole sample grid, so that the copy below stays
    // inside placed.
    ASSERT_GE(dx, 0);
    ASSERT_GE(dy, 0);
    ASSERT_GE(l.bm.width, dx + static_cast<int>(b.width));
    ASSERT_GE(l.bm.rows, dy + static_cast<int>(b.rows));
    const int w = l.bm.width, h = l.bm.rows;
    std::vector<unsigned char> placed(static_cast<size_t>(w) * h, 0);
    for (unsigned r = 0; r < b.rows; r++)
      std::memcpy(&placed[(r + dy) * w + dx], b.buffer + r * b.pitch, b.width);
    FT_Bitmap ref;
    FT_Bitmap_Init(&ref);
    // A transposed bitmap has w rows of h samples, so smooth_rows works along the original
    // columns. The result is transposed back before comparing.
    if (c.vertical) {
      // Columns smoothed as the rows of the transposed bitmap.
      std::vector<unsigned char> t(placed.size());
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) t[x * h + y] = placed[y * w + x];
      ref.rows = static_cast<unsigned>(w);
      ref.width = static_cast<unsigned>(h);
      ref.pitch = h;
      ref.buffer = t.data();
      smooth_rows(ref);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) placed[y * w + x] = t[x * h + y];
    } else {
      ref.rows = static_cast<unsigned>(h);
      ref.width = static_cast<unsigned>(w);
      ref.pitch = w;
      ref.buffer = placed.data();
      smooth_rows(ref);
    }
    EXPECT_EQ(l.ink, ink_of(placed.data(), h, w, w, false, l.left, l.top)) << c.hint;
    // The second lookup is a cache hit. If hits were smoothed again, the ink would spread further
    // and differ.
    EXPECT_EQ(look('e').ink, l.ink);  // a hit is not smoothed again
    FT_Done_Face(face);
  }
}

TEST_F(Glyphs, LargeGlyphsComeFromTheImagePathWithRowsSmoothed) {
  struct Case {
    int request;
    int size;
  } cases[] = {{200, 200}, {512, 512}, {600, 512}};
  // A request of 600 is clamped to 512, as the width and height checks show. All three sizes must
  // take the image path.
  for (const Case& c : cases) {
    use(dejavu_, c.request);
    EXPECT_EQ(zt_image_type.width, c.size);
    EXPECT_EQ(zt_image_type.height, c.size);
    Looked l = look('O');
    ASSERT_EQ(l.err, 0);
    EXPECT_TRUE(l.imagePath) << c.request;
    EXPECT_EQ(l.bm.kind, ZT_BITMAP_GRAY);

    FT_Face face = ref_face(kDejaVu);
    FT_Set_Pixel_Sizes(face, c.size, c.size);
    ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 'O'),
                            static_cast<FT_Int32>(zt_image_type.loadFlags) | FT_LOAD_FORCE_AUTOHINT),
              0);
    FT_Glyph g;
    ASSERT_EQ(FT_Get_Glyph(face->glyph, &g), 0);
    ASSERT_EQ(FT_Glyph_To_Bitmap(&g, FT_RENDER_MODE_NORMAL, nullptr, 1), 0);
    FT_BitmapGlyph bg = reinterpret_cast<FT_BitmapGlyph>(g);
    smooth_rows(bg->bitmap);
    EXPECT_EQ(l.ink, ink_of(bg->bitmap, bg->left, bg->top)) << c.request;
    // The glyph advance is 16.16 fixed point rounded to pixels. For example, 0x148000 becomes
    // (0x148000 + 0x8000) >> 16 = 21.
    EXPECT_EQ(l.ax, static_cast<int>((g->advance.x + 0x8000) >> 16));
    FT_Done_Glyph(g);
    FT_Done_Face(face);
  }
  // 600 and 512 clamp to the same size and therefore to the same cache key, so they give the same
  // ink.
  use(dejavu_, 600);
  Looked at600 = look('O');
  use(dejavu_, 512);
  EXPECT_EQ(look('O').ink, at600.ink);
}

TEST_F(Glyphs, TwoBitGrayStrikeIsScaledToFullCoverage) {
  ASSERT_EQ(zt_InstallFont(fixture("gray2.ttf").c_str(), 0), 0);
  use(last(), 8);
  Looked l = look('A');
  ASSERT_EQ(l.err, 0);
  EXPECT_EQ(l.bm.kind, ZT_BITMAP_GRAY);
  EXPECT_EQ(l.bm.grays, 256);
  ASSERT_EQ(l.bm.rows, 4);
  ASSERT_EQ(l.bm.width, 4);
  EXPECT_EQ(l.bm.pitch, 4);  // one byte a pixel, rows not padded
  // The fixture's 2-bit strike holds levels 0 to 3. Scaling by 85 maps them onto the full range 0,
  // 85, 170 and 255.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(l.bm.buffer[r * 4 + c], ((r + c) % 4) * 85) << r << c;
  EXPECT_EQ(l.left, 1);
  EXPECT_EQ(l.top, 6);
  EXPECT_EQ(l.ax, 6);

  // Turning embedded bitmaps off adds 0x8 to the load flags, as the LoadFlags table shows. It
  // takes effect only through the use() call that follows.
  zt_embedded_bitmap = 0;  // the outline instead: a solid square
  use(last(), 8);
  Looked outline = look('A');
  ASSERT_EQ(outline.err, 0);
  EXPECT_NE(outline.ink, l.ink);
}

TEST_F(Glyphs, UnmappedCharacterGivesIndexZeroAndAnAdvanceOfAtLeastOne) {
  ASSERT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 0), 0);
  use(last(), 20);
  // The square fixture maps no 'Z', so the lookup falls back to index 0.
  EXPECT_EQ(lookup_char_index('Z'), 0u);
  Looked l = look('Z');
  ASSERT_EQ(l.err, 0);
  EXPECT_EQ(l.ax, 1);  // the font's .notdef advances by 0
}

TEST_F(Glyphs, InvalidGlyphIndexIsAnErrorInTheEngineWord) {
  // 0xFFFF is past the fixture fonts' glyph counts. The error is both returned and left in
  // zt_error.
  Looked l = look_index(0xFFFF);
  EXPECT_NE(l.err, 0);
  EXPECT_EQ(zt_error, l.err);
}

// The square's outline in the caller's image, replaced in place.
void shrink_square(std::vector<unsigned char>& image) {
  // The font data is big-endian. The table count is at offset 4 and the table records start at 12,
  // 16 bytes each, with the table offset at +8.
  auto u16 = [&](size_t o) { return static_cast<unsigned>(image[o] << 8 | image[o + 1]); };
  auto u32 = [&](size_t o) { return u16(o) << 16 | u16(o + 2); };
  size_t glyf = 0, loca = 0;
  for (unsigned i = 0; i < u16(4); i++) {
    size_t rec = 12 + 16 * i;
    if (std::memcmp(&image[rec], "glyf", 4) == 0) glyf = u32(rec + 8);
    if (std::memcmp(&image[rec], "loca", 4) == 0) loca = u32(rec + 8);
  }
  ASSERT_NE(glyf, 0u);
  // Reading a 32-bit entry at loca + 4 assumes the long loca format. That entry is where glyph 1
  // starts within glyf.
  size_t g = glyf + u32(loca + 4);  // glyph 1
  // x deltas of the four points: 100 -> 100, 0, +100 (was +600), 0
  size_t xs = g + 10 + 2 + 2 + 4;
  image[xs + 4] = 0;
  image[xs + 5] = 100;
}

TEST_F(Glyphs, CacheHitsAreServedWithoutLoading) {
  std::vector<unsigned char> image = read_file(fixture("square.ttf"));
  ASSERT_EQ(zt_InstallMemoryFont(image.data(), static_cast<unsigned>(image.size())), 0);
  ztFont square = last();
  use(square, 30);
  Looked small = look('A');
  use(square, 300);
  Looked large = look('A');
  ASSERT_TRUE(large.imagePath);
  const unsigned long weight = zt_GetCacheWeight();
  const unsigned nodes = zt_GetCacheNodes();

  // The memory font reads from this same buffer, so the edit is visible to any later load but not
  // to glyphs already cached.
  shrink_square(image);  // from now on, any load sees a narrower square
  use(square, 30);
  EXPECT_EQ(look('A').ink, small.ink);
  use(square, 300);
  EXPECT_EQ(look('A').ink, large.ink);
  EXPECT_EQ(zt_GetCacheWeight(), weight);
  EXPECT_EQ(zt_GetCacheNodes(), nodes);

  use(square, 31);  // another family: loaded afresh
  Looked fresh = look('A');
  ASSERT_FALSE(fresh.ink.empty());
  // The map is ordered by x first, so begin() holds the leftmost ink and rbegin() the rightmost,
  // and their difference is the ink's width.
  EXPECT_LT(fresh.ink.rbegin()->first.first - fresh.ink.begin()->first.first,
            small.ink.rbegin()->first.first - small.ink.begin()->first.first);
  EXPECT_GT(zt_GetCacheNodes(), nodes);
}

TEST_F(Glyphs, EveryWordOfTheImageTypeSeparatesCacheEntries) {
  ASSERT_EQ(zt_InstallFont(fixture("collection.ttc").c_str(), 0), 0);
  ztFont* fonts = nullptr;
  int n = zt_GetFontList(&fonts);
  // The collection's faces are appended at the end of the list. The test uses the two entries
  // before the last one.
  ztFont face0 = fonts[n - 3], face1 = fonts[n - 2];
  zt_ClearCache();
  struct Step {
    ztFont font;
    int width, height;
    int hint;
    unsigned effect, design;
    bool fresh;
  } steps[] = {
      {face0, 20, 20, 0, 0, ZT_DESIGN_KEY, true},
      {face0, 20, 20, 0, 0, ZT_DESIGN_KEY, false},
      {face1, 20, 20, 0, 0, ZT_DESIGN_KEY, true},  // same file, other face
      {face0, 21, 20, 0, 0, ZT_DESIGN_KEY, true},
      {face0, 20, 21, 0, 0, ZT_DESIGN_KEY, true},
      {face0, 20, 20, 1, 0, ZT_DESIGN_KEY, true},
      {face0, 20, 20, 0, ZT_KEY_BLUR3, ZT_DESIGN_KEY, true},
      {face0, 20, 20, 0, ZT_KEY_BLUR3, ZT_DESIGN_KEY, false},
      {face0, 20, 20, 0, 0, 121, true},
  };
  // Each step adds exactly one node when any key word changes (face, either size, hint, effect or
  // design) and none when the whole key repeats.
  for (const Step& s : steps) {
    const unsigned before = zt_GetCacheNodes();
    zt_hint_mode = s.hint;
    set_image_face(s.font);
    set_image_size(s.height, s.width);
    set_load_flags();
    set_image_effect(s.effect, s.design);
    ASSERT_EQ(look('A').err, 0);
    EXPECT_EQ(zt_GetCacheNodes(), before + (s.fresh ? 1u : 0u))
        << s.width << "x" << s.height << " hint " << s.hint << " effect " << s.effect;
  }
}

TEST_F(Glyphs, SixteenGlyphIndexesShareOneSmallBitmapNode) {
  zt_ClearCache();
  use(dejavu_, 14);
  // Indexes 32 to 47 all fall in one group of sixteen (32/16 = 47/16 = 2), while 48 starts group 3
  // and so needs a second node.
  for (FT_UInt gi = 32; gi < 48; gi++) ASSERT_EQ(look_index(gi).err, 0);
  EXPECT_EQ(zt_GetCacheNodes(), 1u);
  ASSERT_EQ(look_index(48).err, 0);
  EXPECT_EQ(zt_GetCacheNodes(), 2u);
}

TEST_F(Glyphs, BudgetIsKeptAndPermanentNodesSurviveCompression) {
  zt_ClearCache();
  // A lift cycle of 255 makes the nodes made now permanent. Because the cache was just cleared,
  // the permanent weight equals the whole weight.
  zt_CacheLiftCycle = 255;
  use(dejavu_, 24);
  const std::u32string keep = U"Keep";
  for (char32_t ch : keep) ASSERT_EQ(look(ch).err, 0);
  const unsigned long perm = zt_GetPermCacheWeight();
  EXPECT_GT(perm, 0u);
  EXPECT_EQ(perm, zt_GetCacheWeight());
  const unsigned permNodes = zt_GetCacheNodes();

  zt_CacheLiftCycle = 0;
  // Sizes 60 to 198 in steps of 3, with three glyphs each, add far more than the budget, yet the
  // weight must never pass it.
  for (int size = 60; size < 200; size += 3) {  // several times the budget
    use(dejavu_, size);
    for (FT_UInt32 ch : {'M', 'W', '@'}) ASSERT_EQ(look(ch).err, 0);
    EXPECT_LE(zt_GetCacheWeight(), zt_cache_max_weight() + 0u) << size;
  }
  // Each compression lowers the budget by one step of 0x10000, from 0x70000 to 0x10000 after six.
  for (int i = 0; i < 6; i++) zt_CompressCache();  // down to one step
  EXPECT_EQ(zt_GetPermCacheWeight(), perm);
  EXPECT_GE(zt_GetCacheWeight(), perm);
  EXPECT_EQ(zt_cache_max_weight(), 0x10000u);

  use(dejavu_, 24);
  const unsigned nodes = zt_GetCacheNodes();
  for (char32_t ch : keep) ASSERT_EQ(look(ch).err, 0);
  EXPECT_EQ(zt_GetCacheNodes(), nodes);  // all hits
  EXPECT_GE(nodes, permNodes);

  // Clearing drops the permanent nodes too and resets the budget to its starting value.
  zt_ClearCache();
  EXPECT_EQ(zt_GetPermCacheWeight(), 0u);
  EXPECT_EQ(zt_GetCacheWeight(), 0u);
  EXPECT_EQ(zt_cache_max_weight(), 0x70000u);
}

TEST_F(Glyphs, PreCachedTextWithLiftCycle255StaysUntilTheCacheIsCleared) {
  zt_ClearCache();
  zt_CacheLiftCycle = 255;
  const char text[] = "Permanent";
  // The text is 9 bytes of UTF-8. The returned width is checked again later to show that a repeat
  // gives the same result.
  const int width = zt_PreCache(dejavu_, 24, 24, text, 9, ZT_ENC_UTF8, 0, 0);
  EXPECT_GT(width, 0);
  const unsigned long perm = zt_GetPermCacheWeight();
  EXPECT_GT(perm, 0u);
  EXPECT_EQ(perm, zt_GetCacheWeight());
  zt_CacheLiftCycle = 0;
  for (int i = 0; i < 6; i++) zt_CompressCache();
  EXPECT_EQ(zt_GetPermCacheWeight(), perm);
  const unsigned nodes = zt_GetCacheNodes();
  EXPECT_EQ(zt_PreCache(dejavu_, 24, 24, text, 9, ZT_ENC_UTF8, 0, 0), width);
  EXPECT_EQ(zt_GetCacheNodes(), nodes);  // served from the permanent nodes
  EXPECT_EQ(zt_GetCacheWeight(), perm);
  zt_ClearCache();
  EXPECT_EQ(zt_GetPermCacheWeight(), 0u);
  EXPECT_EQ(zt_GetCacheNodes(), 0u);
}

TEST_F(Glyphs, ReleaseCacheFreesOneNodeOnlyFromTen) {
  zt_ClearCache();
  // Sizes 10 to 18 give nine nodes. The tests expect ReleaseCache to free nothing and return 1
  // below ten nodes, and to free one and return 0 at ten.
  for (int size = 10; size < 19; size++) {
    use(dejavu_, size);
    ASSERT_EQ(look('x').err, 0);
  }
  ASSERT_EQ(zt_GetCacheNodes(), 9u);
  EXPECT_EQ(zt_ReleaseCache(), 1);
  EXPECT_EQ(zt_GetCacheNodes(), 9u);
  use(dejavu_, 19);
  ASSERT_EQ(look('x').err, 0);
  EXPECT_EQ(zt_ReleaseCache(), 0);
  EXPECT_EQ(zt_GetCacheNodes(), 9u);

  zt_ClearCache();
  // Nodes made with a lift cycle of 1 are locked. ReleaseCache then finds nothing to free even at
  // ten nodes, and the locked weight is not counted as permanent.
  zt_CacheLiftCycle = 1;  // locked nodes cannot be freed
  for (int size = 10; size < 20; size++) {
    use(dejavu_, size);
    ASSERT_EQ(look('x').err, 0);
  }
  EXPECT_EQ(zt_ReleaseCache(), 1);
  EXPECT_EQ(zt_GetCacheNodes(), 10u);
  EXPECT_EQ(zt_GetPermCacheWeight(), 0u);  // locked is not permanent
}

TEST_F(Glyphs, DeletingAFontDropsItsNodesWhateverTheirCount) {
  zt_ClearCache();
  zt_CacheLiftCycle = 255;
  use(nanum_, 20);
  ASSERT_EQ(look(0xAC00).err, 0);
  zt_CacheLiftCycle = 0;
  use(dejavu_, 20);
  ASSERT_EQ(look('a').err, 0);
  // Only DejaVu's node is non-permanent here, so this difference is the weight that should remain
  // after the deletion.
  const unsigned long dejavuWeight = zt_GetCacheWeight() - zt_GetPermCacheWeight();
  // The deletion also removes Nanum's permanent node, leaving DejaVu's single node.
  zt_DeleteFont(nanum_);
  EXPECT_EQ(zt_GetCacheNodes(), 1u);
  EXPECT_EQ(zt_GetPermCacheWeight(), 0u);
  EXPECT_EQ(zt_GetCacheWeight(), dejavuWeight);
}

TEST_F(Glyphs, StartWhileRunningKeepsTheRegistryAndEmptiesTheCaches) {
  ASSERT_EQ(look('A').err, 0);
  // Starting the engine again while it runs keeps both fonts installed but empties the cache.
  ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
  EXPECT_EQ(zt_GetCacheNodes(), 0u);
  ztFont* fonts = nullptr;
  EXPECT_EQ(zt_GetFontList(&fonts), 2);
  use(nanum_, 22);
  EXPECT_EQ(look(0xAC00).err, 0);
}

TEST(GlyphKeys, LoadFlags) {
  struct Case {
    int antialias, hint;
    unsigned embedded;
    unsigned flags;
  } cases[] = {
      {1, 0, 1, 0x200 | 0x10000}, {1, 1, 1, 0x200},          {1, 2, 1, 0x200 | 0x30000},
      {1, 3, 1, 0x200 | 0x30000}, {1, 4, 1, 0x200 | 0x40000}, {1, -1, 1, 0x200 | 0x40000},
      {1, 0, 0, 0x200 | 0x10000 | 0x8},
      // Monochrome: FreeType's monochrome target, whatever the hint mode.
      {0, 0, 1, 0x200 | 0x20000}, {0, 2, 1, 0x200 | 0x20000}, {0, 4, 0, 0x200 | 0x20000 | 0x8},
  };
  for (const Case& c : cases) {
    zt_antialias = c.antialias;
    zt_hint_mode = c.hint;
    zt_embedded_bitmap = c.embedded;
    set_load_flags();
    EXPECT_EQ(zt_image_type.loadFlags, c.flags) << c.antialias << c.hint << c.embedded;
    // set_load_flags copies zt_antialias into zt_antialiase.
    EXPECT_EQ(zt_antialiase, c.antialias);
  }
  // This test uses no fixture, so it restores the defaults itself for the tests that follow.
  zt_antialias = 1;
  zt_hint_mode = 2;
  zt_embedded_bitmap = 1;
  set_load_flags();
}

TEST(GlyphKeys, EffectKey) {
  struct Case {
    int angle;
    unsigned attribute, value, key;
  } cases[] = {
      {0, 0, 0, 0},
      {90, 0, 0, 90},
      {-90, 0, 0, 270},  // the same turn as 270
      {256, ZT_ATTR_OUTLINE, 0, 256 | 0x04000000},  // never read as an outline value
      {360, 0, 0, 0},
      {0, ZT_ATTR_BOLD, 0, 0x01000000},
      {0, ZT_ATTR_ITALIC, 0, 0x02000000},
      {0, ZT_ATTR_OUTLINE, 0x1234, 0x04000000 | 0x34 << 16},
      {0, ZT_ATTR_BLUR3, 0, ZT_KEY_BLUR3},
      {0, ZT_ATTR_BLUR5, 0, 0x20000000},
      {0, ZT_ATTR_SEMIBOLD, 0, 0x08000000},
      {0, ZT_ATTR_0x100, 0x7F, 0x40000000 | 0x7F << 16},
      {0, ZT_ATTR_BACKSLANT, 0, 0x80000000},
      {0, ZT_ATTR_GRADATION | ZT_ATTR_0x80 | ZT_ATTR_UNDERLINE | ZT_ATTR_STRIKE | ZT_ATTR_OVERLINE,
       0xFFFFFF, 0},
      {180, ZT_ATTR_BOLD | ZT_ATTR_ITALIC, 0, 180 | 0x03000000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zt_effect_key(c.angle, c.attribute, c.value), c.key) << c.angle << " " << c.attribute;
  // The 3x3 blur has a bit of its own.
  const unsigned others = 0x01000000 | 0x02000000 | 0x04000000 | 0x08000000 | 0x20000000 |
                          0x40000000 | 0x80000000 | 0xFF0000 | 0x1FF;
  EXPECT_EQ(ZT_KEY_BLUR3 & others, 0u);
}

}  // namespace

namespace {

// Fails the next acquisition it is armed for, then serves from the heap.
int g_failAcquisitions = 0;
// This is installed through bectl as the pool's acquisition function. While armed it returns null
// and disarms itself; otherwise it acquires from bmalloc.
void* flaky_acquire(bufsize size) {
  if (g_failAcquisitions > 0) {
    g_failAcquisitions--;
    return nullptr;
  }
  return bmalloc(size);
}

}  // namespace

// Memory runs out while a cached outline is being rendered: the policy
// lowers the budget below the node's weight, yet the node being read stays.
TEST(GlyphPressure, NodeBeingRenderedSurvivesTheOutOfMemoryPolicy) {
  // One compression step of 0x10000 leaves a budget of 0x40, far below the weight of a 512-pixel
  // outline node.
  ASSERT_EQ(zt_InitFontEngine(0, 0x20040), 0);  // a budget of 0x10040: one step leaves 0x40
  ASSERT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 0), 0);
  ztFont* fonts = nullptr;
  ASSERT_EQ(zt_GetFontList(&fonts), 1);
  zt_antialias = 1;
  zt_hint_mode = 0;
  set_image_face(fonts[0]);
  set_image_size(512, 512);
  set_load_flags();
  set_image_effect(0, ZT_DESIGN_KEY);

  auto render = [](Ink* ink, int* advance) {
    ztGlyphBitmap bm{};
    int left = 0, top = 0, ay = 0;
    FT_Glyph toFree = nullptr;
    FT_Error err = load_glyph_bitmap(lookup_char_index('A'), &bm, &left, &top, advance, &ay, &toFree);
    if (err == 0) *ink = ink_of(bm.buffer, bm.rows, bm.width, bm.pitch, false, left, top);
    done_glyph(toFree);
    return err;
  };
  Ink before, after;
  int advanceBefore = 0, advanceAfter = 0;
  ASSERT_EQ(render(&before, &advanceBefore), 0);  // the outline enters the image cache
  ASSERT_FALSE(before.empty());

  // Every byte of the pool taken, and the next acquisition fails.
  std::vector<void*> filler;
  // A null acquisition function stops the pool from growing. The loop then takes the largest free
  // block, less its header, until bstats reports no free block.
  bectl(nullptr, nullptr, bfree, zt_bmalloc_inc_size);
  for (;;) {
    bufsize alloc, peak, totalFree, largest;
    long gets, rels;
    bstats(&alloc, &peak, &totalFree, &largest, &gets, &rels);
    if (largest < 0) break;
    filler.push_back(bget(largest - BGET_HEADER));
    ASSERT_NE(filler.back(), nullptr);
  }
  // With the pool full, the next rendering must acquire more memory. That first acquisition fails
  // and triggers the out-of-memory policy.
  bectl(nullptr, flaky_acquire, bfree, zt_bmalloc_inc_size);
  g_failAcquisitions = 1;
  // The rendering still succeeds and the armed failure is used up. The node being read stays, even
  // though the policy cut the budget below its weight.
  EXPECT_EQ(render(&after, &advanceAfter), 0);
  EXPECT_EQ(g_failAcquisitions, 0);
  EXPECT_EQ(zt_cache_max_weight(), 0x40u);  // the policy ran
  EXPECT_EQ(after, before);
  EXPECT_EQ(advanceAfter, advanceBefore);
  EXPECT_EQ(zt_GetCacheNodes(), 1u);  // kept while read; later compressions may take it

  // bmalloc acquisition is restored before the filler is released and the engine is stopped, so
  // later allocations do not go through the flaky function.
  bectl(nullptr, bmalloc, bfree, zt_bmalloc_inc_size);
  for (void* p : filler) brel(p);
  zt_TermFontEngine();
}
