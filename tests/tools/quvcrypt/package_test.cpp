// The package format and the transformation of whole files.
#include "pkg_files.h"
#include "run_quvcrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

using namespace pkgtest;

namespace {

// Key for the round trips here; the wrong-key checks use a key that differs from it only in the
// last character, or the key "other".
const char *const kKey = "s3cret!";
constexpr size_t kSector = QUVCRYPT_SECTOR_SIZE;

// Works on a copy and ciphers the whole buffer in one call, so expectations can be built from the
// untouched plain bytes.
Bytes enciphered(const Bytes &plain, const char *key) {
    Bytes b = plain;
    des_encrypt_xdmauth(key, b.data(), b.size());
    return b;
}

// One read-error line for each table sector that ends past the plain size, in table order.
// Example: 1100 bytes gives no line for sectors 0 and 1, whose ends 512 and 1024 are within the
// size, and a line for each of the other eight entries, starting with sector 5.
std::string encipher_messages(size_t plain_size) {
    std::string out;
    for (int32_t n : EncSectorTable)
        if ((static_cast<size_t>(n) + 1) * kSector > plain_size)
            out += "There is a Error during Read\n";
    return out;
}

// The format is frozen: packages made today must decipher with every later build.
TEST(PackageFormat, GoldenSectorTableSignAndPackage) {
    // The fixed order in which sectors are enciphered.
    const int32_t table[] = {0, 5, 2, 9, 1, 14, 7, 23, 4, 11};
    EXPECT_TRUE(std::equal(std::begin(table), std::end(table), EncSectorTable));
    // Ten entries, none repeated.
    EXPECT_EQ(std::set<int32_t>(EncSectorTable, EncSectorTable + 10).size(), 10u);
    // The order is not sorted, so the comparison above also pins the order.
    EXPECT_FALSE(std::is_sorted(EncSectorTable, EncSectorTable + 10));
    // Pins the plaintext sign block byte for byte.
    EXPECT_EQ(fnv1a(Bytes(QuvenaSIGN, QuvenaSIGN + kSector)), 0xcc2368857b3fd6c7ull);

    TempDir dir;
    std::string f = dir.file("pkg");
    write_file(f, pattern(13000, 42));
    Outcome r = quvcrypt({"encrypt", f, "ubmozq7"});
    EXPECT_EQ(r.status, 0);
    Bytes pkg = read_file(f);
    // 13000 plain bytes plus one 512-byte sign block.
    EXPECT_EQ(pkg.size(), 13512u);
    // Computed once with an independent DES implementation.
    EXPECT_EQ(fnv1a(pkg), 0x27affc2065e3c135ull);
}

// The parameter is the plain file size in bytes.
class RoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, EncipherTwiceWrongKeyDecipher) {
    const size_t size = GetParam();
    TempDir dir;
    std::string f = dir.file("pkg");
    // Seeding with the size gives each size its own contents.
    const Bytes plain = pattern(size, static_cast<uint32_t>(size));
    write_file(f, plain);

    Outcome enc = quvcrypt({"encrypt", f, kKey});
    EXPECT_EQ(enc.status, 0);
    EXPECT_EQ(enc.out, encipher_messages(size));
    const Bytes pkg = read_file(f);
    // Below one sector nothing is written, and the sign check reports -1.
    if (size < kSector) {
        // Too short to carry a sign block, and no sector lies whole inside it.
        EXPECT_EQ(pkg, plain);
        EXPECT_EQ(CheckEncSign(f.c_str(), kKey), -1);
    } else {
        // A package is the plain bytes followed by one enciphered sign block.
        ASSERT_EQ(pkg.size(), size + kSector);
        EXPECT_EQ(Bytes(pkg.begin() + size, pkg.end()),
                  enciphered(Bytes(QuvenaSIGN, QuvenaSIGN + kSector), kKey));
        // The sign check returns the offset of the sign block, which equals the plain length.
        EXPECT_EQ(CheckEncSign(f.c_str(), kKey), static_cast<int64_t>(size));
        // The table's sectors that lie whole inside the file are enciphered on
        // their own; every other byte stays as it was.
        Bytes expect(plain);
        for (int32_t n : EncSectorTable) {
            size_t start = static_cast<size_t>(n) * kSector;
            // A sector that only partly fits is left plain. Example: with 1100 bytes, sector 2
            // spans 1024 to 1536, so it is skipped.
            if (start + kSector > size) continue;
            Bytes s(plain.begin() + start, plain.begin() + start + kSector);
            s = enciphered(s, kKey);
            std::copy(s.begin(), s.end(), expect.begin() + start);
        }
        EXPECT_EQ(Bytes(pkg.begin(), pkg.begin() + size), expect);
    }

