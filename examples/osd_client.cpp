// osd_client CONFIGURATION [PICTURE]
//
// A second process drawing on the screen of a running display owner through
// libqvgfxcli and the flat drawing interface. It makes two windows:
//
//  - a remote window: the owner's window for this process's connection. The
//    client draws into the owner's chip memory (text, a fill and PICTURE) and
//    asks the owner to show it (QVAPIupdateOsd); the owner composes it with
//    its own windows.
//  - a local window: pixels in the client's own block of chip memory, copied
//    straight into the OSD surface (QVAPIdrawOnOsd), past the owner's window
//    manager; the owner paints over it where its own windows change.
//
// It prints "ready" once both are on the screen and keeps them until its
// standard input ends (the remote window lives as long as the connection).
#include <stdio.h>
#include <string.h>

#include "QVDrawAPI.h"
#include "QVGfx.h"

namespace {

// "클라이언트" (client) in EUC-KR.
const char kClientWord[] = "\xC5\xAC\xB6\xF3\xC0\xCC\xBE\xF0\xC6\xAE";

bool drawRemote(QVAPIDrawData* win, QVAPIFont* latin, QVAPIFont* korean, QVAPIImage* picture) {
    const int w = 250, h = 110;
    // Violet to green in vertical bands, under a darker header.
    for (int x = 0; x < w; x += 10) {
        uint32_t r = 0x90 - 0x70 * x / w, g = 0x30 + 0x90 * x / w, b = 0xC0 - 0x60 * x / w;
        QVAPIfillRectangle(win, x, 0, 10, h, 0xFF000000u | r << 16 | g << 8 | b);
    }
    QVAPIfillRectangle(win, 0, 0, w, 26, 0xFF281850);
    QVAPIdrawString(latin, win, 8, 4, "Remote window", 0xFFFFFFFF);
    QVAPIdrawString(korean, win, 8, 40, kClientWord, 0xFFFFF0A0);
    QVAPIdrawString(latin, win, 8, 78, "owner composes it", 0xFFE8F0FF);
    if (picture && QVAPIrenderImage(picture, win, 178, 32, 64, 64) != 6) return false;
    QVAPIsetVisible(win, 1);
    QVAPIupdateOsd(win);
    return true;
}

bool drawLocal(QVAPIDrawData* win, QVAPIFont* latin, QVAPIImage* picture) {
    QVAPIfillRectangle(win, 0, 0, 286, 42, 0xFF103040);
    QVAPIfillRectangle(win, 0, 38, 286, 4, 0xFF40C0A0);
    QVAPIdrawString(latin, win, 46, 10, "Local window, copied", 0xFFFFFFFF);
    if (picture) QVAPIrenderImage(picture, win, 6, 3, 32, 32);
    QVAPIsetVisible(win, 1);
    return QVAPIdrawOnOsd(win) == 6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: osd_client CONFIGURATION [PICTURE]\n");
        return 2;
    }
    // The owner's screen size and pixel format.
    if (QVGfxInit(1, argv, "osd_client", argv[1], 960, 540, 32, 0) != 6) {
        fprintf(stderr, "osd_client: no display owner to draw with\n");
        return 1;
    }
    // A client starts without a default font: it loads the faces it uses.
    QVAPIloadCustomFont("dejavusans.ttf");
    QVAPIloadCustomFont("nanumgothic.ttf");
    QVAPIFont* latin = nullptr;
    QVAPIFont* korean = nullptr;
    QVAPIcreateFont("dejavusans.ttf", 1, 0, 17, &latin);
    QVAPIcreateFont("nanumgothic.ttf", 0, 0, 26, &korean);
    QVAPIImage* picture = nullptr;
    if (argc == 3) QVAPIcreateImage(argv[2], &picture);

    QVAPIDrawData* remote = nullptr;
    QVAPIDrawData* local = nullptr;
    bool shown = QVAPIcreateDrawData(&remote, 30, 400, 250, 110, 1) == 6 &&
                 drawRemote(remote, latin, korean, picture) &&
                 QVAPIcreateDrawData(&local, 12, 4, 286, 42, 0) == 6 && drawLocal(local, latin, picture);
    if (shown) {
        printf("ready\n");
        fflush(stdout);
        while (getchar() != EOF) {
        }
    } else {
        fprintf(stderr, "osd_client: the windows were not shown\n");
    }

    if (local) QVAPIdestroyDrawData(local);
    if (remote) QVAPIdestroyDrawData(remote);
    if (picture) QVAPIdestroyImage(picture);
    QVAPIdestroyFont(korean);
    QVAPIdestroyFont(latin);
    QVAPIunloadCustomFont("nanumgothic.ttf");
    QVAPIunloadCustomFont("dejavusans.ttf");
    QVGfxExit();
    return shown ? 0 : 1;
}
