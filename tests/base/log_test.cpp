// Log lines, levels, the package name, marker files and the allocators.
#include <stdio.h>
#include <sys/stat.h>

#include "test_support.h"

namespace {

// Fixture for the logging tests. Each test may change the package name, the handler or the level,
// and TearDown puts all three back after every test so that no test sees what an earlier one left
// behind.
class LogTest : public ::testing::Test {
  protected:
    // Level 3 is restored because StandardErrorLineEndsWithLineFeed expects a level-3 warning to
    // be printed, while other tests raise the level to 99 or lower it to 0.
    void TearDown() override {
        g_package_set_name("");
        g_debug_set_handler(NULL, NULL);
        g_debug_set_level2(3);
    }
};

// One row of the layout table: the level passed to g_log and the exact captured line it must give.
struct LineCase {
    int level;
    const char *expected;
};

// The table shows the layout for each level. Levels 1, 5 and -1 give the bare message, 0 and 2 put
// "file:line: " before it, and 3 and 4 add a tag after the location. The capture is made with -5
// so that even level -1 produces a line.
TEST_F(LogTest, LineLayoutByLevel) {
    const LineCase cases[] = {
        {0, "conf.cpp:12: text 5"},
        {1, "text 5"},
        {2, "conf.cpp:12: text 5"},
        {3, "conf.cpp:12: [WARNING] text 5"},
        {4, "conf.cpp:12: [CRITICAL] text 5"},
        {5, "text 5"},
        {-1, "text 5"},
    };
    for (const LineCase &c : cases) {
        LogCapture log(-5);
        // The message "text 5" is six characters, yet every level returns 7 although the written
        // lines differ in length. So the result follows the formatted message plus one, not the
        // line that was written.
        EXPECT_EQ(g_log(c.level, "conf.cpp", 12, "text %d", 5), 7) << c.level;
        ASSERT_EQ(log.lines().size(), 1u) << c.level;
        EXPECT_EQ(log.lines()[0], c.expected) << c.level;
    }
}

// Levels 0 to 2 fall below the capture's 3, so each returns 1 and writes nothing.
TEST_F(LogTest, LinesBelowTheLevelAreDropped) {
    LogCapture log(3);
    for (int level = 0; level < 3; level++) {
        EXPECT_EQ(g_log(level, "a.c", 1, "dropped"), 1);
    }
    // The level is raised after the capture is made, so the threshold is global state: even level
    // 4, the critical one, is now dropped.
    g_debug_set_level2(99);
    EXPECT_EQ(g_log(4, "a.c", 1, "dropped"), 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LogTest, StandardErrorLineEndsWithLineFeed) {
    // Set explicitly, so that the level-3 warning reaches stderr whatever an earlier test left.
    g_debug_set_level2(3);
    testing::internal::CaptureStderr();
    int result = g_log(3, "g_conf.c", 40, "can't %s", "lock");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "g_conf.c:40: [WARNING] can't lock\n");
    EXPECT_GE(result, 0);
}

// The 25-letter name is stored as its first 20 letters. It then leads level-1 lines as "name: ",
// which otherwise carry no location.
TEST_F(LogTest, PackageNamePrefixIsCutToTwentyCharacters) {
    g_package_set_name("abcdefghijklmnopqrstuvwxy");
    EXPECT_STREQ(g_package_name, "abcdefghijklmnopqrst");
    LogCapture log(0);
    g_log(1, "x.c", 1, "hello");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "abcdefghijklmnopqrst: hello");

    // A NULL name is refused: the stored name stays as it was and the failed check is logged.
    g_package_set_name(NULL);
    EXPECT_STREQ(g_package_name, "abcdefghijklmnopqrst");
    EXPECT_TRUE(log.contains("'name != NULL' FAILED."));
}

TEST_F(LogTest, LocationUsesBaseNameAndStaysBounded) {
    LogCapture log(0);
    // Only the text after the last '/' is used, so the 300-character directory does not count
    // toward the location.
    std::string deep = "/home/builder/work/tree/" + std::string(300, 'd') + "/g_file.c";
    g_log(4, deep.c_str(), 77, "m");
    // The base name here is 202 characters, so the colon, the line number and the separator fall
    // beyond the 79 kept characters as well.
    g_log(4, ("/x/" + std::string(200, 'f') + ".c").c_str(), 9, "m");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "g_file.c:77: [CRITICAL] m");
    // A location longer than its 79 characters is cut, the message kept.
    EXPECT_EQ(log.lines()[1], std::string(79, 'f') + "[CRITICAL] m");
}

TEST_F(LogTest, MacrosCarryTheSourceBaseName) {
    LogCapture log(0);
    // The macro sits on the next line, so this is the line number it must report.
    int line = __LINE__ + 1;
    g_log_warning("from macro %s", "ok");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "log_test.cpp:" + std::to_string(line) + ": [WARNING] from macro ok");
}

