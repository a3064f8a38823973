/* Glyph blitters: coverage of one glyph bitmap blended into a target buffer
 * in one of fifteen pixel formats, with transparency, vertical gradation and
 * software bold/italic for one-bit glyphs; and the two rectangle fills.
 *
 * Every write is kept inside both the clip rectangle and the buffer itself
 * (width, height and the columns the pitch holds), whatever the caller put
 * into the clip rectangle. */
#include "ztBlit.h"

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int zt_BlitFormatBits(int format)
{
  switch (format) {
  case ZT_PF_ALPHA8:
  case ZT_PF_INDEX4A4:
    return 8;
  case ZT_PF_RGB565:
  case ZT_PF_BGR565:
  case ZT_PF_MONO16:
  case ZT_PF_ARGB4444:
  case ZT_PF_RGB555:
  case ZT_PF_RGB565BE:
    return 16;
  case ZT_PF_INTERP32:
  case ZT_PF_XBGR8888:
  case ZT_PF_RGB666:
  case ZT_PF_ARGB8888:
  case ZT_PF_RGB666SW:
  case ZT_PF_MONO32:
  case ZT_PF_ABGR8888:
    return 32;
  default:
    return 0;
  }
}

/* The writable rectangle: the clip rectangle (exchanged for kind 1) cut to
 * the buffer. Returns 0 when nothing can be written. */
typedef struct {
  int x0, y0, x1, y1;
} Rect;

static int buffer_rect(const ztTargetBuffer* t, int bytesPerPixel, long long cx0, long long cy0,
                       long long cx1, long long cy1, Rect* out)
{
  if (!t->pixels || bytesPerPixel <= 0)
    return 0;
  long long bw = t->width;
  long long byPitch = t->pitch / bytesPerPixel;
  if (byPitch < bw)
    bw = byPitch;
  long long bh = t->height;
  if (cx0 < 0) cx0 = 0;
  if (cy0 < 0) cy0 = 0;
  if (cx1 > bw) cx1 = bw;
  if (cy1 > bh) cy1 = bh;
  if (cx0 >= cx1 || cy0 >= cy1)
    return 0;
  out->x0 = (int)cx0;
  out->y0 = (int)cy0;
  out->x1 = (int)cx1;
  out->y1 = (int)cy1;
  return 1;
}

static inline uint32_t load32(const uint8_t* p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
static inline void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
static inline uint32_t load16(const uint8_t* p)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
static inline void store16(uint8_t* p, uint32_t v)
{
  uint16_t w = (uint16_t)v;
  memcpy(p, &w, 2);
}
static inline uint32_t swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }
static inline uint32_t swap_halves(uint32_t v) { return (v << 16) | (v >> 16); }

typedef struct {
  unsigned r, g, b;
} Rgb;

/* One glyph's drawing job: the clipped area, source placement and colour. */
typedef struct {
  const ztTargetBuffer* t;
  const ztGlyphBitmap* bm;
  const ztBlitContext* ctx;
  Rect clip;         /* writable rectangle */
  int gx0, gy0;      /* glyph box origin in target coordinates */
  int cLo, cHi, rLo, rHi; /* drawn area */
  int kind;          /* 1 mono, 4 grey, else LCD triples */
  int bpp;           /* bytes per pixel */
  unsigned colour;
  unsigned tt;       /* transparency, 0 opaque */
  int gradation;
  unsigned second;   /* gradation end colour 0xRRGGBB */
  Rgb base;          /* the colour's R, G, B */
  int y, G, h;
} Job;

/* Colour of row r: the text colour, or under gradation the interpolation
 * toward the second colour, reached h rows above row y + G. Values beyond
 * the two ends are clamped to 0..255 rather than wrapped. */
static Rgb row_colour(const Job* j, int r)
{
  Rgb c = j->base;
  long long d = (long long)j->y + j->G - r;
  if (d < 0)
    d = 0;
  long long h = j->h;
  const unsigned second[3] = {(j->second >> 16) & 0xFF, (j->second >> 8) & 0xFF, j->second & 0xFF};
  unsigned* out[3] = {&c.r, &c.g, &c.b};
  for (int k = 0; k < 3; ++k) {
    long long v = ((long long)*out[k] * (h - d) + (long long)second[k] * d) / h;
    *out[k] = v < 0 ? 0 : v > 255 ? 255 : (unsigned)v;
  }
  return c;
}

