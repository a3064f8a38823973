// Published single-block DES values, for the tests of both DES implementations
// (libbasis's and quvcrypt's), and the hex reader they are written in.
#ifndef DES_KNOWN_BLOCKS_H
#define DES_KNOWN_BLOCKS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace destest {

inline std::vector<uint8_t> hex(const std::string &s) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

struct KnownBlock {
    const char *key, *plain, *cipher;
};

// The standard's "Now is the time for all " blocks, the worked example taught
// with it, and entries of the variable-plaintext, variable-key,
// permutation and substitution tables of the validation set.
const KnownBlock kKnownBlocks[] = {
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
    {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
};

}  // namespace destest

#endif
