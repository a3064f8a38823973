// Tickers and ticker containers driven by seeded random operations from
// several application threads beside the timer thread: tickers of every kind
// made and deleted (also while playing, from inside their runners and custom
// items, and containers from a child's runner), containers nested and given
// and emptied slots, runners set and cleared, tickers played, stopped,
// hidden and stepped by hand beside the timer. Every other run ends with
// QVGfxExit while tickers still play. A fault shows as a sanitizer report
// (AddressSanitizer in make test, ThreadSanitizer in make tsan), a run that
// never ends, or a ticker that no stop brings to rest.
//
// A fixed set of seeds runs here; QV_TICKER_SEEDS names others ("7",
// "1-40" or "3,9,12") and QV_TICKER_OPS the operations per thread.
//
// Containers are only handed tickers made before them, so no two containers
// are ever handed to each other. Left out on purpose: two containers' locks
// are taken in both orders (which ThreadSanitizer reports as a lock-order
// inversion) only when a container is handed one that holds it, directly or
// not, or two are handed to each other at once: only while building a cycle,
// which setItem refuses.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QVFont.h"
#include "QVImageTicker.h"
#include "QVTextTicker.h"
#include "QVTickerContainer.h"
#include "picture_files.h"
#include "ticker_fixture.h"

using namespace tickertest;

namespace {

std::vector<unsigned> seedsToRun() {
    const char* env = getenv("QV_TICKER_SEEDS");
    if (!env || !*env) return {1, 2, 3, 4, 5, 6};
    std::vector<unsigned> out;
    std::string s = env;
    for (size_t at = 0; at <= s.size();) {
        size_t end = s.find(',', at);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(at, end - at);
        size_t dash = part.find('-');
        if (dash == std::string::npos) {
            out.push_back((unsigned)strtoul(part.c_str(), nullptr, 10));
        } else {
            unsigned from = (unsigned)strtoul(part.substr(0, dash).c_str(), nullptr, 10);
            unsigned to = (unsigned)strtoul(part.substr(dash + 1).c_str(), nullptr, 10);
            for (unsigned v = from; v <= to; v++) out.push_back(v);
        }
        at = end + 1;
    }
    return out;
}

int opsPerThread() {
    const char* env = getenv("QV_TICKER_OPS");
    return env && *env ? atoi(env) : 1500;
}

enum Kind { kText, kImage, kCustom, kContainer };

// Each thread's own random numbers; the timer thread's are seeded at its
// first draw.
thread_local std::mt19937* tRng = nullptr;
std::atomic<unsigned> gTimerSeed{0};

unsigned roll(unsigned n) {
    if (!tRng) {
        static thread_local std::mt19937 own;
        own.seed(gTimerSeed.load() * 7919u + 17u);
        tRng = &own;
    }
    return n ? (unsigned)((*tRng)() % n) : 0;
}

// Items draw in colours of their own, without the window's drawing colour:
// the timer's step and one by hand may draw the same ticker's item at once.
void drawFunction(QVWindow* w, QVRectangle cell, long index) {
    w->clear(&cell, 0xFF000000u | (uint32_t)(index * 40 & 0xFF) << 8, 0);
}

struct Stripes : QVICustomTickerItem {
    explicit Stripes(uint8_t tag) : tag(tag) {}
    void drawItem(QVWindow* w, QVRectangle cell, long) override {
        for (unsigned r = 0; r < cell.h; r += 2) {
            QVRectangle row = {cell.x, cell.y + (int)r, cell.w, 1};
            w->clear(&row, 0xFF000000u | (uint32_t)tag << 16 | r, 0);
        }
    }
    uint8_t tag;
};

class World;

// A custom item that, now and then as it is drawn, deletes its ticker.
struct DeletingItem : QVICustomTickerItem {
    World* world = nullptr;
    int index = 0;
    unsigned serial = 0;
    void drawItem(QVWindow*, QVRectangle, long) override;
};

// One ticker of the run. serial 0: a free record.
struct Rec {
    QVTicker* t = nullptr;
    Kind kind = kCustom;
    unsigned serial = 0;
    bool alive = false;
    int parent = -1;  // the record of the container whose window holds it
    int holder = -1;  // the container it was last handed to, and that one's serial
    unsigned holderSerial = 0;
    int borrows = 0;  // threads using it now
    DeletingItem item;
};

// The tickers this thread uses now: record and serial.
thread_local std::vector<std::pair<int, unsigned>> tBorrowed;

// Runners: one does nothing, one deletes its ticker now and then, one
// deletes the container its ticker was handed to.
struct Quiet : QVIRunnerBeforeTick, QVIRunnerAfterTick {
    void runBeforeTick(QVTicker*) override {}
    void runAfterTick(QVTicker*) override {}
};
struct DeletesItself : QVIRunnerBeforeTick, QVIRunnerAfterTick {
    World* world = nullptr;
    void runBeforeTick(QVTicker* t) override;
    void runAfterTick(QVTicker* t) override;
};
struct DeletesHolder : QVIRunnerAfterTick {
    World* world = nullptr;
    void runAfterTick(QVTicker* t) override;
};

class World {
public:
    static const int kRecs = 14;

