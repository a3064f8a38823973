#include "QVWindow.h"

#include <stdio.h>
#include <string.h>

#include "QVComponent.h"
#include "QVEngineRecords.h"
#include "QVGfx.h"
#include "QVGfxLock.h"
#include "QVGfxObject.h"
#include "QVGfxState.h"
#include "QVLog.h"
#include "QVSemHold.h"
#include "QVWindowManager.h"

// Text joins the windows as soon as the font class is part of the library.
#if __has_include("QVFont.h")
#include "QVFont.h"
#define QV_HAVE_FONTS 1
#endif

namespace {

const unsigned long kMaxWindowSize = 2048;

bool isEmpty(QVRectangle const& r) { return r.w == 0 || r.h == 0; }

// True when r lies wholly inside a w x h buffer.
bool insideBuffer(QVRectangle const& r, uint32_t w, uint32_t h) {
    return r.x >= 0 && r.y >= 0 && (int64_t)r.x + r.w <= (int64_t)w &&
           (int64_t)r.y + r.h <= (int64_t)h;
}

// The buffer size is a 32-bit count, and the engine's sizes are smaller.
bool tooBig(unsigned long w, unsigned long h) {
    if (w < kMaxWindowSize && h < kMaxWindowSize) return false;
    // The established line gives the first size refused; the largest
    // accepted is one less.
    QVLOG("LIBQVGFX : failed big window w = %d, h = %d, Max Window size (%d, %d): the largest accepted is %d x %d\n",
          (int)w, (int)h, (int)kMaxWindowSize, (int)kMaxWindowSize, (int)kMaxWindowSize - 1,
          (int)kMaxWindowSize - 1);
    return true;
}

QVRectangle screenRect() {
    unsigned w = 0, h = 0;
    QVgetScreenSize(&w, &h);
    QVRectangle r = {0, 0, w, h};
    return r;
}

}  // namespace

// ---------------------------------------------------------------- object

// ---------------------------------------------------------------- geometry

bool QVWindow::unstarted(char const* op) {
    if (!mGfxObject) {
        QVLOG("LIBQVGFX : %s of window %s, made before QVGfxInit", op, mName);
        return true;
    }
    // A window of a process this one was forked or cloned from is its own.
    if (qvgfx::startedElsewhere(mGfxObject)) return true;
    if (qvgfx::startRuns(mStart)) return false;
    QVLOG("LIBQVGFX : %s of window %s, whose start of the graphics has ended", op, mName);
    return true;
}

unsigned long QVWindow::getWidth() {
    QVGfxLock gfxLock;
    return __atomic_load_n(&mCurRect.w, __ATOMIC_RELAXED);
}
unsigned long QVWindow::getHeight() {
    QVGfxLock gfxLock;
    return __atomic_load_n(&mCurRect.h, __ATOMIC_RELAXED);
}

int QVWindow::getSize(unsigned long* w, unsigned long* h) {
    QVGfxLock gfxLock;
    if (w) *w = getWidth();
    if (h) *h = getHeight();
    return 6;
}

QVRectangle QVWindow::getCurRect(unsigned char) {
    QVGfxLock gfxLock;
    return mCurRect;
}
QVRectangle* QVWindow::getOldRect() {
    QVGfxLock gfxLock;
    return &mOldRect;
}

int QVWindow::updateOldRect() {
    QVGfxLock gfxLock;
    mOldRect = mCurRect;
    return 6;
}

unsigned char QVWindow::getVisible() {
    QVGfxLock gfxLock;
    return visibleByte();
}

void QVWindow::setChanged(unsigned char c) {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return;
    QVSemHold sem;
    mChanged = c;
}

// Both libraries: the font and a picture mark a window they have drawn into
// in their own hold.
void QVWindow::setChangedForWm(unsigned char c) {
    QVGfxLock gfxLock;
    mChanged = c;
}

unsigned char QVWindow::getChanged() {
    QVGfxLock gfxLock;
    return mChanged;
}

// ---------------------------------------------------------------- memory

bool QVWindow::bufferFits() { return mMemKey == 0 || mBufferPixelSize >= BYTES_PER_PIXEL; }

unsigned long QVWindow::getAreaAddr() {
    return mAreaAddr;
}

unsigned long QVWindow::getMemKey() {
    return mMemKey;
}

void* QVWindow::lockRUAMemory() {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return nullptr;
    QVSemHold sem;
    return lockRUAMemoryHeld();
}

int QVWindow::unlockRUAMemory() {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    QVSemHold sem;
    return unlockRUAMemoryHeld();
}

// ---------------------------------------------------------------- name

int QVWindow::setName(char const* name) {
    QVGfxLock gfxLock;
    if (!name) return 6;
    strncpy(mName, name, 128);
    mName[128] = '\0';
    return 6;
}

char* QVWindow::getName() {
    QVGfxLock gfxLock;
    return mName;
}

int QVWindow::printInfo() {
    QVGfxLock gfxLock;
    printf("Name : %s | Position : %ld, %ld, %ld, %ld | MemKey : %ld | IsVisible : %d \n", mName,
           (long)mCurRect.x, (long)mCurRect.y, (long)mCurRect.w, (long)mCurRect.h, (long)mMemKey,
           visibleByte());
    return 6;
}

