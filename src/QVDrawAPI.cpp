#include "QVDrawAPI.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <vector>

#include "QVFont.h"
#include "QVGfxLock.h"
#include "QVGfxState.h"
#include "QVImageProvider.h"
#include "QVLog.h"
#include "QVSemHold.h"
#include "QVWindow.h"

namespace {

// Text is placed with x the left edge and y the top.
const QVAlign kTopLeft = (QVAlign)(QV_ALIGN_TOP | 1);

// Font encodings the create call selects by type.
const unsigned long kEncodingWide = 0;
const unsigned long kEncodingUtf8 = 1;
const unsigned long kEncodingEucKr = 101;

// One line for a call that was handed nothing to work on.
#define REFUSE_NULL(what, result)                                   \
    do {                                                            \
        QVLOG("LIBQVGFX : %s with NULL %s\n", __func__, what);      \
        return result;                                              \
    } while (0)

// A call holds the graphics lock from its first look at a handle's object
// to its end: QVGfxExit on another thread takes the objects away (and
// deletes them) under that lock, so the call finds its object whole or
// gone, never deleted under it.
#define QV_HOLD_NAME2(line) gfxHold##line
#define QV_HOLD_NAME(line) QV_HOLD_NAME2(line)
#define HOLD_GFX() QVGfxLock QV_HOLD_NAME(__LINE__)

#define WINDOW_OF(data, result)                                     \
    HOLD_GFX();                                                     \
    if (!(data) || !(data)->window) REFUSE_NULL("draw data", result)

#define IMAGE_OF(handle, result)                                    \
    HOLD_GFX();                                                     \
    if (!(handle) || !(handle)->image) REFUSE_NULL("image", result)

// In a process that shares its memory with the process that started the
// graphics (cloned with it), every handle is that process's and is left as
// it is: not changed, not destroyed.
bool startersHandle() {
    return qvgfx::sharedWithStarter() && qvgfx::startedElsewhere(QVgetGfxObject());
}

#define FONT_OF(handle, result)                                     \
    HOLD_GFX();                                                     \
    if (!(handle) || !(handle)->font) REFUSE_NULL("font", result);  \
    if (startersHandle()) return result

// A private copy of text in the font's encoding; free it with free().
char* copyText(QVFont* font, char const* text) {
    if (font->getEncoding() == kEncodingWide)
        return (char*)QVString::wcsdup((unsigned short const*)text);
    return strdup(text);
}

// use's result on a private copy of text, fail when no copy could be made.
template <class Use>
int withCopy(QVFont* font, char const* text, int fail, Use use) {
    char* copy = copyText(font, text);
    if (!copy) return fail;
    int result = use(copy);
    free(copy);
    return result;
}

int textLength(QVFont* font, char const* text) {
    size_t n = font->getEncoding() == kEncodingWide
                   ? QVString::wcslen((unsigned short const*)text)
                   : strlen(text);
    return n > (size_t)INT32_MAX ? INT32_MAX : (int)n;
}

int blitWith(int (QVWindow::*op)(QVWindow*, QVRectangle const*, QVRectangle const*,
                                 unsigned char, unsigned char, unsigned char),
             QVAPIDrawData* src, QVRectangle const& s, QVAPIDrawData* dst,
             QVRectangle const& d, uint8_t alpha) {
    // The window refuses rectangles that leave either window before it sends
    // anything to the engine.
    return (dst->window->*op)(src->window, &s, &d, alpha, 0, 0);
}

// The handles made and not yet destroyed. Their objects live in this
// start's chip memory, font engine and window manager, which QVGfxExit takes
// down: it takes the objects away first, so that a handle destroyed after
// it (the order many programs use) frees only itself. An object leaves its
// handle under the lock, to QVGfxExit or to the destroy call, never to both,
// also when another thread destroys handles while QVGfxExit runs.
struct LiveHandles {
    std::mutex lock;
    std::set<QVAPIDrawData*> drawData;
    std::set<QVAPIFont*> fonts;
    std::set<QVAPIImage*> images;
};

LiveHandles& live() {
    static LiveHandles* handles = new LiveHandles;  // outlives every static destructor
    return *handles;
}

template <class Handle>
void remember(std::set<Handle*>& set, Handle* handle) {
    std::lock_guard<std::mutex> hold(live().lock);
    set.insert(handle);
}

// The handle's object, which the caller deletes; NULL once QVGfxExit took it.
template <class Handle, class Object>
Object* takeObject(std::set<Handle*>& set, Handle* handle, Object* Handle::*object) {
    std::lock_guard<std::mutex> hold(live().lock);
    set.erase(handle);
    Object* taken = handle->*object;
    handle->*object = nullptr;
    return taken;
}

template <class Handle, class Object>
std::vector<Object*> takeObjects(std::set<Handle*>& set, Object* Handle::*object) {
    std::vector<Object*> taken;
    for (Handle* handle : set) {
        taken.push_back(handle->*object);
        handle->*object = nullptr;
    }
    set.clear();
    return taken;
}

}  // namespace

