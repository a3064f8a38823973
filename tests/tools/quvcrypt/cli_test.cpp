// The command line: which argument counts and mode words do what, with which key.
#include "pkg_files.h"
#include "run_quvcrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

using namespace pkgtest;

namespace {

const char *const kOther = "other12";

enum Action { kNothing, kEncipher, kDecipher };
enum KeyUsed { kDefault, kOtherKey };

struct Case {
    std::vector<std::string> args; // "F" stands for the package path
    Action action;
    KeyUsed key;
};

class CommandLine : public testing::Test {
  protected:
    void SetUp() override {
        plain_ = pattern(6000, 77);
        for (const char *key : {QUVCRYPT_DEFAULT_KEY, kOther}) {
            std::string f = dir_.file("reference");
            write_file(f, plain_);
            ASSERT_EQ(quvcrypt({"encrypt", f, key}).status, 0);
            enciphered_.push_back(read_file(f));
        }
        ASSERT_NE(enciphered_[0], enciphered_[1]);
        ASSERT_NE(enciphered_[0], plain_);
    }

    // Runs the case on a copy of `start` and returns what the file became.
    Bytes run(const Case &c, const Bytes &start, std::string *out) {
        std::string f = dir_.file("pkg");
        write_file(f, start);
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(a == "F" ? f : a);
        Outcome r = quvcrypt(args);
        EXPECT_EQ(r.status, 0);
        *out += r.out;
        return read_file(f);
    }

    TempDir dir_;
    Bytes plain_;
    std::vector<Bytes> enciphered_; // under the default key, under kOther
};

TEST_F(CommandLine, ArgumentCountAndModeWordTable) {
    const Case cases[] = {
        {{}, kNothing, kDefault},
        {{"F"}, kDecipher, kDefault},
        {{"decrypt-nokey", "F"}, kDecipher, kDefault},
        {{"encrypt-nokey", "F"}, kEncipher, kDefault},
        {{"decrypt", "F", kOther}, kDecipher, kOtherKey},
        {{"encrypt", "F", kOther}, kEncipher, kOtherKey},
        {{"encrypt", "F"}, kNothing, kDefault},
        {{"decrypt", "F"}, kNothing, kDefault},
        {{"encrypt-nokey", "F", kOther}, kNothing, kDefault},
        {{"decrypt-nokey", "F", kOther}, kNothing, kDefault},
        {{"Encrypt", "F", kOther}, kNothing, kDefault},
        {{"scramble", "F"}, kNothing, kDefault},
        {{"decrypt", "F", kOther, "extra"}, kNothing, kDefault},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        std::string out;
        const Bytes &under_key = enciphered_[c.key == kDefault ? 0 : 1];
        EXPECT_EQ(run(c, plain_, &out), c.action == kEncipher ? under_key : plain_);
        for (int k = 0; k < 2; ++k) {
            bool same_key = k == (c.key == kDefault ? 0 : 1);
            // Under another key the file looks unsigned and would be enciphered again.
            if (c.action == kEncipher && !same_key) continue;
            bool hit = c.action == kDecipher && same_key;
            EXPECT_EQ(run(c, enciphered_[k], &out), hit ? plain_ : enciphered_[k]) << k;
        }
        if (c.action == kNothing) {
            EXPECT_EQ(out, "");
        }
    }
}

// Under a key that finds no sign block (a plain file, or one enciphered
// under another key) deciphering changes nothing, exits 0 as a run with
// nothing to do, and says why in one line.
TEST_F(CommandLine, DecipheringWithoutSignBlockSaysNothingChanged) {
    struct NoSign {
        std::vector<std::string> args;
        int start; // -1 the plain file, else the index into enciphered_
    } const cases[] = {
        {{"F"}, -1},
        {{"F"}, 1},
        {{"decrypt-nokey", "F"}, 1},
        {{"decrypt", "F", kOther}, 0},
    };
    for (const NoSign &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.start));
        const Bytes &start = c.start < 0 ? plain_ : enciphered_[c.start];
        std::string out;
        EXPECT_EQ(run(Case{c.args, kNothing, kDefault}, start, &out), start);
        EXPECT_EQ(out, no_sign_output(dir_.file("pkg")));
    }
}

TEST_F(CommandLine, OverlongArgumentsAreRefusedNotCut) {
    // A path of exactly 255 bytes is taken, one of 256 is refused even though
    // the file exists.
    std::string base = dir_.path() + "/";
    std::string path255 = base, path256;
    while (path255.size() + 20 < 255)
        path255 += "d/";
    std::filesystem::create_directories(path255);
    path255 += std::string(255 - path255.size(), 'p');
    path256 = path255 + "q";
    ASSERT_EQ(path255.size(), 255u);
    write_file(path255, plain_);
    write_file(path256, plain_);

    Outcome ok = quvcrypt({"encrypt", path255, kOther});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(read_file(path255), enciphered_[1]);

    const std::vector<std::string> refused[] = {
        {path256},
        {"encrypt-nokey", path256},
        {"encrypt", path256, kOther},
        {"encrypt", path255.substr(0, 200), std::string(256, 'k')},
        {std::string(256, 'e'), path255},
    };
    for (const std::vector<std::string> &args : refused) {
        SCOPED_TRACE(args.size());
        Outcome r = quvcrypt(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("longer than 255: refused"), std::string::npos) << r.out;
    }
    EXPECT_EQ(read_file(path256), plain_);
    EXPECT_EQ(read_file(path255), enciphered_[1]);
}

// The journal's names add 14 bytes to the file's name. A name they would push
// past the folder's limit is refused before anything is touched; such a long
// name passes the argument check only without its folder.
TEST_F(CommandLine, NamesTooLongForTheJournalAreRefusedFirst) {
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    long name_max = pathconf(".", _PC_NAME_MAX);
    ASSERT_GT(name_max, 14);
    const size_t fits = static_cast<size_t>(name_max) - 14;
    for (size_t len : {fits, fits + 1, static_cast<size_t>(std::min(name_max, 255L))}) {
        SCOPED_TRACE(len);
        std::string name(len, 'n');
        write_file(name, plain_);
        Outcome r = quvcrypt({"encrypt", name, kOther});
        if (len == fits) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(read_file(name), enciphered_[1]);
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "The file name of " + name + " is " + std::to_string(len) +
                                 " bytes long, longer than the " + std::to_string(fits) +
                                 " its journal leaves: refused\n");
            EXPECT_EQ(read_file(name), plain_);
        }
        std::filesystem::remove(name);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                                std::filesystem::directory_iterator()),
                  1); // the reference copy of the fixture
    }
    std::filesystem::current_path(was);
}

TEST_F(CommandLine, MissingFileFailsWithMessage) {
    std::string f = dir_.file("missing");
    for (const char *mode : {"encrypt", "decrypt"}) {
        Outcome r = quvcrypt({mode, f, kOther});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "There is a Error during open " + f + ", No such file or directory\n");
        EXPECT_FALSE(std::filesystem::exists(f));
    }
}

} // namespace
