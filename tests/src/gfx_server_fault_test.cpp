// Faults the display owner's server must survive with nothing lost: clients
// killed at chosen points, many connections coming and going, records that
// are short, cut, garbage or out of range, and many clients at once. After
// each, the owner's descriptors, threads and chip memory are as before, the
// graphics semaphore is free and the next client is served.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sem.h>

#include <atomic>
#include <random>

#include "QVGfxClient.h"
#include "QVWindow.h"
#include "gfx_test_util.h"
#include "server_fixture.h"

namespace {

using namespace srvtest;


int semaphoreValue()
{
    return semctl(semget(123, 1, 0), 0, GETVAL);
}

// A fresh client draws, shows and updates a window, and the OSD shows it.
void expectServed(uint32_t argb)
{
    Peer peer({"connect", "create", "600", "400", "40", "20", "draw", std::to_string(argb), "visible", "1",
               "update", "wait"});
    std::vector<std::string> lines = peer.until("wait");
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[4], "update 6");
    EXPECT_TRUE(osdIs(600, 400, 40, 20, argb));
    peer.proceed();
    EXPECT_EQ(peer.finish(), 0);
}

// Kills the client at the n-th reply the owner is about to write, so that
// the write meets a peer that has gone.
struct Killer {
    std::atomic<int> countdown{0};
    std::atomic<pid_t> victim{0};
    std::atomic<int> status{-1};

    static void hook(void* user, const QVGfxMessage*)
    {
        Killer* k = static_cast<Killer*>(user);
        if (k->countdown.fetch_sub(1) != 1)
            return;
        pid_t pid = k->victim.exchange(0);
        int s = 0;
        kill(pid, SIGKILL);
        waitpid(pid, &s, 0); // dead, and its end of the socket closed
        k->status = s;
    }
};

struct KillCase {
    const char* name;
    int atReply; // 0: the client kills itself at the end of its commands
    int lines;   // the client's lines before it died
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.name;
}

class KilledClient : public OwnerTest, public ::testing::WithParamInterface<KillCase> {};

// Replies of the commands: create 1, draw 2 (pin) and 3 (release),
// visible 4, update 5, then pin 6 with the semaphore held.
const KillCase kKills[] = {
    {"BetweenPinAndRelease", 0, 7},
    {"WhileOwnerWritesThePinReply", 6, 6},
    {"WhileOwnerWritesTheUpdateReply", 5, 4},
    {"WhileOwnerWritesTheCreateReply", 1, 1},
};

TEST_P(KilledClient, OwnerLosesNothing)
{
    const KillCase& c = GetParam();
    Figures before = figures();
    Killer killer;
    std::vector<std::string> commands = {"connect", "create", "200", "100", "100", "50", "draw", "0xFFD02020",
                                         "visible", "1", "update", "semP", "pin", "kill"};
    if (c.atReply)
        QVGfxServer::setReplyHook(&Killer::hook, &killer);
    Peer peer(commands);
    if (c.atReply) {
        killer.victim = peer.pid();
        killer.countdown = c.atReply;
        std::vector<std::string> lines;
        for (std::string s = peer.line(); !s.empty(); s = peer.line())
            lines.push_back(s);
        ASSERT_TRUE(waitIdle());
        // The client's line for the killed reply never came.
        EXPECT_EQ((int)lines.size(), c.lines) << ::testing::PrintToString(lines);
        peer.forget(killer.status);
        EXPECT_TRUE(WIFSIGNALED(killer.status.load()) && WTERMSIG(killer.status.load()) == SIGKILL);
    } else {
        std::vector<std::string> lines;
        int status = peer.finish(&lines);
        ASSERT_EQ((int)lines.size(), c.lines) << ::testing::PrintToString(lines);
        EXPECT_NE(lines.back(), "pin 0") << "it died holding a pin";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_TRUE(waitIdle());
    }
    QVGfxServer::setReplyHook(nullptr, nullptr);

    EXPECT_EQ(figures(), before);
    EXPECT_EQ(semaphoreValue(), 1) << "the dead client's hold was undone";
    EXPECT_TRUE(osdIs(200, 100, 100, 50, 0)) << "its window left the screen";
    expectServed(0xFF20C040);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledClient, ::testing::ValuesIn(kKills),
                         [](const ::testing::TestParamInfo<KillCase>& i) { return i.param.name; });

