// Glyph effects applied while the small-bitmap cache loads a glyph, between
// FreeType's loading and the engine's rendering.
#include "ztInternal.h"

extern "C" FT_Error zt_apply_effects(FT_GlyphSlot slot, FT_Render_Mode mode) {
  (void)slot;
  (void)mode;
  return 0;
}
