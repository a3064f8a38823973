// The command line of quvcrypt and the journalled transformation of a package.
#include "journal.h"
#include "package.h"
#include "io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#ifndef QUVCRYPT_DEFAULT_KEY
#error "QUVCRYPT_DEFAULT_KEY is set by the build (CMake cache variable of the same name)"
#endif

extern "C" const char DefaultEncKey[] = QUVCRYPT_DEFAULT_KEY;

namespace quvcrypt {
namespace {

enum Exit { kDone = 0, kFailed = 1, kTooLong = 2 };

struct Args {
    char path[QUVCRYPT_MAX_ARG + 1];
    char mode[QUVCRYPT_MAX_ARG + 1];
    char key[QUVCRYPT_MAX_ARG + 1];
    bool encrypt;
};

// False for the command lines that end the program at once without output.
bool parse(int argc, char **argv, Args &a) {
    const char *path, *mode = "decrypt-nokey", *key = DefaultEncKey;
    if (argc == 2) {
        path = argv[1];
    } else if (argc == 3) {
        mode = argv[1];
        path = argv[2];
        if (strcmp(mode, "encrypt-nokey") != 0 && strcmp(mode, "decrypt-nokey") != 0) return false;
    } else if (argc == 4) {
        mode = argv[1];
        path = argv[2];
        key = argv[3];
        if (strcmp(mode, "encrypt") != 0 && strcmp(mode, "decrypt") != 0) return false;
    } else {
        return false;
    }
    snprintf(a.path, sizeof a.path, "%s", path);
    snprintf(a.mode, sizeof a.mode, "%s", mode);
    snprintf(a.key, sizeof a.key, "%s", key);
    a.encrypt = strncmp(a.mode, "encrypt", 7) == 0;
    return true;
}

void report(const char *what, const char *path, int err) {
    printf("There is a Error during %s %s, %s\n", what, path, strerror(err));
}

// Puts the file back as the journal holds it after a failed step.
int undo(const char *path, const Journal &j) {
    int err = errno;
    if (!journal_apply(path, j) || !journal_remove(path))
        report("restore of", path, errno);
    errno = err;
    return kFailed;
}

// Holds an exclusive lock on the package while it lives, so that two runs on
// one file never work on it, or on its journal, at the same time. The lock
// is on the package itself (it follows the file under any name) and goes
// with the process, however it ends.
class PackageLock {
  public:
    // Opened and closed outside the traced file operations: every one of
    // those happens under the lock.
    explicit PackageLock(const char *path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno == EWOULDBLOCK) {
            printf("Waiting for another run on %s to finish\n", path);
            fflush(stdout);
            int rc;
            while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            held_ = rc == 0;
        }
    }
    ~PackageLock() {
        if (fd_ >= 0) close(fd_);
    }
    PackageLock(const PackageLock &) = delete;
    PackageLock &operator=(const PackageLock &) = delete;
    bool opened() const { return fd_ >= 0; }
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

int transform(const Args &a) {
    const char *path = a.path;
    PackageLock lock(path);
    if (!lock.held()) {
        report(lock.opened() ? "lock of" : "open", path, errno);
        return kFailed;
    }
    std::string why;
    if (journal_recover(path, &why) == Recovery::Failed) {
        std::string journal = journal_path(path);
        if (why.empty())
            report("recovery from", journal.c_str(), errno);
        else
            printf("There is a Error during recovery from %s, %s; %s and %s are left as they "
                   "are\n",
                   journal.c_str(), why.c_str(), path, journal.c_str());
        return kFailed;
    }

    SignCheck check = check_sign(path, a.key);
    if (check.state == SignCheck::OpenFailed) {
        report("open", path, check.error);
        return kFailed;
    }
    if (check.state == SignCheck::Failed) {
        report("sign check of", path, check.error);
        return kFailed;
    }
    int64_t p = check.result();
    // Enciphering a signed file or deciphering an unsigned one changes nothing.
    // Deciphering says so: under a wrong key a package also looks unsigned,
    // and would otherwise stay enciphered without a word. The status stays
    // that of a run with nothing to do, which patchunpack relies on.
    if (a.encrypt && p > 0) return kDone;
    if (!a.encrypt && p == 0) {
        printf("No sign block found in %s under this key: nothing was changed\n", path);
        return kDone;
    }

    Journal j;
    std::vector<SectorBytes> after;
    for (int32_t n : EncSectorTable) {
        int64_t start = static_cast<int64_t>(n) * kSector;
        if (p > 0 && start <= p && p < start + kSector) {
            printf("Skip descrypt/encrypt a Sector, sigpos: %lld, start: %lld, end: %lld \n",
                   static_cast<long long>(p), static_cast<long long>(start),
                   static_cast<long long>(start + kSector));
            continue;
        }
        Journal::Sector s{start, {}, {}, {}};
        SectorStatus st = read_sector(path, s.bytes.data(), n);
        if (st == SectorStatus::Failed) return kFailed;
        if (st == SectorStatus::Ok) {
            j.sectors.push_back(s);
            after.push_back(s.bytes);
            if (a.encrypt)
                des_encrypt_xdmauth(a.key, after.back().data(), kSector);
            else
                des_decrypt_xdmauth(a.key, after.back().data(), kSector);
        }
    }
    bool remove_sign = !a.encrypt && p > 0;
    bool add = a.encrypt && p == 0;
    if (j.sectors.empty() && !remove_sign && !add) return kDone;

    if (!journal_capture(path, j)) {
        report("journal of", path, errno);
        return kFailed;
    }
    std::vector<unsigned char> sign;
    if (add) sign = sign_block(a.key);
    journal_seal(j, after, remove_sign ? p : j.size_before + static_cast<int64_t>(sign.size()),
                 sign);
    if (!journal_write(path, j)) {
        report("journal of", path, errno);
        return kFailed;
    }
    for (size_t i = 0; i < j.sectors.size(); ++i) {
        if (write_sector(path, after[i].data(),
                         static_cast<int32_t>(j.sectors[i].offset / kSector)) != SectorStatus::Ok)
            return undo(path, j);
    }
    if (remove_sign && !truncate_file(path, p)) {
        report("truncate of", path, errno);
        return undo(path, j);
    }
    if (add && !add_sign(path, a.key)) {
        report("sign of", path, errno);
        return undo(path, j);
    }
    int fd = open_file(path, O_RDWR);
    bool synced = fd >= 0 && sync_fd(fd);
    int err = errno;
    close_fd(fd);
    if (!synced || !unlink_file(journal_path(path))) {
        report("sync of", path, synced ? errno : err);
        return undo(path, j);
    }
    // Should this last sync be lost in a crash, the next run finds the journal
    // and undoes the work before doing what it is asked: still a whole file.
    sync_dir_of(journal_path(path));
    return kDone;
}

int run(int argc, char **argv) {
    if (argc >= 2 && argc <= 4) {
        for (int i = 1; i < argc; ++i) {
            size_t len = strlen(argv[i]);
            if (len > QUVCRYPT_MAX_ARG) {
                printf("Argument %d is %zu bytes long, longer than %d: refused\n", i, len,
                       QUVCRYPT_MAX_ARG);
                return kTooLong;
            }
        }
    }
    Args a;
    if (!parse(argc, argv, a)) return kDone;
    // The journal's names add to the file's name: refuse a name they would
    // push past the folder's limit before anything is touched.
    const char *slash = strrchr(a.path, '/');
    size_t name = strlen(slash ? slash + 1 : a.path), limit = journal_name_limit(a.path);
    if (name > limit) {
        printf("The file name of %s is %zu bytes long, longer than the %zu its journal leaves: "
               "refused\n",
               a.path, name, limit);
        return kTooLong;
    }
    return transform(a);
}

} // namespace
} // namespace quvcrypt

extern "C" int quvcrypt_main(int argc, char **argv) {
    int rc = quvcrypt::run(argc, argv);
    fflush(stdout);
    return rc;
}
