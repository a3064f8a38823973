// A client process of the display owner: runs the commands of its argument
// words in order through QVGfxClient and prints one line per command on
// standard output ("name result..."), flushed at once so that a test reads
// how far it came even when it is killed.
//
//   connect | disconnect | delete | update | put | osd | exists
//   create X Y W H | visible V | pin | rect X Y W H | res W H BPP
//   malloc SIZE TYPE | free KEY  (KEY "last": the key of this process's last malloc)
//   semP | semV                 take / give the graphics semaphore
//   fill ARGB                   fills the pinned window through its chip address
//   draw ARGB                   semP, pin, fill, put, semV
//   wait                        prints "wait", then reads a line from standard input
//   kill                        ends the process with SIGKILL
//   repeat N K CMD...           runs the K words that follow N times (lines of the last round)
//
// Exit status 0, or 2 for a command it does not know.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QVGfxClient.h"
#include "rua.h"

namespace {

struct Peer {
    QVGfxClient client;
    QVRectangle window = {0, 0, 0, 0};
    unsigned long pinned = 0;
    unsigned long lastKey = 0;
    RUA* rua = nullptr;
    bool quiet = false;

    void say(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (quiet)
            return;
        va_list args;
        va_start(args, format);
        vprintf(format, args);
        va_end(args);
        putchar('\n');
        fflush(stdout);
    }
};

void semaphore(short op)
{
    int id = semget(123, 1, 0);
    struct sembuf buf = {0, op, SEM_UNDO};
    if (id < 0 || semop(id, &buf, 1) != 0)
        perror("peer semop");
}

// Writes the colour into every pixel of the pinned window (32 bits per pixel).
bool fill(Peer& p, uint32_t argb)
{
    if (p.pinned == 0)
        return false;
    if (!p.rua && RUACreateInstance(&p.rua, 0) != RM_DONE)
        return false;
    uint32_t size = p.window.w * p.window.h * 4;
    uint8_t* pixels = RUAMap(p.rua, (uint32_t)p.pinned, size);
    if (!pixels)
        return false;
    for (uint32_t i = 0; i < p.window.w * p.window.h; i++)
        memcpy(pixels + 4 * i, &argb, 4);
    RUAUnMap(p.rua, pixels, size);
    return true;
}

unsigned long number(const std::vector<std::string>& a, size_t i)
{
    return i < a.size() ? strtoul(a[i].c_str(), nullptr, 0) : 0;
}

// Runs the command at a[i]; returns the index of the next one, 0 for an unknown command.
size_t run(Peer& p, const std::vector<std::string>& a, size_t i)
{
    const std::string& c = a[i];
    auto n = [&](size_t k) { return number(a, i + k); };
    auto rect = [&]() { return QVRectangle{(int)n(1), (int)n(2), (unsigned)n(3), (unsigned)n(4)}; };
    if (c == "connect") {
        p.say("connect %d", p.client.connectSvr());
    } else if (c == "disconnect") {
        p.say("disconnect %d", p.client.disconnect());
    } else if (c == "create") {
        p.window = rect();
        p.say("create %d", p.client.createWindow(&p.window));
        return i + 5;
    } else if (c == "delete") {
        p.say("delete %d", p.client.deleteWindow());
    } else if (c == "visible") {
        p.say("visible %d", p.client.setVisibleWindow((unsigned char)n(1)));
        return i + 2;
    } else if (c == "pin") {
        p.pinned = p.client.getRua();
        p.say("pin %lu", p.pinned);
    } else if (c == "put") {
        p.say("put %d", p.client.putRua());
    } else if (c == "fill") {
        p.say("fill %d", fill(p, (uint32_t)n(1)) ? 1 : 0);
        return i + 2;
    } else if (c == "draw") {
        semaphore(-1);
        p.pinned = p.client.getRua();
        bool filled = fill(p, (uint32_t)n(1));
        int put = p.client.putRua();
        semaphore(1);
        p.say("draw %lu %d %d", p.pinned, filled ? 1 : 0, put);
        return i + 2;
    } else if (c == "update") {
        p.say("update %d", p.client.updateOsd());
    } else if (c == "rect") {
        p.say("rect %d", p.client.updateOsdRect(rect()));
        return i + 5;
    } else if (c == "osd") {
        p.say("osd %lu", p.client.getOsdAddr());
    } else if (c == "res") {
        p.say("res %d", p.client.changeResolution(n(1), n(2), n(3)));
        return i + 4;
    } else if (c == "malloc") {
        QVRuaBlock b = p.client.RUAMalloc(n(1), (QVMemType)n(2));
        p.lastKey = b.key;
        p.say("malloc %u %u %u %u", b.key, b.address, b.word3, b.word4);
        return i + 3;
    } else if (c == "free") {
        unsigned long key = i + 1 < a.size() && a[i + 1] == "last" ? p.lastKey : n(1);
        p.say("free %d", p.client.RUAFree(key));
        return i + 2;
    } else if (c == "exists") {
        p.say("exists %d", p.client.getIsExistWnd());
    } else if (c == "semP") {
        semaphore(-1);
        p.say("semP");
    } else if (c == "semV") {
        semaphore(1);
        p.say("semV");
    } else if (c == "wait") {
        p.say("wait");
        char line[16];
        if (!fgets(line, sizeof line, stdin))
            return 0;
    } else if (c == "kill") {
        raise(SIGKILL);
    } else if (c == "repeat") {
        unsigned long times = n(1);
        size_t first = i + 3, end = std::min(a.size(), first + n(2));
        std::vector<std::string> body(a.begin() + (long)first, a.begin() + (long)end);
        for (unsigned long t = 0; t < times; t++) {
            p.quiet = t + 1 < times;
            for (size_t k = 0; k < body.size();)
                if ((k = run(p, body, k)) == 0)
                    return 0;
        }
        p.quiet = false;
        return end;
    } else {
        fprintf(stderr, "client_peer: unknown command %s\n", c.c_str());
        return 0;
    }
    return i + 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = 0;
    {
        Peer p;
        for (size_t i = 0; i < args.size();) {
            if ((i = run(p, args, i)) == 0) {
                status = 2;
                break;
            }
        }
        if (p.rua)
            RUADestroyInstance(p.rua);
    }
    return status;
}
