// Shared set-up of the window, window manager, component and draw manager
// tests: a display owner started on the chip platform stand-in, and helpers
// that read pixels back from windows and from the OSD.
#ifndef WINDOW_FIXTURE_H
#define WINDOW_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "QVWindow.h"
#include "QVWindowManager.h"
#include "chipemu_test.h"
#include "rua.h"

namespace wintest {

inline uint8_t alphaOf(uint32_t p) { return p >> 24; }
inline uint8_t redOf(uint32_t p) { return (p >> 16) & 0xFF; }
inline uint8_t greenOf(uint32_t p) { return (p >> 8) & 0xFF; }
inline uint8_t blueOf(uint32_t p) { return p & 0xFF; }

// An ARGB colour as RGB565 keeps the top bits of each channel.
inline uint16_t to565(uint32_t argb) {
    return (uint16_t)(((redOf(argb) >> 3) << 11) | ((greenOf(argb) >> 2) << 5) | (blueOf(argb) >> 3));
}

// Straight-alpha source-over of one channel set, as floats; the engine may
// round differently, so callers compare with a tolerance.
inline uint32_t over(uint32_t src, uint32_t dst) {
    double as = alphaOf(src) / 255.0, ad = alphaOf(dst) / 255.0;
    double ao = as + ad * (1 - as);
    auto ch = [&](int shift) {
        if (ao <= 0) return 0u;
        double cs = (src >> shift) & 0xFF, cd = (dst >> shift) & 0xFF;
        return (uint32_t)((cs * as + cd * ad * (1 - as)) / ao + 0.5);
    };
    return ((uint32_t)(ao * 255 + 0.5) << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
}

inline bool near(uint32_t a, uint32_t b, int tol = 2) {
    for (int s = 0; s < 32; s += 8) {
        int d = (int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF);
        if (d > tol || d < -tol) return false;
    }
    return true;
}

inline std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Every pixel of a window, read through its CPU mapping.
inline std::vector<uint32_t> windowPixels(QVWindow* w) {
    std::vector<uint32_t> out;
    uint8_t* p = (uint8_t*)w->lockRUAMemory();
    if (!p) return out;
    size_t n = (size_t)w->getWidth() * w->getHeight();
    out.resize(n);
    for (size_t i = 0; i < n; i++) {
        if (BYTES_PER_PIXEL == 4) {
            memcpy(&out[i], p + 4 * i, 4);
        } else {
            uint16_t v;
            memcpy(&v, p + 2 * i, 2);
            out[i] = v;
        }
    }
    w->unlockRUAMemory();
    return out;
}

inline uint32_t windowPixel(QVWindow* w, unsigned x, unsigned y) {
    std::vector<uint32_t> px = windowPixels(w);
    size_t i = (size_t)y * w->getWidth() + x;
    return i < px.size() ? px[i] : 0xDEADBEEF;
}

class GfxTest : public ::testing::Test {
protected:
    // Starts the display owner at the given size; every test gets a fresh one.
    void start(unsigned width = 320, unsigned height = 256, unsigned bpp = 32) {
        FILE* f = fopen("/tmp/qvgfx-test.conf", "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=13631488\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n");
        fclose(f);
        static char cmd[] = "cmd";
        char* argv[] = {cmd, nullptr};
        ASSERT_EQ(QVGfxInit(1, argv, nullptr, "/tmp/qvgfx-test.conf", width, height, bpp, 0), 6);
        started_ = true;
        width_ = width;
        height_ = height;
        chipemu_fault_clear();
    }

    void TearDown() override {
        chipemu_set_property_hook(nullptr, nullptr);
        if (started_) QVGfxExit();
    }

    uint32_t osdPixel(int x, int y) {
        QVGfxObject* gfx = QVgetGfxObject();
        uint32_t addr = gfx->getOsdAddr(0);
        uint32_t size = width_ * height_ * BYTES_PER_PIXEL;
        uint8_t* p = RUAMap(gfx->getRUA(), addr, size);
        if (!p) return 0xDEADBEEF;
        uint32_t v = 0;
        size_t i = (size_t)y * width_ + x;
        if (BYTES_PER_PIXEL == 4) {
            memcpy(&v, p + 4 * i, 4);
        } else {
            uint16_t s;
            memcpy(&s, p + 2 * i, 2);
            v = s;
        }
        RUAUnMap(gfx->getRUA(), p, size);
        return v;
    }

    // What the OSD holds where nothing was ever copied: the display set-up
    // clears it to 0, or to 0xF81F at 16 bits per pixel.
    uint32_t osdStart() { return BYTES_PER_PIXEL == 4 ? 0 : 0xF81F; }

    // Copies of the composition buffer to the OSD since the last clear.
    uint32_t osdCopies() { return chipemu_call_count("RUASetProperty", GFX_PROP_COPY); }

    bool started_ = false;
    unsigned width_ = 0, height_ = 0;
};

}  // namespace wintest

#endif
