// QVFont's measuring and cutting of strings, its metrics, and the fixed-point
// helpers checked against the rasteriser's own.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

#include "font_fixture.h"

using namespace fonttest;

namespace {

// Text in a heap block of exactly its size plus room for a suffix, so that
// AddressSanitizer sees any read past the terminating 0 or past the block.
std::unique_ptr<char[]> exactText(const std::string& text, size_t room)
{
    std::unique_ptr<char[]> p(new char[text.size() + 1 + room]);
    memcpy(p.get(), text.c_str(), text.size() + 1);
    return p;
}

struct LimitCase {
    const char* name;
    const char* font;
    unsigned long encoding;
    std::string text;
    // The limit as chars of the font's mono width plus the suffix width plus
    // a few pixels (mono.ttf), or of the Hangul width (Korean cases).
    int units, extra;
    const char* suffix;
    std::string expect;
};

class LimitedStrings : public FontTest, public ::testing::WithParamInterface<LimitCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(startFonts(), 6);
        ASSERT_EQ(QVloadFont("mono.ttf"), 6);
    }
};

const std::string GA = "\xB0\xA1", NA = "\xB3\xAA", DA = "\xB4\xD9";             // EUC-KR
const std::string GA8 = "\xEA\xB0\x80", NA8 = "\xEB\x82\x98", DA8 = "\xEB\x8B\xA4"; // UTF-8

TEST_P(LimitedStrings, CutAfterTheCharacterThatReachesTheLimit)
{
    LimitCase const& c = GetParam();
    QVFont font(20, c.font);
    font.setEncoding(c.encoding);
    // One character's width: every Latin letter of mono.ttf, or a Hangul
    // syllable, has the same advance.
    bool korean = c.encoding == ZT_ENC_UTF8 || std::string(c.font) == "nanumgothic.ttf";
    std::string one = korean ? (c.encoding == ZT_ENC_UTF8 ? GA8 : GA) : "a";
    int unit = font.getStringWidth(one.c_str(), (int)one.size());
    ASSERT_GT(unit, 0);
    int suffixWidth = c.suffix ? font.getStringWidth(c.suffix, (int)strlen(c.suffix)) : 0;
    int limit = c.units * unit + suffixWidth + c.extra;

    auto text = exactText(c.text, c.suffix ? strlen(c.suffix) : 0);
    int status = c.encoding == ZT_ENC_UTF8 ? font.makeLimitedString_utf(text.get(), limit, c.suffix)
                                           : font.makeLimitedString(text.get(), limit, c.suffix);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(std::string(text.get()), c.expect) << "limit " << limit << ", unit " << unit;
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, LimitedStrings,
    ::testing::Values(
        LimitCase{"FitsUnchanged", "mono.ttf", ZT_ENC_EUCKR, "abcdef", 20, 0, "...", "abcdef"},
        LimitCase{"ExactlyReachedAtTheLastCharKeepsTheText", "mono.ttf", ZT_ENC_EUCKR, "abcd", 4, 0, "...", "abcd"},
        LimitCase{"ReachedExactlyCutsThere", "mono.ttf", ZT_ENC_EUCKR, "abcdefgh", 4, 0, "...", "abcd..."},
        LimitCase{"TheCharacterPassingTheLimitStays", "mono.ttf", ZT_ENC_EUCKR, "abcdefgh", 4, 1, "...",
                  "abcde..."},
        LimitCase{"NoSuffixCutsOnly", "mono.ttf", ZT_ENC_EUCKR, "abcdefgh", 3, 0, nullptr, "abc"},
        LimitCase{"LimitAtTheSuffixWidthLeavesTheSuffix", "mono.ttf", ZT_ENC_EUCKR, "abcdefgh", 0, 0, "...", "..."},
        LimitCase{"LimitBelowTheSuffixWidthLeavesTheSuffix", "mono.ttf", ZT_ENC_EUCKR, "abcdefgh", 0, -3, "...",
                  "..."},
        LimitCase{"EmptyTextStaysEmpty", "mono.ttf", ZT_ENC_EUCKR, "", 0, -3, "...", ""},
        LimitCase{"HangulIsCutWholeCharacters", "nanumgothic.ttf", ZT_ENC_EUCKR, GA + NA + DA + GA, 1, 1, "..",
                  GA + NA + ".."},
        LimitCase{"HangulWithoutSuffix", "nanumgothic.ttf", ZT_ENC_EUCKR, GA + NA + DA, 2, 0, nullptr, GA + NA},
        LimitCase{"Utf8IsCutWholeSequences", "nanumgothic.ttf", ZT_ENC_UTF8, GA8 + NA8 + DA8, 1, 1, "..",
                  GA8 + NA8 + ".."},
        LimitCase{"Utf8FitsUnchanged", "nanumgothic.ttf", ZT_ENC_UTF8, GA8 + NA8 + DA8, 5, 0, "..", GA8 + NA8 + DA8},
        // Text ending inside a character: nothing past its 0 is read.
        LimitCase{"TrailingLeadByteFits", "mono.ttf", ZT_ENC_EUCKR, "ab\xB0", 30, 0, "...", "ab\xB0"},
        LimitCase{"TextWithATrailingLeadByteIsCut", "mono.ttf", ZT_ENC_EUCKR, "abcd\xB0", 2, 0, "...", "ab..."},
        LimitCase{"CutUtf8SequenceFits", "nanumgothic.ttf", ZT_ENC_UTF8, "a\xEA\xB0", 30, 0, "..", "a\xEA\xB0"},
        LimitCase{"SixByteSequenceFits", "nanumgothic.ttf", ZT_ENC_UTF8, "\xFC\x80\x80\x80\x80\x80z", 30, 0, "..",
                  "\xFC\x80\x80\x80\x80\x80z"}),
    gfxtest::CaseName());

