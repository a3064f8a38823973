// osd_demo OUTPUT.png
//
// Starts the display owner on the chip platform stand-in, builds a small
// scene and writes what the television would show as a PNG: a dark
// background; three overlapping windows (a teal one at the back, an orange
// one holding a button-like component, and a half-transparent pale one in
// front through which the others show); an invisible rectangle that stays
// transparent whatever covers it. The orange window is moved once after the
// first composition, so the picture shows its second place. Text: a Korean
// title in EUC-KR (NanumGothic, the default font) on the teal window's
// header, a bold Latin line (DejaVu Sans) on the orange one, and on the pale
// window a sentence cut to the width of the band drawn under it. At the
// bottom left, the remote window of a second process (osd_client, built on
// the client library): a gradient, text and the badge drawn into the owner's
// chip memory and composed by the owner; at the top left, the same
// process's local window, copied straight into the OSD.
// A picture: a PNG badge with soft, transparent edges and a see-through
// centre, drawn stretched (three times as wide, twice as high) over the teal
// window. At the top right, a news bar: Korean headlines in a text
// ticker, and picture slides in an image ticker caught in the middle of its
// roll up to the next slide.
// Over the pale window's lower right, a panel drawn through the flat drawing
// interface: a fill, the badge through a picture handle, the badge three more
// times from an image atlas (decoded once), and two lines of text through a
// font handle.
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "QVCheckbox.h"
#include "QVComponent.h"
#include "QVDrawAPI.h"
#include "QVFont.h"
#include "QVImageButton.h"
#include "QVTextField.h"
#include "QVGfx.h"
#include "QVImageBliter.h"
#include "QVImageProvider.h"
#include "demo_tickers.h"
#include "QVWindow.h"

extern char** environ;

namespace {

// A flat button: a light frame around a coloured face.
class Button : public QVComponent {
public:
    Button(QVWindow* container, QVRectangle const* rect, uint32_t face)
        : QVComponent(container, rect, 0), face_(face) {}
    int draw() override {
        clearAll(0xFFF0F0F0);
        setColor(face_);
        fillRectangle(4, 4, getWidth() - 8, getHeight() - 8, 0);
        return 6;
    }
    int setData(void* data) override {
        face_ = (uint32_t)(uintptr_t)data;
        return 6;
    }
    void* getData() override { return (void*)(uintptr_t)face_; }

private:
    uint32_t face_;
};

QVWindow* window(const char* name, long x, long y, unsigned long w, unsigned long h,
                 uint32_t body, uint32_t header) {
    QVWindow* win = new QVWindow(name, x, y, w, h, 1, 0);
    win->clearAll(body);
    win->setColor(header);
    win->fillRectangle(0, 0, w, 36, 0);
    win->setVisible(1);
    return win;
}

// The font directory holds the faces under lower-case names, as the
// installed-font table looks them up.
const char* const kFontDir = "/tmp/osd_demo_fonts";
// Read by the client process too.
const char* const kConf = "/tmp/osd_demo.conf";
const char* const kKeyTable = "/tmp/osd_demo_keys.txt";
const char* const kButtonPicture = "/tmp/osd_demo_button.bmp";
enum { kRawDigit0 = 200, kRawFix = 210, kRawDelete = 211, kRawLeft = 212, kRawRight = 213 };

// A 24-bit picture for the image button: a blue gradient with a light rim.
bool writeButtonPicture(int w, int h) {
    FILE* f = fopen(kButtonPicture, "wb");
    if (!f) return false;
    int row = (w * 3 + 3) & ~3;
    uint32_t size = 54 + row * h;
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) header[at + i] = (uint8_t)(v >> (8 * i));
    };
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)w);
    put32(22, (uint32_t)h);
    header[26] = 1;
    header[28] = 24;
    put32(34, row * h);
    fwrite(header, 1, sizeof header, f);
    std::vector<uint8_t> line(row, 0);
    for (int y = h - 1; y >= 0; y--) {  // bottom-up
        for (int x = 0; x < w; x++) {
            bool rim = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
            line[3 * x + 0] = rim ? 0xF0 : (uint8_t)(0xE0 - y * 96 / h);  // blue
            line[3 * x + 1] = rim ? 0xF0 : (uint8_t)(0x90 - y * 64 / h);  // green
            line[3 * x + 2] = rim ? 0xF0 : 0x30;                           // red
        }
        fwrite(line.data(), 1, row, f);
    }
    fclose(f);
    return true;
}

// Presses raw key codes on a text field, as the remote would.
void press(QVTextField* field, std::initializer_list<int> codes) {
    for (int c : codes) field->processEvent(c);
}

