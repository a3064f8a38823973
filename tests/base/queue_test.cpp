// The queue and the ring buffer: order, removal anywhere, hooks and where
// they run, walks that delete, wrapping, flushing and concurrent use.
#include <dlfcn.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>

#include "test_support.h"

// Counts the takes of one chosen mutex, so that a test can tell whether a
// function of the library took it, without timing.
namespace {
// The mutex whose takes are counted; nullptr counts none. Atomic because any thread in the process
// may pass through the replacement lock below.
std::atomic<pthread_mutex_t *> watched_mutex{nullptr};
std::atomic<int> watched_takes{0};
using lock_func = int (*)(pthread_mutex_t *);
// The next pthread_mutex_lock in symbol order, found once and then cached.
std::atomic<lock_func> real_lock{nullptr};
} // namespace

// Replaces pthread_mutex_lock for the whole test binary, so the library's locks pass through here
// too. A take of the watched mutex is counted, then every call is forwarded to the real lock.
extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex) {
    lock_func real = real_lock.load();
    if (real == nullptr) {
        // Two threads may resolve the symbol at the same time; both store the same pointer.
        real = (lock_func)dlsym(RTLD_NEXT, "pthread_mutex_lock");
        real_lock.store(real);
    }
    if (mutex == watched_mutex.load()) {
        watched_takes++;
    }
    return real(mutex);
}

namespace {

// Elements are the letters of a string; hooks and walks record them.
struct Trace {
    // Letters handed to the enqueue hook, in call order.
    std::string entered;
    // Letters handed to the dequeue hook, in call order.
    std::string left;
    g_queue_t *queue = NULL;
    bool mutex_free_in_hook = true; // checked on g_queue_dequeue only
};
// Global, because hooks receive only the element. SetUp points it at the fixture's trace and
// TearDown clears it.
Trace *trace = NULL;

// Every element points into letters_, so its first byte is its letter.
char letter(void *data) {
    return *(const char *)data;
}

void enter_hook(void *data) {
    trace->entered += letter(data);
}
void leave_hook(void *data) {
    trace->left += letter(data);
}
// The trylock returns 0 only if nothing holds the queue's mutex. It is undone at once, and a
// failure is recorded as the hook running while the mutex is held.
void leave_hook_checking_mutex(void *data) {
    trace->left += letter(data);
    if (g_thread_mutex_trylock(trace->queue->mutex) == 0) {
        g_thread_mutex_unlock(trace->queue->mutex);
    } else {
        trace->mutex_free_in_hook = false;
    }
}

// Returning 0 tells the walk to go on.
int append_letter(void *data, void *user_data) {
    *(std::string *)user_data += letter(data);
    return 0;
}

// Both walks, so that the links in either direction are checked.
std::string forward(g_queue_t *queue) {
    std::string s;
    g_queue_foreach(queue, append_letter, &s);
    return s;
}
std::string backward(g_queue_t *queue) {
    std::string s;
    g_queue_foreach_reverse(queue, append_letter, &s);
    return s;
}

class QueueTest : public ::testing::Test {
  protected:
    // trace is set before the queue exists because the hooks write through it. The queue is stored
    // in the trace for the mutex check.
    void SetUp() override {
        trace = &trace_;
        queue_ = g_queue_new(enter_hook, leave_hook);
        ASSERT_NE(queue_, nullptr);
        trace_.queue = queue_;
    }
    // g_queue_free hands remaining elements to the dequeue hook, which writes to trace, so trace
    // is cleared only after the free.
    void TearDown() override {
        if (queue_ != NULL) {
            g_queue_free(queue_);
        }
        trace = NULL;
    }
    // Enqueues the letters in order. A failed ASSERT leaves only fill, not the test.
    void fill(const char *letters) {
        for (const char *p = letters; *p != '\0'; p++) {
            ASSERT_EQ(g_queue_enqueue(queue_, item(*p)), 0);
        }
    }
    // The same letter always gives the same pointer, so removal and lookup work by pointer
    // identity.
    void *item(char c) { return &letters_[c - 'a']; }
    // Checks the forward and backward walks, the count, the empty flag and both ends, so a broken
    // link in either direction shows up.
    void expect_contents(const std::string &order) {
        std::string reversed(order.rbegin(), order.rend());
        EXPECT_EQ(forward(queue_), order);
        EXPECT_EQ(backward(queue_), reversed);
        EXPECT_EQ(g_queue_count(queue_), (int)order.size());
        EXPECT_EQ(g_queue_empty(queue_), order.empty() ? 1 : 0);
        EXPECT_EQ(g_queue_first(queue_), order.empty() ? nullptr : item(order.front()));
        EXPECT_EQ(g_queue_last(queue_), order.empty() ? nullptr : item(order.back()));
    }

