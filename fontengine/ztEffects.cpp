// Glyph effects applied while the small-bitmap cache loads a glyph, between
// FreeType's loading and the rendering: bold, italic, back slant, semi-bold,
// outline stroke and rotation on the outline; rendering with a one-pixel
// margin; then the 5x5 and 3x3 blurs on the coverage bitmap.
#include <cstring>

#include "ztDrawInternal.h"

#include FT_OUTLINE_H
#include FT_STROKER_H
#include FT_BITMAP_H

namespace {

// Em size of the slot's face at its current size, in 1/64 pixel.
FT_Pos em_size(FT_GlyphSlot slot)
{
  FT_Face face = slot->face;
  if (!face || !face->size)
    return 0;
  return FT_MulFix(face->units_per_EM, face->size->metrics.y_scale);
}

FT_Error embolden(FT_GlyphSlot slot, FT_Pos s)
{
  FT_Pos x, y;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Error e = FT_Outline_Embolden(&slot->outline, s);
    if (e)
      return e;
    x = y = 4 * s;
  } else if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
    x = s & ~63;
    y = s & ~63;
    if (x < 64)
      x = 64;
    FT_Error e = FT_GlyphSlot_Own_Bitmap(slot);
    if (!e)
      e = FT_Bitmap_Embolden(slot->library, &slot->bitmap, x, y);
    if (e)
      return e;
    slot->bitmap_top += (FT_Int)(y >> 6);
  } else {
    return 0;
  }
  slot->advance.x += x;
  slot->advance.y += y;
  slot->metrics.width += x;
  slot->metrics.height += y;
  slot->metrics.horiBearingY += y;
  slot->metrics.horiAdvance += x;
  slot->metrics.vertBearingX -= x / 2;
  slot->metrics.vertBearingY += y;
  slot->metrics.vertAdvance += y;
  return 0;
}

void shear(FT_GlyphSlot slot, FT_Fixed xy)
{
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
    return;
  FT_Matrix m = {0x10000, xy, 0, 0x10000};
  FT_Outline_Transform(&slot->outline, &m);
}

// Gives the slot's anti-aliased bitmap a one-pixel empty margin on every
// side: two pixels wider and taller (three samples a pixel across LCD
// bitmaps, three rows a pixel down vertical LCD ones), left one smaller and
// top one larger.
FT_Error add_margin(FT_GlyphSlot slot)
{
  FT_Bitmap& b = slot->bitmap;
  int mx = 1, my = 1;
  if (b.pixel_mode == FT_PIXEL_MODE_LCD)
    mx = 3;
  else if (b.pixel_mode == FT_PIXEL_MODE_LCD_V)
    my = 3;
  else if (b.pixel_mode != FT_PIXEL_MODE_GRAY)
    return 0;
  // An empty rendering leaves the slot without a bitmap of its own; owning
  // it first makes the slot free the buffer given to it below.
  FT_Error e = FT_GlyphSlot_Own_Bitmap(slot);
  if (e)
    return e;
  const unsigned w = b.width + 2 * mx, rows = b.rows + 2 * my;
  const unsigned pitch = b.pixel_mode == FT_PIXEL_MODE_LCD ? (w + 3) & ~3u : w;
  FT_Memory memory = slot->face->memory;
  unsigned char* buf = (unsigned char*)memory->alloc(memory, (long)(pitch * rows));
  if (!buf)
    return FT_Err_Out_Of_Memory;
  std::memset(buf, 0, pitch * rows);
  // A contour of no width renders to rows without columns and no buffer.
  for (unsigned r = 0; b.width > 0 && r < b.rows; ++r)
    std::memcpy(buf + (r + my) * pitch + mx, b.buffer + (ptrdiff_t)r * b.pitch, b.width);
  if (b.buffer)
    memory->free(memory, b.buffer);
  b.buffer = buf;
  b.width = w;
  b.rows = rows;
  b.pitch = (int)pitch;
  slot->bitmap_left -= 1;
  slot->bitmap_top += 1;
  return 0;
}

FT_Error blur(FT_GlyphSlot slot, int size)
{
  if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
    return 0;
  FT_Memory memory = slot->face->memory;
  FT_Bitmap out;
  FT_Error e = zt_blur_bitmap(memory, &slot->bitmap, size, &out);
  if (e)
    return e;
  if (slot->bitmap.buffer)
    memory->free(memory, slot->bitmap.buffer);
  slot->bitmap = out;
  slot->bitmap_left -= (size - 1) / 2;
  slot->bitmap_top += (size - 1) / 2;
  return 0;
}

}  // namespace

