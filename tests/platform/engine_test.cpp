// The 2-D engine's records: fast paths against the reference pixel by pixel,
// the reference against values worked out by hand, and refusal of records
// that reach outside chip memory.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chip_fixture.h"

namespace {

// Checks the emulated chip's 2-D engine against itself and against hand-worked values. Each test
// binds blocks of chip memory to surfaces 0 to 3 (background, two source slots, destination),
// picks the reference or the fast path with chipemu_use_reference, sends a record and reads the
// destination back. Comparison tests run the reference first, keep its bytes, restore the
// destination from a saved copy and run the fast path on the same input. Any byte difference
// fails, and so does any reference write outside the rectangle. The path switch and the kernel
// choice persist between records, so every test sets what it relies on and EveryKernel resets the
// kernels afterwards.
enum Op { kFill, kBlendFill, kCopy, kBlendCopy, kStretch, kStretchKeyed, kBlendStretch };

// Looks the name up by the enum's value, so the array must stay in Op's order; the seven entries
// cover every enumerator.
const char *op_name(Op op)
{
    static const char *names[] = {"fill", "blend_fill", "copy", "blend_copy", "stretch", "stretch_keyed",
                                  "blend_stretch"};
    return names[op];
}

// One parameter set for EngineCompare, built positionally in the Records list, so the field order
// matters; sw and sh only matter to stretches and color only to fills.
struct Case {
    Op op;
    uint32_t format;
    int global_alpha;     // -1: switch off
    uint32_t color;       // fills
    uint32_t sw, sh;      // stretch source size
    uint32_t w, h;        // destination size
    bool separate_bg;     // background surface other than the destination
    bool runs = false;    // opaque backgrounds, source alphas in runs of 16 pixels
};

// Builds a distinct test name from every field, since parameterised names must be unique; e.g. the
// first Records entry gives "fill_8888_noga_a128_0x0to61x37", the alpha taken from the colour's
// top byte.
std::string case_name(const testing::TestParamInfo<Case> &info)
{
    const Case &c = info.param;
    std::string s = std::string(op_name(c.op)) + (c.format == GFX_COLOR_FORMAT_RGB565 ? "_565" : "_8888");
    s += c.global_alpha < 0 ? "_noga" : "_ga" + std::to_string(c.global_alpha);
    s += "_a" + std::to_string(c.color >> 24) + "_" + std::to_string(c.sw) + "x" + std::to_string(c.sh) + "to" +
         std::to_string(c.w) + "x" + std::to_string(c.h) + (c.separate_bg ? "_bg" : "") + (c.runs ? "_runs" : "");
    return s;
}

// The destination leaves a margin round every rectangle used: 5+77 = 82 of 90 columns and 3+53 =
// 56 of 64 lines. The source holds the largest read: 2+67 = 69 of 70 columns, 1+48 = 49 of 50
// lines.
constexpr uint32_t kSrcW = 70, kSrcH = 50, kDstW = 90, kDstH = 64;
constexpr uint32_t kDstX = 5, kDstY = 3, kSrcX = 2, kSrcY = 1;

// Alpha bytes favour the values where blends change behaviour. With runs,
// pixels come in groups of 16 of one alpha (backgrounds all opaque), the
// shapes that the fast paths treat specially.
void randomise(uint8_t *p, size_t bytes, uint32_t seed, uint32_t format, bool runs = false, bool background = false)
{
    // Xorshift generator seeded from the caller's seed, so one seed always yields the same bytes
    // and repeated runs see identical input.
    uint32_t x = seed * 2654435761u + 1;
    const uint8_t alphas[] = {0, 128, 255, 1, 254};
    for (size_t i = 0; i < bytes; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = (uint8_t)x;
        // In ARGB8888 every fourth byte is a pixel's alpha; three times in four it is replaced by
        // one of the listed values instead of a random one.
        if (format == GFX_COLOR_FORMAT_ARGB8888 && i % 4 == 3 && (x >> 8) % 4 != 0)
            p[i] = alphas[(x >> 12) % 5];
    }
    // Each 64-byte run is 16 pixels. Backgrounds become fully opaque; other surfaces cycle 0, 128,
    // 255 by run index, with every fourth run keeping its random alphas (run 0 gets 0, run 1 128,
    // run 2 255, run 3 random, run 4 128). RGB565 surfaces are left as they are.
    if (runs && format == GFX_COLOR_FORMAT_ARGB8888) {
        for (size_t i = 3; i < bytes; i += 4) {
            size_t run = i / 64;
            p[i] = background ? 255 : run % 4 == 3 ? p[i] : alphas[run % 3];
        }
    }
}

// Runs the parameter's record on the chosen path and hands back a copy of the whole destination
// block, so two runs can be compared after the block is reused.
class EngineCompare : public ChipTest, public testing::WithParamInterface<Case> {
protected:
    std::vector<uint8_t> run(bool reference)
    {
        const Case &c = GetParam();
        set_format(c.format);
        uint32_t b = bpp();
        uint32_t src_bytes = kSrcW * kSrcH * b, dst_bytes = kDstW * kDstH * b;
        // Blocks and inputs are made on the first call only; the second call reuses the same
        // source, background and saved destination, so both paths see the same pixels.
        if (!src) {
            src = alloc(src_bytes);
            dst = alloc(dst_bytes);
            bg = alloc(dst_bytes);
            randomise(map(src, src_bytes), src_bytes, 1, c.format, c.runs);
            randomise(map(bg, dst_bytes), dst_bytes, 3, c.format, c.runs, true);
            initial.resize(dst_bytes);
            // Seeded as a background so that, with runs, the destination is opaque too; without a
            // separate background the destination is what gets blended onto.
            randomise(initial.data(), dst_bytes, 2, c.format, c.runs, true);
        }
        // Restores the destination before each run, otherwise the second path would start from the
        // first path's output.
        memcpy(map(dst, dst_bytes), initial.data(), dst_bytes);
        chipemu_use_reference(reference ? 1 : 0);
        EXPECT_EQ(global_alpha(c.global_alpha), RM_DONE);
        EXPECT_EQ(bind(3, kDstW, dst), RM_DONE);
        // The background is the destination's own block unless the case asks for a separate one.
        EXPECT_EQ(bind(0, kDstW, c.separate_bg ? bg : dst), RM_DONE);
        // The source block goes on both surfaces 1 and 2, so whichever one an operation reads it
        // gets the same pixels.
        EXPECT_EQ(bind(1, kSrcW, src), RM_DONE);
        EXPECT_EQ(bind(2, kSrcW, src), RM_DONE);
        RMstatus st = RM_FAILED;
        switch (c.op) {
        case kFill:
            st = send(GFX_PROP_FILL, GfxFillRecord{kDstX, kDstY, c.w, c.h, c.color});
            break;
        case kBlendFill:
            // The background is read at the destination's coordinates.
            st = send(GFX_PROP_BLEND_FILL, GfxBlendFillRecord{kDstX, kDstY, kDstX, kDstY, c.w, c.h, c.color, 0, {}});
            break;
        case kCopy:
            st = send(GFX_PROP_COPY, GfxCopyRecord{kSrcX, kSrcY, kDstX, kDstY, kDstX, kDstY, c.w, c.h, 0});
            break;
        case kBlendCopy:
            st = send(GFX_PROP_BLEND_COPY,
                      GfxBlendCopyRecord{kSrcX, kSrcY, kDstX, kDstY, kDstX, kDstY, c.w, c.h, 0, {}});
            break;
        case kStretch:
        case kStretchKeyed:
            st = send(c.op == kStretch ? GFX_PROP_STRETCH : GFX_PROP_STRETCH_KEYED,
                      GfxStretchRecord{kSrcX, kSrcY, kDstX, kDstY, kDstX, kDstY, c.sw, c.sh, c.w, c.h, 0});
            break;
        case kBlendStretch:
            st = send(GFX_PROP_BLEND_STRETCH,
                      GfxBlendStretchRecord{kSrcX, kSrcY, kDstX, kDstY, kDstX, kDstY, c.sw, c.sh, c.w, c.h, 0, {}});
            break;
        }
        EXPECT_EQ(st, RM_DONE);
        // Copied out because the next run rewrites the same block.
        uint8_t *p = map(dst, dst_bytes);
        return std::vector<uint8_t>(p, p + dst_bytes);
    }