    char letters_[26] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                         'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z'};
    Trace trace_;
    g_queue_t *queue_ = NULL;
};

struct RemoveCase {
    char removed;
    const char *left_over;
    // Removing 'x', which is not in the queue, must change nothing.
    const char *after_append; // an enqueue after the removal lands at the tail
};

// Removal of the head, a middle element, the tail and an absent element. A found element goes to
// the dequeue hook once, and the enqueue of 'd' that follows lands at the tail, showing the tail
// pointer was kept right.
TEST_F(QueueTest, RemovalAtHeadMiddleAndTailKeepsBothLinks) {
    const RemoveCase cases[] = {
        {'a', "bc", "bcd"}, {'b', "ac", "acd"}, {'c', "ab", "abd"}, {'x', "abc", "abcd"}};
    for (const RemoveCase &c : cases) {
        SCOPED_TRACE(c.removed);
        fill("abc");
        trace_.left.clear();
        g_queue_remove(queue_, item(c.removed));
        EXPECT_EQ(trace_.left, c.removed == 'x' ? "" : std::string(1, c.removed));
        expect_contents(c.left_over);
        ASSERT_EQ(g_queue_enqueue(queue_, item('d')), 0);
        expect_contents(c.after_append);
        g_queue_clear(queue_);
        expect_contents("");
    }
    // Four rounds, each enqueuing a, b, c and then d. Removal and g_queue_clear never call the
    // enqueue hook.
    EXPECT_EQ(trace_.entered, "abcdabcdabcdabcd");
}

// With a data argument, g_queue_dequeue takes the element only if it is the head. With NULL it
// takes whatever head there is.
TEST_F(QueueTest, DequeueTakesOnlyTheHead) {
    fill("abc");
    // Data that is in the queue but not at its head: nothing changes.
    EXPECT_EQ(g_queue_dequeue(queue_, item('b')), nullptr);
    EXPECT_EQ(g_queue_dequeue(queue_, item('x')), nullptr);
    EXPECT_EQ(trace_.left, "");
    expect_contents("abc");

    // Only this dequeue path is checked for running its hook outside the mutex.
    queue_->dequeue_hook = leave_hook_checking_mutex;
    EXPECT_EQ(g_queue_dequeue(queue_, item('a')), item('a'));
    EXPECT_EQ(g_queue_dequeue(queue_, NULL), item('b'));
    EXPECT_EQ(g_queue_dequeue(queue_, NULL), item('c'));
    // An empty queue gives nullptr and calls no hook, so left stays "abc".
    EXPECT_EQ(g_queue_dequeue(queue_, NULL), nullptr);
    EXPECT_EQ(trace_.left, "abc");
    EXPECT_TRUE(trace_.mutex_free_in_hook) << "the dequeue hook ran under the queue's mutex";
    expect_contents("");
}

struct InsertCase {
    char after; // 0: NULL
    const char *order;
};

// 'q' is not in the queue and, like NULL, puts 'x' at the tail.
TEST_F(QueueTest, InsertAfterAnElementOrAtTheTail) {
    const InsertCase cases[] = {
        {'a', "axbc"}, {'b', "abxc"}, {'c', "abcx"}, {0, "abcx"}, {'q', "abcx"}};
    for (const InsertCase &c : cases) {
        SCOPED_TRACE(c.after);
        fill("abc");
        trace_.entered.clear();
        ASSERT_EQ(g_queue_insert(queue_, c.after != 0 ? item(c.after) : NULL, item('x')), 0);
        EXPECT_EQ(trace_.entered, "x"); // the hook runs once, also for an unknown point
        expect_contents(c.order);
        g_queue_clear(queue_);
    }
    // Into an empty queue.
    ASSERT_EQ(g_queue_insert(queue_, item('a'), item('x')), 0);
    expect_contents("x");
}