    // A file too short for a sign block runs the sector loop in every mode
    // and no sector reads whole; otherwise there is nothing to do.
    const std::string nothing = size < kSector ? encipher_messages(size) : "";
    // A package that already carries a sign block under this key is left as it is.
    Outcome again = quvcrypt({"encrypt", f, kKey});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, nothing);
    EXPECT_EQ(read_file(f), pkg);

    // Under a wrong key no sign is found, so the file stays enciphered and unchanged.
    Outcome wrong = quvcrypt({"decrypt", f, "s3cret?"});
    EXPECT_EQ(wrong.status, 0);
    EXPECT_EQ(wrong.out, size < kSector ? nothing : no_sign_output(f));
    EXPECT_EQ(read_file(f), pkg);

    // The right key removes the sign block and deciphers the table sectors back to the plain
    // bytes.
    Outcome dec = quvcrypt({"decrypt", f, kKey});
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.out, size < kSector ? nothing : deciphering_output(size));
    EXPECT_EQ(read_file(f), plain);
    // Nothing is left beside the package.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Below one sector, around the sectors that straddle the end (1100 inside
// sector 2, 2600 inside sector 5), and around the last table sector (23).
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         testing::Values(0, 100, 511, 512, 513, 1024, 1100, 2600, 12287, 12288,
                                         12289, 20000));

// A file that is exactly one sign block has its sign at position 0, which
// reads as unsigned.
TEST(PackageFormat, FileOfExactlyOneSignBlock) {
    TempDir dir;
    std::string f = dir.file("pkg");
    const Bytes sign = enciphered(Bytes(QuvenaSIGN, QuvenaSIGN + kSector), kKey);
    write_file(f, sign);
    // The sign block sits at offset 0, and decipher treats that as no sign.
    EXPECT_EQ(CheckEncSign(f.c_str(), kKey), 0);

    Outcome dec = quvcrypt({"decrypt", f, kKey});
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.out, no_sign_output(f));
    EXPECT_EQ(read_file(f), sign);

    // Enciphering treats the lone sign block as plain data. It enciphers sector 0 a second time
    // and appends a fresh sign block.
    Outcome enc = quvcrypt({"encrypt", f, kKey});
    EXPECT_EQ(enc.status, 0);
    Bytes pkg = read_file(f);
    ASSERT_EQ(pkg.size(), 2 * kSector);
    // The first sector is the sign block enciphered twice.
    EXPECT_EQ(Bytes(pkg.begin(), pkg.begin() + kSector), enciphered(sign, kKey));
    EXPECT_EQ(Bytes(pkg.begin() + kSector, pkg.end()), sign);
    EXPECT_EQ(CheckEncSign(f.c_str(), kKey), static_cast<int64_t>(kSector));

    // Deciphering gives back the single enciphered sign block.
    EXPECT_EQ(quvcrypt({"decrypt", f, kKey}).status, 0);
    EXPECT_EQ(read_file(f), sign);
}

