// HTTP streams against a small server on the loopback interface that records
// the request bytes and sends a prepared reply.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kWaitMs = 10000;

// Serves one connection on an ephemeral port: reads the request up to its
// blank line, then sends the reply and closes, or resets the connection.
// A script sends the reply in parts with a step between them, and may keep
// the connection open afterwards, as a keep-alive server does, until the
// client closes it (or the wait runs out).
class OneShotServer {
  public:
    struct Script {
        std::vector<std::string> parts;
        std::function<void()> between; // runs before every part but the first
        bool hold_open = false;
    };
    explicit OneShotServer(std::string reply, bool reset = false, int family = AF_INET)
        : OneShotServer(Script{{std::move(reply)}, nullptr, false}, reset, family) {}
    explicit OneShotServer(Script script, bool reset = false, int family = AF_INET)
        : script_(std::move(script)), reset_(reset) {
        listener_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_storage addr = {};
        socklen_t len;
        if (family == AF_INET) {
            struct sockaddr_in *in = (struct sockaddr_in *)&addr;
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *in;
        } else {
            struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)&addr;
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            len = sizeof *in6;
        }
        if (listener_ < 0 || bind(listener_, (struct sockaddr *)&addr, len) != 0 ||
            listen(listener_, 4) != 0 || getsockname(listener_, (struct sockaddr *)&addr, &len) != 0)
            return;
        port_ = ntohs(family == AF_INET ? ((struct sockaddr_in *)&addr)->sin_port
                                        : ((struct sockaddr_in6 *)&addr)->sin6_port);
        thread_ = std::thread(&OneShotServer::serve, this);
    }
    ~OneShotServer() {
        finish();
        if (listener_ >= 0)
            close(listener_);
    }
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    std::string url(const std::string &path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The request bytes, once the connection is over.
    const std::string &request() {
        finish();
        return request_;
    }
    // Held open: whether the client closed the connection before the server
    // gave up waiting, i.e. it did not wait for the server's end.
    bool client_closed_first() {
        finish();
        return client_closed_first_;
    }

  private:
    void finish() {
        if (thread_.joinable())
            thread_.join();
    }
    static bool wait_readable(int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, kWaitMs) == 1;
    }
    void serve() {
        if (!wait_readable(listener_))
            return;
        int fd = accept4(listener_, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        char buf[4096];
        while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < 65536 &&
               wait_readable(fd)) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            request_.append(buf, (size_t)n);
        }
        if (reset_) {
            struct linger hard = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            close(fd);
            return;
        }
        for (size_t i = 0; i < script_.parts.size(); i++) {
            if (i > 0 && script_.between)
                script_.between();
            const std::string &part = script_.parts[i];
            size_t done = 0;
            while (done < part.size()) {
                ssize_t n = send(fd, part.data() + done, part.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += (size_t)n;
            }
        }
        while (script_.hold_open && wait_readable(fd)) {
            if (read(fd, buf, sizeof buf) <= 0) {
                client_closed_first_ = true;
                break;
            }
        }
        close(fd);
    }

    Script script_;
    bool reset_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::string request_;
    bool client_closed_first_ = false;
    std::thread thread_;
};

const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// What url_read delivers in reads of up to `size` bytes; *last receives the
// result that ended it.
std::string read_to_end(url_t *url, int size, int *last) {
    std::string text;
    std::vector<char> buf((size_t)size);
    int n;
    while ((n = url_read(url, buf.data(), size)) > 0)
        text.append(buf.data(), (size_t)n);
    *last = n;
    return text;
}

// Whole body of a stream, then closes it.
std::string body(url_t *url) {
    int last;
    std::string text = read_to_end(url, 64, &last);
    url_close(url);
    return text;
}

// Resets the process-wide settings around each test.
class Http : public ::testing::Test {
  protected:
    void TearDown() override {
        url_http_proxy_host = NULL;
        url_http_proxy_port = 0;
        url_user_agent = NULL;
    }
};

