// Text into a window against the engine alone, in the same run: lines of 30
// Hangul syllables (EUC-KR, NanumGothic at 24 pixels) drawn through
// QVFont::drawString into a 720x40 window of the display owner, and drawn
// by zt_DrawText straight into a plain 720x40 ARGB8888 buffer. The window
// path adds the mapping of the window's chip memory, the graphics semaphore
// and the font mutex; the glyphs are cached on both sides.
//
// Prints ours/reference for left-aligned lines (target <= 1.1) and, for
// information, for centred lines, which are measured before they are drawn;
// then what each step the window path adds costs per line on this machine
// (the graphics semaphore is two system calls), beside the engine's time.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "QVFont.h"
#include "QVGfx.h"
#include "QVWindow.h"
#include "ratio_report.h"
#include "ztDraw.h"

namespace {

constexpr unsigned W = 720, H = 40, kSize = 24;
constexpr unsigned long kColour = 0xFFF0E0D0;
constexpr const char* kFontDir = "/tmp/bench_window_text_fonts";

// 20 lines of 30 syllables from the first rows of KS X 1001 Hangul.
std::vector<std::string> hangulLines()
{
    std::vector<std::string> lines(20);
    unsigned seed = 2024;
    for (std::string& l : lines)
        for (int i = 0; i < 30; i++) {
            seed = seed * 1103515245u + 12345u;
            unsigned k = (seed >> 16) % 300;
            l += (char)(0xB0 + k / 94);
            l += (char)(0xA1 + k % 94);
        }
    return lines;
}

struct Scene {
    QVWindow* window = nullptr;
    QVFont* font = nullptr;
    std::vector<uint32_t> plain = std::vector<uint32_t>((size_t)W * H, 0);
    ztTargetBuffer target{};
    std::vector<std::string> lines = hangulLines();

    bool start()
    {
        mkdir(kFontDir, 0755);
        symlink("/usr/share/fonts/truetype/nanum/NanumGothic.ttf", "/tmp/bench_window_text_fonts/nanumgothic.ttf");
        FILE* f = fopen("/tmp/bench_window_text.conf", "w");
        if (!f)
            return false;
        fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=13631488\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n[Font]\nDIRECTORY=%s\n"
                   "DEFAULT=nanumgothic.ttf\n",
                kFontDir);
        fclose(f);
        static char cmd[] = "cmd";
        char* argv[] = {cmd, nullptr};
        if (QVGfxInit(1, argv, nullptr, "/tmp/bench_window_text.conf", 960, 540, 32, 0) != 6)
            return false;
        window = new QVWindow("bench", 0, 0, W, H, 0, 0);
        font = new QVFont(kSize, nullptr);
        window->setFont(font);
        target.width = W;
        target.pitch = W * 4;
        target.height = H;
        target.bitsPerPixel = 32;
        target.pixelFormat = ZT_PF_ARGB8888;
        target.pixels = (unsigned char*)plain.data();
        target.clipX1 = W;
        target.clipY1 = H;
        return font->getFontObject() != nullptr;
    }

    void stop()
    {
        delete window;
        delete font;
        QVGfxExit();
    }

    void ours(QVAlign align)
    {
        long x = align == QV_ALIGN_CENTER ? W / 2 : 4;
        long y = align == QV_ALIGN_CENTER ? H / 2 : 6;
        for (const std::string& l : lines)
            font->drawString(window, W, H, x, y, l.c_str(), kColour, align);
    }

    // The engine call the window path ends in, with the colour it hands on.
    void reference()
    {
        for (const std::string& l : lines)
            zt_DrawText(&target, font->getFontObject(), 4, 6, kSize, kSize, (const unsigned char*)l.data(),
                        (int)l.size(), ZT_ENC_EUCKR, kColour & 0x00FFFFFF, 0, 0, nullptr);
    }
};

Scene gScene;

enum Side { kLeft, kCentred, kReference };

