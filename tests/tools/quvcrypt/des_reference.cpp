/*
 * Runs DES on bit vectors that hold one byte per bit, with every table given as 1-based bit
 * positions. block() expands the key into sixteen 48-bit subkeys. It then permutes the input with
 * IP, runs sixteen rounds that mix the right half into the left through f(), and applies FP. cbc()
 * chains block() over the buffer with a zero initial vector. to_bits, select and rotate_left are
 * the only bit moves, and every other step is built from them.
 */
#include "des_reference.h"

#include <cstring>

namespace refdes {
namespace {

using Bits = std::vector<uint8_t>;

// select subtracts one from each entry, so IP's first entry, 58, puts input bit 57 (0-based) at
// output bit 0.
const int IP[] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const int FP[] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Some positions repeat, so 32 bits of the right half widen to the 48 bits of a subkey.
const int E[] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const int P[] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The positions 8, 16, …, 64 never appear, so the lowest bit of each key byte has no effect on the
// result.
const int PC1[] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                   35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                   46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const int PC2[] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after sixteen rounds C and D have turned through their full length.
const int SHIFTS[] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is read as a 4-row by 16-column table flattened row by row.
const int S[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3, 4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2, 12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8, 11, 5, 6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7, 12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4, 10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Takes the most significant bit first, so byte 0x80 gives 1, 0, 0, 0, 0, 0, 0, 0, and n bytes
// give 8n entries.
Bits to_bits(const uint8_t *bytes, int n) {
    Bits b;
    for (int i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit)
            b.push_back((bytes[i] >> bit) & 1);
    return b;
}

// Every entry of the table must lie in 1..in.size(), because the index is not checked.
Bits select(const Bits &in, const int *table, int n) {
    Bits out(n);
    for (int i = 0; i < n; ++i)
        out[i] = in[table[i] - 1];
    return out;
}

// Output i takes input (i + n) mod size; with size 28 and n = 2, out[27] is half[1].
Bits rotate_left(const Bits &half, int n) {
    Bits out(half.size());
    for (size_t i = 0; i < half.size(); ++i)
        out[i] = half[(i + n) % half.size()];
    return out;
}

// C and D keep their rotation from round to round, so each subkey comes from the running shift
// total, not from the original halves.
std::vector<Bits> subkeys(const uint8_t key[8]) {
    Bits k = select(to_bits(key, 8), PC1, 56);
    Bits c(k.begin(), k.begin() + 28), d(k.begin() + 28, k.end());
    std::vector<Bits> out;
    for (int round = 0; round < 16; ++round) {
        c = rotate_left(c, SHIFTS[round]);
        d = rotate_left(d, SHIFTS[round]);
        Bits cd = c;
        cd.insert(cd.end(), d.begin(), d.end());
        out.push_back(select(cd, PC2, 48));
    }
    return out;
}

// Each subkey is 48 entries, matching the output of E.
Bits f(const Bits &r, const Bits &k) {
    Bits x = select(r, E, 48);
    for (int i = 0; i < 48; ++i)
        x[i] ^= k[i];
    Bits s;
    for (int box = 0; box < 8; ++box) {
        const uint8_t *b = &x[6 * box];
        // The outer bits pick the row and the inner four pick the column; for bits 1 0 1 1 0 1 the
        // row is 3, the column is 6, and the index is 54.
        int row = b[0] * 2 + b[5];
        int col = b[1] * 8 + b[2] * 4 + b[3] * 2 + b[4];
        int v = S[box][row * 16 + col];
        // Each box adds four bits, most significant first, which gives 32 bits for P.
        for (int bit = 3; bit >= 0; --bit)
            s.push_back((v >> bit) & 1);
    }
    return select(s, P, 32);
}

} // namespace

void block(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool decrypt) {
    std::vector<Bits> ks = subkeys(key);
    Bits b = select(to_bits(in, 8), IP, 64);
    Bits l(b.begin(), b.begin() + 32), r(b.begin() + 32, b.end());
    for (int round = 0; round < 16; ++round) {
        // Decryption uses the same rounds with the subkeys in reverse order.
        Bits fr = f(r, ks[decrypt ? 15 - round : round]);
        for (int i = 0; i < 32; ++i)
            l[i] ^= fr[i];
        // The halves are swapped after the sixteenth round as well, which is why R is placed
        // before L below.
        std::swap(l, r);
    }
    Bits rl = r;
    rl.insert(rl.end(), l.begin(), l.end());
    Bits o = select(rl, FP, 64);
    // Packs the bits most significant first, the reverse of to_bits.
    for (int i = 0; i < 8; ++i) {
        out[i] = 0;
        for (int bit = 0; bit < 8; ++bit)
            out[i] = static_cast<uint8_t>((out[i] << 1) | o[8 * i + bit]);
    }
}

// Works on its own copy of data and returns it. Only whole blocks are processed, so up to seven
// trailing bytes come back unchanged, and an empty buffer comes back empty.
std::vector<uint8_t> cbc(const uint8_t key[8], std::vector<uint8_t> data, bool decrypt) {
    uint8_t prev[8] = {0};
    for (size_t off = 0; off + 8 <= data.size(); off += 8) {
        uint8_t in[8], out[8];
        memcpy(in, &data[off], 8);
        if (decrypt) {
            block(key, in, out, true);
            for (int i = 0; i < 8; ++i)
                out[i] ^= prev[i];
            // The chain value must be the ciphertext block, so it is taken from in before out
            // overwrites the data.
            memcpy(prev, in, 8);
        } else {
            for (int i = 0; i < 8; ++i)
                in[i] ^= prev[i];
            block(key, in, out, false);
            // When enciphering, the next block is chained to the ciphertext just produced.
            memcpy(prev, out, 8);
        }
        memcpy(&data[off], out, 8);
    }
    return data;
}

} // namespace refdes
