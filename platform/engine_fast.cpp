// Fast pixel operations, chosen per record from the table at the end by
// operation, pixel formats and flags. The row kernels are written with GCC
// vector types and built twice through target_clones: for the x86-64 baseline
// (SSE2) and for AVX2, chosen at load time (CHIPEMU_BASELINE_ONLY builds only
// the first, so tests can check it on a machine that would choose AVX2). The
// 32-bit blend, the hottest row, has an AVX2 version of its own in
// engine_avx2.cpp, chosen once per process. Records the table does not cover
// (mixed pixel formats) go to the reference operations, which also define the
// results. Where the machine has AVX-512, engine_avx512.cpp's blend row is
// chosen before the AVX2 one.
#include <string.h>

#include <atomic>
#include <vector>

#include "chipemu_test.h"
#include "engine_ops.h"
#include "gfx_engine.h"

#if defined(__x86_64__) && !defined(CHIPEMU_BASELINE_ONLY)
#define CHIPEMU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CHIPEMU_CLONES
#endif

namespace chipemu {
namespace {

typedef uint32_t v8u __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef float v8f __attribute__((vector_size(32)));
typedef uint16_t v16h __attribute__((vector_size(32)));
typedef uint64_t v4q __attribute__((vector_size(32)));

#define ALL_ZERO(v) ((((v4q)(v))[0] | ((v4q)(v))[1] | ((v4q)(v))[2] | ((v4q)(v))[3]) == 0)

#define SPLAT8(x) {(x), (x), (x), (x), (x), (x), (x), (x)}
#define SPLAT16(x) {(x), (x), (x), (x), (x), (x), (x), (x), (x), (x), (x), (x), (x), (x), (x), (x)}

// (x + 127) / 255 for x up to 65025 + 127, without a division.
#define DIV255(x) ((((x) + 128) + (((x) + 128) >> 8)) >> 8)

// Fills h lines of w pixels, stride bytes apart, with one loop in one call:
// lines that follow each other without a gap are one long line. A line of at
// least one vector is written as a vector at its start, aligned vectors from
// the next boundary on and a vector ending at its end: the overlapping
// stores write the same pixels again (every store starts a whole number of
// pixels from the line's start), and no pixel is stored alone.
template <typename T, typename V>
inline void fill_rect(uint8_t *p, size_t stride, uint32_t w, uint32_t h, T color)
{
    size_t n = w;
    if (stride == (size_t)w * sizeof(T)) {
        n *= h;
        h = 1;
    }
    V c;
    for (size_t i = 0; i < sizeof c / sizeof(T); i++)
        c[i] = color;
    for (uint32_t y = 0; y < h; y++, p += stride) {
        T *d = (T *)p;
        size_t x = 0;
#if defined(__x86_64__)
        if (n * sizeof(T) >= 4096) {
            size_t count = n;
            if (sizeof(T) == 4)
                __asm__ volatile("rep stosl" : "+D"(d), "+c"(count) : "a"(color) : "memory");
            else
                __asm__ volatile("rep stosw" : "+D"(d), "+c"(count) : "a"(color) : "memory");
            continue;
        }
#endif
        if (n * sizeof(T) >= sizeof c) {
            uint8_t *begin = (uint8_t *)d, *end = begin + n * sizeof(T);
            memcpy(begin, &c, sizeof c);
            uint8_t *q = begin + (sizeof c - (uintptr_t)begin % sizeof c);
            for (; q + sizeof c <= end; q += sizeof c)
                memcpy(q, &c, sizeof c);
            memcpy(end - sizeof c, &c, sizeof c);
            continue;
        }
        for (; x < n; x++)
            d[x] = color;
    }
}

CHIPEMU_CLONES
void fill_rect32(uint8_t *p, size_t stride, uint32_t w, uint32_t h, uint32_t color)
{
    fill_rect<uint32_t, v8u>(p, stride, w, h, color);
}

CHIPEMU_CLONES
void fill_rect16(uint8_t *p, size_t stride, uint32_t w, uint32_t h, uint16_t color)
{
    fill_rect<uint16_t, v16h>(p, stride, w, h, color);
}

// d = s with its alpha scaled by ga.
CHIPEMU_CLONES
void scale_row32(const uint32_t *s, uint32_t *d, uint32_t n, uint32_t ga)
{
    uint32_t x = 0;
    v8u g = SPLAT8(ga), low = SPLAT8(0xFFFFFFu);
    for (; x + 8 <= n; x += 8) {
        v8u v;
        memcpy(&v, s + x, sizeof v);
        v8u a = (v >> 24) * g;
        v = (v & low) | (DIV255(a) << 24);
        memcpy(d + x, &v, sizeof v);
    }
    for (; x < n; x++)
        d[x] = (s[x] & 0xFFFFFFu) | div255_round((s[x] >> 24) * ga) << 24;
}

// d = s over b (straight alpha), s's alpha scaled by ga. s_step 0 repeats
// one source pixel (blended fills). b may be d. Runs of 8 pixels take the
// cheapest form that gives the reference's bytes: an opaque source is copied,
// a transparent one leaves the background, an opaque background needs no
// division (the result's alpha is 255) and is worked in 16-bit lanes.
// Machines with AVX2 run engine_avx2.cpp's version instead.
void over_row32(const uint32_t *s, uint32_t s_step, const uint32_t *b, uint32_t *d, uint32_t n,
                uint32_t ga)
{
    uint32_t x = 0;
    const v8u g = SPLAT8(ga), ff = SPLAT8(255u), byte = SPLAT8(0xFFu), low = SPLAT8(0xFFFFFFu);
    const v8u zero = SPLAT8(0u), opaque = SPLAT8(0xFF000000u), pairs = SPLAT8(0x00FF00FFu);
    const v16h ff16 = SPLAT16((uint16_t)255);
    const v8f half = SPLAT8(0.5f), one = SPLAT8(1.0f);
    v8u sv = SPLAT8(s[0]);
    for (; x + 8 <= n; x += 8) {
        if (s_step)
            memcpy(&sv, s + x, sizeof sv);
        v8u s_alpha = sv & opaque;
        if (ga == 255 && ALL_ZERO(s_alpha ^ opaque)) {
            memcpy(d + x, &sv, sizeof sv);
            continue;
        }
        if (ALL_ZERO(s_alpha)) {
            if (b != d)
                memcpy(d + x, b + x, 8 * sizeof *d);
            continue;
        }
        v8u bv;
        memcpy(&bv, b + x, sizeof bv);
        bool b_opaque = ALL_ZERO((bv & opaque) ^ opaque);
        v8u sa = sv >> 24;
        if (ga != 255) {
            v8u t = sa * g;
            sa = DIV255(t);
        }
        v8u out;
        if (b_opaque) {
            v16h a = (v16h)(sa | (sa << 16)), na = ff16 - a;
            v16h lo = (v16h)(sv & pairs) * a + (v16h)(bv & pairs) * na;
            v16h hi = (v16h)((sv >> 8) & pairs) * a + (v16h)((bv >> 8) & pairs) * na;
            lo = DIV255(lo);
            hi = DIV255(hi);
            out = (((v8u)lo | ((v8u)hi << 8)) & low) | opaque;
        } else {
            v8u t = (bv >> 24) * (ff - sa);
            v8u db = DIV255(t);
            v8u oa = sa + db;
            v8f inv = one / __builtin_convertvector((v8i)oa, v8f);
            v8u add = oa >> 1;
            out = oa << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                v8u num = ((sv >> shift) & byte) * sa + ((bv >> shift) & byte) * db + add;
                v8f q = (__builtin_convertvector((v8i)num, v8f) + half) * inv;
                out |= (v8u)__builtin_convertvector(q, v8i) << shift;
            }
            v8u keep = (v8u)(sa == zero);
            out = (out & ~keep) | (bv & keep);
        }
        memcpy(d + x, &out, sizeof out);
    }
    for (; x < n; x++)
        d[x] = over_pixel(s[s_step ? x : 0], b[x], ga);
}

void over_rows32(const uint32_t *s, uint32_t s_step, size_t s_stride, const uint32_t *b, size_t b_stride, uint32_t *d,
                 size_t d_stride, uint32_t n, uint32_t h, uint32_t ga)
{
    for (uint32_t y = 0; y < h; y++) {
        over_row32(s, s_step, b, d, n, ga);
        s = next_row(s, s_stride);
        b = next_row(b, b_stride);
        d = next_row(d, d_stride);
    }
}

// RGB565 background with a source of constant alpha sa: from 565 pixels
// (s_step 1) or from one ARGB colour's full 8-bit channels (s == NULL).
CHIPEMU_CLONES
void over_row16(const uint16_t *s, uint32_t color, const uint16_t *b, uint16_t *d, uint32_t n,
                uint32_t sa)
{
    const v16h a = SPLAT16((uint16_t)sa), na = SPLAT16((uint16_t)(255 - sa));
    const v16h m5 = SPLAT16((uint16_t)31), m6 = SPLAT16((uint16_t)63);
    const v16h cr = SPLAT16((uint16_t)((color >> 16) & 0xFF)), cg = SPLAT16((uint16_t)((color >> 8) & 0xFF)),
               cb = SPLAT16((uint16_t)(color & 0xFF));
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        v16h bv;
        memcpy(&bv, b + x, sizeof bv);
        v16h br = bv >> 11, bg = (bv >> 5) & m6, bb = bv & m5;
        br = (br << 3) | (br >> 2);
        bg = (bg << 2) | (bg >> 4);
        bb = (bb << 3) | (bb >> 2);
        v16h sr = cr, sg = cg, sb = cb;
        if (s) {
            v16h sv;
            memcpy(&sv, s + x, sizeof sv);
            sr = sv >> 11;
            sg = (sv >> 5) & m6;
            sb = sv & m5;
            sr = (sr << 3) | (sr >> 2);
            sg = (sg << 2) | (sg >> 4);
            sb = (sb << 3) | (sb >> 2);
        }
        v16h r = sr * a + br * na, g = sg * a + bg * na, bl = sb * a + bb * na;
        r = DIV255(r);
        g = DIV255(g);
        bl = DIV255(bl);
        v16h out = ((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3);
        memcpy(d + x, &out, sizeof out);
    }
    for (; x < n; x++) {
        uint32_t src = s ? expand565(s[x]) : (color | 0xFF000000u);
        uint32_t bgp = expand565(b[x]);
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8)
            out |= div255_round(((src >> shift) & 0xFF) * sa + ((bgp >> shift) & 0xFF) * (255 - sa)) << shift;
        d[x] = pack565(out);
    }
}

