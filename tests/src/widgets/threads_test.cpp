// What the threading model promises (README, "Threads"), each shown with
// the interleaving that broke it: one graphics lock that every call of
// windows, fonts and widgets takes, which a step lets go only to wait or to
// run the application's code; and objects that belong to the start of the
// graphics they were made in.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "QVDrawAPI.h"
#include "QVFont.h"
#include "QVMemManager.h"
#include "QVTextField.h"
#include "QVTextTicker.h"
#include "QVTickerContainer.h"
#include "ticker_fixture.h"

using namespace tickertest;

namespace {

// Runs op on a thread of its own and returns once op has ended or is about
// to wait for another thread (for the graphics lock, or for a step): the
// caller then goes on beside it. endedFirst tells which came first.
class Beside {
public:
    explicit Beside(std::function<void()> op) {
        QVsetGfxLockWaitHook([](void* b) { static_cast<Beside*>(b)->mWaits = true; }, this, 1);
        mThread = std::thread([this, op] {
            op();
            mDone = true;
        });
        while (!mDone && !mWaits) std::this_thread::yield();
        QVsetGfxLockWaitHook(nullptr, nullptr, 0);
        endedFirst = mDone;
    }
    ~Beside() { join(); }
    void join() {
        if (mThread.joinable()) mThread.join();
    }
    bool endedFirst = false;

private:
    std::atomic<bool> mDone{false}, mWaits{false};
    std::thread mThread;
};

// Runs fn at the n-th take of the graphics semaphore from now; false when
// work took it fewer than n times (fn has not run then).
bool atSemTake(unsigned n, std::function<void()> const& work, std::function<void()> fn) {
    struct Fire {
        std::function<void()> fn;
        bool fired = false;
    } fire{std::move(fn)};
    QVsetSemTakeHook(
        [](void* f) {
            Fire* self = static_cast<Fire*>(f);
            self->fired = true;
            self->fn();
        },
        &fire, n);
    work();
    QVsetSemTakeHook(nullptr, nullptr, 0);
    return fire.fired;
}

class ThreadsTest : public GfxTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(320, 256, 32)); }
    void TearDown() override {
        QVsetSemTakeHook(nullptr, nullptr, 0);
        GfxTest::TearDown();
    }
    void exit() {
        started_ = false;
        QVGfxExit();
    }
};

// A text ticker plays in a window that the window manager holds: its step
// draws and flips through library code alone, holding the graphics lock.
struct NewsBar {
    explicit NewsBar(QVFont* font) {
        box = new QVWindow("news", 40, 30, 120, 40, 1, 0);
        box->setVisible(1);
        QVRectangle r = {4, 4, 100, 20};
        ticker = new QVTextTicker(box, &r, QV_DIRECTION_LEFT, 40);
        ticker->setFont(font);
        ticker->setFontColor(0xFFFFFFFF);
        ticker->setItem(0, "one");
        ticker->setItem(1, "two");
        ticker->setItem(2, "three");
        ticker->setVisible(1);
        ticker->fillTickerWindow();
        ticker->setPlay();
    }
    QVWindow* box;
    QVTextTicker* ticker;
};

// The application moves, resizes, shows, stacks, takes out of the manager
// or deletes the window while the ticker's step flips it: wherever in the
// step it comes, it waits until the step's work on the window is done, so
// the flip never reads the window's place or manager half changed, nor a
// window deleted meanwhile.
TEST_F(ThreadsTest, AWindowCallWaitsForTheStepThatFlipsIt) {
    QVFont font(16, nullptr);
    struct Op {
        const char* name;
        std::function<void(QVWindow*)> call;
        bool deletes;
    };
    const std::vector<Op> ops = {
        {"moveTo", [](QVWindow* w) { w->moveTo(100, 90); }, false},
        {"move", [](QVWindow* w) { w->move((unsigned long)-8, 12); }, false},
        {"resize", [](QVWindow* w) { w->resize(60, 24); }, false},
        {"setVisible", [](QVWindow* w) { w->setVisible(0); }, false},
        {"lowerToBottom", [](QVWindow* w) { w->lowerToBottom(); }, false},
        {"QVtakeOutWindow", [](QVWindow* w) { QVtakeOutWindow(w); }, false},
        {"delete", [](QVWindow* w) { delete w; }, true},
    };
    for (Op const& op : ops) {
        for (unsigned n = 1;; n++) {
            NewsBar bar(&font);
            std::unique_ptr<Beside> other;
            bool fired = atSemTake(n, [&] { bar.ticker->drawTickOnce(); },
                                   [&] { other.reset(new Beside([&] { op.call(bar.box); })); });
            const bool endedInside = other && other->endedFirst;
            other.reset();
            EXPECT_FALSE(endedInside) << op.name << " ran inside the step, at its semaphore take " << n;
            if (!op.deletes) {
                QVtakeOutWindow(bar.box);
                delete bar.box;
            }
            if (!fired) break;
        }
    }
}