    World(QVWindow* root, QVFont* font) : root(root), font(font) {
        deletesItself.world = this;
        deletesHolder.world = this;
    }

    // A ticker in use by this thread until the lease ends; null when the
    // record held none.
    struct Lease {
        World* w = nullptr;
        int i = -1;
        unsigned serial = 0;
        QVTicker* t = nullptr;
        Kind kind = kCustom;
        Lease() = default;
        Lease(Lease const&) = delete;
        Lease& operator=(Lease const&) = delete;
        ~Lease() { end(); }
        void end() {
            if (w && t) w->giveBack(i, serial);
            t = nullptr;
        }
        explicit operator bool() const { return t != nullptr; }
    };

    // Borrows record i, or a random one that matches.
    bool borrow(Lease* l, int i = -1, bool containersOnly = false, unsigned below = 0) {
        std::lock_guard<std::mutex> g(m);
        if (i < 0) {
            std::vector<int> fit;
            for (int k = 0; k < kRecs; k++)
                if (recs[k].alive && (!containersOnly || recs[k].kind == kContainer) &&
                    (below == 0 || recs[k].serial < below))
                    fit.push_back(k);
            if (fit.empty()) return false;
            i = fit[roll((unsigned)fit.size())];
        }
        Rec& r = recs[i];
        if (!r.alive) return false;
        r.borrows++;
        tBorrowed.push_back({i, r.serial});
        l->w = this;
        l->i = i;
        l->serial = r.serial;
        l->t = r.t;
        l->kind = r.kind;
        return true;
    }

    void giveBack(int i, unsigned serial) {
        std::lock_guard<std::mutex> g(m);
        auto at = std::find(tBorrowed.begin(), tBorrowed.end(), std::make_pair(i, serial));
        if (at != tBorrowed.end()) tBorrowed.erase(at);
        if (recs[i].serial == serial && recs[i].borrows > 0) recs[i].borrows--;
    }

    // Makes a ticker of a random kind, in the root or in a container.
    void make() {
        Lease parent;
        bool inContainer = roll(4) == 0 && borrow(&parent, -1, true);
        QVWindow* win = inContainer ? parentWindow(parent.t) : root;
        int i = reserve();
        if (i < 0) return;
        Kind kind = (Kind)roll(4);
        static const QVDirection dirs[] = {QV_DIRECTION_LEFT, QV_DIRECTION_RIGHT, QV_DIRECTION_DOWN,
                                           QV_DIRECTION_LEFT, QV_DIRECTION_UP, QV_DIRECTION_FADE};
        QVDirection dir = dirs[roll(6)];
        static const unsigned heights[] = {10, 10, 12, 5, 3};
        QVRectangle r = {(int)roll(40), (int)roll(40), 8 + roll(16), heights[roll(5)]};
        unsigned long interval = 10 + 10 * roll(4);
        QVTicker* t = nullptr;
        Rec& rec = recs[i];
        switch (kind) {
            case kText: {
                QVTextTicker* x = new QVTextTicker(win, &r, dir, interval);
                x->setFont(font);
                x->setFontColor(0xFFFFFFFF);
                t = x;
                break;
            }
            case kImage:
                t = new QVImageTicker(win, &r, dir, interval);
                break;
            case kCustom:
                t = new QVCustomTicker(win, &r, dir, interval);
                break;
            case kContainer:
                t = new QVTickerContainer(win, &r, dir, interval);
                break;
        }
        unsigned serial;
        {
            std::lock_guard<std::mutex> g(m);
            serial = rec.serial;
            rec.t = t;
            rec.kind = kind;
            rec.parent = inContainer ? parent.i : -1;
            rec.holder = -1;
            rec.item.world = this;
            rec.item.index = i;
            rec.item.serial = rec.serial;
            rec.borrows = 1;
            tBorrowed.push_back({i, rec.serial});
            byPtr[t] = i;
            rec.alive = true;
            made++;
        }
        Lease self;
        self.w = this;
        self.i = i;
        self.serial = serial;
        self.t = t;
        self.kind = kind;
        if (kind != kContainer)
            for (unsigned n = 1 + roll(3); n > 0; n--) fillSlot(self, roll(4));
        if (roll(4) != 0) t->setVisible(1);
        // Its item may delete it as it is drawn.
        if (kind != kContainer && roll(2)) t->fillTickerWindow();
        if (roll(2) && lives(self)) t->setPlay();
    }

