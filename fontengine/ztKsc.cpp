// KS C 5601 (EUC-KR) <-> Unicode over the generated tables.
#include "ztEngine.h"
#include "ztKscTables.h"

namespace {

// Index of row 0xB0, the first Hangul row, in the 94-cell grid. For example, 0xB0A1 has index 1410
// and maps to zt_ksc_hangul[0].
constexpr int kHangulFirstIndex = (0xB0 - 0xA1) * 94;  // 1,410
// Index of the last cell (0xFE) of row 0xC8, which is the end of the Hangul block.
constexpr int kHangulLastIndex = (0xC8 - 0xA1) * 94 + 93;

}  // namespace

extern "C" {

int ksc2unicode(int code) {
  if (code < 0 || code > 0xFFFF) return 0;
  const int lead = (code >> 8) & 0xFF;
  const int trail = code & 0xFF;
  // Row 0xAF is unassigned in KS X 1001: the system keeps its own characters there.
  if (lead == 0xAF) return 0xF800 + (trail & 0x7F);
  if (lead == 0xC9) return 0xE000 + trail;  // first user-defined row
  if (code == 0xA2E7) return 0xF880;
  if (code == 0xA2E8) return 0xF881;
  // Any code outside 0xA1..0xFD lead and 0xA1..0xFE trail gives 0, as do codes of 0x7F and below
  // such as ASCII.
  if (lead < 0xA1 || lead > 0xFD || trail < 0xA1 || trail > 0xFE) return 0;
  const int index = (lead - 0xA1) * 94 + (trail - 0xA1);
  if (index >= kHangulFirstIndex && index <= kHangulLastIndex)
    return zt_ksc_hangul[index - kHangulFirstIndex];
  // Only the first 1115 grid cells have symbol entries. A non-Hangul cell beyond them gives 0.
  if (index < ZT_KSC_SYMBOL_COUNT) return zt_ksc_symbol[index];
  return 0;
}

int unicode2ksc(unsigned code) {
  code &= 0xFFFF;
  // Precomposed Hangul syllables are binary-searched in the Hangul table, and the match position
  // is turned back into row and cell. For example, mid 95 gives (0xB0 + 1) << 8 | (0xA1 + 1) =
  // 0xB1A2.
  if (code >= 0xAC00 && code <= 0xD7A3) {
    int lo = 0, hi = ZT_KSC_HANGUL_COUNT - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      if (zt_ksc_hangul[mid] == code) return (0xB0 + mid / 94) << 8 | (0xA1 + mid % 94);
      if (zt_ksc_hangul[mid] < code)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return 0;
  }
  // All other code points are binary-searched on the first column of the reverse pairs. The second
  // column is returned as the KS code.
  int lo = 0, hi = ZT_KSC_REVERSE_COUNT - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (zt_ksc_reverse[mid][0] == code) return zt_ksc_reverse[mid][1];
    if (zt_ksc_reverse[mid][0] < code)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

unsigned zt_ksc2unicode(unsigned code) {
  // Both wrappers work on the low 16 bits of input and output, and return 0 when there is no
  // mapping.
  return static_cast<unsigned>(ksc2unicode(static_cast<int>(code & 0xFFFF))) & 0xFFFF;
}

unsigned zt_unicode2ksc(unsigned code) {
  return static_cast<unsigned>(unicode2ksc(code & 0xFFFF)) & 0xFFFF;
}

}  // extern "C"