CHIPEMU_CLONES
void gather_row32(const uint32_t *s, const uint32_t *xmap, uint32_t *d, uint32_t n)
{
    for (uint32_t x = 0; x < n; x++)
        d[x] = s[xmap[x]];
}

CHIPEMU_CLONES
void gather_row16(const uint16_t *s, const uint32_t *xmap, uint16_t *d, uint32_t n)
{
    for (uint32_t x = 0; x < n; x++)
        d[x] = s[xmap[x]];
}

template <typename T>
T *row(const View &v, uint32_t y)
{
    return (T *)(v.p + y * v.stride);
}

bool is32(const View &v) { return v.format == GFX_COLOR_FORMAT_ARGB8888; }

// The blend row of 32-bit pixels: the widest the machine has (AVX-512,
// AVX2, else the portable one), unless a test asked for a narrower one.
struct Kernels {
    int level;
    OverRows32 over;
};

Kernels kernels_up_to(int level)
{
    static const OverRows32 avx512 = over_rows32_avx512_kernel(), avx2 = over_rows32_avx2_kernel();
    if (level >= CHIPEMU_KERNELS_AVX512 && avx512)
        return {CHIPEMU_KERNELS_AVX512, avx512};
    if (level >= CHIPEMU_KERNELS_AVX2 && avx2)
        return {CHIPEMU_KERNELS_AVX2, avx2};
    return {CHIPEMU_KERNELS_PORTABLE, over_rows32};
}

