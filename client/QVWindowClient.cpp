// The client library's windows. A remote window is the display owner's one
// window of this process's connection: its pixels lie in the owner's chip
// memory, the owner composes it, and its place in memory, its visibility and
// its updates are requests to the owner. A local window has its pixels in
// the client's own block and is shown by copying it straight into the OSD
// surface, past the owner's window manager.
//
// The owner takes the graphics semaphore to create, delete, show and compose
// a window, so those requests go out without it held here, or both
// processes would wait for each other. Only the pin of the owner's buffer
// and its release, which the owner answers without the semaphore, are sent
// inside a hold.
#include "QVWindow.h"

#include <stdio.h>
#include <string.h>

#include "QVGfx.h"
#include "QVGfxClient.h"
#include "QVGfxLock.h"
#include "QVGfxObject.h"
#include "QVGfxState.h"
#include "QVLog.h"
#include "QVMemManager.h"
#include "QVSemHold.h"

namespace {

// The display owner that granted this process's block still serves: the
// owner this process started beside. Once it has gone, nothing is asked of
// an owner started since, nor drawn into what that one holds.
bool ownerServes() {
    QVMemManager* memory = QVgetMemManager();
    return memory && memory->areaHeld();
}

}  // namespace

QVWindow::QVWindow(char const* name, long x, long y, unsigned long w, unsigned long h,
                   unsigned char remote, unsigned char sysMem)
    : mGfxObject(nullptr),
      mRua(nullptr),
      mRemote(remote == 1 ? 1 : 0),
      mSysMem(sysMem),
      mBufferPixelSize((uint8_t)BYTES_PER_PIXEL) {
    QVGfxLock gfxLock;
    // A window belongs to the start it is made in (none before QVGfxInit).
    mStart = qvgfx::currentStart();
    if (mStart) {
        mGfxObject = QVgetGfxObject();
        mRua = mGfxObject ? mGfxObject->getRUA() : nullptr;
    }
    initPlace(name, x, y, w, h);

    if (!mGfxObject) {
        QVLOG("LIBQVGFX : window %s made %s", mName, QVgetGfxObject() ? "while QVGfxExit ran" : "before QVGfxInit");
    } else if (mRemote) {
        // The owner keeps one window per connection: with one made already,
        // createWindow sends nothing and this window shares it. A window of
        // a later owner would be one this process has no part in.
        mClient = ownerServes() ? QVgetGfxClient() : nullptr;
        if (!mClient && QVgetGfxClient())
            QVLOG("LIBQVGFX : remote window %s not made, the display owner that granted this process's memory "
                  "has gone\n", mName);
        if (mClient) {
            mClient->connectSvr();
            mClient->createWindow(&mCurRect);
        }
        if (!bound())
            QVLOG("LIBQVGFX : remote window %s { %d, %d, %u, %u } has no window of the owner\n",
                  mName, mCurRect.x, mCurRect.y, mCurRect.w, mCurRect.h);
    } else {
        makeBuffer(w, h, sysMem);
    }
    mWindowMutex = g_thread_mutex_new();
    if (!mWindowMutex) QVLOG("LIBQVGFX : failed create mWindowMutex\n");
}

QVWindow::~QVWindow() {
    QVGfxLock gfxLock;
    if (mRemote) {
        // A mapping left locked goes back with its pin.
        if (mMapping) {
            QVSemHold sem;
            RUAUnMap(mRua, (uint8_t*)mMapping, mMapSize);
            mMapping = nullptr;
            mMapCount = 0;
            if (mappedHere()) mClient->putRua();
        }
        // Only the window this one is bound to is this one's to delete; the
        // connection stays open for the next.
        if (bound()) mClient->deleteWindow();
    } else {
        freeBuffer();
    }
    g_thread_mutex_free(mWindowMutex);
}

bool QVWindow::bound() {
    // A connection of a start that QVGfxExit ended is gone with it.
    if (!mClient || mClient != QVgetGfxClient() || mClient->getIsExistWnd() != 1) return false;
    QVRectangle r = mClient->getWindowRect();
    return r.x == mCurRect.x && r.y == mCurRect.y && r.w == mCurRect.w && r.h == mCurRect.h;
}

// The owner's window the mapping was made on is still this window's, so
// the mapping's pin is still held there.
bool QVWindow::mappedHere() { return bound() && mClient->getWindowSerial() == mMapWindow; }

