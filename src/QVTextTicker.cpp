/*
 * Clears cell 1 of the ticker's off-screen window and draws the current item there as text, in the
 * set font and colour.
 */
#include "QVTextTicker.h"

#include <string.h>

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

// Returns 6 on every path; with no item in the slot or no font, the cell is left cleared.
int QVTextTicker::drawTickerWnd() {
    QVRectangle cell = cellRect(1);
    mTickerWnd.clear(&cell, 0, 0);
    // A copy, so that the slot may change while the text is drawn.
    char text[1024];
    {
        std::lock_guard<std::mutex> lock(mItemMutex);
        uint32_t next = mNextNum;
        if (!mItems || next >= mMaxItem || !mItems[next]) return 6;
        strcpy(text, (char const*)mItems[next]);
    }
    // Read once, so that the check and the drawing use the same font.
    QVFont* font = mFont;
    if (!font) return 6;
    mTickerWnd.setFont(font);
    mTickerWnd.setColor(mFontColor.load());
    // The text sits half the ticker's height below the cell's top: 20 pixels down for a ticker 40
    // high.
    mTickerWnd.drawString(cell.x, cell.y + (int)(mRectangle.h / 2), text, QV_ALIGN_LEFT, 0);
    return 6;
}
