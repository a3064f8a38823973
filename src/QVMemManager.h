/*
 * QVMemManager: divides one area of chip memory among allocations named by
 * keys, and swaps the least recently used swappable ones out to the heap
 * when the area runs short. Swapped data come back at the first free place
 * that fits, so a key's chip address is valid only while its user holds a use
 * (getRua .. putRua, lockRua .. unlockRua).
 *
 * Keys grow from 2 and are never reused; key 1 names the sentinel item at the
 * area's start and 0 means failure.
 */
#ifndef QVMEMMANAGER_H
#define QVMEMMANAGER_H

#include "basis.h"

struct RUA;
class QVGfxObject;

/* 0: pinned, never swapped out; 1: swappable while nobody uses it. */
enum QVMemType { QV_MEM_PINNED = 0, QV_MEM_SWAPPABLE = 1 };

struct QVMemItem {
    unsigned int key;
    QVMemType type;
    int isUse;                 /* uses handed out and not given back */
    unsigned int ruaAddr;      /* chip address; swapped out: start of the free range it heads */
    unsigned char* memAddr;    /* heap copy while swapped out, else NULL */
    unsigned int size;
    unsigned char* mapAddr;    /* CPU mapping of the chip data, NULL when not mapped */
    int mapCount;              /* nested mappings */
    unsigned int accessTime;   /* seconds of the last change of use */
    unsigned int nextFreeSize; /* free bytes after the data (swapped out: including its old place) */
    const char* name;          /* the caller's string, not copied */
    int freePending;           /* 1: freed while in use or mapped; goes with its last use */
};

class QVMemManager {
public:
    static const unsigned long MIN_AREA_SIZE = 0xD00000;
    static const unsigned long MAX_AREA_SIZE = 0x1400000;
    /* The bounds of a client process's block. */
    static const unsigned long MIN_CLIENT_AREA_SIZE = 0x200000;
    static const unsigned long MAX_CLIENT_AREA_SIZE = 0x400000;
    /* Every allocation starts on this boundary and takes whole steps of it,
     * so that the engine takes every buffer whatever came before it. */
    static const unsigned int PLACE_ALIGN = 64;

    /* The display owner's manager takes its area from the chip; a client's
     * asks the display owner for a block (request 9) and gives it back
     * (request 10) when it goes. The size is raised or lowered into the
     * bounds above; a failed area leaves the area address 0, and such a
     * manager hands out no keys. */
    explicit QVMemManager(unsigned long size);
    ~QVMemManager();

    QVMemManager(const QVMemManager&) = delete;
    QVMemManager& operator=(const QVMemManager&) = delete;

    /* size bytes under a new key (0: no room even after swapping out); name is
     * kept as given, not copied. freeRua frees a key (while in use or mapped it
     * goes with its last use); it returns 0 whatever happened. */
    unsigned int mallocRua(unsigned int size, QVMemType type, const char* name);
    int freeRua(unsigned int key);
    /* Takes one use of key, bringing it back from the heap, and returns its chip
     * address (0: failed); putRua gives the use back and returns the uses left. */
    unsigned int getRua(unsigned int key, QVMemItem** out = nullptr);
    int putRua(unsigned int key);
    /* Takes one use and maps the data for the CPU (NULL: failed); unlockRua
     * unmaps and gives the use back. */
    void* lockRua(unsigned int key);
    int unlockRua(unsigned int key);

    /* Table of the items on standard output. */
    void show();
    /* 0 when the free counts agree, else 1 and a line tagged with i. */
    int show(int i);

    /* The display owner's manager: true. A client's: true while the display
     * owner that granted its block serves on (not ended, not stopped and
     * started again); afterwards the block may be another's, and getRua and
     * lockRua refuse every key. */
    __attribute__((visibility("hidden"))) bool areaHeld();

    unsigned int getAreaAddr() const { return mAreaAddr; }
    /* Client library: the display owner's key of the block; else 0. */
    unsigned int getServerKey() const { return mServerKey; }
    unsigned int getAreaSize() const { return mAreaSize; }
    /* Under the manager's mutex: other threads allocate and free meanwhile. */
    unsigned int getUsedSize() const;

private:
    /* The sentinel item over the whole area, and the mutex. */
    void startItems();
    /* Every item with its heap copy and mapping. */
    void freeItems();
    QVMemItem* insertMemItem(unsigned int size, QVMemType type);
    g_list_t* moveMemItem(QVMemItem* item);
    int moveToRuaFromHeap(QVMemItem* item);
    void sort();
    QVMemItem* findOldestItem();
    int unloadMemItem(unsigned int size);
    int setMapAddr(QVMemItem* item);
    int unsetMapAddr(QVMemItem* item);

    g_list_t* findFit(unsigned int size);
    g_list_t* findKey(unsigned int key);
    g_list_t* findLiveKey(unsigned int key);
    void removeItem(g_list_t* node);
    void dropMapping(QVMemItem* item);
    int releaseUse(QVMemItem* item);
    int giveBack(unsigned int key, bool unmap);
    void showTable();
    static unsigned int chipEnd(const QVMemItem* item);

    QVGfxObject* mGfxObject;
    RUA* mRua;
    g_list_t* mItemList;
    unsigned int mAreaAddr;
    unsigned int mServerKey;
    unsigned int mAreaSize;
    unsigned int mUsedSize;
    unsigned int mLastKey;
    g_mutex_t* mMemMutex;
};

#endif /* QVMEMMANAGER_H */
