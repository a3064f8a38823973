/*
 * QVGfxServer: the display owner's side of the graphics socket. An accept
 * thread listens on "/tmp/GfxSock"; every client connection gets a thread of
 * its own that answers 64-byte QVGfxMessage requests one after another:
 * one window per connection in the owner's window manager, its chip address,
 * OSD updates, the OSD surface address, the resolution change, and blocks of
 * chip memory for the client (each freed only for the process it went to,
 * or by the owner itself once that process has ended).
 *
 * Only processes of the owner's user (or root) are served: the socket file
 * is 0600 and every peer's credentials are checked at accept. At most
 * MAX_CONNECTIONS connections are served at once, and a request record must
 * be whole within RECORD_SECONDS of its first byte.
 */
#ifndef QVGFXSERVER_H
#define QVGFXSERVER_H

#include <pthread.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "QVGfxMessage.h"

class QVWindow;
struct QVProcessRef;

class QVGfxServer {
public:
    /* Connections served at once. A client process keeps one open for its
     * remote window and opens one more for a moment now and then; a further
     * connection is closed as soon as it is accepted, with one log line
     * until the server has served with a quarter of its places free. */
    static const int MAX_CONNECTIONS = 64;
    /* Seconds a request record may take from its first byte to its last; a
     * connection whose record is not whole by then ends. A connection may
     * wait for ever between records. */
    static const int RECORD_SECONDS = 3;
    /* Milliseconds a connection thread that has served its connection waits
     * for the next one before it ends: a client asks on a connection of its
     * own for each of its start-up requests and memory blocks, and finds a
     * thread running instead of paying for a new one each time. */
    static const int IDLE_THREAD_MS = 200;

    QVGfxServer();
    /* Stops accepting, ends every connection (their windows are deleted)
     * and joins all the server's threads before it returns. */
    ~QVGfxServer();

    QVGfxServer(const QVGfxServer&) = delete;
    QVGfxServer& operator=(const QVGfxServer&) = delete;

    /* Starts the accept thread once; later calls do nothing. */
    void start();
    // Stops accepting and ends every connection (a request being served
    // gets no reply); the destructor then joins the threads. QVGfxExit calls
    // it before it waits for the graphics lock, which a connection thread
    // may hold while it waits for a semaphore that a client holds.
    void endConnections();

    static void* runSvrThreadWrapper(void* server);
    void runSvrThread();

    /* One connection, handed to one thread as a whole, so a descriptor can
     * never reach the wrong thread or two. */
    struct Connection {
        QVGfxServer* server;
        int fd;
        struct sockaddr_un address;
        pid_t peer; /* the client's process, from its credentials at accept */
    };
    /* A connection thread: it serves the connection handed to it, then
     * waits up to IDLE_THREAD_MS for the next one, and ends. */
    struct Worker {
        QVGfxServer* server;
        pthread_t thread;
        Connection* next; /* handed over by the accept thread; NULL while it waits */
        bool ended;       /* out of its loop: it may be joined */
        std::condition_variable wake;
    };
    static void* processThreadWrapper(void* worker);
    /* Serves one connection to its end; its thread then closes and forgets it. */
    void processThread(Connection* connection);

    /* Connections being served now. */
    int getConnectionCount();
    /* Connection threads running, serving or waiting for a connection (the
     * ended ones are joined first): 0 means none is left. */
    int getThreadCount();

