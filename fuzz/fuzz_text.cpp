// The font engine's text path: random bytes in each encoding drawn, measured
// and turned into string and character images, with random clip rectangles,
// pitches, pixel formats, sizes, angles and attribute words, into buffers of
// exactly the bytes the target describes. Bytes outside the clip rectangle
// (cut to the buffer) must stay as they were. Built twice: over the engine's pool, and with every pool block
// a heap block of its own so that AddressSanitizer sees overruns inside it.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ztDraw.h"

namespace {

const int kEncodings[] = {ZT_ENC_UTF16LE, ZT_ENC_UTF8, ZT_ENC_EUCKR, ZT_ENC_UCS2BE,
                          ZT_ENC_GLYPH_INDEX};
const int kFormats[] = {ZT_PF_ALPHA8,    ZT_PF_RGB565,   ZT_PF_BGR565,   ZT_PF_INTERP32,
                        ZT_PF_XBGR8888,  ZT_PF_RGB666,   ZT_PF_INDEX4A4, ZT_PF_ARGB8888,
                        ZT_PF_RGB666SW,  ZT_PF_MONO32,   ZT_PF_MONO16,   ZT_PF_ARGB4444,
                        ZT_PF_RGB555,    ZT_PF_RGB565BE, ZT_PF_ABGR8888, 17};
const int kAngles[] = {0, 90, 180, 270};

std::vector<ztFont> gFonts;

bool is16Bit(int encoding) { return encoding == ZT_ENC_UTF16LE || encoding == ZT_ENC_UCS2BE; }

int bytesPerPixel(int bits) { return bits == 8 || bits == 16 || bits == 32 ? bits / 8 : 0; }

// Columns the buffer holds: its width, or fewer when the pitch is short.
int columns(const ztTargetBuffer &t) {
    int bpp = bytesPerPixel(t.bitsPerPixel);
    if (bpp == 0) {
        return 0;
    }
    int byPitch = t.pitch / bpp;
    return byPitch < t.width ? byPitch : t.width;
}

// Exactly the bytes a target with these fields spans.
size_t spanOf(const ztTargetBuffer &t) {
    int bpp = bytesPerPixel(t.bitsPerPixel);
    if (t.height == 0 || bpp == 0 || columns(t) == 0) {
        return 0;
    }
    return (size_t)(t.height - 1) * t.pitch + (size_t)columns(t) * bpp;
}

// Glyphs of a kind-1 target go into the clip read with x and y exchanged;
// the background box and the decoration lines always use the clip as stored.
bool writable(const ztTargetBuffer &t, int x, int y) {
    if (x >= columns(t) || y >= t.height) {
        return false;
    }
    bool stored = x >= t.clipX0 && x < t.clipX1 && y >= t.clipY0 && y < t.clipY1;
    bool exchanged = x >= t.clipY0 && x < t.clipY1 && y >= t.clipX0 && y < t.clipX1;
    return stored || (t.kind == 1 && exchanged);
}

// Every byte outside the writable rectangle is as it was.
void checkOutside(const ztTargetBuffer &t, const std::vector<uint8_t> &before) {
    int bpp = bytesPerPixel(t.bitsPerPixel);
    for (size_t i = 0; i < before.size(); i++) {
        if (t.pixels[i] == before[i]) {
            continue;
        }
        int y = (int)(i / t.pitch);
        int x = (int)(i % t.pitch) / bpp;
        if (!writable(t, x, y)) {
            fprintf(stderr, "byte %zu (x %d, y %d) changed outside the clip\n", i, x, y);
            FUZZ_CHECK(false);
        }
    }
}

int run(const uint8_t *data, size_t size) {
    if (gFonts.empty()) {
        return 0;
    }
    fuzz::Input in(data, size);
    ztFont font = gFonts[in.range(0, (int)gFonts.size() - 1)];
    int encoding = in.range(0, 15) == 0 ? in.range(-2, 600) : kEncodings[in.range(0, 4)];
    int w = in.range(0, 48), h = in.range(0, 48);
    int attribute = (int)in.u16();
    int attrValue = (int)in.u32();
    unsigned colour = in.u32();

    // Engine state a caller may set before drawing.
    int charSpace = in.range(0, 2000);
    zt_SetCharSpace(charSpace, in.range(0, 2000));
    zt_SetKeepHeightFlag(in.range(0, 2));
    zt_SetKerningFlag(in.flag());
    zt_SetNotDefCharacter(in.flag() ? 0 : in.u16());
    zt_SetFlashText(in.flag());
    zt_SetBaseLineText(in.range(-8, 8));
    zt_SetUseBkColor(in.flag());
    zt_SetBkColor(in.u32());
    zt_SetMaskOut(in.flag() ? in.u32() : 0);
    zt_SetGamma(in.range(0, 20));
    zt_SetEmbeddedBitmap(in.flag());
    zt_antialiase = in.range(0, 3) != 0;

    ztTargetBuffer t;
    memset(&t, 0, sizeof t);
    t.kind = (uint8_t)in.range(0, 3);
    t.width = (uint16_t)in.range(0, 64);
    t.height = (uint16_t)in.range(0, 64);
    int formatPick = in.range(0, 31);
    t.pixelFormat = (uint8_t)(formatPick < 16 ? kFormats[formatPick] : in.u8());
    int bitsPick = in.range(0, 7);
    t.bitsPerPixel = (uint16_t)(bitsPick < 3 ? 8 << bitsPick : in.u8());
    int bpp = bytesPerPixel(t.bitsPerPixel);
    t.pitch = (uint16_t)(in.flag() ? t.width * bpp + in.range(0, 9) : in.range(0, 300));
    t.clipX0 = in.range(-16, 80);
    t.clipY0 = in.range(-16, 80);
    t.clipX1 = in.flag() ? t.width : in.range(-16, 80);
    t.clipY1 = in.flag() ? t.height : in.range(-16, 80);
    t.screenAngle = in.range(0, 7) < 6 ? kAngles[in.range(0, 3)] : in.range(-720, 720);
    t.textAngle = in.range(0, 7) < 5 ? 0 : in.range(0, 3) ? kAngles[in.range(0, 3)] : in.range(-720, 720);
    int x = in.range(-64, 128), y = in.range(-64, 128);
    int maxWidth = in.range(-1, 400);
    int imageSize = in.range(0, 64), imageHeight = in.range(0, 64);
    uint8_t fill = in.u8();

    std::string text = in.rest();
    int length = is16Bit(encoding) ? (int)(text.size() / 2) : (int)text.size();
    // One slot per byte of the text, as the advances must hold.
    size_t slots = is16Bit(encoding) ? (size_t)length * 2 : text.size();

    // Exactly sized copies: a read or write past the text or the slots is seen.
    std::vector<uint8_t> pixels(spanOf(t));
    for (size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = (uint8_t)(fill + i * 7);
    }
    std::vector<uint8_t> before = pixels;
    // The text ends in a NUL, as callers' strings do (an empty EUC-KR text is
    // told by its first byte).
    uint8_t *heapText = (uint8_t *)malloc(text.size() + 1);
    memcpy(heapText, text.data(), text.size());
    heapText[text.size()] = 0;
    int *advances = slots ? (int *)malloc(slots * sizeof(int)) : NULL;
    t.pixels = pixels.empty() ? NULL : pixels.data();

    zt_CalcRotateAngle(&t);
    int drawn = zt_DrawText(t.pixels ? &t : NULL, font, x, y, w, h, heapText, length, encoding,
                            colour, attribute, attrValue, advances);
    (void)drawn;
    if (t.pixels) {
        checkOutside(t, before);
    }
    zt_RotateAngle = 0;
    zt_transform = 0;

    int width = zt_GetTextWidth(font, w, h, heapText, length, encoding, attribute, attrValue);
    int fit = zt_GetTextBytes(maxWidth, font, w, h, heapText, length, encoding, attribute, attrValue);
    FUZZ_CHECK(fit >= 0 && (size_t)fit <= slots);
    (void)width;

    if (encoding == ZT_ENC_UTF16LE && length > 0 && imageSize > 0 && imageHeight > 0) {
        ztStringImage *image = zt_GetStringImage(font, heapText, length, imageSize, imageHeight,
                                                 colour, attribute, attrValue);
        if (image != NULL) {
            FUZZ_CHECK(image->width == imageSize && image->height == imageHeight);
            unsigned sum = 0;
            for (int i = 0; i < image->width * image->height * 2; i++) {
                sum += image->buffer[i];
            }
            (void)sum;
            zt_DeleteStringImage(image);
        }
    }
    if (text.size() >= 2) {
        ztCharImage *image = zt_GetCharImage(font, heapText, w, h, attribute);
        // Its size may pass the fixed image, which the capture crops.
        FUZZ_CHECK(image != NULL && image->width >= 0 && image->rows >= 0);
        zt_DeleteCharImage();
    }
    free(advances);
    free(heapText);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (zt_InitFontEngine(0, 0x100000) != 0) {
        return 0;
    }
    const char *source = getenv("QV_SOURCE_DIR");
    std::string fixtures = std::string(source != NULL ? source : QV_SOURCE_DIR) + "/tests/fontengine/fixtures/";
    const std::string paths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                                 fixtures + "gray2.ttf"};
    for (const std::string &path : paths) {
        FUZZ_CHECK(zt_InstallFont(path.c_str(), 0) == 0);
    }
    ztFont *list = NULL;
    int n = zt_GetFontList(&list);
    gFonts.assign(list, list + n);
    FUZZ_CHECK(gFonts.size() == 3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return run(data, size); }