    uint32_t src = 0, dst = 0, bg = 0;
    std::vector<uint8_t> initial;
};

// Only the reference is checked for writes outside the rectangle; the fast path is compared with
// it everywhere, so a stray fast write shows as a difference.
TEST_P(EngineCompare, FastPathMatchesReferenceAndStaysInsideItsRectangle)
{
    const Case &c = GetParam();
    std::vector<uint8_t> ref = run(true);
    std::vector<uint8_t> fast = run(false);
    uint32_t b = bpp();
    size_t differing = 0;
    std::string first;
    for (uint32_t y = 0; y < kDstH; y++) {
        for (uint32_t x = 0; x < kDstW; x++) {
            size_t at = (y * kDstW + x) * b;
            bool inside = x >= kDstX && x < kDstX + c.w && y >= kDstY && y < kDstY + c.h;
            if (!inside) {
                ASSERT_EQ(0, memcmp(&ref[at], &initial[at], b)) << "reference wrote outside at " << x << "," << y;
            }
            // Counts every differing pixel but formats only the first, which the failure message
            // reports.
            if (memcmp(&ref[at], &fast[at], b) != 0 && differing++ == 0) {
                uint32_t r = 0, f = 0;
                // r and f start at zero, so for 16-bit pixels only their low two bytes are filled.
                memcpy(&r, &ref[at], b);
                memcpy(&f, &fast[at], b);
                char buf[96];
                snprintf(buf, sizeof buf, "first at %u,%u: reference %08X fast %08X", x, y, r, f);
                first = buf;
            }
        }
    }
    EXPECT_EQ(differing, 0u) << first;
}

const uint32_t k8888 = GFX_COLOR_FORMAT_ARGB8888, k565 = GFX_COLOR_FORMAT_RGB565;

// Covers each operation in both formats with global alpha off, 0, 128 and 255, fill alphas 0, 128
// and 255, stretches up (23x17 to 77x53) and down (67x48 to 29x19), separate backgrounds and the
// run-shaped alphas.
INSTANTIATE_TEST_SUITE_P(
    Records, EngineCompare,
    testing::Values(
        Case{kFill, k8888, -1, 0x80123456, 0, 0, 61, 37, false},
        Case{kFill, k565, -1, 0xFF123456, 0, 0, 61, 37, false},
        Case{kBlendFill, k8888, -1, 0x00FF8040, 0, 0, 61, 37, false},
        Case{kBlendFill, k8888, -1, 0x80FF8040, 0, 0, 61, 37, false},
        Case{kBlendFill, k8888, -1, 0xFFFF8040, 0, 0, 61, 37, false},
        Case{kBlendFill, k8888, -1, 0x80FF8040, 0, 0, 61, 37, true},
        Case{kBlendFill, k565, -1, 0x00FF8040, 0, 0, 61, 37, false},
        Case{kBlendFill, k565, -1, 0x80FF8040, 0, 0, 61, 37, false},
        Case{kBlendFill, k565, -1, 0xFFFF8040, 0, 0, 61, 37, true},
        Case{kCopy, k8888, -1, 0, 0, 0, 61, 37, false},
        Case{kCopy, k8888, 128, 0, 0, 0, 61, 37, false},
        Case{kCopy, k565, -1, 0, 0, 0, 61, 37, false},
        Case{kCopy, k565, 128, 0, 0, 0, 61, 37, false},
        Case{kBlendCopy, k8888, -1, 0, 0, 0, 61, 37, false},
        Case{kBlendCopy, k8888, 0, 0, 0, 0, 61, 37, false},
        Case{kBlendCopy, k8888, 128, 0, 0, 0, 61, 37, false},
        Case{kBlendCopy, k8888, 255, 0, 0, 0, 61, 37, true},
        Case{kBlendCopy, k8888, -1, 0, 0, 0, 61, 37, false, true},
        Case{kBlendCopy, k8888, 128, 0, 0, 0, 61, 37, true, true},
        Case{kBlendFill, k8888, -1, 0x80FF8040, 0, 0, 61, 37, false, true},
        Case{kBlendCopy, k565, -1, 0, 0, 0, 61, 37, false},
        Case{kBlendCopy, k565, 0, 0, 0, 0, 61, 37, false},
        Case{kBlendCopy, k565, 128, 0, 0, 0, 61, 37, false},
        Case{kBlendCopy, k565, 128, 0, 0, 0, 61, 37, true},
        Case{kStretch, k8888, -1, 0, 23, 17, 77, 53, false},   // up
        Case{kStretch, k8888, -1, 0, 67, 48, 29, 19, false},   // down
        Case{kStretch, k8888, 128, 0, 23, 17, 77, 53, false},
        Case{kStretch, k565, -1, 0, 23, 17, 77, 53, false},
        Case{kStretch, k565, -1, 0, 67, 48, 29, 19, false},
        Case{kStretchKeyed, k8888, 128, 0, 23, 17, 77, 53, false},
        Case{kStretchKeyed, k565, 0, 0, 23, 17, 77, 53, false},
        Case{kBlendStretch, k8888, -1, 0, 23, 17, 77, 53, false},
        Case{kBlendStretch, k8888, 128, 0, 67, 48, 29, 19, true},
        Case{kBlendStretch, k8888, -1, 0, 23, 17, 77, 53, false, true},
        Case{kBlendStretch, k565, 128, 0, 23, 17, 77, 53, false},
        Case{kBlendStretch, k565, -1, 0, 67, 48, 29, 19, false}),
    case_name);

// The fast paths with each blend row the machine can run, the widest it has
// being the one chosen by default: a machine with AVX-512 checks the AVX2 and
// portable rows as well.
class EveryKernel : public ChipTest, public testing::WithParamInterface<int> {
protected:
    // chipemu_use_kernels answers with the row it actually set; a different answer means this
    // machine lacks the row, so the test is skipped rather than run on another row.
    void SetUp() override
    {
        ChipTest::SetUp();
        if (chipemu_use_kernels(GetParam()) != GetParam())
            GTEST_SKIP() << "this machine cannot run these kernels";
    }
    // Asks for the widest row again so later tests are not left on the row this one forced.
    void TearDown() override
    {
        chipemu_use_kernels(CHIPEMU_KERNELS_AVX512);
        ChipTest::TearDown();
    }
};

// Maps each kernel constant to its test name; anything other than AVX-512 or AVX2 is named
// portable.
std::string kernel_name(const testing::TestParamInfo<int> &info)
{
    return info.param == CHIPEMU_KERNELS_AVX512 ? "avx512" : info.param == CHIPEMU_KERNELS_AVX2 ? "avx2" : "portable";
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         testing::Values(CHIPEMU_KERNELS_PORTABLE, CHIPEMU_KERNELS_AVX2, CHIPEMU_KERNELS_AVX512),
                         kernel_name);

// Random records against the reference, the way pixman checks its fast paths:
// random operation, pixel sizes, surfaces (the source or the background may be
// the destination's own memory), line lengths, rectangles from one pixel up,
// global alpha and pixels. The fast path must give the reference's bytes, and
// neither may write outside the destination rectangle.
TEST_P(EveryKernel, RandomRecordsGiveTheReferencesBytes)
{
    // A line of at most 100 pixels of at most 4 bytes over 24 lines fits each block, whatever the
    // pixel size.
    constexpr uint32_t kLine = 100, kLines = 24, kBytes = kLine * kLines * 4;
    constexpr int kIterations = 1500;
    uint32_t blocks[3] = {alloc(kBytes), alloc(kBytes), alloc(kBytes)};  // destination, source, background
    uint8_t *mem[3] = {map(blocks[0], kBytes), map(blocks[1], kBytes), map(blocks[2], kBytes)};
    std::vector<uint8_t> initial(kBytes), ref(kBytes);
    // Fixed seed, so every run sends the same 1500 records and a failing iteration number can be
    // reproduced.
    uint32_t state = 0x9E3779B9u;
    auto rnd = [&state](uint32_t n) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % n;
    };
    const uint8_t alphas[] = {0, 1, 127, 128, 254, 255};
    const Op ops[] = {kFill, kBlendFill, kCopy, kBlendCopy, kStretch, kStretchKeyed, kBlendStretch};
    // A rectangle of w x h inside a surface of `line` pixels per line.
    struct Rect {
        uint32_t line, x, y, w, h;
    };
    auto rect = [&](uint32_t max_w) {
        Rect r;
        r.line = 1 + rnd(kLine);
        r.w = 1 + rnd(std::min(r.line, max_w));
        r.x = rnd(r.line - r.w + 1);
        r.h = 1 + rnd(kLines);
        r.y = rnd(kLines - r.h + 1);
        return r;
    };
    for (int it = 0; it < kIterations; it++) {
        Op op = ops[rnd(7)];
        uint32_t dst_format = rnd(2) ? GFX_COLOR_FORMAT_ARGB8888 : GFX_COLOR_FORMAT_RGB565;
        uint32_t src_format = rnd(8) ? dst_format : dst_format ^ 3;  // 5 <-> 6
        uint32_t bg_format = rnd(8) ? dst_format : dst_format ^ 3;
        bool stretch = op == kStretch || op == kStretchKeyed || op == kBlendStretch;
        Rect d = rect(kLine);
        // Copies move equal sizes, so a non-stretch source takes the destination's width and
        // height below.
        Rect s = stretch ? rect(kLine) : rect(d.w);
        if (!stretch) {
            s.w = d.w;
            s.h = d.h;
            s.x = rnd(s.line - std::min(s.line, s.w) + 1);
            if (s.line < s.w)
                s.line = s.w;
            // Drawn again because the height changed.
            s.y = rnd(kLines - s.h + 1);
        }
        // The background starts at the destination's coordinates; when it shares the destination's
        // block this is a blend in place.
        Rect b = d;
        // The source is the destination's own memory one time in six; the background is the
        // destination three times in four and a third block otherwise.
        int src_block = rnd(6) ? 1 : 0, bg_block = rnd(4) ? 0 : 2;
        // One block read as two surfaces must have one format.
        if (src_block == 0)
            src_format = dst_format;
        if (bg_block == 0) {
            bg_format = dst_format;
        } else {
            // A separate background gets its own line, at least d.w long, and a position where a
            // d.w x d.h rectangle fits.
            b.line = d.w + rnd(kLine - d.w + 1);
            b.x = rnd(b.line - d.w + 1);
            b.y = rnd(kLines - d.h + 1);
        }
        // Global alpha is off one time in four; otherwise a third of the values come from the
        // listed alphas and the rest are uniform over 0..255.
        int ga = rnd(4) == 0 ? -1 : rnd(3) == 0 ? (int)alphas[rnd(6)] : (int)rnd(256);
        // Random RGB with an alpha that is one of the listed values two times in three.
        uint32_t color = rnd(0x1000000) | (uint32_t)(rnd(3) ? alphas[rnd(6)] : rnd(256)) << 24;
        for (int k = 0; k < 3; k++) {
            uint32_t format = k == 0 ? dst_format : k == 1 ? src_format : bg_format;
            // Fresh pixels for every block each iteration; run-shaped alphas one time in three,
            // and an opaque destination or background half of the time.
            randomise(mem[k], kBytes, (uint32_t)it * 3 + k + 1, format, rnd(3) == 0, k != 1 && rnd(2));
        }
        memcpy(initial.data(), mem[0], kBytes);

        char what[200];
        snprintf(what, sizeof what,
                 "iteration %d: %s dst %u line %u %ux%u at %u,%u; src %u (block %d) line %u %ux%u at %u,%u; "
                 "bg %u (block %d) line %u at %u,%u; global alpha %d; colour %08X",
                 it, op_name(op), dst_format, d.line, d.w, d.h, d.x, d.y, src_format, src_block, s.line, s.w, s.h,
                 s.x, s.y, bg_format, bg_block, b.line, b.x, b.y, ga, color);
        SCOPED_TRACE(what);
        // Reference first, then the fast path on the destination restored from initial.
        for (int reference = 1; reference >= 0; reference--) {
            memcpy(mem[0], initial.data(), kBytes);
            chipemu_use_reference(reference);
            // Formats follow the surface numbers used by bind: background, source twice,
            // destination.
            const uint32_t formats[4] = {bg_format, src_format, src_format, dst_format};
            for (uint32_t surface = 0; surface < 4; surface++) {
                GfxSurfaceFormatRecord f = {surface, formats[surface], 4, 1, 3};
                ASSERT_EQ(send(GFX_PROP_SURFACE_FORMAT, f), RM_DONE);
            }
            ASSERT_EQ(global_alpha(ga), RM_DONE);
            ASSERT_EQ(bind(3, d.line, blocks[0]), RM_DONE);
            ASSERT_EQ(bind(0, bg_block ? b.line : d.line, blocks[bg_block]), RM_DONE);
            ASSERT_EQ(bind(1, s.line, blocks[src_block]), RM_DONE);
            ASSERT_EQ(bind(2, s.line, blocks[src_block]), RM_DONE);
            RMstatus st = RM_FAILED;
            switch (op) {
            case kFill:
                st = send(GFX_PROP_FILL, GfxFillRecord{d.x, d.y, d.w, d.h, color});
                break;
            case kBlendFill:
                st = send(GFX_PROP_BLEND_FILL, GfxBlendFillRecord{b.x, b.y, d.x, d.y, d.w, d.h, color, 0, {}});
                break;
            case kCopy:
                st = send(GFX_PROP_COPY, GfxCopyRecord{s.x, s.y, b.x, b.y, d.x, d.y, d.w, d.h, 0});
                break;
            case kBlendCopy:
                st = send(GFX_PROP_BLEND_COPY, GfxBlendCopyRecord{s.x, s.y, b.x, b.y, d.x, d.y, d.w, d.h, 0, {}});
                break;
            case kStretch:
            case kStretchKeyed:
                st = send(op == kStretch ? GFX_PROP_STRETCH : GFX_PROP_STRETCH_KEYED,
                          GfxStretchRecord{s.x, s.y, b.x, b.y, d.x, d.y, s.w, s.h, d.w, d.h, 0});
                break;
            case kBlendStretch:
                st = send(GFX_PROP_BLEND_STRETCH,
                          GfxBlendStretchRecord{s.x, s.y, b.x, b.y, d.x, d.y, s.w, s.h, d.w, d.h, 0, {}});
                break;
            }
            ASSERT_EQ(st, RM_DONE);
            // Keeps the reference's bytes for the fast pass.
            if (reference) {
                memcpy(ref.data(), mem[0], kBytes);
                continue;
            }
            uint32_t bpp = dst_format == GFX_COLOR_FORMAT_ARGB8888 ? 4 : 2;
            for (uint32_t at = 0; at < kBytes; at++) {
                // Turns a byte offset into a pixel using the destination's line and pixel size;
                // offsets past d.line x 24 pixels give rows of 24 or more and count as outside.
                uint32_t row = at / (d.line * bpp), col = at % (d.line * bpp) / bpp;
                bool inside = row >= d.y && row < d.y + d.h && col >= d.x && col < d.x + d.w;
                if (!inside) {
                    ASSERT_EQ(ref[at], initial[at]) << "reference wrote outside, byte " << at;
                }
                // Every byte is compared, inside the rectangle or not, so the fast path may not
                // write outside either.
                ASSERT_EQ(mem[0][at], ref[at]) << "fast path differs, byte " << at << " (pixel " << col << ","
                                               << row << ")";
            }
        }
    }
}

