// Shared by the decoder targets: the input becomes a picture file whose first
// bytes are the format's signature, so every input reaches the one decoder;
// it is opened, decoded when the display could hold it, and closed.
#ifndef FUZZ_PICTURE_INPUT_H
#define FUZZ_PICTURE_INPUT_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "bitmap.h"

// Larger pictures are refused by their header before decoding, as the picture
// class refuses those larger than the screen; decoding more pixels would only
// slow the fuzzer down.
constexpr uint64_t kFuzzMaxPixels = 512 * 512;

inline int fuzzPicture(const uint8_t* data, size_t size, const char* signature, size_t length)
{
    // A file in memory, opened again by its /proc path for every input.
    static int fd = memfd_create("picture", MFD_CLOEXEC);
    static char path[64];
    if (fd < 0) return 0;
    if (!path[0]) snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, signature, length, 0) != (ssize_t)length) return 0;
    if (size > length && pwrite(fd, data + length, size - length, (off_t)length) != (ssize_t)(size - length))
        return 0;

    bitmap_state state;
    memset(&state, 0, sizeof state);
    bitmap_options options = {0xFF, 1, {0}};
    osd_profile profile;
    if (RMOpenBitmapFile(path, &state, &options, &profile) != RM_DONE) return 0;
    if ((uint64_t)profile.Width * profile.Height <= kFuzzMaxPixels) {
        std::vector<uint8_t> pixels((size_t)profile.Width * profile.Height * 4);
        RMBitmapToRaw(pixels.data(), 0, &state);
    }
    RMCloseBitmapFile(&state);
    return 0;
}

#endif
