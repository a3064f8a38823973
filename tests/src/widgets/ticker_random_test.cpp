// Widgets driven by seeded random operations from several application
// threads beside the timer thread. Two mixes share one world of records:
//
// - The ticker mix: tickers of every kind made and deleted (also while
//   playing, from inside their runners and custom items, and containers from
//   a child's runner), containers nested and given and emptied slots,
//   runners set and cleared, tickers played, stopped, hidden and stepped by
//   hand beside the timer. Every other run ends with QVGfxExit while tickers
//   still play.
// - The window mix adds top-level windows moved, resized, shown and hidden,
//   stacked, taken in and out of the window manager, drawn into and deleted
//   while their tickers and fields step; text fields typed, focused and
//   blinking; check boxes and buttons; fonts loaded, unloaded, made and
//   deleted on several threads while steps draw with others; runners and
//   items that make widgets, delete their ticker's container or an outer
//   window, run any other operation of the mix, or call QVGfxExit (which a
//   step may not do: refused). The main
//   thread ends the graphics with QVGfxExit and starts them again several
//   times while the other threads go on: objects of an earlier start stay,
//   are used and deleted after the new start, and must draw nothing into it
//   (sentinel windows made first in each start, where nothing else draws,
//   keep their pixels).
//
// A fault shows as a sanitizer report (AddressSanitizer in make test,
// ThreadSanitizer in make tsan), a failed expectation, or a run that never
// ends (a thread that waits for ever, or a timer thread that no longer runs
// its timers): then a watchdog names what each thread was doing, and the
// test's time-out ends it.
//
// A fixed set of seeds runs here; QV_TICKER_SEEDS names others ("7",
// "1-40" or "3,9,12") and QV_TICKER_OPS the operations per thread.
//
// What the application may do, and the test keeps to: an object is not used
// on one thread while another deletes it (records are leased); the windows
// the window manager holds, and what they hold, are left alone while
// QVGfxExit runs (it takes them away); global calls that need started
// graphics (QVloadFont, QVupdateOsd, taking windows in) are made only while
// they run. Windows and fonts are also made while none runs, and belong to
// none. Containers are only handed tickers
// made before them, so no two containers are ever handed to each other. Left
// out on purpose: two containers' locks are taken in both orders (which
// ThreadSanitizer reports as a lock-order inversion) only when a container is
// handed one that holds it, directly or not, or two are handed to each other
// at once: only while building a cycle, which setItem refuses.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QVButton.h"
#include "QVCheckbox.h"
#include "QVFont.h"
#include "QVImageTicker.h"
#include "QVTextField.h"
#include "QVTextTicker.h"
#include "QVTickerContainer.h"
#include "picture_files.h"
#include "ticker_fixture.h"
#include "widget_fixture.h"

using namespace tickertest;

