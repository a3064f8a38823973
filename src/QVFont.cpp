#include "QVFont.h"

#include <limits.h>
#include <string.h>

#include "QVFontLock.h"
#include "QVGfx.h"
#include "QVGfxLock.h"
#include "QVLog.h"
#include "QVWindow.h"
#include "ztDraw.h"

namespace {

const size_t NAME_CHARS = 128;

// Units before the 0 unit of a 16-bit string.
int unitLength(char const* text)
{
    int n = 0;
    for (;; n++) {
        unsigned char lo = static_cast<unsigned char>(text[2 * n]);
        unsigned char hi = static_cast<unsigned char>(text[2 * n + 1]);
        if (lo == 0 && hi == 0)
            return n;
    }
}

bool embeddedBitmapSize(long size)
{
    return size == 12 || size == 14;
}

// The engine reads the top byte as transparency (0 opaque).
unsigned long invertAlpha(unsigned long argb)
{
    return ((255 - ((argb >> 24) & 0xFF)) << 24) | (argb & 0xFFFFFF);
}

// The fixed-point arithmetic works on magnitudes and puts the sign back.
unsigned long long magnitude(long v, int* sign)
{
    if (v < 0) {
        *sign = -*sign;
        return 0ULL - static_cast<unsigned long long>(v);
    }
    return static_cast<unsigned long long>(v);
}

long withSign(unsigned long long v, int sign)
{
    long r = static_cast<long>(v);
    return sign < 0 ? -r : r;
}

long clampToInt(long v)
{
    return v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v);
}

} // namespace

/* What one of the four drawing operations asks for. */
struct QVFont::DrawCall {
    bool toWindow;
    QVWindow* window;      // window variants
    unsigned char* buffer; // memory variants
    unsigned long w, h;
    long x, y;
    char const* text;
    unsigned long colour;
    QVAlign align;
    bool ex;
    long size, attribute, attrValue;
    long clipX0, clipY0, clipX1, clipY1;
    bool* marked; // set: mark the window changed before giving the hold back
};

QVFont::QVFont(unsigned long size, const char* name)
    : mSizeX(static_cast<uint32_t>(size)), mSizeY(static_cast<uint32_t>(size)), mAttribute(0),
      mAttrValue(0), mEncoding(ZT_ENC_EUCKR), mFont(nullptr), mGfxObject(nullptr)
{
    QVGfxLock gfxLock;
    mGfxObject = QVgetGfxObject();
    char buffer[NAME_CHARS];
    QVfontKey(buffer, name);
    if (mGfxObject)
        mFont = mGfxObject->getFont(buffer, NAME_CHARS);
    buffer[NAME_CHARS - 1] = '\0';
    memcpy(mName, buffer, sizeof mName);
    {
        QVFontLock lock;
        zt_SetEmbeddedBitmap(0);
    }
    QVaddToFontList(this);
}

QVFont::~QVFont()
{
    QVGfxLock gfxLock;
    QVremoveFromFontList(this);
}

void QVFont::endOfStart()
{
    QVGfxLock gfxLock;
    mFont = nullptr;
    mGfxObject = nullptr;
}

ztFont QVFont::getFontObject()
{
    QVGfxLock gfxLock;
    return mFont;
}

void QVFont::setSize(unsigned long size)
{
    QVGfxLock gfxLock;
    mSizeX = static_cast<uint32_t>(size);
    mSizeY = static_cast<uint32_t>(size);
}

unsigned long QVFont::getSize()
{
    QVGfxLock gfxLock;
    return mSizeY;
}

unsigned long QVFont::getEncoding()
{
    QVGfxLock gfxLock;
    return mEncoding;
}

void QVFont::setEncoding(unsigned long encoding)
{
    QVGfxLock gfxLock;
    mEncoding = static_cast<uint32_t>(encoding);
}

unsigned long QVFont::getAttribute()
{
    QVGfxLock gfxLock;
    return mAttribute;
}

void QVFont::setAttribute(unsigned long attribute)
{
    QVGfxLock gfxLock;
    mAttribute = static_cast<uint32_t>(attribute);
}

unsigned long QVFont::getAttrValue()
{
    QVGfxLock gfxLock;
    return mAttrValue;
}

void QVFont::setAttrValue(unsigned long value)
{
    QVGfxLock gfxLock;
    mAttrValue = static_cast<uint32_t>(value);
}

int QVFont::getFontName(char* out, long length)
{
    QVGfxLock gfxLock;
    if (out && length > 0) {
        strncpy(out, mName, static_cast<size_t>(length));
        out[length - 1] = '\0';
    }
    return 6;
}