using ServerFaultTest = OwnerTest;

// Half end with request 6 through the client, half just close their socket
// in the middle of a session with a visible window.
TEST_F(ServerFaultTest, ThousandConnectionsLeaveNothingBehind)
{
    auto cycle = [](int i) {
        QVRectangle r = {(i * 37) % 900, (i * 23) % 500, 16, 16};
        if (i % 2 == 0) {
            QVGfxClient client;
            if (client.connectSvr() != 6 || client.createWindow(&r) != 6 || client.setVisibleWindow(1) != 6 ||
                client.updateOsd() != 6 || client.disconnect() != 6)
                return false;
            return true;
        }
        int fd = rawConnect();
        if (fd < 0)
            return false;
        bool ok = ask(fd, record(QV_REQ_CREATE_WINDOW, (uint32_t)r.x, (uint32_t)r.y, r.w, r.h)).word[0] == 9 &&
                  ask(fd, record(QV_REQ_SET_VISIBLE, 1)).word[0] == 9 &&
                  ask(fd, record(QV_REQ_UPDATE_OSD)).word[0] == 9;
        close(fd);
        return ok;
    };
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(cycle(i));
    ASSERT_TRUE(waitIdle());
    Figures before = figures();
    int failed = 0;
    for (int i = 0; i < 1000; i++)
        failed += cycle(i) ? 0 : 1;
    EXPECT_EQ(failed, 0);
    ASSERT_TRUE(waitIdle());
    Figures after = figures();
    printf("1000 connections: before %s\n", ::testing::PrintToString(before).c_str());
    printf("1000 connections: after  %s\n", ::testing::PrintToString(after).c_str());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(osdIs(0, 0, 960, 540, 0)) << "every window left the screen";
}

TEST_F(ServerFaultTest, ShortRecordIsNeverServed)
{
    Figures before = figures();
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    QVGfxMessage m = record(QV_REQ_CREATE_WINDOW, 0, 0, 64, 64);
    ASSERT_EQ(send(fd, &m, 30, MSG_NOSIGNAL), 30);
    shutdown(fd, SHUT_WR);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0) << "no reply, the connection ended";
    close(fd);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures(), before) << "no window was made of it";
}

TEST_F(ServerFaultTest, RecordCutInTwoWritesIsServedOnce)
{
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    QVGfxMessage m = record(QV_REQ_OSD_ADDRESS);
    for (int i = 5; i < 16; i++)
        m.word[i] = 0xC0DE0000u + i;
    ASSERT_EQ(send(fd, &m, 20, MSG_NOSIGNAL), 20);
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "no reply to a part of a record";
    ASSERT_EQ(send(fd, reinterpret_cast<char*>(&m) + 20, 44, MSG_NOSIGNAL), 44);
    QVGfxMessage r;
    ASSERT_TRUE(readRecord(fd, &r));
    EXPECT_EQ(r.word[0], 9u);
    EXPECT_EQ(r.word[1], QVgetGfxObject()->getOsdAddr(0));
    for (int i = 5; i < 16; i++)
        EXPECT_EQ(r.word[i], 0xC0DE0000u + i);
    EXPECT_EQ(poll(&p, 1, 0), 0) << "and answered once";
    close(fd);
}

struct OddRequest {
    const char* name;
    QVGfxMessage request;
    uint32_t reply;
};