// A walk function that deletes elements through g_queue_delete.
struct Deleter {
    g_queue_t *queue;
    char *letters;
    char at;          // when the walk reaches this element
    std::string kill; // delete these
    std::string seen;
    char stop_at = 0;
};

// Records each visit. On reaching `at` it deletes every letter in `kill`, and it returns 1 to stop
// at `stop_at`. A stop_at of 0 never matches a letter, so the walk then runs to the end.
int deleting_walk(void *data, void *user_data) {
    Deleter *d = (Deleter *)user_data;
    d->seen += letter(data);
    if (letter(data) == d->at) {
        for (char c : d->kill) {
            g_queue_delete(d->queue, &d->letters[c - 'a']);
        }
    }
    return letter(data) == d->stop_at ? 1 : 0;
}

struct WalkCase {
    bool reverse;
    char at;
    const char *kill;
    char stop_at;
    const char *seen;
    const char *left_over;
};

// The walk goes on past deletions. Forward, with b deleting c, it sees "abde". Backward, with c
// deleting c, b and a, it sees "edc" and stops, since nothing remains before c.
TEST_F(QueueTest, WalksStopOnRequestAndSurviveDeletions) {
    const WalkCase cases[] = {
        {false, 0, "", 'c', "abc", "abcde"}, // stops at a non-zero result
        {true, 0, "", 'c', "edc", "abcde"},
        {false, 'b', "b", 0, "abcde", "acde"}, // deletes itself
        {false, 'b', "c", 0, "abde", "abde"},  // deletes the next one
        {false, 'b', "cde", 0, "ab", "ab"},    // deletes the rest
        {true, 'd', "c", 0, "edba", "abde"},   // the next one backwards
        {true, 'c', "cba", 0, "edc", "de"},
        {false, 'a', "e", 0, "abcd", "abcd"}, // the tail
    };
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(std::string(c.reverse ? "reverse " : "") + c.at + "/" + c.kill);
        fill("abcde");
        Deleter d{queue_, letters_, c.at, c.kill, "", c.stop_at};
        (c.reverse ? g_queue_foreach_reverse : g_queue_foreach)(queue_, deleting_walk, &d);
        EXPECT_EQ(d.seen, c.seen);
        expect_contents(c.left_over);
        g_queue_clear(queue_);
    }
}

void free_hook(void *data) {
    free(data);
}

// Both g_queue_clear and g_queue_free pass each remaining element to the dequeue hook, which frees
// it here.
TEST(QueueHooks, ClearAndFreeHandEveryElementToTheDequeueHook) {
    // Heap elements freed by the hook: LeakSanitizer finds any that is missed.
    g_queue_t *queue = g_queue_new(NULL, free_hook);
    ASSERT_NE(queue, nullptr);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(g_queue_enqueue(queue, malloc(16)), 0);
    }
    g_queue_clear(queue);
    EXPECT_EQ(g_queue_count(queue), 0);
    EXPECT_EQ(g_queue_first(queue), nullptr);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(g_queue_enqueue(queue, malloc(16)), 0);
    }
    g_queue_free(queue);
}

// Each of g_queue_first and g_queue_last must take the queue's mutex exactly once. The watch is
// set only around the call, so the enqueues in fill are not counted.
TEST_F(QueueTest, FirstAndLastReadUnderTheMutex) {
    fill("ab");
    using reader = void *(*)(g_queue_t *);
    for (reader read : {g_queue_first, g_queue_last}) {
        watched_takes = 0;
        watched_mutex = &queue_->mutex->mutex;
        void *data = read(queue_);
        watched_mutex = nullptr;
        EXPECT_NE(data, nullptr);
        EXPECT_EQ(watched_takes.load(), 1);
    }
}