/* Raw coverages of glyph column i of a source row. A one-bit glyph reads as
 * 0 or 255 on the formats that have no one-bit path of their own. */
static inline void fetch(int kind, const uint8_t* src, int i, unsigned* u0, unsigned* u1,
                         unsigned* u2)
{
  if (kind == ZT_BITMAP_GRAY) {
    *u0 = *u1 = *u2 = src[i];
  } else if (kind == ZT_BITMAP_MONO) {
    *u0 = *u1 = *u2 = (src[i >> 3] & (0x80u >> (i & 7))) ? 255u : 0u;
  } else {
    *u0 = src[3 * i];
    *u1 = src[3 * i + 1];
    *u2 = src[3 * i + 2];
  }
}

/* The colour word at ARGB8888, whose alpha is an opacity (255 opaque): alpha
 * 255 - TT, so that opaque text, boxes and lines stay visible once the
 * window is composed. */
static inline uint32_t argb_opacity(unsigned colour)
{
  return (uint32_t)colour ^ 0xFF000000u;
}

static inline unsigned blend8(unsigned old, unsigned col, unsigned c)
{
  return (old * (255u - c) + col * c) >> 8;
}

/* Loops over the drawn area with, per pixel: p (destination), u0..u2 (raw
 * coverages), c0..c2 (after transparency), rc (row colour), r and c. The
 * loop is spelt out per bitmap kind and pixel size so that both are
 * constants inside it. */
#define GLYPH_LOOP_KIND(KIND, BPP, ...)                                               \
  for (int r = j->rLo; r < j->rHi; ++r) {                                             \
    const uint8_t* src = j->bm->buffer + (ptrdiff_t)(r - j->gy0) * j->bm->pitch;      \
    uint8_t* row = j->t->pixels + (size_t)r * j->t->pitch;                            \
    const Rgb rc = j->gradation ? row_colour(j, r) : j->base;                         \
    (void)rc;                                                                         \
    for (int c = j->cLo; c < j->cHi; ++c) {                                           \
      uint8_t* p = row + (size_t)c * (BPP);                                           \
      unsigned u0, u1, u2;                                                            \
      fetch(KIND, src, c - j->gx0, &u0, &u1, &u2);                                    \
      unsigned c0 = u0, c1 = u1, c2 = u2;                                             \
      if (j->tt) {                                                                    \
        c0 = c0 * (255u - j->tt) >> 8;                                                \
        c1 = c1 * (255u - j->tt) >> 8;                                                \
        c2 = c2 * (255u - j->tt) >> 8;                                                \
      }                                                                               \
      (void)c0; (void)c1; (void)c2; (void)u0; (void)u1; (void)u2;                     \
      __VA_ARGS__                                                                     \
    }                                                                                 \
  }

#define GLYPH_LOOP(BPP, ...)                                    \
  if (j->kind == ZT_BITMAP_GRAY) {                              \
    GLYPH_LOOP_KIND(ZT_BITMAP_GRAY, BPP, __VA_ARGS__)           \
  } else if (j->kind == ZT_BITMAP_MONO) {                       \
    GLYPH_LOOP_KIND(ZT_BITMAP_MONO, BPP, __VA_ARGS__)           \
  } else {                                                      \
    GLYPH_LOOP_KIND(ZT_BITMAP_LCD, BPP, __VA_ARGS__)            \
  }

#define SKIP_EMPTY  \
  if (!(c0 | c1 | c2)) \
    continue;

/* ARGB8888 (and ABGR8888 with red and blue exchanged): alpha-aware blend.
 * An empty pixel takes the colour with the coverage as alpha. */
static inline uint32_t blend_argb(uint32_t d, unsigned a, unsigned c0, unsigned c1, unsigned c2,
                                  Rgb rc, unsigned maskOut, int swapRB)
{
  unsigned ad = d >> 24;
  unsigned rs = swapRB ? 0 : 16, bs = swapRB ? 16 : 0;
  unsigned rd = (d >> rs) & 0xFF, gd = (d >> 8) & 0xFF, bd = (d >> bs) & 0xFF;
  if (maskOut)
    return (255u - a) << 24 | rd << rs | gd << 8 | bd << bs;
  if (ad == 0)
    return a << 24 | rc.r << rs | rc.g << 8 | rc.b << bs;
  unsigned na = ((255u - a) * (255u - ad) + 127u) >> 8;
  unsigned r = (rc.r * c0 + rd * (255u - c0)) >> 8;
  unsigned g = (rc.g * c1 + gd * (255u - c1)) >> 8;
  unsigned b = (rc.b * c2 + bd * (255u - c2)) >> 8;
  return (255u - na) << 24 | r << rs | g << 8 | b << bs;
}