    bool lives(Lease const& l) {
        std::lock_guard<std::mutex> g(m);
        return recs[l.i].alive && recs[l.i].serial == l.serial;
    }

    // Puts an item of the ticker's kind into a slot, or empties it.
    void fillSlot(Lease& l, unsigned slot) {
        static const char* texts[] = {"a", "\xC7\xD1\xB1\xDB", "long enough to be drawn partly", ""};
        static const char* pictures[] = {"/tmp/rt/a.bmp", "/tmp/rt/b.bmp", "/tmp/rt/none.bmp", ""};
        switch (l.kind) {
            case kText:
                l.t->setItem(slot, texts[roll(4)]);
                break;
            case kImage:
                l.t->setItem(slot, pictures[roll(4)]);
                break;
            case kCustom: {
                QVCustomTicker* c = static_cast<QVCustomTicker*>(l.t);
                unsigned what = roll(10);
                if (what < 4)
                    c->setItem(slot, rows[roll(3)].get());
                else if (what < 7)
                    c->setItem(slot, drawFunction);
                else if (what < 8)
                    c->setItem(slot, &itemOf(l));
                else
                    c->setItem(slot, (QVICustomTickerItem*)nullptr);
                break;
            }
            case kContainer:
                break;
        }
    }

    DeletingItem& itemOf(Lease& l) {
        std::lock_guard<std::mutex> g(m);
        return recs[l.i].item;
    }

    // Deletes record i's ticker, with the tickers its window holds, unless a
    // thread other than this one uses one of them, or deletes one already
    // (a window and its component are not deleted at once). Whether it did.
    bool tryDelete(int i, unsigned serial = 0) {
        std::unique_lock<std::mutex> g(m);
        if (i < 0 || !recs[i].alive || (serial && recs[i].serial != serial)) return false;
        std::vector<int> gone = {i};
        for (size_t k = 0; k < gone.size(); k++)
            for (int j = 0; j < kRecs; j++)
                if (recs[j].t && recs[j].parent == gone[k]) {
                    if (!recs[j].alive) return false;
                    gone.push_back(j);
                }
        for (int j : gone) {
            int mine = 0;
            for (auto const& b : tBorrowed) mine += b.first == j && b.second == recs[j].serial;
            if (recs[j].borrows > mine) return false;
        }
        for (int j : gone) {
            recs[j].alive = false;
            byPtr.erase(recs[j].t);
        }
        QVTicker* t = recs[i].t;
        g.unlock();
        delete t;
        g.lock();
        for (int j : gone) {
            recs[j].t = nullptr;
            recs[j].serial = 0;
            recs[j].borrows = 0;
            deleted++;
        }
        return true;
    }

    int recordOf(QVTicker* t, unsigned* serial = nullptr) {
        std::lock_guard<std::mutex> g(m);
        auto at = byPtr.find(t);
        if (at == byPtr.end()) return -1;
        if (serial) *serial = recs[at->second].serial;
        return at->second;
    }

    void noteHolder(int child, unsigned childSerial, int holder, unsigned holderSerial) {
        std::lock_guard<std::mutex> g(m);
        if (recs[child].serial != childSerial) return;
        recs[child].holder = holder;
        recs[child].holderSerial = holderSerial;
    }

