// A chip-access instance with an open engine, and helpers to bind surfaces
// and send records, for the platform's tests.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "chipemu_test.h"
#include "dcc.h"
#include "gfx_engine.h"
#include "rua.h"

// Each test gets a fresh instance with engine 0 open and surfaces 0 to 3 set to ARGB8888; blocks
// taken through alloc are freed in TearDown before the engine closes.
class ChipTest : public ::testing::Test {
protected:
    static constexpr uint32_t kEngine = RUA_GFX_ENGINE_MODULE(0);

    void SetUp() override
    {
        chipemu_fault_clear();
        chipemu_use_reference(0);
        ASSERT_EQ(RUACreateInstance(&rua, 0), RM_DONE);
        GfxOpenRecord open = {10, 1, 0, 0, 0, 0};
        ASSERT_EQ(RUASetProperty(rua, kEngine, GFX_PROP_OPEN, &open, sizeof open, 0), RM_DONE);
        // Sets all four surfaces, so a test that changes format later replaces every surface's
        // record.
        set_format(GFX_COLOR_FORMAT_ARGB8888);
    }

    void TearDown() override
    {
        for (uint32_t a : blocks)
            RUAFree(rua, a);
        // Closing takes a 4-byte record of zero.
        uint32_t zero = 0;
        RUASetProperty(rua, kEngine, GFX_PROP_CLOSE, &zero, 4, 0);
        RUADestroyInstance(rua);
        chipemu_fault_clear();
        chipemu_use_reference(0);
    }

    void set_format(uint32_t format)
    {
        for (uint32_t s = 0; s < 4; s++) {
            // ARGB8888 gets 4 in the third field and every other format gets 5; bpp follows the
            // same split, giving 4 bytes or 2.
            GfxSurfaceFormatRecord r = {s, format, format == GFX_COLOR_FORMAT_ARGB8888 ? 4u : 5u, 1, 3};
            ASSERT_EQ(send(GFX_PROP_SURFACE_FORMAT, r), RM_DONE);
        }
        // A failed ASSERT above returns from set_format before this line, so format_ keeps the old
        // format.
        format_ = format;
    }

    uint32_t bpp() const { return format_ == GFX_COLOR_FORMAT_ARGB8888 ? 4 : 2; }

    uint32_t alloc(uint32_t bytes)
    {
        uint32_t a = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, bytes);
        // A failed allocation returns 0; it is recorded as a failure and not kept, so TearDown
        // never frees address 0.
        EXPECT_NE(a, 0u);
        if (a)
            blocks.push_back(a);
        return a;
    }

    uint8_t *map(uint32_t address, uint32_t bytes)
    {
        EXPECT_EQ(RUALock(rua, address, bytes), RM_DONE);
        uint8_t *p = RUAMap(rua, address, bytes);
        EXPECT_NE(p, nullptr);
        // The pointer is returned after the unlock: the lock only brackets the mapping.
        RUAUnLock(rua, address, bytes);
        return p;
    }

    RMstatus bind(uint32_t surface, uint32_t line_length, uint32_t address)
    {
        GfxSurfaceRecord r = {};
        r.surface = surface;
        r.line_length = line_length;
        r.address = address;
        return send(GFX_PROP_BIND_SURFACE, r);
    }

    template <typename T>
    RMstatus send(uint32_t property, const T &record)
    {
        // The record's size is sent as its length, so callers must pass the exact record type.
        return RUASetProperty(rua, kEngine, property, &record, sizeof record, 0);
    }

    RMstatus global_alpha(int alpha)  // -1: switch off
    {
        if (alpha < 0) {
            uint8_t off = 0;
            return send(GFX_PROP_GLOBAL_ALPHA_SWITCH, off);
        }
        // The alpha is cut to 8 bits, so 300 becomes 44. The switch is turned on only if the value
        // was accepted; otherwise that status is returned.
        GfxGlobalAlphaRecord g = {2, 0, (uint8_t)alpha, 0, 0};
        RMstatus s = send(GFX_PROP_GLOBAL_ALPHA, g);
        uint8_t on = 1;
        return s == RM_DONE ? send(GFX_PROP_GLOBAL_ALPHA_SWITCH, on) : s;
    }

    RUA *rua = nullptr;
    uint32_t format_ = GFX_COLOR_FORMAT_ARGB8888;
    std::vector<uint32_t> blocks;
};

// The same with a display chain open, as the display set-up drives it.
class ChipChainTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        ASSERT_EQ(DCCOpen(rua, &dcc), RM_DONE);
        ASSERT_EQ(DCCInitChainEx(dcc, DCC_MICROCODE_DEFAULT), RM_DONE);
    }
    void TearDown() override
    {
        // A test may close the chain itself and set dcc to null.
        if (dcc)
            DCCClose(dcc);
        ChipTest::TearDown();
    }
    DCC *dcc = nullptr;
};
