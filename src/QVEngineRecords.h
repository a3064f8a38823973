#ifndef QV_ENGINE_RECORDS_H
#define QV_ENGINE_RECORDS_H

#include <stdint.h>

// The records that windows and the window manager send to the chip's 2-D
// engine, one function per record. Each goes through the engine command of the
// device object (retries while pending, then waits for the engine's event) and
// returns its status: 6 done, anything else the failure. The caller holds the
// graphics semaphore.
namespace qvengine {

enum Property {
    kBind = 4221,
    kFill = 4223,
    kBlendFill = 4228,
    kCopy = 4233,
    kBlendCopy = 4224,
    kStretch = 4236,
    kStretchGtA0 = 4235,
    kBlendStretch = 4229,
    kGlobalAlpha = 4258,
    kAlphaSwitch = 4255
};

// Surface 3 is the destination, 0 the background input of a blend (same memory
// as the destination), 1 and 2 the source inputs of copies and stretches.
int bind(uint32_t surface, uint32_t lineLength, uint32_t address);
int fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t colour);
int blendFill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t colour);
// kCopy or kBlendCopy; the background point is the destination point.
int copy(int property, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w,
         uint32_t h);
// kStretch, kStretchGtA0 or kBlendStretch.
int stretch(int property, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t sw,
            uint32_t sh, uint32_t dw, uint32_t dh);
int globalAlpha(uint8_t alpha);
int alphaSwitch(uint8_t on);

// The colour to fill with for argb on the display: at 2 bytes per pixel there
// is no alpha, and what is transparent at 4 (alpha 0) is the OSD's colour key
// 0xF81F, through which the video shows.
uint32_t shownColour(uint32_t argb);

}  // namespace qvengine

#endif
