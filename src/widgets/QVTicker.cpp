#include "QVTicker.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "QVGfxLock.h"
#include "QVGfxState.h"
#include "QVTakeHook.h"
#include "QVTickerContainer.h"

extern "C" const int32_t TICKER_WND_RULE[5][2] = {{2, 1}, {2, 1}, {1, 2}, {1, 2}, {1, 2}};

namespace {

const uint32_t kDefaultSlots = 10;
const size_t kItemBytes = 1024;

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

// Guards every ticker's list of the containers that hold it. Taken last,
// after any item lock and the live tickers' lock.
std::mutex& holdersMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Steps running in the process, of every ticker: QVGfxExit waits for them,
// also for one whose ticker a runner or an item is deleting meanwhile (the
// deletion still uses the graphics), which its ticker no longer counts.
std::atomic<int> gSteps{0};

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

void QVTicker::setWaitHook(LockTakeHook hook, void* user, unsigned int n) { QVsetGfxLockWaitHook(hook, user, n); }

void QVTicker::aboutToWait() { QVbeforeWait(); }

thread_local std::vector<QVTicker::Frame*> QVTicker::sFrames;

QVTicker::Frame::Frame(QVTicker const* t, Kind k) : ticker(t), kind(k), gone(false) { sFrames.push_back(this); }

// Frames of several calls into containers end in any order.
QVTicker::Frame::~Frame() { sFrames.erase(std::find(sFrames.begin(), sFrames.end(), this)); }

int QVTicker::framesOf(QVTicker const* t, Frame::Kind kind) {
    int n = 0;
    for (Frame const* f : sFrames) n += (!t || f->ticker == t) && f->kind == kind;
    return n;
}

QVTicker::Step::Step(QVTicker* t, bool counted) : Frame(t, kStep), steps(&t->mSteps) {
    if (!counted) t->countStep();
}

// The step's last touch of its ticker: a deletion waiting on another thread
// frees it once the count drops.
QVTicker::Step::~Step() {
    if (!gone) steps->fetch_sub(1);
    gSteps--;
}

void QVTicker::countStep() {
    mSteps++;
    gSteps++;
}

void QVTicker::uncountStep() {
    mSteps--;
    gSteps--;
}

// Calls a ticker makes into containers whose addresses it took under a lock:
// each container counts them until they end, and one deleted meanwhile on
// this thread is not touched again.
class QVTicker::CallsIn {
public:
    CallsIn() = default;
    CallsIn(CallsIn const&) = delete;
    CallsIn& operator=(CallsIn const&) = delete;
    ~CallsIn() {
        for (size_t i = 0; i < mTo.size(); i++) end(i);
    }
    // Under the lock the address came from; the call's number.
    size_t add(QVTickerContainer* c) {
        c->mCallsIn++;
        mTo.push_back(c);
        mFrames.emplace_back(new Frame(c, Frame::kInbound));
        return mTo.size() - 1;
    }
    size_t size() const { return mTo.size(); }
    QVTickerContainer* to(size_t i) const { return mTo[i]; }
    bool gone(size_t i) const { return !mFrames[i] || mFrames[i]->gone; }
    void end(size_t i) {
        if (!mFrames[i]) return;
        if (!mFrames[i]->gone) mTo[i]->mCallsIn--;
        mFrames[i].reset();
    }

private:
    std::vector<QVTickerContainer*> mTo;
    std::vector<std::unique_ptr<Frame>> mFrames;
};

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
      mCallsIn(0),
      mSteps(0),
      mRetired(false),
      mStart(0) {
    QVGfxLock gfxLock;
    mStart = qvgfx::currentStart();
    for (int i = 0; i < 3; i++) {
        mBeforeRunners[i] = nullptr;
        mAfterRunners[i] = nullptr;
    }
    mItems = (void**)calloc(mMaxItem, sizeof(void*));
    if (!mItems) mMaxItem = 0;
    static std::once_flag stopsAtExit;
    std::call_once(stopsAtExit, [] { qvgfx::addExitStop(stopForExit); });
    std::lock_guard<std::mutex> lock(liveMutex());
    liveTickers().insert(this);
}

bool QVTicker::graphicsDown() const { return !qvgfx::startRuns(mStart); }

void QVTicker::stopForExit() {
    // The exit count is already raised: a step that begins from now on, or
    // that a runner or an item of it ended the graphics in, draws nothing; a
    // step counts itself before it asks, so the wait below sees every other
    // one.
    {
        std::lock_guard<std::mutex> live(liveMutex());
        for (QVTicker* t : liveTickers()) {
            t->mStop = 1;
            t->removeTimer();
        }
    }
    // Every step on another thread; this thread's own (QVGfxExit called from
    // a runner or an item) draw nothing more.
    const int own = framesOf(nullptr, Frame::kStep);
    if (gSteps.load() > own) aboutToWait();
    while (gSteps.load() > own) {
        QVGfxUnlocked wait;
        g_delay(1);
    }
}

QVTicker::~QVTicker() {
    QVGfxLock gfxLock;
    retire();
    ItemLock lock(mItemMutex);
    freeItems();
    free(mItems);
    mItems = nullptr;
    mMaxItem = 0;
    // Its frames further up this thread's stack are no frames of a ticker
    // made at this address before they end (a runner deleting its ticker and
    // making another): that one's deletion would take them for steps of its
    // own and not wait for the steps of other threads.
    for (Frame* f : sFrames)
        if (f->ticker == this) f->ticker = nullptr;
}

void QVTicker::retire() {
    QVGfxLock gfxLock;
    if (mRetired) return;
    mRetired = true;
    // Work on the ticker further up this thread's stack (the step a runner
    // or an item deletes it from) must leave it alone from now on.
    for (Frame* f : sFrames)
        if (f->ticker == this) f->gone = true;
    {
        std::lock_guard<std::mutex> live(liveMutex());
        liveTickers().erase(this);
    }
    CallsIn holders;
    {
        // The containers' runners go with them, under the lock a step copies
        // its runners under: a step running on another thread either counts
        // its call into a container, which then waits for it, or no longer
        // calls it at all.
        ItemLock lock(mItemMutex);
        std::lock_guard<std::mutex> held(holdersMutex());
        for (QVTickerContainer* c : mHolders) {
            holders.add(c);
            while (replaceRunner(mAfterRunners, mAfterCount, c->mItemRunner, (QVIRunnerAfterTick*)nullptr, -1) == 6) {
            }
        }
        mHolders.clear();
    }
    mStop = 1;
    removeTimer();
    // Each container empties the slots that hold the ticker and goes on with
    // its other children; one using the ticker is waited for.
    for (size_t i = 0; i < holders.size(); i++) {
        if (!holders.gone(i)) holders.to(i)->dropChild(this);
        holders.end(i);
    }
    waitUntilIdle();
    // The ticker's own components (a container's children) go now, while
    // all of it still stands: one still stepping on another thread flips
    // through it, and its deletion waits for that step.
    removeAllComponent();
}

void QVTicker::waitUntilIdle() {
    const int own = framesOf(this, Frame::kStep);
    if (mSteps.load() > own) aboutToWait();
    while (mSteps.load() > own) {
        QVGfxUnlocked wait;
        g_delay(1);
    }
}

bool QVTicker::enclosesLocked(QVTicker const* ticker, QVTicker const* c) {
    std::vector<QVTicker const*> todo = {c}, seen;
    while (!todo.empty()) {
        QVTicker const* t = todo.back();
        todo.pop_back();
        if (t == ticker) return true;
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        todo.insert(todo.end(), t->mHolders.begin(), t->mHolders.end());
    }
    return false;
}

bool QVTicker::encloses(QVTicker const* ticker, QVTickerContainer const* c) {
    std::lock_guard<std::mutex> held(holdersMutex());
    return enclosesLocked(ticker, c);
}

bool QVTicker::addHolder(QVTickerContainer* c) {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    std::lock_guard<std::mutex> held(holdersMutex());
    if (enclosesLocked(this, c)) return false;
    if (std::find(mHolders.begin(), mHolders.end(), c) != mHolders.end()) return true;
    mHolders.push_back(c);
    // With three runners already the container never hears of a step, but
    // still loses the ticker when it is deleted.
    replaceRunner(mAfterRunners, mAfterCount, (QVIRunnerAfterTick*)nullptr, c->mItemRunner, 1);
    return true;
}

void QVTicker::removeHolder(QVTickerContainer* c) {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    while (replaceRunner(mAfterRunners, mAfterCount, c->mItemRunner, (QVIRunnerAfterTick*)nullptr, -1) == 6) {
    }
    std::lock_guard<std::mutex> held(holdersMutex());
    mHolders.erase(std::remove(mHolders.begin(), mHolders.end(), c), mHolders.end());
}

void QVTicker::freeItems() {
    QVGfxLock gfxLock;
    if (!mItems) return;
    for (uint32_t i = 0; i < mMaxItem; i++) {
        if (mOwnsItems) free(mItems[i]);
        mItems[i] = nullptr;
    }
}

bool QVTicker::hasSlots() {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    return mItems != nullptr;
}

// Items are drawn by the steps, not by showing the ticker.
int QVTicker::draw() {
    QVGfxLock gfxLock;
    return 6;
}

int QVTicker::setData(void*) {
    QVGfxLock gfxLock;
    return 6;
}

void* QVTicker::getData() {
    QVGfxLock gfxLock;
    return nullptr;
}

QVRectangle QVTicker::cellRect(int which) {
    QVGfxLock gfxLock;
    QVRectangle placed = rectangle();
    uint32_t w = placed.w, h = placed.h;
    QVRectangle r = {0, 0, w, h};
    if (which) {
        r.x = (TICKER_WND_RULE[mDirection][0] - 1) * (int)w;
        r.y = (TICKER_WND_RULE[mDirection][1] - 1) * (int)h;
    }
    return r;
}

void QVTicker::markContainerChanged() {
    QVGfxLock gfxLock;
    if (mContainer) mContainer->setChanged(1);
}

void QVTicker::setItem(unsigned long index, char const* text) {
    QVGfxLock gfxLock;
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
    QVGfxLock gfxLock;
    if (count == 0) return;
    if (mStop == 0) setStop();
    // A container's slots change under its lock as well.
    std::optional<QVTickerContainer::SlotsLock> slots;
    if (mItemRunner) slots.emplace(static_cast<QVTickerContainer*>(this));
    ItemLock lock(mItemMutex);
    // A child no slot holds any more must not call the container: handed
    // over again it would call it twice, and it may outlive it. Forgotten
    // under the slots' lock, which a child being deleted waits for.
    std::vector<QVTicker*> dropped;
    for (uint32_t i = 0; mItemRunner && mItems && i < mMaxItem; i++)
        if (mItems[i] && std::find(dropped.begin(), dropped.end(), mItems[i]) == dropped.end())
            dropped.push_back((QVTicker*)mItems[i]);
    for (QVTicker* c : dropped) c->removeHolder(static_cast<QVTickerContainer*>(this));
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

unsigned long QVTicker::getItemCount() {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    unsigned long n = 0;
    if (mItems)
        for (uint32_t i = 0; i < mMaxItem; i++)
            if (mItems[i]) n++;
    return n;
}

unsigned long QVTicker::getCurrNum() {
    QVGfxLock gfxLock;
    return mCurrNum;
}
unsigned long QVTicker::getNextNum() {
    QVGfxLock gfxLock;
    return mNextNum;
}
unsigned long QVTicker::getStartNum() {
    QVGfxLock gfxLock;
    return mStartNum;
}

void QVTicker::setCurrNum(unsigned long n) {
    QVGfxLock gfxLock;
    {
        ItemLock lock(mItemMutex);
        if (n >= mMaxItem) return;
        mCurrNum = (uint32_t)n;
        mNextNum = (uint32_t)n;
    }
    // The numbers alone: the off-screen cells stay as they are.
    advance();
}

void QVTicker::setInterval(unsigned long ms) {
    QVGfxLock gfxLock;
    mInterval = (uint32_t)ms;
}

void QVTicker::setVisible(unsigned char v) {
    QVGfxLock gfxLock;
    if (v == getVisible()) return;
    if (v != 1) {
        // Stop first, so that no step draws into the buffer being dropped.
        setStopAndWait();
        QVComponent::setVisible(v);
        return;
    }
    QVComponent::setVisible(v);
    QVRectangle r = rectangle();
    mTickerWnd.resize(r.w * TICKER_WND_RULE[mDirection][0], r.h * TICKER_WND_RULE[mDirection][1]);
    mTickerWnd.clearAll(0);
}

void QVTicker::setEnableTickerWnd(unsigned char on) {
    QVGfxLock gfxLock;
    if (on == 1) {
        QVRectangle r = rectangle();
        resize(r.w, r.h);
        clearAll(0);
        mTickerWnd.resize(r.w * TICKER_WND_RULE[mDirection][0], r.h * TICKER_WND_RULE[mDirection][1]);
        mTickerWnd.clearAll(0);
    } else {
        resize(0, 0);
        mTickerWnd.resize(0, 0);
    }
}

bool QVTicker::slotFilled(unsigned long index) {
    QVGfxLock gfxLock;
    return mItems[index] != nullptr;
}

void QVTicker::moveNext() {
    QVGfxLock gfxLock;
    if (!advance()) return;
    // A hidden ticker has no off-screen pixels to move.
    if (mTickerWnd.getWidth() == 0) return;
    QVRectangle from = cellRect(1), to = cellRect(0);
    mTickerWnd.blitStretch(&mTickerWnd, &from, &to, 255, 0, 0);
}

bool QVTicker::advance() {
    QVGfxLock gfxLock;
    {
        ItemLock lock(mItemMutex);
        uint32_t n = mMaxItem;
        if (!mItems || n == 0) return false;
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
            if (!mItems[cur] && !scanUp(cur, n, &cur)) return false;
            // When no other slot is filled, next stays on the current one.
            uint32_t found = cur;
            next = scanUp(cur + 1, n, &found) ? found : cur;
        } else {
            if (!mItems[next] && !scanUp(next, n, &next)) return false;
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
    return true;
}

int QVTicker::drawSubject(unsigned char second) {
    QVGfxLock gfxLock;
    if (!hasSlots()) return 9;
    if (mCurrNum == mNextNum) moveNext();
    Frame self(this, Frame::kCall);
    drawItemOut();
    // The item drawn may have deleted the ticker, or ended the graphics.
    if (self.gone || graphicsDown()) return 6;
    QVRectangle placed = rectangle();
    QVRectangle whole = {0, 0, placed.w, placed.h};
    QVRectangle cell = cellRect(second ? 1 : 0);
    clearAll(0);
    blitStretchOver(&mTickerWnd, &cell, &whole, 255, 0, 0);
    markContainerChanged();
    return 6;
}

void QVTicker::fillTickerWindow() {
    QVGfxLock gfxLock;
    Frame self(this, Frame::kCall);
    mNextNum = mCurrNum.load();
    drawSubject(0);
    if (self.gone || graphicsDown()) return;
    moveNext();
    drawSubject(0);
}

int QVTicker::blitToTicker(QVWindow* source, QVRectangle rect) {
    QVGfxLock gfxLock;
    QVRectangle placed = rectangle();
    QVRectangle whole = {0, 0, placed.w, placed.h};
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
    QVGfxLock gfxLock;
    // A copy, so that the slot may change while the item is drawn.
    ItemLock lock(mItemMutex);
    uint32_t next = mNextNum;
    if (!mItems || next >= mMaxItem || !mItems[next]) return false;
    memcpy(out, mItems[next], kItemBytes);
    return true;
}

bool QVTicker::removeTimer() {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    if (!mTimer) return false;
    g_remove_timer(mTimer);
    mTimer = nullptr;
    return true;
}

bool QVTicker::endTimer() {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    if (mStop == 0 && mItems && getVisible() && !graphicsDown()) return false;
    if (mTimer) g_remove_timer(mTimer);
    mTimer = nullptr;
    return true;
}

g_timer_t* QVTicker::setPlay() {
    QVGfxLock gfxLock;
    if (!getVisible()) setStopAndWait();
    g_timer_t* timer;
    {
        ItemLock lock(mItemMutex);
        // Under the lock with the new timer, so that a step that found the
        // ticker stopped ends the old timer, not this one (endTimer).
        mStop = 0;
        // Before the timer starts: its first step may come at once, and may
        // delete the ticker.
        mStartNum = mCurrNum.load();
        if (mTimer) g_remove_timer(mTimer);
        mTimer = g_add_timer_ex((int)mInterval.load(), drawTickWrapper, this, "drawTickWrapper");
        timer = mTimer;
    }
    return timer;
}

void QVTicker::setStop() {
    QVGfxLock gfxLock;
    mStop = 1;
    if (removeTimer()) pause(10);
}

void QVTicker::setStopAndWait() {
    QVGfxLock gfxLock;
    setStop();
    // At most one second: a container retires a child from inside the
    // child's own step, which cannot end while it waits.
    for (int i = 0; i < 100 && mIdle == 0; i++) pause(10);
}

int QVTicker::flipOut() {
    qvgfx::StepCallout out;
    return flip(nullptr, 0);
}

int QVTicker::drawItemOut() {
    qvgfx::StepCallout out;
    return drawTickerWnd();
}

void QVTicker::pause(unsigned ms) {
    QVGfxUnlocked wait;
    g_delay((int)ms);
}

int QVTicker::isStop() {
    QVGfxLock gfxLock;
    return mStop == 1 && mIdle == 1 ? 1 : 0;
}

int QVTicker::setIRunnerBeforeTick(QVIRunnerBeforeTick* runner) {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    if (!runner) return 9;
    return replaceRunner(mBeforeRunners, mBeforeCount, (QVIRunnerBeforeTick*)nullptr, runner, 1);
}

int QVTicker::setIRunnerAfterTick(QVIRunnerAfterTick* runner) {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    if (!runner) return 9;
    return replaceRunner(mAfterRunners, mAfterCount, (QVIRunnerAfterTick*)nullptr, runner, 1);
}

int QVTicker::removeIRunnerBeforeTick(QVIRunnerBeforeTick* runner) {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    if (!runner) return 9;
    return replaceRunner(mBeforeRunners, mBeforeCount, runner, (QVIRunnerBeforeTick*)nullptr, -1);
}

int QVTicker::removeIRunnerAfterTick(QVIRunnerAfterTick* runner) {
    QVGfxLock gfxLock;
    ItemLock lock(mItemMutex);
    if (!runner) return 9;
    return replaceRunner(mAfterRunners, mAfterCount, runner, (QVIRunnerAfterTick*)nullptr, -1);
}

void QVTicker::runIRunnerBeforeTick() {
    QVGfxLock gfxLock;
    runBeforeRunners();
}

void QVTicker::runIRunnerAfterTick() {
    QVGfxLock gfxLock;
    runAfterRunners();
}

bool QVTicker::runBeforeRunners() {
    QVGfxLock gfxLock;
    QVIRunnerBeforeTick* runners[3];
    {
        ItemLock lock(mItemMutex);
        memcpy(runners, mBeforeRunners, sizeof runners);
    }
    Frame self(this, Frame::kCall);
    for (auto* r : runners) {
        if (!r) continue;
        {
            qvgfx::StepCallout out;
            r->runBeforeTick(this);
        }
        if (self.gone) return false;
        // A runner ended the graphics: the step ends without drawing.
        if (graphicsDown()) return true;
    }
    return true;
}

bool QVTicker::runAfterRunners() {
    QVGfxLock gfxLock;
    QVIRunnerAfterTick* runners[3];
    // Which runners are containers' (their switches, the library's own work).
    bool toContainer[3] = {false, false, false};
    {
        ItemLock lock(mItemMutex);
        memcpy(runners, mAfterRunners, sizeof runners);
        std::lock_guard<std::mutex> held(holdersMutex());
        for (int i = 0; i < 3; i++)
            for (QVTickerContainer* c : mHolders)
                toContainer[i] = toContainer[i] || (runners[i] && runners[i] == c->mItemRunner);
    }
    Frame self(this, Frame::kCall);
    for (int i = 0; i < 3; i++) {
        if (!runners[i]) continue;
        if (!toContainer[i]) {
            qvgfx::StepCallout out;
            runners[i]->runAfterTick(this);
        } else {
            // Looked up again just before the call, in the same hold of the
            // graphics lock as the count: a container that an earlier runner
            // deleted, or whose deletion has begun on another thread, is not
            // called, and one that is called waits for the call to end
            // before it goes. Counted only while it runs: an earlier runner
            // may wait for a deletion of the container on another thread.
            QVTickerContainer* c = nullptr;
            {
                ItemLock lock(mItemMutex);
                std::lock_guard<std::mutex> held(holdersMutex());
                for (QVTickerContainer* h : mHolders)
                    if (runners[i] == h->mItemRunner && !h->mRetired) c = h;
            }
            if (!c) continue;
            CallsIn call;
            call.add(c);
            runners[i]->runAfterTick(this);
        }
        if (self.gone) return false;
        // Nor does a container's switch run once a runner ended the graphics.
        if (graphicsDown()) return true;
    }
    return true;
}

int QVTicker::drawTickWrapper(int interval, void* ticker) {
    // Before the live tickers' lock, as every lock of the library.
    QVGfxLock gfxLock;
    QVTicker* t = (QVTicker*)ticker;
    std::optional<Step> step;
    {
        std::lock_guard<std::mutex> lock(liveMutex());
        if (!liveTickers().count(t)) return 0;
        step.emplace(t);
    }
    int next = t->drawTick(interval);
    // Deleted in its step: its destructor removed the timer.
    if (step->gone) return 0;
    return next;
}

bool QVTicker::stepBody() {
    QVGfxLock gfxLock;
    Frame self(this, Frame::kCall);
    int before, after;
    {
        ItemLock lock(mItemMutex);
        before = mBeforeCount;
        after = mAfterCount;
    }
    if (mStop == 0 && before > 0 && !runBeforeRunners()) return false;
    // From here on nothing draws once a runner or an item ended the
    // graphics; the caller finishes the step as a stopped one.
    if (graphicsDown()) return true;
    if (mCurrNum != mNextNum) {
        if (mDirection == QV_DIRECTION_UP)
            drawToTopTick();
        else if (mDirection == QV_DIRECTION_FADE)
            drawToFadeTick();
        if (self.gone) return false;
        if (graphicsDown()) return true;
    }
    moveNext();
    flipOut();
    if (mStop == 0 && after > 0 && !runAfterRunners()) return false;
    return true;
}

int QVTicker::drawTick(long interval) {
    QVGfxLock gfxLock;
    Step step(this);
    // Busy before the stop test, so that a waiter that set stop either sees
    // this step or this step sees its stop.
    mIdle = 0;
    // After QVGfxExit a step finds the ticker stopped; one played again
    // after it finds the graphics gone and ends its timer as well.
    if (mStop == 1 || !hasSlots() || !getVisible() || graphicsDown()) {
        mIdle = 1;
        return endTimer() ? 0 : (int)interval;
    }
    if (!stepBody()) return 0;
    if (mStop == 1 || graphicsDown()) {
        mIdle = 1;
        return endTimer() ? 0 : (int)interval;
    }
    drawItemOut();
    if (step.gone) return 0;
    if (graphicsDown()) {
        mIdle = 1;
        return endTimer() ? 0 : (int)interval;
    }
    flipOut();
    mIdle = 1;
    return (int)interval;
}

int QVTicker::drawTickOnce() {
    QVGfxLock gfxLock;
    Step step(this);
    mIdle = 0;
    if (mStop == 1 || !hasSlots() || graphicsDown()) {
        mIdle = 1;
        return 0;
    }
    if (!stepBody()) return 0;
    if (!graphicsDown()) {
        drawItemOut();
        if (step.gone) return 0;
        if (!graphicsDown()) flipOut();
    }
    mIdle = 1;
    return 0;
}

int QVTicker::drawToTopTick() {
    QVGfxLock gfxLock;
    QVRectangle placed = rectangle();
    uint32_t w = placed.w, h = placed.h;
    // A fifth of the height per frame, and at least a pixel, so that a roll
    // of a ticker lower than five pixels still ends.
    uint32_t s = std::max<uint32_t>(1, h / 5);
    QVRectangle whole = {0, 0, w, h};
    QVRectangle src = {0, 0, w, h};
    Frame self(this, Frame::kCall);
    for (uint32_t sum = 0; sum < h;) {
        sum += s;
        if (mStop == 1) {
            // Stopped by QVGfxExit, it shows nothing more.
            if (!graphicsDown()) drawSubject(0);
            if (!self.gone && !graphicsDown()) flipOut();
            return 0;
        }
        clearAll(0);
        blitStretch(&mTickerWnd, &src, &whole, 255, 0, 0);
        markContainerChanged();
        flipOut();
        src.y += (int)s;
        pause(30);
    }
    src.y = (int)h;
    clearAll(0);
    blitStretch(&mTickerWnd, &src, &whole, 255, 0, 0);
    markContainerChanged();
    return 0;
}

int QVTicker::drawToFadeTick() {
    QVGfxLock gfxLock;
    QVRectangle placed = rectangle();
    QVRectangle whole = {0, 0, placed.w, placed.h};
    Frame self(this, Frame::kCall);
    for (int phase = 0; phase < 2; phase++) {
        QVRectangle cell = cellRect(phase);
        for (int t = 0; t <= 240; t += 60) {
            if (mStop == 1) {
                if (!graphicsDown()) drawSubject(0);
                if (!self.gone && !graphicsDown()) flipOut();
                return 0;
            }
            clearAll(0);
            blitStretchOver(&mTickerWnd, &cell, &whole, (unsigned char)(phase ? t : 255 - t), 0, 0);
            markContainerChanged();
            flipOut();
            pause(30);
        }
    }
    QVRectangle next = cellRect(1);
    clearAll(0);
    blitStretchOver(&mTickerWnd, &next, &whole, 255, 0, 0);
    markContainerChanged();
    return 0;
}
