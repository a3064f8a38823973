#ifndef QV_IRUNNER_BEFORE_TICK_H
#define QV_IRUNNER_BEFORE_TICK_H

class QVTicker;

// Code the application runs at the start of each step of a ticker, on the
// thread that runs the step.
class QVIRunnerBeforeTick {
public:
    virtual ~QVIRunnerBeforeTick() {}
    virtual void runBeforeTick(QVTicker* ticker) = 0;
};

#endif
