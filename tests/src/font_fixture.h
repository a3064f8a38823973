// A display owner started with a font directory of real faces, and helpers
// that read the installed-font table back through QVshowMem and draw the
// engine's own rendering of a string for comparison.
#ifndef FONT_FIXTURE_H
#define FONT_FIXTURE_H

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "QVFont.h"
#include "gfx_test_util.h"
#include "window_fixture.h"
#include "ztDraw.h"

namespace fonttest {

const char* const FONT_DIR = "/tmp/fonts";
const char* const NANUM = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
const char* const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* const SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const SQUARE = "/usr/share/fonts/truetype/nanum/NanumSquareR.ttf";

// "한글" and "가나다" in EUC-KR.
const char* const HANGUL = "\xC7\xD1\xB1\xDB";
const char* const GANADA = "\xB0\xA1\xB3\xAA\xB4\xD9";

// The font directory: lower-case file names, as the table looks them up,
// and one file as a font package names it, which no name can load.
inline void makeFontDirectory()
{
    mkdir(FONT_DIR, 0755);
    const std::pair<const char*, const char*> links[] = {
        {"nanumgothic.ttf", NANUM}, {"sans.ttf", SANS},     {"sansbold.ttf", SANS_BOLD},
        {"mono.ttf", MONO},         {"serif.ttf", SERIF},   {"square.ttf", SQUARE},
        {"upem0.ttf", QV_SOURCE_DIR "/tests/fontengine/fixtures/upem0.ttf"},
        {"DejaVuSans.ttf", SANS},
    };
    for (auto const& l : links)
        symlink(l.second, (std::string(FONT_DIR) + "/" + l.first).c_str());
    gfxtest::writeFile(std::string(FONT_DIR) + "/broken.ttf", "not a font");
}

// One slot as QVshowMem prints it: "*" for the default, key and load count,
// e.g. "*nanumgothic.ttf:1"; a cleared slot is ":0".
inline std::vector<std::string> fontSlots()
{
    testing::internal::CaptureStderr();
    QVshowMem();
    std::string text = testing::internal::GetCapturedStderr();
    std::vector<std::string> slots;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t face = line.find("\t[ face : ");
        if (face == std::string::npos)
            continue;
        size_t file = line.find("| file : ") + 9;
        size_t fileEnd = line.find(" |", file);
        size_t count = line.find("| loadCount : ") + 14;
        size_t countEnd = line.find(" ]", count);
        slots.push_back((face > 0 && line[face - 1] == '*' ? "*" : "") + line.substr(file, fileEnd - file) +
                        ":" + line.substr(count, countEnd - count));
    }
    return slots;
}

// The face a loaded key resolves to (the default's for unknown keys).
inline ztFont faceOf(const char* key)
{
    char name[128] = {0};
    strncpy(name, key, sizeof name - 1);
    return QVgetGfxObject()->getFont(name, sizeof name);
}

// A w x h buffer at the library's pixel size, as QVFont describes one.
struct Plain {
    unsigned w, h;
    std::vector<unsigned char> bytes;
    Plain(unsigned w_, unsigned h_) : w(w_), h(h_), bytes((size_t)w_ * h_ * BYTES_PER_PIXEL, 0) {}
    ztTargetBuffer target(int x0, int y0, int x1, int y1)
    {
        ztTargetBuffer t;
        memset(&t, 0, sizeof t);
        t.width = (uint16_t)w;
        t.pitch = (uint16_t)(w * BYTES_PER_PIXEL);
        t.height = (uint16_t)h;
        t.bitsPerPixel = (uint16_t)(BYTES_PER_PIXEL * 8);
        t.pixelFormat = BYTES_PER_PIXEL == 4 ? ZT_PF_ARGB8888 : ZT_PF_RGB565;
        t.pixels = bytes.data();
        t.clipX0 = x0;
        t.clipY0 = y0;
        t.clipX1 = x1;
        t.clipY1 = y1;
        return t;
    }
    // The engine's own drawing of the text with its top-left corner at x, y.
    void engineDraw(ztFont font, int x, int y, int size, const char* text, unsigned engineColour,
                    int attribute = 0, int attrValue = 0)
    {
        ztTargetBuffer t = target(0, 0, (int)w, (int)h);
        g_thread_mutex_lock(QVgetFontMutex());
        zt_DrawText(&t, font, x, y, size, size, (const unsigned char*)text, (int)strlen(text), ZT_ENC_EUCKR,
                    engineColour, attribute, attrValue, nullptr);
        g_thread_mutex_unlock(QVgetFontMutex());
    }
    uint32_t at(unsigned x, unsigned y) const
    {
        size_t i = (size_t)y * w + x;
        uint32_t v = 0;
        if (BYTES_PER_PIXEL == 4) {
            memcpy(&v, &bytes[4 * i], 4);
        } else {
            uint16_t s;
            memcpy(&s, &bytes[2 * i], 2);
            v = s;
        }
        return v;
    }
    std::vector<uint32_t> pixels() const
    {
        std::vector<uint32_t> out;
        for (unsigned y = 0; y < h; y++)
            for (unsigned x = 0; x < w; x++)
                out.push_back(at(x, y));
        return out;
    }
};

struct Box {
    int x0, y0, x1, y1; // exclusive ends
};

// The smallest box around every non-zero pixel; x0 > x1 when there is none.
inline Box inkBox(const std::vector<uint32_t>& px, unsigned w, unsigned h)
{
    Box b = {(int)w, (int)h, -1, -1};
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++)
            if (px[(size_t)y * w + x] != 0) {
                b.x0 = std::min(b.x0, (int)x);
                b.y0 = std::min(b.y0, (int)y);
                b.x1 = std::max(b.x1, (int)x + 1);
                b.y1 = std::max(b.y1, (int)y + 1);
            }
    return b;
}

// The number of pixels where two pictures differ, with the first described.
inline std::string firstDifference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, unsigned w)
{
    if (got.size() != want.size())
        return "sizes differ";
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return "pixel " + std::to_string(i % w) + "," + std::to_string(i / w) + " is " + wintest::hex(got[i]) +
                   ", the engine drew " + wintest::hex(want[i]);
    return "";
}

class FontTest : public wintest::GfxTest {
protected:
    // Starts the display owner with [Font] DIRECTORY=/tmp/fonts and the given
    // default name; returns QVGfxInit's status.
    int startFonts(unsigned bpp = 32, const char* defaultName = "NanumGothic.TTF", const char* directory = FONT_DIR)
    {
        makeFontDirectory();
        std::string conf = "[Option]\nSERVER_MEMORY_SIZE=13631488\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n[Font]\nDIRECTORY=";
        conf += directory;
        conf += "\nDEFAULT=";
        conf += defaultName;
        conf += "\n";
        gfxtest::writeFile("/tmp/qvgfx-font.conf", conf);
        static char cmd[] = "cmd";
        char* argv[] = {cmd, nullptr};
        int status = QVGfxInit(1, argv, nullptr, "/tmp/qvgfx-font.conf", 320, 256, bpp, 0);
        started_ = status == 6;
        width_ = 320;
        height_ = 256;
        return status;
    }
};

} // namespace fonttest

#endif