// A NULL queue gives -1 from empty, count and enqueue, and nullptr from dequeue and first. NULL
// data is refused and not counted.
TEST(QueueArguments, NullArgumentsAreReported) {
    LogCapture log;
    g_queue_t *queue = g_queue_new(NULL, NULL);
    char x = 'x';
    EXPECT_EQ(g_queue_empty(NULL), -1);
    EXPECT_EQ(g_queue_count(NULL), -1);
    EXPECT_EQ(g_queue_enqueue(NULL, &x), -1);
    EXPECT_EQ(g_queue_dequeue(NULL, NULL), nullptr);
    EXPECT_EQ(g_queue_first(NULL), nullptr);
    EXPECT_TRUE(log.contains("'queue != NULL' FAILED."));
    log.clear();
    EXPECT_EQ(g_queue_enqueue(queue, NULL), -1);
    EXPECT_EQ(g_queue_count(queue), 0);
    EXPECT_TRUE(log.contains("'data != NULL' FAILED."));
    g_queue_foreach(queue, NULL, NULL);
    EXPECT_TRUE(log.contains("'func != NULL' FAILED."));
    g_queue_free(queue);
}

// ---------------------------------------------------------------------------
// Ring buffer

TEST(FifoTest, RingOfThreeFillsRefusesWrapsAndKeepsOrder) {
    LogCapture log;
    // Three puts fill the ring, and a fourth is refused with a warning naming the fifo's address.
    g_fifo_t *fifo = g_fifo_new(3);
    ASSERT_NE(fifo, nullptr);
    int v[6] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(g_fifo_put(fifo, &v[i]), 0);
    }
    EXPECT_EQ(g_fifo_full(fifo), 1);
    EXPECT_EQ(g_fifo_avail(fifo), 0);
    EXPECT_EQ(g_fifo_put(fifo, &v[3]), -1);
    char full[64];
    // The warning includes the fifo's pointer, so the expected text is built with the same %p.
    snprintf(full, sizeof(full), "[WARNING] fifo(%p) is full, failed to put.", (void *)fifo);
    EXPECT_TRUE(log.contains(full)) << full;

    EXPECT_EQ(g_fifo_get(fifo), &v[0]);
    EXPECT_EQ(g_fifo_get(fifo), &v[1]);
    ASSERT_EQ(g_fifo_put(fifo, &v[4]), 0);
    ASSERT_EQ(g_fifo_put(fifo, &v[5]), 0);
    // Three puts moved the write index 0, 1, 2 and wrapped it to 0. v[4] went to slot 0 and v[5]
    // to slot 1, leaving it at 2.
    EXPECT_EQ(fifo->write_index, 2); // wrapped past the end
    EXPECT_EQ(g_fifo_count(fifo), 3);
    EXPECT_EQ(g_fifo_get(fifo), &v[2]);
    EXPECT_EQ(g_fifo_get(fifo), &v[4]);
    EXPECT_EQ(g_fifo_get(fifo), &v[5]);
    EXPECT_EQ(g_fifo_empty(fifo), 1);
    EXPECT_EQ(g_fifo_get(fifo), nullptr);
    char empty[64];
    snprintf(empty, sizeof(empty), "[WARNING] fifo(%p) is empty, failed to get.", (void *)fifo);
    EXPECT_TRUE(log.contains(empty)) << empty;
    g_fifo_free(fifo);
}

// One put and one get move both indexes to 1. The next three puts fill slots 1, 2 and 0, so the
// elements cross the end of the slots. The flush frees each of them, and the size stays 3.
TEST(FifoTest, FlushFreesEveryElementAndEmpties) {
    g_fifo_t *fifo = g_fifo_new(3);
    ASSERT_NE(fifo, nullptr);
    // Wrapped, so that the flush runs past the end of the slots.
    ASSERT_EQ(g_fifo_put(fifo, malloc(8)), 0);
    // The element taken out belongs to the caller again.
    free(g_fifo_get(fifo));
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(g_fifo_put(fifo, malloc(8)), 0);
    }
    EXPECT_EQ(g_fifo_flush(fifo), 0);
    EXPECT_EQ(g_fifo_count(fifo), 0);
    EXPECT_EQ(g_fifo_avail(fifo), 3);
    EXPECT_EQ(g_fifo_size(fifo), 3);
    int v = 7;
    ASSERT_EQ(g_fifo_put(fifo, &v), 0); // usable afterwards
    EXPECT_EQ(g_fifo_get(fifo), &v);
    g_fifo_free(fifo);
}

