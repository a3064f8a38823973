// The chip engine's records against pixman doing the same work in the same
// run, on a 960x540 screen at ARGB8888 and RGB565. Prints ours/pixman ratios.
//
// pixman keeps alpha premultiplied, our engine keeps it straight. For the
// half-transparent 32-bit blend, pixman composites OVER from a premultiplied
// copy of the same picture (the same visible result); the engine also has to
// divide by the resulting alpha, which pixman never does. For RGB565, which
// has no alpha, "half-transparent" is what a window's blended blit with alpha
// 128 sends on our side (a 1:1 blended stretch under a global alpha of 128;
// the engine's global alpha acts on stretches only) and a solid 50% mask on
// pixman's.
//
// blend_half_on_half: the same source over a background that is itself
// half-transparent, the case where the engine divides by the result's alpha
// (kept apart from the destination, so it stays half-transparent); pixman
// composites in place, which reads and writes as many bytes.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "chipemu_test.h"
#include "gfx_engine.h"
#include "ratio_report.h"
#include "rua.h"

namespace {

constexpr uint32_t W = 960, H = 540;
constexpr uint32_t SW = 640, SH = 360;   // stretch source, scaled up 1.5x
const uint32_t kEngine = RUA_GFX_ENGINE_MODULE(0);

struct Buffers {
    uint32_t address;
    uint8_t *p;
};

struct Setup {
    RUA *rua = nullptr;
    std::string shm;
    Buffers src, dst, bg, psrc, pdst;   // ours and pixman's, all in chip memory
    bool ok = false;

    Buffers alloc(uint32_t bytes)
    {
        uint32_t a = RUAMalloc(rua, 0, RUA_MEMORY_KIND_GFX, bytes);
        uint8_t *p = a ? RUAMap(rua, a, bytes) : nullptr;
        return Buffers{a, p};
    }

    Setup()
    {
        // A private chip memory, so a run never meets a display owner's.
        shm = "/chipemu_bench_" + std::to_string(getpid());
        chipemu_configure(shm.c_str(), 64u << 20);
        if (RUACreateInstance(&rua, 0) != RM_DONE)
            return;
        GfxOpenRecord open = {10, 1, 0, 0, 0, 0};
        if (RUASetProperty(rua, kEngine, GFX_PROP_OPEN, &open, sizeof open, 0) != RM_DONE)
            return;
        src = alloc(W * H * 4);
        dst = alloc(W * H * 4);
        bg = alloc(W * H * 4);
        psrc = alloc(W * H * 4);
        pdst = alloc(W * H * 4);
        ok = src.p && dst.p && bg.p && psrc.p && pdst.p;
    }

