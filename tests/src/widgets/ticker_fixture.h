// Shared set-up of the ticker tests: items that paint rows a pixel tells
// apart, a gate that holds a step, and a custom ticker that records what each
// flip shows.
#ifndef TICKER_FIXTURE_H
#define TICKER_FIXTURE_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "QVCustomTicker.h"
#include "window_fixture.h"

namespace tickertest {

using namespace wintest;

// An item that paints each row of its cell in its own colour: red holds the
// item's tag, blue the row, so a pixel tells which item and which row of it
// a frame shows.
struct Rows : QVICustomTickerItem {
    explicit Rows(uint8_t tag) : tag(tag) {}
    void drawItem(QVWindow* w, QVRectangle cell, long) override {
        for (unsigned r = 0; r < cell.h; r++) {
            w->setColor(0xFF000000u | (uint32_t)tag << 16 | (r & 0xFF));
            w->fillRectangle(cell.x, cell.y + (int)r, cell.w, 1, 0);
        }
    }
    uint8_t tag;
};

// A rectangle for a constructor's initialiser list.
inline QVRectangle const* placed(int x, int y, unsigned w, unsigned h) {
    static thread_local QVRectangle r;
    r = {x, y, w, h};
    return &r;
}

inline uint32_t rowColour(uint8_t tag, unsigned row) { return 0xFF000000u | (uint32_t)tag << 16 | row; }
inline uint8_t tagOf(uint32_t p) { return redOf(p); }

// A gate a step waits at, opened by the test: the deterministic hook for
// "a step is running now".
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    void pass() {
        std::unique_lock<std::mutex> l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

struct Held : QVICustomTickerItem {
    Gate* gate = nullptr;
    void drawItem(QVWindow*, QVRectangle, long) override {
        if (gate) gate->pass();
    }
};

// An item whose drawing runs fn, once set: code of the application run from
// inside a step.
struct Calls : QVICustomTickerItem {
    std::function<void()> fn;
    void drawItem(QVWindow*, QVRectangle, long) override {
        if (fn) fn();
    }
};

// Runs op on a thread of its own and waits until it ends. One that never
// ends (a thread that waits for a lock it holds itself, or for work that
// waits for it) fails the test and ends the process, since its thread
// cannot be joined. The bound is no pace: a run that ends comes nowhere near it.
inline void mustEnd(std::function<void()> const& op, const char* what) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread runner([&] {
        op();
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return done; })) {
        ADD_FAILURE() << what << " never ended";
        fflush(stdout);
        std::_Exit(1);
    }
    l.unlock();
    runner.join();
}

// A custom ticker whose flips record the top-left and bottom-left pixels of
// what it shows, and can run a hook at the n-th flip.
class Probe : public QVCustomTicker {
public:
    Probe(QVWindow* parent, unsigned h, QVDirection dir, unsigned w = 16)
        : QVCustomTicker(parent, placed(4, 4, w, h), dir, 40) {}
    ~Probe() { retire(); }

    int flip(QVRectangle const* r, unsigned char abs) override {
        if (getVisible()) {
            top.push_back(windowPixel(this, 0, 0));
            bottom.push_back(windowPixel(this, 0, (unsigned)getHeight() - 1));
        }
        if (onFlip && (int)top.size() == flipAt) onFlip();
        return QVCustomTicker::flip(r, abs);
    }
    // The container stops and waits for each child in turn: onStopAndWait,
    // when set, runs once at the next such call.
    void setStopAndWait() override {
        std::function<void()> fn;
        fn.swap(onStopAndWait);
        if (fn) fn();
        QVCustomTicker::setStopAndWait();
    }
    uint32_t shown(unsigned x = 0, unsigned y = 0) { return windowPixel(this, x, y); }
    uint32_t tickerWndPixel(QVRectangle cell) { return windowPixel(&mTickerWnd, cell.x, cell.y); }
    QVRectangle cell(int which) { return cellRect(which); }
    bool timerRuns() {
        ItemLock l(mItemMutex);
        return mTimer != nullptr;
    }
    void clearFrames() {
        top.clear();
        bottom.clear();
    }

    std::vector<uint32_t> top, bottom;
    std::function<void()> onFlip;
    int flipAt = 0;
    std::function<void()> onStopAndWait;
};

class TickerTest : public GfxTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        box = new QVWindow("box", 10, 10, 200, 200, 1, 0);
        box->setVisible(1);
        for (int i = 0; i < 10; i++) items.emplace_back(new Rows((uint8_t)(0x10 * (i + 1))));
    }
    void TearDown() override {
        delete box;
        GfxTest::TearDown();
    }
    uint8_t tag(int slot) { return items[slot]->tag; }
    Probe* probe(unsigned h, QVDirection dir, std::vector<int> slots) {
        Probe* p = new Probe(box, h, dir);
        for (int s : slots) p->setItem(s, items[s].get());
        p->setVisible(1);
        return p;
    }

    QVWindow* box = nullptr;
    std::vector<std::unique_ptr<Rows>> items;
};

}  // namespace tickertest

#endif
