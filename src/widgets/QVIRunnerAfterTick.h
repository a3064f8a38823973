#ifndef QV_IRUNNER_AFTER_TICK_H
#define QV_IRUNNER_AFTER_TICK_H

class QVTicker;

// Code run at the end of each step of a ticker, after it moved to its next
// item, on the thread that runs the step.
class QVIRunnerAfterTick {
public:
    virtual ~QVIRunnerAfterTick() {}
    virtual void runAfterTick(QVTicker* ticker) = 0;
};

#endif
