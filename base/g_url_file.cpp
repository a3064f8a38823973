// The file module of the URL streams: paths, "file:" names and "-" for
// standard input.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "basis.h"

namespace {

struct url_file_t {
    url_t url;
    // A memory map of the file; never made, kept so the record keeps its shape.
    void *map_address;
    size_t map_size;
    int64_t map_position;
    int fd;
};

int file_fd(url_t *url) {
    return ((url_file_t *)url)->fd;
}

int file_read(url_t *url, char *buf, int count) {
    ssize_t n = read(file_fd(url), buf, (size_t)count);
    if (n < 0) {
        url_errno = errno;
        return -1;
    }
    return (int)n;
}

char *file_gets(url_t *url, char *buf, int size) {
    int len = 0;
    while (len < size - 1) {
        char c;
        if (read(file_fd(url), &c, 1) != 1)
            break;
        buf[len++] = c;
        if (c == '\n' || c == '\r')
            break;
    }
    if (len == 0)
        return NULL;
    buf[len] = '\0';
    return buf;
}

int file_fgetc(url_t *url) {
    unsigned char c;
    return read(file_fd(url), &c, 1) == 1 ? c : -1;
}

int64_t file_seek(url_t *url, int64_t offset, int whence) {
    return lseek(file_fd(url), (off_t)offset, whence);
}

int64_t file_tell(url_t *url) {
    return lseek(file_fd(url), 0, SEEK_CUR);
}

void file_close(url_t *url) {
    int fd = file_fd(url);
    // Standard input stays open for the next reader, from its start.
    if (fd == 0)
        lseek(0, 0, SEEK_SET);
    else
        close(fd);
    free(url);
}

} // namespace

extern "C" {

url_module_t URL_module_file = {1, url_file_name_check, NULL, url_file_open, NULL};

int url_file_name_check(const char *name) {
    G_CHECK_ARG(name != NULL, 0);
    if (name[0] == '/' || strncasecmp(name, "file:", 5) == 0)
        return 1;
    // Refuse only the scheme:/... form of other kinds of URL.
    const char *colon = strchr(name, ':');
    if (colon == NULL)
        return 1;
    const char *slash = strchr(name, '/');
    if ((slash == NULL || colon < slash) && colon[1] == '/')
        return 0;
    return 1;
}

url_t *url_file_open(const char *name) {
    G_CHECK_ARG(name != NULL, NULL);
    int fd = 0;
    if (strcmp(name, "-") != 0) {
        if (strncasecmp(name, "file:", 5) == 0)
            name += 5;
        if (name[0] == '\0') {
            errno = ENOENT;
            url_errno = ENOENT;
            return NULL;
        }
        fd = open(url_expand_home_dir(name), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            url_errno = errno;
            return NULL;
        }
        if (fd == 0) {
            // Standard input was closed: descriptor 0 would make this file
            // pass for it (no seek, no size, never closed). Move it up.
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            int saved = errno;
            close(fd);
            if (moved < 0) {
                errno = saved;
                url_errno = saved;
                return NULL;
            }
            fd = moved;
        }
    }
    url_file_t *file = (url_file_t *)alloc_url((int)sizeof(url_file_t));
    if (file == NULL) {
        int saved = errno;
        if (fd != 0)
            close(fd);
        errno = saved;
        url_errno = saved;
        return NULL;
    }
    file->fd = fd;
    url_t *url = &file->url;
    url->type = 1;
    url->read = file_read;
    url->gets = file_gets;
    url->fgetc = file_fgetc;
    url->close = file_close;
    if (fd != 0) {
        url->seek = file_seek;
        url->tell = file_tell;
        // Streams end at the file's size; one that does not fit the limit
        // (2 GiB and more) or cannot be sized (a pipe) has no limit.
        off_t size = lseek(fd, 0, SEEK_END);
        lseek(fd, 0, SEEK_SET);
        url_set_readlimit(url, size);
    }
    return url;
}

} // extern "C"
