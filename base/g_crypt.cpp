// Single-block DES in two key bit orders, and base64.
#include <string.h>

#include "basis.h"
#include "des_core.h"

namespace {

// The key schedule lives on the caller's stack and is cleared before
// returning, so threads never share it and no key material stays behind.
int des_block(const unsigned char *input, unsigned char *output, const unsigned char *key,
              bool decrypt) {
    // The schedule is built from the key afresh on each call, so nothing carries over from one
    // block to the next.
    des_core::Schedule schedule;
    des_core::make_schedule(key, &schedule);
    // The whole block is held in a local until it is stored, so input and output may be the same
    // area.
    uint64_t block = des_core::crypt_block(schedule, des_core::load_be(input), decrypt);
    des_core::wipe(&schedule, sizeof schedule);
    des_core::store_be(block, output);
    // Always 0 here; the only failure values come from the pointer checks in checked_block.
    return 0;
}

// Swaps the nibbles, then the bit pairs in each nibble, then the bits in each pair. Example: 0x01
// becomes 0x10, then 0x40, then 0x80.
unsigned char reverse_bits(unsigned char b) {
    b = (unsigned char)((b & 0xf0) >> 4 | (b & 0x0f) << 4);
    b = (unsigned char)((b & 0xcc) >> 2 | (b & 0x33) << 2);
    return (unsigned char)((b & 0xaa) >> 1 | (b & 0x55) << 1);
}

// This variant reads each key byte from its least significant bit: turning
// the bytes round gives the standard's key.
int d3des_block(const unsigned char *input, unsigned char *output, const unsigned char *key,
                bool decrypt) {
    // The reversal goes into a copy so the caller's key is left as given, and the copy is wiped
    // once the block is done.
    unsigned char turned[8];
    for (int i = 0; i < 8; ++i)
        turned[i] = reverse_bits(key[i]);
    int result = des_block(input, output, turned, decrypt);
    des_core::wipe(turned, sizeof turned);
    return result;
}

// The signature shared by des_block and d3des_block, so one checked entry serves both key orders.
typedef int (*BlockFunc)(const unsigned char *, unsigned char *, const unsigned char *, bool);

// Each pointer goes through G_CHECK_ARG with -1 as its failure value before the block function is
// reached.
int checked_block(const unsigned char *input, unsigned char *output, const unsigned char *key,
                  BlockFunc block, bool decrypt) {
    G_CHECK_ARG(input != NULL, -1);
    G_CHECK_ARG(output != NULL, -1);
    G_CHECK_ARG(key != NULL, -1);
    return block(input, output, key, decrypt);
}

// alphabet_index is the inverse of this table: the character at position n maps back to n.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Examples: 'a' gives 26 and '9' gives 61. '=' and any other character give -1, which the decoder
// treats as padding or an error.
int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

extern "C" {

int g_crypt_des_encrypt(const unsigned char *input, unsigned char *output,
                        const unsigned char *key) {
    return checked_block(input, output, key, des_block, false);
}

int g_crypt_des_decrypt(const unsigned char *input, unsigned char *output,
                        const unsigned char *key) {
    return checked_block(input, output, key, des_block, true);
}

int g_crypt_d3des_encrypt(const unsigned char *input, unsigned char *output,
                          const unsigned char *key) {
    return checked_block(input, output, key, d3des_block, false);
}

int g_crypt_d3des_decrypt(const unsigned char *input, unsigned char *output,
                          const unsigned char *key) {
    return checked_block(input, output, key, d3des_block, true);
}

// dest needs 4 characters per started group of 3 input bytes, plus one for the terminating zero.
// The return value counts the characters without that zero. Example: length 5 makes one full group
// and 2 left over, which is 8 characters.
int g_crypt_base64_encode(const void *src, char *dest, int length) {
    G_CHECK_ARG(src && dest, -1);
    G_CHECK_ARG(length >= 0, -1);
    const unsigned char *in = (const unsigned char *)src;
    char *out = dest;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        // The three bytes form 24 bits, and each 6-bit slice picks one character. Example: "Man"
        // is 0x4D616E, and its top slice is 0x4D616E >> 18 = 19, which is 'T'; the whole group
        // gives "TWFu".
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 0x3f];
        *out++ = kAlphabet[(v >> 6) & 0x3f];
        *out++ = kAlphabet[v & 0x3f];
    }
    // With two bytes left, 16 bits are filled. The third character takes their last 4 bits
    // followed by zeros, and one '=' completes the group.
    if (length - i == 2) {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 0x3f];
        *out++ = kAlphabet[(v >> 6) & 0x3f];
        *out++ = '=';
    } else if (length - i == 1) {
        // With one byte left, two characters carry its 8 bits and "==" completes the group.
        uint32_t v = (uint32_t)in[i] << 16;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 0x3f];
        *out++ = '=';
        *out++ = '=';
    }
    *out = '\0';
    // A length of 0 writes only the zero and returns 0.
    return (int)(out - dest);
}

// The return value is the count of decoded bytes, not including the zero written after them. dest
// needs 3 bytes per 4 characters, plus one for that zero.
int g_crypt_base64_decode(const char *src, void *dest) {
    G_CHECK_ARG(src && dest, -1);
    size_t length = strlen(src);
    // An empty src passes this check, writes only the zero and returns 0.
    G_CHECK_ARG(!(length % 4), -1);
    unsigned char *out = (unsigned char *)dest;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t v = 0;
        int padding = 0;
        // Each character shifts 6 more bits in, so four characters fill v's low 24 bits.
        for (size_t j = i; j < i + 4; ++j) {
            int index = alphabet_index(src[j]);
            // On an invalid character the function returns -1 at once, and the groups already
            // decoded stay written in dest.
            if (index < 0) {
                // '=' only as the last character, or as the last two.
                bool last = j == length - 1;
                // The positions are measured against the whole string, so '=' is accepted only in
                // the final group. "AB=C" fails here because the character after the '=' is not
                // '='.
                bool second_last = j == length - 2 && src[length - 1] == '=';
                if (src[j] != '=' || !(last || second_last))
                    return -1;
                // Padding counts as zero bits so the later shifts keep their places.
                index = 0;
                ++padding;
            }
            v = v << 6 | (uint32_t)index;
        }
        *out++ = (unsigned char)(v >> 16);
        // Each '=' removes one output byte. Example: "QQ==" has padding 2 and yields 1 byte;
        // "TWE=" has padding 1 and yields 2 bytes.
        if (padding < 2)
            *out++ = (unsigned char)(v >> 8);
        if (padding < 1)
            *out++ = (unsigned char)v;
    }
    *out = '\0';
    // The count excludes the zero written just above.
    return (int)(out - (unsigned char *)dest);
}

} // extern "C"
