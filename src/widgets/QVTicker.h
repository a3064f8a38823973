#ifndef QV_TICKER_H
#define QV_TICKER_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "QVComponent.h"
#include "QVIRunnerAfterTick.h"
#include "QVIRunnerBeforeTick.h"

// Shape of a ticker's off-screen window and its transition between items:
// the next item beside the current one (0, 1) or below it (2 to 4); 2 rolls
// up, 4 fades out and in, the others change without a transition.
enum QVDirection {
    QV_DIRECTION_LEFT = 0,
    QV_DIRECTION_RIGHT = 1,
    QV_DIRECTION_UP = 2,
    QV_DIRECTION_DOWN = 3,
    QV_DIRECTION_FADE = 4
};

// Per direction: how many ticker widths wide and ticker heights high the
// off-screen window is.
extern "C" const int32_t TICKER_WND_RULE[5][2];

class QVTickerContainer;

// A component that shows one item of a short list at a time and steps to the
// next one on a timer of libbasis's timer thread (call g_timer_init() first).
// Subclasses say what an item is and draw it into the next cell of the
// off-screen window (drawTickerWnd). Intervals are milliseconds; item slots
// are numbered from 0 (10 slots at first). Deleting a ticker stops it, takes
// it out of every container slot that holds it and waits for a step still
// running on another thread, however long; a runner or an item may delete
// the ticker from inside its own step, which then touches nothing of it any
// more. QVGfxExit stops every ticker and waits for steps still running on
// other threads; after it no step draws, also of a ticker played again.
class QVTicker : public QVComponent {
    // The container waits for its children's steps, and they for its.
    friend class QVTickerContainer;

public:
    // A hidden, stopped ticker at rect of container (abs as for QVComponent).
    QVTicker(QVWindow* container, QVRectangle const* rect, QVDirection direction,
             unsigned long interval, unsigned char absolute);
    virtual ~QVTicker();

    int draw() override;
    int setData(void* data) override;
    void* getData() override;

    // Draws the next item into the next cell of the off-screen window.
    virtual int drawTickerWnd() = 0;
    // One step (the timer's callback; returns the next interval, 0 to end) and
    // one step now, on the calling thread, which acts only while the ticker
    // plays: on a stopped ticker (as made, and after setStop) it does
    // nothing until setPlay. Returns 0.
    virtual int drawTick(long interval);
    virtual int drawTickOnce();
    // Slot index := a copy of text (at most 1023 characters; NULL or "" empties
    // it). Draws nothing.
    virtual void setItem(unsigned long index, char const* text);
    // setPlay starts stepping every interval ms and returns the timer; setStop
    // stops the timer (a step already running finishes); setStopAndWait also
    // waits for it; isStop is 1 when stopped and no step runs. moveNext picks the
    // next filled slot.
    virtual g_timer_t* setPlay();
    virtual void moveNext();
    virtual void setStop();
    virtual void setStopAndWait();
    virtual int isStop();

    // Slots: setMaxItem stops the ticker and replaces every slot by count empty
    // ones; getItemCount counts the filled ones; the numbers are the current,
    // next and first-played slots; setCurrNum jumps there without drawing.
    void setMaxItem(unsigned long count);
    unsigned long getItemCount();
    unsigned long getCurrNum();
    unsigned long getNextNum();
    unsigned long getStartNum();
    void setCurrNum(unsigned long n);
    // Takes effect at the next setPlay.
    void setInterval(unsigned long ms);
    // Showing gives the ticker and its off-screen window their buffers; hiding
    // stops and waits.
    void setVisible(unsigned char v);
    // 1 gives the ticker and its off-screen window buffers (cleared to 0) without
    // showing it; other values free both.
    void setEnableTickerWnd(unsigned char on);
    // Shows the current item and prepares the next; drawSubject shows the current
    // (0) or next (1) cell on the ticker; blitToTicker stretches rect of source
    // over the ticker and both cells. 6, or 9 without slots.
    void fillTickerWindow();
    int drawSubject(unsigned char second);
    int blitToTicker(QVWindow* source, QVRectangle rect);