// Fills and copies of lines around the length where fills turn to string
// stores, with lines that follow each other without a gap (taken as one) and
// with a gap, at odd offsets and widths of 16-bit pixels: the reference's
// bytes, and nothing written past the rectangle.
TEST_F(ChipTest, WideFillsAndCopiesGiveTheReferencesBytesForEveryLineLength)
{
    // Widths just below, at and above 1024 four-byte and 2048 two-byte pixels. A line equal to the
    // width makes rows touch; a longer line with x of 1 or 3 leaves a gap and odd offsets;
    // one-pixel lines give many one-pixel rows.
    struct Wide {
        uint32_t format, line, x, w, h;
    } cases[] = {
        {k8888, 1023, 0, 1023, 5}, {k8888, 1024, 0, 1024, 5}, {k8888, 1025, 1, 1024, 5},
        {k8888, 1100, 3, 1025, 4}, {k8888, 1, 0, 1, 1100},    {k8888, 17, 0, 17, 70},
        {k565, 2047, 0, 2047, 5},  {k565, 2048, 0, 2048, 5},  {k565, 2049, 1, 2048, 5},
        {k565, 2100, 1, 2049, 4},  {k565, 2100, 3, 2047, 4},  {k565, 1, 0, 1, 2100},
        {k565, 33, 0, 33, 70},     {k565, 35, 1, 33, 70},
    };
    for (const Wide &c : cases) {
        SCOPED_TRACE((c.format == k8888 ? "8888" : "565") + std::string(" line ") + std::to_string(c.line) + ", " +
                     std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.x));
        set_format(c.format);
        // The rectangle uses rows 1 to h, so rows 0 and h+1 are margins that must stay untouched.
        const uint32_t lines = c.h + 2, bytes = c.line * lines * bpp();
        const uint32_t src = alloc(bytes), dst = alloc(bytes);
        randomise(map(src, bytes), bytes, 7, c.format);
        std::vector<uint8_t> initial(bytes);
        randomise(initial.data(), bytes, 8, c.format);
        uint8_t *dp = map(dst, bytes);
        ASSERT_EQ(bind(1, c.line, src), RM_DONE);
        ASSERT_EQ(bind(3, c.line, dst), RM_DONE);
        for (uint32_t property : {GFX_PROP_FILL, GFX_PROP_COPY}) {
            std::vector<uint8_t> ref;
            for (int reference = 1; reference >= 0; reference--) {
                chipemu_use_reference(reference);
                memcpy(dp, initial.data(), bytes);
                if (property == GFX_PROP_FILL)
                    ASSERT_EQ(send(property, GfxFillRecord{c.x, 1, c.w, c.h, 0x80A1B2C3}), RM_DONE);
                else
                    ASSERT_EQ(send(property, GfxCopyRecord{c.x, 0, 0, 0, c.x, 1, c.w, c.h, 0}), RM_DONE);
                if (reference) {
                    ref.assign(dp, dp + bytes);
                    continue;
                }
                for (uint32_t at = 0; at < bytes; at++) {
                    uint32_t row = at / (c.line * bpp()), col = at % (c.line * bpp()) / bpp();
                    bool inside = row >= 1 && row <= c.h && col >= c.x && col < c.x + c.w;
                    if (!inside) {
                        ASSERT_EQ(ref[at], initial[at]) << "reference wrote outside, byte " << at;
                    }
                    ASSERT_EQ(dp[at], ref[at]) << "property " << property << ", byte " << at << " (pixel " << col
                                               << "," << row << ")";
                }
            }
        }
    }
}

