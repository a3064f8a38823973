// A client process of libqvgfxcli for the two-process tests: runs the commands
// of its argument words in order and prints one line per command ("name
// result...") on standard output. Standard error goes to standard output too,
// so the library's log lines come between the results in the order they were
// written.
//
//   init0 | init1 | init2 | init3   a preset; prints its status
//   init W H BPP                    QVGfxInit itself with "/TUVO/etc/qvgfx.conf"
//   exit                            QVGfxExit
//   state                           what the library holds now
//   malloc SIZE                     QVmalloc, QVgetRua and QVputRua of a pinned key
//   fill ARGB                       the client's engine fills a 16x16 buffer of its
//                                   block; prints the pixel read back by the CPU
//   forwarders                      every memory forwarder with key 2
//   wait                            prints "wait", then reads a line from standard input
//
// Exit status 0, or 2 for a command it does not know.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVEngineRecords.h"
#include "QVGfx.h"
#include "QVGfxClient.h"
#include "QVGfxObject.h"
#include "QVMemManager.h"
#include "QVSemHold.h"

namespace {

unsigned long number(const std::vector<std::string>& a, size_t i)
{
    return i < a.size() ? strtoul(a[i].c_str(), nullptr, 0) : 0;
}

void state()
{
    QVGfxObject* gfx = QVgetGfxObject();
    QVMemManager* mem = QVgetMemManager();
    unsigned int w = 0, h = 0;
    QVgetScreenSize(&w, &h);
    printf("state started=%d manager=%d area=%u size=%u key=%u osd=%u engine=%u connection=%d screen=%ux%ux%d\n",
           gfx ? 1 : 0, mem ? 1 : 0, mem ? mem->getAreaAddr() : 0, mem ? mem->getAreaSize() : 0,
           mem ? mem->getServerKey() : 0, gfx ? gfx->getOsdAddr(0) : 0, gfx ? gfx->getGfx() : 0,
           QVgetGfxClient() ? 1 : 0, w, h, BYTES_PER_PIXEL * 8);
}

// 16x16 at 4 bytes per pixel, filled by the engine in the block.
void fill(uint32_t argb)
{
    const unsigned side = 16;
    unsigned key = QVmalloc(side * side * 4, QV_MEM_PINNED, "peer fill");
    uint32_t pixel = 0;
    int status = -1;
    if (key) {
        QVSemHold sem;
        uint32_t address = QVgetRua(key);
        if (address && qvengine::bind(3, side, address) == 6)
            status = qvengine::fill(0, 0, side, side, argb);
        QVputRua(key);
        const uint32_t* pixels = static_cast<const uint32_t*>(QVlockRua(key));
        if (pixels) {
            pixel = pixels[side * side - 1];
            QVunlockRua(key);
        }
    }
    QVfree(key);
    printf("fill key=%u status=%d pixel=%08x\n", key, status, pixel);
}

size_t run(const std::vector<std::string>& a, size_t i)
{
    const std::string& c = a[i];
    auto n = [&](size_t k) { return number(a, i + k); };
    if (c == "init0") {
        printf("init0 %d\n", QVGfxInit0());
    } else if (c == "init1") {
        printf("init1 %d\n", QVGfxInit1());
    } else if (c == "init2") {
        printf("init2 %d\n", QVGfxInit2());
    } else if (c == "init3") {
        printf("init3 %d\n", QVGfxInit3());
    } else if (c == "init") {
        printf("init %d\n", QVGfxInit(0, nullptr, nullptr, "/TUVO/etc/qvgfx.conf", (unsigned)n(1), (unsigned)n(2),
                                      (unsigned)n(3), 0));
        return i + 4;
    } else if (c == "exit") {
        QVGfxExit();
        printf("exit\n");
    } else if (c == "state") {
        state();
    } else if (c == "malloc") {
        unsigned key = QVmalloc((unsigned)n(1), QV_MEM_PINNED, "peer");
        unsigned address = QVgetRua(key);
        int put = QVputRua(key);
        printf("malloc key=%u address=%u put=%d\n", key, address, put);
        return i + 2;
    } else if (c == "fill") {
        fill((uint32_t)n(1));
        return i + 2;
    } else if (c == "forwarders") {
        printf("forwarders malloc=%u getRua=%u putRua=%d lockRua=%d unlockRua=%d free=%d\n",
               QVmalloc(64, QV_MEM_PINNED, "peer"), QVgetRua(2), QVputRua(2), QVlockRua(2) ? 1 : 0, QVunlockRua(2),
               QVfree(2));
    } else if (c == "wait") {
        printf("wait\n");
        char line[16];
        if (!fgets(line, sizeof line, stdin))
            return 0;
    } else {
        fprintf(stderr, "cli_peer: unknown command %s\n", c.c_str());
        return 0;
    }
    return i + 1;
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    dup2(1, 2);
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size();)
        if ((i = run(args, i)) == 0)
            return 2;
    return 0;
}
