// The client's side of the graphics socket against a stand-in display owner
// in this process: what goes on the wire for each method, how replies are
// read (whole, in pieces, cut short, never) and what an owner that has gone
// does to the connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVGfxClient.h"
#include "stand_in_socket.h"

namespace {

// How the stand-in answers one request.
enum class Answer {
    Done,        // 9, the results, the rest as sent
    Failed,      // 10
    InPieces,    // the reply in three writes
    CutAndClose, // 30 bytes of the reply, then close
    Close,       // close without a reply
};

// Listens on the owner's socket and serves one connection at a time.
class StandInOwner {
public:
    // Set by the test while the stand-in's thread may be serving: under its lock.
    void answerWith(std::function<Answer(const QVGfxMessage&)> answer)
    {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = std::move(answer);
    }
    void setResult(int word, uint32_t value)
    {
        std::lock_guard<std::mutex> hold(lock_);
        results_[word - 1] = value;
    }

    StandInOwner()
    {
        listen_ = listenOnOwnerSocket();
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInOwner()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            if (current_ >= 0)
                shutdown(current_, SHUT_RDWR);
        }
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
        unlink(QV_GFX_SOCKET_PATH);
    }

    std::vector<QVGfxMessage> requests()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    int connections()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return connections_;
    }

private:
    void serve()
    {
        for (;;) {
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            {
                std::lock_guard<std::mutex> hold(lock_);
                connections_++;
                current_ = fd;
                if (stopping_)
                    shutdown(fd, SHUT_RDWR);
            }
            QVGfxMessage m;
            while (QVreadMessage(fd, &m) == 1) {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    requests_.push_back(m);
                }
                if (!reply(fd, m))
                    break;
            }
            std::lock_guard<std::mutex> hold(lock_);
            current_ = -1;
            close(fd);
        }
    }

    bool reply(int fd, QVGfxMessage m)
    {
        std::function<Answer(const QVGfxMessage&)> answer;
        {
            std::lock_guard<std::mutex> hold(lock_);
            answer = answer_;
            for (int i = 0; i < 4; i++)
                m.word[i + 1] = results_[i];
        }
        Answer a = answer(m);
        m.word[0] = a == Answer::Failed ? 10 : 9;
        const char* bytes = reinterpret_cast<const char*>(&m);
        switch (a) {
        case Answer::Done:
        case Answer::Failed:
            return send(fd, bytes, 64, MSG_NOSIGNAL) == 64;
        case Answer::InPieces:
            for (int at : {0, 3, 40}) {
                int end = at == 40 ? 64 : (at == 0 ? 3 : 40);
                if (send(fd, bytes + at, end - at, MSG_NOSIGNAL) != end - at)
                    return false;
                usleep(2000);
            }
            return true;
        case Answer::CutAndClose:
            send(fd, bytes, 30, MSG_NOSIGNAL);
            return false;
        case Answer::Close:
            return false;
        }
        return false;
    }

    std::function<Answer(const QVGfxMessage&)> answer_ = [](const QVGfxMessage&) { return Answer::Done; };
    uint32_t results_[4] = {0, 0, 0, 0};
    int listen_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::vector<QVGfxMessage> requests_;
    int connections_ = 0;
    int current_ = -1;
    bool stopping_ = false;
};

std::vector<uint32_t> words(const QVGfxMessage& m)
{
    return std::vector<uint32_t>(m.word, m.word + 16);
}

std::vector<uint32_t> req(uint32_t code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0)
{
    std::vector<uint32_t> w(16, 0);
    w[0] = code;
    w[1] = a;
    w[2] = b;
    w[3] = c;
    w[4] = d;
    return w;
}

// Each method: its request on the wire (whole zeroed records) and its result.
TEST(ClientConnection, EachMethodSendsItsRecord)
{
    StandInOwner owner;
    owner.setResult(1, 0x12345678);
    owner.setResult(2, 0x9ABC);
    QVGfxClient client;
    ASSERT_EQ(client.connectSvr(), 6);
    EXPECT_EQ(client.connectSvr(), 6) << "already connected";
    QVRectangle r = {-5, 7, 200, 40};
    EXPECT_EQ(client.createWindow(&r), 6);
    EXPECT_EQ(client.getIsExistWnd(), 1);
    EXPECT_EQ(client.setVisibleWindow(1), 6);
    EXPECT_EQ(client.getRua(), 0x12345678ul);
    EXPECT_EQ(client.putRua(), 6);
    EXPECT_EQ(client.updateOsd(), 6);
    EXPECT_EQ(client.updateOsdRect(QVRectangle{3, -4, 20, 10}), 6);
    EXPECT_EQ(client.getOsdAddr(), 0x12345678ul);
    EXPECT_EQ(client.changeResolution(720, 480, 16), 6);
    owner.setResult(3, 7);
    owner.setResult(4, 8);
    QVRuaBlock b = client.RUAMalloc(0x200000, QV_MEM_SWAPPABLE);
    EXPECT_EQ(std::vector<uint32_t>({b.key, b.address, b.word3, b.word4}),
              std::vector<uint32_t>({0x12345678, 0x9ABC, 7, 8}));
    EXPECT_EQ(client.RUAFree(77), 6);
    EXPECT_EQ(client.deleteWindow(), 6);
    EXPECT_EQ(client.getIsExistWnd(), 0);
    EXPECT_EQ(client.disconnect(), 6);

    std::vector<std::vector<uint32_t>> sent;
    for (const QVGfxMessage& m : owner.requests())
        sent.push_back(words(m));
    std::vector<std::vector<uint32_t>> expected = {
        req(0, uint32_t(-5), 7, 200, 40), req(2, 1), req(3, 1), req(3, 0), req(4), req(5, 3, uint32_t(-4), 20, 10),
        req(7), req(8, 720, 480, 16), req(9, 0, 0, 0x200000, 1), req(10, 77), req(1), req(6)};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(owner.connections(), 1);
}