// Values out of every range on a connection with a window.
TEST_F(ServerFaultTest, OutOfRangeWordsAreRefusedOrClipped)
{
    const OddRequest cases[] = {
        {"HugeBlock", record(QV_REQ_MALLOC, 0, 0, 0xFFFFFFFF, 0), 10},
        {"BlockOfNoMemoryType", record(QV_REQ_MALLOC, 0, 0, 4096, 0x80000000), 10},
        {"UnknownKey", record(QV_REQ_FREE, 0xFFFFFFFF), 10},
        {"SentinelKey", record(QV_REQ_FREE, 1), 10},
        {"HugeRectangle", record(QV_REQ_UPDATE_RECT, 0x80000000, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF), 9},
        {"RectangleOffScreen", record(QV_REQ_UPDATE_RECT, 5000, 5000, 100, 100), 9},
        {"NegativeRectangle", record(QV_REQ_UPDATE_RECT, (uint32_t)-50, (uint32_t)-50, 100, 100), 9},
        {"PinFlagInTheLowByte", record(QV_REQ_PIN_WINDOW, 0xFFFFFF01), 9},
        {"ReleaseOfThatPin", record(QV_REQ_PIN_WINDOW, 0xFFFFFF00), 9},
        {"VisibleFlagInTheLowByte", record(QV_REQ_SET_VISIBLE, 0xABCDEF00), 9},
        // Last: it replaces the connection's window with none.
        {"HugeWindow", record(QV_REQ_CREATE_WINDOW, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF), 10},
    };
    Figures before = figures();
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ask(fd, record(QV_REQ_CREATE_WINDOW, 10, 10, 32, 32)).word[0], 9u);
    for (const OddRequest& c : cases)
        EXPECT_EQ(ask(fd, c.request).word[0], c.reply) << c.name;
    // The huge window was refused; the connection still has no window then.
    EXPECT_EQ(ask(fd, record(QV_REQ_PIN_WINDOW, 1)).word[0], 10u);
    close(fd);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures(), before);
    expectServed(0xFF2040D0);
}

// A client pins and releases its window in its own hold of the graphics
// semaphore, so the owner's threads, which compose that window in theirs,
// never meet the pin. One that pins without holding the semaphore must not
// change the window under an owner thread's hold: its pin waits for the
// hold to end.
TEST_F(ServerFaultTest, PinWaitsForTheOwnersHold)
{
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ask(fd, record(QV_REQ_CREATE_WINDOW, 10, 10, 32, 32)).word[0], 9u);
    int taking = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(taking, 0);
    for (uint32_t flag : {1u, 0u}) {
        SCOPED_TRACE(flag ? "pin" : "release");
        {
            QVSemHold held; // an owner thread's hold, as a composition's
            QVsetSemTakeHook(
                [](void* fd) {
                    uint64_t one = 1;
                    EXPECT_EQ(write(*static_cast<int*>(fd), &one, sizeof one), (ssize_t)sizeof one);
                },
                &taking, 1);
            ASSERT_TRUE(sendRecord(fd, record(QV_REQ_PIN_WINDOW, flag)));
            // Whichever comes first: the connection thread's take, or its reply.
            struct pollfd p[2] = {{taking, POLLIN, 0}, {fd, POLLIN, 0}};
            ASSERT_GE(poll(p, 2, 20000), 1);
            QVsetSemTakeHook(nullptr, nullptr, 0);
            EXPECT_TRUE(p[0].revents & POLLIN) << "served without the owner's lock";
            EXPECT_EQ(poll(&p[1], 1, 0), 0) << "answered while an owner thread holds the semaphore";
            uint64_t n;
            if (p[0].revents & POLLIN) {
                ASSERT_EQ(read(taking, &n, sizeof n), (ssize_t)sizeof n);
            }
        }
        QVGfxMessage reply;
        ASSERT_TRUE(readRecord(fd, &reply));
        EXPECT_EQ(reply.word[0], 9u);
        if (flag) {
            EXPECT_NE(reply.word[1], 0u) << "the window's chip address";
        }
    }
    close(taking);
    close(fd);
}

