#include "journal.h"
#include "io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace quvcrypt {

namespace {

const char kMagic[8] = {'Q', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
// A journal never holds more than the table's sectors and one tail.
const int64_t kMaxJournal = 64 + (QUVCRYPT_SECTOR_COUNT + 1) * (kSector + 16);

uint64_t fnv1a(const unsigned char *p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

template <typename T> void put(std::vector<unsigned char> &out, T v) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

struct Reader {
    const std::vector<unsigned char> &in;
    size_t pos = 0;
    template <typename T> bool get(T &v) { return bytes(&v, sizeof v); }
    bool bytes(void *dst, size_t n) {
        if (in.size() - pos < n) return false;
        memcpy(dst, in.data() + pos, n);
        pos += n;
        return true;
    }
};

std::vector<unsigned char> encode(const Journal &j) {
    std::vector<unsigned char> out(kMagic, kMagic + sizeof kMagic);
    put<int64_t>(out, j.size);
    put<uint32_t>(out, static_cast<uint32_t>(j.tail.size()));
    out.insert(out.end(), j.tail.begin(), j.tail.end());
    put<uint32_t>(out, static_cast<uint32_t>(j.sectors.size()));
    for (const Journal::Sector &s : j.sectors) {
        put<int64_t>(out, s.offset);
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    put<uint64_t>(out, fnv1a(out.data(), out.size()));
    return out;
}

bool decode(const std::vector<unsigned char> &in, Journal &j) {
    if (in.size() < sizeof kMagic + 8 || memcmp(in.data(), kMagic, sizeof kMagic) != 0)
        return false;
    uint64_t sum;
    memcpy(&sum, in.data() + in.size() - 8, 8);
    if (sum != fnv1a(in.data(), in.size() - 8)) return false;
    Reader r{in, sizeof kMagic};
    uint32_t tail_len, count;
    if (!r.get(j.size) || j.size < 0 || !r.get(tail_len) || tail_len > kSector ||
        tail_len > j.size)
        return false;
    j.tail.resize(tail_len);
    if (!r.bytes(j.tail.data(), tail_len) || !r.get(count) || count > QUVCRYPT_SECTOR_COUNT)
        return false;
    j.sectors.resize(count);
    for (Journal::Sector &s : j.sectors)
        if (!r.get(s.offset) || s.offset < 0 || s.offset > j.size - kSector ||
            !r.bytes(s.bytes.data(), kSector))
            return false;
    return r.pos == in.size() - 8;
}

std::string temp_path(const char *path) { return journal_path(path) + ".tmp"; }

bool exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

} // namespace

std::string journal_path(const char *path) { return std::string(path) + ".qvjournal"; }

bool journal_capture(const char *path, Journal &j) {
    int fd = open_file(path, O_RDONLY);
    if (fd < 0) return false;
    bool ok = false;
    j.size = file_size(fd);
    if (j.size >= 0) {
        j.tail.resize(static_cast<size_t>(j.size < kSector ? j.size : kSector));
        int64_t got = -1;
        ok = seek_to(fd, j.size - static_cast<int64_t>(j.tail.size())) &&
             (got = read_full(fd, j.tail.data(), j.tail.size())) ==
                 static_cast<int64_t>(j.tail.size());
        if (!ok && got >= 0) errno = EIO; // the file shrank under us
    }
    int saved = errno;
    close_fd(fd);
    errno = saved;
    return ok;
}

bool journal_write(const char *path, const Journal &j) {
    std::vector<unsigned char> data = encode(j);
    std::string tmp = temp_path(path);
    // Never through a name someone else put there: a leftover was removed
    // by the recovery, so anything under this name now is not ours.
    int fd = open_file(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool ok = write_full(fd, data.data(), data.size()) && sync_fd(fd);
    int saved = errno;
    close_fd(fd);
    if (ok) ok = rename_file(tmp, journal_path(path)) && sync_dir_of(journal_path(path));
    if (!ok) {
        saved = errno;
        unlink_file(tmp);
        unlink_file(journal_path(path));
    }
    errno = saved;
    return ok;
}

bool journal_apply(const char *path, const Journal &j) {
    int fd = open_file(path, O_RDWR);
    if (fd < 0) return false;
    bool ok = truncate_to(fd, j.size);
    if (ok && !j.tail.empty())
        ok = seek_to(fd, j.size - static_cast<int64_t>(j.tail.size())) &&
             write_full(fd, j.tail.data(), j.tail.size());
    for (size_t i = 0; ok && i < j.sectors.size(); ++i)
        ok = seek_to(fd, j.sectors[i].offset) &&
             write_full(fd, j.sectors[i].bytes.data(), kSector);
    ok = ok && sync_fd(fd);
    int saved = errno;
    close_fd(fd);
    errno = saved;
    return ok;
}

bool journal_remove(const char *path) {
    std::string p = journal_path(path);
    return (unlink_file(p) || errno == ENOENT) && sync_dir_of(p);
}

Recovery journal_recover(const char *path) {
    std::string tmp = temp_path(path);
    // A temporary journal is one that was never complete: the file was not
    // touched yet.
    if (exists(tmp) && !unlink_file(tmp)) return Recovery::Failed;
    std::string p = journal_path(path);
    if (!exists(p)) return Recovery::None;
    int fd = open_file(p.c_str(), O_RDONLY);
    if (fd < 0) return Recovery::Failed;
    std::vector<unsigned char> data;
    int64_t size = file_size(fd);
    bool ok = size > 0 && size <= kMaxJournal;
    if (ok) {
        data.resize(static_cast<size_t>(size));
        ok = read_full(fd, data.data(), data.size()) == size;
    }
    close_fd(fd);
    Journal j;
    if (!ok || !decode(data, j)) {
        // Never guess at a damaged journal: leave both files for a person.
        errno = EBADMSG;
        return Recovery::Failed;
    }
    return journal_apply(path, j) && journal_remove(path) ? Recovery::Restored
                                                         : Recovery::Failed;
}

} // namespace quvcrypt
