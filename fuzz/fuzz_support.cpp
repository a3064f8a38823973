/*
 * Implements the private temporary folder and the whole-file read and write helpers that the
 * header declares. temp_dir makes the folder on its first call and registers an exit hook that
 * deletes the whole tree. write_file and read_file loop until every byte has moved, retrying after
 * a signal interrupts a call. read_file leaves the caller's string untouched when the file cannot
 * be opened.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cerrno>

namespace fuzz {

namespace {

std::string make_temp_dir() {
    // Memory-backed when possible: the targets write and sync files per input.
    const char *base = getenv("TMPDIR");
    if (base == NULL || base[0] == '\0') {
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    }
    std::string pattern = std::string(base) + "/qvfuzz.XXXXXX";
    // mkdtemp replaces the six X's inside the string's own buffer, so the returned string is the
    // real folder name; the run aborts because no target can work without it.
    if (mkdtemp(&pattern[0]) == NULL) {
        perror("mkdtemp");
        abort();
    }
    return pattern;
}

// A heap copy that is never freed: dir finishes initializing only after atexit is called, so dir
// is destroyed before remove_temp_dir runs, and this copy is still valid then.
std::string *dir_to_remove;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    // Failures are ignored; returning 0 keeps the walk going.
    remove(path);
    return 0;
}

void remove_temp_dir() {
    // FTW_DEPTH visits a folder's entries before the folder itself, so each folder is empty when
    // it is removed; FTW_PHYS removes links without following them.
    nftw(dir_to_remove->c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace

const std::string &temp_dir() {
    static std::string dir = [] {
        std::string d = make_temp_dir();
        dir_to_remove = new std::string(d);
        atexit(remove_temp_dir);
        return d;
    }();
    return dir;
}

bool write_file(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 counts as a failure, so the loop cannot spin forever.
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += (size_t)n;
    }
    // Errors reported by close count as a failed write.
    return close(fd) == 0;
}

bool read_file(const std::string &path, std::string *bytes) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    bytes->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        bytes->append(buf, (size_t)n);
    }
    close(fd);
    return true;
}

} // namespace fuzz
