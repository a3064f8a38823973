/* What the line layout shares with the measuring functions of the engine. */
#ifndef ZT_DRAW_INTERNAL_H
#define ZT_DRAW_INTERNAL_H

#include "ztDraw.h"
#include "ztInternal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ink box of the last layout run: the union of the glyph bitmaps it placed. */
extern int zt_ink_left, zt_ink_top, zt_ink_right, zt_ink_bottom;

/* Bytes a text of `length` occupies in `encoding` (units to bytes for the
 * 16-bit encodings); -1 for an encoding the layout does not read. */
long long zt_text_byte_length(int length, int encoding);

/* Draws one placed glyph through the blitter of the target's format, with
 * the engine's reference buffer and mask-out word (x the pen, y the
 * baseline); a one-bit glyph with the outline bit is drawn five times. */
void zt_layout_blit(ztTargetBuffer* target, int x, int y, int h, int G, const ztGlyphBitmap* bm,
                    int left, int top, unsigned colour, int attribute, int attrValue);

/* Takes the first glyph of a layout run into the character image (run by
 * the layout while QImage2Flag is set). baseline is the layout's baseline
 * for a line whose top is row 0. */
void zt_capture_glyph(const ztGlyphBitmap* bitmap, int left, int top, int advanceX, int advanceY,
                      int baseline, int ascentAboveTop, int attribute);

/* The engine's character image record (what zt_GetCharImage returns). */
const ztCharImage* zt_char_image(void);

/* Blur of an 8-bit coverage bitmap by a box of size x size (3 or 5): a new
 * bitmap size - 1 larger in each direction, every source pixel spreading
 * (p + 13) / 25 (5x5) or (p + 4) / 9 (3x3) over the box whose top-left
 * corner it is.
 * `out` gets a buffer from `memory`; the caller frees the old one. */
FT_Error zt_blur_bitmap(FT_Memory memory, const FT_Bitmap* in, int size, FT_Bitmap* out);

/* Synthesis on a glyph slot: back slant (shear -0x3000, outlines only) and
 * semi-bold (em/256, outline or bitmap slots). */
void FT_GlyphSlot_Oblique2(FT_GlyphSlot slot);
void FT_GlyphSlot_SemiEmbolden(FT_GlyphSlot slot);

#ifdef __cplusplus
}
#endif

#endif