// A resolution the display cannot show, asked for over the socket, is
// refused and the owner's screen stays as it was.
TEST_F(ServerFaultTest, ResolutionsTheDisplayCannotShowAreRefused)
{
    const OddRequest cases[] = {
        {"NoWidth", record(QV_REQ_RESOLUTION, 0, 540, 32), 10},
        {"NoHeight", record(QV_REQ_RESOLUTION, 960, 0, 32), 10},
        {"NoBitsPerPixel", record(QV_REQ_RESOLUTION, 960, 540, 0), 10},
        {"TwentyFourBits", record(QV_REQ_RESOLUTION, 960, 540, 24), 10},
        {"EightBits", record(QV_REQ_RESOLUTION, 960, 540, 8), 10},
        {"HugeBits", record(QV_REQ_RESOLUTION, 960, 540, 0xFFFFFFF8), 10},
        {"HugeWidth", record(QV_REQ_RESOLUTION, 0xFFFFFFFF, 540, 32), 10},
        {"HugeHeight", record(QV_REQ_RESOLUTION, 960, 0x80000000, 32), 10},
        {"SizeOverflowing32Bits", record(QV_REQ_RESOLUTION, 0x10000, 0x10000, 32), 10},
        {"OsdTooBigForChipMemory", record(QV_REQ_RESOLUTION, 4096, 4096, 32), 10},
    };
    Figures before = figures();
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    for (const OddRequest& c : cases) {
        EXPECT_EQ(ask(fd, c.request).word[0], c.reply) << c.name;
        unsigned w = 0, h = 0;
        uint32_t osd = 0;
        {
            QVSemHold sem;
            QVgetScreenSize(&w, &h);
            osd = QVgetGfxObject()->getOsdAddr(0);
        }
        ASSERT_EQ(w, 960u) << c.name;
        ASSERT_EQ(h, 540u) << c.name;
        ASSERT_NE(osd, 0u) << c.name << ": the owner still has its OSD";
    }
    close(fd);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures(), before);
    expectServed(0xFFC04080);
}

// Random words, codes 0 to 15 but the resolution change (whose garbage
// would only change the display), on connections that garbage may end.
TEST_F(ServerFaultTest, GarbageWordsLoseNothing)
{
    Figures before = figures();
    std::mt19937 random(20261214);
    std::vector<uint32_t> keys;
    int fd = -1;
    for (int i = 0; i < 2000; i++) {
        if (fd < 0) {
            ASSERT_GE(fd = rawConnect(), 0);
        }
        QVGfxMessage m;
        for (uint32_t& w : m.word)
            w = random();
        m.word[0] %= 16;
        if (m.word[0] == QV_REQ_RESOLUTION)
            continue;
        // Sizes the window and the memory manager could take, now and then.
        if (i % 3 == 0) {
            m.word[3] %= 300;
            m.word[4] %= 300;
        }
        if (m.word[0] == QV_REQ_MALLOC && i % 2 == 0)
            m.word[4] %= 2;
        ASSERT_TRUE(sendRecord(fd, m));
        if (m.word[0] > QV_REQ_FREE)
            continue;
        QVGfxMessage r;
        ASSERT_TRUE(readRecord(fd, &r)) << "request " << m.word[0] << " at " << i;
        EXPECT_TRUE(r.word[0] == 9 || r.word[0] == 10);
        for (int k = 5; k < 16; k++)
            ASSERT_EQ(r.word[k], m.word[k]);
        if (m.word[0] == QV_REQ_MALLOC && r.word[0] == 9)
            keys.push_back(r.word[1]);
        if (m.word[0] == QV_REQ_DISCONNECT) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        ASSERT_GE(fd = rawConnect(), 0);
    }
    for (uint32_t key : keys)
        EXPECT_EQ(ask(fd, record(QV_REQ_FREE, key)).word[0], 9u);
    close(fd);
    ASSERT_TRUE(waitIdle());
    printf("garbage: %zu blocks handed out and given back\n", keys.size());
    EXPECT_EQ(figures(), before);
    expectServed(0xFFC0C040);
}

