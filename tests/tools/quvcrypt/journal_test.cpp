// Failures and interruptions at every step leave a package that is either
// untouched or whole, never half transformed.
#include "io.h"
#include "journal.h"
#include "pkg_files.h"
#include "run_quvcrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pkgtest;

namespace {

const char *const kKey = "journal";

struct FaultCase {
    const char *name;
    bool encrypt;
    size_t size; // of the plain file
    int kinds;
    // The messages that end the output of a run failing at some step, with
    // "F" for the package's path; together they cover every step.
    std::vector<std::string> last_messages;
};

std::string Name(const testing::TestParamInfo<FaultCase> &info) { return info.param.name; }
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// Replays a trace of file operations under the rule that a crash keeps only
// synced bytes and synced directory entries, and names every operation after
// which a crash could leave the package changed with no whole journal beside
// it, or the journal gone while the package's new bytes are not yet on disk.
class DiskModel {
  public:
    DiskModel(const std::string &pkg, bool journal_on_disk)
        : pkg_(pkg), journal_(pkg + ".qvjournal"),
          dir_(std::filesystem::path(pkg).parent_path().string()),
          journal_named_(journal_on_disk), journal_durable_(journal_on_disk) {}

    std::vector<std::string> unsafe_steps(const std::vector<::quvcrypt::IoEvent> &trace) {
        using E = ::quvcrypt::IoEvent;
        std::vector<std::string> unsafe;
        for (size_t i = 0; i < trace.size(); ++i) {
            const E &e = trace[i];
            std::string at = "operation " + std::to_string(i) + ": ";
            switch (e.kind) {
            case E::Open: open_[e.fd] = e.path; break;
            case E::Close: open_.erase(e.fd); break;
            case E::Write:
            case E::Truncate:
                if (open_[e.fd] == pkg_ && !journal_durable_)
                    unsafe.push_back(at + "package changed without a journal on disk");
                dirty_.insert(open_[e.fd]);
                break;
            case E::Sync: dirty_.erase(open_[e.fd]); break;
            case E::Rename:
                if (e.to == journal_) {
                    if (dirty_.count(e.path))
                        unsafe.push_back(at + "journal named before its bytes were synced");
                    journal_named_ = true;
                    journal_durable_ = false;
                }
                break;
            case E::SyncDir:
                if (e.path == dir_ && journal_named_) journal_durable_ = true;
                break;
            case E::Unlink:
                if (e.path == journal_) {
                    if (dirty_.count(pkg_))
                        unsafe.push_back(at + "journal removed before the package was synced");
                    journal_named_ = journal_durable_ = false;
                }
                break;
            }
        }
        return unsafe;
    }

