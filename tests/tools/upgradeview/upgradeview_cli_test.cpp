// upgradeview as a process: its argument handling (and which arguments start
// the display), a start the graphics library refuses, and a whole run of
// the program built as the test build builds it (under AddressSanitizer in
// `make test`). Runs isolated: the fixed paths and chip memory are private.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVGfx.h"
#include "gfx_test_util.h"

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const char* path)
{
    std::string text;
    FILE* f = fopen(path, "r");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// Runs the program with the given arguments (nullptr for none).
Outcome runProgram(const char* arg)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/tmp/uv.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/tmp/uv.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = {(char*)UPGRADEVIEW_PROGRAM};
    std::string copy = arg ? arg : "";
    if (arg) argv.push_back(&copy[0]);
    argv.push_back(nullptr);
    Outcome o;
    pid_t pid;
    if (posix_spawn(&pid, UPGRADEVIEW_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    o.out = slurp("/tmp/uv.out");
    o.err = slurp("/tmp/uv.err");
    return o;
}

const std::string kHelp =
    "upgradeview -h : this help msg\n  upgradeview 1  : display copy screen\n"
    "  upgradeview 2  : display uncompress screen\nhelp msg end\n";

struct ArgCase {
    const char* name;
    const char* arg;
    std::string out;
};

const ArgCase kArgCases[] = {
    {"None", nullptr, ""},
    {"Help", "-h", kHelp},
    {"LongHelp", "-help", "Invalid argument\n" + kHelp},
    {"TwoDigits", "12", "Invalid argument\n" + kHelp},
    {"NoSuchMode", "5", "Invalid argument\n" + kHelp},
    {"Empty", "", "Invalid argument\n" + kHelp},
};

// The program runs in /tmp, where a program without a package name finds its
// default configuration ("./.conf").
class UpgradeViewArguments : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir("/tmp"), 0); }
};

// Arguments that are no mode print their messages and exit 0, however the
// graphics library's start goes for a single character that is no mode (the
// one of them that starts it): with the default configuration, without one,
// and refused while this process owns the display.
TEST_F(UpgradeViewArguments, PrintTheirMessagesAndExitZeroHoweverTheStartGoes)
{
    struct Start {
        const char* name;
        bool conf;
        bool owned;
    } const starts[] = {
        {"with the default configuration", true, false},
        {"without a default configuration", false, false},
        {"while another process owns the display", true, true},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        if (s.conf)
            gfxtest::writeFile("/tmp/.conf", "[Option]\nSERVER_MEMORY_SIZE=13631488\n");
        else
            unlink("/tmp/.conf");
        if (s.owned) {
            gfxtest::writeFile("/tmp/owner.conf", "[Option]\nSERVER_MEMORY_SIZE=13631488\n");
            char cmd[] = "owner";
            char* argv[] = {cmd, nullptr};
            ASSERT_EQ(QVGfxInit(1, argv, nullptr, "/tmp/owner.conf", 960, 540, 32, 0), 6);
        }
        for (const ArgCase& c : kArgCases) {
            SCOPED_TRACE(c.name);
            Outcome o = runProgram(c.arg);
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.out, c.out);
            // Without a default configuration the start could only be
            // refused: no lines about a file nobody is asked to have.
            if (!s.conf) {
                EXPECT_EQ(o.err, "");
            }
        }
        if (s.owned) QVGfxExit();
    }
}

// A configuration the library cannot start with: every mode reads its own
// and says so instead of drawing through a missing device.
TEST(UpgradeViewStart, RefusedStartIsReportedWithNonZeroStatus)
{
    struct Row {
        const char* mode;
        const char* conf;
    } const rows[] = {{"0", "/tmp/qvgfx.conf"},
                      {"1", "/TUVO/etc/qvgfx.conf"},
                      {"2", "/DATA/swpatch/patch/bin/qvgfx.conf"},
                      {"3", "/tmp/qvgfx.conf"},
                      {"4", "/tmp/qvgfx.conf"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        gfxtest::writeFile(r.conf, "[Option]\nSERVER_MEMORY_SIZE=0\n");
        Outcome o = runProgram(r.mode);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("upgradeview: the graphics library did not start (status 9)"), std::string::npos)
            << o.err;
        EXPECT_EQ(unlink(r.conf), 0);
    }
}

// The whole program, with its real pace: mode 0 without its marker runs
// straight through, waits its three seconds and ends cleanly (a sanitizer
// report would turn the status non-zero).
TEST(UpgradeViewStart, WholeRunEndsCleanly)
{
    gfxtest::writeFile("/tmp/qvgfx.conf", "[Option]\nSERVER_MEMORY_SIZE=13631488\n");
    Outcome o = runProgram("0");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find("ERROR"), std::string::npos) << o.err;
}

}  // namespace
