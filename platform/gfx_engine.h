/* The 2-D graphics engine: property numbers and records.
 *
 * Each record is sent with RUASetProperty to an engine module
 * (RUA_GFX_ENGINE_MODULE(i)) that this process opened with
 * GFX_PROP_OPEN. The engine runs it at once and signals
 * {engine module, RUA_GFX_EVENT_MASK}.
 *
 * Surfaces: 3 is the destination, 0 the background input of a blend,
 * 1 and 2 the source inputs. A surface gets its pixel format from
 * GFX_PROP_SURFACE_FORMAT and its memory from GFX_PROP_BIND_SURFACE.
 *
 * Pixels: colour format 5 is ARGB8888 (32-bit little-endian words, alpha in
 * the top byte, straight alpha), colour format 6 is RGB565. Colours in records
 * are always ARGB8888 words; a 16-bit surface takes the top bits of each
 * channel. An RGB565 pixel reads as opaque.
 *
 * Blends are source-over with straight alpha; while the global alpha switch is
 * on, source pixels of stretches (4236, 4235, 4229) have their alpha scaled by
 * the global alpha. Fills and copies never use it, so a switch that a stretch
 * left on does not fade later copies. Stretches sample the nearest source
 * pixel. A record is
 * refused with RM_FAILED, and nothing is written, when any of its pixels would
 * lie outside chip memory, when x + w passes a surface's line length, or when a
 * surface's address is not a multiple of its pixel size. Overlapping source
 * and destination behave as if the source were read first. */
#ifndef CHIPEMU_GFX_ENGINE_H
#define CHIPEMU_GFX_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GFX_PROP_OPEN 4216u               /* GfxOpenRecord */
#define GFX_PROP_CLOSE 4217u              /* u32 0 */
#define GFX_PROP_SURFACE_FORMAT 4219u     /* GfxSurfaceFormatRecord */
#define GFX_PROP_BIND_SURFACE 4221u       /* GfxSurfaceRecord */
#define GFX_PROP_FILL 4223u               /* GfxFillRecord */
#define GFX_PROP_BLEND_COPY 4224u         /* GfxBlendCopyRecord */
#define GFX_PROP_BLEND_FILL 4228u         /* GfxBlendFillRecord */
#define GFX_PROP_BLEND_STRETCH 4229u      /* GfxBlendStretchRecord */
#define GFX_PROP_COPY 4233u               /* GfxCopyRecord */
#define GFX_PROP_STRETCH_KEYED 4235u      /* GfxStretchRecord: copies only source pixels whose alpha is above 0 */
#define GFX_PROP_STRETCH 4236u            /* GfxStretchRecord */
#define GFX_PROP_SURFACE_KEY 4245u        /* GfxSurfaceKeyRecord */
#define GFX_PROP_GLOBAL_ALPHA_SWITCH 4255u /* u8: 1 on, 0 off */
#define GFX_PROP_GLOBAL_ALPHA 4258u       /* GfxGlobalAlphaRecord */

#define GFX_SURFACE_BACKGROUND 0u
#define GFX_SURFACE_SOURCE 1u
#define GFX_SURFACE_STRETCH_SOURCE 2u
#define GFX_SURFACE_DESTINATION 3u

#define GFX_COLOR_FORMAT_ARGB8888 5u
#define GFX_COLOR_FORMAT_RGB565 6u

/* 4216: opens the engine for this process. */
typedef struct GfxOpenRecord {
    uint32_t queue_count;      /* 10 */
    uint32_t priority;         /* 1 */
    uint32_t cached_address;   /* work areas: 0 or inside chip memory */
    uint32_t cached_size;
    uint32_t uncached_address;
    uint32_t uncached_size;
} GfxOpenRecord;

/* 4219 */
typedef struct GfxSurfaceFormatRecord {
    uint32_t surface;
    uint32_t color_format;   /* 5 or 6 */
    uint32_t sampling_mode;
    uint32_t color_mode;
    uint32_t color_space;
} GfxSurfaceFormatRecord;

/* 4245 (12 bytes): kept per surface, no effect on drawing. */
typedef struct GfxSurfaceKeyRecord {
    uint32_t surface;
    uint32_t key;            /* 0x00F800F8 */
    uint8_t flag;            /* 0 */
    uint8_t pad[3];
} GfxSurfaceKeyRecord;