TEST_F(FontTest, LimitedStringRefusals)
{
    ASSERT_EQ(startFonts(), 6);
    QVFont font(20, nullptr);
    char text[] = "abc";
    EXPECT_EQ(font.makeLimitedString(nullptr, 10, "..."), 9);
    EXPECT_EQ(font.makeLimitedString(text, 0, "..."), 9);
    EXPECT_EQ(font.makeLimitedString_utf(text, 0, "..."), 9);
    EXPECT_STREQ(text, "abc");
}

TEST(FontFunctions, UtfLengthFromTheLeadByte)
{
    const std::pair<unsigned char, int> cases[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 2}, {0xC3, 2}, {0xDF, 2},
                                                   {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5},
                                                   {0xFC, 6}, {0xFD, 6}, {0xFE, 1}, {0xFF, 1}};
    for (auto const& c : cases)
        EXPECT_EQ(utf_lenth_get(c.first), c.second) << std::hex << (int)c.first;
}

TEST(FontFunctions, FixedPointMatchesTheRasteriser)
{
    const long values[] = {0,       1,        -1,         0x8000,     -0x8000,    0x7FFF,      0x10000,
                           -0x10000, 0x18000, -0x18000,   1000,       -999,       64 * 24,     2048,
                           1000000, -1000000, 0x7FFFFFFF, -0x7FFFFFFF, 123456789, -987654321, 0x40000000};
    for (long a : values)
        for (long b : values) {
            // Products that leave 32 bits are outside what the rasteriser's
            // own routine computes on this machine.
            long long exact = (long long)a * b / 65536;
            if (exact > 0x7FFFFFFFLL || exact < -0x7FFFFFFFLL)
                continue;
            EXPECT_EQ(MulFix(a, b), FT_MulFix(a, b)) << a << " * " << b;
        }
    for (long a : values)
        for (long b : values) {
            long long exact = b ? (long long)a * 65536 / b : 0;
            if (exact > 0x7FFFFFFFLL || exact < -0x7FFFFFFFLL)
                continue;
            EXPECT_EQ(DivFix(a, b), FT_DivFix(a, b)) << a << " / " << b;
        }
    EXPECT_EQ(DivFix(5, 0), 0x7FFFFFFF);
    EXPECT_EQ(DivFix(-5, 0), -0x7FFFFFFF);
}

// The font's height and metrics, compared with the rasteriser's own figures
// for the same face and size.
TEST_F(FontTest, HeightAndMetricsFollowTheFace)
{
    ASSERT_EQ(startFonts(), 6);
    ASSERT_EQ(QVloadFont("sans.ttf"), 6);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, SANS, 0, &face), 0);
    for (unsigned size : {12u, 20u, 33u}) {
        QVFont font(size, "sans.ttf");
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, size, size), 0);
        EXPECT_EQ(font.getStringHeight(nullptr, 0), (int)((face->ascender - face->descender) * size / face->units_per_EM));
        QVFontExtraInfo info = font.getExtraInfo();
        const FT_Size_Metrics& m = face->size->metrics;
        EXPECT_EQ(info.ascent, (int)((FT_MulFix(face->ascender, m.y_scale) + 63) >> 6)) << size;
        EXPECT_EQ(info.descent, (int)-(FT_MulFix(face->descender, m.y_scale) >> 6)) << size;
        EXPECT_EQ(info.maxXExtent, (int)(((FT_MulFix(face->bbox.xMax, m.x_scale) + 32) & ~63) >> 6)) << size;
        long h = FT_MulFix(face->ascender - face->descender, m.y_scale);
        long a = FT_MulFix(face->ascender, m.y_scale), d = FT_MulFix(face->descender, m.y_scale);
        EXPECT_EQ(info.lineGap, (int)((((h + 32) & ~63) - (((a + 63) & ~63) - (d & ~63))) >> 6)) << size;
        EXPECT_EQ(info.ascent2, info.ascent);
        EXPECT_EQ(info.descent2, info.descent);
        EXPECT_GT(info.ascent, 0);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