// Another thread deletes a font, or makes one, while QVunloadFont re-points
// the fonts of the face it unloads: the list is never walked through a cell
// freed meanwhile, and a font is never re-pointed after its deletion.
TEST_F(ThreadsTest, FontsMadeAndDeletedBesideAnUnload) {
    struct Case {
        const char* name;
        bool deletes;
    };
    for (Case c : {Case{"deleted", true}, Case{"made", false}}) {
        for (unsigned n = 1;; n++) {
            ASSERT_EQ(QVloadFont("dejavusans.ttf"), 6);
            QVFont* fonts[3];
            for (QVFont*& f : fonts) f = new QVFont(16, "dejavusans.ttf");
            ASSERT_NE(fonts[1]->getFontObject(), nullptr);
            QVFont* made = nullptr;
            std::unique_ptr<Beside> other;
            struct Fire {
                std::function<void()> fn;
                bool fired = false;
            } fire;
            fire.fn = [&] {
                other.reset(new Beside([&] {
                    if (c.deletes) {
                        delete fonts[1];
                        fonts[1] = nullptr;
                    } else
                        made = new QVFont(16, "dejavusans.ttf");
                }));
            };
            QVsetFontTakeHook(
                [](void* f) {
                    static_cast<Fire*>(f)->fired = true;
                    static_cast<Fire*>(f)->fn();
                },
                &fire, n);
            ASSERT_EQ(QVunloadFont("dejavusans.ttf"), 6);
            QVsetFontTakeHook(nullptr, nullptr, 0);
            other.reset();
            char name[128];
            for (QVFont* f : fonts) {
                if (!f) continue;
                f->getFontName(name, sizeof name);
                EXPECT_STREQ(name, "default font") << c.name << " at font take " << n;
                delete f;
            }
            if (made) {
                // Made before or after the unload: on the face or the default.
                made->getFontName(name, sizeof name);
                EXPECT_TRUE(std::string(name) == "default font" || std::string(name) == "dejavusans.ttf")
                    << name;
                delete made;
            }
            if (!fire.fired) break;
        }
    }
}

// setCurrNum jumps without drawing: the off-screen cells and the ticker's
// pixels stay as they were.
TEST_F(ThreadsTest, SetCurrNumDrawsNothing) {
    QVWindow* box = new QVWindow("box", 10, 10, 200, 200, 1, 0);
    box->setVisible(1);
    std::vector<std::unique_ptr<Rows>> items;
    for (int i = 0; i < 3; i++) items.emplace_back(new Rows((uint8_t)(0x10 * (i + 1))));
    Probe* p = new Probe(box, 10, QV_DIRECTION_UP);
    for (int i = 0; i < 3; i++) p->setItem(i, items[i].get());
    p->setVisible(1);
    p->fillTickerWindow();
    const uint32_t current = p->tickerWndPixel(p->cell(0)), next = p->tickerWndPixel(p->cell(1));
    ASSERT_NE(current, next) << "the cells must differ to tell a copy";
    std::vector<uint32_t> shown;
    for (unsigned y = 0; y < 10; y++) shown.push_back(p->shown(0, y));
    p->setCurrNum(2);
    EXPECT_EQ(p->getCurrNum(), 1u) << "the slot before 2";
    EXPECT_EQ(p->getNextNum(), 2u);
    EXPECT_EQ(p->tickerWndPixel(p->cell(0)), current) << "the next cell was copied onto the current one";
    EXPECT_EQ(p->tickerWndPixel(p->cell(1)), next);
    for (unsigned y = 0; y < 10; y++) EXPECT_EQ(p->shown(0, y), shown[y]) << "row " << y;
    delete box;
}

