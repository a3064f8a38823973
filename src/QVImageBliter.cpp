#include "QVImageBliter.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QVGfxLock.h"
#include "QVImageProvider.h"
#include "QVLog.h"
#include "QVTakeHook.h"

namespace {

// No picture may reach below this row of the atlas.
const uint32_t kMaxBottom = 4096;

// Where a test replays an interleaving (setLockTakeHook).
QVTakeHook gTakeHook;

// The atlas's mutex, inside the graphics lock: what it guards is drawn into
// windows under the graphics semaphore, which comes after that lock.
class Hold {
public:
    explicit Hold(g_mutex_t* m) : mMutex(m) {
        gTakeHook.beforeTake();
        g_thread_mutex_lock(mMutex);
    }
    ~Hold() { g_thread_mutex_unlock(mMutex); }

private:
    QVGfxLock mGfx;
    g_mutex_t* mMutex;
};

g_mutex_t* newMutex() {
    g_mutex_t* m = g_thread_mutex_new();
    if (!m) QVLOG("LIBQVGFX : failed create mMemMutex\n");
    return m;
}

}  // namespace

QVImageBliter::QVImageBliter(char const* name, unsigned long w, unsigned long h,
                             unsigned long tableSize, unsigned char fixedCell)
    : QVImageBliter(name, w, h, tableSize, fixedCell, 0) {}

QVImageBliter::QVImageBliter(char const* name, unsigned long w, unsigned long h,
                             unsigned long tableSize, unsigned char fixedCell,
                             unsigned char sysMem)
    : mAtlas("QVImageBliter's window", 100, 100, w, h, 0, sysMem),
      mFixedCell(fixedCell),
      mMutex(newMutex()),
      mSysMem(sysMem) {
    setName(name);
    // A new window's buffer is cleared already; the table is what is left.
    if (mMutex) {
        Hold hold(mMutex);
        configure(tableSize, fixedCell);
    }
}

QVImageBliter::QVImageBliter(char const* name)
    : mAtlas("QVImageBliter's window", 0, 0, 0, 0, 0, 0),
      mFixedCell(1),
      // Created here too: setOpt and the destructor take it.
      mMutex(newMutex()),
      mSysMem(0) {
    setName(name);
}

QVImageBliter::~QVImageBliter() {
    if (mMutex) {
        Hold hold(mMutex);
        if (mTable) g_hash_free(mTable);
        mTable = nullptr;
    }
    g_thread_mutex_free(mMutex);
    // The windows go with the members.
}

g_hash_t* QVImageBliter::newTable() {
    return g_hash_new((int)mTableSize, g_hash_str, g_hash_str_equal, freeHashEntry);
}

void QVImageBliter::configure(unsigned long tableSize, unsigned char fixedCell) {
    // The table refuses a size of 0, and its size is an int.
    if (tableSize == 0) tableSize = 1;
    if (tableSize > INT_MAX) tableSize = INT_MAX;
    mFixedCell = fixedCell;
    mTableSize = (uint32_t)tableSize;
    mCursorX = mCursorY = 0;
    mItemW = mItemH = 0;
    mTable = newTable();
    if (!mTable) {
        QVLOG("LIBQVGFX : failed create table of %u\n", mTableSize);
        return;
    }
    mConfigured = 1;
}

int QVImageBliter::setOpt(unsigned long w, unsigned long h, unsigned long tableSize,
                          unsigned char fixedCell) {
    if (!mMutex) return 0;
    // Tested and set in one hold: of two threads configuring at once, the
    // second finds the first's atlas and table and keeps them.
    Hold hold(mMutex);
    if (mConfigured) return 1;
    mAtlas.moveTo(100, 100);
    // resize gives a cleared buffer.
    mAtlas.resize(w, h);
    mTemp.resize(0, 0);
    configure(tableSize, fixedCell);
    return 0;
}

unsigned char QVImageBliter::getIsOpt() { return mConfigured; }

unsigned char QVImageBliter::setItemSize(unsigned long w, unsigned long h) {
    if (mConfigured) {
        Hold hold(mMutex);
        mItemW = (uint32_t)w;
        mItemH = (uint32_t)h;
    }
    return mConfigured;
}

void QVImageBliter::clear() {
    if (!mConfigured) return;
    // The cursor and the table change together, and no add may render into
    // the atlas while it is cleared.
    Hold hold(mMutex);
    mAtlas.clearAll((unsigned long)0);
    mCursorX = mCursorY = 0;
    g_hash_t* fresh = newTable();
    if (!fresh) {
        QVLOG("LIBQVGFX : failed create table of %u\n", mTableSize);
        return;
    }
    g_hash_free(mTable);
    mTable = fresh;
}