TEST_F(ServerFaultTest, SixteenClientsDrawAndUpdateAtOnce)
{
    Figures before = figures();
    const int n = 16;
    std::vector<std::unique_ptr<Peer>> peers;
    auto colour = [](int i) { return 0xFF000000u | (uint32_t)(0x102030 + i * 0x0B0907); };
    auto place = [](int i) { return std::make_pair((i % 4) * 240, (i / 4) * 135); };
    for (int i = 0; i < n; i++) {
        auto [x, y] = place(i);
        peers.emplace_back(new Peer({"connect", "create", std::to_string(x), std::to_string(y), "200", "40",
                                     "visible", "1", "repeat", "10", "8", "draw", std::to_string(colour(i) ^ 0xFFFFFF),
                                     "update", "rect", std::to_string(x + 10), std::to_string(y + 5), "50", "20",
                                     "draw", std::to_string(colour(i)), "update", "wait"}));
    }
    for (int i = 0; i < n; i++) {
        std::vector<std::string> lines = peers[i]->until("wait");
        ASSERT_EQ(lines.size(), 9u) << i << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0] + lines[1] + lines[2], "connect 6create 6visible 6") << i;
        // Each draw pinned, filled and released; every update was answered.
        for (int k : {3, 6})
            EXPECT_EQ(lines[k].substr(lines[k].size() - 4), " 1 6") << i << lines[k];
        EXPECT_EQ(lines[4] + lines[5] + lines[7], "update 6rect 6update 6") << i;
    }
    ASSERT_EQ(QVgetGfxServer()->getConnectionCount(), n);
    for (int i = 0; i < n; i++) {
        auto [x, y] = place(i);
        EXPECT_TRUE(osdIs(x, y, 200, 1, colour(i))) << i;
        EXPECT_TRUE(osdIs(x, y + 39, 200, 1, colour(i))) << i;
        EXPECT_TRUE(osdIs(x + 199, y, 1, 40, colour(i))) << i;
    }
    for (auto& p : peers)
        p->proceed();
    for (auto& p : peers)
        EXPECT_EQ(p->finish(), 0);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures(), before);
    EXPECT_TRUE(osdIs(0, 0, 960, 540, 0));
}

