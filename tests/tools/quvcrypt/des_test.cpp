// The cipher: published DES values, a 512-byte CBC run held against a second
// implementation, and the key expansion.
#include "des_known_blocks.h"
#include "des_reference.h"
#include "des_xdmauth.h"
#include "pkg_files.h"
#include "quvcrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using destest::hex;
using destest::KnownBlock;
using destest::kKnownBlocks;
using pkgtest::Bytes;

namespace {

Bytes cbc(const Bytes &key, Bytes data, bool decrypt) {
    quvcrypt::des_cbc(key.data(), data.data(), data.size(), decrypt);
    return data;
}

TEST(Des, KnownBlocksBothWaysAndInTheReference) {
    for (const KnownBlock &k : kKnownBlocks) {
        SCOPED_TRACE(std::string(k.key) + " " + k.plain);
        Bytes key = hex(k.key), plain = hex(k.plain), cipher = hex(k.cipher);
        EXPECT_EQ(cbc(key, plain, false), cipher);
        EXPECT_EQ(cbc(key, cipher, true), plain);
        uint8_t out[8];
        refdes::block(key.data(), plain.data(), out, false);
        EXPECT_EQ(Bytes(out, out + 8), cipher);
    }
}

// The standard's CBC example runs with the initialisation vector 1234567890abcdef;
// folding that vector into the first block gives the same chain from a zero one.
TEST(Des, PublishedCbcExample) {
    const char *text = "Now is the time for all ";
    Bytes plain(text, text + 24);
    Bytes iv = hex("1234567890abcdef");
    for (int i = 0; i < 8; ++i)
        plain[i] ^= iv[i];
    Bytes expected = hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    EXPECT_EQ(cbc(hex("0123456789abcdef"), plain, false), expected);
    EXPECT_EQ(cbc(hex("0123456789abcdef"), expected, true), plain);
}

// 512 bytes 0, 1, ..., 255, 0, ... under 0123456789abcdef: first and last block
// as an independent implementation gives them; every byte as our reference does.
TEST(Des, CbcOverOneSectorMatchesIndependentValuesAndTheReference) {
    Bytes plain(512);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i);
    Bytes key = hex("0123456789abcdef");
    Bytes c = cbc(key, plain, false);
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 8), hex("3260266c2cf202e2"));
    EXPECT_EQ(Bytes(c.end() - 8, c.end()), hex("216cd8e70e57d95e"));
    EXPECT_EQ(c, refdes::cbc(key.data(), plain, false));
    // Each call starts its chain afresh.
    EXPECT_EQ(cbc(key, plain, false), c);
    EXPECT_EQ(cbc(key, c, true), plain);
}

TEST(Des, AgreesWithTheReferenceOnRandomKeysAndSectors) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        Bytes key = pkgtest::pattern(8, seed * 7919);
        Bytes data = pkgtest::pattern(512, seed);
        EXPECT_EQ(cbc(key, data, false), refdes::cbc(key.data(), data, false));
        EXPECT_EQ(cbc(key, data, true), refdes::cbc(key.data(), data, true));
        EXPECT_EQ(cbc(key, cbc(key, data, false), true), data);
    }
}

struct KeyCase {
    std::string text;
    const char *key;
};

TEST(KeyExpansion, SevenBytesIntoEightSevenBitGroups) {
    const KeyCase cases[] = {
        {"", "0000000000000000"},
        {std::string(7, '\xff'), "fefefefefefefefe"},
        {"\x80", "8000000000000000"},           // top bit: top of group 0
        {"\x01", "0080000000000000"},           // bit 8: top of group 1
        {"\x01\x01\x01\x01\x01\x01\x01", "0080402010080402"},
        {"ab", "60b0800000000000"},             // missing bytes count as zeros
        {"ubmozq7", "74b09aacf6d2c46e"},
        {"ubmozq7 and more", "74b09aacf6d2c46e"}, // only seven bytes count
        {"\x12\x69\x5b\xc9\xb7\xb7\xf8", "123456789abcdef0"},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.key);
        uint8_t k[8];
        quvcrypt::xdmauth_key(c.text.c_str(), k);
        EXPECT_EQ(Bytes(k, k + 8), hex(c.key));
    }
}

// The key text functions reach the published values: these key texts expand
// to the keys above but for the parity bits, which DES ignores.
TEST(KeyExpansion, KeyTextFunctionsMeetPublishedValues) {
    struct {
        const char *text, *plain, *cipher;
    } cases[] = {
        {"\x12\x69\x5b\xc9\xb7\xb7\xf8", "0123456789abcdef", "85e813540f0ab405"},
        {"\x80", "0000000000000000", "95a8d72813daa94d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cipher);
        Bytes buf = hex(c.plain);
        des_encrypt_xdmauth(c.text, buf.data(), buf.size());
        EXPECT_EQ(buf, hex(c.cipher));
        des_decrypt_xdmauth(c.text, buf.data(), buf.size());
        EXPECT_EQ(buf, hex(c.plain));
    }
}

TEST(Des, TrailingPartBlockIsLeftAlone) {
    Bytes buf = pkgtest::pattern(13, 5);
    Bytes before = buf;
    des_encrypt_xdmauth("ubmozq7", buf.data(), buf.size());
    Bytes whole(before.begin(), before.begin() + 8);
    des_encrypt_xdmauth("ubmozq7", whole.data(), whole.size());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), whole);
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.end()), Bytes(before.begin() + 8, before.end()));
}

} // namespace
