#include "QVTickerContainer.h"

#include <algorithm>
#include <vector>

#include "QVLog.h"

QVTickerContainer::QVTickerContainer(QVWindow* container, QVRectangle const* rect,
                                     QVDirection direction, unsigned long interval)
    : QVTicker(container, rect, direction, interval, 0), mContainerMutex(nullptr), mStopRequested(0),
      mStep(kNoStep) {
    mOwnsItems = false;
    mItemRunner = this;
    QVComponent::setName("QVTickerContainer");
    mContainerMutex = g_thread_mutex_new();
    if (!mContainerMutex) QVLOG("LIBQVGFX : failed create mContainerMutex\n");
}

QVTickerContainer::~QVTickerContainer() {
    mStopRequested = 1;
    retire();
    // No child step may call the switch once the mutex is gone: each child
    // forgets the container, then any step still running is waited for.
    std::vector<QVTicker*> all = children();
    for (QVTicker* c : all) {
        while (c->removeIRunnerAfterTick(this) == 6) {
        }
        c->setStop();
    }
    for (QVTicker* c : all) c->waitUntilIdle();
    {
        ItemLock guard(mItemMutex);
        freeItems();
    }
    if (mContainerMutex) g_thread_mutex_free(mContainerMutex);
}

void QVTickerContainer::lock() {
    if (mContainerMutex) g_thread_mutex_lock(mContainerMutex);
}

void QVTickerContainer::unlock() {
    if (mContainerMutex) g_thread_mutex_unlock(mContainerMutex);
}

std::vector<QVTicker*> QVTickerContainer::children() {
    std::vector<QVTicker*> all;
    ItemLock guard(mItemMutex);
    for (uint32_t i = 0; mItems && i < mMaxItem; i++)
        if (mItems[i] && std::find(all.begin(), all.end(), mItems[i]) == all.end())
            all.push_back((QVTicker*)mItems[i]);
    return all;
}

QVTicker* QVTickerContainer::child(unsigned long index) {
    ItemLock guard(mItemMutex);
    if (!mItems || index >= mMaxItem) return nullptr;
    return (QVTicker*)mItems[index];
}

bool QVTickerContainer::slotFilled(unsigned long index) {
    return mItems[index] && ((QVTicker*)mItems[index])->getItemCount() > 0;
}

int QVTickerContainer::drawTickerWnd() { return 6; }

void QVTickerContainer::setItem(unsigned long, char const*) {}

void QVTickerContainer::setItem(unsigned long index, QVTicker* ticker) {
    {
        ItemLock guard(mItemMutex);
        if (!mItems || index >= mMaxItem || !ticker) return;
    }
    ticker->setCurrNum(0);
    ticker->setVisible(0);
    ticker->setEnableTickerWnd(0);
    ticker->QVComponent::setRectangle(nullptr, 0);
    ItemLock guard(mItemMutex);
    if (!mItems || index >= mMaxItem) return;
    // The container is registered once with each ticker its slots hold: a
    // second registration would run the switch twice per step, and one left
    // with a ticker no slot holds would outlive the container.
    QVTicker* old = (QVTicker*)mItems[index];
    if (!holds(ticker)) ticker->setIRunnerAfterTick(this);
    mItems[index] = ticker;
    if (old && old != ticker && !holds(old)) old->removeIRunnerAfterTick(this);
}

bool QVTickerContainer::holds(QVTicker* ticker) {
    for (uint32_t i = 0; i < mMaxItem; i++)
        if (mItems[i] == ticker) return true;
    return false;
}

void QVTickerContainer::moveNext() { QVTicker::moveNext(); }

g_timer_t* QVTickerContainer::setPlay() {
    if (!getVisible()) return nullptr;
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
    if (mCurrNum == mNextNum) {
        moveNext();
        moveNext();
    }
    QVTicker* c = child(mCurrNum);
    if (!c) {
        moveNext();
        c = child(mCurrNum);
    }
    g_timer_t* timer = nullptr;
    if (c) {
        QVRectangle area = {0, 0, mRectangle.w, mRectangle.h};
        c->QVComponent::setRectangle(&area, 0);
        c->QVTicker::setVisible(1);
        timer = c->setPlay();
        c->fillTickerWindow();
        c->flip(nullptr, 0);
    }
    unlock();
    return timer;
}