// ---------------------------------------------------------------- clipping

int QVWindow::calcAbsRectForDraw(QVRectangle* r, QVRectangle const* bound) {
    if (r->w == 0 || r->h == 0 || bound->w == 0 || bound->h == 0) return 9;
    int64_t rx = r->x, ry = r->y, rr = rx + r->w, rb = ry + r->h;
    int64_t bx = bound->x, by = bound->y, br = bx + bound->w, bb = by + bound->h;
    if (rx >= br || ry >= bb || bx >= rr || by >= rb) {
        memset(r, 0, sizeof *r);
        return 9;
    }
    if (rx < bx) rx = bx;
    if (rr > br) rr = br;
    if (ry < by) ry = by;
    if (rb > bb) rb = bb;
    r->x = (int32_t)rx;
    r->y = (int32_t)ry;
    r->w = (uint32_t)(rr - rx);
    r->h = (uint32_t)(rb - ry);
    return 6;
}

int QVWindow::calcRelRectForDraw(QVRectangle* r, QVRectangle const* window) {
    if (r->w == 0 || r->h == 0) {
        QVLOG("LIBQVGFX : invalid rect = { %d, %d, %d, %d }\n", r->x, r->y, (int)r->w, (int)r->h);
        return 9;
    }
    if (window->w == 0 || window->h == 0) {
        QVLOG("LIBQVGFX : invalid rect = { %d, %d, %d, %d }\n", window->x, window->y,
              (int)window->w, (int)window->h);
        return 9;
    }
    int64_t rx = r->x, ry = r->y, rr = rx + r->w, rb = ry + r->h;
    int64_t ww = window->w, wh = window->h;
    if (rx >= ww || ry >= wh || rr <= 0 || rb <= 0) {
        QVLOG("LIBQVGFX : invalid rect = { %d, %d, %d, %d }\n", r->x, r->y, (int)r->w, (int)r->h);
        QVLOG("LIBQVGFX : invalid rect = { %d, %d, %d, %d }\n", window->x, window->y,
              (int)window->w, (int)window->h);
        memset(r, 0, sizeof *r);
        return 9;
    }
    if (rx < 0) rx = 0;
    if (rr > ww) rr = ww;
    if (ry < 0) ry = 0;
    if (rb > wh) rb = wh;
    r->x = (int32_t)rx;
    r->y = (int32_t)ry;
    r->w = (uint32_t)(rr - rx);
    r->h = (uint32_t)(rb - ry);
    return 6;
}

// ---------------------------------------------------------------- drawing

// The colour and the font are set by the application while a ticker's step
// draws with them on the timer thread (a text ticker's off-screen window):
// each is one word, read and written atomically.
int QVWindow::setColor(unsigned long argb) {
    QVGfxLock gfxLock;
    __atomic_store_n(&mColor, (uint32_t)argb, __ATOMIC_RELAXED);
    return 6;
}

int QVWindow::setColor(unsigned char a, unsigned char r, unsigned char g, unsigned char b) {
    QVGfxLock gfxLock;
    return setColor(((uint32_t)a << 24) | ((uint32_t)r << 16) | ((uint32_t)g << 8) | b);
}

unsigned long QVWindow::getColor() {
    QVGfxLock gfxLock;
    return __atomic_load_n(&mColor, __ATOMIC_RELAXED);
}

int QVWindow::setFont(QVFont* font) {
    QVGfxLock gfxLock;
    __atomic_store_n(&mFont, font, __ATOMIC_RELAXED);
    return 6;
}

QVFont* QVWindow::getFont() {
    QVGfxLock gfxLock;
    return __atomic_load_n(&mFont, __ATOMIC_RELAXED);
}

int QVWindow::clearMem(unsigned long w, unsigned long h) {
    QVGfxLock gfxLock;
    if (loadMemData() != 6) {
        QVLOG("LIBQVGFX : failed load mem data\n");
        return 9;
    }
    int st = qvengine::bind(3, (uint32_t)w, mAreaAddr);
    if (st == 6) st = qvengine::fill(0, 0, (uint32_t)w, (uint32_t)h, 0);
    unloadMemData();
    return st;
}

int QVWindow::pin(Surface* s) {
    QVGfxLock gfxLock;
    if (loadMemData() != 6) {
        QVLOG("LIBQVGFX : failed load mem data\n");
        return 9;
    }
    s->key = mMemKey;
    s->addr = mAreaAddr;
    s->w = mCurRect.w;
    s->h = mCurRect.h;
    return 6;
}

