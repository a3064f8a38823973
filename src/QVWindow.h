#ifndef QV_WINDOW_H
#define QV_WINDOW_H

#include <stdint.h>

#include "QVAlign.h"
#include "QVGfx.h"
#include "basis.h"

struct RUA;
class QVGfxObject;
class QVFont;
class QVWindowManager;
class QVComponent;
class QVGfxClient;

// A window: a rectangle of pixels in chip memory with a place on the screen.
// The buffer is pinned only for the length of one drawing operation, so that
// an idle window can be swapped out to the heap.
//
// Conventions of every window (and component) operation:
// - Units are pixels. A window's x, y is its top-left corner on the screen.
// - abs: 1 means the coordinates given are absolute screen coordinates, which
//   the call turns into window coordinates by subtracting the window's x, y;
//   0 (the usual) means they are relative to the window's top-left corner.
//   The blits take both srcAbs and dstAbs against this (the destination)
//   window's position, not against the source window's.
// - takeIn (constructor): 1 registers the window with the global window
//   manager, at the top of the stacking order, so that QVupdateOsd composes
//   it; 0 leaves it unregistered (a program's own QVWindowManager may take
//   it in, or flip() copies it straight into the OSD).
// - sysMem (constructor): 1 makes the buffer pinned chip memory that is never
//   swapped out, and such a window cannot be resized; 0 (the usual) makes it
//   swappable.
// - Colours are ARGB words, alpha in the top byte, 0xFF opaque and 0x00 fully
//   transparent, straight (not premultiplied) alpha. At 16 bits per pixel
//   (RGB565) the top bits of each channel are kept and every pixel is opaque.
// - alpha of the blits: all three stretch srcRect of src onto dstRect
//   (nearest pixel) and scale each source pixel's alpha by alpha / 255 first
//   (255: unchanged). blitStretch replaces the destination pixels with the
//   result (alpha below 255 writes more transparent pixels, it does not
//   blend); blitStretchGtA0 does the same but skips source pixels whose alpha
//   is 0, leaving the destination there; blitStretchOver blends the result
//   over the destination (source-over), so alpha is the opacity of the whole
//   source. The blits do not clip: a rectangle outside either window is
//   refused with 9.
// - Results: 6 done, 9 refused or failed before the engine ran, else the
//   engine's own status. Drawing marks the window changed; nothing reaches
//   the screen before an update (updateOsd, flip, QVupdateOsd).
// - Ownership: the window owns its buffer and its components (deleted with
//   it); a window manager that holds the window deletes it when the manager
//   goes; a window never owns its font.
class QVWindow {
public:
    // A window named name (copied; NULL: its address) at x, y of w x h pixels,
    // cleared to 0 (transparent) and hidden. Made before QVGfxInit it has no
    // buffer and refuses every call. In a client process takeIn 1 makes the
    // window remote instead: the display owner's one window of this process's
    // connection, drawn in the owner's memory and shown by the owner; a local
    // window (0) has its pixels in the client's own memory and is copied
    // straight into the OSD by flip.
    QVWindow(char const* name, long x, long y, unsigned long w, unsigned long h,
             unsigned char takeIn, unsigned char sysMem);
    // Hides and recomposes its place when a manager holds it, leaves the manager,
    // frees the buffer and deletes the components.
    virtual ~QVWindow();

    // Shows r of the window (NULL: all of it) on the screen: through the holding
    // manager's partial update, or by a plain copy into the OSD without one. 6.
    virtual int flip(QVRectangle const* r, unsigned char abs);
    // The current rectangle (screen position and size); the flag matters only for
    // components.
    virtual QVRectangle getCurRect(unsigned char abs);

