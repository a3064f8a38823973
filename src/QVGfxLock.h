/*
 * The graphics lock: one recursive lock of the process that every public
 * call of windows, the window manager, fonts and widgets takes, and with
 * them each ticker step, each cursor blink, the socket server's connection
 * threads and the draw manager's thread. It comes before every other lock
 * of the library: the graphics semaphore's take (QVgfxSendsSemP) takes it
 * first, and the finer locks (a window's, the component list's, the font
 * mutex, the memory manager's) are taken inside it.
 *
 * A thread lets go of it wholly (its count kept, and taken back as it was)
 * while it waits for another thread: a deletion or QVGfxExit waiting for a
 * step, a roll's or fade's pause between frames, a container's pause while
 * it retires a child. A step lets go of it while it runs the application's
 * code (runners, custom items), which takes it again call by call. Code
 * that lets it go holds no other lock of the library meanwhile, and finds
 * the objects it comes back to as other threads left them.
 *
 * Both libraries build it: the client's windows and fonts share it.
 */
#ifndef QV_GFX_LOCK_H
#define QV_GFX_LOCK_H

void QVgfxLock();
void QVgfxUnlock();
/* Lets go wholly; the count to take back with QVgfxRelock (0: not held). */
unsigned QVgfxLetGo();
void QVgfxRelock(unsigned count);
/* Whether this thread holds the graphics lock. */
bool QVgfxLockHeld();
/* Runs the wait hook (QVsetGfxLockWaitHook): this thread is about to wait
 * for another one, for the graphics lock or for work that thread does (a
 * step, a blink, a container's lock). */
void QVbeforeWait();

/* For one scope, this thread's calls of the memory forwarders (QVmalloc,
 * QVgetRua, QVputRua, ...) do not take the graphics lock: a connection
 * thread serving a client's pin, which the client sends holding the
 * graphics semaphore that the lock's holder may be waiting for. The server's
 * threads are joined before QVGfxExit deletes the memory manager. */
class QVMemoryWithoutGfxLock {
public:
    QVMemoryWithoutGfxLock();
    ~QVMemoryWithoutGfxLock();
    QVMemoryWithoutGfxLock(QVMemoryWithoutGfxLock const&) = delete;
    QVMemoryWithoutGfxLock& operator=(QVMemoryWithoutGfxLock const&) = delete;
};

#ifdef QVGFX_LIBRARY
/* This thread's count of the graphics lock, the library's own: a nested
 * take, the most common by far (each window call inside a drawing), only
 * counts, inline. */
extern __thread unsigned qvGfxLockCount __attribute__((visibility("hidden"), tls_model("initial-exec")));
#endif

/* Holds the graphics lock for one scope. */
class QVGfxLock {
public:
#ifdef QVGFX_LIBRARY
    QVGfxLock()
    {
        if (qvGfxLockCount != 0)
            qvGfxLockCount++;
        else
            QVgfxLock();
    }
    ~QVGfxLock()
    {
        if (qvGfxLockCount > 1)
            qvGfxLockCount--;
        else
            QVgfxUnlock();
    }
#else
    QVGfxLock() { QVgfxLock(); }
    ~QVGfxLock() { QVgfxUnlock(); }
#endif
    QVGfxLock(QVGfxLock const&) = delete;
    QVGfxLock& operator=(QVGfxLock const&) = delete;
};

/* Lets the graphics lock go for one scope (a wait for another thread, the
 * application's code) and takes it back as it was. */
class QVGfxUnlocked {
public:
    QVGfxUnlocked() : mCount(QVgfxLetGo()) {}
    ~QVGfxUnlocked() { QVgfxRelock(mCount); }
    QVGfxUnlocked(QVGfxUnlocked const&) = delete;
    QVGfxUnlocked& operator=(QVGfxUnlocked const&) = delete;

private:
    const unsigned mCount;
};

#endif /* QV_GFX_LOCK_H */
