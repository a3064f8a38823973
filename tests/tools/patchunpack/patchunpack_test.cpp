// patchunpack on a prepared patch: four enciphered archives, one of them a
// real gzip'd tar holding an upgrade script, and the patch's own quvcrypt.
#include "pkg_files.h"
#include "run_quvcrypt.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pkgtest;
namespace fs = std::filesystem;

namespace {

const std::string kPatch = "/DATA/swpatch/patch";
const std::string kLog = "/DATA/.patchlog";
const char *const kArchives[] = {"DATA.tgz", "TUVO.tgz", "DISK2.tgz", "script.tgz"};
const std::string kScript = "#!/bin/sh\necho upgrading\n";

struct Result {
    int status; // exit status, or -1 when it did not exit
    std::string out;
};

// Runs a program in `cwd` without a shell, its standard output into a file.
Result spawn(const std::vector<std::string> &args, const std::string &cwd) {
    std::string out_file = "/tmp/patchunpack_test.out";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out_file)};
}

class PatchUnpack : public testing::Test {
  public:
    void SetUp() override {
        fs::remove_all("/DATA/swpatch");
        fs::remove(kLog);
        fs::create_directories(kPatch + "/bin");
        fs::copy_file(QUVCRYPT_PROGRAM, kPatch + "/bin/quvcrypt.mips");
        fs::create_directories(elsewhere_);

        // The sizes put the sign position inside different table sectors, so
        // each archive's deciphering prints something of its own.
        plain_["DATA.tgz"] = pattern(20000, 1);
        plain_["TUVO.tgz"] = pattern(2600, 2);
        plain_["DISK2.tgz"] = pattern(1100, 3);
        plain_["script.tgz"] = make_script_archive();
        for (const char *a : kArchives) {
            write_file(kPatch + "/" + a, plain_[a]);
            ASSERT_EQ(quvcrypt({"encrypt-nokey", kPatch + "/" + a}).status, 0);
            enciphered_[a] = read_file(kPatch + "/" + a);
            ASSERT_NE(enciphered_[a], plain_[a]);
        }
    }

    // A real archive: the script and an incompressible payload, so that the
    // archive is longer than a sign block and its first sectors get enciphered.
    Bytes make_script_archive() {
        std::string stage = "/tmp/stage";
        fs::remove_all(stage);
        fs::create_directories(stage);
        write_file(stage + "/upgrade.sh", Bytes(kScript.begin(), kScript.end()));
        chmod((stage + "/upgrade.sh").c_str(), 0755);
        payload_ = pattern(3000, 4);
        write_file(stage + "/payload.bin", payload_);
        Result r = spawn({"/bin/tar", "-czf", "/tmp/script.tgz", "upgrade.sh", "payload.bin"}, stage);
        EXPECT_EQ(r.status, 0);
        return read_file("/tmp/script.tgz");
    }

    Result patchunpack() { return spawn({PATCHUNPACK_PROGRAM}, elsewhere_); }

    std::string elsewhere_ = "/tmp/elsewhere";
    std::map<std::string, Bytes> plain_, enciphered_;
    Bytes payload_;
};

