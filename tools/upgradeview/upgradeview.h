/*
 * upgradeview: the full-screen progress screen shown while the upgrade
 * scripts work. A background picture, a Korean status line with a step count
 * ("... 12/45") and a bar that grows by one 5-pixel rectangle per step. The
 * program does not know how far the scripts are: it waits on marker files the
 * scripts create or remove, and when the awaited change comes it completes
 * the bar at once, shows the done text for three seconds and exits.
 *
 * The program is this library plus a main that calls upgradeview_main, so
 * that tests run the real loop in their own process.
 */
#ifndef UPGRADEVIEW_H
#define UPGRADEVIEW_H

class QVFont;
class QVWindow;
class QVWindowManager;

/* The program's own window manager, made after the graphics library starts
 * (the library's global manager exists beside it), and its three windows. */
extern QVWindowManager* wm;
extern QVWindow* bgwnd;
extern QVWindow* textwnd;
extern QVWindow* pgwnd;

/* Shows window, clears it and draws the picture stretched over the whole
 * screen; then updates the OSD. */
void draw_bg(QVWindow* window, const char* picture);
/* Shows window, clears it and draws "TEXT COUNT/45" at x 197, top aligned.
 * The OSD is not updated. */
void draw_text(QVWindow* window, QVFont* font, int count, const char* text);
/* Shows window and draws the picture stretched into the 5x24 rectangle at
 * x 197 + offset (an offset below 1 counts as 0); earlier rectangles stay,
 * so together they form the bar. Then updates the OSD. A NULL picture draws
 * nothing. */
void draw_progress(QVWindow* window, const char* picture, int offset);
void print_help();
/* Finds a picture: the name itself when it is a non-empty regular file,
 * else the first non-empty one of "/DATA/new_menu_image/",
 * "/DATA/new_menu_image.bak/" and "/DATA/dft_menu_image/" joined to the name
 * with a "/". 0 with the path in out (always terminated), or -1 with out
 * empty; a path that does not fit in size bytes counts as not found. */
int get_valid_filename(const char* name, char* out, int size);

/* The count and the bar offset drawn at step j of a phase, and those of the
 * done screen. */
int progress_count(int j);
int progress_offset(int j);
/* Left edge of the rectangle draw_progress fills for an offset. */
int progress_x(int offset);
enum { kDoneCount = 45, kDoneOffset = 670 };

/* The EUC-KR texts of the screen. */
extern const char kTextDownloading[]; /* "다운로드 중 입니다." */
extern const char kTextDownloaded[];  /* "다운로드가 완료 되었습니다." */
extern const char kTextUpgrading[];   /* "업그레이드 중 입니다." */
extern const char kTextUpgraded[];    /* "업그레이드가 완료 되었습니다." */
extern const char kTextUnpacking[];   /* "압축을 푸는 중 입니다." */
extern const char kTextUnpacked[];    /* "압축 해제가 완료 되었습니다." */
extern const char kTextOptimising[];  /* "최적화 중 입니다." */
extern const char kTextOptimised[];   /* "최적화가 완료 되었습니다." */

/* The whole program: arguments, start-up, the mode's loop, shut-down. */
int upgradeview_main(int argc, char** argv);

/* For tests and the demo only; the program itself never sets it. pause
 * replaces each wait (the steps' pace and the done screen's three seconds)
 * and root is put before every fixed path ("/tmp/...", "/DATA/...",
 * "/TUVO/..."). NULL restores the real waits and paths. */
struct UpgradeViewSeam {
    void (*pause)(void* user, unsigned int milliseconds);
    void* user;
    const char* root;
};
void upgradeview_set_seam(const UpgradeViewSeam* seam);

#endif /* UPGRADEVIEW_H */
