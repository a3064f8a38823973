// Pictures drawn into windows and the image cache, read back from chip
// memory and from the cache files; decoder calls are counted by the platform.
#include <dirent.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "QVImageProvider.h"
#include "gfx_test_util.h"
#include "gfx_engine.h"
#include "picture_files.h"
#include "window_fixture.h"

using namespace wintest;
using namespace picfiles;

namespace {

// Default cache folder. Tests build a picture's cache path by appending "/" and the picture's
// absolute name, and list this folder to prove that nothing was cached.
const char* const kCacheDir = "/tmp/qvgfxImg";

// Builds the fixed 20-byte cache header: width, comma, space, height, comma, padded with NULs. For
// example, (8, 6) gives "8, 6," followed by 15 NULs. resize also truncates, so (2147483647,
// 2147483647) gives 23 characters cut to 20.
std::string cacheHeader(long w, long h)
{
    std::string header = std::to_string(w) + ", " + std::to_string(h) + ",";
    header.resize(20, '\0');
    return header;
}

// The cache file of a 32-bit picture: header, then B, G, R, A bytes.
std::string cacheBytes(const Picture& p)
{
    // Each pixel adds four bytes after the header, so a 640x480 picture gives 20 + 640*480*4 =
    // 1228820 bytes.
    std::string bytes = cacheHeader(p.w, p.h);
    for (uint32_t c : p.argb) bytes += std::string{(char)B(c), (char)G(c), (char)R(c), (char)A(c)};
    return bytes;
}

// Regular files below a folder, recursively.
void listFiles(const std::string& dir, std::vector<std::string>* out)
{
    // A folder that cannot be opened, such as a cache folder that was never created, adds nothing
    // and leaves out unchanged.
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a folder is listed as a file rather
        // than descended into. Entries that cannot be stat'ed are skipped.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            listFiles(path, out);
        else
            out->push_back(path);
    }
    closedir(d);
}

class ImageTest : public GfxTest {
protected:
    // The tests of this program share one /tmp: each starts from no pictures
    // and an empty cache.
    void SetUp() override {
        // Also removes the work and alternative cache folders that some tests create, so that no
        // file left by an earlier test can turn a miss into a hit. /tmp/pics is made again because
        // every test writes its pictures there.
        ASSERT_EQ(system("rm -rf /tmp/qvgfxImg /tmp/pics /tmp/work /tmp/cacheA /tmp/cacheB"), 0);
        mkdir("/tmp/pics", 0755);
    }

    // Counts decoder opens through the platform's call counter. Tests compare it before and after
    // a step to tell a decode from a cache hit.
    uint32_t decodes() { return chipemu_call_count("RMOpenBitmapFile", 0); }
    // A drawing that scales goes through one of these two properties, so their sum shows whether
    // any drawing reached the engine.
    uint32_t stretches() {
        return chipemu_call_count("RUASetProperty", GFX_PROP_BLEND_STRETCH) +
               chipemu_call_count("RUASetProperty", GFX_PROP_STRETCH);
    }
    // Compared before and after a step to show that decoded pixel buffers were given back.
    unsigned usedChipMemory() { return QVgetMemManager()->getUsedSize(); }

    // Every pixel of the window's rectangle r near want(x, y) (relative to r).
    template <class F>
    void expectDrawn(QVWindow* win, QVRectangle r, F want, const std::string& what) {
        // Reads the whole window. Only pixels inside r are checked, each at its offset from r's
        // corner in the row-major buffer.
        std::vector<uint32_t> px = windowPixels(win);
        ASSERT_EQ(px.size(), (size_t)win->getWidth() * win->getHeight()) << what;
        int bad = 0;
        for (unsigned y = 0; y < r.h; y++)
            for (unsigned x = 0; x < r.w; x++) {
                uint32_t got = px[(size_t)(r.y + y) * win->getWidth() + r.x + x], w = want(x, y);
                // Only the first three mismatches are reported, so a wholly wrong picture does not
                // flood the log. The test fails either way.
                if (!near(got, w) && bad++ < 3)
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << hex(got) << ", want "
                                  << hex(w);
            }
    }
};