bool QVWindow::hasBuffer() {
    QVGfxLock gfxLock;
    return mRemote ? bound() : mMemKey != 0;
}

// True, with a log line, for a window that cannot work: made before
// QVGfxInit, or remote without the owner's window.
#define QV_REFUSE(result)                                                          \
    do {                                                                           \
        if (unstarted(__func__)) return result;                                    \
        if (mRemote && !bound()) {                                                 \
            QVLOG("LIBQVGFX : %s of remote window %s, not bound\n", __func__, mName); \
            return result;                                                         \
        }                                                                          \
    } while (0)

// ---------------------------------------------------------------- geometry

// No window manager of this process reads a local window's place or
// visibility, so they change without the graphics semaphore. The owner's
// window of a remote one keeps the place it was made with.
int QVWindow::move(unsigned long dx, unsigned long dy) {
    QVGfxLock gfxLock;
    QV_REFUSE(9);
    if (mRemote) return 6;
    mCurRect.x = (int32_t)((uint32_t)mCurRect.x + (uint32_t)dx);
    mCurRect.y = (int32_t)((uint32_t)mCurRect.y + (uint32_t)dy);
    mChanged = 1;
    return 6;
}

int QVWindow::moveTo(long x, long y) {
    QVGfxLock gfxLock;
    QV_REFUSE(9);
    if (mRemote) return 6;
    mCurRect.x = (int32_t)x;
    mCurRect.y = (int32_t)y;
    mChanged = 1;
    return 6;
}

// A remote window's buffer is the owner's, of the owner's size.
int QVWindow::resize(unsigned long w, unsigned long h) {
    QVGfxLock gfxLock;
    QV_REFUSE(9);
    int refusal = resizeRefusal(w, h);
    if (refusal) return refusal;
    if (!mRemote) return replaceBuffer(w, h);
    mChanged = 1;
    return 6;
}

int QVWindow::setVisible(unsigned char v) {
    QVGfxLock gfxLock;
    QV_REFUSE(9);
    if (mRemote) {
        int st = mClient->setVisibleWindow(v);
        storeVisible(v);
        return st;
    }
    if (v != visibleByte()) {
        mChanged = 1;
        storeVisible(v);
    }
    return 6;
}

// A local window is shown by flip alone.
int QVWindow::updateOsd() {
    QVGfxLock gfxLock;
    QV_REFUSE(9);
    return mRemote ? mClient->updateOsd() : 1;
}

// ---------------------------------------------------------------- memory

// The owner's window buffer is of this process's depth only while the
// owner's screen is: another client's resolution change may have set it to
// fewer bytes a pixel, and a buffer made then is smaller than this process
// draws. Looked at in the caller's hold of the semaphore, in which the
// owner's depth cannot change. An owner that has gone took the buffer with
// it (and a stopped one its screen): that is the cause the log names.
bool QVWindow::ownerDepthFits() {
    if (!ownerServes()) {
        QVLOG("LIBQVGFX : remote window %s not drawn, the display owner that held its buffer has gone\n", mName);
        return false;
    }
    if (mGfxObject->osdDepthIsMine()) return true;
    QVLOG("LIBQVGFX : remote window %s not drawn, the display owner's screen is not of this depth\n", mName);
    return false;
}

int QVWindow::loadMemData() {
    if (unstarted(__func__)) return 9;
    if (!mRemote) return pinBuffer();
    uint32_t addr = bound() && ownerDepthFits() ? (uint32_t)mClient->getRua() : 0;
    if (addr == 0) {
        QVLOG("LIBQVGFX : name = %s, w = %u, h = %u, key = %u\n", mName, mCurRect.w, mCurRect.h,
              mMemKey);
        return 9;
    }
    mAreaAddr = addr;
    mPinCount++;
    return 6;
}

// Each pin is released once, also when one operation pinned the window
// twice (a blit within one window).
int QVWindow::unloadMemData() {
    if (!mRemote) return unpinBuffer();
    if (mPinCount == 0) return 6;
    if (mClient) mClient->putRua();
    if (--mPinCount == 0) mAreaAddr = 0;
    return 6;
}

int QVWindow::setAreaAddr(unsigned long addr) {
    if (!mRemote) mAreaAddr = (uint32_t)addr;
    return 6;
}

