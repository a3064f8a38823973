/*
 * Ticker whose slots hold malloc'd records, each pairing a type tag with an application object or
 * drawing function that the ticker does not own. Both useful setItem overloads go through
 * setItemReal, which replaces a slot under mItemMutex. drawTickerWnd clears the cell and copies
 * the record at mNextNum under that mutex. It then runs the application's drawing with the mutex
 * released, inside a StepCallout.
 */
#include "QVCustomTicker.h"

#include <stdlib.h>

#include "QVGfxLock.h"
#include "QVGfxState.h"

namespace {

struct CustomItem {
    uint32_t type;
    void* pointer;
};

}  // namespace

QVCustomTicker::QVCustomTicker(QVWindow* container, QVRectangle const* rect, QVDirection direction,
                               unsigned long interval)
    : QVTicker(container, rect, direction, interval, 0) {
    QVGfxLock gfxLock;
    QVComponent::setName("QVCustomTicker");
}

QVCustomTicker::~QVCustomTicker() {
    QVGfxLock gfxLock;
    retire();
}

// Text items are ignored and the slot keeps what it held.
void QVCustomTicker::setItem(unsigned long, char const*) {}

void QVCustomTicker::setItem(unsigned long index, QVICustomTickerItem* item) {
    QVGfxLock gfxLock;
    setItemReal(index, item, QV_CUSTOM_ITEM_OBJECT);
}

void QVCustomTicker::setItem(unsigned long index, DrawFunction draw) {
    QVGfxLock gfxLock;
    // Stored as void* and cast back by its type tag in drawTickerWnd.
    setItemReal(index, (void*)draw, QV_CUSTOM_ITEM_FUNCTION);
}

void QVCustomTicker::setItemReal(unsigned long index, void* pointer, QVCustomTickerItemType type) {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    if (!mItems || index >= mMaxItem) return;
    // The old record is freed first, so a NULL pointer or a failed malloc leaves the slot empty.
    // An index at or past mMaxItem, or a missing slot array, changes nothing.
    free(mItems[index]);
    mItems[index] = nullptr;
    if (!pointer) return;
    CustomItem* item = (CustomItem*)malloc(sizeof(CustomItem));
    if (!item) return;
    item->type = type;
    item->pointer = pointer;
    mItems[index] = item;
}

int QVCustomTicker::drawTickerWnd() {
    QVGfxLock gfxLock;
    QVRectangle cell = cellRect(1);
    mTickerWnd.clear(&cell, 0, 0);
    // A copy: the application's drawing may change the slots.
    CustomItem item;
    uint32_t next;
    {
        ItemLock lock(mItemMutex);
        next = mNextNum;
        // With no item for this slot, the cell stays cleared.
        if (!mItems || next >= mMaxItem || !mItems[next]) return 6;
        item = *(CustomItem*)mItems[next];
    }
    // The application's code, run as its own threads run: each call it
    // makes takes the graphics lock.
    qvgfx::StepCallout out;
    // The item mutex is already released here, so the application's code can call setItem while it
    // draws.
    if (item.type == QV_CUSTOM_ITEM_FUNCTION)
        ((DrawFunction)item.pointer)(&mTickerWnd, cell, (long)next);
    else
        ((QVICustomTickerItem*)item.pointer)->drawItem(&mTickerWnd, cell, (long)next);
    return 6;
}
