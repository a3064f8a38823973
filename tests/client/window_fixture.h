// Two-process tests of libqvgfxcli: a client process (window_peer) driven one
// command at a time, and a recording relay between the clients and the
// display owner's socket, which sees every request and whether the client
// held the graphics semaphore when it sent it.
#ifndef WINDOW_FIXTURE_H
#define WINDOW_FIXTURE_H

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVGfxMessage.h"
#include "server_fixture.h"

namespace wintest {

// How long one command of a client may take before the test calls it stuck.
const int kAnswerMs = 20000;

// A client process reading commands on its standard input.
class CliPeer {
public:
    // launcher: a program and its arguments that start the peer (such as
    // unshare), empty to start it directly.
    explicit CliPeer(std::vector<std::string> launcher = {}) {
        launcher.push_back(QV_WINDOW_PEER);
        pid_ = srvtest::spawnPiped(launcher, &out_, &in_);
    }
    ~CliPeer() { finish(); }

    pid_t pid() const { return pid_; }

    void send(const std::string& command) {
        std::string line = command + "\n";
        if (in_ < 0 || write(in_, line.data(), line.size()) != (ssize_t)line.size())
            ADD_FAILURE() << "client gone before " << command;
    }

    // The answer line; "stuck" when none came in time, "gone" at the end.
    std::string answer() {
        std::string s;
        char c;
        for (;;) {
            struct pollfd p = {out_, POLLIN, 0};
            if (out_ < 0 || poll(&p, 1, kAnswerMs) != 1) return "stuck";
            if (read(out_, &c, 1) != 1) return "gone";
            if (c == '\n') return s;
            s += c;
        }
    }

    std::string ask(const std::string& command) {
        send(command);
        return answer();
    }

    // Ends the input and reaps the process (killed when it does not end in
    // time); its wait status.
    int finish() {
        if (pid_ <= 0) return status_;
        if (in_ >= 0) close(in_);
        in_ = -1;
        for (int i = 0; i < kAnswerMs / 10; i++) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(10000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            status_ = -1;
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    int status_ = -1;
};

// One request as the relay saw it.
struct Seen {
    pid_t client;
    uint32_t code, word1;
    // The client itself held the graphics semaphore when it sent it.
    bool clientHeldSem;
};

// Moves the owner's socket aside and listens in its place; every client
// connection gets a connection of its own to the owner, and its requests
// and replies are passed on one by one. The owner answers only the pin and
// its release (request 3) without the semaphore (6 takes it when the
// connection has a window): any other request sent while its client holds
// the semaphore is not passed on but answered "failed", since passed on it
// would stop both processes for good.
class Relay {
public:
    static constexpr const char* kOwnerPath = "/tmp/GfxSock.owner";

    bool start() {
        if (rename(QV_GFX_SOCKET_PATH, kOwnerPath) != 0) return false;
        listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", QV_GFX_SOCKET_PATH);
        if (bind(listen_, (struct sockaddr*)&a, sizeof a) != 0 || listen(listen_, 8) != 0) return false;
        acceptor_ = std::thread([this] { acceptLoop(); });
        return true;
    }

    void stop() {
        if (listen_ < 0) return;
        stop_ = true;
        shutdown(listen_, SHUT_RDWR);
        acceptor_.join();
        close(listen_);
        listen_ = -1;
        std::vector<std::thread> links;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (int fd : open_) shutdown(fd, SHUT_RDWR);
            links.swap(links_);
        }
        for (auto& t : links) t.join();
        unlink(QV_GFX_SOCKET_PATH);
        rename(kOwnerPath, QV_GFX_SOCKET_PATH);
    }

    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.clear();
    }
    // The codes seen since the last clear, in order.
    std::vector<uint32_t> codes() {
        std::vector<uint32_t> c;
        for (const Seen& s : seen()) c.push_back(s.code);
        return c;
    }
    // Requests that needed the owner's semaphore while their client held it.
    std::vector<Seen> deadlocking() {
        std::vector<Seen> bad;
        for (const Seen& s : seen())
            if (s.clientHeldSem && s.code != QV_REQ_PIN_WINDOW) bad.push_back(s);
        return bad;
    }

private:
    void acceptLoop() {
        while (!stop_) {
            int client = accept(listen_, nullptr, nullptr);
            if (client < 0) {
                if (stop_) return;
                continue;
            }
            int owner = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            snprintf(a.sun_path, sizeof a.sun_path, "%s", kOwnerPath);
            if (connect(owner, (struct sockaddr*)&a, sizeof a) != 0) {
                close(owner);
                close(client);
                continue;
            }
            std::lock_guard<std::mutex> hold(lock_);
            open_.push_back(client);
            links_.emplace_back([this, client, owner] { link(client, owner); });
        }
    }

    void link(int client, int owner) {
        struct ucred cred = {};
        socklen_t length = sizeof cred;
        getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length);
        int sem = semget(123, 1, 0);
        QVGfxMessage m;
        while (QVreadMessage(client, &m) == 1) {
            // The semaphore is taken (0) and the last to take or give it was
            // the client: the client holds it now.
            bool held = sem >= 0 && semctl(sem, 0, GETVAL) == 0 && semctl(sem, 0, GETPID) == cred.pid;
            Seen s = {cred.pid, m.word[0], m.word[1], held};
            {
                std::lock_guard<std::mutex> hold(lock_);
                seen_.push_back(s);
            }
            bool wouldStop = held && m.word[0] != QV_REQ_PIN_WINDOW;
            if (wouldStop) {
                m.word[0] = QV_REPLY_FAILED;
            } else if (QVwriteMessage(owner, &m) != 1 || QVreadMessage(owner, &m) != 1) {
                break;
            }
            if (QVwriteMessage(client, &m) != 1) break;
        }
        // The owner ends the connection's window when the connection ends.
        close(owner);
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (*it == client) {
                open_.erase(it);
                break;
            }
        close(client);
    }

    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> links_;
    std::vector<int> open_;
    std::vector<Seen> seen_;
};

// The graphics configuration of the presets: a client block of the smallest
// size. Written before the owner starts.
inline void writePresetConfiguration() {
    mkdir("/TUVO/etc", 0755);
    FILE* f = fopen("/TUVO/etc/qvgfx.conf", "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "[Option]\nCLIENT_MEMORY_SIZE=2097152\n");
    fclose(f);
}

}  // namespace wintest

#endif
