// Pictures of 960x540: decoding a JPEG and a PNG with alpha through the
// platform's decoder calls against libjpeg-turbo and libpng called directly
// into B, G, R, A; drawing with QVImageProvider::renderTo on a cache hit
// against a cache miss (decoding and writing the cache file) and against a
// plain read of the cache file's bytes plus a copy. Prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVGfx.h"
#include "QVImageProvider.h"
#include "QVWindow.h"
#include "bitmap.h"
#include "picture_files.h"
#include "ratio_report.h"

namespace {

const int kW = 960, kH = 540;
const char* const kJpeg = "/tmp/bench_picture/photo.jpg";
const char* const kPng = "/tmp/bench_picture/alpha.png";
// The configured cache directory followed by the PNG's full path; BM_RenderMiss and BM_PlainRead
// depend on renderTo writing its cache file exactly here.
const char* const kCache = "/tmp/qvgfxImg//tmp/bench_picture/alpha.png";

// Every decoder writes its output here: kW*kH pixels of four bytes, one row every kW*4 bytes.
std::vector<uint8_t> gPixels(kW* kH * 4);
QVWindow* gWindow;

// A picture with gradients and edges, so that neither codec has it easy.
picfiles::Picture scene()
{
    picfiles::Picture p = picfiles::solid(kW, kH, 0);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            // Alpha alternates in 40x30 blocks: at x=0,y=0 the sum is 0, so a=0x60; at x=40,y=0 it
            // is 1, so a=0x60+0x9F=0xFF.
            uint32_t a = 0x60 + ((x / 40 + y / 30) % 2) * 0x9F;
            // Red ramps across the width and green down the height (x=959 gives 959*255/960=254);
            // blue repeats every 64 values of x^y.
            uint32_t r = (x * 255) / kW, g = (y * 255) / kH, b = ((x ^ y) & 0x3F) * 4;
            p.argb[(size_t)y * kW + x] = a << 24 | r << 16 | g << 8 | b;
        }
    return p;
}

bool oursDecode(const char* path)
{
    bitmap_state state;
    memset(&state, 0, sizeof state);
    bitmap_options options = {0xFF, 1, {0}};
    osd_profile profile;
    // The file stays open after a successful open, so it is closed below even when the conversion
    // fails.
    if (RMOpenBitmapFile(path, &state, &options, &profile) != RM_DONE) return false;
    bool ok = RMBitmapToRaw(gPixels.data(), 0, &state) == RM_DONE;
    RMCloseBitmapFile(&state);
    return ok;
}

bool directJpeg(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    // Asks libjpeg-turbo for four bytes per pixel in B, G, R, A order, the same layout the other
    // decoders write.
    c.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
        // Rows are placed at the fixed kW*4 stride of gPixels, which matches the kW-wide picture
        // written in setUp.
        JSAMPROW row = gPixels.data() + (size_t)c.output_scanline * kW * 4;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    fclose(f);
    return true;
}

bool directPng(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(kH);
    for (int y = 0; y < kH; y++) rows[y] = gPixels.data() + (size_t)y * kW * 4;
    // libpng reports errors by longjmp back here; the read struct and the file are released and
    // the pass counts as failed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Expansion, 16-bit stripping and BGR order together give 8-bit B, G, R, A for the RGBA file;
    // png_read_update_info applies them before the rows are read.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_bgr(png);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return true;
}

void BM_JpegOurs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(oursDecode(kJpeg));
}
void BM_JpegDirect(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(directJpeg(kJpeg));
}
void BM_PngOurs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(oursDecode(kPng));
}
void BM_PngDirect(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(directPng(kPng));
}

QVRectangle gAll = {0, 0, (uint32_t)kW, (uint32_t)kH};

