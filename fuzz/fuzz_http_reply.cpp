// The HTTP module's reading of a reply: status line, head lines,
// Content-Length and the body through every read function of the stream.
// A server thread on the loopback interface sends the input as the reply.
//
// Input: byte 0 chooses the open (bit 0: with an offset, byte 1 being it)
// and the read function (bits 1-2); the rest is the reply.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "basis.h"

namespace {

int listener = -1;
uint16_t port = 0;

// libFuzzer's timer signal may interrupt any of the server's calls; an
// interrupted wait must not leave this input's connection in the backlog for
// the next input to be served.
template <typename Call>
auto retried(Call call) -> decltype(call())
{
    decltype(call()) r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

bool readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return retried([&] { return poll(&p, 1, 5000); }) == 1;
}

// Takes one connection, reads the request up to its blank line (or the
// connection's end) and sends the reply.
void serve(const uint8_t* reply, size_t size)
{
    if (!readable(listener)) return;
    int fd = retried([&] { return accept4(listener, NULL, NULL, SOCK_CLOEXEC); });
    if (fd < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!readable(fd)) break;
        ssize_t n = retried([&] { return read(fd, buf, sizeof buf); });
        if (n <= 0) break;
        request.append(buf, (size_t)n);
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = retried([&] { return send(fd, reply + done, size - done, MSG_NOSIGNAL); });
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
}

void drain(url_t* url, int how)
{
    char buf[300];
    for (int i = 0; i < 100000; i++) {
        bool more;
        switch (how) {
        case 0: more = url_read(url, buf, (int)sizeof buf) > 0; break;
        case 1: more = url_gets(url, buf, (int)sizeof buf) != NULL; break;
        case 2: more = url_fgetc(url) >= 0; break;
        default: more = url_readline(url, buf, (int)sizeof buf) > 0; break;
        }
        if (!more) break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, (struct sockaddr*)&addr, len) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, (struct sockaddr*)&addr, &len) != 0)
        return 0;
    port = ntohs(addr.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (port == 0 || size < 2) return 0;
    bool ranged = data[0] & 1;
    int how = (data[0] >> 1) & 3;
    std::thread server(serve, data + 2, size - 2);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f";
    url_t* stream = ranged ? url_http_open_with_offset(url.c_str(), data[1]) : url_http_open(url.c_str());
    if (stream != NULL) {
        drain(stream, how);
        url_close(stream);
    }
    server.join();
    return 0;
}