std::atomic<OverRows32> g_over{nullptr};

OverRows32 over32()
{
    OverRows32 k = g_over.load(std::memory_order_acquire);
    if (__builtin_expect(k != nullptr, 1))
        return k;
    Kernels widest = kernels_up_to(CHIPEMU_KERNELS_AVX512);
    g_over.store(widest.over, std::memory_order_release);
    return widest.over;
}

void fast_fill(const Job &j)
{
    if (is32(j.d))
        fill_rect32(j.d.p, j.d.stride, j.w, j.h, j.color);
    else
        fill_rect16(j.d.p, j.d.stride, j.w, j.h, pack565(j.color));
}

void fast_blend_fill(const Job &j)
{
    if (is32(j.d)) {
        over32()(&j.color, 0, 0, (const uint32_t *)j.bg.p, j.bg.stride, (uint32_t *)j.d.p, j.d.stride, j.w, j.h, 255);
        return;
    }
    for (uint32_t y = 0; y < j.h; y++) {
        if ((j.color >> 24) != 0)
            over_row16(nullptr, j.color, row<uint16_t>(j.bg, y), row<uint16_t>(j.d, y), j.w, j.color >> 24);
        else if (j.bg.p != j.d.p)
            memcpy(row<uint16_t>(j.d, y), row<uint16_t>(j.bg, y), 2 * (size_t)j.w);
    }
}

