// URL streams over files and standard input: the module list, name checks,
// limits, lines, bytes, seeks emulated on pipes, dumps and home directories.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "test_support.h"

namespace {

// The module list is process-wide, so one test follows it from empty.
TEST(UrlModules, EmptyListThenOrderAndNoRingWhenAddedTwice) {
    EXPECT_EQ(url_check_type("/etc/passwd"), -1);
    EXPECT_EQ(url_open("/etc/passwd"), nullptr);
    EXPECT_EQ(url_errno, URL_ERR_UNKNOWN_URL);
    EXPECT_EQ(errno, ENOENT);

    url_add_modules(&URL_module_file, &URL_module_http, (url_module_t *)NULL);
    // The last one added is searched first: an HTTP name goes to it though
    // the file module would take it too.
    EXPECT_EQ(URL_module_http.next, &URL_module_file);
    EXPECT_EQ(url_check_type("http://host/x"), 2);
    EXPECT_EQ(url_check_type("/abs/path"), 1);

    // Adding a listed module again changes nothing; a ring would make the
    // search for a name nobody takes run for ever.
    url_add_module(&URL_module_file);
    url_add_module(&URL_module_http);
    EXPECT_EQ(URL_module_http.next, &URL_module_file);
    EXPECT_EQ(URL_module_file.next, nullptr);
    EXPECT_EQ(url_check_type("ftp://host/x"), -1);

    // A record of type 0 is not in use, even at the front.
    url_module_t unused = {0, url_file_name_check, NULL, url_file_open, NULL};
    url_add_module(&unused);
    EXPECT_EQ(url_check_type("/abs/path"), 1);

    ScratchDir dir;
    write_text(dir.file("f"), "hello");
    url_t *url = url_open(dir.file("f").c_str());
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->type, 1);
    url_close(url);
}

TEST(UrlModules, NameChecks) {
    struct Case {
        const char *name;
        int file, http;
    };
    const Case cases[] = {
        {"abc:def", 1, 0},     {"c:x/y", 1, 0},         {"scheme://x", 0, 0},
        {"s:/x", 0, 0},        {"/abs/a:/b", 1, 0},     {"rel/a:/b", 1, 0},
        {"FiLe:/x", 1, 0},     {"-", 1, 0},             {"http://h/p", 0, 1},
        {"HTTP://h/p", 0, 0},  {"http:/h", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(url_file_name_check(c.name) != 0, c.file != 0) << c.name;
        EXPECT_EQ(url_http_name_check(c.name) != 0, c.http != 0) << c.name;
    }
}

TEST(UrlErrors, ClosingNothingOrAClosedStreamOnlyComplains) {
    url_t closed = {};
    closed.type = 5;
    errno = EAGAIN;
    testing::internal::CaptureStderr();
    url_close(NULL);
    url_close(&closed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "URL stream structure is NULL?\nURL Error: Already URL is closed (type=5)\n");
    EXPECT_EQ(errno, EAGAIN);
}

TEST(UrlErrors, Texts) {
    EXPECT_STREQ(url_strerror(URL_ERR_UNKNOWN_URL), "Unknown URL");
    EXPECT_STREQ(url_strerror(URL_ERR_TOO_LONG), "URL too long");
    EXPECT_STREQ(url_strerror(URL_ERR_NO_MAIL_ADDRESS), "No mail address");
    EXPECT_STREQ(url_strerror(URL_ERR_NOT_FOUND), "Internal error");
    EXPECT_STREQ(url_strerror(ENOENT), strerror(ENOENT));
}

class UrlFile : public ::testing::Test {
  protected:
    url_t *open_text(const std::string &text) {
        write_text(dir_.file("t"), text);
        url_t *url = url_file_open(dir_.file("t").c_str());
        EXPECT_NE(url, nullptr);
        return url;
    }
    ScratchDir dir_;
};

TEST_F(UrlFile, ReadsEndAtTheFileSize) {
    url_t *url = open_text(std::string(300, 'x'));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->readlimit, 300u);
    char buf[512];
    EXPECT_EQ(url_read(url, buf, 200), 200);
    EXPECT_EQ(url->eof, 0);
    EXPECT_EQ(url_read(url, buf, 512), 100);
    EXPECT_EQ(url_read(url, buf, 512), 0);
    EXPECT_EQ(url->eof, 1);
    EXPECT_EQ(url_tell(url), 300);
    url_rewind(url);
    EXPECT_EQ(url_nread(url, buf, 512), 300);
    url_close(url);
}

