#include "QVComponent.h"

#include <string.h>

#include <mutex>

#include "QVGfxLock.h"
#include "QVSemHold.h"

namespace {

// Guards every component's rectangle (set by one thread, such as a ticker
// container placing its child, while a ticker's step reads it on the timer
// thread). Held only for a copy, with nothing taken inside it.
std::mutex& rectangleMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

}  // namespace

QVComponent::QVComponent(QVWindow* container, QVRectangle const* rect, unsigned char abs)
    : QVWindow(nullptr, 0, 0, 0, 0, 0, 0), mContainer(container) {
    QVGfxLock gfxLock;
    memset(&mRectangle, 0, sizeof mRectangle);
    QVWindow::setName("QVComponent");
    if (mContainer) mContainer->takeInComponent(this);
    setRectangle(rect, abs);
}

QVComponent::~QVComponent() {
    QVGfxLock gfxLock;
    if (mContainer) {
        if (mContainer->getVisible() && visibleByte()) {
            // Leave the last pixels in the container's buffer. Only the part
            // inside the container is blended: the engine does not clip.
            QVRectangle dst = mCurRect;
            QVRectangle bound = {0, 0, (uint32_t)mContainer->getWidth(),
                                 (uint32_t)mContainer->getHeight()};
            if (calcAbsRectForDraw(&dst, &bound) == 6) {
                QVRectangle src = {dst.x - mCurRect.x, dst.y - mCurRect.y, dst.w, dst.h};
                mContainer->blitStretchOver(this, &src, &dst, 255, 0, 0);
            }
        }
        mContainer->takeOutComponent(this);
    }
}

void QVComponent::containerOrigin(int32_t* x, int32_t* y) {
    QVGfxLock gfxLock;
    *x = 0;
    *y = 0;
    if (mContainer) {
        QVRectangle c = mContainer->getCurRect(1);
        *x = c.x;
        *y = c.y;
    }
}

int QVComponent::setContainer(QVWindow* container) {
    QVGfxLock gfxLock;
    mContainer = container;
    return 6;
}

QVWindow* QVComponent::getContainer() {
    QVGfxLock gfxLock;
    return mContainer;
}

QVRectangle QVComponent::rectangle() {
    QVGfxLock gfxLock;
    std::lock_guard<std::mutex> hold(rectangleMutex());
    return mRectangle;
}

void QVComponent::storeRectangle(QVRectangle const& r) {
    QVGfxLock gfxLock;
    std::lock_guard<std::mutex> hold(rectangleMutex());
    mRectangle = r;
}

int QVComponent::setRectangle(QVRectangle const* rect, unsigned char abs) {
    QVGfxLock gfxLock;
    if (!rect) {
        storeRectangle(QVRectangle{0, 0, 0, 0});
        moveTo(0, 0);
        resize(0, 0);
        return 6;
    }
    QVRectangle r = *rect;
    if (abs == 1) {
        int32_t ox, oy;
        containerOrigin(&ox, &oy);
        r.x -= ox;
        r.y -= oy;
    }
    storeRectangle(r);
    moveTo(r.x, r.y);
    if (visibleByte()) {
        resize(r.w, r.h);
        clearAll(0);
    }
    return 6;
}

void QVComponent::setVisible(unsigned char v) {
    QVGfxLock gfxLock;
    if (v != visibleByte()) {
        if (mContainer) mContainer->setChanged(1);
        if (v == 1) {
            QVRectangle r = rectangle();
            resize(r.w, r.h);
            clearAll(0);
        } else {
            resize(0, 0);
        }
    }
    QVWindow::setVisible(v);
    if (v == 1) draw();
}

unsigned char QVComponent::getVisible() {
    QVGfxLock gfxLock;
    return visibleByte();
}

int QVComponent::drawString(int x, int y, char* text, QVAlign align, QVFont* font,
                            unsigned long colour, unsigned char abs) {
    QVGfxLock gfxLock;
    setFont(font);
    setColor(colour);
    return QVWindow::drawString(x, y, text, align, abs);
}

int QVComponent::setName(char const* name) {
    QVGfxLock gfxLock;
    return QVWindow::setName(name);
}

int QVComponent::flip(QVRectangle const* r, unsigned char abs) {
    QVGfxLock gfxLock;
    // Without a container there is nowhere to show the component.
    if (!mContainer) return 6;
    QVRectangle c;
    {
        // Moved under the semaphore, also while it flips (a ticker container
        // placing its child beside the child's step).
        QVSemHold sem;
        c = mCurRect;
    }
    QVRectangle s = c;
    unsigned char passAbs = 0;
    if (r) {
        s = *r;
        passAbs = abs;
        if (abs != 1) {
            s.x += c.x;
            s.y += c.y;
        }
    }
    mContainer->flip(&s, passAbs);
    return 6;
}

QVRectangle QVComponent::getCurRect(unsigned char abs) {
    QVGfxLock gfxLock;
    QVRectangle r = mCurRect;
    if (abs == 1) {
        int32_t ox, oy;
        containerOrigin(&ox, &oy);
        r.x += ox;
        r.y += oy;
    }
    return r;
}
