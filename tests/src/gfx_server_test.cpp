// The display owner serves client processes over its socket: every request
// through the real client against the real server, with the OSD and the
// owner's chip memory read back where a request changes them.
#include <poll.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>

#include "QVWindow.h"
#include "server_fixture.h"

namespace {

using namespace srvtest;

const uint32_t kRed = 0xFFD02020, kGreen = 0xFF20C040;

// "name a b c" -> the words after the name as numbers.
std::vector<unsigned long> values(const std::string& line)
{
    std::vector<unsigned long> v;
    const char* p = strchr(line.c_str(), ' ');
    while (p && *p) {
        char* end = nullptr;
        v.push_back(strtoul(p, &end, 0));
        if (end == p)
            break;
        p = end;
    }
    return v;
}

using ServerTest = OwnerTest;

TEST_F(ServerTest, ClientWindowDrawnThroughItsChipAddressShowsAtItsPlace)
{
    Peer peer({"connect", "create", "100", "60", "200", "40", "draw", "0xFFD02020", "visible", "1", "update",
               "wait", "delete", "wait", "disconnect"});
    std::vector<std::string> lines = peer.until("wait");
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "connect 6");
    EXPECT_EQ(lines[1], "create 6");
    std::vector<unsigned long> draw = values(lines[2]);
    ASSERT_EQ(draw.size(), 3u);
    EXPECT_NE(draw[0], 0u) << "pinned address";
    EXPECT_EQ(draw[1], 1u) << "filled through the address";
    EXPECT_EQ(draw[2], 6u) << "released";
    EXPECT_EQ(lines[3], "visible 6");
    EXPECT_EQ(lines[4], "update 6");

    EXPECT_TRUE(osdIs(100, 60, 200, 1, kRed));
    EXPECT_TRUE(osdIs(100, 99, 200, 1, kRed));
    EXPECT_TRUE(osdIs(100, 60, 1, 40, kRed));
    EXPECT_TRUE(osdIs(299, 60, 1, 40, kRed));
    EXPECT_TRUE(osdIs(99, 60, 1, 40, 0));
    EXPECT_TRUE(osdIs(300, 60, 1, 40, 0));
    EXPECT_TRUE(osdIs(100, 59, 200, 1, 0));
    EXPECT_TRUE(osdIs(100, 100, 200, 1, 0));

    // Request 1 deletes the window, and it leaves the screen.
    peer.proceed();
    EXPECT_EQ(peer.until("wait"), (std::vector<std::string>{"delete 6", "wait"}));
    EXPECT_TRUE(osdIs(100, 60, 200, 40, 0));
    peer.proceed();
    std::vector<std::string> rest;
    EXPECT_EQ(peer.finish(&rest), 0);
    EXPECT_EQ(rest, (std::vector<std::string>{"disconnect 6"}));
}

TEST_F(ServerTest, RectangleUpdateRecomposesOnlyItsRectangle)
{
    Peer peer({"connect", "create", "300", "200", "200", "40", "draw", "0xFFD02020", "visible", "1", "update",
               "draw", "0xFF20C040", "rect", "350", "210", "20", "10", "wait"});
    std::vector<std::string> lines = peer.until("wait");
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[6], "rect 6");
    // The new pixels show inside the rectangle only; the rest shows the
    // window as the last full update composed it.
    EXPECT_TRUE(osdIs(350, 210, 20, 10, kGreen));
    EXPECT_TRUE(osdIs(349, 210, 1, 10, kRed));
    EXPECT_TRUE(osdIs(370, 210, 1, 10, kRed));
    EXPECT_TRUE(osdIs(350, 209, 20, 1, kRed));
    EXPECT_TRUE(osdIs(350, 220, 20, 1, kRed));
    EXPECT_TRUE(osdIs(300, 200, 1, 1, kRed));
    EXPECT_TRUE(osdIs(499, 239, 1, 1, kRed));
    peer.proceed();
    EXPECT_EQ(peer.finish(), 0);
    // The window went with its connection.
    EXPECT_TRUE(waitIdle());
    EXPECT_TRUE(osdIs(300, 200, 200, 40, 0));
}