// A deletion on this thread holds the graphics lock while it takes its
// window apart: QVGfxExit, called on another thread meanwhile, waits for it
// and does not take the memory manager away under it.
TEST_F(ThreadsTest, QVGfxExitWaitsForADeletionOnAnotherThread) {
    QVWindow* loose = new QVWindow("loose", 20, 20, 100, 60, 0, 0);
    loose->setVisible(1);
    Rows item(0x40);
    Probe* p = new Probe(loose, 10, QV_DIRECTION_LEFT);
    p->setItem(0, &item);
    p->setVisible(1);
    std::unique_ptr<Beside> exiting;
    bool endedInside = false;
    ASSERT_TRUE(atSemTake(1, [&] { delete loose; }, [&] {
        exiting.reset(new Beside([&] { exit(); }));
        endedInside = exiting->endedFirst;
    }));
    exiting.reset();
    EXPECT_FALSE(endedInside) << "QVGfxExit ended while the deletion still ran";
    EXPECT_EQ(QVgetGfxObject(), nullptr) << "the exit did not run";
}

// What belongs to an ended start, used after a new start: it draws and
// frees nothing of the new one. A window of the new start keeps its pixels
// and its chip memory whatever the old objects do.
class OldStartTest : public ThreadsTest {
protected:
    void SetUp() override {
        ThreadsTest::SetUp();
        font = new QVFont(16, nullptr);
        old = new QVWindow("old", 20, 20, 120, 60, 0, 0);
        old->setVisible(1);
        old->setColor(0xFF336699);
        old->fillRectangle(0, 0, 120, 60, 0);
        for (int i = 0; i < 3; i++) items.emplace_back(new Rows((uint8_t)(0x10 * (i + 1))));
        ticker = new Probe(old, 10, QV_DIRECTION_UP);
        for (int i = 0; i < 3; i++) ticker->setItem(i, items[i].get());
        ticker->setVisible(1);
        ticker->fillTickerWindow();
        ticker->setPlay();
        QVRectangle r = {10, 30, 90, 20};
        field = new QVTextField(old, &r, 32, font);
        field->setVisible(1);
        exit();
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        // As many as the old start made after its first window: each key
        // of an old object names one of these in the new memory manager.
        for (int i = 0; i < 8; i++) {
            // Rows apart, so that a copy within a window shows too.
            fresh.push_back(new QVWindow("fresh", 0, 0, 64, 32, 0, 0));
            for (int y = 0; y < 32; y++) {
                QVRectangle row = {0, y, 64, 1};
                fresh.back()->clear(&row, freshColour(i, y), 0);
            }
        }
        used = QVgetMemManager()->getUsedSize();
    }
    void TearDown() override {
        for (QVWindow* w : fresh) delete w;
        delete old;
        delete font;
        ThreadsTest::TearDown();
    }
    static uint32_t freshColour(int window, int row) { return 0xFF120000u + (uint32_t)window * 0x100 + (uint32_t)row; }
    void expectFreshKept(std::string const& what) {
        EXPECT_EQ(QVgetMemManager()->getUsedSize(), used) << what << ": the new start's memory changed";
        for (size_t w = 0; w < fresh.size(); w++) {
            std::vector<uint32_t> px = windowPixels(fresh[w]);
            ASSERT_EQ(px.size(), 64u * 32u) << what << ": new window " << w << "'s pixels cannot be read";
            for (size_t i = 0; i < px.size(); i++)
                ASSERT_EQ(px[i], freshColour((int)w, (int)(i / 64))) << what << ": new window " << w << ", pixel " << i << " is "
                                                      << hex(px[i]);
        }
    }

    QVFont* font = nullptr;
    QVWindow* old = nullptr;
    std::vector<std::unique_ptr<Rows>> items;
    Probe* ticker = nullptr;
    QVTextField* field = nullptr;
    std::vector<QVWindow*> fresh;
    unsigned used = 0;
};

struct OldCase {
    const char* name;
    std::function<void(OldStartTest*)> act;
};