TEST_F(ImageTest, FirstDrawingWritesTheCacheLaterOnesReadItEvenWithoutTheSource) {
    ASSERT_NO_FATAL_FAILURE(start(960, 540, 32));
    const Picture pic = pattern(640, 480);
    const std::string name = "/tmp/pics/big.png";
    ASSERT_TRUE(writePng(name, pic, PngKind::Rgba8));
    // The name is absolute, so the mirrored path is "/tmp/qvgfxImg//tmp/pics/big.png".
    const std::string cache = std::string(kCacheDir) + "/" + name;  // mirrored: a double slash

    QVWindow win("pic", 100, 20, 640, 480, 0, 0);
    QVImageProvider image(name.c_str());
    QVRectangle all = {0, 0, 640, 480};
    const uint32_t backgrounds[] = {0xFF000000, 0xFF2050F0, 0xFFFFFFFF};
    // Three drawings on three different backgrounds, so a drawing that skipped painting would
    // leave the previous colours and fail. The third runs after the source file is deleted, so it
    // can only succeed from the cache.
    for (int draw = 0; draw < 3; draw++) {
        if (draw == 2) {
            ASSERT_EQ(unlink(name.c_str()), 0);
        }
        const uint32_t bg = backgrounds[draw];
        win.clearAll(bg);
        // These tests treat status 6 as a successful drawing and 9 as a refusal.
        ASSERT_EQ(image.renderTo(&win, &all, 0), 6) << "drawing " << draw;
        // The count stays at one across all three drawings, so the second and third come from the
        // cache file written by the first.
        EXPECT_EQ(decodes(), 1u) << "drawing " << draw << ": only the first one decodes";
        expectDrawn(&win, all, [&](unsigned x, unsigned y) { return over(pic.at(x, y), bg); },
                    "drawing " + std::to_string(draw));
        // The cache file holds the picture's own pixels, not the blended result, and is the same
        // after every drawing.
        EXPECT_EQ(readBytes(cache), cacheBytes(pic)) << "drawing " << draw;
        EXPECT_EQ(win.getChanged(), 1);
    }
}

