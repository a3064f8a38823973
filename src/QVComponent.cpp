#include "QVComponent.h"

#include <string.h>

QVComponent::QVComponent(QVWindow* container, QVRectangle const* rect, unsigned char abs)
    : QVWindow(nullptr, 0, 0, 0, 0, 0, 0), mContainer(container) {
    memset(&mRectangle, 0, sizeof mRectangle);
    QVWindow::setName("QVComponent");
    if (mContainer) mContainer->takeInComponent(this);
    setRectangle(rect, abs);
}

QVComponent::~QVComponent() {
    if (mContainer) {
        if (mContainer->getVisible() && mVisible) {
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
    *x = 0;
    *y = 0;
    if (mContainer) {
        QVRectangle c = mContainer->getCurRect(1);
        *x = c.x;
        *y = c.y;
    }
}

int QVComponent::setContainer(QVWindow* container) {
    mContainer = container;
    return 6;
}

QVWindow* QVComponent::getContainer() { return mContainer; }

int QVComponent::setRectangle(QVRectangle const* rect, unsigned char abs) {
    if (!rect) {
        memset(&mRectangle, 0, sizeof mRectangle);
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
    mRectangle = r;
    moveTo(r.x, r.y);
    if (mVisible) {
        resize(r.w, r.h);
        clearAll(0);
    }
    return 6;
}

void QVComponent::setVisible(unsigned char v) {
    if (v != mVisible) {
        if (mContainer) mContainer->setChanged(1);
        if (v == 1) {
            resize(mRectangle.w, mRectangle.h);
            clearAll(0);
        } else {
            resize(0, 0);
        }
    }
    QVWindow::setVisible(v);
    if (v == 1) draw();
}

unsigned char QVComponent::getVisible() { return mVisible; }

int QVComponent::drawString(int x, int y, char* text, QVAlign align, QVFont* font,
                            unsigned long colour, unsigned char abs) {
    setFont(font);
    setColor(colour);
    return QVWindow::drawString(x, y, text, align, abs);
}

int QVComponent::setName(char const* name) { return QVWindow::setName(name); }

int QVComponent::flip(QVRectangle const* r, unsigned char abs) {
    // Without a container there is nowhere to show the component.
    if (!mContainer) return 6;
    QVRectangle c = mCurRect;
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
    QVRectangle r = mCurRect;
    if (abs == 1) {
        int32_t ox, oy;
        containerOrigin(&ox, &oy);
        r.x += ox;
        r.y += oy;
    }
    return r;
}
