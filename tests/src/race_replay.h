// Replays an interleaving without sleeping: other work runs just before the
// n-th take of a lock that an operation makes, through a take hook of the
// library (the graphics semaphore's, an image atlas's).
#ifndef RACE_REPLAY_H
#define RACE_REPLAY_H

#include <atomic>
#include <functional>
#include <thread>

namespace racetest {

// Sets or, with a NULL hook and n 0, clears a take hook.
typedef void (*ArmHook)(void (*hook)(void* user), void* user, unsigned int n);

struct Race {
    std::function<void()> other;
    std::function<bool()> blocked;  // true: other has to wait for the operation
    std::thread late;
    bool fired = false;

    static void fire(void* self) {
        Race* r = (Race*)self;
        r->fired = true;
        if (r->blocked && r->blocked())
            r->late = std::thread(r->other);
        else
            r->other();
    }
};

// Runs op with other at op's n-th take; false when op took the lock fewer
// than n times (other has not run then). Other work that blocked() says has
// to wait for op runs on a thread of its own, joined after op.
inline bool replay(ArmHook arm, unsigned n, std::function<void()> const& op,
                   std::function<void()> const& other,
                   std::function<bool()> const& blocked = nullptr) {
    Race race{other, blocked, {}, false};
    arm(Race::fire, &race, n);
    op();
    arm(nullptr, nullptr, 0);
    if (race.late.joinable()) race.late.join();
    return race.fired;
}

// Holds step, run on a thread of its own, at its n-th take of the lock that
// hold arms, and runs waiter, which has to wait for that step: the step goes
// on once waiter is about to wait for it (the first call of the hook that
// wait arms) or, when waiter does not wait, once waiter has returned. True
// when waiter waited.
inline bool waitedFor(ArmHook hold, unsigned n, std::function<void()> const& step, ArmHook wait,
                      std::function<void()> const& waiter) {
    struct Held {
        std::atomic<bool> inside{false}, go{false}, waited{false};
    } held;
    hold(
        [](void* h) {
            Held* he = static_cast<Held*>(h);
            he->inside = true;
            while (!he->go) std::this_thread::yield();
        },
        &held, n);
    std::thread stepping(step);
    while (!held.inside) std::this_thread::yield();
    wait(
        [](void* h) {
            Held* he = static_cast<Held*>(h);
            he->waited = true;
            he->go = true;
        },
        &held, 1);
    waiter();
    held.go = true;
    stepping.join();
    wait(nullptr, nullptr, 0);
    hold(nullptr, nullptr, 0);
    return held.waited;
}

}  // namespace racetest

#endif  // RACE_REPLAY_H
