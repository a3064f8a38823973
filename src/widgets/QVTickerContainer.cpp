#include "QVTickerContainer.h"

#include <algorithm>
#include <vector>

#include "QVGfxLock.h"
#include "QVLog.h"

namespace {
// The containers whose locks this thread holds, and the scopes that let
// them go.
thread_local std::vector<QVTickerContainer*> tHeld;
thread_local std::vector<std::vector<std::pair<QVTickerContainer*, unsigned>>*> tAway;
}  // namespace

QVTickerContainer::QVTickerContainer(QVWindow* container, QVRectangle const* rect,
                                     QVDirection direction, unsigned long interval)
    : QVTicker(container, rect, direction, interval, 0), mStopRequested(0), mStep(kNoStep),
      mLockOwner(std::thread::id()), mLockCount(0) {
    QVGfxLock gfxLock;
    mOwnsItems = false;
    mItemRunner = this;
    QVComponent::setName("QVTickerContainer");
}

QVTickerContainer::~QVTickerContainer() {
    QVGfxLock gfxLock;
    mStopRequested = 1;
    retire();
    // Under the mutex every child lives: one being deleted waits for it to
    // leave the slots. Each is stopped, then forgets the container.
    lock();
    std::vector<QVTicker*> all = children();
    for (QVTicker* c : all) c->setStop();
    {
        ItemLock guard(mItemMutex);
        for (QVTicker* c : all) c->removeHolder(this);
        freeItems();
    }
    unlock();
    // Children in this window went with its components (retire), each after
    // its own steps; the others draw only into their own windows, and into
    // this one only through calls into it, which are waited for here. Their
    // steps are not: one may be running a runner that waits for this very
    // deletion on another thread.
    // Calls into the container that children began before they forgot it,
    // except those further up this thread's stack, which the deletion ends.
    while (mCallsIn.load() > framesOf(this, Frame::kInbound)) pause(1);
    // Held here still when an item or a runner of work under the lock
    // deleted the container: nothing takes it back.
    tHeld.erase(std::remove(tHeld.begin(), tHeld.end(), this), tHeld.end());
    LocksAway::forget(this);
}

QVTickerContainer::LocksAway::LocksAway() {
    QVGfxLock gfxLock;
    for (QVTickerContainer* c : tHeld) {
        mAway.emplace_back(c, c->mLockCount);
        c->mLockCount = 0;
        c->mLockOwner = std::thread::id();
    }
    tHeld.clear();
    tAway.push_back(&mAway);
}

QVTickerContainer::LocksAway::~LocksAway() {
    QVGfxLock gfxLock;
    tAway.erase(std::find(tAway.begin(), tAway.end(), &mAway));
    for (auto const& held : mAway) {
        if (!held.first) continue;
        for (unsigned i = 0; i < held.second; i++) held.first->lock();
    }
}

void QVTickerContainer::LocksAway::forget(QVTickerContainer* gone) {
    for (auto* away : tAway)
        for (auto& held : *away)
            if (held.first == gone) held.first = nullptr;
}

// The lock is an owner and a count kept under the graphics lock: a thread
// that waits for it lets the graphics lock go, so that the holder, which may
// be pausing or running the application's code without it, can go on; and
// the holder may take it again (an item of a child deleting the container).
void QVTickerContainer::lock() {
    QVGfxLock gfxLock;
    const std::thread::id me = std::this_thread::get_id();
    if (mLockOwner.load() != me && mLockOwner.load() != std::thread::id()) {
        // Held by another thread: a test may replay what comes meanwhile.
        aboutToWait();
        while (mLockOwner.load() != std::thread::id()) pause(1);
    }
    if (mLockCount++ == 0) tHeld.push_back(this);
    mLockOwner = me;
}

void QVTickerContainer::unlock() {
    QVGfxLock gfxLock;
    if (mLockCount > 0 && --mLockCount == 0) {
        mLockOwner = std::thread::id();
        tHeld.erase(std::remove(tHeld.begin(), tHeld.end(), this), tHeld.end());
    }
}

bool QVTickerContainer::lockForStepOf(QVTicker* c) {
    QVGfxLock gfxLock;
    const std::thread::id me = std::this_thread::get_id();
    // A deletion of the child may hold the lock and wait for its step.
    while (mLockOwner.load() != me && mLockOwner.load() != std::thread::id()) {
        if (c->mRetired) return false;
        pause(1);
    }
    if (mLockCount++ == 0) tHeld.push_back(this);
    mLockOwner = me;
    return true;
}