void qvgfx::rememberDrawData(QVAPIDrawData* data) { remember(live().drawData, data); }

void qvgfx::takeAwayHandles() {
    std::vector<QVWindow*> windows;
    std::vector<QVFont*> fonts;
    std::vector<QVImageProvider*> images;
    {
        std::lock_guard<std::mutex> hold(live().lock);
        windows = takeObjects(live().drawData, &QVAPIDrawData::window);
        fonts = takeObjects(live().fonts, &QVAPIFont::font);
        images = takeObjects(live().images, &QVAPIImage::image);
    }
    // Deleted outside the lock: deleting a window takes the graphics
    // semaphore, and a thread holding it may be making or destroying a handle.
    for (QVWindow* w : windows) delete w;
    for (QVFont* f : fonts) delete f;
    for (QVImageProvider* i : images) delete i;
}

// ---------------------------------------------------------------- draw data

void QVAPIdestroyDrawData(QVAPIDrawData* data) {
    if (!data) REFUSE_NULL("draw data", );
    if (startersHandle()) return;
    delete takeObject(live().drawData, data, &QVAPIDrawData::window);
    free(data);
}

void QVAPIsetVisible(QVAPIDrawData* data, int visible) {
    WINDOW_OF(data, );
    data->window->setVisible((unsigned char)visible);
}

void* QVAPIlockRUAMemory(QVAPIDrawData* data) {
    WINDOW_OF(data, nullptr);
    data->window->setChanged(1);
    return data->window->lockRUAMemory();
}

void QVAPIunlockRUAMemory(QVAPIDrawData* data) {
    WINDOW_OF(data, );
    data->window->setChanged(1);
    data->window->unlockRUAMemory();
}

void QVAPIupdateOsd(QVAPIDrawData* data) {
    WINDOW_OF(data, );
    if (data->flag == 0) return;
    data->window->setChanged(1);
    data->window->updateOsd();
}

int QVAPIupdateOsdRect(QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    WINDOW_OF(data, 9);
    if (data->flag == 0) return 0;
    data->window->setChanged(1);
    QVRectangle r = {x, y, w, h};
    return data->window->flip(&r, 0);
}

int QVAPIdrawOnOsd(QVAPIDrawData* data) {
    WINDOW_OF(data, 9);
    if (data->flag == 1) return 1;
    data->window->setChanged(1);
    return data->window->flip(nullptr, 0);
}

int QVAPIdrawOnOsdRect(QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    WINDOW_OF(data, 9);
    if (data->flag == 1) return 1;
    data->window->setChanged(1);
    QVRectangle r = {x, y, w, h};
    return data->window->flip(&r, 0);
}

// ---------------------------------------------------------------- fill and blit