TEST_F(Http, RequestBytes) {
    struct Case {
        const char *path;  // after the server's host and port
        const char *agent; // NULL: none
        const char *request;
    };
    const Case cases[] = {
        {"", NULL, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"/", NULL, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"/a/b?c=d", NULL, "GET /a/b?c=d HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"/x", "box/2", "GET /x HTTP/1.0\r\nUser-Agent: box/2\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const Case &c : cases) {
        OneShotServer server(kOk);
        ASSERT_TRUE(server.ok());
        url_user_agent = c.agent;
        url_t *url = url_http_open(server.url(c.path).c_str());
        ASSERT_NE(url, nullptr) << c.path;
        EXPECT_EQ(url->type, 2);
        EXPECT_EQ(body(url), "hello");
        EXPECT_EQ(server.request(), c.request);
    }
}

TEST_F(Http, ThroughTheModuleList) {
    OneShotServer server(kOk);
    ASSERT_TRUE(server.ok());
    url_add_module(&URL_module_http);
    url_t *url = url_open(server.url("/m").c_str());
    ASSERT_NE(url, nullptr);
    EXPECT_GE(url_internal_sock(url), 0);
    EXPECT_EQ(body(url), "hello");
    EXPECT_EQ(server.request(), "GET /m HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(Http, ProxyGetsTheWholeUrlAndTheHost) {
    OneShotServer server(kOk);
    ASSERT_TRUE(server.ok());
    url_http_proxy_host = "127.0.0.1";
    url_http_proxy_port = server.port();
    url_t *url = url_http_open("http://example.invalid:8080/a/b");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(body(url), "hello");
    EXPECT_EQ(server.request(),
              "GET http://example.invalid:8080/a/b HTTP/1.0\r\nHost: example.invalid\r\n\r\n");
}

// The kernel's state of a TCP socket, -1 when it cannot be read.
int tcp_state(int fd) {
    struct tcp_info info = {};
    socklen_t len = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 ? info.tcpi_state : -1;
}

// An offset request asks the server to close after its reply and keeps its
// own side open: a server may take a half-closed connection for a client
// that has gone and stop sending.
TEST_F(Http, OffsetRequestsAndTheAgentTheyLeave) {
    struct Case {
        int64_t offset;
        const char *request;
    };
    const Case cases[] = {
        {0, "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: app\r\nConnection: close\r\n\r\n"},
        {5, "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=5-\r\nUser-Agent: app\r\n"
            "Connection: close\r\n\r\n"},
    };
    for (const Case &c : cases) {
        // Held open, so that only the client's own doing could end its side.
        OneShotServer server(OneShotServer::Script{
            {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(c.offset) + "-" +
             std::to_string(c.offset + 2) + "/8\r\nContent-Length: 3\r\n\r\nxyz"},
            nullptr, true});
        ASSERT_TRUE(server.ok());
        url_t *url = url_http_open_with_offset(server.url("/f").c_str(), c.offset);
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(tcp_state(url_internal_sock(url)), TCP_ESTABLISHED);
        EXPECT_EQ(body(url), "xyz");
        EXPECT_EQ(server.request(), c.request);
    }
    OneShotServer server(kOk);
    ASSERT_TRUE(server.ok());
    url_t *url = url_http_open(server.url("/g").c_str());
    ASSERT_NE(url, nullptr);
    url_close(url);
    EXPECT_EQ(server.request(), "GET /g HTTP/1.0\r\nUser-Agent: app\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(Http, RepliesAndBodyLengths) {
    const std::string body150(150, 'b');
    struct Case {
        std::string reply;
        int64_t offset; // -1: plain open
        const char *expected; // NULL: the open fails
        int url_error;
    };
    const Case cases[] = {
        {"HTTP/1.1 206 Partial\r\nContent-Length: 3\r\n\r\nabc", -1, "abc", 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + body150, -1, NULL, 0},
        {"HTTP/1.0 200 OK\r\nServer: t\r\n\r\n" + body150, -1, NULL, 0},
        // A length that does not fit is no limit.
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nall", -1, "all", 0},
        {"200 OK\n\nbare", -1, "bare", 0},
        // The body of a range reply is Content-Length long.
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-8/20\r\nContent-Length: 4\r\n\r\nfghijk", 5, "fghi", 0},
        // A server that ignores the range sends everything: the stream
        // still starts at the offset.
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789trailing", 5, "56789", 0},
        {"HTTP/1.1 200 OK\r\n\r\n0123456789", 5, "56789", 0},
        {"HTTP/1.0 404 Not Found\r\n\r\n", -1, NULL, URL_ERR_NOT_FOUND},
        {"HTTP/1.0 500 Oops\r\n\r\n", -1, NULL, ENOENT},
        {"", -1, NULL, URL_ERR_CANT_OPEN},
        // A head cut off before its blank line is no reply.
        {"HTTP/1.0 200 OK\r\n", -1, NULL, URL_ERR_CANT_OPEN},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", -1, NULL, URL_ERR_CANT_OPEN},
        {"HTTP/1.0 200 OK\r\nContent-Len", -1, NULL, URL_ERR_CANT_OPEN},
        {"HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n\r", 5, NULL, URL_ERR_CANT_OPEN},
        // Interim replies before the final one are passed over; one cut off
        // is no reply, and a switch of protocol that nobody asked for fails.
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", -1, "hi", 0},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-8/20\r\nContent-Length: 4\r\n\r\nfghijk",
         5, "fghi", 0},
        {"HTTP/1.1 100 Continue\r\n\r\n", 5, NULL, URL_ERR_CANT_OPEN},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>", 5, NULL, URL_ERR_CANT_OPEN},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\n\r\nx", 5, NULL, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 40));
        OneShotServer server(c.reply);
        ASSERT_TRUE(server.ok());
        std::string url = server.url("/r");
        url_t *stream = c.offset < 0 ? url_http_open(url.c_str())
                                     : url_http_open_with_offset(url.c_str(), c.offset);
        if (c.expected != NULL) {
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(body(stream), c.expected);
        } else if (c.url_error != 0) {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(url_errno, c.url_error);
            EXPECT_EQ(errno, ENOENT);
        } else {
            ASSERT_NE(stream, nullptr);
            bool limited = c.reply.find("Content-Length: 100") != std::string::npos;
            EXPECT_EQ(body(stream), limited ? body150.substr(0, 100) : body150);
        }
    }
}

// That the stream delivers *expected and closes it; for none, that the open
// failed with EPROTO.
void expect_body_or_eproto(url_t *stream, const std::string *expected) {
    if (expected != nullptr) {
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(body(stream), *expected);
        return;
    }
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(url_errno, EPROTO);
    EXPECT_EQ(errno, EPROTO);
    if (stream != NULL)
        url_close(stream);
}

// A 206 reply is for the range its Content-Range names. One that starts at
// or before the asked offset is read from the offset; one that starts after
// it, ends before it, or names no readable byte range fails the open with
// EPROTO rather than passing other bytes off as the ones asked for.
// 1000 bytes, every four of them different.
std::string numbered_resource() {
    std::string resource;
    char number[8];
    for (int i = 0; i < 250; i++) {
        snprintf(number, sizeof number, "%03d\n", i);
        resource += number;
    }
    return resource;
}