class OldStartCases : public OldStartTest, public ::testing::WithParamInterface<OldCase> {
public:
    QVWindow* oldWindow() { return old; }
    Probe* oldTicker() { return ticker; }
    QVTextField* oldField() { return field; }
    QVFont* oldFont() { return font; }
    QVWindow* freshWindow() { return fresh[0]; }
    void forgetOld() { old = nullptr; }
};

TEST_P(OldStartCases, DrawsAndFreesNothingOfTheNewStart) {
    GetParam().act(this);
    expectFreshKept(GetParam().name);
}

OldCase oldCase(const char* name, std::function<void(OldStartCases*)> act) {
    return OldCase{name, [act](OldStartTest* t) { act(static_cast<OldStartCases*>(t)); }};
}

INSTANTIATE_TEST_SUITE_P(
    Objects, OldStartCases,
    ::testing::Values(
        oldCase("WindowFilled",
                [](OldStartCases* t) { EXPECT_EQ(t->oldWindow()->fillRectangle(0, 0, 64, 32, 0), 9); }),
        oldCase("WindowResized", [](OldStartCases* t) { EXPECT_EQ(t->oldWindow()->resize(30, 30), 9); }),
        oldCase("WindowFlipped", [](OldStartCases* t) { EXPECT_EQ(t->oldWindow()->flip(nullptr, 0), 9); }),
        oldCase("WindowDeletedWithItsWidgets",
                [](OldStartCases* t) {
                    delete t->oldWindow();
                    t->forgetOld();
                }),
        oldCase("TickerJumped", [](OldStartCases* t) { t->oldTicker()->setCurrNum(1); }),
        oldCase("TickerStepped", [](OldStartCases* t) { EXPECT_EQ(t->oldTicker()->drawTickOnce(), 0); }),
        oldCase("TickerDeleted", [](OldStartCases* t) { delete t->oldTicker(); }),
        oldCase("FieldTypedInto",
                [](OldStartCases* t) {
                    char text[] = "abc";
                    t->oldField()->setString(text);
                    t->oldField()->drawSubject();
                }),
        oldCase("FontDrawnIntoTheNewWindow",
                [](OldStartCases* t) {
                    char text[] = "abc";
                    EXPECT_EQ(t->oldFont()->drawString(t->freshWindow(), 64, 32, 0, 0, text, 0xFFFFFFFF,
                                                       (QVAlign)9),
                              9);
                    EXPECT_EQ(t->oldFont()->getStringWidth(text, 3), 0);
                })),
    [](::testing::TestParamInfo<OldCase> const& info) { return std::string(info.param.name); });

// A runner makes a window, a ticker that plays and a text field while
// QVGfxExit waits for the runner's step: they belong to no start, so
// neither the new ticker's steps nor the field draw after the exit.
TEST_F(ThreadsTest, WidgetsMadeWhileTheExitWaitsForTheStepBelongToNoStart) {
    QVWindow* loose = new QVWindow("loose", 20, 20, 100, 60, 0, 0);
    loose->setVisible(1);
    Rows item(0x40);
    Probe* p = new Probe(loose, 10, QV_DIRECTION_LEFT);
    p->setItem(0, &item);
    p->setItem(1, &item);
    p->setVisible(1);
    p->setPlay();
    QVFont font(16, nullptr);
    QVWindow* made = nullptr;
    Probe* ticker = nullptr;
    QVTextField* field = nullptr;
    Gate gate;
    struct Maker : QVIRunnerBeforeTick {
        std::function<void()> fn;
        void runBeforeTick(QVTicker*) override {
            std::function<void()> once;
            once.swap(fn);
            if (once) once();
        }
    } maker;
    maker.fn = [&] {
        gate.pass();
        made = new QVWindow("made", 0, 0, 80, 40, 0, 0);
        made->setVisible(1);
        ticker = new Probe(made, 10, QV_DIRECTION_LEFT);
        ticker->setItem(0, &item);
        ticker->setItem(1, &item);
        ticker->setVisible(1);
        ticker->setPlay();
        QVRectangle r = {0, 20, 80, 20};
        field = new QVTextField(made, &r, 16, &font);
        field->setVisible(1);
    };
    ASSERT_EQ(p->setIRunnerBeforeTick(&maker), 6);
    std::thread timer([&] { QVTicker::drawTickWrapper(40, p); });
    gate.waitEntered();
    QVTicker::setWaitHook([](void* g) { static_cast<Gate*>(g)->release(); }, &gate, 1);
    exit();
    gate.release();
    timer.join();
    QVTicker::setWaitHook(nullptr, nullptr, 0);
    ASSERT_NE(ticker, nullptr) << "the runner did not run";

    std::atomic<int> takes{0};
    QVsetSemTakeHook([](void* n) { (*static_cast<std::atomic<int>*>(n))++; }, &takes, 1);
    EXPECT_EQ(ticker->drawTickOnce(), 0);
    char text[] = "abc";
    field->setString(text);
    field->drawSubject();
    QVsetSemTakeHook(nullptr, nullptr, 0);
    EXPECT_EQ(takes, 0) << "drawn after QVGfxExit";
    delete made;
    delete loose;
}