int QVAPIfillRectangle(QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w, uint32_t h,
                       uint32_t colour) {
    WINDOW_OF(data, 9);
    data->window->setColor((unsigned long)colour);
    return data->window->fillRectangle(x, y, w, h, 0);
}

int QVAPIfillRectangleOver(QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w, uint32_t h,
                           uint32_t colour) {
    WINDOW_OF(data, 9);
    data->window->setColor((unsigned long)colour);
    return data->window->fillRectangleOver(x, y, w, h, 0);
}

int QVAPIblit(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t w, uint32_t h,
              QVAPIDrawData* dst, int32_t dx, int32_t dy) {
    WINDOW_OF(src, 9);
    WINDOW_OF(dst, 9);
    return blitWith(&QVWindow::blitStretch, src, {sx, sy, w, h}, dst, {dx, dy, w, h}, 255);
}

int QVAPIblitGtA0(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t w, uint32_t h,
                  QVAPIDrawData* dst, int32_t dx, int32_t dy) {
    WINDOW_OF(src, 9);
    WINDOW_OF(dst, 9);
    return blitWith(&QVWindow::blitStretchGtA0, src, {sx, sy, w, h}, dst, {dx, dy, w, h}, 255);
}

int QVAPIblitOver(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t w, uint32_t h,
                  QVAPIDrawData* dst, int32_t dx, int32_t dy, uint8_t alpha) {
    WINDOW_OF(src, 9);
    WINDOW_OF(dst, 9);
    return blitWith(&QVWindow::blitStretchOver, src, {sx, sy, w, h}, dst, {dx, dy, w, h}, alpha);
}

int QVAPIstretchBlit(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t sw, uint32_t sh,
                     QVAPIDrawData* dst, int32_t dx, int32_t dy, uint32_t dw, uint32_t dh) {
    WINDOW_OF(src, 9);
    WINDOW_OF(dst, 9);
    return blitWith(&QVWindow::blitStretch, src, {sx, sy, sw, sh}, dst, {dx, dy, dw, dh}, 255);
}

int QVAPIstretchBlitGtA0(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t sw, uint32_t sh,
                         QVAPIDrawData* dst, int32_t dx, int32_t dy, uint32_t dw, uint32_t dh) {
    WINDOW_OF(src, 9);
    WINDOW_OF(dst, 9);
    return blitWith(&QVWindow::blitStretchGtA0, src, {sx, sy, sw, sh}, dst, {dx, dy, dw, dh},
                    255);
}

int QVAPIstretchBlitOver(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t sw, uint32_t sh,
                         QVAPIDrawData* dst, int32_t dx, int32_t dy, uint32_t dw, uint32_t dh,
                         uint8_t alpha) {
    WINDOW_OF(src, 9);
    WINDOW_OF(dst, 9);
    return blitWith(&QVWindow::blitStretchOver, src, {sx, sy, sw, sh}, dst, {dx, dy, dw, dh},
                    alpha);
}

// ---------------------------------------------------------------- copies

int QVAPIcalcRectangle(QVRectangle const* bounds1, QVRectangle* rect1, QVRectangle const* bounds2,
                       QVRectangle* rect2) {
    QVRectangle b1 = {0, 0, bounds1->w, bounds1->h};
    if (QVWindow::calcRelRectForDraw(rect1, &b1) != 6) {
        QVLOG("LIBQVGFX : invalid rectangle\n");
        return 9;
    }
    QVRectangle b2 = {0, 0, bounds2->w, bounds2->h};
    if (QVWindow::calcRelRectForDraw(rect2, &b2) != 6) {
        QVLOG("LIBQVGFX : invalid rectangle\n");
        return 9;
    }
    if (rect1->w > rect2->w)
        rect1->w = rect2->w;
    else
        rect2->w = rect1->w;
    if (rect1->h > rect2->h)
        rect1->h = rect2->h;
    else
        rect2->h = rect1->h;
    return 6;
}

