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

/* ---- line layout ---- */

/* Draws one line. w and h are the glyph width and height in pixels, x the
 * left end, y the top of the line box (the baseline with flash text); colour
 * is 0xTTRRGGBB, TT the transparency. With a null target nothing is drawn
 * and the width of the line is returned; otherwise the number of characters
 * laid out. -5 no font, -6 w or h below 1, -7 empty EUC-KR text, -8 a length
 * below 1 or an unknown encoding, -3 a glyph that failed to load. When
 * advances is given it receives each character's advance in the slot of the
 * character's last byte; it must hold as many slots as the text has bytes
 * (twice length for the 16-bit encodings). */
int zt_DrawText(ztTargetBuffer* target, ztFont font, int x, int y, int w, int h,
                const unsigned char* text, int length, int encoding, unsigned colour,
                int attribute, int attrValue, int* advances);
/* The layout alone, without argument checks or decorations; -1 for no font. */
int zt_DrawText_normal(ztTargetBuffer* target, ztFont font, int x, int y, int w, int h,
                       const unsigned char* text, int length, int encoding, unsigned colour,
                       int attribute, int attrValue, int* advances);

void zt_SetCharSpace(int ascii, int other);
int zt_SetKeepHeightFlag(int mode);
int zt_GetKeepHeightFlag(void);
int zt_SetKerningFlag(int flag);
int zt_GetKerningFlag(void);
unsigned short zt_SetNotDefCharacter(unsigned short code);
int zt_SetFlashText(int flag);
int zt_SetBaseLineText(int offset);

int zt_SetDisplayType(ztTargetBuffer* target, int size);
int zt_Set_Target_Hints(unsigned code, unsigned short raw, int size);
int zt_SetScreenAngle(ztTargetBuffer* target, int angle);
int zt_GetScreenAngle(ztTargetBuffer* target);
void zt_SetRotateScreenAngle(ztTargetBuffer* target, int angle);
void zt_SetRotateTextAngle(ztTargetBuffer* target, int angle);
void zt_CalcRotateAngle(ztTargetBuffer* target);
void zt_RotatePoint(int cx, int cy, int* px, int* py, int angle);

/* Rotation state: same layout as FreeType's 16.16 matrix and vector. */
typedef struct ztMatrix {
  long xx, xy, yx, yy;
} ztMatrix;
typedef struct ztVector {
  long x, y;
} ztVector;
extern int zt_RotateAngle;        /* degrees; glyphs and pen positions turn by it */
extern int zt_transform;          /* 1 while zt_RotateAngle is not 0 */
extern ztMatrix zt_trans_matrix;  /* (cos, -sin, sin, cos) of zt_RotateAngle */
extern ztVector zt_vector;        /* the pen offset being turned */

/* Entry points kept for callers of older releases: they draw nothing and
 * change nothing; effects are chosen through the attribute word. */
int zt_TALVERO_Hanja_Set(unsigned code, int size);
int zt_SetLightPosition(void);
int zt_GetStrCount(void);
int zt_DrawText_Alpha(void);
int zt_DrawText_Gradation(void);
int zt_DrawText_GradationAlpha(void);
int zt_DrawText_Blur(void);
int zt_DrawText_Outline(void);
int zt_DrawText_BlurOutline(void);
int zt_DrawText_OutlineBlur(void);
int zt_DrawText_OutlineShadow(void);
int zt_DrawText_Shadow(void);
int zt_DrawText_Cloud(void);
int zt_DrawText_CloudGradation(void);
int zt_DrawText_Emboss(void);
int zt_DrawText_Emboss2(void);
int zt_DrawText_SolidCube(void);

/* Stores the bold level (no rendering step reads it) and empties the glyph
 * caches; returns the level. */
unsigned zt_SelBoldLevel(unsigned level);

/* ---- measuring and engine-owned images ---- */

typedef struct ztStringImage {
  int width;              /* pixels, also the row length in bytes */
  int height;             /* rows */
  unsigned char* buffer;  /* width * height * 2 bytes; the first width * height hold coverage */
} ztStringImage;

typedef struct ztCharImage {
  int advanceX;
  int advanceY;
  int left;
  int ascentAboveTop;     /* from the top of the line to the glyph's first row */
  int width;
  int rows;
  unsigned char* buffer;  /* the engine's static 16384-byte image */
  int kind;               /* ZT_BITMAP_* of the glyph */
} ztCharImage;

#define ZT_CHAR_IMAGE_BYTES 16384

/* Set to make the next layout run capture its first glyph instead of drawing. */
extern int QImage2Flag;

int zt_GetTextWidth(ztFont font, int w, int h, const void* text, int length, int encoding,
                    int attribute, int attrValue);
int zt_GetTextWidthExt(ztTargetBuffer* target, ztFont font, int w, int h, const void* text,
                       int length, int encoding, int attribute, int attrValue);
int zt_GetTextBytes(int maxWidth, ztFont font, int w, int h, const void* text, int length,
                    int encoding, int attribute, int attrValue);
int zt_GetAscender(ztFont font, int size);
int zt_GetDescender(ztFont font, int size);
void zt_GetTextBBOX(int* left, int* top, int* right, int* bottom);
int zt_GetClipRect(ztTargetBuffer* target, int* x0, int* y0, int* x1, int* y1);
int zt_SetClipRect(ztTargetBuffer* target, int x0, int y0, int x1, int y1);
/* size and height must lie in 1..65535; NULL otherwise or for no font. The
 * text is UTF-16 little-endian, length in 16-bit units. */
ztStringImage* zt_GetStringImage(ztFont font, const void* text, int length, int size, int height,
                                 unsigned colour, int attribute, int attrValue);
void zt_DeleteStringImage(ztStringImage* image);
ztCharImage* zt_GetCharImage(ztFont font, const void* text, int w, int h, int attribute);
void zt_DeleteCharImage(void);

#ifdef __cplusplus
}
#endif

#endif
