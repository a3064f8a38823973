// The registry of installed faces: collections, character maps, family
// names, selection and deletion, and its limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bget.h"
#include "ztEngine.h"
#include "ztInternal.h"

namespace {

std::string fixture(const char* name) {
  return std::string(QV_SOURCE_DIR) + "/tests/fontengine/fixtures/" + name;
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bufsize pool_allocated() {
  bufsize a, p, f, l;
  long g, r;
  bstats(&a, &p, &f, &l, &g, &r);
  return a;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0); }
  void TearDown() override {
    zt_LoadFontFlag = 0;
    zt_TermFontEngine();
  }
  static std::vector<ztFont> list() {
    ztFont* fonts = nullptr;
    int n = zt_GetFontList(&fonts);
    return std::vector<ztFont>(fonts, fonts + n);
  }
};

TEST_F(Registry, CollectionGivesOneRecordPerFaceInOrder) {
  for (int mode : {0, 1}) {
    const size_t before = list().size();
    ASSERT_EQ(zt_InstallFont(fixture("collection.ttc").c_str(), mode), 0);
    std::vector<ztFont> fonts = list();
    ASSERT_EQ(fonts.size(), before + 3);
    const char* names[] = {"Coll One", "Coll Two", "Coll Three"};
    for (int i = 0; i < 3; i++) {
      ztFont f = fonts[before + i];
      EXPECT_EQ(f->faceIndex, i);
      EXPECT_STREQ(f->familyName, names[i]);
      if (mode == 1) {
        EXPECT_EQ(f->image, nullptr);
        EXPECT_EQ(fixture("collection.ttc"), f->path);
      } else {
        EXPECT_EQ(f->path, nullptr);
        EXPECT_EQ(f->image, fonts[before]->image);  // one image for the whole file
        EXPECT_GT(f->imageSize, 0u);
      }
    }
  }
}

TEST_F(Registry, RecordCarriesTheFacesMetrics) {
  ASSERT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 0), 0);
  ztFont f = list().back();
  EXPECT_EQ(f->ascender, 800);
  EXPECT_EQ(f->descender, -200);
  EXPECT_EQ(f->height, 1000);
  EXPECT_EQ(f->unitsPerEM, 1000u);
  EXPECT_EQ(f->boxRight, 700);
  EXPECT_EQ(f->charmapIndex, 0);
  EXPECT_EQ(f->codeLimit, 0x110000u);
}

TEST_F(Registry, FilesWithoutAUsableFace) {
  struct Case {
    const char* file;
    int mode;
    int result;
  } cases[] = {
      {"cmap310.ttf", 0, 0},  // no Microsoft Unicode BMP map: processed, nothing registered
      {"cmapmac.ttf", 0, 0},
      {"cmapmac.ttf", 1, 0},
      {"upem0.ttf", 0, -1},   // units per EM 0 would divide by zero later
      {"upem0.ttf", 1, -1},
      {"missing.ttf", 0, -1},
      {"missing.ttf", 1, -1},
      {"../test_registry.cpp", 0, -1},  // not a font
      {"../test_registry.cpp", 1, -1},
      {"", 0, -1},                      // a directory
      {"", 1, -1},
  };
  for (const Case& c : cases) {
    const size_t before = list().size();
    const bufsize pool = pool_allocated();
    testing::internal::CaptureStderr();
    EXPECT_EQ(zt_InstallFont(fixture(c.file).c_str(), c.mode), c.result) << c.file << c.mode;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(list().size(), before) << c.file << c.mode;
    // Nothing kept: no image, no stream, no record.
    EXPECT_EQ(pool_allocated(), pool) << c.file << c.mode;
  }
}

