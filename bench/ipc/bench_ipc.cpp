// What the socket adds to an OSD update: a client's request 5 (a 200x40
// rectangle) and request 4 (the full update of a changed 200x40 window),
// each a round trip to the display owner's connection thread, against the
// same updates called inside the owner in the same run. Both windows lie at
// the same place, so every update composes the same pixels. Prints
// client/in-process ratios of the medians, and for information what a
// request on a connection of its own costs against one on a kept connection.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "QVGfx.h"
#include "QVGfxClient.h"
#include "QVWindow.h"
#include "ratio_report.h"

namespace {

const int kW = 960, kH = 540;
const QVRectangle kPlace = {380, 200, 200, 40};

QVWindow* gOwn;
QVGfxClient* gClient;

void BM_RectInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        gOwn->setChanged(1);
        QVupdateOsdEx(gOwn, &kPlace);
    }
}

void BM_RectClient(benchmark::State& state)
{
    for (auto _ : state)
        if (gClient->updateOsdRect(kPlace) != 6)
            state.SkipWithError("request 5 failed");
}

void BM_FullInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        gOwn->setChanged(1);
        QVupdateOsd();
    }
}

void BM_FullClient(benchmark::State& state)
{
    for (auto _ : state)
        if (gClient->updateOsd() != 6)
            state.SkipWithError("request 4 failed");
}

// Request 7 as the client's start-up asks it: on a connection of its own,
// connected, asked and disconnected (request 6), against the same request on
// the kept connection.
void BM_OsdOwnConnection(benchmark::State& state)
{
    for (auto _ : state) {
        QVGfxClient once;
        if (once.connectSvr() != 6 || once.getOsdAddr() == 0 || once.disconnect() != 6)
            state.SkipWithError("request 7 on its own connection failed");
    }
}

void BM_OsdKeptConnection(benchmark::State& state)
{
    for (auto _ : state)
        if (gClient->getOsdAddr() == 0)
            state.SkipWithError("request 7 failed");
}

BENCHMARK(BM_RectInProcess)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_RectClient)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FullInProcess)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FullClient)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_OsdOwnConnection)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_OsdKeptConnection)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

bool startDisplay()
{
    FILE* f = fopen("/tmp/bench_ipc.conf", "w");
    if (!f)
        return false;
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=20971520\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n");
    fclose(f);
    static char cmd[] = "cmd";
    char* argv[] = {cmd, nullptr};
    if (QVGfxInit(1, argv, nullptr, "/tmp/bench_ipc.conf", kW, kH, 32, 0) != 6)
        return false;
    QVsetBgColor(0xFF101820);
    gOwn = new QVWindow("bench", kPlace.x, kPlace.y, kPlace.w, kPlace.h, 1, 0);
    gOwn->clearAll(0xFF2050A0);
    gOwn->setVisible(1);
    // The owner's accept thread binds after QVGfxInit returns.
    gClient = new QVGfxClient();
    for (int i = 0; i < 500 && gClient->connectSvr() != 6; i++)
        usleep(10000);
    QVRectangle place = kPlace;
    if (gClient->createWindow(&place) != 6 || gClient->setVisibleWindow(1) != 6)
        return false;
    QVupdateOsd();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!startDisplay()) {
        fprintf(stderr, "bench_ipc: the display owner or its client did not start\n");
        return 1;
    }
    qvbench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    qvbench::printRatioHeading("ratio of median times, client / in-process:");
    qvbench::printRatio("request 5, 200x40 rectangle",
                        qvbench::ratioOf(reporter.median("BM_RectClient"), reporter.median("BM_RectInProcess")),
                        qvbench::atMost(1.5));
    qvbench::printRatio("request 4, full update of a 200x40 window",
                        qvbench::ratioOf(reporter.median("BM_FullClient"), reporter.median("BM_FullInProcess")),
                        qvbench::noTarget());
    qvbench::printRatio("request 7, own connection / kept connection",
                        qvbench::ratioOf(reporter.median("BM_OsdOwnConnection"), reporter.median("BM_OsdKeptConnection")),
                        qvbench::noTarget());
    delete gClient;
    delete gOwn;
    QVGfxExit();
    benchmark::Shutdown();
    return 0;
}