    void deleteHolderOf(QVTicker* t) {
        int holder = -1;
        unsigned serial = 0;
        {
            std::lock_guard<std::mutex> g(m);
            auto at = byPtr.find(t);
            if (at == byPtr.end()) return;
            holder = recs[at->second].holder;
            serial = recs[at->second].holderSerial;
        }
        tryDelete(holder, serial);
    }

    // One random operation of an application thread.
    void operate() {
        unsigned op = roll(100);
        if (op < 7) return make();
        if (op < 11) {
            tryDelete((int)roll(kRecs));
            return;
        }
        Lease l;
        if (op < 20) {
            // A container is handed a ticker made before it, or new slots.
            if (!borrow(&l, -1, true)) return;
            QVTickerContainer* c = static_cast<QVTickerContainer*>(l.t);
            if (roll(6) == 0) {
                c->setMaxItem(1 + roll(6));
                return;
            }
            Lease child;
            if (!borrow(&child, -1, false, l.serial)) return;
            if (c->setItem(roll(5), child.t) == 6) noteHolder(child.i, child.serial, l.i, l.serial);
            return;
        }
        if (!borrow(&l)) return;
        QVTicker* t = l.t;
        if (op < 27) {
            if (l.kind == kContainer)
                t->setMaxItem(1 + roll(6));
            else
                fillSlot(l, roll(6));
        } else if (op < 32) {
            t->setMaxItem(1 + roll(10));
        } else if (op < 40) {
            if (roll(3) == 0) t->setVisible(1);
            t->setPlay();
        } else if (op < 44) {
            t->setStop();
        } else if (op < 46) {
            t->setStopAndWait();
        } else if (op < 51) {
            t->setVisible((unsigned char)roll(2));
        } else if (op < 70) {
            // Beside the timer, which steps the same ticker when it plays.
            t->drawTickOnce();
        } else if (op < 74) {
            t->fillTickerWindow();
        } else if (op < 76) {
            t->drawSubject((unsigned char)roll(2));
        } else if (op < 79) {
            t->setCurrNum(roll(12));
        } else if (op < 81) {
            t->moveNext();
        } else if (op < 92) {
            unsigned which = roll(6);
            bool add = roll(3) != 0;
            if (which == 0) {
                add ? t->setIRunnerBeforeTick(&quiet) : t->removeIRunnerBeforeTick(&quiet);
            } else if (which == 1) {
                add ? t->setIRunnerBeforeTick(&deletesItself) : t->removeIRunnerBeforeTick(&deletesItself);
            } else if (which == 2) {
                add ? t->setIRunnerAfterTick(&quiet) : t->removeIRunnerAfterTick(&quiet);
            } else if (which < 5) {
                add ? t->setIRunnerAfterTick(&deletesItself) : t->removeIRunnerAfterTick(&deletesItself);
            } else {
                add ? t->setIRunnerAfterTick(&deletesHolder) : t->removeIRunnerAfterTick(&deletesHolder);
            }
        } else if (op < 97) {
            t->isStop();
            t->getItemCount();
        } else {
            t->setInterval(10 + 10 * roll(4));
        }
    }

    // Stops every ticker left until all rest: a step of one may still play
    // another (a container hands over to its next child). false when a stop
    // never holds.
    bool stopAll() {
        for (int pass = 0; pass < 20; pass++) {
            bool resting = true;
            for (int i = 0; i < kRecs; i++) {
                Lease l;
                if (!borrow(&l, i)) continue;
                l.t->setStopAndWait();
            }
            for (int i = 0; i < kRecs; i++) {
                Lease l;
                if (borrow(&l, i) && l.t->isStop() != 1) resting = false;
            }
            if (resting) return true;
        }
        return false;
    }

    void deleteAll() {
        for (int round = 0; round < 100; round++) {
            bool left = false;
            for (int i = 0; i < kRecs; i++) {
                // Deleting a container also deletes the tickers its window
                // holds; a runner on the timer thread may delete one first.
                std::unique_lock<std::mutex> g(m);
                if (!recs[i].alive) continue;
                left = true;
                g.unlock();
                tryDelete(i);
            }
            if (!left) return;
        }
    }

