// GIF files through giflib: the first frame placed on the logical screen,
// which is transparent black wherever the frame does not reach; the
// transparent index of the frame's graphic control gives alpha 0.
#include <gif_lib.h>
#include <string.h>

#include <vector>

#include "bitmap.h"
#include "bitmap_decoders.h"
#include "chipemu_internal.h"

namespace chipemu {
namespace bitmap {
namespace {

// giflib's input callback: UserData holds the FILE given to DGifOpen, and the result is the count
// actually read, short at the end of the file.
int read_data(GifFileType *gif, GifByteType *out, int length)
{
    if (length <= 0)
        return 0;
    return (int)fread(out, 1, (size_t)length, static_cast<FILE *>(gif->UserData));
}

class GifDecoder : public Decoder {
public:
    using Decoder::Decoder;
    // gif is set only once DGifOpen succeeded.
    ~GifDecoder() override
    {
        if (gif)
            DGifCloseFile(gif, nullptr);
    }

    // DGifOpen reads the signature and the logical screen description; negative screen sizes
    // become 0 so size_ok refuses them.
    bool open(Info *info)
    {
        int error = 0;
        gif = DGifOpen(file_, read_data, &error);
        if (!gif) {
            CHIPEMU_LOG("GIF: %s", GifErrorString(error));
            return false;
        }
        if (!size_ok((uint64_t)(gif->SWidth < 0 ? 0 : gif->SWidth), (uint64_t)(gif->SHeight < 0 ? 0 : gif->SHeight))) {
            CHIPEMU_LOG("GIF: size %dx%d out of range", gif->SWidth, gif->SHeight);
            return false;
        }
        info->width = width = (uint32_t)gif->SWidth;
        info->height = height = (uint32_t)gif->SHeight;
        info->format = BITMAP_FORMAT_TRUE_COLOUR;
        return true;
    }

    // The screen is cleared first because the frame may cover only part of it; extension records
    // before the first image description are read, and that description is decoded and returned.
    bool to_raw(uint8_t *out, size_t pitch) override
    {
        for (uint32_t y = 0; y < height; y++)
            memset(out + (size_t)y * pitch, 0, (size_t)width * 4);
        // -1 means no transparent index and equals no pixel index.
        int transparent = -1;
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR)
                return fail();
            if (type == IMAGE_DESC_RECORD_TYPE)
                return frame(out, pitch, transparent);
            if (type != EXTENSION_RECORD_TYPE) {
                CHIPEMU_LOG("GIF: no frame");
                return false;
            }
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return fail();
            // block[0] is the block's length: flags, delay (2 bytes), index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 1) ? block[4] : -1;
            // Each remaining sub-block is read until none is left, so the next record type is read
            // from the right place.
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return fail();
        }
    }

private:
    bool fail()
    {
        CHIPEMU_LOG("GIF: %s", GifErrorString(gif->Error));
        return false;
    }

    bool frame(uint8_t *out, size_t pitch, int transparent)
    {
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            return fail();
        const GifImageDesc &desc = gif->Image;
        // The frame's own colour map is preferred over the screen's.
        const ColorMapObject *map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || !map->Colors) {
            CHIPEMU_LOG("GIF: frame without colours");
            return false;
        }
        // The frame may still reach past the screen; put_row clips it.
        if (desc.Left < 0 || desc.Top < 0 || !size_ok((uint64_t)(desc.Width < 0 ? 0 : desc.Width),
                                                      (uint64_t)(desc.Height < 0 ? 0 : desc.Height))) {
            CHIPEMU_LOG("GIF: frame %dx%d at %d,%d out of range", desc.Width, desc.Height, desc.Left, desc.Top);
            return false;
        }
        std::vector<GifPixelType> line((size_t)desc.Width);
        // Interlaced rows come as every 8th from 0, every 8th from 4, every
        // 4th from 2, then every 2nd from 1.
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        // E.g. a 10-row interlaced frame is read as rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7,
        // 9.
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; pass++) {
            const int step = desc.Interlace ? kStep[pass] : 1;
            for (int row = desc.Interlace ? kStart[pass] : 0; row < desc.Height; row += step) {
                // Each row is read even when put_row drops it, so the decoder stays in step with
                // the file.
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                    return fail();
                put_row(out, pitch, (uint32_t)(desc.Top + row), line, desc, map, transparent);
            }
        }
        return true;
    }

    // A frame's row on the screen; whatever lies past the screen is dropped.
    void put_row(uint8_t *out, size_t pitch, uint32_t y, const std::vector<GifPixelType> &line,
                 const GifImageDesc &desc, const ColorMapObject *map, int transparent) const
    {
        // Rows below the screen, or a frame starting right of it, are dropped.
        if (y >= height || (uint32_t)desc.Left >= width)
            return;
        // E.g. screen width 100, Left 90 and a 20-pixel frame: n becomes 10.
        uint32_t n = width - (uint32_t)desc.Left;
        if (n > line.size())
            n = (uint32_t)line.size();
        uint8_t *p = out + (size_t)y * pitch + (size_t)desc.Left * 4;
        for (uint32_t x = 0; x < n; x++, p += 4) {
            const int index = line[x];
            if (index == transparent) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else if (index < map->ColorCount) {
                const GifColorType &c = map->Colors[index];
                p[0] = c.Blue;
                p[1] = c.Green;
                p[2] = c.Red;
                p[3] = alpha_;
            } else {
                p[0] = p[1] = p[2] = 0;
                p[3] = alpha_;
            }
        }
    }

    GifFileType *gif = nullptr;
    // The logical screen's size, set by open.
    uint32_t width = 0, height = 0;
};

}  // namespace

Decoder *open_gif(FILE *file, uint64_t file_size, uint8_t alpha, Info *info)
{
    // open_decoder deletes the decoder when open fails.
    return open_decoder<GifDecoder>(file, file_size, alpha, info);
}

}  // namespace bitmap
}  // namespace chipemu
