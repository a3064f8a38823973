// The step table, the picture look-up and the screen's EUC-KR texts: what
// needs no display.
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upgradeview.h"

namespace {

TEST(UpgradeViewSteps, CountAndBarPositionOfEachStep)
{
    struct Row {
        int j, count, x;
    } const rows[] = {
        {0, 0, 197}, {1, 0, 197}, {2, 0, 202}, {3, 1, 207}, {133, 44, 857}, {134, 44, 862}, {135, 44, 862},
        {500, 44, 862},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("step " + std::to_string(r.j));
        EXPECT_EQ(progress_count(r.j), r.count);
        EXPECT_EQ(progress_x(progress_offset(r.j)), r.x);
    }
    EXPECT_EQ(kDoneCount, 45);
    EXPECT_EQ(progress_x(kDoneOffset), 867);
}

// Converts UTF-8 to EUC-KR with the C library's iconv.
std::string eucKr(const char* utf8)
{
    iconv_t cd = iconv_open("EUC-KR", "UTF-8");
    if (cd == (iconv_t)-1) return "iconv_open failed";
    std::string in(utf8), out(4 * in.size() + 4, '\0');
    char* src = &in[0];
    char* dst = &out[0];
    size_t inLeft = in.size(), outLeft = out.size();
    size_t rc = iconv(cd, &src, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == (size_t)-1) return std::string("iconv failed: ") + strerror(errno);
    out.resize(out.size() - outLeft);
    return out;
}

TEST(UpgradeViewTexts, AreTheEucKrBytesOfTheKoreanTexts)
{
    struct Row {
        const char* bytes;
        const char* utf8;
    } const rows[] = {
        {kTextDownloading, "다운로드 중 입니다."},     {kTextDownloaded, "다운로드가 완료 되었습니다."},
        {kTextUpgrading, "업그레이드 중 입니다."},     {kTextUpgraded, "업그레이드가 완료 되었습니다."},
        {kTextUnpacking, "압축을 푸는 중 입니다."},    {kTextUnpacked, "압축 해제가 완료 되었습니다."},
        {kTextOptimising, "최적화 중 입니다."},        {kTextOptimised, "최적화가 완료 되었습니다."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.utf8);
        EXPECT_EQ(std::string(r.bytes), eucKr(r.utf8));
    }
}

// The menu image folders live below a private root, through the program's
// test seam, so that these cases need no isolation.
class GetValidFilename : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/upgradeview-pictures.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        UpgradeViewSeam seam = {nullptr, nullptr, root_.c_str()};
        upgradeview_set_seam(&seam);
        for (const char* d : {"/DATA", "/DATA/new_menu_image", "/DATA/new_menu_image.bak", "/DATA/dft_menu_image"})
            mkdir((root_ + d).c_str(), 0755);
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);
    }
    void TearDown() override
    {
        upgradeview_set_seam(nullptr);
        EXPECT_EQ(chdir(cwd_), 0);
        std::string cmd = "rm -rf '" + root_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void put(const std::string& path, const char* bytes)
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        fputs(bytes, f);
        fclose(f);
    }
    std::string root_;
    char cwd_[4096];
};

TEST_F(GetValidFilename, TakesTheNameItselfThenTheFirstFolderWithANonEmptyFile)
{
    char out[1024];
    // Empty files of the name itself (relative, in the working folder) and
    // in the first folder: both skipped.
    put(root_ + "/pic.jpg", "");
    put(root_ + "/DATA/new_menu_image//pic.jpg", "");
    put(root_ + "/DATA/dft_menu_image//pic.jpg", "x");
    EXPECT_EQ(get_valid_filename("pic.jpg", out, sizeof out), 0);
    // The folders end in "/" and the join adds one more.
    EXPECT_EQ(std::string(out), root_ + "/DATA/dft_menu_image//pic.jpg");

    put(root_ + "/DATA/new_menu_image.bak/pic.jpg", "x");
    EXPECT_EQ(get_valid_filename("pic.jpg", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), root_ + "/DATA/new_menu_image.bak//pic.jpg");

    // The name itself, once it has bytes, comes before every folder.
    put(root_ + "/pic.jpg", "x");
    EXPECT_EQ(get_valid_filename("pic.jpg", out, sizeof out), 0);
    EXPECT_STREQ(out, "pic.jpg");

    // A folder is no picture, and a name found nowhere leaves nothing.
    mkdir((root_ + "/DATA/new_menu_image/dir.jpg").c_str(), 0755);
    memset(out, 'X', sizeof out);
    EXPECT_EQ(get_valid_filename("dir.jpg", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

TEST_F(GetValidFilename, RefusesEmptyNamesAndPathsThatDoNotFit)
{
    const std::string own = root_ + "/pic.jpg";
    put(own, "x");
    char out[1024];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(get_valid_filename("", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    memset(out, 'X', sizeof out);
    EXPECT_EQ(get_valid_filename(nullptr, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(get_valid_filename(own.c_str(), nullptr, 1024), -1);
    EXPECT_EQ(get_valid_filename(own.c_str(), out, 0), -1);

    // Exactly room for the path and its terminator, then one byte less: the
    // shorter buffer would have held a path naming another file.
    std::vector<char> exact(own.size() + 1, 'X');
    EXPECT_EQ(get_valid_filename(own.c_str(), exact.data(), (int)exact.size()), 0);
    EXPECT_EQ(std::string(exact.data()), own);
    std::vector<char> small(own.size() + 8, 'X');
    EXPECT_EQ(get_valid_filename(own.c_str(), small.data(), (int)own.size()), -1);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[own.size()], 'X') << "wrote past the size it was given";
}

}  // namespace
