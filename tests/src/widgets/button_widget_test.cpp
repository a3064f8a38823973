// Check boxes without pictures, text buttons and image buttons: what they
// leave in their pixels, read back.
#include "QVButton.h"
#include "QVCheckbox.h"
#include "QVImageButton.h"
#include "widget_fixture.h"

using namespace wintest;
using namespace widgettest;

namespace {

// These are compared exactly by allOf. kFresh is the fill the image button is expected to hold
// right after setBtnImageFile, and the background that titleInk measures against. kTitle and
// kFocusTitle are the record's two title colours.
const uint32_t kRed = 0xFFFF0000, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
const uint32_t kFresh = 0xFFFFF000, kTitle = 0xFF0000FF, kFocusTitle = 0xFF00FF00;

// Widgets keep their window side to themselves; tests read it through these.
class Box : public QVCheckbox {
public:
    using QVCheckbox::QVCheckbox;
    // Reads back what draw actually left in the box's window, not the state the widget reports.
    std::vector<uint32_t> pixels() { return windowPixels(this); }
};

class ImageButton : public QVImageButton {
public:
    using QVImageButton::QVImageButton;
    std::vector<uint32_t> pixels() { return windowPixels(this); }
    // titleInk uses width and height to lay the flat pixel vector out in rows.
    unsigned long width() { return getWidth(); }
    unsigned long height() { return getHeight(); }
    // Gives the button a known background, so that a later draw can be judged against it.
    void paint(uint32_t argb) { clearAll(argb); }
};

// An empty vector yields false, so a widget whose window gave back no pixels fails instead of
// passing with nothing checked.
bool allOf(const std::vector<uint32_t>& px, uint32_t colour)
{
    for (uint32_t p : px)
        if (p != colour)
            return false;
    return !px.empty();
}

class ButtonWidgetTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // With an empty section there are no check box pictures, so every box falls back to its
        // state colour.
        ASSERT_NO_FATAL_FAILURE(startWidgets(""));
        win = new QVWindow("widgets", 10, 10, 300, 200, 1, 0);
        win->setVisible(1);
    }
    QVWindow* win = nullptr;
};

// Without a "QVCheckbox" section every state is drawn as its colour.
struct BoxCase {
    const char* name;
    // These are passed to setUsable, setChecked and setFocused in that order. colour is what every
    // pixel must hold afterwards.
    uint8_t usable, checked, focused;
    uint32_t colour;
};

class CheckboxColourTest : public ButtonWidgetTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(CheckboxColourTest, FillsTheWholeBoxWithTheStateColour)
{
    const BoxCase& c = GetParam();
    QVRectangle r = {20, 30, 16, 12};
    Box* box = new Box(win, &r);
    box->setVisible(1);
    box->setUsable(c.usable);
    box->setChecked(c.checked);
    box->setFocused(c.focused);
    box->draw();
    std::vector<uint32_t> px = box->pixels();
    // The box is 16 by 12, so 192 pixels are expected. The ASSERT stops the test before px[0] is
    // read from a short or empty vector.
    ASSERT_EQ(px.size(), 16u * 12u);
    EXPECT_TRUE(allOf(px, c.colour)) << "first pixel " << hex(px[0]) << ", want " << hex(c.colour);
}

// The cases give the precedence. An unusable box is white whatever checked and focused are. A
// usable box that is focused is black even when unchecked, the same as a checked one.
INSTANTIATE_TEST_SUITE_P(States, CheckboxColourTest,
                         ::testing::Values(BoxCase{"unchecked", 1, 0, 0, kRed}, BoxCase{"checked", 1, 1, 0, kBlack},
                                           BoxCase{"dead", 0, 0, 0, kWhite}, BoxCase{"deadChecked", 0, 1, 0, kWhite},
                                           BoxCase{"focusedUnchecked", 1, 0, 1, kBlack},
                                           BoxCase{"deadFocused", 0, 0, 1, kWhite}),
                         gfxtest::CaseName());