    std::mutex m;
    Rec recs[kRecs];
    std::unordered_map<QVTicker*, int> byPtr;
    unsigned nextSerial = 1;
    QVWindow* root;
    QVFont* font;
    std::vector<std::unique_ptr<Stripes>> rows = [] {
        std::vector<std::unique_ptr<Stripes>> v;
        for (int k = 0; k < 3; k++) v.emplace_back(new Stripes((uint8_t)(0x40 * (k + 1))));
        return v;
    }();
    Quiet quiet;
    DeletesItself deletesItself;
    DeletesHolder deletesHolder;
    long made = 0, deleted = 0;

private:
    // A free record, reserved for the thread that makes its ticker.
    int reserve() {
        std::lock_guard<std::mutex> g(m);
        for (int k = 0; k < kRecs; k++)
            if (recs[k].serial == 0) {
                recs[k].serial = nextSerial++;
                recs[k].alive = false;
                return k;
            }
        return -1;
    }
    // A container's window, where tickers are made as its components (the
    // window base is not public: the cast reaches it as a derived class
    // would, without a class of the test's own, whose destructor would
    // change the container's virtual table while other threads call it).
    static QVWindow* parentWindow(QVTicker* c) { return (QVWindow*)c; }
};

void DeletingItem::drawItem(QVWindow* w, QVRectangle cell, long index) {
    drawFunction(w, cell, index);
    if (roll(3) == 0) world->tryDelete(index, serial);
}

void DeletesItself::runBeforeTick(QVTicker* t) {
    if (roll(8) != 0) return;
    unsigned serial = 0;
    int i = world->recordOf(t, &serial);
    world->tryDelete(i, serial);
}

void DeletesItself::runAfterTick(QVTicker* t) {
    if (roll(4) != 0) return;
    unsigned serial = 0;
    int i = world->recordOf(t, &serial);
    world->tryDelete(i, serial);
}

void DeletesHolder::runAfterTick(QVTicker* t) {
    if (roll(4) == 0) world->deleteHolderOf(t);
}

class TickerRandomTest : public GfxTest {};

TEST_F(TickerRandomTest, SeededOperationsFromSeveralThreadsBesideTheTimer) {
    mkdir("/tmp/rt", 0755);
    ASSERT_TRUE(picfiles::writeBytes("/tmp/rt/a.bmp", picfiles::bmpBytes({}, picfiles::solid(4, 4, 0xFF2060A0))));
    ASSERT_TRUE(picfiles::writeBytes("/tmp/rt/b.bmp", picfiles::bmpBytes({}, picfiles::solid(3, 5, 0x80C02020))));
    const int ops = opsPerThread();
    for (unsigned seed : seedsToRun()) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " (QV_TICKER_SEEDS=" << seed << " repeats it)");
        const bool exitWhilePlaying = seed % 2 == 1;
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        ASSERT_EQ(g_timer_init(), 0);
        gTimerSeed = seed;
        // Shut down while playing, the tickers live in a window no manager
        // holds, which QVGfxExit leaves alone.
        QVWindow* root = new QVWindow("root", 0, 0, 200, 120, exitWhilePlaying ? 0 : 1, 0);
        root->setVisible(1);
        QVFont* font = new QVFont(12, nullptr);
        World world(root, font);
        // A run that never ends meets the test's time-out.
        std::vector<std::thread> apps;
        for (unsigned k = 0; k < 3; k++)
            apps.emplace_back([&, k] {
                std::mt19937 rng(seed * 1000u + k);
                tRng = &rng;
                for (int n = 0; n < ops; n++) world.operate();
                tRng = nullptr;
            });
        for (auto& a : apps) a.join();
        std::mt19937 mainRng(seed);
        tRng = &mainRng;
        if (exitWhilePlaying) {
            QVGfxExit();
            started_ = false;
        } else {
            EXPECT_TRUE(world.stopAll()) << "a ticker goes on playing after every ticker was stopped";
        }
        world.deleteAll();
        g_timer_cleanup();
        tRng = nullptr;
        EXPECT_EQ(world.made, world.deleted) << "a ticker made was never deleted";
        EXPECT_GT(world.made, 10) << "the run made hardly any tickers";
        delete font;
        delete root;
        if (started_) {
            QVGfxExit();
            started_ = false;
        }
    }
}

}  // namespace