// Two producers put 1 to 20000 and 20001 to 40000 as pointer-sized integers, starting at 1 because
// NULL is refused. The sum must be 40000 × 40001 / 2 = 800020000, and each value must be seen
// exactly once.
TEST(FifoTest, ProducersAndConsumersKeepTheirTotals) {
    constexpr int kPerProducer = 20000;
    g_fifo_t *fifo = g_fifo_new(4);
    ASSERT_NE(fifo, nullptr);
    int old_level = g_debug_get_level();
    // Full and empty warnings would flood the log, so the level is raised to 99 for the run.
    g_debug_set_level2(99); // full and empty are met all the time here
    std::atomic<int> taken{0};
    std::atomic<uint64_t> sums[2] = {{0}, {0}};
    // One slot per value so values index directly; slot 0 stays unused.
    std::vector<std::atomic<int>> seen(2 * kPerProducer + 1);
    auto produce = [&](int first) {
        for (int i = first; i < first + kPerProducer; i++) {
            // A put of -1 means the ring was full; retry until it is taken.
            while (g_fifo_put(fifo, (void *)(uintptr_t)i) != 0) {
                std::this_thread::yield();
            }
        }
    };
    auto consume = [&](int who) {
        // taken grows only after a successful get, so both consumers stop once all 40000 values
        // are out.
        while (taken.load() < 2 * kPerProducer) {
            void *data = g_fifo_get(fifo);
            if (data == NULL) {
                std::this_thread::yield();
                continue;
            }
            taken++;
            sums[who] += (uintptr_t)data;
            seen[(uintptr_t)data]++;
        }
    };
    std::thread p1(produce, 1), p2(produce, 1 + kPerProducer), c1(consume, 0), c2(consume, 1);
    p1.join();
    p2.join();
    c1.join();
    c2.join();
    g_debug_set_level2(old_level);
    uint64_t n = 2 * kPerProducer;
    EXPECT_EQ(sums[0] + sums[1], n * (n + 1) / 2);
    for (size_t i = 1; i < seen.size(); i++) {
        ASSERT_EQ(seen[i].load(), 1) << i;
    }
    EXPECT_EQ(g_fifo_count(fifo), 0);
    g_fifo_free(fifo);
}

// A NULL fifo reports 1 from empty and full, and -1 or nullptr from the rest. A zero size and NULL
// data are refused, and NULL data is not stored.
TEST(FifoTest, BadArgumentsAreReported) {
    LogCapture log;
    EXPECT_EQ(g_fifo_new(0), nullptr);
    EXPECT_TRUE(log.contains("'max_buf > 0' FAILED."));
    EXPECT_EQ(g_fifo_put(NULL, &log), -1);
    EXPECT_EQ(g_fifo_get(NULL), nullptr);
    EXPECT_EQ(g_fifo_flush(NULL), -1);
    EXPECT_EQ(g_fifo_empty(NULL), 1);
    EXPECT_EQ(g_fifo_full(NULL), 1);
    EXPECT_EQ(g_fifo_count(NULL), -1);
    EXPECT_EQ(g_fifo_avail(NULL), -1);
    EXPECT_EQ(g_fifo_size(NULL), -1);
    EXPECT_TRUE(log.contains("'fifo != NULL' FAILED."));
    g_fifo_t *fifo = g_fifo_new(1);
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(g_fifo_put(fifo, NULL), -1);
    EXPECT_TRUE(log.contains("'_data != NULL' FAILED."));
    EXPECT_EQ(g_fifo_count(fifo), 0);
    g_fifo_free(fifo);
}

} // namespace
