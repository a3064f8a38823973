#ifndef QV_SEM_HOLD_H
#define QV_SEM_HOLD_H

#include "QVGfx.h"

// Holds the graphics semaphore for one scope.
class QVSemHold {
public:
    QVSemHold() { QVgfxSendsSemP(); }
    ~QVSemHold() { QVgfxSendsSemV(); }
    QVSemHold(QVSemHold const&) = delete;
    QVSemHold& operator=(QVSemHold const&) = delete;
};

#endif