// Every pair of source and background alpha, under global alphas that keep,
// halve and nearly clear the source: each 32-bit blend row gives the
// reference's bytes, opaque backgrounds included.
TEST_P(EveryKernel, EveryAlphaPairBlendsAsTheReference)
{
    // 256 x 256 pixels, so each source alpha meets each background alpha exactly once.
    constexpr uint32_t kSide = 256, kBytes = kSide * kSide * 4;
    const uint32_t src = alloc(kBytes), dst = alloc(kBytes);
    uint8_t *sp = map(src, kBytes), *dp = map(dst, kBytes);
    std::vector<uint8_t> initial(kBytes), ref(kBytes);
    uint32_t x = 0x12345678u;
    for (uint32_t i = 0; i < kSide * kSide; i++) {
        x = x * 1103515245u + 12345u;
        // Pixel i has source alpha i % 256 and background alpha i / 256; e.g. i = 513 puts source
        // alpha 1 over background alpha 2.
        uint32_t sv = (x >> 8 & 0xFFFFFF) | (i % kSide) << 24;         // source alpha runs along a line
        uint32_t bv = (x * 31u >> 4 & 0xFFFFFF) | (i / kSide) << 24;   // background alpha down the lines
        memcpy(sp + 4 * i, &sv, 4);
        memcpy(initial.data() + 4 * i, &bv, 4);
    }
    // Background and destination are one block, so the blend happens in place over the saved
    // pixels.
    ASSERT_EQ(bind(0, kSide, dst), RM_DONE);
    ASSERT_EQ(bind(3, kSide, dst), RM_DONE);
    ASSERT_EQ(bind(1, kSide, src), RM_DONE);
    ASSERT_EQ(bind(2, kSide, src), RM_DONE);
    for (int ga : {-1, 128, 3}) {
        SCOPED_TRACE("global alpha " + std::to_string(ga));
        ASSERT_EQ(global_alpha(ga), RM_DONE);
        for (int reference = 1; reference >= 0; reference--) {
            chipemu_use_reference(reference);
            // Restored on each pass because the blend is done in place.
            memcpy(dp, initial.data(), kBytes);
            // A blended copy cannot be faded; a 1:1 blended stretch can.
            if (ga < 0)
                ASSERT_EQ(send(GFX_PROP_BLEND_COPY, GfxBlendCopyRecord{0, 0, 0, 0, 0, 0, kSide, kSide, 0, {}}), RM_DONE);
            else
                ASSERT_EQ(send(GFX_PROP_BLEND_STRETCH,
                               GfxBlendStretchRecord{0, 0, 0, 0, 0, 0, kSide, kSide, kSide, kSide, 0, {}}),
                          RM_DONE);
            if (reference) {
                memcpy(ref.data(), dp, kBytes);
                continue;
            }
            for (uint32_t i = 0; i < kSide * kSide; i++)
                ASSERT_EQ(0, memcmp(dp + 4 * i, ref.data() + 4 * i, 4))
                    << "source alpha " << i % kSide << ", background alpha " << i / kSide;
        }
    }
}

