// osd_demo OUTPUT.png
//
// Starts the display owner on the chip platform stand-in, builds a small
// scene and writes what the television would show as a PNG: a dark
// background; three overlapping windows (a teal one at the back, an orange
// one holding a button-like component, and a half-transparent pale one in
// front through which the others show); an invisible rectangle that stays
// transparent whatever covers it. The orange window is moved once after the
// first composition, so the picture shows its second place.
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include "QVComponent.h"
#include "QVGfx.h"
#include "QVWindow.h"

extern char** environ;

namespace {

// A flat button: a light frame around a coloured face.
class Button : public QVComponent {
public:
    Button(QVWindow* container, QVRectangle const* rect, uint32_t face)
        : QVComponent(container, rect, 0), face_(face) {}
    void draw() override {
        clearAll(0xFFF0F0F0);
        setColor(face_);
        fillRectangle(4, 4, getWidth() - 8, getHeight() - 8, 0);
    }
    void setData(void* data) override { face_ = (uint32_t)(uintptr_t)data; }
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

bool startDisplay() {
    const char* conf = "/tmp/osd_demo.conf";
    FILE* f = fopen(conf, "w");
    if (!f) return false;
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=13631488\n");
    fclose(f);
    static char cmd[] = "osd_demo";
    char* argv[] = {cmd, nullptr};
    return QVGfxInit(1, argv, nullptr, conf, 960, 540, 32, 0) == 6;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: osd_demo OUTPUT.png\n");
        return 2;
    }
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
    window("glass", 520, 80, 380, 320, 0x80F4F8FF, 0xC0FFFFFF);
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

    int rc = writeShot(argv[1]);
    if (rc == 0) printf("osd_demo: wrote %s\n", argv[1]);
    QVGfxExit();
    return rc;
}