TEST_F(Http, RangeRepliesAreReadFromTheAskedOffset) {
    const std::string resource = numbered_resource();
    // A 206 reply carrying the bytes first-last of the resource.
    auto part = [&](const std::string &range, size_t first, size_t last) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range + "\r\nContent-Length: " +
               std::to_string(last - first + 1) + "\r\n\r\n" + resource.substr(first, last - first + 1);
    };
    struct Case {
        std::string reply;
        int64_t offset; // -1: plain open
        bool opens;     // the stream then holds the resource from the offset
    };
    const Case cases[] = {
        {part("bytes 100-999/1000", 100, 999), 100, true},
        {part("bytes 0-999/1000", 0, 999), 100, true},
        {part("bytes 40-999/*", 40, 999), 100, true},
        {part("Bytes  40-999/1000 ", 40, 999), 100, true},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 30-999/1000\r\n\r\n" + resource.substr(30), 100, true},
        {part("bytes 0-999/1000", 0, 999), -1, true},
        {part("bytes 150-999/1000", 150, 999), 100, false},
        {part("bytes 1-999/1000", 1, 999), -1, false},
        {part("bytes 0-49/1000", 0, 49), 100, false},
        {part("bytes 0-99/1000", 0, 99), 100, false},
        // A range that ends just before the offset holds none of it, however
        // its body is framed: by its length (above), by the close, by chunks.
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-99/1000\r\n\r\n" + resource.substr(0, 100), 100, false},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-99/1000\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" +
             resource.substr(0, 100) + "\r\n0\r\n\r\n",
         100, false},
        {part("bytes */1000", 100, 999), 100, false},
        {part("bytes 100-999/999", 100, 999), 100, false},
        {part("bytes 100-99/1000", 100, 999), 100, false},
        {part("bytes 100-/1000", 100, 999), 100, false},
        {part("bytes -100-999/1000", 100, 999), 100, false},
        {part("items 100-999/1000", 100, 999), 100, false},
        {part("bytes 100-999/1000x", 100, 999), 100, false},
        {part("bytes 100-99999999999999999999/*", 100, 999), 100, false},
        {"HTTP/1.1 206 Partial\r\nContent-Length: 900\r\n\r\n" + resource.substr(100), 100, false},
        // A body that ends before the offset its range holds: by the close,
        // by the last chunk or by a Content-Length shorter than the range.
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-999/1000\r\n\r\n" + resource.substr(0, 50), 100, false},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-999/1000\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" +
             resource.substr(0, 50) + "\r\n0\r\n\r\n",
         100, false},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-999/1000\r\nContent-Length: 50\r\n\r\n" + resource,
         100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, c.reply.find("\r\n\r\n")) + " from " + std::to_string(c.offset));
        OneShotServer server(c.reply);
        ASSERT_TRUE(server.ok());
        std::string url = server.url("/r");
        url_t *stream = c.offset < 0 ? url_http_open(url.c_str())
                                     : url_http_open_with_offset(url.c_str(), c.offset);
        const std::string rest = resource.substr(c.offset < 0 ? 0 : (size_t)c.offset);
        expect_body_or_eproto(stream, c.opens ? &rest : nullptr);
    }
}

// How the body is framed must be known: a Content-Length that is not a
// number (or names two lengths), or a transfer coding other than chunked
// (none but chunked is decoded here, and chunked may come once and last),
// fails the open with EPROTO instead of delivering a body of guessed length
// or still coded.
TEST_F(Http, BodiesOfUnknownFramingFailTheOpen) {
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    struct Case {
        std::string head; // header lines after the status line
        std::string sent; // the body as sent
        const char *expected; // NULL: the open fails
    };
    const Case cases[] = {
        {"Content-Length: -5\r\n", "hello", NULL},
        {"Content-Length: \r\n", "hello", NULL},
        {"Content-Length: abc\r\n", "hello", NULL},
        {"Content-Length: 5abc\r\n", "hello", NULL},
        {"Content-Length: +5\r\n", "hello", NULL},
        {"Content-Length: 5, 6\r\n", "hello", NULL},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", "hello", NULL},
        {"Content-Length: 5, 5\r\nContent-Length: 5\r\n", "helloEXTRA", "hello"},
        {"Content-Length: -5\r\nTransfer-Encoding: chunked\r\n", chunks, NULL},
        {"Content-Length:  5 \t\r\n", "helloEXTRA", "hello"},
        {"Content-Length: 0\r\n", "EXTRA", ""},
        {"Transfer-Encoding: gzip, chunked\r\n", chunks, NULL},
        {"Transfer-Encoding: gzip\r\n", "hello", NULL},
        {"Transfer-Encoding: chunked, gzip\r\n", "hello", NULL},
        {"Transfer-Encoding: chunked, chunked\r\n", chunks, NULL},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunks, NULL},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunks, NULL},
        {"Transfer-Encoding: x-private\r\nContent-Length: 5\r\n", "hello", NULL},
        {"Transfer-Encoding:  Chunked \r\n", chunks, "hello"},
        {"Transfer-Encoding: identity\r\n", "hello", "hello"},
        {"Transfer-Encoding: identity, chunked\r\n", chunks, "hello"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        OneShotServer server("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + c.sent);
        ASSERT_TRUE(server.ok());
        url_t *stream = url_http_open(server.url("/").c_str());
        const std::string expected = c.expected != NULL ? c.expected : "";
        expect_body_or_eproto(stream, c.expected != NULL ? &expected : nullptr);
    }
}

// A NUL byte anywhere in the reply head fails the open with EPROTO: what a
// line holds after it would be read by one reader and not by another (a
// coding after "chunked", a second length), so no reading of it is safe.
TEST_F(Http, HeadLinesHoldingANulFailTheOpen) {
    using namespace std::string_literals;
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    struct Case {
        std::string head; // status line and header lines, without the blank line
        std::string sent; // the body as sent
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\0, gzip\r\n"s, chunks},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\0 10\r\n"s, "helloEXTRA"},
        {"HTTP/1.1 200 OK\r\nX-Note: a\0b\r\nContent-Length: 5\r\n"s, "hello"},
        {"HTTP/1.1 200\0 OK\r\nContent-Length: 5\r\n"s, "hello"},
        {"HTTP/1.1 103 Early\0Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n"s, "hello"},
        // Past what the line buffer keeps of a long line.
        {"HTTP/1.1 200 OK\r\nX-Long: "s + std::string(9000, 'v') + "\0\r\nContent-Length: 5\r\n"s, "hello"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head.substr(0, 60));
        OneShotServer server(c.head + "\r\n" + c.sent);
        ASSERT_TRUE(server.ok());
        expect_body_or_eproto(url_http_open(server.url("/").c_str()), nullptr);
    }
}

