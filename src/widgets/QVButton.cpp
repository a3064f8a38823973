/*
 * A component that keeps a copied text and flag for the application and draws nothing; setData
 * fills the record, and getData hands out its text field.
 */
#include "QVButton.h"

#include <string.h>

#include "QVGfxLock.h"

QVButton::QVButton(QVWindow* container, QVRectangle* rect) : QVComponent(container, rect, 0)
{
    QVGfxLock gfxLock;
    QVWindow::setName("QVButton");
    // The record starts zeroed, so getData gives an empty text before any setData.
    memset(&mData, 0, sizeof mData);
}

QVButton::~QVButton() {}

int QVButton::setData(void* data)
{
    QVGfxLock gfxLock;
    if (!data)
        return 9;
    const QVButtonData* in = static_cast<const QVButtonData*>(data);
    // A fixed-width field: the library never reads it as a string.
    strncpy(mData.text, in->text, sizeof mData.text);
    mData.flag = in->flag;
    return 6;
}

void* QVButton::getData()
{
    QVGfxLock gfxLock;
    return mData.text;
}

int QVButton::draw()
{
    QVGfxLock gfxLock;
    return 6;
}