void BM_RenderHit(benchmark::State& state) {
    QVImageProvider image(kPng);
    // This untimed first call leaves the cache file in place, so every timed call below is a hit.
    image.renderTo(gWindow, &gAll, 0);  // writes the cache file
    for (auto _ : state) {
        if (image.renderTo(gWindow, &gAll, 0) != 6) state.SkipWithError("drawing failed");
    }
}
void BM_RenderMiss(benchmark::State& state) {
    QVImageProvider image(kPng);
    for (auto _ : state) {
        // Deleting the cache file before each call forces a miss, and the unlink itself is part of
        // the timed work.
        unlink(kCache);
        if (image.renderTo(gWindow, &gAll, 0) != 6) state.SkipWithError("drawing failed");
    }
}
// What a hit cannot do with less: the cache file's bytes read and copied.
void BM_PlainRead(benchmark::State& state) {
    QVImageProvider image(kPng);
    image.renderTo(gWindow, &gAll, 0);
    // Room for the whole file: the pixels plus 20 bytes that precede them.
    std::vector<uint8_t> bytes((size_t)kW * kH * 4 + 20);
    for (auto _ : state) {
        int fd = open(kCache, O_RDONLY);
        size_t got = 0;
        ssize_t n;
        while (got < bytes.size() && (n = read(fd, bytes.data() + got, bytes.size() - got)) > 0) got += n;
        close(fd);
        // Copies the kW*kH*4 bytes after the first 20 into gPixels, as a hit has to deliver them.
        memcpy(gPixels.data(), bytes.data() + 20, gPixels.size());
        benchmark::DoNotOptimize(gPixels.data());
    }
}

BENCHMARK(BM_JpegOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderHit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

bool setUp() {
    mkdir("/tmp/bench_picture", 0755);
    const picfiles::Picture pic = scene();
    if (!picfiles::writeJpeg(kJpeg, pic, picfiles::JpegKind::Rgb, 90) ||
        !picfiles::writePng(kPng, pic, picfiles::PngKind::Rgba8))
        return false;
    FILE* f = fopen("/tmp/bench_picture.conf", "w");
    if (!f) return false;
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=20971520\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n");
    fclose(f);
    static char cmd[] = "cmd";
    char* argv[] = {cmd, nullptr};
    if (QVGfxInit(1, argv, nullptr, "/tmp/bench_picture.conf", kW, kH, 32, 0) != 6) return false;
    // A window covering the whole screen, cleared to opaque black, so renderTo with gAll draws
    // every pixel.
    gWindow = new QVWindow("bench", 0, 0, kW, kH, 0, 0);
    gWindow->clearAll(0xFF000000);
    // Decoding both files once here makes a decoder failure stop the run before anything is timed.
    return oursDecode(kJpeg) && oursDecode(kPng);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        fprintf(stderr, "bench_picture: set-up failed\n");
        return 1;
    }
    qvbench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // reporter.time gives 0 for a benchmark that was filtered out or failed, and printRatio then
    // prints "not measured" rather than a ratio.
    auto ratio = [&](const char* what, const char* a, const char* b, qvbench::Target target) {
        qvbench::printRatio(what, qvbench::ratioOf(reporter.time(a), reporter.time(b)), target);
    };
    qvbench::printRatioHeading("ratio of times:");
    ratio("JPEG ours/libjpeg-turbo", "BM_JpegOurs", "BM_JpegDirect", qvbench::atMost(1.1));
    ratio("PNG ours/libpng", "BM_PngOurs", "BM_PngDirect", qvbench::atMost(1.1));
    // A miss has to decode and write the cache file, so it must take at least five times as long
    // as a hit.
    ratio("renderTo miss/hit", "BM_RenderMiss", "BM_RenderHit", qvbench::atLeast(5.0));
    // A hit may cost at most 30% more than reading and copying the cache file's bytes.
    ratio("renderTo hit/plain read+copy", "BM_RenderHit", "BM_PlainRead", qvbench::atMost(1.3));
    delete gWindow;
    QVGfxExit();
    benchmark::Shutdown();
    return 0;
}
