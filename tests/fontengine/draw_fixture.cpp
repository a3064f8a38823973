/*
 * Turns UTF-8 test literals into code points, then into the byte sequences the engine's encodings
 * take: two bytes per code point in either byte order, or KS C 5601 byte pairs with ASCII passed
 * through unchanged. Every encoder decodes through codepoints first.
 */
#include "draw_fixture.h"

namespace drawtest {

std::vector<unsigned> codepoints(const std::string& s)
{
  std::vector<unsigned> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = (unsigned char)s[i];
    // The lead byte sets the sequence length; for example, EA B0 80 gives n = 3 and c = 0xA, then
    // 0x2B0, then 0xAC00.
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    unsigned c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k)
      c = c << 6 | ((unsigned char)s[i + k] & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::vector<unsigned char> utf16le(const std::string& s)
{
  std::vector<unsigned char> out;
  for (unsigned c : codepoints(s)) {
    // Only the low 16 bits of each code point are kept, low byte first.
    out.push_back((unsigned char)(c & 0xFF));
    out.push_back((unsigned char)(c >> 8));
  }
  return out;
}

std::vector<unsigned char> ucs2be(const std::string& s)
{
  std::vector<unsigned char> out;
  for (unsigned c : codepoints(s)) {
    out.push_back((unsigned char)(c >> 8));
    out.push_back((unsigned char)(c & 0xFF));
  }
  return out;
}

std::vector<unsigned char> euckr(const std::string& s)
{
  std::vector<unsigned char> out;
  for (unsigned c : codepoints(s)) {
    if (c < 0x80) {
      out.push_back((unsigned char)c);
      continue;
    }
    unsigned k = zt_unicode2ksc(c);
    if (k < 0x8080)
      k += 0x8080;  // symbols come back in their 7-bit form
    out.push_back((unsigned char)(k >> 8));
    out.push_back((unsigned char)(k & 0xFF));
  }
  return out;
}

}  // namespace drawtest
