// The 32-bit source-over row with AVX2 intrinsics: the same results as
// over_pixel(), eight pixels at a time. Only these functions carry the AVX2
// target; nothing here is inline outside this file, so no AVX2 code can be
// picked up by the baseline build. Chosen once per process where the machine
// has AVX2 (never in a CHIPEMU_BASELINE_ONLY build).
#include "engine_ops.h"

#if defined(__x86_64__) && !defined(CHIPEMU_BASELINE_ONLY)
#include <immintrin.h>

#define AVX2 __attribute__((target("avx2")))

namespace chipemu {
namespace {

// Eight 8-bit lanes' worth of (x + 127) / 255 in 16-bit lanes, for x up to
// 65025: ((x + 128) * 257) >> 16 gives the same for every such x.
AVX2 inline __m256i div255_16(__m256i x)
{
    return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

// Each pixel's 8-bit alpha in both 16-bit halves of its lane.
AVX2 inline __m256i alpha_pairs(__m256i a32)
{
    return _mm256_or_si256(a32, _mm256_slli_epi32(a32, 16));
}

// Whether every pixel's alpha byte is 255: one test, where comparing the
// bytes and gathering their bits took four instructions per eight pixels.
AVX2 inline bool all_opaque(__m256i v)
{
    return _mm256_testc_si256(v, _mm256_set1_epi32((int)0xFF000000u));
}

// s over an opaque b: every result alpha is 255, no division.
AVX2 inline __m256i over_opaque(__m256i sv, __m256i bv, __m256i sa)
{
    const __m256i pairs = _mm256_set1_epi32(0x00FF00FF);
    __m256i a = alpha_pairs(sa);
    __m256i na = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(sv, pairs), a),
                                  _mm256_mullo_epi16(_mm256_and_si256(bv, pairs), na));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(sv, 8), a),
                                  _mm256_mullo_epi16(_mm256_srli_epi16(bv, 8), na));
    lo = div255_16(lo);
    hi = div255_16(hi);
    return _mm256_or_si256(_mm256_or_si256(lo, _mm256_slli_epi16(hi, 8)), _mm256_set1_epi32((int)0xFF000000u));
}

// The general case (kept out of line, so the opaque-background loop keeps
// its constants in registers): the result's alpha oa = sa + db and each channel
// (sc * sa + bc * db + oa / 2) / oa, the quotient taken in single precision:
// (num + 0.5) / oa lies at least 0.5 / 255 from any integer while its
// rounding error stays below 1e-4, so truncation gives the exact quotient.
AVX2 __attribute__((noinline)) __m256i over_general(__m256i sv, __m256i bv, __m256i sa)
{
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    __m256i na = _mm256_sub_epi32(_mm256_set1_epi32(255), sa);
    __m256i db = div255_16(_mm256_mullo_epi16(_mm256_srli_epi32(bv, 24), na));
    __m256i oa = _mm256_add_epi32(sa, db);
    __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(oa));
    // oa / 2 + 0.5, exact in single precision like every sum below.
    __m256 bias = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(oa, 1)), _mm256_set1_ps(0.5f));
    // Each channel as a 16-bit pair (sc, bc) against (sa, db), so one
    // multiply-add gives sc * sa + bc * db: the low half of each pixel's lane
    // from the source, the high half from the background.
    __m256i weights = _mm256_or_si256(sa, _mm256_slli_epi32(db, 16));
    __m256i bg = _mm256_blend_epi16(sv, _mm256_slli_epi32(bv, 16), 0xAA);      // sB sG | bB bG
    __m256i ra = _mm256_blend_epi16(_mm256_srli_epi32(sv, 16), bv, 0xAA);      // sR sA | bR bA
    __m256i pb = _mm256_and_si256(bg, low), pg = _mm256_srli_epi16(bg, 8), pr = _mm256_and_si256(ra, low);
#define QUOTIENT(pair) \
    _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(pair, weights)), bias), inv))
    __m256i out = _mm256_or_si256(_mm256_slli_epi32(oa, 24), QUOTIENT(pb));
    out = _mm256_or_si256(out, _mm256_slli_epi32(QUOTIENT(pg), 8));
    out = _mm256_or_si256(out, _mm256_slli_epi32(QUOTIENT(pr), 16));
#undef QUOTIENT
    // A source that ends up transparent leaves the background as it is.
    __m256i keep = _mm256_cmpeq_epi32(sa, _mm256_setzero_si256());
    return _mm256_blendv_epi8(out, bv, keep);
}

AVX2 inline __attribute__((always_inline)) void over_row(const uint32_t *s, uint32_t s_step, const uint32_t *b,
                                                         uint32_t *d, uint32_t n, uint32_t ga, __m256i sv)
{
    const __m256i g = _mm256_set1_epi32((int)ga);
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        if (s_step)
            sv = _mm256_loadu_si256((const __m256i *)(s + x));
        __m256i sa = _mm256_srli_epi32(sv, 24);
        if (ga != 255) {
            sa = div255_16(_mm256_mullo_epi16(sa, g));
        } else if (all_opaque(sv)) {
            _mm256_storeu_si256((__m256i *)(d + x), sv);
            continue;
        }
        if (_mm256_testz_si256(sa, sa)) {
            if (b != d)
                _mm256_storeu_si256((__m256i *)(d + x), _mm256_loadu_si256((const __m256i *)(b + x)));
            continue;
        }
        __m256i bv = _mm256_loadu_si256((const __m256i *)(b + x));
        __m256i out = all_opaque(bv) ? over_opaque(sv, bv, sa) : over_general(sv, bv, sa);
        _mm256_storeu_si256((__m256i *)(d + x), out);
    }
    for (; x < n; x++)
        d[x] = over_pixel(s[s_step ? x : 0], b[x], ga);
}

AVX2 void over_rows32_avx2(const uint32_t *s, uint32_t s_step, size_t s_stride, const uint32_t *b, size_t b_stride,
                           uint32_t *d, size_t d_stride, uint32_t n, uint32_t h, uint32_t ga)
{
    const __m256i splat = _mm256_set1_epi32((int)s[0]);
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

OverRows32 over_rows32_avx2_kernel()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? over_rows32_avx2 : nullptr;
}

}  // namespace chipemu

#else

namespace chipemu {

OverRows32 over_rows32_avx2_kernel() { return nullptr; }

}  // namespace chipemu

#endif