// Two limits apply. g_log keeps 1591 characters of a 3000-character message, both in the capture
// and on stderr, while g_print keeps 1019.
TEST_F(LogTest, LongLinesAreCut) {
    std::string text(3000, 'x');
    {
        LogCapture log(0);
        g_log(1, "a.c", 1, "%s", text.c_str());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], std::string(1591, 'x'));
    }
    // The capture's scope has ended, so the level is set here to let the level-1 line through to
    // stderr.
    g_debug_set_level2(0);
    testing::internal::CaptureStderr();
    g_log(1, "a.c", 1, "%s", text.c_str());
    // Cut lines lose their line feed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(1591, 'x'));
    {
        LogCapture log(0);
        g_print("%s", text.c_str());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], std::string(1019, 'x'));
    }
}

// Level 99 would drop any g_log line, yet g_print still writes. Its line has no location or tag,
// and the line feed is only the one in the format.
TEST_F(LogTest, PrintIgnoresLevelAndAddsNothing) {
    LogCapture log(99);
    g_print("a %d\n", 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "a 1\n");
}

// The marker files present for one case and the level g_debug_init must choose from them.
struct MarkerCase {
    std::vector<const char *> markers;
    int level;
};

// When several markers exist the lowest level wins. For example, debug with error gives 0, and
// warning with error gives 3.
TEST_F(LogTest, DebugInitReadsMarkerFiles) {
    const MarkerCase cases[] = {
        {{}, 99},
        {{"/tmp/ss_error"}, 4},
        {{"/tmp/ss_warning", "/tmp/ss_error"}, 3},
        {{"/tmp/ss_information", "/tmp/ss_message"}, 1},
        {{"/tmp/ss_debug", "/tmp/ss_error"}, 0},
    };
    // Every marker is removed before each case, so files from a previous case or an earlier run
    // cannot change the result.
    const char *all[] = {"/tmp/ss_debug", "/tmp/ss_message", "/tmp/ss_information",
                         "/tmp/ss_warning", "/tmp/ss_error"};
    for (const MarkerCase &c : cases) {
        for (const char *m : all) {
            unlink(m);
        }
        for (const char *m : c.markers) {
            ASSERT_EQ(g_file_touch(m), 0);
        }
        LogCapture log(0);
        g_debug_init();
        EXPECT_EQ(g_debug_get_level(), c.level);
        ASSERT_FALSE(log.lines().empty());
        // The last line g_debug_init logs reports the level it chose.
        EXPECT_EQ(log.lines().back(),
                  "[g_debug_init]: USING DEBUGLEVEL : " + std::to_string(c.level) + "\n");
    }
    // A directory is not a marker.
    for (const char *m : all) {
        unlink(m);
    }
    // A directory with a marker's name leaves the level at 99, the same as when no marker exists.
    ASSERT_EQ(mkdir("/tmp/ss_debug", 0755), 0);
    g_debug_init();
    EXPECT_EQ(g_debug_get_level(), 99);
    rmdir("/tmp/ss_debug");
}

// g_malloc and g_malloc0 refuse a size of zero: both return NULL and the failed check is logged.
TEST_F(LogTest, AllocatorsRefuseZeroAndCopy) {
    LogCapture log(0);
    EXPECT_EQ(g_malloc(0), nullptr);
    EXPECT_EQ(g_malloc0(0), nullptr);
    EXPECT_TRUE(log.contains("'size > 0' FAILED."));

    unsigned char *zero = (unsigned char *)g_malloc0(64);
    ASSERT_NE(zero, nullptr);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(zero[i], 0) << i;
    }
    EXPECT_EQ(g_realloc(zero, 0), nullptr); // the block stays valid
    zero[63] = 9;
    // Growing the block keeps its old bytes, so the 9 written at index 63 must still be there.
    zero = (unsigned char *)g_realloc(zero, 128);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero[63], 9);

    // The source has a NUL in the middle, and sizeof gives 8 with both NULs. The memcmp therefore
    // proves g_memdup copies by length, not as a string.
    const char source[] = "abc\0def";
    char *copy = (char *)g_memdup(source, sizeof(source));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, source, sizeof(source)), 0);
    log.clear();
    EXPECT_EQ(g_memdup(NULL, 4), nullptr);
    EXPECT_TRUE(log.contains("'mem != NULL' FAILED."));

    void *held = copy;
    // g_freep frees the block and sets the caller's pointer to NULL. A second call on that NULL
    // leaves it NULL.
    g_freep(&held);
    EXPECT_EQ(held, nullptr);
    g_freep(&held); // NULL stays NULL
    EXPECT_EQ(held, nullptr);
    free(zero);
}

// g_mem_profile logs eight lines; only the first and the last are checked by their text.
TEST_F(LogTest, MemProfileWritesEightDebugLines) {
    LogCapture log(0);
    g_mem_profile();
    ASSERT_EQ(log.lines().size(), 8u);
    EXPECT_NE(log.lines()[0].find("CURRENT malloc INFORMATION"), std::string::npos);
    EXPECT_NE(log.lines()[7].find("top-most, releasable space:"), std::string::npos);
}

} // namespace