TEST_F(ImageTest, RefusedPicturesSayWhy) {
    ASSERT_NO_FATAL_FAILURE(start(960, 540, 32));
    // A picture exactly the screen's size is accepted. One column or one row more is refused,
    // which pins the size limit to "greater than".
    ASSERT_TRUE(writeBytes("/tmp/pics/screen.bmp", bmpBytes({}, solid(960, 540, 0xFF336699))));
    ASSERT_TRUE(writeBytes("/tmp/pics/wide.bmp", bmpBytes({}, solid(961, 540, 0xFF336699))));
    ASSERT_TRUE(writeBytes("/tmp/pics/high.bmp", bmpBytes({}, solid(960, 541, 0xFF336699))));
    ASSERT_TRUE(writeBytes("/tmp/pics/palette.bmp", bmpBytes({40, 8, 0, {}, false}, pattern(4, 4, true))));
    // A valid PNG signature followed by text, so the decoder open is reached and fails there.
    ASSERT_TRUE(writeBytes("/tmp/pics/junk.png", "\x89PNG\r\n\x1a\n not really"));
    struct Case {
        const char* name;
        long cache;
        int status;
        const char* message;  // "" when none
        const char* absent;   // a line that must not come
    } const cases[] = {
        {"/tmp/pics/screen.bmp", 0, 6, "", "Image size is big"},
        {"/tmp/pics/wide.bmp", 0, 9,
         "Image size is big, (filename = /tmp/pics/wide.bmp, width = 961, height = 540, max width = 960, "
         "max height = 540)", "RMBitmapToRaw"},
        {"/tmp/pics/high.bmp", 1, 9,
         "Image size is big, (filename = /tmp/pics/high.bmp, width = 960, height = 541, max width = 960, "
         "max height = 540)", "RMBitmapToRaw"},
        {"/tmp/pics/palette.bmp", 1, 9, "Image should be true color(filename = /tmp/pics/palette.bmp)", "big"},
        {"/tmp/pics/junk.png", 1, 9, "failed RMOpenBitmapFile", "true color"},
        {"/tmp/pics/none.png", 1, 9, "image file /tmp/pics/none.png not exist", "RMOpenBitmapFile"},
        {"/tmp/pics/none.png", 0, 9, "", "not exist"},
    };
    QVWindow win("pic", 0, 0, 960, 540, 0, 0);
    QVRectangle all = {0, 0, 960, 540};
    const unsigned used = usedChipMemory();
    // Each case gets a fresh provider, so no decoded pixels carry over. The cache flag decides
    // whether a missing file is reported: with the cache off, the last case expects no "not exist"
    // line.
    for (const Case& c : cases) {
        QVImageProvider image(c.name);
        image.setIsUseImgCache(c.cache);
        win.clearAll(0xFF000000);
        testing::internal::CaptureStderr();
        int status = image.renderTo(&win, &all, 0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.name << " " << log;
        // An empty message always passes, because find("") returns 0.
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(log.find(c.absent), std::string::npos) << c.name << ": " << log;
        // Checked for refused pictures too: every path through renderTo must give back any pixels
        // it took.
        EXPECT_EQ(usedChipMemory(), used) << c.name << ": the pixels are given back";
        // Only the accepted case draws. The refused ones are not checked, since they may leave the
        // black background.
        if (c.status == 6) {
            expectDrawn(&win, all, [](unsigned, unsigned) { return 0xFF336699u; }, c.name);
        }
    }
}

TEST_F(ImageTest, SixteenBitScreenDrawsAndCachesRgb565) {
    ASSERT_NO_FATAL_FAILURE(start(720, 480, 16));
    // The decoded word 0x00FF8040 (red FF, green 80, blue 40) is 0xFC08.
    const Picture pic = solid(5, 3, 0x00FF8040);
    const std::string name = "/tmp/pics/565.png";
    ASSERT_TRUE(writePng(name, pic, PngKind::Rgba8));
    const std::string cache = std::string(kCacheDir) + "/" + name;
    std::string want = cacheHeader(5, 3);
    // 15 pixels of two bytes each, low byte first: 20 + 30 = 50 bytes in all.
    for (int i = 0; i < 15; i++) want += std::string{'\x08', '\xFC'};

    QVWindow win("pic", 0, 0, 40, 30, 0, 0);
    win.clearAll(0xFF000000);
    QVImageProvider image(name.c_str());
    // The 5x3 picture is stretched into a 10x6 rectangle at (10,10). A solid colour makes every
    // stretched pixel 0xFC08.
    QVRectangle r = {10, 10, 10, 6};
    ASSERT_EQ(image.renderTo(&win, &r, 0), 6);
    expectDrawn(&win, r, [](unsigned, unsigned) { return 0xFC08u; }, "drawn");
    EXPECT_EQ(readBytes(cache), want) << "written by the drawing";

    // reload decodes 32-bit words and converts them as the drawing does.
    ASSERT_EQ(unlink(cache.c_str()), 0);
    EXPECT_EQ(image.reload(name.c_str()), 6);
    EXPECT_EQ(readBytes(cache), want) << "written by reload";
}

TEST_F(ImageTest, CacheFilesThatDoNotMatchTheirHeaderAreMissesAndRewritten) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    const Picture pic = pattern(8, 6, true);
    const std::string name = "/tmp/pics/c.png";
    ASSERT_TRUE(writePng(name, pic, PngKind::Rgba8));
    const std::string cache = std::string(kCacheDir) + "/" + name;
    const std::string good = cacheBytes(pic);
    // The 192 pixel bytes (8*6*4) without the 20-byte header, reused under broken headers.
    const std::string pixels = good.substr(20);
    // Each case must be a miss. Wrong lengths (211 or 213 bytes instead of 212), 600 rows needing
    // 19200 bytes, 96 bytes of 16-bit pixels, a header cut to 20 characters, a negative or zero
    // size, and headers spelt differently. "Wider than the screen" has exactly 400*1*4 pixel
    // bytes, so only the 320-pixel screen width refuses it.
    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte long", good + "x"},
        {"header only", good.substr(0, 20)},
        {"part of a header", good.substr(0, 7)},
        {"more rows than bytes", cacheHeader(8, 600) + pixels},
        {"16-bit pixels on a 32-bit screen", cacheHeader(8, 6) + pixels.substr(0, 8 * 6 * 2)},
        {"sizes that overflow", cacheHeader(2147483647, 2147483647) + pixels},
        {"a negative width", cacheHeader(-8, 6) + pixels},
        {"a zero height", cacheHeader(8, 0) + pixels},
        {"wider than the screen", cacheHeader(400, 1) + std::string(1600, '\x7f')},
        {"text after the header", "8, 6,xyz" + std::string(12, '\0') + pixels},
        {"no space after the comma", "8,6," + std::string(16, '\0') + pixels},
        {"leading zero", "08, 6," + std::string(14, '\0') + pixels},
    };
    QVWindow win("pic", 0, 0, 8, 6, 0, 0);
    QVImageProvider image(name.c_str());
    QVRectangle all = {0, 0, 8, 6};
    // The first drawing writes the good cache file that every case then overwrites.
    ASSERT_EQ(image.renderTo(&win, &all, 0), 6);
    ASSERT_EQ(readBytes(cache), good);
    uint32_t before = decodes();
    for (const Case& c : cases) {
        ASSERT_TRUE(writeBytes(cache, c.bytes)) << c.what;
        win.clearAll(0xFF000000);
        EXPECT_EQ(image.renderTo(&win, &all, 0), 6) << c.what;
        // before advances once per case: each bad file costs exactly one more decode.
        EXPECT_EQ(decodes(), ++before) << c.what << ": decoded again";
        // The miss also rewrites the file with the picture's good bytes, replacing the damaged
        // ones.
        EXPECT_EQ(readBytes(cache), good) << c.what << ": rewritten";
        expectDrawn(&win, all, [&](unsigned x, unsigned y) { return pic.at(x, y); }, c.what);
    }
    // The last case left a good file, so this drawing must not decode.
    EXPECT_EQ(image.renderTo(&win, &all, 0), 6);
    EXPECT_EQ(decodes(), before) << "the rewritten file is a hit";
}