// A header line longer than the line buffer stays one line: its tail is
// neither the blank line that ends the head nor a header of its own.
TEST_F(Http, HeaderLinesLongerThanTheLineBuffer) {
    const std::string filler = "X-Long: ";
    for (size_t line_end : {8189u, 8190u, 8191u, 8192u, 20000u}) {
        SCOPED_TRACE(line_end);
        // The CR LF of the long header starts at byte line_end of its line.
        std::string reply = "HTTP/1.0 200 OK\r\n" + filler +
                            std::string(line_end - filler.size(), 'v') +
                            "\r\nContent-Length: 5\r\n\r\nhelloEXTRA";
        OneShotServer server(reply);
        ASSERT_TRUE(server.ok());
        url_t *stream = url_http_open(server.url("/").c_str());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(body(stream), "hello");
    }
    // Nor does the tail of a long status line end the head.
    OneShotServer server("HTTP/1.0 200 " + std::string(8190 - 13, 's') +
                         "\r\nContent-Length: 2\r\n\r\nokEXTRA");
    ASSERT_TRUE(server.ok());
    url_t *stream = url_http_open(server.url("/").c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(body(stream), "ok");
}

// The whole head (status line, header lines, blank line) may take 64 KiB; a
// longer one, such as a header line that never ends, fails the open.
TEST_F(Http, ReplyHeadsAreCappedAt64KiB) {
    const std::string status = "HTTP/1.0 200 OK\r\n";
    const std::string end = "\r\nContent-Length: 2\r\n\r\n";
    const size_t filler = 65536 - status.size() - end.size() - 3; // "X: " too
    std::string many; // 2000 short lines, 24 KiB over
    for (int i = 0; i < 2000; i++)
        many += "X-" + std::to_string(i + 10000) + ": 0123456789abcdefghijklmno\r\n";
    std::string interim; // 3000 interim replies, 72 KiB
    for (int i = 0; i < 3000; i++)
        interim += "HTTP/1.1 100 Continue\r\n\r\n";
    struct Case {
        std::string head;
        bool opens;
    };
    const Case cases[] = {
        {status + "X: " + std::string(filler, 'v') + end, true},
        {status + "X: " + std::string(filler + 1, 'v') + end, false},
        {status + many + end, false},
        {status + "X: " + std::string(200000, 'v'), false}, // a line that does not end
        {interim + status + end, false}, // interim replies count too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head.size());
        OneShotServer server(c.head + "okEXTRA");
        ASSERT_TRUE(server.ok());
        url_t *stream = url_http_open(server.url("/").c_str());
        if (c.opens) {
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(body(stream), "ok");
        } else {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(url_errno, EMSGSIZE);
            if (stream != NULL)
                url_close(stream);
        }
    }
}

// 250 lines of ten bytes.
std::string text_body() {
    std::string text;
    char line[16];
    for (int i = 0; i < 250; i++) {
        snprintf(line, sizeof line, "line %04d\n", i);
        text += line;
    }
    return text;
}

// The text body in chunks of 1000, 1000 and 500 bytes, with an extension and
// a trailer, as a keep-alive server sends it.
std::string chunked_reply(const std::string &text) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
           "3e8;name=value\r\n" + text.substr(0, 1000) + "\r\n"
           "3E8\r\n" + text.substr(1000, 1000) + "\r\n"
           "1f4 \r\n" + text.substr(2000) + "\r\n"
           "0\r\nX-Trailer: t\r\n\r\n";
}

enum class ReadBy { kRead, kDump, kGets, kFgetc, kReadline };

// Everything a stream delivers through one read function, or for the
// functions that take a byte or a line at a time at least `limit` bytes of
// it; closes it.
std::string read_all(url_t *url, ReadBy how, size_t limit = SIZE_MAX) {
    std::string text;
    char buf[64];
    switch (how) {
    case ReadBy::kRead:
        return body(url);
    case ReadBy::kDump: {
        int64_t length = 0;
        char *block = url_dump(url, -1, &length);
        if (block != NULL)
            text.assign(block, (size_t)length);
        free(block);
        break;
    }
    case ReadBy::kGets:
        while (text.size() < limit && url_gets(url, buf, sizeof buf) != NULL)
            text += buf;
        break;
    case ReadBy::kFgetc: {
        // Gathered in blocks: in a debug build a string grown byte by byte
        // takes longer than the reads.
        char block[4096];
        size_t n = 0;
        for (int c; text.size() + n < limit && (c = url_fgetc(url)) >= 0;) {
            block[n++] = (char)c;
            if (n == sizeof block) {
                text.append(block, n);
                n = 0;
            }
        }
        text.append(block, n);
        break;
    }
    case ReadBy::kReadline:
        for (int n; text.size() < limit && (n = url_readline(url, buf, sizeof buf)) > 0;)
            text.append(buf, (size_t)n).push_back('\n');
        break;
    }
    url_close(url);
    return text;
}