int QVWindow::fill(int property, long x, long y, unsigned long w, unsigned long h,
                   unsigned char abs, uint32_t colour, bool* noBuffer) {
    QVGfxLock gfxLock;
    if (noBuffer) *noBuffer = true;
    if (unstarted(__func__)) return 9;
    QVSemHold sem;
    if (noBuffer) *noBuffer = !hasBuffer();
    if (abs == 1) {
        x -= mCurRect.x;
        y -= mCurRect.y;
    }
    mChanged = 1;
    QVRectangle r = {(int32_t)x, (int32_t)y, (uint32_t)w, (uint32_t)h};
    QVRectangle win = {0, 0, mCurRect.w, mCurRect.h};
    if (calcRelRectForDraw(&r, &win) != 6) return 9;
    Surface d;
    if (pin(&d) != 6) return 9;
    int st;
    if (property == qvengine::kFill) {
        st = qvengine::bind(3, d.w, d.addr);
        if (st == 6) st = qvengine::fill(r.x, r.y, r.w, r.h, colour);
    } else {
        st = qvengine::bind(0, d.w, d.addr);
        if (st == 6) st = qvengine::bind(3, d.w, d.addr);
        if (st == 6) st = qvengine::blendFill(r.x, r.y, r.w, r.h, colour);
    }
    unloadMemData();
    return st;
}

int QVWindow::fillRectangle(long x, long y, unsigned long w, unsigned long h, unsigned char abs) {
    QVGfxLock gfxLock;
    return fill(qvengine::kFill, x, y, w, h, abs, (uint32_t)getColor(), nullptr);
}

int QVWindow::fillRectangleOver(long x, long y, unsigned long w, unsigned long h,
                                unsigned char abs) {
    QVGfxLock gfxLock;
    return fill(qvengine::kBlendFill, x, y, w, h, abs, (uint32_t)getColor(), nullptr);
}

int QVWindow::drawRectangle(long, long, unsigned long, unsigned long) {
    QVGfxLock gfxLock;
    return 6;
}

// The fill's own refusals (a rectangle outside the window) still count as
// done; a window without a buffer has nothing to clear.
int QVWindow::clear(QVRectangle const* rect, unsigned long argb, unsigned char abs) {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    setChanged(1);
    if (!rect) return 6;
    bool noBuffer = false;
    fill(qvengine::kFill, rect->x, rect->y, rect->w, rect->h, abs, (uint32_t)argb, &noBuffer);
    return noBuffer ? 9 : 6;
}

int QVWindow::clear(QVRectangle const* rect, unsigned char a, unsigned char r, unsigned char g,
                    unsigned char b, unsigned char abs) {
    QVGfxLock gfxLock;
    return clear(rect, ((uint32_t)a << 24) | ((uint32_t)r << 16) | ((uint32_t)g << 8) | b, abs);
}

// The fill clips to the size it finds under the semaphore.
int QVWindow::clearAll(unsigned long argb) {
    QVGfxLock gfxLock;
    QVRectangle r = {0, 0, (uint32_t)getWidth(), (uint32_t)getHeight()};
    return clear(&r, argb, 0);
}

int QVWindow::clearAll(unsigned char a, unsigned char r, unsigned char g, unsigned char b) {
    QVGfxLock gfxLock;
    QVRectangle rect = {0, 0, (uint32_t)getWidth(), (uint32_t)getHeight()};
    return clear(&rect, a, r, g, b, 0);
}

// The CPU writes through a mapping of the buffer: the window mutex keeps a
// resize and the font out for the whole call, and the rectangle, the buffer
// and its mapping are taken in one hold of the semaphore, so that no resize
// can free the buffer between them.
void QVWindow::changeAlpha(unsigned char alpha, QVRectangle* r) {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return;
    g_thread_mutex_lock(mWindowMutex);
    QVgfxSendsSemP();
    QVRectangle work = {0, 0, mCurRect.w, mCurRect.h};
    bool draw = true;
    if (r) {
        work = *r;
        QVRectangle win = {0, 0, mCurRect.w, mCurRect.h};
        draw = calcRelRectForDraw(&work, &win) == 6;
    }
    // RGB565 has no alpha to change.
    if (draw && BYTES_PER_PIXEL == 4 && !isEmpty(work)) {
        uint8_t* p = (uint8_t*)lockRUAMemoryHeld();
        if (!p) {
            QVLOG("LIBQVGFX : lockRUAMemory\n");
        } else {
            uint8_t d = 255 - alpha;
            size_t pitch = (size_t)4 * mCurRect.w;
            for (uint32_t row = 0; row < work.h; row++) {
                uint8_t* a = p + (size_t)(work.y + row) * pitch + (size_t)work.x * 4 + 3;
                for (uint32_t col = 0; col < work.w; col++, a += 4)
                    *a = *a > d ? (uint8_t)(*a - d) : 0;
            }
            unlockRUAMemoryHeld();
        }
    }
    QVgfxSendsSemV();
    g_thread_mutex_unlock(mWindowMutex);
}

