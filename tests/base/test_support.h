// Helpers shared by the libbasis tests: captured log lines and a scratch
// directory that is removed afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basis.h"

// Collects every log line through the handler for the life of the object.
class LogCapture {
  public:
    explicit LogCapture(int level = 0) : old_level_(g_debug_get_level()) {
        g_debug_set_level2(level);
        g_debug_set_handler(&LogCapture::handler, this);
    }
    ~LogCapture() {
        g_debug_set_handler(NULL, NULL);
        g_debug_set_level2(old_level_);
    }
    const std::vector<std::string> &lines() const { return lines_; }
    bool contains(const std::string &text) const {
        for (const std::string &line : lines_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void clear() { lines_.clear(); }

  private:
    static int handler(const char *line, void *data) {
        static_cast<LogCapture *>(data)->lines_.push_back(line);
        return 7;
    }
    int old_level_;
    std::vector<std::string> lines_;
};

// A fresh directory under the temporary directory.
class ScratchDir {
  public:
    ScratchDir() {
        const char *base = getenv("TMPDIR");
        path_ = std::string(base != NULL ? base : "/tmp") + "/basis.XXXXXX";
        if (mkdtemp(&path_[0]) == NULL) {
            ADD_FAILURE() << "mkdtemp failed";
        }
    }
    ~ScratchDir() {
        std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << path_;
        }
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// True inside the private mount namespace of scripts/isolate, where a test
// may mount over its own scratch folders without touching the machine's.
inline bool private_mounts() {
    const char *isolated = getenv("QV_ISOLATED");
    return isolated != NULL && strcmp(isolated, "1") == 0;
}

// The threads of this process, -1 when they cannot be counted.
inline int thread_count() {
    int n = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir == NULL) {
        return -1;
    }
    while (struct dirent *e = readdir(dir)) {
        n += e->d_name[0] != '.';
    }
    closedir(dir);
    return n;
}

// Waits (up to 20 s) until the process has at most `count` threads: a
// detached thread that has done its work may still be on its way out.
inline bool threads_drop_to(int count) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (thread_count() > count) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whole contents of a file, or "<missing>".
inline std::string read_text(const std::string &path) {
    int64_t len = 0;
    char *buf = g_file_read_buf(path.c_str(), &len);
    if (buf == NULL) {
        return "<missing>";
    }
    std::string text(buf, (size_t)len);
    free(buf);
    return text;
}

inline void write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// A child process that holds a whole-file lock of the given type on path
// from construction (which returns once the lock is held) to destruction.
class LockHolder {
  public:
    LockHolder(const std::string &path, short type) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(release_[1]);
            close(ready[0]);
            int fd = open(path.c_str(), O_RDWR);
            struct flock lock = {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) {
                _exit(2);
            }
            char c;
            while (read(release_[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char ok = 'n';
        if (read(ready[0], &ok, 1) != 1 || ok != 'y') {
            ADD_FAILURE() << "child could not lock " << path;
        }
        close(ready[0]);
    }
    ~LockHolder() {
        close(release_[1]);
        int status;
        waitpid(child_, &status, 0);
    }

  private:
    pid_t child_ = -1;
    int release_[2] = {-1, -1};
};
