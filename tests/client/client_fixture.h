// Shared by the tests of libqvgfxcli in client processes (cli_peer) while the
// test program owns the display (server_fixture.h): reading the peer's lines
// and recording the requests the owner reads, with the state of the graphics
// semaphore as each one arrived.
#ifndef CLIENT_FIXTURE_H
#define CLIENT_FIXTURE_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "gfx_test_util.h"
#include "syscall_denial.h"
#include "server_fixture.h"

namespace clitest {

inline const char* const CONF = "/TUVO/etc/qvgfx.conf";

// The first output line that starts with "prefix ", "" when none does.
inline std::string lineOf(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& s : lines)
        if (s.compare(0, prefix.size() + 1, prefix + " ") == 0)
            return s;
    return "";
}

// The number after "name=" in a line; -1 when it is missing.
inline long field(const std::string& line, const std::string& name)
{
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return -1;
    return strtol(line.c_str() + at + name.size() + 2, nullptr, 0);
}

inline std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& s : lines)
        all += s + "\n";
    return all;
}

// A display owner in a child process (QVGfxInit0), answering on its socket
// when this returns; -1 when it did not start. The test kills it, or, given
// stop, closes *stop to make it end with QVGfxExit and exit status 0. With a
// pidfdError the owner runs as on a kernel without process handles.
inline pid_t forkOwner(int* stop = nullptr, int pidfdError = 0)
{
    int ready[2], end[2];
    if (pipe(ready) != 0)
        return -1;
    // The programs started later must not hold the end open.
    if (stop && pipe2(end, O_CLOEXEC) != 0)
        return -1;
    pid_t owner = fork();
    if (owner == 0) {
        close(ready[0]);
        if (pidfdError && !denyProcessHandles(pidfdError))
            _exit(1);
        int status = QVGfxInit0();
        if (write(ready[1], &status, sizeof status) != sizeof status)
            _exit(1);
        if (!stop)
            for (;;)
                pause();
        close(end[1]);
        char c;
        while (read(end[0], &c, 1) != 0) {
        }
        QVGfxExit();
        _exit(0);
    }
    close(ready[1]);
    if (stop) {
        close(end[0]);
        *stop = end[1];
    }
    int status = 0;
    bool started = read(ready[0], &status, sizeof status) == (ssize_t)sizeof status && status == 6;
    close(ready[0]);
    if (!started || !srvtest::waitForSocket()) {
        kill(owner, SIGKILL);
        waitpid(owner, nullptr, 0);
        if (stop)
            close(*stop);
        return -1;
    }
    return owner;
}

// Every request the owner reads and every reply it writes, with the value of
// the graphics semaphore as the request arrived.
struct Traffic {
    std::mutex lock;
    std::vector<QVGfxMessage> requests, replies;
    std::vector<int> semValues;

    static void onRequest(void* user, const QVGfxMessage* m)
    {
        Traffic* t = static_cast<Traffic*>(user);
        int value = semctl(semget(123, 1, 0), 0, GETVAL);
        std::lock_guard<std::mutex> hold(t->lock);
        t->requests.push_back(*m);
        t->semValues.push_back(value);
    }
    static void onReply(void* user, const QVGfxMessage* m)
    {
        Traffic* t = static_cast<Traffic*>(user);
        std::lock_guard<std::mutex> hold(t->lock);
        t->replies.push_back(*m);
    }

    std::vector<uint32_t> codes()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<uint32_t> c;
        for (const QVGfxMessage& m : requests)
            c.push_back(m.word[0]);
        return c;
    }
    // The request of the code and its reply (the n-th of that code).
    bool find(uint32_t code, QVGfxMessage* request, QVGfxMessage* reply, int n = 0)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = 0; i < requests.size() && i < replies.size(); i++)
            if (requests[i].word[0] == code && n-- == 0) {
                *request = requests[i];
                *reply = replies[i];
                return true;
            }
        return false;
    }
    // No request arrived while someone held the semaphore: the owner takes
    // it for the memory and OSD requests, so a client holding it would hang.
    ::testing::AssertionResult semaphoreAlwaysFree()
    {
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = 0; i < semValues.size(); i++)
            if (semValues[i] != 1)
                return ::testing::AssertionFailure()
                       << "request " << requests[i].word[0] << " came with the semaphore at " << semValues[i];
        return ::testing::AssertionSuccess();
    }
};

// The owner runs in the test program (started by the preset StartOwner for
// the test suite); each test starts with an empty configuration, records the
// traffic and knows the owner's memory in use.
template <int (*StartOwner)()>
class ClientProcessTestOf : public srvtest::OwnerTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(StartOwner(), 6);
        ASSERT_TRUE(srvtest::waitForSocket());
    }
    void SetUp() override
    {
        srvtest::OwnerTest::SetUp();
        gfxtest::writeFile(CONF, "");
        QVGfxServer::setRequestHook(Traffic::onRequest, &traffic_);
        QVGfxServer::setReplyHook(Traffic::onReply, &traffic_);
        usedBefore_ = srvtest::figures().used;
    }
    void TearDown() override
    {
        QVGfxServer::setRequestHook(nullptr, nullptr);
        srvtest::OwnerTest::TearDown();
        for (int i = 0; i < 4; i++)
            unlink(("/tmp/QVGfxInit" + std::to_string(i)).c_str());
    }

    Traffic traffic_;
    unsigned usedBefore_ = 0;
};

using ClientProcessTest = ClientProcessTestOf<QVGfxInit0>;

} // namespace clitest

#endif
