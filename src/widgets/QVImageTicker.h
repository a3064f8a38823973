#ifndef QV_IMAGE_TICKER_H
#define QV_IMAGE_TICKER_H

#include "QVTicker.h"

// A ticker of picture files, each stretched over the ticker.
class QVImageTicker : public QVTicker {
public:
    QVImageTicker(QVWindow* container, QVRectangle const* rect, QVDirection direction,
                  unsigned long interval);
    virtual ~QVImageTicker();

    int drawTickerWnd() override;
};

#endif
