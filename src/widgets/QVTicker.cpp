#include "QVTicker.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "QVTakeHook.h"

extern "C" const int32_t TICKER_WND_RULE[5][2] = {{2, 1}, {2, 1}, {1, 2}, {1, 2}, {1, 2}};

namespace {

const uint32_t kDefaultSlots = 10;
const size_t kItemBytes = 1024;

// Tickers whose step runs on this thread, innermost last: a container's step
// runs inside a child's. A ticker deleted from inside its own step cannot
// wait for that step.
thread_local std::vector<QVTicker const*> tStepping;

// Tickers that exist. The timer thread reads a timer's parameter after it let
// go of the timer list, so a timer removed by a destructor can still fire
// once: the wrapper runs a step only for a ticker found here, and counts the
// step before it lets go of this lock, so that the destructor can wait for it.
std::mutex& liveMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::unordered_set<QVTicker*>& liveTickers() {
    static std::unordered_set<QVTicker*>* s = new std::unordered_set<QVTicker*>;
    return *s;
}

// Where a test replays an interleaving (setLockTakeHook).
QVTakeHook gTakeHook;

// A runner goes into the first free slot, or out of its own: the first slot
// holding from takes to, and the count moves by step. 9 when there is none.
template <class Runner, size_t N>
int replaceRunner(Runner* (&slots)[N], int32_t& count, Runner* from, Runner* to, int step) {
    for (auto& slot : slots)
        if (slot == from) {
            slot = to;
            count += step;
            return 6;
        }
    return 9;
}

}  // namespace

void QVTicker::ItemMutex::lock() {
    gTakeHook.beforeTake();
    mMutex.lock();
}

void QVTicker::setLockTakeHook(LockTakeHook hook, void* user, unsigned int n) {
    gTakeHook.set(hook, user, n);
}

QVTicker::StepScope::StepScope(QVTicker const* t) { tStepping.push_back(t); }

QVTicker::StepScope::~StepScope() { tStepping.pop_back(); }

bool QVTicker::insideStepOf(QVTicker const* t) {
    return std::find(tStepping.begin(), tStepping.end(), t) != tStepping.end();
}

QVTicker::QVTicker(QVWindow* container, QVRectangle const* rect, QVDirection direction,
                   unsigned long interval, unsigned char absolute)
    : QVComponent(container, rect, absolute),
      mBeforeCount(0),
      mAfterCount(0),
      mInterval((uint32_t)interval),
      mIdle(1),
      mTimer(nullptr),
      mStop(1),
      mCurrNum(0),
      mNextNum(0),
      mStartNum(0),
      mTickerWnd("QVTicker::mTickerWnd", 200, 100, 0, 0, 0, 0),
      // The table has five rows; any other direction is taken as the first.
      mDirection((unsigned)direction <= 4 ? direction : QV_DIRECTION_LEFT),
      mItems(nullptr),
      mMaxItem(kDefaultSlots),
      mOwnsItems(true),
      mItemRunner(nullptr),
      mTimerSteps(0),
      mRetired(false) {
    for (int i = 0; i < 3; i++) {
        mBeforeRunners[i] = nullptr;
        mAfterRunners[i] = nullptr;
    }
    mItems = (void**)calloc(mMaxItem, sizeof(void*));
    if (!mItems) mMaxItem = 0;
    std::lock_guard<std::mutex> lock(liveMutex());
    liveTickers().insert(this);
}

QVTicker::~QVTicker() {
    retire();
    ItemLock lock(mItemMutex);
    freeItems();
    free(mItems);
    mItems = nullptr;
    mMaxItem = 0;
}

void QVTicker::retire() {
    if (mRetired) return;
    mRetired = true;
    {
        std::lock_guard<std::mutex> lock(liveMutex());
        liveTickers().erase(this);
    }
    mStop = 1;
    removeTimer();
    waitUntilIdle();
}

void QVTicker::waitUntilIdle() {
    if (insideStepOf(this)) return;
    while (mIdle.load() == 0 || mTimerSteps.load() != 0) g_delay(1);
}

void QVTicker::freeItems() {
    if (!mItems) return;
    for (uint32_t i = 0; i < mMaxItem; i++) {
        if (mOwnsItems) free(mItems[i]);
        mItems[i] = nullptr;
    }
}

bool QVTicker::hasSlots() {
    ItemLock lock(mItemMutex);
    return mItems != nullptr;
}

// Items are drawn by the steps, not by showing the ticker.
int QVTicker::draw() { return 6; }

int QVTicker::setData(void*) { return 6; }

void* QVTicker::getData() { return nullptr; }

