// make_upgrade_pictures DIR
//
// Writes the pictures of the upgrade screen demo into DIR: patchbg_01.jpg, a
// 960x540 background (a deep blue header band over a pale field that the
// dark status line reads well on), and progress.png, the 5x24 rectangle the
// bar is built of (a blue-green with a lighter top edge).
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "picture_files.h"

namespace {

using picfiles::Picture;

uint8_t mix(int a, int b, int t, int span) { return (uint8_t)(a + (b - a) * t / span); }

uint32_t opaque(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

Picture background()
{
    const int w = 960, h = 540;
    Picture pic = picfiles::solid(w, h, 0);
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
            pic.argb[(size_t)y * w + x] = opaque(r, g, b);
        }
    }
    return pic;
}

Picture progress()
{
    const int w = 5, h = 24;
    Picture pic = picfiles::solid(w, h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            pic.argb[(size_t)y * w + x] = y < 3 ? opaque(0x7E, 0xE0, 0xD0)
                                                : opaque(mix(0x1E, 0x0E, y, h), mix(0xA8, 0x70, y, h),
                                                         mix(0x9C, 0x80, y, h));
    return pic;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_upgrade_pictures DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!picfiles::writeJpeg(dir + "/patchbg_01.jpg", background(), picfiles::JpegKind::Rgb, 92) ||
        !picfiles::writePng(dir + "/progress.png", progress(), picfiles::PngKind::Rgba8)) {
        fprintf(stderr, "make_upgrade_pictures: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
