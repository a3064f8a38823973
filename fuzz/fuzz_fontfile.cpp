// Font files: mutated TrueType files installed from memory and from a path
// (read whole or opened by path), then every face they gave is drawn,
// measured and deleted again, which must leave the engine's pool as it was.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bget.h"
#include "fuzz_support.h"
#include "ztDraw.h"

namespace {

bool gStarted;

bufsize poolInUse() {
    bufsize allocated, peak, totalFree, largestFree;
    long gets, releases;
    bstats(&allocated, &peak, &totalFree, &largestFree, &gets, &releases);
    return allocated;
}

void drawWith(ztFont font, const uint16_t *codes, int count, int size, int attribute) {
    const int w = 40, h = 40;
    std::vector<uint8_t> pixels((size_t)w * h * 4);
    ztTargetBuffer t;
    memset(&t, 0, sizeof t);
    t.width = w;
    t.height = h;
    t.pitch = w * 4;
    t.bitsPerPixel = 32;
    t.pixelFormat = ZT_PF_ARGB8888;
    t.pixels = pixels.data();
    t.clipX1 = w;
    t.clipY1 = h;
    uint16_t *text = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)count);
    memcpy(text, codes, sizeof(uint16_t) * (size_t)count);
    int *advances = (int *)malloc(sizeof(int) * (size_t)count * 2);
    zt_DrawText(&t, font, 1, 1, size, size, (const unsigned char *)text, count, ZT_ENC_UTF16LE,
                0xFF204060, attribute, 0x10004, advances);
    zt_GetTextWidth(font, size, size, text, count, ZT_ENC_UTF16LE, attribute, 0);
    // The record tells the glyph's size, which may pass the fixed image: the
    // capture crops what it writes (a write past it is AddressSanitizer's to see).
    FUZZ_CHECK(zt_GetCharImage(font, text, size, size, attribute) != NULL);
    FUZZ_CHECK(zt_GetAscender(font, size) >= -0x7FFFFFFF);
    free(advances);
    free(text);
}

int run(const uint8_t *data, size_t size) {
    if (!gStarted) {
        return 0;
    }
    fuzz::Input in(data, size);
    int how = in.range(0, 2);
    unsigned loadWhole = in.flag();
    int glyphSize = in.range(1, 48);
    int attribute = in.flag() ? in.u16() : 0;
    uint16_t codes[4];
    const uint16_t common[] = {'A', 'g', 0xAC00, 0xD55C, ' ', 0x4E00, 0xFFFF, 0};
    for (uint16_t &c : codes) {
        c = in.flag() ? common[in.range(0, 7)] : in.u16();
    }
    std::string file = in.rest();
    if (file.empty()) {
        return 0;
    }

    ztFont *list = NULL;
    const int fontsBefore = zt_GetFontList(&list);
    const bufsize poolBefore = poolInUse();
    void *image = NULL;
    int result;
    if (how == 0) {
        // The engine keeps using the caller's image until the face goes.
        image = malloc(file.size());
        memcpy(image, file.data(), file.size());
        result = zt_InstallMemoryFont(image, (unsigned)file.size());
    } else {
        const std::string path = fuzz::temp_dir() + "/font.ttf";
        FUZZ_CHECK(fuzz::write_file(path, file));
        zt_SetLoadFontFlag(loadWhole);
        result = zt_InstallFont(path.c_str(), how == 1 ? 1 : 0);
    }
    const int fontsAfter = zt_GetFontList(&list);
    FUZZ_CHECK(fontsAfter >= fontsBefore);
    FUZZ_CHECK(result == 0 || result == -1);
    std::vector<ztFont> added(list + fontsBefore, list + fontsAfter);
    for (ztFont font : added) {
        FUZZ_CHECK(font->unitsPerEM != 0 && font->familyName != NULL);
        FUZZ_CHECK(zt_SelectFont(font->familyName) != NULL);
        drawWith(font, codes, 4, glyphSize, attribute);
    }
    for (ztFont font : added) {
        zt_DeleteFont(font);
    }
    FUZZ_CHECK(zt_GetFontList(&list) == fontsBefore);
    FUZZ_CHECK(poolInUse() == poolBefore);
    free(image);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    gStarted = zt_InitFontEngine(0, 0x100000) == 0;
    FUZZ_CHECK(gStarted);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return run(data, size); }