TEST_F(ServerTest, HiddenWindowAndUpdatesWithoutWindowShowNothing)
{
    std::vector<std::string> lines =
        runPeer({"connect", "update", "rect", "0", "0", "960", "540", "visible", "1", "pin", "create", "10", "10",
                 "50", "50", "draw", "0xFF2040D0", "update", "visible", "0", "update", "exists"});
    ASSERT_EQ(lines.size(), 11u) << ::testing::PrintToString(lines);
    // Without a window the client sends nothing and fails (pin gives 0).
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"connect 6", "update 9", "rect 9", "visible 9", "pin 0", "create 6"}));
    EXPECT_EQ(values(lines[6]).at(1), 1u) << lines[6];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()),
              (std::vector<std::string>{"update 6", "visible 6", "update 6", "exists 1"}));
    EXPECT_TRUE(osdIs(10, 10, 50, 50, 0));
}

TEST_F(ServerTest, OsdAddressAndTheCurrentResolution)
{
    char osd[32];
    snprintf(osd, sizeof osd, "osd %u", QVgetGfxObject()->getOsdAddr(0));
    EXPECT_EQ(runPeer({"connect", "osd", "res", "960", "540", "32"}),
              (std::vector<std::string>{"connect 6", osd, "res 6"}));
    unsigned w = 0, h = 0;
    screenSize(&w, &h);
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 540u);
    EXPECT_EQ(BYTES_PER_PIXEL, 4);
}

// Another connection's resolution change replaces the OSD inside its hold of
// the graphics semaphore: the address is read inside a hold too (or, before
// it, the graphics lock that comes with every hold), so it is never one half
// made or already given back.
TEST_F(ServerTest, OsdAddressIsReadInsideTheSemaphore)
{
    static std::atomic<bool> taking;
    taking = false;
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    {
        QVSemHold held;
        QVsetSemTakeHook([](void*) { taking = true; }, nullptr, 1);
        QVsetGfxLockWaitHook([](void*) { taking = true; }, nullptr, 1);
        EXPECT_TRUE(sendRecord(fd, record(QV_REQ_OSD_ADDRESS)));
        struct pollfd p = {fd, POLLIN, 0};
        for (int i = 0; i < 4000 && !taking && poll(&p, 1, 5) == 0; i++) {
        }
        QVsetSemTakeHook(nullptr, nullptr, 0);
        QVsetGfxLockWaitHook(nullptr, nullptr, 0);
        EXPECT_TRUE(taking) << "answered without the semaphore";
        EXPECT_EQ(poll(&p, 1, 0), 0) << "no reply while this thread holds it";
    }
    QVGfxMessage reply;
    EXPECT_TRUE(readRecord(fd, &reply));
    close(fd);
    EXPECT_EQ(reply.word[0], 9u);
    QVSemHold held;
    EXPECT_EQ(reply.word[1], QVgetGfxObject()->getOsdAddr(0));
}

TEST_F(ServerTest, BlockOutlivesItsConnectionUntilFreed)
{
    QVMemManager* mm = QVgetMemManager();
    unsigned before = mm->getUsedSize();
    // A client asks for its block and gives it back on connections of their own.
    Peer peer({"connect", "malloc", "0x200000", "0", "disconnect", "wait", "connect", "free", "last", "free", "last"});
    std::vector<std::string> lines = peer.until("wait");
    ASSERT_EQ(lines.size(), 4u);
    std::vector<unsigned long> block = values(lines[1]);
    ASSERT_EQ(block.size(), 4u);
    ASSERT_NE(block[0], 0u);
    EXPECT_NE(block[1], 0u);
    EXPECT_EQ(block[2], 0u);
    EXPECT_EQ(block[3], 0u);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mm->getUsedSize(), before + 0x200000u);
    // Still pinned at the address the client was given.
    EXPECT_EQ(QVgetRua((unsigned)block[0]), block[1]);
    QVputRua((unsigned)block[0]);

    peer.proceed();
    std::vector<std::string> rest;
    EXPECT_EQ(peer.finish(&rest), 0);
    EXPECT_EQ(rest, (std::vector<std::string>{"connect 6", "free 6", "free 9"}));
    EXPECT_EQ(mm->getUsedSize(), before);
}

