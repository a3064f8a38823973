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

    QVGfxObject* mGfxObject;
    g_list_t* mWindowList;
    uint32_t mAreaAddr;
    uint32_t mAreaKey;
    QVRectangle mScreenRect;
    QVRectangle mDirtyRect;
    uint8_t mDestroying;
    QVRectangle mInvisibleRect;
    uint32_t mBgColor;

    QVWindowManager(QVWindowManager const&) = delete;
    QVWindowManager& operator=(QVWindowManager const&) = delete;
};

#endif