TEST_F(ButtonWidgetTest, CheckboxDrawsOnlyOnChangeAndMarksItsContainer)
{
    QVRectangle r = {0, 0, 8, 8};
    Box* box = new Box(win, &r);
    // The pictures are read once, when the first box is made, so this later init only reports 1.
    EXPECT_EQ(box->init(), 1) << "the pictures were read by the first box";
    EXPECT_EQ(box->setChecked(1), 6) << "hidden: nothing drawn, still done";
    box->setChecked(0);
    box->setVisible(1);
    // The window's changed mark is cleared first, so getChanged() == 1 further down can only come
    // from the setChecked(1) that follows.
    win->setChangedForWm(0);

    chipemu_fault_clear();
    EXPECT_EQ(box->setChecked(1), 6);
    // The count is kept so that the repeated setChecked(1) can be shown to add no fill.
    uint32_t fills = chipemu_call_count("RUASetProperty", GFX_PROP_FILL);
    EXPECT_GT(fills, 0u);
    EXPECT_EQ(win->getChanged(), 1);
    EXPECT_TRUE(allOf(box->pixels(), kBlack));

    EXPECT_EQ(box->setChecked(1), 1) << "the same value returns the flag";
    EXPECT_EQ(chipemu_call_count("RUASetProperty", GFX_PROP_FILL), fills) << "and sends no second fill";
    // On unchanged values the setters return the current flag (0 and 1 here) instead of 6.
    EXPECT_EQ(box->setFocused(0), 0);
    EXPECT_EQ(box->setUsable(1), 1);
}

TEST_F(ButtonWidgetTest, CheckboxDataRecord)
{
    QVRectangle r = {0, 0, 8, 8};
    Box* box = new Box(win, &r);
    box->setVisible(1);
    // A null record is refused with 9.
    EXPECT_EQ(box->setData(nullptr), 9);

    uint8_t in[3] = {1, 1, 0};
    EXPECT_EQ(box->setData(in), 6);
    EXPECT_EQ(box->getFocused(), 1);
    EXPECT_EQ(box->getChecked(), 1);
    // The record's third byte is 0, yet usable stays 1. setData takes focused and checked, and the
    // box draws black.
    EXPECT_EQ(box->getUsable(), 1) << "usable is not taken";
    EXPECT_TRUE(allOf(box->pixels(), kBlack));

    // The record is the live state: written through, nothing is drawn.
    QVCheckboxData* live = static_cast<QVCheckboxData*>(box->getData());
    live->usable = 0;
    live->focused = 0;
    // The change through the pointer is read back at once, but the pixels keep the black of the
    // last draw.
    EXPECT_EQ(box->getUsable(), 0);
    EXPECT_TRUE(allOf(box->pixels(), kBlack));
    box->draw();
    // Only an explicit draw shows the unusable state, which paints white.
    EXPECT_TRUE(allOf(box->pixels(), kWhite));
}

TEST_F(ButtonWidgetTest, TextButtonKeepsAFixedRecordAndDrawsNothing)
{
    QVRectangle r = {0, 0, 40, 20};
    QVButton* button = new QVButton(win, &r);
    EXPECT_EQ(button->setData(nullptr), 9);

    std::vector<char> record(200, 'k');
    record[128] = 7; // the flag byte
    // Only the first 128 bytes are kept as text, followed by the flag byte at offset 128. With 200
    // 'k' bytes there is no terminator within the text.
    EXPECT_EQ(button->setData(record.data()), 6);
    // text points into the button's own record, so it shows the later setData without being
    // fetched again.
    const char* text = static_cast<const char*>(button->getData());
    EXPECT_EQ(std::string(text, 128), std::string(128, 'k')) << "the first 128 bytes, no terminator";
    EXPECT_EQ((uint8_t)text[128], 7);

    QVButtonData shortText = {};
    strcpy(shortText.text, "OK");
    shortText.text[5] = 'x'; // behind the terminator: not copied
    button->setData(&shortText);
    EXPECT_STREQ(text, "OK");
    // Bytes after the terminator of "OK" are not copied; the rest of the 128 are zero.
    EXPECT_EQ(std::string(text, 128), std::string("OK") + std::string(126, '\0')) << "padded with zero bytes";

    chipemu_fault_clear();
    EXPECT_EQ(button->draw(), 6);
    // A text button's draw returns 6 without sending a single fill.
    EXPECT_EQ(chipemu_call_count("RUASetProperty", GFX_PROP_FILL), 0u);
}

class ImageButtonTest : public ButtonWidgetTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ButtonWidgetTest::SetUp());
        // The button starts at 1 by 1 until the record's rectangle replaces it. file is zeroed, so
        // every name is empty except the title set here.
        font = new QVFont(20, nullptr);
        QVRectangle r = {0, 0, 1, 1};
        button = new ImageButton(win, &r, 0);
        memset(&file, 0, sizeof file);
        file.rect = QVRectangle{30, 40, 120, 40};
        strcpy(file.title, "OXO");
        file.color = kTitle;
        file.focusColor = kFocusTitle;
        file.font = font;
    }
    void TearDown() override
    {
        // Only the window and the font are deleted here; the button is not deleted separately.
        delete win;
        delete font;
        ButtonWidgetTest::TearDown();
    }
    // The title's ink, in the button's coordinates.
    fonttest::Box titleInk()
    {
        // Returns the bounding box of the pixels that differ from kFresh, in the button's own
        // coordinates.
        return inkBoxOver(button->pixels(), button->width(), button->height(), kFresh);
    }
    QVFont* font = nullptr;
    ImageButton* button = nullptr;
    BtnImageFile file;
};

