/* Engine-internal interface shared by the sources of fontengine/: the state
 * words, the pool glue for FreeType, the current image type and the glyph
 * lookup that text drawing and measuring use. Not for users of the engine. */
#ifndef ZT_INTERNAL_H
#define ZT_INTERNAL_H

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_CACHE_H

#include "ztEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- engine state words ---- */
extern int zt_error;                 /* last FreeType error code */
extern unsigned zt_embedded_bitmap;  /* 1: use embedded bitmap strikes */
extern int zt_antialias;             /* 1 anti-aliased, 0 monochrome (set by text drawing) */
extern int zt_hint_mode;             /* 0 light, 1 normal, 2/3 LCD, else vertical LCD */
extern unsigned zt_use_bk_color;
extern unsigned zt_bk_color;
extern void* zt_reference_buffer;
extern unsigned zt_mask_out;
extern FT_Library zt_library;        /* NULL while the engine is stopped */

/* ---- pool glue: all engine and FreeType memory ---- */
void init_bmalloc(void);
void* bmalloc(long size);  /* acquisition function of the pool */
void bfree(void* block);   /* release function of the pool */
void bfreeall(void);
void* ft_alloc(FT_Memory memory, long size);
void ft_free(FT_Memory memory, void* block);
void* ft_realloc(FT_Memory memory, long cur_size, long new_size, void* block);
/* Engine allocations outside FreeType: never NULL (the pool's policy applies
 * when memory runs out), cleared to 0. */
void* zt_pool_alloc(long size);
/* For sizes that come from input (a font file's length): NULL when the pool
 * cannot supply the block, so the caller can refuse that input; cleared to 0. */
void* zt_pool_try_alloc(long size);
void zt_pool_free(void* block);

/* File stream of a face opened by path: 0, 1 (cannot open) or 0x28. */
FT_Error zt_open_stream(FT_Stream* out, const char* path);
unsigned long stream_read(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                          unsigned long count);
void stream_close(FT_Stream stream);

/* ---- registry ---- */
extern ztFont zt_fonts[ZT_MAX_FONTS];
extern int zt_font_count;
FT_Error zt_face_requester(FTC_FaceID face_id, FT_Library library, FT_Pointer data, FT_Face* face);
/* Selects the Microsoft Unicode BMP map of a face; its index or -1. */
int zt_select_charmap(FT_Face face);
void zt_release_fonts(void);

/* ---- current image type and glyph lookup ---- */
typedef struct ztImageType {
  ztFont face;
  unsigned short width;   /* pixels, at most 512 */
  unsigned short height;
  unsigned loadFlags;     /* as keyed; loading adds the auto-hinter flag */
  unsigned effectKey;
  unsigned designKey;     /* 120 in this system */
} ztImageType;
extern ztImageType zt_image_type;

#define ZT_MAX_PIXEL_SIZE 512
#define ZT_DESIGN_KEY 120

void set_image_face(ztFont font);
void set_image_size(int height, int width);
void set_load_flags(void);
/* The effect key of a text: rotation angle in degrees, attribute word and value. */
unsigned zt_effect_key(int angle, unsigned attribute, unsigned value);
void set_image_effect(unsigned effectKey, unsigned designKey);
FT_UInt lookup_char_index(FT_UInt32 code);
FT_Error load_glyph_bitmap(FT_UInt gindex, ztGlyphBitmap* out, int* left, int* top, int* advanceX,
                           int* advanceY, FT_Glyph* toFree);
void done_glyph(FT_Glyph glyph);

/* Glyph effects: called for every glyph the small-bitmap cache loads, after
 * FreeType has loaded it without rendering and before the engine renders it
 * in `mode`. It may transform the slot's outline, or render the slot itself
 * (the engine renders only a slot that does not yet hold a bitmap). Reads
 * zt_Attribute, zt_AttrValue and zt_antialiase. Returns a FreeType error. */
FT_Error zt_apply_effects(FT_GlyphSlot slot, FT_Render_Mode mode);

/* Cache set-up and teardown used by start and stop. */
void zt_cache_set_budget(unsigned long bytes);  /* maximum weight of the next manager */
FT_Error zt_cache_create(void);
unsigned long zt_cache_max_weight(void);        /* current maximum weight */
void zt_cache_destroy(void);
/* Drops every cache node and the open face of one record. */
void zt_cache_remove_face(ztFont font);

#ifdef __cplusplus
}
#endif

#endif
