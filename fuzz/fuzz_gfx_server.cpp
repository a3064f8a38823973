// The display owner's socket server: the input is what one client sends, cut
// into 64-byte records (a shorter tail is sent last, then the connection
// closes). Every request the server answers gets one whole reply, 9 or 10,
// that carries the request's tail words back; once the connection has ended
// and the blocks it was handed are freed, the owner's memory is as before.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "QVGfx.h"
#include "QVGfxMessage.h"
#include "QVGfxServer.h"
#include "QVMemManager.h"

namespace {

const unsigned kWidth = 256, kHeight = 256, kBits = 32;
const size_t kMaxRecords = 64;
unsigned gUsedAtStart;

// The owner ends a connection on its own thread, a few microseconds after the
// close: waits start short and grow to 5 ms, so an input does not pay a whole
// pause for a wait that is nearly always over at once.
struct Backoff {
    long ns = 20000;
    long waited = 0;
    // false once the waits added up to the limit.
    bool pause(long limitNs)
    {
        if (waited >= limitNs)
            return false;
        struct timespec t = {0, ns};
        nanosleep(&t, nullptr);
        waited += ns;
        if (ns < 5000000L)
            ns *= 2;
        return true;
    }
};

int connectOwner()
{
    Backoff wait;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", QV_GFX_SOCKET_PATH);
        if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0)
            return fd;
        close(fd);
        if (!wait.pause(10000000000L))
            abort();
    }
}

// The reply to a request; false when the owner closed the connection.
// libFuzzer's timer signal interrupts waits (EINTR): they are taken up again.
bool readReply(int fd, QVGfxMessage* reply)
{
    size_t got = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (got < sizeof *reply) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= 20000)
            abort(); // a request the owner neither answered nor ended
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, (int)(20000 - waited));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1)
            abort();
        ssize_t n = read(fd, reinterpret_cast<char*>(reply) + got, sizeof *reply - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

bool sendAll(int fd, const void* bytes, size_t size)
{
    ssize_t n;
    do
        n = send(fd, bytes, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == (ssize_t)size;
}

// Until every connection made so far has ended. A connection counts from
// its accept on, and the owner accepts in order: once a later one is
// answered, every earlier one counts. (Its thread may wait a moment for the
// next one: see threadsEnded.)
void waitIdle()
{
    int fd = connectOwner();
    QVGfxMessage m;
    memset(&m, 0, sizeof m);
    m.word[0] = QV_REQ_OSD_ADDRESS;
    if (!sendAll(fd, &m, sizeof m) || !readReply(fd, &m))
        abort();
    close(fd);
    Backoff wait;
    while (QVgetGfxServer()->getConnectionCount() != 0)
        if (!wait.pause(20000000000L))
            abort();
}

// At exit: the connection threads, kept a moment for a next connection,
// have ended and are joined, so none is left running or unjoined.
void threadsEnded()
{
    Backoff wait;
    while (QVgetGfxServer()->getThreadCount() != 0)
        if (!wait.pause(20000000000L))
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    atexit(threadsEnded);
    FILE* f = fopen("/tmp/fuzz-server.conf", "w");
    if (!f) abort();
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=13631488\n");
    fclose(f);
    static char cmd[] = "fuzz";
    char* argv[] = {cmd, nullptr};
    if (QVGfxInit(1, argv, nullptr, "/tmp/fuzz-server.conf", kWidth, kHeight, kBits, 0) != 6) abort();
    close(connectOwner());
    waitIdle();
    gUsedAtStart = QVgetMemManager()->getUsedSize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint32_t> keys;
    int fd = connectOwner();
    size_t at = 0;
    for (size_t n = 0; fd >= 0 && n < kMaxRecords && size - at >= sizeof(QVGfxMessage); n++) {
        QVGfxMessage request;
        memcpy(&request, data + at, sizeof request);
        at += sizeof request;
        if (!sendAll(fd, &request, sizeof request))
            abort();
        if (request.word[0] > QV_REQ_FREE)
            continue; // answered by nothing
        QVGfxMessage reply;
        if (!readReply(fd, &reply))
            abort();
        if (reply.word[0] != QV_REPLY_DONE && reply.word[0] != QV_REPLY_FAILED)
            abort();
        for (int k = 5; k < 16; k++)
            if (reply.word[k] != request.word[k]) abort();
        if (request.word[0] == QV_REQ_MALLOC && reply.word[0] == QV_REPLY_DONE)
            keys.push_back(reply.word[1]);
        // The input may free a block it was handed (keys are counted, so a
        // fuzzer learns the next one): that block is no longer ours to free.
        if (request.word[0] == QV_REQ_FREE && reply.word[0] == QV_REPLY_DONE) {
            auto freed = std::find(keys.begin(), keys.end(), request.word[1]);
            if (freed != keys.end())
                keys.erase(freed);
        }
        if (request.word[0] == QV_REQ_DISCONNECT) {
            close(fd);
            fd = connectOwner();
        }
    }
    // A cut record, then the close: never served.
    if (at < size && size - at < sizeof(QVGfxMessage))
        sendAll(fd, data + at, size - at);
    close(fd);

    // The blocks handed out are the client's to free; the rest went with
    // the connection.
    fd = connectOwner();
    for (uint32_t key : keys) {
        QVGfxMessage m;
        memset(&m, 0, sizeof m);
        m.word[0] = QV_REQ_FREE;
        m.word[1] = key;
        if (!sendAll(fd, &m, sizeof m) || !readReply(fd, &m) ||
            m.word[0] != QV_REPLY_DONE)
            abort();
    }
    close(fd);
    waitIdle();
    unsigned w = 0, h = 0;
    QVgetScreenSize(&w, &h);
    if (w != kWidth || h != kHeight || BYTES_PER_PIXEL * 8 != (int)kBits) {
        if (QVchangeResolution(kWidth, kHeight, kBits) != 6) abort();
    }
    if (QVgetMemManager()->getUsedSize() != gUsedAtStart)
        abort(); // something of the connection was left behind
    return 0;
}
