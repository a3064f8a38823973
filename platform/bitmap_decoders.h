/* Private to the picture decoders: one decoder per file format behind the
 * RMOpenBitmapFile calls. */
#ifndef CHIPEMU_BITMAP_DECODERS_H
#define CHIPEMU_BITMAP_DECODERS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace chipemu {
namespace bitmap {

struct Info {
    uint32_t width;
    uint32_t height;
    uint32_t format;   /* BITMAP_FORMAT_* */
};

/* An opened picture: the file and whatever the format's library keeps
 * between the header and the pixels. */
class Decoder {
public:
    Decoder(FILE *file, uint64_t file_size, uint8_t alpha)
        : file_(file), file_size_(file_size), alpha_(alpha) {}
    virtual ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    /* Writes Info's height rows of width B, G, R, A pixels, rows `pitch`
     * bytes apart. False for a damaged file or one that ends before its
     * picture does. */
    virtual bool to_raw(uint8_t *out, size_t pitch) = 0;

protected:
    FILE *file_;
    uint64_t file_size_;
    uint8_t alpha_;
};

/* Each reads the header of a file whose signature it matched (the file is
 * at its start) and fills *info. The decoder owns the file from the call on:
 * NULL, with the file closed and the reason logged, when the header is
 * refused. */
Decoder *open_bmp(FILE *file, uint64_t file_size, uint8_t alpha, Info *info);
Decoder *open_jpeg(FILE *file, uint64_t file_size, uint8_t alpha, Info *info);
Decoder *open_png(FILE *file, uint64_t file_size, uint8_t alpha, Info *info);
Decoder *open_gif(FILE *file, uint64_t file_size, uint8_t alpha, Info *info);

/* Makes a decoder of type D and reads the header with its open(info). */
template <class D>
Decoder *open_decoder(FILE *file, uint64_t file_size, uint8_t alpha, Info *info)
{
    D *d = new D(file, file_size, alpha);
    if (!d->open(info)) {
        delete d;
        return nullptr;
    }
    return d;
}

/* True when width and height are both between 1 and BITMAP_MAX_SIDE. */
bool size_ok(uint64_t width, uint64_t height);

/* Sets the alpha byte of every pixel of a decoded picture. */
void set_alpha(uint8_t *out, size_t pitch, uint32_t width, uint32_t height, uint8_t alpha);

}  // namespace bitmap
}  // namespace chipemu

#endif