    // Geometry, visibility and change tracking. The geometry calls each mark the window changed, and the screen follows at the next
    // update, which recomposes both the old and the new place. move adds dx, dy
    // (two's complement for steps left or up); resize gives a new buffer cleared
    // to 0 (9 for a sysMem window or a side of 2048 or more). 6 when done.
    int move(unsigned long dx, unsigned long dy);
    int moveTo(long x, long y);
    int resize(unsigned long w, unsigned long h);
    unsigned long getWidth();
    unsigned long getHeight();
    int getSize(unsigned long* w, unsigned long* h);
    // The place the screen shows the window at: the current rectangle as of the
    // last full update.
    QVRectangle* getOldRect();
    int updateOldRect();
    // 1 shown, 0 hidden; a change marks the window changed. 6, or for a
    // client's remote window the result of its request to the owner.
    int setVisible(unsigned char v);
    unsigned char getVisible();
    // getVisible() == 1 without a call: the manager asks it of every window,
    // most of them hidden, in every update.
    bool shownForWm() const { return visibleByte() == 1; }
    void setChanged(unsigned char c);
    // The same as setChanged without taking the graphics semaphore, for a caller
    // that holds it (the window manager).
    void setChangedForWm(unsigned char c);
    unsigned char getChanged();
    // Up to putBelow, the display owner's window manager, components and
    // stacking: the client library has none of them.
    // A screen rectangle kept transparent (0) after this window is composed;
    // all 0 for none.
    int setInvisibleRect(QVRectangle r);
    // A word kept for the application (1 at creation); nothing reads it.
    int setOverlapFlip(int f);
    int getOverlapFlip();
    // The manager holding the window; set by the manager's takeInWindow.
    int setWindowManager(QVWindowManager* wm);
    QVWindowManager* getWindowManager();
    // QVupdateOsd() when a manager holds the window, else nothing. 6. In a
    // client: the owner's full update for a remote window (its result), and 1
    // for a local one, which flip shows.
    int updateOsd();

    // Memory.
    // loadMemData pins the buffer (bringing it back from the heap) and sets the
    // chip address; unloadMemData gives the pin back. The address is valid only
    // in between, under the graphics semaphore.
    int loadMemData();
    int unloadMemData();
    unsigned long getAreaAddr();
    int setAreaAddr(unsigned long addr);
    unsigned long getMemKey();
    // The CPU address of the pixels (rows of getWidth() pixels of BYTES_PER_PIXEL
    // bytes), NULL on failure; valid until unlockRUAMemory. Takes the graphics
    // semaphore around each call.
    void* lockRUAMemory();
    int unlockRUAMemory();
    // The same for a caller that holds the graphics semaphore already, so
    // that it maps, draws and unmaps within one hold (text drawing).
    void* lockRUAMemoryHeld();
    int unlockRUAMemoryHeld();

    // The name (at most 128 characters are kept); printInfo writes the name,
    // place, memory key and visibility to standard output.
    int setName(char const* name);
    char* getName();
    int printInfo();

    // Components: take in appends c (taking it out of another window first) and
    // makes this window its container; take out unlinks without deleting;
    // remove unlinks and deletes. Each returns 6.
    int takeInComponent(QVComponent* c);
    int takeOutComponent(QVComponent* c);
    int takeOutAllComponent();
    int removeComponent(QVComponent* c);
    int removeAllComponent();

    // Stacking, forwarded to the manager that holds the window
    // (QVWindowManager); no manager: 6 and nothing changes. No update is made.
    int raise();
    int lower();
    int raiseToTop();
    int lowerToBottom();
    int putAtop(QVWindow* other);
    int putBelow(QVWindow* other);

    // Clip r in place: against bound (same coordinates), or against the size of a
    // window for r relative to it. 6, or 9 (r zeroed) when nothing is left.
    static int calcAbsRectForDraw(QVRectangle* r, QVRectangle const* bound);
    static int calcRelRectForDraw(QVRectangle* r, QVRectangle const* window);