  private:
    std::string pkg_, journal_, dir_;
    bool journal_named_, journal_durable_;
    std::map<int, std::string> open_;
    std::set<std::string> dirty_;
};

class FaultAtEachStep : public testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        const FaultCase &c = GetParam();
        plain_ = pattern(c.size, 3);
        write_file(pkg(), plain_);
        ASSERT_EQ(pkgtest::quvcrypt({"encrypt", pkg(), kKey}).status, 0);
        enciphered_ = read_file(pkg());
        ASSERT_NE(enciphered_, plain_);
    }
    void TearDown() override {
        quvcrypt_set_fault(0, -1, 0);
        ::quvcrypt::set_io_trace(nullptr);
    }

    std::string pkg() const { return dir_.file("pkg"); }
    const Bytes &before() const { return GetParam().encrypt ? plain_ : enciphered_; }
    const Bytes &after() const { return GetParam().encrypt ? enciphered_ : plain_; }
    // Every run of the tests below also checks the order of its operations.
    Outcome transform() {
        return run_in_order({GetParam().encrypt ? "encrypt" : "decrypt", pkg(), kKey});
    }
    Outcome run_in_order(const std::vector<std::string> &args) {
        DiskModel disk(pkg(), std::filesystem::exists(pkg() + ".qvjournal"));
        std::vector<::quvcrypt::IoEvent> trace;
        ::quvcrypt::set_io_trace(&trace);
        Outcome r = pkgtest::quvcrypt(args);
        ::quvcrypt::set_io_trace(nullptr);
        EXPECT_FALSE(trace.empty());
        EXPECT_EQ(disk.unsafe_steps(trace), std::vector<std::string>()) << args[0];
        return r;
    }
    // The transformation of `before()` with the fault after k operations.
    Outcome transform_with_fault(long k, bool sticky, bool *fired) {
        write_file(pkg(), before());
        quvcrypt_set_fault(GetParam().kinds, k, sticky);
        Outcome r = transform();
        *fired = quvcrypt_fault_fired() != 0;
        quvcrypt_set_fault(0, -1, 0);
        return r;
    }
    // Stops a run at each step in turn, k = 0, 1, ..., as a crash would, and
    // hands every run that the stop cut short to check, with its outcome.
    template <class Check> void each_crash(Check check) {
        for (long k = 0;; ++k) {
            SCOPED_TRACE(k);
            ASSERT_LT(k, 200) << "the fault never stopped firing";
            bool fired;
            Outcome r = transform_with_fault(k, true, &fired);
            if (!fired) return;
            check(k, r);
        }
    }
    std::string with_path(const std::string &m) const {
        std::string out = m;
        size_t at = out.find(" F,");
        if (at != std::string::npos) out.replace(at + 1, 1, pkg());
        return out;
    }
    // The last message of an output: its last line, or what follows the last
    // line end when the output does not end with one.
    static std::string last_message(const std::string &out) {
        size_t end = out.size();
        if (end > 0 && out[end - 1] == '\n') --end;
        size_t from = out.rfind('\n', end == 0 ? 0 : end - 1);
        // The seek messages have no line end of their own.
        size_t seek = out.rfind("there is a Error during Lseek");
        if (seek != std::string::npos && (from == std::string::npos || seek > from))
            return out.substr(seek);
        return out.substr(from == std::string::npos ? 0 : from + 1);
    }
    void expect_only_the_package() const {
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }

    TempDir dir_;
    Bytes plain_, enciphered_;
};

// The step that fails is reported and the file goes back to what it was.
TEST_P(FaultAtEachStep, FailedStepLeavesTheFileAsItWas) {
    std::set<std::string> expected, seen;
    for (const std::string &m : GetParam().last_messages)
        expected.insert(with_path(m));
    long finished_despite_fault = -1;
    for (long k = 0;; ++k) {
        SCOPED_TRACE(k);
        ASSERT_LT(k, 200) << "the fault never stopped firing";
        bool fired;
        Outcome r = transform_with_fault(k, false, &fired);
        if (r.status == 0) {
            // Only the last step, the sync of the directory after the journal
            // is gone, may fail without undoing the finished transformation.
            EXPECT_EQ(read_file(pkg()), after());
            if (fired) finished_despite_fault = k;
        } else {
            EXPECT_TRUE(fired);
            EXPECT_EQ(r.status, 1);
            // The failed step says what failed, last: putting the file back is silent.
            std::string last = last_message(r.out);
            EXPECT_TRUE(expected.count(last)) << r.out;
            seen.insert(last);
            EXPECT_EQ(read_file(pkg()), before());
        }
        expect_only_the_package();
        if (!fired) {
            EXPECT_TRUE(finished_despite_fault < 0 || finished_despite_fault == k - 1);
            break;
        }
    }
    EXPECT_EQ(seen, expected);
}

// A crash at any step: nothing more reaches the disk. The next run restores
// from the journal and then does its work on the original bytes.
TEST_P(FaultAtEachStep, InterruptedRunIsRecoveredByTheNext) {
    for (long k = 0;; ++k) {
        SCOPED_TRACE(k);
        ASSERT_LT(k, 200) << "the fault never stopped firing";
        bool fired;
        transform_with_fault(k, true, &fired);

        Outcome again = transform();
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(read_file(pkg()), after());
        expect_only_the_package();
        if (!fired) break;
    }
}