// A chunked body comes out without its framing through every read function,
// the proxy path and an offset that a server ignored (counted in body
// bytes), and ends at its last chunk without waiting for the server to close.
TEST_F(Http, ChunkedBodiesAreDecoded) {
    const std::string text = text_body();
    struct Case {
        const char *what;
        ReadBy how;
        bool proxy;
        int64_t offset; // -1: plain open
    };
    const Case cases[] = {
        {"url_read", ReadBy::kRead, false, -1},
        {"url_dump", ReadBy::kDump, false, -1},
        {"url_gets", ReadBy::kGets, false, -1},
        {"url_fgetc", ReadBy::kFgetc, false, -1},
        {"url_readline", ReadBy::kReadline, false, -1},
        {"proxy", ReadBy::kRead, true, -1},
        {"offset", ReadBy::kRead, false, 1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OneShotServer server(OneShotServer::Script{{chunked_reply(text)}, nullptr, true});
        ASSERT_TRUE(server.ok());
        if (c.proxy) {
            url_http_proxy_host = "127.0.0.1";
            url_http_proxy_port = server.port();
        }
        std::string url = c.proxy ? "http://example.invalid/t" : server.url("/t");
        url_t *stream = c.offset < 0 ? url_http_open(url.c_str())
                                     : url_http_open_with_offset(url.c_str(), c.offset);
        url_http_proxy_host = NULL;
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(read_all(stream, c.how), text.substr(c.offset < 0 ? 0 : (size_t)c.offset));
        EXPECT_EQ(url_errno, URL_ERR_NONE);
        EXPECT_TRUE(server.client_closed_first());
    }
}

// A 206 reply carries the whole of the range it names: a head whose
// Content-Length is not that range's length contradicts itself and fails the
// open with EPROTO; a body that ends before the range's last byte fails the
// read that finds its end, through every read function, so that a resumed
// download cut short never looks complete: EPIPE when the connection ends
// (by its length or by the close), EPROTO when the last chunk comes first.
TEST_F(Http, RangeRepliesCarryTheirWholeRange) {
    const std::string resource = numbered_resource();
    auto range_head = [](const std::string &range, const std::string &more) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + range + "\r\n" + more + "\r\n";
    };
    auto chunks = [](const std::string &data) {
        char size[16];
        snprintf(size, sizeof size, "%zx", data.size());
        return std::string(size) + "\r\n" + data + "\r\n0\r\n\r\n";
    };
    const std::string tail = resource.substr(100), half = resource.substr(100, 400);
    struct Case {
        const char *what;
        std::string reply;
        int64_t offset;      // -1: plain open
        int open_error;      // the open fails with it (url_errno), else 0
        std::string body;    // what url_read delivers before the end
        int read_error;      // the read that finds the end fails with it, else 0
    };
    const Case cases[] = {
        {"the whole range, by its length", range_head("100-999/1000", "Content-Length: 900\r\n") + tail, 100, 0,
         tail, 0},
        {"the whole range, by the close", range_head("100-999/1000", "") + tail, 100, 0, tail, 0},
        {"the whole range, in chunks", range_head("100-999/1000", "Transfer-Encoding: chunked\r\n") + chunks(tail),
         100, 0, tail, 0},
        {"more than the range, by the close", range_head("100-999/1000", "") + tail + "EXTRA", 100, 0, tail, 0},
        {"a length of 0", range_head("100-999/1000", "Content-Length: 0\r\n"), 100, EPROTO, "", 0},
        {"a length shorter than the range", range_head("100-999/1000", "Content-Length: 400\r\n") + half, 100,
         EPROTO, "", 0},
        {"a length longer than the range", range_head("100-999/1000", "Content-Length: 901\r\n") + tail + "x",
         100, EPROTO, "", 0},
        {"a length shorter than a range from before the offset",
         range_head("0-999/1000", "Content-Length: 500\r\n") + resource.substr(0, 500), 100, EPROTO, "", 0},
        {"nothing, by the close", range_head("100-999/1000", ""), 100, 0, "", EPIPE},
        {"a body cut short, by the close", range_head("100-999/1000", "") + half, 100, 0, half, EPIPE},
        {"a body cut short, by its length", range_head("100-999/1000", "Content-Length: 900\r\n") + half, 100, 0,
         half, EPIPE},
        {"a body cut short, from before the offset", range_head("0-999/1000", "") + resource.substr(0, 500), 100,
         0, half, EPIPE},
        {"a body cut short, a plain open", range_head("0-999/1000", "") + resource.substr(0, 500), -1, 0,
         resource.substr(0, 500), EPIPE},
        {"a last chunk before the range's end",
         range_head("100-999/1000", "Transfer-Encoding: chunked\r\n") + chunks(half), 100, 0, half, EPROTO},
    };
    const struct {
        ReadBy how;
        const char *name;
    } modes[] = {{ReadBy::kRead, "url_read"},
                 {ReadBy::kDump, "url_dump"},
                 {ReadBy::kGets, "url_gets"},
                 {ReadBy::kFgetc, "url_fgetc"},
                 {ReadBy::kReadline, "url_readline"}};
    for (const Case &c : cases) {
        for (const auto &mode : modes) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode.name);
            OneShotServer server(c.reply);
            ASSERT_TRUE(server.ok());
            std::string url = server.url("/r");
            url_t *stream = c.offset < 0 ? url_http_open(url.c_str())
                                         : url_http_open_with_offset(url.c_str(), c.offset);
            if (c.open_error != 0) {
                EXPECT_EQ(stream, nullptr);
                EXPECT_EQ(url_errno, c.open_error);
                if (stream != NULL)
                    url_close(stream);
                continue;
            }
            ASSERT_NE(stream, nullptr) << url_errno;
            const std::string text = read_all(stream, mode.how);
            EXPECT_EQ(url_errno, c.read_error != 0 ? c.read_error : URL_ERR_NONE);
            if (mode.how == ReadBy::kRead || mode.how == ReadBy::kFgetc) {
                EXPECT_TRUE(text == c.body) << text.size() << " bytes delivered of " << c.body.size();
            }
        }
    }
}

// nginx run by the test on a loopback port, from a configuration, prefix,
// pid file, logs and temporary folders of its own in `dir`, serving
// dir/www: nothing of the machine's own nginx is used or touched. error()
// says why it did not start.
class Nginx {
  public:
    explicit Nginx(const ScratchDir &dir) : dir_(dir) {
        const std::string binary = access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
        // A free port found here may be taken before nginx binds it: then
        // another one is tried.
        for (int attempt = 0; attempt < 5 && pid_ < 0; attempt++) {
            if (!start(binary, free_port()) && error_.find("Address already in use") == std::string::npos)
                break;
        }
    }
    ~Nginx() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, NULL, 0);
        }
    }
    bool ok() const { return pid_ > 0; }
    const std::string &error() const { return error_; }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    static uint16_t free_port() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        uint16_t port = 0;
        if (fd >= 0 && bind(fd, (struct sockaddr *)&addr, len) == 0 &&
            getsockname(fd, (struct sockaddr *)&addr, &len) == 0)
            port = ntohs(addr.sin_port);
        if (fd >= 0)
            close(fd);
        return port;
    }
    // Runs nginx in the foreground as one process; true once it listens.
    bool start(const std::string &binary, uint16_t port) {
        const std::string d = dir_.path();
        port_ = port;
        write_text(dir_.file("nginx.conf"),
                   "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                       "/error.log;\nevents { worker_connections 16; }\nhttp {\n  access_log off;\n"
                       "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
                       "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n"
                       "  scgi_temp_path " + d + "/scgi;\n  server {\n    listen 127.0.0.1:" +
                       std::to_string(port) + ";\n    root " + d + "/www;\n  }\n}\n");
        unlink(dir_.file("error.log").c_str());
        const std::string conf = dir_.file("nginx.conf"), log = dir_.file("error.log");
        const std::string out = dir_.file("stderr.log");
        const char *argv[] = {binary.c_str(), "-p", d.c_str(), "-c", conf.c_str(), "-e", log.c_str(), NULL};
        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            // Ends with the test, whatever ends the test.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execvp(argv[0], (char *const *)argv);
            _exit(127);
        }
        if (pid < 0) {
            error_ = std::string("fork: ") + strerror(errno);
            return false;
        }
        // It listens once it has written its pid file, or it has ended.
        const std::string pid_text = std::to_string(pid) + "\n";
        for (;;) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                error_ = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? binary + " could not be run\n" : "";
                for (const std::string &path : {out, log}) {
                    std::string text = read_text(path);
                    error_ += text != "<missing>" ? text : "";
                }
                return false;
            }
            if (read_text(dir_.file("nginx.pid")) == pid_text) {
                pid_ = pid;
                return true;
            }
            usleep(10000);
        }
    }

    const ScratchDir &dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string error_;
};

