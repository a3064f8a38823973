// The picture decoding calls: a file's signature chooses its decoder, whose
// object lives in the caller's state between the open and the close.
#include "bitmap.h"

#include <string.h>
#include <sys/stat.h>

#include "bitmap_decoders.h"
#include "chipemu_internal.h"

namespace chipemu {
namespace bitmap {

// Decodes picture files through three calls that share the caller's bitmap_state. The open checks
// the file, picks a decoder from its first bytes and stores that decoder with the picture's format
// and size in the state. The raw call decodes once into the caller's buffer, and the close deletes
// the decoder. The state is copied in and out with memcpy, and a magic value marks it as open. The
// decoder's destructor closes the file it holds, if any.
Decoder::~Decoder()
{
    if (file_)
        fclose(file_);
}

// Both sides must lie in 1..BITMAP_MAX_SIDE; the uint64_t parameters compare wide header values
// whole instead of truncating them.
bool size_ok(uint64_t width, uint64_t height)
{
    return width >= 1 && height >= 1 && width <= BITMAP_MAX_SIDE && height <= BITMAP_MAX_SIDE;
}

// Byte 3 of each 4-byte pixel is alpha in the B, G, R, A order, so only that byte changes; rows
// start `pitch` bytes apart.
void set_alpha(uint8_t *out, size_t pitch, uint32_t width, uint32_t height, uint8_t alpha)
{
    for (uint32_t y = 0; y < height; y++) {
        uint8_t *p = out + y * pitch + 3;
        for (uint32_t x = 0; x < width; x++, p += 4)
            *p = alpha;
    }
}

namespace {

constexpr uint32_t kStateMagic = 0x424D5053u;

// What the caller's state holds.
struct State {
    uint32_t magic;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t decoded;
    Decoder *decoder;
};
static_assert(sizeof(State) <= sizeof(bitmap_state), "the decoding state outgrew the caller's record");

// memcpy moves State out of the opaque uint64_t array without casting it; the static_assert above
// bounds the copy.
State load(const bitmap_state *state)
{
    State s;
    memcpy(&s, state, sizeof s);
    return s;
}

void store(bitmap_state *state, const State &s) { memcpy(state, &s, sizeof s); }

enum class Kind { None, Bmp, Jpeg, Png, Gif };

// n is the count actually read, so a signature matches only when all its bytes are present; a
// two-byte file "BM" is still Bmp.
Kind sniff(const uint8_t *b, size_t n)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && memcmp(b, png, 8) == 0)
        return Kind::Png;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Kind::Jpeg;
    if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0))
        return Kind::Gif;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return Kind::Bmp;
    return Kind::None;
}

}  // namespace
}  // namespace bitmap
}  // namespace chipemu

using namespace chipemu::bitmap;

extern "C" {

RMstatus RMOpenBitmapFile(const char *path, bitmap_state *state, const bitmap_options *options,
                          osd_profile *profile)
{
    RMstatus injected;
    if (chipemu::fault_check("RMOpenBitmapFile", 0, &injected))
        return injected;
    if (!path || !state || !options || !profile)
        return RM_FAILED;
    // Zeroing first means every failure below leaves magic 0, which the close treats as not open.
    memset(state, 0, sizeof *state);
    if (options->header_only != 1) {
        CHIPEMU_LOG("%s: unknown decoding mode %u", path, options->header_only);
        return RM_FAILED;
    }
    FILE *file = fopen(path, "rb");
    if (!file)
        return RM_FAILED;
    struct stat st;
    uint8_t head[8] = {0};
    size_t got = 0;
    // Two bytes is the shortest signature; the rewind lets the decoder read from offset 0.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) ||
        (got = fread(head, 1, sizeof head, file)) < 2 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        CHIPEMU_LOG("%s: not a readable picture file", path);
        return RM_FAILED;
    }
    uint64_t size = (uint64_t)st.st_size;
    Info info = {0, 0, 0};
    Decoder *decoder = nullptr;
    switch (sniff(head, got)) {
    case Kind::Bmp: decoder = open_bmp(file, size, options->alpha, &info); break;
    case Kind::Jpeg: decoder = open_jpeg(file, size, options->alpha, &info); break;
    case Kind::Png: decoder = open_png(file, size, options->alpha, &info); break;
    case Kind::Gif: decoder = open_gif(file, size, options->alpha, &info); break;
    case Kind::None:
        fclose(file);
        CHIPEMU_LOG("%s: not a BMP, JPEG, PNG or GIF file", path);
        return RM_FAILED;
    }
    if (!decoder)
        return RM_FAILED;

    State s = {kStateMagic, info.format, info.width, info.height, 0, decoder};
    store(state, s);
    memset(profile, 0, sizeof *profile);
    profile->ColorMode = 1;
    profile->ColorFormat = info.format;
    profile->SamplingMode = 4;
    profile->Width = info.width;
    profile->Height = info.height;
    profile->ColorSpace = 3;
    profile->PixelAspectRatioX = 1;
    profile->PixelAspectRatioY = 1;
    return RM_DONE;
}

RMstatus RMBitmapToRaw(uint8_t *buffer, uint32_t pitch, bitmap_state *state)
{
    RMstatus injected;
    if (chipemu::fault_check("RMBitmapToRaw", 0, &injected))
        return injected;
    if (!buffer || !state)
        return RM_FAILED;
    State s = load(state);
    if (s.magic != kStateMagic || !s.decoder || s.decoded)
        return RM_FAILED;
    if (s.format != BITMAP_FORMAT_TRUE_COLOUR)
        return RM_FAILED;
    // Zero means rows packed tightly: width 100 gives 400 bytes. Width is at most 8192, so width
    // times 4 fits in 32 bits.
    if (pitch == 0)
        pitch = s.width * 4;
    if (pitch < s.width * 4)
        return RM_FAILED;
    // decoded is stored before decoding, so a second call fails even when this one stops partway.
    s.decoded = 1;
    store(state, s);
    return s.decoder->to_raw(buffer, pitch) ? RM_DONE : RM_FAILED;
}

RMstatus RMCloseBitmapFile(bitmap_state *state)
{
    // An injected answer still frees: the caller cannot close twice.
    RMstatus status = RM_DONE;
    // An injected status replaces RM_DONE, but the freeing below still runs.
    chipemu::fault_check("RMCloseBitmapFile", 0, &status);
    if (!state)
        return RM_FAILED;
    State s = load(state);
    // A zeroed state, or one whose open failed, has no magic, so nothing is deleted; the memset
    // then makes a second close do the same.
    if (s.magic == kStateMagic)
        delete s.decoder;
    memset(state, 0, sizeof *state);
    return status;
}

}  // extern "C"
