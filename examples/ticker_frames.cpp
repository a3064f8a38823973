// ticker_frames OUTDIR
//
// Writes successive frames of two image tickers as PNGs, so that a person can
// see the motion: OUTDIR/roll-NN.png for one step of a ticker rolling up to
// its next slide, OUTDIR/fade-NN.png for one step of a ticker fading out and
// in. Each file is the ticker as it was at one flip of the step.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "QVGfx.h"
#include "QVWindow.h"
#include "demo_tickers.h"

namespace {

bool startDisplay() {
    const char* fonts = "/tmp/ticker_frames_fonts";
    mkdir(fonts, 0755);
    symlink("/usr/share/fonts/truetype/nanum/NanumGothic.ttf", "/tmp/ticker_frames_fonts/nanumgothic.ttf");
    const char* conf = "/tmp/ticker_frames.conf";
    FILE* f = fopen(conf, "w");
    if (!f) return false;
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=13631488\n[Font]\nDIRECTORY=%s\nDEFAULT=NanumGothic.ttf\n", fonts);
    fclose(f);
    static char cmd[] = "ticker_frames";
    char* argv[] = {cmd, nullptr};
    return QVGfxInit(1, argv, nullptr, conf, 320, 256, 32, 0) == 6;
}

// One step of a ticker of two slides, each flip written as OUTDIR/NAME-NN.png.
int record(QVWindow* window, QVDirection direction, const char* outdir, const char* name) {
    const int w = 160, h = 60;
    QVRectangle rect = {10, 10, w, h};
    demo::WatchedImageTicker ticker(window, &rect, direction);
    const uint32_t colours[2][2] = {{0x1060C0, 0x40D0F0}, {0xE05020, 0xF0C040}};
    for (int i = 0; i < 2; i++) {
        char path[64];
        snprintf(path, sizeof path, "/tmp/ticker_frames_%d.png", i);
        if (!demo::writeSlide(path, w, h, colours[i][0], colours[i][1])) return 1;
        ticker.setItem(i, path);
    }
    ticker.setVisible(1);
    ticker.fillTickerWindow();
    int failed = 0;
    ticker.afterFlip = [&](int n) {
        std::vector<unsigned char> rgba((size_t)w * h * 4);
        char path[512];
        snprintf(path, sizeof path, "%s/%s-%02d.png", outdir, name, n);
        if (!ticker.pixels(rgba.data()) || !demo::writePng(path, w, h, rgba.data())) failed = 1;
    };
    // Played so that a step runs, but stepped here: the timer's first step
    // would come a minute later.
    ticker.setPlay();
    ticker.drawTickOnce();
    printf("ticker_frames: %d frames of the %s in %s\n", ticker.flips, name, outdir);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: ticker_frames OUTDIR\n");
        return 2;
    }
    mkdir(argv[1], 0755);
    if (!startDisplay()) {
        fprintf(stderr, "ticker_frames: the display owner did not start\n");
        return 1;
    }
    QVWindow* window = new QVWindow("frames", 0, 0, 180, 80, 1, 0);
    window->clearAll(0xFF0E1A30);
    window->setVisible(1);
    g_timer_init();
    int rc = record(window, QV_DIRECTION_UP, argv[1], "roll");
    rc |= record(window, QV_DIRECTION_FADE, argv[1], "fade");
    delete window;
    QVGfxExit();
    g_timer_cleanup();
    return rc;
}
