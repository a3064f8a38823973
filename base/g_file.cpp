// Files: tests, a handle over a descriptor, whole-file locks that never wait,
// whole-file reads and writes, copies and memory maps of file regions.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "basis.h"

namespace {

// Files of this size or larger are refused by g_file_read_buf, which keeps size + 1 inside an
// unsigned.
constexpr int64_t kReadBufLimit = (int64_t)1 << 31; // 2 GiB
constexpr size_t kCopyChunk = 8192;
// The most one read or write call is asked for. Cutting a length to its low
// 32 bits instead would make 4 GiB look like 0 (an end of file) and -1 like
// 4 GiB (a read past the caller's buffer).
constexpr int64_t kMaxTransfer = 0x7ffff000;

// Callers reject a negative len first. Example: 5 GiB is cut to 0x7ffff000, so one call may move
// fewer bytes than asked.
size_t transfer_length(int64_t len) {
    return (size_t)(len < kMaxTransfer ? len : kMaxTransfer);
}

// Takes ownership of fd and closes it if allocation fails, so a caller never closes fd after a
// NULL result.
g_file_t *wrap_fd(int fd) {
    g_file_t *file = (g_file_t *)malloc(sizeof(g_file_t));
    if (file == NULL) {
        close(fd);
        return NULL;
    }
    file->fd = fd;
    return file;
}

// perms matter only when flags include O_CREAT.
g_file_t *open_logged(const char *filename, int flags, mode_t perms) {
    int fd = open(filename, flags, perms);
    if (fd < 0) {
        g_log_warning("can't open file '%s' - %s", filename, strerror(errno));
        return NULL;
    }
    return wrap_fd(fd);
}

// l_len 0 locks from offset 0 to any end, including growth. F_SETLK fails at once with -1 when
// another process holds a conflicting lock. These are per-process record locks, dropped when the
// process closes any descriptor of the file.
int lock_whole(g_file_t *file, short type) {
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return fcntl(file->fd, F_SETLK, &lock) == 0 ? 0 : -1;
}

// The copy target is opened without emptying it, so that a target that is the
// source itself (same device and inode, whatever the path) stays whole.
g_file_t *open_copy_target(const char *new_path, const struct stat *source) {
    int fd = open(new_path, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        g_log_warning("can't open file '%s' - %s", new_path, strerror(errno));
        return NULL;
    }
    struct stat target;
    if (fstat(fd, &target) != 0) {
        g_log_warning("can't open file '%s' - %s", new_path, strerror(errno));
        close(fd);
        return NULL;
    }
    // Comparing device and inode catches the same file reached through a link or a differently
    // spelled path.
    if (target.st_dev == source->st_dev && target.st_ino == source->st_ino) {
        g_log_warning("can't copy file '%s' onto itself.", new_path);
        close(fd);
        return NULL;
    }
    // Only regular files are emptied. A device or pipe target is written as it stands.
    if (S_ISREG(target.st_mode) && ftruncate(fd, 0) != 0) {
        g_log_warning("can't open file '%s' - %s", new_path, strerror(errno));
        close(fd);
        return NULL;
    }
    return wrap_fd(fd);
}

// Any mode other than read or write gets both protections.
int map_protection(int mode) {
    return mode == G_FILE_MAP_READ    ? PROT_READ
           : mode == G_FILE_MAP_WRITE ? PROT_WRITE
                                      : PROT_READ | PROT_WRITE;
}

} // namespace

