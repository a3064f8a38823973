// Components: child windows placed in a container, composed with it.
#include <functional>

#include "QVComponent.h"
#include "window_fixture.h"

using namespace wintest;

namespace {

const uint32_t kRed = 0xFFFF0000;
const uint32_t kGreen = 0xFF00FF00;
const uint32_t kBlue = 0xFF0000FF;

// Paints one more pixel of its colour in its top row at each draw, so that a
// test sees how often it ran and whether the buffer was cleared in between.
class Dots : public QVComponent {
public:
    // Hands the container, rectangle and coordinate flag to QVComponent unchanged; deaths, when
    // given, is a counter owned by the test.
    Dots(QVWindow* container, QVRectangle const* rect, unsigned char abs, uint32_t colour,
         int* deaths = nullptr)
        : QVComponent(container, rect, abs), colour_(colour), deaths_(deaths) {}
    // Counting deletions lets a test tell a component deleted once from one never deleted or
    // deleted twice, since each destructor run adds exactly one.
    ~Dots() override {
        if (deaths_) ++*deaths_;
    }

    // The dot goes at x = draws, which then grows, so after n draws without a clear the first n
    // pixels of row 0 carry the colour.
    int draw() override {
        setColor(colour_);
        fillRectangle(draws++, 0, 1, 1, 0);
        return 6;
    }
    int setData(void* d) override {
        data_ = d;
        return 6;
    }
    void* getData() override { return data_; }

    // These helpers only expose protected members to the tests; key reports the buffer's memory
    // key, which the tests take as 0 while no buffer exists.
    void paint(uint32_t argb) { clearAll(argb); }
    std::vector<uint32_t> pixels() { return windowPixels(this); }
    unsigned long width() { return getWidth(); }
    unsigned long key() { return getMemKey(); }
    // Returns the component as a plain window so it can be passed as another component's
    // container, which is how the nesting test builds two levels.
    QVWindow* asContainer() { return this; }

    int draws = 0;

private:
    uint32_t colour_;
    int* deaths_;
    void* data_ = nullptr;
};

// After start, the background is set black and a shown 80 x 60 window at (100, 100) filled blue
// becomes the container most tests use.
class ComponentTest : public GfxTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        QVsetBgColor(0xFF000000);
        box = new QVWindow("box", 100, 100, 80, 60, 1, 0);
        box->clearAll(kBlue);
        box->setVisible(1);
    }
    QVWindow* box = nullptr;
};

// The 10 x 4 rectangle gives a buffer of 40 pixels once shown; before that the component holds no
// buffer and its relative rectangle reads as zero wide.
TEST_F(ComponentTest, ShowingGivesAClearedBufferAndDrawsEachTime) {
    QVRectangle r = {5, 6, 10, 4};
    Dots* dots = new Dots(box, &r, 0, kRed);
    EXPECT_EQ(dots->key(), 0u) << "a hidden component has no buffer";
    EXPECT_EQ(dots->getCurRect(0).w, 0u);
    box->setChangedForWm(0);

    dots->setVisible(1);
    EXPECT_EQ(dots->draws, 1);
    EXPECT_EQ(box->getChanged(), 1) << "showing marks the container";
    std::vector<uint32_t> px = dots->pixels();
    ASSERT_EQ(px.size(), 40u);
    EXPECT_EQ(px[0], kRed);
    // Every pixel but the first dot is 0, so the first draw happens on a freshly cleared buffer.
    for (size_t i = 1; i < px.size(); i++) ASSERT_EQ(px[i], 0u) << i;

    box->setChangedForWm(0);
    // A second show with visibility already on draws a dot at x = 1 but keeps the first one, so
    // px[0] and px[1] are both red.
    dots->setVisible(1);
    EXPECT_EQ(dots->draws, 2) << "showing again draws again";
    EXPECT_EQ(box->getChanged(), 0) << "the same visibility does not mark the container";
    px = dots->pixels();
    EXPECT_EQ(px[0], kRed) << "and does not clear";
    EXPECT_EQ(px[1], kRed);

    dots->setVisible(0);
    EXPECT_EQ(box->getChanged(), 1);
    EXPECT_EQ(dots->key(), 0u) << "hiding frees the buffer";
    EXPECT_EQ(dots->getCurRect(0).w, 0u);
    QVRectangle kept = {5, 6, 10, 4};
    dots->setVisible(1);
    QVRectangle cur = dots->getCurRect(0);
    EXPECT_EQ(cur.x, kept.x);
    EXPECT_EQ(cur.w, kept.w) << "the rectangle survives hiding";
}

