// Picture decoding of the platform stand-in, checked by reading the decoded
// bytes back against pictures written at test time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bitmap.h"
#include "chipemu_test.h"
#include "picture_files.h"

using namespace picfiles;

namespace {

// Carries one decode through both calls: the two statuses start at RM_FAILED, so a step that never
// runs counts as failed, and px stays empty unless opening succeeded.
struct Decoded {
    RMstatus open = RM_FAILED;
    RMstatus raw = RM_FAILED;
    osd_profile profile{};
    std::vector<uint32_t> px;  // ARGB words assembled from the bytes B, G, R, A
};

// Opens the file, decodes it into a packed buffer and turns each four bytes into one ARGB word.
// Example: the bytes 40 80 FF FF become 0xFFFF8040. The state is always closed, and that close is
// itself checked.
Decoded decode(const std::string& path, uint8_t alpha = 0xFF)
{
    Decoded d;
    bitmap_state state{};
    bitmap_options options{};
    options.alpha = alpha;
    // With header_only at 0, opening fails (see StateAndPitchContract), so every decode here opens
    // for the header and leaves the pixels to RMBitmapToRaw.
    options.header_only = 1;
    d.open = RMOpenBitmapFile(path.c_str(), &state, &options, &d.profile);
    if (d.open == RM_DONE) {
        // The buffer is exactly Width*Height*4 bytes and pre-filled with 0xEE, so any byte the
        // decoder leaves unwritten shows up as a wrong pixel. The cast makes the product size_t.
        std::vector<uint8_t> bytes((size_t)d.profile.Width * d.profile.Height * 4, 0xEE);
        // A pitch of 0 together with a buffer of exactly one row after another means rows packed
        // back to back. StateAndPitchContract checks the explicit pitch case.
        d.raw = RMBitmapToRaw(bytes.data(), 0, &state);
        for (size_t i = 0; i < bytes.size(); i += 4)
            d.px.push_back((uint32_t)bytes[i + 3] << 24 | bytes[i + 2] << 16 | bytes[i + 1] << 8 | bytes[i]);
    }
    // Runs even when opening failed, so closing must accept a state that was never fully opened.
    // EXPECT rather than ASSERT keeps the helper returning d in either case.
    EXPECT_EQ(RMCloseBitmapFile(&state), RM_DONE);
    return d;
}

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Every pixel equal to want's, each channel within tol.
void expectPixels(const Decoded& d, const Picture& want, int tol, const std::string& what)
{
    // These ASSERTs leave only this helper. They stop the pixel loop from indexing d.px when the
    // sizes differ, but the calling test goes on to its next case.
    ASSERT_EQ(d.open, RM_DONE) << what;
    ASSERT_EQ(d.raw, RM_DONE) << what;
    EXPECT_EQ(d.profile.ColorFormat, BITMAP_FORMAT_TRUE_COLOUR) << what;
    ASSERT_EQ(d.profile.Width, want.w) << what;
    ASSERT_EQ(d.profile.Height, want.h) << what;
    int bad = 0;
    // want.argb holds w*h words, and the size checks above make d.px just as long.
    for (size_t i = 0; i < want.argb.size(); i++) {
        bool ok = true;
        for (int s = 0; s < 32; s += 8) {
            // Each of the four channels is compared on its own. Tolerance 2 lets a lossy JPEG
            // channel of 0x40 read back anywhere from 0x3E to 0x42.
            int diff = (int)((d.px[i] >> s) & 0xFF) - (int)((want.argb[i] >> s) & 0xFF);
            ok = ok && diff <= tol && diff >= -tol;
        }
        // Only the first four wrong pixels are reported, so one broken file does not flood the
        // log. The first report already fails the test.
        if (!ok && bad++ < 4)
            ADD_FAILURE() << what << ": pixel " << i % want.w << "," << i / want.w << " is " << hex(d.px[i])
                          << ", want " << hex(want.argb[i]);
    }
}

class Bitmap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so tmpl holds the real folder name once it
        // returns.
        char tmpl[] = "/tmp/bitmap_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        chipemu_fault_clear();
    }
    // Removes the whole temporary folder with everything the test wrote, and fails the test if the
    // removal fails.
    void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// Returns a copy of p with f applied to every ARGB word. Used to build the expected picture for