    ~Setup()
    {
        if (rua)
            RUADestroyInstance(rua);
        shm_unlink(shm.c_str());
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

enum Op { kFill, kCopy, kBlendOpaque, kBlendHalf, kBlendHalfOnHalf, kStretch };
enum Impl { kOurs, kReference, kPixman };

const char *op_names[] = {"fill", "copy", "blend_opaque", "blend_half", "blend_half_on_half", "stretch"};
const char *impl_names[] = {"ours", "reference", "pixman"};

uint32_t premultiply(uint32_t p)
{
    uint32_t a = p >> 24;
    auto c = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255 << shift; };
    return (a << 24) | c(16) | c(8) | c(0);
}

void prepare(Op op, uint32_t format, Setup &s)
{
    uint32_t bpp = format == GFX_COLOR_FORMAT_ARGB8888 ? 4 : 2;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < W * H * bpp / 4; i++) {
        x = x * 1103515245u + 12345u;
        uint32_t v = x;
        uint32_t bg = x ^ 0x5A5A5A5A;
        if (format == GFX_COLOR_FORMAT_ARGB8888) {
            bool half = op == kBlendHalf || op == kBlendHalfOnHalf;
            v = (v & 0xFFFFFF) | (half ? 0x80000000u : 0xFF000000u);
            bg = op == kBlendHalfOnHalf ? (bg & 0xFFFFFF) | 0x80000000u : bg | 0xFF000000u;
        }
        memcpy(s.src.p + 4 * i, &v, 4);
        memcpy(s.dst.p + 4 * i, &bg, 4);
        uint32_t pv = format == GFX_COLOR_FORMAT_ARGB8888 ? premultiply(v) : v;
        memcpy(s.psrc.p + 4 * i, &pv, 4);
        memcpy(s.bg.p + 4 * i, &bg, 4);
        uint32_t pbg = op == kBlendHalfOnHalf ? premultiply(bg) : bg;
        memcpy(s.pdst.p + 4 * i, &pbg, 4);
    }
}

// Sets the engine up for op (surfaces, formats, global alpha) and returns
// one record of it; false when the engine refused it.
std::function<bool()> ours_op(Op op, uint32_t format, bool reference)
{
    Setup &s = setup();
    chipemu_use_reference(reference ? 1 : 0);
    for (uint32_t i = 0; i < 4; i++) {
        GfxSurfaceFormatRecord f = {i, format, format == GFX_COLOR_FORMAT_ARGB8888 ? 4u : 5u, 1, 3};
        RUASetProperty(s.rua, kEngine, GFX_PROP_SURFACE_FORMAT, &f, sizeof f, 0);
    }
    auto bind = [&](uint32_t surface, uint32_t line, uint32_t address) {
        GfxSurfaceRecord r = {};
        r.surface = surface;
        r.line_length = line;
        r.address = address;
        RUASetProperty(s.rua, kEngine, GFX_PROP_BIND_SURFACE, &r, sizeof r, 0);
    };
    bind(3, W, s.dst.address);
    bind(0, W, op == kBlendHalfOnHalf ? s.bg.address : s.dst.address);
    bind(1, W, s.src.address);
    bool half16 = op == kBlendHalf && format == GFX_COLOR_FORMAT_RGB565;
    bind(2, half16 ? W : SW, s.src.address);
    GfxGlobalAlphaRecord ga = {2, 0, 128, 0, 0};
    RUASetProperty(s.rua, kEngine, GFX_PROP_GLOBAL_ALPHA, &ga, sizeof ga, 0);
    uint8_t on = half16 ? 1 : 0;
    RUASetProperty(s.rua, kEngine, GFX_PROP_GLOBAL_ALPHA_SWITCH, &on, 1, 0);
    static const GfxFillRecord fill = {0, 0, W, H, 0x80336699};
    static const GfxCopyRecord copy = {0, 0, 0, 0, 0, 0, W, H, 0};
    static const GfxStretchRecord stretch = {0, 0, 0, 0, 0, 0, SW, SH, W, H, 0};
    static const GfxStretchRecord same_size = {0, 0, 0, 0, 0, 0, W, H, W, H, 0};
    RUA *rua = s.rua;
    switch (op) {
    case kFill: return [rua] { return RUASetProperty(rua, kEngine, GFX_PROP_FILL, &fill, sizeof fill, 0) == RM_DONE; };
    case kCopy: return [rua] { return RUASetProperty(rua, kEngine, GFX_PROP_COPY, &copy, sizeof copy, 0) == RM_DONE; };
    case kBlendOpaque:
    case kBlendHalfOnHalf:
        return [rua] { return RUASetProperty(rua, kEngine, GFX_PROP_BLEND_COPY, &copy, sizeof copy, 0) == RM_DONE; };
    case kBlendHalf:
        if (half16)
            return [rua] {
                return RUASetProperty(rua, kEngine, GFX_PROP_BLEND_STRETCH, &same_size, sizeof same_size, 0) == RM_DONE;
            };
        return [rua] { return RUASetProperty(rua, kEngine, GFX_PROP_BLEND_COPY, &copy, sizeof copy, 0) == RM_DONE; };
    case kStretch:
        return [rua] { return RUASetProperty(rua, kEngine, GFX_PROP_STRETCH, &stretch, sizeof stretch, 0) == RM_DONE; };
    }
    return [] { return false; };
}

void ours_done()
{
    uint8_t off = 0;
    RUASetProperty(setup().rua, kEngine, GFX_PROP_GLOBAL_ALPHA_SWITCH, &off, 1, 0);
    chipemu_use_reference(0);
}

void run_ours(benchmark::State &state, Op op, uint32_t format, bool reference)
{
    std::function<bool()> one = ours_op(op, format, reference);
    for (auto _ : state) {
        if (!one()) {
            state.SkipWithError("engine refused the record");
            break;
        }
        benchmark::ClobberMemory();
    }
    ours_done();
}

// pixman's images for op; one() does the same work as our record.
struct PixmanOp {
    pixman_image_t *src = nullptr, *dst = nullptr, *mask = nullptr;
    Op op;
    bool argb;
    int stride, bpp;

    PixmanOp(Op o, uint32_t format) : op(o), argb(format == GFX_COLOR_FORMAT_ARGB8888)
    {
        Setup &s = setup();
        pixman_format_code_t pf = argb ? PIXMAN_a8r8g8b8 : PIXMAN_r5g6b5;
        bpp = argb ? 32 : 16;
        stride = (int)(W * bpp / 8);
        dst = pixman_image_create_bits(pf, W, H, (uint32_t *)s.pdst.p, stride);
        int sw = op == kStretch ? SW : W, sh = op == kStretch ? SH : H;
        int sstride = op == kStretch ? (int)(SW * bpp / 8) : stride;
        src = pixman_image_create_bits(pf, sw, sh, (uint32_t *)s.psrc.p, sstride);
        if (op == kBlendHalf && !argb) {
            pixman_color_t half = {0, 0, 0, 0x8000};
            mask = pixman_image_create_solid_fill(&half);
        }
        if (op == kStretch) {
            pixman_transform_t t;
            pixman_transform_init_scale(&t, pixman_double_to_fixed((double)SW / W), pixman_double_to_fixed((double)SH / H));
            pixman_image_set_transform(src, &t);
            pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
        }
    }
    ~PixmanOp()
    {
        if (mask)
            pixman_image_unref(mask);
        pixman_image_unref(src);
        pixman_image_unref(dst);
    }
    void one()
    {
        Setup &s = setup();
        switch (op) {
        case kFill:
            pixman_fill((uint32_t *)s.pdst.p, stride / 4, bpp, 0, 0, W, H, argb ? 0x80336699 : 0x3333);
            break;
        case kCopy:
            pixman_blt((uint32_t *)s.psrc.p, (uint32_t *)s.pdst.p, stride / 4, stride / 4, bpp, bpp, 0, 0, 0, 0, W, H);
            break;
        case kBlendOpaque:
        case kBlendHalf:
        case kBlendHalfOnHalf:
            pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, W, H);
            break;
        case kStretch:
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
            break;
        }
    }
};

