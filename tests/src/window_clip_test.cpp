// The two clipping rules every drawing operation uses.
#include <gtest/gtest.h>

#include "QVWindow.h"

namespace {

// One row of a table: the rectangle, the bound it is clipped against, the status the call must
// give (6 when some part is left, 9 when refused) and what the rectangle must hold afterwards.
struct ClipCase {
    const char* what;
    QVRectangle r;
    QVRectangle bound;
    int status;
    QVRectangle expect;
};

// Compares the fields one by one, so that a failing case can print the rectangle it got.
bool same(QVRectangle const& a, QVRectangle const& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string show(QVRectangle const& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
           ", " + std::to_string(r.h) + "}";
}

// calcAbsRectForDraw cuts the rectangle to the bound in the same coordinates, the bound's offset
// included: {0, 0, 50, 50} in {20, 30, 100, 100} keeps x 20 to 50 and y 30 to 50, giving {20, 30,
// 30, 20}. An empty rectangle or bound is left as it was; one that only touches or misses the
// bound is zeroed.
TEST(WindowClip, AbsoluteIntersectsWithBound) {
    const ClipCase cases[] = {
        {"inside stays", {10, 10, 20, 20}, {0, 0, 100, 100}, 6, {10, 10, 20, 20}},
        {"left and top cut", {-10, -5, 30, 20}, {0, 0, 100, 100}, 6, {0, 0, 20, 15}},
        {"right and bottom cut", {90, 95, 30, 20}, {0, 0, 100, 100}, 6, {90, 95, 10, 5}},
        {"bound with offset", {0, 0, 50, 50}, {20, 30, 100, 100}, 6, {20, 30, 30, 20}},
        {"larger than bound", {-50, -50, 500, 500}, {5, 6, 7, 8}, 6, {5, 6, 7, 8}},
        {"zero width unchanged", {0, 0, 0, 10}, {0, 0, 100, 100}, 9, {0, 0, 0, 10}},
        {"zero height unchanged", {3, 4, 10, 0}, {0, 0, 100, 100}, 9, {3, 4, 10, 0}},
        {"empty bound unchanged", {3, 4, 10, 10}, {0, 0, 0, 100}, 9, {3, 4, 10, 10}},
        {"touching right edge zeroed", {100, 0, 10, 10}, {0, 0, 100, 100}, 9, {0, 0, 0, 0}},
        {"touching left edge zeroed", {-10, 0, 10, 10}, {0, 0, 100, 100}, 9, {0, 0, 0, 0}},
        {"below zeroed", {0, 100, 10, 10}, {0, 0, 100, 100}, 9, {0, 0, 0, 0}},
        {"above zeroed", {0, -10, 10, 10}, {0, 0, 100, 100}, 9, {0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        // A fresh copy for each case, because the call writes the clipped result back through the
        // pointer.
        QVRectangle r = c.r;
        EXPECT_EQ(QVWindow::calcAbsRectForDraw(&r, &c.bound), c.status) << c.what;
        EXPECT_TRUE(same(r, c.expect)) << c.what << ": got " << show(r);
    }
}

// calcRelRectForDraw clips against {0, 0, w, h}: {-10, -10, 20, 20} in a 100 by 100 window keeps 0
// to 10 on each axis, and a rectangle ending exactly at 0 is zeroed like one that ends before it.
TEST(WindowClip, RelativeClipsToWindowSize) {
    // Only the window's size counts: its position is ignored.
    const ClipCase cases[] = {
        {"partly left and above", {-10, -10, 20, 20}, {500, 500, 100, 100}, 6, {0, 0, 10, 10}},
        {"ends left of window", {-30, 5, 20, 5}, {0, 0, 100, 100}, 9, {0, 0, 0, 0}},
        {"ends exactly at left edge", {-20, 5, 20, 5}, {0, 0, 100, 100}, 9, {0, 0, 0, 0}},
        {"past right and bottom", {90, 90, 50, 50}, {0, 0, 100, 100}, 6, {90, 90, 10, 10}},
        {"starts at right edge", {100, 0, 5, 5}, {0, 0, 100, 100}, 9, {0, 0, 0, 0}},
        {"starts at bottom edge", {0, 100, 5, 5}, {0, 0, 100, 100}, 9, {0, 0, 0, 0}},
        {"whole window", {0, 0, 100, 100}, {0, 0, 100, 100}, 6, {0, 0, 100, 100}},
        {"covers window", {-5, -5, 200, 200}, {0, 0, 100, 50}, 6, {0, 0, 100, 50}},
        {"empty rect unchanged", {1, 2, 0, 4}, {0, 0, 100, 100}, 9, {1, 2, 0, 4}},
        {"empty window leaves rect", {1, 2, 3, 4}, {0, 0, 100, 0}, 9, {1, 2, 3, 4}},
    };
    for (auto const& c : cases) {
        QVRectangle r = c.r;
        EXPECT_EQ(QVWindow::calcRelRectForDraw(&r, &c.bound), c.status) << c.what;
        EXPECT_TRUE(same(r, c.expect)) << c.what << ": got " << show(r);
    }
}

}  // namespace
