/*
 * Keeps a bottom-to-top list of windows, composes them into a screen-sized chip buffer, and then
 * has the graphics engine copy the dirty part into the OSD surface. Every method takes QVGfxLock.
 * List and composition work also needs the graphics semaphore, which the public entry points take
 * with QVSemHold before calling the parts that expect it held. An update resets mDirtyRect and
 * paints it with the background through clear or clearScreen. Each shown window that meets the
 * area then blends itself in with flipForWm, and flip copies the area out and, on a full update,
 * ends the windows' changed period. mShownRect carries the areas shown by partial updates into the
 * next full one.
 */
#include "QVWindowManager.h"

#include <stdio.h>
#include <string.h>

#include "QVEngineRecords.h"
#include "QVGfx.h"
#include "QVGfxLock.h"
#include "QVGfxObject.h"
#include "QVLog.h"
#include "QVSemHold.h"
#include "QVWindow.h"

namespace {

// A zero width or height counts as empty; setInvisibleRect stores {0, 0, 0, 0} for no invisible
// rectangle, which this reads as none.
bool isEmpty(QVRectangle const& r) { return r.w == 0 || r.h == 0; }

// List nodes carry the window pointer in their data field.
QVWindow* windowOf(g_list_t* node) { return (QVWindow*)node->data; }

}  // namespace

QVWindowManager::QVWindowManager()
    : mGfxObject(QVgetGfxObject()),
      mWindowList(nullptr),
      mAreaAddr(0),
      mAreaKey(0),
      mDestroying(0),
      mBgColor(0) {
    QVGfxLock gfxLock;
    memset(&mScreenRect, 0, sizeof mScreenRect);
    memset(&mInvisibleRect, 0, sizeof mInvisibleRect);
    // x = -1 is the empty marker that unionRectangle and clearScreen test; resetScreen sets the
    // same values again.
    mDirtyRect = {-1, 0, 0, 0};
    mShownRect = {-1, 0, 0, 0};
    // Its status is dropped: on failure mAreaAddr stays 0, which flipReal checks before copying.
    initScreen();
}

QVWindowManager::~QVWindowManager() {
    QVGfxLock gfxLock;
    // The windows go first: a visible window recomposes its place as it
    // leaves, so the composition buffer is given back only after the last.
    if (mWindowList) {
        showWindows();
        QVgfxSendsSemP();
        // Makes takeOutWindow, reached as each window leaves, skip taking the semaphore.
        mDestroying = 1;
        g_list_t* node = mWindowList;
        while (node) {
            // Read before the delete, since the window takes itself out as it goes and that frees
            // its node.
            g_list_t* next = node->next;
            QVWindow* w = windowOf(node);
            // The semaphore is released around each delete and taken again to read the next link.
            QVgfxSendsSemV();
            delete w;
            QVgfxSendsSemP();
            node = next;
        }
        // Frees any nodes still linked, such as those of windows whose deletion did not unlink
        // them.
        g_list_free(mWindowList);
        mWindowList = nullptr;
        QVgfxSendsSemV();
    }
    QVSemHold sem;
    freeComposition();
}

// The buffer holds its use for the manager's life: the use is given back
// before the key, which is not freed while in use.
void QVWindowManager::freeComposition() {
    QVGfxLock gfxLock;
    // The address is given back only if it was mapped, and the key is freed only if one was
    // allocated; both are zeroed, so a second call, as from resetScreen and then the destructor,
    // does nothing.
    if (mAreaKey != 0) {
        if (mAreaAddr != 0) QVputRua(mAreaKey);
        QVfree(mAreaKey);
    }
    mAreaKey = 0;
    mAreaAddr = 0;
}

int QVWindowManager::initScreen() {
    QVGfxLock gfxLock;
    // Takes the semaphore that resetScreen expects to be held.
    QVSemHold sem;
    return resetScreen();
}