void QVTickerContainer::setStop() {
    lock();
    mStop = 1;
    mStopRequested = 1;
    if (removeTimer()) g_delay(10);
    for (QVTicker* c : children()) c->setStop();
    unlock();
}

void QVTickerContainer::setStopAndWait() {
    lock();
    mStop = 1;
    mStopRequested = 1;
    if (removeTimer()) g_delay(10);
    unlock();
    // Outside the lock, which the step takes for its hand-over.
    for (int i = 0; i < 100 && mIdle == 0; i++) g_delay(10);
    lock();
    // A play that came meanwhile stands.
    if (mStopRequested != 0)
        for (QVTicker* c : children()) c->setStopAndWait();
    unlock();
}

int QVTickerContainer::isStop() {
    if (mStop != 1 || mIdle != 1) return 0;
    for (QVTicker* c : children())
        if (c->isStop() != 1) return 0;
    return 1;
}

void QVTickerContainer::runAfterTick(QVTicker* c) {
    lock();
    // Hidden, the container could not start its own timer without stopping
    // itself, which takes this lock again: it switches only when shown.
    if (!getVisible() || c->getCurrNum() != c->getStartNum() || mStopRequested != 0 ||
        mCurrNum == mNextNum) {
        unlock();
        return;
    }
    c->setStop();
    mTickerWnd.setVisible(1);
    c->QVTicker::setVisible(0);
    c->QVComponent::setRectangle(nullptr, 0);
    c->setEnableTickerWnd(0);
    if (QVTicker* next = child(mNextNum)) {
        QVRectangle area = {0, 0, mRectangle.w, mRectangle.h};
        next->QVComponent::setRectangle(&area, 0);
        next->setEnableTickerWnd(1);
        next->drawSubject(1);
    }
    if (mStopRequested != 0) {
        unlock();
        return;
    }
    if (c->getCurrNum() == c->getNextNum()) {
        mStop = 0;
        // Begun under the lock, so that a play before it runs leaves the
        // hand-over to it; run outside, as on the container's timer: the
        // step runs the container's runners, which may stop or start it and
        // so take the lock again.
        mStep = kStepRunning;
        mIdle = 0;
        unlock();
        runStep();
        return;
    }
    QVTicker::setPlay();
    mStep = kStepPending;
    unlock();
}

bool QVTickerContainer::beginStep(bool onTimer) {
    lock();
    bool go = mStop != 1 && mStep != kStepRunning && (!onTimer || mStep == kStepPending);
    if (go) {
        mStep = kStepRunning;
        // Busy under the lock, so that a stop and wait either sees this
        // step or this step sees its stop.
        mIdle = 0;
    } else if (onTimer && mStep == kStepPending) {
        mStep = kNoStep;
    }
    unlock();
    return go;
}

void QVTickerContainer::runStep() {
    StepScope scope(this);
    step();
    mIdle = 1;
}

void QVTickerContainer::step() {
    stepBody();
    // The hand-over under the lock: a play or a stop either came before it
    // and is seen here, or waits until the next child is in place.
    lock();
    mStop = 1;
    QVTicker* c = child(mCurrNum);
    if (c) {
        c->QVTicker::setVisible(1);
        QVRectangle area = {0, 0, mRectangle.w, mRectangle.h};
        c->blitToTicker(this, area);
        clearAll(0);
        if (mStopRequested == 0 && getVisible()) c->setPlay();
        c->moveNext();
        c->drawSubject(0);
    }
    mStep = kNoStep;
    unlock();
    flip(nullptr, 0);
}

int QVTickerContainer::drawTick(long interval) {
    if (beginStep(true)) runStep();
    return endTimer() ? 0 : (int)interval;
}

int QVTickerContainer::drawTickOnce() {
    if (beginStep(false)) runStep();
    return 0;
}
