// DES in both key bit orders against published values, base64 both ways
// with the destination sizes the header documents.
#define G_CRYPT_DES_TABLES
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "des_known_blocks.h"
#include "test_support.h"

namespace {

typedef std::vector<unsigned char> Bytes;
using destest::hex;
using destest::KnownBlock;
using destest::kKnownBlocks;

// Mirrors the bit order of one byte: bit i of b becomes bit 7-i of the result, so 0x01 gives 0x80
// and 0x12 (00010010) gives 0x48 (01001000).
unsigned char reversed(unsigned char b) {
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
        r = (unsigned char)(r << 1 | ((b >> i) & 1));
    return r;
}

typedef int (*BlockFunc)(const unsigned char *, unsigned char *, const unsigned char *);

Bytes run(BlockFunc f, const Bytes &key, const Bytes &in) {
    // Filled with 0xAA so that a call which returns 0 but writes nothing yields a block that fails
    // the comparison.
    Bytes out(8, 0xAA);
    EXPECT_EQ(f(in.data(), out.data(), key.data()), 0);
    return out;
}

TEST(Des, KnownBlocksBothWaysInBothKeyOrders) {
    for (const KnownBlock &k : kKnownBlocks) {
        SCOPED_TRACE(std::string(k.key) + " " + k.plain);
        Bytes key = hex(k.key), plain = hex(k.plain), cipher = hex(k.cipher);
        EXPECT_EQ(run(g_crypt_des_encrypt, key, plain), cipher);
        EXPECT_EQ(run(g_crypt_des_decrypt, key, cipher), plain);
        // The d3des functions take the key with each byte's bits in the opposite order, so the
        // reversed key must give the same cipher as the unchanged key gives to the des functions.
        Bytes turned(key);
        for (unsigned char &b : turned)
            b = reversed(b);
        EXPECT_EQ(run(g_crypt_d3des_encrypt, turned, plain), cipher);
        EXPECT_EQ(run(g_crypt_d3des_decrypt, turned, cipher), plain);
        // With the key as it is, the two variants differ.
        EXPECT_NE(run(g_crypt_d3des_encrypt, key, plain), cipher);
    }
}

TEST(Des, InputAndOutputMayBeTheSameBytes) {
    Bytes key = hex("0123456789abcdef"), block = hex("4e6f772069732074");
    // Input and output share one buffer, so the known values come out only if the call has read
    // the whole block before writing the result.
    ASSERT_EQ(g_crypt_des_encrypt(block.data(), block.data(), key.data()), 0);
    EXPECT_EQ(block, hex("3fa40e8a984d4815"));
    ASSERT_EQ(g_crypt_des_decrypt(block.data(), block.data(), key.data()), 0);
    EXPECT_EQ(block, hex("4e6f772069732074"));
    for (unsigned char &b : key)
        b = reversed(b);
    // The block holds the plaintext again here, so d3des with the bit-reversed key must repeat the
    // cipher from the des call above.
    ASSERT_EQ(g_crypt_d3des_encrypt(block.data(), block.data(), key.data()), 0);
    EXPECT_EQ(block, hex("3fa40e8a984d4815"));
}

TEST(Des, ExportedTablesHoldTheStandardsValues) {
    EXPECT_EQ(ip[0], 58);
    EXPECT_EQ(ip[63], 7);
    // The final permutation undoes the initial one.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(ip[fp[i] - 1], i + 1) << i;
    EXPECT_EQ(e[0], 32);
    EXPECT_EQ(e[47], 1);
    EXPECT_EQ(pc1[55], 4);
    EXPECT_EQ(pc2[0], 14);
    EXPECT_EQ(rotate[0], 1);
    EXPECT_EQ(rotate[8], 15);
    EXPECT_EQ(rotate[15], 28);
    EXPECT_EQ(s_box[0], 14);
    // The eight boxes of four rows of 16 lie in one flat array of 512, so index 511 is the last
    // entry of the eighth box.
    EXPECT_EQ(s_box[511], 11);
    EXPECT_EQ(p32[0], 16);
    // Every row of every box is a permutation of 0 to 15.
    for (int row = 0; row < 32; ++row) {
        unsigned seen = 0;
        for (int col = 0; col < 16; ++col)
            seen |= 1u << s_box[16 * row + col];
        EXPECT_EQ(seen, 0xffffu) << row;
    }
}

TEST(Des, NullArgumentsAreReportedInOrder) {
    unsigned char a[8] = {0}, b[8] = {0}, k[8] = {0};
    struct Case {
        BlockFunc f;
        const unsigned char *in;
        unsigned char *out;
        const unsigned char *key;
        const char *message;
    };
    // Only the first NULL in the order input, output, key is reported, so a call with all three
    // NULL logs the input message and each call logs exactly one line.
    const Case cases[] = {
        {g_crypt_des_encrypt, NULL, NULL, NULL, "'input != NULL' FAILED."},
        {g_crypt_des_decrypt, a, NULL, NULL, "'output != NULL' FAILED."},
        {g_crypt_d3des_encrypt, a, b, NULL, "'key != NULL' FAILED."},
        {g_crypt_d3des_decrypt, NULL, b, k, "'input != NULL' FAILED."},
    };
    for (const Case &c : cases) {
        // Made inside the loop so that each case starts from an empty log.
        LogCapture log;
        EXPECT_EQ(c.f(c.in, c.out, c.key), -1);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(c.message), std::string::npos) << log.lines()[0];
    }
}

