// BMP files: 16 bits per pixel (5-5-5 or bit fields), 24 and 32 (plain or bit
// fields), headers of 12, 40, 108 and 124 bytes, rows bottom up or top down,
// each padded to 4 bytes. Palette pictures are recognised, not decoded.
#include <string.h>

#include <vector>

#include "bitmap.h"
#include "bitmap_decoders.h"
#include "chipemu_internal.h"

namespace chipemu {
namespace bitmap {
namespace {

// Values of the BMP compression field; true-colour pictures are read only as plain RGB or bit
// fields, and JPEG or PNG compression is refused.
enum Compression : uint32_t {
    kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6
};

// Bytes before the info header, whose first four bytes give the info header's size.
constexpr size_t kFileHeader = 14;

// Little-endian reads of 16 and 32 bits.
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    uint32_t max = 0;

    // The shift is the position of the mask's lowest set bit and max is the mask moved down by it,
    // e.g. 0x7C00 gives shift 10 and max 31; a zero mask leaves max 0.
    explicit Channel(uint32_t m = 0) : mask(m)
    {
        if (m) {
            shift = (unsigned)__builtin_ctz(m);
            max = m >> shift;
        }
    }
    // Scales to 0..255 rounding to nearest: with max 31, a value of 16 gives (16*255+15)/31 = 132,
    // and 31 gives 255. A channel without a mask reads as 0.
    uint8_t operator()(uint32_t pixel) const
    {
        if (!max)
            return 0;
        uint64_t v = (pixel & mask) >> shift;
        return (uint8_t)((v * 255 + max / 2) / max);
    }
};

class BmpDecoder : public Decoder {
public:
    using Decoder::Decoder;

    // Filled by open_bmp; width and height have passed size_ok, so both are at least 1.
    uint32_t width = 0, height = 0, bpp = 0;
    // masked selects the bit-field path of convert; has_alpha is set only when an alpha mask was
    // given, otherwise alpha_ fills the fourth byte.
    bool top_down = false, masked = false, has_alpha = false;
    Channel red, green, blue, alpha;
    // offset is where the pixel data start in the file; stride is a row's size rounded up to 4
    // bytes.
    uint64_t offset = 0, stride = 0;

