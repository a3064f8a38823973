// osdshot FILE.png: writes what the running display owner shows on the OSD,
// so a person can look at the television's picture without a television.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

// The signals that stop osdshot: its temporary file goes before it ends.
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The temporary file being written, for the stop signals' handler. Set and
// cleared only while those signals are held back, so the handler sees a
// whole name or none, and never the name once it belongs to the picture.
char g_temp[PATH_MAX + 160];
volatile sig_atomic_t g_temp_set = 0;

void on_stop(int sig)
{
    if (g_temp_set)
        unlink(g_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds the stop signals back for its lifetime.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        for (int sig : kStopSignals)
            sigaddset(&stops, sig);
        sigprocmask(SIG_BLOCK, &stops, &old_);
    }
    ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld &) = delete;
    StopSignalsHeld &operator=(const StopSignalsHeld &) = delete;

private:
    sigset_t old_;
};

// A stop signal removes the temporary file, then ends osdshot as it would
// have; a signal that was ignored when osdshot started (nohup) stays so.
void remove_temp_when_stopped()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : kStopSignals) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

// The temporary file is no longer osdshot's to remove: it was renamed, or
// (remove) it goes now.
void forget_temp(bool remove)
{
    StopSignalsHeld held;
    if (g_temp_set && remove)
        unlink(g_temp);
    g_temp_set = 0;
}

void write_data(png_structp png, png_bytep data, size_t length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_data(png_structp) {}

// Encodes the OSD as a PNG into out; false, libpng having said why, when it
// fails.
bool encode(std::vector<uint8_t> *out, const uint8_t *pixels, const chipemu_osd_info &osd)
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
    return true;
}

// The tests' seam (CHIPEMU_OSDSHOT_PAUSE): tells the FIFO which file is
// being written, then waits until it is opened for writing and closed.
// Anything but a FIFO is left alone: a variable left set by mistake must
// not have osdshot write into a file or a device, or wait on it.
void pause_for_test(const char *writing)
{
    const char *fifo = getenv(CHIPEMU_OSDSHOT_PAUSE_ENV);
    struct stat st;
    if (!fifo || !*fifo || stat(fifo, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    // What was looked at may have been replaced since.
    int fd = open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        if (write(fd, writing, strlen(writing)) < 0) {
            // The test reads what it gets.
        }
    }
    if (fd >= 0)
        close(fd);
    fd = open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        char c;
        while (read(fd, &c, 1) > 0) {
        }
    }
    if (fd >= 0)
        close(fd);
}

// Writes all of bytes to fd: 0, or the system's error.
int write_all(int fd, const uint8_t *bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        bytes += n;
        size -= (size_t)n;
    }
    return 0;
}

// The folder part of a path.
std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// This machine's boot, as 32 hexadecimal digits: "" when it cannot be told.
std::string boot_id()
{
    char text[64] = {};
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0)
        close(fd);
    std::string id;
    for (ssize_t i = 0; i < n; i++) {
        if (isxdigit((unsigned char)text[i]))
            id += (char)tolower((unsigned char)text[i]);
        else if (text[i] != '-' && text[i] != '\n')
            return "";
    }
    return id.size() == 32 ? id : "";
}

// A temporary file's name says which run writes it:
// ".osdshot.PID-START-NS-BOOT." and six characters of mkstemp, with the
// process id, its start time (clock ticks after boot, 0 when it cannot be
// told), its PID namespace and the machine's boot ("0" when it cannot be
// told). A folder may be shared by several machines (over NFS, say), where
// the same ids name other processes: the first PID namespace of every
// machine has the same number.
std::string temp_prefix()
{
    const uint64_t ns = chipemu::pid_namespace();
    const std::string boot = boot_id();
    char prefix[128];
    snprintf(prefix, sizeof prefix, ".osdshot.%d-%llu-%llu-%s.", (int)getpid(),
             (unsigned long long)chipemu::process_start_time(getpid(), ns), (unsigned long long)ns,
             boot.empty() ? "0" : boot.c_str());
    return prefix;
}