int QVFont::setFontName(const char* name)
{
    QVGfxLock gfxLock;
    char copy[NAME_CHARS];
    QVfontKey(copy, name);
    if (name && strncmp(copy, mName, NAME_CHARS) == 0)
        return 6;
    memset(mName, 0, sizeof mName);
    QVFontLock lock;
    mFont = mGfxObject ? mGfxObject->getFont(copy, NAME_CHARS) : nullptr;
    copy[NAME_CHARS - 1] = '\0';
    memcpy(mName, copy, sizeof mName);
    return 6;
}

int QVFont::getStringWidth(char const* text, int length)
{
    QVGfxLock gfxLock;
    if (!text || !mFont || (mEncoding != 0 && text[0] == 0))
        return 0;
    QVFontLock lock;
    return zt_GetTextWidth(mFont, static_cast<int>(mSizeX), static_cast<int>(mSizeY), text, length,
                           static_cast<int>(mEncoding), static_cast<int>(mAttribute),
                           static_cast<int>(mAttrValue));
}

int QVFont::getStringHeight(char const* /*text*/, int /*length*/)
{
    QVGfxLock gfxLock;
    // A face without units per EM has no size to scale to.
    if (!mFont || mFont->unitsPerEM == 0)
        return 0;
    uint32_t span = static_cast<uint32_t>(mFont->ascender - mFont->descender) * mSizeY;
    return static_cast<int>(span / mFont->unitsPerEM);
}

int QVFont::makeLimitedString(char* text, int limit, const char* suffix)
{
    QVGfxLock gfxLock;
    return limitString(text, limit, suffix, false);
}

int QVFont::makeLimitedString_utf(char* text, int limit, const char* suffix)
{
    QVGfxLock gfxLock;
    return limitString(text, limit, suffix, true);
}

int QVFont::limitString(char* text, int limit, const char* suffix, bool utf8)
{
    if (!text || limit == 0)
        return 9;
    size_t total = strlen(text);
    int suffixWidth = suffix ? getStringWidth(suffix, static_cast<int>(strlen(suffix))) : 0;
    if (suffixWidth >= limit) {
        bool hadText = text[0] != 0;
        text[0] = '\0';
        if (hadText && suffix)
            strcat(text, suffix);
        return 6;
    }

    size_t at = 0;
    int sum = 0;
    while (sum + suffixWidth < limit) {
        if (at >= total)
            return 6; // the whole text fits
        size_t n = utf8 ? static_cast<size_t>(utf_lenth_get(static_cast<unsigned char>(text[at])))
                        : (static_cast<unsigned char>(text[at]) < 0x81 ? 1 : 2);
        // A sequence cut short by the end of the text is measured as far as
        // it goes: nothing past the terminating 0 is read.
        if (n > total - at)
            n = total - at;
        char one[8] = {0};
        memcpy(one, text + at, n);
        sum += getStringWidth(one, static_cast<int>(n));
        at += n;
    }
    if (at < total) {
        text[at] = '\0';
        if (suffix)
            strcat(text, suffix);
    }
    return 6;
}

int QVFont::drawString(QVWindow* window, unsigned long w, unsigned long h, long x, long y,
                       char const* text, unsigned long colour, QVAlign align)
{
    QVGfxLock gfxLock;
    DrawCall call = {true, window, nullptr, w, h, x, y, text, colour, align, false, 0, 0, 0, 0, 0, 0, 0, nullptr};
    return draw(call);
}

int QVFont::drawString(unsigned char* buffer, unsigned long w, unsigned long h, long x, long y,
                       char const* text, unsigned long colour, QVAlign align)
{
    QVGfxLock gfxLock;
    DrawCall call = {false, nullptr, buffer, w, h, x, y, text, colour, align, false, 0, 0, 0, 0, 0, 0, 0, nullptr};
    return draw(call);
}

int QVFont::drawStringEx(QVWindow* window, unsigned long w, unsigned long h, long x, long y,
                         char const* text, unsigned long colour, QVAlign align, long size,
                         long attribute, long attrValue, long clipX0, long clipY0, long clipX1,
                         long clipY1)
{
    QVGfxLock gfxLock;
    DrawCall call = {true, window, nullptr, w, h, x, y, text, colour, align, true, size, attribute,
                     attrValue, clipX0, clipY0, clipX1, clipY1, nullptr};
    return draw(call);
}

int QVFont::drawStringEx(unsigned char* buffer, unsigned long w, unsigned long h, long x, long y,
                         char const* text, unsigned long colour, QVAlign align, long size,
                         long attribute, long attrValue, long clipX0, long clipY0, long clipX1,
                         long clipY1)
{
    QVGfxLock gfxLock;
    DrawCall call = {false, nullptr, buffer, w, h, x, y, text, colour, align, true, size, attribute,
                     attrValue, clipX0, clipY0, clipX1, clipY1, nullptr};
    return draw(call);
}