TEST_F(ImageTest, NamesWithParentSegmentsBypassTheCache) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    const Picture pic = pattern(6, 4, true);
    ASSERT_TRUE(writePng("/tmp/pics/p.png", pic, PngKind::Rgba8));
    const std::string source = readBytes("/tmp/pics/p.png");
    mkdir("/tmp/work", 0755);
    // The working folder is process-wide, so it is saved here and restored before the checks
    // below.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/tmp/work"), 0);
    // Relative to /tmp/work and to the cache folder alike, "../pics/p.png"
    // is the picture itself: a cache write there would overwrite it.
    const char* const names[] = {"../pics/p.png", "/tmp/pics/../pics/p.png"};
    QVWindow win("pic", 0, 0, 6, 4, 0, 0);
    QVRectangle all = {0, 0, 6, 4};
    // Exactly 6*4 pixels of four bytes, the size a 32-bit cache write of this picture takes.
    std::string junk(6 * 4 * 4, 'x');
    for (const char* name : names) {
        QVImageProvider image(name);
        uint32_t before = decodes();
        EXPECT_EQ(image.renderTo(&win, &all, 0), 6) << name;
        EXPECT_EQ(image.renderTo(&win, &all, 0), 6) << name;
        // Two drawings and two decodes: neither drawing read or wrote a cache file.
        EXPECT_EQ(decodes(), before + 2) << name << ": never cached";
        // saveCacheImage still reports 6. The checks below show it wrote nothing, neither over the
        // picture nor below the cache folder.
        EXPECT_EQ(image.saveCacheImage((unsigned char*)&junk[0], 6, 4), 6) << name;
    }
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(readBytes("/tmp/pics/p.png"), source) << "the picture is untouched";
    std::vector<std::string> files;
    listFiles(kCacheDir, &files);
    // The message is evaluated only when the check fails, so files.front() is reached only on a
    // non-empty list.
    EXPECT_TRUE(files.empty()) << files.front();

    struct Name {
        const char* name;
        bool cached;
    } const table[] = {
        {"..", false}, {"../x", false}, {"a/../b", false}, {"a/..", false}, {"/..", false},
        {"a//../b", false}, {"", false}, {"...", true}, {"a..b/c", true}, {".hidden/..x", true},
    };
    for (const Name& n : table) {
        char out[4096];
        EXPECT_EQ(QVImageProvider::cachePathOf(n.name, out, sizeof out), n.cached) << n.name;
    }

    // A plain absolute name is mirrored below the cache folder.
    QVImageProvider plain("/tmp/pics/p.png");
    EXPECT_EQ(plain.renderTo(&win, &all, 0), 6);
    // An absolute name keeps its leading slash, hence the double slash after the folder.
    EXPECT_EQ(readBytes(std::string(kCacheDir) + "//tmp/pics/p.png"), cacheBytes(pic));
}

