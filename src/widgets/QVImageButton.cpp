/*
 * Image button holding its own copy of a BtnImageFile plus two optional title positions. The
 * setters only store values. draw renders the normal or focused picture into mFile.rect, sets the
 * font and title colour, and draws the title at the set position or, when none is set, at a
 * default place. The position setters convert screen or container coordinates into the button's
 * own coordinates before storing them.
 */
#include "QVImageButton.h"

#include <string.h>

#include "QVGfxLock.h"
#include "QVWidgetUtil.h"

namespace {

const uint32_t kFreshButtonColour = 0xFFFFF000;
// Used for titles placed at an explicit position; default places are centred on both axes.
const QVAlign kCentreTop = (QVAlign)(QV_ALIGN_CENTER | QV_ALIGN_TOP);

} // namespace

QVImageButton::QVImageButton(QVWindow* container, QVRectangle* rect, unsigned char absolute)
    : QVComponent(container, rect, absolute)
{
    QVGfxLock gfxLock;
    QVWindow::setName("QVImageButton");
    memset(&mFile, 0, sizeof mFile);
    mTextX = mTextY = mFocusTextX = mFocusTextY = 0;
}

QVImageButton::~QVImageButton() {}

void QVImageButton::setBtnImageFile(BtnImageFile* file)
{
    QVGfxLock gfxLock;
    if (!file)
        return;
    // The whole record is copied, including the font pointer, which stays owned by the caller.
    mFile = *file;
    // The names and the title are read as strings: each ends in its field.
    mFile.image[sizeof mFile.image - 1] = '\0';
    mFile.focusImage[sizeof mFile.focusImage - 1] = '\0';
    mFile.title[sizeof mFile.title - 1] = '\0';
    // The rectangle places and sizes the button; a later setPosition zeroes its x and y.
    setRectangle(&mFile.rect, 0);
    resize(mFile.rect.w, mFile.rect.h);
    clearAll(kFreshButtonColour);
}

void QVImageButton::setFocused(unsigned char focused)
{
    QVGfxLock gfxLock;
    mFile.focused = focused;
}

void QVImageButton::setTitle(char* title)
{
    QVGfxLock gfxLock;
    if (title)
        QVcopyTerminated(mFile.title, title, sizeof mFile.title);
}

void QVImageButton::setFont(QVFont* font)
{
    QVGfxLock gfxLock;
    mFile.font = font;
}

void QVImageButton::setPosition(long x, long y, unsigned char absolute)
{
    QVGfxLock gfxLock;
    // The button itself moves, so the picture's place resets to the button's corner.
    mFile.rect.x = 0;
    mFile.rect.y = 0;
    // Screen coordinates become container coordinates by subtracting the container's on-screen
    // origin: with the container at 100,50, absolute x 130 and y 70 move the button to 30,20.
    if (absolute == 1 && mContainer) {
        QVRectangle c = mContainer->getCurRect(1);
        x -= c.x;
        y -= c.y;
    }
    moveTo(x, y);
}

void QVImageButton::setTextContainerPos(long x, long y)
{
    QVGfxLock gfxLock;
    QVRectangle me = getCurRect(0);
    // Container coordinates minus the button's own position: with the button at 40,10, x 60 and y
    // 25 give 20,15.
    placeText(&mTextX, &mTextY, x - me.x, y - me.y, 0);
}

void QVImageButton::setFocusTextContainerPos(long x, long y)
{
    QVGfxLock gfxLock;
    QVRectangle me = getCurRect(0);
    placeText(&mFocusTextX, &mFocusTextY, x - me.x, y - me.y, 0);
}

void QVImageButton::setFocusTextContainerPos(long x)
{
    QVGfxLock gfxLock;
    // Only the x coordinate; it is used when no focused position is set.
    mFile.focusTitleX = (int32_t)(x - getCurRect(0).x);
}

void QVImageButton::placeText(int32_t* tx, int32_t* ty, long x, long y, unsigned char absolute)
{
    QVGfxLock gfxLock;
    if (absolute == 1) {
        QVRectangle me = getCurRect(1);
        x -= me.x;
        y -= me.y;
    }
    *tx = (int32_t)x;
    *ty = (int32_t)y;
}

void QVImageButton::setTextPos(long x, long y, unsigned char absolute)
{
    QVGfxLock gfxLock;
    placeText(&mTextX, &mTextY, x, y, absolute);
}

void QVImageButton::setFocusTextPos(long x, long y, unsigned char absolute)
{
    QVGfxLock gfxLock;
    placeText(&mFocusTextX, &mFocusTextY, x, y, absolute);
}

void QVImageButton::setFocusTextPosX(long x, unsigned char absolute)
{
    QVGfxLock gfxLock;
    if (absolute == 1)
        x -= getCurRect(1).x;
    mFile.focusTitleX = (int32_t)x;
}

int QVImageButton::setData(void* data)
{
    QVGfxLock gfxLock;
    // The data is not stored.
    return data ? 6 : 9;
}

void* QVImageButton::getData()
{
    QVGfxLock gfxLock;
    // Writing through this pointer changes the button's state without drawing.
    return &mFile;
}

int QVImageButton::draw()
{
    QVGfxLock gfxLock;
    const bool focused = mFile.focused == 1;
    const char* name = focused ? mFile.focusImage : mFile.image;
    // A name that resolves to no file still goes to the provider, which
    // reports it; the button then keeps its old pixels.
    char path[sizeof mFile.image];
    QVresolvePicture(name, path, sizeof path);
    QVrenderPicture(this, path, &mFile.rect);

    QVWindow::setFont(mFile.font);
    setColor(focused ? mFile.focusColor : mFile.color);
    // Font and colour are set even when there is no title.
    if (!mFile.title[0])
        return 6;

    // With a 120 by 40 rectangle, the default unfocused title is centred at 60,20, and the focused
    // one at focusTitleX,20.
    const int halfW = (int)(mFile.rect.w / 2), halfH = (int)(mFile.rect.h / 2);
    if (!focused) {
        // A position is used only when both coordinates are non-zero, so a title set at x 0 falls
        // back to the default place.
        if (mTextX != 0 && mTextY != 0)
            QVWindow::drawString(mTextX, mTextY, mFile.title, kCentreTop, 0);
        else
            QVWindow::drawString(halfW, halfH, mFile.title, QV_ALIGN_CENTER, 0);
    } else {
        if (mFocusTextX != 0 && mFocusTextY != 0)
            QVWindow::drawString(mFocusTextX, mFocusTextY, mFile.title, kCentreTop, 0);
        else
            QVWindow::drawString(mFile.focusTitleX, halfH, mFile.title, QV_ALIGN_CENTER, 0);
    }
    return 6;
}
