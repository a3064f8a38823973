// The 32-bit source-over row with AVX-512 (F and BW) intrinsics: the same
// results as over_pixel(), sixteen pixels at a time, the last few of a row
// under a lane mask instead of one by one. Built like engine_avx2.cpp: only
// these functions carry the target, and the kernel is chosen once per
// process where the machine has the instructions.
#include "engine_ops.h"

#if defined(__x86_64__) && !defined(CHIPEMU_BASELINE_ONLY)
// GCC 12's AVX-512 shifts and conversions start from a deliberately
// undefined vector, which -Wuninitialized reports wherever they are inlined.
// Clang has no such report and no second name: only GCC is told.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define AVX512 __attribute__((target("avx512f,avx512bw")))

namespace chipemu {
namespace {

// (x + 127) / 255 in each 16-bit lane, for x up to 65025.
AVX512 inline __m512i div255_16(__m512i x)
{
    return _mm512_mulhi_epu16(_mm512_add_epi16(x, _mm512_set1_epi16(128)), _mm512_set1_epi16(257));
}

// Lanes whose alpha byte is 255: exactly the words at or above 0xFF000000.
AVX512 inline __mmask16 opaque_lanes(__m512i v)
{
    return _mm512_cmpge_epu32_mask(v, _mm512_set1_epi32((int)0xFF000000u));
}

// s over an opaque b: every result alpha is 255, no division.
AVX512 inline __m512i over_opaque(__m512i sv, __m512i bv, __m512i sa)
{
    const __m512i pairs = _mm512_set1_epi32(0x00FF00FF);
    __m512i a = _mm512_or_si512(sa, _mm512_slli_epi32(sa, 16));
    __m512i na = _mm512_sub_epi16(_mm512_set1_epi16(255), a);
    __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(sv, pairs), a),
                                  _mm512_mullo_epi16(_mm512_and_si512(bv, pairs), na));
    __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(sv, 8), a),
                                  _mm512_mullo_epi16(_mm512_srli_epi16(bv, 8), na));
    lo = div255_16(lo);
    hi = div255_16(hi);
    return _mm512_or_si512(_mm512_or_si512(lo, _mm512_slli_epi16(hi, 8)), _mm512_set1_epi32((int)0xFF000000u));
}

// The general case, as in engine_avx2.cpp: oa = sa + db and each channel
// (sc * sa + bc * db + oa / 2) / oa, the quotient taken in single precision,
// where truncation gives the exact quotient.
AVX512 __attribute__((noinline)) __m512i over_general(__m512i sv, __m512i bv, __m512i sa)
{
    const __m512i low = _mm512_set1_epi32(0x00FF00FF);
    __m512i na = _mm512_sub_epi32(_mm512_set1_epi32(255), sa);
    __m512i db = div255_16(_mm512_mullo_epi16(_mm512_srli_epi32(bv, 24), na));
    __m512i oa = _mm512_add_epi32(sa, db);
    __m512 inv = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_cvtepi32_ps(oa));
    __m512 bias = _mm512_add_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(oa, 1)), _mm512_set1_ps(0.5f));
    __m512i weights = _mm512_or_si512(sa, _mm512_slli_epi32(db, 16));
    const __mmask32 high_halves = 0xAAAAAAAAu;
    __m512i bg = _mm512_mask_blend_epi16(high_halves, sv, _mm512_slli_epi32(bv, 16));   // sB sG | bB bG
    __m512i ra = _mm512_mask_blend_epi16(high_halves, _mm512_srli_epi32(sv, 16), bv);   // sR sA | bR bA
    __m512i pb = _mm512_and_si512(bg, low), pg = _mm512_srli_epi16(bg, 8), pr = _mm512_and_si512(ra, low);
#define QUOTIENT(pair) \
    _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(_mm512_madd_epi16(pair, weights)), bias), inv))
    __m512i out = _mm512_or_si512(_mm512_slli_epi32(oa, 24), QUOTIENT(pb));
    out = _mm512_or_si512(out, _mm512_slli_epi32(QUOTIENT(pg), 8));
    out = _mm512_or_si512(out, _mm512_slli_epi32(QUOTIENT(pr), 16));
#undef QUOTIENT
    // A source that ends up transparent leaves the background as it is.
    return _mm512_mask_mov_epi32(out, _mm512_testn_epi32_mask(sa, sa), bv);
}

// Sixteen pixels, or the lanes of m at the end of a row: lanes outside m are
// neither read nor written.
AVX512 inline void over16(const uint32_t *s, uint32_t s_step, const uint32_t *b, uint32_t *d, uint32_t ga,
                          __m512i splat, __mmask16 m)
{
    __m512i sv = s_step ? _mm512_maskz_loadu_epi32(m, s) : splat;
    __m512i sa = _mm512_srli_epi32(sv, 24);
    if (ga != 255) {
        sa = div255_16(_mm512_mullo_epi16(sa, _mm512_set1_epi32((int)ga)));
    } else if ((opaque_lanes(sv) & m) == m) {
        _mm512_mask_storeu_epi32(d, m, sv);
        return;
    }
    if ((_mm512_test_epi32_mask(sa, sa) & m) == 0) {
        if (b != d)
            _mm512_mask_storeu_epi32(d, m, _mm512_maskz_loadu_epi32(m, b));
        return;
    }
    __m512i bv = _mm512_maskz_loadu_epi32(m, b);
    __m512i out = (opaque_lanes(bv) & m) == m ? over_opaque(sv, bv, sa) : over_general(sv, bv, sa);
    _mm512_mask_storeu_epi32(d, m, out);
}

AVX512 inline __attribute__((always_inline)) void over_row(const uint32_t *s, uint32_t s_step, const uint32_t *b,
                                                             uint32_t *d, uint32_t n, uint32_t ga, __m512i splat)
{
    // No masked head up to the destination's next 64-byte boundary: where the
    // background is the destination (composition), the next vector's load
    // overlaps the masked store, which cannot be forwarded to it and must
    // reach the cache first. That wait cost short rows more than the stores
    // and loads that cross a cache line.
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16)
        over16(s + (s_step ? x : 0), s_step, b + x, d + x, ga, splat, (__mmask16)0xFFFF);
    if (x < n)
        over16(s + (s_step ? x : 0), s_step, b + x, d + x, ga, splat, (__mmask16)((1u << (n - x)) - 1));
}

AVX512 void over_rows32_avx512(const uint32_t *s, uint32_t s_step, size_t s_stride, const uint32_t *b,
                               size_t b_stride, uint32_t *d, size_t d_stride, uint32_t n, uint32_t h, uint32_t ga)
{
    const __m512i splat = _mm512_set1_epi32((int)s[0]);
    // The blended copy of composition, apart: its tests drop out of the loop.
    if (s_step && ga == 255) {
        for (uint32_t y = 0; y < h; y++) {
            over_row(s, 1, b, d, n, 255, splat);
            s = next_row(s, s_stride);
            b = next_row(b, b_stride);
            d = next_row(d, d_stride);
        }
        return;
    }
    for (uint32_t y = 0; y < h; y++) {
        over_row(s, s_step, b, d, n, ga, splat);
        s = next_row(s, s_stride);
        b = next_row(b, b_stride);
        d = next_row(d, d_stride);
    }
}

}  // namespace

OverRows32 over_rows32_avx512_kernel()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? over_rows32_avx512 : nullptr;
}

}  // namespace chipemu

#else

namespace chipemu {

OverRows32 over_rows32_avx512_kernel() { return nullptr; }

}  // namespace chipemu

#endif
