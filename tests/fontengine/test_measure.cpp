// Text measurement: widths, fitting byte counts, vertical metrics, the ink
// box, clip access, string images and character images.
#include "draw_fixture.h"

using namespace drawtest;

namespace {

class Measure : public Engine {};

int advance_of(ztFont font, const std::string& s, int size = 20)
{
  return zt_GetTextWidth(font, size, size, s.data(), len(s), ZT_ENC_UTF8, 0, 0);
}

TEST_F(Measure, WidthIsTheSameWithOrWithoutATarget)
{
  const std::string s = "Width \xEA\xB0\x80";
  const int w = advance_of(nanum, s);
  ASSERT_GT(w, 0);
  Canvas cv(10, 10);
  cv.t.screenAngle = 90;
  EXPECT_EQ(zt_GetTextWidthExt(&cv.t, nanum, 20, 20, s.data(), len(s), ZT_ENC_UTF8, 0, 0), w);
  EXPECT_EQ(zt_GetTextWidthExt(nullptr, nanum, 20, 20, s.data(), len(s), ZT_ENC_UTF8, 0, 0), w);
  EXPECT_EQ(cv.count(), 0);
  EXPECT_EQ(zt_GetTextWidth(nullptr, 20, 20, s.data(), len(s), ZT_ENC_UTF8, 0, 0), -5);
  EXPECT_EQ(zt_GetTextWidth(nanum, 20, 20, s.data(), 0, ZT_ENC_UTF8, 0, 0), -8);
}

TEST_F(Measure, TextBytesCountWholeCharactersThatFit)
{
  const std::string s = "ABCDE\nFG";
  const int a = advance_of(nanum, "A"), abc = advance_of(nanum, "ABC");
  ASSERT_GT(a, 1);
  struct Case {
    int maxWidth, expected;
  } cases[] = {
      {0, 0}, {-4, 0}, {a / 2, 0}, {a, 1}, {abc, 3}, {abc - 1, 2}, {100000, 5},  // stops at the line feed
  };
  for (const Case& c : cases)
    EXPECT_EQ(zt_GetTextBytes(c.maxWidth, nanum, 20, 20, s.data(), len(s), ZT_ENC_EUCKR, 0, 0),
              c.expected)
        << c.maxWidth;
  EXPECT_EQ(zt_GetTextBytes(100, nanum, 20, 20, s.data(), 0, ZT_ENC_EUCKR, 0, 0), 0);
  EXPECT_EQ(zt_GetTextBytes(100, nullptr, 20, 20, s.data(), len(s), ZT_ENC_EUCKR, 0, 0), 0);
}

TEST_F(Measure, HangulPairIsNeverSplit)
{
  const unsigned char pair[] = {0xB0, 0xA1, 0xB3, 0xAA};  // two syllables in EUC-KR
  const int one = zt_GetTextWidth(nanum, 20, 20, pair, 2, ZT_ENC_EUCKR, 0, 0);
  const int both = zt_GetTextWidth(nanum, 20, 20, pair, 4, ZT_ENC_EUCKR, 0, 0);
  ASSERT_GT(one, 0);
  struct Case {
    int maxWidth, expected;
  } cases[] = {{one - 1, 0}, {one, 2}, {both - 1, 2}, {both, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(zt_GetTextBytes(c.maxWidth, nanum, 20, 20, pair, 4, ZT_ENC_EUCKR, 0, 0), c.expected)
        << c.maxWidth;
}

TEST_F(Measure, TextBytesHandleTextsLongerThanTheUsualTable)
{
  // 3,000 UTF-16 units are 6,000 bytes of advances.
  std::vector<unsigned char> u16;
  for (int i = 0; i < 3000; ++i) {
    u16.push_back('A');
    u16.push_back(0);
  }
  const int a = advance_of(nanum, "A");
  EXPECT_EQ(zt_GetTextBytes(10 * a, nanum, 20, 20, u16.data(), 3000, ZT_ENC_UTF16LE, 0, 0), 20);
  EXPECT_EQ(zt_GetTextBytes(1 << 30, nanum, 20, 20, u16.data(), 3000, ZT_ENC_UTF16LE, 0, 0), 6000);
}

TEST_F(Measure, AscenderAndDescenderScaleTheFontMetrics)
{
  // Baekmuk Gulim: ascender 800, descender -200, 1000 units per em.
  ASSERT_EQ(gulim->unitsPerEM, 1000u);
  struct Case {
    int size, ascender, descender;
  } cases[] = {{20, 16, 4}, {10, 8, 2}, {13, 10, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(zt_GetAscender(gulim, c.size), c.ascender) << c.size;
    EXPECT_EQ(zt_GetDescender(gulim, c.size), c.descender) << c.size;
  }
}

TEST_F(Measure, InkBoxIsTheUnionOfThePlacedBitmaps)
{
  const std::string s = "Tg";
  Canvas cv(100, 60);
  zt_DrawText(&cv.t, nanum, 10, 8, 24, 24, u8(s), len(s), ZT_ENC_UTF8, 0x00FFFFFF, 0, 0, nullptr);
  int l, t, r, b;
  zt_GetTextBBOX(&l, &t, &r, &b);
  std::vector<int> ink = cv.ink();
  // The bitmaps carry an empty margin, so the box holds the ink with room.
  EXPECT_LT(l, ink[0]);
  EXPECT_LT(t, ink[1]);
  EXPECT_GT(r, ink[2]);
  EXPECT_GT(b, ink[3]);
  EXPECT_LE(ink[0] - l, 3);
  EXPECT_LE(b - ink[3], 3);

  const unsigned char none[] = {0, 0, 'A', 0};  // ends before its first character
  zt_DrawText(nullptr, nanum, 0, 0, 20, 20, none, 2, ZT_ENC_UTF16LE, 0, 0, 0, nullptr);
  zt_GetTextBBOX(&l, &t, &r, &b);
  EXPECT_EQ(l, 32000);
  EXPECT_EQ(t, 32000);
  EXPECT_EQ(r, -32000);
  EXPECT_EQ(b, -32000);
}

TEST_F(Measure, ClipRectangleAccess)
{
  ztTargetBuffer t{};
  EXPECT_EQ(zt_SetClipRect(&t, 1, 2, 30, 40), 0);
  int v[4] = {9, 9, 9, 9};
  EXPECT_EQ(zt_GetClipRect(&t, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 30);
  EXPECT_EQ(v[3], 40);
  int u[4] = {9, 9, 9, 9};
  EXPECT_EQ(zt_GetClipRect(nullptr, &u[0], &u[1], &u[2], &u[3]), 1);
  EXPECT_EQ(zt_SetClipRect(nullptr, 0, 0, 1, 1), 1);
  EXPECT_EQ(u[0] + u[1] + u[2] + u[3], 36);  // untouched
}

TEST_F(Measure, StringImageHoldsTheTextsCoverage)
{
  const std::vector<unsigned char> text = utf16le("Ag");
  ztStringImage* img = zt_GetStringImage(nanum, text.data(), 2, 16, 20, 0x00FFFFFF, 0, 0);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width, 16);
  EXPECT_EQ(img->height, 20);
  // The same text drawn into a coverage buffer of the same shape.
  Canvas expect(16, 20, 8, ZT_PF_ALPHA8);
  zt_DrawText(&expect.t, nanum, 0, 0, 16, 16, text.data(), 2, ZT_ENC_UTF16LE, 0, 0, 0, nullptr);
  ASSERT_GT(expect.count(), 10);
  EXPECT_EQ(std::memcmp(img->buffer, expect.px.get(), 16 * 20), 0);
  for (int i = 16 * 20; i < 16 * 20 * 2; ++i)
    ASSERT_EQ(img->buffer[i], 0) << i;  // the second half stays clear
  zt_DeleteStringImage(img);
  zt_DeleteStringImage(nullptr);
}

TEST_F(Measure, StringImageKeepsTheInkOfEveryGlyph)
{
  // Tight pairs: each glyph's empty margin lies over its neighbour's ink.
  // The image is as wide as the glyph size.
  const int size = 30, height = 36;
  for (const char* s : {"Tj", "fff", "LT", "ryv"}) {
    const std::string text = s;
    const std::vector<unsigned char> u16 = utf16le(text);
    const int n = (int)text.size();
    ztStringImage* img = zt_GetStringImage(dejavu, u16.data(), n, size, height, 0, 0, 0);
    ASSERT_NE(img, nullptr);
    int pen = 0, inked = 0;
    for (int k = 0; k < n; ++k) {
      Canvas one(size, height, 8, ZT_PF_ALPHA8);
      zt_DrawText(&one.t, dejavu, pen, 0, size, size, &u16[2 * k], 1, ZT_ENC_UTF16LE, 0, 0, 0, nullptr);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < size; ++x) {
          if (!one.at(x, y))
            continue;
          ++inked;
          ASSERT_NE(img->buffer[y * size + x], 0) << s << " glyph " << k << " at " << x << "," << y;
        }
      pen += zt_GetTextWidth(dejavu, size, size, &u16[2 * k], 1, ZT_ENC_UTF16LE, 0, 0);
    }
    EXPECT_GT(inked, 50) << s;
    zt_DeleteStringImage(img);
  }
}

TEST_F(Measure, StringImageRefusesSizesItCannotDescribe)
{
  const std::vector<unsigned char> text = utf16le("A");
  struct Case {
    ztFont font;
    int size, height;
  } cases[] = {{nullptr, 16, 20}, {nanum, 0, 20},     {nanum, 16, 0},        {nanum, -16, 20},
               {nanum, 65536, 1}, {nanum, 1, 65536}, {nanum, 1 << 30, 1 << 30}};
  for (const Case& c : cases)
    EXPECT_EQ(zt_GetStringImage(c.font, text.data(), 1, c.size, c.height, 0, 0, 0), nullptr)
        << c.size << "x" << c.height;
  ztStringImage* thin = zt_GetStringImage(nanum, text.data(), 1, 65535, 1, 0, 0, 0);
  ASSERT_NE(thin, nullptr);
  EXPECT_EQ(thin->width, 65535);
  zt_DeleteStringImage(thin);
}

TEST_F(Measure, CharImageOfAGreyGlyphIsItsBitmap)
{
  const std::vector<unsigned char> text = utf16le("R");
  ztCharImage* ci = zt_GetCharImage(nanum, text.data(), 24, 24, 0);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(QImage2Flag, 0);
  EXPECT_EQ(ci->kind, ZT_BITMAP_GRAY);
  ASSERT_GT(ci->width * ci->rows, 0);
  // Drawn at the line's top-left, the glyph sits at (left, ascent above top).
  Canvas cv(64, 64, 8, ZT_PF_ALPHA8);
  zt_DrawText(&cv.t, nanum, 0, 0, 24, 24, text.data(), 1, ZT_ENC_UTF16LE, 0, 0, 0, nullptr);
  ASSERT_GE(ci->left + 0, 0);
  for (int r = 0; r < ci->rows; ++r)
    for (int c = 0; c < ci->width; ++c)
      ASSERT_EQ(ci->buffer[r * ci->width + c], cv.at(ci->left + c, ci->ascentAboveTop + r)) << r << "," << c;
  EXPECT_EQ(ci->advanceX, zt_GetTextWidth(nanum, 24, 24, text.data(), 1, ZT_ENC_UTF16LE, 0, 0));

  EXPECT_EQ(zt_GetCharImage(nullptr, text.data(), 24, 24, 0), nullptr);
  EXPECT_EQ(QImage2Flag, 0);
  zt_DeleteCharImage();
}

TEST_F(Measure, CharImageIsTakenFromTheDrawingRunWithABackgroundBox)
{
  // With the background box on, the line is measured before it is drawn;
  // the measuring run looks ideographs up as U+4DF0 and must not be the one
  // captured.
  const std::vector<unsigned char> text = utf16le("\xE4\xB8\x80");  // U+4E00
  auto capture = [&] {
    ztCharImage* ci = zt_GetCharImage(nanum, text.data(), 24, 24, 0);
    EXPECT_NE(ci, nullptr);
    std::vector<int> v = {ci->width, ci->rows, ci->left, ci->ascentAboveTop};
    v.insert(v.end(), ci->buffer, ci->buffer + ci->width * ci->rows);
    return v;
  };
  const std::vector<int> plain = capture();
  ASSERT_GT(plain[0] * plain[1], 0);
  zt_SetUseBkColor(1);
  const std::vector<int> boxed = capture();
  zt_SetUseBkColor(0);
  EXPECT_EQ(boxed, plain);
  EXPECT_EQ(QImage2Flag, 0);
}

TEST_F(Measure, CharImageOfAHugeGlyphIsCropped)
{
  // 300 pixels: the glyph's bitmap is far larger than the 16,384-byte image.
  const std::vector<unsigned char> text = utf16le("W");
  ztCharImage* ci = zt_GetCharImage(dejavu, text.data(), 300, 300, 0);
  ASSERT_NE(ci, nullptr);
  EXPECT_GT(ci->width * ci->rows, ZT_CHAR_IMAGE_BYTES);
  EXPECT_EQ(QImage2Flag, 0);
}

// One-bit glyphs (embedded strikes) are widened into bytes.
TEST(CharImageCapture, MonochromeGlyphIsWidenedWithBoldAndItalic)
{
  // An 8x3 glyph: a full top row, then the left column.
  unsigned char bits[3] = {0xFF, 0x80, 0x80};
  ztGlyphBitmap bm{};
  bm.kind = ZT_BITMAP_MONO;
  bm.width = 8;
  bm.rows = 3;
  bm.pitch = 1;
  bm.grays = 2;
  bm.buffer = bits;
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i)
      v.push_back(i);
    return v;
  };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    int attribute, baseline, width, advance;
    std::vector<int> set;  // the bytes that must read 255; all others 0
  } cases[] = {
      // Rows of 9 bytes (width + 1): the top row, then one byte per row.
      {"plain", 0, 10, 9, 5, join(range(0, 8), {9, 18})},
      // Bold: each set bit once more one byte to the right.
      {"bold", ZT_ATTR_BOLD, 10, 9, 6, join(range(0, 9), {9, 10, 18, 19})},
      // Italic: rows of 11 bytes, row r starting (baseline - r) / 4 = 2 bytes in.
      {"italic", ZT_ATTR_ITALIC, 10, 11, 5, join(range(2, 10), {13, 24})},
      // Rows that would lie before or after the image are cropped.
      {"above", 0, -50, 9, 5, {}},
      {"below", 0, 5000, 9, 5, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zt_GetCharImage(nullptr, nullptr, 0, 0, 0), nullptr);  // clears the image
    // The glyph's top lies 10 rows above the baseline.
    zt_capture_glyph(&bm, 1, 10, 5, 0, c.baseline, c.baseline - 10, c.attribute);
    const ztCharImage* ci = zt_char_image();
    EXPECT_EQ(ci->width, c.width) << c.name;
    EXPECT_EQ(ci->rows, 3) << c.name;
    EXPECT_EQ(ci->advanceX, c.advance) << c.name;
    EXPECT_EQ(ci->kind, ZT_BITMAP_MONO) << c.name;
    std::vector<unsigned char> want(ZT_CHAR_IMAGE_BYTES, 0);
    for (int i : c.set)
      want[i] = 255;
    EXPECT_EQ(std::memcmp(ci->buffer, want.data(), want.size()), 0) << c.name;
  }
}

}  // namespace