// Each record runs one path, looked up by operation, pixel formats and
// flags; what the table does not cover, and every record while the
// reference is selected, runs the reference.
TEST_F(ChipTest, RecordsReportThePathThatRanThem)
{
    // Same values as the namespace constants, shadowed here.
    const uint32_t k8888 = GFX_COLOR_FORMAT_ARGB8888, k565 = GFX_COLOR_FORMAT_RGB565;
    // Three blocks of 64 four-byte pixels, enough for the 8 x 8 rectangles on lines of 8.
    const uint32_t a = alloc(64 * 4), b = alloc(64 * 4), c = alloc(64 * 4);
    // path is the name chipemu_last_path must give for the fast pass; "reference" where the fast
    // table has no entry. A global alpha of 255 picks the same stretch path as none, 40 picks the
    // faded one.
    struct PathCase {
        Op op;
        uint32_t src, bg, dst;
        int ga;
        const char *path;
    } cases[] = {
        {kFill, k8888, k8888, k8888, -1, "fill 8888"},
        {kFill, k565, k565, k565, 128, "fill 565"},
        {kBlendFill, k8888, k8888, k8888, -1, "blend fill 8888"},
        {kBlendFill, k8888, k565, k8888, -1, "reference"},
        {kCopy, k565, k565, k565, -1, "copy 565"},
        {kCopy, k565, k8888, k8888, -1, "reference"},
        {kBlendCopy, k8888, k8888, k8888, 128, "blend copy 8888"},
        {kBlendCopy, k565, k565, k565, -1, "blend copy 565 as copy"},
        {kBlendCopy, k8888, k565, k8888, -1, "reference"},
        {kStretch, k8888, k8888, k8888, -1, "stretch 8888"},
        {kStretch, k8888, k8888, k8888, 255, "stretch 8888"},
        {kStretch, k8888, k8888, k8888, 40, "faded stretch 8888"},
        {kStretchKeyed, k565, k565, k565, 40, "keyed stretch 565"},
        {kStretchKeyed, k8888, k8888, k8888, -1, "reference"},
        {kBlendStretch, k8888, k8888, k8888, 40, "blend stretch 8888"},
        {kBlendStretch, k565, k565, k565, -1, "blend stretch 565"},
        {kBlendStretch, k565, k565, k8888, -1, "reference"},
    };
    for (const PathCase &pc : cases) {
        SCOPED_TRACE(std::string(op_name(pc.op)) + " " + std::to_string(pc.src) + "/" + std::to_string(pc.bg) + "/" +
                     std::to_string(pc.dst) + " global alpha " + std::to_string(pc.ga));
        const uint32_t formats[4] = {pc.bg, pc.src, pc.src, pc.dst};
        for (uint32_t surface = 0; surface < 4; surface++)
            ASSERT_EQ(send(GFX_PROP_SURFACE_FORMAT, GfxSurfaceFormatRecord{surface, formats[surface], 4, 1, 3}),
                      RM_DONE);
        ASSERT_EQ(global_alpha(pc.ga), RM_DONE);
        ASSERT_EQ(bind(0, 8, b), RM_DONE);
        ASSERT_EQ(bind(1, 8, a), RM_DONE);
        ASSERT_EQ(bind(2, 8, a), RM_DONE);
        ASSERT_EQ(bind(3, 8, c), RM_DONE);
        // Fast pass first, then the reference, which must name itself for every record.
        for (int reference = 0; reference <= 1; reference++) {
            chipemu_use_reference(reference);
            RMstatus st = RM_FAILED;
            switch (pc.op) {
            case kFill: st = send(GFX_PROP_FILL, GfxFillRecord{0, 0, 8, 8, 0x80FF0000}); break;
            case kBlendFill: st = send(GFX_PROP_BLEND_FILL, GfxBlendFillRecord{0, 0, 0, 0, 8, 8, 0x80FF0000, 0, {}}); break;
            case kCopy: st = send(GFX_PROP_COPY, GfxCopyRecord{0, 0, 0, 0, 0, 0, 8, 8, 0}); break;
            case kBlendCopy: st = send(GFX_PROP_BLEND_COPY, GfxBlendCopyRecord{0, 0, 0, 0, 0, 0, 8, 8, 0, {}}); break;
            case kStretch:
            case kStretchKeyed:
                // Stretches go from 4 x 4 to 8 x 8.
                st = send(pc.op == kStretch ? GFX_PROP_STRETCH : GFX_PROP_STRETCH_KEYED,
                          GfxStretchRecord{0, 0, 0, 0, 0, 0, 4, 4, 8, 8, 0});
                break;
            case kBlendStretch:
                st = send(GFX_PROP_BLEND_STRETCH, GfxBlendStretchRecord{0, 0, 0, 0, 0, 0, 4, 4, 8, 8, 0, {}});
                break;
            }
            ASSERT_EQ(st, RM_DONE);
            EXPECT_STREQ(chipemu_last_path(), reference ? "reference" : pc.path);
        }
    }
}

