// Replays an interleaving without sleeping: other work runs just before the
// n-th take of a lock that an operation makes, through a take hook of the
// library (the graphics semaphore's, an image atlas's).
#ifndef RACE_REPLAY_H
#define RACE_REPLAY_H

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

}  // namespace racetest

#endif  // RACE_REPLAY_H
