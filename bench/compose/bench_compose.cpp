// Composition of a 960x540x32 screen: a background and four windows (two
// opaque, two half-transparent), in full through QVupdateOsd and a 200x40
// rectangle through QVupdateOsdEx, each against pixman doing the same fill,
// OVER operations and copy to the screen on plain buffers in the same run.
// Prints ours/pixman, from alternating passes.
//
// Scaling: 1, 8 and 32 half-transparent windows stacked on one 320x240
// area, recomposed there; the time should grow with the area covered (the
// window count times the area), never with the square of the count.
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

const QVRectangle kStackArea = {320, 150, 320, 240};
const int kStackMax = 32;
QVWindow* gStack[kStackMax];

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
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=41943040\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n");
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
    for (int i = 0; i < kStackMax; i++) {
        gStack[i] = new QVWindow("stack", kStackArea.x, kStackArea.y, kStackArea.w, kStackArea.h, 1, 0);
        gStack[i]->clearAll(0x80000000u | (0x00FFFFFFu & (0x3050A0u * (uint32_t)(i + 1))));
    }
    QVupdateOsd();
    return true;
}

// Shows the first n windows of the stack and none of the others.
void showStack(int n) {
    for (int i = 0; i < 4; i++) gWindows[i]->setVisible(n == 0);
    for (int i = 0; i < kStackMax; i++) gStack[i]->setVisible(i < n);
    QVupdateOsd();
}

// Medians over rounds in which 1, 8 and 32 windows are timed in turn.
void scaling() {
    const int counts[3] = {1, 8, 32};
    std::vector<double> t[3];
    for (int round = 0; round < 15; round++)
        for (int c = 0; c < 3; c++) {
            showStack(counts[c]);
            t[c].push_back(qvbench::timePass([] { QVupdateOsdEx(gStack[0], &kStackArea); }, 0.01));
        }
    showStack(0);
    double median[3];
    for (int c = 0; c < 3; c++) {
        std::sort(t[c].begin(), t[c].end());
        median[c] = t[c][t[c].size() / 2];
    }
    printf("\nscaling, %ux%u area recomposed under n half-transparent windows (medians of 15 rounds):\n",
           kStackArea.w, kStackArea.h);
    for (int c = 0; c < 3; c++)
        printf("  %2d windows  %8.1f us  %6.2f us a window  [%.1f - %.1f]\n", counts[c], median[c] * 1e6,
               median[c] * 1e6 / counts[c], t[c][t[c].size() / 4] * 1e6, t[c][t[c].size() * 3 / 4] * 1e6);
    // Four times the covered area: at most four times the time, give or take noise.
    qvbench::printRatio("32 windows / 8 windows", median[2] / median[1], qvbench::atMost(4.4));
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
    qvbench::printRatioHeading("ratio of the single runs above, ours / pixman (the targets are judged below):");
    qvbench::printRatio("full frame", qvbench::ratioOf(reporter.time("BM_FullOurs"), reporter.time("BM_FullPixman")),
                        qvbench::noTarget());
    qvbench::printRatio("200x40 partial update",
                        qvbench::ratioOf(reporter.time("BM_PartialOurs"), reporter.time("BM_PartialPixman")),
                        qvbench::noTarget());
    qvbench::printRatioHeading("ours / pixman, medians of alternating passes [quartiles, pairs]:");
    QVRectangle all = {0, 0, (uint32_t)kW, (uint32_t)kH};
    qvbench::printPaired("full frame",
                         qvbench::pairedRatio([] { QVrefreshOsd(); }, [&] { gPixman->compose(all); }, 15, 0.02),
                         qvbench::atMost(1.3));
    qvbench::printPaired("200x40 partial update",
                         qvbench::pairedRatio([] { QVupdateOsdEx(gWindows[0], &kPartial); },
                                              [] { gPixman->compose(kPartial); }, 21, 0.01),
                         qvbench::atMost(1.1));
    scaling();
    delete gPixman;
    QVGfxExit();
    benchmark::Shutdown();
    return 0;
}
