// Text drawing: argument checks, the five encodings, placement against
// FreeType's own rendering, advances, decorations, screen angles, rotation,
// and that no drawing ever leaves its buffer.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>

#include "draw_fixture.h"

using namespace drawtest;

namespace {

// Fixture for every test below; the fonts nanum, dejavu and gulim, the path constants and the
// drawing globals are used directly through Engine and the drawtest helpers.
class Text : public Engine {};

// Measures only: with a null target zt_DrawText returns the line width in pixels instead of the
// character count it returns when drawing, and colour, attribute and the advance array are all
// left zero or null; width and height both take size.
int measure(ztFont font, const std::string& s, int size = 20, int encoding = ZT_ENC_UTF8)
{
  return zt_DrawText(nullptr, font, 0, 0, size, size, u8(s), len(s), encoding, 0, 0, 0, nullptr);
}

// FreeType opened on its own, for reference glyphs and indices.
struct RefFace {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // Sets the same square pixel size the tests pass to the engine, so FreeType's metrics, bitmaps
  // and advances compare directly with the engine's.
  explicit RefFace(const char* path, int px)
  {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, path, 0, &face);
    FT_Set_Pixel_Sizes(face, px, px);
  }
  // The face belongs to the library, so it is released first.
  ~RefFace()
  {
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
};

// The table fixes the order of refusals: with a null font and an empty text the font's -5 wins;
// zero width or height gives -6; a text whose first byte is 0 gives -7 even with length 0 or an
// unknown encoding; only after that are a zero or negative length, an unknown encoding or a null
// text refused with -8.
TEST_F(Text, ArgumentChecksComeFirstAndInOrder)
{
  const unsigned char empty[] = {0, 'A'};
  const unsigned char ab[] = {'A', 'B'};
  struct Case {
    ztFont font;
    int w, h;
    const unsigned char* text;
    int length, encoding, expected;
  } cases[] = {
      {nullptr, 0, 0, empty, 0, ZT_ENC_EUCKR, -5},  // the font is checked first
      {nanum, 0, 20, ab, 2, ZT_ENC_UTF8, -6},
      {nanum, 20, 0, ab, 2, ZT_ENC_UTF8, -6},
      {nanum, 20, 20, empty, 0, ZT_ENC_EUCKR, -7},  // before the length
      {nanum, 20, 20, empty, 2, 301, -7},
      {nanum, 20, 20, ab, 0, ZT_ENC_UTF8, -8},
      {nanum, 20, 20, ab, -3, ZT_ENC_UTF16LE, -8},
      {nanum, 20, 20, ab, 2, 301, -8},  // unknown encodings end at once
      {nanum, 20, 20, ab, 2, 7, -8},
      {nanum, 20, 20, nullptr, 2, ZT_ENC_UTF8, -8},
  };
  for (const Case& c : cases) {
    // Each case runs both measuring and drawing, so the order of the checks must not depend on
    // whether a target was given.
    for (bool withTarget : {false, true}) {
      Canvas cv(40, 40);
      // A sentinel in zt_Attribute shows that a refused call has not stored the attribute 0x1000
      // it was given.
      zt_Attribute = 0x5A5A;
      int r = zt_DrawText(withTarget ? &cv.t : nullptr, c.font, 5, 5, c.w, c.h, c.text, c.length,
                          c.encoding, 0x00FFFFFF, 0x1000, 0, nullptr);
      EXPECT_EQ(r, c.expected) << c.encoding << " " << c.length;
      EXPECT_EQ(zt_Attribute, 0x5A5Au);  // nothing changed before the refusal
      // A refused call must also leave the canvas with no counted pixels.
      EXPECT_EQ(cv.count(), 0);
    }
  }
}

// The UTF-16LE drawing is the reference; each other encoding of the same six characters must
// return the same count and give identical pixels.
TEST_F(Text, TheFiveEncodingsDrawIdenticalPixels)
{
  const std::string s = "Ab \xED\x95\x9C\xEA\xB8\x80!";  // "Ab 한글!"
  std::vector<unsigned char> u16 = utf16le(s), be = ucs2be(s), ks = euckr(s), gi;
  RefFace ref(kNanum, 24);
  // Glyph-index text is built from FreeType's own cmap lookups, two bytes per glyph, low byte
  // first; its length is a byte count, while UTF-16 and UCS-2 lengths count units.
  for (unsigned c : codepoints(s)) {
    FT_UInt g = FT_Get_Char_Index(ref.face, c);
    gi.push_back((unsigned char)(g & 0xFF));
    gi.push_back((unsigned char)(g >> 8));
  }
  Canvas base(200, 40);
  // With a target the result is the number of characters drawn: A, b, space, two syllables and '!'
  // make 6.
  ASSERT_EQ(zt_DrawText(&base.t, nanum, 2, 4, 24, 24, u16.data(), (int)u16.size() / 2,
                        ZT_ENC_UTF16LE, 0x00FFFFFF, 0, 0, nullptr),
            6);
  // More than 100 lit pixels keeps every case from passing merely because nothing was drawn.
  ASSERT_GT(base.count(), 100);
  struct Case {
    const char* name;
    const unsigned char* text;
    int length, encoding;
  } cases[] = {
      {"UTF-8", u8(s), len(s), ZT_ENC_UTF8},
      {"EUC-KR", ks.data(), (int)ks.size(), ZT_ENC_EUCKR},
      {"UCS-2", be.data(), (int)be.size() / 2, ZT_ENC_UCS2BE},
      {"glyph indices", gi.data(), (int)gi.size(), ZT_ENC_GLYPH_INDEX},
  };
  for (const Case& c : cases) {
    Canvas cv(200, 40);
    EXPECT_EQ(zt_DrawText(&cv.t, nanum, 2, 4, 24, 24, c.text, c.length, c.encoding, 0x00FFFFFF, 0,
                          0, nullptr),
              6)
        << c.name;
    EXPECT_TRUE(cv.same(base)) << c.name;
  }
}

// Rebuilds the expected image from FreeType directly with the load flags used below (light target,
// forced autohint, own advance width), so any change of hinting or placement in the engine shows
// up as differing pixels.
TEST_F(Text, GlyphsOnAnEmptyBufferMatchFreeTypesOwnBitmaps)
{
  struct Case {
    const char* path;
    ztFont* font;
    std::string text;
    int size;
  } cases[] = {
      {kNanum, &nanum, "Hello \xED\x95\x9C\xEA\xB8\x80", 24},
      {kDejaVu, &dejavu, "Type 42, ok", 19},
  };
  for (const Case& c : cases) {
    const int x = 3, y = 5;
    Canvas ours(260, 50);
    zt_DrawText(&ours.t, *c.font, x, y, c.size, c.size, u8(c.text), len(c.text), ZT_ENC_UTF8,
                0x00FFFFFF, 0, 0, nullptr);

    // FreeType's bitmaps with the engine's one-pixel margin, placed at the
    // pen on the baseline and advanced by the rounded advance.
    RefFace ref(c.path, c.size);
    Canvas expect(260, 50);
    int pen = x;
    // FT_MulDiv rounds a * b / c, so an ascender of 1800 units in a 2048-unit em at 24 px gives
    // 21, and y 5 then puts the baseline on row 26.
    const int baseline = y + (int)FT_MulDiv(ref.face->ascender, c.size, ref.face->units_per_EM);
    for (unsigned cp : codepoints(c.text)) {
      FT_UInt g = FT_Get_Char_Index(ref.face, cp);
      ASSERT_EQ(FT_Load_Glyph(ref.face, g,
                              FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_TARGET_LIGHT |
                                  FT_LOAD_FORCE_AUTOHINT),
                0);
      ASSERT_EQ(FT_Render_Glyph(ref.face->glyph, FT_RENDER_MODE_LIGHT), 0);
      const FT_GlyphSlot slot = ref.face->glyph;
      // x0 and y0 are the bitmap's top left moved up and left by the one-pixel margin; the + 1
      // below takes the margin off again, so the net placement is FreeType's bitmap_left and
      // bitmap_top.
      const int x0 = pen + slot->bitmap_left - 1, y0 = baseline - slot->bitmap_top - 1;
      for (unsigned r = 0; r < slot->bitmap.rows; ++r)
        for (unsigned col = 0; col < slot->bitmap.width; ++col) {
          unsigned v = slot->bitmap.buffer[r * slot->bitmap.pitch + col];
          if (!v)
            continue;
          int px = x0 + 1 + (int)col, py = y0 + 1 + (int)r;
          ASSERT_TRUE(px >= 0 && px < expect.w() && py >= 0 && py < expect.h());
          // Reference pixels are copied, not blended, so overlapping glyphs would make the
          // expectation ambiguous; such texts are refused instead of modelling the blend.
          ASSERT_EQ(expect.at(px, py), 0u) << "reference glyphs overlap; pick another text";
          // Coverage goes in the top byte over white, the 0x00FFFFFF colour the engine was given;
          // a coverage of 0x80 gives 0x80FFFFFF.
          uint32_t pixel = v << 24 | 0xFFFFFF;
          std::memcpy(expect.px.get() + (size_t)py * expect.t.pitch + px * 4, &pixel, 4);
        }
      // Advances are 26.6 fixed point; adding 32 before the shift rounds to the nearest pixel, so
      // 13.5 px (864) becomes 14 and 13.4 px (858) becomes 13.
      pen += (int)((slot->advance.x + 32) >> 6);
    }
    ASSERT_GT(expect.count(), 100);
    // Only the first five differing pixels are reported; each of those already fails the test
    // through ADD_FAILURE.
    int diffs = 0;
    for (int py = 0; py < ours.h(); ++py)
      for (int px = 0; px < ours.w(); ++px)
        if (ours.at(px, py) != expect.at(px, py) && diffs++ < 5)
          ADD_FAILURE() << c.text << " differs at " << px << "," << py << std::hex << ": 0x"
                        << ours.at(px, py) << " vs 0x" << expect.at(px, py);
  }
}

TEST_F(Text, MeasuringSumsTheAdvancesScaledPerMille)
{
  const std::string s = "AB\xEA\xB0\x80";  // "AB가"
  // One slot per byte: each advance is written at the slot of the character's last byte, so 'A',
  // 'B' and the three-byte syllable land in slots 0, 1 and 4, while 2 and 3 stay 0.
  int adv[5] = {0, 0, 0, 0, 0};
  const int width =
      zt_DrawText(nullptr, nanum, 0, 0, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0, 0, 0, adv);
  RefFace ref(kNanum, 20);
  int expected[3];
  unsigned cps[3] = {'A', 'B', 0xAC00};
  for (int i = 0; i < 3; ++i) {
    FT_Load_Glyph(ref.face, FT_Get_Char_Index(ref.face, cps[i]),
                  FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_TARGET_LIGHT | FT_LOAD_FORCE_AUTOHINT);
    expected[i] = (int)((ref.face->glyph->advance.x + 32) >> 6);
  }
  EXPECT_EQ(adv[0], expected[0]);
  EXPECT_EQ(adv[1], expected[1]);
  EXPECT_EQ(adv[4], expected[2]);
  EXPECT_EQ(width, expected[0] + expected[1] + expected[2]);

  // Character spacing is per mille, set separately for ASCII and for other characters, and each
  // advance is scaled by integer division: at 333 an advance of 12 becomes 12 * 333 / 1000 = 3.
  struct Case {
    int ascii, other;
  } spaces[] = {{500, 1000}, {1000, 500}, {333, 1500}};
  for (const Case& c : spaces) {
    zt_SetCharSpace(c.ascii, c.other);
    int a[5] = {0, 0, 0, 0, 0};
    int wdt = zt_DrawText(nullptr, nanum, 0, 0, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0, 0, 0, a);
    EXPECT_EQ(a[0], expected[0] * c.ascii / 1000);
    EXPECT_EQ(a[1], expected[1] * c.ascii / 1000);
    EXPECT_EQ(a[4], expected[2] * c.other / 1000);
    // The width is the sum of the scaled advances, so the rounding losses of each character add up
    // rather than being taken once on the total.
    EXPECT_EQ(wdt, a[0] + a[1] + a[4]);
  }
}

TEST_F(Text, AdvancesGoToTheSlotOfEachCharactersLastByte)
{
  const int kUntouched = -7777;
  // Slots are listed per byte even where the length counts two-byte units: UTF-16 and UCS-2 have
  // length 2 but four slots, and each unit's advance lands on its second byte, slots 1 and 3; the
  // two-byte EUC-KR character uses slot 2.
  struct Case {
    const char* name;
    std::vector<unsigned char> text;
    int length, encoding;
    std::vector<bool> written;  // per byte slot
  } cases[] = {
      {"EUC-KR", {'A', 0xB0, 0xA1, 'B'}, 4, ZT_ENC_EUCKR, {true, false, true, true}},
      {"UTF-8", {'A', 0xEA, 0xB0, 0x80}, 4, ZT_ENC_UTF8, {true, false, false, true}},
      {"UTF-16", {'A', 0, 0x00, 0xAC}, 2, ZT_ENC_UTF16LE, {false, true, false, true}},
      {"UCS-2", {0, 'A', 0xAC, 0x00}, 2, ZT_ENC_UCS2BE, {false, true, false, true}},
  };
  for (const Case& c : cases) {
    // Exactly one slot per byte: a write beyond it is caught by ASan.
    std::unique_ptr<int[]> slots(new int[c.written.size()]);
    // Unwritten slots keep the sentinel, so written and unwritten slots can be told apart
    // afterwards.
    std::fill(slots.get(), slots.get() + c.written.size(), kUntouched);
    int w = zt_DrawText(nullptr, nanum, 0, 0, 20, 20, c.text.data(), c.length, c.encoding, 0, 0, 0,
                        slots.get());
    int sum = 0;
    for (size_t i = 0; i < c.written.size(); ++i) {
      EXPECT_EQ(slots[i] != kUntouched, c.written[i]) << c.name << " slot " << i;
      if (slots[i] != kUntouched)
        sum += slots[i];
    }
    // The written advances must add up to the returned width, so no advance is lost or written
    // twice.
    EXPECT_EQ(sum, w) << c.name;
  }
}

TEST_F(Text, EachEncodingEndsWhereItShould)
{
  const int ab = measure(nanum, "AB"), abc = measure(nanum, "ABC");
  ASSERT_GT(abc, ab);
  const unsigned char abcd16[] = {'A', 0, 'B', 0, 'C', 0, 'D', 0};
  const unsigned char ab0c16[] = {'A', 0, 'B', 0, 0, 0, 'C', 0};
  const unsigned char a80b16[] = {'A', 0, 0x80, 0, 'B', 0};
  // In UTF-16, 0x80 is an ordinary code point, so this width of three characters is the reference
  // for the EUC-KR 0x80 case, which must likewise draw three.
  const int a80b = zt_DrawText(nullptr, nanum, 0, 0, 20, 20, a80b16, 3, ZT_ENC_UTF16LE, 0, 0, 0, nullptr);
  ASSERT_GT(a80b, ab);
  // NUL, CR and LF each end EUC-KR text after 'AB'; in UTF-8 only NUL ends it and CR and LF each
  // draw as a space; UTF-16 stops at its unit count or at a zero unit, whichever comes first.
  struct Case {
    const char* name;
    std::vector<unsigned char> text;
    int length, encoding, width;
  } cases[] = {
      {"EUC-KR NUL", {'A', 'B', 0, 'C'}, 4, ZT_ENC_EUCKR, ab},
      {"EUC-KR CR", {'A', 'B', 13, 'C'}, 4, ZT_ENC_EUCKR, ab},
      {"EUC-KR LF", {'A', 'B', 10, 'C'}, 4, ZT_ENC_EUCKR, ab},
      {"UTF-8 NUL", {'A', 'B', 0, 'C'}, 4, ZT_ENC_UTF8, ab},
      {"UTF-8 CR LF as spaces", {'A', 13, 10, 'B'}, 4, ZT_ENC_UTF8, measure(nanum, "A  B")},
      {"UTF-16 length in units", {abcd16, abcd16 + 8}, 3, ZT_ENC_UTF16LE, abc},
      {"UTF-16 NUL", {ab0c16, ab0c16 + 8}, 4, ZT_ENC_UTF16LE, ab},
      // 0x80 is still a one-byte character, not the lead of a pair.
      {"EUC-KR 0x80", {'A', 0x80, 'B'}, 3, ZT_ENC_EUCKR, a80b},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zt_DrawText(nullptr, nanum, 0, 0, 20, 20, c.text.data(), c.length, c.encoding, 0, 0, 0,
                          nullptr),
              c.width)
        << c.name;

  // Glyph indices count bytes: a length of 4 draws two glyphs.
  RefFace ref(kNanum, 20);
  // The six bytes hold three glyphs, low byte first, but length 4 takes only A and B, so the drawn
  // count is 2 and the measured width equals that of 'AB'.
  FT_UInt a = FT_Get_Char_Index(ref.face, 'A'), b = FT_Get_Char_Index(ref.face, 'B');
  const unsigned char gi[] = {(unsigned char)a, (unsigned char)(a >> 8), (unsigned char)b,
                              (unsigned char)(b >> 8), (unsigned char)a, (unsigned char)(a >> 8)};
  Canvas cv(100, 40);
  EXPECT_EQ(zt_DrawText(&cv.t, nanum, 0, 0, 20, 20, gi, 4, ZT_ENC_GLYPH_INDEX, 0x00FFFFFF, 0, 0,
                        nullptr),
            2);
  EXPECT_EQ(zt_DrawText(nullptr, nanum, 0, 0, 20, 20, gi, 4, ZT_ENC_GLYPH_INDEX, 0, 0, 0, nullptr), ab);
}

TEST_F(Text, DecodersNeverReadPastTheLength)
{
  const int a = measure(nanum, "A");
  struct Case {
    const char* name;
    std::vector<unsigned char> text;
    int encoding;
  } cases[] = {
      {"UTF-8 cut three-byte", {'A', 0xEA, 0xB0}, ZT_ENC_UTF8},
      {"UTF-8 cut four-byte", {'A', 0xF0, 0x9F, 0x98}, ZT_ENC_UTF8},
      {"UTF-8 cut two-byte", {'A', 0xC3}, ZT_ENC_UTF8},
      {"EUC-KR cut lead", {'A', 0xB0}, ZT_ENC_EUCKR},
      {"glyph index odd", {'$', 0, 7}, ZT_ENC_GLYPH_INDEX},
  };
  for (const Case& c : cases) {
    // An exactly sized copy: reading beyond it is caught by ASan.
    std::unique_ptr<unsigned char[]> text(new unsigned char[c.text.size()]);
    std::memcpy(text.get(), c.text.data(), c.text.size());
    int w = zt_DrawText(nullptr, nanum, 0, 0, 20, 20, text.get(), (int)c.text.size(), c.encoding, 0,
                        0, 0, nullptr);
    // A cut multi-byte character is dropped, leaving only the width of 'A'; for the odd
    // glyph-index length only a positive width from the first whole pair is required.
    if (c.encoding != ZT_ENC_GLYPH_INDEX)
      EXPECT_EQ(w, a) << c.name;  // the cut character is dropped
    else
      EXPECT_GT(w, 0) << c.name;
  }
}

TEST_F(Text, Utf8BeyondTheBasicPlaneIsNotDefinedRatherThanFolded)
{
  // U+1AC00 would fold onto U+AC00 and U+10000 onto the terminating 0.
  const std::string folded = "\xF0\x9A\xB0\x80", hangul = "\xEA\xB0\x80", unmapped = "\xEF\xBF\xBF";
  auto draw = [&](const std::string& s) {
    auto cv = std::make_unique<Canvas>(60, 40);
    zt_DrawText(&cv->t, nanum, 2, 2, 24, 24, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
    return cv;
  };
  // f must match the unmapped U+FFFF drawing, so a code point above the basic plane is drawn as
  // not defined, and it must differ from the Hangul syllable it would fold onto.
  auto f = draw(folded), h = draw(hangul), u = draw(unmapped);
  EXPECT_FALSE(f->same(*h));
  EXPECT_TRUE(f->same(*u));
  // U+10000 must not end the line the way a folded 0 would: 'A', it and 'B' together must measure
  // wider than 'AB'.
  EXPECT_GT(measure(nanum, "A\xF0\x90\x80\x80" "B"), measure(nanum, "AB"));
}

TEST_F(Text, CjkIdeographsAdvanceByTheGlyphWidth)
{
  const std::string s = "\xE4\xB8\x80";  // U+4E00
  // With width 30 and height 24 the ideograph advances by the requested width, both in the
  // returned width and in the advance written at the slot of its last byte.
  EXPECT_EQ(zt_DrawText(nullptr, nanum, 0, 0, 30, 24, u8(s), len(s), ZT_ENC_UTF8, 0, 0, 0, nullptr), 30);
  int adv[3] = {0, 0, 0};
  Canvas cv(60, 40);
  zt_DrawText(&cv.t, nanum, 0, 0, 30, 24, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, adv);
  EXPECT_EQ(adv[2], 30);

  // Measuring looks every ideograph up as U+4DF0: the ink box of the
  // measured line is that glyph's, not the one drawn.
  const std::string stand = "\xE4\xB7\xB0";  // U+4DF0
  // Each box is read right after the measure or draw it belongs to, since zt_GetTextBBOX takes no
  // arguments naming the call.
  auto box = [](std::vector<int>& b) { zt_GetTextBBOX(&b[0], &b[1], &b[2], &b[3]); };
  std::vector<int> measured(4), standIn(4), drawn(4);
  zt_DrawText(nullptr, nanum, 0, 0, 30, 24, u8(s), len(s), ZT_ENC_UTF8, 0, 0, 0, nullptr);
  box(measured);
  zt_DrawText(nullptr, nanum, 0, 0, 30, 24, u8(stand), len(stand), ZT_ENC_UTF8, 0, 0, 0, nullptr);
  box(standIn);
  Canvas big(200, 200);
  zt_DrawText(&big.t, nanum, 0, 0, 30, 24, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  box(drawn);
  EXPECT_EQ(measured, standIn);
  EXPECT_NE(measured, drawn);
}

TEST_F(Text, KeepHeightModesConvertTheLineHeightToTheEmSize)
{
  // NanumGothic: ascender - descender is 1.15 em, so a 24-pixel line is a
  // 21-pixel em (rounded).
  const int em = (int)FT_MulDiv(nanum->unitsPerEM, 24, nanum->ascender - nanum->descender);
  ASSERT_EQ(em, 21);
  const std::string s = "Hg\xEA\xB0\x80";
  struct Case {
    int mode, w, h, plainW, plainH;
  } cases[] = {{1, 24, 24, em, em}, {2, 30, 24, 30, em}, {3, 24, 24, 24, 24}};
  for (const Case& c : cases) {
    Canvas kept(120, 40), plain(120, 40);
    zt_SetKeepHeightFlag(c.mode);
    EXPECT_EQ(zt_GetKeepHeightFlag(), c.mode);
    zt_DrawText(&kept.t, nanum, 1, 1, c.w, c.h, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
    // The flag is global, so it is cleared before the plain draw and stays 0 after the loop.
    zt_SetKeepHeightFlag(0);
    zt_DrawText(&plain.t, nanum, 1, 1, c.plainW, c.plainH, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0,
                0, nullptr);
    EXPECT_TRUE(kept.same(plain)) << c.mode;
  }
}

TEST_F(Text, BaselineOptionsPlaceTheLine)
{
  const std::string s = "Hx";
  Canvas top(80, 60);
  zt_DrawText(&top.t, nanum, 0, 10, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  // asc is the scaled, rounded ascender, the distance from the line's top to its baseline at size
  // 20.
  const int asc = (int)FT_MulDiv(nanum->ascender, 20, nanum->unitsPerEM);
  struct Case {
    int flash, offset, y;
  } cases[] = {{1, 0, 10 + asc}, {0, 7, 10 + asc - 7}};
  for (const Case& c : cases) {
    zt_SetFlashText(c.flash);
    if (c.offset) {
      EXPECT_EQ(zt_SetBaseLineText(c.offset), 1);
    }
    Canvas cv(80, 60);
    zt_DrawText(&cv.t, nanum, 0, c.y, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
    EXPECT_TRUE(cv.same(top)) << c.flash << " " << c.offset;
    // Setting 0 returns 0 and clears the offset, and the flash flag is cleared as well, so the
    // next case starts from top placement.
    EXPECT_EQ(zt_SetBaseLineText(0), 0);
    zt_SetFlashText(0);
  }
}

TEST_F(Text, MonochromeFormatsGetNeitherEffectsNorDecorations)
{
  const std::string s = "Ab";
  Canvas plain(60, 40, 16, ZT_PF_MONO16), styled(60, 40, 16, ZT_PF_MONO16);
  zt_DrawText(&plain.t, nanum, 2, 2, 24, 24, u8(s), len(s), ZT_ENC_UTF8, 0x00FF1234, 0, 0, nullptr);
  zt_DrawText(&styled.t, nanum, 2, 2, 24, 24, u8(s), len(s), ZT_ENC_UTF8, 0x00FF1234,
              ZT_ATTR_BOLD | ZT_ATTR_OUTLINE | ZT_ATTR_UNDERLINE | ZT_ATTR_OVERLINE, 4, nullptr);
  // Bold, outline, underline and overline, with a nonzero value, must all be ignored on this
  // format: the styled result equals the plain one pixel for pixel.
  EXPECT_TRUE(styled.same(plain));
  EXPECT_GT(plain.count(), 20);
  // Each pixel is either untouched or the low 16 bits of the colour, 0x1234, with no coverage
  // values in between.
  for (int y = 0; y < plain.h(); ++y)
    for (int x = 0; x < plain.w(); ++x)
      ASSERT_TRUE(plain.at(x, y) == 0 || plain.at(x, y) == 0x1234u);
}

// Screen angle, then the rectangles of the background box and each decoration
// relative to the remapped origin (x, y), with line width W, line height L
// and M = L / 2.
struct Deco {
  int angle;
  int attribute;  // 0 for the background box
};
// Returns left, top, right and bottom with right and bottom exclusive; at 0 degrees with x 50, y
// 40, W 30 and L 21, the strike covers row 50 (40 + 10) from column 50 to 79, and the other angles
// place the same rectangles turned about (x, y).
std::vector<int> deco_rect(const Deco& d, int x, int y, int W, int L)
{
  const int M = L / 2;
  switch (d.angle) {
  case 0:
    switch (d.attribute) {
    case 0: return {x, y, x + W, y + L};
    case ZT_ATTR_UNDERLINE: return {x, y + L, x + W, y + L + 1};
    case ZT_ATTR_STRIKE: return {x, y + M, x + W, y + M + 1};
    // Any other attribute is treated as the overline.
    default: return {x, y - 1, x + W, y};
    }
  case 90:
    switch (d.attribute) {
    case 0: return {x - L, y, x, y + W};
    case ZT_ATTR_UNDERLINE: return {x - L - 1, y, x - L, y + W};
    case ZT_ATTR_STRIKE: return {x - M - 1, y, x - M, y + W};
    default: return {x - 1, y - 1, x, y - 1 + W};
    }
  case 180:
    switch (d.attribute) {
    case 0: return {x - W, y - L, x, y};
    case ZT_ATTR_UNDERLINE: return {x - W, y - L, x, y - L + 1};
    case ZT_ATTR_STRIKE: return {x - W, y - M, x, y - M + 1};
    default: return {x - W, y - 1, x, y};
    }
  default:
    switch (d.attribute) {
    case 0: return {x, y - W, x + L, y};
    case ZT_ATTR_UNDERLINE: return {x + L, y - W, x + L + 1, y};
    case ZT_ATTR_STRIKE: return {x + M, y - W, x + M + 1, y};
    default: return {x, y - 1 - W, x + 1, y - 1};
    }
  }
}

TEST_F(Text, BackgroundAndDecorationsFollowTheScreenAngle)
{
  const std::string s = "Hi";
  // Gulim: ascender - descender is one em. An odd L tells L / 2 from its
  // rounding up.
  const int size = 21, L = 21;
  // (ox, oy) is given unturned; the branches below give where that origin lands on the cw by ch
  // canvas for each angle, e.g. at 90 it becomes (120 - 40, 50) = (80, 50).
  const int ox = 50, oy = 40, cw = 120, ch = 100;
  for (int angle : {0, 90, 180, 270}) {
    int x = ox, y = oy;
    if (angle == 90) { x = cw - oy; y = ox; }
    if (angle == 180) { x = cw - ox; y = ch - oy; }
    if (angle == 270) { x = oy; y = ch - ox; }
    for (int attribute : {0, (int)ZT_ATTR_UNDERLINE, (int)ZT_ATTR_STRIKE, (int)ZT_ATTR_OVERLINE}) {
      Canvas bare(cw, ch), deco(cw, ch);
      bare.t.screenAngle = deco.t.screenAngle = angle;
      const uint32_t colour = 0x00112233, bk = 0x00C0FFEE;
      zt_DrawText(&bare.t, gulim, ox, oy, size, size, u8(s), len(s), ZT_ENC_UTF8, colour, 0, 0, nullptr);
      // Measured after a draw: measuring renders as the last draw did.
      const int W = measure(gulim, s, size);
      ASSERT_GT(W, 0);
      // The background box is switched on only for attribute 0; the decoration cases draw lines
      // alone.
      zt_SetUseBkColor(attribute == 0);
      zt_SetBkColor(bk);
      zt_DrawText(&deco.t, gulim, ox, oy, size, size, u8(s), len(s), ZT_ENC_UTF8, colour, attribute, 0,
                  nullptr);
      zt_SetUseBkColor(0);
      std::vector<int> r = deco_rect({angle, attribute}, x, y, W, L);
      // inside counts the rectangle's pixels to check its area: a line covers W pixels and the box
      // W * L, e.g. 30 * 21 = 630.
      int inside = 0;
      for (int py = 0; py < ch; ++py)
        for (int px = 0; px < cw; ++px) {
          bool in = px >= r[0] && px < r[2] && py >= r[1] && py < r[3];
          inside += in;
          // Alpha 255 - TT at ARGB8888: the opaque line and box are opaque.
          uint32_t want = !in        ? bare.at(px, py)
                          : attribute ? 0xFF000000u | colour
                          : bare.at(px, py) ? deco.at(px, py)
                                            : 0xFF000000u | bk;
          ASSERT_EQ(deco.at(px, py), want) << angle << "/" << attribute << " at " << px << "," << py;
        }
      EXPECT_EQ(inside, attribute ? W : W * L) << angle << "/" << attribute;
    }
  }
}

// Text turned by 90 on an unturned screen, a screen angle of 45, and text at 30 must all draw
// neither box nor lines, though the background is on and all three lines are asked for.
TEST_F(Text, NoBoxesForTurnedTextOrOddScreenAngles)
{
  const std::string s = "Hi";
  struct Case {
    int screen, text;
  } cases[] = {{0, 90}, {45, 0}, {0, 30}};
  for (const Case& c : cases) {
    Canvas bare(120, 100), deco(120, 100);
    bare.t.screenAngle = deco.t.screenAngle = c.screen;
    bare.t.textAngle = deco.t.textAngle = c.text;
    zt_DrawText(&bare.t, gulim, 50, 40, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00112233, 0, 0, nullptr);
    zt_SetUseBkColor(1);
    zt_SetBkColor(0x00C0FFEE);
    zt_DrawText(&deco.t, gulim, 50, 40, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00112233,
                ZT_ATTR_UNDERLINE | ZT_ATTR_STRIKE | ZT_ATTR_OVERLINE, 0, nullptr);
    zt_SetUseBkColor(0);
    EXPECT_TRUE(deco.same(bare)) << c.screen << "/" << c.text;
    // The bare draw must still have ink, so two empty canvases cannot pass as equal.
    EXPECT_GT(bare.count(), 10);
  }
}

TEST_F(Text, ScreenAngleNinetyRemapsTheOriginAndTurnsTextDownwards)
{
  Canvas cv(960, 200);
  cv.t.screenAngle = 90;
  const std::string s = "ABCDEFG";
  EXPECT_EQ(zt_DrawText(&cv.t, nanum, 100, 50, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0,
                        0, nullptr),
            7);
  // Screen 90 with text 0 gives a combined rotation of 270 and turns the transform on, as in the
  // rotation table below.
  EXPECT_EQ(zt_RotateAngle, 270);
  EXPECT_EQ(zt_transform, 1);
  std::vector<int> ink = cv.ink();
  // Origin (100, 50) becomes (910, 100): the line runs down from row 100,
  // to the left of column 910.
  EXPECT_GE(ink[1], 95);
  EXPECT_LE(ink[2], 912);
  // Ink more than four times as tall as it is wide shows that the seven characters run vertically.
  EXPECT_GT(ink[3] - ink[1], 4 * (ink[2] - ink[0]));
}

TEST_F(Text, NinetyDegreeRotationTransposesTheInkBox)
{
  const std::string s = "L";
  Canvas flat(200, 200), turned(200, 200);
  zt_DrawText(&flat.t, dejavu, 80, 80, 40, 40, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  // Turning the text by 90 gives the same combined rotation, 270, as a screen angle of 90.
  zt_SetRotateTextAngle(&turned.t, 90);
  EXPECT_EQ(zt_RotateAngle, 270);
  zt_DrawText(&turned.t, dejavu, 80, 80, 40, 40, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  std::vector<int> a = flat.ink(), b = turned.ink();
  ASSERT_GE(a[0], 0);
  ASSERT_GE(b[0], 0);
  // A quarter turn must swap the ink box's width and height exactly, so the glyph is turned and
  // not rescaled.
  EXPECT_EQ(b[2] - b[0], a[3] - a[1]);
  EXPECT_EQ(b[3] - b[1], a[2] - a[0]);
  zt_SetRotateTextAngle(&turned.t, 0);
}

TEST_F(Text, RotationStateFollowsBothAngles)
{
  // The expected angle is 360 minus the sum of screen and text, and 0 when both are 0: 270 + 180
  // gives -90 and 300 + 300 gives -240, with no further reduction; in every case here transform is
  // 1 just when the angle is nonzero.
  struct Case {
    int screen, text, angle, transform;
  } cases[] = {{0, 0, 0, 0}, {90, 0, 270, 1}, {0, 90, 270, 1}, {180, 0, 180, 1},
               {270, 180, -90, 1}, {300, 300, -240, 1}, {360, 0, 0, 0}};
  for (const Case& c : cases) {
    ztTargetBuffer t{};
    t.screenAngle = c.screen;
    t.textAngle = c.text;
    zt_CalcRotateAngle(&t);
    EXPECT_EQ(zt_RotateAngle, c.angle) << c.screen << "+" << c.text;
    EXPECT_EQ(zt_transform, c.transform);
  }
  zt_SetRotateScreenAngle(nullptr, 90);  // nothing happens
  // transform is still 0 from the last case, 360 + 0.
  EXPECT_EQ(zt_transform, 0);
  int px = 10, py = 0;
  zt_RotatePoint(0, 0, &px, &py, 270);  // turned by 90 degrees
  EXPECT_EQ(px, 0);
  EXPECT_EQ(py, 10);
}

TEST_F(Text, ChangingATargetsScreenAngleEmptiesTheCacheOnce)
{
  const std::string s = "Cache me";
  Canvas cv(300, 300);
  auto precache = [&] {
    // The cycle is raised to 255 only around the precache, and the returned permanent cache weight
    // must be above zero for the checks below to mean anything.
    zt_CacheLiftCycle = 255;
    zt_PreCache(nanum, 20, 20, s.data(), len(s), ZT_ENC_UTF8, 0, 0);
    zt_CacheLiftCycle = 0;
    return zt_GetPermCacheWeight();
  };
  zt_ClearCache();
  ASSERT_GT(precache(), 0u);
  zt_DrawText(&cv.t, nanum, 10, 10, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  EXPECT_GT(zt_GetPermCacheWeight(), 0u);  // same angle: kept
  // The target's screen angle changes from the 0 of the last draw to 90, so the next draw must
  // empty the permanent cache.
  cv.t.screenAngle = 90;
  zt_DrawText(&cv.t, nanum, 10, 10, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  EXPECT_EQ(zt_GetPermCacheWeight(), 0u);  // changed: emptied
  zt_ClearCache();
  ASSERT_GT(precache(), 0u);
  // The angle is still 90 from the previous draw, so the cache is emptied only when the angle
  // changes, not on every draw at a nonzero angle.
  zt_DrawText(&cv.t, nanum, 10, 10, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  EXPECT_GT(zt_GetPermCacheWeight(), 0u);  // same angle again: kept
  zt_ClearCache();
}

TEST_F(Text, SettersStoreAndReturnTheirValues)
{
  EXPECT_EQ(zt_SetKerningFlag(1), 1);
  EXPECT_EQ(zt_GetKerningFlag(), 1);
  EXPECT_EQ(zt_SetKerningFlag(0), 0);
  EXPECT_EQ(zt_SetNotDefCharacter(0x25A1), 0x25A1);
  EXPECT_EQ(zt_SetFlashText(1), 1);
  EXPECT_EQ(zt_SetBaseLineText(0), 0);
  ztTargetBuffer t{};
  EXPECT_EQ(zt_SetScreenAngle(&t, 180), 180);
  EXPECT_EQ(zt_GetScreenAngle(&t), 180);
  EXPECT_EQ(zt_RotateAngle, 0);  // storing the angle alone computes nothing
}

TEST_F(Text, LayoutAloneChecksNothingAndDrawsNoBoxes)
{
  const std::string s = "Ab\xEA\xB0\x80";
  Canvas full(90, 40), alone(90, 40);
  EXPECT_EQ(zt_DrawText(&full.t, nanum, 3, 4, 22, 22, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0,
                        nullptr),
            3);
  zt_SetUseBkColor(1);
  zt_SetBkColor(0x00C0FFEE);
  // zt_DrawText_normal takes the same arguments but draws no background box and no lines even with
  // the box on and all three lines asked for, and it returns the same character count.
  EXPECT_EQ(zt_DrawText_normal(&alone.t, nanum, 3, 4, 22, 22, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF,
                               ZT_ATTR_UNDERLINE | ZT_ATTR_STRIKE | ZT_ATTR_OVERLINE, 0, nullptr),
            3);
  zt_SetUseBkColor(0);
  EXPECT_TRUE(alone.same(full));
  // A null font gives -1 here, not the -5 of zt_DrawText's checks.
  EXPECT_EQ(zt_DrawText_normal(&alone.t, nullptr, 3, 4, 22, 22, u8(s), len(s), ZT_ENC_UTF8, 0, 0, 0,
                               nullptr),
            -1);
  // No size check of its own: the caller's checks are the only ones.
  EXPECT_GT(zt_DrawText_normal(nullptr, nanum, 0, 0, 0, 22, u8(s), len(s), ZT_ENC_UTF8, 0, 0, 0,
                               nullptr),
            0);
}

TEST_F(Text, TargetsAndTheLayoutSetTheHintModeToLight)
{
  struct Case {
    int kind, before, after;
  } cases[] = {{2, 3, 0}, {0, 3, 3}, {1, 3, 3}};
  for (const Case& c : cases) {
    ztTargetBuffer t{};
    t.kind = (uint8_t)c.kind;
    zt_hint_mode = c.before;
    zt_SetDisplayType(&t, 20);
    EXPECT_EQ(zt_hint_mode, c.after) << c.kind;
  }
  zt_hint_mode = 1;
  // zt_Set_Target_Hints also sets mode 0, here from 1.
  zt_Set_Target_Hints('A', 0, 20);
  EXPECT_EQ(zt_hint_mode, 0);

  // Whatever mode was set, the layout draws every character light-hinted.
  const std::string s = "Hint \xED\x9E\x8C";
  Canvas light(120, 40);
  zt_DrawText(&light.t, nanum, 2, 2, 24, 24, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  for (int mode : {1, 2, 4}) {
    Canvas cv(120, 40);
    zt_hint_mode = mode;
    zt_DrawText(&cv.t, nanum, 2, 2, 24, 24, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
    EXPECT_TRUE(cv.same(light)) << mode;
    // Each draw leaves the hint mode at 0, whatever it was set to before.
    EXPECT_EQ(zt_hint_mode, 0);
  }
}

TEST_F(Text, NotDefinedCharactersUseTheNotDefCharacter)
{
  const std::string missing = "\xEF\xBF\xBF", box = "\xE2\x96\xA1";  // U+FFFF, U+25A1
  // 0x25A1 is stored as the fallback, so the unmapped U+FFFF must draw exactly like U+25A1 itself.
  zt_SetNotDefCharacter(0x25A1);
  Canvas a(60, 40), b(60, 40);
  zt_DrawText(&a.t, nanum, 2, 2, 24, 24, u8(missing), len(missing), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  zt_DrawText(&b.t, nanum, 2, 2, 24, 24, u8(box), len(box), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  EXPECT_TRUE(a.same(b));
  EXPECT_GT(a.count(), 10);
}

TEST_F(Text, ExtremeCoordinatesAndSpacingNeitherOverflowNorDraw)
{
  const std::string s = "AB\xEA\xB0\x80";
  Canvas cv(40, 40);
  // Coordinates at and near both int limits are drawn at every screen angle with underline and
  // italic, and the 40 by 40 canvas must stay empty.
  const int far[] = {INT_MIN, INT_MIN + 5, -1000000000, 1000000000, INT_MAX - 5, INT_MAX};
  for (int screen : {0, 90, 180, 270})
    for (int x : far)
      for (int y : far) {
        cv.t.screenAngle = screen;
        zt_DrawText(&cv.t, nanum, x, y, 20, 20, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF,
                    ZT_ATTR_UNDERLINE | ZT_ATTR_ITALIC, 0, nullptr);
      }
  EXPECT_EQ(cv.count(), 0);
  // At INT_MAX per mille the widths of 200 'W's would far exceed an int, so the width must stop at
  // INT_MAX.
  zt_SetCharSpace(INT_MAX, INT_MAX);
  EXPECT_EQ(measure(nanum, std::string(200, 'W')), INT_MAX);  // saturates
  // Restores unscaled spacing, 1000 per mille, because the setting is global.
  zt_SetCharSpace(1000, 1000);
}

// Every drawing entry point, on buffers exactly as large as their pixels,
// with a clip rectangle far larger than the buffer.
TEST_F(Text, EveryDrawingEntryPointStaysInsideItsBuffer)
{
  const std::string s = "W\xED\x95\x9C" "g|";
  // Four attribute sets covering bold, italic, all three lines, outline, both blurs, gradation,
  // semibold and backslant, each drawn with the same nonzero value 0x40A0A004.
  const int attrs[] = {0,
                       ZT_ATTR_BOLD | ZT_ATTR_ITALIC | ZT_ATTR_UNDERLINE | ZT_ATTR_STRIKE | ZT_ATTR_OVERLINE,
                       ZT_ATTR_OUTLINE | ZT_ATTR_BLUR5 | ZT_ATTR_BLUR3 | ZT_ATTR_GRADATION,
                       ZT_ATTR_SEMIBOLD | ZT_ATTR_BACKSLANT};
  // Each pixel format comes with the bit depth the canvas is built with.
  const int formats[][2] = {{ZT_PF_ARGB8888, 32}, {ZT_PF_RGB565, 16}, {ZT_PF_ALPHA8, 8},
                            {ZT_PF_MONO16, 16},   {ZT_PF_INTERP32, 32}, {ZT_PF_ABGR8888, 32}};
  const int screens[] = {0, 90, 180, 270};
  for (const auto& f : formats)
    for (int kind : {0, 1}) {
      Canvas cv(31, 17, f[1], f[0]);
      cv.t.kind = (uint8_t)kind;
      // The clip rectangle reaches far beyond the 31 by 17 buffer, so clipping cannot be what
      // keeps drawing inside it.
      zt_SetClipRect(&cv.t, -5000, -5000, 5000, 5000);
      zt_SetUseBkColor(1);
      zt_SetBkColor(0x00102030);
      for (int screen : screens)
        for (int a : attrs)
          for (int pos : {-12, 0, 9, 20}) {
            cv.t.screenAngle = screen;
            zt_DrawText(&cv.t, nanum, pos, pos - 4, 22, 22, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, a,
                        0x40A0A004, nullptr);
          }
      cv.t.screenAngle = 0;
      // One more draw with bold text turned by 33 degrees, an angle that is not a quarter turn.
      cv.t.textAngle = 33;
      zt_DrawText(&cv.t, nanum, 3, 3, 22, 22, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, ZT_ATTR_BOLD, 0,
                  nullptr);
      zt_SetUseBkColor(0);
      // The rectangle and frame calls also get coordinates beyond the buffer on every side.
      zt_DrawRectangle(&cv.t, -100, -100, 100, 100, 0x00FF00FF);
      zt_DrawFrameRect(&cv.t, -100, -100, 100, 100, 0x00FF00FF);
      // Some pixels must have been drawn, so staying inside the buffer cannot be met by drawing
      // nothing.
      EXPECT_GT(cv.count(), 0) << f[0];
    }
}

}  // namespace
