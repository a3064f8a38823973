// A second, deliberately plain DES (one byte per bit, every table applied as
// the standard prints it) that the tests hold the tool's cipher against.
#pragma once

#include <cstdint>
#include <vector>

namespace refdes {

void block(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool decrypt);
// CBC with a zero initialisation vector over whole blocks.
std::vector<uint8_t> cbc(const uint8_t key[8], std::vector<uint8_t> data, bool decrypt);

} // namespace refdes
