// Detailed forms of the package operations, for the command line.
#pragma once

#include "quvcrypt.h"

#include <cstdint>
#include <vector>

namespace quvcrypt {

constexpr int kSector = QUVCRYPT_SECTOR_SIZE;

enum class SectorStatus {
    Ok,
    Short,  // the sector does not lie whole inside the file: left alone
    Failed, // open, seek, read or write failed
};

// These print the messages of ReadSector and WriteSector.
SectorStatus read_sector(const char *path, unsigned char *buffer, int32_t sector);
SectorStatus write_sector(const char *path, const unsigned char *buffer, int32_t sector);

struct SignCheck {
    enum State { Checked, TooShort, OpenFailed, Failed } state = Failed;
    int64_t position = 0; // with Checked: the sign position, 0 when unsigned
    int error = 0;        // errno of OpenFailed and Failed
    // What CheckEncSign returns.
    int64_t result() const;
};

SignCheck check_sign(const char *path, const char *key);
// The sign block as it stands at the end of a package enciphered under key.
std::vector<unsigned char> sign_block(const char *key);
// Appends the enciphered sign block; on failure nothing of it remains.
bool add_sign(const char *path, const char *key);
bool truncate_file(const char *path, int64_t size);

} // namespace quvcrypt
