// osdshot FILE.png: writes what the running display owner shows on the OSD,
// so a person can look at the television's picture without a television.
#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chipemu_internal.h"
#include "engine_ops.h"

namespace {

// The file libpng writes to, and the system's error of the first write that
// failed (0: none).
struct Output {
    FILE *file;
    int error;
};

void fail_output(png_structp png, Output *out)
{
    out->error = errno != 0 ? errno : EIO;
    // Straight back to encode's jump: libpng's own line would say only
    // "Write Error" where the reason is known.
    png_longjmp(png, 1);
}

void write_data(png_structp png, png_bytep data, size_t length)
{
    Output *out = static_cast<Output *>(png_get_io_ptr(png));
    errno = 0;
    if (fwrite(data, 1, length, out->file) != length)
        fail_output(png, out);
}

void flush_data(png_structp png)
{
    Output *out = static_cast<Output *>(png_get_io_ptr(png));
    errno = 0;
    if (fflush(out->file) != 0)
        fail_output(png, out);
}

// Encodes the OSD into out. false when it fails: out->error then holds the
// system's reason of a failed write, else libpng has said what went wrong.
bool encode(Output *out, const uint8_t *pixels, const chipemu_osd_info &osd)
{
    // Made before setjmp: libpng's error jump must not skip a destructor.
    std::vector<uint8_t> line((size_t)osd.width * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    bool argb = osd.color_format == GFX_COLOR_FORMAT_ARGB8888;
    png_set_write_fn(png, out, write_data, flush_data);
    png_set_IHDR(png, info, osd.width, osd.height, 8, argb ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < osd.height; y++) {
        uint8_t *to = line.data();
        for (uint32_t x = 0; x < osd.width; x++) {
            uint32_t p;
            if (argb) {
                memcpy(&p, pixels + ((size_t)y * osd.line_length + x) * 4, 4);
            } else {
                uint16_t q;
                memcpy(&q, pixels + ((size_t)y * osd.line_length + x) * 2, 2);
                p = chipemu::expand565(q);
            }
            *to++ = (uint8_t)(p >> 16);
            *to++ = (uint8_t)(p >> 8);
            *to++ = (uint8_t)p;
            if (argb)
                *to++ = (uint8_t)(p >> 24);
        }
        png_write_row(png, line.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    errno = 0;
    if (fflush(out->file) != 0) {
        out->error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

// The folder part of a path.
std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new file of a temporary name in folder, with the mode and owner of the
// picture it is to replace (old; null when there is none) or the mode that
// creating the picture would have given. Null with errno set when it cannot
// be made: EACCES or EPERM when the folder takes no new file or the picture's
// owner cannot be given to one.
FILE *open_temp(const std::string &folder, const struct stat *old, std::string *temp)
{
    *temp = folder + "/.osdshot.XXXXXX";
    int fd = mkstemp(&(*temp)[0]);
    if (fd < 0)
        return nullptr;
    mode_t mask = umask(0);
    umask(mask);
    FILE *file = nullptr;
    if (fchmod(fd, old ? old->st_mode & 07777 : 0666 & ~mask) == 0 &&
        (!old || fchown(fd, old->st_uid, old->st_gid) == 0))
        file = fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        close(fd);
        unlink(temp->c_str());
        errno = error;
    }
    return file;
}

// Writes the picture to path. A regular file (a new one, or one to replace,
// also through a symbolic link) is written beside it under a temporary name
// and renamed over it only once whole and on the disk, so a failed write,
// on a full disk say, leaves the picture it would have replaced as it was.
// Anything else (a device, a pipe) is written as it is. A picture is
// replaced only where it may be written, and with its owner; one that may be
// written where no new file can take its place (a folder that takes none,
// an owner that cannot be given) is written in place, as nothing else can.
bool write_png(const char *path, const uint8_t *pixels, const chipemu_osd_info &osd)
{
    struct stat old, link;
    const bool exists = stat(path, &old) == 0;
    bool in_place = exists ? !S_ISREG(old.st_mode) : lstat(path, &link) == 0;
    if (exists && !in_place && access(path, W_OK) != 0) {
        fprintf(stderr, "osdshot: cannot write %s: %s\n", path, strerror(errno));
        return false;
    }
    std::string target = path, temp;
    if (exists && !in_place) {
        if (char *real = realpath(path, nullptr)) {
            target = real;
            free(real);
        }
    }
    const std::string folder = folder_of(target);
    Output out = {nullptr, 0};
    if (!in_place) {
        out.file = open_temp(folder, exists ? &old : nullptr, &temp);
        in_place = !out.file && exists && (errno == EACCES || errno == EPERM);
    }
    if (in_place)
        out.file = fopen(path, "wb");
    if (!out.file) {
        fprintf(stderr, "osdshot: cannot write %s: %s\n", path, strerror(errno));
        return false;
    }
    bool encoded = encode(&out, pixels, osd);
    if (encoded && !in_place && fsync(fileno(out.file)) != 0)
        out.error = errno;
    if (fclose(out.file) != 0 && out.error == 0)
        out.error = errno;
    if (encoded && out.error == 0 && !in_place && rename(temp.c_str(), target.c_str()) != 0)
        out.error = errno;
    if (!encoded || out.error != 0) {
        if (!in_place)
            unlink(temp.c_str());
        if (out.error != 0)
            fprintf(stderr, "osdshot: cannot write %s: %s\n", path, strerror(out.error));
        else
            fprintf(stderr, "osdshot: cannot encode %s\n", path);
        return false;
    }
    if (!in_place) {
        // The new name on the disk too; a folder that cannot be synced
        // still holds it.
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // A write past the file size limit fails as on a full disk, with its
    // reason and no temporary file left, instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: osdshot FILE.png\n"
                        "Writes the OSD of the running display owner as a PNG.\n");
        return 2;
    }
    if (!chipemu::object_exists()) {
        fprintf(stderr, "osdshot: no chip memory: no display owner is running\n");
        return 1;
    }
    RUA *rua = nullptr;
    if (RUACreateInstance(&rua, 0) != RM_DONE) {
        fprintf(stderr, "osdshot: cannot reach chip memory\n");
        return 1;
    }
    int rc = 1;
    chipemu_osd_info osd;
    if (chipemu_get_osd_info(rua, &osd) != RM_DONE || !chipemu::process_alive(osd.owner_pid, osd.owner_pid_namespace)) {
        fprintf(stderr, "osdshot: no display owner is showing an OSD\n");
    } else {
        uint32_t bpp = osd.color_format == GFX_COLOR_FORMAT_ARGB8888 ? 4 : 2;
        // The header is shared with every process of the user: take nothing
        // in it on trust before reading pixels by it.
        uint64_t bytes = (uint64_t)osd.line_length * osd.height * bpp;
        bool sane = osd.width != 0 && osd.height != 0 && osd.width <= osd.line_length && bytes <= UINT32_MAX;
        uint32_t size = sane ? (uint32_t)bytes : 0;
        uint8_t *pixels = nullptr;
        if (sane && RUALock(rua, osd.pixel_address, size) == RM_DONE &&
            (pixels = RUAMap(rua, osd.pixel_address, size)) != nullptr) {
            if (write_png(argv[1], pixels, osd))
                rc = 0;
            RUAUnMap(rua, pixels, size);
        } else {
            fprintf(stderr, "osdshot: the OSD at 0x%08X is not in chip memory\n", osd.pixel_address);
        }
        RUAUnLock(rua, osd.pixel_address, size);
    }
    RUADestroyInstance(rua);
    return rc;
}
