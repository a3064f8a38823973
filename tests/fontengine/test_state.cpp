// Engine state words, file and heap shims, and the file stream of faces
// opened by path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ztEngine.h"
#include "ztInternal.h"

namespace {

// Set accepts only 0 to 20 and keeps the old index otherwise. Increase lowers the index and stops
// at 0, and decrease raises it and stops at 20, so 3 becomes 2 and 19 becomes 20.
TEST(State, GammaStaysWithinItsRange) {
  struct Case {
    const char* op;
    int start, arg, expected;
  } cases[] = {
      {"set", 5, 21, 5},  {"set", 5, -1, 5}, {"set", 5, 0, 0},   {"set", 5, 20, 20},
      {"inc", 0, 0, 0},   {"inc", 3, 0, 2},  {"dec", 20, 0, 20}, {"dec", 19, 0, 20},
  };
  for (const Case& c : cases) {
    // The global is written directly so that every case starts from its own known index.
    zt_GammaIndex = c.start;
    if (std::strcmp(c.op, "set") == 0)
      EXPECT_EQ(zt_SetGamma(c.arg), c.expected) << c.op << c.start << c.arg;
    else if (std::strcmp(c.op, "inc") == 0)
      zt_IncreaseGamma();
    else
      zt_DecreaseGamma();
    EXPECT_EQ(zt_GetGamma(), c.expected) << c.op << c.start << c.arg;
  }
  // The last case leaves the index at 20, so it is put back to 5 for later tests in the process.
  zt_GammaIndex = 5;
}

// Each setter writes its global and returns the value it was given.
TEST(State, SettersStoreAndReturnTheirWord) {
  EXPECT_EQ(zt_SetUseBkColor(1), 1u);
  EXPECT_EQ(zt_use_bk_color, 1u);
  EXPECT_EQ(zt_SetBkColor(0x80FF0000), 0x80FF0000u);
  EXPECT_EQ(zt_bk_color, 0x80FF0000u);
  int pixels[4];
  EXPECT_EQ(zt_SetRefferenceTargetBuffer(pixels), pixels);
  EXPECT_EQ(zt_GetRefferenceTargetBuffer(), pixels);
  EXPECT_EQ(zt_SetMaskOut(0xFF000000), 0xFF000000u);
  EXPECT_EQ(zt_mask_out, 0xFF000000u);
  EXPECT_EQ(zt_SetLoadFontFlag(1), 1u);
  EXPECT_EQ(zt_LoadFontFlag, 1u);
  // The embedded-bitmap flag is only read through its getter, so it is switched off and then back
  // on.
  zt_SetEmbeddedBitmap(0);
  EXPECT_EQ(zt_GetEmbeddedBitmap(), 0u);
  zt_SetEmbeddedBitmap(1);
  zt_SetUseBkColor(0);
  zt_SetBkColor(0);
  zt_SetRefferenceTargetBuffer(nullptr);
  zt_SetMaskOut(0);
  zt_SetLoadFontFlag(0);
}

// No engine is running here, so every cache figure reads 0 and releasing the cache returns 1.
TEST(State, CacheFiguresBeforeStartUp) {
  EXPECT_EQ(zt_GetCacheWeight(), 0u);
  EXPECT_EQ(zt_GetPermCacheWeight(), 0u);
  EXPECT_EQ(zt_GetCacheNodes(), 0u);
  EXPECT_EQ(zt_ReleaseCache(), 1);
}

// Each test gets a new temporary file holding the ten digits, and the file is removed afterwards.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fontengine-file-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string path_;
};

TEST_F(Files, ShimsReadWriteAndRefuseNullArguments) {
  FILE* f = zt_FileOpen(path_.c_str());
  ASSERT_NE(f, nullptr);
  char buf[20];
  EXPECT_EQ(zt_FileRead(f, buf, 20), 10u);
  EXPECT_EQ(std::memcmp(buf, "0123456789", 10), 0);
  EXPECT_EQ(zt_FilePos(f), 10u);
  EXPECT_EQ(zt_FileSeek(f, 3, SEEK_SET), 0);
  EXPECT_EQ(zt_FileRead(f, buf, 2), 2u);
  EXPECT_EQ(std::memcmp(buf, "34", 2), 0);
  EXPECT_EQ(zt_FileRead(f, nullptr, 2), 0u);
  EXPECT_EQ(zt_FileRead(f, buf, 0), 0u);
  // The file was opened for reading only, so the write stores nothing and returns 0.
  EXPECT_EQ(zt_FileWrite(f, "x", 1), 0u);  // opened for reading only
  EXPECT_EQ(zt_FileClose(f), 0);

  std::string out = path_ + ".out";
  FILE* w = zt_FileCreate(const_cast<char*>(out.c_str()));
  ASSERT_NE(w, nullptr);
  // A successful 3-byte write returns 1 here, whereas zt_FileRead returned the byte count 10.
  EXPECT_EQ(zt_FileWrite(w, "abc", 3), 1u);
  EXPECT_EQ(zt_FileWrite(w, nullptr, 3), 0u);
  EXPECT_EQ(zt_FileClose(w), 0);
  unlink(out.c_str());

  EXPECT_EQ(zt_FileRead(nullptr, buf, 2), 0u);
  EXPECT_EQ(zt_FileWrite(nullptr, buf, 2), 0u);
  EXPECT_EQ(zt_FileClose(nullptr), -1);
  EXPECT_EQ(zt_FileSeek(nullptr, 0, SEEK_SET), -1);
  // A null file gives -1 converted to unsigned long.
  EXPECT_EQ(zt_FilePos(nullptr), static_cast<unsigned long>(-1));
  char dirPath[] = "/tmp";
  // Creating a file at a directory's path fails and returns null.
  EXPECT_EQ(zt_FileCreate(dirPath), nullptr);
  EXPECT_EQ(zt_alloc(0), nullptr);
  void* p = zt_alloc(16);
  EXPECT_NE(p, nullptr);
  zt_free(p);
}

TEST_F(Files, OpenFailureIsReportedWithoutALineEnd) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(zt_FileOpen("/nonexistent/font.ttf"), nullptr);
  // The message ends without a newline; errno 2 is ENOENT.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can not open file /nonexistent/font.ttf errno = 2 strerror = No such file or directory");
}

TEST_F(Files, StreamReadsAtOffsetsAndClosesItself) {
  // The stream record comes from the engine's pool, so the engine is started here and stopped at
  // the end of the test.
  ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
  // A null out-pointer is refused even though the path is valid.
  EXPECT_EQ(zt_open_stream(nullptr, path_.c_str()), FT_Err_Invalid_Stream_Handle);
  FT_Stream s = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(zt_open_stream(&s, "/nonexistent"), FT_Err_Cannot_Open_Resource);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(zt_open_stream(&s, path_.c_str()), 0);
  EXPECT_EQ(s->size, 10u);
  EXPECT_EQ(s->pos, 0u);
  unsigned char buf[8] = {0};
  // Asking for 8 bytes at offset 6 of the 10-byte file gives only the 4 bytes that remain.
  EXPECT_EQ(stream_read(s, 6, buf, 8), 4u);
  EXPECT_EQ(std::memcmp(buf, "6789", 4), 0);
  EXPECT_EQ(stream_read(s, 2, nullptr, 0), 0u);  // a pure seek
  EXPECT_EQ(stream_read(s, 0, buf, 3), 3u);
  EXPECT_EQ(std::memcmp(buf, "012", 3), 0);
  stream_close(s);  // gives the stream record back to the pool
  zt_TermFontEngine();
}

}  // namespace