namespace {

std::vector<unsigned> seedsToRun(std::vector<unsigned> fixed) {
    const char* env = getenv("QV_TICKER_SEEDS");
    if (!env || !*env) return fixed;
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

int opsPerThread(int fixed) {
    const char* env = getenv("QV_TICKER_OPS");
    return env && *env ? atoi(env) : fixed;
}

enum Kind { kText, kImage, kCustom, kContainer, kWindow, kField, kCheckbox, kButton };
bool isTicker(Kind k) { return k <= kContainer; }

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

int between(int lo, int hi) { return lo + (int)roll((unsigned)(hi - lo + 1)); }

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

// A custom item that, now and then as it is drawn, deletes its ticker, and
// in the window mix makes a widget.
struct DeletingItem : QVICustomTickerItem {
    World* world = nullptr;
    int index = 0;
    unsigned serial = 0;
    void drawItem(QVWindow*, QVRectangle, long) override;
};

// One object of the run: a ticker, a top-level window or another widget.
// serial 0: a free record.
struct Rec {
    QVTicker* t = nullptr;     // tickers
    QVComponent* c = nullptr;  // every widget, tickers too
    QVWindow* w = nullptr;     // windows; for widgets their window part
    Kind kind = kCustom;
    unsigned serial = 0;
    bool alive = false;
    unsigned start = 0;  // the start of the graphics it was made in
    bool held = false;   // a window the window manager holds
    int parent = -1;     // the record whose window holds it (-1: the root)
    int holder = -1;     // the container it was last handed to, and that one's serial
    unsigned holderSerial = 0;
    int borrows = 0;     // threads using it now
    DeletingItem item;
};

// The records this thread uses now: record and serial.
thread_local std::vector<std::pair<int, unsigned>> tBorrowed;
// Whether this thread's operation was admitted while the graphics run (see
// Admission).
thread_local bool tAdmitted = false;

// Runners: one does nothing, one deletes its ticker now and then, one
// deletes the container its ticker was handed to; in the window mix one
// makes widgets (and calls QVGfxExit, which must be refused), one deletes
// the window its ticker is in or the one around that.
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
struct Makes : QVIRunnerBeforeTick, QVIRunnerAfterTick {
    World* world = nullptr;
    void runBeforeTick(QVTicker*) override;
    void runAfterTick(QVTicker*) override;
};
struct DeletesOuter : QVIRunnerAfterTick {
    World* world = nullptr;
    void runAfterTick(QVTicker* t) override;
};

// Where the graphics are for the window mix: running (start n), being ended
// by the main thread, ended, or being started again.
enum Phase { kRunning, kExiting, kStopped, kStarting };
// The start of what is made while none runs.
const unsigned kNoStart = ~0u;

class World {
public:
    // The ticker mix: tickers in root (and in containers), fonts of the caller.
    World(QVWindow* root, QVFont* font) : recs(14), root(root), font(font) { wire(); }
    // The window mix: everything made by the threads, in windows of their own.
    World() : recs(32), windowMix(true) { wire(); }

    // A record in use by this thread until the lease ends; empty when it
    // held none.
    struct Lease {
        World* w = nullptr;
        int i = -1;
        unsigned serial = 0;
        QVTicker* t = nullptr;
        QVComponent* c = nullptr;
        QVWindow* win = nullptr;
        Kind kind = kCustom;
        unsigned start = 0;
        Lease() = default;
        Lease(Lease const&) = delete;
        Lease& operator=(Lease const&) = delete;
        ~Lease() { end(); }
        void end() {
            if (w && win) w->giveBack(i, serial);
            win = nullptr;
        }
        explicit operator bool() const { return win != nullptr; }
    };

    // An operation of this thread, admitted while the graphics run: the
    // main thread waits for every admitted one before QVGfxExit. One that is
    // not admitted (the exit is under way, or over) leaves the windows the
    // window manager holds alone, since the exit takes them away, and makes
    // no call that needs started graphics. Nested operations (a runner
    // inside a step run by hand) keep the outer one's standing.
    struct Admission {
        World* w;
        bool took = false, was;
        explicit Admission(World* w) : w(w), was(tAdmitted) {
            if (!w->windowMix) {
                tAdmitted = true;
                return;
            }
            if (tAdmitted) return;
            std::lock_guard<std::mutex> g(w->m);
            if (w->phase == kRunning) {
                w->admitted++;
                tAdmitted = took = true;
            }
        }
        ~Admission() {
            if (took) {
                std::lock_guard<std::mutex> g(w->m);
                w->admitted--;
                w->cv.notify_all();
            }
            tAdmitted = was;
        }
    };

    typedef std::function<bool(Rec const&)> Fit;

    // Borrows record i, or a random one that fits.
    bool borrow(Lease* l, int i = -1, Fit fit = nullptr) {
        std::lock_guard<std::mutex> g(m);
        if (i < 0) {
            std::vector<int> fits;
            for (int k = 0; k < (int)recs.size(); k++)
                if (usable(k) && (!fit || fit(recs[k]))) fits.push_back(k);
            if (fits.empty()) return false;
            i = fits[roll((unsigned)fits.size())];
        }
        if (!usable(i) || (fit && !fit(recs[i]))) return false;
        Rec& r = recs[i];
        r.borrows++;
        tBorrowed.push_back({i, r.serial});
        l->w = this;
        l->i = i;
        l->serial = r.serial;
        l->t = r.t;
        l->c = r.c;
        l->win = r.w;
        l->kind = r.kind;
        l->start = r.start;
        return true;
    }

    void giveBack(int i, unsigned serial) {
        std::lock_guard<std::mutex> g(m);
        auto at = std::find(tBorrowed.begin(), tBorrowed.end(), std::make_pair(i, serial));
        if (at != tBorrowed.end()) tBorrowed.erase(at);
        if (recs[i].serial == serial && recs[i].borrows > 0) recs[i].borrows--;
        cv.notify_all();
    }

    static Fit kindIs(Kind k) {
        return [k](Rec const& r) { return r.kind == k; };
    }
    static Fit tickers() {
        return [](Rec const& r) { return isTicker(r.kind); };
    }

    unsigned currentStart() {
        std::lock_guard<std::mutex> g(m);
        return start;
    }

    QVFont* pickFont(unsigned ofStart) {
        std::lock_guard<std::mutex> g(m);
        if (!windowMix) return font;
        // A window of no start draws with the latest start's fonts.
        std::vector<QVFont*> const& f = fonts[std::min<size_t>(ofStart, fonts.size() - 1)];
        return f[roll((unsigned)f.size())];
    }

    // Makes a ticker, in the root or a window, or in a container. kind -1:
    // any kind. fromStep: asked by a runner or item inside a step.
    void make(int kind = -1, bool fromStep = false) {
        Lease parent;
        QVWindow* win = root;
        if (windowMix) {
            if (!mayMake(fromStep)) return;
            unsigned now = currentStart();
            bool inContainer = roll(4) == 0;
            Fit fit = [now, inContainer](Rec const& r) {
                return r.start == now && r.kind == (inContainer ? kContainer : kWindow);
            };
            if (!borrow(&parent, -1, fit)) return;
            win = parent.win;
        } else if (roll(4) == 0 && borrow(&parent, -1, kindIs(kContainer))) {
            win = parent.win;
        }
        int i = reserve();
        if (i < 0) return;
        Kind k = kind < 0 ? (Kind)roll(4) : (Kind)kind;
        static const QVDirection dirs[] = {QV_DIRECTION_LEFT, QV_DIRECTION_RIGHT, QV_DIRECTION_DOWN,
                                           QV_DIRECTION_LEFT, QV_DIRECTION_UP, QV_DIRECTION_FADE};
        QVDirection dir = dirs[roll(6)];
        static const unsigned heights[] = {10, 10, 12, 5, 3};
        QVRectangle r = {(int)roll(40), (int)roll(40), 8 + roll(16), heights[roll(5)]};
        unsigned long interval = 10 + 10 * roll(4);
        QVTicker* t = nullptr;
        switch (k) {
            case kText: {
                QVTextTicker* x = new QVTextTicker(win, &r, dir, interval);
                x->setFont(pickFont(parent ? parent.start : 0));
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
            default:
                t = new QVTickerContainer(win, &r, dir, interval);
                break;
        }
        Lease self;
        enter(i, k, t, t, (QVWindow*)t, parent, &self);
        if (k != kContainer)
            for (unsigned n = 1 + roll(3); n > 0; n--) fillSlot(self, roll(4));
        if (roll(4) != 0) t->setVisible(1);
        // Its item may delete it as it is drawn.
        if (k != kContainer && roll(2)) t->fillTickerWindow();
        if (roll(2) && lives(self)) t->setPlay();
    }

    // A top-level window, taken in by the window manager or not.
    // Made while the graphics do not run (the exit under way or over), it
    // belongs to no start: not taken in, and nothing of a start goes into it.
    void makeWindow() {
        const bool none = !tAdmitted;
        if (none) {
            // Not once the main thread starts the graphics again: the window
            // would belong to the new start, which may show it.
            std::lock_guard<std::mutex> g(m);
            if (phase == kStarting) return;
            unstartedMakes++;
        }
        struct Done {
            World* w;
            bool none;
            ~Done() {
                if (!none) return;
                std::lock_guard<std::mutex> g(w->m);
                w->unstartedMakes--;
                w->cv.notify_all();
            }
        } done{this, none};
        int i = reserve();
        if (i < 0) return;
        unsigned char takeIn = !none && roll(3) != 0;
        QVWindow* w = new QVWindow("w", between(-20, 280), between(-20, 220), roll(8) ? 16 + roll(100) : 0,
                                   16 + roll(80), takeIn, roll(10) == 0);
        Lease noParent, self;
        enter(i, kWindow, nullptr, nullptr, w, noParent, &self, none ? kNoStart : currentStart());
        {
            std::lock_guard<std::mutex> g(m);
            recs[i].held = w->getWindowManager() != nullptr;
        }
        w->clearAll(0xFF000000u | roll(0x1000000));
        if (roll(3)) w->setVisible(1);
    }

    // A text field, check box or button in a window.
    void makeWidget(Kind k, bool fromStep = false) {
        if (!mayMake(fromStep)) return;
        unsigned now = currentStart();
        Lease parent;
        if (!borrow(&parent, -1, [now](Rec const& r) { return r.start == now && r.kind == kWindow; })) return;
        int i = reserve();
        if (i < 0) return;
        QVRectangle r = {(int)roll(30), (int)roll(30), 20 + roll(60), 12 + roll(14)};
        QVComponent* c = nullptr;
        if (k == kField)
            c = new QVTextField(parent.win, &r, 4 + roll(28), pickFont(parent.start));
        else if (k == kCheckbox)
            c = new QVCheckbox(parent.win, &r);
        else
            c = new QVButton(parent.win, &r);
        Lease self;
        enter(i, k, nullptr, c, (QVWindow*)c, parent, &self);
        if (k != kField) {
            if (roll(4)) c->setVisible(1);
            return;
        }
        // The field's own setVisible makes its line and cursor windows.
        QVTextField* f = static_cast<QVTextField*>(c);
        if (roll(4)) f->setVisible(1);
        if (roll(2)) {
            f->setFocus(1);
            f->drawSubject();
        }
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
            default:
                break;
        }
    }

    DeletingItem& itemOf(Lease& l) {
        std::lock_guard<std::mutex> g(m);
        return recs[l.i].item;
    }

    // Deletes record i's object, with what its window holds, unless a thread
    // other than this one uses one of them, or deletes one already (a window
    // and its component are not deleted at once), or, outside an admitted
    // operation, one lies in a window the window manager holds. Whether it did.
    bool tryDelete(int i, unsigned serial = 0) {
        std::unique_lock<std::mutex> g(m);
        if (i < 0 || !usable(i) || (serial && recs[i].serial != serial)) return false;
        std::vector<int> gone = {i};
        for (size_t k = 0; k < gone.size(); k++)
            for (int j = 0; j < (int)recs.size(); j++)
                if (recs[j].w && recs[j].parent == gone[k]) {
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
        Rec const& r = recs[i];
        QVWindow* w = r.kind == kWindow ? r.w : nullptr;
        QVComponent* c = r.c;
        g.unlock();
        if (w)
            delete w;
        else
            delete c;
        g.lock();
        for (int j : gone) {
            clear(j);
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

    // Deletes the record whose window holds ticker t (its container, or its
    // top-level window), or the one around that.
    void deleteOuterOf(QVTicker* t) {
        int target = -1;
        unsigned serial = 0;
        {
            std::lock_guard<std::mutex> g(m);
            auto at = byPtr.find(t);
            if (at == byPtr.end()) return;
            target = recs[at->second].parent;
            if (target >= 0 && roll(2) && recs[target].parent >= 0) target = recs[target].parent;
            if (target >= 0) serial = recs[target].serial;
        }
        tryDelete(target, serial);
    }

    // One random operation of an application thread.
    void operate() {
        Admission a(this);
        if (windowMix) return operateWindowMix();
        unsigned op = roll(100);
        if (op < 7) return make();
        if (op < 11) {
            tryDelete((int)roll((unsigned)recs.size()));
            return;
        }
        if (op < 20) return containerOp();
        return tickerOp(op);
    }

    void operateWindowMix() {
        unsigned op = roll(100);
        if (op < 5) return make();
        if (op < 8) return makeWindow();
        if (op < 12) {
            static const Kind widgets[] = {kField, kField, kCheckbox, kButton};
            return makeWidget(widgets[roll(4)]);
        }
        if (op < 16) {
            tryDelete((int)roll((unsigned)recs.size()));
            return;
        }
        if (op < 22) return containerOp();
        if (op < 48) return tickerOp(20 + roll(80));
        if (op < 64) return windowOp();
        if (op < 77) return fieldOp();
        if (op < 82) return smallWidgetOp();
        if (op < 95) return fontOp();
        if (tAdmitted) QVupdateOsd();
    }

    // A container is handed a ticker made before it, or new slots.
    void containerOp() {
        Lease l;
        if (!borrow(&l, -1, kindIs(kContainer))) return;
        QVTickerContainer* c = static_cast<QVTickerContainer*>(l.t);
        if (roll(6) == 0) {
            c->setMaxItem(1 + roll(6));
            return;
        }
        Lease child;
        unsigned below = l.serial, start = l.start;
        if (!borrow(&child, -1, [below, start](Rec const& r) {
                return isTicker(r.kind) && r.serial < below && r.start == start;
            }))
            return;
        if (c->setItem(roll(5), child.t) == 6) noteHolder(child.i, child.serial, l.i, l.serial);
    }

    void tickerOp(unsigned op) {
        Lease l;
        if (!borrow(&l, -1, tickers())) return;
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
            setOrRemoveRunner(t);
        } else if (op < 97) {
            t->isStop();
            t->getItemCount();
        } else {
            t->setInterval(10 + 10 * roll(4));
        }
    }

    void setOrRemoveRunner(QVTicker* t) {
        unsigned which = roll(windowMix ? 12 : 6);
        bool add = roll(3) != 0;
        if (which == 0) {
            add ? t->setIRunnerBeforeTick(&quiet) : t->removeIRunnerBeforeTick(&quiet);
        } else if (which == 1) {
            add ? t->setIRunnerBeforeTick(&deletesItself) : t->removeIRunnerBeforeTick(&deletesItself);
        } else if (which == 2) {
            add ? t->setIRunnerAfterTick(&quiet) : t->removeIRunnerAfterTick(&quiet);
        } else if (which < 5) {
            add ? t->setIRunnerAfterTick(&deletesItself) : t->removeIRunnerAfterTick(&deletesItself);
        } else if (which == 5) {
            add ? t->setIRunnerAfterTick(&deletesHolder) : t->removeIRunnerAfterTick(&deletesHolder);
        } else if (which == 6) {
            add ? t->setIRunnerBeforeTick(&makes) : t->removeIRunnerBeforeTick(&makes);
        } else if (which < 9) {
            add ? t->setIRunnerAfterTick(&makes) : t->removeIRunnerAfterTick(&makes);
        } else {
            add ? t->setIRunnerAfterTick(&deletesOuter) : t->removeIRunnerAfterTick(&deletesOuter);
        }
    }

    // A top-level window moved, resized, shown or hidden, stacked, taken in
    // or out, drawn into or shown, while the widgets in it step.
    void windowOp() {
        Lease l;
        if (!borrow(&l, -1, kindIs(kWindow))) return;
        QVWindow* w = l.win;
        switch (roll(20)) {
            case 0:
                // Steps to the left or up as two's complement.
                w->move((unsigned long)(long)between(-12, 12), (unsigned long)(long)between(-12, 12));
                break;
            case 1:
            case 2:
                w->moveTo(between(-30, 300), between(-30, 240));
                break;
            case 3:
            case 4: {
                static const unsigned long sizes[][2] = {{0, 0}, {40, 30}, {2100, 8}, {8, 8}};
                unsigned pick = roll(6);
                if (pick < 4)
                    w->resize(sizes[pick][0], sizes[pick][1]);
                else
                    w->resize(8 + roll(120), 8 + roll(90));
                break;
            }
            case 5:
                w->setVisible((unsigned char)roll(2));
                break;
            case 6: {
                unsigned how = roll(4);
                if (how == 0) w->raise();
                if (how == 1) w->lower();
                if (how == 2) w->raiseToTop();
                if (how == 3) w->lowerToBottom();
                break;
            }
            case 7: {
                Lease other;
                if (!borrow(&other, -1, kindIs(kWindow)) || other.i == l.i) break;
                roll(2) ? w->putAtop(other.win) : w->putBelow(other.win);
                break;
            }
            case 8:
                takeInOrOut(l);
                break;
            case 9:
                w->flip(nullptr, 0);
                break;
            case 10:
                if (tAdmitted) w->updateOsd();
                break;
            case 11:
            case 12:
            case 13: {
                QVRectangle r = {between(-10, 100), between(-10, 80), roll(60), roll(40)};
                if (roll(4))
                    w->clear(&r, 0xFF000000u | roll(0x1000000), 0);
                else
                    w->clearAll(0xFF000000u | roll(0x1000000));
                break;
            }
            case 14: {
                static char text[] = "\xC7\xD1\xB1\xDB TV";
                w->setFont(pickFont(l.start));
                w->setColor(0xFF000000u | roll(0x1000000));
                w->drawString(between(-5, 60), between(-5, 40), text, (QVAlign)(roll(3) * 2 | 8), 0);
                break;
            }
            case 15:
                w->setColor(0xFF000000u | roll(0x1000000));
                w->fillRectangle(between(-5, 60), between(-5, 40), roll(50), roll(30), 0);
                break;
            case 16: {
                QVRectangle r = {0, 0, 20, 20};
                w->changeAlpha((unsigned char)roll(256), &r);
                break;
            }
            case 17: {
                QVRectangle r = {between(0, 40), between(0, 30), 1 + roll(30), 1 + roll(20)};
                w->flip(&r, 0);
                break;
            }
            default:
                w->getCurRect(0);
                w->getVisible();
                w->getWidth();
                break;
        }
    }

    // Taking in or out happens only while the graphics run, for a window of
    // this start, one at a time so the record knows whether it is held.
    void takeInOrOut(Lease& l) {
        if (!tAdmitted || l.start != currentStart()) return;
        std::lock_guard<std::mutex> one(wmMutex);
        bool held;
        {
            std::lock_guard<std::mutex> g(m);
            held = recs[l.i].held;
        }
        held ? QVtakeOutWindow(l.win) : QVtakeInWindow(l.win);
        std::lock_guard<std::mutex> g(m);
        recs[l.i].held = l.win->getWindowManager() != nullptr;
    }

    // A text field typed into, focused (its cursor blinks on the timer
    // thread), redrawn, shown, hidden, emptied and read.
    void fieldOp() {
        Lease l;
        if (!borrow(&l, -1, kindIs(kField))) return;
        QVTextField* f = static_cast<QVTextField*>(l.c);
        switch (roll(16)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
                f->processEvent(roll(12) == 0 ? 999 : 100 + (long)roll(14));
                break;
            case 5:
                f->setFocus((long)roll(2));
                break;
            case 6:
                f->drawSubject();
                break;
            case 7:
                f->setVisible((unsigned char)roll(2));
                break;
            case 8:
                f->clear();
                break;
            case 9: {
                char text[] = "AB\xC7\xD1 c";
                f->setString(text);
                break;
            }
            case 10: {
                char buf[256];
                f->getString(buf, sizeof buf);
                f->getCursorPos();
                break;
            }
            case 11:
                f->setMode((long)roll(2));
                f->setShowLang((long)roll(3));
                break;
            case 12:
                f->setLanguage((long)roll(4));
                break;
            case 13:
                f->setFont(pickFont(l.start));
                break;
            case 14:
                f->setAlign(roll(2) ? QV_ALIGN_CENTER : QV_ALIGN_LEFT);
                break;
            default:
                f->flip(nullptr, 0);
                break;
        }
    }

    void smallWidgetOp() {
        Lease l;
        if (!borrow(&l, -1, [](Rec const& r) { return r.kind == kCheckbox || r.kind == kButton; })) return;
        unsigned op = roll(6);
        if (op == 0) {
            l.c->setVisible((unsigned char)roll(2));
        } else if (op == 1) {
            QVRectangle r = {(int)roll(40), (int)roll(40), 10 + roll(40), 10 + roll(20)};
            l.c->setRectangle(&r, 0);
        } else if (op == 2) {
            l.c->draw();
            l.c->flip(nullptr, 0);
        } else if (l.kind == kCheckbox) {
            QVCheckbox* b = static_cast<QVCheckbox*>(l.c);
            unsigned char v = (unsigned char)roll(2);
            if (op == 3) b->setChecked(v);
            if (op == 4) b->setFocused(v);
            if (op == 5) {
                QVCheckboxData d = {v, (uint8_t)roll(2), 1};
                roll(2) ? b->setUsable(v) : b->setData(&d);
            }
        } else {
            QVButtonData d = {};
            snprintf(d.text, sizeof d.text, "OK %u", roll(100));
            d.flag = (uint8_t)roll(2);
            l.c->setData(&d);
        }
    }

    // Fonts loaded and unloaded (the fonts of that name, which steps draw
    // with, are pointed elsewhere), made, measured and deleted, and the
    // shared fonts re-pointed, on several threads. Loading, unloading and
    // re-pointing only while the graphics run; a font made while they do not
    // has no face.
    void fontOp() {
        static const char* names[] = {"sans.ttf", "mono.ttf", "serif.ttf", "SANS.TTF", "none.ttf"};
        char name[32];
        snprintf(name, sizeof name, "%s", names[roll(5)]);
        unsigned op = roll(10);
        if (!tAdmitted && (op < 4 || op >= 8)) return;
        if (op < 2) {
            QVloadFont(name);
        } else if (op < 4) {
            QVunloadFont(name);
        } else if (op < 8) {
            QVFont* f = new QVFont(10 + roll(12), roll(4) ? name : nullptr);
            char text[64] = "\xC7\xD1\xB1\xDB and more text";
            f->getStringWidth(text, (int)strlen(text));
            f->getStringHeight(text, (int)strlen(text));
            if (roll(2)) f->setFontName(names[roll(5)]);
            f->makeLimitedString(text, 40, (char*)"...");
            std::vector<uint32_t> buf(40 * 16);
            f->drawString((unsigned char*)buf.data(), 40, 16, 2, 8, text, 0xFFFFFFFF, QV_ALIGN_LEFT);
            delete f;
        } else if (op < 9) {
            pickFont(currentStart())->setFontName(roll(3) ? name : nullptr);
        } else {
            char text[] = "width";
            pickFont(currentStart())->getStringWidth(text, 5);
        }
    }

    // Calls from inside a step (a runner or an item): make a widget now and
    // then, or any operation of an application thread (a step nested in it
    // goes no deeper), and once in a while QVGfxExit, which a step may not
    // make: the graphics must still run after it.
    void fromStep() {
        if (!windowMix) return;
        Admission a(this);
        static thread_local int depth = 0;
        unsigned op = roll(24);
        if (op >= 12 && op < 16 && depth < 2) {
            depth++;
            operateWindowMix();
            depth--;
            return;
        }
        if (op == 0 && tAdmitted) {
            QVGfxExit();
            if (!QVgetGfxObject()) {
                exitFromStepTookEffect = true;
                ADD_FAILURE() << "QVGfxExit called inside a step ended the graphics";
            }
        } else if (op < 8) {
            make(-1, true);
        } else if (op < 12) {
            static const Kind widgets[] = {kField, kCheckbox, kButton};
            makeWidget(widgets[roll(3)], true);
        }
    }

    // Stops every ticker left until all rest: a step of one may still play
    // another (a container hands over to its next child). false when a stop
    // never holds.
    bool stopAll() {
        Admission a(this);
        for (int pass = 0; pass < 20; pass++) {
            bool resting = true;
            for (int i = 0; i < (int)recs.size(); i++) {
                Lease l;
                if (!borrow(&l, i, tickers())) continue;
                l.t->setStopAndWait();
            }
            for (int i = 0; i < (int)recs.size(); i++) {
                Lease l;
                if (borrow(&l, i, tickers()) && l.t->isStop() != 1) resting = false;
            }
            if (resting) return true;
        }
        return false;
    }

    void deleteAll() {
        for (int round = 0; round < 100; round++) {
            bool left = false;
            for (int i = 0; i < (int)recs.size(); i++) {
                // Deleting a window also deletes the widgets it holds; a
                // runner on the timer thread may delete one first.
                std::unique_lock<std::mutex> g(m);
                if (!recs[i].alive) continue;
                left = true;
                g.unlock();
                tryDelete(i);
            }
            if (!left) return;
        }
    }

    // Before the main thread starts the graphics again: no window is being
    // made that might belong to the new start.
    void beforeStart() {
        std::unique_lock<std::mutex> g(m);
        phase = kStarting;
        cv.wait(g, [&] { return unstartedMakes == 0; });
    }

    // The window mix's starts: the fonts the widgets of a start share
    // (deleted at the end of the run, after every widget), and running.
    void beginStart(unsigned n) {
        std::vector<QVFont*> f = {new QVFont(14, nullptr), new QVFont(16, "sans.ttf"), new QVFont(12, "mono.ttf"),
                                  new QVFont(20, "serif.ttf")};
        std::lock_guard<std::mutex> g(m);
        start = n;
        fonts.resize(n + 1);
        fonts[n] = f;
        phase = kRunning;
    }

    // Ends the graphics while the other threads go on: first no admitted
    // operation and no lease in a held window may be left, since QVGfxExit
    // takes those windows away; then the records of what it took are dropped.
    void endStart() {
        {
            std::unique_lock<std::mutex> g(m);
            phase = kExiting;
            cv.wait(g, [&] {
                if (admitted) return false;
                for (int i = 0; i < (int)recs.size(); i++)
                    if (recs[i].borrows && rootHeld(i)) return false;
                return true;
            });
        }
        QVGfxExit();
        std::lock_guard<std::mutex> g(m);
        for (int i = 0; i < (int)recs.size(); i++)
            if (recs[i].alive && rootHeld(i)) takenByExit.push_back(i);
        for (int i : takenByExit) {
            byPtr.erase(recs[i].t);
            clear(i);
            taken++;
        }
        takenByExit.clear();
        phase = kStopped;
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<Rec> recs;
    std::unordered_map<QVTicker*, int> byPtr;
    unsigned nextSerial = 1;
    QVWindow* root = nullptr;
    QVFont* font = nullptr;
    const bool windowMix = false;
    Phase phase = kRunning;
    unsigned start = 0;
    int admitted = 0;
    int unstartedMakes = 0;
    std::vector<std::vector<QVFont*>> fonts;
    std::mutex wmMutex;
    std::vector<std::unique_ptr<Stripes>> rows = [] {
        std::vector<std::unique_ptr<Stripes>> v;
        for (int k = 0; k < 3; k++) v.emplace_back(new Stripes((uint8_t)(0x40 * (k + 1))));
        return v;
    }();
    Quiet quiet;
    DeletesItself deletesItself;
    DeletesHolder deletesHolder;
    Makes makes;
    DeletesOuter deletesOuter;
    long made = 0, deleted = 0, taken = 0;
    std::atomic<bool> exitFromStepTookEffect{false};

private:
    void wire() {
        deletesItself.world = this;
        deletesHolder.world = this;
        makes.world = this;
        deletesOuter.world = this;
    }

    // Under m: frees record i. Its item keeps its world: a step of its own
    // that deleted it may still be drawing that item.
    void clear(int i) {
        Rec& r = recs[i];
        r.t = nullptr;
        r.c = nullptr;
        r.w = nullptr;
        r.serial = 0;
        r.alive = false;
        r.held = false;
        r.parent = r.holder = -1;
        r.borrows = 0;
    }

    // Under m: alive, and usable by this thread (see Admission).
    bool usable(int i) {
        return recs[i].alive && (tAdmitted || !rootHeld(i));
    }

    // Under m: whether record i lies in a window the window manager holds.
    bool rootHeld(int i) {
        while (recs[i].parent >= 0) i = recs[i].parent;
        return recs[i].kind == kWindow && recs[i].held;
    }

    // Objects are made while the graphics run, by admitted operations; from
    // inside a step also while the exit waits for that step.
    bool mayMake(bool fromStep) {
        std::lock_guard<std::mutex> g(m);
        return tAdmitted || (fromStep && phase == kExiting);
    }

    // A free record, reserved for the thread that makes its object.
    int reserve() {
        std::lock_guard<std::mutex> g(m);
        for (int k = 0; k < (int)recs.size(); k++)
            if (recs[k].serial == 0) {
                recs[k].serial = nextSerial++;
                recs[k].alive = false;
                return k;
            }
        return -1;
    }

    // Records the object made in reserved record i, leased to this thread.
    void enter(int i, Kind k, QVTicker* t, QVComponent* c, QVWindow* w, Lease const& parent, Lease* self,
               unsigned startOfWindow = 0) {
        std::lock_guard<std::mutex> g(m);
        Rec& rec = recs[i];
        rec.t = t;
        rec.c = c;
        rec.w = w;
        rec.kind = k;
        rec.start = parent ? parent.start : startOfWindow;
        rec.held = false;
        rec.parent = parent ? parent.i : -1;
        rec.holder = -1;
        rec.item.world = this;
        rec.item.index = i;
        rec.item.serial = rec.serial;
        rec.borrows = 1;
        tBorrowed.push_back({i, rec.serial});
        if (t) byPtr[t] = i;
        rec.alive = true;
        made++;
        self->w = this;
        self->i = i;
        self->serial = rec.serial;
        self->t = t;
        self->c = c;
        self->win = w;
        self->kind = k;
        self->start = rec.start;
    }

    std::vector<int> takenByExit;
};

void DeletingItem::drawItem(QVWindow* w, QVRectangle cell, long index) {
    drawFunction(w, cell, index);
    // Read before the deletion, which frees the record for another ticker.
    World* world = this->world;
    int mine = this->index;
    unsigned serial = this->serial;
    World::Admission a(world);
    if (roll(3) == 0) world->tryDelete(mine, serial);
    if (roll(3) == 0) world->fromStep();
}

void DeletesItself::runBeforeTick(QVTicker* t) {
    if (roll(8) != 0) return;
    World::Admission a(world);
    unsigned serial = 0;
    int i = world->recordOf(t, &serial);
    world->tryDelete(i, serial);
}

void DeletesItself::runAfterTick(QVTicker* t) {
    if (roll(4) != 0) return;
    World::Admission a(world);
    unsigned serial = 0;
    int i = world->recordOf(t, &serial);
    world->tryDelete(i, serial);
}

void DeletesHolder::runAfterTick(QVTicker* t) {
    if (roll(4) != 0) return;
    World::Admission a(world);
    world->deleteHolderOf(t);
}

void Makes::runBeforeTick(QVTicker*) { world->fromStep(); }
void Makes::runAfterTick(QVTicker*) { world->fromStep(); }

void DeletesOuter::runAfterTick(QVTicker* t) {
    if (roll(4) != 0) return;
    World::Admission a(world);
    world->deleteOuterOf(t);
}

class TickerRandomTest : public GfxTest {};

TEST_F(TickerRandomTest, SeededOperationsFromSeveralThreadsBesideTheTimer) {
    mkdir("/tmp/rt", 0755);
    ASSERT_TRUE(picfiles::writeBytes("/tmp/rt/a.bmp", picfiles::bmpBytes({}, picfiles::solid(4, 4, 0xFF2060A0))));
    ASSERT_TRUE(picfiles::writeBytes("/tmp/rt/b.bmp", picfiles::bmpBytes({}, picfiles::solid(3, 5, 0x80C02020))));
    const int ops = opsPerThread(1500);
    for (unsigned seed : seedsToRun({1, 2, 3, 4, 5, 6})) {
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

// The window mix's progress: operations ended, on each thread the operation
// under way, and the timer thread's beats. A watchdog names them when
// nothing has moved for a long while (a hang); it only reports: the test's
// time-out ends such a run.
struct Progress {
    std::atomic<long> ops{0};
    std::atomic<long> beats{0};
    std::atomic<int> doing[4];
    std::mutex m;
    std::condition_variable cv;
    bool over = false;

    static int beat(int interval, void* self) {
        static_cast<Progress*>(self)->beats++;
        return interval;
    }

    // Waits, without a deadline, until the timer thread has run its timers
    // twice more: one that no longer does shows as a hang.
    void timerRuns() {
        long from = beats.load();
        std::unique_lock<std::mutex> l(m);
        while (beats.load() < from + 2) cv.wait_for(l, std::chrono::milliseconds(10));
    }

    void watch() {
        long seen = -1;
        int quiet = 0;
        std::unique_lock<std::mutex> l(m);
        while (!over) {
            cv.wait_for(l, std::chrono::seconds(1));
            long now = ops.load() * 1000003 + beats.load();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
            if (quiet == 120) {
                fprintf(stderr, "no operation has ended and no timer has run for 120 s: operations under way");
                for (auto& d : doing) fprintf(stderr, " %d", d.load());
                fprintf(stderr, " (-1 none, 1000 the main thread's exit or start); %ld operations, %ld beats\n",
                        ops.load(), beats.load());
            }
        }
    }
};

// A window that nothing of the test draws into after it is filled, made
// first in each start: an object of an earlier start that draws or frees
// chip memory of this one shows in its pixels.
struct Sentinel {
    QVWindow* w;
    uint32_t colour;
    Sentinel(char const* name, int x, int y, unsigned char takeIn, uint32_t colour)
        : w(new QVWindow(name, x, y, 48, 24, takeIn, 0)), colour(colour) {
        w->clearAll(colour);
        w->setVisible(1);
    }
    // How many pixels differ, with the first, or why none could be read.
    std::string foreign() {
        std::vector<uint32_t> px = windowPixels(w);
        if (px.size() != 48u * 24u) return "its pixels cannot be read";
        long n = 0;
        size_t first = 0;
        for (size_t i = 0; i < px.size(); i++)
            if (px[i] != colour && !n++) first = i;
        if (!n) return "";
        return std::to_string(n) + " foreign pixels, the first at " + std::to_string(first % 48) + "," +
               std::to_string(first / 48) + ": " + hex(px[first]) + " for " + hex(colour);
    }
};

class WindowMixTest : public widgettest::WidgetTest {
protected:
    void startGraphics() { ASSERT_NO_FATAL_FAILURE(startWidgets("")); }
};

TEST_F(WindowMixTest, WindowsFontsAndRestartsMixedIntoTheTickerOperations) {
    mkdir("/tmp/rt", 0755);
    ASSERT_TRUE(picfiles::writeBytes("/tmp/rt/a.bmp", picfiles::bmpBytes({}, picfiles::solid(4, 4, 0xFF2060A0))));
    ASSERT_TRUE(picfiles::writeBytes("/tmp/rt/b.bmp", picfiles::bmpBytes({}, picfiles::solid(3, 5, 0x80C02020))));
    const int ops = opsPerThread(600);
    const unsigned starts = 4;
    const unsigned threads = 3;
    for (unsigned seed : seedsToRun({1, 2, 3, 4})) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " (QV_TICKER_SEEDS=" << seed << " repeats it)");
        ASSERT_NO_FATAL_FAILURE(startGraphics());
        ASSERT_EQ(g_timer_init(), 0);
        gTimerSeed = seed;
        Progress progress;
        for (auto& d : progress.doing) d = -1;
        ASSERT_NE(g_add_timer_ex(10, &Progress::beat, &progress, "beat"), nullptr);
        std::thread watchdog([&] { progress.watch(); });
        World world;
        std::mt19937 mainRng(seed);
        tRng = &mainRng;
        std::vector<Sentinel> sentinels, earlier;
        auto makeSentinels = [&](unsigned n) {
            sentinels = {Sentinel("held", 260, 220, 1, 0xFF10A050u ^ n), Sentinel("kept", 0, 0, 0, 0xFFA0105Au ^ n)};
        };
        auto checkSentinels = [&](unsigned n) {
            for (auto& s : sentinels) {
                std::string f = s.foreign();
                EXPECT_EQ(f, "") << "sentinel window \"" << s.w->getName() << "\" of start " << n;
            }
        };
        makeSentinels(0);
        world.beginStart(0);
        std::vector<std::thread> apps;
        for (unsigned k = 0; k < threads; k++)
            apps.emplace_back([&, k] {
                std::mt19937 rng(seed * 1000u + k);
                tRng = &rng;
                for (int n = 0; n < ops; n++) {
                    progress.doing[k] = n;
                    world.operate();
                    progress.ops++;
                }
                progress.doing[k] = -1;
                tRng = nullptr;
            });
        const long total = (long)ops * threads;
        for (unsigned n = 0; n + 1 < starts; n++) {
            // Ends the graphics part-way, while the threads go on, and starts
            // them again: what the first start made outside the windows the
            // window manager held stays, used and deleted in the next.
            while (progress.ops.load() < total * (long)(n + 1) / starts && progress.ops.load() < total)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            checkSentinels(n);
            progress.timerRuns();
            progress.doing[3] = 1000;
            world.endStart();
            started_ = false;
            // The kept sentinel outlives its start: moved, resized and
            // deleted once the next has begun.
            earlier.push_back(sentinels[1]);
            world.beforeStart();
            ASSERT_NO_FATAL_FAILURE(startGraphics());
            makeSentinels(n + 1);
            for (auto& old : earlier) {
                old.w->moveTo(100, 100);
                old.w->resize(30, 30);
                old.w->clearAll(0xFFFFFFFF);
                old.w->flip(nullptr, 0);
            }
            // Nothing of this start has been composed yet: the screen is as
            // the start left it wherever no window of it lies.
            for (int y = 100; y < 130; y += 7)
                for (int x = 100; x < 130; x += 7)
                    EXPECT_EQ(hex(osdPixel(x, y)), hex(osdStart()))
                        << "at " << x << "," << y << ": a window of an ended start reached the screen of start " << n + 1;
            world.beginStart(n + 1);
            progress.doing[3] = -1;
            if (earlier.size() > 1) {
                delete earlier.front().w;
                earlier.erase(earlier.begin());
            }
        }
        for (auto& a : apps) a.join();
        checkSentinels(starts - 1);
        progress.timerRuns();
        if (seed % 2 == 0) {
            EXPECT_TRUE(world.stopAll()) << "a ticker goes on playing after every ticker was stopped";
        }
        world.endStart();
        started_ = false;
        // Objects of the ended start deleted after it.
        world.deleteAll();
        for (auto& old : earlier) delete old.w;
        delete sentinels[1].w;
        {
            std::lock_guard<std::mutex> l(progress.m);
            progress.over = true;
            progress.cv.notify_all();
        }
        watchdog.join();
        g_timer_cleanup();
        tRng = nullptr;
        printf("seed %u: %ld made, %ld deleted, %ld taken by QVGfxExit\n", seed, world.made, world.deleted, world.taken);
        EXPECT_FALSE(world.exitFromStepTookEffect);
        EXPECT_EQ(world.made, world.deleted + world.taken) << "an object made was neither deleted nor taken by QVGfxExit";
        EXPECT_GT(world.made, total / 100) << "the run made hardly anything";
        for (auto& f : world.fonts)
            for (QVFont* x : f) delete x;
    }
}

}  // namespace
