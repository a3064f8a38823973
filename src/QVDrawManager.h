#ifndef QV_DRAW_MANAGER_H
#define QV_DRAW_MANAGER_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "QVIBaseWindow.h"
#include "basis.h"

// Paints a list of the application's objects on a background thread, then
// updates the OSD once. A run consumes the list.
class QVDrawManager {
public:
    QVDrawManager();
    ~QVDrawManager();

    void insertDrawWnd(QVIBaseWindow* w);
    void startDraw();
    void stopDraw();
    unsigned char checkStop();

    static void* drawThreadWrapper(void* manager);
    void drawThread();

private:
    g_list_t* mDrawList;
    pthread_t mThread;
    std::atomic<uint8_t> mStopped;
    g_mutex_t* mMutex;
    // Draw threads started and not yet finished; the destructor waits for
    // them, since a started thread may not have taken the mutex yet.
    int mPending;

    QVDrawManager(QVDrawManager const&) = delete;
    QVDrawManager& operator=(QVDrawManager const&) = delete;
};

#endif