// formats that drop or merge channels.
Picture map(const Picture& p, uint32_t (*f)(uint32_t))
{
    Picture out = p;
    for (uint32_t& c : out.argb) c = f(c);
    return out;
}

TEST_F(Bitmap, PngColourTypesBecomeStraightBgra)
{
    const Picture alpha = pattern(7, 5);
    const Picture opaque = pattern(9, 9, true);
    // A solid picture with three odd pixels: fully transparent, half transparent and white. The
    // palette file must then carry several colours and a transparency entry.
    Picture few = solid(5, 3, 0xFF102030);
    few.argb[1] = 0x00000000;
    few.argb[7] = 0x80FF8040;
    few.argb[14] = 0xFFFFFFFF;
    struct Case {
        const char* name;
        PngKind kind;
        bool interlaced;
        // A reference member: the aggregate binds to the local pictures above, which outlive the
        // loop.
        const Picture& in;
        Picture want;
    } const cases[] = {
        {"rgba", PngKind::Rgba8, false, alpha, alpha},
        {"rgba interlaced", PngKind::Rgba8, true, alpha, alpha},
        {"rgb gets opaque", PngKind::Rgb8, false, opaque, opaque},
        {"grey spreads to three channels", PngKind::Grey8, true, opaque,
         map(opaque, [](uint32_t c) { return 0xFF000000u | R(c) * 0x010101u; })},
        {"16-bit grey and alpha keep the high bytes", PngKind::GreyAlpha16, false, alpha,
         map(alpha, [](uint32_t c) { return (uint32_t)A(c) << 24 | R(c) * 0x010101u; })},
        {"palette with transparency", PngKind::Palette, false, few, few},
    };
    // Each case overwrites the same file, so a leftover from an earlier case cannot pass a later
    // one.
    for (const Case& c : cases) {
        ASSERT_TRUE(writePng(path("p.png"), c.in, c.kind, c.interlaced)) << c.name;
        expectPixels(decode(path("p.png")), c.want, 0, c.name);
    }
}

TEST_F(Bitmap, JpegSolidColoursComeBackWithinTwo)
{
    struct Case {
        const char* name;
        JpegKind kind;
        uint32_t colour;
        uint8_t alpha;
        uint32_t want;
    } const cases[] = {
        {"orange", JpegKind::Rgb, 0xFFFF8040, 0xFF, 0xFFFF8040},
        {"black", JpegKind::Rgb, 0xFF000000, 0xFF, 0xFF000000},
        {"white", JpegKind::Rgb, 0xFFFFFFFF, 0xFF, 0xFFFFFFFF},
        {"teal, progressive", JpegKind::Progressive, 0xFF1F8A80, 0xFF, 0xFF1F8A80},
        {"grey spreads to three channels", JpegKind::Grey, 0xFF909090, 0xFF, 0xFF909090},
        {"the options' alpha where the format has none", JpegKind::Rgb, 0xFF2040C0, 0x7F, 0x7F2040C0},
    };
    for (const Case& c : cases) {
        // 21 x 13: neither side a whole number of blocks.
        ASSERT_TRUE(writeJpeg(path("p.jpg"), solid(21, 13, c.colour), c.kind)) << c.name;
        // Tolerance 2 covers the rounding of lossy compression on a flat colour.
        expectPixels(decode(path("p.jpg"), c.alpha), solid(21, 13, c.want), 2, c.name);
    }
}