// A face without units per EM, or no face at all, measures 0 instead of
// dividing by zero or reading through NULL.
TEST_F(FontTest, FacesWithoutScaleMeasureZero)
{
    ASSERT_EQ(startFonts(), 6);
    ASSERT_EQ(QVloadFont("sans.ttf"), 6);
    QVFont unscaled(20, "sans.ttf");
    // The engine refuses such faces; the record is changed for the call only.
    ztFont face = unscaled.getFontObject();
    ASSERT_NE(face, nullptr);
    unsigned units = face->unitsPerEM;
    face->unitsPerEM = 0;
    EXPECT_EQ(unscaled.getStringHeight("a", 1), 0);
    QVFontExtraInfo info = unscaled.getExtraInfo();
    face->unitsPerEM = units;
    EXPECT_EQ(info.ascent | info.descent | info.lineGap | info.maxXExtent | info.ascent2 | info.descent2, 0);

    // The default unloaded: fonts resolve to no face at all.
    ASSERT_EQ(QVchangeDefaultFont("mono.ttf"), 6);
    ASSERT_EQ(QVunloadFont("mono.ttf"), 6);
    QVFont none(20, nullptr);
    ASSERT_EQ(none.getFontObject(), nullptr);
    EXPECT_EQ(none.getStringHeight("a", 1), 0);
    info = none.getExtraInfo();
    EXPECT_EQ(info.ascent | info.descent | info.lineGap | info.maxXExtent | info.ascent2 | info.descent2, 0);
    EXPECT_EQ(none.getStringWidth("abc", 3), 0);
}

// Widths: 0 without text, face or first byte; 16-bit strings are measured
// in units; attributes and size take part.
TEST_F(FontTest, WidthsFollowTextEncodingAndAttributes)
{
    ASSERT_EQ(startFonts(), 6);
    QVFont font(20, nullptr);
    EXPECT_EQ(font.getStringWidth(nullptr, 3), 0);
    EXPECT_EQ(font.getStringWidth("", 0), 0);
    int plain = font.getStringWidth("Width", 5);
    EXPECT_GT(plain, 20);
    font.setAttribute(ZT_ATTR_BOLD);
    EXPECT_GT(font.getStringWidth("Width", 5), plain);
    font.setAttribute(0);
    font.setSize(40);
    EXPECT_EQ(font.getSize(), 40u);
    EXPECT_GT(font.getStringWidth("Width", 5), plain * 3 / 2);
    font.setSize(20);

    const char utf16[] = {'W', 0, 'i', 0, 'd', 0, 't', 0, 'h', 0, 0, 0};
    font.setEncoding(ZT_ENC_UTF16LE);
    EXPECT_EQ(font.getEncoding(), 0u);
    EXPECT_EQ(font.getStringWidth(utf16, 5), plain);
    // A 16-bit string may start with a 0 byte (U+AC00 is 00 AC).
    const char hangul16[] = {0x00, (char)0xAC, 0, 0};
    EXPECT_GT(font.getStringWidth(hangul16, 1), 0);

    // Drawing a 16-bit string takes its length in units up to the 0 unit.
    Plain got(120, 40), ref(120, 40);
    ASSERT_EQ(font.drawString(got.bytes.data(), 120, 40, 2, 2, utf16, 0xFFFFFFFF, QV_ALIGN_TOP), 6);
    ztTargetBuffer t = ref.target(0, 0, 120, 40);
    zt_DrawText(&t, font.getFontObject(), 2, 2, 20, 20, (const unsigned char*)utf16, 5, ZT_ENC_UTF16LE, 0x00FFFFFF, 0,
                0, nullptr);
    EXPECT_EQ(firstDifference(got.pixels(), ref.pixels(), 120), "");
    EXPECT_LT(inkBox(got.pixels(), 120, 40).x0, 120);
}

TEST_F(FontTest, FontListTakesNoNull)
{
    ASSERT_EQ(startFonts(), 6);
    EXPECT_EQ(QVaddToFontList(nullptr), 9);
    EXPECT_EQ(QVremoveFromFontList(nullptr), 9);
    EXPECT_EQ(QVchangeFontList(nullptr, "nothing.ttf"), 6);
    // A font taken off the list is no longer re-pointed.
    ASSERT_EQ(QVloadFont("mono.ttf"), 6);
    QVFont listed(20, "mono.ttf"), unlisted(20, "mono.ttf");
    EXPECT_EQ(QVremoveFromFontList(&unlisted), 6);
    ztFont mono = unlisted.getFontObject();
    ASSERT_EQ(QVunloadFont("mono.ttf"), 6);
    EXPECT_EQ(listed.getFontObject(), faceOf("nanumgothic.ttf"));
    EXPECT_EQ(unlisted.getFontObject(), mono);
    EXPECT_EQ(QVaddToFontList(&unlisted), 6); // its destructor takes it off again
}

} // namespace