namespace {

// Moves the clipped rectangle between a buffer and the window's pixels, one
// row at a time. The window's size and mapping are taken in one hold of the
// graphics semaphore, so no resize can free the pixels under the copy.
int copyRows(QVWindow* window, unsigned char* buffer, uint32_t bufferWidth,
             uint32_t bufferHeight, QVRectangle bufferRect, QVRectangle windowRect,
             bool toWindow) {
    int status = 9;
    {
        QVSemHold sem;
        QVRectangle bounds = window->getCurRect(0);
        QVRectangle bufferBounds = {0, 0, bufferWidth, bufferHeight};
        int clipped = toWindow
                          ? QVAPIcalcRectangle(&bufferBounds, &bufferRect, &bounds, &windowRect)
                          : QVAPIcalcRectangle(&bounds, &windowRect, &bufferBounds, &bufferRect);
        if (clipped != 6) {
            QVLOG("LIBQVGFX : invalid Rectangle\n");
            return 9;
        }
        unsigned char* map = (unsigned char*)window->lockRUAMemoryHeld();
        if (map) {
            const size_t bpp = (size_t)BYTES_PER_PIXEL;
            const size_t rowBytes = bpp * bufferRect.w;
            for (uint32_t row = 0; row < bufferRect.h; row++) {
                unsigned char* b = buffer + bpp * ((size_t)bufferWidth * (size_t)(bufferRect.y + row) +
                                                  (size_t)bufferRect.x);
                unsigned char* w = map + bpp * ((size_t)bounds.w * (size_t)(windowRect.y + row) +
                                                (size_t)windowRect.x);
                if (toWindow)
                    memcpy(w, b, rowBytes);
                else
                    memcpy(b, w, rowBytes);
            }
            window->unlockRUAMemoryHeld();
            status = 6;
        }
    }
    if (status == 6) window->setChanged(1);
    return status;
}

}  // namespace

int QVAPIcopyToRua(void const* buffer, uint32_t bufferWidth, uint32_t bufferHeight, int32_t sx,
                   int32_t sy, uint32_t w, uint32_t h, QVAPIDrawData* dst, int32_t dx,
                   int32_t dy) {
    WINDOW_OF(dst, 9);
    if (!buffer) REFUSE_NULL("buffer", 9);
    return copyRows(dst->window, (unsigned char*)buffer, bufferWidth, bufferHeight,
                    {sx, sy, w, h}, {dx, dy, w, h}, true);
}

int QVAPIcopyFromRua(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t w, uint32_t h,
                     void* buffer, uint32_t bufferWidth, uint32_t bufferHeight, int32_t dx,
                     int32_t dy) {
    WINDOW_OF(src, 9);
    if (!buffer) REFUSE_NULL("buffer", 9);
    return copyRows(src->window, (unsigned char*)buffer, bufferWidth, bufferHeight,
                    {dx, dy, w, h}, {sx, sy, w, h}, false);
}

// ---------------------------------------------------------------- fonts

int QVAPIcreateFont(char const* name, int type, unsigned long attribute, unsigned long size,
                    QVAPIFont** out) {
    if (!out) REFUSE_NULL("out", 9);
    *out = nullptr;
    // A font of the graphics of the process this one was forked or cloned
    // from could draw nothing.
    if (qvgfx::startedElsewhere(QVgetGfxObject())) return 9;
    QVAPIFont* handle = (QVAPIFont*)calloc(1, sizeof *handle);
    *out = handle;
    if (!handle) return 9;
    handle->font = new QVFont(size, name);
    remember(live().fonts, handle);
    switch (type) {
    case 1:
        handle->font->setEncoding(kEncodingUtf8);
        break;
    case 2:
        handle->font->setEncoding(kEncodingWide);
        break;
    default:
        handle->font->setEncoding(kEncodingEucKr);
        break;
    }
    handle->font->setAttribute(attribute);
    return 6;
}

