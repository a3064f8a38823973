// Text measurement, fitting byte counts, vertical metrics, the ink box, clip
// access, and text rendered into engine-owned images.
#include <cstring>

#include "bget.h"
#include "ztDrawInternal.h"

extern "C" {
// Set to 1 only while zt_GetCharImage draws its character, and reset to 0 on each path out of it.
int QImage2Flag = 0;
}

namespace {

ztCharImage g_charImage;
unsigned char g_charBuffer[ZT_CHAR_IMAGE_BYTES];
// g_charBuffer receives the captured glyph, while g_charScratch is only the pixel target the draw
// writes to.
unsigned char g_charScratch[ZT_CHAR_IMAGE_BYTES];  // 128 x 128 target the capture run is given

// Advances measured per byte position; small texts stay on the stack.
const int kStackSlots = 5120;

// Writes outside the ZT_CHAR_IMAGE_BYTES buffer, whether negative or past the end, are dropped.
void put(long long at, unsigned char v)
{
  // The character image is a fixed buffer: glyphs reaching beyond it are cropped.
  if (at >= 0 && at < ZT_CHAR_IMAGE_BYTES)
    g_charBuffer[at] = v;
}

}  // namespace

extern "C" {

// A NULL target makes zt_DrawText measure instead of draw. Colour 0 and no slot array are passed.
int zt_GetTextWidth(ztFont font, int w, int h, const void* text, int length, int encoding,
                    int attribute, int attrValue)
{
  return zt_DrawText(nullptr, font, 0, 0, w, h, (const unsigned char*)text, length, encoding, 0,
                     attribute, attrValue, nullptr);
}

// The same measuring call as zt_GetTextWidth, taking attribute and value as unsigned.
int zt_PreCache(ztFont font, int width, int height, const void* text, int length, int encoding,
                unsigned attribute, unsigned attrValue)
{
  return zt_DrawText(nullptr, font, 0, 0, width, height, (const unsigned char*)text, length,
                     encoding, 0, (int)attribute, (int)attrValue, nullptr);
}

int zt_GetTextWidthExt(ztTargetBuffer* target, ztFont font, int w, int h, const void* text,
                       int length, int encoding, int attribute, int attrValue)
{
  (void)target;
  return zt_GetTextWidth(font, w, h, text, length, encoding, attribute, attrValue);
}

// Returns how many leading bytes of text fit in maxWidth. Positions with a zero advance are
// skipped, so a byte count stops after a character. For example, slots {10,0,12,0,9} with a limit
// of 25 give sums 10 and 22, then 31 overflows, so the result is 3.
int zt_GetTextBytes(int maxWidth, ztFont font, int w, int h, const void* text, int length,
                    int encoding, int attribute, int attrValue)
{
  if (maxWidth < 1 || length < 1)
    return 0;
  const long long n = zt_text_byte_length(length, encoding);
  if (n < 1)
    return 0;
  int stackSlots[kStackSlots];
  int* slots = stackSlots;
  if (n > kStackSlots) {
    // The heap block comes from bgetz, which zeroes it. The comparison rejects a byte size that
    // does not survive the cast to bufsize.
    slots = (int*)bgetz((bufsize)(n * (long long)sizeof(int)));
    if (!slots || (long long)(bufsize)(n * (long long)sizeof(int)) != n * (long long)sizeof(int))
      return 0;
  } else {
    // Zeroed because zt_DrawText may leave some positions unwritten, and the loop treats 0 as "no
    // advance here".
    std::memset(stackSlots, 0, sizeof stackSlots);
  }
  const int width = zt_DrawText(nullptr, font, 0, 0, w, h, (const unsigned char*)text, length,
                                encoding, 0, attribute, attrValue, slots);
  // The limit is the smaller of the measured width and maxWidth.
  const long long limit = width < maxWidth ? width : maxWidth;
  long long sum = 0;
  int fit = 0;
  for (long long i = 0; i < n; ++i) {
    if (slots[i] == 0)
      continue;
    sum += slots[i];
    if (sum > limit)
      break;
    fit = (int)(i + 1);
    if (sum == limit)
      break;
  }
  if (slots != stackSlots)
    brel(slots);
  return fit;
}

int zt_GetAscender(ztFont font, int size)
{
  if (!font)
    return 0;
  // FT_MulDiv rounds. For example, ascender 1638 at size 16 with 2048 units per EM gives 26208 /
  // 2048 = 12.8, returned as 13.
  return (int)FT_MulDiv(font->ascender, size, (FT_Long)font->unitsPerEM);
}

int zt_GetDescender(ztFont font, int size)
{
  if (!font)
    return 0;
  // The descender is negated so the result is positive. For example, -410 at size 16 with 2048
  // units per EM gives 3.2, returned as 3.
  return (int)FT_MulDiv(-(FT_Long)font->descender, size, (FT_Long)font->unitsPerEM);
}

// Copies the ink box recorded by the text drawing in zt_ink_*. A NULL pointer skips that value.
void zt_GetTextBBOX(int* left, int* top, int* right, int* bottom)
{
  if (left) *left = zt_ink_left;
  if (top) *top = zt_ink_top;
  if (right) *right = zt_ink_right;
  if (bottom) *bottom = zt_ink_bottom;
}

// Returns 1 for a NULL target, and 0 after copying the four clip edges.
int zt_GetClipRect(ztTargetBuffer* target, int* x0, int* y0, int* x1, int* y1)
{
  if (!target)
    return 1;
  if (x0) *x0 = target->clipX0;
  if (y0) *y0 = target->clipY0;
  if (x1) *x1 = target->clipX1;
  if (y1) *y1 = target->clipY1;
  return 0;
}

int zt_SetClipRect(ztTargetBuffer* target, int x0, int y0, int x1, int y1)
{
  if (!target)
    return 1;
  target->clipX0 = x0;
  target->clipY0 = y0;
  target->clipX1 = x1;
  target->clipY1 = y1;
  return 0;
}

ztStringImage* zt_GetStringImage(ztFont font, const void* text, int length, int size, int height,
                                 unsigned colour, int attribute, int attrValue)
{
  // The image is described by a target whose width, pitch and height are
  // 16-bit fields, so larger images cannot be drawn into.
  if (!font || size < 1 || size > 0xFFFF || height < 1 || height > 0xFFFF)
    return nullptr;
  // Computed in 64 bits, because the product of two 16-bit sizes times 2 can exceed 32 bits.
  const unsigned long long bytes = (unsigned long long)size * (unsigned long long)height * 2u;
  ztStringImage* image = (ztStringImage*)bgetz((bufsize)sizeof(ztStringImage));
  if (!image)
    return nullptr;
  image->buffer = (unsigned char*)bgetz((bufsize)bytes);
  if (!image->buffer) {
    brel(image);
    return nullptr;
  }
  image->width = size;
  image->height = height;

  ztTargetBuffer t;
  std::memset(&t, 0, sizeof t);
  t.kind = 0;
  t.width = (uint16_t)size;
  t.pitch = (uint16_t)size;
  t.height = (uint16_t)height;
  t.bitsPerPixel = 8;
  t.pixelFormat = ZT_PF_ALPHA8;
  t.pixels = image->buffer;
  t.clipX1 = size;
  t.clipY1 = height;
  // The text is always read as UTF-16LE with length in units, and size is used as both glyph width
  // and height.
  zt_DrawText(&t, font, 0, 0, size, size, (const unsigned char*)text, length, ZT_ENC_UTF16LE,
              colour, attribute, attrValue, nullptr);
  return image;
}

// Frees the pixel buffer before the record, because the record holds the only pointer to it.
void zt_DeleteStringImage(ztStringImage* image)
{
  if (!image)
    return;
  if (image->buffer)
    brel(image->buffer);
  brel(image);
}

// Monochrome glyphs are spread to one byte (0 or 255) per pixel in rows W = width + 1 bytes apart,
// plus 2 for italic. Glyph row k lands at image row baseline - top + k. Italic shifts each row
// right by (baseline - r) / 4. Bold also sets the pixel to the right of each ink pixel and adds 1
// to the advance.
void zt_capture_glyph(const ztGlyphBitmap* bm, int left, int top, int advanceX, int advanceY,
                      int baseline, int ascentAboveTop, int attribute)
{
  ztCharImage& ci = g_charImage;
  ci.advanceX = advanceX;
  ci.advanceY = advanceY;
  ci.left = left;
  ci.ascentAboveTop = ascentAboveTop;
  ci.width = bm->width;
  ci.rows = bm->rows;
  ci.kind = bm->kind;
  ci.buffer = g_charBuffer;
  // A glyph with no bitmap records only its metrics, leaving the already cleared buffer empty.
  if (!bm->buffer || bm->width <= 0 || bm->rows <= 0)
    return;

  if (bm->kind == ZT_BITMAP_MONO) {
    const bool italic = attribute & ZT_ATTR_ITALIC, bold = attribute & ZT_ATTR_BOLD;
    const long long W = (long long)bm->width + 1 + (italic ? 2 : 0);
    ci.width = (int)W;
    if (bold)
      ci.advanceX += 1;
    for (int k = 0; k < bm->rows; ++k) {
      const unsigned char* src = bm->buffer + (ptrdiff_t)k * bm->pitch;
      const long long r = (long long)baseline - top + k;
      const long long start = W * r + (italic ? ((long long)baseline - r) / 4 : 0);
      for (long long c = 0; c < W - 1; ++c) {
        bool set = c < bm->width && (src[c >> 3] & (0x80 >> (c & 7)));
        put(start + c, set ? 255 : 0);
      }
      if (bold)
        for (long long c = 0; c < bm->width; ++c)
          if (src[c >> 3] & (0x80 >> (c & 7)))
            put(start + c + 1, 255);
    }
    return;
  }
  // Other kinds are copied as width * rows contiguous bytes, cropped to the buffer size.
  long long n = (long long)bm->width * bm->rows;
  if (n > ZT_CHAR_IMAGE_BYTES)
    n = ZT_CHAR_IMAGE_BYTES;
  std::memcpy(g_charBuffer, bm->buffer, (size_t)n);
}

// Draws one UTF-16 unit in opaque white into the 128 x 128 scratch target. The result points to
// static storage that is overwritten by the next call.
ztCharImage* zt_GetCharImage(ztFont font, const void* text, int w, int h, int attribute)
{
  QImage2Flag = 1;
  std::memset(g_charBuffer, 0, sizeof g_charBuffer);
  std::memset(g_charScratch, 0, sizeof g_charScratch);
  g_charImage.width = 0;
  g_charImage.rows = 0;
  g_charImage.buffer = g_charBuffer;
  if (!font) {
    QImage2Flag = 0;
    return nullptr;
  }
  ztTargetBuffer t;
  std::memset(&t, 0, sizeof t);
  t.width = 128;
  t.pitch = 128;
  t.height = 128;
  t.bitsPerPixel = 8;
  t.pixelFormat = ZT_PF_ALPHA8;
  t.pixels = g_charScratch;
  t.clipX1 = 128;
  t.clipY1 = 128;
  zt_DrawText(&t, font, 0, 0, w, h, (const unsigned char*)text, 1, ZT_ENC_UTF16LE, 0xFFFFFF,
              attribute, 0, nullptr);
  QImage2Flag = 0;
  return &g_charImage;
}

// Nothing to free, because the character image lives in static storage.
void zt_DeleteCharImage(void) {}

const ztCharImage* zt_char_image(void) { return &g_charImage; }

}  // extern "C"
