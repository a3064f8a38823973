/*
 * Turns a key text into an 8-byte DES key and runs DES-CBC over a buffer in place. The two C entry
 * points chain these, expanding the text with xdmauth_key and then calling des_cbc in the chosen
 * direction.
 */
#include "des_xdmauth.h"
#include "quvcrypt.h"

#include "des_core.h"

#include <cstring>

namespace quvcrypt {

void xdmauth_key(const char *text, uint8_t key[8]) {
    uint64_t bits = 0;
    size_t n = text ? strnlen(text, 7) : 0;
    for (size_t i = 0; i < 7; ++i)
        bits = (bits << 8) | (i < n ? static_cast<uint8_t>(text[i]) : 0u);
    for (int i = 0; i < 8; ++i)
        key[i] = static_cast<uint8_t>(((bits >> (49 - 7 * i)) & 0x7fu) << 1);
}

void des_cbc(const uint8_t key[8], uint8_t *buf, size_t len, bool decrypt) {
    using namespace des_core;
    Schedule s;
    make_schedule(key, &s);
    uint64_t chain = 0;
    // A trailing part shorter than eight bytes is never touched: of a 13-byte buffer only bytes
    // 0-7 change.
    for (size_t off = 0; off + 8 <= len; off += 8) {
        uint64_t in = load_be(buf + off);
        uint64_t out;
        if (decrypt) {
            out = crypt_block(s, in, true) ^ chain;
            // Decryption chains on the ciphertext block as read, so it must be taken before
            // store_be overwrites it.
            chain = in;
        } else {
            out = crypt_block(s, in ^ chain, false);
            chain = out;
        }
        store_be(out, buf + off);
    }
    wipe(&s, sizeof s);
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
