// PNG files through libpng's classic interface: every colour type and depth
// expanded to 8-bit B, G, R, A (palette and transparency chunks included,
// 16-bit samples stripped, no gamma applied), interlaced or not.
#include <png.h>
#include <setjmp.h>

#include <vector>

#include "bitmap.h"
#include "bitmap_decoders.h"
#include "chipemu_internal.h"

namespace chipemu {
namespace bitmap {
namespace {

// Ancillary chunks are never kept, so no chunk needs more than this.
constexpr png_alloc_size_t kMaxChunk = 8u << 20;

void read_data(png_structp png, png_bytep out, size_t length)
{
    FILE *file = static_cast<FILE *>(png_get_io_ptr(png));
    if (fread(out, 1, length, file) != length)
        png_error(png, "file ends early");
}

void on_error(png_structp png, png_const_charp message)
{
    CHIPEMU_LOG("PNG: %s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

class PngDecoder : public Decoder {
public:
    using Decoder::Decoder;
    ~PngDecoder() override
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }

    bool open(Info *out)
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
        if (!png)
            return false;
        info = png_create_info_struct(png);
        if (!info)
            return false;
        if (setjmp(png_jmpbuf(png)))
            return false;
        png_set_read_fn(png, file_, read_data);
        png_set_user_limits(png, BITMAP_MAX_SIDE, BITMAP_MAX_SIDE);
        png_set_chunk_malloc_max(png, kMaxChunk);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
        // Lets a fuzzer's changes reach the decoding instead of the checksum.
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        if (!size_ok(width, height)) {
            CHIPEMU_LOG("PNG: size %ux%u out of range", width, height);
            return false;
        }
        out->width = width;
        out->height = height;
        out->format = BITMAP_FORMAT_TRUE_COLOUR;
        return true;
    }

    bool to_raw(uint8_t *out, size_t pitch) override
    {
        std::vector<png_bytep> rows(height);
        for (uint32_t y = 0; y < height; y++)
            rows[y] = out + (size_t)y * pitch;
        if (setjmp(png_jmpbuf(png)))
            return false;
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        png_set_filler(png, alpha_, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != (size_t)width * 4)
            return false;
        png_read_image(png, rows.data());
        return true;
    }

private:
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint32_t width = 0, height = 0;
};

}  // namespace

Decoder *open_png(FILE *file, uint64_t file_size, uint8_t alpha, Info *info)
{
    return open_decoder<PngDecoder>(file, file_size, alpha, info);
}

}  // namespace bitmap
}  // namespace chipemu