int QVWindow::blit(int property, QVWindow* src, QVRectangle const* srcRect,
                   QVRectangle const* dstRect, unsigned char alpha, unsigned char srcAbs,
                   unsigned char dstAbs) {
    QVGfxLock gfxLock;
    if (!src || !srcRect || !dstRect) return 9;
    if (isEmpty(*dstRect) || isEmpty(*srcRect)) {
        QVLOG("LIBQVGFX : Invalid Rect\n");
        return 9;
    }
    if (unstarted(__func__)) return 9;
    // Places and sizes are read in the same hold as the engine runs: a resize
    // of either window cannot come between the check and the stretch.
    QVSemHold sem;
    QVRectangle s = *srcRect, d = *dstRect;
    // Both absolute flags are taken against this window's position.
    if (srcAbs == 1) {
        s.x -= mCurRect.x;
        s.y -= mCurRect.y;
    }
    if (dstAbs == 1) {
        d.x -= mCurRect.x;
        d.y -= mCurRect.y;
    }
    // The engine does not clip: a rectangle leaving a window would read or
    // write another allocation's pixels.
    if (!insideBuffer(s, src->mCurRect.w, src->mCurRect.h) ||
        !insideBuffer(d, mCurRect.w, mCurRect.h)) {
        QVLOG("LIBQVGFX : blit outside window, src = { %d, %d, %u, %u } in %ux%u, "
              "dst = { %d, %d, %u, %u } in %ux%u\n",
              s.x, s.y, s.w, s.h, src->mCurRect.w, src->mCurRect.h, d.x, d.y, d.w, d.h,
              mCurRect.w, mCurRect.h);
        return 9;
    }
    mChanged = 1;
    Surface to, from;
    if (pin(&to) != 6) return 9;
    if (src->pin(&from) != 6) {
        unloadMemData();
        return 9;
    }
    int st = 6;
    if (alpha < 255) {
        st = qvengine::globalAlpha(alpha);
        if (st == 6) st = qvengine::alphaSwitch(1);
    } else {
        st = qvengine::alphaSwitch(0);
    }
    if (st == 6) st = qvengine::bind(2, from.w, from.addr);
    if (st == 6) st = qvengine::bind(0, to.w, to.addr);
    if (st == 6) st = qvengine::bind(3, to.w, to.addr);
    if (st == 6) st = qvengine::stretch(property, s.x, s.y, d.x, d.y, s.w, s.h, d.w, d.h);
    if (st == 6 && property == qvengine::kBlendStretch && alpha < 255) {
        st = qvengine::globalAlpha(0);
        if (st == 6) st = qvengine::alphaSwitch(0);
    }
    unloadMemData();
    src->unloadMemData();
    return st;
}

int QVWindow::blitStretch(QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
                          unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs) {
    QVGfxLock gfxLock;
    return blit(qvengine::kStretch, src, srcRect, dstRect, alpha, srcAbs, dstAbs);
}

int QVWindow::blitStretchGtA0(QVWindow* src, QVRectangle const* srcRect,
                              QVRectangle const* dstRect, unsigned char alpha,
                              unsigned char srcAbs, unsigned char dstAbs) {
    QVGfxLock gfxLock;
    return blit(qvengine::kStretchGtA0, src, srcRect, dstRect, alpha, srcAbs, dstAbs);
}

int QVWindow::blitStretchOver(QVWindow* src, QVRectangle const* srcRect,
                              QVRectangle const* dstRect, unsigned char alpha,
                              unsigned char srcAbs, unsigned char dstAbs) {
    QVGfxLock gfxLock;
    return blit(qvengine::kBlendStretch, src, srcRect, dstRect, alpha, srcAbs, dstAbs);
}

#ifdef QV_HAVE_FONTS
// The window mutex keeps the window from being resized while the font draws
// into its buffer; the font takes the semaphore and the font mutex itself.
// draw gets the position in the window's own coordinates and a flag it sets
// once it has marked the window changed.
template <class Draw>
int QVWindow::drawText(int x, int y, unsigned char abs, Draw const& draw) {
    QVGfxLock gfxLock;
    g_thread_mutex_lock(mWindowMutex);
    // The buffer changes only under the window mutex.
    if (!hasBuffer()) {
        g_thread_mutex_unlock(mWindowMutex);
        return 9;
    }
    if (abs == 1) {
        x -= mCurRect.x;
        y -= mCurRect.y;
    }
    // The font's failures (no face, pixels that could not be reached, such
    // as a remote window whose owner has gone) are the caller's to know.
    // The font marks the window changed in its own hold; a call that ended
    // before taking the semaphore leaves that to a hold here.
    bool marked = false;
    int st = draw(x, y, &marked);
    g_thread_mutex_unlock(mWindowMutex);
    if (!marked)
        setChanged(1);
    return st;
}

int QVWindow::drawString(int x, int y, char* text, QVAlign align, unsigned char abs) {
    QVGfxLock gfxLock;
    QVFont* font = getFont();
    const uint32_t colour = (uint32_t)getColor();
    if (!font || unstarted(__func__)) return 9;
    return drawText(x, y, abs, [&](int wx, int wy, bool* marked) {
        return font->drawForWindow(this, mCurRect.w, mCurRect.h, wx, wy, text, colour, align, false,
                                   0, 0, 0, 0, 0, 0, 0, marked);
    });
}

int QVWindow::drawStringEx(int x, int y, char* text, QVAlign align, long size, long attribute,
                           long attrValue, long clipX0, long clipY0, long clipX1, long clipY1,
                           unsigned char abs) {
    QVGfxLock gfxLock;
    QVFont* font = getFont();
    const uint32_t colour = (uint32_t)getColor();
    if (!font || unstarted(__func__)) return 9;
    return drawText(x, y, abs, [&](int wx, int wy, bool* marked) {
        return font->drawForWindow(this, mCurRect.w, mCurRect.h, wx, wy, text, colour, align, true,
                                   size, attribute, attrValue, clipX0, clipY0, clipX1, clipY1, marked);
    });
}
#else
// Without the font class there is nothing to draw text with.
int QVWindow::drawString(int, int, char*, QVAlign, unsigned char) {
    QVGfxLock gfxLock;
    return 9;
}