extern "C" {

// stat follows links, and only a regular file counts: a directory gives 0.
int g_file_exist(const char *filename) {
    G_CHECK_ARG(filename != NULL, 0);
    struct stat st;
    return stat(filename, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

// A relative name is joined to directory. Example: "/etc" and "x.conf" give "/etc/x.conf". An
// absolute name, or a NULL directory, is used as given. The result is a heap string the caller
// frees, or NULL when no regular file is there.
char *g_file_exist_path(const char *directory, const char *name) {
    G_CHECK_ARG(name != NULL, NULL);
    char *path = directory != NULL && name[0] != '/'
                     ? g_strdup_printf("%s%s%s", directory, "/", name)
                     : g_strdup(name);
    if (path != NULL && !g_file_exist(path)) {
        free(path);
        path = NULL;
    }
    return path;
}

int64_t g_file_size(const char *filename) {
    G_CHECK_ARG(filename != NULL, -1);
    struct stat st;
    return stat(filename, &st) == 0 ? (int64_t)st.st_size : -1;
}

char *g_file_read_buf(const char *filename, int64_t *len) {
    G_CHECK_ARG(filename != NULL, NULL);
    G_CHECK_ARG(len != NULL, NULL);
    int64_t size = g_file_size(filename);
    if (size < 0 || size >= kReadBufLimit) {
        return NULL;
    }
    g_file_t *file = g_file_open(filename, G_FILE_READ);
    if (file == NULL) {
        return NULL;
    }
    // The extra byte holds a terminating zero so the buffer can be used as a string. Since size <
    // 2^31, the cast cannot wrap.
    char *buf = (char *)g_malloc((unsigned)size + 1);
    if (buf == NULL) {
        g_file_close(file);
        return NULL;
    }
    // An empty file skips the read. Otherwise there is one read call, and anything short of size
    // fails the whole read.
    int64_t got = size > 0 ? g_file_read(file, buf, size) : 0;
    g_file_close(file);
    if (got != size) {
        g_log_warning("can't read file '%s'.", filename);
        free(buf);
        return NULL;
    }
    buf[size] = '\0';
    *len = size;
    return buf;
}

// The file must already exist and is not emptied first (see G_FILE_WRITE), so a longer old tail
// stays past len. A len of 0 is refused.
int g_file_write_buf(const char *filename, const void *buf, int64_t len) {
    G_CHECK_ARG(filename != NULL, -1);
    G_CHECK_ARG(buf != NULL, -1);
    G_CHECK_ARG(len > 0, -1);
    g_file_t *file = g_file_open(filename, G_FILE_WRITE);
    if (file == NULL) {
        return -1;
    }
    // There is one write call, and a short write counts as failure.
    int64_t written = g_file_write(file, buf, len);
    g_file_close(file);
    if (written != len) {
        g_log_warning("failed to write file '%s'.", filename);
        return -1;
    }
    return 0;
}

int g_file_remove(const char *filename) {
    G_CHECK_ARG(filename != NULL, -1);
    if (unlink(filename) != 0) {
        g_log_warning("%s - %s.", strerror(errno), filename);
        return -1;
    }
    return 0;
}

int g_file_rename(const char *old_path, const char *new_path) {
    G_CHECK_ARG(old_path != NULL, -1);
    G_CHECK_ARG(new_path != NULL, -1);
    if (rename(old_path, new_path) != 0) {
        g_log_warning("%s - (%s -> %s).", strerror(errno), old_path, new_path);
        return -1;
    }
    return 0;
}

int g_file_touch(const char *filename) {
    G_CHECK_ARG(filename != NULL, -1);
    // O_CREAT makes an empty file when it is missing. Opening read-only leaves an existing file as
    // it is.
    int fd = open(filename, O_RDONLY | O_CREAT, 0644);
    if (fd < 0) {
        return -1;
    }
    close(fd);
    return 0;
}

int g_file_copy(const char *old_path, const char *new_path) {
    G_CHECK_ARG(old_path != NULL, -1);
    G_CHECK_ARG(new_path != NULL, -1);
    g_file_t *source = g_file_open(old_path, G_FILE_READ);
    if (source == NULL) {
        return -1;
    }
    struct stat st;
    // The source's device and inode feed the same-file check in open_copy_target.
    if (fstat(source->fd, &st) != 0) {
        g_file_close(source);
        return -1;
    }
    g_file_t *target = open_copy_target(new_path, &st);
    if (target == NULL) {
        g_file_close(source);
        return -1;
    }
    int result = 0;
    char buf[kCopyChunk];
    for (;;) {
        // End of file stops the loop. Any short write is a failure, and the target keeps whatever
        // was copied so far.
        int64_t got = g_file_read(source, buf, sizeof(buf));
        if (got == 0) {
            break;
        }
        if (got < 0) {
            g_log_warning("can't read file '%s'.", old_path);
            result = -1;
            break;
        }
        if (g_file_write(target, buf, got) != got) {
            g_log_warning("failed to write file from '%s' to '%s'.", old_path, new_path);
            result = -1;
            break;
        }
    }
    g_file_close(source);
    g_file_close(target);
    return result;
}

g_file_t *g_file_open(const char *filename, int mode) {
    G_CHECK_ARG(filename != NULL, NULL);
    switch (mode) {
    // Without O_CREAT or O_TRUNC the file must exist. Writes overwrite it from the start, and
    // g_file_truncate can cut the old remainder.
    case G_FILE_WRITE: {
        g_file_t *file = open_logged(filename, O_WRONLY, 0);
        if (file != NULL) {
            lseek(file->fd, 0, SEEK_SET);
        }
        return file;
    }
    case G_FILE_CREATE:
        return open_logged(filename, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    default:
        // Any other mode opens read-only, and 0644 goes unused without O_CREAT.
        return open_logged(filename, O_RDONLY, 0644);
    }
}

int g_file_close(g_file_t *file) {
    G_CHECK_ARG(file != NULL, -1);
    // The handle is freed even when close fails, so it must not be used afterwards.
    int result = close(file->fd);
    free(file);
    return result == 0 ? 0 : -1;
}

int64_t g_file_read(g_file_t *file, void *buf, int64_t len) {
    G_CHECK_ARG(file != NULL, -1);
    G_CHECK_ARG(buf != NULL, -1);
    G_CHECK_ARG(len >= 0, -1);
    // The result is the bytes read: 0 at end of file, -1 on error, and possibly less than len.
    return (int64_t)read(file->fd, buf, transfer_length(len));
}

int64_t g_file_write(g_file_t *file, const void *buf, int64_t len) {
    G_CHECK_ARG(file != NULL, -1);
    G_CHECK_ARG(buf != NULL, -1);
    G_CHECK_ARG(len >= 0, -1);
    ssize_t written = write(file->fd, buf, transfer_length(len));
    if (written < 0) {
        int error = errno;
        g_log_warning("%s - %d.", strerror(error), error);
        return -1;
    }
    return (int64_t)written;
}

int64_t g_file_seek(g_file_t *file, int64_t offset, int whence) {
    G_CHECK_ARG(file != NULL, -1);
    // The result is the new offset, or -1.
    return (int64_t)lseek(file->fd, (off_t)offset, whence);
}

// Cuts the file at the current offset. Example: after writing 10 bytes from the start, the file
// becomes 10 bytes long.
int g_file_truncate(g_file_t *file) {
    G_CHECK_ARG(file != NULL, -1);
    off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) {
        return -1;
    }
    return ftruncate(file->fd, position) == 0 ? 0 : -1;
}

int g_file_lock_read(g_file_t *file) {
    G_CHECK_ARG(file != NULL, -1);
    return lock_whole(file, F_RDLCK);
}

int g_file_lock_write(g_file_t *file) {
    G_CHECK_ARG(file != NULL, -1);
    return lock_whole(file, F_WRLCK);
}

int g_file_unlock(g_file_t *file) {
    G_CHECK_ARG(file != NULL, -1);
    return lock_whole(file, F_UNLCK);
}

// The file must exist: read mode opens it read-only, and every other mode opens it O_RDWR.
g_file_map_t *g_file_map(const char *filename, int64_t offset, int64_t length, int mode,
                         void **address) {
    G_CHECK_ARG(filename != NULL, NULL);
    // A shared writable mapping needs a descriptor open for reading too.
    g_file_t *file = mode == G_FILE_MAP_READ ? g_file_open(filename, G_FILE_READ)
                                             : open_logged(filename, O_RDWR, 0);
    if (file == NULL) {
        g_log_warning("can't open '%s' for file map.", filename);
        return NULL;
    }
    // A fresh map from g_file_remap does not own file. On failure it leaves file open, so it is
    // closed here.
    g_file_map_t *map = g_file_remap(NULL, file, offset, length, mode, address);
    if (map == NULL) {
        g_file_close(file);
        return NULL;
    }
    // The map takes ownership only after it succeeds, so g_file_unmap closes this file.
    map->file_not_owned = 0;
    return map;
}

// A map keeps owning the file that g_file_map opened for it when it is moved,
// so that unmapping it never leaves that file open.
g_file_map_t *g_file_remap(g_file_map_t *map, g_file_t *file, int64_t offset, int64_t length,
                           int mode, void **address) {
    // calloc starts offset, length and address at 0.
    if (map == NULL) {
        G_CHECK_ARG(file != NULL, NULL);
        map = (g_file_map_t *)calloc(1, sizeof(g_file_map_t));
        if (map == NULL) {
            return NULL;
        }
        map->file = file;
        map->file_not_owned = 1;
    } else if (file != NULL && file != map->file) {
        if (!map->file_not_owned) {
            g_file_close(map->file);
        }
        map->file = file;
        map->file_not_owned = 1;
    }
    // When offset and length are unchanged, nothing is mapped. Example: a new map asked for offset
    // 0 and length 0 returns with address NULL and *address untouched.
    if (offset == map->offset && length == map->length) {
        return map;
    }
    void *old_address = map->address;
    int64_t old_length = map->length;
    map->offset = offset;
    map->length = length;
    map->address = NULL;
    // The old region is unmapped before the new one is made, so after a failure it is gone as
    // well.
    if (old_address != NULL && g_file_map_munmap(old_address, old_length) != 0) {
        g_log_warning("can't unmap file - %s", strerror(errno));
    }
    void *mapped = g_file_map_mmap(map->file, offset, length, mode);
    // On failure the map is freed, even one passed in, so the caller's pointer is no longer valid.
    if (mapped == NULL) {
        g_log_warning("can't map file - %s", strerror(errno));
        if (!map->file_not_owned) {
            g_file_close(map->file);
        }
        free(map);
        return NULL;
    }
    map->address = mapped;
    if (address != NULL) {
        *address = mapped;
    }
    return map;
}

void g_file_unmap(g_file_map_t *map) {
    G_CHECK_ARG_VOID(map != NULL);
    if (map->address != NULL && g_file_map_munmap(map->address, map->length) != 0) {
        g_log_warning("can't unmap file - %s", strerror(errno));
    }
    // Only a file that g_file_map opened is closed here; a file passed to g_file_remap stays with
    // its caller.
    if (!map->file_not_owned && map->file != NULL) {
        g_file_close(map->file);
    }
    free(map);
}

void *g_file_map_get_addr(g_file_map_t *map, int64_t *length) {
    G_CHECK_ARG(map != NULL, NULL);
    if (length != NULL) {
        *length = map->length;
    }
    return map->address;
}

int g_file_map_sync(g_file_map_t *map) {
    G_CHECK_ARG(map != NULL, -1);
    // MS_ASYNC schedules the write-back without waiting for it.
    return msync(map->address, (size_t)map->length, MS_ASYNC | MS_INVALIDATE);
}

int g_file_map_page_size(void) {
    // mmap requires offsets that are multiples of this size.
    return (int)sysconf(_SC_PAGESIZE);
}

void *g_file_map_mmap(g_file_t *file, int64_t offset, int64_t length, int mode) {
    G_CHECK_ARG(file != NULL, NULL);
    // With MAP_SHARED, stores through a writable mapping reach the file and every other mapping of
    // it. An offset that is not page aligned, or a zero length, makes mmap fail, and NULL is
    // returned.
    void *address =
        mmap(NULL, (size_t)length, map_protection(mode), MAP_SHARED, file->fd, (off_t)offset);
    return address == MAP_FAILED ? NULL : address;
}

int g_file_map_munmap(void *address, int64_t length) {
    return munmap(address, (size_t)length);
}

} // extern "C"