// Reads a decimal number at *p up to the character `end`; false unless
// digits come first.
bool read_number(const char **p, char end, unsigned long long *value)
{
    const char *at = *p;
    *value = 0;
    while (*at >= '0' && *at <= '9') {
        if (*value > (ULLONG_MAX - 9) / 10)
            return false;
        *value = *value * 10 + (unsigned long long)(*at++ - '0');
    }
    if (at == *p || *at != end)
        return false;
    *p = at + 1;
    return true;
}

// Whether name is a temporary file of a run on this machine (boot) that has
// ended. A writer of another machine or PID namespace cannot be looked at,
// and one whose process runs (with the start time the name gives, where both
// are known) may still be writing: their files stay.
bool left_by_ended_run(const char *name, const std::string &boot)
{
    static const char kStart[] = ".osdshot.";
    if (strncmp(name, kStart, sizeof kStart - 1) != 0 || boot.empty())
        return false;
    const char *p = name + sizeof kStart - 1;
    unsigned long long pid, start, ns;
    if (!read_number(&p, '-', &pid) || !read_number(&p, '-', &start) || !read_number(&p, '-', &ns) ||
        strncmp(p, boot.c_str(), boot.size()) != 0 || p[boot.size()] != '.')
        return false;
    p += boot.size() + 1;
    if (strlen(p) != 6 || pid == 0 || pid > INT32_MAX || ns == 0 || ns != chipemu::pid_namespace())
        return false;
    if (!chipemu::process_alive((int32_t)pid, ns))
        return true;
    unsigned long long now = chipemu::process_start_time((int32_t)pid, ns);
    return start != 0 && now != 0 && now != start;
}