// A lasting accept failure (no descriptors left) is retried after a pause,
// and the waiting client is served once descriptors are free again.
TEST_F(ServerFaultTest, AcceptFailureIsRetried)
{
    // The socket that will wait is made while descriptors are plenty, and
    // so is the owner's log.
    int waiting = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(waiting, 0);
    gfxtest::StderrCapture log;
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = (rlim_t)countEntries("/proc/self/fd") + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int f; (f = open("/dev/null", O_RDONLY)) >= 0;)
        fillers.push_back(f);
    ASSERT_FALSE(fillers.empty());
    close(fillers.back());
    fillers.pop_back();
    // A blocked accept has its descriptor already: this client takes it, and
    // the last free one; from now on every accept fails.
    int first = rawConnect();
    ASSERT_GE(first, 0);
    EXPECT_EQ(ask(first, record(QV_REQ_OSD_ADDRESS)).word[0], 9u);

    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", QV_GFX_SOCKET_PATH);
    ASSERT_EQ(connect(waiting, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    ASSERT_TRUE(sendRecord(waiting, record(QV_REQ_OSD_ADDRESS)));
    struct pollfd p = {waiting, POLLIN, 0};
    int early = poll(&p, 1, 300);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    for (int f : fillers)
        close(f);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    EXPECT_EQ(early, 0) << "the owner could not take the connection yet";
    QVGfxMessage r;
    ASSERT_TRUE(readRecord(waiting, &r)) << "served after the failures";
    EXPECT_EQ(r.word[0], 9u);
    EXPECT_EQ(r.word[1], QVgetGfxObject()->getOsdAddr(0));
    close(waiting);
    close(first);

    std::string text = log.text();
    // One failure and a pause of 100 ms at a time, not a busy loop.
    long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
    int failures = gfxtest::countOf(text, "LIBQVGFX : accept error");
    EXPECT_GE(failures, 1);
    EXPECT_LE(failures, ms / 100 + 3) << "in " << ms << " ms";
}

// No more connections than the cap are served: the ones beyond it are
// closed at once with one log line. Then each served one holds part of a
// record: it ends when its record is not whole in time, after which clients
// are served again.
TEST_F(ServerFaultTest, ConnectionsAreCappedAndCutRecordsEnd)
{
    const int cap = QVGfxServer::MAX_CONNECTIONS;
    Figures before = figures();
    gfxtest::StderrCapture log;

    // The owner closes without a reply (a close over a request it never
    // read reads as a reset).
    auto endsUnanswered = [](int fd, long ms) {
        struct pollfd p = {fd, POLLIN, 0};
        char c;
        return poll(&p, 1, ms > 0 ? (int)ms : 0) == 1 && read(fd, &c, 1) <= 0;
    };
    QVGfxMessage m = record(QV_REQ_OSD_ADDRESS);
    // The places are filled by connections that send nothing yet: an idle
    // connection holds its place for ever, while a record's time runs from
    // its first byte, and accepting all of them may take longer than that
    // on a loaded machine.
    std::vector<int> held;
    for (int i = 0; i < cap; i++) {
        int fd = rawConnect();
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    for (int i = 0; i < 12000 && QVgetGfxServer()->getConnectionCount() < cap; i++)
        sleepMs(5);
    ASSERT_EQ(QVgetGfxServer()->getConnectionCount(), cap);
    // Whole requests beyond the cap: the connection ends unanswered.
    for (int i = 0; i < 10; i++) {
        int fd = rawConnect();
        ASSERT_GE(fd, 0);
        sendRecord(fd, m);
        EXPECT_TRUE(endsUnanswered(fd, 20000)) << "connection " << cap + i << " was served";
        close(fd);
    }
    EXPECT_EQ(QVgetGfxServer()->getConnectionCount(), cap);
    // Each served connection sends all of a record but its last byte; each
    // such record ends its connection in a few seconds.
    for (int fd : held)
        ASSERT_EQ(send(fd, &m, sizeof m - 1, MSG_NOSIGNAL), (ssize_t)sizeof m - 1);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int fd : held) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left = 30000 - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        EXPECT_TRUE(endsUnanswered(fd, left)) << "a part of a record held its connection for 30 s";
        close(fd);
    }
    ASSERT_TRUE(waitIdle());

    std::string text = log.text();
    EXPECT_EQ(gfxtest::countOf(text, "connections are served"), 1) << text;
    EXPECT_EQ(gfxtest::countOf(text, "was not whole within"), cap);
    EXPECT_EQ(figures(), before);
    expectServed(0xFF40C0C0);
}

// Clients come and go while the server is full: each time a place frees
// and is taken again, the next client beyond the cap is refused. The
// refusals of one time at the cap log one line, however often places free.
TEST_F(ServerFaultTest, RefusalsNearTheCapLogOnce)
{
    const int cap = QVGfxServer::MAX_CONNECTIONS;
    auto countReaches = [](int n) {
        for (int i = 0; i < 2000 && QVgetGfxServer()->getConnectionCount() != n; i++)
            sleepMs(5);
        return QVgetGfxServer()->getConnectionCount() == n;
    };
    gfxtest::StderrCapture log;
    std::vector<int> held;
    for (int i = 0; i < cap - 1; i++) {
        held.push_back(rawConnect());
        ASSERT_GE(held.back(), 0);
    }
    ASSERT_TRUE(countReaches(cap - 1));
    for (int round = 0; round < 10; round++) {
        int last = rawConnect();
        ASSERT_GE(last, 0);
        ASSERT_TRUE(countReaches(cap)) << "round " << round;
        int beyond = rawConnect();
        ASSERT_GE(beyond, 0);
        struct pollfd p = {beyond, POLLIN, 0};
        char c;
        EXPECT_TRUE(poll(&p, 1, 20000) == 1 && read(beyond, &c, 1) <= 0) << "round " << round << " served";
        close(beyond);
        close(last);
        ASSERT_TRUE(countReaches(cap - 1)) << "round " << round;
    }
    for (int fd : held)
        close(fd);
    ASSERT_TRUE(waitIdle());
    std::string text = log.text();
    EXPECT_EQ(gfxtest::countOf(text, "connections are served"), 1) << text;
}

} // namespace