// Keys are small numbers counted from the start: any client could name
// another's. Only the process the block was granted to gives it back, and a
// client started again frees the block it got then.
TEST_F(ServerTest, OnlyTheClientTheBlockWasGrantedToFreesIt)
{
    QVMemManager* mm = QVgetMemManager();
    unsigned before = mm->getUsedSize();
    Peer a({"connect", "malloc", "0x200000", "0", "disconnect", "wait", "connect", "free", "last"});
    std::vector<std::string> lines = a.until("wait");
    ASSERT_EQ(lines.size(), 4u);
    std::vector<unsigned long> block = values(lines[1]);
    ASSERT_EQ(block.size(), 4u);
    ASSERT_NE(block[0], 0u);
    std::string key = std::to_string(block[0]);

    // Another client process, and this process on a raw connection.
    EXPECT_EQ(runPeer({"connect", "free", key}), (std::vector<std::string>{"connect 6", "free 9"}));
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask(fd, record(QV_REQ_FREE, (uint32_t)block[0])).word[0], (uint32_t)QV_REPLY_FAILED);
    close(fd);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mm->getUsedSize(), before + 0x200000u) << "A's block was freed by another client";
    EXPECT_EQ(QVgetRua((unsigned)block[0]), block[1]);
    QVputRua((unsigned)block[0]);

    a.proceed();
    std::vector<std::string> rest;
    EXPECT_EQ(a.finish(&rest), 0);
    EXPECT_EQ(rest, (std::vector<std::string>{"connect 6", "free 6"}));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mm->getUsedSize(), before);

    // The client started again (a new process) gets a block and frees it.
    std::vector<std::string> again = runPeer({"connect", "malloc", "0x200000", "0", "disconnect", "connect", "free",
                                              "last"});
    ASSERT_EQ(again.size(), 5u);
    EXPECT_NE(values(again[1]).at(0), 0u);
    EXPECT_EQ(again.back(), "free 6");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mm->getUsedSize(), before);
}

// Clients killed after their block was granted never give it back: the
// owner frees it once their process has ended, when it is asked for a block
// (here, with the pool full of the dead clients' blocks) and when a
// connection ends. Blocks of clients that run stay, connection or not.
TEST_F(ServerTest, BlocksOfClientsThatEndedAreFreed)
{
    const unsigned block = 0x200000;
    QVMemManager* mm = QVgetMemManager();
    unsigned before = mm->getUsedSize();
    const std::vector<std::string> takesABlock = {"connect", "malloc", "0x200000", "0", "disconnect", "wait"};
    auto killPeer = [](Peer& p) {
        int status = 0;
        kill(p.pid(), SIGKILL);
        waitpid(p.pid(), &status, 0);
        p.forget(status);
    };
    std::vector<std::unique_ptr<Peer>> dead;
    for (unsigned n = 0; n < (mm->getAreaSize() - before) / block; n++) {
        dead.emplace_back(new Peer(takesABlock));
        std::vector<std::string> lines = dead.back()->until("wait");
        ASSERT_EQ(lines.size(), 4u) << n;
        ASSERT_NE(values(lines[1]).at(0), 0u) << "block " << n << " was refused";
    }
    ASSERT_TRUE(waitIdle());
    unsigned full = mm->getUsedSize();
    ASSERT_LT(mm->getAreaSize() - full, block) << "the pool holds no further block";
    for (auto& p : dead)
        killPeer(*p);

    Peer last(takesABlock);
    std::vector<std::string> lines = last.until("wait");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(values(lines[1]).at(0), 0u) << "refused for room held by clients that have ended";
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mm->getUsedSize(), before + block) << "only the running client's block is left";

    killPeer(last);
    EXPECT_EQ(runPeer({"connect", "osd"}).size(), 2u);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mm->getUsedSize(), before);
}