// A crash at any step of the run that recovers from an earlier crash: the run
// after it still recovers and then does its work on the original bytes.
TEST_P(FaultAtEachStep, InterruptedRecoveryIsRecoveredByTheNext) {
    // A crash stops the writes; the failed reads and seeks of the other cases
    // are covered by the test above and would only repeat it here, squared.
    // An end of the file inside a table sector is where an undo cut short can
    // leave a region half done; the long files end past the table and take the
    // same steps many times.
    const int32_t last = *std::max_element(EncSectorTable, EncSectorTable + QUVCRYPT_SECTOR_COUNT);
    if (GetParam().kinds != QUVCRYPT_FAULT_WRITE ||
        GetParam().size > static_cast<size_t>(last + 1) * QUVCRYPT_SECTOR_SIZE)
        GTEST_SKIP() << "crashes of the short files only";
    each_crash([&](long k, const Outcome &r) {
        if (r.status == 0) return; // finished all the same: nothing to recover
        for (long m = 0;; ++m) {
            SCOPED_TRACE(m);
            ASSERT_LT(m, 200) << "the fault never stopped firing";
            bool fired;
            if (m > 0) transform_with_fault(k, true, &fired);
            quvcrypt_set_fault(GetParam().kinds, m, 1);
            pkgtest::quvcrypt({GetParam().encrypt ? "encrypt" : "decrypt", pkg(), kKey});
            bool again = quvcrypt_fault_fired() != 0;
            quvcrypt_set_fault(0, -1, 0);

            Outcome last = transform();
            EXPECT_EQ(last.status, 0) << last.out;
            EXPECT_EQ(read_file(pkg()), after());
            expect_only_the_package();
            if (!again) break;
        }
    });
}

// After an interrupted run the opposite command also starts from the original.
TEST_P(FaultAtEachStep, InterruptedRunIsUndoneBeforeTheOppositeCommand) {
    each_crash([&](long, const Outcome &r) {
        // A crash in the very last sync leaves finished work: nothing to undo.
        if (r.status == 0) return;

        Outcome back = run_in_order({GetParam().encrypt ? "decrypt" : "encrypt", pkg(), kKey});
        EXPECT_EQ(back.status, 0) << back.out;
        // Deciphering what was never enciphered (and the reverse) does nothing.
        EXPECT_EQ(read_file(pkg()), before());
        expect_only_the_package();
    });
}

// What a refused recovery prints: the reason, and both files named.
std::string refused(const std::string &pkg, const std::string &why) {
    std::string j = pkg + ".qvjournal";
    return "There is a Error during recovery from " + j + ", " + why + "; " + pkg + " and " + j +
           " are left as they are\n";
}
const char kOtherFile[] = "the journal was written for another file of this name";
const char kOtherBytes[] = "the file is neither as the journal's run found it nor as it left it";

// A crash left a journal, and then the package was replaced: by a fresh
// download of the same package (a new file under the old name), or by other
// bytes written over it. The journal is not this file's: nothing is applied.
TEST_P(FaultAtEachStep, JournalIsNotAppliedToAReplacedFile) {
    if (GetParam().kinds == QUVCRYPT_FAULT_READ)
        GTEST_SKIP() << "no failed read leaves a journal: putting the file back reads nothing";
    const std::string journal = pkg() + ".qvjournal";
    bool seen = false;
    each_crash([&](long, const Outcome &) {
        if (!std::filesystem::exists(journal)) return;
        seen = true;
        const Bytes left = read_file(journal);
        struct Replacement {
            const char *name;
            Bytes bytes;
            bool new_file;
            const char *why;
        };
        const Replacement replacements[] = {
            {"written over, same size", pattern(before().size(), 99), false, kOtherBytes},
            {"written over, one block longer", pattern(before().size() + 512, 98), false,
             kOtherBytes},
            // Last: a new file stays new for the cases after it.
            {"fresh download", before(), true, kOtherFile},
        };
        for (const Replacement &r : replacements) {
            SCOPED_TRACE(r.name);
            if (r.new_file) {
                write_file(pkg() + ".part", r.bytes);
                std::filesystem::rename(pkg() + ".part", pkg());
            } else {
                write_file(pkg(), r.bytes);
            }
            Outcome o = pkgtest::quvcrypt({GetParam().encrypt ? "encrypt" : "decrypt", pkg(), kKey});
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, refused(pkg(), r.why));
            EXPECT_EQ(read_file(pkg()), r.bytes);
            EXPECT_EQ(read_file(journal), left);
        }
        std::filesystem::remove(journal);
    });
    EXPECT_TRUE(seen);
}

