// osdshot FILE.png: writes what the running display owner shows on the OSD,
// so a person can look at the television's picture without a television.
#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "chipemu_internal.h"
#include "engine_ops.h"

namespace {

bool write_png(const char *path, const uint8_t *pixels, const chipemu_osd_info &osd)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "osdshot: cannot write %s: %s\n", path, strerror(errno));
        return false;
    }
    // Made before setjmp: libpng's error jump must not skip a destructor.
    std::vector<uint8_t> line((size_t)osd.width * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        fprintf(stderr, "osdshot: cannot encode %s\n", path);
        return false;
    }
    bool argb = osd.color_format == GFX_COLOR_FORMAT_ARGB8888;
    png_init_io(png, f);
    png_set_IHDR(png, info, osd.width, osd.height, 8, argb ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < osd.height; y++) {
        uint8_t *out = line.data();
        for (uint32_t x = 0; x < osd.width; x++) {
            uint32_t p;
            if (argb) {
                memcpy(&p, pixels + ((size_t)y * osd.line_length + x) * 4, 4);
            } else {
                uint16_t q;
                memcpy(&q, pixels + ((size_t)y * osd.line_length + x) * 2, 2);
                p = chipemu::expand565(q);
            }
            *out++ = (uint8_t)(p >> 16);
            *out++ = (uint8_t)(p >> 8);
            *out++ = (uint8_t)p;
            if (argb)
                *out++ = (uint8_t)(p >> 24);
        }
        png_write_row(png, line.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (fclose(f) != 0) {
        fprintf(stderr, "osdshot: cannot write %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: osdshot FILE.png\n"
                        "Writes the OSD of the running display owner as a PNG.\n");
        return 2;
    }
    if (!chipemu::object_exists()) {
        fprintf(stderr, "osdshot: no chip memory: no display owner is running\n");
        return 1;
    }
    RUA *rua = nullptr;
    if (RUACreateInstance(&rua, 0) != RM_DONE) {
        fprintf(stderr, "osdshot: cannot reach chip memory\n");
        return 1;
    }
    int rc = 1;
    chipemu_osd_info osd;
    if (chipemu_get_osd_info(rua, &osd) != RM_DONE || !chipemu::process_alive(osd.owner_pid)) {
        fprintf(stderr, "osdshot: no display owner is showing an OSD\n");
    } else {
        uint32_t bpp = osd.color_format == GFX_COLOR_FORMAT_ARGB8888 ? 4 : 2;
        // The header is shared with every process of the user: take nothing
        // in it on trust before reading pixels by it.
        uint64_t bytes = (uint64_t)osd.line_length * osd.height * bpp;
        bool sane = osd.width != 0 && osd.height != 0 && osd.width <= osd.line_length && bytes <= UINT32_MAX;
        uint32_t size = sane ? (uint32_t)bytes : 0;
        uint8_t *pixels = nullptr;
        if (sane && RUALock(rua, osd.pixel_address, size) == RM_DONE &&
            (pixels = RUAMap(rua, osd.pixel_address, size)) != nullptr) {
            if (write_png(argv[1], pixels, osd))
                rc = 0;
            RUAUnMap(rua, pixels, size);
        } else {
            fprintf(stderr, "osdshot: the OSD at 0x%08X is not in chip memory\n", osd.pixel_address);
        }
        RUAUnLock(rua, osd.pixel_address, size);
    }
    RUADestroyInstance(rua);
    return rc;
}