int QVWindowManager::resetScreen() {
    QVGfxLock gfxLock;
    unsigned w = 0, h = 0;
    QVgetScreenSize(&w, &h);
    mScreenRect = {0, 0, w, h};
    mDirtyRect = {-1, 0, 0, 0};
    mShownRect = {-1, 0, 0, 0};
    memset(&mInvisibleRect, 0, sizeof mInvisibleRect);
    freeComposition();
    // Sized for the whole screen: at 4 bytes per pixel a 1280×720 screen takes 3,686,400 bytes.
    // The old buffer was freed just before.
    mAreaKey = QVmalloc(BYTES_PER_PIXEL * w * h, QV_MEM_PINNED, nullptr);
    mAreaAddr = QVgetRua(mAreaKey);
    // On failure the key stays set for freeComposition to free later, while mScreenRect already
    // has the new size.
    if (mAreaAddr == 0) {
        QVLOG("LIBQVGFX : failed window manager area\n");
        return 9;
    }
    // The clear's status does not change the 6 returned.
    clearComposition();
    return 6;
}

unsigned long QVWindowManager::getAreaAddr() {
    QVGfxLock gfxLock;
    return mAreaAddr;
}
QVRectangle* QVWindowManager::getAreaRect() {
    QVGfxLock gfxLock;
    // A pointer to the member itself, so the caller sees the changes a later resetScreen makes.
    return &mScreenRect;
}
unsigned long QVWindowManager::getWidth() {
    QVGfxLock gfxLock;
    return mScreenRect.w;
}

g_list_t* QVWindowManager::findWindow(QVWindow* w) {
    QVGfxLock gfxLock;
    // NULL gives NULL without scanning; otherwise the result is the window's node, or NULL if this
    // manager does not hold it.
    return w ? g_list_find(mWindowList, w) : nullptr;
}

int QVWindowManager::takeInWindow(QVWindow* w) {
    QVGfxLock gfxLock;
    if (!w) return 6;
    // A window records one manager: leave the old one first, so that no
    // list keeps a window that will not take itself out of it.
    QVWindowManager* old = w->getWindowManager();
    // When old is this manager, the window is unlinked and appended again, so taking in a window
    // already held moves it to the top.
    if (old) old->takeOutWindow(w);
    {
        QVSemHold sem;
        // Appending puts the window at the tail, which is the top of the stack.
        mWindowList = g_list_append(mWindowList, w);
    }
    w->setWindowManager(this);
    return 6;
}

int QVWindowManager::takeOutWindow(QVWindow* w) {
    QVGfxLock gfxLock;
    if (!w) return 6;
    // The list is read in the same hold that unlinks: other threads append
    // and unlink under the semaphore meanwhile.
    bool hold = !mDestroying;
    if (hold) QVgfxSendsSemP();
    g_list_t* node = g_list_find(mWindowList, w);
    if (node) {
        mWindowList = g_list_delete_link(mWindowList, node);
        // An absent window leaves both list and record alone; the record is cleared only when it
        // names this manager.
        if (w->getWindowManager() == this) w->setWindowManager(nullptr);
    }
    if (hold) QVgfxSendsSemV();
    return 6;
}

int QVWindowManager::removeWindow(QVWindow* w) {
    QVGfxLock gfxLock;
    // A window this manager holds takes itself out as it is deleted, after
    // recomposing its place without it; taken out first, it would leave its
    // pixels on the screen.
    if (w && w->getWindowManager() != this) takeOutWindow(w);
    // Deleting NULL does nothing, so NULL returns 6.
    delete w;
    return 6;
}

// ---------------------------------------------------------------- stacking

// Trades the places of the node's window and its neighbour's, if any.
static void tradePlaces(g_list_t* node, g_list_t* neighbour) {
    // Only the data pointers are swapped, so the links and the list head stay valid and no caller
    // must update mWindowList. At an end of the list the neighbour is NULL and nothing moves.
    if (!node || !neighbour) return;
    void* w = node->data;
    node->data = neighbour->data;
    neighbour->data = w;
}

int QVWindowManager::raise(QVWindow* w) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    g_list_t* node = findWindow(w);
    // next is one step toward the top: A, B, C with raise(A) becomes B, A, C, and lower(C) would
    // give A, C, B.
    if (node) tradePlaces(node, node->next);
    return 6;
}

int QVWindowManager::lower(QVWindow* w) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    g_list_t* node = findWindow(w);
    if (node) tradePlaces(node, node->prev);
    return 6;
}