// A crash after the package was synced but before the journal's removal
// reached the disk brings the journal of a finished run back. The next run
// keeps the finished work, whatever it is asked to do; here it is asked for
// nothing (no sign under its key), so the file must stay as the run left it.
TEST_P(FaultAtEachStep, JournalOfAFinishedRunIsDroppedNotApplied) {
    if (!(GetParam().kinds & QUVCRYPT_FAULT_WRITE))
        GTEST_SKIP() << "only a stop at a write step falls between the two";
    const std::string journal = pkg() + ".qvjournal";
    bool seen = false;
    each_crash([&](long, const Outcome &) {
        if (!std::filesystem::exists(journal) || read_file(pkg()) != after()) return;
        seen = true;
        Outcome o = run_in_order({"decrypt", pkg(), "unsigned"});
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.out, pkgtest::no_sign_output(pkg()));
        EXPECT_EQ(read_file(pkg()), after());
        expect_only_the_package();
    });
    EXPECT_TRUE(seen);
}

const std::string kJournal = "There is a Error during journal of F, Input/output error\n";
const std::string kWrite = "There is a Error during Write\n";
const std::string kSign = "There is a Error during sign of F, Input/output error\n";
const std::string kTruncate = "There is a Error during truncate of F, Input/output error\n";
const std::string kSync = "There is a Error during sync of F, Input/output error\n";
const std::string kCheck = "There is a Error during sign check of F, Input/output error\n";
const std::string kRead = "There is a Error during Read\n";
const std::string kReadSeek = "there is a Error during Lseek cur";
const std::string kWriteSeek = "there is a Error during Lseek";

const FaultCase kFaultCases[] = {
    {"EncipherWrite", true, 20000, QUVCRYPT_FAULT_WRITE, {kJournal, kWrite, kSign, kSync}},
    {"DecipherWrite", false, 20000, QUVCRYPT_FAULT_WRITE, {kJournal, kWrite, kTruncate, kSync}},
    {"EncipherRead", true, 20000, QUVCRYPT_FAULT_READ, {kCheck, kRead, kJournal}},
    {"DecipherRead", false, 20000, QUVCRYPT_FAULT_READ, {kCheck, kRead, kJournal}},
    {"EncipherSeek", true, 20000, QUVCRYPT_FAULT_SEEK,
     {kCheck, kReadSeek, kJournal, kWriteSeek, kSign}},
    {"DecipherSeek", false, 20000, QUVCRYPT_FAULT_SEEK, {kCheck, kReadSeek, kJournal, kWriteSeek}},
    // The end of the file inside a table sector.
    {"EncipherStraddleWrite", true, 2600, QUVCRYPT_FAULT_WRITE, {kJournal, kWrite, kSign, kSync}},
    {"DecipherStraddleWrite", false, 2600, QUVCRYPT_FAULT_WRITE,
     {kJournal, kWrite, kTruncate, kSync}},
};
INSTANTIATE_TEST_SUITE_P(Steps, FaultAtEachStep, testing::ValuesIn(kFaultCases), Name);

TEST(Journal, DamagedJournalIsLeftForAPersonAndNothingIsTouched) {
    TempDir dir;
    std::string f = dir.file("pkg"), j = f + ".qvjournal";
    const Bytes plain = pattern(5000, 8);
    write_file(f, plain);
    const Bytes junk = pattern(700, 9);
    write_file(j, junk);
    Outcome r = pkgtest::quvcrypt({"encrypt", f, kKey});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("There is a Error during recovery from " + j, 0), 0u) << r.out;
    EXPECT_EQ(read_file(f), plain);
    EXPECT_EQ(read_file(j), junk);
}

TEST(Journal, UnfinishedTemporaryJournalIsDropped) {
    TempDir dir;
    std::string f = dir.file("pkg"), tmp = f + ".qvjournal.tmp";
    const Bytes plain = pattern(5000, 8), other = pattern(30, 1);
    write_file(dir.file("other"), other);
    // A leftover file, and a link that would send the journal elsewhere.
    for (bool link : {false, true}) {
        SCOPED_TRACE(link);
        write_file(f, plain);
        if (link)
            std::filesystem::create_symlink(dir.file("other"), tmp);
        else
            write_file(tmp, other);
        Outcome r = pkgtest::quvcrypt({"encrypt", f, kKey});
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
        EXPECT_EQ(read_file(dir.file("other")), other);
        EXPECT_EQ(pkgtest::quvcrypt({"decrypt", f, kKey}).status, 0);
        EXPECT_EQ(read_file(f), plain);
    }
}

