#include "QVGfxClient.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "QVLog.h"
#include "QVProcess.h"

namespace {

QVGfxMessage request(uint32_t code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0)
{
    QVGfxMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.word[0] = code;
    msg.word[1] = a;
    msg.word[2] = b;
    msg.word[3] = c;
    msg.word[4] = d;
    return msg;
}

// A value the record's 32-bit word cannot carry would reach the owner cut
// to its low bits, asking for something else than the caller meant.
bool fitsWord(unsigned long value)
{
    if (value <= UINT32_MAX)
        return true;
    QVLOG("LIBQVGFX : invalid argument");
    return false;
}

// The socket's path lies in /tmp, where any user may make it: only a
// listener of this user or root is the display owner whose chip addresses
// the client draws at (the owner asks the same of its clients).
bool ownerAllowed(int fd)
{
    struct ucred cred;
    int peer = QVcheckPeer(fd, &cred);
    if (peer < 0)
        QVLOG("LIBQVGFX : refused display owner, no credentials: %s", strerror(errno));
    else if (peer > 0)
        QVLOG("LIBQVGFX : refused display owner pid %d uid %u", (int)cred.pid, (unsigned)cred.uid);
    return peer == 0;
}

} // namespace

// Window numbers are never given twice in a process, not even by a later
// connection object.
uint32_t gWindowsMade = 0;

QVGfxClient::QVGfxClient() : mSocket(0), mAddrLen(0), mHasWindow(0), mWindowSerial(0), mMaker(getpid())
{
    memset(&mServerAddr, 0, sizeof mServerAddr);
    memset(&mWindowRect, 0, sizeof mWindowRect);
}

QVGfxClient::~QVGfxClient()
{
    if (mHasWindow == 1)
        deleteWindow();
    disconnect();
}

bool QVGfxClient::mine()
{
    return !QVstartedElsewhere(mMaker);
}

void QVGfxClient::leaveToMaker()
{
    if (getpid() != mMaker && mSocket > 0)
        close(mSocket);
    if (getpid() != mMaker)
        mSocket = 0;
}

int QVGfxClient::connectSvr()
{
    if (!mine())
        return 9;
    if (mSocket > 0)
        return 6;
    mSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    if (mSocket == 0) {
        // Descriptor 0 (standard input closed) would read as "not
        // connected": the socket moves to a higher descriptor.
        int moved = fcntl(0, F_DUPFD, 1);
        close(0);
        mSocket = moved;
    }
    if (mSocket < 0) {
        perror("error : ");
        mSocket = 0;
        return 9;
    }
    mServerAddr.sun_family = AF_UNIX;
    snprintf(mServerAddr.sun_path, sizeof mServerAddr.sun_path, "%s", QV_GFX_SOCKET_PATH);
    mAddrLen = sizeof mServerAddr;
    if (connect(mSocket, reinterpret_cast<struct sockaddr*>(&mServerAddr), mAddrLen) != 0) {
        int err = errno;
        // No socket file, or one left by an owner that has ended: the system's
        // reason alone does not tell a user what is missing, so the cause
        // comes first, then the system's reason for the socket it names.
        if (err == ENOENT || err == ECONNREFUSED)
            QVLOG("LIBQVGFX : no display owner is listening on \"%s\": start the display owner first",
                  QV_GFX_SOCKET_PATH);
        fprintf(stderr, "Connect error: %s: %s\n", QV_GFX_SOCKET_PATH, strerror(err));
        closeSocket();
        return 9;
    }
    if (!ownerAllowed(mSocket)) {
        closeSocket();
        return 9;
    }
    return 6;
}


void QVGfxClient::closeSocket()
{
    if (mSocket > 0)
        close(mSocket);
    mSocket = 0;
}

int QVGfxClient::disconnect()
{
    if (!mine())
        return 9;
    if (mSocket <= 0)
        return 6;
    QVGfxMessage msg = request(QV_REQ_DISCONNECT);
    bool answered = QVwriteMessage(mSocket, &msg) == 1 && QVreadMessage(mSocket, &msg) == 1;
    // The owner deletes the connection's window when the connection ends,
    // and a socket whose peer has gone serves nothing: both go in any case,
    // so that a later connectSvr can connect afresh.
    closeSocket();
    mHasWindow = 0;
    if (!answered) {
        QVLOG("LIBQVGFX : failed update window");
        return 9;
    }
    return 6;
}

bool QVGfxClient::isOpened()
{
    // Every request asks here first.
    if (!mine())
        return false;
    if (mSocket > 0)
        return true;
    QVLOG("LIBQVGFX : not opened socket");
    return false;
}

bool QVGfxClient::transact(QVGfxMessage& msg)
{
    // A peer that has gone fails the write (no SIGPIPE) or the read; a reply
    // cut short by the peer's close is a failed one.
    if (QVwriteMessage(mSocket, &msg) != 1)
        return false;
    if (QVreadMessage(mSocket, &msg) != 1)
        return false;
    return msg.word[0] == QV_REPLY_DONE;
}

