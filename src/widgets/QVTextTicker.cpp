#include "QVTextTicker.h"

#include "QVGfxLock.h"

QVTextTicker::QVTextTicker(QVWindow* container, QVRectangle* rect, QVDirection direction,
                           unsigned long interval)
    : QVTicker(container, rect, direction, interval, 0), mFont(nullptr), mFontColor(0xFF000000) {
    QVGfxLock gfxLock;
    QVComponent::setName("QVTextTicker");
    mTickerWnd.setColor(mFontColor.load());
}

QVTextTicker::~QVTextTicker() {
    QVGfxLock gfxLock;
    retire();
}

void QVTextTicker::setFont(QVFont* font) {
    QVGfxLock gfxLock;
    mFont = font;
    mTickerWnd.setFont(font);
}

// The off-screen window takes the font and the colour as they are set:
// set again at each drawing, two steps drawing at once (the timer's and one
// by hand) would change them under each other.
void QVTextTicker::setFontColor(unsigned long argb) {
    QVGfxLock gfxLock;
    mFontColor = (uint32_t)argb;
    mTickerWnd.setColor(argb);
}

int QVTextTicker::drawTickerWnd() {
    QVGfxLock gfxLock;
    QVRectangle cell = cellRect(1);
    mTickerWnd.clear(&cell, 0, 0);
    char text[1024];
    QVFont* font = mFont;
    if (!font || !copyNextText(text)) return 6;
    mTickerWnd.drawString(cell.x, cell.y + (int)(rectangle().h / 2), text, QV_ALIGN_LEFT, 0);
    return 6;
}