// A program that closed its standard input gets descriptor 0 for the next
// file it opens: that file is still a file stream (sized, seekable, closed
// by url_close), not standard input.
TEST_F(UrlFile, AFileOpenedWhileStandardInputIsClosed) {
    write_text(dir_.file("z"), "zyx");
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    url_t *url = url_file_open(dir_.file("z").c_str());
    int64_t limit = -1, position = -1;
    bool seekable = false;
    int second = -1;
    if (url != NULL) {
        limit = url->readlimit;
        seekable = url->seek != NULL;
        char buf[4];
        url_read(url, buf, 3);
        position = url_seek(url, 1, SEEK_SET);
        second = url_fgetc(url);
        url_close(url);
    }
    // Nothing of the stream may stay open once it is closed.
    bool left_open = fcntl(0, F_GETFD) >= 0;
    dup2(saved, 0);
    close(saved);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(limit, 3);
    EXPECT_TRUE(seekable);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(second, 'y');
    EXPECT_FALSE(left_open);
}

TEST_F(UrlFile, PrefixesHomeAndMissingFiles) {
    write_text(dir_.file("h"), "abc");
    std::string saved_home = getenv("HOME") != NULL ? getenv("HOME") : "";
    setenv("HOME", dir_.path().c_str(), 1);
    for (const std::string &name : {"FILE:" + dir_.file("h"), std::string("~/h"),
                                    std::string("file:~/h")}) {
        url_t *url = url_file_open(name.c_str());
        ASSERT_NE(url, nullptr) << name;
        char buf[8] = {0};
        EXPECT_EQ(url_read(url, buf, 8), 3) << name;
        EXPECT_STREQ(buf, "abc");
        url_close(url);
    }
    setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(url_file_open("file:"), nullptr);
    EXPECT_EQ(url_errno, ENOENT);
    EXPECT_EQ(url_file_open(dir_.file("none").c_str()), nullptr);
    EXPECT_EQ(url_errno, ENOENT);
}

TEST_F(UrlFile, LinesAndBytes) {
    url_t *url = open_text("a\r\nb\r\n");
    ASSERT_NE(url, nullptr);
    char buf[16];
    EXPECT_EQ(url_readline(url, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(url_readline(url, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "b");
    EXPECT_EQ(url_readline(url, buf, sizeof buf), 0);
    url_close(url);

    // The module's line reader keeps the line end; the limit cuts the last
    // line.
    url = open_text("one\ntwo\nthree");
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url_gets(url, buf, sizeof buf), "one\n");
    EXPECT_STREQ(url_gets(url, buf, 3), "tw");
    EXPECT_STREQ(url_gets(url, buf, sizeof buf), "o\n");
    url_set_readlimit(url, 3);
    EXPECT_STREQ(url_gets(url, buf, sizeof buf), "thr");
    EXPECT_EQ(url_gets(url, buf, sizeof buf), nullptr);
    EXPECT_EQ(url->eof, 1);
    url_close(url);

    // A line that holds a NUL byte counts every byte it took, so the limit
    // still ends the stream where the file does.
    url = open_text(std::string("a\0b\nc\n", 6));
    ASSERT_NE(url, nullptr);
    ASSERT_NE(url_gets(url, buf, sizeof buf), nullptr);
    EXPECT_EQ(url->nread, 4u);
    EXPECT_STREQ(url_gets(url, buf, sizeof buf), "c\n");
    EXPECT_EQ(url_gets(url, buf, sizeof buf), nullptr);
    EXPECT_EQ(url->eof, 1);
    url_close(url);

    url = open_text("\xff\x01");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url_fgetc(url), 255);
    EXPECT_EQ(url_fgetc(url), 1);
    EXPECT_EQ(url_fgetc(url), -1);
    url_close(url);
}

// A stream that has passed 2 GiB without a limit keeps reading; sizes that do
// not fit the limit field mean no limit.
TEST_F(UrlFile, NoLimitPastTwoGigabytes) {
    url_t *url = open_text(std::string(200, 'y'));
    ASSERT_NE(url, nullptr);
    url_set_readlimit(url, -1);
    EXPECT_EQ(url->readlimit, URL_READLIMIT_NONE);
    url->nread = 0x7ffffff0u;
    char buf[256];
    EXPECT_EQ(url_read(url, buf, 100), 100);
    EXPECT_STREQ(url_gets(url, buf, sizeof buf), std::string(100, 'y').c_str());
    url_close(url);

    for (int64_t size : {(int64_t)0x7fffffff, (int64_t)0x100000064}) {
        std::string path = dir_.file("sparse");
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
        url = url_file_open(path.c_str());
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(url->readlimit, URL_READLIMIT_NONE) << size;
        EXPECT_EQ(url_seek(url, size - 10, SEEK_SET), size - 10);
        EXPECT_EQ(url_read(url, buf, 100), 10);
        url_close(url);
    }
}

TEST_F(UrlFile, DumpsCountsAndWholeStreams) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += (char)('a' + i % 26);
    url_t *url = open_text(text);
    ASSERT_NE(url, nullptr);
    int64_t length = 0;
    char *block = url_dump(url, 100, &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, (size_t)length), text.substr(0, 100));
    free(block);
    url_rewind(url);
    // Past the 1024 and 2048 byte blocks into the 4096 one.
    block = url_dump(url, -1, &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, (size_t)length), text);
    free(block);
    EXPECT_EQ(url_dump(url, -1, &length), nullptr);
    EXPECT_EQ(url_dump(url, 0, &length), nullptr);
    url_close(url);
}