bool QVTickerContainer::lockedHere() const { return mLockOwner.load() == std::this_thread::get_id(); }

std::vector<QVTicker*> QVTickerContainer::children() {
    QVGfxLock gfxLock;
    ItemLock guard(mItemMutex);
    return childrenLocked();
}

std::vector<QVTicker*> QVTickerContainer::childrenLocked() {
    QVGfxLock gfxLock;
    std::vector<QVTicker*> all;
    for (uint32_t i = 0; mItems && i < mMaxItem; i++)
        if (mItems[i] && std::find(all.begin(), all.end(), mItems[i]) == all.end())
            all.push_back((QVTicker*)mItems[i]);
    return all;
}

QVTicker* QVTickerContainer::child(unsigned long index) {
    QVGfxLock gfxLock;
    ItemLock guard(mItemMutex);
    if (!mItems || index >= mMaxItem) return nullptr;
    return (QVTicker*)mItems[index];
}

bool QVTickerContainer::slotFilled(unsigned long index) {
    QVGfxLock gfxLock;
    return mItems[index] && ((QVTicker*)mItems[index])->getItemCount() > 0;
}

int QVTickerContainer::drawTickerWnd() {
    QVGfxLock gfxLock;
    return 6;
}

void QVTickerContainer::setItem(unsigned long, char const*) {}

int QVTickerContainer::setItem(unsigned long index, QVTicker* ticker) {
    QVGfxLock gfxLock;
    {
        ItemLock guard(mItemMutex);
        if (!mItems || index >= mMaxItem || !ticker) return 9;
    }
    // A container among its own children would take its own locks again and
    // stop and ask after itself without end: refused before it is touched.
    if (encloses(ticker, this)) return 9;
    ticker->setCurrNum(0);
    ticker->setVisible(0);
    ticker->setEnableTickerWnd(0);
    ticker->QVComponent::setRectangle(nullptr, 0);
    SlotsLock slots(this);
    ItemLock guard(mItemMutex);
    if (!mItems || index >= mMaxItem) return 9;
    // The container is registered once with each ticker its slots hold: a
    // second registration would run the switch twice per step, and one left
    // with a ticker no slot holds would outlive the container. Asked again
    // as it is taken in, for containers handed to each other at once.
    if (!ticker->addHolder(this)) return 9;
    QVTicker* old = (QVTicker*)mItems[index];
    mItems[index] = ticker;
    if (old && old != ticker && !holds(old)) old->removeHolder(this);
    return 6;
}

// The container calls its children under its lock, and a child whose
// deletion takes that lock lives as long as the call: one that left the
// slots meanwhile would no longer take it. So the slots change under it too
// (a call from an item the container draws under it holds it already).
QVTickerContainer::SlotsLock::SlotsLock(QVTickerContainer* c) : mContainer(c), mTaken(!c->lockedHere()) {
    if (mTaken) mContainer->lock();
}

QVTickerContainer::SlotsLock::~SlotsLock() {
    if (mTaken) mContainer->unlock();
}

bool QVTickerContainer::holds(QVTicker* ticker) {
    QVGfxLock gfxLock;
    for (uint32_t i = 0; i < mMaxItem; i++)
        if (mItems[i] == ticker) return true;
    return false;
}

void QVTickerContainer::moveNext() {
    QVGfxLock gfxLock;
    QVTicker::moveNext();
}

g_timer_t* QVTickerContainer::setPlay() {
    QVGfxLock gfxLock;
    if (!getVisible()) return nullptr;
    // Counted as a step of the container: the application's code that the
    // start of its child runs (a flip, an item) holds no container lock, and
    // a deletion of this container on another thread (the holder that starts
    // it plays on) must wait for it, as for any step.
    Step work(this);
    lock();
    mStop = 0;
    mStopRequested = 0;
    if (mStep == kStepRunning) {
        // The running step moves on to the next child and, no stop being
        // requested now, plays it: the current one would play beside it.
        unlock();
        return nullptr;
    }
    // Playing starts again from the current child: a step still waiting
    // after a switch would start the next child beside it.
    mStep = kNoStep;
    removeTimer();
    Frame self(this, Frame::kCall);
    g_timer_t* timer = playCurrent();
    // A child's item deleted the container: nothing of it is left to touch.
    if (self.gone) return nullptr;
    unlock();
    return timer;
}

