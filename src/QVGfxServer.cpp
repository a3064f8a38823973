#include "QVGfxServer.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "QVLog.h"
#include "QVProcess.h"
#include "QVGfxLock.h"
#include "QVSemHold.h"
#include "QVWindow.h"
#include "QVWindowManager.h"

std::atomic<QVGfxServer::ReplyHook> QVGfxServer::sReplyHook(nullptr);
std::atomic<void*> QVGfxServer::sReplyHookUser(nullptr);
std::atomic<QVGfxServer::ReplyHook> QVGfxServer::sRequestHook(nullptr);
std::atomic<void*> QVGfxServer::sRequestHookUser(nullptr);

namespace {

const int kBacklog = 5;
/* Pause after a failed accept, so that a lasting failure (no descriptors
 * left, say) neither spins nor starts threads without bound. */
const int kAcceptRetryMs = 100;
/* The largest OSD side the display chain sets up; a client's resolution
 * change beyond it, or in a pixel format the OSD has not, would take the
 * owner's display down before failing. */
const uint32_t kMaxScreenSide = 4096;

bool screenModeExists(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    return width > 0 && height > 0 && width <= kMaxScreenSide && height <= kMaxScreenSide &&
           (bitsPerPixel == 16 || bitsPerPixel == 32);
}

void zeroReplyWords(QVGfxMessage& msg, uint32_t code)
{
    msg.word[0] = code;
    for (int i = 1; i <= 4; i++)
        msg.word[i] = 0;
}

} // namespace

QVGfxServer::QVGfxServer()
    : mListenSocket(-1), mAcceptSocket(-1), mAddrLen(0), mAcceptThread(), mAcceptRunning(false), mStop(true),
      mRefusingFull(false), mIdleThreadMs(IDLE_THREAD_MS), mUnwatchedLogged(false)
{
    memset(&mClientAddr, 0, sizeof mClientAddr);
    memset(&mServerAddr, 0, sizeof mServerAddr);
}

QVGfxServer::~QVGfxServer()
{
    endConnections();
    {
        // The connection threads take the graphics lock for each request:
        // the joins wait for them without it.
        QVGfxUnlocked join;
        if (mAcceptRunning)
            pthread_join(mAcceptThread, nullptr);
        mAcceptRunning = false;
        // The accept thread has stopped adding connections: join every
        // one, so none still works on a window when the window manager goes.
        reapFinished(true);
    }
    if (mListenSocket >= 0)
        close(mListenSocket);
    mListenSocket = -1;
    // The blocks themselves go with the memory manager.
    for (auto& granted : mClientKeys) {
        QVProcessRef process = processOf(granted.second);
        QVreleaseProcess(&process);
    }
    mClientKeys.clear();
}

void QVGfxServer::endConnections()
{
    {
        std::lock_guard<std::mutex> hold(mLock);
        mStop = true;
        // shutdown wakes an accept or a read blocked on the socket; the
        // descriptors are closed only by their owners, after they woke up,
        // so no number is closed twice or reused under a thread's feet.
        if (mListenSocket >= 0)
            shutdown(mListenSocket, SHUT_RDWR);
        for (Connection* c : mConnections)
            if (c->fd >= 0)
                shutdown(c->fd, SHUT_RDWR);
        for (Worker* w : mIdle)
            w->wake.notify_one();
    }
    mWake.notify_all();
}

void QVGfxServer::start()
{
    if (!mStop)
        return;
    mStop = false;
    if (pthread_create(&mAcceptThread, nullptr, runSvrThreadWrapper, this) != 0) {
        perror("thread Create error\n");
        mStop = true;
        return;
    }
    mAcceptRunning = true;
}

void* QVGfxServer::runSvrThreadWrapper(void* server)
{
    fprintf(stderr, "QVGfxServer::runSvrThreadWrapper pid=%d\n", (int)getpid());
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    static_cast<QVGfxServer*>(server)->runSvrThread();
    return nullptr;
}

bool QVGfxServer::openListener()
{
    mServerAddr.sun_family = AF_UNIX;
    snprintf(mServerAddr.sun_path, sizeof mServerAddr.sun_path, "%s", QV_GFX_SOCKET_PATH);
    // A file left by an owner that died would make the bind fail.
    if (access(QV_GFX_SOCKET_PATH, F_OK) == 0)
        unlink(QV_GFX_SOCKET_PATH);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket error : ");
        return false;
    }
    // The socket file is the owner's alone, whatever the process's umask:
    // the mode of the socket is the file's mode at bind, and the chmod
    // covers systems that take the umask only.
    fchmod(fd, S_IRUSR | S_IWUSR);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&mServerAddr), sizeof mServerAddr) < 0) {
        perror("bind error : ");
        close(fd);
        return false;
    }
    chmod(QV_GFX_SOCKET_PATH, S_IRUSR | S_IWUSR);
    if (listen(fd, kBacklog) < 0) {
        perror("listen error : ");
        close(fd);
        return false;
    }
    std::lock_guard<std::mutex> hold(mLock);
    if (mStop) {
        // Stopped while the socket was being set up: nobody would wake an accept.
        close(fd);
        return false;
    }
    mListenSocket = fd;
    return true;
}

