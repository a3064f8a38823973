#include "QVMemManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "QVGfxState.h"
#include "QVLog.h"
#include "rua.h"

static inline QVMemItem* itemOf(g_list_t* node)
{
    return static_cast<QVMemItem*>(node->data);
}

static inline unsigned int nowSeconds()
{
    return static_cast<unsigned int>(time(nullptr));
}

// After a refusal for want of room, the one line that says what a user can
// change: the pool's size in the graphics configuration.
static void logPoolSetting(unsigned int size, unsigned int areaSize)
{
#ifdef QVGFX_CLIENT
    const char* key = "CLIENT_MEMORY_SIZE";
    const unsigned long largest = QVMemManager::MAX_CLIENT_AREA_SIZE;
#else
    const char* key = "SERVER_MEMORY_SIZE";
    const unsigned long largest = QVMemManager::MAX_AREA_SIZE;
#endif
    // The file the pool's size came from: with no path given, a default one.
    const char* conf = qvgfx::gConfRead[0] ? qvgfx::gConfRead : "the graphics configuration";
    if (areaSize < largest && size <= largest)
        QVLOG("LIBQVGFX : chip memory is short: raise %s in section [Option] of %s (the pool has %u bytes, "
              "at most %lu)",
              key, conf, areaSize, largest);
    else
        QVLOG("LIBQVGFX : chip memory is short: %s in section [Option] of %s cannot make room for %u bytes "
              "(the pool has %u, at most %lu); use fewer or smaller windows and pictures",
              key, conf, size, areaSize, largest);
}

#ifndef QVGFX_CLIENT
/* The display owner's area comes from the chip's allocator; the client
 * library's is a block of the owner's area (client/QVMemManagerClient.cpp). */
QVMemManager::QVMemManager(unsigned long size)
    : mGfxObject(QVgetGfxObject()), mRua(nullptr), mItemList(nullptr), mAreaAddr(0), mServerKey(0), mAreaSize(0),
      mUsedSize(0), mLastKey(1), mMemMutex(nullptr)
{
    if (mGfxObject)
        mRua = mGfxObject->getRUA();

    if (size < MIN_AREA_SIZE)
        size = MIN_AREA_SIZE;
    else if (size > MAX_AREA_SIZE)
        size = MAX_AREA_SIZE;
    mAreaSize = static_cast<unsigned int>(size);

    if (mRua)
        mAreaAddr = RUAMalloc(mRua, mGfxObject->getDramController(), 57, mAreaSize);
    // The size in the established form is hexadecimal without its 0x.
    if (mAreaAddr == 0)
        QVLOG("LIBQVGFX : failed mem manager area size(%X): no area of 0x%X (%u) bytes from chip memory", mAreaSize,
              mAreaSize, mAreaSize);
    startItems();
}

QVMemManager::~QVMemManager()
{
    freeItems();
    if (mRua && mAreaAddr) {
        RUASetAddressID(mRua, mAreaAddr, 1);
        for (int i = 0; i < 100; i++) {
            uint32_t addr = RUAGetAddressID(mRua, 1);
            if (addr == 0)
                break;
            RUAReleaseAddress(mRua, addr);
            RUAFree(mRua, addr);
        }
    }
    g_thread_mutex_free(mMemMutex);
}

bool QVMemManager::areaHeld()
{
    return true;
}
#endif /* !QVGFX_CLIENT */

void QVMemManager::startItems()
{
    QVMemItem* sentinel = static_cast<QVMemItem*>(calloc(1, sizeof(QVMemItem)));
    sentinel->key = 1;
    sentinel->type = QV_MEM_PINNED;
    sentinel->ruaAddr = mAreaAddr;
    sentinel->nextFreeSize = mAreaSize;
    mItemList = g_list_append(nullptr, sentinel);

    mMemMutex = g_thread_mutex_new();
    if (!mMemMutex)
        QVLOG("LIBQVGFX : failed create mMemMutex");
}

void QVMemManager::freeItems()
{
    for (g_list_t* node = mItemList; node; node = node->next) {
        QVMemItem* item = itemOf(node);
        free(item->memAddr);
        dropMapping(item);
        free(item);
    }
    g_list_free(mItemList);
    mItemList = nullptr;
}