bool startDisplay() {
    mkdir(kFontDir, 0755);
    symlink("/usr/share/fonts/truetype/nanum/NanumGothic.ttf", "/tmp/osd_demo_fonts/nanumgothic.ttf");
    symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/tmp/osd_demo_fonts/dejavusans.ttf");
    const char* conf = kConf;
    FILE* f = fopen(conf, "w");
    if (!f) return false;
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=13631488\n[Font]\nDIRECTORY=%s\nDEFAULT=NanumGothic.ttf\n",
            kFontDir);
    fprintf(f, "[QVTextField]\nKEY_TABLE=%s\n", kKeyTable);
    fclose(f);
    // The remote's raw codes: digits 0-9, commit, delete, left, right.
    FILE* keys = fopen(kKeyTable, "w");
    if (!keys) return false;
    for (int i = 0; i < 14; i++) fprintf(keys, "%d\n", kRawDigit0 + i);
    fclose(keys);
    static char cmd[] = "osd_demo";
    char* argv[] = {cmd, nullptr};
    return QVGfxInit(1, argv, nullptr, conf, 960, 540, 32, 0) == 6;
}

// A 48x48 badge: a disc shading from yellow to magenta whose edge fades out
// over six pixels, with a transparent hole in its middle.
bool writeBadge(const char* path) {
    const int n = 48;
    unsigned char pixels[n][n * 4];
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double d = hypot(x - 23.5, y - 23.5);
            double a = d < 14 ? 1 : d < 20 ? (20 - d) / 6 : 0;
            if (d < 7) a = d < 5 ? 0 : (d - 5) / 2;
            unsigned char* p = &pixels[y][x * 4];
            p[0] = 255;
            p[1] = (unsigned char)(230 - y * 4);
            p[2] = (unsigned char)(40 + y * 4);
            p[3] = (unsigned char)(a * 255 + 0.5);
        }
    return demo::writePng(path, n, n, &pixels[0][0]);
}

// The flat drawing interface: handles in place of classes, the simplest way
// in for an application. The atlas packs the badge once and blits it from
// there. The caller destroys what is returned.
struct FlatBar {
    QVAPIDrawData* bar = nullptr;
    QVAPIFont* font = nullptr;
    QVAPIImage* badge = nullptr;
    QVImageBliter* icons = nullptr;
};

FlatBar drawFlatBar(const char* badgeFile) {
    FlatBar f;
    if (QVAPIcreateDrawData(&f.bar, 770, 250, 180, 130, 1) != 6) return f;
    QVAPIfillRectangle(f.bar, 0, 0, 180, 130, 0xF0202C38);
    QVAPIfillRectangle(f.bar, 0, 0, 6, 130, 0xFF40C0A0);
    QVAPIcreateImage(badgeFile, &f.badge);
    QVAPIrenderImage(f.badge, f.bar, 14, 8, 48, 48);
    f.icons = new QVImageBliter("demo icons", 96, 32, 8, 1);
    f.icons->setItemSize(32, 32);
    for (int i = 0; i < 3; i++) {
        QVRectangle at = {68 + 36 * i, 16, 32, 32};
        f.icons->blit((char*)badgeFile, f.bar->window, &at, 0);
    }
    QVAPIcreateFont("dejavusans.ttf", 0, 0, 20, &f.font);
    QVAPIdrawString(f.font, f.bar, 14, 68, "Flat interface", 0xFFFFFFFF);
    QVAPIsetFontSize(f.font, 15);
    QVAPIdrawString(f.font, f.bar, 14, 98, "handles and an atlas", 0xFF9FD8C8);
    QVAPIsetVisible(f.bar, 1);
    QVAPIraiseToTop(f.bar);
    return f;
}