TEST(ClientConnection, WithoutWindowOrSocketNothingIsSent)
{
    StandInOwner owner;
    QVGfxClient client;
    // Not connected: "not opened socket" and failure, the argument test after it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.getOsdAddr(), 0ul);
    QVRectangle r = {0, 0, 8, 8};
    EXPECT_EQ(client.createWindow(&r), 9);
    EXPECT_EQ(client.RUAMalloc(16, QV_MEM_PINNED).word4, 1u);
    EXPECT_EQ(client.RUAFree(2), 9);
    EXPECT_EQ(client.changeResolution(1, 1, 32), 9);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : not opened socket"), std::string::npos) << log;
    EXPECT_EQ(client.disconnect(), 6);

    ASSERT_EQ(client.connectSvr(), 6);
    // Connected, no window: window requests fail or do nothing, without a word sent.
    EXPECT_EQ(client.deleteWindow(), 6);
    EXPECT_EQ(client.getRua(), 0ul);
    EXPECT_EQ(client.putRua(), 9);
    EXPECT_EQ(client.setVisibleWindow(1), 9);
    EXPECT_EQ(client.updateOsd(), 9);
    EXPECT_EQ(client.updateOsdRect(r), 9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.createWindow(nullptr), 9);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LIBQVGFX : invalid argument"), std::string::npos);
    // A second createWindow sends nothing.
    EXPECT_EQ(client.createWindow(&r), 6);
    EXPECT_EQ(client.createWindow(&r), 6);
    // Values a record's 32-bit word cannot carry are refused, not cut to
    // their low bits (a block of 4 GiB + 4 KiB is not one of 4 KiB).
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.RUAMalloc(0x100001000ul, QV_MEM_PINNED).word4, 1u);
    EXPECT_EQ(client.RUAFree(0x100000002ul), 9);
    EXPECT_EQ(client.changeResolution(0x1000002D0ul, 480, 32), 9);
    EXPECT_EQ(client.changeResolution(720, 0x1000001E0ul, 32), 9);
    EXPECT_EQ(client.changeResolution(720, 480, 0x100000020ul), 9);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LIBQVGFX : invalid argument"), std::string::npos);
    EXPECT_EQ(client.disconnect(), 6);
    std::vector<std::vector<uint32_t>> sent;
    for (const QVGfxMessage& m : owner.requests())
        sent.push_back(words(m));
    EXPECT_EQ(sent, (std::vector<std::vector<uint32_t>>{req(0, 0, 0, 8, 8), req(6)}));
}