bool QVGfxServer::peerAllowed(int fd, pid_t* pid)
{
    struct ucred cred;
    int peer = QVcheckPeer(fd, &cred);
    *pid = peer == 0 ? cred.pid : 0;
    if (peer < 0)
        QVLOG("LIBQVGFX : refused client, no credentials: %s", strerror(errno));
    else if (peer > 0)
        QVLOG("LIBQVGFX : refused client pid %d uid %u", (int)cred.pid, (unsigned)cred.uid);
    return peer == 0;
}

void QVGfxServer::runSvrThread()
{
    if (!openListener())
        return;
    while (!mStop) {
        mAddrLen = sizeof mClientAddr;
        mAcceptSocket = accept4(mListenSocket, reinterpret_cast<struct sockaddr*>(&mClientAddr), &mAddrLen,
                                SOCK_CLOEXEC);
        if (mStop) {
            if (mAcceptSocket >= 0)
                close(mAcceptSocket);
            break;
        }
        reapFinished(false);
        if (mAcceptSocket < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            QVLOG("LIBQVGFX : accept error : %s", strerror(errno));
            // The pending connection keeps the socket readable, so the pause
            // is a wait of its own; the destructor cuts it short.
            std::unique_lock<std::mutex> hold(mLock);
            mWake.wait_for(hold, std::chrono::milliseconds(kAcceptRetryMs), [this] { return mStop.load(); });
            continue;
        }
        pid_t peer = 0;
        if (!peerAllowed(mAcceptSocket, &peer)) {
            close(mAcceptSocket);
            continue;
        }
        addConnection(mAcceptSocket, mClientAddr, peer);
    }
}

void QVGfxServer::addConnection(int fd, const struct sockaddr_un& address, pid_t peer)
{
    Connection* c = new Connection();
    c->server = this;
    c->fd = fd;
    c->address = address;
    c->peer = peer;
    std::lock_guard<std::mutex> hold(mLock);
    if (mStop) {
        close(fd);
        delete c;
        return;
    }
    // Each connection is a thread and a descriptor of the owner's: beyond
    // the cap a client is turned away rather than served late or not at all.
    if (mConnections.size() >= static_cast<size_t>(MAX_CONNECTIONS)) {
        if (!mRefusingFull)
            QVLOG("LIBQVGFX : refused client pid %d and any further ones while %d connections are served",
                  (int)peer, MAX_CONNECTIONS);
        mRefusingFull = true;
        close(fd);
        delete c;
        return;
    }
    // Places that free one at a time while clients keep coming would log a
    // line for each: the next refusal is logged once the server has been
    // well below the cap.
    if (mConnections.size() < static_cast<size_t>(MAX_CONNECTIONS) * 3 / 4)
        mRefusingFull = false;
    mConnections.push_back(c);
    // A thread that waits for work takes it; only without one is a thread
    // made.
    if (!mIdle.empty()) {
        Worker* w = mIdle.front();
        mIdle.pop_front();
        w->next = c;
        w->wake.notify_one();
        return;
    }
    Worker* w = new Worker();
    w->server = this;
    w->next = c;
    w->ended = false;
    // Created under the lock: the thread's first step takes it, so it
    // never finds itself missing from the lists.
    if (pthread_create(&w->thread, nullptr, processThreadWrapper, w) != 0) {
        perror("thread Create error\n");
        mConnections.remove(c);
        close(fd);
        delete c;
        delete w;
        return;
    }
    mWorkers.push_back(w);
}

void QVGfxServer::workerLoop(Worker* w)
{
    std::unique_lock<std::mutex> hold(mLock);
    while (Connection* c = w->next) {
        w->next = nullptr;
        hold.unlock();
        processThread(c);
        hold.lock();
        // Closed and forgotten in the hold that makes the thread idle: once
        // the connection is no longer counted, the thread waits for the next.
        close(c->fd);
        mConnections.remove(c);
        delete c;
        if (mStop)
            break;
        mIdle.push_back(w);
        // The wait is measured from its start again after each wake-up, so
        // that a changed setting applies at once.
        auto since = std::chrono::steady_clock::now();
        while (!w->next && !mStop &&
               std::chrono::steady_clock::now() < since + std::chrono::milliseconds(mIdleThreadMs))
            w->wake.wait_until(hold, since + std::chrono::milliseconds(mIdleThreadMs));
        // A connection handed over as the time ran out is still served.
        if (!w->next)
            mIdle.remove(w);
    }
    w->ended = true;
}

