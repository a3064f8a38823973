/* Text drawing side of the font engine: the target buffer, pixel formats,
 * rectangle fills, line layout and measuring. */
#ifndef ZT_DRAW_H
#define ZT_DRAW_H

#include <stdint.h>

#include "ztEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A pixel buffer handed to the engine. Pixel (x, y) starts at
 * pixels + y * pitch + x * (bitsPerPixel / 8). Clip x0/y0 inclusive,
 * x1/y1 exclusive. */
typedef struct ztTargetBuffer {
  uint8_t kind;          /* 0 ordinary; 1 clip read with x and y exchanged; 2 no hinting */
  uint16_t width;
  uint16_t pitch;
  uint16_t height;
  uint16_t bitsPerPixel; /* 8, 16 or 32 */
  uint8_t pixelFormat;   /* one of ZT_PF_* */
  unsigned char* pixels;
  int32_t clipX0, clipY0, clipX1, clipY1;
  int32_t screenAngle;   /* degrees the buffer is turned on the screen */
  int32_t textAngle;     /* degrees text is turned within the buffer */
} ztTargetBuffer;

/* Pixel-format codes with a blitter. */
enum {
  ZT_PF_ALPHA8 = 0,    /* 8-bit coverage */
  ZT_PF_RGB565 = 1,
  ZT_PF_BGR565 = 2,
  ZT_PF_INTERP32 = 7,  /* every byte interpolated toward TT, R, G, B */
  ZT_PF_XBGR8888 = 8,
  ZT_PF_RGB666 = 9,    /* R 31-26, G 25-20, B 19-16 and 1-0 */
  ZT_PF_INDEX4A4 = 13, /* colour index high nibble, coverage low nibble */
  ZT_PF_ARGB8888 = 14,
  ZT_PF_RGB666SW = 15, /* format 9 with its 16-bit halves exchanged */
  ZT_PF_MONO32 = 16,   /* 0xFFFF0003 or 0 */
  ZT_PF_MONO16 = 18,   /* the colour's low 16 bits or 0 */
  ZT_PF_ARGB4444 = 23,
  ZT_PF_RGB555 = 27,
  ZT_PF_RGB565BE = 28,
  ZT_PF_ABGR8888 = 29
};

/* Fills x0 <= x < x1, y0 <= y < y1 within the clip rectangle and the buffer.
 * 32 bpp: the colour word as it is; 16 bpp: RGB565 for format 1, else
 * ARGB4444; other sizes nothing. */
void zt_DrawRectangle(ztTargetBuffer* target, int x0, int y0, int x1, int y1, unsigned colour);
/* The border pixels of the clipped rectangle only. */
int zt_DrawFrameRect(ztTargetBuffer* target, int x0, int y0, int x1, int y1, unsigned colour);

#ifdef __cplusplus
}
#endif

#endif
