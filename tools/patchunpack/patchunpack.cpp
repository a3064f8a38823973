// patchunpack: deciphers the four archives of a patch with quvcrypt and
// unpacks its script archive, logging its progress to the patch log.
//
// Commands run directly (fork and exec of the program with its arguments),
// never through a shell, and the log is appended to here.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kPatchDir[] = "/DATA/swpatch/patch";
const char kPatchLog[] = "/DATA/.patchlog";
// Relative to the patch directory: the patch brings its own quvcrypt.
const char kQuvcrypt[] = "bin/quvcrypt.mips";
const char *const kArchives[] = {"DATA.tgz", "TUVO.tgz", "DISK2.tgz", "script.tgz"};
const char kScriptArchive[] = "script.tgz";
const char kTar[] = "/bin/tar";

void log_line(const std::string &text) {
    int fd = open(kPatchLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Runs argv[0] with its arguments and waits for it: true when it ran and
// exited with status 0. Output goes wherever ours goes.
bool run(const char *const argv[]) {
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "patchunpack: cannot start %s: %s\n", argv[0], strerror(errno));
        return false;
    }
    if (pid == 0) {
        execv(argv[0], const_cast<char *const *>(argv));
        fprintf(stderr, "patchunpack: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Deciphers each archive in place with the default key; an archive that is
// not enciphered is left as it is by quvcrypt, which exits 0. Returns the
// archive that quvcrypt failed on (or could not be run for), or NULL: a patch
// with one archive left enciphered or damaged must not go on to its scripts.
const char *mk_quvpatch() {
    for (const char *archive : kArchives) {
        const char *argv[] = {kQuvcrypt, archive, nullptr};
        if (!run(argv)) return archive;
    }
    return nullptr;
}

} // namespace

int main() {
    // Anywhere else the archives and the unpacked scripts would land in
    // whatever directory we were started from.
    if (chdir(kPatchDir) != 0) {
        log_line(std::string("Cannot enter ") + kPatchDir + ": " + strerror(errno));
        return 1;
    }
    log_line("Decrypt");
    if (const char *failed = mk_quvpatch()) {
        log_line(std::string("Decrypt ") + failed + " failed");
        return 1;
    }
    log_line(std::string("Untar ") + kScriptArchive);
    const char *tar[] = {kTar, "-xzf", kScriptArchive, nullptr};
    if (!run(tar)) {
        log_line(std::string("Untar ") + kScriptArchive + " failed");
        return 1;
    }
    return 0;
}