    // Up to three runners of each kind (not owned), run around every step in
    // slot order: 6, or 9 when full / not found.
    int setIRunnerBeforeTick(QVIRunnerBeforeTick* runner);
    int setIRunnerAfterTick(QVIRunnerAfterTick* runner);
    int removeIRunnerBeforeTick(QVIRunnerBeforeTick* runner);
    int removeIRunnerAfterTick(QVIRunnerAfterTick* runner);
    void runIRunnerBeforeTick();
    void runIRunnerAfterTick();

    // The timer callback: drawTick of the ticker.
    static int drawTickWrapper(int interval, void* ticker);

    // For tests, to replay an interleaving: hook(user) runs once, in the
    // taking thread just before it takes a ticker's item lock, at the n-th
    // take of this process from now (n >= 1). A NULL hook or n 0 disarms it.
    typedef void (*LockTakeHook)(void* user);
    static void setLockTakeHook(LockTakeHook hook, void* user, unsigned int n);
    // The same at the n-th time from now that a thread is about to wait for
    // another one: a deletion or QVGfxExit for a step of a ticker still
    // running there, a take of a container's lock that it holds, or of the
    // graphics lock (QVsetGfxLockWaitHook, which it arms).
    static void setWaitHook(LockTakeHook hook, void* user, unsigned int n);

    // The roll (direction 2: five frames 30 ms apart) and the fade (direction 4:
    // ten frames); 0.
    int drawToTopTick();
    int drawToFadeTick();

protected:
    // The item lock: a mutex whose takes a test hook may precede.
    class ItemMutex {
    public:
        void lock();
        void unlock() { mMutex.unlock(); }

    private:
        std::mutex mMutex;
    };
    typedef std::lock_guard<ItemMutex> ItemLock;

    // A stretch of this thread's work on a ticker that must not touch it
    // once the ticker has been deleted on this thread meanwhile (by a runner
    // or an item, code of the application): a step (kStep, which a deletion
    // does not wait for), a call of the application's code (kCall), or a
    // call of a child into its container (kInbound). The destructor marks
    // every frame of its ticker on its own thread gone, and at its end lets
    // go of their address: a ticker made at it later has none of them.
    // Frames hold the ticker's address only to compare it.
    struct Frame {
        enum Kind { kStep, kCall, kInbound };
        Frame(QVTicker const* t, Kind k);
        ~Frame();
        Frame(Frame const&) = delete;
        Frame& operator=(Frame const&) = delete;
        QVTicker const* ticker;
        Kind const kind;
        bool gone;
    };
    // A step of the ticker on this thread: a frame of kind kStep, counted
    // in the ticker's steps while it runs (counted: the count was made for
    // it already, under a lock), so that a deletion or QVGfxExit on another
    // thread waits for it. A step the ticker was deleted in is no longer
    // counted: nothing is left to count it in.
    struct Step : Frame {
        explicit Step(QVTicker* t, bool counted = false);
        ~Step();
        std::atomic<int>* const steps;
    };
    // The frames of kind for ticker t (null: any, also of tickers deleted
    // since) on this thread.
    static int framesOf(QVTicker const* t, Frame::Kind kind);
    // Counts a step of this ticker as running, or no longer, here and in the
    // process's count, for one that is counted before its Step (counted).
    void countStep();
    void uncountStep();
    // Runs the wait hook (setWaitHook).
    static void aboutToWait();
    // Sleeps ms without the graphics lock (a roll's frame, a stop's pause).
    static void pause(unsigned ms);
    // The virtual flip and drawTickerWnd of a step: an application's ticker
    // may bring its own, which runs without the graphics lock (the library's
    // own take it themselves).
    int flipOut();
    int drawItemOut();