TEST(PackageFunctions, SectorReadAndWrite) {
    TempDir dir;
    std::string f = dir.file("pkg");
    // 1636 bytes: sectors 0 to 2 are whole, and sector 3 holds only 100 bytes.
    const Bytes plain = pattern(3 * kSector + 100, 9);
    write_file(f, plain);
    unsigned char buf[kSector];

    testing::internal::CaptureStdout();
    // A successful sector read or write returns 1.
    EXPECT_EQ(ReadSector(f.c_str(), buf, 2), 1);
    EXPECT_EQ(Bytes(buf, buf + kSector), Bytes(plain.begin() + 2 * kSector, plain.begin() + 3 * kSector));
    Bytes other = pattern(kSector, 10);
    EXPECT_EQ(WriteSector(f.c_str(), other.data(), 1), 1);
    // Success prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Bytes now = read_file(f);
    EXPECT_EQ(Bytes(now.begin() + kSector, now.begin() + 2 * kSector), other);
    // Writing a sector replaces it in place and never grows the file.
    EXPECT_EQ(now.size(), plain.size());

    struct {
        const char *what;
        std::string path;
        int32_t sector;
        bool write;
        std::string message;
    } failures[] = {
        {"read past the end", f, 3, false, "There is a Error during Read\n"},
        {"read before the start", f, -1, false, "there is a Error during Lseek cur"},
        {"write before the start", f, -1, true, "there is a Error during Lseek"},
        {"read a missing file", dir.file("none"), 0, false,
         "There is a Error during open " + dir.file("none") + ", No such file or directory\n"},
        {"write a missing file", dir.file("none"), 0, true,
         "There is a Error during open " + dir.file("none") + ", No such file or directory\n"},
    };
    // Each failure returns 0 and prints its own message. Sector 3 is too short to read whole, and
    // -1 fails the seek.
    for (const auto &c : failures) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        int rc = c.write ? WriteSector(c.path.c_str(), other.data(), c.sector)
                         : ReadSector(c.path.c_str(), buf, c.sector);
        // Flushes stdio so the printed message reaches the capture before it is collected.
        fflush(stdout);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
    // None of the failed calls changed the file.
    EXPECT_EQ(read_file(f), now);
    // Opening a missing file for writing does not create it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
}

TEST(PackageFunctions, SignBlockFunctions) {
    TempDir dir;
    std::string f = dir.file("pkg"), shortf = dir.file("short");
    const Bytes plain = pattern(1500, 11);
    write_file(f, plain);
    write_file(shortf, pattern(511, 12));

    // -1 for a missing file, a file under one sector (511 bytes), or a directory. 0 for an
    // unsigned file of at least one sector.
    EXPECT_EQ(CheckEncSign(dir.file("none").c_str(), kKey), -1);
    EXPECT_EQ(CheckEncSign(shortf.c_str(), kKey), -1);
    EXPECT_EQ(CheckEncSign(dir.path().c_str(), kKey), -1); // not openable for writing
    EXPECT_EQ(CheckEncSign(f.c_str(), kKey), 0);
    // Removing from an unsigned file returns 0.
    EXPECT_EQ(RemoveQuvenaSign(f.c_str(), kKey), 0);
    EXPECT_EQ(AddQuvenaSign(dir.file("none").c_str(), kKey), -1);

    // Adding appends one sign block and returns 1.
    EXPECT_EQ(AddQuvenaSign(f.c_str(), kKey), 1);
    EXPECT_EQ(CheckEncSign(f.c_str(), kKey), 1500);
    // Under another key the block is not recognised, so the file reads as unsigned.
    EXPECT_EQ(CheckEncSign(f.c_str(), "other"), 0);
    EXPECT_EQ(RemoveQuvenaSign(f.c_str(), "other"), 0);
    // The failed removal left the file whole: 1500 + 512 bytes.
    EXPECT_EQ(read_file(f).size(), 2012u);
    // Removal returns 1 and truncates back to the plain bytes.
    EXPECT_EQ(RemoveQuvenaSign(f.c_str(), kKey), 1);
    EXPECT_EQ(read_file(f), plain);
}

} // namespace

namespace {

// Offsets are 64-bit: a (sparse) package longer than 4 GiB keeps its sign block
// at the right place and gets its length back.
TEST(PackageFormat, SignBlockBeyondFourGiB) {
    TempDir dir;
    std::string f = dir.file("big");
    const Bytes head = pattern(13000, 21);
    write_file(f, head);
    // Five GiB plus 100 bytes, which lies past any 32-bit offset.
    const uint64_t size = (5ull << 30) + 100;
    // Extends the file with zero bytes after the 13000 patterned ones.
    std::filesystem::resize_file(f, size);

    Outcome enc = quvcrypt({"encrypt", f, kKey});
    ASSERT_EQ(enc.status, 0) << enc.out;
    // The sign block is appended after the full 64-bit length.
    EXPECT_EQ(std::filesystem::file_size(f), size + kSector);
    EXPECT_EQ(CheckEncSign(f.c_str(), kKey), static_cast<int64_t>(size));
    // Only the head is read back. It has changed because table sectors inside it were enciphered.
    EXPECT_NE(read_file_head(f, head.size()), head);

    Outcome dec = quvcrypt({"decrypt", f, kKey});
    EXPECT_EQ(dec.status, 0) << dec.out;
    EXPECT_EQ(std::filesystem::file_size(f), size);
    EXPECT_EQ(read_file_head(f, head.size()), head);
}

} // namespace
