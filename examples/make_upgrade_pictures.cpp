// make_upgrade_pictures DIR
//
// Writes the pictures of the upgrade screen demo into DIR: patchbg_01.jpg, a
// 960x540 background (a deep blue header band over a pale field that the
// dark status line reads well on), and progress.png, the 5x24 rectangle the
// bar is built of (a blue-green with a lighter top edge).
#include <png.h>
#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>

#include <string>
#include <vector>

namespace {

uint8_t mix(int a, int b, int t, int span) { return (uint8_t)(a + (b - a) * t / span); }

bool writeJpeg(const std::string& path)
{
    const int w = 960, h = 540;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t r, g, b;
            if (y < 110) {  // header band
                r = mix(0x1C, 0x2E, x, w);
                g = mix(0x3A, 0x5C, x, w);
                b = mix(0x6E, 0x96, x, w);
            } else if (y < 114) {  // its edge
                r = 0x5A, g = 0xA8, b = 0xD8;
            } else {  // pale field, lighter towards the bottom
                r = mix(0xD8, 0xF2, y - 114, h - 114);
                g = mix(0xE2, 0xF5, y - 114, h - 114);
                b = mix(0xEC, 0xF8, y - 114, h - 114);
            }
            // A faint frame where the bar runs (x 197-871, y 228-259).
            if (y >= 228 && y < 260 && x >= 193 && x < 876 &&
                (y == 228 || y == 259 || x == 193 || x == 875)) {
                r = 0x9A, g = 0xA8, b = 0xB8;
            }
            row[x * 3] = r;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = b;
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return fclose(f) == 0;
}

bool writePng(const std::string& path)
{
    const int w = 5, h = 24;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(w * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t* p = &row[x * 4];
            p[0] = y < 3 ? 0x7E : mix(0x1E, 0x0E, y, h);
            p[1] = y < 3 ? 0xE0 : mix(0xA8, 0x70, y, h);
            p[2] = y < 3 ? 0xD0 : mix(0x9C, 0x80, y, h);
            p[3] = 0xFF;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_upgrade_pictures DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!writeJpeg(dir + "/patchbg_01.jpg") || !writePng(dir + "/progress.png")) {
        fprintf(stderr, "make_upgrade_pictures: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