void run_pixman(benchmark::State &state, Op op, uint32_t format)
{
    PixmanOp p(op, format);
    for (auto _ : state) {
        p.one();
        benchmark::ClobberMemory();
    }
}

void bench(benchmark::State &state, Op op, uint32_t format, Impl impl)
{
    if (!setup().ok) {
        state.SkipWithError("no chip memory");
        return;
    }
    prepare(op, format, setup());
    if (impl == kPixman)
        run_pixman(state, op, format);
    else
        run_ours(state, op, format, impl == kReference);
    state.SetItemsProcessed(state.iterations() * W * H);
}

// Fills and copies must keep up with pixman; the straight-alpha blend of
// half-transparent 32-bit pixels must beat its premultiplied OVER, and keep
// up with it over a half-transparent background too, where it divides.
qvbench::Target target_of(Op op, uint32_t format)
{
    if (op == kFill || op == kCopy)
        return qvbench::atMost(1.0);
    if (op == kBlendHalf && format == GFX_COLOR_FORMAT_ARGB8888)
        return qvbench::atMost(0.75);
    if (op == kBlendHalfOnHalf)
        return qvbench::atMost(1.0);
    return qvbench::atMost(1.5);
}

std::string key(Op op, uint32_t format) { return std::string(op_names[op]) + (format == GFX_COLOR_FORMAT_ARGB8888 ? "/argb8888" : "/rgb565"); }

}  // namespace

int main(int argc, char **argv)
{
    const Op ops[] = {kFill, kCopy, kBlendOpaque, kBlendHalf, kBlendHalfOnHalf, kStretch};
    const uint32_t formats[] = {GFX_COLOR_FORMAT_ARGB8888, GFX_COLOR_FORMAT_RGB565};
    for (Op op : ops)
        for (uint32_t f : formats)
            for (Impl impl : {kOurs, kPixman, kReference})
                if (op != kBlendHalfOnHalf || f == GFX_COLOR_FORMAT_ARGB8888)
                    benchmark::RegisterBenchmark((key(op, f) + "/" + impl_names[impl]).c_str(),
                                                 [op, f, impl](benchmark::State &st) { bench(st, op, f, impl); })
                        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    qvbench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    qvbench::printRatioHeading(
        "ratio of the single runs above, ours / pixman and reference / pixman (the targets are judged below):\n"
        "(blends: pixman composites OVER on premultiplied pixels, ours keeps straight alpha;\n"
        " rgb565 blend_half: our 1:1 blended stretch under global alpha 128 against pixman's solid 50% mask)");
    for (Op op : ops)
        for (uint32_t f : formats) {
            std::string k = key(op, f);
            if (op == kBlendHalfOnHalf && f != GFX_COLOR_FORMAT_ARGB8888)
                continue;  // RGB565 has no alpha
            double pix = reporter.time(k + "/pixman");
            qvbench::printRatio((k + " ours/pixman").c_str(), qvbench::ratioOf(reporter.time(k + "/ours"), pix),
                                qvbench::noTarget());
            qvbench::printRatio((k + " reference/pixman").c_str(),
                                qvbench::ratioOf(reporter.time(k + "/reference"), pix), qvbench::noTarget());
        }
    // The targets are judged on passes of ours and pixman taken in turn.
    qvbench::printRatioHeading("ours / pixman, medians of alternating passes [quartiles, pairs]:");
    for (Op op : ops)
        for (uint32_t f : formats) {
            std::string k = key(op, f);
            if (!setup().ok || reporter.time(k + "/ours") <= 0)
                continue;
            prepare(op, f, setup());
            std::function<bool()> ours = ours_op(op, f, false);
            PixmanOp pixman(op, f);
            bool ok = true;
            qvbench::Paired p = qvbench::pairedRatio([&] { ok &= ours(); }, [&] { pixman.one(); }, 31, 0.01);
            ours_done();
            if (!ok) {
                printf("  %-44s engine refused the record\n", k.c_str());
                continue;
            }
            qvbench::printPaired(k.c_str(), p, target_of(op, f));
        }
    benchmark::Shutdown();
    return 0;
}