// Whether got holds the `want` bytes of `expected` from `from` on; if not,
// how many came and the first that differs (a message that 32 MiB strings
// would not make readable).
::testing::AssertionResult same_span(const std::string &got, const std::string &expected, size_t from,
                                     size_t want) {
    const size_t n = std::min(got.size(), want);
    if (got.size() == want && memcmp(got.data(), expected.data() + from, n) == 0)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < n && got[i] == expected[from + i])
        i++;
    return ::testing::AssertionFailure() << got.size() << " bytes delivered of " << want
                                         << (i < n ? ", the first different one at " + std::to_string(i) : "");
}

// A download resumed from a stock server: a large file (larger than what the
// socket buffers hold, so the server is still sending while the client
// reads) is delivered whole from every offset. The functions that take a
// byte or a line at a time read well past where a half-closed connection
// was cut; the whole file through them would only take longer.
TEST_F(Http, LargeFilesFromNginxFromAnyOffsetInEveryReadMode) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("www").c_str(), 0700), 0);
    // 32 MiB (a half-closed connection was cut after some 4 MiB) of 16-byte
    // lines, each its own offset in decimal: a byte delivered at another
    // place differs. Byte by byte through a sanitized debug build, larger
    // files only take longer.
    const size_t size = 32 << 20;
    std::string content(size, '\0');
    char line[17];
    for (size_t at = 0; at < size; at += 16) {
        snprintf(line, sizeof line, "%015zu\n", at);
        memcpy(&content[at], line, 16);
    }
    write_text(dir.file("www/big"), content);
    Nginx nginx(dir);
    if (!nginx.ok())
        GTEST_SKIP() << "nginx cannot start here: " << nginx.error();
    // Start of the file, one byte on, the middle, 1000 bytes before the
    // end; none of them at a line end, which url_readline would skip.
    const size_t window = 8 << 20;
    const int64_t offsets[] = {0, 1, (int64_t)size / 2 + 5, (int64_t)size - 1000};
    const struct {
        ReadBy how;
        const char *name;
        size_t limit;
    } modes[] = {{ReadBy::kRead, "url_read", SIZE_MAX},
                 {ReadBy::kDump, "url_dump", SIZE_MAX},
                 {ReadBy::kGets, "url_gets", window},
                 {ReadBy::kFgetc, "url_fgetc", window},
                 {ReadBy::kReadline, "url_readline", window}};
    for (int64_t offset : offsets) {
        for (const auto &mode : modes) {
            SCOPED_TRACE(std::string(mode.name) + " from " + std::to_string(offset));
            url_t *stream = url_http_open_with_offset(nginx.url("/big").c_str(), offset);
            ASSERT_NE(stream, nullptr) << url_errno;
            std::string text = read_all(stream, mode.how, mode.limit);
            EXPECT_EQ(url_errno, URL_ERR_NONE);
            const size_t want = std::min(mode.limit, size - (size_t)offset);
            if (text.size() > want) // a line read past the window's end
                text.resize(want);
            EXPECT_TRUE(same_span(text, content, (size_t)offset, want));
        }
    }
}