int QVFont::drawForWindow(QVWindow* window, unsigned long w, unsigned long h, long x, long y,
                          char const* text, unsigned long colour, QVAlign align, bool ex, long size,
                          long attribute, long attrValue, long clipX0, long clipY0, long clipX1,
                          long clipY1, bool* marked)
{
    QVGfxLock gfxLock;
    *marked = false;
    DrawCall call = {true, window, nullptr, w, h, x, y, text, colour, align, ex, size, attribute,
                     attrValue, clipX0, clipY0, clipX1, clipY1, marked};
    return draw(call);
}

int QVFont::draw(DrawCall const& call)
{
    const bool intoWindow = call.toWindow;
    const bool exIntoMemory = call.ex && !intoWindow;
    char const* text = call.text;
    // The window's own calls mark it changed in the hold that draws: the
    // composition sees the new pixels and the flag together, for one pair
    // of system calls fewer than a hold of its own.
    auto markChanged = [&call] {
        if (call.marked) {
            call.window->setChangedForWm(1);
            *call.marked = true;
        }
    };

    // 1. Arguments.
    if (exIntoMemory) {
        setSize(static_cast<unsigned long>(call.size));
        mAttribute = static_cast<uint32_t>(call.attribute);
        mAttrValue = static_cast<uint32_t>(call.attrValue);
        if (!text || !mFont) {
            QVLOG("LIBQVGFX : string = %p, font = %p", static_cast<const void*>(text),
                  static_cast<void*>(mFont));
            return 9;
        }
        if (!call.buffer)
            return 6;
    } else if (!text || !mFont || (intoWindow ? !call.window : !call.buffer)) {
        const void* dst = intoWindow ? static_cast<const void*>(call.window) : call.buffer;
        QVLOG("LIBQVGFX : string = %p, dst = %p", static_cast<const void*>(text), dst);
        return 9;
    }

    // 2, 3. Empty byte strings draw nothing; 16-bit strings go as they are.
    if (mEncoding != 0 && text[0] == 0)
        return 6;
    int length = mEncoding != 0 ? static_cast<int>(strlen(text)) : unitLength(text);

    // 4. A start past the target; x equal to w passes and is clipped away.
    long x = call.x, y = call.y;
    if (x > static_cast<long>(call.w) || y > static_cast<long>(call.h))
        return 9;
    // The engine's buffer record holds 16-bit sizes: a buffer it cannot
    // describe would be drawn with the wrong row length.
    const int bitsPerPixel = BYTES_PER_PIXEL == 4 ? 32 : 16;
    if (call.w > 0xFFFF || call.w * (bitsPerPixel / 8) > 0xFFFF || call.h > 0xFFFF)
        return 9;
    const unsigned long pitch = call.w * (bitsPerPixel / 8);

    // 5. Sizes 12 and 14 take the face's embedded bitmaps at 32 bits.
    const long size = call.ex ? call.size : static_cast<long>(mSizeY);
    if (BYTES_PER_PIXEL != 2 && embeddedBitmapSize(size)) {
        QVFontLock lock;
        zt_SetEmbeddedBitmap(1);
    }

    // 6. Placement, measured at the font's own size. Only centred and
    // right-aligned strings need their width.
    if (!exIntoMemory) {
        int horizontal = call.align & 7, vertical = call.align & 0x18;
        long width = 0;
        if (horizontal == 2 || horizontal == 4)
            width = static_cast<uint16_t>(getStringWidth(text, length));
        long height = static_cast<uint16_t>(getStringHeight(text, length));
        if (horizontal == 2)
            x -= width / 2;
        else if (horizontal == 4)
            x -= width;
        if (vertical == 16)
            y -= height;
        else if (vertical != 8)
            y -= height / 2;
    }

    // The engine takes int positions: a start further off than that stays
    // off instead of wrapping round into the target.
    x = clampToInt(x);
    y = clampToInt(y);

    // 7. The graphics semaphore, and within the same hold the window's
    // pixels: the buffer is resolved under the hold that writes it, and one
    // hold costs a third of the three the mapping would take on its own.
    QVgfxSendsSemP();
    unsigned char* pixels = call.buffer;
    if (intoWindow) {
        pixels = static_cast<unsigned char*>(call.window->lockRUAMemoryHeld());
        if (!pixels) {
            QVLOG("LIBQVGFX : lockRUAMemory");
            markChanged();
            QVgfxSendsSemV();
            return 9;
        }
    }

    // 8. The target: the whole w x h buffer; the clip never reaches outside it.
    ztTargetBuffer target;
    memset(&target, 0, sizeof target);
    target.kind = 0;
    target.width = static_cast<uint16_t>(call.w);
    target.pitch = static_cast<uint16_t>(pitch);
    target.height = static_cast<uint16_t>(call.h);
    target.bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
    target.pixelFormat = BYTES_PER_PIXEL == 4 ? ZT_PF_ARGB8888 : ZT_PF_RGB565;
    target.pixels = pixels;
    long clipX0 = 0, clipY0 = 0, clipX1 = static_cast<long>(call.w), clipY1 = static_cast<long>(call.h);
    if (call.ex) {
        clipX0 = call.clipX0 > 0 ? call.clipX0 : 0;
        clipY0 = call.clipY0 > 0 ? call.clipY0 : 0;
        clipX1 = call.clipX1 < clipX1 ? call.clipX1 : clipX1;
        clipY1 = call.clipY1 < clipY1 ? call.clipY1 : clipY1;
        if (clipX1 < clipX0)
            clipX1 = clipX0;
        if (clipY1 < clipY0)
            clipY1 = clipY0;
    }
    target.clipX0 = static_cast<int32_t>(clipX0);
    target.clipY0 = static_cast<int32_t>(clipY0);
    target.clipX1 = static_cast<int32_t>(clipX1);
    target.clipY1 = static_cast<int32_t>(clipY1);

    // 9. Colour: the plain window call always inverts the alpha byte; the
    // others keep an RGB565 colour as it is. Sizes 12 and 14 invert too: the
    // engine writes one-bit (embedded) glyphs with alpha 255 - TT like all
    // others, so an ARGB colour passed as it is would draw opaque text with
    // alpha 0, invisible once composed.
    unsigned long colour = call.colour & 0xFFFFFFFFUL;
    bool invert = intoWindow && !call.ex ? true : BYTES_PER_PIXEL != 2;
    if (invert)
        colour = invertAlpha(colour);

    const int sizeX = call.ex ? static_cast<int>(call.size) : static_cast<int>(mSizeX);
    const int sizeY = call.ex ? static_cast<int>(call.size) : static_cast<int>(mSizeY);
    const int attribute = call.ex ? static_cast<int>(call.attribute) : static_cast<int>(mAttribute);
    const int attrValue = call.ex ? static_cast<int>(call.attrValue) : static_cast<int>(mAttrValue);
    {
        QVFontLock lock;
        zt_DrawText(&target, mFont, static_cast<int>(x), static_cast<int>(y), sizeX, sizeY,
                    reinterpret_cast<const unsigned char*>(text), length, static_cast<int>(mEncoding),
                    static_cast<unsigned>(colour), attribute, attrValue, nullptr);
        zt_SetEmbeddedBitmap(0);
    }

    // 10, 11. The engine's own result is not reported.
    if (intoWindow)
        call.window->unlockRUAMemoryHeld();
    markChanged();
    QVgfxSendsSemV();
    return 6;
}

