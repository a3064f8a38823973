// Failures and interruptions at every step leave a package that is either
// untouched or whole, never half transformed.
#include "io.h"
#include "pkg_files.h"
#include "run_quvcrypt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sys/resource.h>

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

// After an interrupted run the opposite command also starts from the original.
TEST_P(FaultAtEachStep, InterruptedRunIsUndoneBeforeTheOppositeCommand) {
    for (long k = 0;; ++k) {
        SCOPED_TRACE(k);
        ASSERT_LT(k, 200) << "the fault never stopped firing";
        bool fired;
        Outcome r = transform_with_fault(k, true, &fired);
        if (!fired) break;
        // A crash in the very last sync leaves finished work: nothing to undo.
        if (r.status == 0) continue;

        Outcome back = run_in_order({GetParam().encrypt ? "decrypt" : "encrypt", pkg(), kKey});
        EXPECT_EQ(back.status, 0) << back.out;
        // Deciphering what was never enciphered (and the reverse) does nothing.
        EXPECT_EQ(read_file(pkg()), before());
        expect_only_the_package();
    }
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

} // namespace
