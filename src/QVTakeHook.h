/*
 * QVTakeHook: a test seam that replays an interleaving without sleeping. A
 * hook set for the n-th take runs once, in the taking thread, just before
 * that take of the lock it watches; takes by any thread of the process count.
 */
#ifndef QVTAKEHOOK_H
#define QVTAKEHOOK_H

#include <pthread.h>

#include <atomic>

class QVTakeHook {
public:
    typedef void (*Func)(void* user);

    // A NULL hook or n 0 disarms it.
    void set(Func hook, void* user, unsigned int n) {
        pthread_mutex_lock(&mLock);
        mHook = n ? hook : nullptr;
        mUser = user;
        mTakesLeft = n;
        mArmed.store(mHook != nullptr, std::memory_order_relaxed);
        pthread_mutex_unlock(&mLock);
    }

    // Called just before each take; costs one relaxed load while disarmed.
    void beforeTake() {
        if (!mArmed.load(std::memory_order_relaxed)) return;
        Func hook = nullptr;
        void* user = nullptr;
        pthread_mutex_lock(&mLock);
        if (mHook && --mTakesLeft == 0) {
            hook = mHook;
            user = mUser;
            mHook = nullptr;
            mArmed.store(false, std::memory_order_relaxed);
        }
        pthread_mutex_unlock(&mLock);
        if (hook) hook(user);
    }

private:
    pthread_mutex_t mLock = PTHREAD_MUTEX_INITIALIZER;
    Func mHook = nullptr;
    void* mUser = nullptr;
    unsigned int mTakesLeft = 0;
    std::atomic<bool> mArmed{false};
};

#endif /* QVTAKEHOOK_H */