// A chunk's size line may be as long as a reply head (64 KiB, CR LF
// included): its extensions are dropped, on any chunk and through every
// read function. A longer one fails the read with EPROTO.
TEST_F(Http, ChunkSizeLinesAsLongAsAHead) {
    const std::string text = text_body();
    // The size line of a chunk: the size, blanks, an extension, CR LF;
    // `length` bytes in all.
    auto size_line = [](const char *hex, size_t blanks, size_t length) {
        std::string line = hex + std::string(blanks, ' ') + ";x=";
        return line + std::string(length - line.size() - 2, 'e') + "\r\n";
    };
    // The text in chunks of 1000, 1000 and 500 bytes; the lines of the
    // first, second and last chunk have the given lengths (0: a short one).
    auto reply = [&](size_t first, size_t second, size_t last, size_t blanks) {
        auto line = [&](const char *hex, size_t length) {
            return length == 0 ? std::string(hex) + "\r\n" : size_line(hex, blanks, length);
        };
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + line("3e8", first) +
               text.substr(0, 1000) + "\r\n" + line("3e8", second) + text.substr(1000, 1000) + "\r\n" +
               line("1f4", 0) + text.substr(2000) + "\r\n" + line("0", last) + "\r\n";
    };
    struct Case {
        const char *what;
        std::string reply;
        ReadBy how;
        size_t delivered; // bytes of the text delivered
        bool fails;       // after them: -1 with EPROTO, else the end
    };
    const Case cases[] = {
        {"9000 bytes, url_read", reply(9000, 0, 0, 0), ReadBy::kRead, text.size(), false},
        {"9000 bytes, url_dump", reply(9000, 0, 0, 0), ReadBy::kDump, text.size(), false},
        {"9000 bytes, url_gets", reply(9000, 0, 0, 0), ReadBy::kGets, text.size(), false},
        {"9000 bytes, url_fgetc", reply(9000, 0, 0, 0), ReadBy::kFgetc, text.size(), false},
        {"9000 bytes, url_readline", reply(9000, 0, 0, 0), ReadBy::kReadline, text.size(), false},
        {"9000 blanks before the extension", reply(9010, 0, 0, 9000), ReadBy::kRead, text.size(), false},
        {"65536 bytes, every chunk", reply(65536, 65536, 65536, 0), ReadBy::kRead, text.size(), false},
        {"65537 bytes, the second chunk", reply(0, 65537, 0, 0), ReadBy::kRead, 1000, true},
        {"65537 bytes, the last chunk", reply(0, 0, 65537, 0), ReadBy::kRead, text.size(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OneShotServer server(OneShotServer::Script{{c.reply}, nullptr, true});
        ASSERT_TRUE(server.ok());
        url_t *stream = url_http_open(server.url("/t").c_str());
        ASSERT_NE(stream, nullptr);
        if (c.how != ReadBy::kRead) {
            EXPECT_EQ(read_all(stream, c.how), text);
            EXPECT_EQ(url_errno, URL_ERR_NONE);
            continue;
        }
        int last;
        EXPECT_EQ(read_to_end(stream, 64, &last), text.substr(0, c.delivered));
        EXPECT_EQ(last, c.fails ? -1 : 0);
        if (c.fails) {
            EXPECT_EQ(url_errno, EPROTO);
        }
        url_close(stream);
    }
}

// A body that ends before its length or its last chunk, or whose chunk
// framing is damaged, fails the read: what came before it is delivered, then
// -1 with url_errno EPIPE (cut short) or EPROTO (damaged), and again on every
// later read; url_dump gives NULL.
TEST_F(Http, ShortOrDamagedBodiesFailTheRead) {
    const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n";
    struct Case {
        std::string reply;
        std::string delivered;
        int url_error;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'b'),
         std::string(500, 'b'), EPIPE},
        // Past what the stream's 32-bit limit holds, still a length.
        {"HTTP/1.0 200 OK\r\nContent-Length: 4294967301\r\n\r\n0123456789", "0123456789", EPIPE},
        {chunked + "3e8\r\n" + std::string(500, 'c'), std::string(500, 'c'), EPIPE},
        {chunked + "5\r\nhello\r\n", "hello", EPIPE},
        {chunked + "5\r\nhello", "hello", EPIPE},
        {chunked + "5\r\nhello\r\nzz\r\n\r\n", "hello", EPROTO},
        {chunked + "\r\nhello\r\n0\r\n\r\n", "", EPROTO},
        {chunked + "-5\r\nhello\r\n0\r\n\r\n", "", EPROTO},
        {chunked + "5x\r\nhello\r\n0\r\n\r\n", "", EPROTO},
        {chunked + "5\r\nhelloXY0\r\n\r\n", "hello", EPROTO},
        {chunked + "10000000000000000\r\n", "", EPROTO},
        {chunked + "5;" + std::string(70000, 'e') + "\r\nhello\r\n0\r\n\r\n", "", EPROTO},
        {chunked + "5\r\nhello\r\n0\r\nX: " + std::string(70000, 't') + "\r\n\r\n", "hello", EPROTO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 70));
        {
            OneShotServer server(c.reply);
            ASSERT_TRUE(server.ok());
            url_t *stream = url_http_open(server.url("/").c_str());
            ASSERT_NE(stream, nullptr);
            int n;
            EXPECT_EQ(read_to_end(stream, 64, &n), c.delivered);
            EXPECT_EQ(n, -1);
            EXPECT_EQ(url_errno, c.url_error);
            char buf[8];
            EXPECT_EQ(url_read(stream, buf, sizeof buf), -1);
            EXPECT_EQ(url_errno, c.url_error);
            url_close(stream);
        }
        OneShotServer server(c.reply);
        ASSERT_TRUE(server.ok());
        url_t *stream = url_http_open(server.url("/").c_str());
        ASSERT_NE(stream, nullptr);
        int64_t length = -1;
        char *block = url_dump(stream, -1, &length);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(url_errno, c.url_error);
        free(block);
        url_close(stream);
    }
}

// Header names are matched in any case: the length or the chunking of a
// keep-alive reply ends the body, not the server's close.
TEST_F(Http, HeaderNamesInAnyCase) {
    const char *const heads[] = {
        "content-length: 5\r\n",
        "CONTENT-LENGTH:5\r\n",
        "transfer-encoding: CHUNKED\r\n",
        "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
    };
    for (const char *head : heads) {
        SCOPED_TRACE(head);
        bool chunked = strcasestr(head, "chunked") != NULL;
        std::string reply = std::string("HTTP/1.1 200 OK\r\n") + head + "\r\n" +
                            (chunked ? "5\r\nhello\r\n0\r\n\r\n" : "hello");
        OneShotServer server(OneShotServer::Script{{reply}, nullptr, true});
        ASSERT_TRUE(server.ok());
        url_t *stream = url_http_open(server.url("/").c_str());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(body(stream), "hello");
        EXPECT_TRUE(server.client_closed_first());
    }
}

// A line that holds a NUL byte counts every byte it took: the lines end with
// the body, and the position is the body's length.
TEST_F(Http, LinesHoldingNulBytesCountEveryByte) {
    const std::string text("a\0b\nc\nd\n", 8);
    OneShotServer server(OneShotServer::Script{
        {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + text}, nullptr, true});
    ASSERT_TRUE(server.ok());
    url_t *stream = url_http_open(server.url("/").c_str());
    ASSERT_NE(stream, nullptr);
    char buf[16];
    ASSERT_NE(url_gets(stream, buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf, 5), std::string("a\0b\n\0", 5));
    EXPECT_STREQ(url_gets(stream, buf, sizeof buf), "c\n");
    EXPECT_STREQ(url_gets(stream, buf, sizeof buf), "d\n");
    EXPECT_EQ(url_gets(stream, buf, sizeof buf), nullptr);
    EXPECT_EQ(url_tell(stream), 8);
    url_close(stream);
    EXPECT_TRUE(server.client_closed_first());
}

std::atomic<int> alarms{0};
void on_alarm(int) {
    alarms++;
}

// The thread's current system call from /proc, -1 when it is in none or the
// file cannot be read.
long current_syscall(pid_t tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE *f = fopen(path.c_str(), "r");
    long number = -1;
    if (f != NULL) {
        if (fscanf(f, "%ld", &number) != 1)
            number = -1;
        fclose(f);
    }
    return number;
}

