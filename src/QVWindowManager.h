#ifndef QV_WINDOW_MANAGER_H
#define QV_WINDOW_MANAGER_H

#include <stdint.h>

#include "QVGfx.h"
#include "basis.h"

class QVGfxObject;
class QVWindow;

// Keeps windows in stacking order (list head at the bottom) and composes them
// into a full-screen buffer in chip memory, from which the changed area is
// copied into the OSD surface.
class QVWindowManager {
public:
    QVWindowManager();
    ~QVWindowManager();

    int initScreen();
    // initScreen for a caller that holds the graphics semaphore, so that the
    // new screen size and the buffer of that size appear together.
    int resetScreen();
    unsigned long getAreaAddr();
    QVRectangle* getAreaRect();
    unsigned long getWidth();

    int takeInWindow(QVWindow* w);
    int takeOutWindow(QVWindow* w);
    int removeWindow(QVWindow* w);

    int raise(QVWindow* w);
    int lower(QVWindow* w);
    int raiseToTop(QVWindow* w);
    int lowerToBottom(QVWindow* w);
    int putAtop(QVWindow* w, QVWindow* other);
    int putBelow(QVWindow* w, QVWindow* other);

    int updateOsd(QVWindow* w, QVRectangle const* r);
    int refreshOsd();
    int setInvisibleRect(QVRectangle const* r);
    void setBgColor(unsigned long argb);
    int flip(QVRectangle const* r);
    int flipReal(QVRectangle const* r);
    int clear(QVRectangle const* r, unsigned long argb);
    int clearScreen();
    int clearScreenAll();
    int clearOsd();
    void unionRectangle(QVRectangle* dst, QVRectangle const* src);
    void showWindows();

private:
    g_list_t* findWindow(QVWindow* w);
    int bindComposition();
    void freeComposition();
    int clearComposition();

    QVGfxObject* mGfxObject;
    g_list_t* mWindowList;
    uint32_t mAreaAddr;
    uint32_t mAreaKey;
    QVRectangle mScreenRect;
    QVRectangle mDirtyRect;
    uint8_t mDestroying;
    QVRectangle mInvisibleRect;
    uint32_t mBgColor;
    // What partial updates have shown since the last full update (x = -1:
    // nothing): windows may have been shown there at places they have left
    // since, so the next full update recomposes it too.
    QVRectangle mShownRect;

    QVWindowManager(QVWindowManager const&) = delete;
    QVWindowManager& operator=(QVWindowManager const&) = delete;
};

#endif