TEST_F(Bitmap, GifFirstFrameSitsOnTheLogicalScreen)
{
    // Screen 6 x 4, a 4 x 2 frame at (1, 1); index 2 is transparent.
    GifSpec s;
    // A 6 x 4 logical screen with a 4 x 2 frame at (1, 1). Pixels outside the frame and those of
    // transparent index 2 must read as 0.
    s.screenW = 6;
    s.screenH = 4;
    s.left = 1;
    s.top = 1;
    s.w = 4;
    s.h = 2;
    s.palette = {0xFF0000, 0x00FF00, 0x123456, 0x0000FF};
    s.indexes = {0, 1, 2, 3, 3, 2, 1, 0};
    s.transparent = 2;
    const uint32_t O = 0, r = 0xFFFF0000, g = 0xFF00FF00, b = 0xFF0000FF;
    Picture want = solid(6, 4, O);
    // Traced: frame row 0 holds indexes 0,1,2,3, which gives r, g, O, b at x 1 to 4 of row 1.
    // Frame row 1 holds 3,2,1,0, which gives b, O, g, r on row 2. Palette entries are 24-bit and
    // come back opaque.
    want.argb = {O, O, O, O, O, O,
                 O, r, g, O, b, O,
                 O, b, O, g, r, O,
                 O, O, O, O, O, O};
    ASSERT_TRUE(writeGif(path("t.gif"), s));
    expectPixels(decode(path("t.gif")), want, 0, "global colours");
    // The same frame written with its own colour table instead of the global one must decode to
    // the same picture.
    s.localMap = true;
    ASSERT_TRUE(writeGif(path("t.gif"), s));
    expectPixels(decode(path("t.gif")), want, 0, "the frame's own colours");

    // Interlaced: 11 rows, each its own colour, sent in four passes.
    GifSpec il;
    il.screenW = il.w = 3;
    il.screenH = il.h = 11;
    il.interlaced = true;
    Picture rows = solid(3, 11, 0);
    for (int y = 0; y < 11; y++) {
        // Each row gets its own palette colour, so a row placed in the wrong pass slot changes a
        // pixel. Row 3, for example, is 0x101010*3 + 0x0A0B0C = 0x3A3B3C.
        il.palette.push_back(0x101010u * (uint32_t)y + 0x0A0B0C);
        for (int x = 0; x < 3; x++) {
            il.indexes.push_back((uint8_t)y);
            rows.argb[(size_t)y * 3 + x] = 0xFF000000u | il.palette.back();
        }
    }
    ASSERT_TRUE(writeGif(path("i.gif"), il));
    expectPixels(decode(path("i.gif")), rows, 0, "interlaced");
}

TEST_F(Bitmap, BmpLayouts)
{
    // Red, green, blue, a mid grey and a half-transparent pixel; the 16-bit
    // layouts keep 5 or 6 bits of a channel.
    Picture five = solid(5, 2, 0);
    // The half-transparent white at index 4 survives only in the layouts that carry alpha. The
    // others must read it as opaque white.
    five.argb = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080, 0x80FFFFFF,
                 0xFF000000, 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    Picture opaque = five;
    opaque.argb[4] = 0xFFFFFFFF;
    Picture grey555 = opaque, grey565 = opaque;
    // 0x80 keeps 5 bits as 16 and is widened back by repeating its top bits: 16<<3 | 16>>2 = 0x84.
    grey555.argb[3] = 0xFF848484;  // 16 of 31
    // Green has 6 bits: 0x80 keeps 32, and 32<<2 | 32>>4 = 0x82. Red and blue behave as in 5-5-5.
    grey565.argb[3] = 0xFF848284;  // green 32 of 63
    const Picture odd = pattern(3, 4, true);  // 9 bytes of a row, 3 of padding

    // The layout fields read as header size, bits per pixel, compression, four channel masks and
    // top-down order. Compression 0 is plain rows, 3 bit fields and 6 alpha bit fields, as in the
    // BMP format.
    struct Case {
        const char* name;
        BmpLayout layout;
        const Picture& in;
        const Picture& want;
    } const cases[] = {
        {"24-bit, width 3, bottom up", {40, 24, 0, {}, false}, odd, odd},
        {"24-bit, 12-byte header", {12, 24, 0, {}, false}, odd, odd},
        {"32-bit top down, fourth byte unused", {40, 32, 0, {}, true}, five, opaque},
        {"16-bit 5-5-5", {40, 16, 0, {}, false}, five, grey555},
        {"16-bit bit fields 5-6-5", {40, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, false}, five, grey565},
        {"32-bit bit fields without alpha", {40, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, true}, five, opaque},
        {"32-bit alpha bit fields", {40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false}, five, five},
        {"108-byte header with alpha", {108, 32, 3, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}, false}, five, five},
        {"124-byte header, top down", {124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, true}, five, five},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeBytes(path("p.bmp"), bmpBytes(c.layout, c.in))) << c.name;
        expectPixels(decode(path("p.bmp")), c.want, 0, c.name);
    }
}