int QVAPIdestroyFont(QVAPIFont* font) {
    if (!font) REFUSE_NULL("font", 9);
    if (startersHandle()) return 9;
    delete takeObject(live().fonts, font, &QVAPIFont::font);
    free(font);
    return 6;
}

void QVAPIsetFontSize(QVAPIFont* font, unsigned long size) {
    FONT_OF(font, );
    font->font->setSize(size);
}

int QVAPIgetStringLength(QVAPIFont* font, char const* text) {
    FONT_OF(font, 0);
    if (!text) REFUSE_NULL("text", 0);
    return withCopy(font->font, text, 0, [&](char* copy) {
        return font->font->getStringWidth(copy, textLength(font->font, copy));
    });
}

int QVAPIgetStringWidth(QVAPIFont* font, char const* text) {
    // Refused here, so that the line names the call the application made.
    FONT_OF(font, 0);
    if (!text) REFUSE_NULL("text", 0);
    return QVAPIgetStringLength(font, text);
}

int QVAPIgetStringHeight(QVAPIFont* font, char const* text) {
    FONT_OF(font, 0);
    return font->font->getStringHeight(text, 0);
}

int QVAPIgetExtraFontInfo(QVAPIFont* font, int32_t info[6]) {
    FONT_OF(font, 0);
    if (!info) REFUSE_NULL("info", 0);
    QVFontExtraInfo e = font->font->getExtraInfo();
    int32_t const values[6] = {e.ascent, e.descent, e.lineGap, e.maxXExtent, e.ascent2, e.descent2};
    memcpy(info, values, sizeof values);
    return e.ascent;
}

int QVAPIdrawString(QVAPIFont* font, QVAPIDrawData* data, int32_t x, int32_t y, char const* text,
                    uint32_t colour) {
    FONT_OF(font, 9);
    WINDOW_OF(data, 9);
    if (!text) REFUSE_NULL("text", 9);
    // The window keeps the font and the colour for its later drawings.
    data->window->setFont(font->font);
    data->window->setColor((unsigned long)colour);
    return withCopy(font->font, text, 9, [&](char* copy) {
        return data->window->drawString(x, y, copy, kTopLeft, 0);
    });
}

int QVAPIdrawStringEx(QVAPIFont* font, QVAPIDrawData* data, int32_t x, int32_t y,
                      char const* text, uint32_t colour, long size, long attribute,
                      long attrValue, long clipX0, long clipY0, long clipX1, long clipY1) {
    FONT_OF(font, 9);
    WINDOW_OF(data, 9);
    if (!text) REFUSE_NULL("text", 9);
    data->window->setFont(font->font);
    data->window->setColor((unsigned long)colour);
    return withCopy(font->font, text, 9, [&](char* copy) {
        return data->window->drawStringEx(x, y, copy, kTopLeft, size, attribute, attrValue,
                                          clipX0, clipY0, clipX1, clipY1, 0);
    });
}

int QVAPIdrawStringToMem(QVAPIFont* font, unsigned char* buffer, unsigned long bufferWidth,
                         unsigned long bufferHeight, long x, long y, char const* text,
                         uint32_t colour) {
    FONT_OF(font, 9);
    if (!text) REFUSE_NULL("text", 9);
    return withCopy(font->font, text, 9, [&](char* copy) {
        font->font->drawString(buffer, bufferWidth, bufferHeight, x, y, copy, colour, kTopLeft);
        return 6;
    });
}

int QVAPIdrawStringToMemEx(QVAPIFont* font, unsigned char* buffer, unsigned long bufferWidth,
                           unsigned long bufferHeight, long x, long y, char const* text,
                           uint32_t colour, long size, long attribute, long attrValue,
                           long clipX0, long clipY0, long clipX1, long clipY1) {
    FONT_OF(font, 9);
    if (!text) REFUSE_NULL("text", 9);
    return withCopy(font->font, text, 9, [&](char* copy) {
        font->font->drawStringEx(buffer, bufferWidth, bufferHeight, x, y, copy, colour, kTopLeft,
                                 size, attribute, attrValue, clipX0, clipY0, clipX1, clipY1);
        return 6;
    });
}

