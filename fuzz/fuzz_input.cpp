// The input method: a random key-map file, then random key presses, language
// changes, buffer settings, cursor moves, deletes and commits. After every
// step the three strings fit the buffer sizes the interface documents (each
// read into a buffer of exactly that size, so AddressSanitizer sees a byte
// more) and hold whole characters.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korinput.h"

namespace {

int gMaxLength;
bool gDrawn;

// Each wide byte (above 0x80) leads a pair; with `strict`, both bytes of a
// pair are KS X 1001 bytes (0xA1..0xFE), as all the method itself makes.
bool whole(const char *s, size_t n, bool strict) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c <= 0x80) {
            continue;
        }
        if (i + 1 >= n || (unsigned char)s[i + 1] <= 0x80) {
            return false;
        }
        unsigned char t = (unsigned char)s[i + 1];
        if (strict && (c < 0xA1 || c > 0xFE || t < 0xA1 || t > 0xFE)) {
            return false;
        }
        i++;
    }
    return true;
}

void onDraw(const char *print) {
    FUZZ_CHECK(strlen(print) < (size_t)gMaxLength + 4);
    gDrawn = true;
}

// Reads one of the strings into a heap block of exactly `size` bytes.
template <typename Get>
std::string readInto(IMContext *ctx, size_t size, Get get) {
    char *out = (char *)malloc(size);
    FUZZ_CHECK(out != NULL);
    int length = get(ctx, out);
    FUZZ_CHECK(length >= 0 && (size_t)length < size && strlen(out) == (size_t)length);
    std::string s(out, (size_t)length);
    free(out);
    return s;
}

void checkStrings(IMContext *ctx, bool strict) {
    const size_t max = (size_t)gMaxLength;
    std::string text = readInto(ctx, max + 1, imGetCurrentBuffer);
    std::string until = readInto(ctx, max + 1, imGetStrUntilPoint);
    std::string print = readInto(ctx, max + 4, imGetPrintString);
    FUZZ_CHECK(text.size() <= max);
    FUZZ_CHECK(whole(text.data(), text.size(), strict));
    // The cursor stands on a character boundary of the committed text.
    FUZZ_CHECK(text.compare(0, until.size(), until) == 0);
    FUZZ_CHECK(whole(until.data(), until.size(), strict));
    // The print string is the text with the composition (and a waiting
    // stroke) at the cursor.
    FUZZ_CHECK(print.compare(0, until.size(), until) == 0);
    size_t tail = text.size() - until.size();
    FUZZ_CHECK(print.size() >= text.size());
    FUZZ_CHECK(print.compare(print.size() - tail, tail, text, until.size(), tail) == 0);
    std::string shown = print.substr(until.size(), print.size() - text.size());
    if (!shown.empty() && (shown.back() == IM_STROKE_DOT || shown.back() == IM_STROKE_TWO_DOTS) &&
        ctx->kobject.pendingStroke != 0) {
        shown.pop_back();
    }
    FUZZ_CHECK(whole(shown.data(), shown.size(), true));
    FUZZ_CHECK(imGetMaxBufferSize(ctx) == gMaxLength);
}

int run(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    gMaxLength = in.range(0, 40);
    int language = in.range(-1, 4);
    std::string keyMap = in.piece(96);
    const std::string path = fuzz::temp_dir() + "/keymap";
    FUZZ_CHECK(fuzz::write_file(path, keyMap));
    gDrawn = false;
    IMContext *ctx = imStartIM(in.flag() ? onDraw : NULL, language, gMaxLength, path.c_str());
    FUZZ_CHECK(ctx != NULL);
    bool strict = true;
    checkStrings(ctx, strict);
    for (int step = 0; step < 256 && in.remaining() > 0; step++) {
        int op = in.u8();
        if (op < 160) {
            // Mostly keys of the map, so that the methods see their keys.
            int raw = op < 150 ? ctx->keyMap[op % 12].rawCode : (int)in.u32();
            imOperateIM(ctx, raw);
        } else {
            switch (op % 12) {
            case 0:
                imChangeLanguage(ctx, in.range(-1, 4));
                break;
            case 1: {
                std::string text = in.piece(48);
                for (char &c : text) {
                    c = c == '\0' ? 'a' : c;
                }
                imSetBuffer(ctx, text.c_str());
                strict = strict && whole(text.data(), text.size(), true);
                break;
            }
            case 2:
                imMoveNext(ctx);
                break;
            case 3:
                imMovePrev(ctx);
                break;
            case 4:
                imSetPoint(ctx, in.range(-2, gMaxLength + 2));
                break;
            case 5:
                imFixEditBuffer(ctx);
                FUZZ_CHECK(imIsFixEditBuffer(ctx) == 1);
                break;
            case 6:
                imClearBuffer(ctx);
                break;
            case 7:
                imAddSpace(ctx);
                break;
            case 8:
                imDoDelete(ctx);
                break;
            case 9:
                // The English commit timer firing now.
                imCommitTimerCallback(3000, (void *)ctx->timerSerial);
                break;
            case 10:
                imDrawString(ctx);
                break;
            default:
                imSetBuffer(ctx, NULL);
                break;
            }
        }
        checkStrings(ctx, strict);
    }
    FUZZ_CHECK(imEndIM(ctx) == 0);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return run(data, size); }
