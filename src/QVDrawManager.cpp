/*
 * Collects windows in a list and draws them once on a detached thread, then updates the OSD.
 * insertDrawWnd appends under the manager's mutex; startDraw creates the thread, which takes the
 * graphics lock, then the mutex, draws each listed window and empties the list. mStopped is 0 only
 * while a draw runs; stopDraw sets it to 1, which ends the loop, and clears the list. mPending
 * counts threads started and not yet finished.
 */
#include "QVDrawManager.h"

#include <stdio.h>
#include <unistd.h>

#include "QVGfx.h"
#include "QVGfxLock.h"
#include "QVLog.h"

QVDrawManager::QVDrawManager()
    : mDrawList(nullptr), mThread(0), mStopped(1), mMutex(g_thread_mutex_new()), mPending(0) {}

QVDrawManager::~QVDrawManager() {
    if (mStopped == 0) stopDraw();
    g_thread_mutex_lock(mMutex);
    // Waits until every started draw thread has finished, so the mutex is not freed while one
    // still uses it.
    while (mPending > 0) {
        g_thread_mutex_unlock(mMutex);
        {
            // The draw thread takes the graphics lock first.
            QVGfxUnlocked wait;
            usleep(1000);
        }
        g_thread_mutex_lock(mMutex);
    }
    g_list_free(mDrawList);
    mDrawList = nullptr;
    g_thread_mutex_unlock(mMutex);
    g_thread_mutex_free(mMutex);
}

void QVDrawManager::insertDrawWnd(QVIBaseWindow* w) {
    g_thread_mutex_lock(mMutex);
    mDrawList = g_list_append(mDrawList, w);
    g_thread_mutex_unlock(mMutex);
}

void QVDrawManager::startDraw() {
    if (mStopped == 0) stopDraw();
    g_thread_mutex_lock(mMutex);
    pthread_t t;
    if (pthread_create(&t, nullptr, drawThreadWrapper, this) == 0) {
        mThread = t;
        mPending++;
        pthread_detach(t);
    } else {
        QVLOG("LIBQVGFX : failed create draw thread\n");
    }
    g_thread_mutex_unlock(mMutex);
}

void QVDrawManager::stopDraw() {
    // Written without the mutex, which a running draw holds.
    mStopped = 1;
    g_thread_mutex_lock(mMutex);
    g_list_free(mDrawList);
    mDrawList = nullptr;
    g_thread_mutex_unlock(mMutex);
}

unsigned char QVDrawManager::checkStop() { return mStopped; }

void* QVDrawManager::drawThreadWrapper(void* manager) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    fprintf(stderr, "QVDrawManager::drawThreadWrapper pid=%d\n", (int)getpid());
    ((QVDrawManager*)manager)->drawThread();
    pthread_exit(nullptr);
    return nullptr;
}

void QVDrawManager::drawThread() {
    // Before the manager's mutex, as every lock of the library.
    QVGfxLock gfxLock;
    g_thread_mutex_lock(mMutex);
    if (mDrawList) {
        mStopped = 0;
        for (g_list_t* n = mDrawList; n; n = n->next) {
            ((QVIBaseWindow*)n->data)->draw(0);
            // A stopDraw ends the loop after the current window; the OSD is still updated.
            if (mStopped == 1) break;
        }
        QVupdateOsd();
        g_list_free(mDrawList);
        mDrawList = nullptr;
        mStopped = 1;
    }
    mThread = 0;
    mPending--;
    g_thread_mutex_unlock(mMutex);
}
