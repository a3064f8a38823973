/*
 * Wraps POSIX file calls so each retries on EINTR and moves whole buffers. Seeks, reads, writes,
 * truncates, syncs, renames and unlinks first pass through inject, which a test arms with
 * quvcrypt_set_fault to fail one kind of call with EIO after a count of successes. Successful
 * opens, writes, truncates, syncs, renames, unlinks and closes are reported to the optional trace
 * vector and hook. The fault state, trace and hook are process-wide globals shared by every call.
 */
#include "io.h"
#include "quvcrypt.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// kinds is a mask of QUVCRYPT_FAULT_* bits. fired stays set once the fault has gone off, and
// sticky makes every later call of those kinds fail too.
struct Fault {
    int kinds = 0;
    long remaining = -1; // successful operations left before the fault; -1 off
    bool sticky = false;
    bool fired = false;
};
Fault g_fault;
std::vector<quvcrypt::IoEvent> *g_trace = nullptr;
std::function<void(const quvcrypt::IoEvent &)> g_hook;

void trace(quvcrypt::IoEvent::Kind kind, int fd, const std::string &path = {},
           const std::string &to = {}) {
    if (!g_trace && !g_hook) return;
    quvcrypt::IoEvent e{kind, fd, path, to};
    if (g_hook) g_hook(e);
    if (g_trace) g_trace->push_back(std::move(e));
}

// True when the operation of this kind is to fail now.
bool inject(int kind) {
    // Example: after 2 lets two matching calls through, counting remaining down to 0, and the
    // third fails. With sticky off, later calls succeed again.
    if (!(g_fault.kinds & kind) || g_fault.remaining < 0) return false;
    if (g_fault.fired) {
        if (!g_fault.sticky) return false;
        errno = EIO;
        return true;
    }
    if (g_fault.remaining > 0) {
        --g_fault.remaining;
        return false;
    }
    g_fault.fired = true;
    errno = EIO;
    return true;
}

} // namespace

// A negative after disarms the fault. Resetting to a fresh Fault also clears fired.
extern "C" void quvcrypt_set_fault(int kinds, long after, int sticky) {
    g_fault = Fault{};
    g_fault.kinds = kinds;
    g_fault.remaining = after < 0 ? -1 : after;
    g_fault.sticky = sticky != 0;
}

extern "C" int quvcrypt_fault_fired(void) { return g_fault.fired ? 1 : 0; }

namespace quvcrypt {

void set_io_trace(std::vector<IoEvent> *t) { g_trace = t; }
void set_io_hook(std::function<void(const IoEvent &)> hook) { g_hook = std::move(hook); }

int open_file(const char *path, int flags, int mode) {
    int fd;
    do {
        // O_CLOEXEC is always added, so descriptors are not inherited by programs started through
        // exec.
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) trace(IoEvent::Open, fd, path);
    return fd;
}

bool seek_to(int fd, int64_t offset) {
    if (inject(QUVCRYPT_FAULT_SEEK)) return false;
    // A negative offset is refused with EINVAL instead of being passed to lseek.
    if (offset < 0) {
        errno = EINVAL;
        return false;
    }
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t read_full(int fd, void *buf, size_t len) {
    if (inject(QUVCRYPT_FAULT_READ)) return -1;
    size_t done = 0;
    while (done < len) {
        ssize_t n = read(fd, static_cast<char *>(buf) + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file stops the loop, so a short count means the file ended, not that an error
        // occurred.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool write_full(int fd, const void *buf, size_t len) {
    if (inject(QUVCRYPT_FAULT_WRITE)) return false;
    // Recorded before the bytes go out: a write that fails half way changes the file too.
    trace(IoEvent::Write, fd);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that moves zero bytes would loop forever, so it is reported as ENOSPC.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool truncate_to(int fd, int64_t size) {
    if (inject(QUVCRYPT_FAULT_WRITE)) return false;
    trace(IoEvent::Truncate, fd);
    int rc;
    do {
        rc = ftruncate(fd, static_cast<off_t>(size));
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool sync_fd(int fd) {
    if (inject(QUVCRYPT_FAULT_WRITE)) return false;
    if (fsync(fd) != 0) return false;
    trace(IoEvent::Sync, fd);
    return true;
}

bool sync_dir_of(const std::string &path) {
    if (inject(QUVCRYPT_FAULT_WRITE)) return false;
    std::string::size_type slash = path.find_last_of('/');
    // A bare name gives the working directory and a name directly under the root gives "/": "/a"
    // gives "/", "a/b" gives "a".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open_file(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int rc = fsync(fd);
    // errno is saved because close may change it before the check below.
    int saved = errno;
    close(fd);
    // Some file systems cannot sync a directory; nothing is lost by that.
    if (rc != 0 && saved != EINVAL && saved != ENOTSUP) {
        errno = saved;
        return false;
    }
    trace(IoEvent::SyncDir, -1, dir);
    return true;
}

bool rename_file(const std::string &from, const std::string &to) {
    if (inject(QUVCRYPT_FAULT_WRITE)) return false;
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    trace(IoEvent::Rename, -1, from, to);
    return true;
}

bool unlink_file(const std::string &path) {
    if (inject(QUVCRYPT_FAULT_WRITE)) return false;
    if (unlink(path.c_str()) != 0) return false;
    trace(IoEvent::Unlink, -1, path);
    return true;
}

void close_fd(int fd) {
    if (fd < 0) return;
    close(fd);
    // Close is traced whatever close returns.
    trace(IoEvent::Close, fd);
}

int64_t file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

} // namespace quvcrypt
