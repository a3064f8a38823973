#include "upgradeview.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "QVFont.h"
#include "QVGfx.h"
#include "QVImageProvider.h"
#include "QVWindow.h"
#include "QVWindowManager.h"
#include "basis.h"

QVWindowManager* wm = nullptr;
QVWindow* bgwnd = nullptr;
QVWindow* textwnd = nullptr;
QVWindow* pgwnd = nullptr;

// EUC-KR, as the default font reads them.
const char kTextDownloading[] = "\xB4\xD9\xBF\xEE\xB7\xCE\xB5\xE5 \xC1\xDF \xC0\xD4\xB4\xCF\xB4\xD9.";
const char kTextDownloaded[] =
    "\xB4\xD9\xBF\xEE\xB7\xCE\xB5\xE5\xB0\xA1 \xBF\xCF\xB7\xE1 \xB5\xC7\xBE\xFA\xBD\xC0\xB4\xCF\xB4\xD9.";
const char kTextUpgrading[] = "\xBE\xF7\xB1\xD7\xB7\xB9\xC0\xCC\xB5\xE5 \xC1\xDF \xC0\xD4\xB4\xCF\xB4\xD9.";
const char kTextUpgraded[] =
    "\xBE\xF7\xB1\xD7\xB7\xB9\xC0\xCC\xB5\xE5\xB0\xA1 \xBF\xCF\xB7\xE1 \xB5\xC7\xBE\xFA\xBD\xC0\xB4\xCF\xB4\xD9.";
const char kTextUnpacking[] = "\xBE\xD0\xC3\xE0\xC0\xBB \xC7\xAA\xB4\xC2 \xC1\xDF \xC0\xD4\xB4\xCF\xB4\xD9.";
const char kTextUnpacked[] =
    "\xBE\xD0\xC3\xE0 \xC7\xD8\xC1\xA6\xB0\xA1 \xBF\xCF\xB7\xE1 \xB5\xC7\xBE\xFA\xBD\xC0\xB4\xCF\xB4\xD9.";
const char kTextOptimising[] = "\xC3\xD6\xC0\xFB\xC8\xAD \xC1\xDF \xC0\xD4\xB4\xCF\xB4\xD9.";
const char kTextOptimised[] =
    "\xC3\xD6\xC0\xFB\xC8\xAD\xB0\xA1 \xBF\xCF\xB7\xE1 \xB5\xC7\xBE\xFA\xBD\xC0\xB4\xCF\xB4\xD9.";

