// Text drawing against FreeType's own caches doing the same work in the same
// run: NanumGothic at 24 pixels into a 960x540 ARGB8888 buffer.
//
//   warm:  200 lines of about 30 mixed Hangul and Latin characters, every
//          glyph already cached;
//   cold:  all 2,350 KS X 1001 Hangul syllables, starting from empty caches;
//   bold / outline: the warm text with the effect (ours only; compared with
//          our own plain warm time).
//
// The reference is FreeType with its charmap and small-bitmap caches (the
// same budget as ours, the face read from memory as ours is) and a plain
// straight-alpha blend loop. Prints ours/reference ratios.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "ztDraw.h"

namespace {

constexpr int W = 960, H = 540, kSize = 24, kLineStep = 27;
constexpr const char* kFont = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
constexpr unsigned kCacheBytes = 0x80000 - 0x10000;  // our engine's budget
constexpr uint32_t kColour = 0x00F0E0D0;

using Line = std::vector<uint16_t>;  // UTF-16 units

std::vector<Line> warm_lines()
{
  // A fixed vocabulary of Hangul syllables (as running text has) mixed with
  // Latin letters, digits and spaces.
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  std::vector<uint16_t> hangul;
  for (int i = 0; i < 200; ++i)
    hangul.push_back((uint16_t)ksc2unicode(0xB0A1 + (i / 94) * 256 + (i * 37 % 94)));
  const char latin[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789  ";
  std::vector<Line> lines(200);
  for (Line& l : lines)
    for (int i = 0; i < 30; ++i)
      l.push_back(next() % 2 ? hangul[next() % hangul.size()] : (uint16_t)latin[next() % (sizeof latin - 1)]);
  return lines;
}

std::vector<Line> cold_lines()
{
  std::vector<Line> lines(1);
  for (int lead = 0xB0; lead <= 0xC8; ++lead)
    for (int trail = 0xA1; trail <= 0xFE; ++trail) {
      if (lines.back().size() == 30)
        lines.emplace_back();
      lines.back().push_back((uint16_t)ksc2unicode(lead << 8 | trail));
    }
  return lines;
}

std::vector<unsigned char> read_file(const char* path)
{
  std::vector<unsigned char> data;
  if (FILE* f = std::fopen(path, "rb")) {
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

struct Screen {
  std::vector<uint32_t> px = std::vector<uint32_t>((size_t)W * H, 0);
  ztTargetBuffer t{};
  Screen()
  {
    t.width = W;
    t.height = H;
    t.pitch = W * 4;
    t.bitsPerPixel = 32;
    t.pixelFormat = ZT_PF_ARGB8888;
    t.pixels = (unsigned char*)px.data();
    t.clipX1 = W;
    t.clipY1 = H;
  }
};

// ---- ours ----

struct Ours {
  ztFont font = nullptr;
  Ours()
  {
    if (zt_InitFontEngine(0, 0x80000) != 0 || zt_InstallFont(kFont, 0) != 0)
      return;
    ztFont* list;
    int n = zt_GetFontList(&list);
    font = n > 0 ? list[n - 1] : nullptr;
  }
  void draw(Screen& s, const std::vector<Line>& lines, int attribute, int value)
  {
    int y = 0;
    for (const Line& l : lines) {
      zt_DrawText(&s.t, font, 4, y, kSize, kSize, (const unsigned char*)l.data(), (int)l.size(),
                  ZT_ENC_UTF16LE, kColour, attribute, value, nullptr);
      y = (y + kLineStep) % (H - kLineStep);
    }
  }
};

Ours& ours()
{
  static Ours o;
  return o;
}

// ---- reference: FreeType's caches and a plain blend ----

struct Reference {
  std::vector<unsigned char> data = read_file(kFont);
  FT_Library lib = nullptr;
  FTC_Manager manager = nullptr;
  FTC_CMapCache cmap = nullptr;
  FTC_SBitCache sbits = nullptr;
  bool ok = false;
  static FT_Error requester(FTC_FaceID id, FT_Library lib, FT_Pointer, FT_Face* face)
  {
    auto* self = static_cast<Reference*>(id);
    return FT_New_Memory_Face(lib, self->data.data(), (FT_Long)self->data.size(), 0, face);
  }
  Reference()
  {
    ok = !data.empty() && FT_Init_FreeType(&lib) == 0 &&
         FTC_Manager_New(lib, 4, 0, kCacheBytes, requester, nullptr, &manager) == 0 &&
         FTC_SBitCache_New(manager, &sbits) == 0 && FTC_CMapCache_New(manager, &cmap) == 0;
  }
  void draw(Screen& s, const std::vector<Line>& lines)
  {
    FTC_ImageTypeRec type;
    type.face_id = this;
    type.width = kSize;
    type.height = kSize;
    type.flags = FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT | FT_LOAD_FORCE_AUTOHINT;
    FT_Face face;
    if (FTC_Manager_LookupFace(manager, this, &face) != 0)
      return;
    const int ascent = (int)FT_MulDiv(face->ascender, kSize, face->units_per_EM);
    const unsigned cr = (kColour >> 16) & 0xFF, cg = (kColour >> 8) & 0xFF, cb = kColour & 0xFF;
    int y = 0;
    for (const Line& l : lines) {
      int pen = 4;
      const int baseline = y + ascent;
      for (uint16_t code : l) {
        FT_UInt g = FTC_CMapCache_Lookup(cmap, this, -1, code);
        FTC_SBit sb;
        if (FTC_SBitCache_Lookup(sbits, &type, g, &sb, nullptr) != 0)
          continue;
        const int x0 = pen + sb->left, y0 = baseline - sb->top;
        for (int r = 0; r < sb->height; ++r) {
          const int py = y0 + r;
          if (py < 0 || py >= H)
            continue;
          const unsigned char* src = sb->buffer + r * sb->pitch;
          uint32_t* dst = s.px.data() + (size_t)py * W;
          for (int c = 0; c < sb->width; ++c) {
            const int px = x0 + c;
            const unsigned a = src[c];
            if (!a || px < 0 || px >= W)
              continue;
            const uint32_t d = dst[px];
            const unsigned da = d >> 24, na = 255 - a;
            const unsigned oa = a + ((da * na) >> 8);
            const unsigned orr = (cr * a + ((d >> 16) & 0xFF) * na) >> 8;
            const unsigned og = (cg * a + ((d >> 8) & 0xFF) * na) >> 8;
            const unsigned ob = (cb * a + (d & 0xFF) * na) >> 8;
            dst[px] = oa << 24 | orr << 16 | og << 8 | ob;
          }
        }
        pen += sb->xadvance;
      }
      y = (y + kLineStep) % (H - kLineStep);
    }
  }
};

Reference& reference()
{
  static Reference r;
  return r;
}

enum Case { kWarm, kCold, kBold, kOutline };
const char* const kCaseNames[] = {"warm", "cold", "bold_warm", "outline_warm"};

const std::vector<Line>& lines_of(Case c)
{
  static const std::vector<Line> warm = warm_lines(), cold = cold_lines();
  return c == kCold ? cold : warm;
}

// One pass of a case: cold passes start from empty caches (not timed).
double run_once(Screen& s, Case c, bool isOurs)
{
  const std::vector<Line>& lines = lines_of(c);
  const int attribute = c == kBold ? ZT_ATTR_BOLD : c == kOutline ? ZT_ATTR_OUTLINE : 0;
  const int value = c == kOutline ? 4 : 0;
  if (c == kCold) {
    if (isOurs)
      zt_ClearCache();
    else
      FTC_Manager_Reset(reference().manager);
  }
  const auto t0 = std::chrono::steady_clock::now();
  if (isOurs)
    ours().draw(s, lines, attribute, value);
  else
    reference().draw(s, lines);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times of the two sides taken alternately, pass by pass, so that a change
// in the machine's load meets both alike; the median of each side.
double paired_ratio(Case a, bool aOurs, Case b, bool bOurs, int rounds)
{
  Screen s;
  run_once(s, a, aOurs);
  run_once(s, b, bOurs);
  std::vector<double> ta, tb;
  for (int i = 0; i < rounds; ++i) {
    ta.push_back(run_once(s, a, aOurs));
    tb.push_back(run_once(s, b, bOurs));
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  return ta[ta.size() / 2] / tb[tb.size() / 2];
}

void bench(benchmark::State& state, Case c, bool isOurs)
{
  if (isOurs ? !ours().font : !reference().ok) {
    state.SkipWithError("font not available");
    return;
  }
  Screen s;
  if (c != kCold)
    run_once(s, c, isOurs);  // fill the caches
  for (auto _ : state)
    state.SetIterationTime(run_once(s, c, isOurs));
  size_t glyphs = 0;
  for (const Line& l : lines_of(c))
    glyphs += l.size();
  state.SetItemsProcessed((int64_t)(state.iterations() * glyphs));
}

}  // namespace

int main(int argc, char** argv)
{
  for (Case c : {kWarm, kCold, kBold, kOutline})
    for (bool isOurs : {true, false}) {
      if (!isOurs && (c == kBold || c == kOutline))
        continue;
      const std::string name = std::string("text/") + kCaseNames[c] + (isOurs ? "/ours" : "/reference");
      benchmark::RegisterBenchmark(name.c_str(), [c, isOurs](benchmark::State& st) { bench(st, c, isOurs); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
    }
  benchmark::Initialize(&argc, argv);
  qvbench::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios come from passes of the two sides taken in turn (medians),
  // which a busy machine disturbs far less than runs minutes apart.
  std::printf("\nratio of times (medians of alternating passes):\n");
  struct Row {
    const char* label;
    Case a;
    bool aOurs;
    Case b;
    bool bOurs;
    int rounds;
    double target;
  } rows[] = {
      {"warm, ours / reference", kWarm, true, kWarm, false, 41, 1.3},
      {"cold, ours / reference", kCold, true, kCold, false, 11, 1.2},
      {"bold warm / our plain warm", kBold, true, kWarm, true, 41, 1.5},
      {"outline warm / our plain warm", kOutline, true, kWarm, true, 41, 1.5},
  };
  for (const Row& r : rows)
    qvbench::printRatio(r.label,
                        ours().font && reference().ok ? paired_ratio(r.a, r.aOurs, r.b, r.bOurs, r.rounds) : 0,
                        qvbench::atMost(r.target));
  zt_TermFontEngine();
  benchmark::Shutdown();
  return 0;
}