// Also the blended copy of RGB565, whose source is opaque. Lines that follow
// each other without a gap on both sides are copied as one, in pieces that
// keep the C library's copy on cached stores: one piece of a whole screen
// (2 MB) made it bypass the cache, slower than copying line by line.
void fast_copy(const Job &j)
{
    size_t bytes = (size_t)j.w * (is32(j.d) ? 4 : 2);
    if (j.s.stride == bytes && j.d.stride == bytes) {
        const size_t kPiece = 256 * 1024;
        size_t total = bytes * j.h;
        for (size_t at = 0; at < total; at += kPiece)
            memcpy(j.d.p + at, j.s.p + at, total - at < kPiece ? total - at : kPiece);
        return;
    }
    for (uint32_t y = 0; y < j.h; y++)
        memcpy(row<uint8_t>(j.d, y), row<uint8_t>(j.s, y), bytes);
}

void fast_blend_copy(const Job &j)
{
    over32()((const uint32_t *)j.s.p, 1, j.s.stride, (const uint32_t *)j.bg.p, j.bg.stride, (uint32_t *)j.d.p,
             j.d.stride, j.w, j.h, 255);
}

void fast_stretch(const Job &j, StretchMode mode)
{
    const View &s = j.s, &bg = j.bg, &d = j.d;
    const uint32_t sw = j.sw, sh = j.sh, w = j.w, h = j.h, ga = j.ga;
    if (mode == kStretchKeyed && ga == 0)
        return;  // RGB565 pixels are opaque: only a zero global alpha makes them all transparent
    const OverRows32 over = over32();
    std::vector<uint32_t> xmap(w);
    for (uint32_t x = 0; x < w; x++)
        xmap[x] = nearest(x, w, sw);
    View sampled = d;
    std::vector<uint32_t> tmp;
    bool direct = mode != kStretchBlend && (ga == 255 || !is32(d));
    if (!direct) {
        tmp.resize(w);
        sampled = View{(uint8_t *)tmp.data(), 0, d.format};
    }
    const bool unscaled = sw == w;
    uint32_t last_sy = UINT32_MAX;
    for (uint32_t y = 0; y < h; y++) {
        uint32_t sy = nearest(y, h, sh);
        if (mode != kStretchBlend && sy == last_sy) {
            // Same source line as the line above: its result is already there.
            memcpy(row<uint8_t>(d, y), row<uint8_t>(d, y - 1), (size_t)w * (is32(d) ? 4 : 2));
            continue;
        }
        last_sy = sy;
        if (unscaled && mode == kStretchBlend && is32(d)) {
            // Unscaled rows blend straight from the source, unless it shares
            // bytes with the row being written.
            const uint32_t *src = row<uint32_t>(s, sy);
            uint32_t *out = row<uint32_t>(d, y);
            if (src + w <= out || out + w <= src) {
                over(src, 1, 0, row<uint32_t>(bg, y), 0, out, 0, w, 1, ga);
                continue;
            }
        }
        uint8_t *target = direct ? row<uint8_t>(d, y) : sampled.p;
        if (is32(d))
            gather_row32(row<uint32_t>(s, sy), xmap.data(), (uint32_t *)target, w);
        else
            gather_row16(row<uint16_t>(s, sy), xmap.data(), (uint16_t *)target, w);
        if (direct)
            continue;
        if (mode == kStretchBlend) {
            if (is32(d))
                over(tmp.data(), 1, 0, row<uint32_t>(bg, y), 0, row<uint32_t>(d, y), 0, w, 1, ga);
            else if (ga == 255)
                memcpy(row<uint16_t>(d, y), tmp.data(), 2 * (size_t)w);
            else if (ga != 0)
                over_row16((const uint16_t *)tmp.data(), 0, row<uint16_t>(bg, y), row<uint16_t>(d, y), w, ga);
            else if (bg.p != d.p)
                memcpy(row<uint16_t>(d, y), row<uint16_t>(bg, y), 2 * (size_t)w);
        } else {
            scale_row32(tmp.data(), row<uint32_t>(d, y), w, ga);
        }
    }
}

