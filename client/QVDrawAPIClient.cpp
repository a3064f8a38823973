// The flat drawing interface's calls that differ in a client process. Draw
// data with flag 1 is the remote window (the display owner's window of this
// process's connection, shown with QVAPIupdateOsd); with flag 0 a local one
// (shown with QVAPIdrawOnOsd). There is no window manager to stack in, no
// image cache and no default font.
#include <stdlib.h>

#include "QVDrawAPI.h"
#include "QVGfxClient.h"
#include "QVGfxLock.h"
#include "QVGfxObject.h"
#include "QVGfxState.h"
#include "QVImageProvider.h"
#include "QVLog.h"
#include "QVMemManager.h"
#include "QVSemHold.h"
#include "QVWindow.h"
#include "chipemu_test.h"

int QVAPIcreateDrawData(QVAPIDrawData** out, int32_t x, int32_t y, uint32_t w, uint32_t h,
                        uint8_t flag) {
    // As every flat call, from the first look at the owner's connection and
    // the device object: QVGfxExit on another thread deletes them under it.
    QVGfxLock gfxLock;
    if (!out) {
        QVLOG("LIBQVGFX : %s with NULL out\n", __func__);
        return 9;
    }
    *out = nullptr;
    // Not in the graphics of the process this one was forked or cloned from.
    if (qvgfx::startedElsewhere(QVgetGfxObject())) return 9;
    // The owner keeps one window per connection.
    QVGfxClient* client = QVgetGfxClient();
    if (flag == 1 && client && client->getIsExistWnd() == 1) {
        QVLOG("LIBQVGFX : Already exist remote Window");
        return 9;
    }
    QVAPIDrawData* data = (QVAPIDrawData*)calloc(1, sizeof *data);
    if (!data) return 9;
    data->window = new QVWindow("Client's QVAPIDrawData", x, y, w, h, flag, 0);
    // Pixels asked for and not had (the owner refused the window, or memory
    // is used up): every drawing would fail, so the handle is refused now.
    bool drawable = flag == 1 ? client && client->getIsExistWnd() == 1 : data->window->getMemKey() != 0;
    if (w != 0 && h != 0 && !drawable) {
        delete data->window;
        free(data);
        return 9;
    }
    // The handle's flag is its window's: any other flag made a local one.
    data->flag = flag == 1 ? 1 : 0;
    qvgfx::rememberDrawData(data);
    *out = data;
    return 6;
}

// The display owner stacks its windows; a client has nothing to stack.
int QVAPIlowerToBottom(QVAPIDrawData*) { return 6; }

int QVAPIraiseToTop(QVAPIDrawData*) { return 6; }

int QVAPIloadCustomFont(char const* name) { return QVloadFont(name); }

int QVAPIunloadCustomFont(char const* name) { return QVunloadFont(name); }

int QVAPIrenderImage(QVAPIImage* image, QVAPIDrawData* data, int32_t x, int32_t y, uint32_t w,
                     uint32_t h) {
    // As every flat call: QVGfxExit takes the handles' objects away under it.
    QVGfxLock gfxLock;
    if (!image || !image->image || !data || !data->window) {
        QVLOG("LIBQVGFX : %s with NULL handle\n", __func__);
        return 9;
    }
    QVRectangle r = {x, y, w, h};
    return image->image->renderTo(data->window, &r, 0);
}

namespace {

// The OSD local windows copy to from now on (0: none), in the caller's hold
// of the graphics semaphore, in which no copy is in flight: the OSD is held
// in chip memory for this process (as at its start), the one before is not.
void takeOsd(QVGfxObject* gfx, unsigned long osd) {
    const unsigned long before = gfx->getOsdAddr(0);
    if (osd == before) return;
    RUA* rua = gfx->getRUA();
    if (osd && chipemu_hold_memory(rua, (uint32_t)osd) != RM_DONE) {
        QVLOG("LIBQVGFX : OSD 0x%lX of the display owner cannot be held: no copy to the screen\n", osd);
        osd = 0;
    }
    if (before) chipemu_release_memory(rua, (uint32_t)before);
    gfx->setOsdAddr(0, osd);
}

}  // namespace

// Asks the owner for the resolution this process started with and takes the
// OSD address again. A connection that was open already stays open: ending
// it would end the remote window with it.
int QVAPIreset() {
    QVGfxLock gfxLock; // as every flat call
    QVGfxClient* client = QVgetGfxClient();
    QVGfxObject* gfx = QVgetGfxObject();
    if (!client || !gfx) {
        QVLOG("LIBQVGFX : %s before QVGfxInit\n", __func__);
        return 9;
    }
    if (qvgfx::startedElsewhere(gfx)) return 9;
    // A display owner started since the one this process started beside
    // is not this process's to change: its screen and its other clients'
    // pixels stay as they are. The OSD went with the owner that has gone.
    QVMemManager* memory = QVgetMemManager();
    if (!(memory && memory->areaHeld())) {
        QVLOG("LIBQVGFX : %s asks nothing, the display owner this process started beside has gone\n", __func__);
        QVSemHold sem;
        takeOsd(gfx, 0);
        return 6;
    }
    bool opened = client->isConnected() == 0;
    client->connectSvr();
    unsigned int width = 0, height = 0;
    QVgetScreenSize(&width, &height);
    client->changeResolution(width, height, (unsigned long)BYTES_PER_PIXEL * 8);
    unsigned long osd = client->getOsdAddr();
    {
        // Local windows copy to the OSD address in their hold.
        QVSemHold sem;
        takeOsd(gfx, osd);
    }
    if (opened) client->disconnect();
    return 6;
}
