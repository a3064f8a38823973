// Directories: listings, creation with parents, tree removal that never
// follows links, the tree walk, and names too long for the system.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "test_support.h"

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string &path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

void make_link(const std::string &target, const std::string &path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

std::vector<std::string> to_vector(char **list) {
    std::vector<std::string> names;
    for (char **p = list; *p != NULL; p++) {
        names.push_back(*p);
    }
    return names;
}

struct ListCase {
    int filter;
    std::vector<std::string> names;
};

TEST(DirTest, ListIsSortedAndFiltered) {
    ScratchDir dir;
    write_text(dir.file("b"), "b");
    write_text(dir.file("a"), "a");
    make_dir(dir.file("c"));
    write_text(dir.file("B"), "B");
    make_link("c", dir.file("d")); // a link to a directory is not a directory
    const ListCase cases[] = {
        {G_DIR_LIST_DIRS, {"c"}},
        {G_DIR_LIST_OTHERS, {"B", "a", "b", "d"}},
        {0, {"B", "a", "b", "c", "d"}},
        {7, {"B", "a", "b", "c", "d"}},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.filter);
        int count = -1;
        char **list = g_dir_list(dir.path().c_str(), c.filter, &count);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(to_vector(list), c.names);
        EXPECT_EQ(count, (int)c.names.size());
        g_dir_list_free(list);
    }
    char **list = g_dir_list(dir.path().c_str(), 0, NULL); // no count wanted
    ASSERT_NE(list, nullptr);
    g_dir_list_free(list);

    make_dir(dir.file("empty"));
    int count = -1;
    list = g_dir_list(dir.file("empty").c_str(), 0, &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(count, 0);
    g_dir_list_free(list);

    LogCapture log;
    EXPECT_EQ(g_dir_list(dir.file("missing").c_str(), 0, &count), nullptr);
    EXPECT_EQ(g_dir_list(dir.file("a").c_str(), 0, &count), nullptr);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(g_dir_list(NULL, 0, &count), nullptr);
    EXPECT_TRUE(log.contains("'path != NULL' FAILED."));
    g_dir_list_free(NULL);
    EXPECT_TRUE(log.contains("'dir_list != NULL' FAILED."));
}

TEST(DirTest, ExistTellsDirectoriesOnly) {
    ScratchDir dir;
    write_text(dir.file("f"), "");
    make_link(dir.path(), dir.file("l"));
    EXPECT_EQ(g_dir_exist(dir.path().c_str()), 1);
    EXPECT_EQ(g_dir_exist(dir.file("l").c_str()), 1);
    EXPECT_EQ(g_dir_exist(dir.file("f").c_str()), 0);
    EXPECT_EQ(g_dir_exist(dir.file("none").c_str()), 0);
}

TEST(DirTest, MkdirMakesTheMissingParents) {
    ScratchDir dir;
    EXPECT_EQ(g_mkdir(dir.file("x/y").c_str()), 0);
    EXPECT_EQ(g_dir_exist(dir.file("x").c_str()), 1);
    EXPECT_EQ(g_dir_exist(dir.file("x/y").c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(dir.file("x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
    EXPECT_EQ(g_mkdir(dir.file("x/y").c_str()), 0); // already there
    EXPECT_EQ(g_mkdir(dir.file("p//q/r/").c_str()), 0);
    EXPECT_EQ(g_dir_exist(dir.file("p/q/r").c_str()), 1);
}

TEST(DirTest, MkdirFailsWhereSomethingElseStands) {
    ScratchDir dir;
    write_text(dir.file("f"), "file");
    LogCapture log;
    // The path itself, or one of its parents, is a regular file.
    EXPECT_EQ(g_mkdir(dir.file("f").c_str()), -1);
    EXPECT_TRUE(log.contains("File exists - " + dir.file("f") + "(17)."));
    log.clear();
    EXPECT_EQ(g_mkdir(dir.file("f/g/h").c_str()), -1);
    EXPECT_TRUE(log.contains("Not a directory - " + dir.file("f/g") + "(20)."));
    EXPECT_EQ(read_text(dir.file("f")), "file");
    EXPECT_EQ(g_mkdir(NULL), -1);
}

TEST(DirTest, RmdirRemovesATreeAndNothingOutsideIt) {
    ScratchDir dir;
    // Outside the tree: a directory and a file that links inside point to.
    make_dir(dir.file("outside"));
    write_text(dir.file("outside/keep"), "keep");
    make_dir(dir.file("t"));
    write_text(dir.file("t/f1"), "1");
    make_dir(dir.file("t/s"));
    write_text(dir.file("t/s/f2"), "2");
    make_dir(dir.file("t/s/deeper"));
    write_text(dir.file("t/s/deeper/f3"), "3");
    make_link(dir.file("outside"), dir.file("t/s/to_dir"));
    make_link(dir.file("outside/keep"), dir.file("t/to_file"));
    make_link("..", dir.file("t/s/loop"));
    make_link("nowhere", dir.file("t/dangling"));

    LogCapture log;
    EXPECT_EQ(g_rmdir(dir.file("t").c_str()), 0);
    EXPECT_FALSE(exists(dir.file("t")));
    EXPECT_EQ(read_text(dir.file("outside/keep")), "keep");
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST(DirTest, RmdirOfALinkOrFileUnlinksItAndReportsFailure) {
    ScratchDir dir;
    make_dir(dir.file("target"));
    write_text(dir.file("target/keep"), "keep");
    make_link(dir.file("target"), dir.file("link"));
    write_text(dir.file("plain"), "x");

    LogCapture log;
    EXPECT_EQ(g_rmdir(dir.file("link").c_str()), 0);
    EXPECT_FALSE(exists(dir.file("link")));
    EXPECT_EQ(read_text(dir.file("target/keep")), "keep");

    // A trailing slash would make the system resolve the link: it is still
    // the link that goes, never the contents of its target.
    for (const char *slashes : {"/", "//"}) {
        make_link(dir.file("target"), dir.file("link"));
        EXPECT_EQ(g_rmdir((dir.file("link") + slashes).c_str()), 0) << slashes;
        EXPECT_FALSE(exists(dir.file("link"))) << slashes;
        EXPECT_EQ(read_text(dir.file("target/keep")), "keep") << slashes;
    }

    EXPECT_EQ(g_rmdir(dir.file("plain").c_str()), 0);
    EXPECT_FALSE(exists(dir.file("plain")));
    EXPECT_TRUE(log.contains("Not a directory - " + dir.file("plain")));

    // Nothing to remove: the failed unlink is the result.
    log.clear();
    EXPECT_EQ(g_rmdir(dir.file("missing").c_str()), -1);
    EXPECT_TRUE(log.contains("No such file or directory - " + dir.file("missing")));
}

// Makes a folder read-only in a way that root cannot override either: a
// read-only bind mount over it inside the private mount namespace of
// scripts/isolate; elsewhere, for a user other than root, its permissions.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const std::string &path) : path_(path) {
        if (private_mounts()) {
            mounted_ = mount(path.c_str(), path.c_str(), NULL, MS_BIND, NULL) == 0;
            ok_ = mounted_ && mount(NULL, path.c_str(), NULL, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                    NULL) == 0;
        } else if (geteuid() != 0) {
            ok_ = chmod(path.c_str(), 0555) == 0;
        }
    }
    ~ReadOnlyFolder() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        } else if (ok_) {
            chmod(path_.c_str(), 0755);
        }
    }
    bool ok() const { return ok_; }

  private:
    std::string path_;
    bool mounted_ = false;
    bool ok_ = false;
};

TEST(DirTest, RmdirReportsAFailedRemoval) {
    ScratchDir dir;
    make_dir(dir.file("t"));
    make_dir(dir.file("t/ro"));
    write_text(dir.file("t/ro/f"), "");
    ReadOnlyFolder read_only(dir.file("t/ro"));
    if (!read_only.ok()) {
        GTEST_SKIP() << "root outside a private mount namespace removes any entry";
    }
    EXPECT_EQ(g_rmdir(dir.file("t").c_str()), -1);
    EXPECT_TRUE(exists(dir.file("t/ro/f")));
}

struct Visit {
    std::map<std::string, mode_t> seen; // path -> file type
};

int visit(const char *path, const struct stat64 *status, void *data) {
    ((Visit *)data)->seen[path] = status->st_mode & S_IFMT;
    return S_ISREG(status->st_mode) ? 1 : 0;
}

TEST(DirTest, ScandirSumsOverFilesAndNeverFollowsLinks) {
    ScratchDir dir;
    const std::string top = dir.file("t");
    make_dir(top);
    write_text(top + "/a", "");
    write_text(top + "/b", "");
    make_dir(top + "/sub");
    for (const char *name : {"c", "d", "e"}) {
        write_text(top + "/sub/" + name, "");
    }
    make_link("..", top + "/sub/loop"); // back to the top: a loop if followed

    for (const std::string &given : {top, top + "/"}) {
        Visit v;
        testing::internal::CaptureStdout();
        int sum = g_scandir(given.c_str(), visit, &v);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sum, 5);
        EXPECT_EQ(out, "");
        std::map<std::string, mode_t> expected = {
            {top + "/a", S_IFREG},     {top + "/b", S_IFREG},     {top + "/sub/c", S_IFREG},
            {top + "/sub/d", S_IFREG}, {top + "/sub/e", S_IFREG}, {top + "/sub/loop", S_IFLNK}};
        EXPECT_EQ(v.seen, expected);
    }

    Visit v;
    testing::internal::CaptureStdout();
    EXPECT_EQ(g_scandir(dir.file("missing").c_str(), visit, &v), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("g_dir:", 0), 0u) << out;
    EXPECT_NE(out.find(" opendir('" + dir.file("missing") + "') fail\n"), std::string::npos);
}

// Lowers the soft limit of open descriptors to `spare` above those open now,
// for the life of the object.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int open_now = 0;
        if (DIR *fds = opendir("/proc/self/fd")) {
            while (struct dirent *e = readdir(fds)) {
                open_now += e->d_name[0] != '.';
            }
            closedir(fds);
        }
        struct rlimit low = saved_;
        low.rlim_cur = (rlim_t)(open_now + spare);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    struct rlimit saved_;
};