TEST_F(ServerTest, OnlyBlocksHandedToClientsCanBeFreed)
{
    QVWindow own("owner's", 0, 0, 64, 64, 1, 0);
    unsigned ownKey = (unsigned)own.getMemKey();
    ASSERT_NE(ownKey, 0u);
    unsigned before = QVgetMemManager()->getUsedSize();
    EXPECT_EQ(runPeer({"connect", "free", std::to_string(ownKey), "free", "0", "free", "1", "free", "4000000"}),
              (std::vector<std::string>{"connect 6", "free 9", "free 9", "free 9", "free 9"}));
    EXPECT_EQ(QVgetMemManager()->getUsedSize(), before);
    EXPECT_NE(QVgetRua(ownKey), 0u);
    QVputRua(ownKey);
}

TEST_F(ServerTest, RefusedBlocksReplyFailed)
{
    unsigned before = QVgetMemManager()->getUsedSize();
    // Size 0, more than chip memory holds, and a memory type that does not exist.
    EXPECT_EQ(runPeer({"connect", "malloc", "0", "0", "malloc", "0xFFFFFFF0", "0", "malloc", "4096", "7"}),
              (std::vector<std::string>{"connect 6", "malloc 0 0 0 1", "malloc 0 0 0 1", "malloc 0 0 0 1"}));
    EXPECT_EQ(QVgetMemManager()->getUsedSize(), before);
}

// A block larger than the whole pool can never be had: it is refused before
// any of the owner's windows is swapped out to make room for it.
TEST_F(ServerTest, BlockLargerThanThePoolSwapsNothingOut)
{
    QVWindow own("owner's", 0, 0, 256, 256, 1, 0);
    ASSERT_NE(own.getMemKey(), 0u);
    QVMemManager* mm = QVgetMemManager();
    unsigned before = mm->getUsedSize();
    EXPECT_EQ(runPeer({"connect", "malloc", "0x7FFFFFFF", "0", "malloc", std::to_string(mm->getAreaSize() + 1), "1"}),
              (std::vector<std::string>{"connect 6", "malloc 0 0 0 1", "malloc 0 0 0 1"}));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mm->getUsedSize(), before) << "the owner's window was swapped out for nothing";
}

// Requests on a raw connection, to see what the client never sends.
TEST_F(ServerTest, SecondCreateReplacesTheConnectionsWindow)
{
    unsigned before = QVgetMemManager()->getUsedSize();
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask(fd, record(QV_REQ_CREATE_WINDOW, 0, 0, 100, 100)).word[0], 9u);
    unsigned one = QVgetMemManager()->getUsedSize();
    EXPECT_EQ(one, before + 100 * 100 * 4);
    EXPECT_EQ(ask(fd, record(QV_REQ_CREATE_WINDOW, 500, 300, 100, 100)).word[0], 9u);
    EXPECT_EQ(QVgetMemManager()->getUsedSize(), one);
    EXPECT_EQ(ask(fd, record(QV_REQ_DELETE_WINDOW)).word[0], 9u);
    EXPECT_EQ(QVgetMemManager()->getUsedSize(), before);
    close(fd);
}

