// Shared set-up of the graphics socket tests: this process owns the display
// (QVGfxInit0, 960x540 at 32 bits) and runs client processes (client_peer)
// or speaks the protocol itself on raw sockets; helpers read the OSD, the
// owner's descriptors, threads and chip memory.
#ifndef SERVER_FIXTURE_H
#define SERVER_FIXTURE_H

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVGfx.h"
#include "QVGfxMessage.h"
#include "QVGfxObject.h"
#include "QVGfxServer.h"
#include "QVMemManager.h"
#include "QVSemHold.h"
#include "chipemu_test.h"
#include "gfx_test_util.h"
#include "rua.h"

namespace srvtest {

inline void sleepMs(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// A raw connection to the owner's socket; -1 when it cannot connect.
inline int rawConnect()
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", QV_GFX_SOCKET_PATH);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connections end after their peer has gone, and their threads a moment
// later: wait until none of either is left.
inline bool waitIdle()
{
    QVGfxServer* server = QVgetGfxServer();
    for (int i = 0; i < 2000; i++) {
        if (server && server->getConnectionCount() == 0 && server->getThreadCount() == 0)
            return true;
        sleepMs(5);
    }
    return false;
}

inline QVGfxMessage record(uint32_t code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0)
{
    QVGfxMessage m;
    memset(&m, 0, sizeof m);
    m.word[0] = code;
    m.word[1] = a;
    m.word[2] = b;
    m.word[3] = c;
    m.word[4] = d;
    return m;
}

inline bool sendRecord(int fd, const QVGfxMessage& m)
{
    return send(fd, &m, sizeof m, MSG_NOSIGNAL) == (ssize_t)sizeof m;
}

// Reads one whole reply; false when the owner closed or nothing came in 20 s.
inline bool readRecord(int fd, QVGfxMessage* m)
{
    size_t got = 0;
    while (got < sizeof *m) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1)
            return false;
        ssize_t n = read(fd, reinterpret_cast<char*>(m) + got, sizeof *m - got);
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

// The owner's accept thread binds after QVGfxInit returns: wait until it
// answers. A connection is registered before it is answered, so waitIdle
// after an answer cannot miss it.
inline bool waitForSocket()
{
    for (int i = 0; i < 1000; i++) {
        int fd = rawConnect();
        if (fd >= 0) {
            QVGfxMessage m = record(QV_REQ_OSD_ADDRESS);
            bool answered = sendRecord(fd, m) && readRecord(fd, &m);
            close(fd);
            return answered;
        }
        sleepMs(10);
    }
    return false;
}

// One request and its reply on a raw connection.
inline QVGfxMessage ask(int fd, const QVGfxMessage& m)
{
    QVGfxMessage reply;
    memset(&reply, 0xEE, sizeof reply);
    EXPECT_TRUE(sendRecord(fd, m));
    EXPECT_TRUE(readRecord(fd, &reply));
    return reply;
}

inline int countEntries(const char* dir)
{
    DIR* d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// What a leak would make grow: descriptors, threads, chip memory in use.
struct Figures {
    int fds, threads;
    unsigned used, chipFree;
    bool operator==(const Figures& o) const
    {
        return fds == o.fds && threads == o.threads && used == o.used && chipFree == o.chipFree;
    }
};

// The owner's own figures and pixels are read as its threads write them,
// under the graphics semaphore.
inline Figures figures()
{
    QVSemHold sem;
    Figures f;
    f.fds = countEntries("/proc/self/fd");
    f.threads = countEntries("/proc/self/task");
    f.used = QVgetMemManager()->getUsedSize();
    f.chipFree = chipemu_memory_free(QVgetGfxObject()->getRUA());
    return f;
}

// The screen size a connection thread's resolution change set.
inline void screenSize(unsigned* w, unsigned* h)
{
    QVSemHold sem;
    QVgetScreenSize(w, h);
}

inline std::ostream& operator<<(std::ostream& os, const Figures& f)
{
    return os << "fds " << f.fds << ", threads " << f.threads << ", manager bytes used " << f.used
              << ", chip bytes free " << f.chipFree;
}

// Every pixel of the rectangle of the OSD, as the television shows it, has
// the colour.
inline ::testing::AssertionResult osdIs(int x, int y, int w, int h, uint32_t argb)
{
    QVSemHold sem;
    RUA* rua = QVgetGfxObject()->getRUA();
    chipemu_osd_info info = {};
    if (chipemu_get_osd_info(rua, &info) != RM_DONE || !info.pixel_address)
        return ::testing::AssertionFailure() << "no OSD";
    uint32_t size = info.line_length * info.height * 4;
    const uint32_t* osd = reinterpret_cast<const uint32_t*>(RUAMap(rua, info.pixel_address, size));
    if (!osd)
        return ::testing::AssertionFailure() << "OSD not mapped";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int j = y; j < y + h && result; j++)
        for (int i = x; i < x + w && result; i++) {
            uint32_t got = osd[(size_t)j * info.line_length + i];
            if (got != argb)
                result = ::testing::AssertionFailure() << "OSD pixel " << i << "," << j << " is " << std::hex
                                                       << got << ", expected " << argb;
        }
    RUAUnMap(rua, reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(osd)), size);
    return result;
}

// The peers' start: the program args[0] with pipes to its standard input
// and from its standard output.
using gfxtest::spawnPiped;

// A client process running client_peer with the given commands; its lines
// are read one at a time, and "wait" lets the test look before it goes on.
class Peer {
public:
    explicit Peer(std::vector<std::string> args)
    {
        args.insert(args.begin(), QV_CLIENT_PEER);
        pid_ = spawnPiped(args, &out_, &in_);
    }
    ~Peer() { finish(); }

