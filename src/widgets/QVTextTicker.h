#ifndef QV_TEXT_TICKER_H
#define QV_TEXT_TICKER_H

#include "QVTicker.h"

class QVFont;

// A ticker of text strings, drawn left-aligned and vertically centred.
class QVTextTicker : public QVTicker {
public:
    QVTextTicker(QVWindow* container, QVRectangle* rect, QVDirection direction, unsigned long interval);
    virtual ~QVTextTicker();

    int drawTickerWnd() override;
    // The font (not owned) and the ARGB colour of the text.
    void setFont(QVFont* font);
    void setFontColor(unsigned long argb);

protected:
    // Read by the steps on the timer thread.
    std::atomic<QVFont*> mFont;
    std::atomic<uint32_t> mFontColor;
};

#endif