// A file-size limit makes the file system refuse part of a write, as a full
// disk does: a real short write rather than an injected one.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit r = saved_;
        r.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_;
    void (*old_handler_)(int);
};

TEST(Journal, SignBlockThatDoesNotFitIsCutOffAgain) {
    TempDir dir;
    std::string f = dir.file("pkg");
    const Bytes plain = pattern(9000, 14);
    write_file(f, plain);
    {
        // Room for 200 bytes of the sign block only.
        FileSizeLimit limit(9200);
        EXPECT_EQ(AddQuvenaSign(f.c_str(), kKey), -1);
        EXPECT_EQ(read_file(f), plain);

        Outcome r = pkgtest::quvcrypt({"encrypt", f, kKey});
        EXPECT_EQ(r.status, 1);
        // Sector 23 lies beyond the end; the other nine are enciphered and put back.
        EXPECT_EQ(r.out, "There is a Error during Read\nThere is a Error during sign of " + f +
                             ", File too large\n");
        EXPECT_EQ(read_file(f), plain);
    }
    EXPECT_FALSE(std::filesystem::exists(f + ".qvjournal"));
    ASSERT_EQ(pkgtest::quvcrypt({"encrypt", f, kKey}).status, 0);
    const Bytes enciphered = read_file(f);

    // A truncation that fails is a failure of RemoveQuvenaSign, not "unsigned".
    quvcrypt_set_fault(QUVCRYPT_FAULT_WRITE, 0, 0);
    EXPECT_EQ(RemoveQuvenaSign(f.c_str(), kKey), -1);
    quvcrypt_set_fault(0, -1, 0);
    EXPECT_EQ(read_file(f), enciphered);
    EXPECT_EQ(RemoveQuvenaSign(f.c_str(), kKey), 1);
    EXPECT_EQ(read_file(f).size(), plain.size());
}

// The journal a crash leaves once the package has started to change.
Bytes journal_of_a_crash(const std::string &f, const Bytes &plain) {
    for (long k = 0; k < 200; ++k) {
        write_file(f, plain);
        quvcrypt_set_fault(QUVCRYPT_FAULT_WRITE, k, 1);
        pkgtest::quvcrypt({"encrypt", f, kKey});
        quvcrypt_set_fault(0, -1, 0);
        if (std::filesystem::exists(f + ".qvjournal") && read_file(f) != plain)
            return read_file(f + ".qvjournal");
    }
    ADD_FAILURE() << "no crash left a journal";
    return {};
}

struct Damage {
    const char *name;
    void (*spoil)(::quvcrypt::Journal &);
};