/* RGB666 in a 32-bit word: R 31-26, G 25-20, B high 4 bits 19-16, low 2 bits 1-0. */
static inline uint32_t blend_666(uint32_t p, unsigned c0, unsigned c1, unsigned c2, Rgb rc)
{
  unsigned r8 = (p >> 24) & 0xFC;
  unsigned g8 = (p & 0x3F00000u) >> 18;
  unsigned b8 = (((p & 0xF0000u) >> 14) | (p & 3u)) * 4u;
  unsigned r = blend8(r8, rc.r, c0), g = blend8(g8, rc.g, c1), b = blend8(b8, rc.b, c2);
  return (uint32_t)(r & 0xFC) << 24 | (uint32_t)(g & 0xFC) << 18 | (uint32_t)(b >> 4) << 16 |
         ((b >> 2) & 3u);
}

/* RGB565 from widened channels; round adds 127 before the shift (format 1). */
static inline uint32_t blend_565(uint32_t p, unsigned c0, unsigned c1, unsigned c2, Rgb rc,
                                 unsigned round)
{
  unsigned r8 = ((p & 0xF800) >> 8) + 7, g8 = ((p & 0x07E0) >> 3) + 3, b8 = ((p & 0x001F) << 3) + 7;
  unsigned r = (r8 * (255u - c0) + rc.r * c0 + round) >> 8;
  unsigned g = (g8 * (255u - c1) + rc.g * c1 + round) >> 8;
  unsigned b = (b8 * (255u - c2) + rc.b * c2 + round) >> 8;
  return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
}

#if defined(__SSE2__)
/* Four ARGB8888 pixels at q with the coverages a (four bytes, after the
 * transparency step, not all 0): the arithmetic of blend_argb on every
 * channel at once; 16-bit lanes hold every product without overflow, since
 * x * a + y * (255 - a) stays within 255 * 255. */
static inline void blend4_argb(uint8_t* q, uint32_t a, __m128i colour16, __m128i rgb32)
{
  const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c127 = _mm_set1_epi16(127);
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i d = _mm_loadu_si128((const __m128i*)q);
  const __m128i a8 = _mm_cvtsi32_si128((int)a);
  const __m128i a16 = _mm_unpacklo_epi8(a8, zero);   // a0 a1 a2 a3 as 16-bit
  const __m128i a32 = _mm_unpacklo_epi16(a16, zero); // as 32-bit
  const __m128i aa = _mm_unpacklo_epi8(a8, a8);      // a0 a0 a1 a1 ...
  const __m128i a4 = _mm_unpacklo_epi16(aa, aa);     // each a four times
  __m128i out[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i av = h ? _mm_unpackhi_epi8(a4, zero) : _mm_unpacklo_epi8(a4, zero);
    const __m128i dv = h ? _mm_unpackhi_epi8(d, zero) : _mm_unpacklo_epi8(d, zero);
    const __m128i ia = _mm_sub_epi16(c255, av);
    const __m128i mixed =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(colour16, av), _mm_mullo_epi16(dv, ia)), 8);
    const __m128i t = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(ia, _mm_sub_epi16(c255, dv)), c127), 8);
    const __m128i alpha = _mm_sub_epi16(c255, t);
    out[h] = _mm_or_si128(_mm_and_si128(alphaLanes, alpha), _mm_andnot_si128(alphaLanes, mixed));
  }
  const __m128i blended = _mm_packus_epi16(out[0], out[1]);
  const __m128i onEmpty = _mm_or_si128(_mm_slli_epi32(a32, 24), rgb32);
  const __m128i emptyDst = _mm_cmpeq_epi32(_mm_srli_epi32(d, 24), zero);
  const __m128i noCover = _mm_cmpeq_epi32(a32, zero);
  __m128i res = _mm_or_si128(_mm_and_si128(emptyDst, onEmpty), _mm_andnot_si128(emptyDst, blended));
  res = _mm_or_si128(_mm_and_si128(noCover, d), _mm_andnot_si128(noCover, res));
  _mm_storeu_si128((__m128i*)q, res);
}
#endif

