// Engine records through the platform stand-in's property calls, on chip
// memory that lies between guard pages. Each input is a run of random
// records (formats, bindings, global alpha and the drawing operations, with
// random sizes, addresses, line lengths and rectangles). A drawing record
// runs on the reference path and, from the same bytes, on the fast paths:
// both give the same status and bytes, a refused record changes nothing, and
// a record that runs changes only bytes inside its destination rectangle.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chipemu_test.h"
#include "fuzz_support.h"
#include "gfx_engine.h"
#include "rua.h"

namespace {

constexpr uint32_t kEngine = RUA_GFX_ENGINE_MODULE(0);
// The least chip memory there is; what records can reach of it (all but the
// emulator's own tables) is compared whole after every record.
constexpr uint32_t kMemory = 1u << 20;
constexpr uint32_t kPage = 4096;

RUA *gRua;
uint32_t gBlock;      // chip address of the one large block
uint32_t gBlockSize;
// Every byte a record may change: the heap of chip memory, of which the block
// is the first part (all of it but for a rest too small to allocate).
uint32_t gMemAddress, gMemSize;
uint8_t *gMem;        // its bytes

// What the engine was told of each surface, to know the destination.
struct Surface {
    uint32_t format = GFX_COLOR_FORMAT_ARGB8888;
    uint32_t line = 0;
    uint32_t address = 0;
};

const uint32_t kDrawing[] = {GFX_PROP_FILL,    GFX_PROP_BLEND_FILL,     GFX_PROP_COPY,
                             GFX_PROP_BLEND_COPY, GFX_PROP_STRETCH, GFX_PROP_STRETCH_KEYED,
                             GFX_PROP_BLEND_STRETCH};
const uint32_t kSizes[] = {sizeof(GfxFillRecord),   sizeof(GfxBlendFillRecord),
                           sizeof(GfxCopyRecord),   sizeof(GfxBlendCopyRecord),
                           sizeof(GfxStretchRecord), sizeof(GfxStretchRecord),
                           sizeof(GfxBlendStretchRecord)};

// Mostly small figures, sometimes anything.
uint32_t figure(fuzz::Input &in, int small) {
    switch (in.range(0, 7)) {
    case 0:
        return in.u32();
    case 1:
        return 0xFFFFFFFFu - (uint32_t)in.range(0, 3);
    default:
        return (uint32_t)in.range(0, small);
    }
}

uint32_t address(fuzz::Input &in) {
    switch (in.range(0, 9)) {
    case 0:
        return in.u32();
    case 1:
        // Near either end of chip memory.
        return CHIPEMU_ADDRESS_BASE + (in.flag() ? kMemory - (uint32_t)in.range(0, 4096) : (uint32_t)in.range(0, 8192));
    default: {
        uint32_t step = (uint32_t)in.range(0, 4096);
        return gBlock + step * (in.flag() ? 4 : 2);
    }
    }
}

// Whether the byte at chip address a lies inside the destination rectangle.
bool inside(const Surface &d, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t a) {
    uint64_t bpp = d.format == GFX_COLOR_FORMAT_RGB565 ? 2 : 4;
    if (a < d.address || d.line == 0) {
        return false;
    }
    uint64_t off = a - d.address;
    uint64_t row = off / (d.line * bpp), col = off % (d.line * bpp) / bpp;
    return row >= y && row < (uint64_t)y + h && col >= x && col < (uint64_t)x + w;
}

// The offsets of the pages where a and b differ.
void changedPages(const uint8_t *a, const uint8_t *b, std::vector<uint32_t> *pages) {
    pages->clear();
    for (uint32_t page = 0; page < gMemSize; page += kPage) {
        uint32_t n = gMemSize - page < kPage ? gMemSize - page : kPage;
        if (memcmp(a + page, b + page, n) != 0) {
            pages->push_back(page);
        }
    }
}

uint32_t pageBytes(uint32_t page) { return gMemSize - page < kPage ? gMemSize - page : kPage; }

// The first byte of the page that changed outside the rectangle, or -1.
long changedOutside(uint32_t page, const uint8_t *before, const Surface &d, uint32_t x, uint32_t y,
                    uint32_t w, uint32_t h) {
    for (uint32_t i = page; i < page + pageBytes(page); i++) {
        if (gMem[i] != before[i] && !inside(d, x, y, w, h, (uint64_t)gMemAddress + i)) {
            return i;
        }
    }
    return -1;
}

// The block filled with a pattern of the input's bytes.
void fillMemory(const std::string &pattern) {
    uint8_t row[4096];
    for (uint32_t i = 0; i < sizeof row; i++) {
        row[i] = pattern.empty() ? (uint8_t)(i * 13) : (uint8_t)(pattern[i % pattern.size()] ^ (i >> 6));
    }
    for (uint32_t i = 0; i < gMemSize; i += sizeof row) {
        memcpy(gMem + i, row, gMemSize - i < sizeof row ? gMemSize - i : sizeof row);
    }
}

int run(const uint8_t *data, size_t size) {
    if (gMem == NULL) {
        return 0;
    }
    fuzz::Input in(data, size);
    // A pattern of the input's bytes as the starting memory.
    fillMemory(in.piece(32));
    // A copy of the memory as it was before the current record: kept equal to
    // it by the checks after each record, so a record costs two passes over
    // the memory instead of copies of it.
    static std::vector<uint8_t> before(gMemSize), refBytes(gMemSize);
    static std::vector<uint32_t> refPages, fastPages;
    memcpy(before.data(), gMem, gMemSize);
    // The engine keeps its settings from one input to the next: start each
    // from the same ones.
    Surface surfaces[4];
    for (uint32_t s = 0; s < 4; s++) {
        GfxSurfaceFormatRecord f = {s, GFX_COLOR_FORMAT_ARGB8888, 4, 1, 3};
        FUZZ_CHECK(RUASetProperty(gRua, kEngine, GFX_PROP_SURFACE_FORMAT, &f, sizeof f, 0) == RM_DONE);
        GfxSurfaceRecord b = {};
        b.surface = s;
        b.line_length = 64;
        b.address = gBlock;
        FUZZ_CHECK(RUASetProperty(gRua, kEngine, GFX_PROP_BIND_SURFACE, &b, sizeof b, 0) == RM_DONE);
        surfaces[s].line = 64;
        surfaces[s].address = gBlock;
    }
    GfxGlobalAlphaRecord opaque = {2u, 0, 255, 0, 0};
    FUZZ_CHECK(RUASetProperty(gRua, kEngine, GFX_PROP_GLOBAL_ALPHA, &opaque, sizeof opaque, 0) == RM_DONE);
    uint8_t off = 0;
    FUZZ_CHECK(RUASetProperty(gRua, kEngine, GFX_PROP_GLOBAL_ALPHA_SWITCH, &off, 1, 0) == RM_DONE);
    for (int step = 0; step < 24 && in.remaining() > 0; step++) {
        int kind = in.range(0, 15);
        if (kind < 4) {
            uint32_t s = (uint32_t)in.range(0, 4);
            GfxSurfaceFormatRecord r = {s, in.range(0, 7) ? (in.flag() ? 5u : 6u) : in.u32(), 4, 1, 3};
            uint32_t length = in.range(0, 7) ? sizeof r : (uint32_t)in.range(0, 40);
            if (RUASetProperty(gRua, kEngine, GFX_PROP_SURFACE_FORMAT, &r, length, 0) == RM_DONE && s < 4) {
                surfaces[s].format = r.color_format;
            }
            FUZZ_CHECK(memcmp(before.data(), gMem, gMemSize) == 0);
            continue;
        }
        if (kind < 8) {
            GfxSurfaceRecord r = {};
            r.surface = (uint32_t)in.range(0, 4);
            r.line_length = figure(in, 300);
            r.address = address(in);
            if (RUASetProperty(gRua, kEngine, GFX_PROP_BIND_SURFACE, &r, sizeof r, 0) == RM_DONE &&
                r.surface < 4) {
                surfaces[r.surface].line = r.line_length;
                surfaces[r.surface].address = r.address;
            }
            // A binding writes no pixels.
            FUZZ_CHECK(memcmp(before.data(), gMem, gMemSize) == 0);
            continue;
        }
        if (kind == 8) {
            GfxGlobalAlphaRecord g = {in.range(0, 3) ? 2u : in.u32(), 0, in.u8(), 0, 0};
            RUASetProperty(gRua, kEngine, GFX_PROP_GLOBAL_ALPHA, &g, sizeof g, 0);
            uint8_t on = in.u8() & 3;
            RUASetProperty(gRua, kEngine, GFX_PROP_GLOBAL_ALPHA_SWITCH, &on, 1, 0);
            FUZZ_CHECK(memcmp(before.data(), gMem, gMemSize) == 0);
            continue;
        }
        // A drawing record.
        int op = in.range(0, 6);
        uint32_t words[11];
        for (uint32_t &w : words) {
            w = figure(in, 64);
        }
        uint32_t length = in.range(0, 15) ? kSizes[op] : (uint32_t)in.range(0, 48);
        // Fields by record: destination x, y, w, h.
        uint32_t x, y, w, h;
        switch (kDrawing[op]) {
        case GFX_PROP_FILL:
            x = words[0], y = words[1], w = words[2], h = words[3];
            words[4] = in.u32();
            break;
        case GFX_PROP_BLEND_FILL:
            x = words[2], y = words[3], w = words[4], h = words[5];
            words[6] = in.u32();
            break;
        case GFX_PROP_COPY:
        case GFX_PROP_BLEND_COPY:
            x = words[4], y = words[5], w = words[6], h = words[7];
            break;
        default: // stretches
            x = words[4], y = words[5], w = words[8], h = words[9];
            break;
        }
        // The reference path first; the pages it changed are kept and put
        // back as they were for the fast paths.
        RMstatus status[2];
        chipemu_use_reference(1);
        status[1] = RUASetProperty(gRua, kEngine, kDrawing[op], words, length, 0);
        changedPages(gMem, before.data(), &refPages);
        for (uint32_t page : refPages) {
            memcpy(refBytes.data() + page, gMem + page, pageBytes(page));
            memcpy(gMem + page, before.data() + page, pageBytes(page));
        }
        chipemu_use_reference(0);
        status[0] = RUASetProperty(gRua, kEngine, kDrawing[op], words, length, 0);
        changedPages(gMem, before.data(), &fastPages);
        FUZZ_CHECK(status[0] == status[1]);
        // Equal bytes: the same pages changed, and to the same bytes.
        bool same = fastPages == refPages;
        for (size_t i = 0; same && i < fastPages.size(); i++) {
            same = memcmp(refBytes.data() + fastPages[i], gMem + fastPages[i], pageBytes(fastPages[i])) == 0;
        }
        if (!same) {
            fprintf(stderr, "fast path differs from the reference (record %u)\n", kDrawing[op]);
            FUZZ_CHECK(false);
        }
        if (status[0] != RM_DONE) {
            FUZZ_CHECK(fastPages.empty());
            continue;
        }
        for (uint32_t page : fastPages) {
            long i = changedOutside(page, before.data(), surfaces[3], x, y, w, h);
            if (i >= 0) {
                fprintf(stderr,
                        "record %u (%u,%u %ux%u) changed byte %ld outside its rectangle; "
                        "destination at +%d, line %u, format %u\n",
                        kDrawing[op], x, y, w, h, i, (int)(surfaces[3].address - gMemAddress),
                        surfaces[3].line, surfaces[3].format);
                FUZZ_CHECK(false);
            }
            memcpy(before.data() + page, gMem + page, pageBytes(page));
        }
    }
    chipemu_use_reference(0);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Chip memory of this process alone, small so that it is compared whole.
    std::string name = "/qvfuzz-engine-" + std::to_string(getpid());
    static std::string shm = name;
    chipemu_configure(name.c_str(), kMemory);
    atexit([] { shm_unlink(shm.c_str()); });
    chipemu_fault_clear();
    FUZZ_CHECK(RUACreateInstance(&gRua, 0) == RM_DONE);
    GfxOpenRecord open = {10, 1, 0, 0, 0, 0};
    FUZZ_CHECK(RUASetProperty(gRua, kEngine, GFX_PROP_OPEN, &open, sizeof open, 0) == RM_DONE);
    // The largest block there is, so that records can reach the memory's end.
    for (uint32_t want = kMemory; want >= 8192 && gBlock == 0; want -= 4096) {
        gBlockSize = want - 4096;
        gBlock = RUAMalloc(gRua, 0, RUA_MEMORY_KIND_GFX, gBlockSize);
    }
    FUZZ_CHECK(gBlock != 0);
    gMemAddress = CHIPEMU_ADDRESS_BASE + kMemory - chipemu_memory_size(gRua);
    gMemSize = CHIPEMU_ADDRESS_BASE + kMemory - gMemAddress;
    FUZZ_CHECK(gMemAddress == gBlock);
    FUZZ_CHECK(RUALock(gRua, gBlock, gBlockSize) == RM_DONE);
    gMem = RUAMap(gRua, gMemAddress, gMemSize);
    RUAUnLock(gRua, gBlock, gBlockSize);
    FUZZ_CHECK(gMem != NULL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return run(data, size); }