g_timer_t* QVTickerContainer::playCurrent() {
    QVGfxLock gfxLock;
    // QVGfxExit stopped the container: a child deleted afterwards leaves
    // no other to play, and nothing is drawn through the graphics it ended.
    if (graphicsDown()) return nullptr;
    if (mCurrNum == mNextNum) {
        moveNext();
        moveNext();
    }
    QVTicker* c = child(mCurrNum);
    if (!c) {
        moveNext();
        c = child(mCurrNum);
    }
    if (!c) return nullptr;
    QVRectangle placed = rectangle(), area = {0, 0, placed.w, placed.h};
    c->QVComponent::setRectangle(&area, 0);
    c->QVTicker::setVisible(1);
    Frame self(this, Frame::kCall);
    // A child that is a container draws its own child as it starts.
    g_timer_t* timer = c->setPlay();
    if (self.gone) return nullptr;
    Frame drawn(c, Frame::kCall);
    c->fillTickerWindow();
    // Its item deleted the container, with the child.
    if (self.gone) return nullptr;
    // Or the child alone: the next child plays in its place.
    if (drawn.gone) return playCurrent();
    // Or ended the graphics: nothing is shown any more.
    if (graphicsDown()) return timer;
    c->flipOut();
    return timer;
}

void QVTickerContainer::dropChild(QVTicker* gone) {
    QVGfxLock gfxLock;
    // Held here when an item deleted its ticker while the container drew
    // it: the work under way goes on without the ticker by itself.
    const bool nested = lockedHere();
    if (!nested) lock();
    bool wasCurrent = false;
    {
        ItemLock guard(mItemMutex);
        bool dropped = false;
        for (uint32_t i = 0; mItems && i < mMaxItem; i++)
            if (mItems[i] == gone) {
                wasCurrent = wasCurrent || i == mCurrNum;
                mItems[i] = nullptr;
                dropped = true;
            }
        // The switch prepares the next child and the container's step hands
        // over to it: the first one left after the current one.
        if (dropped && mItems && mNextNum < mMaxItem && !mItems[mNextNum]) {
            uint32_t next = mCurrNum;
            for (uint32_t k = 1; k <= mMaxItem; k++)
                if (slotFilled((mCurrNum + k) % mMaxItem)) {
                    next = (mCurrNum + k) % mMaxItem;
                    break;
                }
            mNextNum = next;
        }
    }
    // A switch or a step of the container under way moves on by itself.
    Frame self(this, Frame::kCall);
    if (!nested && wasCurrent && mStopRequested == 0 && mStep == kNoStep && getVisible()) playCurrent();
    if (self.gone) return;
    if (!nested) unlock();
}

void QVTickerContainer::setStop() {
    QVGfxLock gfxLock;
    lock();
    mStop = 1;
    mStopRequested = 1;
    if (removeTimer()) pause(10);
    for (QVTicker* c : children()) c->setStop();
    unlock();
}

void QVTickerContainer::setStopAndWait() {
    QVGfxLock gfxLock;
    lock();
    mStop = 1;
    mStopRequested = 1;
    if (removeTimer()) pause(10);
    unlock();
    // Outside the lock, which the step takes for its hand-over.
    for (int i = 0; i < 100 && mIdle == 0; i++) pause(10);
    lock();
    // A play that came meanwhile stands.
    if (mStopRequested != 0)
        for (QVTicker* c : children()) c->setStopAndWait();
    unlock();
}

int QVTickerContainer::isStop() {
    QVGfxLock gfxLock;
    if (mStop != 1 || mIdle != 1) return 0;
    // Under the slots' lock, which a child being deleted waits for.
    ItemLock guard(mItemMutex);
    for (QVTicker* c : childrenLocked())
        if (c->isStop() != 1) return 0;
    return 1;
}

