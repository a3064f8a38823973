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

// A rectangle of pixels in chip memory with a place on the screen. The
// buffer is pinned only for the length of one drawing operation, so that an
// idle window can be swapped out to the heap.
class QVWindow {
public:
    QVWindow(char const* name, long x, long y, unsigned long w, unsigned long h,
             unsigned char takeIn, unsigned char sysMem);
    virtual ~QVWindow();

    virtual int flip(QVRectangle const* r, unsigned char abs);
    virtual QVRectangle getCurRect(unsigned char abs);

    // Geometry, visibility and change tracking.
    int move(unsigned long dx, unsigned long dy);
    int moveTo(long x, long y);
    int resize(unsigned long w, unsigned long h);
    unsigned long getWidth();
    unsigned long getHeight();
    int getSize(unsigned long* w, unsigned long* h);
    QVRectangle* getOldRect();
    int updateOldRect();
    void setVisible(unsigned char v);
    unsigned char getVisible();
    void setChanged(unsigned char c);
    void setChangedForWm(unsigned char c);
    unsigned char getChanged();
    int setInvisibleRect(QVRectangle r);
    int setOverlapFlip(int f);
    int getOverlapFlip();
    int setWindowManager(QVWindowManager* wm);
    QVWindowManager* getWindowManager();
    int updateOsd();

    // Memory.
    int loadMemData();
    int unloadMemData();
    unsigned long getAreaAddr();
    int setAreaAddr(unsigned long addr);
    unsigned long getMemKey();
    void* lockRUAMemory();
    int unlockRUAMemory();
    // The same for a caller that holds the graphics semaphore already, so
    // that it maps, draws and unmaps within one hold (text drawing).
    void* lockRUAMemoryHeld();
    int unlockRUAMemoryHeld();

    // Name.
    int setName(char const* name);
    char* getName();
    int printInfo();

    // Components.
    int takeInComponent(QVComponent* c);
    int takeOutComponent(QVComponent* c);
    int takeOutAllComponent();
    int removeComponent(QVComponent* c);
    int removeAllComponent();

    // Stacking, forwarded to the manager that holds the window.
    int raise();
    int lower();
    int raiseToTop();
    int lowerToBottom();
    int putAtop(QVWindow* other);
    int putBelow(QVWindow* other);

    static int calcAbsRectForDraw(QVRectangle* r, QVRectangle const* bound);
    static int calcRelRectForDraw(QVRectangle* r, QVRectangle const* window);

    // Drawing.
    int setColor(unsigned long argb);
    int setColor(unsigned char a, unsigned char r, unsigned char g, unsigned char b);
    unsigned long getColor();
    int setFont(QVFont* font);
    QVFont* getFont();
    int clearMem(unsigned long w, unsigned long h);
    int fillRectangle(long x, long y, unsigned long w, unsigned long h, unsigned char abs);
    int fillRectangleOver(long x, long y, unsigned long w, unsigned long h, unsigned char abs);
    int drawRectangle(long x, long y, unsigned long w, unsigned long h);
    int clear(QVRectangle const* rect, unsigned long argb, unsigned char abs);
    int clear(QVRectangle const* rect, unsigned char a, unsigned char r, unsigned char g,
              unsigned char b, unsigned char abs);
    int clearAll(unsigned long argb);
    int clearAll(unsigned char a, unsigned char r, unsigned char g, unsigned char b);
    void changeAlpha(unsigned char alpha, QVRectangle* r);
    int blitStretch(QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
                    unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs);
    int blitStretchGtA0(QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
                        unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs);
    int blitStretchOver(QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
                        unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs);
    int drawString(int x, int y, char* text, QVAlign align, unsigned char abs);
    int drawStringEx(int x, int y, char* text, QVAlign align, long size, long attribute,
                     long attrValue, long clipX0, long clipY0, long clipX1, long clipY1,
                     unsigned char abs);
    int flipForWm(unsigned long dstAddr, QVRectangle const* offset, QVRectangle const* clip);
    // Composes into a destination of dstSize's width and height, as the
    // caller (the manager that owns the destination) knows it in its hold of
    // the graphics semaphore.
    int flipForWm(unsigned long dstAddr, QVRectangle const* offset, QVRectangle const* clip,
                  QVRectangle const* dstSize);
    int flipDirect(QVRectangle const* r);
    int copyRectangle(unsigned long dstAddr, QVRectangle const* dstBounds,
                      QVRectangle const* winRect, QVRectangle const* r);
    int copyRectangleOver(unsigned long dstAddr, QVRectangle const* dstBounds,
                          QVRectangle const* winRect, QVRectangle const* r);
    int clearInvisibleRect(unsigned long dstAddr);
    int clearInvisibleRect(unsigned long dstAddr, QVRectangle const* dstSize);

protected:
    QVGfxObject* mGfxObject;
    RUA* mRua;
    uint32_t mMemKey;
    uint32_t mAreaAddr;
    uint32_t mColor;
    uint8_t mVisible;
    uint8_t mChanged;
    QVRectangle mOldRect;
    QVRectangle mCurRect;
    QVFont* mFont;
    char mName[132];
    QVWindowManager* mWindowManager;
    g_mutex_t* mCompLMutex;
    g_list_t* mCompList;
    int mOverlapFlip;
    QVRectangle mInvisibleRect;
    uint8_t mSysMem;
    g_mutex_t* mWindowMutex;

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
             QVRectangle const* winRect, QVRectangle const* r);
    int blit(int property, QVWindow* src, QVRectangle const* srcRect, QVRectangle const* dstRect,
             unsigned char alpha, unsigned char srcAbs, unsigned char dstAbs);

    QVWindow(QVWindow const&) = delete;
    QVWindow& operator=(QVWindow const&) = delete;
};

#endif
