/* Picture decoding: BMP, JPEG, PNG and GIF files into 32-bit pixels.
 *
 * RMOpenBitmapFile reads a file's header only and describes the picture in an
 * osd_profile; nothing in proportion to the picture's size is allocated until
 * RMBitmapToRaw, so a caller can refuse a picture by its size first.
 * RMBitmapToRaw writes width x height pixels of 4 bytes each, in memory
 * B, G, R, A (the little-endian ARGB8888 word of the 2-D engine), alpha
 * straight (not premultiplied); formats without alpha get the options' alpha.
 * RMCloseBitmapFile ends the decoding and frees what the open took.
 *
 * Formats: JPEG (baseline, progressive, greyscale), PNG (every colour type and
 * depth, interlaced, transparency; no gamma is applied), GIF (the first frame
 * on the logical screen, transparent index as alpha 0, interlaced), BMP (16,
 * 24 and 32 bits per pixel, headers of 12, 40, 108 and 124 bytes, rows bottom
 * up or top down). A palette BMP (8 bits or fewer per pixel, RLE included)
 * opens with colour format BITMAP_FORMAT_PALETTE and is not decoded. CMYK
 * JPEG, BMP with an embedded JPEG or PNG and every other file fail with
 * RM_FAILED.
 *
 * Every size is checked against BITMAP_MAX_SIDE before anything is allocated
 * and every read is bounded by the file's own length. */
#ifndef CHIPEMU_BITMAP_H
#define CHIPEMU_BITMAP_H

#include <stdint.h>

#include "dcc.h"
#include "rmdef.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Colour formats a picture's profile reports. */
#define BITMAP_FORMAT_PALETTE 1u      /* indexed colours: not decoded */
#define BITMAP_FORMAT_TRUE_COLOUR 5u  /* decoded into 32-bit pixels */

/* Pictures wider or higher than this are refused when opened. */
#define BITMAP_MAX_SIDE 8192u

/* Caller-owned decoding state: zeroed before RMOpenBitmapFile, kept until
 * RMCloseBitmapFile. */
typedef struct bitmap_state {
    uint64_t opaque[80];
} bitmap_state;

typedef struct bitmap_options {
    uint8_t alpha;        /* alpha of the pixels of formats without alpha (0xFF) */
    uint8_t header_only;  /* 1: the open reads the header; the only mode there is */
    uint8_t reserved[6];  /* 0 */
} bitmap_options;

/* Opens path and reads its header into *profile: ColorMode 1, ColorFormat,
 * SamplingMode 4, Width, Height, ColorSpace 3, pixel aspect 1:1. RM_DONE, or
 * RM_FAILED with the state left closed. */
RMstatus RMOpenBitmapFile(const char *path, bitmap_state *state, const bitmap_options *options,
                          osd_profile *profile);

/* Decodes the opened picture into buffer: Height rows of Width pixels, row
 * after row `pitch` bytes apart (0: Width x 4). Once per open. RM_DONE, or
 * RM_FAILED for a damaged or truncated file (the buffer may then hold part of
 * the picture) and for a picture that is not true colour. */
RMstatus RMBitmapToRaw(uint8_t *buffer, uint32_t pitch, bitmap_state *state);

/* Frees what the open took; RM_DONE, also for a state that is not open. */
RMstatus RMCloseBitmapFile(bitmap_state *state);

#ifdef __cplusplus
}
#endif

#endif