TEST_F(Registry, FamilyNameChoiceAndEncoding) {
  struct Case {
    const char* file;
    const char* family;
  } cases[] = {
      {"square.ttf", "Fixture Preferred"},   // preferred family over family, English over Mac
      {"korean.ttf", "\xB0\xA1\xB3\xAA"},     // only a Korean entry: EUC-KR bytes
      {"korean_en.ttf", "Both Names"},        // an English entry wins
      {"gray2.ttf", "Fixture Gray2"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(zt_InstallFont(fixture(c.file).c_str(), 0), 0) << c.file;
    EXPECT_STREQ(list().back()->familyName, c.family) << c.file;
    EXPECT_EQ(zt_SelectFont(c.family), list().back()) << c.file;
  }
  EXPECT_EQ(zt_SelectFont("Fixture Square"), nullptr);
  EXPECT_EQ(zt_SelectFont(nullptr), nullptr);
}

TEST_F(Registry, FamilyNameFromEachKindOfNamingTable) {
  // One face of names.ttc per way of choosing and converting a name.
  const char* expected[] = {
      "Erster Name",         // no English entry: the first Microsoft one
      "Later English",       // a later English Microsoft entry replaces it
      "Mac English",         // English Mac over a Microsoft entry that is not English
      "Caf? Mac",            // the last English Mac entry, bytes above 127 as '?'
      "Uni Two",             // the last Unicode-platform entry
      "Wide ??",             // UCS-4 units outside 32..127 as '?'
      "Plain Family",        // no usable preferred family: the family
      "Symbol Enc",          // Microsoft symbol encoding read as UTF-16
      "AB",                  // a character without a KS C 5601 code ends the name
      "\xB0\xA1 \x21\x21",  // a KS symbol in its 7-bit form
  };
  ASSERT_EQ(zt_InstallFont(fixture("names.ttc").c_str(), 0), 0);
  std::vector<ztFont> fonts = list();
  ASSERT_EQ(fonts.size(), std::size(expected));
  for (size_t i = 0; i < fonts.size(); i++) EXPECT_STREQ(fonts[i]->familyName, expected[i]) << i;
}

TEST_F(Registry, SelectFindsTheFirstOfAFamilyAndDeleteKeepsOrder) {
  ASSERT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 0), 0);
  ASSERT_EQ(zt_InstallFont(fixture("korean.ttf").c_str(), 1), 0);
  ASSERT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 1), 0);
  std::vector<ztFont> f = list();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(zt_SelectFont("Fixture Preferred"), f[0]);

  int dummy = 0;
  zt_DeleteFont(reinterpret_cast<ztFont>(&dummy));  // unknown handle: nothing happens
  EXPECT_EQ(list(), f);

  zt_DeleteFont(f[1]);
  ztFont* raw = nullptr;
  ASSERT_EQ(zt_GetFontList(&raw), 2);
  EXPECT_EQ(raw[0], f[0]);
  EXPECT_EQ(raw[1], f[2]);
  EXPECT_EQ(raw[2], nullptr);
  zt_DeleteFont(f[0]);
  EXPECT_EQ(zt_SelectFont("Fixture Preferred"), f[2]);
}

TEST_F(Registry, FullRegistryRefusesFurtherFaces) {
  for (int i = 0; i < ZT_MAX_FONTS - 1; i++)
    ASSERT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 1), 0) << i;
  // A collection of three finds room for one face only.
  EXPECT_EQ(zt_InstallFont(fixture("collection.ttc").c_str(), 0), -1);
  ASSERT_EQ(list().size(), static_cast<size_t>(ZT_MAX_FONTS));
  EXPECT_STREQ(list().back()->familyName, "Coll One");
  EXPECT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 0), -1);
  std::vector<unsigned char> image = read_file(fixture("square.ttf"));
  EXPECT_EQ(zt_InstallMemoryFont(image.data(), static_cast<unsigned>(image.size())), -1);
  EXPECT_EQ(list().size(), static_cast<size_t>(ZT_MAX_FONTS));
}

TEST_F(Registry, ImagesReadByTheEngineGoBackWithTheirLastRecord) {
  const bufsize base = pool_allocated();
  ASSERT_EQ(zt_InstallFont(fixture("collection.ttc").c_str(), 0), 0);
  std::vector<ztFont> f = list();
  const std::vector<unsigned char> file = read_file(fixture("collection.ttc"));
  zt_DeleteFont(f[0]);
  zt_DeleteFont(f[2]);
  // The remaining record still reads the whole image.
  ASSERT_EQ(f[1]->imageSize, file.size());
  EXPECT_EQ(std::memcmp(f[1]->image, file.data(), file.size()), 0);
  zt_DeleteFont(f[1]);
  EXPECT_EQ(pool_allocated(), base);

  ASSERT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 1), 0);
  zt_DeleteFont(list().back());
  EXPECT_EQ(pool_allocated(), base);
}