void QVGfxServer::reapFinished(bool all)
{
    std::list<Worker*> finished;
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (auto it = mWorkers.begin(); it != mWorkers.end();) {
            if ((*it)->ended || all) {
                finished.push_back(*it);
                it = mWorkers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock: the ones still running (after a stop) need
    // it to end.
    for (Worker* w : finished) {
        pthread_join(w->thread, nullptr);
        delete w;
    }
}

int QVGfxServer::getConnectionCount()
{
    std::lock_guard<std::mutex> hold(mLock);
    return static_cast<int>(mConnections.size());
}

int QVGfxServer::getThreadCount()
{
    reapFinished(false);
    std::lock_guard<std::mutex> hold(mLock);
    return static_cast<int>(mWorkers.size());
}

void QVGfxServer::setReplyHook(ReplyHook hook, void* user)
{
    sReplyHookUser = user;
    sReplyHook = hook;
}

void QVGfxServer::setIdleThreadMs(int ms)
{
    std::lock_guard<std::mutex> hold(mLock);
    mIdleThreadMs = ms < 0 ? IDLE_THREAD_MS : ms;
    for (Worker* w : mIdle)
        w->wake.notify_one();
}

void QVGfxServer::setRequestHook(ReplyHook hook, void* user)
{
    sRequestHookUser = user;
    sRequestHook = hook;
}

void* QVGfxServer::processThreadWrapper(void* worker)
{
    fprintf(stderr, "QVGfxServer::processThreadWrapper pid=%d\n", (int)getpid());
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    Worker* w = static_cast<Worker*>(worker);
    w->server->workerLoop(w);
    return nullptr;
}


void QVGfxServer::processThread(Connection* connection)
{
    Session session = {nullptr, 0, connection->peer, connection->fd, 0, false};
    QVGfxMessage msg;
    memset(&msg, 0, sizeof msg);
    // A record cut short by the peer's close, an error, a record not whole
    // in time or a failed reply ends the connection; nothing half-read is
    // ever served.
    while (readRequest(connection, &msg) == 1) {
        uint32_t code = msg.word[0];
        if (ReplyHook seen = sRequestHook)
            seen(sRequestHookUser, &msg);
        session.replySent = 0;
        session.replySeen = false;
        bool handled;
        if (code == QV_REQ_PIN_WINDOW) {
            // Served while the client holds the graphics semaphore, which an
            // owner thread holding the graphics lock may be waiting for: the
            // pin takes the hold lock alone.
            handled = handleRequest(session, msg);
        } else {
            QVGfxLock lock;
            handled = handleRequest(session, msg);
        }
        if (!handled)
            continue;
        showReply(session, msg);
        if (QVwriteMessage(connection->fd, &msg, session.replySent) != 1)
            break;
        if (code == QV_REQ_DISCONNECT)
            break;
    }
    {
        QVGfxLock lock;
        deleteWindow(session);
    }
    // A client that was killed ends its connections: the blocks of clients
    // that ended, which they can no longer give back, are looked at now.
    auto ended = takeEndedGrants();
    if (!ended.empty()) {
        QVSemHold sem;
        freeEndedBlocks(ended);
    }
}

namespace {

long long nowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

} // namespace

int QVGfxServer::readRequest(const Connection* connection, QVGfxMessage* msg)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(msg);
    size_t got = 0;
    long long deadline = 0;
    while (got < sizeof *msg) {
        // No limit before the first byte: the read itself waits for it (one
        // system call for a whole record, as records mostly come), and the
        // destructor's shutdown ends that wait. The rest of a record is
        // waited for with the time limit.
        if (got > 0) {
            long long left = deadline - nowMs();
            struct pollfd p = {connection->fd, POLLIN, 0};
            int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return 0;
            if (ready == 0) {
                QVLOG("LIBQVGFX : ended the connection of client pid %d: its record was not whole within %d s",
                      (int)connection->peer, RECORD_SECONDS);
                return 0;
            }
        }
        ssize_t n = got == 0 ? QVreadSoon(connection->fd, bytes, sizeof *msg) : -1;
        if (got > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            n = read(connection->fd, bytes + got, sizeof *msg - got);
        if (n == 0 || (n < 0 && errno != EINTR))
            return 0;
        if (n > 0) {
            if (got == 0)
                deadline = nowMs() + RECORD_SECONDS * 1000LL;
            got += static_cast<size_t>(n);
        }
    }
    return 1;
}

void QVGfxServer::deleteWindow(Session& session)
{
    // The pins the connection still holds go back first: the memory manager
    // keeps the place of a key freed while in use until its last use is back.
    // A client that died holding the semaphore holds it no more: the owner's
    // threads may be composing the window meanwhile.
    if (session.window && session.pins > 0) {
        QVgfxHoldLock();
        for (; session.pins > 0; session.pins--)
            session.window->unloadMemData();
        QVgfxHoldUnlock();
    }
    delete session.window;
    session.window = nullptr;
    session.pins = 0;
}

uint32_t QVGfxServer::allocateBlock(uint32_t size, uint32_t type, pid_t peer, uint32_t* address)
{
    *address = 0;
    // The type comes off the socket: only the two kinds of memory exist.
    if (type != QV_MEM_PINNED && type != QV_MEM_SWAPPABLE)
        return 0;
    // Taken while the client's connection is open. A client that has ended
    // already would never give the block back. One that cannot be watched
    // is served all the same: its block is then freed only by it.
    QVProcessRef process;
    int watched = QVtakeProcess(peer, &process);
    if (watched == 0)
        return 0;
    if (watched < 0 && !mUnwatchedLogged.exchange(true))
        QVLOG("LIBQVGFX : client pid %d cannot be watched (%s): blocks of such clients are freed only by them",
              (int)peer, strerror(errno));
    QVSemHold sem;
    // Room held by clients that ended goes back before anything of the
    // owner is swapped out for this one, or the request is refused.
    freeEndedBlocks(takeEndedGrants());
    uint32_t key = QVmalloc(size, static_cast<QVMemType>(type), "client's Memory");
    if (key != 0 && (*address = QVgetRua(key)) == 0) {
        // A block the client never learns of could never be given back.
        QVfree(key);
        key = 0;
    }
    if (key == 0) {
        QVreleaseProcess(&process);
        return 0;
    }
    std::lock_guard<std::mutex> hold(mKeyLock);
    mClientKeys[key] = Grant{peer, process.handle, process.start};
    return key;
}

bool QVGfxServer::freeBlock(uint32_t key, pid_t peer)
{
    {
        // Only blocks handed out to clients: any other key names memory of
        // the owner itself (window buffers, the composition buffer). A
        // client asks on a new connection for each request, so the block is
        // known by the process it was granted to: another client's key,
        // guessed or stale, frees nothing that client still draws in.
        std::lock_guard<std::mutex> hold(mKeyLock);
        auto granted = mClientKeys.find(key);
        if (granted == mClientKeys.end())
            return false;
        if (granted->second.pid != peer) {
            QVLOG("LIBQVGFX : refused to free block of key %u for pid %d, it was granted to pid %d", key, (int)peer,
                  (int)granted->second.pid);
            return false;
        }
        QVProcessRef process = processOf(granted->second);
        QVreleaseProcess(&process);
        mClientKeys.erase(granted);
    }
    QVSemHold sem;
    QVputRua(key);
    QVfree(key);
    return true;
}

QVProcessRef QVGfxServer::processOf(const Grant& grant)
{
    return QVProcessRef{grant.pid, grant.handle, grant.start};
}

std::vector<std::pair<uint32_t, pid_t>> QVGfxServer::takeEndedGrants()
{
    std::vector<std::pair<uint32_t, pid_t>> ended;
    std::lock_guard<std::mutex> hold(mKeyLock);
    for (auto it = mClientKeys.begin(); it != mClientKeys.end();) {
        QVProcessRef process = processOf(it->second);
        if (QVprocessEnded(process)) {
            ended.emplace_back(it->first, it->second.pid);
            QVreleaseProcess(&process);
            it = mClientKeys.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void QVGfxServer::freeEndedBlocks(const std::vector<std::pair<uint32_t, pid_t>>& ended)
{
    for (auto& block : ended) {
        QVLOG("LIBQVGFX : freed block of key %u, its client pid %d has ended", block.first, (int)block.second);
        QVputRua(block.first);
        QVfree(block.first);
    }
}

void QVGfxServer::showReply(Session& session, const QVGfxMessage& msg)
{
    if (session.replySeen)
        return;
    session.replySeen = true;
    if (ReplyHook hook = sReplyHook)
        hook(sReplyHookUser, &msg);
}

void QVGfxServer::updateChanged(Session& session, QVRectangle const* r, QVGfxMessage& msg)
{
    QVWindow* window = session.window;
    zeroReplyWords(msg, QV_REPLY_DONE);
    QVWindowManager* manager = QVgetWindowManager();
    if (!manager) {
        window->setChanged(1);
        if (r)
            QVupdateOsdEx(window, r);
        else
            QVupdateOsd();
        return;
    }
    // The window is marked changed in the hold that composes: one hold of
    // the graphics semaphore, two system calls, for the two steps. The
    // update is whole once composed: its reply goes out before the hold
    // ends, so that the client goes on while the semaphore is given back.
    // Only as much as the socket takes at once: a client that reads no
    // replies must never keep the owner holding the semaphore.
    QVSemHold sem;
    manager->updateOsdChangedHeld(window, r ? window : nullptr, r);
    showReply(session, msg);
    ssize_t n = send(session.fd, &msg, sizeof msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        session.replySent = static_cast<size_t>(n);
}

bool QVGfxServer::handleRequest(Session& session, QVGfxMessage& msg)
{
    const uint32_t* w = msg.word;
    uint32_t code = w[0];
    if (code > QV_REQ_FREE)
        return false;

    uint32_t reply = QV_REPLY_DONE;
    uint32_t result1 = 0, result2 = 0;
    switch (code) {
    case QV_REQ_CREATE_WINDOW: {
        deleteWindow(session);
        QVWindow* window = new QVWindow("Client's QVAPIdrawData", (int32_t)w[1], (int32_t)w[2], w[3], w[4], 1, 0);
        if (w[3] != 0 && w[4] != 0 && window->getMemKey() == 0) {
            // No buffer (too big, or chip memory full): a window the client
            // could never draw into is not kept.
            delete window;
            reply = QV_REPLY_FAILED;
            break;
        }
        window->lowerToBottom();
        session.window = window;
        break;
    }
    case QV_REQ_DELETE_WINDOW:
        deleteWindow(session);
        break;
    case QV_REQ_SET_VISIBLE:
        if (session.window)
            session.window->setVisible(w[1] & 0xFF);
        break;
    case QV_REQ_PIN_WINDOW:
        // Answered without the graphics semaphore: the client holds it
        // across its pin, its drawing and its release. The owner's hold
        // lock orders the window's pin state with the owner's threads,
        // which compose the window in their holds.
        if (!session.window) {
            reply = QV_REPLY_FAILED;
            break;
        }
        QVgfxHoldLock();
        {
            QVMemoryWithoutGfxLock noGfxLock;
            if ((w[1] & 0xFF) == 1) {
                if (session.window->loadMemData() == 6) {
                    session.pins++;
                    result1 = session.window->getAreaAddr();
                } else {
                    reply = QV_REPLY_FAILED;
                }
            } else {
                // Only pins this connection holds are given back: an extra
                // release must not drop a pin of the owner's own composition.
                if (session.pins > 0) {
                    session.window->unloadMemData();
                    session.pins--;
                }
                result1 = session.window->getAreaAddr();
            }
        }
        QVgfxHoldUnlock();
        break;
    case QV_REQ_UPDATE_OSD:
        if (session.window)
            updateChanged(session, nullptr, msg);
        break;
    case QV_REQ_UPDATE_RECT:
        if (session.window) {
            QVRectangle r = {(int32_t)w[1], (int32_t)w[2], w[3], w[4]};
            updateChanged(session, &r, msg);
        }
        break;
    case QV_REQ_DISCONNECT:
        deleteWindow(session);
        break;
    case QV_REQ_OSD_ADDRESS: {
        // Another connection's resolution change replaces the OSD in its
        // hold of the semaphore.
        QVSemHold sem;
        result1 = QVgetGfxObject()->getOsdAddr(0);
        break;
    }
    case QV_REQ_RESOLUTION:
        if (!screenModeExists(w[1], w[2], w[3])) {
            QVLOG("LIBQVGFX : refused resolution %ux%u, %u bits per pixel", w[1], w[2], w[3]);
            reply = QV_REPLY_FAILED;
        } else {
            reply = QVchangeResolution(w[1], w[2], w[3]) == 6 ? QV_REPLY_DONE : QV_REPLY_FAILED;
        }
        break;
    case QV_REQ_MALLOC:
        result1 = allocateBlock(w[3], w[4], session.peer, &result2);
        if (result1 == 0)
            reply = QV_REPLY_FAILED;
        break;
    case QV_REQ_FREE:
        if (!freeBlock(w[1], session.peer))
            reply = QV_REPLY_FAILED;
        break;
    }
    zeroReplyWords(msg, reply);
    msg.word[1] = result1;
    msg.word[2] = result2;
    return true;
}