void QVTickerContainer::runAfterTick(QVTicker* c) {
    QVGfxLock gfxLock;
    if (!c || !lockForStepOf(c)) return;
    // Only the current child's cycle switches: a step of one that has just
    // left the slots (deleted, its successor playing) means nothing. Hidden,
    // the container could not start its own timer without stopping itself,
    // which takes this lock again: it switches only when shown.
    if (!getVisible() || child(mCurrNum) != c || c->getCurrNum() != c->getStartNum() ||
        mStopRequested != 0 || mCurrNum == mNextNum || graphicsDown()) {
        unlock();
        return;
    }
    // Read first: drawing the next child may delete it, and it may be this
    // one, in a second slot.
    const bool single = c->getCurrNum() == c->getNextNum();
    c->setStop();
    mTickerWnd.setVisible(1);
    c->QVTicker::setVisible(0);
    c->QVComponent::setRectangle(nullptr, 0);
    c->setEnableTickerWnd(0);
    if (QVTicker* next = child(mNextNum)) {
        QVRectangle placed = rectangle(), area = {0, 0, placed.w, placed.h};
        next->QVComponent::setRectangle(&area, 0);
        next->setEnableTickerWnd(1);
        Frame self(this, Frame::kCall);
        next->drawSubject(1);
        // Its item deleted the container (the one holding it, perhaps):
        // nothing of it is left to touch.
        if (self.gone) return;
    }
    if (mStopRequested != 0) {
        unlock();
        return;
    }
    if (single) {
        mStop = 0;
        // Begun under the lock, so that a play before it runs leaves the
        // hand-over to it; run outside, as on the container's timer: the
        // step runs the container's runners, which may stop or start it and
        // so take the lock again.
        mStep = kStepRunning;
        mIdle = 0;
        countStep();
        unlock();
        runStep();
        return;
    }
    QVTicker::setPlay();
    mStep = kStepPending;
    unlock();
}

bool QVTickerContainer::beginStep(bool onTimer) {
    QVGfxLock gfxLock;
    // Counted before the graphics are asked after, so that QVGfxExit either
    // waits for the step or the step sees it, and so that a deletion waits.
    countStep();
    lock();
    bool go = mStop != 1 && mStep != kStepRunning && (!onTimer || mStep == kStepPending) && !graphicsDown();
    if (go) {
        mStep = kStepRunning;
        // Busy under the lock, so that a stop and wait either sees this
        // step or this step sees its stop.
        mIdle = 0;
    } else if (onTimer && mStep == kStepPending) {
        mStep = kNoStep;
    }
    unlock();
    if (!go) uncountStep();
    return go;
}

bool QVTickerContainer::runStep() {
    QVGfxLock gfxLock;
    Step self(this, true);
    if (!step()) return false;
    mIdle = 1;
    return true;
}

bool QVTickerContainer::step() {
    QVGfxLock gfxLock;
    if (!stepBody()) return false;
    // The hand-over under the lock: a play or a stop either came before it
    // and is seen here, or waits until the next child is in place.
    lock();
    mStop = 1;
    if (graphicsDown()) {
        // A runner or an item of the step ended the graphics.
        mStep = kNoStep;
        unlock();
        return true;
    }
    QVTicker* c = child(mCurrNum);
    if (!c) {
        // The child the step moved to was deleted meanwhile: one left plays.
        moveNext();
        c = child(mCurrNum);
    }
    if (c) {
        QVRectangle placed = rectangle(), area = {0, 0, placed.w, placed.h};
        // The switch placed the child it prepared; one that takes the place
        // of a deleted child has none yet.
        c->QVComponent::setRectangle(&area, 0);
        c->QVTicker::setVisible(1);
        c->blitToTicker(this, area);
        clearAll(0);
        Frame self(this, Frame::kCall);
        // A child that is a container draws its own child as it starts.
        if (mStopRequested == 0 && getVisible()) c->setPlay();
        if (self.gone) return false;
        c->moveNext();
        Frame drawn(c, Frame::kCall);
        c->drawSubject(0);
        // Its item deleted the container, with the child.
        if (self.gone) return false;
        // Or the child alone: the next child plays in its place.
        if (drawn.gone && mStopRequested == 0 && getVisible() && !graphicsDown()) playCurrent();
        if (self.gone) return false;
    }
    mStep = kNoStep;
    unlock();
    if (!graphicsDown()) flipOut();
    return true;
}

int QVTickerContainer::drawTick(long interval) {
    QVGfxLock gfxLock;
    if (beginStep(true) && !runStep()) return 0;
    return endTimer() ? 0 : (int)interval;
}

int QVTickerContainer::drawTickOnce() {
    QVGfxLock gfxLock;
    if (beginStep(false)) runStep();
    return 0;
}