// A font file that the pool cannot hold (here: the pool may take no further
// block from the heap) is refused like an unreadable one; the process goes on
// and nothing of the file stays in the pool.
TEST_F(Registry, FileThePoolCannotHoldIsRefused) {
  // Named for this process: another run of the suite on this machine writes
  // its own.
  const std::string big =
      ::testing::TempDir() + "registry_big_font." + std::to_string(getpid()) + ".ttf";
  {
    std::vector<char> bytes(static_cast<size_t>(zt_bmalloc_tot_size) * 2, '\x5A');
    std::ofstream out(big, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const size_t fonts = list().size();
  const bufsize base = pool_allocated();
  std::vector<void*> table;
  while (void* b = bmalloc(16)) table.push_back(b);

  EXPECT_EQ(zt_InstallFont(big.c_str(), 0), -1);
  EXPECT_EQ(zt_error, FT_Err_Out_Of_Memory);
  EXPECT_EQ(list().size(), fonts);
  EXPECT_EQ(pool_allocated(), base);

  for (void* b : table) bfree(b);
  EXPECT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 0), 0) << "the engine still installs";
  std::remove(big.c_str());
}

TEST_F(Registry, MemoryFontUsesTheCallersImage) {
  std::vector<unsigned char> image = read_file(fixture("collection.ttc"));
  ASSERT_EQ(zt_InstallMemoryFont(image.data(), static_cast<unsigned>(image.size())), 0);
  std::vector<ztFont> f = list();
  ASSERT_EQ(f.size(), 3u);
  for (ztFont r : f) {
    EXPECT_EQ(r->image, image.data());
    EXPECT_EQ(r->imageSize, image.size());
  }
  for (ztFont r : f) zt_DeleteFont(r);
  EXPECT_EQ(image, read_file(fixture("collection.ttc")));  // never written or freed
  EXPECT_EQ(zt_InstallMemoryFont(nullptr, 10), -1);
  EXPECT_EQ(zt_InstallMemoryFont(image.data(), 4), -1);
}

TEST_F(Registry, LongPathIsCutToItsFirst1024Characters) {
  char tmpl[] = "/tmp/fontengine-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::vector<std::string> made;
  while (dir.size() < 1024 - 250) {
    dir += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    made.push_back(dir);
  }
  std::string file = dir + "/" + std::string(1024 - dir.size() - 1, 'f');
  ASSERT_EQ(file.size(), 1024u);
  {
    std::vector<unsigned char> bytes = read_file(fixture("square.ttf"));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  std::string longPath = file + std::string(1500 - 1024, 'x');
  EXPECT_EQ(zt_InstallFont(longPath.c_str(), 1), 0);
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(file, list().back()->path);

  unlink(file.c_str());
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
  rmdir(tmpl);
}

TEST_F(Registry, FacesOpenOnDemandFromEverySource) {
  // By path through the engine's stream, by path read whole, from an image.
  ASSERT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 1), 0);
  ASSERT_EQ(zt_InstallFont(fixture("korean.ttf").c_str(), 0), 0);
  for (int loadWhole : {0, 1}) {
    zt_LoadFontFlag = static_cast<unsigned>(loadWhole);
    for (ztFont f : list()) {
      zt_ClearCache();  // every face is opened again
      set_image_face(f);
      set_image_size(20, 20);
      set_load_flags();
      EXPECT_EQ(lookup_char_index(0xAC00), 1u) << f->familyName << loadWhole;
      EXPECT_EQ(lookup_char_index('Z'), 0u);
    }
  }
}

TEST_F(Registry, MultipleMasterEntryPointsHaveNoAxes) {
  EXPECT_EQ(zt_MMF_SetAxisValue(0, 5), 0u);
  EXPECT_EQ(zt_MMF_GetAxisName(0), nullptr);
  EXPECT_EQ(zt_MMF_GetInfo()->axisCount, 0);
  int out = 7;
  EXPECT_EQ(zt_GetHorzMetrics(&out), 0);
  EXPECT_EQ(out, 0);
}

TEST(RegistryStopped, InstallingWithoutARunningEngineFails) {
  EXPECT_EQ(zt_InstallFont(fixture("square.ttf").c_str(), 0), -1);
  ztFont* fonts = nullptr;
  EXPECT_EQ(zt_GetFontList(&fonts), 0);
}

}  // namespace