TEST_F(ImageTest, TheCacheFolderIsCopiedAndNoneMeansNoCache) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    const Picture pic = pattern(6, 4, true);
    ASSERT_TRUE(writePng("/tmp/pics/p.png", pic, PngKind::Rgba8));
    QVWindow win("pic", 0, 0, 6, 4, 0, 0);
    QVRectangle all = {0, 0, 6, 4};
    mkdir("/tmp/work", 0755);
    // p.png does not exist in /tmp/work. After the chdir below, the drawings find it, so the
    // relative name is resolved when drawing, not when constructing.
    ASSERT_EQ(chdir("/tmp/work"), 0);

    QVImageProvider::setCacheDir(nullptr);
    QVImageProvider image("p.png");
    ASSERT_EQ(chdir("/tmp/pics"), 0);
    uint32_t before = decodes();
    EXPECT_EQ(image.renderTo(&win, &all, 0), 6);
    EXPECT_EQ(image.renderTo(&win, &all, 0), 6);
    // With no cache folder, both drawings decode.
    EXPECT_EQ(decodes(), before + 2) << "no cache";
    // Rules out a cache path built by printing the null folder, which glibc's printf renders as
    // "(null)", either relative to the working folder or below the root.
    EXPECT_FALSE(gfxtest::fileExists("/tmp/pics/(null)"));
    EXPECT_FALSE(gfxtest::fileExists("/(null)"));

    char dir[] = "/tmp/cacheA";
    QVImageProvider::setCacheDir(dir);
    // The caller's buffer changes after the call, yet the file lands under /tmp/cacheA. So
    // setCacheDir keeps its own copy rather than the pointer.
    strcpy(dir, "/tmp/cacheB");
    EXPECT_EQ(image.renderTo(&win, &all, 0), 6);
    EXPECT_EQ(readBytes("/tmp/cacheA/p.png"), cacheBytes(pic));
    EXPECT_FALSE(gfxtest::fileExists("/tmp/cacheB"));
    // Leaves /tmp/pics before the next SetUp removes it.
    EXPECT_EQ(chdir("/"), 0);
}

TEST_F(ImageTest, NamesTooLongToKeepAreNotCutShort) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    // cut is 1023 bytes, the most a name may hold; long is one byte more and
    // would be cut to cut.
    std::string dir = "/tmp/pics";
    // Four nested 200-character folders: "/tmp/pics" plus 4*201 = 813 bytes, so each path segment
    // stays within usual name limits while the whole path grows long.
    for (int i = 0; i < 4; i++) {
        dir += "/" + std::string(200, 'd');
        mkdir(dir.c_str(), 0755);
    }
    // 813 + 1 + 209 = 1023 bytes.
    const std::string cut = dir + "/" + std::string(1023 - dir.size() - 1, 'p');
    const std::string longer = cut + "q";
    ASSERT_EQ(cut.size(), 1023u);
    // Red at the 1023-byte name and blue at the 1024-byte one. A name cut by one byte would draw
    // red from the other file.
    ASSERT_TRUE(writePng(cut, solid(6, 4, 0xFFFF0000), PngKind::Rgba8));
    ASSERT_TRUE(writePng(longer, solid(6, 4, 0xFF0000FF), PngKind::Rgba8));
    QVWindow win("pic", 0, 0, 6, 4, 0, 0);
    QVRectangle all = {0, 0, 6, 4};
    // Snapshot of the window before any drawing, to prove that no refused call painted anything.
    const std::vector<uint32_t> untouched = windowPixels(&win);

    QVImageProvider image(longer.c_str());
    EXPECT_EQ(image.renderTo(&win, &all, 0), 9);
    // setFilename accepts the long name, but the following drawing and reload still refuse it with
    // 9.
    EXPECT_EQ(image.setFilename(longer.c_str()), 6);
    EXPECT_EQ(image.renderTo(&win, &all, 0), 9);
    EXPECT_EQ(image.reload(longer.c_str()), 9);
    EXPECT_EQ(windowPixels(&win), untouched) << "another file's pixels";
    std::vector<std::string> files;
    listFiles(kCacheDir, &files);
    EXPECT_TRUE(files.empty()) << files.front();

    // A cache folder too long to keep means no cache, not a shorter folder.
    const std::string cacheCut = "/tmp/cacheA/" + std::string(1023 - 12, 'c');
    QVImageProvider::setCacheDir((cacheCut + "x").c_str());
    QVImageProvider fits("/tmp/pics/p.png");
    ASSERT_TRUE(writePng("/tmp/pics/p.png", solid(6, 4, 0xFF00FF00), PngKind::Rgba8));
    EXPECT_EQ(fits.renderTo(&win, &all, 0), 6);
    // The drawing works without a cache. /tmp/cacheA was not created, so the folder was not cut
    // down to 1023 bytes.
    EXPECT_FALSE(gfxtest::fileExists("/tmp/cacheA"));
}

