// KS C 5601 <-> Unicode: the documented cells, and every cell of the 94x94
// square both ways against glibc's EUC-KR converter.
#include <gtest/gtest.h>
#include <iconv.h>

#include "ztEngine.h"

namespace {

// The code point iconv gives for one EUC-KR character, 0 when none.
unsigned iconv_euckr(iconv_t cd, unsigned code) {
  // The code's lead byte goes first and its trail byte second, so 0xB0A1 becomes the input bytes
  // {0xB0, 0xA1}.
  char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  unsigned char out[4];
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  size_t il = 2, ol = 4;
  // Calling iconv with no input resets the descriptor's shift state, so a failed conversion of one
  // cell cannot affect the next cell.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // The result counts only if both input bytes were consumed and all four output bytes were
  // written, which is exactly one UTF-32 code point; any other outcome gives 0.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 0) return 0;
  // The UTF-32BE bytes are joined most significant first, so 00 00 AC 00 gives 0xAC00.
  return static_cast<unsigned>(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3];
}

TEST(Ksc, DocumentedCells) {
  struct Case {
    int ksc;
    int unicode;
  } toUnicode[] = {
      {0xB0A1, 0xAC00}, {0xB0A2, 0xAC01}, {0xC8FE, 0xD79D}, {0xA1A1, 0x3000}, {0xA1A4, 0x00B7},
      {0xA4D4, 0x3164}, {0xA2E6, 0x20AC}, {0xA2E7, 0xF880}, {0xA2E8, 0xF881}, {0xAFA1, 0xF821},
      {0xAF21, 0xF821}, {0xC9A1, 0xE0A1}, {0xCAA1, 0},      {0xA2FE, 0},      {0x4141, 0},
      {0xACF2, 0},      {0xADA1, 0},      {0xFEA1, 0},      {0xA1A0, 0},      {0x1B0A1, 0},
  };
  for (const Case& c : toUnicode) {
    // zt_ksc2unicode has to match ksc2unicode on the low 16 bits; for 0x1B0A1 it therefore gives
    // 0xAC00, while ksc2unicode itself gives 0.
    EXPECT_EQ(ksc2unicode(c.ksc), c.unicode) << std::hex << c.ksc;
    EXPECT_EQ(zt_ksc2unicode(static_cast<unsigned>(c.ksc)),
              static_cast<unsigned>(ksc2unicode(c.ksc & 0xFFFF)))
        << std::hex << c.ksc;
  }
  struct Rev {
    unsigned unicode;
    int ksc;
  } toKsc[] = {
      {0xAC00, 0xB0A1}, {0xD79D, 0xC8FE}, {0xAC02, 0},      {0x00A1, 0x222E}, {0xFFE6, 0x235C},
      {0x3000, 0x2121}, {0x0041, 0},      {0x20AC, 0},      {0x00AE, 0},      {0x327E, 0},
      {0xF880, 0},      {0x4E00, 0},      {0x1AC00, 0xB0A1},
  };
  for (const Rev& r : toKsc) {
    // Symbols come back in their 7-bit form (U+00A1 gives 0x222E, which is 0xA2AE - 0x8080), while
    // Hangul keeps the high bits (U+AC00 gives 0xB0A1).
    EXPECT_EQ(unicode2ksc(r.unicode), r.ksc) << std::hex << r.unicode;
    EXPECT_EQ(zt_unicode2ksc(r.unicode), static_cast<unsigned>(r.ksc)) << std::hex << r.unicode;
  }
}

TEST(Ksc, EveryCellAgreesWithIconvBothWays) {
  // The output is UTF-32BE so that iconv_euckr can read each character as four big-endian bytes.
  iconv_t cd = iconv_open("UTF-32BE", "EUC-KR");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int symbols = 0, hangul = 0, unassignedSymbols = 0;
  // Lead and trail bytes both run from 0xA1 to 0xFE, which covers all 94 x 94 = 8836 cells.
  for (unsigned lead = 0xA1; lead <= 0xFE; lead++) {
    for (unsigned trail = 0xA1; trail <= 0xFE; trail++) {
      const unsigned code = lead << 8 | trail;
      const unsigned u = iconv_euckr(cd, code);
      const int ours = ksc2unicode(static_cast<int>(code));
      if (lead == 0xAF || lead == 0xC9 || code == 0xA2E7 || code == 0xA2E8) {
        continue;  // the system's own characters, checked above
      }
      // Rows 0xB0 to 0xC8 are 25 rows of 94 cells, which is the 2350 Hangul checked at the end.
      // The symbol range is rows 0xA1 to 0xAB (1034 cells) plus 81 cells of row 0xAC, which makes
      // 1115.
      const bool isHangul = lead >= 0xB0 && lead <= 0xC8;
      const bool isSymbol = (lead <= 0xAB) || (lead == 0xAC && trail <= 0xF1);
      if (isHangul) {
        ASSERT_NE(u, 0u) << std::hex << code;
        ASSERT_EQ(static_cast<unsigned>(ours), u) << std::hex << code;
        // A Hangul cell round-trips with its high bits kept.
        ASSERT_EQ(unicode2ksc(u), static_cast<int>(code)) << std::hex << code;
        hangul++;
      } else if (isSymbol) {
        ASSERT_EQ(static_cast<unsigned>(ours), u) << std::hex << code;
        if (u == 0) {
          unassignedSymbols++;
        } else if (u == 0x20AC || u == 0xAE || u == 0x327E) {
          ASSERT_EQ(unicode2ksc(u), 0) << std::hex << code;
        } else {
          // Every other symbol round-trips to its 7-bit form, so 0xA1A1 comes back as 0x2121.
          ASSERT_EQ(unicode2ksc(u), static_cast<int>(code - 0x8080)) << std::hex << code;
        }
        symbols++;
      } else {
        // Hanja and the rows without a table.
        ASSERT_EQ(ours, 0) << std::hex << code;
        // If iconv decodes a Hanja cell, unicode2ksc must still not find that character.
        if (u != 0) {
          ASSERT_EQ(unicode2ksc(u), 0) << std::hex << code;
        }
      }
    }
  }
  iconv_close(cd);
  EXPECT_EQ(hangul, 2350);
  EXPECT_EQ(symbols, 1115 - 2);  // 0xA2E7 and 0xA2E8 are skipped
  EXPECT_EQ(unassignedSymbols, 126);
}

}  // namespace
