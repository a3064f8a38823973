// Shared by the text drawing, effect and measuring tests: an engine started
// with two system fonts, exactly sized pixel buffers, and FreeType's own
// rendering of a glyph as the reference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ztDraw.h"
#include "ztDrawInternal.h"

namespace drawtest {

constexpr const char* kNanum = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBaekmuk = "/usr/share/fonts/truetype/baekmuk/gulim.ttf";

// A heap buffer of exactly the pixels of the target, so that AddressSanitizer
// reports any write outside it.
struct Canvas {
  std::unique_ptr<uint8_t[]> px;
  ztTargetBuffer t{};
  int bytes;
  Canvas(int w, int h, int bits = 32, int format = ZT_PF_ARGB8888, int kind = 0) : bytes(bits / 8)
  {
    px.reset(new uint8_t[(size_t)w * h * bytes]());
    t.kind = (uint8_t)kind;
    t.width = (uint16_t)w;
    t.height = (uint16_t)h;
    t.pitch = (uint16_t)(w * bytes);
    t.bitsPerPixel = (uint16_t)bits;
    t.pixelFormat = (uint8_t)format;
    t.pixels = px.get();
    t.clipX1 = w;
    t.clipY1 = h;
  }
  int w() const { return t.width; }
  int h() const { return t.height; }
  uint32_t at(int x, int y) const
  {
    const uint8_t* p = px.get() + (size_t)y * t.pitch + (size_t)x * bytes;
    uint32_t v = 0;
    std::memcpy(&v, p, bytes);
    return v;
  }
  void set(int x, int y, uint32_t v)
  {
    std::memcpy(px.get() + (size_t)y * t.pitch + (size_t)x * bytes, &v, bytes);
  }
  void fill(uint32_t v)
  {
    for (int y = 0; y < h(); ++y)
      for (int x = 0; x < w(); ++x)
        set(x, y, v);
  }
  bool same(const Canvas& o) const
  {
    return t.width == o.t.width && t.height == o.t.height &&
           std::memcmp(px.get(), o.px.get(), (size_t)t.pitch * t.height) == 0;
  }
  // Bounding box of the pixels that are not 0: x0, y0, x1, y1 (exclusive);
  // all -1 when there are none.
  std::vector<int> ink() const
  {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int y = 0; y < h(); ++y)
      for (int x = 0; x < w(); ++x)
        if (at(x, y)) {
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x + 1);
          y1 = std::max(y1, y + 1);
        }
    if (x1 < 0)
      return {-1, -1, -1, -1};
    return {x0, y0, x1, y1};
  }
  int count() const
  {
    int n = 0;
    for (int y = 0; y < h(); ++y)
      for (int x = 0; x < w(); ++x)
        n += at(x, y) != 0;
    return n;
  }
};

// The engine started once per test program with NanumGothic, DejaVu Sans and
// Baekmuk Gulim installed; every test starts from the default layout state.
class Engine : public ::testing::Test {
 public:
  static ztFont nanum, dejavu, gulim;
  static void SetUpTestSuite()
  {
    ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
    nanum = install(kNanum);
    dejavu = install(kDejaVu);
    gulim = install(kBaekmuk);
  }
  static void TearDownTestSuite() { zt_TermFontEngine(); }
  static ztFont install(const char* path)
  {
    EXPECT_EQ(zt_InstallFont(path, 0), 0) << path;
    ztFont* list = nullptr;
    int n = zt_GetFontList(&list);
    return n > 0 ? list[n - 1] : nullptr;
  }

 protected:
  void SetUp() override
  {
    ASSERT_NE(nanum, nullptr);
    ASSERT_NE(dejavu, nullptr);
    ASSERT_NE(gulim, nullptr);
    zt_SetCharSpace(1000, 1000);
    zt_SetKeepHeightFlag(0);
    zt_SetBaseLineText(0);
    zt_SetNotDefCharacter(0);
    zt_SetUseBkColor(0);
    zt_SetBkColor(0);
    zt_SetMaskOut(0);
    zt_SetRefferenceTargetBuffer(nullptr);
    zt_CacheLiftCycle = 0;
    zt_RotateAngle = 0;
    zt_transform = 0;
  }
};

inline ztFont Engine::nanum = nullptr;
inline ztFont Engine::dejavu = nullptr;
inline ztFont Engine::gulim = nullptr;

// Text helpers: a UTF-8 literal turned into each encoding.
std::vector<unsigned> codepoints(const std::string& utf8);
std::vector<unsigned char> utf16le(const std::string& utf8);
std::vector<unsigned char> ucs2be(const std::string& utf8);
std::vector<unsigned char> euckr(const std::string& utf8);  // through the engine's KS C 5601 table

inline const unsigned char* u8(const std::string& s) { return (const unsigned char*)s.data(); }
inline int len(const std::string& s) { return (int)s.size(); }

}  // namespace drawtest
