// libqvgfxcli started while no display owner runs: every start is refused
// with 9 and undone (no marker, no memory manager, no connection), nothing
// waits on the semaphore that no owner has set, and the memory forwarders
// refuse without a manager. A child forked while another thread is inside
// a call does not wait for that thread.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "QVGfx.h"
#include "QVGfxClient.h"
#include "QVGfxLock.h"
#include "QVGfxObject.h"
#include "gfx_test_util.h"

namespace {

void expectNothingLeft()
{
    EXPECT_EQ(QVgetGfxObject(), nullptr);
    EXPECT_EQ(QVgetMemManager(), nullptr);
    EXPECT_EQ(QVgetGfxClient(), nullptr);
    EXPECT_EQ(QVgetFontMutex(), nullptr);
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit" + std::to_string(i))) << i;
}

TEST(ClientWithoutOwnerTest, EveryStartIsRefusedAndUndone)
{
    int (*const presets[])() = {QVGfxInit0, QVGfxInit1, QVGfxInit2, QVGfxInit3};
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(presets[i](), 9) << i;
            expectNothingLeft();
        }
    }
    EXPECT_EQ(QVGfxInit(0, nullptr, nullptr, "/TUVO/etc/qvgfx.conf", 960, 540, 32, 0), 9);
    expectNothingLeft();
    // The client made the semaphore and left its value to the display owner.
    int sem = semget(123, 1, 0);
    ASSERT_NE(sem, -1);
    EXPECT_EQ(semctl(sem, 0, GETVAL), 0);
    QVGfxExit();
}

// No socket file at all, and one left behind by an owner that has ended:
// either way the start says what is missing, not only the system's reason.
TEST(ClientWithoutOwnerTest, StartSaysNoDisplayOwnerListens)
{
    const std::string listening = "no display owner is listening on \"/tmp/GfxSock\"";
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "stale socket file" : "no socket file");
        unlink("/tmp/GfxSock");
        if (stale) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            strcpy(addr.sun_path, "/tmp/GfxSock");
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            close(fd);
        }
        gfxtest::StderrCapture capture;
        EXPECT_EQ(QVGfxInit0(), 9);
        std::string log = capture.text();
        // The cause first, then the system's reason for the socket named.
        const std::string reason = std::string("\nConnect error: /tmp/GfxSock: ") +
                                   strerror(stale ? ECONNREFUSED : ENOENT) + "\n";
        const size_t cause = log.find(listening), connect = log.find(reason);
        EXPECT_NE(cause, std::string::npos) << log;
        EXPECT_NE(connect, std::string::npos) << log;
        EXPECT_LT(cause, connect) << log;
        EXPECT_EQ(log.find("Connect error: : "), std::string::npos) << log;
        // The established text gives the size in hexadecimal without 0x.
        EXPECT_NE(log.find("LIBQVGFX : failed mem manager area size(200000): no block of 0x200000 (2097152) "
                           "bytes from the display owner\n"),
                  std::string::npos)
            << log;
        expectNothingLeft();
    }
    unlink("/tmp/GfxSock");
    QVGfxExit();
}

TEST(ClientWithoutOwnerTest, MemoryForwardersRefuseWithoutAManager)
{
    EXPECT_EQ(QVmalloc(64, QV_MEM_PINNED, "x"), 0u);
    EXPECT_EQ(QVgetRua(2), 0u);
    EXPECT_EQ(QVputRua(2), 0);
    EXPECT_EQ(QVlockRua(2), nullptr);
    EXPECT_EQ(QVunlockRua(2), 0);
    EXPECT_EQ(QVfree(2), 0);
}

// A process forked while another of its threads is inside a call of the
// library (holding the graphics lock): the fork waits until that call has
// ended (the holder lets go once a thread waits for it), so the child does
// not find the lock held by a thread it does not have.
struct HeldByAnotherThread {
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, done = false, childEnded = false;
    void letGo()
    {
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_all();
    }
    void endChild()
    {
        std::lock_guard<std::mutex> l(m);
        childEnded = true;
        cv.notify_all();
    }
};

TEST(ClientWithoutOwnerTest, AForkedChildDoesNotWaitForAThreadOfItsParent)
{
    HeldByAnotherThread held;
    std::thread inside([&] {
        std::unique_lock<std::mutex> l(held.m);
        {
            QVGfxLock lock;
            held.holding = true;
            held.cv.notify_all();
            held.cv.wait(l, [&] { return held.done; });
        }
        // Still running as the process forks: a thread that had ended
        // unjoined would be reported by the thread checker at the child's exit.
        held.cv.wait(l, [&] { return held.childEnded; });
    });
    {
        std::unique_lock<std::mutex> l(held.m);
        held.cv.wait(l, [&] { return held.holding; });
    }
    QVsetGfxLockWaitHook([](void* h) { static_cast<HeldByAnotherThread*>(h)->letGo(); }, &held, 1);
    pid_t child = fork();
    if (child == 0) {
        // Waiting at all is waiting for ever: the holder is not there.
        QVsetGfxLockWaitHook([](void*) { _exit(3); }, nullptr, 1);
        QVGfxExit();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    waitpid(child, &status, 0);
    QVsetGfxLockWaitHook(nullptr, nullptr, 0);
    held.letGo();
    held.endChild();
    inside.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child waited for the graphics lock that its parent's thread held";
}

} // namespace