/* ARGB8888 with a grey glyph, the display's own case: the arithmetic of
 * blend_argb, with runs of empty coverage skipped eight at a time (the
 * rendering margin and the blank parts of a glyph) and, where the build has
 * SSE2, four pixels blended at once. */
static void blit_argb_grey(const Job* j, unsigned maskOut)
{
  // Everything the loop reads is copied into locals: the pixel stores go
  // through byte pointers, which could alias the job as far as the compiler
  // knows.
  const unsigned tt = j->tt, keep = 255u - tt;
  const int n = j->cHi - j->cLo, pitch = j->bm->pitch, rLo = j->rLo, rHi = j->rHi;
  const int gradation = j->gradation;
  const size_t dstPitch = j->t->pitch;
  const uint8_t* srcRow = j->bm->buffer + (ptrdiff_t)(rLo - j->gy0) * pitch + (j->cLo - j->gx0);
  uint8_t* dstRow = j->t->pixels + (size_t)rLo * dstPitch + (size_t)j->cLo * 4;
  Rgb rc = j->base;
  for (int r = rLo; r < rHi; ++r, srcRow += pitch, dstRow += dstPitch) {
    if (gradation || r == rLo)
      rc = gradation ? row_colour(j, r) : j->base;
    const uint32_t rgb = rc.r << 16 | rc.g << 8 | rc.b;
#if defined(__SSE2__)
    const __m128i colour16 = _mm_set_epi16(0, (short)rc.r, (short)rc.g, (short)rc.b, 0, (short)rc.r,
                                           (short)rc.g, (short)rc.b);
    const __m128i rgb32 = _mm_set1_epi32((int)rgb);
#endif
    const uint8_t* src = srcRow;
    uint8_t* p = dstRow;
    int i = 0;
    while (i < n) {
      if (i + 8 <= n) {
        uint64_t eight;
        memcpy(&eight, src + i, 8);
        if (!eight) {
          i += 8;
          continue;
        }
      }
#if defined(__SSE2__)
      if (!maskOut && i + 4 <= n) {
        uint32_t four;
        memcpy(&four, src + i, 4);
        if (tt) {
          uint32_t scaled = 0;
          for (int k = 0; k < 4; ++k)
            scaled |= (((four >> (8 * k)) & 0xFF) * keep >> 8) << (8 * k);
          four = scaled;
        }
        if (four)
          blend4_argb(p + (size_t)i * 4, four, colour16, rgb32);
        i += 4;
        continue;
      }
#endif
      unsigned a = src[i];
      if (tt)
        a = a * keep >> 8;
      if (a) {
        uint8_t* q = p + (size_t)i * 4;
        const uint32_t d = load32(q);
        const unsigned ad = d >> 24;
        if (maskOut) {
          store32(q, (255u - a) << 24 | (d & 0xFFFFFF));
        } else if (ad == 0) {
          store32(q, a << 24 | rgb);
        } else {
          const unsigned na = ((255u - a) * (255u - ad) + 127u) >> 8, ia = 255u - a;
          const unsigned nr = (rc.r * a + ((d >> 16) & 0xFF) * ia) >> 8;
          const unsigned ng = (rc.g * a + ((d >> 8) & 0xFF) * ia) >> 8;
          const unsigned nb = (rc.b * a + (d & 0xFF) * ia) >> 8;
          store32(q, (255u - na) << 24 | nr << 16 | ng << 8 | nb);
        }
      }
      ++i;
    }
  }
}