void fast_plain_stretch(const Job &j) { fast_stretch(j, kStretchPlain); }
void fast_keyed_stretch(const Job &j) { fast_stretch(j, kStretchKeyed); }
void fast_blend_stretch(const Job &j) { fast_stretch(j, kStretchBlend); }

constexpr uint32_t k8888 = GFX_COLOR_FORMAT_ARGB8888, k565 = GFX_COLOR_FORMAT_RGB565;

// An entry serves a record of its operation and formats (0: any) whose
// flags, masked by `mask`, equal `value`. The first that fits is taken.
struct Entry {
    Operation op;
    uint32_t src, dst, mask, value;
    Path path;
};

const Entry kTable[] = {
    {kOpFill, 0, k8888, 0, 0, {"fill 8888", fast_fill}},
    {kOpFill, 0, k565, 0, 0, {"fill 565", fast_fill}},
    {kOpBlendFill, 0, k8888, kPathMixedBackground, 0, {"blend fill 8888", fast_blend_fill}},
    {kOpBlendFill, 0, k565, kPathMixedBackground, 0, {"blend fill 565", fast_blend_fill}},
    {kOpCopy, k8888, k8888, 0, 0, {"copy 8888", fast_copy}},
    {kOpCopy, k565, k565, 0, 0, {"copy 565", fast_copy}},
    {kOpBlendCopy, k8888, k8888, kPathMixedBackground, 0, {"blend copy 8888", fast_blend_copy}},
    {kOpBlendCopy, k565, k565, kPathMixedBackground, 0, {"blend copy 565 as copy", fast_copy}},
    {kOpStretch, k8888, k8888, kPathFaded, 0, {"stretch 8888", fast_plain_stretch}},
    {kOpStretch, k8888, k8888, kPathFaded, kPathFaded, {"faded stretch 8888", fast_plain_stretch}},
    {kOpStretch, k565, k565, 0, 0, {"stretch 565", fast_plain_stretch}},
    {kOpStretchKeyed, k565, k565, 0, 0, {"keyed stretch 565", fast_keyed_stretch}},
    {kOpBlendStretch, k8888, k8888, kPathMixedBackground, 0, {"blend stretch 8888", fast_blend_stretch}},
    {kOpBlendStretch, k565, k565, kPathMixedBackground, 0, {"blend stretch 565", fast_blend_stretch}},
};

}  // namespace

const Path &fast_path(Operation op, uint32_t src_format, uint32_t dst_format, uint32_t flags)
{
    for (const Entry &e : kTable)
        if (e.op == op && (e.src == 0 || e.src == src_format) && e.dst == dst_format && (flags & e.mask) == e.value)
            return e.path;
    return reference_path(op);
}

}  // namespace chipemu

extern "C" int chipemu_use_kernels(int level)
{
    chipemu::Kernels k = chipemu::kernels_up_to(level);
    chipemu::g_over.store(k.over, std::memory_order_release);
    return k.level;
}
