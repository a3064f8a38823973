#ifndef QV_ICUSTOM_TICKER_ITEM_H
#define QV_ICUSTOM_TICKER_ITEM_H

#include "QVGfx.h"

class QVWindow;

// An item of a QVCustomTicker that the application draws itself: into the
// given rectangle of the ticker's off-screen window, for item number index.
class QVICustomTickerItem {
public:
    virtual ~QVICustomTickerItem() {}
    virtual void drawItem(QVWindow* window, QVRectangle rect, long index) = 0;
};

#endif
