#include "QVTextTicker.h"

QVTextTicker::QVTextTicker(QVWindow* container, QVRectangle* rect, QVDirection direction,
                           unsigned long interval)
    : QVTicker(container, rect, direction, interval, 0), mFont(nullptr), mFontColor(0xFF000000) {
    QVComponent::setName("QVTextTicker");
}

QVTextTicker::~QVTextTicker() { retire(); }

void QVTextTicker::setFont(QVFont* font) {
    mFont = font;
    mTickerWnd.setFont(font);
}

void QVTextTicker::setFontColor(unsigned long argb) { mFontColor = (uint32_t)argb; }

int QVTextTicker::drawTickerWnd() {
    QVRectangle cell = cellRect(1);
    mTickerWnd.clear(&cell, 0, 0);
    char text[1024];
    QVFont* font = mFont;
    if (!font || !copyNextText(text)) return 6;
    mTickerWnd.setFont(font);
    mTickerWnd.setColor(mFontColor.load());
    mTickerWnd.drawString(cell.x, cell.y + (int)(mRectangle.h / 2), text, QV_ALIGN_LEFT, 0);
    return 6;
}