// What the reference computes, checked against values worked out by hand.
struct PixelCase {
    // Expected output for a blend of src over dst. For 565 only the low 16 bits of each value are
    // copied and compared.
    const char *what;
    uint32_t format;
    int global_alpha;
    uint32_t src, dst, expected;
};

// Runs the hand-worked cases through both the reference and the fast path.
class EngineReference : public ChipTest, public testing::WithParamInterface<PixelCase> {};

// The blended copy and the blended stretch at 1:1 give the same pixels; the
// global alpha reaches only the stretch.
TEST_P(EngineReference, BlendOfOnePixel)
{
    const PixelCase &c = GetParam();
    const uint32_t properties[] = {GFX_PROP_BLEND_STRETCH, GFX_PROP_BLEND_COPY};
    for (uint32_t property : properties) {
        // The blended copy ignores global alpha, so a case that expects fading is only checked on
        // the stretch.
        if (property == GFX_PROP_BLEND_COPY && c.global_alpha >= 0)
            continue;
        for (int reference = 1; reference >= 0; reference--) {
            SCOPED_TRACE(reference ? "reference" : "fast");
            chipemu_use_reference(reference);
            set_format(c.format);
            // 20 pixels, so the fast path's vector loop runs as well as its tail.
            const uint32_t n = 20;
            // New blocks on each pass, so the fast pass never starts from the reference's output.
            uint32_t s = alloc(n * 4), d = alloc(n * 4);
            uint8_t *sp = map(s, n * 4), *dp = map(d, n * 4);
            for (uint32_t i = 0; i < n; i++) {
                memcpy(sp + i * bpp(), &c.src, bpp());
                memcpy(dp + i * bpp(), &c.dst, bpp());
            }
            ASSERT_EQ(global_alpha(c.global_alpha), RM_DONE);
            // Source on both source surfaces; background and destination share d, so each pixel
            // blends over c.dst in place.
            bind(1, n, s);
            bind(2, n, s);
            bind(0, n, d);
            bind(3, n, d);
            if (property == GFX_PROP_BLEND_COPY)
                ASSERT_EQ(send(property, GfxBlendCopyRecord{0, 0, 0, 0, 0, 0, n, 1, 0, {}}), RM_DONE);
            else
                ASSERT_EQ(send(property, GfxBlendStretchRecord{0, 0, 0, 0, 0, 0, n, 1, n, 1, 0, {}}), RM_DONE);
            for (uint32_t i = 0; i < n; i++) {
                uint32_t got = 0;
                // got starts at zero, so a 16-bit pixel compares with a 16-bit expected value.
                memcpy(&got, dp + i * bpp(), bpp());
                ASSERT_EQ(got, c.expected) << c.what << " property " << property << " pixel " << i;
            }
        }
    }
}

// E.g. half red over opaque blue: red 255 weighted by 128/255 gives 0x80, blue 255 keeps 127/255
// and gives 0x7F. Half over half gives alpha about 128 + 128·127/255 ≈ 0xC0, with red 128/192 of
// 255 = 0xAA and blue 64/192 = 0x55.
INSTANTIATE_TEST_SUITE_P(
    Blends, EngineReference,
    testing::Values(
        PixelCase{"half red over opaque blue", k8888, -1, 0x80FF0000, 0xFF0000FF, 0xFF80007F},
        PixelCase{"half red over transparent keeps its colour", k8888, -1, 0x80FF0000, 0x00000000, 0x80FF0000},
        PixelCase{"transparent source leaves the background", k8888, -1, 0x00FFFFFF, 0x00123456, 0x00123456},
        PixelCase{"opaque source replaces", k8888, -1, 0xFF123456, 0x80ABCDEF, 0xFF123456},
        PixelCase{"global alpha 128 halves an opaque source", k8888, 128, 0xFF00FF00, 0xFF000000, 0xFF008000},
        PixelCase{"global alpha 0 leaves the background", k8888, 0, 0xFF00FF00, 0xFF000000, 0xFF000000},
        PixelCase{"half over half", k8888, -1, 0x80FF0000, 0x800000FF, 0xC0AA0055},
        PixelCase{"565 opaque source replaces", k565, -1, 0xF800, 0x001F, 0xF800},
        PixelCase{"565 global alpha 128 mixes", k565, 128, 0xF800, 0x001F, 0x800F}));

// The reference's other operations at their defining points.
TEST_F(ChipTest, FillConvertsTheColourFor16BitSurfaces)
{
    // 0xFF123456 keeps the top bits of each channel: red 0x12>>3 = 2, green 0x34>>2 = 13, blue
    // 0x56>>3 = 10, packed as 2<<11 | 13<<5 | 10 = 0x11AA.
    for (int reference = 1; reference >= 0; reference--) {
        chipemu_use_reference(reference);
        set_format(GFX_COLOR_FORMAT_RGB565);
        uint32_t d = alloc(64);
        bind(3, 32, d);
        ASSERT_EQ(send(GFX_PROP_FILL, GfxFillRecord{0, 0, 32, 1, 0xFF123456}), RM_DONE);
        uint16_t *p = (uint16_t *)map(d, 64);
        for (int i = 0; i < 32; i++)
            ASSERT_EQ(p[i], 0x11AA) << i;
    }
}

// Converts by widening or narrowing each channel. 0x0841 holds red 1, green 2, blue 1, which widen
// to 0x08 each. 0x80FF4020 narrows to 31<<11 | 16<<5 | 4 = 0xFA04, and its alpha is dropped.
TEST_F(ChipTest, CopiesBetweenPixelSizesConvertThroughArgb)
{
    struct {
        uint32_t src_format, dst_format, src, expected;
    } cases[] = {
        {GFX_COLOR_FORMAT_RGB565, GFX_COLOR_FORMAT_ARGB8888, 0xF81F, 0xFFFF00FF},
        {GFX_COLOR_FORMAT_RGB565, GFX_COLOR_FORMAT_ARGB8888, 0x0841, 0xFF080808},
        {GFX_COLOR_FORMAT_ARGB8888, GFX_COLOR_FORMAT_RGB565, 0x80FF4020, 0xFA04},
    };
    for (const auto &c : cases) {
        for (int reference = 1; reference >= 0; reference--) {
            chipemu_use_reference(reference);
            // Only the source surface 1 and destination surface 3 matter to a copy, so only their
            // formats are set.
            GfxSurfaceFormatRecord sf = {1, c.src_format, 4, 1, 3}, df = {3, c.dst_format, 4, 1, 3};
            ASSERT_EQ(send(GFX_PROP_SURFACE_FORMAT, sf), RM_DONE);
            ASSERT_EQ(send(GFX_PROP_SURFACE_FORMAT, df), RM_DONE);
            uint32_t s = alloc(64), d = alloc(64);
            uint8_t *sp = map(s, 64), *dp = map(d, 64);
            for (int i = 0; i < 16; i++)
                memcpy(sp + i * (c.src_format == GFX_COLOR_FORMAT_RGB565 ? 2 : 4), &c.src,
                       c.src_format == GFX_COLOR_FORMAT_RGB565 ? 2 : 4);
            bind(1, 16, s);
            bind(3, 16, d);
            ASSERT_EQ(send(GFX_PROP_COPY, GfxCopyRecord{0, 0, 0, 0, 0, 0, 16, 1, 0}), RM_DONE);
            uint32_t got = 0;
            // Reads the last of the 16 pixels, at the destination's pixel size.
            memcpy(&got, dp + 15 * (c.dst_format == GFX_COLOR_FORMAT_RGB565 ? 2 : 4),
                   c.dst_format == GFX_COLOR_FORMAT_RGB565 ? 2 : 4);
            EXPECT_EQ(got, c.expected) << std::hex << c.src;
        }
    }
}

