#include "journal.h"
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quvcrypt {

namespace {

const char kMagic[8] = {'Q', 'V', 'J', 'O', 'U', 'R', 'N', '2'};
const char kSuffix[] = ".qvjournal";
const char kTempSuffix[] = ".tmp";
const size_t kDigest = sizeof(Digest);
// A journal never holds more than the table's sectors and one tail.
const int64_t kMaxJournal = 64 + kSector + 2 * kDigest +
                            QUVCRYPT_SECTOR_COUNT * (8 + kSector + 2 * kDigest) + kDigest;

template <typename T> void put(std::vector<unsigned char> &out, T v) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

void put_bytes(std::vector<unsigned char> &out, const unsigned char *p, size_t n) {
    out.insert(out.end(), p, p + n);
}

struct Reader {
    const std::vector<unsigned char> &in;
    size_t end;
    size_t pos = 0;
    template <typename T> bool get(T &v) { return bytes(&v, sizeof v); }
    bool bytes(void *dst, size_t n) {
        if (end - pos < n) return false;
        if (n > 0) memcpy(dst, in.data() + pos, n);
        pos += n;
        return true;
    }
};

// The digest of `bytes`, which start at the tail's offset, leaving out what
// the journalled sectors cover.
Digest tail_digest(const Journal &j, const std::vector<unsigned char> &bytes) {
    Sha256 s;
    int64_t base = j.tail_offset();
    int64_t end = base + static_cast<int64_t>(bytes.size());
    // Whole runs at a time: from each position to the end of the sector that
    // covers it, or to the start of the next one.
    for (int64_t pos = base; pos < end;) {
        int64_t next = end;
        bool skip = false;
        for (const Journal::Sector &sec : j.sectors) {
            if (pos >= sec.offset && pos < sec.offset + kSector) {
                skip = true;
                next = std::min(end, sec.offset + kSector);
                break;
            }
            if (sec.offset > pos) next = std::min(next, sec.offset);
        }
        if (!skip) s.update(&bytes[static_cast<size_t>(pos - base)], static_cast<size_t>(next - pos));
        pos = next;
    }
    return s.finish();
}

std::string temp_path(const char *path) { return journal_path(path) + kTempSuffix; }

bool exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The sectors first, then the tail, then the size: cut short after any step,
// this leaves every region in its before or its after state, so the next
// recovery can still finish it. (The tail may overlap the last sector: written
// first, it would leave that sector half before, half after. A cut to the old
// size before the tail is written would leave zeros in a file that shrank.)
bool apply_fd(int fd, const Journal &j) {
    bool ok = true;
    for (size_t i = 0; ok && i < j.sectors.size(); ++i)
        ok = seek_to(fd, j.sectors[i].offset) &&
             write_full(fd, j.sectors[i].bytes.data(), kSector);
    ok = ok && seek_to(fd, j.tail_offset()) && write_full(fd, j.tail.data(), j.tail.size()) &&
         truncate_to(fd, j.size_before);
    return ok && sync_fd(fd);
}

// Reads n bytes at offset; false with errno (EIO when the file is shorter).
bool read_at(int fd, int64_t offset, unsigned char *buf, size_t n) {
    int64_t got = -1;
    if (seek_to(fd, offset) && (got = read_full(fd, buf, n)) == static_cast<int64_t>(n))
        return true;
    if (got >= 0) errno = EIO;
    return false;
}

enum class Match { Before, After, Neither, Error };

// Which of the journal's two states each region of the open file is in:
// Before when any is still before (or the file is wholly before), After when
// every one is after, Neither when some region is in neither state.
Match classify(int fd, const Journal &j) {
    int64_t size = file_size(fd);
    if (size < 0) return Match::Error;
    if (size != j.size_before && size != j.size_after) return Match::Neither;
    bool all_after = true;
    for (const Journal::Sector &s : j.sectors) {
        SectorBytes now;
        if (!read_at(fd, s.offset, now.data(), kSector)) return Match::Error;
        Digest d = sha256(now.data(), kSector);
        if (d == s.before)
            all_after = false;
        else if (d != s.after)
            return Match::Neither;
    }
    // Bounded by the checks of journal_decode: at most two blocks.
    std::vector<unsigned char> tail(static_cast<size_t>(size - j.tail_offset()));
    if (!read_at(fd, j.tail_offset(), tail.data(), tail.size())) return Match::Error;
    Digest d = tail_digest(j, tail);
    bool before = size == j.size_before && d == j.tail_before;
    bool after = size == j.size_after && d == j.tail_after;
    if (!before && !after) return Match::Neither;
    return all_after && after ? Match::After : Match::Before;
}

} // namespace

std::string journal_path(const char *path) { return std::string(path) + kSuffix; }

size_t journal_name_limit(const char *path) {
    const char *slash = strrchr(path, '/');
    std::string dir = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
    long max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (max <= 0) max = NAME_MAX;
    size_t added = sizeof kSuffix - 1 + sizeof kTempSuffix - 1;
    return static_cast<size_t>(max) > added ? static_cast<size_t>(max) - added : 0;
}

bool journal_capture(const char *path, Journal &j) {
    int fd = open_file(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        j.dev = static_cast<uint64_t>(st.st_dev);
        j.ino = static_cast<uint64_t>(st.st_ino);
        j.size_before = static_cast<int64_t>(st.st_size);
        j.tail.resize(static_cast<size_t>(std::min<int64_t>(j.size_before, kSector)));
        ok = read_at(fd, j.tail_offset(), j.tail.data(), j.tail.size());
    }
    int saved = errno;
    close_fd(fd);
    errno = saved;
    return ok;
}

void journal_seal(Journal &j, const std::vector<SectorBytes> &after, int64_t size_after,
                  const std::vector<unsigned char> &appended) {
    j.size_after = size_after;
    for (size_t i = 0; i < j.sectors.size(); ++i) {
        j.sectors[i].before = sha256(j.sectors[i].bytes.data(), kSector);
        j.sectors[i].after = sha256(after[i].data(), kSector);
    }
    j.tail_before = tail_digest(j, j.tail);
    // Outside the sectors the run changes nothing but the length: the old
    // tail, cut off or followed by what is appended.
    std::vector<unsigned char> end(j.tail);
    end.insert(end.end(), appended.begin(), appended.end());
    end.resize(static_cast<size_t>(std::max<int64_t>(size_after - j.tail_offset(), 0)));
    j.tail_after = tail_digest(j, end);
}

std::vector<unsigned char> journal_encode(const Journal &j) {
    std::vector<unsigned char> out(kMagic, kMagic + sizeof kMagic);
    put<uint64_t>(out, j.dev);
    put<uint64_t>(out, j.ino);
    put<int64_t>(out, j.size_before);
    put<int64_t>(out, j.size_after);
    put<uint32_t>(out, static_cast<uint32_t>(j.tail.size()));
    put_bytes(out, j.tail.data(), j.tail.size());
    put_bytes(out, j.tail_before.data(), kDigest);
    put_bytes(out, j.tail_after.data(), kDigest);
    put<uint32_t>(out, static_cast<uint32_t>(j.sectors.size()));
    for (const Journal::Sector &s : j.sectors) {
        put<int64_t>(out, s.offset);
        put_bytes(out, s.bytes.data(), kSector);
        put_bytes(out, s.before.data(), kDigest);
        put_bytes(out, s.after.data(), kDigest);
    }
    Digest sum = sha256(out.data(), out.size());
    put_bytes(out, sum.data(), kDigest);
    return out;
}

bool journal_decode(const std::vector<unsigned char> &in, Journal &j) {
    if (in.size() < sizeof kMagic + kDigest || memcmp(in.data(), kMagic, sizeof kMagic) != 0)
        return false;
    size_t body = in.size() - kDigest;
    if (sha256(in.data(), body) != *reinterpret_cast<const Digest *>(in.data() + body))
        return false;
    Reader r{in, body, sizeof kMagic};
    uint32_t tail_len, count;
    if (!r.get(j.dev) || !r.get(j.ino) || !r.get(j.size_before) || !r.get(j.size_after) ||
        !r.get(tail_len))
        return false;
    // A run changes the size by one sign block at most, and the tail is never
    // empty: the file had at least a sector for anything to change.
    if (j.size_before <= 0 || j.size_after < 0 ||
        std::max(j.size_before, j.size_after) - std::min(j.size_before, j.size_after) > kSector ||
        tail_len != std::min<int64_t>(j.size_before, kSector))
        return false;
    j.tail.resize(tail_len);
    if (!r.bytes(j.tail.data(), tail_len) || !r.bytes(j.tail_before.data(), kDigest) ||
        !r.bytes(j.tail_after.data(), kDigest) || !r.get(count) ||
        count > QUVCRYPT_SECTOR_COUNT)
        return false;
    j.sectors.resize(count);
    int64_t limit = std::min(j.size_before, j.size_after) - kSector;
    for (size_t i = 0; i < count; ++i) {
        Journal::Sector &s = j.sectors[i];
        if (!r.get(s.offset) || s.offset < 0 || s.offset % kSector != 0 || s.offset > limit ||
            !r.bytes(s.bytes.data(), kSector) || !r.bytes(s.before.data(), kDigest) ||
            !r.bytes(s.after.data(), kDigest) || sha256(s.bytes.data(), kSector) != s.before)
            return false;
        for (size_t k = 0; k < i; ++k)
            if (j.sectors[k].offset == s.offset) return false;
    }
    return r.pos == body && tail_digest(j, j.tail) == j.tail_before;
}

bool journal_write(const char *path, const Journal &j) {
    std::vector<unsigned char> data = journal_encode(j);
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
    bool ok = apply_fd(fd, j);
    int saved = errno;
    close_fd(fd);
    errno = saved;
    return ok;
}

bool journal_remove(const char *path) {
    std::string p = journal_path(path);
    return (unlink_file(p) || errno == ENOENT) && sync_dir_of(p);
}

Recovery journal_recover(const char *path, std::string *why) {
    why->clear();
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
    // Never guess at a damaged journal: leave both files for a person.
    if (!ok || !journal_decode(data, j)) {
        *why = "the journal is damaged";
        return Recovery::Failed;
    }

    fd = open_file(path, O_RDWR);
    if (fd < 0) {
        *why = strerror(errno);
        return Recovery::Failed;
    }
    struct stat st;
    Match m = Match::Error;
    if (fstat(fd, &st) != 0) {
        *why = strerror(errno);
    } else if (static_cast<uint64_t>(st.st_dev) != j.dev ||
               static_cast<uint64_t>(st.st_ino) != j.ino) {
        *why = "the journal was written for another file of this name";
    } else if ((m = classify(fd, j)) == Match::Error) {
        *why = strerror(errno);
    } else if (m == Match::Neither) {
        *why = "the file is neither as the journal's run found it nor as it left it";
    }
    if (!why->empty()) {
        close_fd(fd);
        return Recovery::Failed;
    }
    // A file wholly in its after state was finished; its journal only came
    // back (a crash lost the removal): undoing it would undo a success.
    ok = m == Match::After || apply_fd(fd, j);
    int saved = errno;
    close_fd(fd);
    errno = saved;
    if (!ok || !journal_remove(path)) return Recovery::Failed;
    return m == Match::After ? Recovery::Finished : Recovery::Restored;
}

} // namespace quvcrypt