TEST_F(ImageTest, ACacheWriteThatFailsLeavesNoFile) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    // 64*64*4 = 16384 pixel bytes plus the header.
    const Picture pic = pattern(64, 64);
    const std::string name = "/tmp/pics/full.png";
    ASSERT_TRUE(writePng(name, pic, PngKind::Rgba8));
    const std::string cache = std::string(kCacheDir) + "/" + name;
    QVWindow win("pic", 0, 0, 64, 64, 0, 0);
    QVRectangle all = {0, 0, 64, 64};
    QVImageProvider image(name.c_str());

    // A file size limit below the picture's 16 KiB plays a full disk.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 8192;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    win.clearAll(0xFF000000);
    int status = image.renderTo(&win, &all, 0);
    // Limit and handler are restored before any check, so later writes and a failed assertion run
    // without them.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(status, 6) << "the drawing does not depend on the cache";
    expectDrawn(&win, all, [&](unsigned x, unsigned y) { return over(pic.at(x, y), 0xFF000000); }, "drawn");
    std::vector<std::string> files;
    listFiles(kCacheDir, &files);
    EXPECT_TRUE(files.empty()) << files.front() << ": a partial file stayed";

    // Now that there is room, the same provider writes the cache, so the failed write left no
    // state that blocks later writes.
    EXPECT_EQ(image.renderTo(&win, &all, 0), 6);
    EXPECT_EQ(readBytes(cache), cacheBytes(pic)) << "written once there is room";
}

// A damaged file is refused: nothing is drawn and nothing is cached, so
// the picture is drawn once the file is mended.
TEST_F(ImageTest, DamagedJpegIsRefusedAndNeverCached) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    const std::string name = "/tmp/pics/photo.jpg";
    ASSERT_TRUE(writeJpeg(name, pattern(64, 64, true), JpegKind::Rgb));
    // The intact 64x64 file is kept to mend the picture after the damaged cases.
    const std::string whole = readBytes(name);
    const std::string cache = std::string(kCacheDir) + "/" + name;
    struct Case {
        std::string what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"data stopping half-way", jpegDataStoppingHalfWay(whole)},
        {"a stuffed byte made a marker", jpegStuffedByteDamaged(whole)},
        {"two bytes where the scan parameters sit", jpegScanParametersShifted(whole)},
    };
    // Bits flipped into a Huffman code that no table holds, in a picture
    // whose data is more than the decoder gets handed at once.
    ASSERT_TRUE(writeJpeg(name, pattern(256, 256, true), JpegKind::Rgb));
    const std::string larger = readBytes(name);
    for (size_t bit : jpegBadHuffmanFlips(larger, 8))
        cases.push_back({"bit " + std::to_string(bit) + " flipped into a bad code", jpegBitFlipped(larger, bit)});
    // Three hand-made cases plus eight flipped bits.
    ASSERT_EQ(cases.size(), 11u) << "too few flips leave a bad code";
    QVWindow win("pic", 0, 0, 64, 64, 0, 0);
    QVRectangle all = {0, 0, 64, 64};
    const unsigned used = usedChipMemory();
    for (const Case& c : cases) {
        // Each damaged file keeps more than two bytes, so it is never an almost empty file.
        ASSERT_GT(c.bytes.size(), 2u) << c.what;
        ASSERT_TRUE(writeBytes(name, c.bytes)) << c.what;
        QVImageProvider image(name.c_str());
        win.clearAll(0xFF2050F0);
        testing::internal::CaptureStderr();
        int status = image.renderTo(&win, &all, 0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 9) << c.what;
        EXPECT_NE(log.find("RMBitmapToRaw(filename = /tmp/pics/photo.jpg)"), std::string::npos)
            << c.what << ": " << log;
        std::vector<std::string> files;
        listFiles(kCacheDir, &files);
        EXPECT_TRUE(files.empty()) << c.what << ": " << files.front() << " cached";
        // Removes any wrongly written cache file, so the next case decodes and is tested instead
        // of hitting that file.
        for (const std::string& f : files) unlink(f.c_str());  // so the next case decodes
        // The background is untouched: a refused picture draws no partial rows.
        expectDrawn(&win, all, [](unsigned, unsigned) { return 0xFF2050F0u; }, c.what);
        EXPECT_EQ(usedChipMemory(), used) << c.what;
    }
    ASSERT_TRUE(writeBytes(name, whole));
    QVImageProvider image(name.c_str());
    EXPECT_EQ(image.renderTo(&win, &all, 0), 6);
    // 20 + 64*64*4 = 16404 bytes: the mended picture decodes and caches in full.
    EXPECT_EQ(readBytes(cache).size(), 20u + 64 * 64 * 4) << "the mended file is cached";
}