    bool to_raw(uint8_t *out, size_t pitch) override
    {
        // Bytes of pixels in a row without padding: 3 pixels at 24 bits need 9 of a 12-byte
        // stride.
        size_t need = ((size_t)width * bpp + 7) / 8;
        std::vector<uint8_t> row(stride);
        if (fseek(file_, (long)offset, SEEK_SET) != 0)
            return false;
        for (uint32_t i = 0; i < height; i++) {
            size_t got = fread(row.data(), 1, stride, file_);
            // The last row's padding may be missing; its pixels may not.
            if (got < need || (got < stride && i + 1 < height)) {
                CHIPEMU_LOG("BMP: truncated at row %u of %u", i, height);
                return false;
            }
            // Rows stored bottom up go to the opposite end of the output: with height 4, the
            // file's first row becomes row 3.
            convert(row.data(), out + (size_t)(top_down ? i : height - 1 - i) * pitch);
        }
        return true;
    }

private:
    void convert(const uint8_t *in, uint8_t *out) const
    {
        // 24-bit and unmasked 32-bit pixels are already B, G, R in order; 32-bit steps over the
        // fourth byte and takes alpha_ instead.
        if (bpp == 24 || (bpp == 32 && !masked)) {
            const unsigned step = bpp / 8;
            for (uint32_t x = 0; x < width; x++, in += step, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = alpha_;
            }
            return;
        }
        // Every other accepted case is masked: each pixel is read little-endian and split by the
        // four channels.
        for (uint32_t x = 0; x < width; x++, out += 4) {
            uint32_t p;
            if (bpp == 16) {
                p = le16(in);
                in += 2;
            } else {
                p = le32(in);
                in += 4;
            }
            out[0] = blue(p);
            out[1] = green(p);
            out[2] = red(p);
            out[3] = has_alpha ? alpha(p) : alpha_;
        }
    }
};

// True only when all n bytes were read.
bool read_exact(FILE *file, uint8_t *p, size_t n) { return fread(p, 1, n, file) == n; }

// Logs why a header is refused and closes the file.
Decoder *refuse(BmpDecoder *d, const char *why)
{
    CHIPEMU_LOG("BMP: %s", why);
    delete d;
    return nullptr;
}

}  // namespace

Decoder *open_bmp(FILE *file, uint64_t file_size, uint8_t alpha, Info *info)
{
    // From here every refusal goes through refuse, which deletes d.
    BmpDecoder *d = new BmpDecoder(file, file_size, alpha);
    // Room for the file header, the largest info header and up to four masks that follow a 40-byte
    // one.
    uint8_t head[kFileHeader + 124 + 16];
    if (!read_exact(file, head, kFileHeader + 4))
        return refuse(d, "truncated header");
    const uint32_t header_size = le32(head + kFileHeader);
    if (header_size != 12 && header_size != 40 && header_size != 108 && header_size != 124)
        return refuse(d, "unknown header size");
    if (!read_exact(file, head + kFileHeader + 4, header_size - 4))
        return refuse(d, "truncated header");
    const uint8_t *h = head + kFileHeader;
    int64_t width, height;
    uint32_t compression = kRgb;
    // The 12-byte header has unsigned 16-bit sizes and no compression field, so it is always plain
    // RGB and never top down.
    if (header_size == 12) {
        width = le16(h + 4);
        height = le16(h + 6);
        d->bpp = le16(h + 10);
    } else {
        width = (int32_t)le32(h + 4);
        height = (int32_t)le32(h + 8);
        d->bpp = le16(h + 14);
        compression = le32(h + 16);
    }
    // A negative height marks rows stored top down.
    if (height < 0) {
        d->top_down = true;
        height = -height;
    }
    if (compression == kJpeg || compression == kPng)
        return refuse(d, "embedded JPEG or PNG pictures are not read");
    // A negative width is passed as 0, which size_ok refuses, rather than wrapped to a huge value.
    if (!size_ok((uint64_t)(width < 0 ? 0 : width), (uint64_t)height))
        return refuse(d, "size out of range");
    d->width = (uint32_t)width;
    d->height = (uint32_t)height;
    info->width = d->width;
    info->height = d->height;

    const bool fields = compression == kBitFields || compression == kAlphaBitFields;
    // Palette depths return here, before offset, stride or masks are set.
    if (d->bpp == 1 || d->bpp == 2 || d->bpp == 4 || d->bpp == 8) {
        if (compression != kRgb && compression != kRle8 && compression != kRle4)
            return refuse(d, "unknown compression");
        info->format = BITMAP_FORMAT_PALETTE;
        return d;
    }
    // Accepted: 16 or 32 bits as plain RGB or bit fields, and 24 bits only as plain RGB.
    if (!((d->bpp == 16 || d->bpp == 32) && (compression == kRgb || fields)) &&
        !(d->bpp == 24 && compression == kRgb))
        return refuse(d, "unknown pixel size or compression");

    uint32_t masks[4] = {0, 0, 0, 0};
    // End of the bytes read as headers; the pixel data may not start before it.
    size_t masks_end = kFileHeader + header_size;
    if (fields) {
        // 108- and 124-byte headers carry all four masks inside the header, alpha included even
        // for plain bit fields.
        if (header_size >= 108) {
            for (int i = 0; i < 4; i++)
                masks[i] = le32(h + 40 + 4 * i);
        } else {
            // Masks follow a 40-byte header: red, green, blue and maybe alpha.
            size_t n = compression == kAlphaBitFields ? 16 : 12;
            // A 12-byte header with bit fields is refused here, since only a 40-byte one is
            // followed by masks.
            if (header_size != 40 || !read_exact(file, head + masks_end, n))
                return refuse(d, "truncated bit fields");
            for (size_t i = 0; i < n / 4; i++)
                masks[i] = le32(head + masks_end + 4 * i);
            masks_end += n;
        }
        d->masked = true;
    } else if (d->bpp == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        d->masked = true;
    }
    // Only 16 bits are read per pixel, so higher mask bits are cleared; a mask lying wholly above
    // bit 15 becomes 0 and its channel reads as 0.
    if (d->bpp == 16) {
        for (uint32_t &m : masks)
            m &= 0xFFFF;
    }
    d->red = Channel(masks[0]);
    d->green = Channel(masks[1]);
    d->blue = Channel(masks[2]);
    d->alpha = Channel(masks[3]);
    d->has_alpha = masks[3] != 0;

    // The pixel data offset is stored at byte 10 of the file header.
    d->offset = le32(head + 10);
    // E.g. width 3 at 24 bits: 72 bits round up to 3 words, a stride of 12.
    d->stride = (((uint64_t)d->width * d->bpp + 31) / 32) * 4;
    const uint64_t need = ((uint64_t)d->width * d->bpp + 7) / 8;
    if (d->offset < masks_end)
        return refuse(d, "pixel data inside the header");
    // The last row needs only its pixels, matching to_raw, which forgives missing padding there;
    // height is at least 1, so height - 1 cannot wrap.
    if (d->offset + d->stride * (d->height - 1) + need > file_size)
        return refuse(d, "truncated pixel data");
    info->format = BITMAP_FORMAT_TRUE_COLOUR;
    return d;
}

}  // namespace bitmap
}  // namespace chipemu
