// upgradeview_demo OUTPUT.png
//
// Runs upgradeview's upgrade screen (mode 2) with the pictures made at build
// time, and when the bar is about half-way (step 60, "20/45") writes
// the OSD as a PNG with the platform's osdshot; then lets the upgrade finish
// at once. Runs inside scripts/isolate: the patch folders it fills are
// private. The program's pauses are skipped through its seam, so the demo
// takes a moment instead of minutes.
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "upgradeview.h"

extern char** environ;

namespace {

const char* const kImages = "/DATA/swpatch/patch/bin/images";
// Pause n follows step n - 1: the screen of step 60, "20/45", bar to x 496.
const int kShotAt = 61;

struct Demo {
    const char* output;
    int shot = -1;
    int pauses = 0;
};

bool copyFile(const std::string& from, const std::string& to)
{
    FILE* in = fopen(from.c_str(), "rb");
    FILE* out = in ? fopen(to.c_str(), "wb") : nullptr;
    bool ok = in && out;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, n, out) == n;
    if (in) fclose(in);
    if (out && fclose(out) != 0) ok = false;
    return ok;
}

int writeShot(const char* path)
{
    char* argv[] = {(char*)QV_OSDSHOT, (char*)path, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, QV_OSDSHOT, nullptr, nullptr, argv, environ) != 0) return 1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

void onPause(void* user, unsigned ms)
{
    Demo* demo = static_cast<Demo*>(user);
    if (ms == 3000) return;  // the done screen
    if (++demo->pauses == kShotAt) {
        demo->shot = writeShot(demo->output);
        // The scripts are done: the bar completes at once.
        FILE* f = fopen("/DATA/swpatch/patchok", "w");
        if (f) fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: upgradeview_demo OUTPUT.png\n");
        return 2;
    }
    for (const char* d : {"/DATA/swpatch", "/DATA/swpatch/patch", "/DATA/swpatch/patch/bin", kImages})
        mkdir(d, 0755);
    std::string dir = UPGRADE_DEMO_PICTURES;
    for (const char* name : {"/patchbg_01.jpg", "/progress.png"}) {
        if (!copyFile(dir + name, kImages + std::string(name))) {
            fprintf(stderr, "upgradeview_demo: cannot copy %s%s\n", dir.c_str(), name);
            return 1;
        }
    }
    Demo demo;
    demo.output = argv[1];
    UpgradeViewSeam seam = {onPause, &demo, nullptr};
    upgradeview_set_seam(&seam);
    char prog[] = "upgradeview";
    char mode[] = "2";
    char* words[] = {prog, mode, nullptr};
    int rc = upgradeview_main(2, words);
    if (rc != 0 || demo.shot != 0) {
        fprintf(stderr, "upgradeview_demo: the screen was not written\n");
        return 1;
    }
    printf("upgradeview_demo: wrote %s\n", argv[1]);
    return 0;
}
