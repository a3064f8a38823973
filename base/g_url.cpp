// URL streams: the module list, opening by name, the read, line, byte, seek
// and limit functions over a module's operations, errors and home-directory
// expansion.
#include <errno.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "basis.h"

extern "C" {
// Holds a URL_ERR_* code or an errno value; clear_errors zeroes it before each module call, so
// afterwards it reflects only that call.
int url_errno = URL_ERR_NONE;
// The byte that ends a line in url_gets's byte-by-byte path; a module's own gets does not look at
// it.
int url_newline_code = 10;
const char *url_lib_version = "1.9.5";
}

namespace {

// Size of the expansion buffers; join_cut keeps at most kPathMax - 1 characters plus the NUL.
constexpr int kPathMax = 8192;
constexpr int kSkipChunk = 8192;
// First size of url_dump's growing block, doubled as it fills: 1024, 2048, 4096 and so on.
constexpr int kDumpFirstBlock = 1024;

// Head of the module chain linked through next; url_add_module prepends, so find_module tries the
// most recently added module first.
url_module_t *g_modules = NULL;

// Marker stored in a module's init once it has run; url_open compares against this pointer, so the
// function's body never matters.
int init_done(void) {
    return 0;
}

void clear_errors() {
    url_errno = URL_ERR_NONE;
    errno = 0;
}

bool limited(const url_t *url) {
    return url->readlimit != URL_READLIMIT_NONE;
}

bool at_limit(const url_t *url) {
    return limited(url) && url->nread >= url->readlimit;
}

// Bytes still allowed before the limit, cut to what an int count can ask.
int room(const url_t *url, int count) {
    if (!limited(url))
        return count;
    // at_limit was false before this, so nread < readlimit and the subtraction cannot wrap:
    // readlimit 100, nread 90, count 50 gives 10.
    uint32_t left = url->readlimit - url->nread;
    return left < (uint32_t)count ? (int)left : count;
}

// One byte through the module's fgetc, else a one-byte read; counted when
// delivered. -1 at the limit (with eof set), at the end or on error.
int next_byte(url_t *url) {
    // Checked before clearing errors, so a stream at its limit returns without calling the module.
    if (at_limit(url)) {
        url->eof = 1;
        return -1;
    }
    clear_errors();
    int c;
    if (url->fgetc != NULL) {
        c = url->fgetc(url);
    } else {
        unsigned char byte;
        c = url->read(url, (char *)&byte, 1) == 1 ? byte : -1;
    }
    if (c >= 0)
        url->nread++;
    return c;
}

// Copies at most kPathMax - 1 characters of the parts into buf.
char *join_cut(char *buf, const char *head, const char *tail) {
    snprintf(buf, kPathMax, "%s%s", head, tail);
    return buf;
}

const char *home_variable() {
    const char *home = getenv("HOME");
    // Falls back to a lowercase "home" variable when HOME is unset.
    return home != NULL ? home : getenv("home");
}

} // namespace

