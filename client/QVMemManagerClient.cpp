/*
 * The client process's memory manager: its area is one block of the display
 * owner's chip memory, asked for with request 9 and given back with request
 * 10. Everything else is the display owner's manager (src/QVMemManager.cpp).
 */
#include "QVGfx.h"
#include "QVGfxClient.h"
#include "QVGfxObject.h"
#include "QVLog.h"
#include "QVMemManager.h"
#include "rua.h"

namespace {

/* The block lies wholly in chip memory as this process sees it: a reply that
 * names anything else is not used. */
bool blockMapped(RUA* rua, uint32_t address, uint32_t size)
{
    if (!rua || address == 0)
        return false;
    uint8_t* map = RUAMap(rua, address, size);
    if (!map)
        return false;
    RUAUnMap(rua, map, size);
    return true;
}

/* The display owner that granted the block: keys are its own, and an owner
 * started anew counts them from the start again, so the same key may name
 * another client's block there. One manager per process. */
int gGrantingOwner = 0;

} // namespace

QVMemManager::QVMemManager(unsigned long size)
    : mGfxObject(QVgetGfxObject()), mRua(nullptr), mItemList(nullptr), mAreaAddr(0), mServerKey(0), mAreaSize(0),
      mUsedSize(0), mLastKey(1), mMemMutex(nullptr)
{
    if (mGfxObject)
        mRua = mGfxObject->getRUA();

    if (size < MIN_CLIENT_AREA_SIZE)
        size = MIN_CLIENT_AREA_SIZE;
    else if (size > MAX_CLIENT_AREA_SIZE)
        size = MAX_CLIENT_AREA_SIZE;
    mAreaSize = static_cast<unsigned int>(size);

    QVGfxClient* client = QVgetGfxClient();
    if (client && client->connectSvr() == 6) {
        QVRuaBlock block = client->RUAMalloc(mAreaSize, QV_MEM_PINNED);
        mServerKey = block.key;
        if (blockMapped(mRua, block.address, mAreaSize)) {
            mAreaAddr = block.address;
            gGrantingOwner = client->getOwnerPid();
        } else if (mServerKey != 0) {
            QVLOG("LIBQVGFX : block 0x%X of key %u is not chip memory", block.address, mServerKey);
            client->RUAFree(mServerKey);
            mServerKey = 0;
        }
        client->disconnect();
    }
    if (mAreaAddr == 0)
        QVLOG("LIBQVGFX : failed mem manager area size(%X)", mAreaSize);
    startItems();
}

QVMemManager::~QVMemManager()
{
    freeItems();
    QVGfxClient* client = QVgetGfxClient();
    if (mServerKey != 0 && client && client->connectSvr() == 6) {
        // A block of an owner that has gone went with it.
        if (client->getOwnerPid() == gGrantingOwner)
            client->RUAFree(mServerKey);
        else
            QVLOG("LIBQVGFX : block of key %u came from a display owner that has gone", mServerKey);
        client->disconnect();
    }
    gGrantingOwner = 0;
    g_thread_mutex_free(mMemMutex);
}