struct ReplyCase {
    const char* name;
    Answer answer;
    bool done;
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientReplies : public ::testing::TestWithParam<ReplyCase> {};

// A reply counts only when all 64 bytes came and it says 9.
TEST_P(ClientReplies, ReplyIsReadWholeOrTheRequestFails)
{
    const ReplyCase& c = GetParam();
    StandInOwner owner;
    owner.setResult(1, 0x4000);
    owner.setResult(2, 0x5000);
    QVGfxClient client;
    ASSERT_EQ(client.connectSvr(), 6);
    QVRectangle r = {0, 0, 8, 8};
    ASSERT_EQ(client.createWindow(&r), 6);
    owner.answerWith([&](const QVGfxMessage&) { return c.answer; });
    testing::internal::CaptureStderr();
    QVRuaBlock b = client.RUAMalloc(64, QV_MEM_PINNED);
    std::string log = testing::internal::GetCapturedStderr();
    if (c.done) {
        EXPECT_EQ(b.key, 0x4000u);
        EXPECT_EQ(b.address, 0x5000u);
        EXPECT_EQ(b.word4, 0u);
    } else {
        EXPECT_EQ(std::vector<uint32_t>({b.key, b.address, b.word3, b.word4}), std::vector<uint32_t>({0, 0, 0, 1}));
        EXPECT_NE(log.find("LIBQVGFX : failed get Window addr"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ClientReplies,
                         ::testing::Values(ReplyCase{"Done", Answer::Done, true},
                                           ReplyCase{"InPieces", Answer::InPieces, true},
                                           ReplyCase{"Failed", Answer::Failed, false},
                                           ReplyCase{"CutAndClose", Answer::CutAndClose, false},
                                           ReplyCase{"Close", Answer::Close, false}),
                         [](const ::testing::TestParamInfo<ReplyCase>& i) { return i.param.name; });

// An owner that has gone fails the requests (no SIGPIPE ends this process);
// disconnect closes the socket anyway, so that the next connectSvr connects.
TEST(ClientConnection, OwnerGoneFailsRequestsAndDisconnectStartsAfresh)
{
    StandInOwner owner;
    owner.answerWith([](const QVGfxMessage& m) { return m.word[0] == 0 ? Answer::Done : Answer::Close; });
    QVGfxClient client;
    ASSERT_EQ(client.connectSvr(), 6);
    QVRectangle r = {0, 0, 8, 8};
    ASSERT_EQ(client.createWindow(&r), 6);
    EXPECT_EQ(client.updateOsd(), 9); // the owner closes instead of answering
    // Its end is closed now: writes meet a closed peer.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(client.setVisibleWindow(1), 9);
        EXPECT_EQ(client.getOsdAddr(), 0ul);
    }
    EXPECT_EQ(client.getIsExistWnd(), 1) << "failures change no state";
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.disconnect(), 9);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LIBQVGFX : failed update window"), std::string::npos);
    EXPECT_EQ(client.getIsExistWnd(), 0) << "the owner deletes the window of a connection that ended";
    EXPECT_EQ(client.disconnect(), 6) << "nothing left to close";

    owner.answerWith([](const QVGfxMessage&) { return Answer::Done; });
    ASSERT_EQ(client.connectSvr(), 6);
    EXPECT_EQ(client.createWindow(&r), 6);
    EXPECT_EQ(owner.connections(), 2);
}

TEST(ClientConnection, ConnectFailsWithoutOwnerAndTriesAgainLater)
{
    unlink(QV_GFX_SOCKET_PATH);
    QVGfxClient client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.connectSvr(), 9);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Connect error: "), std::string::npos);
    EXPECT_EQ(client.getOsdAddr(), 0ul);
    StandInOwner owner;
    owner.setResult(1, 0xABC000);
    EXPECT_EQ(client.connectSvr(), 6);
    EXPECT_EQ(client.getOsdAddr(), 0xABC000ul);
}

// A process started with its standard input closed gets descriptor 0 for
// the socket: the connection still works.
TEST(ClientConnection, WorksWithStandardInputClosed)
{
    StandInOwner owner;
    owner.setResult(1, 0xABC000);
    struct StdinClosed {
        int saved = dup(0);
        StdinClosed() { close(0); }
        ~StdinClosed()
        {
            dup2(saved, 0);
            close(saved);
        }
    } closed;
    ASSERT_GE(closed.saved, 0);
    QVGfxClient client;
    ASSERT_EQ(client.connectSvr(), 6);
    ASSERT_EQ(client.isConnected(), 1);
    ASSERT_EQ(client.getOsdAddr(), 0xABC000ul);
    EXPECT_EQ(client.disconnect(), 6);
    EXPECT_EQ(client.connectSvr(), 6);
    EXPECT_EQ(client.disconnect(), 6);
    EXPECT_EQ(owner.connections(), 2);
}

// Whoever listens on the socket's path hands out chip addresses the client
// then draws at: a listener of another user (the path lies in /tmp, open to
// all) is not taken for the display owner.
TEST(ClientConnection, OwnerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    unlink(QV_GFX_SOCKET_PATH);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t other = fork();
    if (other == 0) {
        // Answers every request "done" with an address of its choice.
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        int fd = listenOnOwnerSocket();
        if (write(ready[1], "r", 1) != 1)
            _exit(4);
        for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; close(c)) {
            QVGfxMessage m;
            while (QVreadMessage(c, &m) == 1) {
                m.word[0] = QV_REPLY_DONE;
                m.word[1] = 0x1000;
                QVwriteMessage(c, &m);
            }
        }
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    QVGfxClient client;
    testing::internal::CaptureStderr();
    int connected = client.connectSvr();
    unsigned long osd = client.getOsdAddr();
    std::string log = testing::internal::GetCapturedStderr();
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    unlink(QV_GFX_SOCKET_PATH);
    EXPECT_EQ(connected, 9);
    EXPECT_EQ(client.isConnected(), 0);
    EXPECT_EQ(osd, 0ul);
    EXPECT_NE(log.find("LIBQVGFX : refused display owner"), std::string::npos) << log;
}

// The destructor deletes the remote window, then disconnects.
TEST(ClientConnection, DestructorDeletesTheWindowThenDisconnects)
{
    StandInOwner owner;
    {
        QVGfxClient client;
        ASSERT_EQ(client.connectSvr(), 6);
        QVRectangle r = {1, 2, 3, 4};
        ASSERT_EQ(client.createWindow(&r), 6);
    }
    std::vector<uint32_t> codes;
    for (const QVGfxMessage& m : owner.requests())
        codes.push_back(m.word[0]);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0, 1, 6}));
}

} // namespace
