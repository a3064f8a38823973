// The English commit timer on libbasis's timer thread.
#include <atomic>
#include <chrono>
#include <thread>

#include "basis.h"
#include "im_test_support.h"

using imtest::ContextFixture;
using imtest::raw;

namespace {

class CommitTimer : public ContextFixture {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(g_timer_init(), 0); }
    static void TearDownTestSuite() { g_timer_cleanup(); }

    // Spins until a timer callback has found the context and counts as
    // running; false after ten seconds.
    static bool callbackUnderWay(IMContext* ctx) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (__atomic_load_n(&ctx->callbacksRunning, __ATOMIC_SEQ_CST) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Waits (well beyond the 3000 ms) until nothing is pending.
    bool waitForCommit(IMContext* ctx) {
        for (int i = 0; i < 1000; ++i) {
            if (imIsFixEditBuffer(ctx)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(CommitTimer, PendingLetterCommitsWithoutFurtherKey) {
    ASSERT_NE(start(IM_LANG_ENGLISH_UPPER, 10), nullptr);
    press('2');
    press('2');
    EXPECT_EQ(print(), "B");
    EXPECT_EQ(committed(), "") << "committed before the timer fired";
    ASSERT_TRUE(waitForCommit(ctx_));
    EXPECT_EQ(committed(), "B");
    EXPECT_EQ(ctx_->commitTimer, nullptr);
    // The multi-tap ended with the commit: key 2 starts at A again.
    press('2');
    EXPECT_EQ(print(), "BA");
}

TEST_F(CommitTimer, StaleOrUnknownFiringChangesNothing) {
    ASSERT_NE(start(IM_LANG_ENGLISH_UPPER, 10), nullptr);
    press('5');
    for (uintptr_t serial : {uintptr_t{0}, ctx_->timerSerial + 1000}) {
        EXPECT_EQ(imCommitTimerCallback(3000, reinterpret_cast<void*>(serial)), 0);
        EXPECT_EQ(print(), "J");
        EXPECT_EQ(committed(), "");
    }
    // The current serial commits, as the timer thread would.
    EXPECT_EQ(imCommitTimerCallback(3000, reinterpret_cast<void*>(ctx_->timerSerial)), 0);
    EXPECT_EQ(committed(), "J");
}

TEST_F(CommitTimer, FiringOvertakenByKeyPressIsStale) {
    ASSERT_NE(start(IM_LANG_ENGLISH_UPPER, 10), nullptr);
    press('5');
    const uintptr_t serial = ctx_->timerSerial;
    // The firing finds the context, then waits while the owner presses the
    // same key again: that press restarted the time, so the firing must not
    // commit the letter the press has just changed.
    pthread_mutex_lock(&ctx_->lock);
    std::thread firing([&] { imCommitTimerCallback(3000, reinterpret_cast<void*>(serial)); });
    EXPECT_TRUE(callbackUnderWay(ctx_));
    press('5');
    pthread_mutex_unlock(&ctx_->lock);
    firing.join();
    EXPECT_EQ(committed(), "");
    EXPECT_EQ(print(), "K");
    EXPECT_NE(ctx_->commitTimer, nullptr) << "the restarted timer stays pending";
}

TEST_F(CommitTimer, EndWaitsForCallbackInProgress) {
    for (int round = 0; round < 5; ++round) {
        IMContext* ctx = imStartIM(nullptr, IM_LANG_ENGLISH_UPPER, 10, keyMapPath_.c_str());
        ASSERT_NE(ctx, nullptr);
        imOperateIM(ctx, raw(4));
        const uintptr_t serial = ctx->timerSerial;
        ASSERT_NE(serial, 0u);
        // With the context held, the end call queues first, then a firing
        // callback that has already found the context queues behind it.
        pthread_mutex_lock(&ctx->lock);
        std::atomic<bool> ended{false};
        std::thread ending([&] {
            imEndIM(ctx);
            ended = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int callbackResult = -1;
        std::thread firing([&] { callbackResult = imCommitTimerCallback(3000, reinterpret_cast<void*>(serial)); });
        EXPECT_TRUE(callbackUnderWay(ctx));
        EXPECT_FALSE(ended.load());
        // The end call must not free the context under the waiting callback
        // (the sanitizer reports it if it does).
        pthread_mutex_unlock(&ctx->lock);
        firing.join();
        ending.join();
        EXPECT_EQ(callbackResult, 0);
        EXPECT_TRUE(ended.load());
    }
}

TEST_F(CommitTimer, EndingContextsWhileTimersFireIsSafe) {
    // Contexts ended around the moment their timers fire: the callback either
    // commits first or finds the context gone, never a freed one.
    std::vector<IMContext*> contexts;
    for (int i = 0; i < 12; ++i) {
        IMContext* ctx = imStartIM(nullptr, IM_LANG_ENGLISH_LOWER, 10, keyMapPath_.c_str());
        ASSERT_NE(ctx, nullptr);
        imOperateIM(ctx, raw(3));
        contexts.push_back(ctx);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2950));
    for (IMContext* ctx : contexts) {
        imEndIM(ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A context still typing in another thread while the timer commits.
    ASSERT_NE(start(IM_LANG_ENGLISH_UPPER, 200), nullptr);
    std::thread typist([this] {
        for (int i = 0; i < 100; ++i) {
            imOperateIM(ctx_, raw(2 + i % 2));
            char out[260];
            imGetPrintString(ctx_, out);
        }
    });
    typist.join();
    ASSERT_TRUE(waitForCommit(ctx_));
    EXPECT_EQ(imGBBufferSize(ctx_), 100);
}

}  // namespace