// A step held in a runner on the timer thread: QVGfxExit waits for it with
// the graphics lock let go, the moment at which another start or exit of
// another thread comes in. then runs in the runner once the gate opens.
struct HeldStep {
    explicit HeldStep(QVWindow* box) : ticker(new Probe(box, 10, QV_DIRECTION_LEFT)) {
        ticker->setItem(0, &item);
        ticker->setItem(1, &item);
        ticker->setVisible(1);
        runner.self = this;
        ticker->setIRunnerBeforeTick(&runner);
        ticker->setPlay();
        timer = std::thread([this] { QVTicker::drawTickWrapper(40, ticker); });
        gate.waitEntered();
    }
    ~HeldStep() { release(); }
    void release() {
        gate.release();
        if (timer.joinable()) timer.join();
    }
    struct Runner : QVIRunnerBeforeTick {
        HeldStep* self = nullptr;
        bool ran = false;
        void runBeforeTick(QVTicker*) override {
            if (ran) return;
            ran = true;
            self->gate.pass();
            if (self->then) self->then();
        }
    } runner;
    Rows item{0x40};
    Probe* ticker;
    Gate gate;
    std::function<void()> then;
    std::thread timer;
};

int startAgain() {
    static char cmd[] = "cmd";
    char* argv[] = {cmd, nullptr};
    return QVGfxInit(1, argv, nullptr, "/tmp/qvgfx-test.conf", 320, 256, 32, 0);
}

// Another thread's QVGfxExit or QVGfxInit comes while an exit waits for a
// step: it waits for that exit to end instead of working on graphics half
// taken down. A second exit then finds them stopped, and a start starts
// them anew rather than answering 6 for graphics about to go.
TEST_F(ThreadsTest, AnExitOrAStartBesideAnExitThatWaitsComesAfterIt) {
    for (bool secondStarts : {false, true}) {
        SCOPED_TRACE(secondStarts ? "a start" : "a second exit");
        QVWindow* loose = new QVWindow("loose", 20, 20, 100, 60, 0, 0);
        loose->setVisible(1);
        int status = -1;
        {
            HeldStep held(loose);
            started_ = false;
            Beside first([] { QVGfxExit(); });
            ASSERT_FALSE(first.endedFirst) << "the exit did not wait for the step";
            Beside second([&] {
                if (secondStarts)
                    status = startAgain();
                else
                    QVGfxExit();
            });
            held.release();
        }
        if (secondStarts) {
            EXPECT_EQ(status, 6);
            EXPECT_NE(QVgetGfxObject(), nullptr) << "the start answered 6, and the exit took its graphics down";
        } else {
            EXPECT_EQ(QVgetGfxObject(), nullptr);
        }
        delete loose;
        if (QVgetGfxObject()) exit();
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    }
}

// A runner starts the graphics while QVGfxExit waits for the runner's step:
// that start cannot wait for the exit, which waits for it. It is refused,
// not answered 6 for graphics that the exit then takes down.
TEST_F(ThreadsTest, AStartFromARunnerWhileTheExitWaitsForItsStepIsRefused) {
    QVWindow* loose = new QVWindow("loose", 20, 20, 100, 60, 0, 0);
    loose->setVisible(1);
    int status = -1;
    {
        HeldStep held(loose);
        held.then = [&] { status = startAgain(); };
        started_ = false;
        Beside exiting([] { QVGfxExit(); });
        ASSERT_FALSE(exiting.endedFirst) << "the exit did not wait for the step";
        held.release();
    }
    EXPECT_EQ(status, 9);
    EXPECT_EQ(QVgetGfxObject(), nullptr);
    delete loose;
}

