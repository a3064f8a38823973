// Reference pixel operations: one pixel at a time, written for clarity. They
// define what every fast path must produce.
#include <string.h>

#include "engine_ops.h"
#include "gfx_engine.h"

namespace chipemu {
namespace {

uint32_t get(const View &v, uint32_t x, uint32_t y)
{
    const uint8_t *p = v.p + y * v.stride;
    if (v.format == GFX_COLOR_FORMAT_RGB565) {
        uint16_t q;
        memcpy(&q, p + 2 * (size_t)x, 2);
        return expand565(q);
    }
    uint32_t q;
    memcpy(&q, p + 4 * (size_t)x, 4);
    return q;
}

void put(const View &v, uint32_t x, uint32_t y, uint32_t argb)
{
    uint8_t *p = v.p + y * v.stride;
    if (v.format == GFX_COLOR_FORMAT_RGB565) {
        uint16_t q = pack565(argb);
        memcpy(p + 2 * (size_t)x, &q, 2);
    } else {
        memcpy(p + 4 * (size_t)x, &argb, 4);
    }
}

void ref_fill(View d, uint32_t w, uint32_t h, uint32_t color)
{
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            put(d, x, y, color);
}

void ref_blend_fill(View bg, View d, uint32_t w, uint32_t h, uint32_t color)
{
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            put(d, x, y, over_pixel(color, get(bg, x, y), 255));
}

void ref_copy(View s, View d, uint32_t w, uint32_t h)
{
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            put(d, x, y, get(s, x, y));
}

void ref_blend_copy(View s, View bg, View d, uint32_t w, uint32_t h)
{
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            put(d, x, y, over_pixel(get(s, x, y), get(bg, x, y), 255));
}

void ref_stretch(View s, uint32_t sw, uint32_t sh, View bg, View d, uint32_t w, uint32_t h,
                 uint32_t ga, StretchMode mode)
{
    for (uint32_t y = 0; y < h; y++) {
        uint32_t sy = nearest(y, h, sh);
        for (uint32_t x = 0; x < w; x++) {
            uint32_t p = get(s, nearest(x, w, sw), sy);
            if (mode == kStretchBlend) {
                put(d, x, y, over_pixel(p, get(bg, x, y), ga));
            } else {
                p = scale_alpha(p, ga);
                if (mode == kStretchPlain || (p >> 24) != 0)
                    put(d, x, y, p);
            }
        }
    }
}

}  // namespace

const Kernels kReferenceKernels = {ref_fill, ref_blend_fill, ref_copy, ref_blend_copy, ref_stretch};

}  // namespace chipemu