// Windows leave the global alpha on after a stretch; the copies and fills of
// composition that follow must not be faded by it.
TEST_F(ChipTest, GlobalAlphaActsOnStretchesOnly)
{
    // Records are raw words so each property can share one send call. The expected colour shows
    // whether the global alpha of 128 touched the result.
    struct {
        const char *what;
        uint32_t property;
        std::vector<uint32_t> words;
        uint32_t expected;
    } cases[] = {
        {"copy", GFX_PROP_COPY, {0, 0, 0, 0, 0, 0, 16, 1, 0}, 0xFF112233},
        {"blended copy", GFX_PROP_BLEND_COPY, {0, 0, 0, 0, 0, 0, 16, 1, 0}, 0xFF112233},
        {"fill", GFX_PROP_FILL, {0, 0, 16, 1, 0xFF112233}, 0xFF112233},
        {"blended fill", GFX_PROP_BLEND_FILL, {0, 0, 0, 0, 16, 1, 0xFF112233, 0}, 0xFF112233},
        {"stretch", GFX_PROP_STRETCH, {0, 0, 0, 0, 0, 0, 16, 1, 16, 1, 0}, 0x80112233},
        {"keyed stretch", GFX_PROP_STRETCH_KEYED, {0, 0, 0, 0, 0, 0, 16, 1, 16, 1, 0}, 0x80112233},
        {"blended stretch over black", GFX_PROP_BLEND_STRETCH, {0, 0, 0, 0, 0, 0, 16, 1, 16, 1, 0}, 0xFF09111A},
    };
    for (const auto &c : cases) {
        for (int reference = 1; reference >= 0; reference--) {
            chipemu_use_reference(reference);
            uint32_t s = alloc(4 * 16), d = alloc(4 * 16);
            uint32_t *sp = (uint32_t *)map(s, 64), *dp = (uint32_t *)map(d, 64);
            for (int i = 0; i < 16; i++) {
                sp[i] = 0xFF112233;
                dp[i] = 0xFF000000;
            }
            // Set before every record, the way a window stretch leaves it on.
            ASSERT_EQ(global_alpha(128), RM_DONE);
            bind(0, 16, d);
            bind(1, 16, s);
            bind(2, 16, s);
            bind(3, 16, d);
            // Sent directly so the word vector's byte length goes with it.
            ASSERT_EQ(RUASetProperty(rua, kEngine, c.property, c.words.data(), (uint32_t)(c.words.size() * 4), 0),
                      RM_DONE)
                << c.what;
            for (int i = 0; i < 16; i++)
                ASSERT_EQ(dp[i], c.expected) << c.what << (reference ? " (reference)" : " (fast)") << " pixel " << i;
            // Copies and fills must come out unfaded; only the stretches go on to the switch-off
            // check.
            if (c.expected == 0xFF112233u)
                continue;
            // Switching global alpha off must restore the source unscaled on the very next
            // stretch.
            global_alpha(-1);
            for (int i = 0; i < 16; i++)
                dp[i] = 0xFF000000;
            ASSERT_EQ(RUASetProperty(rua, kEngine, c.property, c.words.data(), (uint32_t)(c.words.size() * 4), 0),
                      RM_DONE);
            ASSERT_EQ(dp[0], 0xFF112233u) << c.what << ": switching global alpha off must end the scaling";
        }
    }
}

struct StretchCase {
    const char *what;
    std::vector<uint32_t> src;
    uint32_t w;
    std::vector<uint32_t> expected;
};

// Destination pixel i takes the source pixel under its centre, at (i + 0.5)·sw/w. Halving 4 to 2
// samples 1.0 and 3.0, giving 2 and 4; three to two samples 0.75 and 2.25, giving 1 and 3.
TEST_F(ChipTest, StretchesTakeTheSourcePixelUnderEachPixelCentre)
{
    const StretchCase cases[] = {
        {"double", {1, 2}, 4, {1, 1, 2, 2}},
        {"halve", {1, 2, 3, 4}, 2, {2, 4}},
        {"three to two", {1, 2, 3}, 2, {1, 3}},
        {"same size", {5, 6, 7}, 3, {5, 6, 7}},
    };
    for (const StretchCase &c : cases) {
        for (int reference = 1; reference >= 0; reference--) {
            chipemu_use_reference(reference);
            uint32_t sw = (uint32_t)c.src.size();
            uint32_t s = alloc(4 * sw), d = alloc(4 * c.w);
            uint32_t *sp = (uint32_t *)map(s, 4 * sw), *dp = (uint32_t *)map(d, 4 * c.w);
            // Opaque alpha so only the low 24 bits, the pixel's marker, are compared.
            for (uint32_t i = 0; i < sw; i++)
                sp[i] = 0xFF000000u | c.src[i];
            // A plain stretch reads surface 2 only, so only it and the destination are bound.
            bind(2, sw, s);
            bind(3, c.w, d);
            ASSERT_EQ(send(GFX_PROP_STRETCH, GfxStretchRecord{0, 0, 0, 0, 0, 0, sw, 1, c.w, 1, 0}), RM_DONE);
            for (uint32_t i = 0; i < c.w; i++)
                EXPECT_EQ(dp[i] & 0xFFFFFF, c.expected[i]) << c.what << " at " << i;
        }
    }
}

TEST_F(ChipTest, KeyedStretchLeavesPixelsWhereTheSourceIsTransparent)
{
    uint32_t s = alloc(8), d = alloc(8);
    uint32_t *sp = (uint32_t *)map(s, 8), *dp = (uint32_t *)map(d, 8);
    // Alpha 0 must leave the destination; alpha 1, the smallest non-zero one, must be written
    // unchanged.
    sp[0] = 0x00FF0000;
    sp[1] = 0x01FF0000;
    dp[0] = dp[1] = 0xFF0000FF;
    bind(2, 2, s);
    bind(3, 2, d);
    ASSERT_EQ(send(GFX_PROP_STRETCH_KEYED, GfxStretchRecord{0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 0}), RM_DONE);
    EXPECT_EQ(dp[0], 0xFF0000FFu);
    EXPECT_EQ(dp[1], 0x01FF0000u);
}

