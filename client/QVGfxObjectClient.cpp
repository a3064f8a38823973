/*
 * The client process's device object: no display chain, no display options,
 * no OSD picture. Its chip instance is its own; the OSD address is the one
 * the display owner reports (setOsdAddr). The engine, its surfaces, the mixer
 * input and the font table are the display owner's code (src/QVGfxObject.cpp).
 */
#include <string.h>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "QVLog.h"
#include "QVMemManager.h"
#include "chipemu_test.h"

int QVGfxObject::init(int argc, char** argv, unsigned long blockSize)
{
    int status = initDcc(argc, argv);
    if (status != 6) {
        QVLOG("Error initDcc");
        return status;
    }
    if (blockSize != 0)
        QVsetMemManager(new QVMemManager(blockSize));

    // The engine's work areas and every local window live in the block the
    // display owner granted: without it their keys would count from chip
    // address 0.
    QVMemManager* manager = QVgetMemManager();
    if (!manager || manager->getAreaAddr() == 0) {
        QVLOG("LIBQVGFX : failed init, no chip memory from the display owner");
        status = 9;
    } else if ((status = initGfx()) != 6) {
        QVLOG("Error initGfx");
    } else if ((status = initScaler()) != 6) {
        QVLOG("Error initScaler");
        exitGfx();
    } else if ((status = initChannel()) != 6) {
        QVLOG("Error initChannel");
        exitScaler();
        exitGfx();
    } else if ((status = startFonts()) != 6) {
        exitScaler();
        exitGfx();
    } else {
        return 6;
    }

    // The block goes back to the display owner with the manager.
    delete manager;
    QVsetMemManager(nullptr);
    exitDcc();
    return status;
}

int QVGfxObject::initDcc(int /*argc*/, char** /*argv*/)
{
    if (!mRua) {
        RMstatus status = RUACreateInstance(&mRua, 0);
        if (status != RM_DONE) {
            QVLOG("Error creating RUA instance! %d", (int)status);
            mRua = nullptr;
            return 9;
        }
    }
    fillOsdProfile();
    useOsdMixer();
    return 6;
}

int QVGfxObject::exitDcc()
{
    int result = 6;
    if (mRua) {
        RMstatus status = RUADestroyInstance(mRua);
        if (status != RM_DONE) {
            QVLOG("Cannot destroy RUA instance %d", (int)status);
            result = status;
        }
        mRua = nullptr;
    }
    memset(mOsdAddr, 0, sizeof mOsdAddr);
    return result;
}

int QVGfxObject::clearDisplayOptions()
{
    return 6;
}

int QVGfxObject::setOsdAddr(int i, unsigned long address)
{
    if (i < 0 || i >= 4 || address > UINT32_MAX)
        return 9;
    mOsdAddr[i] = static_cast<uint32_t>(address);
    return 6;
}

bool QVGfxObject::osdShownIsMine(unsigned long osd)
{
    chipemu_osd_info shown;
    if (chipemu_get_osd_info(mRua, &shown) != RM_DONE || shown.pixel_address != osd) {
        QVLOG("LIBQVGFX : OSD 0x%lX of the display owner is not the one shown", osd);
        return false;
    }
    if (shown.width == mOsdProfile.Width && shown.height == mOsdProfile.Height &&
        shown.line_length == mOsdProfile.Width && shown.color_format == mOsdProfile.ColorFormat)
        return true;
    QVLOG("LIBQVGFX : the display owner's OSD is %ux%u at %u bits per pixel, this client's screen %ux%u at %d",
          shown.width, shown.height, shown.color_format == GFX_COLOR_FORMAT_ARGB8888 ? 32u : 16u,
          mOsdProfile.Width, mOsdProfile.Height, BYTES_PER_PIXEL * 8);
    return false;
}

bool QVGfxObject::osdDepthIsMine()
{
    chipemu_osd_info shown;
    return chipemu_get_osd_info(mRua, &shown) == RM_DONE && shown.pixel_address != 0 &&
           shown.color_format == mOsdProfile.ColorFormat;
}
