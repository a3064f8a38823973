#include "QVEngineRecords.h"

#include <string.h>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "gfx_engine.h"

namespace qvengine {
namespace {

int send(int property, void* record, uint32_t size) {
    return QVgetGfxObject()->gfxCommand(property, record, size);
}

// The bytes the engine does not read are zeroed rather than left unset.
template <typename T>
T zeroed() {
    T r;
    memset(&r, 0, sizeof r);
    return r;
}

}  // namespace

int bind(uint32_t surface, uint32_t lineLength, uint32_t address) {
    GfxSurfaceRecord r = zeroed<GfxSurfaceRecord>();
    r.surface = surface;
    r.line_length = lineLength;
    r.address = address;
    return send(kBind, &r, sizeof r);
}

int fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t colour) {
    GfxFillRecord r = {x, y, w, h, colour};
    return send(kFill, &r, sizeof r);
}

int blendFill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t colour) {
    GfxBlendFillRecord r = zeroed<GfxBlendFillRecord>();
    r.bg_x = r.x = x;
    r.bg_y = r.y = y;
    r.w = w;
    r.h = h;
    r.color = colour;
    return send(kBlendFill, &r, sizeof r);
}

int copy(int property, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w,
         uint32_t h) {
    // The plain and the blended copy records differ only in their last
    // field, a word or a byte, and both are 0.
    GfxCopyRecord r = zeroed<GfxCopyRecord>();
    r.src_x = sx;
    r.src_y = sy;
    r.bg_x = r.x = dx;
    r.bg_y = r.y = dy;
    r.w = w;
    r.h = h;
    return send(property, &r, sizeof r);
}

int stretch(int property, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t sw,
            uint32_t sh, uint32_t dw, uint32_t dh) {
    GfxStretchRecord r = zeroed<GfxStretchRecord>();
    r.src_x = sx;
    r.src_y = sy;
    r.bg_x = r.x = dx;
    r.bg_y = r.y = dy;
    r.src_w = sw;
    r.src_h = sh;
    r.w = dw;
    r.h = dh;
    return send(property, &r, sizeof r);
}

int globalAlpha(uint8_t alpha) {
    GfxGlobalAlphaRecord r = zeroed<GfxGlobalAlphaRecord>();
    r.mode = 2;
    r.alpha = alpha;
    return send(kGlobalAlpha, &r, sizeof r);
}

uint32_t shownColour(uint32_t argb) {
    // Packs to 0xF81F as RGB565, the key the scalers are set to.
    const uint32_t kColourKey = 0x00F800F8;
    return BYTES_PER_PIXEL == 2 && (argb >> 24) == 0 ? kColourKey : argb;
}

int alphaSwitch(uint8_t on) {
    uint8_t r = on;
    return send(kAlphaSwitch, &r, sizeof r);
}

}  // namespace qvengine