TEST_F(ChipTest, OverlappingCopyOnOneSurfaceActsAsIfItReadFirst)
{
    const uint32_t w = 40, h = 20;
    for (int reference = 1; reference >= 0; reference--) {
        chipemu_use_reference(reference);
        uint32_t a = alloc(w * h * 4);
        uint32_t *p = (uint32_t *)map(a, w * h * 4);
        std::vector<uint32_t> before(w * h);
        for (uint32_t i = 0; i < w * h; i++)
            p[i] = before[i] = 0xFF000000u | i;
        bind(1, w, a);
        bind(3, w, a);
        // Source rows 0 to 14 and destination rows 2 to 16 overlap, shifted 3 columns. Reading a
        // row after writing it would copy pixels already moved, so each result is checked against
        // the saved before.
        ASSERT_EQ(send(GFX_PROP_COPY, GfxCopyRecord{0, 0, 3, 2, 3, 2, 30, 15, 0}), RM_DONE);
        for (uint32_t y = 0; y < 15; y++)
            for (uint32_t x = 0; x < 30; x++)
                ASSERT_EQ(p[(y + 2) * w + x + 3], before[y * w + x]) << x << "," << y;
    }
}

// Records whose pixels reach outside chip memory are refused and write nothing.
struct BadRecord {
    // address_shift moves surface 3 relative to the block, placing its address below, on or
    // between valid pixels.
    const char *what;
    uint32_t property;
    uint32_t line_length;
    int64_t address_shift;    // added to the destination block's address
    std::vector<uint32_t> words;
};

TEST_F(ChipTest, RecordsReachingOutsideChipMemoryAreRefusedWithoutWriting)
{
    // Chip memory's size in bytes, used to build a rectangle taller than all of memory.
    const uint32_t size = chipemu_memory_size(rua);
    const uint32_t block = alloc(4096);
    uint8_t *p = map(block, 4096);
    // Every byte starts at 0x5A, so any write into the block shows.
    memset(p, 0x5A, 4096);
    const uint64_t end = (uint64_t)block + 4096;
    (void)end;
    // "Fill past the end" uses 1024-pixel lines of 4096 bytes and size/4096+1 of them, more rows
    // than memory holds. The wide cases put x 10 plus width 8 or 9 past a 16-pixel line.
    const BadRecord cases[] = {
        {"fill below chip memory", GFX_PROP_FILL, 16, -(int64_t)block + 64, {0, 0, 4, 4, 0xFFFFFFFF}},
        {"fill on chip memory's own header", GFX_PROP_FILL, 16, (int64_t)CHIPEMU_ADDRESS_BASE - block,
         {0, 0, 4, 4, 0xFFFFFFFF}},
        {"fill past the end", GFX_PROP_FILL, 1024, 0, {0, 0, 1024, size / 4096 + 1, 0xFFFFFFFF}},
        {"blended stretch into rows past the end", GFX_PROP_BLEND_STRETCH, 16, 0,
         {0, 0, 0, 0, 0, 0x7FFFFFFF, 4, 4, 4, 4, 0}},
        {"keyed stretch wider than the destination's line", GFX_PROP_STRETCH_KEYED, 16, 0,
         {0, 0, 0, 0, 8, 0, 4, 4, 9, 4, 0}},
        {"fill rows wider than the line", GFX_PROP_FILL, 16, 0, {10, 0, 8, 2, 0xFFFFFFFF}},
        {"fill one row wider than the line", GFX_PROP_FILL, 16, 0, {10, 0, 8, 1, 0xFFFFFFFF}},
        {"fill at an address between pixels", GFX_PROP_FILL, 16, 1, {0, 0, 4, 4, 0xFFFFFFFF}},
        {"fill with a huge y", GFX_PROP_FILL, 16, 0, {0, 0xFFFFFFF0u, 4, 4, 0xFFFFFFFF}},
        {"copy from beyond the end", GFX_PROP_COPY, 16, 0, {0, 0x7FFFFFFF, 0, 0, 0, 0, 4, 4, 0}},
        {"stretch from beyond the end", GFX_PROP_STRETCH, 16, 0,
         {0, 0x7FFFFFFF, 0, 0, 0, 0, 4, 4, 4, 4, 0}},
        {"blended copy on a background past the end", GFX_PROP_BLEND_COPY, 16, 0,
         {0, 0, 0, 0x7FFFFFFF, 0, 0, 4, 4, 0}},
        {"blended fill on a background past the end", GFX_PROP_BLEND_FILL, 16, 0,
         {0, 0x7FFFFFFF, 0, 0, 4, 4, 0xFFFFFFFF, 0}},
    };
    for (const BadRecord &c : cases) {
        for (int reference = 1; reference >= 0; reference--) {
            chipemu_use_reference(reference);
            // Surface 3's address: the block plus the case's shift.
            uint32_t dst = (uint32_t)((int64_t)block + c.address_shift);
            // Surfaces 0 to 2 read from the block; only what a case moves is outside.
            bind(0, c.line_length, block);
            bind(1, c.line_length, block);
            bind(2, c.line_length, block);
            bind(3, c.line_length, dst);
            // Both paths must refuse each record outright.
            EXPECT_EQ(RUASetProperty(rua, kEngine, c.property, c.words.data(),
                                     (uint32_t)(c.words.size() * 4), 0),
                      RM_FAILED)
                << c.what;
            // The block must still be all 0x5A after either path's refusal.
            for (int i = 0; i < 4096; i++)
                ASSERT_EQ(p[i], 0x5A) << c.what << " wrote byte " << i;
        }
    }
}

TEST_F(ChipTest, EngineRefusesRecordsWithoutFormatOrWhenNotOpen)
{
    uint32_t d = alloc(64);
    bind(3, 16, d);
    RUA *other = nullptr;
    // A second instance that has not opened engine 0.
    ASSERT_EQ(RUACreateInstance(&other, 0), RM_DONE);
    GfxFillRecord fill = {0, 0, 4, 1, 0};
    EXPECT_EQ(RUASetProperty(other, kEngine, GFX_PROP_FILL, &fill, sizeof fill, 0), RM_FAILED)
        << "an engine opened by another instance";
    GfxOpenRecord open = {10, 1, 0, 0, 0, 0};
    EXPECT_EQ(RUASetProperty(other, kEngine, GFX_PROP_OPEN, &open, sizeof open, 0), RM_FAILED)
        << "engine 0 is taken";
    // Engine 1 is still free, so the second instance can open it.
    EXPECT_EQ(RUASetProperty(other, RUA_GFX_ENGINE_MODULE(1), GFX_PROP_OPEN, &open, sizeof open, 0), RM_DONE);
    // Opened but without a surface format, a record is refused.
    EXPECT_EQ(RUASetProperty(other, RUA_GFX_ENGINE_MODULE(1), GFX_PROP_FILL, &fill, sizeof fill, 0), RM_FAILED)
        << "no surface format sent yet";
    RUADestroyInstance(other);
    // After the other instance is destroyed, the first one's engine still accepts the same fill.
    EXPECT_EQ(send(GFX_PROP_FILL, fill), RM_DONE);
}

}  // namespace
