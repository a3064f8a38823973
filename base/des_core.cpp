// DES as the standard defines it: key schedule and one 64-bit block, driven
// by the standard's tables.
#include "des_core.h"

#include <string.h>

extern "C" {

const int32_t ip[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const int32_t fp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                        38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                        36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                        34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

const int32_t e[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// Reduces the 64-bit key to 56 bits; no entry names bit 8, 16, 24 and so on up to 64, the lowest
// bit of each key byte, so those bits never reach a round key.
const int32_t pc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                         10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                         63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                         14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const int32_t pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Entry 15 is 28, a full turn of a 28-bit half, so the last round key comes from the halves
// exactly as pc1 left them.
const int32_t rotate[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

// Read in make_tables at 64 * box + 16 * row + column; each value fits in four bits.
const uint8_t s_box[512] = {
    14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
    0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
    4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
    15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13,

    15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
    3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
    0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
    13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9,

    10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
    13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
    13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
    1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12,

    7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
    13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
    10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
    3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14,

    2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
    14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
    4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
    11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3,

    12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
    10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
    9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
    4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13,

    4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
    13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
    1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
    6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12,

    13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
    1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
    7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
    2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11};

// Used only through t.sp, where it is applied to each box's nibble alone.
const int32_t p32[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                         2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

} // extern "C"

namespace des_core {
namespace {

// Output bit i (from the top of an out_bits wide value) is input bit table[i]
// of an in_bits wide value.
uint64_t permute(uint64_t in, int in_bits, const int32_t *table, int out_bits) {
    // Bit table[i] counted from the top is bit in_bits - table[i] from the bottom: with in_bits 64
    // and table[0] 58 the shift is 6. Each step moves the earlier bits up, so table[0] ends as the
    // top bit of out.
    uint64_t out = 0;
    for (int i = 0; i < out_bits; ++i)
        out = (out << 1) | ((in >> (in_bits - table[i])) & 1u);
    return out;
}

// Rotates the low 28 bits left by n, for n from 1 to 28, and clears the bits above; at n = 28 the
// right shift is 0 and v comes back unchanged.
uint32_t rotl28(uint32_t v, int n) {
    return ((v << n) | (v >> (28 - n))) & 0xfffffffu;
}

// The rounds use lookup tables derived once from the standard's tables: every
// permutation is a selection of bits, so it is the exclusive or of the
// permutations of the input's bytes taken one at a time; and the P
// permutation of the boxes' joined outputs is the exclusive or of each box's
// output permuted alone.
struct Tables {
    // One table per input byte, byte 0 the most significant; entry v is the permuted value when
    // that byte is v and every other byte is zero.
    uint64_t ip[8][256];
    uint64_t fp[8][256];
    uint64_t e[4][256];
    // Indexed by box and the six bits fed to it; each entry is that box's output already moved
    // through p32 to its place in 32 bits.
    uint32_t sp[8][64];
};

// Places v at byte k counted from the top of an in_bits wide value and permutes it: for in_bits 32
// and k 1, v is shifted up by 16.
void fill_byte_table(uint64_t (*table)[256], int bytes, int in_bits, const int32_t *perm,
                     int out_bits) {
    for (int k = 0; k < bytes; ++k)
        for (unsigned v = 0; v < 256; ++v)
            table[k][v] = permute((uint64_t)v << (in_bits - 8 * (k + 1)), in_bits, perm, out_bits);
}

Tables *make_tables() {
    static Tables t;
    fill_byte_table(t.ip, 8, 64, ip, 64);
    fill_byte_table(t.fp, 8, 64, fp, 64);
    fill_byte_table(t.e, 4, 32, e, 48);
    for (int box = 0; box < 8; ++box) {
        for (unsigned six = 0; six < 64; ++six) {
            // The row is the outer two of the six bits and the column the middle four: six 33,
            // binary 100001, gives row 3 and column 0.
            unsigned row = ((six >> 4) & 2u) | (six & 1u);
            unsigned col = (six >> 1) & 0xfu;
            uint64_t nibble = s_box[64 * box + 16 * row + col] & 0xfu;
            // Box 0's nibble goes to the top four of the 32 bits and box 7's to the bottom four,
            // the order p32 numbers the joined outputs in.
            t.sp[box][six] = (uint32_t)permute(nibble << (28 - 4 * box), 32, p32, 32);
        }
    }
    return &t;
}

const Tables &tables() {
    // C++ runs the initialiser of a function-local static once, making concurrent first callers
    // wait, so the tables are built a single time.
    static const Tables *t = make_tables();
    return *t;
}

// XORs one lookup per byte of in, byte 0 the most significant; each table holds a single byte's
// permutation, so the XOR is the permutation of the whole value.
uint64_t permute_bytes(const uint64_t (*table)[256], int bytes, uint64_t in) {
    uint64_t out = 0;
    for (int k = 0; k < bytes; ++k)
        out ^= table[k][(in >> (8 * (bytes - 1 - k))) & 0xffu];
    return out;
}

uint32_t feistel(const Tables &t, uint32_t r, uint64_t sub) {
    uint64_t x = permute_bytes(t.e, 4, r) ^ sub;
    uint32_t out = 0;
    for (int box = 0; box < 8; ++box)
        out ^= t.sp[box][(x >> (42 - 6 * box)) & 0x3fu];
    return out;
}

} // namespace

void make_schedule(const uint8_t key[8], Schedule *schedule) {
    // C is the upper 28 of the 56 bits pc1 keeps, D the lower 28.
    uint64_t cd = permute(load_be(key), 64, pc1, 56);
    uint32_t c = (uint32_t)(cd >> 28) & 0xfffffffu;
    uint32_t d = (uint32_t)cd & 0xfffffffu;
    // Each round key comes from the halves as pc1 left them, turned by the
    // round's total rotation.
    for (int r = 0; r < 16; ++r) {
        uint64_t turned = ((uint64_t)rotl28(c, rotate[r]) << 28) | rotl28(d, rotate[r]);
        schedule->sub[r] = permute(turned, 56, pc2, 48);
    }
}

uint64_t crypt_block(const Schedule &schedule, uint64_t block, bool decrypt) {
    const Tables &t = tables();
    uint64_t x = permute_bytes(t.ip, 8, block);
    uint32_t l = (uint32_t)(x >> 32);
    uint32_t r = (uint32_t)x;
    for (int i = 0; i < 16; ++i) {
        // Decryption runs the same rounds with the round keys in reverse, 15 down to 0.
        uint32_t next = l ^ feistel(t, r, schedule.sub[decrypt ? 15 - i : i]);
        l = r;
        r = next;
    }
    // The halves are joined right before left, undoing the swap of the last round, before the
    // final permutation.
    return permute_bytes(t.fp, 8, ((uint64_t)r << 32) | l);
}

void wipe(void *data, unsigned long size) {
    memset(data, 0, size);
    // The barrier tells the compiler the cleared bytes are still read.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

// Bytes 01 02 … 08 load as 0x0102030405060708, so bit 1 of the tables is the top bit of the first
// byte.
uint64_t load_be(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void store_be(uint64_t value, uint8_t *p) {
    // Fills from the last byte back, taking the low byte each time, so store_be(load_be(p), q)
    // copies p's eight bytes to q.
    for (int i = 7; i >= 0; --i, value >>= 8)
        p[i] = (uint8_t)value;
}

} // namespace des_core