void* QVWindow::lockRUAMemoryHeld() {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return nullptr;
    if (mRemote) return lockRemote();
    // A buffer made for a smaller pixel size would let the CPU run past it.
    if (!bufferFits()) return nullptr;
    return QVlockRua(mMemKey);
}

int QVWindow::unlockRUAMemoryHeld() {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    return mRemote ? unlockRemote() : QVunlockRua(mMemKey);
}

// The owner's buffer is pinned once for the mapping's life and released
// when the last nested lock goes; every failure on the way gives the pin
// back, so the owner's buffer is never left pinned.
void* QVWindow::lockRemote() {
    QVGfxLock gfxLock;
    // A mapping outliving the owner's window (ended by a window sharing it)
    // maps a place the owner has freed: it is no longer handed out, not
    // even when a new owner's window of the same rectangle took its place.
    if (!bound()) return nullptr;
    if (mMapping) {
        if (!mappedHere()) return nullptr;
        mMapCount++;
        return mMapping;
    }
    if (!ownerDepthFits()) return nullptr;
    uint32_t addr = (uint32_t)mClient->getRua();
    if (addr == 0) return nullptr;
    uint32_t size = mCurRect.w * mCurRect.h * (uint32_t)BYTES_PER_PIXEL;
    if (QVRUALock(mRua, addr, size) != RM_DONE) {
        QVLOG("LIBQVGFX : failed QVRUALock");
        mClient->putRua();
        return nullptr;
    }
    void* map = RUAMap(mRua, addr, size);
    QVRUAUnLock(mRua, addr, size);
    if (!map) {
        QVLOG("LIBQVGFX : failed RUAMap");
        mClient->putRua();
        return nullptr;
    }
    mMapping = map;
    mMapAddr = addr;
    mMapSize = size;
    mMapWindow = mClient->getWindowSerial();
    mMapCount = 1;
    return map;
}

int QVWindow::unlockRemote() {
    QVGfxLock gfxLock;
    if (!mMapping) return 0;
    if (mMapCount > 1) {
        mMapCount--;
        return 6;
    }
    if (QVRUALock(mRua, mMapAddr, mMapSize) != RM_DONE) {
        QVLOG("LIBQVGFX : failed QVRUALock");
        return 9;
    }
    RUAUnMap(mRua, (uint8_t*)mMapping, mMapSize);
    mMapping = nullptr;
    mMapCount = 0;
    QVRUAUnLock(mRua, mMapAddr, mMapSize);
    if (mappedHere()) mClient->putRua();
    mMapAddr = 0;
    mMapWindow = 0;
    return 6;
}

// ---------------------------------------------------------------- flips

// A remote window's rectangle is composed by the owner; a local one is
// copied into the OSD.
int QVWindow::flip(QVRectangle const* r, unsigned char abs) {
    QVGfxLock gfxLock;
    QV_REFUSE(9);
    QVRectangle s = flipRect(r, abs);
    return mRemote ? mClient->updateOsdRect(s) : flipDirect(&s);
}

int QVWindow::flipForWm(unsigned long, QVRectangle const*, QVRectangle const*) {
    QVGfxLock gfxLock;
    return 6;
}

int QVWindow::flipDirect(QVRectangle const* r) {
    QVGfxLock gfxLock;
    QV_REFUSE(9);
    QVSemHold sem;
    // A local window lies in the block the owner granted: once that owner
    // has gone, a hidden window is refused as a shown one is, and the caller
    // learns to start again beside a new owner.
    if (!mRemote && !ownerServes()) {
        QVLOG("LIBQVGFX : window %s not shown, the display owner that granted its memory has gone\n", mName);
        return 9;
    }
    if (!visibleByte()) return 6;
    // Another client's resolution change replaces the OSD (perhaps at the
    // same address) in its hold of the semaphore: the copy goes only to the
    // OSD this process started with, or that QVAPIreset took again.
    if (!mGfxObject->osdShownIsMine(mGfxObject->getOsdAddr(0))) {
        QVLOG("LIBQVGFX : window %s not shown, the OSD is not this screen's\n", mName);
        return 9;
    }
    unsigned long osd = 0;
    QVRectangle bounds;
    return copyToOsd(r, &osd, &bounds);
}