TEST_F(Bitmap, PaletteBmpOpensAsPaletteAndIsNotDecoded)
{
    const Picture four = pattern(4, 4, true);
    // Eight bits per pixel, uncompressed and run-length coded. Both must open and report the
    // palette format, but decoding to raw must fail.
    for (uint32_t compression : {0u, 1u}) {
        ASSERT_TRUE(writeBytes(path("p.bmp"), bmpBytes({40, 8, compression, {}, false}, four)));
        Decoded d = decode(path("p.bmp"));
        EXPECT_EQ(d.open, RM_DONE) << compression;
        EXPECT_EQ(d.profile.ColorFormat, BITMAP_FORMAT_PALETTE) << compression;
        EXPECT_EQ(d.profile.Width, 4u);
        EXPECT_EQ(d.raw, RM_FAILED) << compression;
    }
}

TEST_F(Bitmap, DamagedAndForeignFilesFail)
{
    const Picture pic = pattern(40, 30);
    ASSERT_TRUE(writePng(path("ok.png"), pic, PngKind::Rgba8));
    ASSERT_TRUE(writeJpeg(path("ok.jpg"), pic, JpegKind::Rgb));
    ASSERT_TRUE(writeJpeg(path("ok.pjpg"), pic, JpegKind::Progressive));
    GifSpec g;
    g.screenW = g.w = 40;
    g.screenH = g.h = 30;
    g.palette = {0xFF0000, 0x00FF00};
    // Indexes 0 and 1 scattered over the frame, so the GIF data is not a single run.
    for (int i = 0; i < 40 * 30; i++) g.indexes.push_back((uint8_t)(i * 7 % 3 == 0));
    ASSERT_TRUE(writeGif(path("ok.gif"), g));
    const std::string png = readBytes(path("ok.png")), jpg = readBytes(path("ok.jpg")),
                      pjpg = readBytes(path("ok.pjpg")), gif = readBytes(path("ok.gif"));
    const std::string bmp = bmpBytes({40, 24, 0, {}, false}, pic);
    // Three copies of a whole BMP, each then spoiled in one header field.
    std::string wide = bmp, highAndWide = bmp, header64 = bmp;
    // Width 9000 in the header: refused for its size, not for the file's length.
    wide[18] = (char)0x28;
    wide[19] = (char)0x23;
    // Byte 25 is the top byte of the height field, so setting it turns the height into the most
    // negative value.
    highAndWide[25] = (char)0x80;  // height -2^31
    // Byte 14 is the info-header size field. It is set to 64, a size that none of the supported
    // layouts above uses.
    header64[14] = 64;
    std::string cmyk;
    ASSERT_TRUE(writeJpeg(path("cmyk.jpg"), pic, JpegKind::Cmyk));
    cmyk = readBytes(path("cmyk.jpg"));

    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"empty", ""},
        {"raw YUV", std::string(40 * 30 * 2, '\x80')},
        {"PNG cut in its data", png.substr(0, png.size() * 2 / 3)},
        {"PNG cut in its header", png.substr(0, 20)},
        {"JPEG cut in its data", jpg.substr(0, jpg.size() / 2)},
        {"progressive JPEG cut", pjpg.substr(0, pjpg.size() / 2)},
        {"CMYK JPEG", cmyk},
        {"GIF cut in its data", gif.substr(0, gif.size() - 40)},
        {"GIF without a frame", gif.substr(0, 13 + 256 * 3) + ";"},
        {"BMP cut in its rows", bmp.substr(0, bmp.size() - 5)},
        {"BMP with an embedded JPEG", bmpBytes({40, 24, 4, {}, false}, pic)},
        {"BMP with an embedded PNG", bmpBytes({40, 24, 5, {}, false}, pic)},
        {"BMP 9000 pixels wide", wide},
        {"BMP of negative height -2^31", highAndWide},
        {"BMP with a 64-byte header", header64},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeBytes(path("bad"), c.bytes)) << c.name;
        Decoded d = decode(path("bad"));
        // Either step may refuse a file; the case passes only when at least one of them does.
        EXPECT_TRUE(d.open == RM_FAILED || d.raw == RM_FAILED) << c.name;
    }
    EXPECT_EQ(decode(path("missing")).open, RM_FAILED);
    // A folder opens as a path but cannot be read as a picture.
    EXPECT_EQ(decode(dir_).open, RM_FAILED) << "a folder";
}

