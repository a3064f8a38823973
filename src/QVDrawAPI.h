/*
 * The flat drawing interface: plain functions over opaque handles, for
 * applications that draw without the window, font and picture classes.
 *
 * A QVAPIDrawData is a window (a drawing surface), a QVAPIFont a font, a
 * QVAPIImage a picture file. Each handle owns its object from its create call
 * until its destroy call or QVGfxExit, whichever comes first: QVGfxExit
 * takes away the object of every handle not destroyed before it (a draw
 * data's window, whether the window manager holds it or not, a font, a
 * picture). The handle then holds none: every call refuses it, and its
 * destroy call, which a program may make after QVGfxExit, frees only the
 * handle. (A QVWindow of the class interface that the window manager holds
 * is deleted by QVGfxExit too, and must not be deleted after it: QVGfx.h.)
 *
 * Coordinates are relative to the handle's window; colours are ARGB with
 * alpha in the top byte. Text is a byte string (EUC-KR or UTF-8) unless the
 * font was made with type 2, which takes 0-ended strings of 16-bit units;
 * text is placed with x the left edge and y the top.
 *
 * Results ("flag" is QVAPIcreateDrawData's last argument):
 * - the create calls: 6 with the handle in *out; QVAPIcreateDrawData 9 and
 *   *out NULL when the window gets no pixels and, in a client, for a second
 *   remote window. A font name not loaded gives the default font; a picture
 *   file is first read when drawn.
 * - no result: QVAPIdestroyDrawData, QVAPIsetVisible, QVAPIunlockRUAMemory,
 *   QVAPIupdateOsd, QVAPIsetFontSize.
 * - 6: QVAPIdestroyFont, QVAPIdestroyImage, QVAPIsetImageFile.
 * - 6 done, 9 not: fills, blits, copies, QVAPIdrawString(Ex),
 *   QVAPIrenderImage, QVAPIcalcRectangle.
 * - 6 whether or not anything was drawn: QVAPIdrawStringToMem(Ex).
 * - pixels, 0 with nothing to measure: the measuring calls;
 *   QVAPIgetExtraFontInfo the ascent; QVAPIlockRUAMemory an address or NULL.
 * - QVAPIupdateOsdRect: flag 0 gives 0 and does nothing; QVAPIdrawOnOsd(Rect):
 *   flag 1 gives 1 and does nothing. For the other flag 6 in the display
 *   owner, 6 or 9 in a client.
 * - QVAPIraiseToTop, QVAPIlowerToBottom: 6; in a client they do nothing.
 * - QVAPIloadCustomFont, QVAPIunloadCustomFont, QVAPIreset: 6 and nothing
 *   done in the display owner; the client's are below.
 * Every call but a client's QVAPIraiseToTop and QVAPIlowerToBottom refuses a
 * NULL handle with one log line and its failure value (9, 0 or NULL), and
 * so does every call but the destroy calls with a handle whose object
 * QVGfxExit took away: its destroy call frees the handle.
 */
#ifndef QVDRAWAPI_H
#define QVDRAWAPI_H

#include <stddef.h>
#include <stdint.h>

#include "QVGfx.h"

class QVWindow;
class QVFont;
class QVImageProvider;

struct QVAPIDrawData {
    QVWindow* window;
    /* 1: the window is held by the window manager (shown with
     * QVAPIupdateOsd); 0: it is not (shown with QVAPIdrawOnOsd). */
    uint8_t flag;
};

struct QVAPIFont {
    QVFont* font;
};

struct QVAPIImage {
    QVImageProvider* image;
};

/* Draw data. A new hidden window at x, y (screen) of w x h pixels, cleared
 * to 0, in *out; flag 1 registers it with the window manager. In the display
 * owner it goes to the bottom of the stacking order, below the windows made
 * before it (QVAPIraiseToTop shows it above them). In a client flag 1 makes
 * the process's one remote window, which the display owner puts below all
 * of its windows; the client cannot raise it (QVAPIraiseToTop and
 * QVAPIlowerToBottom do nothing there): the owner decides the stacking.
 * 9, and no handle, when the window could get no pixels. Destroy deletes
 * the window and frees the handle. Stacking forwards to QVWindow's; nothing
 * is redrawn until the next update. */
int QVAPIcreateDrawData(QVAPIDrawData** out, int32_t x, int32_t y, uint32_t w, uint32_t h,
                        uint8_t flag);
void QVAPIdestroyDrawData(QVAPIDrawData* data);
void QVAPIsetVisible(QVAPIDrawData* data, int visible);
int QVAPIlowerToBottom(QVAPIDrawData* data);
int QVAPIraiseToTop(QVAPIDrawData* data);
/* The CPU address of the window's pixels until QVAPIunlockRUAMemory; NULL
 * on failure. */
void* QVAPIlockRUAMemory(QVAPIDrawData* data);
void QVAPIunlockRUAMemory(QVAPIDrawData* data);
void QVAPIupdateOsd(QVAPIDrawData* data);
/* 0 for a window outside the window manager. */
int QVAPIupdateOsdRect(QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w, uint32_t h);
/* 1 for a window held by the window manager. */
int QVAPIdrawOnOsd(QVAPIDrawData* data);
int QVAPIdrawOnOsdRect(QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w, uint32_t h);

/* Filling (the window keeps the colour) and blitting between windows. */
int QVAPIfillRectangle(QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w, uint32_t h,
                       uint32_t colour);
int QVAPIfillRectangleOver(QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w, uint32_t h,
                           uint32_t colour);
/* QVWindow's blitStretch, blitStretchGtA0 and blitStretchOver (whose alpha
 * conventions QVWindow.h gives), 1:1 or stretched, with relative
 * coordinates; the plain and GtA0 forms use alpha 255. */