// Each thread enciphers with its own key at the same time as the others; a
// schedule shared between calls would mix keys.
TEST(Des, ThreadsWithDifferentKeysAtOnce) {
    const int kThreads = 8, kRounds = 2000;
    std::vector<Bytes> expected(kThreads);
    std::vector<Bytes> keys(kThreads);
    Bytes plain = hex("0123456789abcdef");
    for (int t = 0; t < kThreads; ++t) {
        keys[t] = hex("0123456789abcdef");
        // The keys differ only in the last byte: 0x00, 0x11, ..., 0x77 for t = 0 to 7.
        keys[t][7] = (unsigned char)(0x11 * t);
        // Computed on one thread before any other starts, as the reference each thread compares
        // against.
        expected[t] = run(g_crypt_des_encrypt, keys[t], plain);
    }
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own element wrong[t], so the shared vectors need no lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                unsigned char out[8];
                g_crypt_des_encrypt(plain.data(), out, keys[t].data());
                if (memcmp(out, expected[t].data(), 8) != 0)
                    ++wrong[t];
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // The keys differ, so the expected blocks do too.
    EXPECT_NE(expected[0], expected[1]);
}

// Buffers of exactly the documented size, on the heap, so the sanitizer
// catches a byte written past them.
std::string encode(const Bytes &in) {
    // The size must leave room for the terminating NUL, since the string below is read up to it.
    std::vector<char> *dest = new std::vector<char>(G_CRYPT_BASE64_ENCODE_SIZE(in.size()));
    static const unsigned char kNothing = 0; // an empty vector's data() may be NULL
    int n = g_crypt_base64_encode(in.empty() ? &kNothing : in.data(), dest->data(), (int)in.size());
    // A negative result marks a failure; "<error>" then also fails the length check below.
    std::string text = n >= 0 ? std::string(dest->data()) : "<error>";
    // The returned count excludes the NUL.
    EXPECT_EQ(n, (int)text.size());
    delete dest;
    return text;
}

TEST(Base64, EncodesWithPaddingAndUnsignedBytes) {
    struct Case {
        Bytes in;
        const char *text;
    };
    // One and two trailing bytes give two and one '='; 0xff alone gives "/w==" because 0xff >> 2
    // is 63 ('/') and (0xff & 3) << 4 is 48 ('w').
    const Case cases[] = {
        {{'a', 'b', 'c'}, "YWJj"},
        {{'a', 'b'}, "YWI="},
        {{'a'}, "YQ=="},
        {{}, ""},
        {{0xff, 0xff}, "//8="},
        {{0xff}, "/w=="},
        {{0xfb, 0xff, 0xbf, 0x00, 0x10, 0x83}, "+/+/ABCD"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encode(c.in), c.text);
}

TEST(Base64, DecodesIntoTheDocumentedSize) {
    struct Case {
        const char *text;
        Bytes out;
    };
    const Case cases[] = {
        {"YWJj", {'a', 'b', 'c'}},
        {"YWI=", {'a', 'b'}},
        {"YQ==", {'a'}},
        {"", {}},
        {"//8=", {0xff, 0xff}},
        {"+/+/ABCD", {0xfb, 0xff, 0xbf, 0x00, 0x10, 0x83}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t size = G_CRYPT_BASE64_DECODE_SIZE(strlen(c.text));
        unsigned char *dest = new unsigned char[size];
        int n = g_crypt_base64_decode(c.text, dest);
        ASSERT_EQ(n, (int)c.out.size());
        EXPECT_EQ(Bytes(dest, dest + n), c.out);
        // The decoder also writes a NUL after the bytes, so the documented size must allow n + 1.
        EXPECT_EQ(dest[n], 0);
        delete[] dest;
    }
    // Round trip of every byte value at each remainder length.
    for (size_t len = 253; len <= 256; ++len) {
        Bytes in(len);
        // Lengths 253 to 256 leave remainders 1, 2, 0 and 1 when divided by 3, and length 256
        // holds every value from 255 down to 0.
        for (size_t i = 0; i < len; ++i)
            in[i] = (unsigned char)(255 - i);
        std::string text = encode(in);
        unsigned char *dest = new unsigned char[G_CRYPT_BASE64_DECODE_SIZE(text.size())];
        ASSERT_EQ(g_crypt_base64_decode(text.c_str(), dest), (int)len);
        EXPECT_EQ(Bytes(dest, dest + len), in);
        delete[] dest;
    }
}

TEST(Base64, RefusesMalformedText) {
    struct Case {
        const char *text;
        const char *message; // NULL: refused without a log line
    };
    // Only a length that is not a multiple of 4 is logged; misplaced padding, a character outside
    // the alphabet, data after padding and a space are refused silently.
    const Case cases[] = {
        {"YWJjZ", "'!(length % 4)' FAILED."},
        {"Y=Q=", NULL},
        {"YQ=A", NULL},
        {"Y*==", NULL},
        {"YQ==YWJj", NULL},
        {"YW J", NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        unsigned char dest[16];
        EXPECT_EQ(g_crypt_base64_decode(c.text, dest), -1);
        if (c.message != NULL) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].find(c.message), std::string::npos);
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
    LogCapture log;
    char text[8];
    EXPECT_EQ(g_crypt_base64_encode(NULL, text, 1), -1);
    EXPECT_EQ(g_crypt_base64_decode("YQ==", NULL), -1);
    // A NULL source for encoding and a NULL destination for decoding each log the same check, one
    // line apiece.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("'src && dest' FAILED."));
}

} // namespace
