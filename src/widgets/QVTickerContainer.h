#ifndef QV_TICKER_CONTAINER_H
#define QV_TICKER_CONTAINER_H

#include <vector>

#include "QVTicker.h"

// A ticker whose items are tickers (components of the container, not owned):
// it plays one child at a time and, when the child has shown all of its items
// once, switches to the next child with its own transition. It hears of each
// child step as the child's after-tick runner.
class QVTickerContainer : public QVTicker, private QVIRunnerAfterTick {
public:
    QVTickerContainer(QVWindow* container, QVRectangle const* rect, QVDirection direction,
                      unsigned long interval);
    virtual ~QVTickerContainer();

    int drawTickerWnd() override;
    int drawTick(long interval) override;
    int drawTickOnce() override;
    void setItem(unsigned long index, char const* text) override;
    // Slot index := ticker (a component of the container's own window, not
    // owned); a NULL ticker or an index beyond the slots changes nothing.
    // The text form means nothing here.
    void setItem(unsigned long index, QVTicker* ticker);
    g_timer_t* setPlay() override;
    void moveNext() override;
    void setStop() override;
    void setStopAndWait() override;
    int isStop() override;
    void runAfterTick(QVTicker* child) override;

protected:
    bool slotFilled(unsigned long index) override;

private:
    QVTicker* child(unsigned long index);
    // The tickers the slots hold, each once, in slot order.
    std::vector<QVTicker*> children();
    // Whether a slot holds the ticker; the caller holds mItemMutex.
    bool holds(QVTicker* ticker);
    // Begins a container step (marks it running) unless the container is
    // stopped, a step runs, or, for a step of the timer, a play dropped the
    // step the switch had started.
    bool beginStep(bool onTimer);
    // Runs a begun step: the container's transition, then the hand-over to
    // the next child.
    void runStep();
    void step();
    void lock();
    void unlock();

    g_mutex_t* mContainerMutex;
    std::atomic<int32_t> mStopRequested;
    // The container's own step, under the container mutex: a play drops a
    // pending one and leaves the hand-over to a running one.
    enum StepState { kNoStep, kStepPending, kStepRunning };
    StepState mStep;
};

#endif