// Positions add up level by level: the window at (100, 100), mid at (5, 5) inside it and inner at
// (10, 20) inside mid put inner on screen at 100 + 5 + 10 = 115 and 100 + 5 + 20 = 125.
TEST_F(ComponentTest, NestedTwoDeepGivesScreenPositionsAndComposes) {
    QVWindow* win = new QVWindow("outer", 100, 100, 100, 100, 1, 0);
    QVRectangle ra = {5, 5, 40, 40}, rb = {10, 20, 8, 8};
    Dots* mid = new Dots(win, &ra, 0, kRed);
    Dots* inner = new Dots(mid->asContainer(), &rb, 0, kGreen);
    QVRectangle abs = inner->getCurRect(1);
    EXPECT_EQ(abs.x, 115);
    EXPECT_EQ(abs.y, 125);
    QVRectangle rel = inner->getCurRect(0);
    EXPECT_EQ(rel.x, 10);
    EXPECT_EQ(rel.y, 20);

    // The same place given in screen coordinates.
    QVRectangle screen = {115, 125, 8, 8};
    // With the flag set the rectangle is read as screen coordinates and turned back into relative
    // ones: 115 - 100 - 5 = 10 and 125 - 100 - 5 = 20, the same as inner.
    Dots* twin = new Dots(mid->asContainer(), &screen, 1, kGreen);
    EXPECT_EQ(twin->getCurRect(0).x, 10);
    EXPECT_EQ(twin->getCurRect(0).y, 20);

    // Components are shown and painted before the window is cleared and shown, so the single OSD
    // update has to compose all three buffers.
    mid->setVisible(1);
    mid->paint(kRed);
    inner->setVisible(1);
    inner->paint(kGreen);
    win->clearAll(kBlue);
    win->setVisible(1);
    QVupdateOsd();
    // Expected edges: mid covers x and y 105 to 144, inner covers 115 to 122 by 125 to 132, so 104
    // and 145 are window and 123 and 133 are mid again.
    EXPECT_EQ(osdPixel(104, 104), kBlue) << "window";
    EXPECT_EQ(osdPixel(105, 105), kRed) << "first level";
    EXPECT_EQ(osdPixel(114, 124), kRed);
    EXPECT_EQ(osdPixel(115, 125), kGreen) << "second level";
    EXPECT_EQ(osdPixel(122, 132), kGreen);
    EXPECT_EQ(osdPixel(123, 133), kRed);
    EXPECT_EQ(osdPixel(145, 145), kBlue);
}

// The box sits at (100, 100), so screen (110, 120) is stored as (10, 20) relative, and the width
// reads 50 after showing.
TEST_F(ComponentTest, AbsoluteConstructionIsRelativeToTheContainer) {
    QVRectangle r = {110, 120, 50, 20};
    Dots* dots = new Dots(box, &r, 1, kRed);
    QVRectangle cur = dots->getCurRect(0);
    EXPECT_EQ(cur.x, 10);
    EXPECT_EQ(cur.y, 20);
    dots->setVisible(1);
    EXPECT_EQ(dots->getCurRect(0).w, 50u);
    EXPECT_EQ(dots->getCurRect(1).x, 110);
}

// The component at (20, 10) in the box covers screen 120 to 129 by 110 to 119; the first update
// puts the blue box on screen, so a flip reaching past the component would show red at (119, 110).
TEST_F(ComponentTest, FlipShowsTheWholeComponentWhateverTheFlag) {
    for (unsigned char abs : {0, 1}) {
        QVRectangle r = {20, 10, 10, 10};
        Dots* dots = new Dots(box, &r, 0, kRed);
        dots->setVisible(1);
        dots->paint(kGreen);
        QVupdateOsd();
        box->clearAll(kRed);  // pixels of the container that only a flip of it would show
        dots->paint(kGreen);
        EXPECT_EQ(dots->flip(nullptr, abs), 6);
        EXPECT_EQ(osdPixel(120, 110), kGreen) << "abs " << (int)abs;
        EXPECT_EQ(osdPixel(129, 119), kGreen) << "abs " << (int)abs;
        EXPECT_EQ(osdPixel(119, 110), kBlue) << "abs " << (int)abs << ": container outside the flip";
        box->removeComponent(dots);
        box->clearAll(kBlue);
        QVupdateOsd();
    }
}

