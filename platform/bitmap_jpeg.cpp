// JPEG files through libjpeg-turbo: baseline, progressive and greyscale,
// decoded straight into B, G, R, A. Errors return through a jump, never by
// ending the process; a file that ends early is a failure, not a grey tail.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include "bitmap.h"
#include "bitmap_decoders.h"
#include "chipemu_internal.h"

namespace chipemu {
namespace bitmap {
namespace {

// A progressive file may hold any number of scans over the whole picture;
// more than any encoder writes is refused, so a small file cannot keep the
// decoder busy for minutes.
constexpr int kMaxScans = 500;
constexpr size_t kInputBuffer = 16384;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void error_exit(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    CHIPEMU_LOG("JPEG: %s", message);
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Warnings (extraneous bytes, a missing end marker) are not worth a line each.
void output_message(j_common_ptr) {}

struct Source {
    jpeg_source_mgr pub;
    FILE *file;
    bool truncated;
    JOCTET buffer[kInputBuffer];
};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    Source *src = reinterpret_cast<Source *>(cinfo->src);
    size_t got = src->truncated ? 0 : fread(src->buffer, 1, kInputBuffer, src->file);
    if (got == 0) {
        // The file ended inside the picture: an end marker lets the library
        // finish cleanly, the flag makes the decoding fail.
        src->truncated = true;
        src->pub.next_input_byte = eoi;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    Source *src = reinterpret_cast<Source *>(cinfo->src);
    while (count > 0) {
        if (src->pub.bytes_in_buffer == 0) {
            // A segment longer than the rest of the file: the end marker
            // stays for the library to find, not skipped two bytes at a time.
            if (src->truncated)
                return;
            fill_input_buffer(cinfo);
            if (src->truncated)
                return;
        }
        size_t n = (size_t)count < src->pub.bytes_in_buffer ? (size_t)count : src->pub.bytes_in_buffer;
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        count -= (long)n;
    }
}

void term_source(j_decompress_ptr) {}

void check_scans(j_common_ptr cinfo)
{
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->is_decompressor && d->progressive_mode && d->input_scan_number > kMaxScans) {
        CHIPEMU_LOG("JPEG: more than %d scans", kMaxScans);
        longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
    }
}

class JpegDecoder : public Decoder {
public:
    JpegDecoder(FILE *file, uint64_t file_size, uint8_t alpha) : Decoder(file, file_size, alpha)
    {
        memset(&cinfo, 0, sizeof cinfo);
        memset(&source, 0, sizeof source);
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = error_exit;
        errors.pub.output_message = output_message;
        progress.progress_monitor = check_scans;
    }
    ~JpegDecoder() override
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }

    // Reads the header; false when the picture is refused.
    bool open(Info *info)
    {
        if (setjmp(errors.jump))
            return false;
        jpeg_create_decompress(&cinfo);
        created = true;
        cinfo.progress = &progress;
        source.file = file_;
        source.pub.init_source = init_source;
        source.pub.fill_input_buffer = fill_input_buffer;
        source.pub.skip_input_data = skip_input_data;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = term_source;
        cinfo.src = &source.pub;
        if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
            return false;
        if (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
            cinfo.jpeg_color_space != JCS_RGB) {
            CHIPEMU_LOG("JPEG: colour space %d is not read", (int)cinfo.jpeg_color_space);
            return false;
        }
        if (!size_ok(cinfo.image_width, cinfo.image_height)) {
            CHIPEMU_LOG("JPEG: size %ux%u out of range", cinfo.image_width, cinfo.image_height);
            return false;
        }
        info->width = cinfo.image_width;
        info->height = cinfo.image_height;
        info->format = BITMAP_FORMAT_TRUE_COLOUR;
        return true;
    }

    bool to_raw(uint8_t *out, size_t pitch) override
    {
        if (setjmp(errors.jump))
            return false;
        cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
            cinfo.output_components != 4)
            return false;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out + (size_t)cinfo.output_scanline * pitch;
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1 || source.truncated)
                break;
        }
        if (source.truncated || cinfo.output_scanline < cinfo.output_height) {
            CHIPEMU_LOG("JPEG: truncated at row %u of %u", cinfo.output_scanline, cinfo.output_height);
            return false;
        }
        jpeg_abort_decompress(&cinfo);
        if (alpha_ != 0xFF)
            set_alpha(out, pitch, cinfo.image_width, cinfo.image_height, alpha_);
        return true;
    }

private:
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_progress_mgr progress{};
    Source source;
    bool created = false;
};

}  // namespace

Decoder *open_jpeg(FILE *file, uint64_t file_size, uint8_t alpha, Info *info)
{
    return open_decoder<JpegDecoder>(file, file_size, alpha, info);
}

}  // namespace bitmap
}  // namespace chipemu
