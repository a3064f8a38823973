// Composition of a 960x540x32 screen: a background and four windows (two
// opaque, two half-transparent), in full through QVupdateOsd and a 200x40
// rectangle through QVupdateOsdEx, each against pixman doing the same fill,
// OVER operations and copy to the screen on plain buffers in the same run.
// Prints ours/pixman.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QVGfx.h"
#include "QVWindow.h"
#include "QVWindowManager.h"
#include "ratio_report.h"

namespace {

const int kW = 960, kH = 540;
const uint32_t kBackground = 0xFF101820;

struct Placement {
    int x, y, w, h;
    uint32_t colour;
};

// Their union is the whole screen, so a full update recomposes all of it.
const Placement kWindows[4] = {
    {0, 0, 600, 400, 0xFF2050A0},
    {360, 140, 600, 400, 0xFFA05020},
    {100, 100, 400, 300, 0x8040C040},
    {460, 140, 400, 300, 0x80C0C040},
};
const QVRectangle kPartial = {380, 200, 200, 40};  // over all four

QVWindow* gWindows[4];

// Plain buffers for pixman: the same windows, a composition buffer and a
// screen. pixman's a8r8g8b8 is premultiplied, ours straight; the work per
// pixel is the same.
struct PixmanScene {
    std::vector<uint32_t> comp, screen;
    std::vector<std::vector<uint32_t>> winBits;
    pixman_image_t* compImg = nullptr;
    pixman_image_t* screenImg = nullptr;
    pixman_image_t* winImg[4] = {};

    PixmanScene() : comp(kW * kH), screen(kW * kH), winBits(4) {
        compImg = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, comp.data(), kW * 4);
        screenImg = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, screen.data(), kW * 4);
        for (int i = 0; i < 4; i++) {
            const Placement& p = kWindows[i];
            uint32_t a = p.colour >> 24;
            auto pre = [&](int s) { return (((p.colour >> s) & 0xFF) * a / 255) << s; };
            uint32_t v = (a << 24) | pre(16) | pre(8) | pre(0);
            winBits[i].assign((size_t)p.w * p.h, v);
            winImg[i] = pixman_image_create_bits(PIXMAN_a8r8g8b8, p.w, p.h, winBits[i].data(), p.w * 4);
        }
    }
    ~PixmanScene() {
        for (auto* img : winImg) pixman_image_unref(img);
        pixman_image_unref(compImg);
        pixman_image_unref(screenImg);
    }

    void compose(QVRectangle const& r) {
        pixman_color_t bg = {0x1010, 0x1818, 0x2020, 0xFFFF};
        pixman_rectangle16_t rect = {(int16_t)r.x, (int16_t)r.y, (uint16_t)r.w, (uint16_t)r.h};
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, compImg, &bg, 1, &rect);
        for (int i = 0; i < 4; i++) {
            const Placement& p = kWindows[i];
            int x0 = std::max(p.x, r.x), y0 = std::max(p.y, r.y);
            int x1 = std::min(p.x + p.w, r.x + (int)r.w), y1 = std::min(p.y + p.h, r.y + (int)r.h);
            if (x1 <= x0 || y1 <= y0) continue;
            pixman_image_composite32(PIXMAN_OP_OVER, winImg[i], nullptr, compImg, x0 - p.x, y0 - p.y,
                                     0, 0, x0, y0, x1 - x0, y1 - y0);
        }
        pixman_image_composite32(PIXMAN_OP_SRC, compImg, nullptr, screenImg, r.x, r.y, 0, 0, r.x,
                                 r.y, r.w, r.h);
    }
};

PixmanScene* gPixman;

void BM_FullOurs(benchmark::State& state) {
    for (auto _ : state) QVrefreshOsd();
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_FullPixman(benchmark::State& state) {
    QVRectangle all = {0, 0, (uint32_t)kW, (uint32_t)kH};
    for (auto _ : state) gPixman->compose(all);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_PartialOurs(benchmark::State& state) {
    for (auto _ : state) QVupdateOsdEx(gWindows[0], &kPartial);
    state.SetItemsProcessed(state.iterations() * kPartial.w * kPartial.h);
}

void BM_PartialPixman(benchmark::State& state) {
    for (auto _ : state) gPixman->compose(kPartial);
    state.SetItemsProcessed(state.iterations() * kPartial.w * kPartial.h);
}

BENCHMARK(BM_FullOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullPixman)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartialOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartialPixman)->Unit(benchmark::kMicrosecond);

bool startDisplay() {
    FILE* f = fopen("/tmp/bench_compose.conf", "w");
    if (!f) return false;
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=20971520\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n");
    fclose(f);
    static char cmd[] = "cmd";
    char* argv[] = {cmd, nullptr};
    if (QVGfxInit(1, argv, nullptr, "/tmp/bench_compose.conf", kW, kH, 32, 0) != 6) return false;
    QVsetBgColor(kBackground);
    for (int i = 0; i < 4; i++) {
        const Placement& p = kWindows[i];
        gWindows[i] = new QVWindow("bench", p.x, p.y, p.w, p.h, 1, 0);
        gWindows[i]->clearAll(p.colour);
        gWindows[i]->setVisible(1);
    }
    QVupdateOsd();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!startDisplay()) {
        fprintf(stderr, "bench_compose: the display owner did not start\n");
        return 1;
    }
    gPixman = new PixmanScene();
    qvbench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    qvbench::printRatioHeading("ratio of times, ours / pixman:");
    qvbench::printRatio("full frame", qvbench::ratioOf(reporter.time("BM_FullOurs"), reporter.time("BM_FullPixman")),
                        qvbench::atMost(1.3));
    qvbench::printRatio("200x40 partial update",
                        qvbench::ratioOf(reporter.time("BM_PartialOurs"), reporter.time("BM_PartialPixman")),
                        qvbench::atMost(2.0));
    delete gPixman;
    QVGfxExit();
    benchmark::Shutdown();
    return 0;
}