// A signal whose handler does not restart calls arrives while the reader
// waits for the rest of the body: the read goes on and the body is whole.
// The server signals once the reader has taken every byte there was and
// waits in read, and sends the second half once the handler has run (sent
// sooner, it could reach the woken read before the signal does).
TEST_F(Http, ASignalDuringAPauseInTheBodyLosesNothing) {
    if (current_syscall(gettid()) < 0)
        GTEST_SKIP() << "/proc/self/task/*/syscall cannot be read here";
    struct sigaction quiet = {}, saved;
    quiet.sa_handler = on_alarm; // no SA_RESTART
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &saved), 0);

    const std::string first(1000, 'x'), second(1000, 'y');
    const pthread_t reader = pthread_self();
    const pid_t reader_tid = gettid();
    std::atomic<int> fd{-1};
    std::atomic<bool> signalled{false};
    const int handled = alarms;
    auto signal_the_waiting_reader = [&] {
        for (int i = 0; i < kWaitMs; i++) {
            int unread = -1;
            if (fd >= 0 && ioctl(fd, FIONREAD, &unread) == 0 && unread == 0) {
                long call = current_syscall(reader_tid);
                if (call == SYS_read || call == SYS_recvfrom || call == SYS_poll ||
                    call == SYS_ppoll) {
                    signalled = pthread_kill(reader, SIGALRM) == 0;
                    for (int j = 0; signalled && alarms == handled && j < kWaitMs; j++)
                        usleep(1000);
                    return;
                }
            }
            usleep(1000);
        }
    };
    OneShotServer server(OneShotServer::Script{
        {"HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + first, second},
        signal_the_waiting_reader, false});
    ASSERT_TRUE(server.ok());
    url_t *stream = url_http_open(server.url("/").c_str());
    ASSERT_NE(stream, nullptr);
    fd = url_internal_sock(stream);
    // Reads of the first half's size: the second read finds nothing
    // received yet and waits.
    int n;
    std::string text = read_to_end(stream, 1000, &n);
    url_close(stream);
    server.request(); // the server is done
    sigaction(SIGALRM, &saved, NULL);
    EXPECT_TRUE(signalled);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(text, first + second);
}

TEST_F(Http, UnsafeOrBrokenUrlsAreRefusedBeforeConnecting) {
    std::string host255(255, 'h'), host256(256, 'h');
    struct Case {
        std::string url;
        const char *agent;
        int url_error;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/a\r\nX-Injected: 1", NULL, URL_ERR_INVALID_FORM},
        {"http://127.0.0.1:1/a\nb", NULL, URL_ERR_INVALID_FORM},
        {"http://127.0.0.1\r\nX: y:1/", NULL, URL_ERR_INVALID_FORM},
        {"http://127.0.0.1:1/", "app\r\nX-Injected: 1", URL_ERR_INVALID_FORM},
        {"http://127.0.0.1:65616/", NULL, URL_ERR_INVALID_FORM},
        {"http://127.0.0.1:0/", NULL, URL_ERR_INVALID_FORM},
        {"http://127.0.0.1:/", NULL, URL_ERR_INVALID_FORM},
        {"http://127.0.0.1:8x/", NULL, URL_ERR_INVALID_FORM},
        {"http://" + host256 + "/", NULL, URL_ERR_TOO_LONG},
        {"http://" + host256 + ":80/", NULL, URL_ERR_TOO_LONG},
        // 8176 bytes after the prefix.
        {"http://127.0.0.1/" + std::string(8176 - 10, 'p'), NULL, URL_ERR_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        url_user_agent = c.agent;
        EXPECT_EQ(url_http_open(c.url.c_str()), nullptr);
        EXPECT_EQ(url_errno, c.url_error);
    }
    // With a proxy the same host limits hold.
    url_user_agent = NULL;
    url_http_proxy_host = "127.0.0.1";
    url_http_proxy_port = 1;
    EXPECT_EQ(url_http_open(("http://" + host256 + "/").c_str()), nullptr);
    EXPECT_EQ(url_errno, URL_ERR_TOO_LONG);
}

TEST_F(Http, ProxyHostHeaderOfLongHosts) {
    OneShotServer server(kOk);
    ASSERT_TRUE(server.ok());
    url_http_proxy_host = "127.0.0.1";
    url_http_proxy_port = server.port();
    std::string url = "http://" + std::string(255, 'h') + "/p";
    url_t *stream = url_http_open(url.c_str());
    ASSERT_NE(stream, nullptr);
    url_close(stream);
    EXPECT_EQ(server.request(), "GET " + url + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
}

TEST_F(Http, AResetConnectionFailsTheOpenOnly) {
    OneShotServer server("", true);
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(url_http_open(server.url("/").c_str()), nullptr);
    EXPECT_TRUE(url_errno == ECONNRESET || url_errno == URL_ERR_CANT_OPEN) << url_errno;
    EXPECT_EQ(server.request(), "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

// Writing to a peer that has gone gives EPIPE instead of ending the process.
TEST(Sockets, WriteToAClosedPeerReturnsEpipe) {
    signal(SIGPIPE, SIG_DFL);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    errno = 0;
    EXPECT_EQ(socket_write(fds[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    FILE *stream = socket_fdopen(fds[0], "r+");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(socket_fwrite("abc", 3, stream), 0);
    socket_fclose(stream);
}

TEST(Sockets, ConnectsOverBothFamiliesAndReportsRefusals) {
    OneShotServer v4("");
    ASSERT_TRUE(v4.ok());
    uint32_t address = 0;
    int fd = open_socket("127.0.0.1", v4.port(), &address);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    close(fd);

    // A bound port nobody listens on refuses at once.
    int unused = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(unused, (struct sockaddr *)&addr, len), 0);
    ASSERT_EQ(getsockname(unused, (struct sockaddr *)&addr, &len), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_socket("127.0.0.1", ntohs(addr.sin_port), &address), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("Connect error : ") + strerror(ECONNREFUSED) + "\n");
    close(unused);
}

TEST(Sockets, ConnectsOverIpv6WithNoIpv4Address) {
    OneShotServer v6("", false, AF_INET6);
    if (!v6.ok())
        GTEST_SKIP() << "::1 cannot be bound here";
    uint32_t address = 1;
    int fd = open_socket("::1", v6.port(), &address);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(address, 0u);
    close(fd);
}

} // namespace