int QVWindow::drawStringEx(int, int, char*, QVAlign, long, long, long, long, long, long, long,
                           unsigned char) {
    QVGfxLock gfxLock;
    return 9;
}
#endif

// ---------------------------------------------------------------- flips

int QVWindow::copy(int property, unsigned long dstAddr, QVRectangle const* dstBounds,
                   QVRectangle const* winRect, QVRectangle const* r, bool dstBound) {
    QVGfxLock gfxLock;
    if (!dstBounds) {
        QVLOG("LIBQVGFX : invalid arg dstRect\n");
        return 9;
    }
    QVRectangle c = r ? *r : *winRect;
    if (calcAbsRectForDraw(&c, winRect) != 6) return 9;
    if (calcAbsRectForDraw(&c, dstBounds) != 6) return 9;
    uint32_t sx = (uint32_t)(c.x - winRect->x), sy = (uint32_t)(c.y - winRect->y);
    Surface from;
    if (pin(&from) != 6) return 9;
    int st = qvengine::bind(1, from.w, from.addr);
    if (st == 6 && !dstBound) st = qvengine::bind(0, dstBounds->w, (uint32_t)dstAddr);
    if (st == 6 && !dstBound) st = qvengine::bind(3, dstBounds->w, (uint32_t)dstAddr);
    if (st == 6) st = qvengine::copy(property, sx, sy, c.x, c.y, c.w, c.h);
    unloadMemData();
    return st;
}

int QVWindow::copyRectangle(unsigned long dstAddr, QVRectangle const* dstBounds,
                            QVRectangle const* winRect, QVRectangle const* r) {
    QVGfxLock gfxLock;
    return copy(qvengine::kCopy, dstAddr, dstBounds, winRect, r);
}

int QVWindow::copyRectangleOver(unsigned long dstAddr, QVRectangle const* dstBounds,
                                QVRectangle const* winRect, QVRectangle const* r) {
    QVGfxLock gfxLock;
    return copy(qvengine::kBlendCopy, dstAddr, dstBounds, winRect, r);
}


// ---------------------------------------------------------------- shared steps

void QVWindow::initPlace(char const* name, long x, long y, unsigned long w, unsigned long h) {
    QVGfxLock gfxLock;
    if (name)
        snprintf(mName, sizeof mName, "%s", name);
    else
        snprintf(mName, sizeof mName, "%p", (void*)this);
    mCurRect.x = (int32_t)x;
    mCurRect.y = (int32_t)y;
    mCurRect.w = (uint32_t)w;
    mCurRect.h = (uint32_t)h;
    mOldRect = mCurRect;
}

void QVWindow::makeBuffer(unsigned long w, unsigned long h, unsigned char sysMem) {
    QVGfxLock gfxLock;
    if (w == 0 || h == 0) return;
    // The buffer size is a 32-bit count: refuse what resize refuses rather
    // than allocate a truncated buffer and clear past its end.
    if (tooBig(w, h)) return;
    QVSemHold sem;
    // Read with the size, in the hold in which a resolution change sets it:
    // the constructor's reading came before the lock.
    mBufferPixelSize = (uint8_t)BYTES_PER_PIXEL;
    mMemKey = QVmalloc(BYTES_PER_PIXEL * w * h, sysMem == 1 ? QV_MEM_PINNED : QV_MEM_SWAPPABLE,
                       mName);
    if (mMemKey != 0) clearMem(w, h);
}

void QVWindow::freeBuffer() {
    QVGfxLock gfxLock;
    if (mMemKey == 0) return;
    // The key of an ended start names nothing of this window in a later
    // one's memory: another window may hold it there.
    if (!qvgfx::startRuns(mStart)) {
        mMemKey = 0;
        mAreaAddr = 0;
        return;
    }
    QVSemHold sem;
    QVfree(mMemKey);
    mMemKey = 0;
    mAreaAddr = 0;
}

int QVWindow::resizeRefusal(unsigned long w, unsigned long h) {
    QVGfxLock gfxLock;
    if (unstarted("resize")) return 9;
    // The same size keeps the buffer: a system-memory window's (and a
    // client's remote window's, which is the owner's) here; any other's
    // under the locks of replaceBuffer, where its buffer is looked at.
    if (w == getWidth() && h == getHeight() && (mSysMem || mRemote)) return 6;
    if (mSysMem) {
        QVLOG_RAW("LIBQVGFX : can't resize system memory window");
        return 9;
    }
    return tooBig(w, h) ? 9 : 0;
}

