/*
 * Draws a check box from three byte flags (usable, checked, focused), using pictures whose names
 * are read from the configuration once per process into a table shared by every box under
 * gPictureMutex. The setters go through setFlag, which redraws only when the value changes. draw
 * clears the buffer, picks a picture by the usable and checked flags, lays the focus picture over
 * it when the box is usable and focused, and marks the container changed. Each method takes the
 * graphics lock, including those called from other methods, such as setChecked → setFlag → draw →
 * drawState.
 */
#include "QVCheckbox.h"

#include <string.h>

#include <mutex>

#include "QVGfxLock.h"
#include "QVWidgetUtil.h"

namespace {

// The order of this enum indexes both kKeys and gPictures, and PIC_COUNT sizes both tables.
enum { PIC_FOCUS, PIC_CHECK, PIC_NOCHECK, PIC_DEAD, PIC_DEADCHECK, PIC_COUNT };
const char* const kKeys[PIC_COUNT] = {"Focus", "Check", "NoCheck", "Dead", "DeadCheck"};
const size_t NAME_SIZE = 1024;

// Shared by every check box of the process, read once.
std::mutex gPictureMutex;
bool gPicturesLoaded = false;
char gPictures[PIC_COUNT][NAME_SIZE];

const uint32_t kUncheckedColour = 0xFFFF0000;
const uint32_t kCheckedColour = 0xFF000000;
const uint32_t kDeadColour = 0xFFFFFFFF;
const uint32_t kFocusColour = 0xFF000000;

} // namespace

QVCheckbox::QVCheckbox(QVWindow* container, QVRectangle* rect) : QVComponent(container, rect, 0)
{
    QVGfxLock gfxLock;
    QVWindow::setName("QVCheckbox");
    init();
}

QVCheckbox::~QVCheckbox() {}

int QVCheckbox::init()
{
    QVGfxLock gfxLock;
    mData.usable = 1;
    mData.focused = 0;
    mData.checked = 0;

    // Taken after the graphics lock, which the constructor already holds when it calls init.
    std::lock_guard<std::mutex> guard(gPictureMutex);
    if (gPicturesLoaded)
        return 1;
    // Marked first, so that a configuration that cannot be read is not
    // tried again by every box.
    gPicturesLoaded = true;
    memset(gPictures, 0, sizeof gPictures);
    char path[NAME_SIZE] = {0};
    QVgetConfFile(path);
    // Forces a terminator in case QVgetConfFile filled the whole buffer.
    path[NAME_SIZE - 1] = '\0';
    g_conf_t* conf = g_conf_open(path);
    // The names stay zeroed, and gPicturesLoaded keeps later boxes from reading them again.
    if (!conf)
        return 0;
    for (int i = 0; i < PIC_COUNT; i++)
        QVreadConfString(conf, "QVCheckbox", kKeys[i], gPictures[i], NAME_SIZE);
    g_conf_close(conf);
    return 0;
}

int QVCheckbox::setFlag(uint8_t* flag, unsigned char value)
{
    QVGfxLock gfxLock;
    // An unchanged value returns the flag itself: setChecked(1) on a checked box returns 1 and
    // draws nothing.
    if (*flag == value)
        return *flag;
    *flag = value;
    return draw();
}

int QVCheckbox::setChecked(unsigned char checked)
{
    QVGfxLock gfxLock;
    return setFlag(&mData.checked, checked);
}
int QVCheckbox::setFocused(unsigned char focused)
{
    QVGfxLock gfxLock;
    return setFlag(&mData.focused, focused);
}
int QVCheckbox::setUsable(unsigned char usable)
{
    QVGfxLock gfxLock;
    return setFlag(&mData.usable, usable);
}
unsigned char QVCheckbox::getChecked()
{
    QVGfxLock gfxLock;
    return mData.checked;
}
unsigned char QVCheckbox::getFocused()
{
    QVGfxLock gfxLock;
    return mData.focused;
}
unsigned char QVCheckbox::getUsable()
{
    QVGfxLock gfxLock;
    return mData.usable;
}

int QVCheckbox::setData(void* data)
{
    QVGfxLock gfxLock;
    if (!data)
        return 9;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Byte 0 is focused and byte 1 is checked, in the order of QVCheckboxData; usable is left as
    // it was. draw's result is dropped.
    mData.focused = bytes[0];
    mData.checked = bytes[1];
    draw();
    return 6;
}

void* QVCheckbox::getData()
{
    QVGfxLock gfxLock;
    return &mData;
}

void QVCheckbox::drawState(const char* name, uint32_t missingColour, QVRectangle const* rect)
{
    QVGfxLock gfxLock;
    // Only a name that finds no file shows the colour; a picture that is
    // there but cannot be decoded leaves the box clear.
    char path[NAME_SIZE];
    if (QVresolvePicture(name, path, sizeof path)) {
        QVrenderPicture(this, path, rect);
    } else {
        setColor(missingColour);
        fillRectangle(rect->x, rect->y, rect->w, rect->h, 0);
    }
}

int QVCheckbox::draw()
{
    QVGfxLock gfxLock;
    // A hidden box draws nothing and leaves the container unmarked.
    if (!visibleByte())
        return 6;
    clearAll(0);
    QVRectangle rect = {0, 0, (uint32_t)getWidth(), (uint32_t)getHeight()};
    // Only the value 1 counts as set: usable 2 draws the dead picture, and checked 2 draws the
    // unchecked one.
    if (mData.usable != 1) {
        drawState(gPictures[mData.checked == 1 ? PIC_DEADCHECK : PIC_DEAD], kDeadColour, &rect);
    } else {
        if (mData.checked == 1)
            drawState(gPictures[PIC_CHECK], kCheckedColour, &rect);
        else
            drawState(gPictures[PIC_NOCHECK], kUncheckedColour, &rect);
        // Drawn second, so it lies over the check picture in the same rectangle; a dead box never
        // shows focus.
        if (mData.focused == 1)
            drawState(gPictures[PIC_FOCUS], kFocusColour, &rect);
    }
    if (mContainer)
        mContainer->setChanged(1);
    return 6;
}