// The library fills data it could not read with grey and goes on: such a
// file is refused as a damaged one, with a line that says so.
TEST_F(Bitmap, JpegThatLostDataIsRefused)
{
    const Picture pic = pattern(64, 64, true);
    ASSERT_TRUE(writeJpeg(path("rgb.jpg"), pic, JpegKind::Rgb));
    ASSERT_TRUE(writeJpeg(path("progressive.jpg"), pic, JpegKind::Progressive));
    ASSERT_TRUE(writeJpeg(path("scans.jpg"), pic, JpegKind::Scans));
    ASSERT_TRUE(writeJpeg(path("arithmetic.jpg"), pic, JpegKind::Arithmetic));
    ASSERT_TRUE(writeJpeg(path("restarts.jpg"), pic, JpegKind::Restarts));
    const std::string jpg = readBytes(path("rgb.jpg")), pjpg = readBytes(path("progressive.jpg")),
                      scans = readBytes(path("scans.jpg")), arith = readBytes(path("arithmetic.jpg"));
    std::string badEnd = jpg;
    // Spoils the second byte of the end marker FF D9.
    badEnd.back() = 0x55;
    // FF DA made FF 00: the last scan's header and data are skipped as
    // bytes before the end marker.
    std::string lastScanLost = pjpg;
    // jpegScans gives the offset of each scan marker. The byte after its FF is overwritten, so the
    // marker no longer reads as a scan start.
    lastScanLost[jpegScans(pjpg).back() + 1] = 0;

    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"data stopping half-way, the end marker after it", jpegDataStoppingHalfWay(jpg)},
        {"a stuffed FF 00 damaged into FF 55", jpegStuffedByteDamaged(jpg)},
        {"the end marker damaged into FF 55", badEnd},
        {"progressive, ending between two scans", jpegBeforeScan(pjpg, 4)},
        {"one scan per component, ending after the first", jpegBeforeScan(scans, 2)},
        {"one scan per component, the end marker after the first", jpegBeforeScan(scans, 2) + "\xFF\xD9"},
        {"progressive, the last scan's header damaged", lastScanLost},
        {"a byte in a restart interval that its decoding does not use", jpegByteBeforeRestart(readBytes(path("restarts.jpg")))},
        {"two bytes where the scan parameters sit", jpegScanParametersShifted(jpg)},
        {"two zero bytes there: the parameters read as all zero", jpegScanParametersShifted(jpg, 0, 0)},
        {"four zero bytes there", jpegScanParametersShifted(jpegScanParametersShifted(jpg, 0, 0), 0, 0)},
        {"zeros in place of the end marker", jpg.substr(0, jpg.size() - 2) + std::string(64, '\0')},
        // Arithmetic-coded data runs short without a warning.
        {"arithmetic-coded, cut in its data", arith.substr(0, arith.size() * 3 / 4)},
    };
    for (const Case& c : cases) {
        // A helper that finds no such place returns bytes too short to be a file, so such a case
        // stops here instead of passing for the wrong reason.
        ASSERT_GT(c.bytes.size(), 2u) << c.name << ": no such place in the file";
        ASSERT_TRUE(writeBytes(path("bad.jpg"), c.bytes)) << c.name;
        // Stderr is captured around the decode alone, so the log check below sees only this file's
        // messages.
        testing::internal::CaptureStderr();
        Decoded d = decode(path("bad.jpg"));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.open, RM_DONE) << c.name << ": the headers are whole";
        EXPECT_EQ(d.raw, RM_FAILED) << c.name;
        // Every refusal must leave a line with this prefix in the log, not just a failed status.
        EXPECT_NE(log.find("CHIPEMU : JPEG: "), std::string::npos) << c.name << ": " << log;
    }
}