static void blit_coverage(const Job* j, int format)
{
  const unsigned maskOut = j->ctx ? j->ctx->maskOut : 0;
  const uint8_t* ref = j->ctx ? (const uint8_t*)j->ctx->reference : NULL;
  switch (format) {
  case ZT_PF_ALPHA8:
    // Zero coverage leaves the pixel: a glyph's empty margin must not erase
    // the ink of the glyph before it in the same image.
    GLYPH_LOOP(1, {
      unsigned cov = (u0 + u1 + u2) / 3;
      if (cov)
        *p = (uint8_t)cov;
    })
    break;
  case ZT_PF_INDEX4A4:
    GLYPH_LOOP(1, {
      unsigned cov = (u0 + u1 + u2) / 3;
      if (cov)
        *p = (uint8_t)((j->colour << 4) + (cov >> 4));
    })
    break;
  case ZT_PF_RGB565:
    GLYPH_LOOP(2, {
      SKIP_EMPTY
      uint32_t bg = ref ? load16(ref + (size_t)r * j->t->pitch + (size_t)c * 2) : load16(p);
      store16(p, blend_565(bg, c0, c1, c2, rc, 127));
    })
    break;
  case ZT_PF_RGB565BE:
    GLYPH_LOOP(2, {
      SKIP_EMPTY
      store16(p, swap16(blend_565(swap16(load16(p)), c0, c1, c2, rc, 0)));
    })
    break;
  case ZT_PF_BGR565:
    GLYPH_LOOP(2, {
      SKIP_EMPTY
      uint32_t q = load16(p);
      unsigned r = blend8((q & 0x1F) << 3, rc.r, c0);
      unsigned g = blend8((q & 0x7E0) >> 3, rc.g, c1);
      unsigned b = blend8((q & 0xF800) >> 8, rc.b, c2);
      store16(p, (b >> 3) << 11 | (g >> 2) << 5 | r >> 3);
    })
    break;
  case ZT_PF_RGB555:
    GLYPH_LOOP(2, {
      SKIP_EMPTY
      uint32_t q = load16(p);
      unsigned r = blend8(((q & 0x7C00) >> 7) + 7, rc.r, c0);
      unsigned g = blend8(((q & 0x3E0) >> 2) + 7, rc.g, c1);
      unsigned b = blend8(((q & 0x1F) << 3) + 7, rc.b, c2);
      store16(p, (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    })
    break;
  case ZT_PF_ARGB4444:
    GLYPH_LOOP(2, {
      unsigned a = c1;
      if (!(c0 | c1 | c2) || !a)
        continue;
      uint32_t q = load16(p);
      unsigned a8 = (q & 0xF000) >> 8;
      if (a8 == 0) {
        store16(p, (a >> 4) << 12 | (rc.r >> 4) << 8 | (rc.g >> 4) << 4 | rc.b >> 4);
      } else {
        unsigned r8 = ((q & 0xF00) >> 4) | 0xF, g8 = (q & 0xF0) | 0xF, b8 = ((q & 0xF) << 4) | 0xF;
        unsigned na = ((255u - a) * (255u - a8) + 127u) >> 8;
        unsigned r = (rc.r * c0 + r8 * (255u - c0)) >> 8;
        unsigned g = (rc.g * c1 + g8 * (255u - c1)) >> 8;
        unsigned b = (rc.b * c2 + b8 * (255u - c2)) >> 8;
        store16(p, ((255u - na) >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
      }
    })
    break;
  case ZT_PF_MONO16:
    GLYPH_LOOP(2, { store16(p, u0 + u1 + u2 >= 192 ? (j->colour & 0xFFFF) : 0); })
    break;
  case ZT_PF_MONO32:
    GLYPH_LOOP(4, { store32(p, u0 + u1 + u2 >= 192 ? 0xFFFF0003u : 0); })
    break;
  case ZT_PF_INTERP32:
    GLYPH_LOOP(4, {
      SKIP_EMPTY
      uint32_t q = load32(p);
      unsigned tt = (j->colour >> 24) & 0xFF;
      store32(p, (uint32_t)blend8(q >> 24, tt, u1) << 24 | blend8((q >> 16) & 0xFF, rc.r, c0) << 16 |
                     blend8((q >> 8) & 0xFF, rc.g, c1) << 8 | blend8(q & 0xFF, rc.b, c2));
    })
    break;
  case ZT_PF_XBGR8888:
    GLYPH_LOOP(4, {
      SKIP_EMPTY
      uint32_t q = load32(p);
      unsigned r = blend8(q & 0xFF, rc.r, c0);
      unsigned g = blend8((q >> 8) & 0xFF, rc.g, c1);
      unsigned b = blend8((q >> 16) & 0xFF, rc.b, c2);
      store32(p, r | g << 8 | b << 16);
    })
    break;
  case ZT_PF_RGB666:
    GLYPH_LOOP(4, {
      SKIP_EMPTY
      store32(p, blend_666(load32(p), c0, c1, c2, rc));
    })
    break;
  case ZT_PF_RGB666SW:
    GLYPH_LOOP(4, {
      SKIP_EMPTY
      store32(p, swap_halves(blend_666(swap_halves(load32(p)), c0, c1, c2, rc)));
    })
    break;
  case ZT_PF_ARGB8888:
    if (j->kind == ZT_BITMAP_GRAY) {
      blit_argb_grey(j, maskOut);
      break;
    }
    GLYPH_LOOP(4, {
      unsigned a = c1;
      if (!(c0 | c1 | c2) || !a)
        continue;
      store32(p, blend_argb(load32(p), a, c0, c1, c2, rc, maskOut, 0));
    })
    break;
  case ZT_PF_ABGR8888:
    GLYPH_LOOP(4, {
      unsigned a = (u0 + u1 + u2) / 3;
      if (!a)
        continue;
      store32(p, blend_argb(load32(p), a, c0, c1, c2, rc, maskOut, 1));
    })
    break;
  default:
    break;
  }
}

/* One-bit glyphs on the formats that draw them directly: a set bit writes
 * the format's colour value, a clear bit leaves the pixel. Italic leans the
 * rows by (y - r) / 4 pixels and bold writes every bit once more one pixel
 * to the right; the moved pixels are clipped like all others. */
static void blit_mono(const Job* j, int format, int attribute)
{
  unsigned col = j->colour;
  uint32_t value;
  switch (format) {
  case ZT_PF_RGB565:
    value = (((col >> 16) & 0xFF) >> 3) << 11 | (((col >> 8) & 0xFF) >> 2) << 5 | (col & 0xFF) >> 3;
    break;
  case ZT_PF_RGB666SW:
    value = swap_halves(col & ~0xFFFCu);
    break;
  case ZT_PF_MONO16:
    value = col & 0xFFFF;
    break;
  case ZT_PF_ARGB8888:
    value = argb_opacity(col);
    break;
  default: /* 7: the colour word, TT included */
    value = col;
    break;
  }
  const int synth = format == ZT_PF_RGB565 || format == ZT_PF_INTERP32 || format == ZT_PF_ARGB8888;
  const int italic = synth && (attribute & 0x2);
  const int bold = synth && (attribute & 0x1);
  for (int r = j->rLo; r < j->rHi; ++r) {
    const uint8_t* src = j->bm->buffer + (ptrdiff_t)(r - j->gy0) * j->bm->pitch;
    uint8_t* row = j->t->pixels + (size_t)r * j->t->pitch;
    long long shift = italic ? ((long long)j->y - r) / 4 : 0;
    for (int c = j->cLo; c < j->cHi; ++c) {
      int i = c - j->gx0;
      if (!(src[i >> 3] & (0x80u >> (i & 7))))
        continue;
      for (int pass = 0; pass <= bold; ++pass) {
        long long dc = (long long)c + shift + pass;
        if (dc < j->clip.x0 || dc >= j->clip.x1)
          continue;
        uint8_t* p = row + (size_t)dc * j->bpp;
        if (j->bpp == 4)
          store32(p, value);
        else
          store16(p, value);
      }
    }
  }
}

void zt_BlitGlyph(const ztTargetBuffer* t, int x, int y, int h, int G, const ztGlyphBitmap* bm,
                  int left, int top, unsigned colour, int attribute, int attrValue,
                  const ztBlitContext* ctx)
{
  if (!t || !bm || !bm->buffer)
    return;
  const int format = t->pixelFormat;
  const int bits = zt_BlitFormatBits(format);
  if (bits == 0 || t->bitsPerPixel != bits)
    return;

  Job j;
  j.t = t;
  j.bm = bm;
  j.ctx = ctx;
  j.bpp = bits / 8;
  j.kind = bm->kind;
  if (t->kind == 1) {
    if (!buffer_rect(t, j.bpp, t->clipY0, t->clipX0, t->clipY1, t->clipX1, &j.clip))
      return;
  } else if (!buffer_rect(t, j.bpp, t->clipX0, t->clipY0, t->clipX1, t->clipY1, &j.clip)) {
    return;
  }

  long long gx0 = (long long)x + left, gy0 = (long long)y - top;
  long long cols = (j.kind == ZT_BITMAP_MONO || j.kind == ZT_BITMAP_GRAY) ? bm->width : bm->width / 3;
  long long gx1 = gx0 + cols, gy1 = gy0 + bm->rows;
  long long cLo = gx0 > j.clip.x0 ? gx0 : j.clip.x0, cHi = gx1 < j.clip.x1 ? gx1 : j.clip.x1;
  long long rLo = gy0 > j.clip.y0 ? gy0 : j.clip.y0, rHi = gy1 < j.clip.y1 ? gy1 : j.clip.y1;
  if (cLo >= cHi || rLo >= rHi)
    return;
  /* The drawn area lies inside the buffer, so every figure fits an int and
   * the glyph origin can be offset by it without overflow. */
  j.cLo = (int)cLo;
  j.cHi = (int)cHi;
  j.rLo = (int)rLo;
  j.rHi = (int)rHi;
  j.gx0 = (int)(gx0 < -(1LL << 30) ? -(1LL << 30) : gx0);
  j.gy0 = (int)(gy0 < -(1LL << 30) ? -(1LL << 30) : gy0);
  if (j.gx0 != gx0 || j.gy0 != gy0)
    return; /* a glyph that far away cannot reach the buffer */

  j.colour = colour;
  j.base.r = (colour >> 16) & 0xFF;
  j.base.g = (colour >> 8) & 0xFF;
  j.base.b = colour & 0xFF;
  j.tt = (colour >> 24) & 0xFF;
  j.y = y;
  j.G = G;
  j.h = h;
  j.second = ((unsigned)attrValue >> 8) & 0xFFFFFF;
  j.gradation = (attribute & 0x20) && h > 0 && j.kind != ZT_BITMAP_MONO && format != ZT_PF_ALPHA8 &&
                format != ZT_PF_INDEX4A4 && format != ZT_PF_MONO32 && format != ZT_PF_MONO16;

  if (j.kind == ZT_BITMAP_MONO &&
      (format == ZT_PF_RGB565 || format == ZT_PF_INTERP32 || format == ZT_PF_ARGB8888 ||
       format == ZT_PF_RGB666SW || format == ZT_PF_MONO16)) {
    blit_mono(&j, format, attribute);
    return;
  }
  blit_coverage(&j, format);
}

/* Rectangle fills --------------------------------------------------------- */

static int fill_value(const ztTargetBuffer* t, unsigned colour, uint32_t* value)
{
  unsigned tt = (colour >> 24) & 0xFF, r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF,
           b = colour & 0xFF;
  if (t->bitsPerPixel == 32) {
    *value = t->pixelFormat == ZT_PF_ARGB8888 ? argb_opacity(colour) : colour;
    return 4;
  }
  if (t->bitsPerPixel == 16) {
    if (t->pixelFormat == ZT_PF_RGB565)
      *value = (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3;
    else
      *value = (tt & 0xF0) << 8 | (r & 0xF0) << 4 | (g & 0xF0) | b >> 4;
    return 2;
  }
  return 0;
}

static int fill_rect(const ztTargetBuffer* t, int x0, int y0, int x1, int y1, unsigned colour,
                     int frameOnly)
{
  if (!t)
    return 0;
  uint32_t value;
  int bpp = fill_value(t, colour, &value);
  Rect clip, area;
  if (!bpp || !buffer_rect(t, bpp, t->clipX0, t->clipY0, t->clipX1, t->clipY1, &clip))
    return 0;
  if (!buffer_rect(t, bpp, x0 > clip.x0 ? x0 : clip.x0, y0 > clip.y0 ? y0 : clip.y0,
                   x1 < clip.x1 ? x1 : clip.x1, y1 < clip.y1 ? y1 : clip.y1, &area))
    return 0;
  for (int r = area.y0; r < area.y1; ++r) {
    uint8_t* row = t->pixels + (size_t)r * t->pitch;
    int edgeRow = r == area.y0 || r == area.y1 - 1;
    for (int c = area.x0; c < area.x1; ++c) {
      if (frameOnly && !edgeRow && c != area.x0 && c != area.x1 - 1)
        c = area.x1 - 1;
      if (bpp == 4)
        store32(row + (size_t)c * 4, value);
      else
        store16(row + (size_t)c * 2, value);
    }
  }
  return 0;
}

void zt_DrawRectangle(ztTargetBuffer* target, int x0, int y0, int x1, int y1, unsigned colour)
{
  fill_rect(target, x0, y0, x1, y1, colour, 0);
}

int zt_DrawFrameRect(ztTargetBuffer* target, int x0, int y0, int x1, int y1, unsigned colour)
{
  return fill_rect(target, x0, y0, x1, y1, colour, 1);
}