int QVGfxClient::createWindow(QVRectangle* rect)
{
    if (!mine())
        return 9;
    if (mHasWindow == 1)
        return 6;
    if (!isOpened())
        return 9;
    if (!rect) {
        QVLOG("LIBQVGFX : invalid argument");
        return 9;
    }
    QVGfxMessage msg = request(QV_REQ_CREATE_WINDOW, (uint32_t)rect->x, (uint32_t)rect->y, rect->w, rect->h);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed create Window");
        return 9;
    }
    mHasWindow = 1;
    mWindowRect = *rect;
    mWindowSerial = ++gWindowsMade;
    return 6;
}

int QVGfxClient::deleteWindow()
{
    if (mHasWindow != 1)
        return 6;
    if (!isOpened())
        return 9;
    QVGfxMessage msg = request(QV_REQ_DELETE_WINDOW);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed delete Window");
        return 9;
    }
    mHasWindow = 0;
    return 6;
}

int QVGfxClient::setVisibleWindow(unsigned char visible)
{
    if (mHasWindow != 1 || !isOpened())
        return 9;
    QVGfxMessage msg = request(QV_REQ_SET_VISIBLE, visible);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed change visible Window");
        return 9;
    }
    return 6;
}

unsigned long QVGfxClient::getRua()
{
    if (mHasWindow != 1 || !isOpened())
        return 0;
    QVGfxMessage msg = request(QV_REQ_PIN_WINDOW, 1);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed get Window addr");
        return 0;
    }
    return msg.word[1];
}

int QVGfxClient::putRua()
{
    if (mHasWindow != 1 || !isOpened())
        return 9;
    QVGfxMessage msg = request(QV_REQ_PIN_WINDOW, 0);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed put Window addr");
        return 9;
    }
    return 6;
}

int QVGfxClient::updateOsd()
{
    if (mHasWindow != 1 || !isOpened())
        return 9;
    QVGfxMessage msg = request(QV_REQ_UPDATE_OSD);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed update window");
        return 9;
    }
    return 6;
}

int QVGfxClient::updateOsdRect(QVRectangle rect)
{
    if (mHasWindow != 1 || !isOpened())
        return 9;
    QVGfxMessage msg = request(QV_REQ_UPDATE_RECT, (uint32_t)rect.x, (uint32_t)rect.y, rect.w, rect.h);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed update rectangle");
        return 9;
    }
    return 6;
}

unsigned long QVGfxClient::getOsdAddr()
{
    if (!isOpened())
        return 0;
    QVGfxMessage msg = request(QV_REQ_OSD_ADDRESS);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed get Window addr");
        return 0;
    }
    return msg.word[1];
}

int QVGfxClient::changeResolution(unsigned long width, unsigned long height, unsigned long bitsPerPixel)
{
    if (!isOpened())
        return 9;
    if (!fitsWord(width) || !fitsWord(height) || !fitsWord(bitsPerPixel))
        return 9;
    QVGfxMessage msg = request(QV_REQ_RESOLUTION, (uint32_t)width, (uint32_t)height, (uint32_t)bitsPerPixel);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed change resolution");
        return 9;
    }
    return 6;
}

QVRuaBlock QVGfxClient::RUAMalloc(unsigned long size, QVMemType type)
{
    const QVRuaBlock failed = {0, 0, 0, 1};
    if (!isOpened() || !fitsWord(size))
        return failed;
    QVGfxMessage msg = request(QV_REQ_MALLOC, 0, 0, (uint32_t)size, (uint32_t)type);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed get Window addr");
        return failed;
    }
    QVRuaBlock block = {msg.word[1], msg.word[2], msg.word[3], msg.word[4]};
    return block;
}

int QVGfxClient::RUAFree(unsigned long key)
{
    if (!isOpened() || !fitsWord(key))
        return 9;
    QVGfxMessage msg = request(QV_REQ_FREE, (uint32_t)key);
    if (!transact(msg)) {
        QVLOG("LIBQVGFX : failed get Window addr");
        return 9;
    }
    return 6;
}

unsigned char QVGfxClient::getIsExistWnd()
{
    return mHasWindow;
}

QVRectangle QVGfxClient::getWindowRect()
{
    return mWindowRect;
}

unsigned char QVGfxClient::isConnected()
{
    return mSocket > 0 ? 1 : 0;
}

int QVGfxClient::getOwnerPid()
{
    struct ucred cred;
    socklen_t length = sizeof cred;
    if (mSocket <= 0 || getsockopt(mSocket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return 0;
    return cred.pid;
}

unsigned int QVGfxClient::getWindowSerial()
{
    return mHasWindow == 1 ? mWindowSerial : 0;
}