// A call of the flat interface, or a forwarder, on another thread while
// QVGfxExit takes the handles' objects, the window manager, the fonts and
// the memory manager away: it finds its object whole, or gone (refused as
// after the exit), never one deleted after it looked. Tried at each take of
// the graphics semaphore within the exit.
TEST_F(ThreadsTest, ACallBesideTheExitNeverUsesWhatTheExitDeleted) {
    struct Case {
        const char* name;
        std::function<int(QVAPIDrawData*, QVAPIFont*)> call;
        int refused;
    };
    const Case cases[] = {
        {"QVAPIfillRectangle", [](QVAPIDrawData* d, QVAPIFont*) { return QVAPIfillRectangle(d, 0, 0, 8, 8, 0xFFFFFFFF); },
         9},
        {"QVAPIgetStringWidth", [](QVAPIDrawData*, QVAPIFont* f) { return QVAPIgetStringWidth(f, "abc"); }, 0},
        {"QVupdateOsd", [](QVAPIDrawData*, QVAPIFont*) { return QVupdateOsd(); }, 9},
        {"QVmalloc", [](QVAPIDrawData*, QVAPIFont*) { return (int)QVmalloc(64, QV_MEM_SWAPPABLE, "late"); }, 0},
        {"QVloadFont", [](QVAPIDrawData*, QVAPIFont*) { return QVloadFont("dejavusans.ttf"); }, 9},
        {"QVchangeResolution", [](QVAPIDrawData*, QVAPIFont*) { return QVchangeResolution(640, 480, 32); }, 9},
        {"QVshowMem", [](QVAPIDrawData*, QVAPIFont*) { return QVshowMem(), 0; }, 0},
    };
    for (Case const& c : cases) {
        for (unsigned n = 1;; n++) {
            QVAPIDrawData* data = nullptr;
            QVAPIFont* font = nullptr;
            ASSERT_EQ(QVAPIcreateDrawData(&data, 10, 10, 40, 40, 0), 6);
            ASSERT_EQ(QVAPIcreateFont(nullptr, 1, 0, 16, &font), 6);
            int result = -1;
            std::unique_ptr<Beside> other;
            bool fired = atSemTake(n, [&] { exit(); },
                                   [&] { other.reset(new Beside([&] { result = c.call(data, font); })); });
            other.reset();
            if (fired) {
                EXPECT_EQ(result, c.refused) << c.name << " at the exit's semaphore take " << n;
            }
            QVAPIdestroyDrawData(data);
            QVAPIdestroyFont(font);
            ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
            if (!fired) break;
        }
    }
}

// A window made while a resolution change on another thread sets fewer bytes
// a pixel: its buffer is made at the new pixel size and the window knows
// it, so after the change back a fill never runs past the buffer into the
// next block of chip memory.
TEST_F(ThreadsTest, AWindowMadeBesideAResolutionChangeKnowsItsPixelSize) {
    QVsetGfxLockTakeHook([](void*) { QVchangeResolution(320, 256, 16); }, nullptr, 1);
    std::unique_ptr<QVWindow> made(new QVWindow("made beside the change", 0, 0, 16, 16, 0, 0));
    QVsetGfxLockTakeHook(nullptr, nullptr, 0);
    ASSERT_EQ(BYTES_PER_PIXEL, 2) << "the change ran as the window was made";
    QVWindow next("next", 0, 0, 16, 16, 0, 0);
    const unsigned bytes = 16 * 16 * 2;
    ASSERT_EQ(QVgetRua(next.getMemKey()), QVgetRua(made->getMemKey()) + bytes) << "the next block follows";
    QVputRua(next.getMemKey());
    QVputRua(made->getMemKey());
    ASSERT_EQ(QVchangeResolution(320, 256, 32), 6);
    made->setColor(0xFFFF0000);
    made->fillRectangle(0, 0, 16, 16, 0);
    const unsigned char* after = static_cast<const unsigned char*>(QVlockRua(next.getMemKey()));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::count(after, after + bytes, 0), (long)bytes) << "bytes of the next block overwritten";
    QVunlockRua(next.getMemKey());
}