unsigned int QVMemManager::chipEnd(const QVMemItem* item)
{
    return item->memAddr ? item->ruaAddr : item->ruaAddr + item->size;
}

g_list_t* QVMemManager::findKey(unsigned int key)
{
    for (g_list_t* node = mItemList; node; node = node->next)
        if (itemOf(node)->key == key)
            return node;
    return nullptr;
}

// A key freed while in use is no longer handed out, but its uses are still
// given back.
g_list_t* QVMemManager::findLiveKey(unsigned int key)
{
    g_list_t* node = findKey(key);
    return node && !itemOf(node)->freePending ? node : nullptr;
}

g_list_t* QVMemManager::findFit(unsigned int size)
{
    // Free ranges around neighbours swapped out in the same round are counted
    // apart until sorted: joined first, they may already hold the request,
    // and nothing more has to go out (or be refused) for want of a gap.
    sort();
    for (g_list_t* node = mItemList; node; node = node->next)
        if (itemOf(node)->nextFreeSize >= size)
            return node;
    return nullptr;
}

unsigned int QVMemManager::mallocRua(unsigned int size, QVMemType type, const char* name)
{
    // Keys of a start of another process (this one was forked or cloned
    // from it) are that process's.
    if (qvgfx::startedElsewhere(mGfxObject))
        return 0;
    if (size == 0) {
        QVLOG("LIBQVGFX : invalid argument");
        return 0;
    }
    // Without an area every address would be counted from 0, i.e. point
    // outside chip memory: refuse rather than hand out such keys.
    if (mAreaAddr == 0) {
        QVLOG("LIBQVGFX : failed mallocRua, no memory area");
        return 0;
    }
    // Rounded up to whole steps of the alignment; no area is that large.
    if (size > ~0u - (PLACE_ALIGN - 1))
        size = ~0u - (PLACE_ALIGN - 1);
    size = (size + PLACE_ALIGN - 1) & ~(PLACE_ALIGN - 1);
    // What the whole area cannot hold is refused before anything is
    // swapped out for it: swapping could never make room.
    if (size > mAreaSize) {
        QVLOG("LIBQVGFX : failed mallocRua, %u bytes is more than the area of %u", size, mAreaSize);
        logPoolSetting(size, mAreaSize);
        return 0;
    }

    unsigned int key = 0;
    g_thread_mutex_lock(mMemMutex);
    if (mAreaSize - mUsedSize < size)
        unloadMemItem(size);

    QVMemItem* item = insertMemItem(size, type);
    while (!item) {
        if (unloadMemItem(size) == 9) {
            QVLOG("LIBQVGFX : failed unloadMemItem size = %d", size);
            QVLOG("LIBQVGFX : failed mallocRua");
            showTable();
            logPoolSetting(size, mAreaSize);
            break;
        }
        item = insertMemItem(size, type);
    }
    if (item) {
        item->name = name;
        key = item->key;
    }
    g_thread_mutex_unlock(mMemMutex);
    return key;
}

QVMemItem* QVMemManager::insertMemItem(unsigned int size, QVMemType type)
{
    g_list_t* found = findFit(size);
    if (!found)
        return nullptr;
    QVMemItem* prev = itemOf(found);

    QVMemItem* item = static_cast<QVMemItem*>(calloc(1, sizeof(QVMemItem)));
    item->key = ++mLastKey;
    item->type = type;
    item->ruaAddr = chipEnd(prev);
    item->size = size;
    item->accessTime = nowSeconds();
    item->nextFreeSize = prev->nextFreeSize - size;

    prev->nextFreeSize = 0;
    mUsedSize += size;
    g_list_insert(found, item);
    return item;
}

int QVMemManager::freeRua(unsigned int key)
{
    if (qvgfx::startedElsewhere(mGfxObject))
        return 0;
    if (key == 0) {
        QVLOG("LIBQVGFX : invalid argument");
        return 0;
    }
    g_thread_mutex_lock(mMemMutex);
    g_list_t* node = findLiveKey(key);
    // The sentinel heads the list and has no previous item: it is never freed.
    if (!node || !node->prev) {
        g_thread_mutex_unlock(mMemMutex);
        return 0;
    }
    QVMemItem* item = itemOf(node);
    // Someone still reads or writes the data through the address or the
    // mapping it was given: its place must not go to another key before that
    // use is given back.
    if (item->isUse > 0 || item->mapAddr)
        item->freePending = 1;
    else
        removeItem(node);
    g_thread_mutex_unlock(mMemMutex);
    return 0;
}

