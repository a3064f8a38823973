// quvcrypt: random packages, leftover journals (made by an interrupted run,
// then possibly damaged, or random bytes) and a run in a random mode. The
// same state is built twice, in two folders: one run goes through
// uninterrupted; the other is interrupted by an injected fault and then run
// again cleanly, and must end with the same file, journal and status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quvcrypt.h"

namespace {

struct Plan {
    std::string package;
    // A run cut short by a sticky fault before the main run (its leftovers).
    bool interruptedBefore = false;
    int beforeMode = 0;
    long beforeAfter = 0;
    int beforeKinds = 0;
    // Damage to the journal: bytes overwritten at offsets, or a random journal.
    std::vector<std::pair<uint16_t, uint8_t>> damage;
    bool randomJournal = false;
    std::string journalBytes;
    bool leftoverTemp = false;
    int mode = 0;
    std::string key;
    // The fault of the interrupted run.
    int kinds = 0;
    long after = 0;
    bool sticky = false;
};

const size_t kIdentityStart = 8, kIdentityEnd = 24, kJournalDigest = 32;

const std::string kKeys[] = {"ubmozq7", "", "k", "12345678", std::string(256, 'x')};

int runTool(const std::string &path, int mode, const std::string &key) {
    std::string file = path;
    std::vector<std::string> args = {"quvcrypt"};
    switch (mode) {
    case 0: args.insert(args.end(), {"encrypt", file, key}); break;
    case 1: args.insert(args.end(), {"decrypt", file, key}); break;
    case 2: args.insert(args.end(), {"encrypt-nokey", file}); break;
    case 3: args.insert(args.end(), {"decrypt-nokey", file}); break;
    case 4: args.insert(args.end(), {file}); break;
    default: args.insert(args.end(), {"bogus", file, key}); break;
    }
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(NULL);
    return quvcrypt_main((int)args.size(), argv.data());
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string contents(const std::string &path) {
    std::string bytes;
    return fuzz::read_file(path, &bytes) ? bytes : std::string("<none>");
}

// Builds the plan's starting state in a fresh folder; returns the package path.
std::string build(const Plan &p, const std::string &dir) {
    mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/pkg";
    const std::string journal = path + ".qvjournal";
    unlink(journal.c_str());
    unlink((journal + ".tmp").c_str());
    FUZZ_CHECK(fuzz::write_file(path, p.package));
    if (p.interruptedBefore) {
        quvcrypt_set_fault(p.beforeKinds, p.beforeAfter, 1);
        runTool(path, p.beforeMode, kKeys[0]);
        quvcrypt_set_fault(0, -1, 0);
    }
    if (p.randomJournal) {
        FUZZ_CHECK(fuzz::write_file(journal, p.journalBytes));
    } else if (!p.damage.empty() && exists(journal)) {
        std::string bytes = contents(journal);
        for (const auto &d : p.damage) {
            if (bytes.empty()) {
                continue;
            }
            // Bytes 8 to 23 name the package (device and inode), and the last
            // 32 are a digest over them: both differ between the two folders,
            // so one value written there could leave one folder's journal
            // whole and damage the other's. The rest is alike in both.
            size_t at = d.first % bytes.size();
            bool differs = (at >= kIdentityStart && at < kIdentityEnd) ||
                           at + kJournalDigest >= bytes.size();
            if (!differs) {
                bytes[at] = (char)d.second;
            }
        }
        FUZZ_CHECK(fuzz::write_file(journal, bytes));
    }
    if (p.leftoverTemp) {
        FUZZ_CHECK(fuzz::write_file(journal + ".tmp", "partial"));
    }
    return path;
}

// The journal names its package (device and inode), so journals of the two
// folders differ in bytes: what must agree is whether one was left.
struct Outcome {
    int status;
    std::string file;
    bool journal;
    bool operator==(const Outcome &o) const {
        return status == o.status && file == o.file && journal == o.journal;
    }
};

Outcome outcome(int status, const std::string &path) {
    return Outcome{status, contents(path), exists(path + ".qvjournal")};
}

int run(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    Plan p;
    // Packages span the sectors the tool transforms (up to sector 23) and
    // more, from a pattern of the input's bytes.
    size_t length = (size_t)in.range(0, 14000);
    std::string pattern = in.piece(64);
    int signedPick = in.range(0, 3);
    p.interruptedBefore = in.range(0, 2) == 0;
    p.beforeMode = in.range(0, 4);
    p.beforeAfter = in.range(0, 40);
    p.beforeKinds = in.range(1, 7);
    for (int i = 0, n = in.range(0, 3); i < n; i++) {
        p.damage.push_back({in.u16(), in.u8()});
    }
    p.randomJournal = in.range(0, 7) == 0;
    if (p.randomJournal) {
        p.journalBytes = in.piece(200);
    }
    p.leftoverTemp = in.range(0, 7) == 0;
    p.mode = in.range(0, 5);
    p.key = in.range(0, 3) ? kKeys[in.range(0, 4)] : in.piece(12);
    p.key.erase(std::remove(p.key.begin(), p.key.end(), '\0'), p.key.end());
    p.kinds = in.range(1, 7);
    p.after = in.range(0, 60);
    p.sticky = in.flag();
    for (size_t i = 0; i < length; i++) {
        p.package.push_back(pattern.empty() ? (char)(i * 31) : (char)(pattern[i % pattern.size()] + i / pattern.size()));
    }

    const std::string base = fuzz::temp_dir();
    if (signedPick == 0) {
        // A package enciphered under the default key, as the box receives it.
        std::string path = base + "/prep";
        FUZZ_CHECK(fuzz::write_file(path, p.package));
        runTool(path, 2, "");
        p.package = contents(path);
        unlink(path.c_str());
    }

    // Uninterrupted.
    std::string a = build(p, base + "/a");
    Outcome straight = outcome(runTool(a, p.mode, p.key), a);

    // Interrupted, then run again.
    std::string b = build(p, base + "/b");
    quvcrypt_set_fault(p.kinds, p.after, p.sticky);
    int status = runTool(b, p.mode, p.key);
    bool fired = quvcrypt_fault_fired() != 0;
    quvcrypt_set_fault(0, -1, 0);
    const int first = status;
    if (fired) {
        // A fault in the last step, the folder's sync after the journal has
        // gone, does not fail the run: the file is whole by then.
        FUZZ_CHECK(status == 0 || status == 1);
        status = runTool(b, p.mode, p.key);
    }
    Outcome again = outcome(status, b);
    if (!(again == straight)) {
        fprintf(stderr, "status %d and %d, file %zu and %zu bytes, journal %s and %s\n",
                straight.status, again.status, straight.file.size(), again.file.size(),
                straight.journal ? "kept" : "none", again.journal ? "kept" : "none");
        fprintf(stderr,
                "package %zu bytes, mode %d, earlier run %d (mode %d, fault %d after %ld), "
                "random journal %d, %zu damages, leftover %d; fault %d after %ld%s: %s, "
                "first status %d\n",
                p.package.size(), p.mode, p.interruptedBefore, p.beforeMode, p.beforeKinds,
                p.beforeAfter, p.randomJournal, p.damage.size(), p.leftoverTemp, p.kinds,
                p.after, p.sticky ? " sticky" : "", fired ? "fired" : "not fired", first);
        FUZZ_CHECK(false);
    }
    // What the journals kept must also lead both folders to the same next run.
    if (straight.journal) {
        Outcome nextA = outcome(runTool(a, p.mode, p.key), a);
        Outcome nextB = outcome(runTool(b, p.mode, p.key), b);
        FUZZ_CHECK(nextA == nextB);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The tool reports on standard output; the fuzzer's own output is on
    // standard error.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return run(data, size); }
