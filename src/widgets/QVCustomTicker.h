#ifndef QV_CUSTOM_TICKER_H
#define QV_CUSTOM_TICKER_H

#include "QVICustomTickerItem.h"
#include "QVTicker.h"

// What a slot of a QVCustomTicker holds.
enum QVCustomTickerItemType { QV_CUSTOM_ITEM_OBJECT = 0, QV_CUSTOM_ITEM_FUNCTION = 1 };

// A ticker whose items the application draws: objects or functions, not owned.
class QVCustomTicker : public QVTicker {
public:
    typedef void (*DrawFunction)(QVWindow*, QVRectangle, long);

    QVCustomTicker(QVWindow* container, QVRectangle const* rect, QVDirection direction,
                   unsigned long interval);
    virtual ~QVCustomTicker();

    int drawTickerWnd() override;
    // Text items mean nothing here.
    void setItem(unsigned long index, char const* text) override;
    // Slot index := an object or a function that draws item index into the given
    // rectangle of the off-screen window; not owned; NULL empties the slot.
    void setItem(unsigned long index, QVICustomTickerItem* item);
    void setItem(unsigned long index, DrawFunction draw);

protected:
    void setItemReal(unsigned long index, void* pointer, QVCustomTickerItemType type);
};

#endif