int QVWindowManager::raiseToTop(QVWindow* w) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    g_list_t* node = findWindow(w);
    // A window already on top (no next) stays; otherwise its node is freed and a new one is
    // appended at the tail.
    if (node && node->next) {
        mWindowList = g_list_delete_link(mWindowList, node);
        mWindowList = g_list_append(mWindowList, w);
    }
    return 6;
}

int QVWindowManager::lowerToBottom(QVWindow* w) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    g_list_t* node = findWindow(w);
    // Likewise for the bottom: a new node is put before the head.
    if (node && node->prev) {
        mWindowList = g_list_delete_link(mWindowList, node);
        mWindowList = g_list_prepend(mWindowList, w);
    }
    return 6;
}

int QVWindowManager::putAtop(QVWindow* w, QVWindow* other) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    // Needed because with w equal to other, deleting w's node would free the node that at points
    // to.
    if (w == other) return 6;
    g_list_t* node = findWindow(w);
    g_list_t* at = findWindow(other);
    if (node && at) {
        mWindowList = g_list_delete_link(mWindowList, node);
        g_list_insert(at, w);
    }
    return 6;
}

int QVWindowManager::putBelow(QVWindow* w, QVWindow* other) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    if (w == other) return 6;
    g_list_t* node = findWindow(w);
    g_list_t* at = findWindow(other);
    if (node && at) {
        mWindowList = g_list_delete_link(mWindowList, node);
        // The new node goes before other's, and when other was the head, the head must move.
        // Example: A, B, C with putBelow(C, A) first gives A, B, then C, A, B with C as the new
        // head.
        g_list_t* added = g_list_prepend(at, w);
        if (at == mWindowList) mWindowList = added;
    }
    return 6;
}

// ---------------------------------------------------------------- composition

int QVWindowManager::bindComposition() {
    QVGfxLock gfxLock;
    // Background (0) and destination (3) both point at the composition buffer with the screen
    // width as line length; the second bind runs only if the first returned 6.
    int st = qvengine::bind(0, mScreenRect.w, mAreaAddr);
    if (st == 6) st = qvengine::bind(3, mScreenRect.w, mAreaAddr);
    return st;
}

void QVWindowManager::unionRectangle(QVRectangle* dst, QVRectangle const* src) {
    QVGfxLock gfxLock;
    if (dst->x == -1) {
        *dst = *src;
        return;
    }
    // Edges are computed in 64 bits so that x + w cannot overflow. Example: {0, 0, 10, 10} with
    // {5, 20, 10, 5} gives right 15 and bottom 25, so {0, 0, 15, 25}.
    int64_t l = dst->x < src->x ? dst->x : src->x;
    int64_t t = dst->y < src->y ? dst->y : src->y;
    int64_t r1 = (int64_t)dst->x + dst->w, r2 = (int64_t)src->x + src->w;
    int64_t b1 = (int64_t)dst->y + dst->h, b2 = (int64_t)src->y + src->h;
    dst->x = (int32_t)l;
    dst->y = (int32_t)t;
    dst->w = (uint32_t)((r1 > r2 ? r1 : r2) - l);
    dst->h = (uint32_t)((b1 > b2 ? b1 : b2) - t);
}

int QVWindowManager::clearScreen() {
    QVGfxLock gfxLock;
    int st = bindComposition();
    if (st != 6) return st;
    for (g_list_t* n = mWindowList; n; n = n->next) {
        QVWindow* w = windowOf(n);
        // Only windows marked changed add their old and new places, each clipped to the screen; a
        // rectangle wholly off the screen adds nothing.
        if (w->getChanged() != 1) continue;
        QVRectangle o = *w->getOldRect();
        if (QVWindow::calcAbsRectForDraw(&o, &mScreenRect) == 6) unionRectangle(&mDirtyRect, &o);
        QVRectangle c = w->getCurRect(0);
        if (QVWindow::calcAbsRectForDraw(&c, &mScreenRect) == 6) unionRectangle(&mDirtyRect, &c);
    }
    // The invisible rectangle joins before the fill: every pixel that is
    // copied to the OSD is then painted afresh, and none is blended twice.
    if (!isEmpty(mInvisibleRect)) unionRectangle(&mDirtyRect, &mInvisibleRect);
    // Areas that partial updates showed since the last full update are recomposed now and then
    // forgotten.
    if (mShownRect.x != -1) unionRectangle(&mDirtyRect, &mShownRect);
    mShownRect = {-1, 0, 0, 0};
    QVRectangle d = mDirtyRect;
    // With nothing dirty, no fill runs and the bind status is returned.
    if (mDirtyRect.x != -1 && QVWindow::calcAbsRectForDraw(&d, &mScreenRect) == 6)
        st = qvengine::fill(d.x, d.y, d.w, d.h, qvengine::shownColour(mBgColor));
    return st;
}