extern "C" {

void url_add_module(url_module_t *module) {
    G_CHECK_ARG_VOID(module != NULL);
    // Linking a listed module again would close its chain into a ring.
    for (url_module_t *m = g_modules; m != NULL; m = m->next) {
        if (m == module)
            return;
    }
    // Prepended, so the module added last is matched first.
    module->next = g_modules;
    g_modules = module;
}

void url_add_modules(url_module_t *module, ...) {
    va_list args;
    va_start(args, module);
    // The argument list must end with a NULL pointer, which stops the loop.
    for (url_module_t *m = module; m != NULL; m = va_arg(args, url_module_t *))
        url_add_module(m);
    va_end(args);
}

static url_module_t *find_module(const char *name) {
    for (url_module_t *m = g_modules; m != NULL; m = m->next) {
        // Modules of type 0 or without a name_check are passed over; the first that accepts the
        // name wins.
        if (m->type != 0 && m->name_check != NULL && m->name_check(name))
            return m;
    }
    return NULL;
}

int url_check_type(const char *name) {
    G_CHECK_ARG(name != NULL, -1);
    url_module_t *m = find_module(name);
    return m != NULL ? m->type : -1;
}

url_t *url_open(const char *name) {
    G_CHECK_ARG(name != NULL, NULL);
    url_module_t *m = find_module(name);
    if (m == NULL) {
        url_errno = URL_ERR_UNKNOWN_URL;
        errno = ENOENT;
        return NULL;
    }
    if (m->init != init_done) {
        // A failing init leaves the module unmarked, so the next open tries it again.
        if (m->init != NULL && m->init() < 0)
            return NULL;
        m->init = init_done; // once per process
    }
    clear_errors();
    return m->open(name);
}

int url_read(url_t *url, char *buf, int count) {
    if (url == NULL || buf == NULL || count < 1)
        return 0;
    if (at_limit(url)) {
        url->eof = 1;
        return 0;
    }
    clear_errors();
    // room shrinks the request so nread can never pass readlimit: limit 100, nread 95, count 64
    // asks the module for 5.
    int n = url->read(url, buf, room(url, count));
    if (n > 0)
        url->nread += (uint32_t)n;
    return n;
}

int url_safe_read(url_t *url, char *buf, int count) {
    int n;
    do {
        n = url_read(url, buf, count);
    } while (n == -1 && errno == EINTR);
    return n;
}

// Reads until count bytes or a result below 1, which *last receives (1 when
// count bytes came); the total.
static int read_up_to(url_t *url, char *buf, int count, int *last) {
    int total = 0;
    *last = 1;
    while (total < count) {
        int n = url_safe_read(url, buf + total, count - total);
        if (n < 1) {
            *last = n;
            break;
        }
        total += n;
    }
    return total;
}

int url_nread(url_t *url, char *buf, int count) {
    int last;
    int total = read_up_to(url, buf, count, &last);
    // Bytes read if any came; otherwise the last result, 0 at the end or -1 on error. A count
    // below 1 gives 0.
    return total > 0 || count < 1 ? total : last;
}

char *url_gets(url_t *url, char *buf, int size) {
    G_CHECK_ARG(url != NULL && buf != NULL, NULL);
    if (at_limit(url)) {
        url->eof = 1;
        return NULL;
    }
    if (url->gets != NULL) {
        // With a limit, the module gets room for only the remaining bytes plus the NUL: limit 100,
        // nread 95, size 64 becomes 6, so at most 5 bytes.
        if (limited(url) && (uint64_t)url->nread + (uint64_t)(size > 0 ? size : 0) >
                                (uint64_t)url->readlimit)
            size = (int)(url->readlimit - url->nread + 1);
        // The bytes the line took, which a NUL byte in it would hide from
        // strlen: the module's move, or, from a module that cannot tell its
        // position, where the NUL after the line is. A gets stores that NUL
        // last, so in a buffer filled with 0xff beforehand it is the last one.
        int64_t before = url->tell != NULL ? url->tell(url) : -1;
        if (before < 0 && size > 0)
            memset(buf, 0xff, (size_t)size);
        clear_errors();
        char *line = url->gets(url, buf, size);
        if (line != NULL) {
            int64_t after = before >= 0 ? url->tell(url) : -1;
            const char *end = before < 0 && size > 0 ? (const char *)memrchr(buf, '\0', (size_t)size)
                                                     : NULL;
            // Counting prefers the tell difference, then the offset of the last NUL, and only then
            // strlen, which would undercount a line holding NUL bytes.
            url->nread += after >= before && before >= 0 ? (uint32_t)(after - before)
                          : end != NULL                  ? (uint32_t)(end - buf)
                                                         : (uint32_t)strlen(line);
        }
        return line;
    }
    // A size of 1 yields an empty string as success without reading; a size below 1 returns buf
    // untouched.
    if (size == 1)
        buf[0] = '\0';
    if (size < 2)
        return buf;
    int len = 0;
    while (len < size - 1) {
        int c = next_byte(url);
        if (c < 0)
            break;
        buf[len++] = (char)c;
        if (c == url_newline_code)
            break;
    }
    // NULL only when no byte at all came; a partial last line is still returned.
    if (len == 0)
        return NULL;
    buf[len] = '\0';
    return buf;
}

int url_readline(url_t *url, char *buf, int size) {
    G_CHECK_ARG(url != NULL && buf != NULL && size > 0, 0);
    int len = 0;
    // A full buffer returns without consuming the line end, which the next call then skips as a
    // leading line end.
    while (len < size - 1) {
        int c = next_byte(url);
        if (c < 0)
            break;
        if (c == '\r' || c == '\n') {
            // Because every leading CR or LF is skipped, blank lines are never returned, and 0
            // means only the end of the stream, an error or the limit.
            if (len == 0)
                continue; // the LF of a CR LF, or an empty line
            break;
        }
        buf[len++] = (char)c;
    }
    buf[len] = '\0';
    return len;
}

int url_fgetc(url_t *url) {
    G_CHECK_ARG(url != NULL, -1);
    return next_byte(url);
}

int64_t url_tell(url_t *url) {
    G_CHECK_ARG(url != NULL, -1);
    if (url->tell != NULL) {
        clear_errors();
        return url->tell(url);
    }
    // Without a module tell, this is the count of bytes read since nread was last zeroed by a
    // seek, rewind or new limit.
    return url->nread;
}

void url_skip(url_t *url, int64_t count) {
    G_CHECK_ARG_VOID(url != NULL);
    if (count <= 0)
        return;
    if (url->seek != NULL) {
        if (at_limit(url))
            return;
        // The skip is cut to what the limit allows: limit 100, nread 40, count 80 seeks 60.
        if (limited(url) && count > (int64_t)(url->readlimit - url->nread))
            count = url->readlimit - url->nread;
        uint32_t before = url->nread;
        clear_errors();
        if (url->seek(url, count, SEEK_CUR) >= 0) {
            url->nread += (uint32_t)count;
            return;
        }
        // A failed seek falls through to skipping by reads below.
        url->nread = before;
    }
    char scratch[kSkipChunk];
    while (count > 0) {
        int n = url_read(url, scratch, count < kSkipChunk ? (int)count : kSkipChunk);
        // Stops at the end, on an error, or when url_read returns 0 at the limit.
        if (n <= 0)
            break;
        count -= n;
    }
}

static int64_t skip_forward(url_t *url, int64_t position, int64_t count) {
    uint32_t limit = url->readlimit;
    // The limit is lifted while skipping so the skip is not cut short, then restored and counted
    // afresh from the new position.
    url->readlimit = URL_READLIMIT_NONE;
    url_skip(url, count);
    url->readlimit = limit;
    url->nread = 0;
    return position;
}

int64_t url_seek(url_t *url, int64_t offset, int whence) {
    G_CHECK_ARG(url != NULL, -1);
    if (url->seek != NULL) {
        // Zeroed first so any limit counts from the position the seek reaches.
        url->nread = 0;
        clear_errors();
        return url->seek(url, offset, whence);
    }
    // Without a module seek, only forward moves are emulated, by reading; an offset of 0 just
    // reports the position.
    if (whence == SEEK_CUR && offset >= 0) {
        int64_t position = url_tell(url);
        return offset == 0 ? position : skip_forward(url, position, offset);
    }
    if (whence == SEEK_SET) {
        int64_t position = url_tell(url);
        // A move forward from a known position: position 100, offset 250 skips 150.
        if (position != -1 && position <= offset) {
            return position == offset ? position : skip_forward(url, position, offset - position);
        }
    }
    // Backward moves, SEEK_END and an unknown position all fail with EPERM in both errno and
    // url_errno.
    errno = EPERM;
    url_errno = EPERM;
    return -1;
}

void url_rewind(url_t *url) {
    G_CHECK_ARG_VOID(url != NULL);
    if (url->seek != NULL) {
        clear_errors();
        url->seek(url, 0, SEEK_SET);
    }
    // Zeroed even when no seek exists, so the stream itself is not moved.
    url->nread = 0;
}

void url_set_readlimit(url_t *url, int64_t limit) {
    G_CHECK_ARG_VOID(url != NULL);
    // A limit that does not fit the field would cut the stream short.
    url->readlimit = limit < 0 || limit >= (int64_t)URL_READLIMIT_NONE ? URL_READLIMIT_NONE
                                                                        : (uint32_t)limit;
    // The new limit counts from the current position.
    url->nread = 0;
}

url_t *alloc_url(int size) {
    // Modules allocate records that begin with a url_t; calloc leaves every function pointer NULL.
    G_CHECK_ARG(size >= (int)sizeof(url_t), NULL);
    url_t *url = (url_t *)calloc(1, (size_t)size);
    if (url == NULL) {
        url_errno = errno;
        return NULL;
    }
    // Set explicitly because a zeroed readlimit would be a zero-byte limit and at_limit would hold
    // at once.
    url->readlimit = URL_READLIMIT_NONE;
    return url;
}

void url_close(url_t *url) {
    // Saved and restored so a close or its diagnostics never changes the caller's errno.
    int saved = errno;
    if (url == NULL) {
        fputs("URL stream structure is NULL?\n", stderr);
    } else if (url->close == NULL) {
        fprintf(stderr, "URL Error: Already URL is closed (type=%d)\n", url->type);
    } else {
        url->close(url);
    }
    errno = saved;
}

char *url_expand_home_dir(const char *path) {
    G_CHECK_ARG(path != NULL, NULL);
    // The result lives in this per-thread buffer until the next call in the same thread, or is
    // path itself when nothing is expanded.
    thread_local char buf[kPathMax];
    if (path[0] != '~')
        return (char *)path;
    if (path[1] == '/' || path[1] == '\0') {
        const char *home = home_variable();
        // With no home variable, "~/x" becomes "/x".
        return join_cut(buf, home != NULL ? home : "", path + 1);
    }
    const char *rest = strchr(path + 1, '/');
    // For "~bob/doc" the name is "bob" and rest "/doc"; for "~bob" rest points at the terminating
    // NUL.
    size_t name_len = rest != NULL ? (size_t)(rest - path - 1) : strlen(path + 1);
    if (rest == NULL)
        rest = path + 1 + name_len;
    if (name_len > kPathMax - 1)
        return (char *)path;
    char name[kPathMax];
    memcpy(name, path + 1, name_len);
    name[name_len] = '\0';
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // Starts at the sysconf hint or 16384 bytes and doubles on ERANGE until the buffer reaches 1
    // MiB.
    std::vector<char> scratch(hint > 0 ? (size_t)hint : 16384);
    struct passwd entry, *found = NULL;
    int rc;
    while ((rc = getpwnam_r(name, &entry, scratch.data(), scratch.size(), &found)) == ERANGE &&
           scratch.size() < (1u << 20))
        scratch.resize(scratch.size() * 2);
    // An unknown user or a failed lookup leaves the path as given.
    if (rc != 0 || found == NULL || found->pw_dir == NULL)
        return (char *)path;
    return join_cut(buf, found->pw_dir, rest);
}

char *url_unexpand_home_dir(const char *path) {
    G_CHECK_ARG(path != NULL, NULL);
    thread_local char buf[kPathMax];
    const char *home = home_variable();
    if (path[0] != '/' || home == NULL)
        return (char *)path;
    size_t home_len = strlen(home);
    // The bound leaves room in buf for "~/" and the NUL.
    if (home_len < 1 || home_len > kPathMax - 3)
        return (char *)path;
    bool has_slash = home[home_len - 1] == '/';
    if (strncmp(path, home, home_len) != 0)
        return (char *)path;
    const char *rest = path + home_len;
    if (!has_slash) {
        // Without a trailing slash in HOME, the match must end at a '/': with HOME=/home/u,
        // "/home/u/x" gives "~/x" while "/home/uv" and "/home/u" itself stay unchanged.
        if (*rest != '/')
            return (char *)path;
        ++rest;
    }
    if (strlen(rest) >= kPathMax - 3)
        return (char *)path;
    return join_cut(buf, "~/", rest);
}

const char *url_strerror(int code) {
    static const char *const kTexts[] = {
        "Unknown URL",    "Operation not permitted", "Can't open a URL",
        "Invalid URL form", "URL too long",          "No mail address",
    };
    // Codes below the first URL code are errno values; the table must follow the URL_ERR_* order
    // from URL_ERR_UNKNOWN_URL on.
    if (code < URL_ERR_UNKNOWN_URL)
        return strerror(code);
    if (code <= URL_ERR_NO_MAIL_ADDRESS)
        return kTexts[code - URL_ERR_UNKNOWN_URL];
    return "Internal error";
}

char *url_dump(url_t *url, int count, int64_t *length) {
    G_CHECK_ARG(url != NULL, NULL);
    // A count of 0 gives NULL, a positive count reads up to that many bytes, and a negative one
    // reads the whole stream.
    if (count == 0)
        return NULL;
    if (count > 0) {
        char *block = (char *)malloc((size_t)count);
        if (block == NULL) {
            url_errno = errno;
            return NULL;
        }
        // A failed read is no end: the bytes before it are not the stream.
        int last;
        int n = read_up_to(url, block, count, &last);
        // NULL when no bytes came or the reads ended in an error; on success the caller owns the
        // block and frees it.
        if (n <= 0 || last < 0) {
            free(block);
            return NULL;
        }
        if (length != NULL)
            *length = n;
        return block;
    }
    size_t size = kDumpFirstBlock, used = 0;
    char *block = (char *)malloc(size);
    if (block == NULL) {
        url_errno = errno;
        return NULL;
    }
    for (;;) {
        if (used == size) {
            char *bigger = size <= SIZE_MAX / 2 ? (char *)realloc(block, size * 2) : NULL;
            if (bigger == NULL) {
                // A short block passed off as the whole stream would be worse.
                free(block);
                errno = ENOMEM;
                url_errno = ENOMEM;
                return NULL;
            }
            block = bigger;
            size *= 2;
        }
        size_t free_part = size - used;
        // The request is capped at the largest int, since reads take an int count.
        int n = url_read(url, block + used, free_part > 0x7fffffff ? 0x7fffffff : (int)free_part);
        if (n < 0) {
            free(block);
            return NULL;
        }
        if (n == 0)
            break;
        used += (size_t)n;
    }
    // An empty stream gives NULL, like a failure, and leaves *length untouched.
    if (used == 0) {
        free(block);
        return NULL;
    }
    if (length != NULL)
        *length = (int64_t)used;
    return block;
}

} // extern "C"