int QVAPIblit(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t w, uint32_t h,
              QVAPIDrawData* dst, int32_t dx, int32_t dy);
int QVAPIblitGtA0(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t w, uint32_t h,
                  QVAPIDrawData* dst, int32_t dx, int32_t dy);
int QVAPIblitOver(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t w, uint32_t h,
                  QVAPIDrawData* dst, int32_t dx, int32_t dy, uint8_t alpha);
int QVAPIstretchBlit(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t sw, uint32_t sh,
                     QVAPIDrawData* dst, int32_t dx, int32_t dy, uint32_t dw, uint32_t dh);
int QVAPIstretchBlitGtA0(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t sw, uint32_t sh,
                         QVAPIDrawData* dst, int32_t dx, int32_t dy, uint32_t dw, uint32_t dh);
int QVAPIstretchBlitOver(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t sw, uint32_t sh,
                         QVAPIDrawData* dst, int32_t dx, int32_t dy, uint32_t dw, uint32_t dh,
                         uint8_t alpha);

/* Pixels copied as they are between application memory (bufferWidth x
 * bufferHeight pixels of BYTES_PER_PIXEL bytes) and a window; both
 * rectangles are clipped to their bounds and cut to the smaller size. */
int QVAPIcopyToRua(void const* buffer, uint32_t bufferWidth, uint32_t bufferHeight, int32_t sx,
                   int32_t sy, uint32_t w, uint32_t h, QVAPIDrawData* dst, int32_t dx, int32_t dy);
int QVAPIcopyFromRua(QVAPIDrawData* src, int32_t sx, int32_t sy, uint32_t w, uint32_t h,
                     void* buffer, uint32_t bufferWidth, uint32_t bufferHeight, int32_t dx,
                     int32_t dy);

/* Fonts. type 0: EUC-KR, 1: UTF-8, 2: 16-bit strings; other types EUC-KR. */
int QVAPIcreateFont(char const* name, int type, unsigned long attribute, unsigned long size,
                    QVAPIFont** out);
int QVAPIdestroyFont(QVAPIFont* font);
void QVAPIsetFontSize(QVAPIFont* font, unsigned long size);
/* Width in pixels; 0 on failure. */
int QVAPIgetStringLength(QVAPIFont* font, char const* text);
int QVAPIgetStringWidth(QVAPIFont* font, char const* text);
int QVAPIgetStringHeight(QVAPIFont* font, char const* text);
/* Fills ascent, descent, line gap, widest extent, ascent, descent; returns
 * the ascent. */
int QVAPIgetExtraFontInfo(QVAPIFont* font, int32_t info[6]);
/* The window's font and colour become font and colour, and stay. The
 * window's drawString result: 9 when nothing could be drawn. */
int QVAPIdrawString(QVAPIFont* font, QVAPIDrawData* data, int32_t x, int32_t y, char const* text,
                    uint32_t colour);
int QVAPIdrawStringEx(QVAPIFont* font, QVAPIDrawData* data, int32_t x, int32_t y,
                      char const* text, uint32_t colour, long size, long attribute,
                      long attrValue, long clipX0, long clipY0, long clipX1, long clipY1);
/* Text into an application buffer of bufferWidth x bufferHeight pixels of
 * BYTES_PER_PIXEL bytes (ARGB8888 or RGB565 rows, no padding); x, y the
 * line's left and top. */
int QVAPIdrawStringToMem(QVAPIFont* font, unsigned char* buffer, unsigned long bufferWidth,
                         unsigned long bufferHeight, long x, long y, char const* text,
                         uint32_t colour);
int QVAPIdrawStringToMemEx(QVAPIFont* font, unsigned char* buffer, unsigned long bufferWidth,
                           unsigned long bufferHeight, long x, long y, char const* text,
                           uint32_t colour, long size, long attribute, long attrValue,
                           long clipX0, long clipY0, long clipX1, long clipY1);
/* Do nothing in the display owner; 6. In a client (which has no default
 * font) QVloadFont and QVunloadFont: 6, or 9 for a file not found in the
 * font directory under its lower-cased name (QVFont.h). */
int QVAPIloadCustomFont(char const* file);
int QVAPIunloadCustomFont(char const* file);

/* Pictures. */
/* A picture handle for a file (QVImageProvider); the file is read when
 * drawn. */
int QVAPIcreateImage(char const* file, QVAPIImage** out);
int QVAPIdestroyImage(QVAPIImage* image);
int QVAPIsetImageFile(QVAPIImage* image, char const* file);
/* Decodes the picture stretched into the rectangle, never through the image
 * cache. */
int QVAPIrenderImage(QVAPIImage* image, QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w,
                     uint32_t h);

/* Does nothing in the display owner; 6. In a client it asks the owner for
 * the client's screen mode again and takes the OSD address anew; 6 whatever
 * the owner answered (9 before QVGfxInit). */
int QVAPIreset();

/* Clips rect1 to bounds1's size and rect2 to bounds2's, then cuts the larger
 * width and height of the two to the smaller. */
int QVAPIcalcRectangle(QVRectangle const* bounds1, QVRectangle* rect1, QVRectangle const* bounds2,
                       QVRectangle* rect2);

/* 16-bit strings and ASCII case. */
class QVString {
public:
    static size_t wcslen(unsigned short const* s);
    /* A malloc'd copy with its 0 unit; NULL when memory runs out. */
    static unsigned short* wcsdup(unsigned short const* s);
    /* In place; only ASCII letters change. */
    static void strToLower(char* s);
    static void strToUpper(char* s);
};

#endif /* QVDRAWAPI_H */
