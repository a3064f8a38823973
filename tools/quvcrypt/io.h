// File operations of quvcrypt: 64-bit offsets, whole transfers, and the
// fault-injection point every operation passes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quvcrypt {

// Each returns false (or -1) with errno set when the operation fails.
int open_file(const char *path, int flags, int mode = 0);
bool seek_to(int fd, int64_t offset);
// Bytes read (fewer than len only at the end of the file), or -1.
int64_t read_full(int fd, void *buf, size_t len);
bool write_full(int fd, const void *buf, size_t len);
bool truncate_to(int fd, int64_t size);
bool sync_fd(int fd);
bool sync_dir_of(const std::string &path);
bool rename_file(const std::string &from, const std::string &to);
bool unlink_file(const std::string &path);
void close_fd(int fd);
// The size of an open file, or -1.
int64_t file_size(int fd);

// For tests: while a trace is set, every file operation that succeeds is
// recorded in it, so a test can check the order in which bytes become durable.
struct IoEvent {
    enum Kind { Open, Write, Truncate, Sync, SyncDir, Rename, Unlink, Close } kind;
    int fd;           // Open, Write, Truncate, Sync, Close
    std::string path; // Open, SyncDir (the directory), Rename (from), Unlink
    std::string to;   // Rename
};
void set_io_trace(std::vector<IoEvent> *trace);
// For tests: called after every file operation that succeeds, so a test can
// look at the files at each step of a run.
void set_io_hook(std::function<void(const IoEvent &)> hook);

} // namespace quvcrypt