TEST_F(ImageButtonTest, RecordPlacesSizesAndFillsTheButton)
{
    // A null record must leave the button usable for the real record that follows.
    button->setBtnImageFile(nullptr);
    button->setBtnImageFile(&file);
    QVRectangle cur = button->getCurRect(0);
    EXPECT_EQ(cur.x, 30);
    EXPECT_EQ(cur.y, 40);
    EXPECT_EQ(cur.w, 120u);
    EXPECT_EQ(cur.h, 40u);
    // With no picture named, the button is filled with kFresh over the record's 120 by 40
    // rectangle.
    EXPECT_TRUE(allOf(button->pixels(), kFresh));
    EXPECT_EQ(button->setData(nullptr), 9);
    EXPECT_EQ(button->setData(&file), 6);
    EXPECT_EQ(static_cast<BtnImageFile*>(button->getData())->rect.w, 120u);
}

// Where the title lands, as ink: its horizontal centre and its vertical band.
struct TitleCase {
    const char* name;
    bool focused;
    int textX, textY;         // setTextPos / setFocusTextPos (0 = not set)
    int focusTitleX;          // the record's focused title x
    int wantCentreX;          // expected centre of the ink
    // A value of -1 means the title is expected to be vertically centred on the 40-pixel button.
    int wantTop;              // top of the line box, or -1 for centred on the button
};

class ImageButtonTitleTest : public ImageButtonTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(ImageButtonTitleTest, TitleInkStandsWhereItsPositionSays)
{
    const TitleCase& c = GetParam();
    file.focused = c.focused;
    file.focusTitleX = c.focusTitleX;
    button->setBtnImageFile(&file);
    if (c.focused)
        button->setFocusTextPos(c.textX, c.textY, 0);
    else
        button->setTextPos(c.textX, c.textY, 0);
    EXPECT_EQ(button->draw(), 6);

    fonttest::Box ink = titleInk();
    ASSERT_LT(ink.x0, ink.x1) << "no title drawn";
    const int lineHeight = font->getStringHeight("OXO", 3);
    const int fullWidth = font->getStringWidth("OXO", 3);
    // A centre of 0 puts the title's middle on the left edge, so the left half is clipped.
    if (c.wantCentreX == 0) {
        // Centred on the left edge: only the right half is inside.
        EXPECT_EQ(ink.x0, 0);
        EXPECT_NEAR(ink.x1, fullWidth / 2, 3);
    } else {
        EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, c.wantCentreX, 3.0);
    }
    // Centred case worked through: with a lineHeight of 24, the top is 20 - 12 = 8, and the ink
    // must fall within rows 8 to 32.
    int top = c.wantTop >= 0 ? c.wantTop : 20 - lineHeight / 2;
    EXPECT_GE(ink.y0, top);
    EXPECT_LE(ink.y1, top + lineHeight);
}

// An x without a y is ignored, and the title centres on 60, half of 120. With both x and y given,
// the ink centres on x and its top is y. A focused button with no focus position set uses
// focusTitleX.
INSTANTIATE_TEST_SUITE_P(
    Positions, ImageButtonTitleTest,
    ::testing::Values(TitleCase{"noPositionCentred", false, 0, 0, 0, 60, -1},
                      TitleCase{"xWithoutYCentred", false, 25, 0, 0, 60, -1},
                      TitleCase{"positionCentresOnXTopAtY", false, 40, 5, 0, 40, 5},
                      TitleCase{"focusedAtFocusTitleX", true, 0, 0, 70, 70, -1},
                      TitleCase{"focusedAtZeroHalfOutside", true, 0, 0, 0, 0, -1},
                      TitleCase{"focusedPosition", true, 50, 3, 0, 50, 3}),
    gfxtest::CaseName());