// The platform's osdshot writes the PNG from the OSD this process shows.
int writeShot(const char* path) {
    char* argv[] = {(char*)QV_OSDSHOT, (char*)path, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, QV_OSDSHOT, nullptr, nullptr, argv, environ) != 0) {
        perror("osd_demo: cannot run osdshot");
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

// Runs osd_client, a process drawing through the client library, with the
// owner's configuration and the badge; its pid, with a pipe to its standard
// input (closing it ends the client) once its windows are on the screen.
pid_t startClient(const char* conf, const char* picture, int* input) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl(QV_OSD_CLIENT, QV_OSD_CLIENT, conf, picture, (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    char line[16] = "";
    FILE* from = fdopen(out[0], "r");
    bool ready = from && fgets(line, sizeof line, from) && strcmp(line, "ready\n") == 0;
    if (from) fclose(from);
    *input = in[1];
    if (!ready) {
        fprintf(stderr, "osd_demo: the client process did not show its windows\n");
        close(in[1]);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: osd_demo OUTPUT.png\n");
        return 2;
    }
    // Text fields blink their cursors on libbasis's timer thread.
    g_timer_init();
    if (!startDisplay()) {
        fprintf(stderr, "osd_demo: the display owner did not start\n");
        return 1;
    }
    QVsetBgColor(0xFF1E2A3A);
    QVWindow* back = window("back", 60, 50, 440, 300, 0xFF1F8A80, 0xFF126058);
    QVWindow* middle = window("middle", 240, 170, 380, 260, 0xFFE08A2E, 0xFFA85E14);
    QVRectangle buttonRect = {30, 190, 150, 48};
    Button* button = new Button(middle, &buttonRect, 0xFF3060C0);
    button->setVisible(1);
    QVWindow* glass = window("glass", 520, 80, 380, 320, 0x80F4F8FF, 0xC0FFFFFF);

    // "한글 화면 표시" (Korean text on screen) in EUC-KR, the default font's
    // encoding, on the teal header.
    QVFont title(26, nullptr);
    back->setFont(&title);
    back->setColor(0xFFFFFFFF);
    back->drawString(16, 18, (char*)"\xC7\xD1\xB1\xDB\x20\xC8\xAD\xB8\xE9\x20\xC7\xA5\xBD\xC3",
                     QV_ALIGN_LEFT, 0);
    // "방송 안내" (programme guide) centred in the teal body.
    QVFont body(40, "NanumGothic.ttf");
    back->setFont(&body);
    back->setColor(0xFFE8FFF8);
    back->drawString(220, 110, (char*)"\xB9\xE6\xBC\xDB\x20\xBE\xC8\xB3\xBB", QV_ALIGN_CENTER, 0);

    // A bold Latin line on the orange window's header.
    QVloadFont("DejaVuSans.ttf");
    QVFont latin(22, "DejaVuSans.ttf");
    latin.setAttribute(ZT_ATTR_BOLD);
    middle->setFont(&latin);
    middle->setColor(0xFFFFF4E0);
    middle->drawString(14, 18, (char*)"Bold Latin text, 12:45", QV_ALIGN_LEFT, 0);
    // The same words plain, and outlined, in the orange body.
    latin.setAttribute(0);
    middle->setColor(0xFF402008);
    middle->drawString(14, 70, (char*)"Plain Latin text, 12:45", QV_ALIGN_LEFT, 0);
    latin.setAttribute(ZT_ATTR_OUTLINE);
    latin.setAttrValue(6);
    middle->drawString(14, 120, (char*)"Outlined Latin text", QV_ALIGN_LEFT, 0);

    // A sentence cut to 300 pixels, with "...", over a band of that width.
    const int limit = 300;
    char cut[128] = "This sentence is far too long for the box it has to fit in";
    QVFont small(20, "dejavusans.ttf");
    small.makeLimitedString(cut, limit, "...");
    glass->setColor(0xFFDCE6F5);
    glass->fillRectangle(20, 60, limit, 34, 0);
    glass->setFont(&small);
    glass->setColor(0xFF102040);
    glass->drawString(20, 77, cut, QV_ALIGN_LEFT, 0);
    // Underlined and struck-through text: the lines are as opaque as the text.
    small.setAttribute(ZT_ATTR_UNDERLINE | ZT_ATTR_STRIKE);
    glass->drawString(20, 140, (char*)"Underlined and struck through", QV_ALIGN_LEFT, 0);

    // The badge stretched to 144x96 over the teal window's free corner.
    if (writeBadge("/tmp/osd_demo_badge.png")) {
        QVImageProvider badge("/tmp/osd_demo_badge.png");
        QVRectangle place = {24, 170, 144, 96};
        if (badge.renderTo(back, &place, 0) != 6) fprintf(stderr, "osd_demo: the picture was not drawn\n");
    }

    // The widget panel in front: two check boxes, an image button and two
    // text fields typed into through the remote's key codes.
    QVWindow* panel = window("panel", 296, 420, 654, 112, 0xF0303A48, 0xF0485668);
    QVFont label(18, nullptr);
    panel->setFont(&label);
    panel->setColor(0xFFFFFFFF);
    panel->drawString(12, 18, (char*)"Widgets", QV_ALIGN_LEFT, 0);
    QVRectangle boxRect = {14, 52, 22, 22};
    QVCheckbox* checked = new QVCheckbox(panel, &boxRect);
    checked->setVisible(1);
    checked->setChecked(1);
    boxRect.y = 80;
    QVCheckbox* unchecked = new QVCheckbox(panel, &boxRect);
    unchecked->setVisible(1);
    panel->setColor(0xFFE0E8F0);
    panel->drawString(44, 63, (char*)"checked", QV_ALIGN_LEFT, 0);
    panel->drawString(44, 91, (char*)"unchecked", QV_ALIGN_LEFT, 0);

    writeButtonPicture(128, 52);
    QVRectangle noRect = {0, 0, 1, 1};
    QVImageButton* imageButton = new QVImageButton(panel, &noRect, 0);
    BtnImageFile file;
    memset(&file, 0, sizeof file);
    strcpy(file.image, kButtonPicture);
    strcpy(file.focusImage, kButtonPicture);
    file.rect = QVRectangle{142, 46, 128, 52};
    // "확인" (OK) in EUC-KR.
    strcpy(file.title, "\xC8\xAE\xC0\xCE OK");
    file.color = 0xFFFFFFFF;
    file.focusColor = 0xFFFFE060;
    QVFont buttonFont(22, nullptr);
    file.font = &buttonFont;
    imageButton->setBtnImageFile(&file);
    // The record's rectangle is also where the picture goes in the button:
    // placing the button there starts the picture at its corner.
    imageButton->setPosition(142, 46, 0);
    imageButton->setVisible(1);
    imageButton->draw();

    QVFont fieldFont(22, nullptr);
    QVRectangle fieldRect = {282, 46, 216, 36};
    QVTextField* field = new QVTextField(panel, &fieldRect, 64, &fieldFont);
    field->setShowLang(1);
    field->setVisible(1);
    // "한글": ㅎ (0 0), ㅏ (1 2), final ㄴ (4 4), commit; ㄱ (4), ㅡ (3), final ㄹ (5 5).
    press(field, {kRawDigit0 + 0, kRawDigit0 + 0, kRawDigit0 + 1, kRawDigit0 + 2, kRawDigit0 + 4,
                  kRawDigit0 + 4, kRawFix, kRawDigit0 + 4, kRawDigit0 + 3, kRawDigit0 + 5,
                  kRawDigit0 + 5, kRawFix, kRawRight});
    // Then "TV" in upper-case English: 8 is T U V.
    field->setLanguage(1);
    press(field, {kRawDigit0 + 8, kRawFix, kRawDigit0 + 8, kRawDigit0 + 8, kRawDigit0 + 8, kRawFix});
    field->setFocus(0);
    field->drawSubject();

    QVRectangle passwordRect = {512, 46, 130, 36};
    QVTextField* password = new QVTextField(panel, &passwordRect, 16, &fieldFont);
    password->setMode(1);
    password->setBackColor(0xFFFFF4D8);
    password->setLanguage(3);
    password->setVisible(1);
    press(password, {kRawDigit0 + 1, kRawDigit0 + 9, kRawDigit0 + 8, kRawDigit0 + 4});
    // drawSubject draws the cursor after the stars and starts its blink; the
    // focus taken away at once ends the blink at its first tick, half a
    // second on, with the cursor still drawn: the picture shows it whenever
    // it is taken.
    password->drawSubject();
    password->setFocus(0);

    FlatBar flat = drawFlatBar("/tmp/osd_demo_badge.png");

    QVRectangle hole = {620, 330, 140, 80};
    QVsetInvisibleRect(&hole);
    QVupdateOsd();
    // A full update copies only what changed; the background around the
    // windows reaches the OSD through one update of the whole screen.
    QVRectangle screen = {0, 0, 960, 540};
    QVupdateOsdEx(back, &screen);

    // Recomposes both the old and the new place of the moved window.
    middle->move(60, 40);
    QVupdateOsd();

    // A news bar: Korean headlines in a text ticker, and picture slides in an
    // image ticker caught in the middle of its roll.
    QVWindow* news = window("news", 310, 3, 640, 44, 0xFF0E1A30, 0xFF0E1A30);
    QVFont headline(24, nullptr);
    demo::NewsBar* bar = new demo::NewsBar(news, &headline);
    bar->waitMidRoll();

    // The client's remote window joins at the bottom of the stacking order;
    // its local window is copied over the top left corner.
    int clientInput = -1;
    pid_t client = startClient(kConf, "/tmp/osd_demo_badge.png", &clientInput);
    if (client < 0) {
        delete bar;
        QVGfxExit();
        return 1;
    }

    int rc = writeShot(argv[1]);
    // Fields and tickers go before the timer thread that runs their timers.
    delete bar;
    delete field;
    delete password;
    // The bar's window holds the font: it goes first.
    QVAPIdestroyDrawData(flat.bar);
    delete flat.icons;
    QVAPIdestroyFont(flat.font);
    QVAPIdestroyImage(flat.badge);
    g_timer_cleanup();
    if (rc == 0) printf("osd_demo: wrote %s\n", argv[1]);
    close(clientInput);
    int status = 0;
    waitpid(client, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
    QVGfxExit();
    return rc;
}
