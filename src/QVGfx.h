/*
 * Library-global functions of the display-owning graphics library: start-up
 * and shut-down, the shared state every other class reaches (device object,
 * memory manager, window manager, screen size, pixel size, configuration
 * strings), the system-wide graphics semaphore and the resolution change.
 *
 * A program of the display owner calls QVGfxInit0() (or QVGfxInit with its
 * own configuration and screen) once before anything else of the library,
 * and QVGfxExit() at the end. QVGfxExit first stops every ticker and waits
 * for its steps still running on other threads (no ticker step draws after
 * it; the tickers themselves stay, QVTicker.h), and likewise stops every
 * text field's blinking cursor (no field draws after it, QVTextField.h).
 * Then it takes away:
 * - the object of every flat-interface handle not yet destroyed (the window
 *   of a QVAPIDrawData, held by the window manager or not, the font of a
 *   QVAPIFont, the picture of a QVAPIImage): the handle keeps none, and its
 *   destroy call after QVGfxExit frees only the handle (QVDrawAPI.h);
 * - the windows the global window manager still holds (takeIn 1,
 *   QVtakeInWindow), with their components: such a QVWindow must not be
 *   deleted after QVGfxExit;
 * - the loaded fonts and all chip memory, with it the pixels of every other
 *   window. Delete the class interface's other windows, fonts and pictures,
 *   and a window manager of the program's own with its windows, before it.
 * A client process's QVGfxExit (libqvgfxcli) takes away its handles' objects
 * the same way, its fonts and its block of the owner's chip memory.
 *
 * Conventions of the graphics library (this header, QVWindow.h,
 * QVDrawAPI.h and the rest):
 * - Status values: 6 done, 9 failed, 7 pending (busy: try again), the chip
 *   platform's values (rmdef.h); other values are the platform's own codes
 *   passed on. libbasis (basis.h) answers 0 for success and -1 for failure
 *   instead, and the input method (korinput.h) 1 and 0: never compare a
 *   graphics result with 0.
 * - Colours are ARGB words, alpha in the top byte, 0xFF opaque, straight
 *   alpha (QVWindow.h). The font engine (ztEngine.h) reads its colour words
 *   as 0xTTRRGGBB instead, with transparency in the top byte, 0x00 opaque;
 *   QVFont converts, so only direct zt_ calls need engine colours.
 * - Coordinates and sizes are pixels; the abs flags of the drawing calls are
 *   described in QVWindow.h.
 * - The background colour (QVsetBgColor) reaches the screen only through an
 *   update that copies the whole screen (QVWindowManager.h).
 */
#ifndef QVGFX_H
#define QVGFX_H

#include <sys/sem.h>

#include "QVMemManager.h"
#include "basis.h"
#include "rua.h"

class QVGfxObject;
class QVGfxServer;
class QVWindow;
class QVWindowManager;

/* A rectangle of pixels: x, y may be negative. */
struct QVRectangle {
    int x;
    int y;
    unsigned int w;
    unsigned int h;
};

extern "C" {
/* Bytes per pixel of the OSD: 4 (ARGB8888) or 2 (RGB565). */
extern int BYTES_PER_PIXEL;
/* The graphics semaphore's take (-1) and give (+1) operations, with undo. */
extern struct sembuf gfxOpBufIn;
extern struct sembuf gfxOpBufOut;
/* The argument given to semctl. */
extern int semArg;
}

/* Start and stop. QVGfxInit returns 6 when started (also when it already
 * was), else the failing step's status; the name has no effect. */
int QVGfxInit(int argc, char** argv, const char* name, const char* confFile, unsigned int width,
              unsigned int height, unsigned int bitsPerPixel, int dualMode);
/* Presets with "cmd" "-use_tsetup" and "/TUVO/etc/qvgfx.conf":
 * 960x540x32, 720x480x16, 960x540x32 dual mode, 720x480x32. */
int QVGfxInit0();
int QVGfxInit1();
int QVGfxInit2();
int QVGfxInit3();
void QVGfxExit();
/* The display owner's QVGfxExit waits at most this many seconds for a
 * graphics semaphore that another process holds (a client stopped or stuck
 * in its drawing). Then it logs the holder's process id, removes the
 * semaphore, which ends every wait for it, and finishes without it. */
const unsigned int QV_EXIT_SEMAPHORE_WAIT_SECONDS = 3;

/* Getters: valid between QVGfxInit and QVGfxExit, no locking. */
QVGfxObject* QVgetGfxObject();
g_mutex_t* QVgetFontMutex();
g_mutex_t* QVgetRenderMutex();
/* For tests, to replay an interleaving: hook(user) runs once, in the taking
 * thread just before it takes the font mutex through QVFontLock, at the n-th
 * take of this process from now (n >= 1). A NULL hook or n 0 disarms it. */