// No full update runs here, so screen pixels a flip does not cover stay 0; the first part is
// screen 120 to 124 by 110 to 114, the second, with flag 1, is given in screen coordinates.
TEST_F(ComponentTest, FlipOfARectangleInComponentCoordinates) {
    QVRectangle r = {20, 10, 10, 10};
    Dots* dots = new Dots(box, &r, 0, kRed);
    dots->setVisible(1);
    dots->paint(kGreen);
    QVRectangle part = {0, 0, 5, 5};
    dots->flip(&part, 0);
    EXPECT_EQ(osdPixel(120, 110), kGreen);
    EXPECT_EQ(osdPixel(125, 115), 0u) << "outside the flipped part";
    QVRectangle screenPart = {125, 115, 2, 2};
    dots->flip(&screenPart, 1);
    EXPECT_EQ(osdPixel(125, 115), kGreen);
}

// dots covers box pixels 10 to 29 by 10 to 19; sticking starts at (70, 50), and only its part
// inside the box, 70 to 79 by 50 to 59, can be left behind.
TEST_F(ComponentTest, DeletedVisibleComponentLeavesItsPixelsInTheContainer) {
    QVRectangle r = {10, 10, 20, 10};
    Dots* dots = new Dots(box, &r, 0, kRed);
    dots->setVisible(1);
    dots->paint(kGreen);
    QVRectangle sticking = {70, 50, 20, 20};  // partly outside the 80 x 60 box
    Dots* out = new Dots(box, &sticking, 0, kRed);
    out->setVisible(1);
    out->paint(kRed);
    box->setChangedForWm(0);
    delete dots;
    EXPECT_EQ(box->getChanged(), 1);
    delete out;
    EXPECT_EQ(windowPixel(box, 10, 10), kGreen);
    EXPECT_EQ(windowPixel(box, 29, 19), kGreen);
    EXPECT_EQ(windowPixel(box, 30, 19), kBlue);
    EXPECT_EQ(windowPixel(box, 79, 59), kRed) << "the inside part of a component sticking out";
    EXPECT_EQ(windowPixel(box, 69, 59), kBlue);

    QVRectangle hidden = {0, 0, 5, 5};
    Dots* quiet = new Dots(box, &hidden, 0, kRed);
    delete quiet;  // never shown: nothing to leave
    EXPECT_EQ(windowPixel(box, 0, 0), kBlue);
}

// loose is at (200, 150); its shown component at (10, 5) covers screen 210 to 229 by 155 to 164,
// the hidden one would cover 240 to 249 by 170 to 179.
TEST_F(ComponentTest, WindowWithoutManagerFlipsItsComponentsWithIt) {
    QVWindow loose("loose", 200, 150, 60, 40, 0, 0);
    loose.clearAll(kBlue);
    QVRectangle r = {10, 5, 20, 10};
    Dots* dots = new Dots(&loose, &r, 0, kRed);
    dots->setVisible(1);
    dots->paint(0x80FF0000);
    QVRectangle hiddenRect = {40, 20, 10, 10};
    Dots* hidden = new Dots(&loose, &hiddenRect, 0, kGreen);
    loose.setVisible(1);
    // Flipping the component alone blends its half-transparent red over the container's blue at
    // its own place, yet leaves (205, 152), inside loose but outside the component, at 0.
    EXPECT_EQ(dots->flip(nullptr, 0), 6);
    EXPECT_EQ(osdPixel(205, 152), 0u) << "a component's flip shows only its own place";
    EXPECT_TRUE(near(osdPixel(210, 155), over(0x80FF0000, kBlue))) << hex(osdPixel(210, 155));
    loose.flip(nullptr, 0);
    EXPECT_EQ(osdPixel(205, 152), kBlue);
    EXPECT_TRUE(near(osdPixel(229, 164), over(0x80FF0000, kBlue))) << hex(osdPixel(229, 164));
    EXPECT_EQ(osdPixel(230, 164), kBlue);
    EXPECT_EQ(osdPixel(245, 175), kBlue) << "a hidden component is not copied";
    (void)hidden;
}

// Without a container, absolute and relative coordinates agree: (10, 20) given with flag 1 reads
// back unchanged, and (3, 4) set with flag 1 reads back as relative x 3.
TEST_F(ComponentTest, ComponentWithoutContainerNeverReadsOne) {
    QVRectangle r = {10, 20, 30, 40};
    Dots* lone = new Dots(nullptr, &r, 1, kRed);
    QVRectangle cur = lone->getCurRect(1);
    EXPECT_EQ(cur.x, 10);
    EXPECT_EQ(cur.y, 20);
    QVRectangle moved = {3, 4, 5, 6};
    EXPECT_EQ(lone->setRectangle(&moved, 1), 6);
    EXPECT_EQ(lone->getCurRect(0).x, 3);
    lone->setVisible(1);
    EXPECT_EQ(lone->draws, 1);
    EXPECT_EQ(lone->flip(nullptr, 0), 6);
    EXPECT_EQ(lone->flip(&moved, 1), 6);
    EXPECT_EQ(lone->getContainer(), nullptr);
    delete lone;
}