QVRectangle QVTicker::cellRect(int which) {
    uint32_t w = mRectangle.w, h = mRectangle.h;
    QVRectangle r = {0, 0, w, h};
    if (which) {
        r.x = (TICKER_WND_RULE[mDirection][0] - 1) * (int)w;
        r.y = (TICKER_WND_RULE[mDirection][1] - 1) * (int)h;
    }
    return r;
}

void QVTicker::markContainerChanged() {
    if (mContainer) mContainer->setChanged(1);
}

void QVTicker::setItem(unsigned long index, char const* text) {
    ItemLock lock(mItemMutex);
    if (!mItems || index >= mMaxItem) return;
    free(mItems[index]);
    mItems[index] = nullptr;
    if (text && *text) {
        char* copy = (char*)malloc(kItemBytes);
        if (!copy) return;
        strncpy(copy, text, kItemBytes - 1);
        copy[kItemBytes - 1] = '\0';
        mItems[index] = copy;
    }
}

void QVTicker::setMaxItem(unsigned long count) {
    if (count == 0) return;
    if (mStop == 0) setStop();
    std::vector<QVTicker*> dropped;
    {
        ItemLock lock(mItemMutex);
        for (uint32_t i = 0; mItemRunner && mItems && i < mMaxItem; i++)
            if (mItems[i] && std::find(dropped.begin(), dropped.end(), mItems[i]) == dropped.end())
                dropped.push_back((QVTicker*)mItems[i]);
        freeItems();
        free(mItems);
        mItems = (void**)calloc(count, sizeof(void*));
        mMaxItem = mItems ? (uint32_t)count : 0;
        // Numbers beyond the new slots would index past them.
        if (mCurrNum >= mMaxItem || mNextNum >= mMaxItem || mStartNum >= mMaxItem) {
            mCurrNum = 0;
            mNextNum = 0;
            mStartNum = 0;
        }
    }
    // A child no slot holds any more must not call the container: handed
    // over again it would call it twice, and it may outlive it.
    for (QVTicker* c : dropped)
        while (c->removeIRunnerAfterTick(mItemRunner) == 6) {
        }
}

unsigned long QVTicker::getItemCount() {
    ItemLock lock(mItemMutex);
    unsigned long n = 0;
    if (mItems)
        for (uint32_t i = 0; i < mMaxItem; i++)
            if (mItems[i]) n++;
    return n;
}

unsigned long QVTicker::getCurrNum() { return mCurrNum; }
unsigned long QVTicker::getNextNum() { return mNextNum; }
unsigned long QVTicker::getStartNum() { return mStartNum; }

void QVTicker::setCurrNum(unsigned long n) {
    {
        ItemLock lock(mItemMutex);
        if (n >= mMaxItem) return;
        mCurrNum = (uint32_t)n;
        mNextNum = (uint32_t)n;
    }
    moveNext();
}

void QVTicker::setInterval(unsigned long ms) { mInterval = (uint32_t)ms; }

void QVTicker::setVisible(unsigned char v) {
    if (v == getVisible()) return;
    if (v != 1) {
        // Stop first, so that no step draws into the buffer being dropped.
        setStopAndWait();
        QVComponent::setVisible(v);
        return;
    }
    QVComponent::setVisible(v);
    mTickerWnd.resize(mRectangle.w * TICKER_WND_RULE[mDirection][0],
                      mRectangle.h * TICKER_WND_RULE[mDirection][1]);
    mTickerWnd.clearAll(0);
}

void QVTicker::setEnableTickerWnd(unsigned char on) {
    if (on == 1) {
        resize(mRectangle.w, mRectangle.h);
        clearAll(0);
        mTickerWnd.resize(mRectangle.w * TICKER_WND_RULE[mDirection][0],
                          mRectangle.h * TICKER_WND_RULE[mDirection][1]);
        mTickerWnd.clearAll(0);
    } else {
        resize(0, 0);
        mTickerWnd.resize(0, 0);
    }
}

bool QVTicker::slotFilled(unsigned long index) { return mItems[index] != nullptr; }