QVFontExtraInfo QVFont::getExtraInfo()
{
    QVGfxLock gfxLock;
    QVFontExtraInfo info = {0, 0, 0, 0, 0, 0};
    if (!mFont || mFont->unitsPerEM == 0)
        return info;
    const long units = static_cast<long>(mFont->unitsPerEM);
    const long xs = DivFix(static_cast<long>(mSizeX) * 64, units);
    const long ys = DivFix(static_cast<long>(mSizeY) * 64, units);
    const long ascender = MulFix(mFont->ascender, ys);
    const long descender = MulFix(mFont->descender, ys);
    const long height = MulFix(mFont->height, ys);
    info.ascent = static_cast<int32_t>((ascender + 63) >> 6);
    info.descent = static_cast<int32_t>(-(descender >> 6));
    info.lineGap = static_cast<int32_t>((((height + 32) & ~63L) - (((ascender + 63) & ~63L) - (descender & ~63L))) >> 6);
    info.maxXExtent = static_cast<int32_t>(((MulFix(mFont->boxRight, xs) + 32) & ~63L) >> 6);
    info.ascent2 = info.ascent;
    info.descent2 = info.descent;
    return info;
}

int utf_lenth_get(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    if (lead < 0xFE)
        return 6;
    return 1;
}

long MulFix(long a, long b)
{
    int sign = 1;
    unsigned long long product = magnitude(a, &sign) * magnitude(b, &sign);
    return withSign((product + 0x8000) >> 16, sign);
}

long DivFix(long a, long b)
{
    int sign = 1;
    unsigned long long ua = magnitude(a, &sign), ub = magnitude(b, &sign);
    unsigned long long q = ub == 0 ? 0x7FFFFFFFULL : ((ua << 16) + (ub >> 1)) / ub;
    return withSign(q, sign);
}
