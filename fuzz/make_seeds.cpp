// fuzz_make_seeds FOLDER: writes the seed corpora of the picture targets
// below FOLDER (corpus/fuzz_bmp, ...): small valid files of every layout the
// decoders read, from which the fuzzer starts.
#include <sys/stat.h>

#include "picture_files.h"

using namespace picfiles;

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_make_seeds FOLDER\n");
        return 2;
    }
    const std::string root = argv[1];
    // mkdir's result is ignored, so existing folders are reused; a folder that cannot be made
    // shows up as failed writes below.
    for (const char* t : {"fuzz_bmp", "fuzz_gif", "fuzz_jpeg", "fuzz_png", "fuzz_image_cache"})
        mkdir((root + "/" + t).c_str(), 0755);
    auto at = [&](const char* target, const char* name) { return root + "/" + target + "/" + name; };
    const Picture alpha = pattern(5, 3), opaque = pattern(6, 4, true);
    // Each step puts `&& ok` on the right, so every file is still attempted after an earlier
    // failure, and any failure makes main return 1.
    bool ok = true;

    const struct {
        const char* name;
        BmpLayout layout;
    } bmps[] = {
        {"24_bottom_up.bmp", {40, 24, 0, {}, false}},
        {"24_core.bmp", {12, 24, 0, {}, false}},
        {"32_top_down.bmp", {40, 32, 0, {}, true}},
        {"16_555.bmp", {40, 16, 0, {}, false}},
        {"16_565.bmp", {40, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, false}},
        {"32_alpha_fields.bmp", {40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false}},
        {"32_v4.bmp", {108, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, true}},
        {"32_v5.bmp", {124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false}},
        {"8_palette.bmp", {40, 8, 0, {}, false}},
    };
    for (const auto& b : bmps) ok = writeBytes(at("fuzz_bmp", b.name), bmpBytes(b.layout, alpha)) && ok;

    ok = writeJpeg(at("fuzz_jpeg", "rgb.jpg"), opaque, JpegKind::Rgb, 80) && ok;
    ok = writeJpeg(at("fuzz_jpeg", "grey.jpg"), opaque, JpegKind::Grey, 80) && ok;
    ok = writeJpeg(at("fuzz_jpeg", "progressive.jpg"), pattern(17, 9, true), JpegKind::Progressive, 80) && ok;
    ok = writeJpeg(at("fuzz_jpeg", "scans.jpg"), opaque, JpegKind::Scans, 80) && ok;
    ok = writeJpeg(at("fuzz_jpeg", "arithmetic.jpg"), opaque, JpegKind::Arithmetic, 80) && ok;

    ok = writePng(at("fuzz_png", "rgba.png"), alpha, PngKind::Rgba8) && ok;
    ok = writePng(at("fuzz_png", "rgb_interlaced.png"), opaque, PngKind::Rgb8, true) && ok;
    ok = writePng(at("fuzz_png", "grey.png"), opaque, PngKind::Grey8) && ok;
    ok = writePng(at("fuzz_png", "grey_alpha16.png"), alpha, PngKind::GreyAlpha16, true) && ok;
    ok = writePng(at("fuzz_png", "palette.png"), alpha, PngKind::Palette) && ok;

    // A 4 by 2 frame at (1, 1) inside a 6 by 4 screen; indexes holds 4 × 2 = 8 entries. The second
    // file reuses this spec and adds a local map and interlacing.
    GifSpec g;
    g.screenW = 6;
    g.screenH = 4;
    g.left = 1;
    g.top = 1;
    g.w = 4;
    g.h = 2;
    g.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
    g.indexes = {0, 1, 2, 3, 3, 2, 1, 0};
    g.transparent = 2;
    ok = writeGif(at("fuzz_gif", "transparent.gif"), g) && ok;
    g.localMap = true;
    g.interlaced = true;
    ok = writeGif(at("fuzz_gif", "interlaced_local.gif"), g) && ok;

    // The header text "4, 3," is padded with NULs to 20 bytes, which fuzz_image_cache reads with
    // "%d, %d" as w 4 and h 3.
    std::string cache = "4, 3,";
    cache.resize(20, '\0');
    // There are 4 × 3 = 12 pixels of 4 bytes each, so the file is 20 + 48 = 68 bytes, the exact
    // size the image cache target requires.
    for (int i = 0; i < 12; i++) cache += std::string{(char)(i * 20), (char)(i * 7), (char)(255 - i), (char)0x80};
    ok = writeBytes(at("fuzz_image_cache", "4x3.raw"), cache) && ok;
    return ok ? 0 : 1;
}
