// Writes small picture files for the decoder and picture tests (and the
// benchmark, the fuzzing seeds and the demo programs' pictures): PNG, JPEG
// and GIF through the system's libraries, BMP by hand so that every header
// and pixel layout can be made.
// Pixels are ARGB words (0xAARRGGBB), the words the decoder writes.
#ifndef PICTURE_FILES_H
#define PICTURE_FILES_H

#include <gif_lib.h>
#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include <string>
#include <vector>

namespace picfiles {

struct Picture {
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> argb;
    uint32_t at(uint32_t x, uint32_t y) const { return argb[(size_t)y * w + x]; }
};

inline Picture solid(uint32_t w, uint32_t h, uint32_t argb)
{
    Picture p;
    p.w = w;
    p.h = h;
    p.argb.assign((size_t)w * h, argb);
    return p;
}

// Every pixel different in each channel along its row and column; alpha
// varies too unless opaque.
inline Picture pattern(uint32_t w, uint32_t h, bool opaque = false)
{
    Picture p = solid(w, h, 0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t a = opaque ? 0xFF : (uint32_t)(0x40 + (x * 7 + y * 3) % 0xC0);
            p.argb[(size_t)y * w + x] = a << 24 | ((x * 5 + y) & 0xFF) << 16 | ((y * 9 + x) & 0xFF) << 8 | ((x * 3 + y * 11) & 0xFF);
        }
    return p;
}

inline uint8_t A(uint32_t c) { return c >> 24; }
inline uint8_t R(uint32_t c) { return (c >> 16) & 0xFF; }
inline uint8_t G(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint8_t B(uint32_t c) { return c & 0xFF; }

inline bool writeBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

inline std::string readBytes(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

/* ---- PNG ---------------------------------------------------------------- */

enum class PngKind { Rgba8, Rgb8, Grey8, GreyAlpha16, Palette };

// Grey kinds take the red channel; the palette kind indexes the distinct
// colours (at most 256) with their alpha in a transparency chunk.
inline bool writePng(const std::string& path, const Picture& pic, PngKind kind, bool interlaced = false)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    int type = PNG_COLOR_TYPE_RGBA, depth = 8;
    std::vector<uint32_t> palette;
    switch (kind) {
    case PngKind::Rgba8: break;
    case PngKind::Rgb8: type = PNG_COLOR_TYPE_RGB; break;
    case PngKind::Grey8: type = PNG_COLOR_TYPE_GRAY; break;
    case PngKind::GreyAlpha16: type = PNG_COLOR_TYPE_GRAY_ALPHA; depth = 16; break;
    case PngKind::Palette: type = PNG_COLOR_TYPE_PALETTE; break;
    }
    png_set_IHDR(png, info, pic.w, pic.h, depth, type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<std::vector<uint8_t>> rows(pic.h);
    if (kind == PngKind::Palette) {
        for (uint32_t c : pic.argb) {
            bool seen = false;
            for (uint32_t p : palette) seen = seen || p == c;
            if (!seen) palette.push_back(c);
        }
        std::vector<png_color> colours;
        std::vector<png_byte> alphas;
        for (uint32_t c : palette) {
            colours.push_back(png_color{R(c), G(c), B(c)});
            alphas.push_back(A(c));
        }
        png_set_PLTE(png, info, colours.data(), (int)colours.size());
        png_set_tRNS(png, info, alphas.data(), (int)alphas.size(), nullptr);
    }
    for (uint32_t y = 0; y < pic.h; y++) {
        std::vector<uint8_t>& row = rows[y];
        for (uint32_t x = 0; x < pic.w; x++) {
            uint32_t c = pic.at(x, y);
            switch (kind) {
            case PngKind::Rgba8: row.insert(row.end(), {R(c), G(c), B(c), A(c)}); break;
            case PngKind::Rgb8: row.insert(row.end(), {R(c), G(c), B(c)}); break;
            case PngKind::Grey8: row.push_back(R(c)); break;
            // 16-bit samples: the high byte is the value, the low byte noise
            // that stripping must drop.
            case PngKind::GreyAlpha16: row.insert(row.end(), {R(c), 0x5A, A(c), 0xA5}); break;
            case PngKind::Palette: {
                uint8_t i = 0;
                while (palette[i] != c) i++;
                row.push_back(i);
                break;
            }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

/* ---- JPEG --------------------------------------------------------------- */

// Scans: one sequential scan per colour component, not interleaved.
// Arithmetic: one interleaved scan, arithmetic-coded.
// Restarts: as Rgb, with a restart marker after every row of blocks.
enum class JpegKind { Rgb, Grey, Progressive, Cmyk, Scans, Arithmetic, Restarts };

// hSampling and vSampling, when not 0, are the first component's sampling
// factors (the others keep 1): 2 and 2 make 4:2:0, 1 and 1 4:4:4.
inline bool writeJpeg(const std::string& path, const Picture& pic, JpegKind kind, int quality = 95,
                      int hSampling = 0, int vSampling = 0)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = pic.w;
    c.image_height = pic.h;
    c.input_components = kind == JpegKind::Grey ? 1 : kind == JpegKind::Cmyk ? 4 : 3;
    c.in_color_space = kind == JpegKind::Grey ? JCS_GRAYSCALE : kind == JpegKind::Cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (kind == JpegKind::Cmyk) jpeg_set_colorspace(&c, JCS_CMYK);
    jpeg_set_quality(&c, quality, TRUE);
    if (hSampling != 0) c.comp_info[0].h_samp_factor = hSampling;
    if (vSampling != 0) c.comp_info[0].v_samp_factor = vSampling;
    if (kind == JpegKind::Progressive) jpeg_simple_progression(&c);
    static const jpeg_scan_info perComponent[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    if (kind == JpegKind::Scans) {
        c.scan_info = perComponent;
        c.num_scans = 3;
    }
    if (kind == JpegKind::Arithmetic) c.arith_code = TRUE;
    if (kind == JpegKind::Restarts) c.restart_in_rows = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row((size_t)pic.w * c.input_components);
    for (uint32_t y = 0; y < pic.h; y++) {
        uint8_t* p = row.data();
        for (uint32_t x = 0; x < pic.w; x++) {
            uint32_t v = pic.at(x, y);
            if (kind == JpegKind::Grey) {
                *p++ = R(v);
            } else {
                *p++ = R(v);
                *p++ = G(v);
                *p++ = B(v);
                if (kind == JpegKind::Cmyk) *p++ = 0;
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return fclose(f) == 0;
}

// Offsets of the file's scan headers (SOS markers), found by walking its
// segments and stepping over each scan's entropy-coded data.
inline std::vector<size_t> jpegScans(const std::string& jpg)
{
    std::vector<size_t> scans;
    size_t i = 2;
    while (i + 4 <= jpg.size() && (uint8_t)jpg[i] == 0xFF) {
        uint8_t marker = (uint8_t)jpg[i + 1];
        if (marker == 0xD9) break;
        size_t next = i + 2 + ((uint8_t)jpg[i + 2] << 8 | (uint8_t)jpg[i + 3]);
        if (marker == 0xDA) {
            scans.push_back(i);
            // Data runs to the first FF that is neither stuffed (FF 00) nor a restart marker.
            while (next + 1 < jpg.size() && !((uint8_t)jpg[next] == 0xFF && jpg[next + 1] != 0 &&
                                              ((uint8_t)jpg[next + 1] & 0xF8) != 0xD0))
                next++;
        }
        i = next;
    }
    return scans;
}

// Offset of the first scan's entropy-coded data; npos when there is no scan.
inline size_t jpegDataStart(const std::string& jpg)
{
    std::vector<size_t> scans = jpegScans(jpg);
    if (scans.empty()) return std::string::npos;
    return scans[0] + 2 + ((uint8_t)jpg[scans[0] + 2] << 8 | (uint8_t)jpg[scans[0] + 3]);
}

// A one-scan file whose data stops half-way, the end marker following at
// once: the file itself ends as a whole file would.
inline std::string jpegDataStoppingHalfWay(const std::string& jpg)
{
    size_t start = jpegDataStart(jpg);
    if (start == std::string::npos) return "";
    return jpg.substr(0, start + (jpg.size() - 2 - start) / 2) + "\xFF\xD9";
}

// The first stuffed byte (FF 00) in the second half of a one-scan file's
// data made into FF 55, a marker no decoder knows; "" when there is none.
inline std::string jpegStuffedByteDamaged(const std::string& jpg)
{
    size_t start = jpegDataStart(jpg);
    if (start == std::string::npos) return "";
    size_t at = jpg.find(std::string("\xFF\0", 2), start + (jpg.size() - start) / 2);
    if (at == std::string::npos) return "";
    std::string out = jpg;
    out[at + 1] = 0x55;
    return out;
}

// A byte put before the first restart marker in the second half of the
// file's data, so an interval holds a byte its decoding does not use; ""
// when there is no such marker.
inline std::string jpegByteBeforeRestart(const std::string& jpg)
{
    size_t start = jpegDataStart(jpg);
    if (start == std::string::npos) return "";
    for (size_t i = start + (jpg.size() - start) / 2; i + 1 < jpg.size(); i++)
        if ((uint8_t)jpg[i] == 0xFF && ((uint8_t)jpg[i + 1] & 0xF8) == 0xD0)
            return jpg.substr(0, i) + '\0' + jpg.substr(i);
    return "";
}

// The file cut just before its n-th scan header (n from 1), so it ends
// between two scans; "" when it has no such scan.
inline std::string jpegBeforeScan(const std::string& jpg, size_t n)
{
    std::vector<size_t> scans = jpegScans(jpg);
    return n >= 1 && n <= scans.size() ? jpg.substr(0, scans[n - 1]) : "";
}

// Offset of the first scan header's parameters Ss, Se and Ah/Al (after the
// count and the component selectors); npos when there is no scan.
inline size_t jpegScanParameters(const std::string& jpg)
{
    std::vector<size_t> scans = jpegScans(jpg);
    if (scans.empty() || scans[0] + 5 > jpg.size()) return std::string::npos;
    return scans[0] + 5 + 2 * (size_t)(uint8_t)jpg[scans[0] + 4];
}

// Two bytes put where the first scan's parameters begin. The header keeps
// its length, so a decoder takes the two bytes and Ss as the parameters and
// the rest of them as picture data; "" when there is no scan.
inline std::string jpegScanParametersShifted(const std::string& jpg, char a = 1, char b = 0x3F)
{
    size_t at = jpegScanParameters(jpg);
    if (at == std::string::npos) return "";
    return jpg.substr(0, at) + a + b + jpg.substr(at);
}

// Whether the library finds a Huffman code that no table holds in the file's
// data. It is handed one byte at a time, so it reads every code on the path
// that checks it (with more at hand it may take a faster one that does not).
// False for a file it cannot read at all.
inline bool jpegHoldsBadHuffmanCode(const std::string& jpg)
{
    struct Errors {
        jpeg_error_mgr pub;
        jmp_buf jump;
        bool badCode;
    };
    struct Source {
        jpeg_source_mgr pub;
        const std::string* bytes;
        size_t at;
    };
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    jpeg_decompress_struct c;
    Errors errors;
    c.err = jpeg_std_error(&errors.pub);
    errors.badCode = false;
    errors.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); };
    errors.pub.emit_message = [](j_common_ptr c, int level) {
        Errors* e = reinterpret_cast<Errors*>(c->err);
        if (level < 0 && e->pub.msg_code == JWRN_HUFF_BAD_CODE) {
            e->badCode = true;
            longjmp(e->jump, 1);
        }
    };
    Source src;
    memset(&src, 0, sizeof src);
    src.bytes = &jpg;
    src.pub.init_source = [](j_decompress_ptr) {};
    src.pub.term_source = [](j_decompress_ptr) {};
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.fill_input_buffer = [](j_decompress_ptr c) -> boolean {
        Source* s = reinterpret_cast<Source*>(c->src);
        bool more = s->at < s->bytes->size();
        s->pub.next_input_byte = more ? reinterpret_cast<const JOCTET*>(s->bytes->data()) + s->at++ : eoi;
        s->pub.bytes_in_buffer = more ? 1 : 2;
        return TRUE;
    };
    src.pub.skip_input_data = [](j_decompress_ptr c, long n) {
        while (n-- > 0) {
            if (c->src->bytes_in_buffer == 0) c->src->fill_input_buffer(c);
            c->src->next_input_byte++;
            c->src->bytes_in_buffer--;
        }
    };
    jpeg_create_decompress(&c);
    c.src = &src.pub;
    if (setjmp(errors.jump) == 0) {
        jpeg_read_header(&c, TRUE);
        // Every code is read whatever the scale; an eighth of the size
        // spares the rest of the work.
        c.scale_num = 1;
        c.scale_denom = 8;
        c.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&c);
        // From the library's pool, which a jump out of the decoding frees.
        JSAMPARRAY row = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, c.output_width, 1);
        while (c.output_scanline < c.output_height) jpeg_read_scanlines(&c, row, 1);
        jpeg_finish_decompress(&c);
    }
    jpeg_destroy_decompress(&c);
    return errors.badCode;
}

// Bit offsets into the file of single-bit flips in its first scan's data
// that leave a Huffman code no table holds (jpegHoldsBadHuffmanCode): the
// first `count` of every `stride`-th bit, from the data's start.
inline std::vector<size_t> jpegBadHuffmanFlips(const std::string& jpg, size_t count, size_t stride = 97)
{
    std::vector<size_t> flips;
    size_t start = jpegDataStart(jpg);
    if (start == std::string::npos) return flips;
    std::string damaged = jpg;
    for (size_t bit = start * 8; bit < (jpg.size() - 2) * 8 && flips.size() < count; bit += stride) {
        damaged[bit / 8] ^= (char)(1 << bit % 8);
        if (jpegHoldsBadHuffmanCode(damaged)) flips.push_back(bit);
        damaged[bit / 8] = jpg[bit / 8];
    }
    return flips;
}

// The file with the bit at offset `bit` flipped.
inline std::string jpegBitFlipped(const std::string& jpg, size_t bit)
{
    std::string out = jpg;
    out[bit / 8] ^= (char)(1 << bit % 8);
    return out;
}

/* ---- GIF ---------------------------------------------------------------- */

struct GifSpec {
    int screenW = 0, screenH = 0;
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> indexes;      // w x h
    std::vector<uint32_t> palette;     // RGB, up to 256
    int transparent = -1;
    bool interlaced = false;
    bool localMap = false;             // the frame's own colour map, none global
};

inline bool writeGif(const std::string& path, const GifSpec& s)
{
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    if (!gif) return false;
    std::vector<GifColorType> colours(256);
    for (size_t i = 0; i < s.palette.size() && i < 256; i++)
        colours[i] = GifColorType{R(s.palette[i]), G(s.palette[i]), B(s.palette[i])};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    bool ok = EGifPutScreenDesc(gif, s.screenW, s.screenH, 8, 0, s.localMap ? nullptr : map) == GIF_OK;
    EGifSetGifVersion(gif, true);
    if (s.transparent >= 0) {
        uint8_t gce[4] = {1, 0, 0, (uint8_t)s.transparent};
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, s.left, s.top, s.w, s.h, s.interlaced, s.localMap ? map : nullptr) == GIF_OK;
    std::vector<int> order;
    if (s.interlaced) {
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; pass++)
            for (int y = start[pass]; y < s.h; y += step[pass]) order.push_back(y);
    } else {
        for (int y = 0; y < s.h; y++) order.push_back(y);
    }
    for (int y : order) {
        std::vector<GifPixelType> line(s.indexes.begin() + (size_t)y * s.w, s.indexes.begin() + (size_t)(y + 1) * s.w);
        ok = ok && EGifPutLine(gif, line.data(), s.w) == GIF_OK;
    }
    ok = EGifCloseFile(gif, &err) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok;
}

/* ---- BMP ---------------------------------------------------------------- */

struct BmpLayout {
    uint32_t headerSize = 40;     // 12, 40, 108, 124
    uint16_t bpp = 24;
    uint32_t compression = 0;     // 0 plain, 1 RLE8, 3 bit fields, 4 JPEG, 5 PNG, 6 alpha bit fields
    uint32_t masks[4] = {0, 0, 0, 0};
    bool topDown = false;
};

inline void put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A channel of an ARGB colour packed into a bit-field mask.
inline uint32_t packMask(uint8_t v, uint32_t mask)
{
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    return ((uint32_t)((v * max + 127) / 255) << shift) & mask;
}

// The picture as a BMP of the given layout; at 8 bits per pixel or fewer the pixels
// index a palette of the picture's colours. Rows are padded to 4 bytes.
inline std::string bmpBytes(const BmpLayout& s, const Picture& pic)
{
    std::string pixels;
    std::vector<uint32_t> palette;
    const bool masked = s.compression == 3 || s.compression == 6;
    uint32_t masks[4] = {s.masks[0], s.masks[1], s.masks[2], s.masks[3]};
    if (s.bpp == 16 && !masked) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }
    for (uint32_t i = 0; i < pic.h; i++) {
        uint32_t y = s.topDown ? i : pic.h - 1 - i;
        std::string row;
        for (uint32_t x = 0; x < pic.w; x++) {
            uint32_t c = pic.at(x, y);
            if (s.bpp <= 8) {
                size_t k = 0;
                while (k < palette.size() && palette[k] != c) k++;
                if (k == palette.size()) palette.push_back(c);
                row += (char)k;
            } else if (s.bpp == 24 || (s.bpp == 32 && !masked)) {
                row += (char)B(c);
                row += (char)G(c);
                row += (char)R(c);
                if (s.bpp == 32) row += (char)0x11;  // unused byte: must not become alpha
            } else {
                uint32_t v = packMask(R(c), masks[0]) | packMask(G(c), masks[1]) | packMask(B(c), masks[2]) |
                             packMask(A(c), masks[3]);
                if (s.bpp == 16)
                    put16(row, v);
                else
                    put32(row, v);
            }
        }
        while (row.size() % 4) row += (char)0;
        pixels += row;
    }
    std::string extra;
    if (s.headerSize == 40 && masked)
        for (int i = 0; i < (s.compression == 6 ? 4 : 3); i++) put32(extra, s.masks[i]);
    std::string pal;
    for (uint32_t c : palette) {
        put32(pal, c & 0xFFFFFF);
    }
    std::string header;
    if (s.headerSize == 12) {
        put32(header, 12);
        put16(header, pic.w);
        put16(header, pic.h);
        put16(header, 1);
        put16(header, s.bpp);
        pal.clear();
        for (uint32_t c : palette) {
            pal += (char)B(c);
            pal += (char)G(c);
            pal += (char)R(c);
        }
    } else {
        put32(header, s.headerSize);
        put32(header, pic.w);
        put32(header, s.topDown ? (uint32_t)-(int32_t)pic.h : pic.h);
        put16(header, 1);
        put16(header, s.bpp);
        put32(header, s.compression);
        put32(header, (uint32_t)pixels.size());
        put32(header, 2835);
        put32(header, 2835);
        put32(header, (uint32_t)palette.size());
        put32(header, 0);
        if (s.headerSize >= 108) {
            for (uint32_t m : s.masks) put32(header, m);
            header.append(s.headerSize - header.size(), '\0');
        }
    }
    std::string file = "BM";
    uint32_t offset = 14 + (uint32_t)(header.size() + extra.size() + pal.size());
    put32(file, offset + (uint32_t)pixels.size());
    put32(file, 0);
    put32(file, offset);
    return file + header + extra + pal + pixels;
}

}  // namespace picfiles

#endif