// Journals with a valid checksum that no run writes: each is refused like a
// damaged one, and both files stay as they are.
TEST(Journal, InconsistentJournalIsRefusedLikeADamagedOne) {
    using ::quvcrypt::Journal;
    const Damage damages[] = {
        {"empty tail", [](Journal &j) { j.tail.clear(); }},
        {"empty tail, size 0",
         [](Journal &j) {
             j.tail.clear();
             j.size_before = 0;
         }},
        {"short tail", [](Journal &j) { j.tail.resize(100); }},
        {"tail bytes differ from their digest", [](Journal &j) { j.tail[7] ^= 1; }},
        {"sector bytes differ from their digest", [](Journal &j) { j.sectors[0].bytes[0] ^= 1; }},
        {"sector past the end", [](Journal &j) { j.sectors[0].offset = j.size_before; }},
        {"sector off its boundary", [](Journal &j) { j.sectors[0].offset = 100; }},
        {"sector twice", [](Journal &j) { j.sectors[1].offset = j.sectors[0].offset; }},
        {"more sectors than the table",
         [](Journal &j) {
             while (j.sectors.size() <= QUVCRYPT_SECTOR_COUNT)
                 j.sectors.push_back(j.sectors[0]);
         }},
        {"size grows past a sign block", [](Journal &j) { j.size_after = j.size_before + 4096; }},
        {"negative size", [](Journal &j) { j.size_after = -1; }},
    };
    TempDir dir;
    std::string f = dir.file("pkg"), jpath = f + ".qvjournal";
    const Bytes plain = pattern(6000, 21);
    const Bytes valid = journal_of_a_crash(f, plain);
    ASSERT_FALSE(valid.empty());
    const Bytes crashed = read_file(f);
    Journal good;
    ASSERT_TRUE(::quvcrypt::journal_decode(valid, good));
    ASSERT_GE(good.sectors.size(), 2u);
    EXPECT_EQ(::quvcrypt::journal_encode(good), valid);

    std::vector<Bytes> spoilt;
    for (const Damage &d : damages) {
        Journal j = good;
        d.spoil(j);
        spoilt.push_back(::quvcrypt::journal_encode(j));
    }
    Bytes flipped = valid;
    flipped[flipped.size() / 2] ^= 0x10;
    spoilt.push_back(flipped);
    for (size_t i = 0; i < spoilt.size(); ++i) {
        SCOPED_TRACE(i < std::size(damages) ? damages[i].name : "a flipped bit");
        write_file(jpath, spoilt[i]);
        Outcome r = pkgtest::quvcrypt({"encrypt", f, kKey});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, refused(f, "the journal is damaged"));
        EXPECT_EQ(read_file(f), crashed);
        EXPECT_EQ(read_file(jpath), spoilt[i]);
    }
    // The journal itself was sound: put back, it restores the file.
    write_file(jpath, valid);
    EXPECT_EQ(pkgtest::quvcrypt({"decrypt", f, kKey}).status, 0);
    EXPECT_EQ(read_file(f), plain);
    EXPECT_FALSE(std::filesystem::exists(jpath));
}

// True when another open file of the package cannot take its lock now, as a
// second run in another process could not.
bool locked_elsewhere(const std::string &f) {
    int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << f;
    bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return busy;
}

TEST(Lock, PackageIsLockedAtEveryStepOfARunAndAfterwardsFree) {
    TempDir dir;
    std::string f = dir.file("pkg");
    const Bytes plain = pattern(6000, 31);
    // A journal to recover from first, so that the recovery's steps count too.
    journal_of_a_crash(f, plain);
    for (const char *mode : {"decrypt", "encrypt"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> unlocked;
        bool any = false;
        ::quvcrypt::set_io_hook([&](const ::quvcrypt::IoEvent &e) {
            any = true;
            if (!locked_elsewhere(f))
                unlocked.push_back(std::to_string(e.kind) + " " + e.path + " " + e.to);
        });
        Outcome r = pkgtest::quvcrypt({mode, f, kKey});
        ::quvcrypt::set_io_hook(nullptr);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(any);
        EXPECT_EQ(unlocked, std::vector<std::string>());
        EXPECT_FALSE(locked_elsewhere(f));
    }
}

// A second run on a package another run holds says so, waits, and then does
// its work on the file as the first one left it.
TEST(Lock, SecondRunWaitsForTheFirst) {
    TempDir dir;
    std::string f = dir.file("pkg");
    // Every table sector inside the file: an unhindered run prints nothing.
    const Bytes plain = pattern(13000, 32);
    write_file(f, plain);
    int holder = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The holder's lock belongs to its open file, which a copy would keep.
        close(holder);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::string a0 = "quvcrypt", a1 = "encrypt", a3 = kKey;
        char *argv[] = {a0.data(), a1.data(), f.data(), a3.data(), nullptr};
        _exit(quvcrypt_main(4, argv));
    }
    close(out[1]);
    // Read up to the first line end: the child prints it before it waits, or
    // exits without it (end of file).
    std::string first;
    char c;
    while (read(out[0], &c, 1) == 1) {
        first += c;
        if (c == '\n') break;
    }
    EXPECT_EQ(first, "Waiting for another run on " + f + " to finish\n");
    EXPECT_EQ(read_file(f), plain);
    EXPECT_FALSE(std::filesystem::exists(f + ".qvjournal.tmp"));
    close(holder);

    std::string rest;
    while (read(out[0], &c, 1) == 1)
        rest += c;
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(rest, "");
    EXPECT_EQ(CheckEncSign(f.c_str(), kKey), static_cast<int64_t>(plain.size()));
}

} // namespace