    pid_t pid() const { return pid_; }

    // The next line of output, "" at its end.
    std::string line()
    {
        std::string s;
        char c;
        while (out_ >= 0 && read(out_, &c, 1) == 1) {
            if (c == '\n')
                return s;
            s += c;
        }
        return s;
    }

    // Lines up to and including the next one starting with what.
    std::vector<std::string> until(const std::string& what)
    {
        std::vector<std::string> lines;
        for (std::string s = line(); !s.empty(); s = line()) {
            lines.push_back(s);
            if (s.compare(0, what.size(), what) == 0)
                break;
        }
        return lines;
    }

    void proceed()
    {
        if (in_ >= 0 && write(in_, "go\n", 3) != 3)
            ADD_FAILURE() << "peer gone";
    }

    // Every remaining line, then the wait status.
    int finish(std::vector<std::string>* rest = nullptr)
    {
        if (pid_ <= 0)
            return status_;
        if (in_ >= 0)
            close(in_);
        in_ = -1;
        for (std::string s = line(); !s.empty(); s = line())
            if (rest)
                rest->push_back(s);
        close(out_);
        out_ = -1;
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }

    // For a peer reaped elsewhere (a hook that killed it).
    void forget(int status)
    {
        status_ = status;
        pid_ = -1;
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
        in_ = out_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    int status_ = -1;
};

// Runs a peer to its end: its lines.
inline std::vector<std::string> runPeer(std::vector<std::string> args, int* status = nullptr)
{
    Peer p(std::move(args));
    std::vector<std::string> lines;
    int s = p.finish(&lines);
    if (status)
        *status = s;
    return lines;
}

class OwnerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QVGfxInit0(), 6);
        ASSERT_TRUE(waitForSocket());
    }
    static void TearDownTestSuite() { QVGfxExit(); }
    void SetUp() override { ASSERT_TRUE(waitIdle()); }
    void TearDown() override
    {
        QVGfxServer::setReplyHook(nullptr, nullptr);
        EXPECT_TRUE(waitIdle());
    }
};

} // namespace srvtest

#endif
