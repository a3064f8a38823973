// Files, whole-file locks (against a forked process), copies and maps.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "test_support.h"

namespace {

// gtest builds a new fixture for each test, so every test works in its own ScratchDir. Paths come
// from dir.file(name) and dir.path().
class FileTest : public ::testing::Test {
  protected:
    ScratchDir dir;
};

TEST_F(FileTest, ExistAndSize) {
    std::string file = dir.file("a.txt");
    write_text(file, "12345");
    struct Case {
        std::string path;
        int exist;
        int64_t size;
    };
    // Only a regular file counts as existing. The directory and /dev/null are both present on
    // disk, yet g_file_exist must return 0 for them. A missing file has size -1.
    const Case cases[] = {
        {file, 1, 5},
        {dir.path(), 0, -2}, // a directory: sized by the system, not a file
        {dir.file("missing"), 0, -1},
        {"/dev/null", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(g_file_exist(c.path.c_str()), c.exist) << c.path;
        // -2 marks a case whose size is not checked, because a directory's size is whatever the
        // file system reports.
        if (c.size != -2) {
            EXPECT_EQ(g_file_size(c.path.c_str()), c.size) << c.path;
        }
    }
}

TEST_F(FileTest, ExistPathJoinsDirectoryAndName) {
    write_text(dir.file("b"), "x");
    struct Case {
        const char *directory;
        std::string name;
        const char *found; // NULL: not found
    };
    std::string absolute = dir.file("b");
    // The found strings are only compared with NULL and show which way each hit is made. Every hit
    // must return the full path of dir/b. With no directory, a relative name is not found, while
    // an absolute one is found as given.
    const Case cases[] = {
        {dir.path().c_str(), "b", "dir/b"},
        {dir.path().c_str(), "c", NULL},
        {"/nowhere", absolute, "abs"},
        {NULL, absolute, "abs"},
        {NULL, "b", NULL},
    };
    for (const Case &c : cases) {
        char *path = g_file_exist_path(c.directory, c.name.c_str());
        if (c.found == NULL) {
            EXPECT_EQ(path, nullptr) << c.name;
        } else {
            ASSERT_NE(path, nullptr) << c.name;
            EXPECT_EQ(std::string(path), absolute);
        }
        // The result is released with free, so a hit is heap memory that the caller owns. A miss
        // is NULL, which free ignores.
        free(path);
    }
}

TEST_F(FileTest, OpenModes) {
    std::string file = dir.file("m");
    {
        // G_FILE_WRITE does not create a file. The path does not exist yet, so the open fails and
        // logs a message starting with the file name.
        LogCapture log(0);
        EXPECT_EQ(g_file_open(file.c_str(), G_FILE_WRITE), nullptr);
        EXPECT_TRUE(log.contains("can't open file '" + file + "' - "));
    }
    // Fixing the umask at 022 makes the created mode checked below independent of the environment.
    // Restoring it at once keeps it from leaking into later tests.
    mode_t old_mask = umask(022);
    g_file_t *created = g_file_open(file.c_str(), G_FILE_CREATE);
    umask(old_mask);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(g_file_write(created, "0123456789", 10), 10);
    g_file_close(created);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // G_FILE_WRITE opens without truncating. Writing "ab" at offset 0 over "0123456789" leaves
    // "ab23456789".
    g_file_t *writer = g_file_open(file.c_str(), G_FILE_WRITE);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(g_file_write(writer, "ab", 2), 2);
    g_file_close(writer);
    EXPECT_EQ(read_text(file), "ab23456789");

    g_file_t *reader = g_file_open(file.c_str(), 7); // unknown modes read
    ASSERT_NE(reader, nullptr);
    char buf[4] = {0};
    // The file has 10 bytes and the position is 8, so only 2 bytes remain. The 4-byte read returns
    // 2, and those bytes are "89".
    EXPECT_EQ(g_file_seek(reader, 8, SEEK_SET), 8);
    EXPECT_EQ(g_file_read(reader, buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    LogCapture log(0);
    // The descriptor behind an unknown mode is read-only, so the write fails, returns -1 and logs
    // the errno number.
    EXPECT_EQ(g_file_write(reader, "x", 1), -1);
    EXPECT_TRUE(log.contains(" - 9.")); // EBADF
    g_file_close(reader);

    // G_FILE_CREATE truncates a file that already exists, which leaves 10 bytes cut to 0.
    g_file_t *emptied = g_file_open(file.c_str(), G_FILE_CREATE);
    g_file_close(emptied);
    EXPECT_EQ(g_file_size(file.c_str()), 0);
}

// A length is never cut to its low 32 bits: 4 GiB must not turn into 0 (which
// reads as an end of file) and a negative length is refused, not read as
// nearly 4 GiB into the caller's buffer.
TEST_F(FileTest, TransferLengthsBeyondThirtyTwoBits) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer would shadow every byte of the 4 GiB transfers";
#endif
    // 2^32 = 4294967296, whose low 32 bits are all zero. A length cut to 32 bits would become 0.
    const int64_t four_gib = (int64_t)1 << 32;
    // Readable address space for the whole length; /dev/null takes what one
    // call may pass without touching it.
    size_t span = (size_t)four_gib + 16;
    // A private anonymous mapping with MAP_NORESERVE reserves 4 GiB of address space without
    // committing memory. Unread pages stay untouched.
    void *area = mmap(NULL, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    g_file_t *sink = g_file_open("/dev/null", G_FILE_WRITE);
    ASSERT_NE(sink, nullptr);
    struct Case {
        int64_t len;
        int64_t written;
    };
    // Linux caps one write at 0x7ffff000 bytes, so a 4 GiB request must return that partial count.
    // A length of 0 writes nothing, 5 writes 5, and -1 is refused.
    const Case cases[] = {
        {0, 0}, {5, 5}, {four_gib, 0x7ffff000}, {-1, -1},
    };
    for (const Case &c : cases) {
        LogCapture log(0);
        EXPECT_EQ(g_file_write(sink, area, c.len), c.written) << c.len;
        // The assertion text must be logged exactly when the length is negative, and never for
        // valid lengths.
        EXPECT_EQ(log.contains("'len >= 0' FAILED."), c.len < 0) << c.len;
    }
    g_file_close(sink);
    munmap(area, span);

    std::string file = dir.file("small");
    write_text(file, "abc");
    g_file_t *source = g_file_open(file.c_str(), G_FILE_READ);
    ASSERT_NE(source, nullptr);
    // The kernel checks the whole destination range, so the buffer of a huge
    // read must really span it (a small stack buffer near the top of the
    // address space would make the read fail with EFAULT).
    char *buf = (char *)mmap(NULL, span, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(buf, MAP_FAILED);
    // Copying 8 bytes includes the terminator. After "abc" overwrites the first three bytes, the
    // buffer reads as the C string "abczzzz".
    memcpy(buf, "zzzzzzz", 8);
    {
        LogCapture log(0);
        // The negative length is refused before anything is read, so the position stays at 0. The
        // following huge read then gets all 3 bytes of the file.
        EXPECT_EQ(g_file_read(source, buf, -1), -1);
        EXPECT_TRUE(log.contains("'len >= 0' FAILED."));
    }
    EXPECT_EQ(g_file_read(source, buf, four_gib), 3); // the whole file, not nothing
    EXPECT_EQ(std::string(buf), "abczzzz");
    g_file_close(source);
    munmap(buf, span);
}

TEST_F(FileTest, TruncateAtCurrentPosition) {
    std::string file = dir.file("t");
    write_text(file, "abcdefgh");
    g_file_t *f = g_file_open(file.c_str(), G_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    // g_file_truncate cuts the file at the current position, so seeking to 3 keeps "abc".
    EXPECT_EQ(g_file_seek(f, 3, SEEK_SET), 3);
    EXPECT_EQ(g_file_truncate(f), 0);
    g_file_close(f);
    EXPECT_EQ(read_text(file), "abc");
}

TEST_F(FileTest, WholeFileReadAndWrite) {
    std::string file = dir.file("w");
    write_text(file, "0123456789");
    // g_file_write_buf writes from the start without truncating, so the tail "3456789" survives.
    EXPECT_EQ(g_file_write_buf(file.c_str(), "abc", 3), 0);
    EXPECT_EQ(read_text(file), "abc3456789");

    write_text(file, "");
    // 99 is overwritten by the real length. An empty file still yields a buffer holding only a
    // terminator, not NULL.
    int64_t len = 99;
    char *buf = g_file_read_buf(file.c_str(), &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], '\0');
    free(buf);

    LogCapture log(0);
    EXPECT_EQ(g_file_read_buf(dir.file("none").c_str(), &len), nullptr);
    // A write to a missing file fails, and the check on the next line confirms that it does not
    // create the file.
    EXPECT_EQ(g_file_write_buf(dir.file("none").c_str(), "abc", 3), -1);
    EXPECT_FALSE(g_file_exist(dir.file("none").c_str()));
    // A zero length is refused before the file is touched.
    EXPECT_EQ(g_file_write_buf(file.c_str(), "abc", 0), -1);
    EXPECT_TRUE(log.contains("'len > 0' FAILED."));
    EXPECT_EQ(g_file_read_buf(file.c_str(), NULL), nullptr);
    EXPECT_TRUE(log.contains("'len != NULL' FAILED."));
}

// Sizes are tested in 64 bits: a file of 4 GiB and 10 bytes is not 10 bytes.
TEST_F(FileTest, ReadBufRefusesFilesOfTwoGigabytesOrMore) {
    // The low 32 bits of 4 GiB + 10 are 10. Both 3 GiB and 2 GiB are negative as signed 32-bit
    // values. Each size must still be seen as at least 2 GiB.
    for (int64_t size : {((int64_t)4 << 30) + 10, (int64_t)3 << 30, (int64_t)2 << 30}) {
        std::string file = dir.file("big");
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate on an empty file leaves a hole, so these sizes cost no disk blocks.
        ASSERT_EQ(ftruncate(fd, (off_t)size), 0); // sparse
        close(fd);
        EXPECT_EQ(g_file_size(file.c_str()), size);
        // The sentinel -7 shows that a refused read leaves *len unwritten.
        int64_t len = -7;
        LogCapture log(0);
        EXPECT_EQ(g_file_read_buf(file.c_str(), &len), nullptr) << size;
        EXPECT_EQ(len, -7);
        // Refused by its size alone: nothing opened, allocated or read.
        EXPECT_TRUE(log.lines().empty()) << size << ": " << log.lines()[0];
        unlink(file.c_str());
    }
}

TEST_F(FileTest, RemoveRenameTouch) {
    std::string a = dir.file("a"), b = dir.file("b");
    EXPECT_EQ(g_file_touch(a.c_str()), 0);
    EXPECT_TRUE(g_file_exist(a.c_str()));
    write_text(a, "kept");
    // Touching an existing file keeps its contents.
    EXPECT_EQ(g_file_touch(a.c_str()), 0);
    EXPECT_EQ(read_text(a), "kept");
    // A path whose parent directories do not exist cannot be created.
    EXPECT_EQ(g_file_touch(dir.file("no/dir/x").c_str()), -1);

    EXPECT_EQ(g_file_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(read_text(b), "kept");
    LogCapture log(0);
    // a was already renamed away, so a second rename fails, and its log names both paths.
    EXPECT_EQ(g_file_rename(a.c_str(), b.c_str()), -1);
    EXPECT_TRUE(log.contains("(" + a + " -> " + b + ")."));
    EXPECT_EQ(g_file_remove(b.c_str()), 0);
    // Removing a file that is already gone returns -1 and logs its path.
    EXPECT_EQ(g_file_remove(b.c_str()), -1);
    EXPECT_TRUE(log.contains(" - " + b + "."));
}

TEST_F(FileTest, CopyWholeFiles) {
    // The sizes run from empty and one byte up to several kilobytes. The pattern i*7+3 includes
    // zero bytes and changes from byte to byte, so misplaced or dropped blocks show up.
    for (size_t size : {(size_t)0, (size_t)1, (size_t)8192, (size_t)20000}) {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; i++) {
            text[i] = (char)(i * 7 + 3);
        }
        write_text(dir.file("src"), text);
        // The target is longer than any source, so an untruncated target would keep a tail of 'z'.
        write_text(dir.file("dst"), std::string(30000, 'z')); // longer: emptied first
        EXPECT_EQ(g_file_copy(dir.file("src").c_str(), dir.file("dst").c_str()), 0) << size;
        EXPECT_EQ(read_text(dir.file("dst")), text) << size;
    }
}

TEST_F(FileTest, CopyFailuresAreReported) {
    std::string src = dir.file("src");
    write_text(src, std::string(20000, 'q'));
    LogCapture log(0);
    // A target that takes no byte.
    EXPECT_EQ(g_file_copy(src.c_str(), "/dev/full"), -1);
    EXPECT_TRUE(log.contains("failed to write file from '" + src + "' to '/dev/full'."));
    // A source that opens but cannot be read.
    EXPECT_EQ(g_file_copy(dir.path().c_str(), dir.file("dst").c_str()), -1);
    // Missing source, target in a missing directory.
    EXPECT_EQ(g_file_copy(dir.file("none").c_str(), dir.file("dst2").c_str()), -1);
    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(g_file_exist(dir.file("dst2").c_str()));
    EXPECT_EQ(g_file_copy(src.c_str(), dir.file("no/dir/x").c_str()), -1);
}

TEST_F(FileTest, CopyOntoItselfIsRefusedAndKeepsTheFile) {
    std::string src = dir.file("self");
    std::string link = dir.file("hard");
    write_text(src, "precious");
    ASSERT_EQ(::link(src.c_str(), link.c_str()), 0);
    // The targets are the same path, a hard link to the same inode and a path spelled with "/./".
    // Comparing path strings alone would miss the last two. The file's contents must survive, so
    // the target must not be emptied before the refusal.
    for (const std::string &target : {src, link, dir.path() + "/./self"}) {
        LogCapture log(0);
        EXPECT_EQ(g_file_copy(src.c_str(), target.c_str()), -1) << target;
        EXPECT_EQ(read_text(src), "precious") << target;
    }
}

// POSIX record locks belong to a process, and locks from one process never conflict with each
// other. LockHolder therefore keeps the conflicting lock in another process.
TEST_F(FileTest, LocksConflictWithAnotherProcess) {
    std::string file = dir.file("lock");
    write_text(file, "data");
    g_file_t *f = g_file_open(file.c_str(), G_FILE_WRITE);
    g_file_t *r = g_file_open(file.c_str(), G_FILE_READ);
    ASSERT_NE(f, nullptr);
    {
        LockHolder reader(file, F_RDLCK);
        // A read lock coexists with the other process's read lock. A write lock is refused with -1
        // instead of waiting.
        EXPECT_EQ(g_file_lock_read(r), 0); // shared with the other reader
        EXPECT_EQ(g_file_unlock(r), 0);
        EXPECT_EQ(g_file_lock_write(f), -1);
    }
    {
        LockHolder writer(file, F_WRLCK);
        // While the other process holds a write lock, both kinds of lock are refused.
        EXPECT_EQ(g_file_lock_read(r), -1);
        EXPECT_EQ(g_file_lock_write(f), -1);
    }
    // Once the holder's scope has ended, its lock is gone and a write lock succeeds.
    EXPECT_EQ(g_file_lock_write(f), 0);
    EXPECT_EQ(g_file_unlock(f), 0);
    g_file_close(f);
    g_file_close(r);
}

// F_GETFD fails with EBADF on a descriptor that is not open.
bool fd_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST_F(FileTest, ReadMapSeesTheFile) {
    std::string file = dir.file("map");
    // The text is two pages long, with 'B' at the first byte of the second page. A map at offset
    // one page therefore starts with 'B'. mmap offsets must be page multiples.
    std::string text(2 * g_file_map_page_size(), 'a');
    text[g_file_map_page_size()] = 'B';
    write_text(file, text);
    void *address = NULL;
    g_file_map_t *map =
        g_file_map(file.c_str(), g_file_map_page_size(), 16, G_FILE_MAP_READ, &address);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(((char *)address)[0], 'B');
    int64_t len = 0;
    // g_file_map_get_addr returns the region's address and stores its length through len.
    EXPECT_EQ(g_file_map_get_addr(map, &len), address);
    EXPECT_EQ(len, 16);
    // Moved, the map still owns the file it opened.
    EXPECT_EQ(g_file_remap(map, map->file, 0, 8, G_FILE_MAP_READ, &address), map);
    EXPECT_EQ(((char *)address)[0], 'a');
    // The descriptor is saved before g_file_unmap frees the map that holds it.
    int fd = map->file->fd;
    g_file_unmap(map);
    // A map that opened its own file closes that file when it is unmapped.
    EXPECT_FALSE(fd_open(fd));

    LogCapture log(0);
    EXPECT_EQ(g_file_map(dir.file("none").c_str(), 0, 16, G_FILE_MAP_READ, NULL), nullptr);
    EXPECT_TRUE(log.contains("can't open '" + dir.file("none") + "' for file map."));
    EXPECT_EQ(g_file_map_get_addr(NULL, &len), nullptr);
}

TEST_F(FileTest, WritableMapsReachTheFile) {
    // Both modes must produce shared mappings. Otherwise the stores would stay private and the
    // file would still read "0123456789".
    for (int mode : {G_FILE_MAP_WRITE, G_FILE_MAP_READ_WRITE}) {
        std::string file = dir.file("wmap");
        write_text(file, "0123456789");
        void *address = NULL;
        g_file_map_t *map = g_file_map(file.c_str(), 0, 10, mode, &address);
        ASSERT_NE(map, nullptr) << mode;
        memcpy(address, "XY", 2);
        EXPECT_EQ(g_file_map_sync(map), 0);
        g_file_unmap(map);
        EXPECT_EQ(read_text(file), "XY23456789") << mode;
    }
}

TEST_F(FileTest, RemapMovesTheRegionOfTheCallersFile) {
    std::string file = dir.file("remap");
    long page = g_file_map_page_size();
    std::string text(3 * page, '.');
    text[0] = 'A';
    text[2 * page] = 'C';
    write_text(file, text);
    g_file_t *f = g_file_open(file.c_str(), G_FILE_READ);
    ASSERT_NE(f, nullptr);

    // The address starts as a sentinel of 1 so that the test can see whether g_file_remap writes
    // it at all.
    void *address = (void *)1;
    g_file_map_t *map = g_file_remap(NULL, f, 0, 0, G_FILE_MAP_READ, &address);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(address, (void *)1); // offset 0, length 0: no region yet
    EXPECT_EQ(map->address, nullptr);

    // Offset 0 with one page maps the first page, which starts with 'A'.
    EXPECT_EQ(g_file_remap(map, f, 0, page, G_FILE_MAP_READ, &address), map);
    EXPECT_EQ(((char *)address)[0], 'A');
    void *same = NULL;
    EXPECT_EQ(g_file_remap(map, f, 0, page, G_FILE_MAP_READ, &same), map);
    EXPECT_EQ(same, nullptr); // unchanged region: the pointer is not written
    EXPECT_EQ(map->address, address);

    // Moving to offset 2 * page shows the third page, which starts with 'C'.
    EXPECT_EQ(g_file_remap(map, f, 2 * page, page, G_FILE_MAP_READ, &address), map);
    EXPECT_EQ(((char *)address)[0], 'C');
    g_file_unmap(map);
    // A map built from the caller's file leaves that file open when it is unmapped.
    EXPECT_TRUE(fd_open(f->fd)); // the caller's file stays open

    LogCapture log(0);
    // Offset 1 is not a page multiple, so mmap fails with EINVAL. No map is returned, and the
    // failure is logged.
    g_file_map_t *bad = g_file_remap(NULL, f, 1, page, G_FILE_MAP_READ, NULL); // unaligned
    EXPECT_EQ(bad, nullptr);
    EXPECT_TRUE(log.contains("can't map file - "));
    g_file_close(f);
}

TEST_F(FileTest, NullArgumentsAreRefused) {
    LogCapture log(0);
    int64_t len;
    EXPECT_EQ(g_file_exist(NULL), 0);
    EXPECT_EQ(g_file_size(NULL), -1);
    EXPECT_EQ(g_file_open(NULL, 0), nullptr);
    // Each call below is given one null argument and must return its failure value.
    EXPECT_EQ(g_file_read(NULL, &len, 1), -1);
    EXPECT_EQ(g_file_lock_read(NULL), -1);
    EXPECT_EQ(g_file_rename(NULL, "x"), -1);
    EXPECT_EQ(g_file_copy("x", NULL), -1);
    // A null map is refused with a log line, not dereferenced.
    g_file_unmap(NULL);
    // Every refused argument leaves its own condition text in the log, one per distinct parameter
    // name.
    for (const char *condition : {"filename != NULL", "file != NULL", "old_path != NULL",
                                  "new_path != NULL", "map != NULL"}) {
        EXPECT_TRUE(log.contains(std::string("'") + condition + "' FAILED.")) << condition;
    }
}

} // namespace
