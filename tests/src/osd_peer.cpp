// A second process on the same chip: maps the OSD that the display owner
// recorded in chip memory and compares pixels with what the caller expects.
//   qvgfx_osd_peer X Y ARGB [X Y ARGB ...]
// Exit 0 when every pixel matches, 1 when one differs, 2 when the OSD cannot
// be reached.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "chipemu_test.h"
#include "rua.h"

int main(int argc, char** argv)
{
    RUA* rua = nullptr;
    if (argc < 4 || (argc - 1) % 3 != 0 || RUACreateInstance(&rua, 0) != RM_DONE)
        return 2;
    chipemu_osd_info info = {};
    if (chipemu_get_osd_info(rua, &info) != RM_DONE || info.pixel_address == 0 || info.color_format != 5 ||
        info.owner_pid == getpid()) {
        fprintf(stderr, "no OSD of another process\n");
        return 2;
    }
    uint32_t size = info.line_length * info.height * 4;
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(RUAMap(rua, info.pixel_address, size));
    if (!pixels)
        return 2;
    int result = 0;
    for (int i = 1; i + 2 < argc; i += 3) {
        uint32_t x = strtoul(argv[i], nullptr, 0), y = strtoul(argv[i + 1], nullptr, 0);
        uint32_t want = strtoul(argv[i + 2], nullptr, 0);
        uint32_t got = pixels[y * info.line_length + x];
        if (got != want) {
            fprintf(stderr, "pixel %u,%u: %08X, expected %08X\n", x, y, got, want);
            result = 1;
        }
    }
    RUAUnMap(rua, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(pixels)), size);
    RUADestroyInstance(rua);
    return result;
}
