#ifndef QV_WINDOW_MANAGER_H
#define QV_WINDOW_MANAGER_H

#include <stdint.h>

#include "QVGfx.h"
#include "basis.h"

class QVGfxObject;
class QVWindow;

// Keeps windows in stacking order (list head at the bottom) and composes them
// into a full-screen buffer in chip memory, from which the changed area is
// copied into the OSD surface. QVGfxInit makes the global one (QVupdateOsd and
// the other forwarders of QVGfx.h); a program may make more of its own.
//
// An update recomposes and copies to the OSD only its dirty area: a full
// update (updateOsd(NULL, NULL), QVupdateOsd) the old and new places of the
// windows marked changed, a partial one (updateOsd(w, r), QVupdateOsdEx) the
// rectangle r. The area is first painted with the background colour, then
// every visible window that meets it is composed from the bottom up
// (blended at 32 bits per pixel, copied at 16). So the background colour
// reaches the screen only where an update copies: setBgColor paints the
// whole composition buffer but not the OSD, and the screen shows the new
// colour everywhere only after an update that copies the whole screen, e.g.
// updateOsd(anyWindow, &{0, 0, screen width, screen height}).
//
// The manager owns the windows it holds and deletes those still held when
// it is deleted. Every operation returns 6 unless stated.
class QVWindowManager {
public:
    // A manager with no windows and background colour 0, with its composition
    // buffer (initScreen).
    QVWindowManager();
    ~QVWindowManager();

    // (Re)allocates the composition buffer at the screen size and clears it to 0;
    // 9 when chip memory has no room.
    int initScreen();
    // initScreen for a caller that holds the graphics semaphore, so that the
    // new screen size and the buffer of that size appear together.
    int resetScreen();
    // The composition buffer's chip address, the screen rectangle, the width.
    unsigned long getAreaAddr();
    QVRectangle* getAreaRect();
    unsigned long getWidth();

    // takeInWindow puts w on top (nothing is marked changed); takeOutWindow
    // unlinks it; removeWindow unlinks and deletes it.
    int takeInWindow(QVWindow* w);
    int takeOutWindow(QVWindow* w);
    int removeWindow(QVWindow* w);

    // Stacking: one step up or down, to the top or bottom, or directly above or
    // below other. No window is marked changed and nothing is redrawn: a
    // refreshOsd (or an update covering the windows) shows the new order.
    int raise(QVWindow* w);
    int lower(QVWindow* w);
    int raiseToTop(QVWindow* w);
    int lowerToBottom(QVWindow* w);
    int putAtop(QVWindow* w, QVWindow* other);
    int putBelow(QVWindow* w, QVWindow* other);

    // w NULL: full update; else partial update of r in screen coordinates (NULL:
    // w's rectangle). Only a full update ends the windows' changed period.
    int updateOsd(QVWindow* w, QVRectangle const* r);
    // updateOsd(w, r) with the window `changed` marked changed, for a caller
    // that holds the graphics semaphore (a client's update requests, whose
    // reply goes out in the same hold).
    int updateOsdChangedHeld(QVWindow* changed, QVWindow* w, QVRectangle const* r);
    // Marks every visible window changed and makes a full update.
    int refreshOsd();
    // A screen rectangle kept transparent (0) at every composition; NULL or one
    // off the screen: none.
    int setInvisibleRect(QVRectangle const* r);
    // The ARGB colour changed areas are painted with (0 at first); see above.
    void setBgColor(unsigned long argb);
    // The steps of an update, for its own use under the graphics semaphore: flip
    // copies the dirty area to the OSD (flipReal: r), clear fills r of the
    // composition buffer with argb, clearScreen paints the changed windows'
    // places with the background colour. bound: the engine's background is
    // already the composition buffer.
    int flip(QVRectangle const* r, bool bound);
    int flipReal(QVRectangle const* r, bool bound);
    int clear(QVRectangle const* r, unsigned long argb);
    int clearScreen();
    // Clears the whole composition buffer (clearScreenAll) or the old places of
    // the changed windows in the OSD itself (clearOsd) to 0.
    int clearScreenAll();
    int clearOsd();
    // dst := the smallest rectangle holding dst and src (dst.x -1: src).
    void unionRectangle(QVRectangle* dst, QVRectangle const* src);
    // The windows from the bottom up on standard output.
    void showWindows();

private:
    g_list_t* findWindow(QVWindow* w);
    int bindComposition();
    void freeComposition();
    int clearComposition();
    int updateOsdHeld(QVWindow* w, QVRectangle const* r);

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
