#ifndef QV_TICKER_CONTAINER_H
#define QV_TICKER_CONTAINER_H

#include <atomic>
#include <thread>
#include <vector>

#include "QVTicker.h"

// A ticker whose items are tickers (components of the container, not owned):
// it plays one child at a time and, when the child has shown all of its items
// once, switches to the next child with its own transition. It hears of each
// child step as the child's after-tick runner. A child being deleted leaves
// every slot that holds it, and the container goes on with the others.
class QVTickerContainer : public QVTicker, private QVIRunnerAfterTick {
    // A child being deleted drops itself from its containers.
    friend class QVTicker;

public:
    QVTickerContainer(QVWindow* container, QVRectangle const* rect, QVDirection direction,
                      unsigned long interval);
    virtual ~QVTickerContainer();

    int drawTickerWnd() override;
    int drawTick(long interval) override;
    int drawTickOnce() override;
    void setItem(unsigned long index, char const* text) override;
    // Slot index := ticker (a component of the container's own window, not
    // owned): 6. A NULL ticker, an index beyond the slots, or a container
    // that is this one or holds it, directly or through others, changes
    // nothing: 9. The text form means nothing here.
    int setItem(unsigned long index, QVTicker* ticker);
    g_timer_t* setPlay() override;
    void moveNext() override;
    void setStop() override;
    void setStopAndWait() override;
    int isStop() override;
    void runAfterTick(QVTicker* child) override;

protected:
    bool slotFilled(unsigned long index) override;

private:
    // The ticker being deleted leaves every slot; a playing one is followed
    // at once by the next child, and the next child to come is one still
    // there. Deleted by its item while the container draws it, on a thread
    // that holds the lock, it only leaves the slots: the work under way goes
    // on without it.
    void dropChild(QVTicker* gone);
    // Shows and plays the current child, or the next one when the current
    // slot is empty; the caller holds the container's lock.
    g_timer_t* playCurrent();
    QVTicker* child(unsigned long index);
    // The tickers the slots hold, each once, in slot order; the second form
    // for a caller that holds mItemMutex.
    std::vector<QVTicker*> children();
    std::vector<QVTicker*> childrenLocked();
    // Whether a slot holds the ticker; the caller holds mItemMutex.
    bool holds(QVTicker* ticker);
    // Begins a container step (marks it running) unless the container is
    // stopped, a step runs, or, for a step of the timer, a play dropped the
    // step the switch had started.
    bool beginStep(bool onTimer);
    // Runs a begun step: the container's transition, then the hand-over to
    // the next child. false when the container was deleted in it (then
    // nothing of it is touched).
    bool runStep();
    bool step();
    void lock();
    void unlock();
    // The lock, for a change of the slots, unless this thread holds it.
    class SlotsLock {
    public:
        explicit SlotsLock(QVTickerContainer* c);
        ~SlotsLock();
        SlotsLock(SlotsLock const&) = delete;
        SlotsLock& operator=(SlotsLock const&) = delete;

    private:
        QVTickerContainer* const mContainer;
        const bool mTaken;
    };
    // Takes the lock for the switch of child c, unless c is being deleted
    // meanwhile: the deleting thread may hold the lock and wait for c's step.
    bool lockForStepOf(QVTicker* c);
    // Whether this thread holds the lock.
    bool lockedHere() const;

    std::atomic<int32_t> mStopRequested;
    // The container's own step, under the container's lock: a play drops a
    // pending one and leaves the hand-over to a running one.
    enum StepState { kNoStep, kStepPending, kStepRunning };
    StepState mStep;
    // The container's lock (lock, unlock): the thread holding it and how
    // many times, under the graphics lock.
    std::atomic<std::thread::id> mLockOwner;
    unsigned mLockCount;
};

#endif