int QVWindow::replaceBuffer(unsigned long w, unsigned long h) {
    QVGfxLock gfxLock;
    g_thread_mutex_lock(mWindowMutex);
    QVgfxSendsSemP();
    // The same size keeps the buffer, unless the pixel size grew under it.
    if (w == mCurRect.w && h == mCurRect.h && bufferFits()) {
        QVgfxSendsSemV();
        g_thread_mutex_unlock(mWindowMutex);
        return 6;
    }
    if (mMemKey != 0) QVfree(mMemKey);
    mMemKey = 0;
    mAreaAddr = 0;
    // The size changes with the buffer, under the semaphore: a composition or
    // a fill of another thread must never pair the new buffer with the old
    // size, or the engine would read or write past the buffer's end.
    __atomic_store_n(&mCurRect.w, (uint32_t)w, __ATOMIC_RELAXED);
    __atomic_store_n(&mCurRect.h, (uint32_t)h, __ATOMIC_RELAXED);
    if (w != 0 && h != 0) {
        mMemKey = QVmalloc(BYTES_PER_PIXEL * w * h, QV_MEM_SWAPPABLE, mName);
        mBufferPixelSize = (uint8_t)BYTES_PER_PIXEL;
        if (mMemKey == 0)
            QVLOG("LIBQVGFX : failed QVmalloc key = 0\n");
        else
            clearMem(w, h);
    }
    mChanged = 1;
    QVgfxSendsSemV();
    g_thread_mutex_unlock(mWindowMutex);
    return 6;
}

int QVWindow::pinBuffer() {
    // A refused load takes no use and leaves the address alone: a use held
    // from before (a client's pin) is still given back through it.
    uint32_t addr = bufferFits() ? QVgetRua(mMemKey) : 0;
    if (addr == 0) {
        QVLOG("LIBQVGFX : name = %s, w = %u, h = %u, key = %u\n", mName, mCurRect.w, mCurRect.h,
              mMemKey);
        return 9;
    }
    mAreaAddr = addr;
    return 6;
}

int QVWindow::unpinBuffer() {
    if (mAreaAddr != 0 && QVputRua(mMemKey) < 1) mAreaAddr = 0;
    return 6;
}

QVRectangle QVWindow::flipRect(QVRectangle const* r, unsigned char abs) {
    QVGfxLock gfxLock;
    QVRectangle s = mCurRect;
    if (r) {
        s = *r;
        if (abs != 1) {
            s.x += mCurRect.x;
            s.y += mCurRect.y;
        }
    }
    return s;
}

int QVWindow::copyToOsd(QVRectangle const* r, unsigned long* osd, QVRectangle* bounds) {
    QVGfxLock gfxLock;
    // The OSD and its size are read in the hold in which they are copied to:
    // a resolution change replaces both under the same semaphore.
    *osd = mGfxObject->getOsdAddr(0);
    *bounds = screenRect();
    if (*osd == 0) {
        // No OSD surface: the copy would go to whatever lies at chip address 0.
        QVLOG("LIBQVGFX : no OSD address, window %s not shown\n", mName);
        return 9;
    }
    return copyRectangle(*osd, bounds, &mCurRect, r ? r : &mCurRect);
}

#ifndef QVGFX_CLIENT
// ---------------------------------------------------------------- display owner
//
// The display owner's windows: held by its window manager, with components
// and stacking. The client library has its own versions of these members.

QVWindow::QVWindow(char const* name, long x, long y, unsigned long w, unsigned long h,
                   unsigned char takeIn, unsigned char sysMem)
    : mGfxObject(nullptr), mRua(nullptr), mSysMem(sysMem), mBufferPixelSize((uint8_t)BYTES_PER_PIXEL) {
    QVGfxLock gfxLock;
    // A window belongs to the start it is made in; made while none runs
    // (before QVGfxInit, or by a runner while QVGfxExit waits for its step)
    // it belongs to none.
    mStart = qvgfx::currentStart();
    if (mStart) {
        mGfxObject = QVgetGfxObject();
        mRua = mGfxObject ? mGfxObject->getRUA() : nullptr;
    }
    initPlace(name, x, y, w, h);

    if (!mGfxObject) {
        // Nothing to draw with and no manager to show it: a window that can
        // do nothing, whose every call refuses.
        QVLOG("LIBQVGFX : window %s made %s", mName, QVgetGfxObject() ? "while QVGfxExit ran" : "before QVGfxInit");
        takeIn = 0;
    } else {
        makeBuffer(w, h, sysMem);
    }

    mCompLMutex = g_thread_mutex_new();
    if (!mCompLMutex) QVLOG("LIBQVGFX : failed create mCompLMutex\n");
    if (takeIn == 1) QVtakeInWindow(this);
    mWindowMutex = g_thread_mutex_new();
    if (!mWindowMutex) QVLOG("LIBQVGFX : failed create mWindowMutex\n");
}

QVWindow::~QVWindow() {
    QVGfxLock gfxLock;
    if (mWindowManager) {
        // Hide first and recompose through the manager that holds the window:
        // its old and current places are both recomposed without it, also for
        // a system-memory window, which cannot be resized to nothing.
        if (visibleByte()) {
            setVisible(0);
            mWindowManager->updateOsd(nullptr, nullptr);
        }
        mWindowManager->takeOutWindow(this);
        mWindowManager = nullptr;
    }
    // Components deleted below must not blend into a buffer that is gone.
    storeVisible(0);
    freeBuffer();
    removeAllComponent();
    g_thread_mutex_free(mCompLMutex);
    g_thread_mutex_free(mWindowMutex);
}