    // The rectangle of the current (0) or next (1) cell in mTickerWnd.
    QVRectangle cellRect(int which);
    // The numbers of moveNext, without moving the cells: false when no
    // slot is filled.
    bool advance();
    // Whether a slot counts for the order's scans; the caller holds mItemMutex.
    virtual bool slotFilled(unsigned long index);
    // Steps 2 to 5 and 7 of a step, without the flags or the timer; false
    // when the ticker was deleted in it (then nothing of it is touched).
    bool stepBody();
    // Stops the ticker, empties the container slots that hold it, waits,
    // without a time limit, until no step runs on another thread, and
    // deletes its components. The most derived destructor calls it first,
    // so that no step calls into a half-destroyed object; later calls do
    // nothing more.
    void retire();
    // Waits, without a time limit, until no step of this ticker runs on
    // another thread; this thread's own steps (the deletion may come from
    // inside one) end without touching it.
    void waitUntilIdle();
    // Copies the next slot's string (at most 1023 characters); false when the
    // slot is empty.
    bool copyNextText(char* out);
    // Removes the timer when one runs; whether there was one.
    bool removeTimer();
    // Ends the timer of a step that found the ticker stopped, hidden or
    // without slots, if it still is: a play since then started a timer of
    // its own, which must go on. Whether the timer ended.
    bool endTimer();
    void markContainerChanged();
    // The start of the graphics the ticker was made in has ended (or none
    // ran): nothing of it draws any more. A step asks after counting itself
    // (Step).
    bool graphicsDown() const;

    QVIRunnerBeforeTick* mBeforeRunners[3];
    QVIRunnerAfterTick* mAfterRunners[3];
    int32_t mBeforeCount;
    int32_t mAfterCount;
    std::atomic<uint32_t> mInterval;
    // Set and read from the application's thread and the timer thread.
    std::atomic<int32_t> mIdle;
    g_timer_t* mTimer;
    std::atomic<int32_t> mStop;
    std::atomic<uint32_t> mCurrNum;
    std::atomic<uint32_t> mNextNum;
    std::atomic<uint32_t> mStartNum;
    QVWindow mTickerWnd;
    QVDirection mDirection;
    void** mItems;
    uint32_t mMaxItem;
    // Guards the item slots, the runner slots and the timer id: a step reads
    // them on the timer thread while the application changes them.
    ItemMutex mItemMutex;
    // Items are heap blocks the ticker frees; a container's are children.
    bool mOwnsItems;
    // The runner a container registers with each ticker its slots hold, so
    // that slots dropped by setMaxItem take it out again; null otherwise.
    QVIRunnerAfterTick* mItemRunner;

    // Holding, between a container and a ticker its slots hold; the caller
    // holds the container's mItemMutex. addHolder takes c as a holder of
    // this ticker once, with c's runner: false, with nothing changed, when
    // this ticker is c or holds c, directly or through other containers.
    // removeHolder forgets c and its runner.
    bool addHolder(QVTickerContainer* c);
    void removeHolder(QVTickerContainer* c);
    // Whether ticker is c or holds c, directly or not.
    static bool encloses(QVTicker const* ticker, QVTickerContainer const* c);

    // Calls into this ticker, as a container, that children began with its
    // address taken under a lock; it waits for them before it goes.
    std::atomic<int> mCallsIn;

private:
    class CallsIn;
    void freeItems();
    bool hasSlots();
    bool runBeforeRunners();
    bool runAfterRunners();
    static bool enclosesLocked(QVTicker const* ticker, QVTicker const* c);
    static thread_local std::vector<Frame*> sFrames;
    // Steps running, on every thread: each Step, and the timer's from
    // before its wrapper lets go of the live tickers' lock.
    std::atomic<int> mSteps;
    // Set as the deletion begins; a container's switch reads it on the
    // timer thread.
    std::atomic<bool> mRetired;
    // The containers whose slots hold this ticker, each once; under the
    // process's holders lock, so that a ticker being deleted and a container
    // being deleted each find the other alive.
    std::vector<QVTickerContainer*> mHolders;
    // The start of the graphics the ticker was made in (graphicsDown).
    unsigned mStart;
    // Run by QVGfxExit first: stops every ticker and waits for the steps
    // running on other threads.
    static void stopForExit();
};

#endif
