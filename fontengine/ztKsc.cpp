// KS C 5601 (EUC-KR) <-> Unicode over the generated tables.
#include <algorithm>

#include "ztEngine.h"
#include "ztKscTables.h"

namespace {

constexpr int kHangulFirstIndex = (0xB0 - 0xA1) * 94;  // 1,410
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
  if (lead < 0xA1 || lead > 0xFD || trail < 0xA1 || trail > 0xFE) return 0;
  const int index = (lead - 0xA1) * 94 + (trail - 0xA1);
  if (index >= kHangulFirstIndex && index <= kHangulLastIndex)
    return zt_ksc_hangul[index - kHangulFirstIndex];
  if (index < ZT_KSC_SYMBOL_COUNT) return zt_ksc_symbol[index];
  return 0;
}

int unicode2ksc(unsigned code) {
  code &= 0xFFFF;
  if (code >= 0xAC00 && code <= 0xD7A3) {
    const unsigned short* end = zt_ksc_hangul + ZT_KSC_HANGUL_COUNT;
    const unsigned short* at = std::lower_bound(zt_ksc_hangul, end, code);
    if (at == end || *at != code) return 0;  // a syllable KS X 1001 lacks
    const int i = static_cast<int>(at - zt_ksc_hangul);
    return (0xB0 + i / 94) << 8 | (0xA1 + i % 94);
  }
  const auto* end = zt_ksc_reverse + ZT_KSC_REVERSE_COUNT;
  const auto* at = std::lower_bound(zt_ksc_reverse, end, code,
                                    [](const unsigned short* pair, unsigned c) { return pair[0] < c; });
  return at != end && (*at)[0] == code ? (*at)[1] : 0;
}

unsigned zt_ksc2unicode(unsigned code) {
  return static_cast<unsigned>(ksc2unicode(static_cast<int>(code & 0xFFFF))) & 0xFFFF;
}

unsigned zt_unicode2ksc(unsigned code) {
  return static_cast<unsigned>(unicode2ksc(code & 0xFFFF)) & 0xFFFF;
}

}  // extern "C"
