// The HTTP module of the URL streams: one GET request per stream, the body
// read through the stream, ended by its length, its last chunk (decoded) or
// the server's close.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "basis.h"

extern "C" {
const char *url_http_proxy_host = NULL;
uint16_t url_http_proxy_port = 0;
const char *url_user_agent = NULL;
}

namespace {

constexpr size_t kLineMax = 8192;
// The whole reply head (status line, header lines and the blank line) may
// take this much; a longer one fails the open, so an endless header line
// cannot keep the open reading.
constexpr size_t kHeadMax = 65536;
// Without a proxy, the part after "http://" must leave room in a work
// buffer of 8192 bytes.
constexpr size_t kUrlRestMax = 8175;
constexpr size_t kHostMax = 255;
constexpr size_t kProxyHostHeaderMax = 254;
const char kPrefix[] = "http://";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;

// How the end of the body is known.
enum class Framing {
    kClose,   // the server closes the connection after it
    kLength,  // Content-Length
    kChunked, // Transfer-Encoding: chunked
};

struct url_http_t {
    url_t url;
    uint32_t address; // IPv4, network order; 0 over IPv6
    FILE *stream;     // owns the socket; reads go through `in` below
    // Bytes received and not yet used. Reads take the socket's descriptor
    // directly rather than stdio, which takes a read interrupted by a signal
    // for the end of the stream.
    char in[kLineMax];
    size_t in_pos, in_end;
    Framing framing;
    int64_t left;     // kLength: body bytes to come; kChunked: of this chunk
    bool first_chunk; // no chunk data read yet
    bool done;        // the whole body has been delivered
    int64_t promised; // body bytes a 206 reply's range still holds; -1: no range
    int error;        // url_errno of a failed read; every later read fails alike
};

FILE *http_stream(url_t *url) {
    return ((url_http_t *)url)->stream;
}

// Refills the buffer when it is empty: 1 when bytes are there, 0 at the end
// of the stream, -1 on a failed read (errno set). Interrupted reads are
// retried.
int fill(url_http_t *http) {
    if (http->in_pos < http->in_end)
        return 1;
    ssize_t n;
    do {
        n = read(fileno(http->stream), http->in, sizeof http->in);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return (int)n;
    http->in_pos = 0;
    http->in_end = (size_t)n;
    return 1;
}

// Results of reading one line of the head or of the chunk framing.
enum class Line {
    kDone,    // ended by a line feed
    kNul,     // the same, with a NUL byte in it
    kCut,     // the stream ended first
    kFailed,  // a read failed (errno set)
    kTooLong, // the budget ran out first
};

// One line, its line feed kept; every byte counts against *budget. What a
// line holds beyond the buffer is dropped: read as lines of their own, the
// tail of a long header could pass for the blank line that ends the head (a
// lone LF or CR LF), and the rest of the head would then be delivered as the
// body. *len receives the bytes of the line that were read, dropped or not.
Line read_line(url_http_t *http, char *line, size_t size, size_t *budget, size_t *len) {
    size_t stored = 0;
    bool nul = false;
    *len = 0;
    for (;;) {
        if (*budget == 0) {
            line[stored] = '\0';
            return Line::kTooLong;
        }
        int got = fill(http);
        if (got <= 0) {
            line[stored] = '\0';
            return got == 0 ? Line::kCut : Line::kFailed;
        }
        char c = http->in[http->in_pos++];
        --*budget;
        ++*len;
        nul = nul || c == '\0';
        if (stored + 1 < size)
            line[stored++] = c;
        if (c == '\n') {
            line[stored] = '\0';
            return nul ? Line::kNul : Line::kDone;
        }
    }
}

bool is_blank_line(const char *line) {
    return line[0] == '\n' || strcmp(line, "\r\n") == 0;
}

// Fails the read and every later one with code.
int fail_read(url_http_t *http, int code) {
    http->error = code;
    url_errno = code;
    errno = code;
    return -1;
}

// One byte of the chunk framing: 1 with it in *c, else the failed read's
// -1 (EPIPE when the stream ended).
int framing_byte(url_http_t *http, char *c) {
    int got = fill(http);
    if (got == 0)
        return fail_read(http, EPIPE);
    if (got < 0)
        return fail_read(http, errno);
    *c = http->in[http->in_pos++];
    return 1;
}

// A chunk's size line: hex digits, optional blanks, then extensions after
// ';' (dropped), then the line end. It is parsed as it comes rather than
// kept, so it may be as long as a reply head: an extension may be long.
// The size, or -1 when the read fails (EPROTO for a line that is not one).
int64_t read_chunk_size(url_http_t *http) {
    size_t budget = kHeadMax;
    int64_t size = 0;
    bool digits = false, blanks = false, extension = false, cr = false;
    for (char c;; --budget) {
        if (budget == 0 || framing_byte(http, &c) < 0)
            return budget == 0 ? fail_read(http, EPROTO) : -1;
        if (c == '\n')
            return digits ? size : fail_read(http, EPROTO);
        if (extension)
            continue;
        if (cr)
            return fail_read(http, EPROTO); // a CR that does not end the line
        if (isxdigit((unsigned char)c) && !blanks) {
            if (size > (INT64_MAX >> 4))
                return fail_read(http, EPROTO);
            size = size * 16 + (isdigit((unsigned char)c) ? c - '0' : tolower((unsigned char)c) - 'a' + 10);
            digits = true;
        } else if (digits && (c == ' ' || c == '\t')) {
            blanks = true;
        } else if (digits && c == ';') {
            extension = true;
        } else if (digits && c == '\r') {
            cr = true;
        } else {
            return fail_read(http, EPROTO);
        }
    }
}

// The line end after a chunk's data (CR LF or LF): 0, else the failed
// read's -1 (EPROTO when the data ran past the chunk's size).
int read_data_end(url_http_t *http) {
    char c;
    if (framing_byte(http, &c) < 0)
        return -1;
    if (c == '\r' && framing_byte(http, &c) < 0)
        return -1;
    return c == '\n' ? 0 : fail_read(http, EPROTO);
}

// Moves to the next chunk of a chunked body: the line end after the data of
// the last chunk, then the size line; at the last chunk (size 0), its
// trailer up to the blank line. 1 with a chunk to read, 0 at the body's end,
// -1 when the read fails.
int next_chunk(url_http_t *http) {
    if (!http->first_chunk && read_data_end(http) < 0)
        return -1;
    http->first_chunk = false;
    int64_t size = read_chunk_size(http);
    if (size < 0)
        return -1;
    if (size > 0) {
        http->left = size;
        return 1;
    }
    // The trailer: header lines nobody here reads (a NUL in them changes
    // nothing), then the blank line, within the head's limit. A connection
    // that ends in it has still sent the whole body.
    char line[kLineMax];
    size_t budget = kHeadMax, len;
    Line got;
    do {
        got = read_line(http, line, sizeof line, &budget, &len);
        if (got == Line::kFailed)
            return fail_read(http, errno);
        if (got == Line::kTooLong)
            return fail_read(http, EPROTO);
    } while ((got == Line::kDone || got == Line::kNul) && !is_blank_line(line));
    http->done = true;
    return 0;
}

// Up to count bytes of the body: bytes the buffer holds, else one read of
// the socket. 0 when the stream has ended.
int take(url_http_t *http, char *buf, int count) {
    int got = fill(http);
    if (got <= 0)
        return got;
    size_t n = http->in_end - http->in_pos;
    if (n > (size_t)count)
        n = (size_t)count;
    memcpy(buf, http->in + http->in_pos, n);
    http->in_pos += n;
    return (int)n;
}

int http_read(url_t *url, char *buf, int count) {
    url_http_t *http = (url_http_t *)url;
    if (http->error != 0)
        return fail_read(http, http->error);
    if (http->done || count < 1)
        return 0;
    // A range reply ends with its range's last byte, whatever follows.
    if (http->promised == 0) {
        http->done = true;
        return 0;
    }
    if (http->promised > 0 && count > http->promised)
        count = (int)http->promised;
    if (http->framing == Framing::kChunked && http->left == 0) {
        int more = next_chunk(http);
        // A last chunk before the range's end: the body is whole and yet
        // not the range its head names.
        if (more == 0 && http->promised > 0)
            return fail_read(http, EPROTO);
        if (more <= 0)
            return more;
    }
    if (http->framing != Framing::kClose) {
        if (http->left == 0) {
            http->done = true;
            return 0;
        }
        if (count > http->left)
            count = (int)http->left;
    }
    int n = take(http, buf, count);
    if (n < 0)
        return fail_read(http, errno);
    if (n == 0) {
        if (http->framing != Framing::kClose || http->promised > 0)
            return fail_read(http, EPIPE); // before the announced end
        http->done = true;
        return 0;
    }
    if (http->framing != Framing::kClose)
        http->left -= n;
    if (http->promised > 0)
        http->promised -= n;
    return n;
}

int http_fgetc(url_t *url) {
    unsigned char c;
    return http_read(url, (char *)&c, 1) == 1 ? c : -1;
}

void http_close(url_t *url) {
    int saved = errno;
    url_http_t *http = (url_http_t *)url;
    if (http->stream != NULL)
        socket_fclose(http->stream);
    free(http);
    errno = saved;
}

url_t *fail(url_http_t *http, int code, int error) {
    if (http != NULL)
        http_close(&http->url);
    url_errno = code;
    errno = error;
    return NULL;
}

// Anything below a space, or DEL, would end the request line or a header
// early and let the rest act as headers of its own.
bool has_control(const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        if (*p < 0x20 || *p == 0x7f)
            return true;
    }
    return false;
}

struct Target {
    std::string host;
    uint16_t port = 80;
    std::string path;
};

// Splits host[:port][/path]; false for a port that is not 1-65535.
bool split_url(const char *rest, Target *target) {
    size_t host_len = strcspn(rest, ":/");
    target->host.assign(rest, host_len);
    const char *p = rest + host_len;
    if (*p == ':') {
        ++p;
        long port = 0;
        const char *digits = p;
        while (*p >= '0' && *p <= '9' && port <= 65535)
            port = port * 10 + (*p++ - '0');
        if (p == digits || port < 1 || port > 65535 || (*p != '\0' && *p != '/'))
            return false;
        target->port = (uint16_t)port;
    }
    target->path = *p == '/' ? p : "/";
    return true;
}

bool send_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        int64_t n = socket_write(fd, text.data() + done, (int64_t)(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Reads the decimal digits at *p into *n and moves *p past them: false when
// there are none; *overflow is set when they do not fit 63 bits.
bool read_decimal(const char **p, int64_t *n, bool *overflow) {
    const char *start = *p;
    *n = 0;
    *overflow = false;
    for (; isdigit((unsigned char)**p); ++*p) {
        if (*n > (INT64_MAX - 9) / 10)
            *overflow = true;
        else
            *n = *n * 10 + (**p - '0');
    }
    return *p != start;
}

// Whether only blanks and the line end follow.
bool at_value_end(const char *p) {
    return p[strspn(p, " \t\r\n")] == '\0';
}

constexpr int64_t kNoLength = -1;   // the body runs to the end of the connection
constexpr int64_t kNotANumber = -2; // the end of the body cannot be known
constexpr int64_t kUnset = -3;      // no Content-Length yet

// Folds a Content-Length value into *length (kUnset before the first
// line). The value is a list of decimal numbers, blanks around them; a
// length given more than once, on one line or on several, must be the same
// each time. Digits that do not fit 63 bits give kNoLength; anything else
// (a sign, a letter, no digits, two lengths) kNotANumber.
void add_length(const char *value, int64_t *length) {
    bool any = false;
    for (const char *p = value;; ++p) {
        p += strspn(p, " \t");
        if (*p == ',')
            continue; // an empty element of the list
        if (at_value_end(p))
            break;
        int64_t n;
        bool overflow;
        if (!read_decimal(&p, &n, &overflow)) {
            *length = kNotANumber;
            return;
        }
        n = overflow ? kNoLength : n;
        p += strspn(p, " \t");
        if ((*p != ',' && !at_value_end(p)) || (*length != kUnset && *length != n)) {
            *length = kNotANumber;
            return;
        }
        *length = n;
        any = true;
        if (*p != ',')
            break;
    }
    if (!any)
        *length = kNotANumber;
}

// The first and last byte of a Content-Range value "bytes first-last/length"
// (length "*" when unknown; the unit in any case); false for any other form,
// such as "bytes */length", which names no range.
bool content_range(const char *value, int64_t *first, int64_t *last) {
    const char *p = value + strspn(value, " \t");
    if (strncasecmp(p, "bytes", 5) != 0 || (p[5] != ' ' && p[5] != '\t'))
        return false;
    p += 5;
    p += strspn(p, " \t");
    int64_t length = -1;
    bool overflow, more;
    if (!read_decimal(&p, first, &overflow) || overflow || *p++ != '-' ||
        !read_decimal(&p, last, &more) || more || *p++ != '/' || *last < *first)
        return false;
    if (*p == '*')
        p++;
    else if (!read_decimal(&p, &length, &overflow) || overflow || *last >= length)
        return false;
    return at_value_end(p);
}

// The value after "name:" when the line is that header; header names are
// matched in any case. NULL otherwise.
const char *header_value(const char *line, const char *name) {
    size_t len = strlen(name);
    return strncasecmp(line, name, len) == 0 && line[len] == ':' ? line + len + 1 : NULL;
}

// The transfer codings of a reply, from all its Transfer-Encoding lines.
struct Codings {
    bool chunked = false;
    bool unknown = false; // one that is not decoded here, or chunked twice
};

// Adds the codings of a Transfer-Encoding value. Only chunked is decoded
// here, and identity changes nothing; chunked must come once and last, so
// any other coding (which would follow it or precede it, still applied to
// the body) cannot be read.
void add_codings(const char *value, Codings *codings) {
    for (const char *p = value; *p != '\0';) {
        p += strspn(p, " \t,");
        size_t len = strcspn(p, " \t,;\r\n");
        if (len == 7 && strncasecmp(p, "chunked", 7) == 0) {
            if (codings->chunked)
                codings->unknown = true;
            codings->chunked = true;
        } else if (len > 0 && !(len == 8 && strncasecmp(p, "identity", 8) == 0)) {
            codings->unknown = true;
        }
        p += len;
        p += strcspn(p, ","); // parameters and blanks up to the next coding
    }
}

// An interim status (1xx), after which the final reply follows; a switch of
// protocol (101) is not one: nothing here asks for it.
bool is_interim(const char *status) {
    return status[0] == '1' && isdigit((unsigned char)status[1]) &&
           isdigit((unsigned char)status[2]) && strncmp(status, "101", 3) != 0;
}

// The failure of an open while reading the reply head. A head line that
// holds a NUL byte is no line of a reply: what follows the NUL would be seen
// by one reader and not by another (a coding after "chunked", a second
// length), so the head cannot be read safely.
url_t *head_failed(url_http_t *http, Line got) {
    if (got == Line::kTooLong)
        return fail(http, EMSGSIZE, EMSGSIZE);
    if (got == Line::kNul)
        return fail(http, EPROTO, EPROTO);
    int error = got == Line::kFailed ? errno : 0;
    return error == 0 ? fail(http, URL_ERR_CANT_OPEN, ENOENT) : fail(http, error, error);
}

url_t *http_open(const char *url, int64_t offset, bool ranged) {
    G_CHECK_ARG(url != NULL, NULL);
    url_http_t *http = (url_http_t *)alloc_url((int)sizeof(url_http_t));
    if (http == NULL)
        return NULL;
    http->url.type = 2;
    http->url.read = http_read;
    // No gets of its own: url_gets then takes the bytes one at a time and
    // counts each, NUL bytes too.
    http->url.fgetc = http_fgetc;
    http->first_chunk = true;
    http->promised = -1;
    http->url.close = http_close;

    if (ranged)
        url_user_agent = "app";
    if (has_control(url) || (url_user_agent != NULL && has_control(url_user_agent)))
        return fail(http, URL_ERR_INVALID_FORM, EINVAL);

    const char *rest = strncmp(url, kPrefix, kPrefixLen) == 0 ? url + kPrefixLen : url;
    Target target;
    std::string connect_host, request_target, host_header;
    uint16_t connect_port;
    if (url_http_proxy_host == NULL) {
        if (strlen(rest) > kUrlRestMax)
            return fail(http, URL_ERR_TOO_LONG, ENOENT);
        if (!split_url(rest, &target))
            return fail(http, URL_ERR_INVALID_FORM, EINVAL);
        if (target.host.size() > kHostMax)
            return fail(http, URL_ERR_TOO_LONG, ENOENT);
        connect_host = target.host;
        connect_port = target.port;
        request_target = target.path;
        host_header = target.host;
    } else {
        std::string host(rest, strcspn(rest, ":/"));
        if (host.size() > kHostMax)
            return fail(http, URL_ERR_TOO_LONG, ENOENT);
        connect_host = url_http_proxy_host;
        connect_port = url_http_proxy_port;
        request_target = url;
        host_header = host.size() > kProxyHostHeaderMax ? "localhost" : host;
    }

    errno = 0;
    int fd = open_socket(connect_host.c_str(), connect_port, &http->address);
    if (fd < 0)
        return fail(http, ETIMEDOUT, ETIMEDOUT);
    http->stream = socket_fdopen(fd, "rb");
    if (http->stream == NULL) {
        int error = errno;
        close(fd);
        return fail(http, error, error);
    }

    std::string request = "GET " + request_target + (ranged ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    if (ranged) {
        request += "Host: " + host_header + "\r\n";
        if (offset > 0)
            request += "Range: bytes=" + std::to_string((long long)offset) + "-\r\n";
        request += "User-Agent: " + std::string(url_user_agent) + "\r\n";
        // One request per connection: the server is asked to close after its
        // reply. The socket's writing side stays open, since a server may
        // take a half-closed connection for a client that has gone and stop
        // sending part-way through a large body.
        request += "Connection: close\r\n";
    } else {
        if (url_user_agent != NULL)
            request += "User-Agent: " + std::string(url_user_agent) + "\r\n";
        request += "Host: " + host_header + "\r\n";
    }
    request += "\r\n";
    errno = 0;
    if (!send_all(fd, request)) {
        int error = errno;
        return error == 0 ? fail(http, URL_ERR_CANT_OPEN, ENOENT) : fail(http, error, error);
    }
    char line[kLineMax];
    size_t budget = kHeadMax, len;
    Line got;
    const char *status;
    // Interim replies (1xx) may come before the final one, to an HTTP/1.1
    // request even unasked; they are passed over, their heads counted
    // against the same limit.
    for (;;) {
        got = read_line(http, line, sizeof line, &budget, &len);
        if (got == Line::kTooLong || got == Line::kFailed || got == Line::kNul || len == 0)
            return head_failed(http, got);
        status = line;
        if (strncmp(status, "HTTP/1.0 ", 9) == 0 || strncmp(status, "HTTP/1.1 ", 9) == 0)
            status += 9;
        if (!is_interim(status))
            break;
        do {
            if (got != Line::kDone)
                return head_failed(http, got);
            got = read_line(http, line, sizeof line, &budget, &len);
        } while (got != Line::kDone || !is_blank_line(line));
    }
    bool partial = strncmp(status, "206", 3) == 0;
    if (!partial && strncmp(status, "200", 3) != 0) {
        if (strncmp(status, "404", 3) == 0)
            return fail(http, URL_ERR_NOT_FOUND, ENOENT);
        return fail(http, ENOENT, ENOENT);
    }

    int64_t length = kUnset;
    Codings codings;
    bool has_range = false, range_ok = false;
    int64_t first = 0, last = 0;
    // A head that the stream cuts off before its blank line is no reply.
    while (got == Line::kDone) {
        got = read_line(http, line, sizeof line, &budget, &len);
        if (got != Line::kDone)
            return head_failed(http, got);
        if (is_blank_line(line))
            break;
        // What the line buffer dropped of a longer line is not seen: such a
        // line names no length, coding or range that can be trusted.
        bool whole = len < sizeof line;
        if (const char *value = header_value(line, "Content-Length")) {
            if (whole)
                add_length(value, &length);
            else
                length = kNotANumber;
        } else if (const char *value = header_value(line, "Transfer-Encoding")) {
            add_codings(value, &codings);
            codings.unknown = codings.unknown || !whole;
        } else if (const char *value = header_value(line, "Content-Range")) {
            has_range = true;
            range_ok = whole && content_range(value, &first, &last);
        }
    }
    if (got != Line::kDone)
        return head_failed(http, got);
    // A body whose end or coding is not known is not delivered as a body.
    if (length == kNotANumber || codings.unknown)
        return fail(http, EPROTO, EPROTO);
    if (length == kUnset)
        length = kNoLength;
    // The asked range starts here; a reply must bring it from here on.
    const int64_t asked = ranged && offset > 0 ? offset : 0;
    int64_t skip = 0;
    if (partial && (has_range || asked > 0)) {
        // A range reply is read from the asked offset when its range holds
        // it; one for any other range is not the stream asked for.
        if (!range_ok || first > asked || last < asked)
            return fail(http, EPROTO, EPROTO);
        // The body is the range: a Content-Length of another size (chunks
        // aside, which frame the body whatever it says) is a head that
        // contradicts itself, and a body that ends before the range's last
        // byte is cut short, however it is framed.
        if (!codings.chunked && length >= 0 && length != last - first + 1)
            return fail(http, EPROTO, EPROTO);
        http->promised = last - first + 1;
        skip = asked - first;
    } else if (!partial) {
        // A server that ignores the range sends the whole resource.
        skip = asked;
    }
    // Chunks frame the body whatever length the head announces.
    if (codings.chunked)
        length = kNoLength;
    http->framing = codings.chunked ? Framing::kChunked : length >= 0 ? Framing::kLength : Framing::kClose;
    http->left = length >= 0 ? length : 0;
    url_set_readlimit(&http->url, length);
    // The part before the offset is dropped, so the stream starts where it
    // was asked to.
    if (skip > 0) {
        url_skip(&http->url, skip);
        // A range reply whose body ends before the offset (its close or its
        // last chunk come first) is not the range it names, which holds the
        // offset. A whole resource may be shorter.
        if (partial && (http->done || http->url.eof || http->error == EPIPE))
            return fail(http, EPROTO, EPROTO);
        if (http->error != 0)
            return fail(http, http->error, http->error);
        url_set_readlimit(&http->url, length < 0 ? -1 : length > skip ? length - skip : 0);
    }
    errno = 0;
    url_errno = URL_ERR_NONE;
    return &http->url;
}

} // namespace

extern "C" {

url_module_t URL_module_http = {2, url_http_name_check, NULL, url_http_open, NULL};

int url_http_name_check(const char *name) {
    G_CHECK_ARG(name != NULL, 0);
    return strncmp(name, kPrefix, kPrefixLen) == 0;
}

url_t *url_http_open(const char *url) {
    return http_open(url, 0, false);
}

url_t *url_http_open_with_offset(const char *url, int64_t offset) {
    return http_open(url, offset, true);
}

int url_internal_sock(url_t *url) {
    G_CHECK_ARG(url != NULL, -1);
    FILE *stream = http_stream(url);
    int fd = stream != NULL ? fileno(stream) : -1;
    printf("%s:%d: socket %d\n", G_LOG_FILE, __LINE__, fd);
    return fd;
}

} // extern "C"