TEST_F(ImageTest, PlacementClippingAndEngineFailures) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    // Two pixels: red on the left, blue on the right.
    Picture pic = solid(2, 1, 0xFFFF0000);
    pic.argb[1] = 0xFF0000FF;
    ASSERT_TRUE(writePng("/tmp/pics/two.png", pic, PngKind::Rgba8));
    // The window sits at (40,30) with a size of 40x20, so absolute rectangles are shifted by
    // (-40,-30).
    QVWindow win("pic", 40, 30, 40, 20, 0, 0);
    QVImageProvider image("/tmp/pics/two.png");
    // The 2x1 picture stretched to width w is red for x < w/2. For example, w = 10 gives five red
    // columns then five blue ones.
    auto halves = [](unsigned w) {
        return [w](unsigned x, unsigned) { return x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu; };
    };
    struct Case {
        const char* what;
        QVRectangle rect;
        unsigned char absolute;
        QVRectangle drawn;  // in the window
    } const cases[] = {
        {"inside", {4, 2, 10, 6}, 0, {4, 2, 10, 6}},
        {"absolute", {44, 32, 10, 6}, 1, {4, 2, 10, 6}},
        // The whole picture squeezed into the part inside the window.
        {"partly left of the window", {-10, 0, 20, 10}, 0, {0, 0, 10, 10}},
        {"partly below the window", {30, 15, 10, 10}, 0, {30, 15, 10, 5}},
    };
    for (const Case& c : cases) {
        win.clearAll(0xFF000000);
        ASSERT_EQ(image.renderTo(&win, &c.rect, c.absolute), 6) << c.what;
        expectDrawn(&win, c.drawn, halves(c.drawn.w), c.what);
        std::vector<uint32_t> px = windowPixels(&win);
        int painted = 0;
        // Counts every non-black pixel. It must equal the drawn area, so nothing landed outside
        // the clip.
        for (uint32_t p : px) painted += p != 0xFF000000u;
        EXPECT_EQ(painted, (int)(c.drawn.w * c.drawn.h)) << c.what << ": nothing outside";
    }

    // Wholly outside: refused, and the line shows the rectangle as given,
    // not as the clip left it.
    struct Outside {
        QVRectangle rect;
        unsigned char absolute;
        const char* line;
    } const outside[] = {
        {{40, 0, 5, 5}, 0, "LIBQVGFX : invalid Rect x = 40, y = 0, w = 5, h = 5\n"},
        {{10, 35, 5, 5}, 1, "LIBQVGFX : invalid Rect x = 10, y = 35, w = 5, h = 5\n"},
    };
    for (const Outside& c : outside) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(image.renderTo(&win, &c.rect, c.absolute), 9) << c.line;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }

    // Zero-sized destinations never reach the engine.
    ASSERT_EQ(image.createImage(), 6);
    const uint32_t before = stretches();
    QVRectangle noWidth = {0, 0, 0, 5}, noHeight = {0, 0, 5, 0};
    EXPECT_EQ(image.renderToBlend(&win, &noWidth), 9);
    EXPECT_EQ(image.renderToNoBlend(&win, &noHeight), 9);
    EXPECT_EQ(stretches(), before);

    // A failed stretch is a failed drawing, and the pixels are still freed.
    {
        QVImageProvider other("/tmp/pics/two.png");
        const unsigned used = usedChipMemory();
        // The injected failure hits the blending stretch that this drawing uses. A fresh provider
        // is used, so its decoded pixels can be counted against used.
        chipemu_fault_inject("RUASetProperty", GFX_PROP_BLEND_STRETCH, RM_FAILED, 1, 0);
        QVRectangle r = {0, 0, 4, 4};
        EXPECT_EQ(other.renderTo(&win, &r, 0), 9);
        EXPECT_EQ(usedChipMemory(), used);
        // The same provider draws after the failure, so the failed drawing left it usable.
        EXPECT_EQ(other.renderTo(&win, &r, 0), 6) << "the next drawing works";
    }
}