namespace {

const unsigned kScreenWidth = 960;
const unsigned kScreenHeight = 540;
const unsigned long kTextColour = 0xFF333333;
const int kBarLeft = 197;
const unsigned kBarStep = 5;
const unsigned kBarHeight = 24;
const long kTextTop = 183;
const long kBarTop = 232;
// The status line's window at its least; a size-30 line needs more.
const unsigned kTextRows = 30;
// From this step on the count stays at 44 and the bar's last-but-one
// rectangle is redrawn; the bar is complete once step kLastStep is drawn.
const int kHoldStep = 134;
const int kLastStep = 134;
const unsigned kDoneMs = 3000;

const char kStep0[] = "/tmp/.step0";
const char kStep1[] = "/tmp/.step1";
const char kPatchOk[] = "/DATA/swpatch/patchok";
const char kPatchBg01[] = "/DATA/swpatch/patch/bin/images/patchbg_01.jpg";
const char* const kMenuImageDirs[] = {"/DATA/new_menu_image/", "/DATA/new_menu_image.bak/",
                                      "/DATA/dft_menu_image/"};
const char kFallbackImageDir[] = "/TUVO/etc/images/";

struct Mode {
    const char* background;
    const char* conf;
    const char* text;
    const char* progress;
    const char* marker;
    // true: the program waits while the marker exists; false: until it does.
    bool waitWhileExists;
    unsigned pauseMs;
    const char* doneText;
    // The name is looked up with get_valid_filename, else taken under
    // "/TUVO/etc/images/".
    bool lookUp;
};

const Mode kModes[] = {
    {"/tmp/images/patchbg_02.jpg", "/tmp/qvgfx.conf", kTextDownloading, "/tmp/images/progress.png", kStep0,
     true, 1500, kTextDownloaded, false},
    {"default/patchbg_02.jpg", "/TUVO/etc/qvgfx.conf", kTextDownloading, "default/progress.png", kStep0, false,
     1500, kTextDownloaded, true},
    {kPatchBg01, "/DATA/swpatch/patch/bin/qvgfx.conf", kTextUpgrading,
     "/DATA/swpatch/patch/bin/images/progress.png", kPatchOk, false, 3500, kTextUpgraded, false},
    {"/tmp/images/patchbg_02.jpg", "/tmp/qvgfx.conf", kTextUnpacking, "/tmp/images/progress.png", kStep0, true,
     1500, kTextUnpacked, false},
    {"/tmp/images/patchbg_01.jpg", "/tmp/qvgfx.conf", kTextOptimising, "/tmp/images/progress.png", kStep1,
     false, 2000, kTextOptimised, false},
};
const int kUpgradeMode = 2;

UpgradeViewSeam gSeam = {nullptr, nullptr, nullptr};

std::string fixedPath(const char* path)
{
    return std::string(gSeam.root ? gSeam.root : "") + path;
}

bool markerExists(const char* marker)
{
    return access(fixedPath(marker).c_str(), F_OK) == 0;
}

void pause(unsigned ms)
{
    if (gSeam.pause) {
        gSeam.pause(gSeam.user, ms);
        return;
    }
    struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

bool isUsablePicture(const std::string& path)
{
    return g_file_exist(path.c_str()) && g_file_size(path.c_str()) != 0;
}

// A path that does not fit is of no use to the caller: cut short it would
// name another file.
bool copyPath(const std::string& path, char* out, int size)
{
    if (path.size() >= static_cast<size_t>(size)) return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

std::string pictureOf(const Mode& mode, const char* name)
{
    if (!mode.lookUp) return fixedPath(name);
    char found[1024];
    if (get_valid_filename(name, found, sizeof found) == 0) return found;
    return fixedPath(kFallbackImageDir) + name;
}

// The image cache keeps a decoded copy per file name for good and never
// looks at the file again, while every upgrade brings its own pictures under
// the same names: the copy is made anew from the picture as it is now, or
// dropped when the picture is gone. Later steps of the run still draw from
// it.
void refreshCachedPicture(const std::string& path)
{
    QVImageProvider image(nullptr);
    if (image.reload(path.c_str()) == 6) return;
    char cached[2 * 1024 + 2];
    if (QVImageProvider::cachePathOf(path.c_str(), cached, sizeof cached)) unlink(cached);
}

bool hasCachedCopy(const std::string& path)
{
    char cached[2 * 1024 + 2];
    return QVImageProvider::cachePathOf(path.c_str(), cached, sizeof cached) && isUsablePicture(cached);
}

// The progress picture for a step. While neither it nor a cached copy is
// there, its drawing fails with a line at every step, up to 136 of them: the
// first says it, the later ones draw nothing until the picture is back.
const char* barPicture(const std::string& path, bool* missingSaid)
{
    if (isUsablePicture(path) || hasCachedCopy(path)) return path.c_str();
    if (*missingSaid) return nullptr;
    *missingSaid = true;
    return path.c_str();
}

void runMode(int number, QVFont* font)
{
    const Mode& mode = kModes[number];
    const std::string background = pictureOf(mode, mode.background);
    const std::string progress = pictureOf(mode, mode.progress);
    const char* text = mode.text;
    refreshCachedPicture(background);
    refreshCachedPicture(progress);

    draw_bg(bgwnd, background.c_str());
    draw_text(textwnd, font, 0, text);
    wm->updateOsd(nullptr, nullptr);

    bool optimising = false;
    bool waiting = true;
    bool barMissingSaid = false;
    int j = 0;
    for (;;) {
        draw_text(textwnd, font, progress_count(j), text);
        draw_progress(pgwnd, barPicture(progress, &barMissingSaid), progress_offset(j));
        // The upgrade's scripts go on to optimise in the same run: the bar
        // starts again, over what the first phase drew.
        if (number == kUpgradeMode && !optimising && markerExists(kStep1)) {
            optimising = true;
            text = kTextOptimising;
            j = 0;
        }
        if (waiting) waiting = markerExists(mode.marker) == mode.waitWhileExists;
        j++;
        if (waiting) {
            pause(mode.pauseMs);
            continue;
        }
        if (j > kLastStep) break;
    }
    draw_text(textwnd, font, kDoneCount, mode.doneText);
    draw_progress(pgwnd, barPicture(progress, &barMissingSaid), kDoneOffset);
    pause(kDoneMs);
}

// Rows for the status line: the font's full line height, so that the lower
// parts of the syllables and the full stop are not cut off, at least 30, and
// never reaching the bar below it.
unsigned long textRows(QVFont* font)
{
    const long height = font->getStringHeight(nullptr, 0);
    return static_cast<unsigned long>(std::clamp<long>(height, kTextRows, kBarTop - kTextTop));
}

QVWindow* makeWindow(const char* name, long y, unsigned long height)
{
    QVWindow* window = new QVWindow(name, 0, y, kScreenWidth, height, 1, 0);
    window->clearAll(0);
    // Takes the window out of the library's global manager, where its
    // creation registered it.
    wm->takeInWindow(window);
    return window;
}

// Without a configuration path libbasis reads its default file, "./NAME.conf"
// or else "/etc/NAME.conf" (NAME the package name, empty here: "./.conf",
// "/etc/.conf"). With neither the start would be refused after three lines
// about "/etc/.conf", a file nobody is asked to have: it is not tried.
bool defaultConfigurationThere()
{
    const std::string name = g_package_name;
    return g_file_exist(("./" + name + ".conf").c_str()) || access(("/etc/" + name + ".conf").c_str(), F_OK) == 0;
}

int start(const Mode* mode)
{
    if (!mode)
        return defaultConfigurationThere()
                   ? QVGfxInit(0, nullptr, kPatchBg01, nullptr, kScreenWidth, kScreenHeight, 32, 0)
                   : 9;
    char cmd[] = "cmd";
    char tsetup[] = "-use_tsetup";
    char dual[] = "-dualmode";
    char* words[] = {cmd, tsetup, dual, nullptr};
    const std::string conf = fixedPath(mode->conf);
    return QVGfxInit(3, words, mode->background, conf.c_str(), kScreenWidth, kScreenHeight, 32, 0);
}

}  // namespace

int progress_count(int j)
{
    return j < kHoldStep ? j / 3 : 44;
}

int progress_offset(int j)
{
    return j < kHoldStep ? static_cast<int>(kBarStep) * j - 5 : 665;
}

int progress_x(int offset)
{
    return kBarLeft + (offset < 1 ? 0 : offset);
}

void draw_bg(QVWindow* window, const char* picture)
{
    window->setVisible(1);
    window->clearAll(0);
    QVImageProvider image(nullptr);
    image.setFilename(picture);
    QVRectangle whole = {0, 0, kScreenWidth, kScreenHeight};
    image.renderTo(window, &whole, 0);
    wm->updateOsd(nullptr, nullptr);
}

void draw_text(QVWindow* window, QVFont* font, int count, const char* text)
{
    window->setVisible(1);
    window->clearAll(0);
    window->setColor(kTextColour);
    window->setFont(font);
    char line[256];
    snprintf(line, sizeof line, "%s %d/45", text, count);
    // Top aligned, left edge at x.
    window->drawString(kBarLeft, 0, line, static_cast<QVAlign>(QV_ALIGN_TOP | 1), 0);
}

void draw_progress(QVWindow* window, const char* picture, int offset)
{
    window->setVisible(1);
    if (picture) {
        QVImageProvider image(nullptr);
        image.setFilename(picture);
        QVRectangle step = {progress_x(offset), 0, kBarStep, kBarHeight};
        image.renderTo(window, &step, 0);
    }
    wm->updateOsd(nullptr, nullptr);
}

void print_help()
{
    puts("upgradeview -h : this help msg");
    puts("  upgradeview 1  : display copy screen");
    puts("  upgradeview 2  : display uncompress screen");
    puts("help msg end");
}

int get_valid_filename(const char* name, char* out, int size)
{
    if (!out || size < 1) return -1;
    out[0] = '\0';
    if (!name || !name[0]) return -1;
    if (isUsablePicture(name) && copyPath(name, out, size)) return 0;
    for (const char* dir : kMenuImageDirs) {
        const std::string path = fixedPath(dir) + "/" + name;
        if (isUsablePicture(path) && copyPath(path, out, size)) return 0;
    }
    return -1;
}

void upgradeview_set_seam(const UpgradeViewSeam* seam)
{
    gSeam = seam ? *seam : UpgradeViewSeam{nullptr, nullptr, nullptr};
}

int upgradeview_main(int argc, char** argv)
{
    if (argc < 2) return 0;
    const char* arg = argv[1];
    if (strcmp(arg, "-h") == 0) {
        print_help();
        return 0;
    }
    if (strlen(arg) >= 2) {
        puts("Invalid argument");
        print_help();
        return 0;
    }
    const int number = arg[0] - '0';
    const Mode* mode = number >= 0 && number < static_cast<int>(sizeof kModes / sizeof kModes[0])
                           ? &kModes[number]
                           : nullptr;

    const int status = start(mode);
    if (status != 6 && !mode) {
        // No mode to show: the messages are the same whatever the start gave.
        puts("Invalid argument");
        print_help();
        return 0;
    }
    if (status != 6) {
        fprintf(stderr, "upgradeview: the graphics library did not start (status %d)\n", status);
        return 1;
    }
    wm = new QVWindowManager();
    QVFont* font = new QVFont(30, nullptr);
    bgwnd = makeWindow("bgwnd", 0, kScreenHeight);
    textwnd = makeWindow("textwnd", kTextTop, textRows(font));
    pgwnd = makeWindow("pgwnd", kBarTop, kBarHeight);

    if (mode) {
        runMode(number, font);
    } else {
        puts("Invalid argument");
        print_help();
    }

    delete font;
    delete bgwnd;
    delete textwnd;
    delete pgwnd;
    bgwnd = textwnd = pgwnd = nullptr;
    delete wm;
    wm = nullptr;
    QVGfxExit();
    return 0;
}