// An item of a child deletes the container that draws it, or the container
// that holds that one, while the container works under its own lock: as it
// starts to play (on the application's thread), at a switch to the next
// child and at the hand-over that follows (inside a step of the child, on
// the application's thread or the timer's). The deletion completes and the
// work ends without touching what was deleted.
struct DeleterCase {
    const char* name;
    bool outer;     // the container holding the child's container
    bool atSwitch;  // at the switch to the next child, else as the container starts
    bool onTimer;   // the child's step through the timer's callback
};

class DeleteFromAnItem : public TickerTest, public ::testing::WithParamInterface<DeleterCase> {};

// A container that children can be made in.
struct Container : QVTickerContainer {
    explicit Container(QVWindow* parent) : QVTickerContainer(parent, placed(0, 0, 40, 20), QV_DIRECTION_LEFT, 40) {}
    QVWindow* window() { return this; }
};

TEST_P(DeleteFromAnItem, CompletesAndTheWorkEnds) {
    DeleterCase const& c = GetParam();
    Container* outer = c.outer ? new Container(box) : nullptr;
    Container* inner = new Container(outer ? outer->window() : box);
    Container* victim = outer ? outer : inner;
    Container* played = victim;
    bool ran = false;
    Calls deleter;
    deleter.fn = [&] {
        std::function<void()> once;
        once.swap(deleter.fn);
        delete victim;
        ran = true;
    };
    Calls waiting;  // the deleter, armed once the first child plays
    Probe* first = new Probe(inner->window(), 20, QV_DIRECTION_LEFT, 40);
    first->setItem(0, c.atSwitch ? (QVICustomTickerItem*)items[0].get() : &deleter);
    Probe* second = new Probe(inner->window(), 20, QV_DIRECTION_LEFT, 40);
    second->setItem(0, &waiting);
    ASSERT_EQ(inner->setItem(0, first), 6);
    ASSERT_EQ(inner->setItem(1, second), 6);
    if (outer) {
        ASSERT_EQ(outer->setItem(0, inner), 6);
        // Handed over, it would start at the slot before 0: the second.
        inner->setCurrNum(1);
    }
    played->setVisible(1);
    if (!c.atSwitch) {
        mustEnd([&] { played->setPlay(); }, c.name);

        EXPECT_TRUE(ran) << "the item did not run";
        return;
    }
    played->setPlay();
    ASSERT_EQ(first->isStop(), 0) << "the first child does not play";
    waiting.fn = [&] { deleter.fn ? deleter.fn() : void(); };
    // A single item: the child's next step ends its cycle and switches.
    mustEnd(
        [&] {
            if (c.onTimer)
                QVTicker::drawTickWrapper(40, first);
            else
                first->drawTickOnce();
        },
        c.name);
    EXPECT_TRUE(ran) << "the item did not run";
}

INSTANTIATE_TEST_SUITE_P(
    Deleters, DeleteFromAnItem,
    ::testing::Values(DeleterCase{"TheContainerAsItStarts", false, false, false},
                      DeleterCase{"TheOuterContainerAsItStarts", true, false, false},
                      DeleterCase{"TheContainerAtASwitch", false, true, false},
                      DeleterCase{"TheOuterContainerAtASwitch", true, true, false},
                      DeleterCase{"TheContainerAtASwitchOnTheTimer", false, true, true},
                      DeleterCase{"TheOuterContainerAtASwitchOnTheTimer", true, true, true}),
    [](::testing::TestParamInfo<DeleterCase> const& info) { return std::string(info.param.name); });