    // Drawing.
    // The drawing colour (ARGB) of the fills and of drawString. 6.
    int setColor(unsigned long argb);
    int setColor(unsigned char a, unsigned char r, unsigned char g, unsigned char b);
    unsigned long getColor();
    // The font of drawString (not owned); none until set.
    int setFont(QVFont* font);
    QVFont* getFont();
    // Fills the first w x h pixels with 0; the caller holds the semaphore.
    int clearMem(unsigned long w, unsigned long h);
    // fillRectangle writes the drawing colour into the rectangle (clipped to the
    // window); fillRectangleOver blends it over the pixels there. 9 when nothing
    // of it lies in the window.
    int fillRectangle(long x, long y, unsigned long w, unsigned long h, unsigned char abs);
    int fillRectangleOver(long x, long y, unsigned long w, unsigned long h, unsigned char abs);
    // Draws nothing; 6.
    int drawRectangle(long x, long y, unsigned long w, unsigned long h);
    // Writes argb into rect (clearAll: the whole window) without changing the
    // drawing colour; 6, 9 only for a window without a buffer.
    int clear(QVRectangle const* rect, unsigned long argb, unsigned char abs);
    int clear(QVRectangle const* rect, unsigned char a, unsigned char r, unsigned char g,
              unsigned char b, unsigned char abs);
    int clearAll(unsigned long argb);
    int clearAll(unsigned char a, unsigned char r, unsigned char g, unsigned char b);
    // Lowers the alpha of every pixel of r (NULL: the whole window) by 255 -
    // alpha, stopping at 0: 255 changes nothing, 0 makes the area transparent.
    // Nothing at 16 bits per pixel.
    void changeAlpha(unsigned char alpha, QVRectangle* r);
    // See alpha above.
    int blitStretch(QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
                    unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs);
    int blitStretchGtA0(QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
                        unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs);
    int blitStretchOver(QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
                        unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs);
    // Text in the window's font and drawing colour (ARGB), placed at x, y by
    // align (QVAlign.h); drawStringEx with its own size in pixels, attribute word
    // and value (ztEngine.h) and clip rectangle in window coordinates. 9 without
    // a font or buffer, else the font's result (9 when its face is missing or
    // the pixels could not be mapped).
    int drawString(int x, int y, char* text, QVAlign align, unsigned char abs);
    int drawStringEx(int x, int y, char* text, QVAlign align, long size, long attribute,
                     long attrValue, long clipX0, long clipY0, long clipX1, long clipY1,
                     unsigned char abs);
    // Composition into a full-screen buffer at chip address dstAddr (blending at
    // 32 bits per pixel, copying at 16), with the components; for the window
    // manager, which holds the graphics semaphore.
    int flipForWm(unsigned long dstAddr, QVRectangle const* offset, QVRectangle const* clip);
    // Composes into a destination of dstSize's width and height, as the
    // caller (the manager that owns the destination) knows it in its hold of
    // the graphics semaphore. Display owner only, as clearInvisibleRect.
    // With bound set on entry, the engine's background and destination
    // surfaces are already the destination (as the manager's fill of it left
    // them) and are not bound again; on return it tells whether they still
    // are, for the next window.
    int flipForWm(unsigned long dstAddr, QVRectangle const* offset, QVRectangle const* clip,
                  QVRectangle const* dstSize, bool* bound = nullptr);
    // Copies r (screen coordinates) of the window and its components straight
    // into the OSD, without composition. 6; 9 when there is no OSD address.
    int flipDirect(QVRectangle const* r);
    // Copy (Over: blend) of r of the window, placed at winRect, into the surface
    // at chip address dstAddr whose size dstBounds gives; the caller holds the
    // semaphore.
    int copyRectangle(unsigned long dstAddr, QVRectangle const* dstBounds,
                      QVRectangle const* winRect, QVRectangle const* r);
    int copyRectangleOver(unsigned long dstAddr, QVRectangle const* dstBounds,
                          QVRectangle const* winRect, QVRectangle const* r);
    // Writes 0 over the invisible rectangle in the full-screen surface at dstAddr.
    int clearInvisibleRect(unsigned long dstAddr);
    int clearInvisibleRect(unsigned long dstAddr, QVRectangle const* dstSize);

protected:
    QVGfxObject* mGfxObject;
    RUA* mRua;
    uint32_t mMemKey = 0;
    uint32_t mAreaAddr = 0;
    uint32_t mColor = 0;
    uint8_t mVisible = 0;
    uint8_t mChanged = 0;
    QVRectangle mOldRect;
    QVRectangle mCurRect;
    QVFont* mFont = nullptr;
    char mName[132];
    QVWindowManager* mWindowManager = nullptr;
    g_mutex_t* mCompLMutex = nullptr;
    g_list_t* mCompList = nullptr;
    int mOverlapFlip = 1;
    QVRectangle mInvisibleRect = {0, 0, 0, 0};
    // A client's remote window: the process's connection, and the CPU
    // mapping of the owner's buffer while it is locked (nested locks
    // counted). The same layout in both libraries, whose headers are one.
    QVGfxClient* mClient = nullptr;
    void* mMapping = nullptr;
    uint32_t mMapCount = 0;
    uint8_t mRemote = 0;
    uint8_t mSysMem;
    g_mutex_t* mWindowMutex = nullptr;
    // The start of the graphics the window was made in (0: none): once it
    // has ended, the window draws and frees nothing (its key, device object
    // and manager were that start's).
    unsigned mStart = 0;

