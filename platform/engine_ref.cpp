// Reference pixel operations: one pixel at a time, written for clarity. They
// define what every fast path must produce.
#include <string.h>

#include "engine_ops.h"
#include "gfx_engine.h"

namespace chipemu {
namespace {

// Reads pixel (x, y) as ARGB: RGB565 is widened by expand565 with alpha 255 (0xFFFF gives
// 0xFFFFFFFF), and any other format is taken as one 32-bit word.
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

// Writes an ARGB value at (x, y); for RGB565, pack565 keeps the top 5, 6 and 5 bits of the
// channels and drops alpha.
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

void ref_fill(const Job &job)
{
    const Job j = job;  // a local copy, which no pixel written can alias
    for (uint32_t y = 0; y < j.h; y++)
        for (uint32_t x = 0; x < j.w; x++)
            put(j.d, x, y, j.color);
}

// The background and the destination are each read or written through their own format, so a
// background of another format is converted pixel by pixel.
void ref_blend_fill(const Job &j)
{
    for (uint32_t y = 0; y < j.h; y++)
        for (uint32_t x = 0; x < j.w; x++)
            put(j.d, x, y, over_pixel(j.color, get(j.bg, x, y), 255));
}

void ref_copy(const Job &job)
{
    const Job j = job;
    for (uint32_t y = 0; y < j.h; y++)
        for (uint32_t x = 0; x < j.w; x++)
            put(j.d, x, y, get(j.s, x, y));
}

void ref_blend_copy(const Job &j)
{
    for (uint32_t y = 0; y < j.h; y++)
        for (uint32_t x = 0; x < j.w; x++)
            put(j.d, x, y, over_pixel(get(j.s, x, y), get(j.bg, x, y), 255));
}

void ref_stretch(const Job &j, StretchMode mode)
{
    for (uint32_t y = 0; y < j.h; y++) {
        uint32_t sy = nearest(y, j.h, j.sh);
        for (uint32_t x = 0; x < j.w; x++) {
            uint32_t p = get(j.s, nearest(x, j.w, j.sw), sy);
            if (mode == kStretchBlend) {
                put(j.d, x, y, over_pixel(p, get(j.bg, x, y), j.ga));
            } else {
                // Plain and keyed stretches scale alpha before writing: alpha 255 with ga 128
                // gives (32640 + 127) / 255 = 128. A keyed stretch leaves the destination pixel as
                // it is where the result's alpha is 0.
                p = scale_alpha(p, j.ga);
                if (mode == kStretchPlain || (p >> 24) != 0)
                    put(j.d, x, y, p);
            }
        }
    }
}

void ref_plain_stretch(const Job &j) { ref_stretch(j, kStretchPlain); }
void ref_keyed_stretch(const Job &j) { ref_stretch(j, kStretchKeyed); }
void ref_blend_stretch(const Job &j) { ref_stretch(j, kStretchBlend); }

// Kept in the order of Operation, since reference_path indexes this array by the enum's value.
const Path kReferencePaths[] = {
    {"reference", ref_fill},          {"reference", ref_blend_fill},    {"reference", ref_copy},
    {"reference", ref_blend_copy},    {"reference", ref_plain_stretch}, {"reference", ref_keyed_stretch},
    {"reference", ref_blend_stretch},
};

}  // namespace

const Path &reference_path(Operation op) { return kReferencePaths[op]; }

}  // namespace chipemu