double runOnce(Side side)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (side == kReference)
        gScene.reference();
    else
        gScene.ours(side == kLeft ? QV_ALIGN_TOP : QV_ALIGN_CENTER);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Passes of the two sides taken in turn, so that a change in the machine's
// load meets both alike; the ratio of the medians.
double pairedRatio(Side a, Side b, int rounds)
{
    runOnce(a);
    runOnce(b);
    std::vector<double> ta, tb;
    for (int i = 0; i < rounds; i++) {
        ta.push_back(runOnce(a));
        tb.push_back(runOnce(b));
    }
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    return ta[ta.size() / 2] / tb[tb.size() / 2];
}

void bench(benchmark::State& state, Side side)
{
    runOnce(side); // the glyphs into the cache
    for (auto _ : state)
        state.SetIterationTime(runOnce(side));
    state.SetItemsProcessed((int64_t)(state.iterations() * gScene.lines.size()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!gScene.start()) {
        fprintf(stderr, "bench_window_text: the display owner did not start with its font\n");
        return 1;
    }
    const std::pair<const char*, Side> cases[] = {
        {"window_text/left/ours", kLeft}, {"window_text/centred/ours", kCentred}, {"window_text/reference", kReference}};
    for (auto const& c : cases) {
        Side side = c.second;
        benchmark::RegisterBenchmark(c.first, [side](benchmark::State& st) { bench(st, side); })
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
    }
    qvbench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio of times (medians of alternating passes):\n");
    qvbench::printRatio("window drawString, left / zt_DrawText", pairedRatio(kLeft, kReference, 201),
                        qvbench::atMost(1.1));
    qvbench::printRatio("window drawString, centred / zt_DrawText", pairedRatio(kCentred, kReference, 201),
                        qvbench::noTarget());

    // The window path's own steps, one line's worth each, timed alone.
    auto perCall = [](auto step) {
        const int n = 4000;
        step();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++)
            step();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e6 / n;
    };
    double sem = perCall([] {
        QVgfxSendsSemP();
        QVgfxSendsSemV();
    });
    QVgfxSendsSemP();
    double map = perCall([] {
        gScene.window->lockRUAMemoryHeld();
        gScene.window->unlockRUAMemoryHeld();
    });
    QVgfxSendsSemV();
    double mutex = perCall([] {
        g_thread_mutex_lock(QVgetFontMutex());
        g_thread_mutex_unlock(QVgetFontMutex());
    });
    double engine = perCall([] {
        const std::string& l = gScene.lines[0];
        zt_DrawText(&gScene.target, gScene.font->getFontObject(), 4, 6, kSize, kSize,
                    (const unsigned char*)l.data(), (int)l.size(), ZT_ENC_EUCKR, kColour & 0x00FFFFFF, 0, 0, nullptr);
    });
    // The same engine call into the window's own chip memory.
    QVgfxSendsSemP();
    ztTargetBuffer chip = gScene.target;
    chip.pixels = (unsigned char*)gScene.window->lockRUAMemoryHeld();
    double engineChip = chip.pixels ? perCall([&chip] {
        const std::string& l = gScene.lines[0];
        zt_DrawText(&chip, gScene.font->getFontObject(), 4, 6, kSize, kSize, (const unsigned char*)l.data(),
                    (int)l.size(), ZT_ENC_EUCKR, kColour & 0x00FFFFFF, 0, 0, nullptr);
    })
                                    : 0;
    if (chip.pixels)
        gScene.window->unlockRUAMemoryHeld();
    QVgfxSendsSemV();
    std::printf("\nper line, in microseconds: engine %.2f (into the window's chip memory %.2f); added by the window "
                "path: semaphore take and give %.2f, mapping and unmapping %.2f, font mutex %.2f\n",
                engine, engineChip, sem, map, mutex);
    gScene.stop();
    benchmark::Shutdown();
    return 0;
}