void QVTicker::moveNext() {
    {
        ItemLock lock(mItemMutex);
        uint32_t n = mMaxItem;
        if (!mItems || n == 0) return;
        uint32_t cur = mCurrNum, next = mNextNum;
        // Numbers set while the slots changed may lie beyond them.
        if (cur >= n) cur = 0;
        if (next >= n) next = 0;
        auto scanUp = [&](uint32_t from, uint32_t count, uint32_t* found) {
            for (uint32_t i = 0; i < count; i++) {
                uint32_t s = (from + i) % n;
                if (slotFilled(s)) {
                    *found = s;
                    return true;
                }
            }
            return false;
        };
        if (next != cur) {
            if (mItems[next]) cur = next;
            if (!mItems[cur] && !scanUp(cur, n, &cur)) return;
            // When no other slot is filled, next stays on the current one.
            uint32_t found = cur;
            next = scanUp(cur + 1, n, &found) ? found : cur;
        } else {
            if (!mItems[next] && !scanUp(next, n, &next)) return;
            uint32_t found = next;
            for (uint32_t i = 1; i <= n; i++) {
                uint32_t s = (next + n * 2 - i) % n;
                if (slotFilled(s)) {
                    found = s;
                    break;
                }
            }
            cur = found;
        }
        mCurrNum = cur;
        mNextNum = next;
    }
    // A hidden ticker has no off-screen pixels to move.
    if (mTickerWnd.getWidth() == 0) return;
    QVRectangle from = cellRect(1), to = cellRect(0);
    mTickerWnd.blitStretch(&mTickerWnd, &from, &to, 255, 0, 0);
}

int QVTicker::drawSubject(unsigned char second) {
    if (!hasSlots()) return 9;
    if (mCurrNum == mNextNum) moveNext();
    drawTickerWnd();
    QVRectangle whole = {0, 0, mRectangle.w, mRectangle.h};
    QVRectangle cell = cellRect(second ? 1 : 0);
    clearAll(0);
    blitStretchOver(&mTickerWnd, &cell, &whole, 255, 0, 0);
    markContainerChanged();
    return 6;
}

void QVTicker::fillTickerWindow() {
    mNextNum = mCurrNum.load();
    drawSubject(0);
    moveNext();
    drawSubject(0);
}

int QVTicker::blitToTicker(QVWindow* source, QVRectangle rect) {
    QVRectangle whole = {0, 0, mRectangle.w, mRectangle.h};
    clearAll(0);
    blitStretch(source, &rect, &whole, 255, 0, 0);
    mTickerWnd.clearAll(0);
    QVRectangle cur = cellRect(0), next = cellRect(1);
    mTickerWnd.blitStretch(source, &rect, &cur, 255, 0, 0);
    mTickerWnd.blitStretch(source, &rect, &next, 255, 0, 0);
    markContainerChanged();
    return 6;
}

bool QVTicker::copyNextText(char* out) {
    // A copy, so that the slot may change while the item is drawn.
    ItemLock lock(mItemMutex);
    uint32_t next = mNextNum;
    if (!mItems || next >= mMaxItem || !mItems[next]) return false;
    memcpy(out, mItems[next], kItemBytes);
    return true;
}

bool QVTicker::removeTimer() {
    ItemLock lock(mItemMutex);
    if (!mTimer) return false;
    g_remove_timer(mTimer);
    mTimer = nullptr;
    return true;
}

bool QVTicker::endTimer() {
    ItemLock lock(mItemMutex);
    if (mStop == 0 && mItems && getVisible()) return false;
    if (mTimer) g_remove_timer(mTimer);
    mTimer = nullptr;
    return true;
}

g_timer_t* QVTicker::setPlay() {
    if (!getVisible()) setStopAndWait();
    g_timer_t* timer;
    {
        ItemLock lock(mItemMutex);
        // Under the lock with the new timer, so that a step that found the
        // ticker stopped ends the old timer, not this one (endTimer).
        mStop = 0;
        if (mTimer) g_remove_timer(mTimer);
        mTimer = g_add_timer_ex((int)mInterval.load(), drawTickWrapper, this, "drawTickWrapper");
        timer = mTimer;
    }
    mStartNum = mCurrNum.load();
    return timer;
}

void QVTicker::setStop() {
    mStop = 1;
    if (removeTimer()) g_delay(10);
}

void QVTicker::setStopAndWait() {
    setStop();
    // At most one second: a container retires a child from inside the
    // child's own step, which cannot end while it waits.
    for (int i = 0; i < 100 && mIdle == 0; i++) g_delay(10);
}

int QVTicker::isStop() { return mStop == 1 && mIdle == 1 ? 1 : 0; }

int QVTicker::setIRunnerBeforeTick(QVIRunnerBeforeTick* runner) {
    ItemLock lock(mItemMutex);
    if (!runner) return 9;
    return replaceRunner(mBeforeRunners, mBeforeCount, (QVIRunnerBeforeTick*)nullptr, runner, 1);
}

int QVTicker::setIRunnerAfterTick(QVIRunnerAfterTick* runner) {
    ItemLock lock(mItemMutex);
    if (!runner) return 9;
    return replaceRunner(mAfterRunners, mAfterCount, (QVIRunnerAfterTick*)nullptr, runner, 1);
}

int QVTicker::removeIRunnerBeforeTick(QVIRunnerBeforeTick* runner) {
    ItemLock lock(mItemMutex);
    if (!runner) return 9;
    return replaceRunner(mBeforeRunners, mBeforeCount, runner, (QVIRunnerBeforeTick*)nullptr, -1);
}