int QVWindow::move(unsigned long dx, unsigned long dy) {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    QVSemHold sem;
    mCurRect.x = (int32_t)((uint32_t)mCurRect.x + (uint32_t)dx);
    mCurRect.y = (int32_t)((uint32_t)mCurRect.y + (uint32_t)dy);
    mChanged = 1;
    return 6;
}

int QVWindow::moveTo(long x, long y) {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    QVSemHold sem;
    mCurRect.x = (int32_t)x;
    mCurRect.y = (int32_t)y;
    mChanged = 1;
    return 6;
}

int QVWindow::resize(unsigned long w, unsigned long h) {
    QVGfxLock gfxLock;
    int refusal = resizeRefusal(w, h);
    return refusal ? refusal : replaceBuffer(w, h);
}

int QVWindow::setVisible(unsigned char v) {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    QVSemHold sem;
    if (v != visibleByte()) {
        mChanged = 1;
        storeVisible(v);
    }
    return 6;
}


int QVWindow::setInvisibleRect(QVRectangle r) {
    QVGfxLock gfxLock;
    mInvisibleRect = r;
    return 6;
}

int QVWindow::setOverlapFlip(int f) {
    QVGfxLock gfxLock;
    mOverlapFlip = f;
    return 6;
}

int QVWindow::getOverlapFlip() {
    QVGfxLock gfxLock;
    return mOverlapFlip;
}

int QVWindow::setWindowManager(QVWindowManager* wm) {
    QVGfxLock gfxLock;
    mWindowManager = wm;
    return 6;
}

QVWindowManager* QVWindow::getWindowManager() {
    QVGfxLock gfxLock;
    return mWindowManager;
}

int QVWindow::updateOsd() {
    QVGfxLock gfxLock;
    if (mWindowManager) QVupdateOsd();
    return 6;
}

bool QVWindow::hasBuffer() {
    QVGfxLock gfxLock;
    return mMemKey != 0;
}

int QVWindow::loadMemData() {
    if (unstarted(__func__)) return 9;
    return pinBuffer();
}

int QVWindow::unloadMemData() {
    return unpinBuffer();
}

int QVWindow::setAreaAddr(unsigned long addr) {
    mAreaAddr = (uint32_t)addr;
    return 6;
}

void* QVWindow::lockRUAMemoryHeld() {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return nullptr;
    // A buffer made for a smaller pixel size would let the CPU run past it.
    if (!bufferFits()) return nullptr;
    return QVlockRua(mMemKey);
}

int QVWindow::unlockRUAMemoryHeld() {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    return QVunlockRua(mMemKey);
}

int QVWindow::flip(QVRectangle const* r, unsigned char abs) {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    QVRectangle s = flipRect(r, abs);
    if (mWindowManager)
        mWindowManager->updateOsd(this, &s);
    else
        flipDirect(&s);
    return 6;
}

// A component is in one list at most, once, and its link names the window
// whose list it is in: a container deletes what it lists, and a component
// takes itself out of what its link names, so any other state deletes a
// component twice or reaches a container that is gone.
int QVWindow::takeInComponent(QVComponent* c) {
    QVGfxLock gfxLock;
    if (!c) return 6;
    QVWindow* old = c->getContainer();
    if (old && old != this) old->takeOutComponent(c);
    g_thread_mutex_lock(mCompLMutex);
    if (!g_list_find(mCompList, c)) mCompList = g_list_append(mCompList, c);
    c->setContainer(this);
    g_thread_mutex_unlock(mCompLMutex);
    if (c->getVisible()) setChanged(1);
    return 6;
}

int QVWindow::takeOutComponent(QVComponent* c) {
    QVGfxLock gfxLock;
    // The list is read under its mutex: another thread may make or delete
    // a component of this window meanwhile.
    g_thread_mutex_lock(mCompLMutex);
    const bool none = !mCompList;
    if (!none && c) {
        mCompList = g_list_remove(mCompList, c);
        if (c->getContainer() == this) c->setContainer(nullptr);
    }
    g_thread_mutex_unlock(mCompLMutex);
    if (none) {
        QVLOG("LIBQVGFX : Window don't have window\n");
        return 6;
    }
    if (!c) {
        QVLOG("LIBQVGFX : Invalid window\n");
        return 6;
    }
    if (c->getVisible()) setChanged(1);
    return 6;
}

int QVWindow::takeOutAllComponent() {
    QVGfxLock gfxLock;
    g_thread_mutex_lock(mCompLMutex);
    for (g_list_t* n = mCompList; n; n = n->next) {
        QVComponent* c = (QVComponent*)n->data;
        if (c->getContainer() == this) c->setContainer(nullptr);
    }
    g_list_free(mCompList);
    mCompList = nullptr;
    g_thread_mutex_unlock(mCompLMutex);
    return 6;
}

int QVWindow::removeComponent(QVComponent* c) {
    QVGfxLock gfxLock;
    // A component of this window takes itself out as it is deleted, and
    // leaves its last pixels here while its link still names this window.
    if (!c || c->getContainer() != this) takeOutComponent(c);
    delete c;
    return 6;
}

