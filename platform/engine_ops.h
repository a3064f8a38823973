/* Pixel operations of the 2-D engine on CPU views of chip memory. The
 * reference set is plain per-pixel code that defines the results; the fast set
 * must give the same bytes. */
#ifndef CHIPEMU_ENGINE_OPS_H
#define CHIPEMU_ENGINE_OPS_H

#include <stddef.h>
#include <stdint.h>

namespace chipemu {

struct View {
    uint8_t *p;        /* first pixel of the rectangle */
    size_t stride;     /* bytes from one line to the next */
    uint32_t format;   /* GFX_COLOR_FORMAT_* */
};

enum StretchMode { kStretchPlain, kStretchKeyed, kStretchBlend };

enum Operation { kOpFill, kOpBlendFill, kOpCopy, kOpBlendCopy, kOpStretch, kOpStretchKeyed, kOpBlendStretch };

/* What a path is chosen by besides the operation and the pixel formats. */
enum PathFlags {
    kPathFaded = 1,             /* a global alpha other than 255 (stretches only) */
    kPathMixedBackground = 2,   /* the background's format is not the destination's */
};

/* One record's work on CPU views; ga is the global alpha in effect for a
 * stretch (255 while the switch is off), the other operations never see it. */
struct Job {
    View s, bg, d;
    uint32_t sw, sh;   /* source size of a stretch */
    uint32_t w, h;
    uint32_t ga;
    uint32_t color;    /* fills */
};

struct Path {
    const char *name;  /* what chipemu_last_path() reports */
    void (*run)(const Job &j);
};

/* The reference path of an operation, which defines the bytes. */
const Path &reference_path(Operation op);
/* The fast path for a record, looked up in a small table by operation,
 * source and destination formats and flags; the reference path where the
 * table has none. src_format is 0 for fills. */
const Path &fast_path(Operation op, uint32_t src_format, uint32_t dst_format, uint32_t flags);

/* s over b into d (straight alpha, s's alpha scaled by ga) for h rows of n
 * pixels, each pointer moving on by its stride in bytes from one row to the
 * next; s_step 0 repeats s[0] (a blended fill, whose s_stride is 0). b may be
 * d. One call for a whole rectangle: composition blends many short rows, and
 * a call and set-up per row cost as much as a good part of a row. */
typedef void (*OverRows32)(const uint32_t *s, uint32_t s_step, size_t s_stride, const uint32_t *b, size_t b_stride,
                           uint32_t *d, size_t d_stride, uint32_t n, uint32_t h, uint32_t ga);
/* The same written with AVX2 intrinsics; NULL where the machine (or the
 * build) has none. */
OverRows32 over_rows32_avx2_kernel();
/* The same with AVX-512 (F and BW), sixteen pixels at a time. */
OverRows32 over_rows32_avx512_kernel();

/* The next row of a view's pointer, stride bytes on. */
template <typename T>
inline T *next_row(T *p, size_t stride)
{
    return (T *)((const uint8_t *)p + stride);
}

/* Exact helpers both sets share. */
static inline uint32_t div255_round(uint32_t x) { return (x + 127) / 255; }

static inline uint32_t expand565(uint16_t p)
{
    uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

static inline uint16_t pack565(uint32_t argb)
{
    return (uint16_t)((((argb >> 19) & 31) << 11) | (((argb >> 10) & 63) << 5) | ((argb >> 3) & 31));
}

static inline uint32_t scale_alpha(uint32_t argb, uint32_t ga)
{
    return (argb & 0xFFFFFFu) | div255_round((argb >> 24) * ga) << 24;
}

/* Source-over with straight alpha, the source's alpha scaled by ga: the result
 * is what a viewer sees of the source over the background, stored
 * unpremultiplied. */
static inline uint32_t over_pixel(uint32_t s, uint32_t d, uint32_t ga)
{
    uint32_t sa = div255_round((s >> 24) * ga);
    if (sa == 0)
        return d;
    uint32_t db = div255_round((d >> 24) * (255 - sa));
    uint32_t oa = sa + db;
    uint32_t out = oa << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        out |= ((sc * sa + dc * db + oa / 2) / oa) << shift;
    }
    return out;
}

/* Nearest source index for destination index i of n taken from m: the
 * source pixel under the destination pixel's centre. */
static inline uint32_t nearest(uint32_t i, uint32_t n, uint32_t m)
{
    return (uint32_t)(((2 * (uint64_t)i + 1) * m) / (2 * (uint64_t)n));
}

}  // namespace chipemu

#endif
