/* Stand-in for the engine core's glyph descriptor until it lands. */
#ifndef ZT_GLYPH_TMP_H
#define ZT_GLYPH_TMP_H
typedef struct ztGlyphBitmap {
  int rows;
  int width;
  int pitch;
  int kind;
  int grays;
  unsigned char* buffer;
} ztGlyphBitmap;
enum { ZT_BITMAP_MONO = 1, ZT_BITMAP_GRAY = 4 };
#endif
