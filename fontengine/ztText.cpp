// Line layout and text drawing: argument checks, screen-angle remapping and
// rotation, decoding of the five encodings, glyph placement and blitting,
// background box and decoration lines.
#include <climits>
#include <cstring>

#include "ztBlit.h"
#include "ztDrawInternal.h"

#include FT_TRIGONOMETRY_H

extern "C" {
// Set by zt_CalcRotateAngle: the combined turn in degrees, whether it is non-zero, and its matrix
// in 16.16 fixed point, identity to start.
int zt_RotateAngle = 0;
int zt_transform = 0;
ztMatrix zt_trans_matrix = {0x10000, 0, 0, 0x10000};
// The last pen offset zt_DrawText_normal turned, as it was before the turn.
ztVector zt_vector = {0, 0};
// Ink box of the last layout run in pixels; zt_DrawText_normal resets it to an empty box so the
// first glyph sets every edge.
int zt_ink_left = 0, zt_ink_top = 0, zt_ink_right = 0, zt_ink_bottom = 0;
}

static_assert(sizeof(ztMatrix) == sizeof(FT_Matrix) && sizeof(ztVector) == sizeof(FT_Vector),
              "rotation state mirrors FreeType's fixed-point types");

namespace {

// Per-mille advance scaling, separately for ASCII and other characters; 1000 leaves advances
// unchanged.
int g_charSpaceAscii = 1000;
int g_charSpaceOther = 1000;
// Mode 1 scales w and h so the whole ascender-to-descender line fits h, mode 2 the height only,
// and other values use them as given.
int g_keepHeight = 0;
int g_kerning = 0;
// Code looked up when a character has no glyph.
unsigned short g_notDef = 0;
// With flash text on, y is the baseline itself rather than the line's top.
int g_flashText = 0;
int g_baselineOffset = 0;

// Screen angle last seen per target address. A full table replaces its
// oldest entry, so a target keeps its record and is not re-cleared on
// every call.
const int kAngleSlots = 64;
struct AngleEntry {
  const void* target;
  int angle;
};
AngleEntry g_angles[kAngleSlots];
int g_angleCount = 0;
int g_angleNext = 0;

// A target never stored reads as angle 0, so a new target at screen angle 0 does not clear the
// cache.
int find_target_angle(const void* target)
{
  for (int i = 0; i < g_angleCount; ++i)
    if (g_angles[i].target == target)
      return g_angles[i].angle;
  return 0;
}

void store_target_angle(const void* target, int angle)
{
  for (int i = 0; i < g_angleCount; ++i)
    if (g_angles[i].target == target) {
      g_angles[i].angle = angle;
      return;
    }
  if (g_angleCount < kAngleSlots) {
    g_angles[g_angleCount++] = {target, angle};
    return;
  }
  g_angles[g_angleNext] = {target, angle};
  g_angleNext = (g_angleNext + 1) % kAngleSlots;
}

bool is_mono_format(int format)
{
  return format == 17 || format == 18 || format == 24 || format == 25;
}

// FreeType's a*b/c with a wide intermediate and rounding, so scaling by units per EM does not
// overflow long.
long mul_div(long a, long b, long c) { return FT_MulDiv(a, b, c); }

// Saturates instead of wrapping.
int clamp_int(long long v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : (int)v; }

// Rounded line height L in pixels for glyph height h.
int line_height(ztFont font, int h)
{
  // Rounded to nearest: ascender 1900, descender -500, upem 2048 and h 24 give (57600 + 1024) /
  // 2048 = 28.
  long long upem = font->unitsPerEM;
  return (int)(((long long)(font->ascender - font->descender) * h + (long long)(upem / 2)) / upem);
}

void fill(ztTargetBuffer* t, long long x0, long long y0, long long x1, long long y1, unsigned colour)
{
  // Coordinates far outside the buffer are cut to int range first; the fill
  // clips them to the buffer anyway.
  auto cut = [](long long v) { return (int)(v < -0x40000000LL ? -0x40000000LL : v > 0x40000000LL ? 0x40000000LL : v); };
  zt_DrawRectangle(t, cut(x0), cut(y0), cut(x1), cut(y1), colour);
}

enum { kBackground, kUnderline, kStrike, kOverline };

// The background box or a decoration line of a line of width W and height L
// whose origin is (X, Y), on a target turned by the screen angle sa.
void fill_band(ztTargetBuffer* t, int sa, int band, long long X, long long Y, long long W,
               long long L, unsigned colour)
{
  // The strike line goes at half the line height.
  const long long M = L / 2;
  long long r[4];
  auto set = [&r](long long a, long long b, long long c, long long d) {
    r[0] = a;
    r[1] = b;
    r[2] = c;
    r[3] = d;
  };
  // Rectangles are left, top, right, bottom. At angle 0 with X 10, Y 20, W 50, L 16 the underline
  // is (10, 36, 60, 37) and the strike (10, 28, 60, 29). At 90 and 270 the line runs down or up
  // the buffer, W spanning y and L spanning x; 180 mirrors 0 about the origin, and any other angle
  // takes the 270 layout.
  switch (sa) {
  case 0:
    switch (band) {
    case kBackground: set(X, Y, X + W, Y + L); break;
    case kUnderline: set(X, Y + L, X + W, Y + L + 1); break;
    case kStrike: set(X, Y + M, X + W, Y + M + 1); break;
    default: set(X, Y - 1, X + W, Y); break;
    }
    break;
  case 90:
    switch (band) {
    case kBackground: set(X - L, Y, X, Y + W); break;
    case kUnderline: set(X - L - 1, Y, X - L, Y + W); break;
    case kStrike: set(X - M - 1, Y, X - M, Y + W); break;
    default: set(X - 1, Y - 1, X, Y - 1 + W); break;
    }
    break;
  case 180:
    switch (band) {
    case kBackground: set(X - W, Y - L, X, Y); break;
    case kUnderline: set(X - W, Y - L, X, Y - L + 1); break;
    case kStrike: set(X - W, Y - M, X, Y - M + 1); break;
    default: set(X - W, Y - 1, X, Y); break;
    }
    break;
  default:
    switch (band) {
    case kBackground: set(X, Y - W, X + L, Y); break;
    case kUnderline: set(X + L, Y - W, X + L + 1, Y); break;
    case kStrike: set(X + M, Y - W, X + M + 1, Y); break;
    default: set(X, Y - 1 - W, X + 1, Y - 1); break;
    }
    break;
  }
  fill(t, r[0], r[1], r[2], r[3], colour);
}

// One decoded character: its code, whether it is known to the character map
// at all, and the number of bytes it took.
struct Decoded {
  unsigned code;
  unsigned raw;  // the two-byte code of an EUC-KR character
  // Set only for four-byte UTF-8 sequences.
  bool unmapped;
  int bytes;  // 0 ends the text
};

// Decodes the character at byte i. Never reads at or beyond `len`; a
// sequence cut by the end of the text ends it.
Decoded decode(const unsigned char* t, long long i, long long len, int encoding)
{
  // A result with bytes 0 ends the text, as every unknown encoding does.
  Decoded d = {0, 0, false, 0};
  const long long left = len - i;
  switch (encoding) {
  case ZT_ENC_EUCKR: {
    unsigned b = t[i];
    // Bytes up to 0x80 are single characters, with NUL, CR and LF ending the text; a lead byte
    // above 0x80 with no byte after it ends it too.
    if (b <= 0x80) {
      if (b == 0 || b == 13 || b == 10)
        return d;
      d.code = b;
      d.bytes = 1;
    } else {
      if (left < 2)
        return d;
      d.raw = b << 8 | t[i + 1];
      d.code = (unsigned)ksc2unicode((int)d.raw);
      d.bytes = 2;
    }
    return d;
  }
  case ZT_ENC_UCS2BE:
    if (left < 2)
      return d;
    // Big-endian; a zero unit is laid out as code 0 rather than ending the text, unlike UTF-16LE.
    d.code = (unsigned)t[i] << 8 | t[i + 1];
    d.bytes = 2;
    return d;
  case ZT_ENC_UTF16LE:
    if (left < 2)
      return d;
    d.code = t[i] | (unsigned)t[i + 1] << 8;
    d.bytes = d.code ? 2 : 0;
    return d;
  case ZT_ENC_GLYPH_INDEX:
    if (left < 2)
      return d;
    // A little-endian glyph index taken as is; 0 does not end the text.
    d.code = t[i] | (unsigned)t[i + 1] << 8;
    d.bytes = 2;
    return d;
  case ZT_ENC_UTF8: {
    unsigned b = t[i];
    // In UTF-8, CR and LF become spaces rather than ending the text.
    if (b == 13 || b == 10) {
      d.code = 0x20;
      d.bytes = 1;
    } else if (b >= 0xF0) {
      // Beyond the Basic Multilingual Plane: the character map serves 16-bit
      // codes only, so the character is drawn as not defined.
      if (left < 4)
        return d;
      d.code = (b & 0x07) << 18 | (t[i + 1] & 0x3Fu) << 12 | (t[i + 2] & 0x3Fu) << 6 | (t[i + 3] & 0x3Fu);
      d.unmapped = true;
      d.bytes = 4;
    } else if (b >= 0xE0) {
      if (left < 3)
        return d;
      // E4 B8 80 gives 4 << 12 | 0x38 << 6 | 0 = 0x4E00; continuation bytes are masked but not
      // checked, and bytes 0x80..0xBF fall to the one-byte case.
      d.code = (b & 0x0F) << 12 | (t[i + 1] & 0x3Fu) << 6 | (t[i + 2] & 0x3Fu);
      d.bytes = 3;
    } else if (b >= 0xC0) {
      if (left < 2)
        return d;
      d.code = (b & 0x1F) << 6 | (t[i + 1] & 0x3Fu);
      d.bytes = 2;
    } else {
      d.code = b;
      d.bytes = 1;
    }
    // A decoded zero ends the text, the two-byte form C0 80 included.
    if (d.code == 0 && !d.unmapped)
      d.bytes = 0;
    return d;
  }
  default:
    return d;
  }
}

bool known_encoding(int encoding)
{
  return encoding == ZT_ENC_UTF16LE || encoding == ZT_ENC_UTF8 || encoding == ZT_ENC_EUCKR ||
         encoding == ZT_ENC_UCS2BE || encoding == ZT_ENC_GLYPH_INDEX;
}

}  // namespace

