/*
 * Ticker of picture files: each step takes the next item's text as a file name, clears the cell
 * and stretches the picture over it with the image cache turned off.
 */
#include "QVImageTicker.h"

#include "QVGfxLock.h"
#include "QVImageProvider.h"

QVImageTicker::QVImageTicker(QVWindow* container, QVRectangle const* rect, QVDirection direction,
                             unsigned long interval)
    : QVTicker(container, rect, direction, interval, 0) {
    QVGfxLock gfxLock;
    QVComponent::setName("QVImageTicker");
}

QVImageTicker::~QVImageTicker() {
    QVGfxLock gfxLock;
    retire();
}

int QVImageTicker::drawTickerWnd() {
    QVGfxLock gfxLock;
    QVRectangle cell = cellRect(1);
    mTickerWnd.clear(&cell, 0, 0);
    char name[1024];
    // Without a next item's text, the cell stays cleared.
    if (!copyNextText(name)) return 6;
    // Items change as the ticker runs; caching every one would fill the cache.
    QVImageProvider picture(name);
    picture.setIsUseImgCache(0);
    picture.renderTo(&mTickerWnd, &cell, 0);
    return 6;
}
