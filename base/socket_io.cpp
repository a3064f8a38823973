// Sockets: a TCP connection with a bounded connect time, and the stdio
// wrappers the HTTP streams read through.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "basis.h"

namespace {

// Milliseconds that open_socket waits for the connect to finish before it gives up and returns -1.
constexpr int kConnectTimeoutMs = 5000;

// The first address of the family, or false.
bool resolve(const char *host, int family, struct sockaddr_storage *out, socklen_t *len) {
    struct addrinfo hints;
    // Zeroed so that the fields left unset ask for no flags and any protocol.
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = NULL;
    if (getaddrinfo(host, NULL, &hints, &list) != 0 || list == NULL)
        return false;
    // Only the first result is kept; a sockaddr_storage is large enough for either family's
    // address.
    memcpy(out, list->ai_addr, list->ai_addrlen);
    *len = list->ai_addrlen;
    freeaddrinfo(list);
    return true;
}

// Changes only O_NONBLOCK and keeps the other status flags; returns -1 if the flags cannot be read
// or set.
int set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

} // namespace

extern "C" {

int open_socket(const char *host, uint16_t port, uint32_t *address) {
    G_CHECK_ARG(host != NULL, -1);
    struct sockaddr_storage peer;
    socklen_t peer_len = 0;
    memset(&peer, 0, sizeof peer);
    // IPv4 is tried before IPv6; *address gets the IPv4 address in network byte order, or 0 when
    // only an IPv6 address resolves.
    if (resolve(host, AF_INET, &peer, &peer_len)) {
        struct sockaddr_in *in = (struct sockaddr_in *)&peer;
        in->sin_port = htons(port);
        if (address != NULL)
            *address = in->sin_addr.s_addr;
    } else if (resolve(host, AF_INET6, &peer, &peer_len)) {
        struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)&peer;
        in6->sin6_port = htons(port);
        in6->sin6_flowinfo = 0;
        if (address != NULL)
            *address = 0;
    } else {
        return -1;
    }
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A non-blocking connect lets poll bound the wait; EINPROGRESS only means the connect is still
    // pending.
    if (set_blocking(fd, false) < 0 ||
        (connect(fd, (struct sockaddr *)&peer, peer_len) < 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    // poll, not select: a descriptor number of 1024 or more would run past
    // an fd_set.
    struct pollfd waiting = {fd, POLLOUT, 0};
    int ready;
    do {
        // Each retry after a signal waits the full timeout again.
        ready = poll(&waiting, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    // Zero means the timeout ran out and a negative value means poll failed; both close the
    // descriptor.
    if (ready <= 0) {
        close(fd);
        return -1;
    }
    int pending = 0;
    socklen_t pending_len = sizeof pending;
    // Blocking mode is restored so callers' reads and writes block; SO_ERROR holds the result of
    // the pending connect.
    if (set_blocking(fd, true) < 0 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pending_len) < 0) {
        fprintf(stderr, "getsockopt failed : %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (pending != 0) {
        fprintf(stderr, "Connect error : %s\n", strerror(pending));
        close(fd);
        // Set after close, so the caller sees the connect error and not whatever close left in
        // errno.
        errno = pending;
        return -1;
    }
    return fd;
}

int64_t socket_write(int fd, const void *buf, int64_t length) {
    G_CHECK_ARG(buf != NULL && length >= 0, -1);
    // A peer that has gone must not end the whole process with SIGPIPE.
    ssize_t n = send(fd, buf, (size_t)length, MSG_NOSIGNAL);
    // A descriptor that is not a socket, such as a pipe or file, is written with plain write
    // instead.
    if (n < 0 && errno == ENOTSOCK)
        n = write(fd, buf, (size_t)length);
    return n;
}

int socket_shutdown(int fd, int how) {
    return shutdown(fd, how);
}

FILE *socket_fdopen(int fd, const char *mode) {
    G_CHECK_ARG(mode != NULL, NULL);
    return fdopen(fd, mode);
}

char *socket_fgets(char *buf, int size, FILE *stream) {
    G_CHECK_ARG(buf != NULL && stream != NULL, NULL);
    return fgets(buf, size, stream);
}

int socket_fgetc(FILE *stream) {
    G_CHECK_ARG(stream != NULL, EOF);
    return fgetc(stream);
}

int64_t socket_fread(void *buf, int64_t size, FILE *stream) {
    G_CHECK_ARG(buf != NULL && stream != NULL && size >= 0, 0);
    return (int64_t)fread(buf, 1, (size_t)size, stream);
}

int64_t socket_fwrite(const void *buf, int64_t size, FILE *stream) {
    G_CHECK_ARG(buf != NULL && stream != NULL && size >= 0, 0);
    // stdio would write with plain write() and raise SIGPIPE on a closed
    // peer: flush what it holds, then send the bytes directly.
    if (fflush(stream) != 0)
        return 0;
    // Sends can be partial, so this loops; the count returned is less than size when a send fails
    // or sends nothing.
    int64_t done = 0;
    while (done < size) {
        int64_t n = socket_write(fileno(stream), (const char *)buf + done, size - done);
        // A send interrupted by a signal is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// Like the other stdio wrappers, this adds only the argument check before the library call.
int socket_fclose(FILE *stream) {
    G_CHECK_ARG(stream != NULL, EOF);
    return fclose(stream);
}

int socket_fflush(FILE *stream) {
    G_CHECK_ARG(stream != NULL, EOF);
    return fflush(stream);
}

} // extern "C"
