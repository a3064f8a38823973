/*
 * The record of the graphics socket "/tmp/GfxSock", in both directions.
 *
 * Sixteen unsigned 32-bit words in the machine's byte order (client and
 * display owner always run on the same machine). A request carries its code
 * in word 0 and up to four arguments in words 1 to 4; the reply carries 9
 * (done) or 10 (failed) in word 0, its results in words 1 to 4 and 0 in the
 * argument words that return nothing; words 5 to 15 come back as the request
 * sent them. Codes 11 and above get no reply.
 */
#ifndef QVGFXMESSAGE_H
#define QVGFXMESSAGE_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum QVGfxRequest : uint32_t {
    QV_REQ_CREATE_WINDOW = 0, /* x, y, w, h */
    QV_REQ_DELETE_WINDOW = 1,
    QV_REQ_SET_VISIBLE = 2,   /* visible flag in the low byte */
    QV_REQ_PIN_WINDOW = 3,    /* 1 pins, any other low byte releases; reply: chip address */
    QV_REQ_UPDATE_OSD = 4,
    QV_REQ_UPDATE_RECT = 5,   /* x, y, w, h */
    QV_REQ_DISCONNECT = 6,
    QV_REQ_OSD_ADDRESS = 7,   /* reply: OSD surface address */
    QV_REQ_RESOLUTION = 8,    /* width, height, bits per pixel */
    QV_REQ_MALLOC = 9,        /* -, -, size, QVMemType; reply: key, chip address */
    QV_REQ_FREE = 10,         /* key */
};

enum QVGfxReply : uint32_t {
    QV_REPLY_DONE = 9,
    QV_REPLY_FAILED = 10,
};

struct QVGfxMessage {
    uint32_t word[16];
};

static_assert(sizeof(QVGfxMessage) == 64, "the socket record is 64 bytes on both sides");

/* The socket both sides meet at. */
#define QV_GFX_SOCKET_PATH "/tmp/GfxSock"

/* How long a reader looks for a record that is about to come before it
 * sleeps in the read: a reply, or a client's next request, mostly follows
 * within microseconds, and waking a sleeping thread costs more than that
 * (several system calls' time under a hypervisor). Only where another
 * processor can be producing the record meanwhile; 0 elsewhere. */
inline long QVrecordSpinNs()
{
    static const long ns = sysconf(_SC_NPROCESSORS_ONLN) > 1 ? 60000 : 0;
    return ns;
}

/* Reads what is there of the next bytes of a record without sleeping, for
 * at most QVrecordSpinNs(): like read(), or -1 with errno EAGAIN when
 * nothing came in that time. */
inline ssize_t QVreadSoon(int fd, void* buffer, size_t size)
{
    long spin = QVrecordSpinNs();
    struct timespec start, now;
    if (spin > 0)
        clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return n;
        if (spin <= 0)
            return -1;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) >= spin)
            return -1;
    }
}

/* Reads one whole record: a stream socket may hand it over in pieces.
 * 1 with the record in *msg; 0 when the peer closed before its end (a cut
 * record is dropped, never served); -1 on an error of the socket. */
inline int QVreadMessage(int fd, QVGfxMessage* msg)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(msg);
    size_t got = 0;
    while (got < sizeof *msg) {
        ssize_t n = QVreadSoon(fd, bytes + got, sizeof *msg - got);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            n = read(fd, bytes + got, sizeof *msg - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0)
            return 0;
        else if (errno != EINTR)
            return -1;
    }
    return 1;
}

/* Writes one whole record, or the rest of it after its first `sent` bytes.
 * A peer that has gone gives -1 (EPIPE), never a SIGPIPE that would end this
 * process; 1 when all 64 bytes went out. */
inline int QVwriteMessage(int fd, const QVGfxMessage* msg, size_t sent = 0)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(msg);
    while (sent < sizeof *msg) {
        ssize_t n = send(fd, bytes + sent, sizeof *msg - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            return -1;
    }
    return 1;
}

/* Both ends take a peer of this user or root only: the socket's path lies
 * in /tmp, open to every user. 0 for such a peer, 1 for another user's
 * (*cred says whose), -1 when its credentials cannot be had (errno). */
inline int QVcheckPeer(int fd, struct ucred* cred)
{
    socklen_t length = sizeof *cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &length) != 0)
        return -1;
    return cred->uid == geteuid() || cred->uid == 0 ? 0 : 1;
}

#endif /* QVGFXMESSAGE_H */