// ---------------------------------------------------------------- pictures

int QVAPIcreateImage(char const* file, QVAPIImage** out) {
    if (!out) REFUSE_NULL("out", 9);
    QVAPIImage* handle = (QVAPIImage*)calloc(1, sizeof *handle);
    *out = handle;
    if (!handle) return 9;
    handle->image = new QVImageProvider(file);
    remember(live().images, handle);
    return 6;
}

int QVAPIdestroyImage(QVAPIImage* image) {
    if (!image) REFUSE_NULL("image", 9);
    delete takeObject(live().images, image, &QVAPIImage::image);
    free(image);
    return 6;
}

int QVAPIsetImageFile(QVAPIImage* image, char const* file) {
    IMAGE_OF(image, 9);
    image->image->setFilename(file);
    return 6;
}

// ---------------------------------------------------------------- strings

size_t QVString::wcslen(unsigned short const* s) {
    size_t n = 0;
    while (s[n] != 0) n++;
    return n;
}

unsigned short* QVString::wcsdup(unsigned short const* s) {
    size_t n = wcslen(s) + 1;
    unsigned short* copy = (unsigned short*)malloc(n * sizeof *copy);
    if (copy) memcpy(copy, s, n * sizeof *copy);
    return copy;
}

// Through unsigned char: a byte of EUC-KR text at 0x80 or above is no
// character of the default locale and stays as it is.
void QVString::strToLower(char* s) {
    for (; s && *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c < 0x80) *s = (char)tolower(c);
    }
}

void QVString::strToUpper(char* s) {
    for (; s && *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c < 0x80) *s = (char)toupper(c);
    }
}

#ifndef QVGFX_CLIENT
// ---------------------------------------------------------------- display owner
//
// The calls below act on the display owner's own window manager, fonts and
// picture decoding; a client library has its own versions of them.

int QVAPIcreateDrawData(QVAPIDrawData** out, int32_t x, int32_t y, uint32_t w, uint32_t h,
                        uint8_t flag) {
    if (!out) REFUSE_NULL("out", 9);
    QVAPIDrawData* data = (QVAPIDrawData*)calloc(1, sizeof *data);
    if (!data) {
        *out = nullptr;
        return 9;
    }
    data->window = new QVWindow("Server's QVAPIDrawData", x, y, w, h, flag, 0);
    // Pixels asked for and not had (too large, chip memory used up): every
    // drawing would fail, so the handle is refused now, not at first use.
    if (w != 0 && h != 0 && data->window->getMemKey() == 0) {
        delete data->window;
        free(data);
        *out = nullptr;
        return 9;
    }
    data->window->lowerToBottom();
    data->flag = flag;
    qvgfx::rememberDrawData(data);
    *out = data;
    return 6;
}

int QVAPIlowerToBottom(QVAPIDrawData* data) {
    WINDOW_OF(data, 9);
    return data->window->lowerToBottom();
}

int QVAPIraiseToTop(QVAPIDrawData* data) {
    WINDOW_OF(data, 9);
    return data->window->raiseToTop();
}

int QVAPIloadCustomFont(char const*) { return 6; }

int QVAPIunloadCustomFont(char const*) { return 6; }

int QVAPIrenderImage(QVAPIImage* image, QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w,
                     uint32_t h) {
    IMAGE_OF(image, 9);
    WINDOW_OF(data, 9);
    image->image->setIsUseImgCache(0);
    // Without the cache a drawing whose file is missing fails without a
    // word: the call names the file, as a client's does.
    const char* file = image->image->getFilename();
    struct stat st;
    if (stat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        QVLOG("image file %s not exist", file);
        return 9;
    }
    QVRectangle r = {x, y, w, h};
    return image->image->renderTo(data->window, &r, 0);
}

int QVAPIreset() { return 6; }
#endif
