// The journal's digest: published SHA-256 values, fed whole and in pieces.
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string hex(const quvcrypt::Digest &d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : d) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

struct Known {
    std::string message;
    const char *digest;
};

// The standard's examples, the second one two blocks long after padding,
// and the million 'a' of its test suite.
const Known kKnown[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedValuesWholeAndInPieces) {
    for (const Known &k : kKnown) {
        SCOPED_TRACE(k.message.substr(0, 20));
        EXPECT_EQ(hex(quvcrypt::sha256(k.message.data(), k.message.size())), k.digest);
        // Pieces that cross the 64-byte blocks at every offset.
        for (size_t piece : {1, 7, 63, 64, 65}) {
            quvcrypt::Sha256 s;
            for (size_t at = 0; at < k.message.size(); at += piece)
                s.update(k.message.data() + at, std::min(piece, k.message.size() - at));
            EXPECT_EQ(hex(s.finish()), k.digest) << piece;
        }
    }
}

} // namespace