extern "C" {

void zt_layout_blit(ztTargetBuffer* target, int x, int y, int h, int G, const ztGlyphBitmap* bm,
                    int left, int top, unsigned colour, int attribute, int attrValue)
{
  const ztBlitContext ctx = {zt_reference_buffer, zt_mask_out};
  const int f = target->pixelFormat;
  // Only one-bit glyphs on these three pixel formats take this path; any other glyph goes straight
  // to zt_BlitGlyph with the attribute as given.
  if (bm->kind == ZT_BITMAP_MONO && (attribute & ZT_ATTR_OUTLINE) &&
      (f == ZT_PF_RGB565 || f == ZT_PF_INTERP32 || f == ZT_PF_ARGB8888)) {
    // A one-bit glyph has no outline of its own: it is drawn around itself.
    static const int off[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    // Drawn at its place and one pixel left, right, up and down, thickening it by a pixel on each
    // side.
    for (const auto& o : off)
      zt_BlitGlyph(target, x + o[0], y + o[1], h, G, bm, left, top, colour, attribute, attrValue, &ctx);
    return;
  }
  zt_BlitGlyph(target, x, y, h, G, bm, left, top, colour, attribute, attrValue, &ctx);
}

long long zt_text_byte_length(int length, int encoding)
{
  // Unknown encodings give -1 and negative lengths 0. Length counts 16-bit units for UTF-16LE and
  // UCS-2BE, so 5 gives 10 bytes; for other encodings, glyph indices included, it counts bytes.
  if (!known_encoding(encoding))
    return -1;
  long long n = length < 0 ? 0 : length;
  return (encoding == ZT_ENC_UTF16LE || encoding == ZT_ENC_UCS2BE) ? 2 * n : n;
}

/* ---- layout setters ---- */

void zt_SetCharSpace(int ascii, int other)
{
  g_charSpaceAscii = ascii;
  g_charSpaceOther = other;
}
int zt_SetKeepHeightFlag(int mode) { return g_keepHeight = mode; }
int zt_GetKeepHeightFlag(void) { return g_keepHeight; }
int zt_SetKerningFlag(int flag) { return g_kerning = flag; }
int zt_GetKerningFlag(void) { return g_kerning; }
unsigned short zt_SetNotDefCharacter(unsigned short code) { return g_notDef = code; }
int zt_SetFlashText(int flag) { return g_flashText = flag; }
int zt_SetBaseLineText(int offset)
{
  // A non-zero offset also turns flash text on, so rotLift is 0 and the baseline is y plus the
  // offset; offset 0 turns flash text off.
  g_baselineOffset = offset;
  g_flashText = offset != 0;
  return g_flashText;
}

/* ---- target and rotation ---- */

int zt_SetDisplayType(ztTargetBuffer* target, int size)
{
  (void)size;
  if (!target)
    return 0;
  // Kind 2 turns hinting off; for kind 0 the glyph cache is cleared only when the screen angle
  // differs from the one last stored for that target address.
  if (target->kind == 2) {
    zt_hint_mode = 0;
  } else if (target->kind == 0) {
    if (find_target_angle(target) != target->screenAngle) {
      zt_ClearCache();
      store_target_angle(target, target->screenAngle);
    }
  }
  return 0;
}

int zt_Set_Target_Hints(unsigned code, unsigned short raw, int size)
{
  (void)code;
  (void)raw;
  (void)size;
  // Every argument is ignored; hinting is simply turned off.
  zt_hint_mode = 0;
  return 0;
}

int zt_SetScreenAngle(ztTargetBuffer* target, int angle)
{
  // Sets the angle without recomputing the rotation; zt_SetRotateScreenAngle recomputes it, and so
  // does zt_DrawText for kind 0 targets.
  if (target)
    target->screenAngle = angle;
  return angle;
}

int zt_GetScreenAngle(ztTargetBuffer* target) { return target ? target->screenAngle : 0; }

void zt_SetRotateScreenAngle(ztTargetBuffer* target, int angle)
{
  if (!target)
    return;
  target->screenAngle = angle;
  zt_CalcRotateAngle(target);
}

void zt_SetRotateTextAngle(ztTargetBuffer* target, int angle)
{
  if (!target)
    return;
  target->textAngle = angle;
  zt_CalcRotateAngle(target);
}

void zt_CalcRotateAngle(ztTargetBuffer* target)
{
  if (!target)
    return;
  // Text and screen angles are taken from a full turn: text 0 and screen 90 give 270. The
  // remainder keeps its sign, so 270 plus 180 gives -90, the same turn. FT_Angle is degrees in
  // 16.16, hence the multiply.
  long long a = (360LL - target->textAngle - target->screenAngle) % 360;
  zt_RotateAngle = (int)a;
  zt_transform = a != 0;
  FT_Angle theta = (FT_Angle)(a * 0x10000);
  FT_Fixed c = FT_Cos(theta), s = FT_Sin(theta);
  zt_trans_matrix.xx = c;
  zt_trans_matrix.xy = -s;
  zt_trans_matrix.yx = s;
  zt_trans_matrix.yy = c;
}

void zt_RotatePoint(int cx, int cy, int* px, int* py, int angle)
{
  if (!px || !py)
    return;
  // Turns the point about (cx, cy) with the matrix built for 360 minus angle, as
  // zt_CalcRotateAngle does, and truncates to int.
  long long a = (360LL - angle) % 360;
  FT_Angle theta = (FT_Angle)(a * 0x10000);
  FT_Fixed c = FT_Cos(theta), s = FT_Sin(theta);
  FT_Matrix m = {c, -s, s, c};
  FT_Vector v = {(FT_Pos)*px - cx, (FT_Pos)*py - cy};
  FT_Vector_Transform(&v, &m);
  *px = (int)(cx + v.x);
  *py = (int)(cy + v.y);
}

/* ---- layout ---- */

int zt_DrawText_normal(ztTargetBuffer* target, ztFont font, int x, int y, int w, int h,
                       const unsigned char* text, int length, int encoding, unsigned colour,
                       int attribute, int attrValue, int* advances)
{
  if (!font)
    return -1;
  // Attributes go into globals the blitter reads.
  zt_Attribute = (unsigned)attribute;
  zt_AttrValue = (unsigned)attrValue;
  zt_ink_left = 32000;
  zt_ink_top = 32000;
  zt_ink_right = -32000;
  zt_ink_bottom = -32000;
  set_image_face(font);

  const long upem = (long)font->unitsPerEM;
  const long lineUnits = font->ascender - font->descender;
  int imageH = h, imageW = w;
  // Upem 1000, a line of 1200 units and h 24 give an image height of 20, so the full line spans 24
  // pixels.
  if (g_keepHeight == 1) {
    imageH = (int)mul_div(upem, h, lineUnits);
    imageW = (int)mul_div(upem, w, lineUnits);
  } else if (g_keepHeight == 2) {
    imageH = (int)mul_div(upem, h, lineUnits);
  }
  set_image_size(imageH, imageW);
  set_load_flags();
  set_image_effect(zt_effect_key(zt_RotateAngle, (unsigned)attribute, (unsigned)attrValue),
                   ZT_DESIGN_KEY);

  // The pen runs in 64 bits: per-mille spacing can make advances of any size.
  long long penX = x;
  // The baseline is y plus the ascender scaled to the image height, unless flash text makes y the
  // baseline; a baseline offset overrides both.
  int baseline = g_flashText ? y : clamp_int((long long)y + mul_div(font->ascender, zt_image_type.height, upem));
  if (g_baselineOffset)
    baseline = clamp_int((long long)y + g_baselineOffset);
  // Half the excess of the line over h: a 1200-unit line, upem 1000 and h 24 give (28 - 24) / 2 =
  // 2.
  const int G = (int)(((long long)lineUnits * h / upem - h) / 2);
  // Pen offsets are turned about (x, y) relative to a point above the baseline.
  const long long rotLift = g_flashText ? 0 : (2LL * font->ascender * h) / upem;

  const long long len = zt_text_byte_length(length, encoding);
  // An unknown encoding or null text lays out nothing and returns 0.
  if (len < 0 || !text)
    return 0;
  bool hinted = false;
  int count = 0;
  long long i = 0;
  while (i < len) {
    Decoded d = decode(text, i, len, encoding);
    if (d.bytes == 0)
      break;
    i += d.bytes;
    const unsigned c = d.code;
    const bool ascii = !d.unmapped && c < 0x80;
    const bool cjk = !d.unmapped && c >= 0x4DE7 && c <= 0x9FFF;
    // Hints come from the first character only, and load flags are then rebuilt with the new hint
    // mode.
    if (!hinted) {
      zt_Set_Target_Hints(c, (unsigned short)d.raw, h);
      set_load_flags();
      hinted = true;
    }
    FT_UInt index;
    // Glyph-index text uses the code directly, four-byte UTF-8 skips the map, and any miss falls
    // back to g_notDef; when only measuring, every code in the cjk range is looked up as one fixed
    // code.
    if (encoding == ZT_ENC_GLYPH_INDEX)
      index = c;
    else if (d.unmapped)
      index = 0;
    else
      index = lookup_char_index((!target && cjk) ? 0x4DF0 : c);
    if (index == 0)
      index = lookup_char_index(g_notDef);

    ztGlyphBitmap bm;
    std::memset(&bm, 0, sizeof bm);
    int left = 0, top = 0, advX = 0, advY = 0;
    FT_Glyph toFree = nullptr;
    zt_error = load_glyph_bitmap(index, &bm, &left, &top, &advX, &advY, &toFree);

    // Capture mode gives the first glyph to zt_capture_glyph, clears the flag and returns after
    // that one character; a load error skips the capture but still returns.
    if (QImage2Flag) {
      if (zt_error == 0) {
        int ascent = (int)mul_div(font->ascender, zt_image_type.height, upem) - top;
        zt_capture_glyph(&bm, left, top, advX, advY, baseline - y, ascent, attribute);
      }
      done_glyph(toFree);
      QImage2Flag = 0;
      return target ? count : clamp_int(penX - x);
    }
    // -3 stops the run at the failing glyph; glyphs already drawn stay.
    if (zt_error != 0) {
      done_glyph(toFree);
      return -3;
    }

    const int x0 = clamp_int(penX + left), y0 = clamp_int((long long)baseline - top);
    // LCD bitmaps hold three subpixels per pixel across, LCD_V per row down, so the ink box
    // divides by three.
    const int x1 = clamp_int((long long)x0 + (bm.kind == ZT_BITMAP_LCD ? bm.width / 3 : bm.width));
    const int y1 = clamp_int((long long)y0 + (bm.kind == ZT_BITMAP_LCD_V ? bm.rows / 3 : bm.rows));
    if (x0 < zt_ink_left) zt_ink_left = x0;
    if (y0 < zt_ink_top) zt_ink_top = y0;
    if (x1 > zt_ink_right) zt_ink_right = x1;
    if (y1 > zt_ink_bottom) zt_ink_bottom = y1;
    // Characters in the cjk range advance by w whatever the glyph says.
    if (cjk)
      advX = w;

    if (target) {
      int bx = clamp_int(penX), by = baseline;
      if (zt_transform) {
        // The pen offset is taken from (x, y - rotLift) and turned by the text matrix; its y is
        // then subtracted from y on the way back.
        FT_Vector v = {(FT_Pos)penX - x, (FT_Pos)((long long)baseline - y - rotLift)};
        zt_vector.x = v.x;
        zt_vector.y = v.y;
        FT_Matrix m = {zt_trans_matrix.xx, zt_trans_matrix.xy, zt_trans_matrix.yx, zt_trans_matrix.yy};
        FT_Vector_Transform(&v, &m);
        bx = clamp_int(x + v.x);
        by = clamp_int(y - v.y);
      }
      zt_layout_blit(target, bx, by, h, G, &bm, left, top, colour, attribute, attrValue);
    }
    done_glyph(toFree);

    // Scaled per mille and truncated: an advance of 12 at 1200 gives 14.
    const int a = clamp_int((long long)advX * (ascii ? g_charSpaceAscii : g_charSpaceOther) / 1000);
    penX += a;
    // Indexed by the last byte of each character, i having moved past it: a three-byte UTF-8
    // character at byte 0 writes advances[2], so the array needs an entry per text byte.
    if (advances)
      advances[i - 1] = a;
    ++count;
  }
  // Drawing returns the character count, measuring the pen travel in pixels.
  return target ? count : clamp_int(penX - x);
}

int zt_DrawText(ztTargetBuffer* target, ztFont font, int x, int y, int w, int h,
                const unsigned char* text, int length, int encoding, unsigned colour,
                int attribute, int attrValue, int* advances)
{
  // Codes: -5 no font, -6 a size below 1, -7 empty text in EUC-KR or encoding 301, -8 a bad
  // length, text or encoding.
  if (!font)
    return -5;
  if (w < 1 || h < 1)
    return -6;
  if ((encoding == ZT_ENC_EUCKR || encoding == 301) && text && text[0] == 0)
    return -7;
  if (length < 1 || !text || !known_encoding(encoding))
    return -8;

  if (target) {
    zt_SetDisplayType(target, h);
    if (target->kind == 0) {
      // Coordinates map into the turned buffer: at 90 degrees with width 320, (10, 20) becomes
      // (300, 10).
      const int W = target->width, H = target->height;
      long long nx = x, ny = y;
      switch (target->screenAngle) {
      case 90: nx = W - (long long)y; ny = x; break;
      case 180: nx = W - (long long)x; ny = H - (long long)y; break;
      case 270: nx = y; ny = H - (long long)x; break;
      default: break;
      }
      x = clamp_int(nx);
      y = clamp_int(ny);
      zt_CalcRotateAngle(target);
    }
    zt_antialias = 1;
    // These formats draw without antialiasing and drop every attribute, so no decoration line is
    // drawn below either.
    if (is_mono_format(target->pixelFormat)) {
      zt_antialias = 0;
      attribute = 0;
      attrValue = 0;
    }
    set_load_flags();
  }

  const int sa = target ? target->screenAngle : -1;
  // Background and decoration bands are drawn only for upright text on a right-angle screen.
  const bool boxes = target && target->textAngle == 0 && (sa == 0 || sa == 90 || sa == 180 || sa == 270);
  const long long L = boxes ? line_height(font, h) : 0;
  const long long X = x, Y = y;
  // The measuring runs never take the character-image capture: it belongs to
  // the run that draws (measuring looks ideographs up as a stand-in glyph).
  auto measure = [&]() -> long long {
    const int capture = QImage2Flag;
    QImage2Flag = 0;
    const int width = zt_DrawText_normal(nullptr, font, x, y, w, h, text, length, encoding, colour,
                                         attribute, attrValue, nullptr);
    QImage2Flag = capture;
    return width;
  };

  // The background goes down before the text so glyphs land on top; its width comes from a
  // measuring run.
  if (boxes && zt_use_bk_color == 1)
    fill_band(target, sa, kBackground, X, Y, measure(), L, zt_bk_color);

  const int result = zt_DrawText_normal(target, font, x, y, w, h, text, length, encoding, colour,
                                        attribute, attrValue, advances);

  // Decoration lines follow the text in its colour, each with its own measuring run.
  if (boxes) {
    static const struct {
      int bit, band;
    } lines[] = {{ZT_ATTR_UNDERLINE, kUnderline}, {ZT_ATTR_STRIKE, kStrike}, {ZT_ATTR_OVERLINE, kOverline}};
    for (const auto& line : lines)
      if (attribute & line.bit)
        fill_band(target, sa, line.band, X, Y, measure(), L, colour);
  }
  return result;
}

/* ---- entry points without effect ---- */

int zt_TALVERO_Hanja_Set(unsigned code, int size)
{
  (void)code;
  (void)size;
  return 0;
}
// These entry points take nothing and return 0.
int zt_SetLightPosition(void) { return 0; }
int zt_GetStrCount(void) { return 0; }
int zt_DrawText_Alpha(void) { return 0; }
int zt_DrawText_Gradation(void) { return 0; }
int zt_DrawText_GradationAlpha(void) { return 0; }
int zt_DrawText_Blur(void) { return 0; }
int zt_DrawText_Outline(void) { return 0; }
int zt_DrawText_BlurOutline(void) { return 0; }
int zt_DrawText_OutlineBlur(void) { return 0; }
int zt_DrawText_OutlineShadow(void) { return 0; }
int zt_DrawText_Shadow(void) { return 0; }
int zt_DrawText_Cloud(void) { return 0; }
int zt_DrawText_CloudGradation(void) { return 0; }
int zt_DrawText_Emboss(void) { return 0; }
int zt_DrawText_Emboss2(void) { return 0; }
int zt_DrawText_SolidCube(void) { return 0; }

}  // extern "C"
