// The undo journal that makes a transformation of a package recoverable.
//
// Before the first byte of a package changes, the original bytes of every
// sector about to change, the file's size and its last (up to) 512 bytes are
// written beside it ("<file>.qvjournal", through a temporary name, synced and
// then renamed, so a journal under its own name is always whole). The journal
// goes away only after the transformed file is synced.
//
// A journal names the file it was written for (device and inode) and holds
// digests of every region it covers as they were before the run and as the
// run leaves them, with both sizes. A later run applies it only to that file,
// and only while each region is in one of those two states: a file that is
// wholly in its after state had been finished (the journal came back after
// its removal, say) and keeps its bytes; anything else is left for a person.
#pragma once

#include "package.h"
#include "sha256.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quvcrypt {

using SectorBytes = std::array<unsigned char, kSector>;

struct Journal {
    uint64_t dev = 0, ino = 0; // the file it was written for
    int64_t size_before = 0, size_after = 0;
    std::vector<unsigned char> tail; // the last min(size_before, 512) bytes before
    // Of the bytes from the tail's offset to the end of the file that lie in
    // no journalled sector (the sectors have digests of their own).
    Digest tail_before{}, tail_after{};
    struct Sector {
        int64_t offset;
        SectorBytes bytes; // before the change
        Digest before, after;
    };
    std::vector<Sector> sectors;

    int64_t tail_offset() const { return size_before - static_cast<int64_t>(tail.size()); }
};

std::string journal_path(const char *path);
// The longest last path component whose journal names still fit in its folder.
size_t journal_name_limit(const char *path);

// Fills identity, size_before and tail from the file; false with errno on failure.
bool journal_capture(const char *path, Journal &j);
// Sets size_after and every digest for a run that gives the sectors the bytes
// of `after` (in the order of j.sectors), sets the size to size_after and, when
// the file grows, writes `appended` past its old end.
void journal_seal(Journal &j, const std::vector<SectorBytes> &after, int64_t size_after,
                  const std::vector<unsigned char> &appended);
// Writes and syncs the journal under its own name; false with errno, leaving none.
bool journal_write(const char *path, const Journal &j);
// Puts the journalled bytes back and syncs the file.
bool journal_apply(const char *path, const Journal &j);
// Removes the journal and syncs its directory.
bool journal_remove(const char *path);

// The journal file's bytes, checksum included, and their checked reading
// (false for anything damaged or not self-consistent).
std::vector<unsigned char> journal_encode(const Journal &j);
bool journal_decode(const std::vector<unsigned char> &in, Journal &j);

enum class Recovery {
    None,     // no journal
    Restored, // an unfinished run was undone
    Finished, // the run had finished: only the journal was removed
    Failed,   // both files left as they are (or an I/O step failed)
};
// Deals with a journal left by an earlier run, if there is one. With Failed,
// *why says why (empty when errno does).
Recovery journal_recover(const char *path, std::string *why);

} // namespace quvcrypt