void QVMemManager::removeItem(g_list_t* node)
{
    QVMemItem* item = itemOf(node);
    QVMemItem* prev = itemOf(node->prev);
    if (item->memAddr) {
        prev->nextFreeSize += item->nextFreeSize;
        free(item->memAddr);
    } else {
        dropMapping(item);
        prev->nextFreeSize += item->size + item->nextFreeSize;
        mUsedSize -= item->size;
    }
    free(item);
    mItemList = g_list_delete_link(mItemList, node);
}

unsigned int QVMemManager::getRua(unsigned int key, QVMemItem** out)
{
    if (qvgfx::forkedFrom(mGfxObject))
        return 0;
    if (key == 0)
        return 0;
    if (!areaHeld()) {
        QVLOG("LIBQVGFX : key %u refused, the display owner that granted this memory has gone", key);
        return 0;
    }

    unsigned int addr = 0;
    unsigned int size = 0;
    g_thread_mutex_lock(mMemMutex);
    g_list_t* node = findLiveKey(key);
    if (node && node->prev) {
        QVMemItem* item = itemOf(node);
        if (out)
            *out = item;
        int ok = 1;
        if (item->isUse < 1) {
            if (item->memAddr)
                ok = moveToRuaFromHeap(item) == 6;
            else
                item->isUse = 1;
            item->accessTime = nowSeconds();
        } else {
            item->isUse++;
        }
        // A key that could not come back from the heap has no chip address:
        // its old one may already belong to someone else.
        if (ok) {
            addr = item->ruaAddr;
            size = item->size;
        }
    }
    g_thread_mutex_unlock(mMemMutex);

    if (addr == 0)
        return 0;
    if (addr >= mAreaAddr && static_cast<unsigned long>(addr) + size <= static_cast<unsigned long>(mAreaAddr) + mAreaSize)
        return addr;
    QVLOG("LIBQVGFX : !!!!!!!! out memory area, key = %d !!!!!!!!!!!", key);
    putRua(key);
    return 0;
}

int QVMemManager::releaseUse(QVMemItem* item)
{
    if (item->isUse < 2) {
        item->isUse = 0;
        item->accessTime = nowSeconds();
    } else {
        item->isUse--;
    }
    return item->isUse;
}

int QVMemManager::giveBack(unsigned int key, bool unmap)
{
    if (qvgfx::forkedFrom(mGfxObject))
        return 0;
    if (key == 0) {
        QVLOG("LIBQVGFX : invalid argument");
        return 0;
    }
    int remaining = 0;
    g_thread_mutex_lock(mMemMutex);
    g_list_t* node = findKey(key);
    if (node && node->prev) {
        QVMemItem* item = itemOf(node);
        if (unmap)
            unsetMapAddr(item);
        remaining = releaseUse(item);
        if (item->freePending && remaining == 0 && !item->mapAddr)
            removeItem(node);
    }
    g_thread_mutex_unlock(mMemMutex);
    return remaining;
}

int QVMemManager::putRua(unsigned int key)
{
    return giveBack(key, false);
}

void* QVMemManager::lockRua(unsigned int key)
{
    QVMemItem* item = nullptr;
    if (getRua(key, &item) == 0 || !item)
        return nullptr;
    // The map count is shared by every thread that locks the key, so it
    // changes under the manager's mutex.
    g_thread_mutex_lock(mMemMutex);
    int status = setMapAddr(item);
    void* map = item->mapAddr;
    g_thread_mutex_unlock(mMemMutex);
    if (status != 6) {
        // No mapping to hand out: give the use back, or the key would stay
        // pinned with nobody left to unlock it.
        putRua(key);
        return nullptr;
    }
    return map;
}

int QVMemManager::unlockRua(unsigned int key)
{
    return giveBack(key, true);
}

