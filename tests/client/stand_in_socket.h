// The listening socket of a stand-in display owner in a test process.
#ifndef STAND_IN_SOCKET_H
#define STAND_IN_SOCKET_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "QVGfxMessage.h"

// Listens on the owner's socket path (a file left there goes first).
inline int listenOnOwnerSocket()
{
    unlink(QV_GFX_SOCKET_PATH);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", QV_GFX_SOCKET_PATH);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(fd, 5) != 0)
        ADD_FAILURE() << "stand-in cannot listen";
    return fd;
}

#endif