TEST_F(ServerTest, RepliesCarryResultsZeroesAndTheRequestsTail)
{
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    QVGfxMessage m = record(QV_REQ_OSD_ADDRESS, 11, 22, 33, 44);
    for (int i = 5; i < 16; i++)
        m.word[i] = 0xA0000000u + i;
    QVGfxMessage r = ask(fd, m);
    EXPECT_EQ(r.word[0], 9u);
    EXPECT_EQ(r.word[1], QVgetGfxObject()->getOsdAddr(0));
    for (int i = 2; i < 5; i++)
        EXPECT_EQ(r.word[i], 0u) << i;
    for (int i = 5; i < 16; i++)
        EXPECT_EQ(r.word[i], 0xA0000000u + i) << i;

    // Request 3 without a window has no address to give: 10 and 0.
    r = ask(fd, record(QV_REQ_PIN_WINDOW, 1));
    EXPECT_EQ(r.word[0], 10u);
    EXPECT_EQ(r.word[1], 0u);
    // A pin gives the address, the last release 0; an extra release takes
    // no pin this connection does not hold.
    ASSERT_EQ(ask(fd, record(QV_REQ_CREATE_WINDOW, 0, 0, 16, 16)).word[0], 9u);
    r = ask(fd, record(QV_REQ_PIN_WINDOW, 1));
    EXPECT_EQ(r.word[0], 9u);
    EXPECT_NE(r.word[1], 0u);
    r = ask(fd, record(QV_REQ_PIN_WINDOW, 0));
    EXPECT_EQ(r.word[0], 9u);
    EXPECT_EQ(r.word[1], 0u);
    EXPECT_EQ(ask(fd, record(QV_REQ_PIN_WINDOW, 0)).word[0], 9u);
    // A window too big for a buffer is refused, not kept without one.
    r = ask(fd, record(QV_REQ_CREATE_WINDOW, 0, 0, 4000, 4000));
    EXPECT_EQ(r.word[0], 10u);
    EXPECT_EQ(ask(fd, record(QV_REQ_PIN_WINDOW, 1)).word[0], 10u);
    close(fd);
}

TEST_F(ServerTest, UnknownCodeGetsNoReplyAndTheNextRequestIsAnswered)
{
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    QVGfxMessage unknown = record(12);
    unknown.word[15] = 0x1212;
    QVGfxMessage next = record(QV_REQ_OSD_ADDRESS);
    next.word[15] = 0x0707;
    ASSERT_TRUE(sendRecord(fd, unknown));
    ASSERT_TRUE(sendRecord(fd, next));
    // Replies come in order: the first is the answer to request 7.
    QVGfxMessage r;
    ASSERT_TRUE(readRecord(fd, &r));
    EXPECT_EQ(r.word[0], 9u);
    EXPECT_EQ(r.word[15], 0x0707u);
    char extra;
    EXPECT_EQ(recv(fd, &extra, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(fd);
}

// The owner's end of the one connection open now: named after the socket
// like the listener, but not listening. -1 when there is none.
int ownersEndOfTheConnection()
{
    for (int fd = 3; fd < 1024; fd++) {
        struct sockaddr_un a = {};
        socklen_t length = sizeof a;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &length) == 0 && a.sun_family == AF_UNIX &&
            strcmp(a.sun_path, QV_GFX_SOCKET_PATH) == 0 &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && !listening)
            return fd;
    }
    return -1;
}

