// A program written against the installed headers and libraries only: it
// starts the display owner, shows two overlapping windows, composes them into
// the OSD and checks pixels read back from the OSD surface. Exit status 0
// when every pixel is as expected.
#include <stdio.h>
#include <stdint.h>
#include <string.h>

#include "QVDrawAPI.h"
#include "QVGfxObject.h"
#include "rua.h"

namespace {

const uint32_t kBack = 0xFF2040C0;   // opaque blue
const uint32_t kFront = 0x80FF8000;  // half-transparent orange
const uint32_t kScreen = 0xFF102030; // background of the composition

// Straight-alpha source-over of one 8-bit channel, within one step of rounding.
bool near(uint32_t got, uint32_t want)
{
    for (int shift = 0; shift < 32; shift += 8) {
        int g = (got >> shift) & 0xFF, w = (want >> shift) & 0xFF;
        if (g - w > 1 || w - g > 1)
            return false;
    }
    return true;
}

uint32_t over(uint32_t src, uint32_t dst)
{
    uint32_t a = src >> 24, out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

int main()
{
    if (QVGfxInit0() != 6) {
        fprintf(stderr, "consumer: the display owner did not start\n");
        return 1;
    }
    unsigned int width = 0, height = 0;
    QVgetScreenSize(&width, &height);

    QVAPIDrawData* back = nullptr;
    QVAPIDrawData* front = nullptr;
    int failures = 0;
    if (QVAPIcreateDrawData(&back, 100, 100, 200, 100, 1) != 6 ||
        QVAPIcreateDrawData(&front, 200, 150, 200, 100, 1) != 6) {
        fprintf(stderr, "consumer: windows not created\n");
        failures++;
    } else {
        QVAPIfillRectangle(back, 0, 0, 200, 100, kBack);
        QVAPIfillRectangle(front, 0, 0, 200, 100, kFront);
        QVAPIsetVisible(back, 1);
        QVAPIsetVisible(front, 1);
        QVAPIraiseToTop(front);
        QVsetBgColor(kScreen);
        QVAPIupdateOsd(back);
        QVAPIupdateOsd(front);

        // The OSD surface as the scaler shows it.
        QVGfxObject* device = QVgetGfxObject();
        uint32_t size = width * height * BYTES_PER_PIXEL;
        uint8_t* osd = RUAMap(device->getRUA(), device->getOsdAddr(0), size);
        if (!osd || BYTES_PER_PIXEL != 4) {
            fprintf(stderr, "consumer: OSD not readable\n");
            failures++;
        } else {
            auto pixel = [&](unsigned x, unsigned y) {
                uint32_t p;
                memcpy(&p, osd + 4 * (y * width + x), 4);
                return p;
            };
            struct {
                const char* where;
                unsigned x, y;
                uint32_t want;
            } checks[] = {
                {"back window alone", 150, 120, kBack},
                {"front over back", 250, 175, over(kFront, kBack)},
                {"front over the background", 350, 225, over(kFront, kScreen)},
            };
            for (auto& c : checks) {
                uint32_t got = pixel(c.x, c.y);
                printf("consumer: %-26s (%u,%u) %08X, expected %08X\n", c.where, c.x, c.y, got, c.want);
                if (!near(got, c.want))
                    failures++;
            }
            RUAUnMap(device->getRUA(), osd, size);
        }
    }
    QVAPIdestroyDrawData(front);
    QVAPIdestroyDrawData(back);
    QVGfxExit();
    printf("consumer: %s\n", failures ? "FAILED" : "composed as expected");
    return failures ? 1 : 0;
}