typedef void (*QVfontTakeHook)(void* user);
void QVsetFontTakeHook(QVfontTakeHook hook, void* user, unsigned int n);
/* QVFontLock calls this before each take of the font mutex. */
void QVbeforeFontTake();
/* Copies the configuration path (at most 1024 chars); nothing for NULL. */
void QVgetConfFile(char* out);
void QVgetScreenSize(unsigned int* width, unsigned int* height);
QVMemManager* QVgetMemManager();
QVWindowManager* QVgetWindowManager();
/* The socket server, made and started by QVGfxInit. */
QVGfxServer* QVgetGfxServer();
/* QVGfxInit's dual-mode flag. */
int QVgetDualMode();
/* [Font] DIRECTORY, [ImageDirectory] DIR_0..DIR_2 (NULL for another i) and
 * [Option] IMAGE_CACHE_DIR of the configuration read at start-up. */
const char* QVgetFontDirectory();
const char* QVgetImageDirectory(int i);
const char* QVgetImageCacheDir();
/* The device object's initialisation makes and unmakes the global manager. */
void QVsetMemManager(QVMemManager* manager);

/* Forwarders to the global memory manager (QVMemManager.h; they need a
 * started library): allocate size bytes of chip memory under a new key (0:
 * failed), free it, pin it and get its chip address (0: failed) until
 * QVputRua, map it for the CPU until QVunlockRua. */
unsigned int QVmalloc(unsigned int size, QVMemType type, const char* name);
int QVfree(unsigned int key);
unsigned int QVgetRua(unsigned int key);
int QVputRua(unsigned int key);
void* QVlockRua(unsigned int key);
int QVunlockRua(unsigned int key);

/* Forwarders to the global window manager (QVWindowManager.h): take a
 * window in (on top), full update, partial update of rect (screen
 * coordinates; NULL: the window's rectangle), full update of every visible
 * window, the invisible rectangle, the background colour (shown only where
 * a later update copies). 9 before QVGfxInit. */
int QVtakeInWindow(QVWindow* window);
int QVtakeOutWindow(QVWindow* window);
int QVupdateOsd();
int QVupdateOsdEx(QVWindow* window, QVRectangle const* rect);
int QVrefreshOsd();
int QVsetInvisibleRect(QVRectangle const* rect);
void QVsetBgColor(unsigned long argb);

/* The device object's loadFont and unloadFont; 9 for a NULL name. The name
 * is a file name of [Font] DIRECTORY, lower-cased before it is sought there
 * (QVFont.h); a missing file: 9. */
int QVloadFont(const char* name);
int QVunloadFont(const char* name);

/* Chip-memory lock with three retries 1 ms apart; the last status. */
RMstatus QVRUALock(RUA* rua, uint32_t address, uint32_t size);
RMstatus QVRUAUnLock(RUA* rua, uint32_t address, uint32_t size);

/* The graphics semaphore (key 123): one take and one give around an engine
 * operation or a short run of them. Failures are logged only. The take
 * takes this process's graphics lock first and the give lets it go last
 * (README, "Threads"): a thread holding the semaphore holds that lock. */
void QVgfxSendsSemP();
void QVgfxSendsSemV();
/* The process's own lock of the semaphore's holds: QVgfxSendsSemP takes it
 * after the semaphore and QVgfxSendsSemV gives it back first. The display
 * owner takes it alone where it acts for a client that holds the semaphore
 * (a pin of the client's window): the threads of this process are ordered
 * with that work too, and a client that did not take the semaphore cannot
 * change a window under an owner thread's hold. */
void QVgfxHoldLock();
void QVgfxHoldUnlock();
/* For tests, to replay an interleaving: hook(user) runs once, in the taking
 * thread just before it takes the semaphore (or the hold lock alone), at the
 * n-th take of this process from now (n >= 1). A NULL hook or n 0 disarms it. */
typedef void (*QVsemTakeHook)(void* user);
void QVsetSemTakeHook(QVsemTakeHook hook, void* user, unsigned int n);

/* For tests, to replay an interleaving under the graphics lock, the one
 * lock every call of windows, fonts and widgets takes first (README,
 * "Threads"): hook(user) runs once, in the taking thread, just before its
 * n-th take from now (a take by a thread not holding it already), or, for
 * the wait hook, the n-th time from now that a thread is about to wait for
 * another: for the graphics lock it holds, or for its work (a ticker's
 * step, a field's blink, a ticker container's lock; QVTicker::setWaitHook
 * and QVTextField::setWaitHook arm the same hook). A NULL hook or n 0
 * disarms it. */
typedef void (*QVgfxLockHook)(void* user);
void QVsetGfxLockTakeHook(QVgfxLockHook hook, void* user, unsigned int n);
void QVsetGfxLockWaitHook(QVgfxLockHook hook, void* user, unsigned int n);

/* 0 with a usable path to the picture in out (always NUL-terminated), or -1
 * with out empty; a path that does not fit in length chars counts as not
 * found. */
int QVgetValidFilename(char const* name, char* out, int length);
/* Debug dump of the memory manager, the font table and the windows. */
void QVshowMem();

/* 6 when the display runs at the new size, 9 when locked or when the display
 * could not be set up again. */
int QVchangeResolution(unsigned int width, unsigned int height, unsigned int bitsPerPixel);
int QVlockResolution();
void QVunlockResolution();

#endif /* QVGFX_H */
