// Check boxes drawn from the pictures of the "QVCheckbox" section, which is
// read once per process.
#include "QVCheckbox.h"
#include "widget_fixture.h"

using namespace wintest;
using namespace widgettest;

namespace {

// The pictures are written in these colours, and the stretched result is checked with near.
const uint32_t kNoCheck = 0xFF00C0C0, kCheck = 0xFF00A000, kFocus = 0xFF2040F0;

class Box : public QVCheckbox {
public:
    using QVCheckbox::QVCheckbox;
    std::vector<uint32_t> pixels() { return windowPixels(this); }
};

std::string section()
{
    // Dead names a file that does not exist, so that state falls back to its colour, white.
    // DeadCheck names an existing file that does not decode, so nothing is drawn and the pixels
    // stay 0.
    return "[QVCheckbox]\nFocus=" + writePicture("focus.bmp", 4, 4, kFocus & 0xFFFFFF) +
           "\nCheck=" + writePicture("check.bmp", 4, 4, kCheck & 0xFFFFFF) +
           "\nNoCheck=" + writePicture("nocheck.bmp", 3, 5, kNoCheck & 0xFFFFFF) +
           // No such file: the colour. A file that is no picture: nothing.
           "\nDead=/tmp/widgets/none.bmp\nDeadCheck=/tmp/widgets/broken.bmp\n";
}

class CheckboxPictureTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // This is written before startWidgets, so the section's DeadCheck entry names a file that
        // exists.
        gfxtest::writeFile("/tmp/widgets/broken.bmp", "BM not a picture");
        ASSERT_NO_FATAL_FAILURE(startWidgets(section()));
        win = new QVWindow("boxes", 10, 10, 100, 100, 1, 0);
        win->setVisible(1);
    }
    // Each call makes a new 12 by 12 box at the same spot, giving 144 pixels, and draws it in the
    // given state.
    Box* box(uint8_t usable, uint8_t checked, uint8_t focused)
    {
        QVRectangle r = {10, 10, 12, 12};
        Box* b = new Box(win, &r);
        b->setVisible(1);
        b->setUsable(usable);
        b->setChecked(checked);
        b->setFocused(focused);
        b->draw();
        return b;
    }
    QVWindow* win = nullptr;
};

bool allNear(const std::vector<uint32_t>& px, uint32_t colour)
{
    for (uint32_t p : px)
        if (!near(p, colour))
            return false;
    return !px.empty();
}

TEST_F(CheckboxPictureTest, EachStateShowsItsPictureStretchedOverTheBox)
{
    struct {
        const char* name;
        uint8_t usable, checked, focused;
        uint32_t want;
    } cases[] = {
        {"unchecked", 1, 0, 0, kNoCheck},  {"checked", 1, 1, 0, kCheck},
        {"focused", 1, 0, 1, kFocus},      {"deadWithoutItsFile", 0, 0, 0, 0xFFFFFFFF},
        {"deadCheckedUndecodable", 0, 1, 0, 0},
    };
    for (auto const& c : cases) {
        std::vector<uint32_t> px = box(c.usable, c.checked, c.focused)->pixels();
        ASSERT_EQ(px.size(), 144u) << c.name;
        EXPECT_TRUE(allNear(px, c.want)) << c.name << ": " << hex(px[0]) << " " << hex(px[143]) << ", want "
                                         << hex(c.want);
    }
}

TEST_F(CheckboxPictureTest, TheSectionIsReadOncePerProcess)
{
    Box* first = box(1, 0, 0);
    EXPECT_TRUE(allNear(first->pixels(), kNoCheck));
    // Without the section a new box would be red: it still shows the
    // picture named when the first box was made.
    gfxtest::writeFile(CONF, "[Option]\nSERVER_MEMORY_SIZE=13631488\n[Font]\nDIRECTORY=/tmp/fonts\n"
                             "DEFAULT=NanumGothic.TTF\n");
    Box* second = box(1, 0, 0);
    EXPECT_EQ(second->init(), 1);
    EXPECT_TRUE(allNear(second->pixels(), kNoCheck)) << hex(second->pixels()[0]);
}

} // namespace