// What the library itself makes of a whole file in memory.
Decoded libraryDecode(const std::string& bytes)
{
    // Decodes with libjpeg directly, as the reference for the test below. It uses the standard
    // error manager, so it is meant only for files that decode.
    Decoded d;
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&c, TRUE);
    // JCS_EXT_BGRA gives the same B, G, R, A byte order that decode() assembles, so both px
    // vectors compare word for word.
    c.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&c);
    std::vector<uint8_t> out((size_t)c.output_width * c.output_height * 4);
    // output_scanline counts the rows already read and is also the offset of the next row in out.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + (size_t)c.output_scanline * c.output_width * 4;
        jpeg_read_scanlines(&c, &row, 1);
    }
    d.open = d.raw = err.num_warnings == 0 ? RM_DONE : RM_FAILED;
    // Copied before finishing the decompression, while the output fields are still set.
    d.profile.Width = c.output_width;
    d.profile.Height = c.output_height;
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    for (size_t i = 0; i < out.size(); i += 4)
        d.px.push_back((uint32_t)out[i + 3] << 24 | out[i + 2] << 16 | out[i + 1] << 8 | out[i]);
    return d;
}

// The decoder is fed a little at a time so that the library checks every
// code: files of every kind and sampling, large enough to take many reads,
// still come out as the library makes them from the whole file at once.
TEST_F(Bitmap, ValidJpegOfEveryKindDecodesAsTheLibraryDoes)
{
    // 333 x 217 is a whole number of blocks in neither direction.
    const Picture pic = pattern(333, 217, true);
    const struct {
        const char* what;
        JpegKind kind;
        int h, v;  // the first component's sampling; 0: the library's 4:2:0
    } cases[] = {
        {"baseline 4:2:0", JpegKind::Rgb, 0, 0},
        {"baseline 4:4:4", JpegKind::Rgb, 1, 1},
        {"baseline 4:2:2", JpegKind::Rgb, 2, 1},
        {"baseline 4:4:0", JpegKind::Rgb, 1, 2},
        {"baseline 4:1:1", JpegKind::Rgb, 4, 1},
        {"greyscale", JpegKind::Grey, 0, 0},
        {"progressive", JpegKind::Progressive, 0, 0},
        {"progressive 4:4:4", JpegKind::Progressive, 1, 1},
        {"one scan per component", JpegKind::Scans, 0, 0},
        {"arithmetic-coded", JpegKind::Arithmetic, 0, 0},
        {"restart after every row of blocks", JpegKind::Restarts, 0, 0},
        {"restarts, 4:4:4", JpegKind::Restarts, 1, 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeJpeg(path("p.jpg"), pic, c.kind, 95, c.h, c.v)) << c.what;
        const std::string bytes = readBytes(path("p.jpg"));
        // The test requires a file larger than 16384 bytes; the message calls a smaller file one
        // that fits in one read, which would not test decoding over many reads.
        ASSERT_GT(bytes.size(), 16384u) << c.what << ": fits in one read";
        const Decoded want = libraryDecode(bytes), got = decode(path("p.jpg"));
        ASSERT_EQ(want.raw, RM_DONE) << c.what;
        ASSERT_EQ(got.raw, RM_DONE) << c.what;
        ASSERT_EQ(got.profile.Width, 333u) << c.what;
        // Exact equality, with no tolerance: feeding the data in pieces must not change a single
        // byte.
        EXPECT_TRUE(got.px == want.px) << c.what;
    }
}