// An update's reply goes out inside the hold that composed it, but only as
// far as the socket takes it at once: a client that reads no replies must
// never keep the owner holding the graphics semaphore.
TEST_F(ServerTest, UpdateReplyTheSocketCannotTakeWaitsOutsideTheSemaphore)
{
    static std::atomic<int> replies;
    replies = 0;
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ask(fd, record(QV_REQ_CREATE_WINDOW, 10, 10, 20, 20)).word[0], 9u);
    // The owner's end is filled up to its send buffer's limit, so that
    // the reply of the next update finds no room.
    int owners = ownersEndOfTheConnection();
    ASSERT_GE(owners, 0);
    static const char filler[256] = {};
    size_t filled = 0;
    for (ssize_t n; (n = send(owners, filler, sizeof filler, MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
        filled += (size_t)n;
    ASSERT_GT(filled, 0u);

    QVGfxServer::setReplyHook([](void*, const QVGfxMessage*) { replies++; }, nullptr);
    ASSERT_TRUE(sendRecord(fd, record(QV_REQ_UPDATE_RECT, 10, 10, 20, 20)));
    for (int i = 0; i < 4000 && replies == 0; i++)
        sleepMs(5);
    ASSERT_EQ(replies, 1) << "the update was not answered";
    // The owner waits to write the reply: the semaphore is free meanwhile.
    struct sembuf take = {0, -1, SEM_UNDO}, give = {0, 1, SEM_UNDO};
    struct timespec limit = {20, 0};
    int sem = semget(123, 1, 0);
    bool taken = semtimedop(sem, &take, 1, &limit) == 0;
    EXPECT_TRUE(taken) << "the owner keeps the semaphore while its reply waits";
    if (taken)
        semop(sem, &give, 1);

    // The reply comes whole once the client reads.
    std::vector<char> skipped(filled);
    size_t got = 0;
    while (got < filled) {
        ssize_t n = read(fd, skipped.data() + got, filled - got);
        ASSERT_GT(n, 0);
        got += (size_t)n;
    }
    QVGfxMessage reply;
    ASSERT_TRUE(readRecord(fd, &reply));
    EXPECT_EQ(reply.word[0], 9u);
    EXPECT_EQ(reply.word[1], 0u);
    close(fd);
}

TEST_F(ServerTest, ClientThatConnectsAndClosesAtOnceChangesNothing)
{
    Figures before = figures();
    for (int i = 0; i < 5; i++) {
        int fd = rawConnect();
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // Connections are taken in order: once this one is answered, the
    // others are registered, and waitIdle sees them end.
    ASSERT_TRUE(waitForSocket());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures(), before);
}

TEST_F(ServerTest, DisconnectEndsTheConnectionAndItsWindow)
{
    unsigned before = QVgetMemManager()->getUsedSize();
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ask(fd, record(QV_REQ_CREATE_WINDOW, 0, 0, 32, 32)).word[0], 9u);
    EXPECT_EQ(ask(fd, record(QV_REQ_DISCONNECT)).word[0], 9u);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0) << "the owner closed its end";
    close(fd);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(QVgetMemManager()->getUsedSize(), before);
}

// A client asks on a connection of its own for each start-up request and
// memory block: connections one after another are served by the thread of
// the one before, which ends once none has come for a while. (A stall of
// the machine longer than that wait may cost a thread now and then.)
TEST_F(ServerTest, ConnectionsOneAfterAnotherShareTheirThread)
{
    Figures before = figures();
    {
        // However slow the machine, no thread ends between two connections.
        struct IdleWait {
            IdleWait() { QVgetGfxServer()->setIdleThreadMs(60000); }
            ~IdleWait() { QVgetGfxServer()->setIdleThreadMs(-1); }
        } idle;
        gfxtest::StderrCapture log;
        for (int i = 0; i < 10; i++) {
            int fd = rawConnect();
            ASSERT_GE(fd, 0);
            EXPECT_EQ(ask(fd, record(QV_REQ_OSD_ADDRESS)).word[1], QVgetGfxObject()->getOsdAddr(0));
            EXPECT_EQ(ask(fd, record(QV_REQ_DISCONNECT)).word[0], 9u);
            close(fd);
            for (int k = 0; k < 2000 && QVgetGfxServer()->getConnectionCount() != 0; k++)
                sleepMs(1);
        }
        EXPECT_EQ(gfxtest::countOf(log.text(), "QVGfxServer::processThreadWrapper pid="), 1);
    }
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(figures(), before) << "the kept thread ended";
}