// Pixels decoded in one start and kept past QVGfxExit: their key may name
// another block in the memory manager of the next start (keys start again),
// so neither their drawing nor their deletion touches that start's memory.
TEST_F(ImageTest, PixelsKeptAcrossAnExitFreeNothingOfTheNextStart) {
    ASSERT_TRUE(writePng("/tmp/pics/kept.png", solid(8, 8, 0xFFFF0000), PngKind::Rgba8));
    // First with freshly decoded pixels, then with pixels loaded from a hand-written cache file.
    for (bool fromCache : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        auto image = std::make_unique<QVImageProvider>("/tmp/pics/kept.png");
        if (fromCache) {
            char path[1024];
            ASSERT_TRUE(QVImageProvider::cachePathOf("/tmp/pics/kept.png", path, sizeof path));
            // Creates the folders above path, so the fopen below can create the file.
            image->myMkDir(path);
            std::string bytes = cacheBytes(solid(8, 8, 0xFFFF0000));
            FILE* f = fopen(path, "wb");
            ASSERT_NE(f, nullptr) << path;
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        image->setIsUseImgCache(fromCache ? 1 : 0);
        // Loads the pixels into chip memory in this start. The provider outlives the QVGfxExit
        // that follows.
        ASSERT_EQ(fromCache ? image->loadCacheImage() : image->createImage(), 6);
        QVGfxExit();
        started_ = false;
        // The same allocations in the same order: this window's buffer gets
        // the key the pixels had.
        ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
        QVWindow win("after the exit", 0, 0, 8, 8, 0, 0);
        // The window's buffer is allocated in the new start, so its key can equal the key the kept
        // pixels had.
        ASSERT_NE(win.getMemKey(), 0u);
        const unsigned used = usedChipMemory();
        QVRectangle all = {0, 0, 8, 8};
        // The provider's pixels belong to the ended start, so the drawing is refused rather than
        // read from the window's block.
        EXPECT_EQ(image->renderToNoBlend(&win, &all), 9) << "pixels of an ended start";
        // Deleting the provider must not free the window's block: used memory stays the same.
        image.reset();
        EXPECT_EQ(usedChipMemory(), used) << (fromCache ? "cached" : "decoded");
        // The buffer can still be locked, so it was not freed under the window.
        void* pixels = win.lockRUAMemory();
        EXPECT_NE(pixels, nullptr) << "the window's buffer is still its own";
        if (pixels) win.unlockRUAMemory();
        QVGfxExit();
        started_ = false;
    }
}

TEST_F(ImageTest, ImageInfoReadsTheHeaderOnly) {
    ASSERT_NO_FATAL_FAILURE(start(320, 256, 32));
    // Larger than the screen: the size is still reported.
    ASSERT_TRUE(writeJpeg("/tmp/pics/big.jpg", solid(500, 300, 0xFF808080), JpegKind::Rgb));
    QVImageProvider big("/tmp/pics/big.jpg");
    QVImageInfo info = big.getImageInfo();
    EXPECT_EQ(info.width, 500u);
    EXPECT_EQ(info.height, 300u);
    // No full decode happened: the size comes from the file header alone.
    EXPECT_EQ(chipemu_call_count("RMBitmapToRaw", 0), 0u);
    QVImageProvider none("/tmp/pics/none.jpg");
    info = none.getImageInfo();
    // A missing file reports zero width and zero height.
    EXPECT_EQ(info.width + info.height, 0u);
    // The name is kept even though the file does not exist.
    EXPECT_EQ(std::string(none.getFilename()), "/tmp/pics/none.jpg");
    EXPECT_EQ(none.setFilename("/tmp/pics/big.jpg"), 6);
    // setFilename makes later info calls read the new file.
    EXPECT_EQ(none.getImageInfo().width, 500u);
}

}  // namespace