// A bit flipped in the data may leave a Huffman code that no table holds;
// the library then makes up the rest of the block and only warns, and with
// much data at hand does not even warn. Such a file is refused whatever
// the amount of data, like the other files that lost data.
TEST_F(Bitmap, JpegHoldingABadHuffmanCodeIsRefused)
{
    const Picture scene = pattern(960, 540, true);
    ASSERT_TRUE(writeJpeg(path("420.jpg"), scene, JpegKind::Rgb));
    ASSERT_TRUE(writeJpeg(path("444.jpg"), scene, JpegKind::Rgb, 95, 1, 1));
    ASSERT_TRUE(writeJpeg(path("restarts.jpg"), scene, JpegKind::Restarts));
    const struct {
        const char* what;
        std::string bytes;
    } pictures[] = {
        {"960x540, 4:2:0", readBytes(path("420.jpg"))},
        {"960x540, 4:4:4", readBytes(path("444.jpg"))},
        {"960x540 with restarts", readBytes(path("restarts.jpg"))},
#ifdef UPGRADE_PICTURE
        {"the upgrade screen's background", readBytes(UPGRADE_PICTURE)},
#endif
    };
    for (const auto& p : pictures) {
        ASSERT_GT(p.bytes.size(), 16384u) << p.what;
        // Asks for six bit positions whose flip leaves a code that no table holds. Fewer positions
        // found means the picture gave too few chances, and the test stops.
        const std::vector<size_t> flips = jpegBadHuffmanFlips(p.bytes, 6);
        ASSERT_EQ(flips.size(), 6u) << p.what << ": so few flips leave a bad code";
        for (size_t bit : flips) {
            const std::string what = std::string(p.what) + ", bit " + std::to_string(bit) + " flipped";
            ASSERT_TRUE(writeBytes(path("bad.jpg"), jpegBitFlipped(p.bytes, bit))) << what;
            testing::internal::CaptureStderr();
            const Decoded d = decode(path("bad.jpg"));
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(d.open, RM_DONE) << what;
            EXPECT_EQ(d.raw, RM_FAILED) << what;
            // The refusal must name the bad Huffman code, not just any JPEG error.
            EXPECT_NE(log.find("CHIPEMU : JPEG: Corrupt JPEG data: bad Huffman code"), std::string::npos)
                << what << ": " << log;
        }
    }
}

