// The undo journal that makes a transformation of a package recoverable.
//
// Before the first byte of a package changes, the original bytes of every
// sector about to change, the file's size and its last (up to) 512 bytes are
// written beside it ("<file>.qvjournal", through a temporary name, synced and
// then renamed, so a journal under its own name is always whole). The journal
// goes away only after the transformed file is synced. A run that finds a
// journal puts those bytes back first, so an interrupted or failed run leaves
// a file that the next run sees exactly as it was before.
#pragma once

#include "package.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quvcrypt {

struct Journal {
    int64_t size = 0;
    std::vector<unsigned char> tail; // the last min(size, 512) bytes
    struct Sector {
        int64_t offset;
        std::array<unsigned char, kSector> bytes;
    };
    std::vector<Sector> sectors;
};

std::string journal_path(const char *path);

// Fills size and tail from the file; false with errno on failure.
bool journal_capture(const char *path, Journal &j);
// Writes and syncs the journal under its own name; false with errno, leaving none.
bool journal_write(const char *path, const Journal &j);
// Puts the journalled bytes back and syncs the file.
bool journal_apply(const char *path, const Journal &j);
// Removes the journal and syncs its directory.
bool journal_remove(const char *path);

enum class Recovery { None, Restored, Failed };
// Restores the file from a journal left by an earlier run, if there is one.
Recovery journal_recover(const char *path);

} // namespace quvcrypt