int QVWindowManager::updateOsd(QVWindow* w, QVRectangle const* r) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    return updateOsdHeld(w, r);
}

int QVWindowManager::updateOsdChangedHeld(QVWindow* changed, QVWindow* w, QVRectangle const* r) {
    QVGfxLock gfxLock;
    // The mark outlasts this partial update and is cleared only by a full update's flip.
    if (changed) changed->setChangedForWm(1);
    return updateOsdHeld(w, r);
}

int QVWindowManager::updateOsdHeld(QVWindow* w, QVRectangle const* r) {
    QVGfxLock gfxLock;
    mDirtyRect = {-1, 0, 0, 0};
    QVRectangle cur;
    // The fill leaves the engine's background and destination bound to the
    // composition buffer, and every window's blend keeps them there: each
    // record costs about as much as a small blend, so they are not sent again.
    bool bound;
    if (w) {
        // With r NULL, r points at a local copy of the window's rectangle, so flip still sees a
        // partial update.
        if (!r) {
            cur = w->getCurRect(0);
            r = &cur;
        }
        bound = clear(r, mBgColor) == 6;
        // Left unclipped here; flipReal clips it to the screen.
        mDirtyRect = *r;
        QVRectangle shown = *r;
        if (QVWindow::calcAbsRectForDraw(&shown, &mScreenRect) == 6) unionRectangle(&mShownRect, &shown);
    } else {
        bound = clearScreen() == 6;
    }
    // Every window is composed only inside the dirty rectangle: nothing else
    // goes to the OSD, and blending outside it would blend over stale pixels.
    for (g_list_t* n = mWindowList; n; n = n->next) {
        QVWindow* win = windowOf(n);
        if (!win->shownForWm()) continue;
        QVRectangle c = win->getCurRect(0);
        // Each window is clipped to the dirty area, so only the part that will be copied is
        // blended.
        if (QVWindow::calcAbsRectForDraw(&c, &mDirtyRect) == 6)
            win->flipForWm(mAreaAddr, &mScreenRect, &c, &mScreenRect, &bound);
    }
    // Painted last, over the windows, so the area stays 0 whatever lies beneath; bound then
    // follows this fill's status.
    if (!isEmpty(mInvisibleRect)) bound = clear(&mInvisibleRect, 0) == 6;
    // r is NULL here only on a full update.
    flip(r, bound);
    return 6;
}

int QVWindowManager::refreshOsd() {
    QVGfxLock gfxLock;
    {
        QVSemHold sem;
        // Only visible windows are marked, so the full update recomposes their old and new places.
        for (g_list_t* n = mWindowList; n; n = n->next)
            if (windowOf(n)->getVisible()) windowOf(n)->setChangedForWm(1);
    }
    return updateOsd(nullptr, nullptr);
}

int QVWindowManager::setInvisibleRect(QVRectangle const* r) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    QVRectangle c = {0, 0, 0, 0};
    if (r) {
        c = *r;
        // A rectangle off the screen becomes {0, 0, 0, 0}, which reads as none; the change shows
        // at the next update.
        if (QVWindow::calcAbsRectForDraw(&c, &mScreenRect) != 6) c = {0, 0, 0, 0};
    }
    mInvisibleRect = c;
    return 6;
}

void QVWindowManager::setBgColor(unsigned long argb) {
    QVGfxLock gfxLock;
    QVSemHold sem;
    mBgColor = (uint32_t)argb;
    // The fill's status is dropped, and the OSD is untouched until an update copies.
    clear(&mScreenRect, argb);
}