// Every scan of a file of several scans is decoded over the whole picture,
// so a small file repeating one would keep the decoder busy: more scans than
// any encoder writes are refused, in a sequential file as in a progressive.
TEST_F(Bitmap, JpegOfMoreScansThanAnyEncoderWritesIsRefused)
{
    ASSERT_TRUE(writeJpeg(path("scans.jpg"), pattern(16, 16, true), JpegKind::Scans));
    const std::string jpg = readBytes(path("scans.jpg"));
    const std::vector<size_t> scans = jpegScans(jpg);
    ASSERT_EQ(scans.size(), 3u);
    // The first component's scan, header and data, 500 times more.
    std::string many = jpg.substr(0, scans[1]);
    // The prefix already holds the first component's scan once, and 500 more copies follow. With
    // the two remaining scans that gives 503 scans, three over the limit of 500.
    for (int i = 0; i < 500; i++) many += jpg.substr(scans[0], scans[1] - scans[0]);
    ASSERT_TRUE(writeBytes(path("many.jpg"), many + jpg.substr(scans[1])));
    testing::internal::CaptureStderr();
    const Decoded d = decode(path("many.jpg"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.raw, RM_FAILED);
    EXPECT_NE(log.find("CHIPEMU : JPEG: more than 500 scans"), std::string::npos) << log;
}

// Every row is there when only the end marker is missing: the file reads as
// the whole one does.
TEST_F(Bitmap, JpegMissingOnlyItsEndMarkerReadsAsTheWholeFile)
{
    const Picture pic = pattern(64, 61, true);
    const struct {
        const char* what;
        JpegKind kind;
    } kinds[] = {{"baseline", JpegKind::Rgb},
                 {"greyscale", JpegKind::Grey},
                 {"progressive", JpegKind::Progressive},
                 {"one scan per component", JpegKind::Scans}};
    for (const auto& k : kinds) {
        const std::string what = k.what;
        ASSERT_TRUE(writeJpeg(path("whole.jpg"), pic, k.kind)) << what;
        const std::string bytes = readBytes(path("whole.jpg"));
        // The written file must end in the end marker FF D9 for the cut to remove exactly that
        // marker.
        ASSERT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9") << what;
        ASSERT_TRUE(writeBytes(path("cut.jpg"), bytes.substr(0, bytes.size() - 2))) << what;
        const Decoded whole = decode(path("whole.jpg")), cut = decode(path("cut.jpg"));
        ASSERT_EQ(whole.raw, RM_DONE) << what;
        EXPECT_EQ(cut.raw, RM_DONE) << what;
        // Cutting the marker must change neither the status nor any pixel.
        EXPECT_TRUE(cut.px == whole.px) << what;
    }
}

// Some encoders leave a sequential scan's parameters all zero, which a
// decoder of sequential files need not read: such a file reads as the one
// with the right parameters. Any other wrong value says the header was
// damaged (above).
TEST_F(Bitmap, JpegWithScanParametersLeftZeroReadsAsTheWholeFile)
{
    const Picture pic = pattern(64, 64, true);
    ASSERT_TRUE(writeJpeg(path("whole.jpg"), pic, JpegKind::Rgb));
    std::string zeroed = readBytes(path("whole.jpg"));
    const size_t at = jpegScanParameters(zeroed);
    ASSERT_NE(at, std::string::npos);
    // A baseline scan has start 0, end 63 and zero approximation bits, which are the three bytes
    // checked here.
    ASSERT_EQ(zeroed.substr(at, 3), std::string("\0\x3F\0", 3)) << "the parameters of a baseline scan";
    zeroed.replace(at, 3, std::string(3, '\0'));
    ASSERT_TRUE(writeBytes(path("zeroed.jpg"), zeroed));
    const Decoded whole = decode(path("whole.jpg")), read = decode(path("zeroed.jpg"));
    ASSERT_EQ(whole.raw, RM_DONE);
    EXPECT_EQ(read.raw, RM_DONE);
    EXPECT_TRUE(read.px == whole.px);
}

TEST_F(Bitmap, StateAndPitchContract)
{
    const Picture pic = pattern(3, 2);
    ASSERT_TRUE(writePng(path("p.png"), pic, PngKind::Rgba8));
    bitmap_state state{};
    // Alpha 0xFF and header_only 1. Opening fails with header_only 0 (checked at the end).
    bitmap_options options{0xFF, 1, {}};
    osd_profile profile{};
    // The call count is read before opening, so the check below holds whatever earlier tests
    // called.
    const uint32_t opens = chipemu_call_count("RMOpenBitmapFile", 0);
    ASSERT_EQ(RMOpenBitmapFile(path("p.png").c_str(), &state, &options, &profile), RM_DONE);
    EXPECT_EQ(chipemu_call_count("RMOpenBitmapFile", 0), opens + 1) << "tests count decoder calls";
    EXPECT_EQ(profile.ColorMode, 1u);
    EXPECT_EQ(profile.Width, 3u);
    EXPECT_EQ(profile.Height, 2u);

    // Rows 20 bytes apart: the 8 bytes after each row stay as they were.
    std::vector<uint8_t> out(20 * 2, 0xEE);
    ASSERT_EQ(RMBitmapToRaw(out.data(), 20, &state), RM_DONE);
    for (uint32_t y = 0; y < 2; y++) {
        for (uint32_t x = 0; x < 3; x++) {
            const uint8_t* p = &out[y * 20 + x * 4];
            EXPECT_EQ((uint32_t)p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0], pic.at(x, y));
        }
        for (uint32_t i = 12; i < 20; i++) EXPECT_EQ(out[y * 20 + i], 0xEE);
    }
    // A second decode on the same open state is refused: each open allows one decoding.
    EXPECT_EQ(RMBitmapToRaw(out.data(), 20, &state), RM_FAILED) << "one decoding per open";
    EXPECT_EQ(RMCloseBitmapFile(&state), RM_DONE);
    EXPECT_EQ(RMCloseBitmapFile(&state), RM_DONE) << "closing a closed state is harmless";

    ASSERT_EQ(RMOpenBitmapFile(path("p.png").c_str(), &state, &options, &profile), RM_DONE);
    // A row of 3 pixels needs 12 bytes, so a pitch of 11 is refused.
    EXPECT_EQ(RMBitmapToRaw(out.data(), 11, &state), RM_FAILED) << "a pitch shorter than a row";
    EXPECT_EQ(RMCloseBitmapFile(&state), RM_DONE);
    options.header_only = 0;
    // header_only 0 makes the open itself fail, so the state is left without a matching close.
    EXPECT_EQ(RMOpenBitmapFile(path("p.png").c_str(), &state, &options, &profile), RM_FAILED);
}

}  // namespace