    /* Test support: called on a connection thread with each reply just
     * before it is written (that of an update inside the hold of the
     * graphics semaphore that composed it); NULL removes it. */
    typedef void (*ReplyHook)(void* user, const QVGfxMessage* reply);
    static void setReplyHook(ReplyHook hook, void* user);
    /* Test support: called on a connection thread with each whole request
     * as it was read, before it is answered; NULL removes it. */
    static void setRequestHook(ReplyHook hook, void* user);
    /* Test support: how long an idle connection thread waits for the next
     * connection, in milliseconds, from now on (threads already waiting
     * too); a negative value gives IDLE_THREAD_MS back. */
    void setIdleThreadMs(int ms);

private:
    /* Per-connection state of the request loop. */
    struct Session {
        QVWindow* window;
        int pins;   /* pins of the window this connection holds */
        pid_t peer; /* the connection's client process */
        int fd;     /* the connection's socket */
        /* The reply of the request being served: bytes of it already
         * written, and whether the reply hook has seen it. */
        size_t replySent;
        bool replySeen;
    };
    /* Answers one request in place; false when the request asks for no reply. */
    bool handleRequest(Session& session, QVGfxMessage& msg);
    void deleteWindow(Session& session);
    /* Requests 4 (r NULL) and 5: the window marked changed, then the update;
     * msg becomes the reply, sent as far as it goes without waiting. */
    static void updateChanged(Session& session, struct QVRectangle const* r, QVGfxMessage& msg);
    /* Hands the reply in msg to the reply hook, once. */
    static void showReply(Session& session, const QVGfxMessage& msg);
    uint32_t allocateBlock(uint32_t size, uint32_t type, pid_t peer, uint32_t* address);
    bool freeBlock(uint32_t key, pid_t peer);
    /* The blocks (key, client) of clients whose process has ended, no
     * longer counted as granted; freeEndedBlocks frees them, its caller
     * holding the graphics semaphore. */
    std::vector<std::pair<uint32_t, pid_t>> takeEndedGrants();
    static void freeEndedBlocks(const std::vector<std::pair<uint32_t, pid_t>>& ended);

    /* One whole request from the connection: 1, or 0 when it ended or its
     * record was not whole in time (logged). */
    int readRequest(const Connection* connection, QVGfxMessage* msg);

    bool openListener();
    bool peerAllowed(int fd, pid_t* pid);
    void addConnection(int fd, const struct sockaddr_un& address, pid_t peer);
    void workerLoop(Worker* worker);
    /* Joins the threads that ended, or with all every one (after a stop). */
    void reapFinished(bool all);

    struct sockaddr_un mClientAddr;
    struct sockaddr_un mServerAddr;
    int mListenSocket; /* -1 while none */
    int mAcceptSocket;
    socklen_t mAddrLen;
    pthread_t mAcceptThread;
    bool mAcceptRunning;
    std::atomic<bool> mStop;
    /* The accept thread's: a refusal for a full server has been logged
     * since a connection was last served with a quarter of the places free. */
    bool mRefusingFull;

    std::mutex mLock; /* the listening socket, the connection and thread lists */
    std::condition_variable mWake; /* ends the pause after a failed accept */
    std::list<Connection*> mConnections; /* being served */
    std::list<Worker*> mWorkers;         /* not yet joined */
    std::list<Worker*> mIdle;            /* waiting for a connection */
    int mIdleThreadMs; /* IDLE_THREAD_MS unless a test set another */

    /* A block handed out by request 9: the client process it went to, and
     * how that process is told apart from a later one of its id (a handle,
     * -1 without, and its start time, 0 without: the QVProcessRef of
     * QVProcess.h), by which the owner learns that the client has ended
     * without giving it back. */
    struct Grant {
        pid_t pid;
        int handle;
        unsigned long long start;
    };
    static QVProcessRef processOf(const Grant& grant);
    /* A client that could not be watched has been logged. */
    std::atomic<bool> mUnwatchedLogged;
    std::mutex mKeyLock;
    /* Blocks handed out by request 9 and not yet freed. */
    std::map<uint32_t, Grant> mClientKeys;

    static std::atomic<ReplyHook> sReplyHook;
    static std::atomic<void*> sReplyHookUser;
    static std::atomic<ReplyHook> sRequestHook;
    static std::atomic<void*> sRequestHookUser;
};

#endif /* QVGFXSERVER_H */