int QVMemManager::setMapAddr(QVMemItem* item)
{
    if (item->mapAddr) {
        item->mapCount++;
        return 6;
    }
    if (QVRUALock(mRua, item->ruaAddr, item->size) != 6) {
        item->mapAddr = nullptr;
        QVLOG("LIBQVGFX : failed QVRUALock");
        return 9;
    }
    item->mapAddr = RUAMap(mRua, item->ruaAddr, item->size);
    if (!item->mapAddr) {
        QVLOG("LIBQVGFX : failed RUAMap");
        QVRUAUnLock(mRua, item->ruaAddr, item->size);
        return 9;
    }
    QVRUAUnLock(mRua, item->ruaAddr, item->size);
    item->mapCount = 1;
    return 6;
}

int QVMemManager::unsetMapAddr(QVMemItem* item)
{
    if (!item->mapAddr)
        return 6;
    if (item->mapCount > 1) {
        item->mapCount--;
        return 6;
    }
    if (QVRUALock(mRua, item->ruaAddr, item->size) != 6) {
        QVLOG("LIBQVGFX : failed QVRUALock");
        return 9;
    }
    RUAUnMap(mRua, item->mapAddr, item->size);
    item->mapAddr = nullptr;
    item->mapCount = 0;
    QVRUAUnLock(mRua, item->ruaAddr, item->size);
    return 6;
}

void QVMemManager::dropMapping(QVMemItem* item)
{
    if (!item->mapAddr)
        return;
    int locked = QVRUALock(mRua, item->ruaAddr, item->size) == 6;
    // The mapping belongs to this process: it goes even when the chip lock
    // could not be had, so that no stale pointer outlives the data.
    RUAUnMap(mRua, item->mapAddr, item->size);
    item->mapAddr = nullptr;
    item->mapCount = 0;
    if (locked)
        QVRUAUnLock(mRua, item->ruaAddr, item->size);
}

void QVMemManager::sort()
{
    if (!mItemList)
        return;
    for (g_list_t* node = mItemList->next; node; node = node->next) {
        QVMemItem* item = itemOf(node);
        if (!item->memAddr)
            continue;
        QVMemItem* prev = itemOf(node->prev);
        item->ruaAddr = chipEnd(prev);
        item->nextFreeSize += prev->nextFreeSize;
        prev->nextFreeSize = 0;
    }
}

QVMemItem* QVMemManager::findOldestItem()
{
    QVMemItem* oldest = nullptr;
    for (g_list_t* node = mItemList; node; node = node->next) {
        QVMemItem* item = itemOf(node);
        if (item->memAddr || item->isUse != 0 || item->type != QV_MEM_SWAPPABLE)
            continue;
        if (!oldest || item->accessTime < oldest->accessTime)
            oldest = item;
    }
    return oldest;
}

int QVMemManager::unloadMemItem(unsigned int size)
{
    if (size == 0)
        return 9;
    do {
        sort();
        QVMemItem* item = findOldestItem();
        if (!item) {
            QVLOG("LIBQVGFX : failed find oldestitem size =  %d", size);
            showTable();
            return 9;
        }
        unsigned char* copy = static_cast<unsigned char*>(calloc(1, item->size));
        if (!copy) {
            QVLOG("LIBQVGFX : failed unloadMemItem size = %d", item->size);
            return 9;
        }
        // Without a mapping there is nothing to copy from: the item stays in
        // chip memory rather than come back later as zeroes.
        if (setMapAddr(item) != 6) {
            QVLOG("LIBQVGFX : failed MapAddr");
            free(copy);
            return 9;
        }
        memcpy(copy, item->mapAddr, item->size);
        if (unsetMapAddr(item) != 6)
            QVLOG("LIBQVGFX : failed unMapAddr");
        // Its old place goes to others: no mapping of it may survive, not even
        // one left behind by an unlock whose chip lock failed.
        dropMapping(item);
        item->memAddr = copy;
        item->nextFreeSize += item->size;
        mUsedSize -= item->size;
    } while (mAreaSize - mUsedSize < size);
    return 6;
}

