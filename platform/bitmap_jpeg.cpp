// JPEG files through libjpeg-turbo: baseline, progressive and greyscale,
// decoded straight into B, G, R, A. Errors return through a jump, never by
// ending the process. The library fills what it could not read with grey
// and only warns; a warning that means lost picture data fails the
// decoding like an error, and so does a file that ends before its picture
// is whole. A file that lacks nothing but its end marker is read.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

#include "bitmap.h"
#include "bitmap_decoders.h"
#include "chipemu_internal.h"

namespace chipemu {
namespace bitmap {
namespace {

// A file of several scans, progressive or sequential, may hold any number
// of scans over the whole picture, and arithmetic-coded ones decode even
// without data; more than any encoder writes is refused, so a small file
// cannot keep the decoder busy for minutes.
constexpr int kMaxScans = 500;
constexpr size_t kInputBuffer = 16384;
// libjpeg-turbo decodes Huffman-coded data on a fast path while its source
// holds at least 512 bytes for each block of the coming MCU, and that path
// decodes a code that no table holds as a zero, silently. Handed less at
// a time, it stays on the path that reports such a code, so a damaged file
// is refused instead of drawn with made-up blocks.
constexpr size_t kSlice = 511;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    // Set once the headers up to the first scan are read: bytes skipped
    // before a marker from then on are picture data that went unread.
    bool in_data;
};

void error_exit(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    CHIPEMU_LOG("JPEG: %s", message);
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

struct Source {
    jpeg_source_mgr pub;
    FILE *file;
    bool truncated;
    size_t filled;   // bytes the last read put in buffer
    size_t handed;   // of which the library has been handed this many
    JOCTET buffer[kInputBuffer];
};

// The bytes from the library's next one that this source holds in a row:
// the rest of the slice it has, then what is not yet handed out.
size_t bytes_held(const Source *src)
{
    return src->pub.bytes_in_buffer + (src->truncated ? 0 : src->filled - src->handed);
}

// Whether the bytes after a scan header whose parameters are all zero are
// the end of a sequential scan's true parameters (Se 63, then Ah/Al 0),
// zero bytes or none before them: zero bytes were put in ahead of the
// parameters, and those are now taken for the scan's data.
bool zeros_put_before_parameters(j_decompress_ptr cinfo)
{
    Source *src = reinterpret_cast<Source *>(cinfo->src);
    // What the buffer holds of the scan's data, then the file's next bytes.
    JOCTET ahead[64];
    size_t n = bytes_held(src) < sizeof ahead ? bytes_held(src) : sizeof ahead;
    memcpy(ahead, src->pub.next_input_byte, n);
    off_t at = src->truncated ? -1 : ftello(src->file);
    ssize_t got = n < sizeof ahead && at >= 0 ? pread(fileno(src->file), ahead + n, sizeof ahead - n, at) : 0;
    n += got > 0 ? (size_t)got : 0;
    size_t i = 0;
    while (i < n && ahead[i] == 0)
        i++;
    return i + 1 < n && ahead[i] == 0x3F && ahead[i + 1] == 0;
}

// Warnings after which the picture holds grey or made-up blocks where the
// file's data was.
bool means_lost_data(j_decompress_ptr cinfo, int code, bool in_data)
{
    switch (code) {
    case JWRN_HIT_MARKER:          // a scan's data stops before its picture does
    case JWRN_HUFF_BAD_CODE:       // a code that decodes to nothing
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:         // data skipped up to the next restart marker
    case JWRN_BOGUS_PROGRESSION:   // a scan refining bits that never came
        return true;
    case JWRN_EXTRANEOUS_DATA:     // after a scan: data its decoding did not use
        return in_data;
    case JWRN_NOT_SEQUENTIAL:
        // Scan parameters that no sequential scan is written with: the
        // scan's header was damaged, and its data are read from the wrong
        // place. All zero, as some encoders write them, loses nothing: a
        // sequential decoding does not use them. Unless zero bytes were put
        // in before the true ones, which then follow the header.
        return cinfo->Ss != 0 || cinfo->Se != 0 || cinfo->Ah != 0 || cinfo->Al != 0 ||
               zeros_put_before_parameters(cinfo);
    default:                       // an unknown JFIF version or Adobe transform
        return false;
    }
}

// Warnings that lose nothing (an unknown JFIF version, padding between
// header segments) pass without a line; the others end the decoding.
void emit_message(j_common_ptr cinfo, int level)
{
    ErrorManager *errors = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (level >= 0 ||
        !means_lost_data(reinterpret_cast<j_decompress_ptr>(cinfo), errors->pub.msg_code, errors->in_data))
        return;
    if (reinterpret_cast<Source *>(reinterpret_cast<j_decompress_ptr>(cinfo)->src)->truncated)
        CHIPEMU_LOG("JPEG: the file ends inside the picture data");
    error_exit(cinfo);
}

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    Source *src = reinterpret_cast<Source *>(cinfo->src);
    if (!src->truncated && src->handed == src->filled) {
        src->filled = fread(src->buffer, 1, kInputBuffer, src->file);
        src->handed = 0;
        // The file ended: an end marker lets the library finish, and the
        // flag tells the decoding that this one was not in the file.
        src->truncated = src->filled == 0;
    }
    if (src->truncated) {
        src->pub.next_input_byte = eoi;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    size_t n = src->filled - src->handed < kSlice ? src->filled - src->handed : kSlice;
    src->pub.next_input_byte = src->buffer + src->handed;
    src->pub.bytes_in_buffer = n;
    src->handed += n;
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

struct Progress {
    jpeg_progress_mgr pub;
    // Components that a scan carried, one bit each (component index).
    uint32_t scanned;
};

// Called before each step of reading the scans, while the one being read
// is the current scan.
void check_scans(j_common_ptr cinfo)
{
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    Progress *progress = reinterpret_cast<Progress *>(cinfo->progress);
    if (d->is_decompressor && d->input_scan_number > kMaxScans) {
        CHIPEMU_LOG("JPEG: more than %d scans", kMaxScans);
        longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
    }
    for (int i = 0; d->is_decompressor && i < d->comps_in_scan; i++)
        progress->scanned |= 1u << d->cur_comp_info[i]->component_index;
}

class JpegDecoder : public Decoder {
public:
    JpegDecoder(FILE *file, uint64_t file_size, uint8_t alpha) : Decoder(file, file_size, alpha)
    {
        memset(&cinfo, 0, sizeof cinfo);
        memset(&source, 0, sizeof source);
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = error_exit;
        errors.pub.emit_message = emit_message;
        errors.in_data = false;
        progress.pub.progress_monitor = check_scans;
        progress.scanned = 0;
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
        cinfo.progress = &progress.pub;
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
        errors.in_data = true;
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
        // A file of several scans has been read by now, and what came of
        // each coefficient is known only until the decoding ends.
        const bool coded = scans_brought(false), whole = scans_brought(true);
        const bool arithmetic = cinfo.arith_code;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out + (size_t)cinfo.output_scanline * pitch;
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
                break;
        }
        if (cinfo.output_scanline < cinfo.output_height) {
            CHIPEMU_LOG("JPEG: %u of %u rows read", cinfo.output_scanline, cinfo.output_height);
            return false;
        }
        // Reads on to the end marker, so a damaged marker after the picture
        // data fails too.
        if (!jpeg_finish_decompress(&cinfo))
            return false;
        // An end marker before a component's first scan leaves that
        // component flat: its scans were lost, not left out.
        if (!coded) {
            CHIPEMU_LOG("JPEG: the file ends before every component has data");
            return false;
        }
        if (source.truncated && (arithmetic || !whole)) {
            CHIPEMU_LOG("JPEG: the file ends before the picture is whole");
            return false;
        }
        if (alpha_ != 0xFF)
            set_alpha(out, pitch, cinfo.image_width, cinfo.image_height, alpha_);
        return true;
    }

private:
    // What the scans brought: every component some data (a scan of a
    // sequential file, the DC scan of a progressive one) or, `fully`, every
    // coefficient of every component at its full precision, as a file ending
    // without its end marker must have. The one scan of a file says by a
    // warning when its data runs short, but a file of several scans may stop
    // between two. Arithmetic-coded data runs short without a warning, so
    // such a file must be complete whatever this says.
    bool scans_brought(bool fully)
    {
        if (!jpeg_has_multiple_scans(&cinfo))
            return true;
        if (cinfo.progressive_mode) {
            for (int c = 0; c < cinfo.num_components; c++)
                for (int k = 0; k < (fully ? DCTSIZE2 : 1); k++)
                    if (fully ? cinfo.coef_bits[c][k] != 0 : cinfo.coef_bits[c][k] < 0)
                        return false;
            return true;
        }
        const uint32_t all = (1u << cinfo.num_components) - 1;  // at most MAX_COMPONENTS
        return (progress.scanned & all) == all;
    }

    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    Progress progress{};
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