// Removes from folder the temporary files of runs that ended before they
// could (killed, say). Whatever cannot be removed stays.
void remove_leftovers(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    const std::string boot = boot_id();
    while (struct dirent *e = readdir(dir)) {
        struct stat st;
        if (left_by_ended_run(e->d_name, boot) && fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

// A new file of a temporary name in folder (its name in g_temp), with the
// mode and owner of the picture it is to replace (old; null when there is
// none) or the mode that creating the picture would have given. -1 with
// errno set when it cannot be made: EACCES or EPERM when the folder takes no
// new file or the picture's owner cannot be given to one.
int open_temp(const std::string &folder, const struct stat *old)
{
    const std::string name = folder + "/" + temp_prefix() + "XXXXXX";
    if (name.size() >= sizeof g_temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd;
    {
        StopSignalsHeld held;
        memcpy(g_temp, name.c_str(), name.size() + 1);
        fd = mkostemp(g_temp, O_CLOEXEC);
        g_temp_set = fd >= 0;
    }
    if (fd < 0)
        return -1;
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, old ? old->st_mode & 07777 : 0666 & ~mask) == 0 &&
        (!old || fchown(fd, old->st_uid, old->st_gid) == 0))
        return fd;
    int error = errno;
    close(fd);
    forget_temp(true);
    errno = error;
    return -1;
}

// Writes zero bytes into fd from `from` up to `to`: 0, or the system's error.
int write_zeros(int fd, off_t from, off_t to)
{
    static const char zeros[65536] = {};
    while (from < to) {
        ssize_t n = pwrite(fd, zeros, to - from < (off_t)sizeof zeros ? (size_t)(to - from) : sizeof zeros, from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        from += n;
    }
    return 0;
}

// Has the disk give fd, a regular file of old_size bytes, the room of size
// bytes without changing what it reads: 0, or the system's error.
int reserve(int fd, off_t old_size, off_t size)
{
    int rc;
    do {
        rc = fallocate(fd, 0, 0, size);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    // A file system without fallocate (NFS, many FUSE ones) gives the room to
    // bytes written: zeros where the file holds none of its own, in its holes
    // and past its end. (posix_fallocate's own way reads the file, and a
    // picture may be ours to write and not to read.)
    const off_t end = old_size < size ? old_size : size;
    int error = 0;
    for (off_t at = 0; error == 0 && at < end;) {
        off_t hole = lseek(fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= end)
            break; // none, or none that can be told
        off_t data = lseek(fd, hole, SEEK_DATA);
        if (data < 0 || data > end)
            data = end;
        error = write_zeros(fd, hole, data);
        at = data;
    }
    if (error == 0 && size > old_size)
        error = write_zeros(fd, old_size, size);
    if (error == 0 && lseek(fd, 0, SEEK_SET) != 0)
        error = errno;
    return error;
}

// Writes png over the file at path where it stands: 0, or the system's
// error. A regular file gets the room for the whole picture before its first
// byte is overwritten, so a disk too full to hold the picture fails with the
// old one whole.
int write_in_place(const char *path, const std::vector<uint8_t> &png)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    struct stat old;
    int error = fstat(fd, &old) != 0 ? errno : 0;
    const bool regular = error == 0 && S_ISREG(old.st_mode);
    if (regular && (error = reserve(fd, old.st_size, (off_t)png.size())) != 0) {
        // The old picture's bytes are untouched; what a reservation that
        // failed half-way added past their end goes again.
        struct stat now;
        if (fstat(fd, &now) == 0 && now.st_size != old.st_size) {
            int ignored = ftruncate(fd, old.st_size);
            (void)ignored;
        }
    }
    if (error == 0)
        error = write_all(fd, png.data(), png.size());
    if (error == 0 && regular && (ftruncate(fd, (off_t)png.size()) != 0 || fsync(fd) != 0))
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Writes png under the temporary name and renames it over target once it
// is whole and on the disk: 0, or the system's error, the temporary file
// gone. fd is the temporary file's.
int write_and_rename(int fd, const std::vector<uint8_t> &png, const std::string &target)
{
    const size_t half = png.size() / 2;
    int error = write_all(fd, png.data(), half);
    if (error == 0) {
        pause_for_test(g_temp);
        error = write_all(fd, png.data() + half, png.size() - half);
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    {
        StopSignalsHeld held;
        if (error == 0 && rename(g_temp, target.c_str()) != 0)
            error = errno;
        forget_temp(error != 0);
    }
    if (error == 0) {
        // The new name on the disk too; a folder that cannot be synced
        // still holds it.
        int dir = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    return error;
}

// Writes the picture to path. A regular file (a new one, or one to replace,
// also through a symbolic link) is written beside it under a temporary name
// and renamed over it only once whole and on the disk, so a failed write,
// on a full disk say, leaves the picture it would have replaced as it was.
// Anything else (a device, a pipe) is written as it is. A picture is
// replaced only where it may be written, and with its owner; one that may be
// written where no new file can take its place (a folder that takes none,
// an owner that cannot be given) is written in place, as nothing else can,
// once the disk has room for it.
bool write_png(const char *path, const uint8_t *pixels, const chipemu_osd_info &osd)
{
    struct stat old, link;
    const bool exists = stat(path, &old) == 0;
    bool in_place = exists ? !S_ISREG(old.st_mode) : lstat(path, &link) == 0;
    if (exists && !in_place && access(path, W_OK) != 0) {
        fprintf(stderr, "osdshot: cannot write %s: %s\n", path, strerror(errno));
        return false;
    }
    std::vector<uint8_t> png;
    if (!encode(&png, pixels, osd)) {
        fprintf(stderr, "osdshot: cannot encode %s\n", path);
        return false;
    }
    std::string target = path;
    if (exists && !in_place) {
        if (char *real = realpath(path, nullptr)) {
            target = real;
            free(real);
        }
    }
    int error = 0;
    if (!in_place) {
        const std::string folder = folder_of(target);
        remove_leftovers(folder);
        int fd = open_temp(folder, exists ? &old : nullptr);
        if (fd >= 0)
            error = write_and_rename(fd, png, target);
        else if (exists && (errno == EACCES || errno == EPERM))
            in_place = true;
        else
            error = errno;
    }
    if (in_place)
        error = write_in_place(path, png);
    if (error != 0) {
        fprintf(stderr, "osdshot: cannot write %s: %s\n", path, strerror(error));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // A write past the file size limit fails as on a full disk, with its
    // reason and no temporary file left, instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
    remove_temp_when_stopped();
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
