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

    // Adds w (not owned) to the list of the next run.
    void insertDrawWnd(QVIBaseWindow* w);
    // Starts a run on a new detached thread (stopping a running one first):
    // draw(0) of each object in insertion order, then one QVupdateOsd.
    void startDraw();
    // Asks a running run to stop after its current object and empties the list;
    // checkStop is 1 when no run paints.
    void stopDraw();
    unsigned char checkStop();

    // The thread body and the run itself.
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