// Standard input replaced by a pipe for the life of the object.
class PipedStdin {
  public:
    explicit PipedStdin(const std::string &data) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        EXPECT_EQ(write(fds[1], data.data(), data.size()), (ssize_t)data.size());
        close(fds[1]);
    }
    ~PipedStdin() {
        dup2(saved_, 0);
        close(saved_);
    }

  private:
    int saved_;
};

TEST(UrlStdin, SeekForwardReadsBackwardFails) {
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += (char)i;
    PipedStdin in(data);
    url_t *url = url_file_open("-");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->seek, nullptr);
    EXPECT_EQ(url->readlimit, URL_READLIMIT_NONE);
    char buf[10];
    ASSERT_EQ(url_read(url, buf, 10), 10);
    // Forward: the old position comes back and 100 bytes are dropped.
    EXPECT_EQ(url_seek(url, 100, SEEK_CUR), 10);
    EXPECT_EQ(url_fgetc(url), 110);
    EXPECT_EQ(url_seek(url, 0, SEEK_CUR), 1);
    EXPECT_EQ(url_seek(url, 9, SEEK_SET), 1);
    EXPECT_EQ(url_fgetc(url), 119);
    // Backwards, or from the end, cannot be done on a pipe.
    struct Case {
        int64_t offset;
        int whence;
    };
    for (Case c : {Case{-5, SEEK_CUR}, Case{0, SEEK_SET}, Case{0, SEEK_END}}) {
        errno = 0;
        EXPECT_EQ(url_seek(url, c.offset, c.whence), -1) << c.offset << " " << c.whence;
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(url_errno, EPERM);
    }
    url_close(url);
    // Standard input stays open.
    EXPECT_EQ(read(0, buf, 1), 1);
    EXPECT_EQ((unsigned char)buf[0], 120);
}

// Standard input cannot tell its position: the lines still count every
// byte they took, NUL bytes too, whether a line end, the buffer or the end
// of the stream ended them, so the position and a seek come out right.
TEST(UrlStdin, LinesHoldingNulBytesCountEveryByte) {
    PipedStdin in(std::string("a\0b\nc\r\0\0\0\0\0XYZ\0", 15));
    url_t *url = url_file_open("-");
    ASSERT_NE(url, nullptr);
    struct Step {
        int size;
        int64_t tell;
    };
    char buf[8];
    for (Step step : {Step{8, 4}, Step{8, 6}, Step{4, 9}}) {
        ASSERT_NE(url_gets(url, buf, step.size), nullptr);
        EXPECT_EQ(url_tell(url), step.tell);
    }
    EXPECT_EQ(url_seek(url, 12, SEEK_SET), 9); // the seek counts from 0 again
    EXPECT_EQ(url_fgetc(url), 'Y');
    ASSERT_NE(url_gets(url, buf, sizeof buf), nullptr); // Z, NUL, the end
    EXPECT_EQ(url_tell(url), 3);
    url_close(url);
}

TEST(UrlHome, ExpandsAndUnexpands) {
    std::string saved_home = getenv("HOME") != NULL ? getenv("HOME") : "";
    setenv("HOME", "/root", 1);
    unsetenv("home");
    EXPECT_STREQ(url_expand_home_dir("~/a"), "/root/a");
    EXPECT_STREQ(url_expand_home_dir("/x/~/a"), "/x/~/a");
    EXPECT_STREQ(url_unexpand_home_dir("/root/a/b"), "~/a/b");
    EXPECT_STREQ(url_unexpand_home_dir("/rootx/a"), "/rootx/a");
    EXPECT_STREQ(url_unexpand_home_dir("root/a"), "root/a");
    setenv("HOME", "/root/", 1);
    EXPECT_STREQ(url_unexpand_home_dir("/root/a"), "~/a");

    // Each thread has its own result buffer.
    setenv("HOME", "/root", 1);
    const char *mine = url_expand_home_dir("~/mine");
    std::thread([] { EXPECT_STREQ(url_expand_home_dir("~/theirs"), "/root/theirs"); }).join();
    EXPECT_STREQ(mine, "/root/mine");

    unsetenv("HOME");
    setenv("home", "/h", 1);
    EXPECT_STREQ(url_expand_home_dir("~/a"), "/h/a");
    unsetenv("home");
    EXPECT_STREQ(url_expand_home_dir("~/a"), "/a");

    struct passwd *root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(url_expand_home_dir(("~" + std::string(root->pw_name) + "/x").c_str())),
              std::string(root->pw_dir) + "/x");
    EXPECT_STREQ(url_expand_home_dir("~no_such_user_here/x"), "~no_such_user_here/x");
    setenv("HOME", saved_home.c_str(), 1);
}

} // namespace