TEST_F(ComponentTest, ContainerDeletesItsComponents) {
    QVWindow* win = new QVWindow("parent", 0, 0, 50, 50, 0, 0);
    QVRectangle r = {1, 1, 5, 5};
    Dots* a = new Dots(win, &r, 0, kRed);
    Dots* b = new Dots(win, &r, 0, kGreen);
    a->setVisible(1);
    b->setVisible(1);
    win->setVisible(1);
    delete win;  // ASan reports a leak or a double free if this goes wrong

    QVWindow* keep = new QVWindow("keeper", 0, 0, 50, 50, 0, 0);
    Dots* c = new Dots(keep, &r, 0, kRed);
    // Taking out all components returns 6 and clears each one's container, so c becomes the test's
    // to delete at the end.
    EXPECT_EQ(keep->takeOutAllComponent(), 6);
    EXPECT_EQ(c->getContainer(), nullptr) << "taken out, the component no longer names its container";
    // Each case calls takeOutComponent with null: an empty list and a list holding one component
    // log different lines, yet both return 6.
    struct LogCase {
        const char* what;
        bool withComponent;
        const char* line;
    } const logCases[] = {
        {"no component list", false, "LIBQVGFX : Window don't have window\n"},
        {"no component", true, "LIBQVGFX : Invalid window\n"},
    };
    for (auto const& lc : logCases) {
        QVRectangle small = {0, 0, 2, 2};
        Dots* held = lc.withComponent ? new Dots(keep, &small, 0, kRed) : nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(keep->takeOutComponent((QVComponent*)nullptr), 6) << lc.what;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(lc.line), std::string::npos) << lc.what << ": " << log;
        keep->removeAllComponent();
        (void)held;
    }
    delete keep;
    // c was taken out earlier, so deleting keep leaves it and the test deletes it here.
    c->setContainer(nullptr);
    delete c;
}

// A component is listed by one container at most, once, and names only the
// window that lists it: however it is taken in and out, it is deleted once
// and never reaches a container that is gone.
TEST_F(ComponentTest, ComponentBelongsToOneContainerOnce) {
    QVRectangle r = {1, 1, 5, 5};
    struct Case {
        const char* what;
        // Builds the case from a container and its component; returns the
        // window the component is left in (deleted last), or none.
        std::function<QVWindow*(QVWindow* first, Dots* c)> step;
        int deathsWithFirst;  // when the first container goes
    } const cases[] = {
        {"taken in twice by its own container",
         [](QVWindow* first, Dots* c) {
             // Taking in a component it already lists must not list it twice, so deleting the
             // first container still deletes it once.
             EXPECT_EQ(first->takeInComponent(c), 6);
             return (QVWindow*)nullptr;
         },
         1},
        {"taken out of all, the container deleted first",
         [](QVWindow* first, Dots* c) {
             // Emptied of its list, the first container no longer owns dots, so its deletion
             // counts no death and the loop deletes dots itself.
             EXPECT_EQ(first->takeOutAllComponent(), 6);
             EXPECT_EQ(c->getContainer(), nullptr);
             return (QVWindow*)nullptr;
         },
         0},
        {"taken out, the container deleted first",
         [](QVWindow* first, Dots* c) {
             EXPECT_EQ(first->takeOutComponent(c), 6);
             EXPECT_EQ(c->getContainer(), nullptr);
             return (QVWindow*)nullptr;
         },
         0},
        {"moved to a second window",
         [](QVWindow*, Dots* c) {
             // Taking in a component held elsewhere moves it: its container becomes second, first
             // no longer deletes it, and deleting second does.
             QVWindow* second = new QVWindow("second", 0, 0, 30, 30, 0, 0);
             EXPECT_EQ(second->takeInComponent(c), 6);
             EXPECT_EQ(c->getContainer(), second);
             return second;
         },
         0},
    };
    for (auto const& c : cases) {
        int deaths = 0;
        QVWindow* first = new QVWindow("first", 0, 0, 30, 30, 0, 0);
        Dots* dots = new Dots(first, &r, 0, kRed, &deaths);
        dots->setVisible(1);
        QVWindow* left = c.step(first, dots);
        delete first;
        EXPECT_EQ(deaths, c.deathsWithFirst) << c.what;
        // The window left holding dots deletes it; with none and no death yet, dots is deleted
        // directly, so every case ends with exactly one deletion.
        if (left)
            delete left;
        else if (deaths == 0)
            delete dots;
        EXPECT_EQ(deaths, 1) << c.what;
    }
}

}  // namespace