int QVWindow::removeAllComponent() {
    QVGfxLock gfxLock;
    g_thread_mutex_lock(mCompLMutex);
    g_list_t* node = mCompList;
    while (node) {
        // A component's destructor takes itself out of the list under the
        // same mutex, so the mutex is given back around each deletion.
        g_list_t* next = node->next;
        QVComponent* c = (QVComponent*)node->data;
        g_thread_mutex_unlock(mCompLMutex);
        delete c;
        g_thread_mutex_lock(mCompLMutex);
        node = next;
    }
    g_list_free(mCompList);
    mCompList = nullptr;
    g_thread_mutex_unlock(mCompLMutex);
    return 6;
}

int QVWindow::raise() {
    QVGfxLock gfxLock;
    return mWindowManager ? mWindowManager->raise(this) : 6;
}
int QVWindow::lower() {
    QVGfxLock gfxLock;
    return mWindowManager ? mWindowManager->lower(this) : 6;
}
int QVWindow::raiseToTop() {
    QVGfxLock gfxLock;
    return mWindowManager ? mWindowManager->raiseToTop(this) : 6;
}
int QVWindow::lowerToBottom() {
    QVGfxLock gfxLock;
    return mWindowManager ? mWindowManager->lowerToBottom(this) : 6;
}

int QVWindow::putAtop(QVWindow* other) {
    QVGfxLock gfxLock;
    return mWindowManager ? mWindowManager->putAtop(this, other) : 6;
}

int QVWindow::putBelow(QVWindow* other) {
    QVGfxLock gfxLock;
    return mWindowManager ? mWindowManager->putBelow(this, other) : 6;
}

// The window manager passes its screen rectangle as the offset: its size is
// that of the manager's composition buffer.
int QVWindow::flipForWm(unsigned long dstAddr, QVRectangle const* offset,
                        QVRectangle const* clip) {
    QVGfxLock gfxLock;
    return flipForWm(dstAddr, offset, clip, offset);
}

int QVWindow::flipForWm(unsigned long dstAddr, QVRectangle const* offset, QVRectangle const* clip,
                        QVRectangle const* dstSize, bool* bound) {
    QVGfxLock gfxLock;
    if (!visibleByte()) return 6;
    QVRectangle win = {offset->x + mCurRect.x, offset->y + mCurRect.y, mCurRect.w, mCurRect.h};
    QVRectangle bounds = {0, 0, dstSize->w, dstSize->h};
    // The copy leaves the destination bound; after a failure (or a
    // component's flip) nothing is assumed.
    int st = copy(BYTES_PER_PIXEL == 4 ? qvengine::kBlendCopy : qvengine::kCopy, dstAddr, &bounds,
                  &win, clip ? clip : &win, bound && *bound);
    if (bound && st != 6) *bound = false;
    g_thread_mutex_lock(mCompLMutex);
    for (g_list_t* n = mCompList; n; n = n->next) {
        QVComponent* c = (QVComponent*)n->data;
        if (c->getVisible() != 1) continue;
        c->flipForWm(dstAddr, &win, clip, &bounds);
        if (bound) *bound = false;
    }
    g_thread_mutex_unlock(mCompLMutex);
    if (!isEmpty(mInvisibleRect)) clearInvisibleRect(dstAddr, &bounds);
    return 6;
}

int QVWindow::flipDirect(QVRectangle const* r) {
    QVGfxLock gfxLock;
    if (unstarted(__func__)) return 9;
    QVSemHold sem;
    if (!visibleByte()) return 6;
    unsigned long osd = 0;
    QVRectangle bounds;
    if (copyToOsd(r, &osd, &bounds) == 9 && osd == 0) return 9;
    g_thread_mutex_lock(mCompLMutex);
    for (g_list_t* n = mCompList; n; n = n->next) {
        QVComponent* c = (QVComponent*)n->data;
        if (c->getVisible() != 1) continue;
        // Its own rectangle, read without a virtual call: a component being
        // deleted on another thread stays listed until its last destructor.
        QVRectangle cr = static_cast<QVWindow*>(c)->mCurRect;
        cr.x += mCurRect.x;
        cr.y += mCurRect.y;
        c->copyRectangleOver(osd, &bounds, &cr, r ? r : &cr);
    }
    g_thread_mutex_unlock(mCompLMutex);
    return 6;
}

int QVWindow::clearInvisibleRect(unsigned long dstAddr) {
    QVGfxLock gfxLock;
    QVRectangle screen = screenRect();
    return clearInvisibleRect(dstAddr, &screen);
}

int QVWindow::clearInvisibleRect(unsigned long dstAddr, QVRectangle const* dstSize) {
    QVGfxLock gfxLock;
    QVRectangle r = mInvisibleRect;
    QVRectangle bounds = {0, 0, dstSize->w, dstSize->h};
    // Kept inside the destination as well, since the window itself may stick out.
    if (calcAbsRectForDraw(&r, &mCurRect) != 6 || calcAbsRectForDraw(&r, &bounds) != 6) {
        QVLOG("LIBQVGFX : failed invalid Rectangle\n");
        return 9;
    }
    int st = qvengine::bind(3, bounds.w, (uint32_t)dstAddr);
    if (st == 6) st = qvengine::fill(r.x, r.y, r.w, r.h, qvengine::shownColour(0));
    return st;
}
#endif
