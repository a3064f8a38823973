// The draw manager: a run paints the inserted objects on its own thread and
// then updates the OSD once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "QVDrawManager.h"
#include "window_fixture.h"

using namespace wintest;

namespace {

// Every wait of these tests gives up after this long, so that a run that never
// gets there fails its test instead of hanging until the CTest timeout.
constexpr std::chrono::seconds kPatience{20};

// Spins until the condition holds; false when it did not within kPatience.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A gate that a painting object waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, open = false;

    void arriveAndWait() {
        std::unique_lock<std::mutex> l(m);
        reached = true;
        cv.notify_all();
        cv.wait_for(l, kPatience, [&] { return open; });
    }
    bool waitReached() {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, kPatience, [&] { return reached; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

struct Log {
    std::mutex m;
    std::vector<int> order;
    std::vector<int> args;
    size_t count() {
        std::lock_guard<std::mutex> l(m);
        return order.size();
    }
    void add(int id, int arg) {
        std::lock_guard<std::mutex> l(m);
        order.push_back(id);
        args.push_back(arg);
    }
};

// Paints a square of its own colour into a shared window, so that each
// paint changes what the OSD would show.
class Painter : public QVIBaseWindow {
public:
    Painter(int id, QVWindow* win, Log* log, Gate* gate = nullptr)
        : id_(id), win_(win), log_(log), gate_(gate) {}
    int draw(int arg) override {
        log_->add(id_, arg);
        if (gate_) gate_->arriveAndWait();
        win_->setColor(0xFF000000 | (0x40u << (8 * (id_ % 3))));
        win_->fillRectangle(id_ * 10, 0, 10, 10, 0);
        return 6;
    }
    int refresh(int) override { return 6; }

private:
    int id_;
    QVWindow* win_;
    Log* log_;
    Gate* gate_;
};

class DrawManagerTest : public GfxTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        QVsetBgColor(0xFF000000);
        win = new QVWindow("canvas", 0, 0, 60, 10, 1, 0);
        win->setVisible(1);
        QVupdateOsd();
        chipemu_fault_clear();
    }

    QVWindow* win = nullptr;
};

TEST_F(DrawManagerTest, RunPaintsInInsertionOrderThenUpdatesOnce) {
    Log log;
    Painter a(0, win, &log), b(1, win, &log), c(2, win, &log);
    {
        QVDrawManager dm;
        dm.insertDrawWnd(&a);
        dm.insertDrawWnd(&b);
        dm.insertDrawWnd(&c);
        dm.startDraw();
        // The destructor stops a run that is still going: let this one paint
        // all three first.
        ASSERT_TRUE(eventually([&] { return log.count() == 3; }));
    }
    EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(log.args, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(osdCopies(), 1u) << "one OSD update after the last object";
    EXPECT_EQ(osdPixel(5, 5), 0xFF000040u);
    EXPECT_EQ(osdPixel(25, 5), 0xFF400000u);

    // The run consumed the list: a second run with nothing inserted paints
    // nothing and does not update the OSD.
    chipemu_fault_clear();
    {
        QVDrawManager dm;
        dm.insertDrawWnd(&a);
        dm.startDraw();
        ASSERT_TRUE(eventually([&] { return log.count() == 4; }));
        dm.startDraw();
    }
    EXPECT_EQ(log.order.size(), 4u);
    EXPECT_EQ(osdCopies(), 1u);
}

TEST_F(DrawManagerTest, EmptyRunDoesNotUpdate) {
    {
        QVDrawManager dm;
        dm.startDraw();
    }
    EXPECT_EQ(osdCopies(), 0u);
}

TEST_F(DrawManagerTest, StopDuringARunSkipsTheRestButStillUpdates) {
    Log log;
    Gate gate;
    Painter a(0, win, &log), b(1, win, &log, &gate), c(2, win, &log);
    std::unique_ptr<QVDrawManager> dm(new QVDrawManager());
    dm->insertDrawWnd(&a);
    dm->insertDrawWnd(&b);
    dm->insertDrawWnd(&c);
    dm->startDraw();
    ASSERT_TRUE(gate.waitReached());  // the second object is painting
    EXPECT_EQ(dm->checkStop(), 0);
    std::thread stopper([&] { dm->stopDraw(); });
    EXPECT_TRUE(eventually([&] { return dm->checkStop() != 0; }));
    gate.release();
    stopper.join();  // stopDraw returns once the run gave the mutex back
    EXPECT_EQ(log.order, (std::vector<int>{0, 1}));
    EXPECT_EQ(osdCopies(), 1u);
    EXPECT_EQ(osdPixel(15, 5), 0xFF004000u);
    EXPECT_EQ(osdPixel(25, 5), 0xFF000000u) << "the third object was not painted";

    // The list is empty afterwards: another run paints nothing.
    chipemu_fault_clear();
    dm->startDraw();
    dm.reset();  // waits for that run
    EXPECT_EQ(log.count(), 2u);
    EXPECT_EQ(osdCopies(), 0u);
}

TEST_F(DrawManagerTest, DeletionDuringARunWaitsForItsEnd) {
    Log log;
    Gate gate;
    Painter a(0, win, &log, &gate), b(1, win, &log);
    QVDrawManager* dm = new QVDrawManager();
    dm->insertDrawWnd(&a);
    dm->insertDrawWnd(&b);
    dm->startDraw();
    ASSERT_TRUE(gate.waitReached());
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        delete dm;
        deleted = true;
    });
    // The destructor stops the run at once; it cannot end before the gate
    // opens, so the manager is still there to be asked.
    EXPECT_TRUE(eventually([&] { return dm->checkStop() != 0; }));
    for (int i = 0; i < 50; i++) std::this_thread::yield();
    EXPECT_FALSE(deleted.load()) << "deleted while an object was painting";
    gate.release();
    deleter.join();
    EXPECT_TRUE(deleted.load());
    // The destructor's stop ended the run after the painting object; the OSD
    // was still updated once.
    EXPECT_EQ(log.order, (std::vector<int>{0}));
    EXPECT_EQ(osdCopies(), 1u);
}

TEST_F(DrawManagerTest, DeletionRightAfterStartWaitsForTheThread) {
    // The thread may not have taken the mutex yet when the manager goes.
    for (int i = 0; i < 20; i++) {
        Log log;
        Painter a(0, win, &log);
        QVDrawManager* dm = new QVDrawManager();
        dm->insertDrawWnd(&a);
        dm->startDraw();
        delete dm;
        EXPECT_EQ(log.order.size(), 1u);
    }
}

}  // namespace