TEST_F(ServerTest, SocketIsTheOwnersAloneAndOtherUsersAreRefused)
{
    struct stat st;
    ASSERT_EQ(stat(QV_GFX_SOCKET_PATH, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    // Another user: first the file's mode refuses it, then, with the mode
    // opened up, the owner's check of the peer's credentials.
    for (bool opened : {false, true}) {
        if (opened) {
            ASSERT_EQ(chmod(QV_GFX_SOCKET_PATH, 0666), 0);
        }
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            int fd = rawConnect();
            if (fd < 0)
                _exit(1); // cannot connect
            QVGfxMessage m = record(QV_REQ_OSD_ADDRESS);
            send(fd, &m, sizeof m, MSG_NOSIGNAL);
            _exit(readRecord(fd, &m) ? 0 : 2); // 2: closed unanswered
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), opened ? 2 : 1);
    }
    chmod(QV_GFX_SOCKET_PATH, 0600);
}

TEST_F(ServerTest, ResolutionChangeAndRefusalWhileLocked)
{
    EXPECT_EQ(runPeer({"connect", "res", "720", "480", "32"}), (std::vector<std::string>{"connect 6", "res 6"}));
    unsigned w = 0, h = 0;
    screenSize(&w, &h);
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(h, 480u);
    QVlockResolution();
    EXPECT_EQ(runPeer({"connect", "res", "960", "540", "32"}), (std::vector<std::string>{"connect 6", "res 9"}));
    QVunlockResolution();
    EXPECT_EQ(runPeer({"connect", "res", "960", "540", "32"}), (std::vector<std::string>{"connect 6", "res 6"}));
    screenSize(&w, &h);
    EXPECT_EQ(w, 960u);
}

// Owners that start, stop and start again.
class ServerLifeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (QVgetGfxObject())
            QVGfxExit();
    }
};

TEST_F(ServerLifeTest, RestartOverAStaleSocketFile)
{
    // A socket file left by an owner that died: bound, never unlinked.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", QV_GFX_SOCKET_PATH);
    unlink(QV_GFX_SOCKET_PATH);
    ASSERT_EQ(bind(stale, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
    close(stale);
    ASSERT_EQ(rawConnect(), -1);

    mode_t old = umask(0);
    ASSERT_EQ(QVGfxInit0(), 6);
    umask(old);
    ASSERT_TRUE(waitForSocket());
    struct stat st;
    ASSERT_EQ(stat(QV_GFX_SOCKET_PATH, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "whatever the umask";
    EXPECT_EQ(runPeer({"connect", "create", "0", "0", "8", "8", "exists"}),
              (std::vector<std::string>{"connect 6", "create 6", "exists 1"}));
}

TEST_F(ServerLifeTest, ExitEndsLiveConnectionsAndJoinsTheirThreads)
{
    ASSERT_EQ(QVGfxInit0(), 6);
    ASSERT_TRUE(waitForSocket());
    int threadsBefore = countEntries("/proc/self/task");
    // One client with a visible window, one in the middle of a record.
    Peer peer({"connect", "create", "10", "10", "50", "50", "draw", "0xFF2040D0", "visible", "1", "update", "wait",
               "osd"});
    ASSERT_EQ(peer.until("wait").size(), 6u);
    int half = rawConnect();
    ASSERT_GE(half, 0);
    QVGfxMessage m = record(QV_REQ_OSD_ADDRESS);
    ASSERT_EQ(send(half, &m, 10, MSG_NOSIGNAL), 10);
    for (int i = 0; i < 1000 && QVgetGfxServer()->getConnectionCount() < 2; i++)
        sleepMs(5);
    ASSERT_EQ(QVgetGfxServer()->getConnectionCount(), 2);

    QVGfxExit();
    // Every server thread has ended by the time QVGfxExit returns.
    EXPECT_LT(countEntries("/proc/self/task"), threadsBefore);
    char c;
    EXPECT_EQ(read(half, &c, 1), 0);
    close(half);
    peer.proceed();
    std::vector<std::string> rest;
    EXPECT_EQ(peer.finish(&rest), 0);
    EXPECT_EQ(rest, (std::vector<std::string>{"osd 0"}));
}

} // namespace
