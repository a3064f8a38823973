// HTTP streams against a small server on the loopback interface that records
// the request bytes and sends a prepared reply.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "test_support.h"

namespace {

constexpr int kWaitMs = 10000;

// Serves one connection on an ephemeral port: reads the request up to its
// blank line, then sends the reply and closes, or resets the connection.
class OneShotServer {
  public:
    explicit OneShotServer(std::string reply, bool reset = false, int family = AF_INET)
        : reply_(std::move(reply)), reset_(reset) {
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
        } else {
            size_t done = 0;
            while (done < reply_.size()) {
                ssize_t n = send(fd, reply_.data() + done, reply_.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += (size_t)n;
            }
        }
        close(fd);
    }

    std::string reply_;
    bool reset_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};

const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Whole body of a stream, then closes it.
std::string body(url_t *url) {
    std::string text;
    char buf[64];
    int n;
    while ((n = url_read(url, buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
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

TEST_F(Http, OffsetRequestsAndTheAgentTheyLeave) {
    struct Case {
        int64_t offset;
        const char *request;
    };
    const Case cases[] = {
        {0, "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: app\r\n\r\n"},
        {5, "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=5-\r\nUser-Agent: app\r\n\r\n"},
    };
    for (const Case &c : cases) {
        OneShotServer server("HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\nxyz");
        ASSERT_TRUE(server.ok());
        url_t *url = url_http_open_with_offset(server.url("/f").c_str(), c.offset);
        ASSERT_NE(url, nullptr);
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
        {"HTTP/1.0 200 OK\r\nContent-Length: 4294967301\r\n\r\nall", -1, "all", 0},
        {"200 OK\n\nbare", -1, "bare", 0},
        // The body of a range reply is Content-Length long.
        {"HTTP/1.1 206 Partial\r\nContent-Length: 4\r\n\r\nfghijk", 5, "fghi", 0},
        // A server that ignores the range sends everything: the stream
        // still starts at the offset.
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789trailing", 5, "56789", 0},
        {"HTTP/1.1 200 OK\r\n\r\n0123456789", 5, "56789", 0},
        {"HTTP/1.0 404 Not Found\r\n\r\n", -1, NULL, URL_ERR_NOT_FOUND},
        {"HTTP/1.0 500 Oops\r\n\r\n", -1, NULL, ENOENT},
        {"", -1, NULL, URL_ERR_CANT_OPEN},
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
