// The image cache reader: the input is a cache file of a picture whose source
// file is missing, drawn into a window of the smallest display. A file that the
// reader takes must be exactly its header's size.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "QVGfx.h"
#include "QVImageProvider.h"
#include "QVWindow.h"

namespace {

const char* const kCacheFile = "/tmp/qvgfxImg/cached.png";
QVWindow* gWindow;
QVImageProvider* gImage;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FILE* f = fopen("/tmp/fuzz-cache.conf", "w");
    if (!f) abort();
    fprintf(f, "[Option]\nSERVER_MEMORY_SIZE=13631488\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n");
    fclose(f);
    static char cmd[] = "fuzz";
    char* argv[] = {cmd, nullptr};
    if (QVGfxInit(1, argv, nullptr, "/tmp/fuzz-cache.conf", 256, 256, 32, 0) != 6) abort();
    gWindow = new QVWindow("fuzz", 0, 0, 64, 48, 0, 0);
    gImage = new QVImageProvider("cached.png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen(kCacheFile, "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    QVRectangle all = {0, 0, 64, 48};
    if (gImage->renderTo(gWindow, &all, 0) == 6) {
        char header[21] = {0};
        memcpy(header, data, size < 20 ? size : 20);
        int w = 0, h = 0;
        struct stat st;
        if (sscanf(header, "%d, %d", &w, &h) != 2 || stat(kCacheFile, &st) != 0 ||
            (uint64_t)st.st_size != 20 + (uint64_t)w * h * 4)
            abort();
    }
    return 0;
}
