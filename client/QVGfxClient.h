/*
 * QVGfxClient: a client process's connection to the display owner's graphics
 * socket. Each request method sends one 64-byte QVGfxMessage and waits for
 * its one reply. One instance per process and no lock: calls through it
 * must not overlap. Status values: 6 done, 9 failed.
 */
#ifndef QVGFXCLIENT_H
#define QVGFXCLIENT_H

#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "QVGfx.h"
#include "QVGfxMessage.h"

/* A block of the display owner's chip memory: the memory key, its chip
 * address and two further reply words (0 from the display owner). A failed
 * request gives 0, 0, 0, 1. */
struct QVRuaBlock {
    uint32_t key;
    uint32_t address;
    uint32_t word3;
    uint32_t word4;
};

class QVGfxClient {
public:
    QVGfxClient();
    /* Deletes the remote window, if any, and disconnects. */
    ~QVGfxClient();

    QVGfxClient(const QVGfxClient&) = delete;
    QVGfxClient& operator=(const QVGfxClient&) = delete;

    /* 6 when connected (also when already), 9 when the owner cannot be reached. */
    int connectSvr();
    /* Ends the connection (the owner deletes its window); the socket is
     * closed and reset even when the owner has gone, which gives 9. */
    int disconnect();

    /* The connection's one window in the owner's window manager. */
    int createWindow(QVRectangle* rect);
    int deleteWindow();
    int setVisibleWindow(unsigned char visible);
    /* Pins the window's buffer: its chip address, 0 on failure. */
    unsigned long getRua();
    int putRua();
    int updateOsd();
    int updateOsdRect(QVRectangle rect);

    /* The OSD surface address, 0 on failure. */
    unsigned long getOsdAddr();
    int changeResolution(unsigned long width, unsigned long height, unsigned long bitsPerPixel);
    /* Blocks of chip memory that outlive the connection until RUAFree. */
    QVRuaBlock RUAMalloc(unsigned long size, QVMemType type);
    int RUAFree(unsigned long key);

    unsigned char getIsExistWnd();
    /* The rectangle the remote window was made with; meaningful while
     * getIsExistWnd() is 1. */
    QVRectangle getWindowRect();
    /* Names the owner's window this connection has now: a new number for
     * each window made, 0 while there is none. */
    unsigned int getWindowSerial();
    /* 1 while a connection is open (no request, nothing logged). */
    unsigned char isConnected();
    /* The process id of the display owner at the other end of the open
     * connection; 0 when not connected. */
    int getOwnerPid();

    /* The connection belongs to the process that made it: in any other (a
     * process forked or cloned from it) every request fails and sends
     * nothing. leaveToMaker, in a process forked from the maker, closes
     * this process's copy of the descriptor, so that the connection ends
     * when the maker's does; it sends nothing. */
    void leaveToMaker();

private:
    /* True when the calling process made the connection (else logged). */
    bool mine();
    bool isOpened();
    /* Sends msg and reads its reply into it; true when the reply says done. */
    bool transact(QVGfxMessage& msg);
    void closeSocket();

    struct sockaddr_un mServerAddr;
    int mSocket;
    socklen_t mAddrLen;
    uint8_t mHasWindow;
    QVRectangle mWindowRect;
    uint32_t mWindowSerial;
    pid_t mMaker;
};

/* Client library: the process's connection, made by QVGfxInit and deleted by
 * QVGfxExit; NULL while the library is not started. */
QVGfxClient* QVgetGfxClient();

#endif /* QVGFXCLIENT_H */