// The application deletes a container on another thread while the
// container holding it starts it playing: the flip of the child it shows
// (the application's code, run holding no lock) lets the deletion in. The
// deletion waits for that work, which touches nothing of it afterwards.
TEST_F(TickerTest, AContainerDeletedOnAnotherThreadWhileItsHolderStartsIt) {
    Container* outer = new Container(box);
    Container* inner = new Container(box);
    Probe* x = new Probe(box, 20, QV_DIRECTION_LEFT, 40);
    x->setItem(0, items[0].get());
    x->setItem(1, items[1].get());
    ASSERT_EQ(inner->setItem(0, x), 6);
    ASSERT_EQ(outer->setItem(0, inner), 6);
    outer->setVisible(1);
    std::unique_ptr<Beside> deleting;
    x->flipAt = 1;
    x->onFlip = [&] { deleting.reset(new Beside([&] { delete inner; })); };
    mustEnd([&] { outer->setPlay(); }, "the play");
    ASSERT_TRUE(deleting) << "the child's flip did not run";
    EXPECT_FALSE(deleting->endedFirst) << "the deletion did not wait for the work in the container";
    deleting.reset();
    delete outer;
    delete x;
}

// A child's runner, ahead of its container's, has another thread delete
// the container and waits for that: the step calls into the container only
// once that runner is done, so the deletion does not wait for the step.
TEST_F(TickerTest, ARunnerHasTheContainerDeletedOnAnotherThreadAndWaits) {
    QVTickerContainer* container = new QVTickerContainer(box, placed(20, 20, 16, 10), QV_DIRECTION_LEFT, 40);
    Probe* x = new Probe(box, 10, QV_DIRECTION_LEFT);
    Probe* y = new Probe(box, 10, QV_DIRECTION_LEFT);
    x->setItem(0, items[0].get());
    x->setItem(1, items[1].get());
    y->setItem(0, items[2].get());
    struct Elsewhere : QVIRunnerAfterTick {
        std::function<void()> fn;
        void runAfterTick(QVTicker*) override {
            std::function<void()> once;
            once.swap(fn);
            if (once) std::thread(once).join();
        }
    } elsewhere;
    ASSERT_EQ(x->setIRunnerAfterTick(&elsewhere), 6) << "before the container's runner";
    ASSERT_EQ(container->setItem(0, x), 6);
    ASSERT_EQ(container->setItem(1, y), 6);
    container->setVisible(1);
    container->setPlay();
    ASSERT_EQ(x->isStop(), 0) << "the child does not play";
    elsewhere.fn = [&] { delete container; };
    mustEnd([&] { x->drawTickOnce(); }, "the step");
    EXPECT_FALSE(elsewhere.fn) << "the runner did not run";
    delete x;
    delete y;
}

// An item drawn as a container starts to play (on the application's
// thread, inside the container's work) has the timer step its ticker and
// then deletes that ticker, which waits for the step. The step's switch
// needs the container, whose work is under way on the item's thread: the
// item holds no lock of the library, so the step ends and the deletion too.
TEST_F(TickerTest, AnItemDeletesItsTickerWhileTheTimerStepsItForTheContainer) {
    QVTickerContainer* container = new QVTickerContainer(box, placed(20, 20, 16, 10), QV_DIRECTION_LEFT, 40);
    Probe* x = new Probe(box, 10, QV_DIRECTION_LEFT);
    Probe* y = new Probe(box, 10, QV_DIRECTION_LEFT);
    Calls item;
    x->setItem(0, &item);
    y->setItem(0, items[1].get());
    ASSERT_EQ(container->setItem(0, x), 6);
    ASSERT_EQ(container->setItem(1, y), 6);
    container->setVisible(1);
    bool ran = false;
    std::function<void()> once = [&] {
        std::atomic<bool> waits{false}, stepped{false};
        QVsetGfxLockWaitHook([](void* w) { static_cast<std::atomic<bool>*>(w)->store(true); }, &waits, 1);
        std::thread timer([&] {
            QVTicker::drawTickWrapper(40, x);
            stepped = true;
        });
        while (!waits && !stepped) std::this_thread::yield();
        QVsetGfxLockWaitHook(nullptr, nullptr, 0);
        delete x;
        ran = true;
        timer.join();
    };
    item.fn = [&] {
        std::function<void()> now;
        now.swap(once);
        if (now) now();
    };
    mustEnd([&] { container->setPlay(); }, "the play");
    EXPECT_TRUE(ran) << "the item did not run";
    delete container;
    delete y;
}

}  // namespace