int QVWindowManager::flip(QVRectangle const* r, bool bound) {
    QVGfxLock gfxLock;
    // The area copied is always mDirtyRect: r only tells a full update (NULL) from a partial one,
    // and flipReal's status is dropped.
    flipReal(&mDirtyRect, bound);
    if (!r) {
        for (g_list_t* n = mWindowList; n; n = n->next) {
            QVWindow* w = windowOf(n);
            if (w->getChanged() != 1) continue;
            // Ends the changed period: the current place becomes the old one, so the next full
            // update does not recompose places left now.
            w->setChangedForWm(0);
            w->updateOldRect();
        }
    }
    return 6;
}

int QVWindowManager::flipReal(QVRectangle const* r, bool bound) {
    QVGfxLock gfxLock;
    if (mAreaAddr == 0) {
        QVLOG("invalid addr %d\n", (int)mAreaAddr);
        return 9;
    }
    QVRectangle c = *r;
    if (QVWindow::calcAbsRectForDraw(&c, &mScreenRect) != 6) return 9;
    uint32_t osd = (uint32_t)mGfxObject->getOsdAddr(0);
    // The source (1) is the buffer; the background is rebound only when the earlier steps did not
    // leave it there, and the destination (3) becomes the OSD.
    int st = qvengine::bind(1, mScreenRect.w, mAreaAddr);
    if (st == 6 && !bound) st = qvengine::bind(0, mScreenRect.w, mAreaAddr);
    if (st == 6) st = qvengine::bind(3, mScreenRect.w, osd);
    // Both surfaces are screen-sized with the same width, so source and destination share
    // coordinates.
    if (st == 6) st = qvengine::copy(qvengine::kCopy, c.x, c.y, c.x, c.y, c.w, c.h);
    return st;
}

int QVWindowManager::clear(QVRectangle const* r, unsigned long argb) {
    QVGfxLock gfxLock;
    QVRectangle c = *r;
    if (QVWindow::calcAbsRectForDraw(&c, &mScreenRect) != 6) {
        QVLOG("LIBQVGFX : x = %d, y = %d, w = %d, h = %d\n", c.x, c.y, (int)c.w, (int)c.h);
        return 9;
    }
    int st = bindComposition();
    if (st == 6) st = qvengine::fill(c.x, c.y, c.w, c.h, qvengine::shownColour((uint32_t)argb));
    return st;
}

int QVWindowManager::clearScreenAll() {
    QVGfxLock gfxLock;
    QVSemHold sem;
    return clearComposition();
}

int QVWindowManager::clearComposition() {
    QVGfxLock gfxLock;
    int st = bindComposition();
    if (st == 6) st = qvengine::fill(0, 0, mScreenRect.w, mScreenRect.h, qvengine::shownColour(0));
    return st;
}

int QVWindowManager::clearOsd() {
    QVGfxLock gfxLock;
    QVSemHold sem;
    uint32_t osd = (uint32_t)mGfxObject->getOsdAddr(0);
    // Both surfaces bind to the OSD itself, so the fills bypass the composition buffer, which
    // keeps its pixels.
    int st = qvengine::bind(0, mScreenRect.w, osd);
    if (st == 6) st = qvengine::bind(3, mScreenRect.w, osd);
    // Stops at the first failing bind or fill.
    for (g_list_t* n = mWindowList; n && st == 6; n = n->next) {
        QVWindow* w = windowOf(n);
        if (w->getChanged() != 1) continue;
        QVRectangle o = *w->getOldRect();
        if (QVWindow::calcAbsRectForDraw(&o, &mScreenRect) == 6)
            st = qvengine::fill(o.x, o.y, o.w, o.h, qvengine::shownColour(0));
    }
    return st;
}

void QVWindowManager::showWindows() {
    QVGfxLock gfxLock;
    printf("LIBQVGFX : Windows list start.\n");
    {
        QVSemHold sem;
        for (g_list_t* n = mWindowList; n; n = n->next) windowOf(n)->printInfo();
    }
    printf("LIBQVGFX : Windows list end.\n");
    // Flushed so that the list appears at once even when standard output is buffered.
    fflush(stdout);
}
