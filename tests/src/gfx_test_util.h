// Helpers shared by the graphics core's tests: files at fixed paths, captured
// log text, reading chip memory back and starting other programs.
#ifndef GFX_TEST_UTIL_H
#define GFX_TEST_UTIL_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rua.h"

namespace gfxtest {

inline void writeFile(const std::string& path, const std::string& text)
{
    std::string dir = path.substr(0, path.rfind('/'));
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0755);
    FILE* f = fopen(path.c_str(), "w");
    if (f) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

inline bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A captured log without the line the socket server's accept thread prints
// on standard error when it first runs, which may fall into any capture made
// soon after start-up: the line is none of the captured calls'.
inline std::string withoutServerStart(const std::string& log)
{
    const std::string banner = "QVGfxServer::runSvrThreadWrapper pid=";
    size_t at = log.find(banner);
    if (at == std::string::npos)
        return log;
    size_t end = log.find('\n', at);
    return log.substr(0, at) + (end == std::string::npos ? "" : log.substr(end + 1));
}

// Copies chip memory out through a mapping of this process.
inline std::vector<unsigned char> readChip(RUA* rua, uint32_t address, uint32_t size)
{
    std::vector<unsigned char> bytes;
    uint8_t* p = RUAMap(rua, address, size);
    if (p) {
        bytes.assign(p, p + size);
        RUAUnMap(rua, p, size);
    }
    return bytes;
}

// Names a parameterised case after its table row's name field.
struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        return info.param.name;
    }
};

// Argument words as a program receives them: modifiable, NULL-terminated.
class Words {
public:
    explicit Words(std::vector<const char*> words) : copies_(words.begin(), words.end())
    {
        for (auto& w : copies_)
            argv_.push_back(&w[0]);
        argv_.push_back(nullptr);
    }
    int argc() const { return int(copies_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> copies_;
    std::vector<char*> argv_;
};

// What is written to standard error from its construction until text():
// this process's log and that of the children it starts meanwhile. A file,
// so that no flood of lines can block a writer.
class StderrCapture {
public:
    StderrCapture() : file_(tmpfile())
    {
        fflush(stderr);
        saved_ = dup(2);
        if (file_)
            dup2(fileno(file_), 2);
    }
    ~StderrCapture() { text(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture, leaving no descriptor of its own, and returns
    // everything written.
    std::string text()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        if (file_) {
            rewind(file_);
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;)
                text_.append(buf, n);
            fclose(file_);
            file_ = nullptr;
        }
        return text_;
    }

private:
    FILE* file_;
    int saved_ = -1;
    std::string text_;
};

// Runs the program args[0] with args; where out and in are given, with a pipe
// from its standard output (*out) and one to its standard input (*in). Its
// pid, or -1.
inline pid_t spawnPiped(std::vector<std::string> args, int* out = nullptr, int* in = nullptr)
{
    // Close-on-exec: a program started later must not hold this one's
    // pipes open (its input would never end).
    int o[2] = {-1, -1}, i[2] = {-1, -1};
    if ((out && pipe2(o, O_CLOEXEC) != 0) || (in && pipe2(i, O_CLOEXEC) != 0))
        return -1;
    // Made before the fork: the child of this many-threaded process may not
    // allocate (a lock another thread held at the fork stays taken).
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (out)
            dup2(o[1], 1);
        if (in)
            dup2(i[0], 0);
        for (int fd : {o[0], o[1], i[0], i[1]})
            if (fd >= 0)
                close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out) {
        close(o[1]);
        *out = o[0];
    }
    if (in) {
        close(i[0]);
        *in = i[1];
    }
    return pid;
}

} // namespace gfxtest

#endif