g_list_t* QVMemManager::moveMemItem(QVMemItem* item)
{
    g_list_t* found = findFit(item->size);
    if (!found)
        return nullptr;
    QVMemItem* host = itemOf(found);
    unsigned int oldAddr = item->ruaAddr;
    item->ruaAddr = chipEnd(host);

    // The data are copied in before any bookkeeping changes, so a failed
    // mapping leaves the item swapped out exactly as it was.
    if (setMapAddr(item) != 6) {
        QVLOG("LIBQVGFX : failed MapAddr");
        item->ruaAddr = oldAddr;
        return nullptr;
    }
    memcpy(item->mapAddr, item->memAddr, item->size);
    if (unsetMapAddr(item) != 6) {
        QVLOG("LIBQVGFX : failed unMapAddr");
        dropMapping(item);
    }

    g_list_t* node = g_list_find(mItemList, item);
    if (host != item)
        itemOf(node->prev)->nextFreeSize += item->nextFreeSize;

    item->isUse = 0;
    free(item->memAddr);
    item->memAddr = nullptr;
    item->accessTime = nowSeconds();
    item->nextFreeSize = host->nextFreeSize - item->size;
    mUsedSize += item->size;

    if (host != item) {
        host->nextFreeSize = 0;
        mItemList = g_list_delete_link(mItemList, node);
        g_list_insert(found, item);
    }
    return found;
}

int QVMemManager::moveToRuaFromHeap(QVMemItem* item)
{
    if (mAreaSize - mUsedSize < item->size)
        unloadMemItem(item->size);
    while (!moveMemItem(item)) {
        // A place that fits but could not be mapped: swapping out more would
        // not help.
        if (findFit(item->size)) {
            QVLOG("LIBQVGFX : failed moveToRuaFromHeap");
            return 9;
        }
        if (unloadMemItem(item->size) == 9) {
            QVLOG("LIBQVGFX : unloadMemItem");
            QVLOG("LIBQVGFX : failed moveToRuaFromHeap");
            logPoolSetting(item->size, mAreaSize);
            return 9;
        }
    }
    item->isUse = 1;
    return 6;
}

void QVMemManager::show()
{
    g_thread_mutex_lock(mMemMutex);
    showTable();
    g_thread_mutex_unlock(mMemMutex);
}

void QVMemManager::showTable()
{
    printf("Start Address = %d | Using Memory = %d | Remain Memory = %d | Last Key = %d\n", (int)mAreaAddr,
           (int)mUsedSize, (int)(mAreaSize - mUsedSize), (int)mLastKey);
    printf("[ key | type | isUse | ruaAddr | mapAddr | memAddr | size | accessTime | nextFreeSize | name ]\n");
    unsigned long freeSum = 0;
    for (g_list_t* node = mItemList; node; node = node->next) {
        QVMemItem* item = itemOf(node);
        printf("[ %-5ld | %-2ld | %-2ld | %9ld | %9p | %9p | %-7ld | %-10ld | %-7ld | %s ]\n", (long)item->key,
               (long)item->type, (long)item->isUse, (long)item->ruaAddr - (long)mAreaAddr, (void*)item->mapAddr,
               (void*)item->memAddr, (long)item->size, (long)item->accessTime, (long)item->nextFreeSize,
               item->name ? item->name : "");
        freeSum += item->nextFreeSize;
    }
    printf("Real Remain Memory = %d\n", (int)freeSum);
    fflush(stdout);
}

int QVMemManager::show(int i)
{
    g_thread_mutex_lock(mMemMutex);
    unsigned long freeSum = 0;
    for (g_list_t* node = mItemList; node; node = node->next)
        freeSum += itemOf(node)->nextFreeSize;
    unsigned long remain = mAreaSize - mUsedSize;
    g_thread_mutex_unlock(mMemMutex);
    if (freeSum == remain)
        return 0;
    printf("Real Remain Memory = %d, remain = %ld  i = %d\n", (int)freeSum, (long)remain, i);
    fflush(stdout);
    return 1;
}

unsigned int QVMemManager::getUsedSize() const
{
    g_thread_mutex_lock(mMemMutex);
    unsigned int used = mUsedSize;
    g_thread_mutex_unlock(mMemMutex);
    return used;
}