TEST_F(PatchUnpack, DeciphersInOrderUnpacksTheScriptAndRunsAgain) {
    Result first = patchunpack();
    EXPECT_EQ(first.status, 0);
    std::string expected_out;
    for (const char *a : kArchives) {
        EXPECT_EQ(read_file(kPatch + "/" + a), plain_[a]) << a;
        expected_out += deciphering_output(plain_[a].size());
    }
    // The archives are deciphered once each, in their order.
    EXPECT_EQ(first.out, expected_out);
    EXPECT_EQ(read_text(kLog), "Decrypt\nUntar script.tgz\n");
    EXPECT_EQ(read_text(kPatch + "/upgrade.sh"), kScript);
    EXPECT_NE(fs::status(kPatch + "/upgrade.sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(read_file(kPatch + "/payload.bin"), payload_);
    EXPECT_TRUE(fs::is_empty(elsewhere_));

    // Nothing is left to decipher the second time, and quvcrypt says so for
    // each archive; the script is unpacked again.
    fs::remove(kPatch + "/upgrade.sh");
    Result second = patchunpack();
    EXPECT_EQ(second.status, 0);
    std::string nothing_out;
    for (const char *a : kArchives)
        nothing_out += no_sign_output(a);
    EXPECT_EQ(second.out, nothing_out);
    for (const char *a : kArchives)
        EXPECT_EQ(read_file(kPatch + "/" + a), plain_[a]) << a;
    EXPECT_EQ(read_text(kLog), "Decrypt\nUntar script.tgz\nDecrypt\nUntar script.tgz\n");
    EXPECT_EQ(read_text(kPatch + "/upgrade.sh"), kScript);
}

// A stand-in for the patch's quvcrypt that writes what it was given, and
// where, into the log: the log then shows the whole sequence in its order.
TEST_F(PatchUnpack, LogLinesAndCommandsComeInTheirOrder) {
    std::string fake = kPatch + "/bin/quvcrypt.mips";
    fs::remove(fake);
    std::string script = "#!/bin/sh\necho \"$(pwd) $# $1\" >> " + kLog + "\n";
    write_file(fake, Bytes(script.begin(), script.end()));
    chmod(fake.c_str(), 0755);
    // Left enciphered by the stand-in, so it must not unpack.
    EXPECT_NE(patchunpack().status, 0);
    std::string expected = "Decrypt\n";
    for (const char *a : kArchives)
        expected += kPatch + " 1 " + a + "\n";
    expected += "Untar script.tgz\nUntar script.tgz failed\n";
    EXPECT_EQ(read_text(kLog), expected);
}

struct FailureCase {
    const char *name;
    std::function<void(PatchUnpack &)> spoil;
    std::string log;
    bool deciphers = true; // the first three archives end deciphered
};

TEST_F(PatchUnpack, StopsWithALogLineAndFailureStatus) {
    const FailureCase cases[] = {
        {"no patch directory",
         [](PatchUnpack &t) {
             // What would be deciphered and unpacked by mistake, where it was started.
             fs::copy(kPatch, t.elsewhere_, fs::copy_options::recursive);
             fs::remove_all("/DATA/swpatch");
         },
         "Cannot enter /DATA/swpatch/patch: No such file or directory\n"},
        // quvcrypt cannot open it: a decipher that failed.
        {"script archive missing", [](PatchUnpack &) { fs::remove(kPatch + "/script.tgz"); },
         "Decrypt\nDecrypt script.tgz failed\n"},
        {"patch without its quvcrypt",
         [](PatchUnpack &) { fs::remove(kPatch + "/bin/quvcrypt.mips"); },
         "Decrypt\nDecrypt DATA.tgz failed\n", false},
        {"script archive not an archive",
         [](PatchUnpack &) {
             std::string f = kPatch + "/script.tgz";
             write_file(f, pattern(4000, 5));
             ASSERT_EQ(quvcrypt({"encrypt-nokey", f}).status, 0);
         },
         "Decrypt\nUntar script.tgz\nUntar script.tgz failed\n"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove_all(elsewhere_);
        fs::create_directories(elsewhere_);
        c.spoil(*this);
        std::map<std::string, Bytes> before;
        for (const auto &e : fs::recursive_directory_iterator(elsewhere_))
            if (e.is_regular_file()) before[e.path()] = read_file(e.path());

        Result r = patchunpack();
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(read_text(kLog), c.log);
        EXPECT_FALSE(fs::exists(kPatch + "/upgrade.sh"));
        for (const auto &[path, bytes] : before)
            EXPECT_EQ(read_file(path), bytes) << path;
        EXPECT_FALSE(fs::exists(elsewhere_ + "/upgrade.sh"));
        if (fs::exists(kPatch)) {
            for (const char *a : {"DATA.tgz", "TUVO.tgz", "DISK2.tgz"})
                EXPECT_EQ(read_file(kPatch + "/" + a), c.deciphers ? plain_[a] : enciphered_[a])
                    << a;
        }
    }
}

// quvcrypt failing on an archive (here it finds a damaged journal beside it)
// ends the sequence there: the log names the archive, the archives after it
// stay enciphered and the script archive is not unpacked.
TEST_F(PatchUnpack, FailedDecipherIsLoggedAndStopsBeforeTheScripts) {
    for (size_t bad = 0; bad < std::size(kArchives); ++bad) {
        SCOPED_TRACE(kArchives[bad]);
        SetUp();
        const std::string journal = kPatch + "/" + kArchives[bad] + ".qvjournal";
        write_file(journal, pattern(700, 6));
        Result r = patchunpack();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_text(kLog), "Decrypt\nDecrypt " + std::string(kArchives[bad]) + " failed\n");
        for (size_t i = 0; i < std::size(kArchives); ++i) {
            const char *a = kArchives[i];
            EXPECT_EQ(read_file(kPatch + "/" + a), i < bad ? plain_[a] : enciphered_[a]) << a;
        }
        EXPECT_TRUE(fs::exists(journal));
        EXPECT_FALSE(fs::exists(kPatch + "/upgrade.sh"));
        EXPECT_FALSE(fs::exists(kPatch + "/payload.bin"));
    }
}

} // namespace
