/*
 * The client process's memory manager: its area is one block of the display
 * owner's chip memory, asked for with request 9 and given back with request
 * 10. Everything else is the display owner's manager (src/QVMemManager.cpp).
 */
#include <errno.h>
#include <string.h>

#include "QVGfx.h"
#include "QVGfxClient.h"
#include "QVGfxObject.h"
#include "QVLog.h"
#include "QVMemManager.h"
#include "QVProcess.h"
#include "chipemu_test.h"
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

/* The display owner that granted the block: the process that showed the OSD
 * then (the socket's peer may be a process that only passes records on) and
 * the owner generation of chip memory's header then. The owner raises the
 * generation when it stops, and its pool, with the block in it, goes; an
 * owner started anew lays its pool over the same chip memory and counts its
 * keys from the start again, so the block's bytes and key may then be
 * another client's. One manager per process. */
struct Grant {
    bool known = false;  /* named an owner that ran */
    QVProcessRef owner = {0, -1, 0};
    uint32_t generation = 0;
};
Grant gGrant;
bool gUnwatchedLogged = false;

/* A grant of the owner that shows the OSD now, taken before the block is
 * asked for. An owner that cannot be watched (no process handle, no /proc)
 * is trusted while the generation stays, logged once. */
Grant ownerNow(RUA* rua)
{
    Grant g;
    chipemu_osd_info shown;
    if (!rua || chipemu_get_osd_info(rua, &shown) != RM_DONE ||
        chipemu_get_owner_generation(rua, &g.generation) != RM_DONE || shown.owner_pid <= 0)
        return g;
    int watched = QVtakeProcess(shown.owner_pid, &g.owner);
    if (watched < 0 && !gUnwatchedLogged) {
        gUnwatchedLogged = true;
        QVLOG("LIBQVGFX : display owner pid %d cannot be watched (%s): its end is seen only once another "
              "owner starts", (int)shown.owner_pid, strerror(errno));
    }
    g.known = watched != 0;
    return g;
}

/* The owner's pid in chip memory's header is valid only in the owner's PID
 * namespace. From another one this process could neither tell when the
 * owner ends nor which block is whose; and a start that went on would open
 * an engine that the owner's side could never see given back. */
bool ownerInAnotherNamespace(RUA* rua)
{
    chipemu_osd_info shown;
    if (!rua || chipemu_get_osd_info(rua, &shown) != RM_DONE ||
        shown.owner_pid_namespace == chipemu_pid_namespace())
        return false;
    QVLOG("LIBQVGFX : this client runs in another PID namespace than the display owner's, whose pid it cannot "
          "look up: start it in the display owner's PID namespace");
    return true;
}

bool stillServes(RUA* rua, const Grant& g)
{
    uint32_t generation = 0;
    return g.known && !QVprocessEnded(g.owner) && chipemu_get_owner_generation(rua, &generation) == RM_DONE &&
           generation == g.generation;
}

void forget(Grant& g)
{
    QVreleaseProcess(&g.owner);
    g = Grant();
}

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
    if (client && !ownerInAnotherNamespace(mRua) && client->connectSvr() == 6) {
        Grant grant = ownerNow(mRua);
        QVRuaBlock block = client->RUAMalloc(mAreaSize, QV_MEM_PINNED);
        mServerKey = block.key;
        const bool refused = block.key == 0;
        // The owner's pool, in which the block and the owner's window
        // buffers lie, is held before the owner is asked whether it still
        // serves: then no later owner is handed that chip memory while this
        // process runs, also when the owner stops or ends while one of its
        // drawings is in flight (stopped, or held up past the owner's wait
        // for the graphics semaphore). An owner that stopped or ended while
        // it answered granted from a pool that is gone.
        const bool held = block.address != 0 && chipemu_hold_memory(mRua, block.address) == RM_DONE;
        if (held && stillServes(mRua, grant) && blockMapped(mRua, block.address, mAreaSize)) {
            mAreaAddr = block.address;
            forget(gGrant);
            gGrant = grant;
        } else {
            if (held)
                chipemu_release_memory(mRua, block.address);
            if (mServerKey != 0) {
                QVLOG("LIBQVGFX : block 0x%X of key %u is not chip memory of a display owner that serves",
                      block.address, mServerKey);
                client->RUAFree(mServerKey);
                mServerKey = 0;
            }
            forget(grant);
        }
        // An owner that answers still runs: it refused the block for want
        // of room, which is what limits how many clients run at once.
        if (client->disconnect() == 6 && refused)
            QVLOG("LIBQVGFX : the display owner has no room for another client's block of %u bytes in its pool "
                  "(SERVER_MEMORY_SIZE in [Option] of its configuration): as many clients run at once as that pool "
                  "holds; end one first, or give the display owner a larger pool",
                  mAreaSize);
    }
    // The size in the established form is hexadecimal without its 0x.
    if (mAreaAddr == 0)
        QVLOG("LIBQVGFX : failed mem manager area size(%X): no block of 0x%X (%u) bytes from the display owner",
              mAreaSize, mAreaSize, mAreaSize);
    startItems();
}

QVMemManager::~QVMemManager()
{
    freeItems();
    QVGfxClient* client = QVgetGfxClient();
    if (mServerKey != 0 && client && client->connectSvr() == 6) {
        // A block of an owner that has gone went with it, and its key may
        // name another client's block now.
        if (areaHeld())
            client->RUAFree(mServerKey);
        else
            QVLOG("LIBQVGFX : block of key %u came from a display owner that has gone", mServerKey);
        client->disconnect();
    }
    forget(gGrant);
    g_thread_mutex_free(mMemMutex);
}

bool QVMemManager::areaHeld()
{
    return mAreaAddr != 0 && stillServes(mRua, gGrant);
}
