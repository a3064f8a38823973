// Configuration files: parsing, lookups, write-back, callbacks and locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "test_support.h"

namespace {

// Each test gets its own scratch directory; open_text writes the text to a file there and opens
// it, so every case parses a fresh file.
class ConfTest : public ::testing::Test {
  protected:
    std::string path(const char *name = "test.conf") { return dir.file(name); }
    g_conf_t *open_text(const std::string &text, const char *name = "test.conf") {
        write_text(path(name), text);
        return g_conf_open(path(name).c_str());
    }
    ScratchDir dir;
};

// One lookup and its expected result; a NULL value means the read must return the default passed
// in.
struct ReadCase {
    const char *section;
    const char *key;
    const char *value; // NULL: the default
};

TEST_F(ConfTest, ParsesSectionsKeysAndComments) {
    // Cases below show the parser's rules: lines before the first section are dropped, '#' starts
    // a comment only in the first column, values are trimmed and split at the first '=', an empty
    // value or a line with no '=' reads as missing, names match in any case, a later duplicate key
    // wins, blanks inside brackets belong to the name and text after ']' is ignored.
    g_conf_t *conf = open_text("early=dropped\r\n"
                               "# comment=no\r\n"
                               "[Video]\r\n"
                               "Mode = 1080i \r\n"
                               "  #notcomment = yes\n"
                               "x=a=b=c\n"
                               "blank\n"
                               "empty=\n"
                               "[ Spaced ] trailing text\n"
                               "k=v\n"
                               "[Broken\n"
                               "after=broken\n"
                               "[video]\n"
                               "merged=1\n"
                               "dup=1\n"
                               "DUP=2\n"
                               "sp = 1\n"
                               "sp = 2\n"
                               "last=no newline");
    ASSERT_NE(conf, nullptr);
    const ReadCase cases[] = {
        {"video", "MODE", "1080i"},
        {"VIDEO", "#notcomment", "yes"},
        {"Video", "x", "a=b=c"},
        {"Video", "empty", NULL},
        {"Video", "blank", NULL},
        {"Video", "early", NULL},
        {"Video", "# comment", NULL},
        {" Spaced ", "k", "v"},
        {"Spaced", "k", NULL},
        {" spaced ", "after", "broken"}, // '[' line without ']' keeps the section
        {"Broken", "after", NULL},
        {"Video", "merged", "1"},
        {"Video", "dup", "2"},
        {"Video", "sp", "1"}, // "sp " does not match "sp": two lines
        {"Video", "last", "no newline"},
        {"Audio", "Mode", NULL},
    };
    for (const ReadCase &c : cases) {
        const char *got = g_conf_read_string(conf, c.section, c.key, "<def>");
        EXPECT_STREQ(got, c.value != NULL ? c.value : "<def>") << c.section << "." << c.key;
    }
    // The lookup ignores case and keeps the spelling the section was first read with, though
    // [video] later added lines to it.
    g_conf_section_t *video = g_find_section(conf, "VIDEO");
    ASSERT_NE(video, nullptr);
    EXPECT_STREQ(video->name, "Video");
    EXPECT_EQ(g_list_length(conf->sections), 2); // Broken never became one
    g_conf_close(conf);
}

TEST_F(ConfTest, EmptyAndSectionlessFilesAreEmpty) {
    // None of these texts has a section line, so any keys in them are dropped and the file holds
    // no sections.
    for (const char *text : {"", "# only\n\nkey=before section\n", "\n\n\n"}) {
        g_conf_t *conf = open_text(text);
        ASSERT_NE(conf, nullptr);
        EXPECT_EQ(conf->sections, nullptr) << text;
        EXPECT_EQ(g_conf_read_int(conf, "a", "key", 42), 42);
        g_conf_close(conf);
        EXPECT_EQ(read_text(path()), text); // unchanged: not written back
    }
}

struct TypedCase {
    const char *value;
    int as_int;
    int as_bool;
    double as_double;
};

// Rows give the value, then the int, boolean and double reads: ints take leading decimal digits
// ('12abc' gives 12, '2.5e1' gives 2, '0x10' gives 0), doubles also read hex and exponents, and
// boolean gives 1 only for 'TRUE' and 'true' here, 0 for the rest, 'yes' included.
TEST_F(ConfTest, TypedReads) {
    const TypedCase cases[] = {
        {"12abc", 12, 0, 12.0}, {"abc", 0, 0, 0.0},  {"0x10", 0, 0, 16.0}, {"-7", -7, 0, -7.0},
        {"TRUE", 0, 1, 0.0},    {"true", 0, 1, 0.0}, {"yes", 0, 0, 0.0},   {"2.5e1", 2, 0, 25.0},
    };
    for (const TypedCase &c : cases) {
        g_conf_t *conf = open_text(std::string("[s]\nk=") + c.value + "\n");
        ASSERT_NE(conf, nullptr);
        EXPECT_EQ(g_conf_read_int(conf, "s", "k", 99), c.as_int) << c.value;
        EXPECT_EQ(g_conf_read_boolean(conf, "s", "k", 99), c.as_bool) << c.value;
        EXPECT_DOUBLE_EQ(g_conf_read_double(conf, "s", "k", 99), c.as_double) << c.value;
        EXPECT_FLOAT_EQ(g_conf_read_float(conf, "s", "k", 99), (float)c.as_double) << c.value;
        // Missing or empty: the default.
        EXPECT_EQ(g_conf_read_int(conf, "s", "none", 99), 99);
        EXPECT_EQ(g_conf_read_boolean(conf, "none", "k", -1), -1);
        EXPECT_FLOAT_EQ(g_conf_read_float(conf, "s", "none", 1.5f), 1.5f);
        g_conf_close(conf);
    }
    // A NULL conf returns the default; a NULL section or key also returns it and logs the failed
    // check.
    EXPECT_EQ(g_conf_read_int(NULL, "s", "k", 5), 5);
    LogCapture log(0);
    g_conf_t *conf = open_text("[s]\nk=1\n");
    EXPECT_EQ(g_conf_read_int(conf, NULL, "k", 5), 5);
    EXPECT_STREQ(g_conf_read_string(conf, "s", NULL, "d"), "d");
    EXPECT_TRUE(log.contains("'section != NULL' FAILED."));
    EXPECT_TRUE(log.contains("'key != NULL' FAILED."));
    g_conf_close(conf);
}

// Write-back keeps sections in order and writes no comment, blank or dropped
// line; reading the result gives the same values.
TEST_F(ConfTest, WriteBackRoundTrip) {
    // Write-back drops 'top', the comment and the blank line, merges [a] into [A], writes no
    // header for [Empty], turns 'one = 1' into 'one=1' and CRLF into LF, and appends the new
    // section C; a boolean of 5 is written as TRUE.
    g_conf_t *conf = open_text("top=dropped\r\n"
                               "# comment\r\n"
                               "[A]\r\n"
                               "one = 1\r\n"
                               "\r\n"
                               "[Empty]\n"
                               "[B]\n"
                               "two=2\n"
                               "[a]\n"
                               "three=3\n");
    ASSERT_NE(conf, nullptr);
    g_conf_write_string(conf, "B", "new", "value");
    g_conf_write_int(conf, "C", "n", -12);
    g_conf_write_boolean(conf, "C", "b", 5);
    g_conf_write_double(conf, "C", "d", 0.25);
    g_conf_write_float(conf, "C", "f", 1.5f);
    g_conf_sync(conf);
    EXPECT_EQ(conf->changed, 0);
    const std::string expected = "[A]\none=1\nthree=3\n\n"
                                 "[B]\ntwo=2\nnew=value\n\n"
                                 "[C]\nn=-12\nb=TRUE\nd=0.25\nf=1.5\n\n";
    EXPECT_EQ(read_text(path()), expected);
    g_conf_close(conf);

    conf = g_conf_open(path().c_str());
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(g_conf_read_int(conf, "a", "THREE", 0), 3);
    EXPECT_EQ(g_conf_read_boolean(conf, "c", "b", 0), 1);
    EXPECT_EQ(g_conf_read_double(conf, "c", "d", 0), 0.25);
    g_conf_write_int(conf, "C", "n", -12); // same value: nothing changes
    EXPECT_EQ(conf->changed, 0);
    g_conf_close(conf);
    // Closing a conf that has not changed leaves the file as the sync wrote it.
    EXPECT_EQ(read_text(path()), expected);
}

// The 100-byte value is replaced by a 1000-byte, a one-byte and an empty one; the file must match
// exactly, with no bytes left from the longer original, and an empty value keeps its 'k=' line.
TEST_F(ConfTest, ValuesThatGrowOrShrinkTheFile) {
    const std::string original = "[S]\nk=" + std::string(100, 'x') + "\nz=1\n\n";
    struct Case {
        std::string value;
    };
    const Case cases[] = {{std::string(1000, 'y')}, {"s"}, {""}};
    for (const Case &c : cases) {
        g_conf_t *conf = open_text(original);
        ASSERT_NE(conf, nullptr);
        g_conf_write_string(conf, "S", "k", c.value.c_str());
        g_conf_close(conf);
        EXPECT_EQ(read_text(path()), "[S]\nk=" + c.value + "\nz=1\n\n") << c.value.size();
    }
}

TEST_F(ConfTest, RemovalsAndEmptySections) {
    g_conf_t *conf = open_text("[A]\na=1\nb=2\n[B]\nc=3\n");
    // Removing what does not exist leaves changed at 0.
    g_conf_remove_key(conf, "A", "missing");
    g_conf_remove_section(conf, "missing");
    EXPECT_EQ(conf->changed, 0);
    // Section and key match in any case here too; with both its keys gone [A] loses its header,
    // and [B] goes whole.
    g_conf_remove_key(conf, "a", "A");
    g_conf_remove_key(conf, "A", "b");
    EXPECT_EQ(conf->changed, 1);
    g_conf_remove_section(conf, "b");
    g_conf_write_string(conf, "D", "d", "4");
    g_conf_close(conf);
    // A, whose lines were all removed, loses its header.
    EXPECT_EQ(read_text(path()), "[D]\nd=4\n\n");
}

TEST_F(ConfTest, MissingFileIsCreatedOnlyWhenChanged) {
    // A missing file still opens as an empty conf; it is written only when a value really changes,
    // and an empty value over a missing key does not count.
    std::string file = path("new.conf");
    {
        LogCapture log(0);
        g_conf_t *conf = g_conf_open(file.c_str());
        ASSERT_NE(conf, nullptr);
        EXPECT_TRUE(log.contains("create new confing file - '" + file + "'"));
        EXPECT_TRUE(log.contains("g_conf's file name = " + file));
        EXPECT_STREQ(g_conf_read_string(conf, "a", "b", "def"), "def");
        g_conf_write_string(conf, "a", "b", ""); // empty over missing: no change
        EXPECT_EQ(conf->changed, 0);
        g_conf_close(conf);
    }
    EXPECT_FALSE(g_file_exist(file.c_str()));

    // The umask is fixed to 022 so the created file's mode can be checked as 0644.
    mode_t old_mask = umask(022);
    g_conf_t *conf = g_conf_open(file.c_str());
    g_conf_write_string(conf, "a", "b", "c");
    g_conf_close(conf);
    umask(old_mask);
    EXPECT_EQ(read_text(file), "[a]\nb=c\n\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// With a NULL path the file is './<package>.conf' in the current directory, so the test moves into
// the scratch directory and sets the package name.
TEST_F(ConfTest, DefaultPathsFromThePackageName) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    g_package_set_name("basistestpkg");
    write_text(dir.file("basistestpkg.conf"), "[p]\nk=here\n");
    g_conf_t *conf = g_conf_open(NULL);
    ASSERT_NE(conf, nullptr);
    EXPECT_STREQ(conf->path, "./basistestpkg.conf");
    EXPECT_STREQ(g_conf_read_string(conf, "p", "k", ""), "here");
    g_conf_close(conf);

    // Without the local file the open tries '/etc/basistestpkg.conf' and returns NULL when that
    // fails too.
    unlink(dir.file("basistestpkg.conf").c_str());
    {
        LogCapture log(0);
        EXPECT_EQ(g_conf_open(NULL), nullptr);
        EXPECT_TRUE(log.contains("can't open file '/etc/basistestpkg.conf' - "));
        EXPECT_TRUE(log.contains("can't open file '/etc/basistestpkg.conf'."));
        EXPECT_TRUE(log.contains("can't load config file '/etc/basistestpkg.conf'."));
    }
    // The package name and working directory are restored so later tests see neither.
    g_package_set_name("");
    ASSERT_EQ(chdir(cwd), 0);
}

struct Calls {
    std::vector<std::string> seen;
};

// Change callback: argument is the g_conf_change_t of the write, data the pointer given at
// registration; appends 'section.key=value'.
int record_change(void *argument, void *data) {
    g_conf_change_t *change = (g_conf_change_t *)argument;
    Calls *calls = (Calls *)data;
    calls->seen.push_back(std::string(change->section) + "." + change->key + "=" + change->value);
    return 0;
}

// Records the change and returns 1, so callbacks registered after it for the same key are not
// called.
int stop_chain(void *argument, void *data) {
    record_change(argument, data);
    return 1;
}

TEST_F(ConfTest, ChangeCallbacks) {
    g_conf_t *conf = open_text("[Font]\nDEFAULT=a\n");
    Calls first, second, other;
    // Three callbacks on one key run in registration order; the second stops the chain, so 'other'
    // sees no Font change, and a callback may name a section that does not exist yet.
    ASSERT_EQ(g_conf_register_callback(conf, "Font", "DEFAULT", record_change, &first), 0);
    ASSERT_EQ(g_conf_register_callback(conf, "Font", "DEFAULT", stop_chain, &second), 0);
    ASSERT_EQ(g_conf_register_callback(conf, "Font", "DEFAULT", record_change, &other), 0);
    ASSERT_EQ(g_conf_register_callback(conf, "Later", "key", record_change, &other), 0);

    g_conf_write_string(conf, "Font", "DEFAULT", "a"); // unchanged: no callback
    EXPECT_TRUE(first.seen.empty());
    g_conf_write_string(conf, "font", "default", "b"); // other spelling: no callback
    EXPECT_TRUE(first.seen.empty());
    EXPECT_STREQ(g_conf_read_string(conf, "Font", "DEFAULT", ""), "b");
    // The callback gets the value as passed, blanks included, while reading it back gives 'c'.
    g_conf_write_string(conf, "Font", "DEFAULT", " c ");
    EXPECT_EQ(first.seen, (std::vector<std::string>{"Font.DEFAULT= c "}));
    EXPECT_EQ(second.seen, first.seen);
    EXPECT_TRUE(other.seen.empty()); // stopped by the second
    EXPECT_STREQ(g_conf_read_string(conf, "Font", "DEFAULT", ""), "c");

    g_conf_write_int(conf, "Later", "key", 7); // registered before it existed
    EXPECT_EQ(other.seen, (std::vector<std::string>{"Later.key=7"}));
    g_conf_remove_key(conf, "Later", "key"); // removals run no callback
    EXPECT_EQ(other.seen.size(), 1u);

    LogCapture log(0);
    // Registering with a NULL function or conf returns -1 and logs the failed check.
    EXPECT_EQ(g_conf_register_callback(conf, "a", "b", NULL, NULL), -1);
    EXPECT_EQ(g_conf_register_callback(NULL, "a", "b", record_change, NULL), -1);
    EXPECT_TRUE(log.contains("'func != NULL' FAILED."));
    EXPECT_TRUE(log.contains("'conf != NULL' FAILED."));
    g_conf_close(conf);
}

// Entries that would read back as something else are refused at once.
TEST_F(ConfTest, SyntaxBreakingWritesAreRefused) {
    struct Case {
        const char *section, *key, *value;
    };
    // Each row would read back differently: a newline in value, key or section, '=' in a key, or
    // ']' in a section name; each must leave changed at 0 and log exactly one CRITICAL line.
    const Case cases[] = {
        {"S", "k", "line\nfeed"}, {"S", "a=b", "v"}, {"S]x", "k", "v"},
        {"S\n", "k", "v"},        {"S", "ke\ny", "v"},
    };
    g_conf_t *conf = open_text("[S]\nk=old\n");
    Calls calls;
    g_conf_register_callback(conf, "S", "k", record_change, &calls);
    for (const Case &c : cases) {
        LogCapture log(0);
        g_conf_write_string(conf, c.section, c.key, c.value);
        EXPECT_EQ(conf->changed, 0) << c.key;
        ASSERT_EQ(log.lines().size(), 1u) << c.key;
        EXPECT_NE(log.lines()[0].find("[CRITICAL] "), std::string::npos) << log.lines()[0];
    }
    // No refused write reached the callback or added a section, and the close leaves the file as
    // it was.
    EXPECT_TRUE(calls.seen.empty());
    EXPECT_EQ(g_list_length(conf->sections), 1);
    EXPECT_STREQ(g_conf_read_string(conf, "S", "k", ""), "old");
    g_conf_close(conf);
    EXPECT_EQ(read_text(path()), "[S]\nk=old\n");
}

// Keys that begin with '[' or '#' (indented lines of a file, or written so)
// are written back behind a blank and read again as the same keys, so such a
// file can still be saved.
TEST_F(ConfTest, KeysThatLookLikeSectionsOrCommentsRoundTrip) {
    // Indented '#' and '[' lines inside a section are read as keys; write-back puts one blank
    // before such keys and none around '=', and reading trims that blank again, so ' [w' comes
    // back as '[w'.
    g_conf_t *conf = open_text("[S]\n"
                               "  # MODE = 1080i (or 720p)\n"
                               "\t[x] = 1\n"
                               "k=old\n");
    ASSERT_NE(conf, nullptr);
    g_conf_write_string(conf, "S", "k", "new");
    g_conf_write_string(conf, "S", "#written", "2");
    g_conf_write_string(conf, "S", " [w", "3");
    g_conf_sync(conf);
    EXPECT_EQ(conf->changed, 0);
    g_conf_close(conf);
    EXPECT_EQ(read_text(path()), "[S]\n # MODE=1080i (or 720p)\n [x]=1\nk=new\n #written=2\n [w=3\n\n");

    conf = g_conf_open(path().c_str());
    ASSERT_NE(conf, nullptr);
    const ReadCase cases[] = {
        {"S", "# MODE", "1080i (or 720p)"}, {"S", "[x]", "1"}, {"S", "k", "new"},
        {"S", "#written", "2"},             {"S", "[w", "3"},  {"x", "", NULL},
    };
    for (const ReadCase &c : cases) {
        EXPECT_STREQ(g_conf_read_string(conf, c.section, c.key, "<def>"),
                     c.value != NULL ? c.value : "<def>")
            << c.section << "." << c.key;
    }
    // The '[x] = 1' line stayed a key and made no section x.
    EXPECT_EQ(g_list_length(conf->sections), 1);
    g_conf_close(conf);
}

// A write lock held on the file makes the open fail; a read lock held elsewhere still lets it
// open.
TEST_F(ConfTest, OpenFailsWhileAnotherProcessWrites) {
    write_text(path(), "[S]\nk=v\n");
    {
        LockHolder writer(path(), F_WRLCK);
        LogCapture log(0);
        EXPECT_EQ(g_conf_open(path().c_str()), nullptr);
        EXPECT_TRUE(log.contains("can't read lock for '" + path() + "."));
        EXPECT_TRUE(log.contains("can't load config file '" + path() + "'."));
    }
    LockHolder reader(path(), F_RDLCK);
    g_conf_t *conf = g_conf_open(path().c_str()); // readers share
    ASSERT_NE(conf, nullptr);
    g_conf_close(conf);
}

// A failed write-back leaves the file as it was and the changes unsaved, so a
// later sync writes them.
TEST_F(ConfTest, FailedSyncKeepsChangedFlagAndFile) {
    // A shorter value is synced while a read or a write lock is held: the sync must fail, keep
    // changed at 1 and leave the 200-byte original, then succeed once the lock is gone.
    const std::string original = "[S]\nk=" + std::string(200, 'v') + "\n\n";
    g_conf_t *conf = open_text(original);
    g_conf_write_string(conf, "S", "k", "short");
    for (short type : {F_RDLCK, F_WRLCK}) {
        LockHolder holder(path(), type);
        LogCapture log(0);
        g_conf_sync(conf);
        EXPECT_TRUE(log.contains("can't lock write for '" + path() + "'."));
        EXPECT_EQ(conf->changed, 1);
        EXPECT_EQ(read_text(path()), original);
    }
    g_conf_sync(conf);
    EXPECT_EQ(conf->changed, 0);
    EXPECT_EQ(read_text(path()), "[S]\nk=short\n\n");

    // A path that cannot be created.
    g_conf_t *lost = g_conf_open(dir.file("no/dir/x.conf").c_str());
    ASSERT_NE(lost, nullptr);
    g_conf_write_string(lost, "a", "b", "c");
    LogCapture log(0);
    g_conf_sync(lost);
    EXPECT_TRUE(log.contains("can't create config file '" + dir.file("no/dir/x.conf") + "'."));
    EXPECT_EQ(lost->changed, 1);
    g_conf_close(lost);
    g_conf_close(conf);
}

// Entries put in through the building blocks are checked again on write-back.
TEST_F(ConfTest, WriteBackRefusesBrokenEntries) {
    // g_conf_set_line puts a value with a newline in directly, past the write checks, and changed
    // is set by hand so that sync tries to write it.
    g_conf_t *conf = open_text("[S]\nk=v\n");
    g_conf_set_line(g_conf_get_section(conf, "S"), "bad", "two\nlines");
    conf->changed = 1;
    LogCapture log(0);
    g_conf_sync(conf);
    EXPECT_EQ(conf->changed, 1);
    EXPECT_TRUE(log.contains("[CRITICAL] "));
    EXPECT_EQ(read_text(path()), "[S]\nk=v\n");
    // With the bad key removed, the close writes the file again, now with the blank line after the
    // section.
    g_conf_remove_key(conf, "S", "bad");
    g_conf_close(conf);
    EXPECT_EQ(read_text(path()), "[S]\nk=v\n\n");
}

// Section and key lookups ignore case; NULL arguments return NULL and log the failed check, and
// closing NULL returns -1.
TEST_F(ConfTest, FindSectionAndLine) {
    g_conf_t *conf = open_text("[One]\nKey=1\n");
    g_conf_section_t *section = g_find_section(conf, "oNE");
    ASSERT_NE(section, nullptr);
    g_conf_line_t *line = g_find_line(section, "KEY");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line->value, "1");
    EXPECT_EQ(g_find_line(section, "none"), nullptr);
    EXPECT_EQ(g_find_section(conf, "Two"), nullptr);
    LogCapture log(0);
    EXPECT_EQ(g_find_section(NULL, "One"), nullptr);
    EXPECT_EQ(g_find_line(NULL, "Key"), nullptr);
    EXPECT_EQ(g_conf_close(NULL), -1);
    EXPECT_TRUE(log.contains("'conf != NULL' FAILED."));
    EXPECT_TRUE(log.contains("'section != NULL' FAILED."));
    g_conf_close(conf);
}

} // namespace