/* 4221 (24 bytes) */
typedef struct GfxSurfaceRecord {
    uint32_t surface;
    uint32_t line_length;    /* pixels per line */
    uint8_t flag;            /* 0 */
    uint8_t pad[3];
    uint32_t address;        /* chip address of the first pixel */
    uint8_t reserved[8];
} GfxSurfaceRecord;

/* 4223 (20 bytes): fills surface 3. */
typedef struct GfxFillRecord {
    uint32_t x, y, w, h;
    uint32_t color;          /* ARGB8888 */
} GfxFillRecord;

/* 4228 (32 bytes): colour over surface 0 into surface 3. */
typedef struct GfxBlendFillRecord {
    uint32_t bg_x, bg_y;
    uint32_t x, y;
    uint32_t w, h;
    uint32_t color;          /* ARGB8888, its alpha the blend's */
    uint8_t flag;            /* 0 */
    uint8_t pad[3];
} GfxBlendFillRecord;

/* 4233 (36 bytes): surface 1 into surface 3. */
typedef struct GfxCopyRecord {
    uint32_t src_x, src_y;
    uint32_t bg_x, bg_y;
    uint32_t x, y;
    uint32_t w, h;
    uint32_t flag;           /* 0 */
} GfxCopyRecord;

/* 4224 (36 bytes): surface 1 over surface 0 into surface 3. */
typedef struct GfxBlendCopyRecord {
    uint32_t src_x, src_y;
    uint32_t bg_x, bg_y;
    uint32_t x, y;
    uint32_t w, h;
    uint8_t flag;            /* 0 */
    uint8_t pad[3];
} GfxBlendCopyRecord;

/* 4236 and 4235 (44 bytes): surface 2 stretched into surface 3. */
typedef struct GfxStretchRecord {
    uint32_t src_x, src_y;
    uint32_t bg_x, bg_y;
    uint32_t x, y;
    uint32_t src_w, src_h;
    uint32_t w, h;
    uint32_t flag;           /* 0 */
} GfxStretchRecord;

/* 4229 (44 bytes): surface 2 stretched over surface 0 into surface 3. */
typedef struct GfxBlendStretchRecord {
    uint32_t src_x, src_y;
    uint32_t bg_x, bg_y;
    uint32_t x, y;
    uint32_t src_w, src_h;
    uint32_t w, h;
    uint8_t flag;            /* 0 */
    uint8_t pad[3];
} GfxBlendStretchRecord;

/* 4258 (8 bytes): {2, 0, alpha, 0, 0}. */
typedef struct GfxGlobalAlphaRecord {
    uint32_t mode;           /* 2 */
    uint8_t b0;
    uint8_t alpha;
    uint8_t b2;
    uint8_t b3;
} GfxGlobalAlphaRecord;

#ifdef __cplusplus
#define GFX_RECORD_SIZE_CHECK(t, n) static_assert(sizeof(t) == (n), #t)
#else
#define GFX_RECORD_SIZE_CHECK(t, n) _Static_assert(sizeof(t) == (n), #t)
#endif
GFX_RECORD_SIZE_CHECK(GfxOpenRecord, 24);
GFX_RECORD_SIZE_CHECK(GfxSurfaceFormatRecord, 20);
GFX_RECORD_SIZE_CHECK(GfxSurfaceKeyRecord, 12);
GFX_RECORD_SIZE_CHECK(GfxSurfaceRecord, 24);
GFX_RECORD_SIZE_CHECK(GfxFillRecord, 20);
GFX_RECORD_SIZE_CHECK(GfxBlendFillRecord, 32);
GFX_RECORD_SIZE_CHECK(GfxCopyRecord, 36);
GFX_RECORD_SIZE_CHECK(GfxBlendCopyRecord, 36);
GFX_RECORD_SIZE_CHECK(GfxStretchRecord, 44);
GFX_RECORD_SIZE_CHECK(GfxBlendStretchRecord, 44);
GFX_RECORD_SIZE_CHECK(GfxGlobalAlphaRecord, 8);
#undef GFX_RECORD_SIZE_CHECK

#ifdef __cplusplus
}
#endif

#endif
