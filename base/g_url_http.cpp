// The HTTP module of the URL streams: one GET request per stream, the body
// read through the stream.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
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
// Without a proxy, the part after "http://" must leave room in a work
// buffer of 8192 bytes.
constexpr size_t kUrlRestMax = 8175;
constexpr size_t kHostMax = 255;
constexpr size_t kProxyHostHeaderMax = 254;
const char kPrefix[] = "http://";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;

struct url_http_t {
    url_t url;
    uint32_t address; // IPv4, network order; 0 over IPv6
    FILE *stream;
};

FILE *http_stream(url_t *url) {
    return ((url_http_t *)url)->stream;
}

int http_read(url_t *url, char *buf, int count) {
    return (int)socket_fread(buf, count, http_stream(url));
}

char *http_gets(url_t *url, char *buf, int size) {
    return socket_fgets(buf, size, http_stream(url));
}

int http_fgetc(url_t *url) {
    unsigned char c;
    if (socket_fread(&c, 1, http_stream(url)) == 1)
        return c;
    if (errno != 0)
        url_errno = errno;
    return -1;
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

// The body length of a Content-Length value; -1 (no limit) for a value
// that is not a number or does not fit the stream's limit.
int64_t content_length(const char *value) {
    errno = 0;
    char *end = NULL;
    long long n = strtoll(value, &end, 10);
    if (end == value || errno == ERANGE || n < 0 || n >= (long long)URL_READLIMIT_NONE)
        return -1;
    return n;
}

// One line of the reply head, its LF kept. What a line holds beyond the
// buffer is dropped: read as lines of their own, the tail of a long header
// could pass for the blank line that ends the head (a lone LF or CR LF), and
// the rest of the head would then be delivered as the body. false when the
// stream ended (or failed) before any byte.
bool read_head_line(FILE *stream, char *line, size_t size) {
    size_t len = 0;
    bool any = false;
    int c;
    while ((c = getc(stream)) != EOF) {
        any = true;
        if (len + 1 < size)
            line[len++] = (char)c;
        if (c == '\n')
            break;
    }
    line[len] = '\0';
    return any;
}

url_t *http_open(const char *url, int64_t offset, bool ranged) {
    G_CHECK_ARG(url != NULL, NULL);
    url_http_t *http = (url_http_t *)alloc_url((int)sizeof(url_http_t));
    if (http == NULL)
        return NULL;
    http->url.type = 2;
    http->url.read = http_read;
    http->url.gets = http_gets;
    http->url.fgetc = http_fgetc;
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
    } else {
        if (url_user_agent != NULL)
            request += "User-Agent: " + std::string(url_user_agent) + "\r\n";
        request += "Host: " + host_header + "\r\n";
    }
    request += "\r\n";
    errno = 0;
    bool sent = send_all(fd, request);
    if (sent && ranged)
        socket_shutdown(fd, SHUT_WR);

    char line[kLineMax];
    if (!sent || !read_head_line(http->stream, line, sizeof line)) {
        int error = errno;
        return error == 0 ? fail(http, URL_ERR_CANT_OPEN, ENOENT) : fail(http, error, error);
    }
    const char *status = line;
    if (strncmp(status, "HTTP/1.0 ", 9) == 0 || strncmp(status, "HTTP/1.1 ", 9) == 0)
        status += 9;
    bool partial = strncmp(status, "206", 3) == 0;
    if (!partial && strncmp(status, "200", 3) != 0) {
        if (strncmp(status, "404", 3) == 0)
            return fail(http, URL_ERR_NOT_FOUND, ENOENT);
        return fail(http, ENOENT, ENOENT);
    }

    int64_t length = -1;
    while (read_head_line(http->stream, line, sizeof line)) {
        if (line[0] == '\n' || strcmp(line, "\r\n") == 0)
            break;
        if (strncmp(line, "Content-Length:", 15) == 0)
            length = content_length(line + 15);
    }
    url_set_readlimit(&http->url, length);
    // A server that ignores the range sends the whole resource: drop the
    // part before the offset, so the stream starts where it was asked to.
    if (ranged && offset > 0 && !partial) {
        url_skip(&http->url, offset);
        url_set_readlimit(&http->url, length < 0 ? -1 : length > offset ? length - offset : 0);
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
