// A display owner with real fonts and a widget configuration: the text
// field's key table (raw codes 100-113 for the digit keys, commit, delete,
// left and right) and, on request, check-box pictures.
#ifndef WIDGET_FIXTURE_H
#define WIDGET_FIXTURE_H

#include <string>
#include <vector>

#include "QVComponent.h"
#include "font_fixture.h"
#include "gfx_engine.h"
#include "picture_files.h"

namespace widgettest {

const char* const KEY_TABLE = "/tmp/widgets/keys.txt";
const char* const CONF = "/tmp/widgets/qvgfx.conf";
// Raw codes of the key table's positions.
enum { RAW_DIGIT0 = 100, RAW_FIX = 110, RAW_DELETE = 111, RAW_LEFT = 112, RAW_RIGHT = 113 };

inline void writeKeyTable()
{
    std::string codes;
    for (int i = 0; i < 14; i++)
        codes += std::to_string(100 + i) + (i % 4 == 3 ? "\n" : " ");
    gfxtest::writeFile(KEY_TABLE, codes + "\n");
}

// A one-colour 24-bit BMP picture.
inline std::string writePicture(const std::string& name, uint32_t w, uint32_t h, uint32_t rgb)
{
    std::string path = "/tmp/widgets/" + name;
    mkdir("/tmp/widgets", 0755);
    picfiles::writeBytes(path, picfiles::bmpBytes(picfiles::BmpLayout(), picfiles::solid(w, h, 0xFF000000 | rgb)));
    return path;
}

// The ink of a picture: the smallest box around every pixel that differs
// from the background colour.
inline fonttest::Box inkBoxOver(const std::vector<uint32_t>& px, unsigned w, unsigned h, uint32_t background)
{
    std::vector<uint32_t> ink(px.size());
    for (size_t i = 0; i < px.size(); i++)
        ink[i] = px[i] != background;
    return fonttest::inkBox(ink, w, h);
}

class WidgetTest : public fonttest::FontTest {
protected:
    // Starts the display owner with the fonts of the font tests plus extra
    // configuration text (sections of the widgets).
    void startWidgets(const std::string& extra)
    {
        fonttest::makeFontDirectory();
        writeKeyTable();
        std::string conf = "[Option]\nSERVER_MEMORY_SIZE=13631488\nIMAGE_CACHE_DIR=/tmp/qvgfxImg\n"
                           "[Font]\nDIRECTORY=/tmp/fonts\nDEFAULT=NanumGothic.TTF\n"
                           "[QVTextField]\nKEY_TABLE=" +
                           std::string(KEY_TABLE) + "\n" + extra;
        gfxtest::writeFile(CONF, conf);
        static char cmd[] = "cmd";
        char* argv[] = {cmd, nullptr};
        ASSERT_EQ(QVGfxInit(1, argv, nullptr, CONF, 320, 256, 32, 0), 6);
        started_ = true;
        width_ = 320;
        height_ = 256;
        chipemu_fault_clear();
    }
};

// Every engine record checked against the surfaces bound for it: no copy,
// stretch or fill may reach past the right end of its destination's lines or
// read past its source's.
class EngineBounds {
public:
    EngineBounds() { chipemu_set_property_hook(&EngineBounds::hook, this); }
    ~EngineBounds() { chipemu_set_property_hook(nullptr, nullptr); }
    std::vector<std::string> faults;

private:
    static void hook(void* user, uint32_t, uint32_t property, const void* record, uint32_t)
    {
        EngineBounds* self = static_cast<EngineBounds*>(user);
        if (property == GFX_PROP_BIND_SURFACE) {
            const GfxSurfaceRecord* s = static_cast<const GfxSurfaceRecord*>(record);
            if (s->surface < 4)
                self->line_[s->surface] = s->line_length;
        } else if (property == GFX_PROP_FILL) {
            const GfxFillRecord* f = static_cast<const GfxFillRecord*>(record);
            self->check("fill", (uint64_t)f->x + f->w, self->line_[3]);
        } else if (property == GFX_PROP_STRETCH || property == GFX_PROP_BLEND_STRETCH ||
                   property == GFX_PROP_STRETCH_KEYED) {
            const GfxStretchRecord* s = static_cast<const GfxStretchRecord*>(record);
            self->check("stretch source", (uint64_t)s->src_x + s->src_w, self->line_[2]);
            self->check("stretch destination", (uint64_t)s->x + s->w, self->line_[3]);
        }
    }
    void check(const char* what, uint64_t end, uint32_t line)
    {
        if (end > line)
            faults.push_back(std::string(what) + " ends at " + std::to_string(end) + " of " + std::to_string(line));
    }
    uint32_t line_[4] = {0, 0, 0, 0};
};

} // namespace widgettest

#endif