int QVImageBliter::add(char* name, unsigned long w, unsigned long h) {
    if (!mConfigured || !name) return 9;
    Hold hold(mMutex);
    uint32_t cellW = mFixedCell ? mItemW : (uint32_t)w;
    uint32_t cellH = mFixedCell ? mItemH : (uint32_t)h;
    if (!mFixedCell && (w > UINT32_MAX || h > UINT32_MAX)) return 9;
    // In 64 bits, so that a huge height cannot wrap past the limit.
    if ((uint64_t)mCursorY + cellH > kMaxBottom) return 9;
    if (g_hash_find(mTable, name)) return 6;

    uint32_t atlasW = (uint32_t)mAtlas.getWidth(), atlasH = (uint32_t)mAtlas.getHeight();
    // A cell of nothing, or one wider than the atlas, would be stored and
    // later read past the atlas's pixels.
    if (cellW == 0 || cellH == 0 || cellW > atlasW || mCursorX + cellW > atlasW) return 9;
    if (mCursorY > atlasH || atlasH - mCursorY < cellH) return 9;

    char* key = g_strdup(name);
    QVRectangle* rect = (QVRectangle*)malloc(sizeof *rect);
    if (!key || !rect) {
        free(key);
        free(rect);
        return 9;
    }
    rect->x = (int)mCursorX;
    rect->y = (int)mCursorY;
    rect->w = cellW;
    rect->h = cellH;

    mAtlas.clear(rect, (unsigned long)0, 0);
    QVImageProvider picture(key);
    picture.setIsUseImgCache(1);
    if (picture.renderTo(&mAtlas, rect, 0) != 6 || g_hash_insert(mTable, key, rect) != 0) {
        free(key);
        free(rect);
        return 9;
    }
    if (mFixedCell) {
        mCursorX += mItemW;
        if (atlasW - mCursorX < mItemW) {
            mCursorX = 0;
            mCursorY += mItemH;
        }
    } else {
        mCursorX = 0;
        mCursorY += cellH;
    }
    return 6;
}

void QVImageBliter::decodeInto(char const* name, QVWindow* target, QVRectangle const* dest) {
    QVImageProvider picture(name);
    picture.renderTo(target, dest, 0);
}

void QVImageBliter::blit(char* name, QVWindow* target, QVRectangle const* rect,
                         unsigned char absolute) {
    if (!mConfigured || !name || !rect || !target || name[0] == '\0') return;
    QVRectangle dest = *rect;
    if (absolute == 1) {
        QVRectangle at = target->getCurRect(1);
        dest.x -= at.x;
        dest.y -= at.y;
    }
    if (dest.w == 0 || dest.h == 0 || dest.x < 0 || dest.y < 0 ||
        (uint64_t)dest.x + dest.w > target->getWidth() ||
        (uint64_t)dest.y + dest.h > target->getHeight()) {
        QVLOG("LIBQVGFX : invalid rect[%d, %d, %d, %d]\n", dest.x, dest.y, (int)dest.w,
              (int)dest.h);
        return;
    }

    bool found;
    {
        Hold hold(mMutex);
        found = g_hash_find(mTable, name) != nullptr;
    }
    if (!found && add(name, dest.w, dest.h) != 6) {
        decodeInto(name, target, &dest);
        target->setChanged(1);
        return;
    }

    // The cell is blitted in the hold it is found in: a clear and an add
    // coming between would give the cell to another picture, or empty it,
    // and the blit would draw that.
    bool drawn;
    uint32_t itemW, itemH;
    {
        Hold hold(mMutex);
        QVRectangle* cell = (QVRectangle*)g_hash_find(mTable, name);
        drawn = cell && target->blitStretchOver(&mAtlas, cell, &dest, 255, 0, 0) != 9;
        itemW = mItemW;
        itemH = mItemH;
    }
    if (!drawn) {
        if (mFixedCell) {
            dest.w = itemW;
            dest.h = itemH;
        }
        decodeInto(name, target, &dest);
    }
    target->setChanged(1);
}

void QVImageBliter::show() {
    mAtlas.setVisible(1);
    mAtlas.flip(nullptr, 0);
}

void QVImageBliter::setName(char const* name) {
    if (!name) return;
    char buf[160];
    snprintf(buf, sizeof buf, "%s(IB)", name);
    mAtlas.setName(buf);
    snprintf(buf, sizeof buf, "%s(IB temp)", name);
    mTemp.setName(buf);
}

int QVImageBliter::resize(unsigned long, unsigned long) { return 9; }

void QVImageBliter::freeHashEntry(void* key, void* value) {
    free(key);
    free(value);
}

void QVImageBliter::setLockTakeHook(LockTakeHook hook, void* user, unsigned int n) {
    gTakeHook.set(hook, user, n);
}
