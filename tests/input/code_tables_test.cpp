// The KS X 1001 <-> Johab tables against the C library's own converters.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

#include "korinput.h"

namespace {

// One two-byte conversion through iconv; 0 when it is refused.
unsigned convert(const char* to, const char* from, unsigned code) {
    // Opens a converter per call and feeds the code high byte first; only an output of exactly two
    // bytes counts, so a refusal or any other output length gives 0.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv lacks " << from << " -> " << to;
        return 0;
    }
    char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t inLeft = 2, outLeft = sizeof out;
    const size_t rc = iconv(cd, &ip, &inLeft, &op, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || sizeof out - outLeft != 2) return 0;
    return (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]);
}

// Each table row pairs a KS X 1001 code with its Johab code, in that order.
struct TableCase {
    const char* name;
    const unsigned short (*table)[2];
    size_t count;
    std::set<unsigned> kscCodes;  // every KS X 1001 code the table must hold
};

std::set<unsigned> range(unsigned firstRow, unsigned lastRow, unsigned firstCell, unsigned lastCell) {
    std::set<unsigned> codes;
    for (unsigned r = firstRow; r <= lastRow; ++r)
        for (unsigned c = firstCell; c <= lastCell; ++c) codes.insert((r << 8) | c);
    return codes;
}

class CodeTable : public ::testing::TestWithParam<TableCase> {};

// Each pair must convert both ways through iconv, the Johab codes must rise strictly, and the KS X
// 1001 codes must be exactly the expected set; the count check together with the set comparison
// rules out repeated codes.
TEST_P(CodeTable, MatchesIconvInContentAndOrder) {
    const TableCase& t = GetParam();
    ASSERT_EQ(t.count, t.kscCodes.size());
    std::set<unsigned> seen;
    for (size_t i = 0; i < t.count; ++i) {
        const unsigned ksc = t.table[i][0], johab = t.table[i][1];
        if (i > 0) {
            EXPECT_LT(t.table[i - 1][1], johab) << "not sorted by Johab code at " << i;
        }
        EXPECT_EQ(convert("JOHAB", "EUC-KR", ksc), johab) << std::hex << ksc;
        EXPECT_EQ(convert("EUC-KR", "JOHAB", johab), ksc) << std::hex << johab;
        seen.insert(ksc);
    }
    EXPECT_EQ(seen, t.kscCodes);
}

// jamo must be row 0xA4, cells 0xA1 to 0xD3, 51 codes; hcode must be rows 0xB0 to 0xC8 with cells
// 0xA1 to 0xFE, 25 * 94 = 2350 codes.
INSTANTIATE_TEST_SUITE_P(
    Tables, CodeTable,
    ::testing::Values(TableCase{"jamo", jamo, sizeof jamo / sizeof jamo[0], range(0xA4, 0xA4, 0xA1, 0xD3)},
                      TableCase{"hcode", hcode, sizeof hcode / sizeof hcode[0], range(0xB0, 0xC8, 0xA1, 0xFE)}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(CodeTable, SearchFindsEverySyllableAndJamo) {
    // searchTable must map each syllable's Johab code back to its KS X 1001 code.
    for (const auto& pair : hcode) EXPECT_EQ(searchTable(pair[1]), pair[0]) << std::hex << pair[1];
    for (const auto& pair : jamo) {
        // Compound finals such as ㄳ are jamo with only a final part; the
        // automaton never looks them up alone.
        if ((pair[1] & 0x1F) != 1) continue;
        EXPECT_EQ(searchTable(pair[1]), pair[0]) << std::hex << pair[1];
    }
}

}  // namespace
