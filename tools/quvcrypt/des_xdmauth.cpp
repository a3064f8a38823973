#include "des_xdmauth.h"
#include "quvcrypt.h"

#include <cstring>

namespace quvcrypt {
namespace {

// Bit positions count from 1 at the most significant bit, as the standard's
// tables do.
const uint8_t kInitialPerm[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,
                                8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
                                16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25,
                                24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const uint8_t kRoundPerm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const uint8_t kKeyPerm1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                               10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                               63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                               14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kKeyPerm2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                               23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                               41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                               44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

const uint8_t kSBox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Output bit i (from the top of an out_bits wide value) is input bit table[i]
// of an in_bits wide value.
uint64_t permute(uint64_t in, int in_bits, const uint8_t *table, int out_bits) {
    uint64_t out = 0;
    for (int i = 0; i < out_bits; ++i)
        out = (out << 1) | ((in >> (in_bits - table[i])) & 1u);
    return out;
}

struct Schedule {
    uint64_t sub[16]; // 48-bit round keys
};

Schedule make_schedule(const uint8_t key[8]) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = (k << 8) | key[i];
    uint64_t cd = permute(k, 64, kKeyPerm1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xfffffffu;
    uint32_t d = static_cast<uint32_t>(cd) & 0xfffffffu;
    Schedule s;
    for (int r = 0; r < 16; ++r) {
        int n = kKeyShifts[r];
        c = ((c << n) | (c >> (28 - n))) & 0xfffffffu;
        d = ((d << n) | (d >> (28 - n))) & 0xfffffffu;
        s.sub[r] = permute((static_cast<uint64_t>(c) << 28) | d, 56, kKeyPerm2, 48);
    }
    return s;
}

uint32_t feistel(uint32_t r, uint64_t sub) {
    uint64_t x = permute(r, 32, kExpansion, 48) ^ sub;
    uint32_t out = 0;
    for (int box = 0; box < 8; ++box) {
        unsigned six = static_cast<unsigned>(x >> (42 - 6 * box)) & 0x3fu;
        unsigned row = ((six >> 4) & 2u) | (six & 1u);
        unsigned col = (six >> 1) & 0xfu;
        out = (out << 4) | kSBox[box][row][col];
    }
    return static_cast<uint32_t>(permute(out, 32, kRoundPerm, 32));
}

uint64_t crypt_block(const Schedule &s, uint64_t block, bool decrypt) {
    uint64_t ip = permute(block, 64, kInitialPerm, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32);
    uint32_t r = static_cast<uint32_t>(ip);
    for (int i = 0; i < 16; ++i) {
        uint32_t next = l ^ feistel(r, s.sub[decrypt ? 15 - i : i]);
        l = r;
        r = next;
    }
    // The halves swap once more before the final permutation, which undoes
    // the initial one: inverting the table is the same as scattering through it.
    uint64_t pre = (static_cast<uint64_t>(r) << 32) | l;
    uint64_t out = 0;
    for (int i = 0; i < 64; ++i)
        out |= ((pre >> (63 - i)) & 1u) << (64 - kInitialPerm[i]);
    return out;
}

uint64_t load_be(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void store_be(uint64_t v, uint8_t *p) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

} // namespace

void xdmauth_key(const char *text, uint8_t key[8]) {
    uint64_t bits = 0;
    size_t n = text ? strnlen(text, 7) : 0;
    for (size_t i = 0; i < 7; ++i)
        bits = (bits << 8) | (i < n ? static_cast<uint8_t>(text[i]) : 0u);
    for (int i = 0; i < 8; ++i)
        key[i] = static_cast<uint8_t>(((bits >> (49 - 7 * i)) & 0x7fu) << 1);
}

void des_cbc(const uint8_t key[8], uint8_t *buf, size_t len, bool decrypt) {
    Schedule s = make_schedule(key);
    uint64_t chain = 0;
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint64_t in = load_be(buf + off);
        uint64_t out;
        if (decrypt) {
            out = crypt_block(s, in, true) ^ chain;
            chain = in;
        } else {
            out = crypt_block(s, in ^ chain, false);
            chain = out;
        }
        store_be(out, buf + off);
    }
}

} // namespace quvcrypt

extern "C" void des_encrypt_xdmauth(const char *key, unsigned char *buffer, size_t len) {
    uint8_t k[8];
    quvcrypt::xdmauth_key(key, k);
    quvcrypt::des_cbc(k, buffer, len, false);
}

extern "C" void des_decrypt_xdmauth(const char *key, unsigned char *buffer, size_t len) {
    uint8_t k[8];
    quvcrypt::xdmauth_key(key, k);
    quvcrypt::des_cbc(k, buffer, len, true);
}