extern "C" {

FT_Error zt_blur_bitmap(FT_Memory memory, const FT_Bitmap* in, int size, FT_Bitmap* out)
{
  const int grow = size - 1, area = size * size;
  // The rounding terms are the kernels' own: 13 of 25 and 4 of 9.
  const int round = size == 5 ? 13 : area / 2;
  const int pitch = (in->pitch < 0 ? -in->pitch : in->pitch) + grow;
  const unsigned rows = in->rows + grow, width = in->width + grow;
  unsigned char* buf = (unsigned char*)memory->alloc(memory, (long)pitch * rows);
  if (!buf)
    return FT_Err_Out_Of_Memory;
  std::memset(buf, 0, (size_t)pitch * rows);
  for (unsigned r = 0; r < in->rows; ++r) {
    const unsigned char* src = in->buffer + (ptrdiff_t)r * in->pitch;
    for (unsigned c = 0; c < in->width; ++c) {
      if (!src[c])
        continue;
      const unsigned char q = (unsigned char)((src[c] + round) / area);
      for (int dy = 0; dy < size; ++dy) {
        unsigned char* d = buf + (size_t)(r + dy) * pitch + c;
        for (int dx = 0; dx < size; ++dx)
          d[dx] = (unsigned char)(d[dx] + q);
      }
    }
  }
  std::memset(out, 0, sizeof *out);
  out->rows = rows;
  out->width = width;
  out->pitch = pitch;
  out->buffer = buf;
  out->num_grays = in->num_grays;
  out->pixel_mode = in->pixel_mode;
  return 0;
}

/* The bold level is kept for callers that set it; no rendering step reads
 * it. Glyphs cached so far are dropped all the same. */
static unsigned g_boldLevel = 5;

unsigned zt_SelBoldLevel(unsigned level)
{
  zt_ClearCache();
  g_boldLevel = level;
  return g_boldLevel;
}

/* Back slant: the outline sheared to the left. */
void FT_GlyphSlot_Oblique2(FT_GlyphSlot slot) { shear(slot, -0x3000); }

/* Semi-bold: emboldened by em/256. */
void FT_GlyphSlot_SemiEmbolden(FT_GlyphSlot slot) { embolden(slot, em_size(slot) / 256); }

FT_Error zt_apply_effects(FT_GlyphSlot slot, FT_Render_Mode mode)
{
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
    return 0;
  const unsigned attr = zt_Attribute, value = zt_AttrValue;
  const FT_Render_Mode renderMode = zt_antialiase ? mode : FT_RENDER_MODE_MONO;
  FT_Error e = 0;

  if (attr & ZT_ATTR_BOLD)
    e = embolden(slot, em_size(slot) / 80);
  if (!e && (attr & ZT_ATTR_ITALIC))
    shear(slot, 0x3000);
  if (!e && (attr & ZT_ATTR_BACKSLANT))
    shear(slot, -0x3000);
  if (!e && (attr & ZT_ATTR_SEMIBOLD))
    e = embolden(slot, em_size(slot) / 256);
  if (e)
    return e;

  // Stroked and rotated copies stand in for the slot's outline while it is
  // rendered; the slot's own outline is put back afterwards.
  FT_Outline own = slot->outline;
  FT_Outline stroked, rotated;
  bool haveStroked = false, haveRotated = false;
  if (attr & ZT_ATTR_OUTLINE) {
    FT_Stroker stroker;
    e = FT_Stroker_New(slot->library, &stroker);
    if (e)
      return e;
    // The radius comes from the value's low byte, as the cache key does.
    FT_Stroker_Set(stroker, (FT_Fixed)(value & 0xFF) * 16, FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
    e = FT_Stroker_ParseOutline(stroker, &own, 0);
    FT_UInt points = 0, contours = 0;
    if (!e)
      e = FT_Stroker_GetCounts(stroker, &points, &contours);
    if (!e)
      e = FT_Outline_New(slot->library, points, (FT_Int)contours, &stroked);
    if (!e) {
      haveStroked = true;
      stroked.n_points = 0;
      stroked.n_contours = 0;
      FT_Stroker_Export(stroker, &stroked);
    }
    FT_Stroker_Done(stroker);
    if (e)
      return e;
    slot->outline = stroked;
  }
  if (zt_transform) {
    const FT_Outline& cur = slot->outline;
    e = FT_Outline_New(slot->library, (FT_UInt)cur.n_points, cur.n_contours, &rotated);
    if (!e) {
      haveRotated = true;
      FT_Outline_Copy(&cur, &rotated);
      FT_Matrix m = {zt_trans_matrix.xx, zt_trans_matrix.xy, zt_trans_matrix.yx, zt_trans_matrix.yy};
      FT_Outline_Transform(&rotated, &m);
      slot->outline = rotated;
    }
  }
  if (!e)
    e = FT_Render_Glyph(slot, renderMode);
  if (!e && renderMode != FT_RENDER_MODE_MONO)
    e = add_margin(slot);

  slot->outline = own;
  if (haveRotated)
    FT_Outline_Done(slot->library, &rotated);
  if (haveStroked)
    FT_Outline_Done(slot->library, &stroked);
  if (e)
    return e;

  if (attr & ZT_ATTR_BLUR5)
    e = blur(slot, 5);
  if (!e && (attr & ZT_ATTR_BLUR3))
    e = blur(slot, 3);
  return e;
}

}  // extern "C"