int count_file(const char *, const struct stat64 *, void *) {
    return 1;
}

// A tree far deeper than the descriptors a process may open: the walk and
// the removal close a directory before they enter the ones below it.
TEST(DirTest, DeepTreesNeedFewDescriptors) {
    ScratchDir dir;
    const int depth = 300;
    std::string path = dir.file("t");
    for (int i = 0; i < depth; i++) {
        make_dir(path);
        write_text(path + "/f", "");
        path += "/d";
    }
    DescriptorLimit limit(16);
    testing::internal::CaptureStdout();
    errno = EBADF;
    EXPECT_EQ(g_scandir(dir.file("t").c_str(), count_file, NULL), depth);
    EXPECT_EQ(errno, 0); // every entry reached
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_rmdir(dir.file("t").c_str()), 0);
    EXPECT_FALSE(exists(dir.file("t")));
}

// Takes every descriptor left at its first call, so that the walk cannot
// open the directory it comes to next.
struct Exhaust {
    std::vector<int> fds;
    bool taken = false;
    static int run(const char *, const struct stat64 *, void *data) {
        Exhaust *e = (Exhaust *)data;
        for (int fd; !e->taken && (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            e->fds.push_back(fd);
        }
        e->taken = true;
        return 1;
    }
    ~Exhaust() {
        for (int fd : fds) {
            close(fd);
        }
    }
};

// A walk that could not open a directory part-way says so: the line on
// standard output, and errno for the caller.
TEST(DirTest, ScandirReportsADirectoryItCouldNotOpen) {
    ScratchDir dir;
    make_dir(dir.file("t"));
    for (const char *sub : {"t/d1", "t/d2"}) {
        make_dir(dir.file(sub));
        write_text(dir.file(sub) + "/f", "");
    }
    int sum;
    int error;
    std::string out;
    {
        DescriptorLimit limit(16);
        Exhaust exhaust;
        testing::internal::CaptureStdout();
        sum = g_scandir(dir.file("t").c_str(), Exhaust::run, &exhaust);
        error = errno;
        out = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(sum, 1);
    EXPECT_EQ(error, EMFILE);
    EXPECT_NE(out.find(" opendir('" + dir.file("t/d")), std::string::npos) << out;
}

// A chain of directories whose full name passes PATH_MAX, made with
// directory-relative calls (a path would be refused).
void make_deep_tree(const std::string &top, int *depth) {
    const std::string name(200, 'n');
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = top;
    *depth = 0;
    while (path.size() < PATH_MAX + 600) {
        EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        EXPECT_GE(file, 0);
        close(file);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        path += "/" + name;
        ++*depth;
    }
    close(fd);
}

TEST(DirTest, NamesLongerThanTheSystemTakesFailCleanly) {
    ScratchDir dir;
    int depth = 0;
    ASSERT_NO_FATAL_FAILURE(make_deep_tree(dir.file("t"), &depth));
    std::string too_long = dir.file("t");
    for (int i = 0; i < depth + 1; i++) {
        too_long += "/" + std::string(200, 'n');
    }

    LogCapture log;
    EXPECT_EQ(g_mkdir(too_long.c_str()), -1);
    EXPECT_TRUE(log.contains("File name too long"));

    // The walk reaches the files whose names the system takes and reports
    // the others.
    Visit v;
    testing::internal::CaptureStdout();
    int sum = g_scandir(dir.file("t").c_str(), visit, &v);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(sum, 0);
    EXPECT_LT(sum, depth);
    EXPECT_NE(out.find("stat('"), std::string::npos);

    // The part of the tree beyond the limit cannot be removed by name, so
    // neither can the tree: -1, and the top is still there.
    log.clear();
    EXPECT_EQ(g_rmdir(dir.file("t").c_str()), -1);
    EXPECT_TRUE(exists(dir.file("t")));
    EXPECT_TRUE(log.contains("File name too long"));
}

} // namespace