int QVTicker::removeIRunnerAfterTick(QVIRunnerAfterTick* runner) {
    ItemLock lock(mItemMutex);
    if (!runner) return 9;
    return replaceRunner(mAfterRunners, mAfterCount, runner, (QVIRunnerAfterTick*)nullptr, -1);
}

void QVTicker::runIRunnerBeforeTick() {
    QVIRunnerBeforeTick* runners[3];
    {
        ItemLock lock(mItemMutex);
        memcpy(runners, mBeforeRunners, sizeof runners);
    }
    for (auto* r : runners)
        if (r) r->runBeforeTick(this);
}

void QVTicker::runIRunnerAfterTick() {
    QVIRunnerAfterTick* runners[3];
    {
        ItemLock lock(mItemMutex);
        memcpy(runners, mAfterRunners, sizeof runners);
    }
    for (auto* r : runners)
        if (r) r->runAfterTick(this);
}

int QVTicker::drawTickWrapper(int interval, void* ticker) {
    QVTicker* t = (QVTicker*)ticker;
    {
        std::lock_guard<std::mutex> lock(liveMutex());
        if (!liveTickers().count(t)) return 0;
        t->mTimerSteps++;
    }
    int next = t->drawTick(interval);
    t->mTimerSteps--;
    return next;
}

void QVTicker::stepBody() {
    int before, after;
    {
        ItemLock lock(mItemMutex);
        before = mBeforeCount;
        after = mAfterCount;
    }
    if (mStop == 0 && before > 0) runIRunnerBeforeTick();
    if (mCurrNum != mNextNum) {
        if (mDirection == QV_DIRECTION_UP)
            drawToTopTick();
        else if (mDirection == QV_DIRECTION_FADE)
            drawToFadeTick();
    }
    moveNext();
    flip(nullptr, 0);
    if (mStop == 0 && after > 0) runIRunnerAfterTick();
}

int QVTicker::drawTick(long interval) {
    StepScope scope(this);
    // Busy before the stop test, so that a waiter that set stop either sees
    // this step or this step sees its stop.
    mIdle = 0;
    if (mStop == 1 || !hasSlots() || !getVisible()) {
        mIdle = 1;
        return endTimer() ? 0 : (int)interval;
    }
    stepBody();
    if (mStop == 1) {
        mIdle = 1;
        return endTimer() ? 0 : (int)interval;
    }
    drawTickerWnd();
    flip(nullptr, 0);
    mIdle = 1;
    return (int)interval;
}

int QVTicker::drawTickOnce() {
    StepScope scope(this);
    mIdle = 0;
    if (mStop == 1 || !hasSlots()) {
        mIdle = 1;
        return 0;
    }
    stepBody();
    drawTickerWnd();
    flip(nullptr, 0);
    mIdle = 1;
    return 0;
}

int QVTicker::drawToTopTick() {
    uint32_t w = mRectangle.w, h = mRectangle.h;
    // A fifth of the height per frame, and at least a pixel, so that a roll
    // of a ticker lower than five pixels still ends.
    uint32_t s = std::max<uint32_t>(1, h / 5);
    QVRectangle whole = {0, 0, w, h};
    QVRectangle src = {0, 0, w, h};
    for (uint32_t sum = 0; sum < h;) {
        sum += s;
        if (mStop == 1) {
            drawSubject(0);
            flip(nullptr, 0);
            return 0;
        }
        clearAll(0);
        blitStretch(&mTickerWnd, &src, &whole, 255, 0, 0);
        markContainerChanged();
        flip(nullptr, 0);
        src.y += (int)s;
        g_delay(30);
    }
    src.y = (int)h;
    clearAll(0);
    blitStretch(&mTickerWnd, &src, &whole, 255, 0, 0);
    markContainerChanged();
    return 0;
}

int QVTicker::drawToFadeTick() {
    QVRectangle whole = {0, 0, mRectangle.w, mRectangle.h};
    for (int phase = 0; phase < 2; phase++) {
        QVRectangle cell = cellRect(phase);
        for (int t = 0; t <= 240; t += 60) {
            if (mStop == 1) {
                drawSubject(0);
                flip(nullptr, 0);
                return 0;
            }
            clearAll(0);
            blitStretchOver(&mTickerWnd, &cell, &whole, (unsigned char)(phase ? t : 255 - t), 0, 0);
            markContainerChanged();
            flip(nullptr, 0);
            g_delay(30);
        }
    }
    QVRectangle next = cellRect(1);
    clearAll(0);
    blitStretchOver(&mTickerWnd, &next, &whole, 255, 0, 0);
    markContainerChanged();
    return 0;
}
