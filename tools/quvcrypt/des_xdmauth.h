// DES block cipher and the key expansion of the package cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvcrypt {

// The 8-byte DES key that a key text gives: its first seven bytes (zeros for
// missing ones) as 56 bits, most significant first, cut into eight 7-bit
// groups, each shifted left by one.
void xdmauth_key(const char *text, uint8_t key[8]);

// DES-CBC in place with a zero initialisation vector; a fresh key schedule per
// call. Only whole 8-byte blocks are transformed.
void des_cbc(const uint8_t key[8], uint8_t *buf, size_t len, bool decrypt);

} // namespace quvcrypt