TEST_F(ImageButtonTest, TitleColourFollowsTheFocus)
{
    button->setBtnImageFile(&file);
    for (int focused = 0; focused < 2; focused++) {
        // Each pass repaints the button, so the previous pass's title cannot count as ink for this
        // one.
        button->paint(kFresh);
        button->setFocused(focused);
        button->draw();
        std::vector<uint32_t> px = button->pixels();
        bool sawTitle = false, sawOther = false;
        for (uint32_t p : px) {
            // Solid ink of the state's colour, and nothing of the other's.
            sawTitle |= near(p, focused ? kFocusTitle : kTitle);
            sawOther |= near(p, focused ? kTitle : kFocusTitle);
        }
        EXPECT_TRUE(sawTitle) << focused;
        EXPECT_FALSE(sawOther) << focused;
    }
}

TEST_F(ImageButtonTest, ContainerPositionsAreRelativeToTheButton)
{
    button->setBtnImageFile(&file); // at 30, 40 in the window at 10, 10
    button->setTextContainerPos(90, 45);
    button->draw();
    fonttest::Box ink = titleInk();
    // The container (the window) coordinate 90, minus the button's x of 30, gives 60 in the
    // button.
    EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, 60, 3.0) << "90 in the container is 60 in the button";
    EXPECT_GE(ink.y0, 5);

    button->paint(kFresh);
    button->setTextPos(100, 55, 1); // screen: the button is at 40, 50
    button->draw();
    ink = titleInk();
    // With the flag set, 100 and 55 are screen coordinates. The window sits at 10, 10, so the
    // button is at 40, 50, and the title lands at 60, 5 in the button.
    EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, 60, 3.0);
    EXPECT_GE(ink.y0, 5);

    button->setPosition(60, 70, 1); // screen 60, 70 = container 50, 60
    QVRectangle cur = button->getCurRect(0);
    EXPECT_EQ(cur.x, 50);
    EXPECT_EQ(cur.y, 60);
    // The move does not reach the kept record: its x reads 0, not 50.
    EXPECT_EQ(static_cast<BtnImageFile*>(button->getData())->rect.x, 0);
}

TEST_F(ImageButtonTest, NamesAndTitlesEndInsideTheirFields)
{
    // Every byte used: no terminator in the names or the title.
    memset(file.image, 'i', sizeof file.image);
    memset(file.focusImage, 'f', sizeof file.focusImage);
    memset(file.title, 'W', sizeof file.title);
    button->setBtnImageFile(&file);
    BtnImageFile* kept = static_cast<BtnImageFile*>(button->getData());
    // Each copy keeps a terminator in its last byte, so strlen is the field size minus one.
    EXPECT_EQ(strlen(kept->image), sizeof kept->image - 1);
    EXPECT_EQ(strlen(kept->focusImage), sizeof kept->focusImage - 1);
    EXPECT_EQ(strlen(kept->title), sizeof kept->title - 1);
    EXPECT_EQ(button->draw(), 6);

    std::string longTitle(300, 'M');
    button->setTitle(&longTitle[0]);
    // setTitle truncates the 300-character title the same way.
    EXPECT_EQ(strlen(kept->title), sizeof kept->title - 1);
    button->setTitle(nullptr);
    EXPECT_EQ(strlen(kept->title), sizeof kept->title - 1) << "NULL leaves the title";
}

} // namespace

namespace {

TEST_F(ImageButtonTest, PictureOfTheStateFillsTheRecordRectangle)
{
    const uint32_t normal = 0xFFC02020, focused = 0xFF20C020;
    // writePicture receives the colour without its alpha byte. The 10 by 5 and 7 by 9 pictures are
    // stretched over the 120 by 40 rectangle.
    strcpy(file.image, writePicture("normal.bmp", 10, 5, normal & 0xFFFFFF).c_str());
    strcpy(file.focusImage, writePicture("focused.bmp", 7, 9, focused & 0xFFFFFF).c_str());
    file.title[0] = '\0';
    button->setBtnImageFile(&file);
    button->setPosition(30, 40, 0); // the picture then starts at the button's corner
    for (int f = 0; f < 2; f++) {
        button->setFocused(f);
        EXPECT_EQ(button->draw(), 6);
        std::vector<uint32_t> px = button->pixels();
        ASSERT_EQ(px.size(), 120u * 40u);
        EXPECT_TRUE(allOf(px, f ? focused : normal)) << f << ": " << hex(px[0]);
    }

    // A picture that is not there leaves the old pixels.
    strcpy(file.image, "/tmp/widgets/none.bmp");
    // Setting the record again refills kFresh. The missing picture then leaves that fill in place,
    // while draw still returns 6 and its stderr is captured and thrown away.
    button->setBtnImageFile(&file);
    button->setPosition(30, 40, 0);
    button->setFocused(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(button->draw(), 6);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(allOf(button->pixels(), kFresh));
}

} // namespace
