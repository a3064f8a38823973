/*
 * QVFont: what windows, widgets and the drawing interface hold to draw text.
 * A size, a name that resolves to a face of the installed-font table, an
 * encoding (EUC-KR unless set otherwise), and attribute flags with their
 * value. It measures strings, cuts them to a pixel width and draws them into
 * a window's pixels or into a caller's buffer through the font engine.
 *
 * Every QVFont alive is on one process-wide list, so that a font whose face
 * is unloaded or replaced as the default is re-pointed at once.
 *
 * Font names. A font is named by its file name. QVloadFont (and a client's
 * QVAPIloadCustomFont) lower-cases the name's ASCII letters and seeks the
 * file at [Font] DIRECTORY + "/" + that name, nowhere else: the file on disk
 * must be named in lower case (a file named DejaVuSans.ttf loads under no
 * name; link it as dejavusans.ttf), and a name with folders in it is sought
 * below the font directory too, so an absolute path is not found. A missing
 * file is refused with 9 and "LIBQVGFX : failed font file not exist: PATH",
 * PATH the path tried. The same name in another case is the same font, one
 * more load of it. A QVFont loads nothing: its name, lower-cased, takes the
 * font loaded under it, and any other name the default font (a client has
 * none: no face, and drawing returns 9).
 *
 * Colours are ARGB (alpha in the top byte, 0xFF opaque): the font turns them
 * into the engine's 0xTTRRGGBB (ztEngine.h) by inverting the top byte,
 * except for drawStringEx and the buffer calls at 16 bits per pixel, where
 * the word goes to the engine as it is. Sizes 12 and 14 are drawn from the
 * face's embedded bitmaps at 32 bits per pixel. Sizes are pixels. Text is a byte
 * string in the font's encoding, or, for encoding 0, 16-bit units ended by a
 * 0 unit. Status values: 6 done, 9 failed.
 */
#ifndef QV_FONT_H
#define QV_FONT_H

#include <stdint.h>

#include "QVAlign.h"
#include "QVGfxObject.h"
#include "ztEngine.h"

class QVWindow;

/* Pixel metrics of a font at its size; descent is positive below the
 * baseline. The last two repeat ascent and descent. */
struct QVFontExtraInfo {
    int32_t ascent;
    int32_t descent;
    int32_t lineGap;
    int32_t maxXExtent;
    int32_t ascent2;
    int32_t descent2;
};

class QVFont {
public:
    /* name: the file name of a loaded font, in any case (see above); NULL,
     * empty or names not loaded take the default font. The face belongs to
     * the installed-font table (QVloadFont), not to the font. */
    QVFont(unsigned long size, const char* name);
    ~QVFont();

    /* The engine's face handle; the size in pixels; the encoding (ztEncoding,
     * EUC-KR at first); the attribute word and value (ZT_ATTR_*). */
    ztFont getFontObject();
    void setSize(unsigned long size);
    unsigned long getSize();
    unsigned long getEncoding();
    void setEncoding(unsigned long encoding);
    unsigned long getAttribute();
    void setAttribute(unsigned long attribute);
    unsigned long getAttrValue();
    void setAttrValue(unsigned long value);

    /* Copies the name; out always ends with a 0 when length is above 0. */
    int getFontName(char* out, long length);
    /* Resolves the font again by a new name (NULL: the default font). */
    int setFontName(const char* name);

    /* Width in pixels of the first length bytes (units) of text. */
    int getStringWidth(char const* text, int length);
    /* The font's line height in pixels; text and length play no part. */
    int getStringHeight(char const* text, int length);

    /* Cuts text in place to fit limit pixels, with suffix appended when it
     * was cut (the buffer must have room for it). EUC-KR or UTF-8. */
    int makeLimitedString(char* text, int limit, const char* suffix);
    int makeLimitedString_utf(char* text, int limit, const char* suffix);

    /* w and h are the window's or the buffer's size in pixels; x, y place
     * the string by align. */
    int drawString(QVWindow* window, unsigned long w, unsigned long h, long x, long y,
                   char const* text, unsigned long colour, QVAlign align);
    int drawString(unsigned char* buffer, unsigned long w, unsigned long h, long x, long y,
                   char const* text, unsigned long colour, QVAlign align);
    /* With their own size, attributes and clip (cut to the target). Into a
     * buffer there is no placement (x, y are the line's left and top) and
     * the size and attributes stay with the font. */
    int drawStringEx(QVWindow* window, unsigned long w, unsigned long h, long x, long y,
                     char const* text, unsigned long colour, QVAlign align, long size,
                     long attribute, long attrValue, long clipX0, long clipY0, long clipX1,
                     long clipY1);
    int drawStringEx(unsigned char* buffer, unsigned long w, unsigned long h, long x, long y,
                     char const* text, unsigned long colour, QVAlign align, long size,
                     long attribute, long attrValue, long clipX0, long clipY0, long clipX1,
                     long clipY1);

    QVFontExtraInfo getExtraInfo();

private:
    friend class QVWindow;
    friend class QVGfxObject;
    struct DrawCall;
    /* The start's fonts end with it (QVGfxObject::termFontEngine): the font
     * keeps no face of it, nor its device object, and no later start's
     * changes reach it. Its width and height are 0 and its drawings 9. */
    void endOfStart();
    /* The window's own drawString and drawStringEx (ex): the window is
     * marked changed within the hold that draws, and *marked tells whether
     * it was (not when the call ended before taking the semaphore). */
    int drawForWindow(QVWindow* window, unsigned long w, unsigned long h, long x, long y,
                      char const* text, unsigned long colour, QVAlign align, bool ex, long size,
                      long attribute, long attrValue, long clipX0, long clipY0, long clipX1,
                      long clipY1, bool* marked);
    int draw(DrawCall const& call);
    int limitString(char* text, int limit, const char* suffix, bool utf8);

    uint32_t mSizeX;
    uint32_t mSizeY;
    uint32_t mAttribute;
    uint32_t mAttrValue;
    uint32_t mEncoding;
    ztFont mFont;
    QVGfxObject* mGfxObject;
    char mName[128];

    QVFont(QVFont const&) = delete;
    QVFont& operator=(QVFont const&) = delete;
};

/* Length in bytes of the UTF-8 sequence that lead starts (1 for bytes that
 * start none). */
int utf_lenth_get(unsigned char lead);
/* 16.16 fixed-point product and quotient, rounded as the font rasteriser
 * rounds; a quotient by 0 is 0x7FFFFFFF with the sign of a. */
long MulFix(long a, long b);
long DivFix(long a, long b);

#endif
