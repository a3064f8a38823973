/* Glyph blitters: one glyph bitmap into a target buffer, per pixel format.
 * Internal to the engine; the line layout calls zt_BlitGlyph per glyph. */
#ifndef ZT_BLIT_H
#define ZT_BLIT_H

#include "ztDraw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Engine words the blitters read; the layout fills this from the engine
 * state so that the blitters themselves keep no state. */
typedef struct ztBlitContext {
  const void* reference; /* reference pixel area (format 1 only), or NULL */
  unsigned maskOut;      /* mask-out word (formats 14 and 29) */
} ztBlitContext;

/* Draws one glyph: x is the pen, y the baseline, h the glyph height of the
 * call, G the gradation offset, left/top the bearings (top measured upward).
 * A null target or bitmap, a format without a blitter, or a target whose
 * bits per pixel do not suit its format draws nothing. */
void zt_BlitGlyph(const ztTargetBuffer* target, int x, int y, int h, int G,
                  const ztGlyphBitmap* bitmap, int left, int top,
                  unsigned colour, int attribute, int attrValue,
                  const ztBlitContext* ctx);

/* Bits per pixel a format's blitter writes; 0 for a code without one. */
int zt_BlitFormatBits(int format);

#ifdef __cplusplus
}
#endif

#endif