    // The visible byte is read without a lock (by the application, by a
    // ticker's step on the timer thread) while another thread shows or
    // hides the window under the graphics semaphore: every access to it is
    // atomic. The same holds for the width and height (getWidth, getHeight).
    uint8_t visibleByte() const { return __atomic_load_n(&mVisible, __ATOMIC_RELAXED); }
    void storeVisible(uint8_t v) { __atomic_store_n(&mVisible, v, __ATOMIC_RELAXED); }

private:
    // Bytes per pixel the buffer was allocated for. A resolution change may
    // raise the pixel size under a live window; its buffer is then too small
    // and is neither pinned nor mapped until a resize gives it a new one.
    uint8_t mBufferPixelSize;
    bool bufferFits();
    // True, with a log line, for a window made before QVGfxInit.
    bool unstarted(char const* op);

    // What one operation draws into or reads from, taken once inside its
    // hold of the graphics semaphore and used for every engine record of it:
    // the buffer's key, its pinned chip address, line length (the width) and
    // height.
    struct Surface {
        uint32_t key;
        uint32_t addr;
        uint32_t w, h;
    };
    // Pins the buffer (loadMemData, with the "failed load mem data" line on
    // failure); the caller holds the semaphore and ends with unloadMemData.
    int pin(Surface* s);

    int fill(int property, long x, long y, unsigned long w, unsigned long h, unsigned char abs,
             uint32_t colour, bool* noBuffer);
    int copy(int property, unsigned long dstAddr, QVRectangle const* dstBounds,
             QVRectangle const* winRect, QVRectangle const* r, bool dstBound = false);
    int blit(int property, QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
             unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs);

    // Pixels to draw into: a buffer of its own, or a remote window bound to
    // the owner's.
    bool hasBuffer();
    // drawString's and drawStringEx's frame around the font's drawing: 9
    // without a buffer, else draw's result with the window marked changed.
    template <class Draw>
    int drawText(int x, int y, unsigned char abs, Draw const& draw);

    // Shared by both libraries' variants of the members above.
    // Name (the window's address without one) and both rectangles.
    void initPlace(char const* name, long x, long y, unsigned long w, unsigned long h);
    // A cleared buffer for w x h, under the graphics semaphore; key 0 when
    // the size is too big or memory is short.
    void makeBuffer(unsigned long w, unsigned long h, unsigned char sysMem);
    void freeBuffer();
    // resize's refusals: 6 for the size it has, 9 refused (logged), 0 to go on.
    int resizeRefusal(unsigned long w, unsigned long h);
    // A new buffer of the new size; 6.
    int replaceBuffer(unsigned long w, unsigned long h);
    int pinBuffer();
    int unpinBuffer();
    // The screen rectangle that flip(r, abs) shows.
    QVRectangle flipRect(QVRectangle const* r, unsigned char abs);
    // Copies r of the window (all of it for NULL) into the OSD surface; the
    // caller holds the semaphore and has checked that the window is shown.
    // 9 when there is no OSD address to copy to.
    int copyToOsd(QVRectangle const* r, unsigned long* osd, QVRectangle* bounds);

    // Client library only, and not exported: both libraries export the same
    // names.
    // A remote window works on the owner's window only while that is the one
    // it was made for (same rectangle): the owner's buffer has the owner's
    // size, and another size would draw past it.
    __attribute__((visibility("hidden"))) bool bound();
    // Pins the owner's buffer held by this window; nested pins counted, so
    // that each is released exactly once.
    uint32_t mPinCount = 0;
    // The chip address and size of the CPU mapping, apart from the engine's
    // pin in mAreaAddr: an engine operation while the mapping is held must
    // not lose it.
    uint32_t mMapAddr = 0;
    uint32_t mMapSize = 0;
    // The owner's window the mapping was made on (QVGfxClient's serial):
    // its pin went with that window.
    uint32_t mMapWindow = 0;
    __attribute__((visibility("hidden"))) bool mappedHere();
    // The owner's screen is of this process's depth (logged when not).
    __attribute__((visibility("hidden"))) bool ownerDepthFits();
    __attribute__((visibility("hidden"))) void* lockRemote();
    __attribute__((visibility("hidden"))) int unlockRemote();

    QVWindow(QVWindow const&) = delete;
    QVWindow& operator=(QVWindow const&) = delete;
};

#endif
