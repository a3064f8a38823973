// A periodic timeout of 10 ms left to run for 10 s: the number of calls that
// start within those 10 s against the 1000 of a timeout that keeps its pace.
// Wake-up delays that pile up from one call to the next show as lost calls.
// Best run on an idle machine: a loaded one delays wake-ups beyond a period.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "basis.h"
#include "ratio_report.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIntervalMs = 10;
constexpr int kSeconds = 10;
constexpr int kIdeal = kSeconds * 1000 / kIntervalMs;

struct Count {
    Clock::time_point start;
    std::atomic<int> calls{0};
};

int tick(void *data) {
    Count *count = (Count *)data;
    if (Clock::now() - count->start < std::chrono::seconds(kSeconds))
        count->calls++;
    return 1;
}

} // namespace

int main() {
    Count count;
    count.start = Clock::now();
    g_timeout_t *timeout = g_timeout_new("bench", kIntervalMs, tick, &count);
    if (timeout == NULL) {
        std::fprintf(stderr, "g_timeout_new failed\n");
        return 1;
    }
    std::this_thread::sleep_until(count.start + std::chrono::seconds(kSeconds) +
                                  std::chrono::milliseconds(5 * kIntervalMs));
    g_timeout_free(timeout);

    std::printf("periodic timeout of %d ms over %d s: %d calls, ideal %d\n", kIntervalMs, kSeconds,
                count.calls.load(), kIdeal);
    qvbench::printRatioHeading("calls / ideal:");
    qvbench::printRatio("10 ms timeout, 10 s", (double)count.calls.load() / kIdeal,
                        qvbench::atLeast(0.99));
    return 0;
}
