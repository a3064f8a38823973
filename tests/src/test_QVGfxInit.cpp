// Start-up and shut-down of the display owner: the marker file, the pool size
// from the configuration, refusals that take themselves down, the semaphore,
// the resolution change and the library-global helpers.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "QVDrawAPI.h"
#include "QVGfx.h"
#include "QVGfxObject.h"
#include "QVMemManager.h"
#include "chipemu_test.h"
#include "gfx_test_util.h"
#include "race_replay.h"
#include "syscall_denial.h"

namespace {

const char* const MARKER = "/tmp/QVGfxInit";
const char* const CONF = "/TUVO/etc/qvgfx.conf";

bool semaphoreExists()
{
    return semget(123, 1, 0) != -1;
}

// Every trace of a start must be gone after a refused start or an exit.
void expectTakenDown()
{
    EXPECT_EQ(QVgetGfxObject(), nullptr);
    EXPECT_EQ(QVgetMemManager(), nullptr);
    EXPECT_EQ(QVgetFontMutex(), nullptr);
    EXPECT_EQ(QVgetRenderMutex(), nullptr);
    EXPECT_FALSE(gfxtest::fileExists(MARKER));
    EXPECT_FALSE(semaphoreExists());
}

class GfxInitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink(CONF);
        unlink(MARKER);
    }
    void TearDown() override
    {
        chipemu_fault_clear();
        QVunlockResolution();
        if (QVgetGfxObject()) {
            gfxtest::writeFile(MARKER, "");
            QVGfxExit();
        }
    }
};

TEST_F(GfxInitTest, StartsOnceAndExitTakesEverythingDown)
{
    ASSERT_EQ(QVGfxInit0(), 6);
    QVGfxObject* gfx = QVgetGfxObject();
    ASSERT_NE(gfx, nullptr);
    EXPECT_TRUE(gfxtest::fileExists(MARKER));
    EXPECT_TRUE(semaphoreExists());
    EXPECT_EQ(semctl(semget(123, 1, 0), 0, GETVAL), 1);
    EXPECT_NE(QVgetFontMutex(), nullptr);
    EXPECT_NE(QVgetRenderMutex(), nullptr);
    EXPECT_EQ(BYTES_PER_PIXEL, 4);
    unsigned int w = 0, h = 0;
    QVgetScreenSize(&w, &h);
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 540u);
    EXPECT_NE(gfx->getOsdAddr(0), 0u);
    EXPECT_NE(gfx->getGfx(), 0u);
    EXPECT_EQ(gfx->getOsdProfile()->ColorFormat, 5u);
    ASSERT_NE(QVgetMemManager(), nullptr);
    EXPECT_EQ(QVgetMemManager()->getAreaSize(), 0xD00000u);
    EXPECT_TRUE(gfxtest::fileExists("/DATA/qvgfxImg"));
    char conf[1024] = "";
    QVgetConfFile(conf);
    EXPECT_STREQ(conf, CONF);

    // A second start changes nothing and does not touch the platform.
    chipemu_fault_clear();
    EXPECT_EQ(QVGfxInit1(), 6);
    EXPECT_EQ(QVgetGfxObject(), gfx);
    EXPECT_EQ(BYTES_PER_PIXEL, 4);
    EXPECT_EQ(chipemu_call_count("RUACreateInstance", 0), 0u);

    testing::internal::CaptureStderr();
    QVGfxExit();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : GFXExit start"), std::string::npos);
    EXPECT_NE(log.find("LIBQVGFX : GFXExit end"), std::string::npos);
    expectTakenDown();

    // And it starts again in the same process.
    ASSERT_EQ(QVGfxInit0(), 6);
    EXPECT_TRUE(semaphoreExists());
}

// Runs body in a child process, whose exit status it gives (0: as
// expected): for what ends a process when it goes wrong, or changes it for
// good.
void expectInChild(const std::function<int()>& body)
{
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// Handles destroyed after QVGfxExit, the order many programs use: QVGfxExit
// took their objects away (the window manager's window among them), so every
// call refuses the handles and their destroy calls free only the handles.
// In a child process: a use of what QVGfxExit deleted ends it.
TEST_F(GfxInitTest, HandlesDestroyedAfterExitFreeOnlyThemselves)
{
    expectInChild([] {
        QVAPIDrawData *held = nullptr, *loose = nullptr;
        QVAPIFont* font = nullptr;
        QVAPIImage* image = nullptr;
        if (QVGfxInit0() != 6)
            return 1;
        if (QVAPIcreateDrawData(&held, 10, 10, 64, 64, 1) != 6 || QVAPIcreateDrawData(&loose, 100, 10, 64, 64, 0) != 6 ||
            QVAPIcreateFont("belomi_gothic", 0, 0, 16, &font) != 6 || QVAPIcreateImage("/DATA/none.png", &image) != 6)
            return 2;
        QVAPIsetVisible(held, 1);
        QVAPIupdateOsd(held);
        QVGfxExit();
        if (QVAPIfillRectangle(held, 0, 0, 8, 8, 0xFFFFFFFF) != 9 || QVAPIdrawOnOsd(loose) != 9 ||
            QVAPIgetStringWidth(font, "A") != 0)
            return 3;
        QVAPIdestroyDrawData(held);
        QVAPIdestroyDrawData(loose);
        if (QVAPIdestroyFont(font) != 6 || QVAPIdestroyImage(image) != 6)
            return 4;
        return 0;
    });
}

// Another thread destroys its handles while QVGfxExit takes their objects
// away, replayed at the take of the graphics semaphore with which QVGfxExit
// frees the first window (take 1 raises the owner generation): each window
// is deleted once, by one of the two. In a child process: a window deleted
// twice ends it.
TEST_F(GfxInitTest, HandlesDestroyedWhileExitTakesTheirObjectsAway)
{
    expectInChild([] {
        QVAPIDrawData *a = nullptr, *b = nullptr;
        if (QVGfxInit0() != 6 || QVAPIcreateDrawData(&a, 0, 0, 64, 64, 0) != 6 ||
            QVAPIcreateDrawData(&b, 100, 0, 64, 64, 0) != 6)
            return 1;
        bool fired = racetest::replay(QVsetSemTakeHook, 2, [] { QVGfxExit(); }, [&] {
            QVAPIdestroyDrawData(a);
            QVAPIdestroyDrawData(b);
        });
        return fired ? 0 : 2;
    });
}

// A stop when no thread can be started any more (the owner's user at its
// limit of tasks): QVGfxExit stops all the same, and nothing is thrown out
// of the library. In a child process, which the denial stays with.
TEST_F(GfxInitTest, ExitStopsWhenNoThreadCanBeStarted)
{
    expectInChild([] {
        if (QVGfxInit0() != 6)
            return 1;
        if (!denyNewTasks())
            return 2;
        try {
            QVGfxExit();
        } catch (...) {
            return 4;
        }
        return QVgetGfxObject() == nullptr && !gfxtest::fileExists(MARKER) ? 0 : 3;
    });
}

TEST_F(GfxInitTest, StaleMarkerIsReportedAndTheStartGoesOn)
{
    gfxtest::writeFile(MARKER, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVGfxInit0(), 6);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : QVGfxInit server, already inited"), std::string::npos);
    EXPECT_NE(QVgetGfxObject(), nullptr);
}

TEST_F(GfxInitTest, ExitWithoutMarkerDoesNothing)
{
    ASSERT_EQ(QVGfxInit0(), 6);
    unlink(MARKER);
    testing::internal::CaptureStderr();
    QVGfxExit();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : GFXExit already exit"), std::string::npos);
    EXPECT_EQ(log.find("GFXExit start"), std::string::npos);
    EXPECT_NE(QVgetGfxObject(), nullptr);
    EXPECT_TRUE(semaphoreExists());
}

struct PoolCase {
    const char* name;
    const char* conf; // NULL: no file
    int status;
    unsigned int area;
    const char* line; // the whole line about the value: a refusal, or the size it was raised or lowered to
};

class GfxInitPoolTest : public GfxInitTest, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(GfxInitPoolTest, ServerMemorySizeSetsThePool)
{
    const PoolCase& c = GetParam();
    if (c.conf)
        gfxtest::writeFile(CONF, c.conf);
    testing::internal::CaptureStderr();
    int status = QVGfxInit0();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, c.status) << log;
    if (c.line) {
        EXPECT_NE(log.find(std::string("] ") + c.line + "\n"), std::string::npos) << log;
    }
    if (status == 6) {
        ASSERT_NE(QVgetMemManager(), nullptr);
        EXPECT_EQ(QVgetMemManager()->getAreaSize(), c.area);
    } else {
        expectTakenDown();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GfxInitPoolTest,
    ::testing::Values(PoolCase{"NoFile", nullptr, 6, 0xD00000, nullptr},
                      PoolCase{"NoKey", "[Option]\nIMAGE_CACHE_DIR=/DATA/cache\n", 6, 0xD00000, nullptr},
                      PoolCase{"RaisedToMinimum", "[Option]\nSERVER_MEMORY_SIZE=1048576\n", 6, 0xD00000,
                               "LIBQVGFX : SERVER_MEMORY_SIZE=1048576 in [Option] of /TUVO/etc/qvgfx.conf is below "
                               "13631488 bytes: raised to 13631488"},
                      PoolCase{"Kept", "[Option]\nSERVER_MEMORY_SIZE=16777216\n", 6, 0x1000000, nullptr},
                      PoolCase{"LoweredToMaximum", "[option]\nserver_memory_size=33554432\n", 6, 0x1400000,
                               "LIBQVGFX : SERVER_MEMORY_SIZE=33554432 in [Option] of /TUVO/etc/qvgfx.conf is above "
                               "20971520 bytes: lowered to 20971520"},
                      // Read at full width: a value past 32 bits is lowered, never
                      // taken for its remainder (0, 1 or 16 MiB here).
                      PoolCase{"TwoToThe32IsLowered", "[Option]\nSERVER_MEMORY_SIZE=4294967296\n", 6, 0x1400000,
                               "LIBQVGFX : SERVER_MEMORY_SIZE=4294967296 in [Option] of /TUVO/etc/qvgfx.conf is "
                               "above 20971520 bytes: lowered to 20971520"},
                      PoolCase{"PastTwoToThe32IsLowered", "[Option]\nSERVER_MEMORY_SIZE=4294967297\n", 6, 0x1400000,
                               nullptr},
                      PoolCase{"SixteenMiBPastTwoToThe32IsLowered", "[Option]\nSERVER_MEMORY_SIZE=4311744512\n", 6,
                               0x1400000, nullptr},
                      PoolCase{"HugeIsLowered",
                               "[Option]\nSERVER_MEMORY_SIZE=123456789012345678901234567890\n", 6, 0x1400000,
                               "LIBQVGFX : SERVER_MEMORY_SIZE=123456789012345678901234567890 in [Option] of "
                               "/TUVO/etc/qvgfx.conf is above 20971520 bytes: lowered to 20971520"},
                      // A sign is no decimal digit: a negative size reads as 0.
                      PoolCase{"NegativeReadsAsZero", "[Option]\nSERVER_MEMORY_SIZE=-1\n", 9, 0,
                               "LIBQVGFX : failed QVGfxInit, SERVER_MEMORY_SIZE is 0, no chip memory: "
                               "SERVER_MEMORY_SIZE=-1 in [Option] of /TUVO/etc/qvgfx.conf is not a decimal "
                               "number; write the bytes in decimal (13631488 to 20971520)"},
                      // A value that is not a decimal number reads as 0: the line says
                      // what was written and what is accepted.
                      PoolCase{"HexadecimalReadsAsZero", "[Option]\nSERVER_MEMORY_SIZE=0xD00000\n", 9, 0,
                               "LIBQVGFX : failed QVGfxInit, SERVER_MEMORY_SIZE is 0, no chip memory: "
                               "SERVER_MEMORY_SIZE=0xD00000 in [Option] of /TUVO/etc/qvgfx.conf is not a decimal "
                               "number; write the bytes in decimal (13631488 to 20971520)"},
                      PoolCase{"WordReadsAsZero", "[Option]\nSERVER_MEMORY_SIZE=large\n", 9, 0,
                               "LIBQVGFX : failed QVGfxInit, SERVER_MEMORY_SIZE is 0, no chip memory: "
                               "SERVER_MEMORY_SIZE=large in [Option] of /TUVO/etc/qvgfx.conf is not a decimal "
                               "number; write the bytes in decimal (13631488 to 20971520)"},
                      PoolCase{"Zero", "[Option]\nSERVER_MEMORY_SIZE=0\n", 9, 0,
                               "LIBQVGFX : failed QVGfxInit, SERVER_MEMORY_SIZE is 0, no chip memory"}),
    gfxtest::CaseName());

TEST_F(GfxInitTest, ConfigurationKeysAreRead)
{
    gfxtest::writeFile(CONF, "[ImageDirectory]\nDIR_0=/DATA/a\nDIR_2=/DATA/c\n[Font]\nDIRECTORY=/TUVO/fonts\n"
                             "DEFAULT=Box.TTF\n[Option]\nIMAGE_CACHE_DIR=/DATA/cache\n");
    // The default font is found by its name lower-cased in the font directory.
    mkdir("/TUVO/fonts", 0755);
    ASSERT_EQ(symlink("/TUVO/share/fonts/belomi_gothic", "/TUVO/fonts/box.ttf"), 0);
    ASSERT_EQ(QVGfxInit0(), 6);
    EXPECT_STREQ(QVgetImageDirectory(0), "/DATA/a");
    EXPECT_STREQ(QVgetImageDirectory(1), "");
    EXPECT_STREQ(QVgetImageDirectory(2), "/DATA/c");
    EXPECT_STREQ(QVgetFontDirectory(), "/TUVO/fonts");
    EXPECT_STREQ(QVgetImageCacheDir(), "/DATA/cache");
    EXPECT_TRUE(gfxtest::fileExists("/DATA/cache"));
    char defaultFont[64] = "";
    QVgetDefaultFontName(defaultFont, sizeof defaultFont);
    EXPECT_STREQ(defaultFont, "box.ttf");
}

// Out of chip memory, the line naming the pool's setting names the file the
// start read it from: the path given or, with none, libbasis's default file.
TEST_F(GfxInitTest, PoolSettingLineNamesTheConfigurationRead)
{
    // The default file is looked for in the working directory: the private /tmp.
    struct Cwd {
        char saved[4096];
        Cwd() { EXPECT_NE(getcwd(saved, sizeof saved), nullptr); }
        ~Cwd() { EXPECT_EQ(chdir(saved), 0); }
    } cwd;
    ASSERT_EQ(chdir("/tmp"), 0);
    struct {
        const char* path;
        const char* file;
        const char* named;
    } const cases[] = {{CONF, CONF, CONF}, {nullptr, "/tmp/.conf", "./.conf"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.named);
        gfxtest::writeFile(c.file, "[Option]\nSERVER_MEMORY_SIZE=16777216\n");
        char cmd[] = "cmd";
        char* argv[] = {cmd, nullptr};
        ASSERT_EQ(QVGfxInit(1, argv, nullptr, c.path, 960, 540, 32, 0), 6);
        gfxtest::StderrCapture capture;
        EXPECT_EQ(QVmalloc(17 * 1024 * 1024, QV_MEM_SWAPPABLE, "large"), 0u);
        std::string log = capture.text();
        EXPECT_NE(log.find(std::string("raise SERVER_MEMORY_SIZE in section [Option] of ") + c.named +
                           " (the pool has 16777216 bytes, at most 20971520)"),
                  std::string::npos)
            << log;
        QVGfxExit();
        unlink(c.file);
    }
}

// A configuration that exists but cannot be read leaves no pool size: the
// start is refused like a pool of 0.
TEST_F(GfxInitTest, UnreadableConfigurationRefusesTheStart)
{
    gfxtest::writeFile(CONF, "[Option]\nSERVER_MEMORY_SIZE=16777216\n");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(release[1]); // so that the parent's close ends the wait below
        int fd = open(CONF, O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        char c = fcntl(fd, F_SETLKW, &lock) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        if (read(release[0], &c, 1) < 0)
            _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    testing::internal::CaptureStderr();
    int status = QVGfxInit0();
    std::string log = testing::internal::GetCapturedStderr();
    close(release[1]);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    close(release[0]);

    EXPECT_EQ(status, 9);
    EXPECT_NE(log.find("can't read configuration"), std::string::npos) << log;
    expectTakenDown();
    EXPECT_EQ(QVGfxInit0(), 6);
}

// A folder, or anything else that is no regular file, where the
// configuration file should be is no configuration with every default but a
// mistake: libbasis would read it as a missing file. The start is refused
// with a line naming it, as for a file that cannot be read.
TEST_F(GfxInitTest, ConfigurationThatIsNoFileRefusesTheStart)
{
    const char* const folder = "/TUVO/etc/conf.d";
    struct {
        const char* name;
        std::function<int()> make;
        const char* line;
    } const cases[] = {
        {"folder", [] { return mkdir(CONF, 0755); }, "is a folder, not a file"},
        {"link to a folder", [&] { return mkdir(folder, 0755) | symlink(folder, CONF); }, "is a folder, not a file"},
        {"FIFO", [] { return mkfifo(CONF, 0644); }, "is not a regular file"},
    };
    mkdir("/TUVO/etc", 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.make(), 0);
        testing::internal::CaptureStderr();
        int status = QVGfxInit0();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(remove(CONF), 0);
        rmdir(folder);
        EXPECT_EQ(status, 9);
        EXPECT_NE(log.find(std::string("LIBQVGFX : configuration /TUVO/etc/qvgfx.conf ") + c.line + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("LIBQVGFX : failed QVGfxInit, can't read configuration /TUVO/etc/qvgfx.conf\n"),
                  std::string::npos)
            << log;
        if (QVgetGfxObject()) {
            gfxtest::writeFile(MARKER, "");
            QVGfxExit();
        }
        expectTakenDown();
        EXPECT_EQ(QVGfxInit0(), 6);
        QVGfxExit();
    }
}

struct FaultCase {
    const char* name;
    const char* call;
    uint32_t property;
    RMstatus answer;
    int status;
    int skip;          // calls let through first
    const char* shown; // expected on standard output, or NULL
};

class GfxInitFaultTest : public GfxInitTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GfxInitFaultTest, FailedStartTakesItselfDownAndCanBeRetried)
{
    const FaultCase& c = GetParam();
    RUA* rua = nullptr;
    ASSERT_EQ(RUACreateInstance(&rua, 0), RM_DONE);
    uint32_t chipFree = chipemu_memory_free(rua);
    ASSERT_EQ(chipemu_fault_inject(c.call, c.property, c.answer, -1, c.skip), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = QVGfxInit0();
    std::string shown = testing::internal::GetCapturedStdout();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    if (c.shown) {
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }
    EXPECT_NE(log.find("LIBQVGFX : Error GFX Object init"), std::string::npos) << log;
    expectTakenDown();
    EXPECT_EQ(chipemu_memory_free(rua), chipFree); // OSD pixels, memory area
    RUADestroyInstance(rua);

    chipemu_fault_clear();
    ASSERT_EQ(QVGfxInit0(), 6);
    EXPECT_NE(QVgetGfxObject()->getOsdAddr(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GfxInitFaultTest,
    ::testing::Values(FaultCase{"ChipInstance", "RUACreateInstance", 0, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"DisplayChain", "DCCOpen", 0, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"Microcode", "DCCInitChainEx", 0, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"OsdSource", "DCCOpenOSDVideoSource", 0, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"OsdClearLock", "RUALock", 0, RM_FAILED, 9, 0, "failed RUALock "},
                      FaultCase{"OsdClearMap", "RUAMap", 0, RM_FAILED, 9, 0, "failed RUAmap "},
                      // The OSD's pixel address, asked for again after set-up.
                      FaultCase{"OsdAddress", "DCCGetOSDPictureInfo", 0, RM_FAILED, 9, 1, nullptr},
                      // The memory manager's area: nothing for the engine's work areas.
                      FaultCase{"MemoryArea", "RUAMalloc", 0, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"EngineSizes", "RUAExchangeProperty", 4215, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"EngineOpen", "RUASetProperty", 4216, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"ScalerIndex", "RUAExchangeProperty", 6057, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"SurfaceFormat", "RUASetProperty", 4219, RM_FAILED, 9, 0, nullptr},
                      FaultCase{"EngineStaysBusy", "RUASetProperty", 4219, RM_PENDING, 7, 0, nullptr}),
    gfxtest::CaseName());

TEST_F(GfxInitTest, ScreenSmallerThan256IsRefused)
{
    char cmd[] = "cmd";
    char* argv[] = {cmd, nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = QVGfxInit(1, argv, nullptr, CONF, 200, 480, 32, 0);
    testing::internal::GetCapturedStdout();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 9);
    EXPECT_NE(log.find("Image should be 256x256 or bigger and true color mOsdProfile.Width = 200, "
                       "mOsdProfile.Height = 480"),
              std::string::npos)
        << log;
    expectTakenDown();
}

struct ClearCase {
    int (*init)();
    unsigned int width, height;
    int bytes;
    uint32_t format;
    uint32_t colourKeys; // surfaces given the RGB565 colour key
};

class GfxInitClearTest : public GfxInitTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(GfxInitClearTest, OsdStartsCleared)
{
    const ClearCase& c = GetParam();
    // Dirty the chip memory the OSD will take, so that clearing shows.
    {
        RUA* rua = nullptr;
        ASSERT_EQ(RUACreateInstance(&rua, 0), RM_DONE);
        uint32_t size = 8 * 1024 * 1024;
        uint32_t block = RUAMalloc(rua, 0, 57, size);
        ASSERT_NE(block, 0u);
        uint8_t* p = RUAMap(rua, block, size);
        memset(p, 0x5A, size);
        RUAUnMap(rua, p, size);
        RUAFree(rua, block);
        RUADestroyInstance(rua);
    }
    chipemu_fault_clear();
    ASSERT_EQ(c.init(), 6);
    EXPECT_EQ(BYTES_PER_PIXEL, c.bytes);
    EXPECT_EQ(chipemu_call_count("RUASetProperty", 4219), 4u); // the engine's four surfaces
    EXPECT_EQ(chipemu_call_count("RUASetProperty", 4245), c.colourKeys);
    osd_profile* profile = QVgetGfxObject()->getOsdProfile();
    EXPECT_EQ(profile->Width, c.width);
    EXPECT_EQ(profile->Height, c.height);
    EXPECT_EQ(profile->ColorFormat, c.format);

    QVGfxObject* gfx = QVgetGfxObject();
    std::vector<unsigned char> bytes =
        gfxtest::readChip(gfx->getRUA(), gfx->getOsdAddr(0), c.width * c.height * c.bytes);
    ASSERT_EQ(bytes.size(), size_t(c.width * c.height * c.bytes));
    size_t wrong = 0;
    for (size_t i = 0; i < bytes.size(); i += c.bytes) {
        uint32_t pixel = c.bytes == 2 ? uint32_t(bytes[i] | bytes[i + 1] << 8)
                                      : uint32_t(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                                 uint32_t(bytes[i + 3]) << 24);
        if (pixel != (c.bytes == 2 ? 0xF81Fu : 0u))
            wrong++;
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Presets, GfxInitClearTest,
                         ::testing::Values(ClearCase{QVGfxInit0, 960, 540, 4, 5, 0},
                                           ClearCase{QVGfxInit1, 720, 480, 2, 6, 4},
                                           ClearCase{QVGfxInit2, 960, 540, 4, 5, 0},
                                           ClearCase{QVGfxInit3, 720, 480, 4, 5, 0}));

TEST_F(GfxInitTest, ResolutionChange)
{
    ASSERT_EQ(QVGfxInit0(), 6);
    QVMemManager* manager = QVgetMemManager();
    unsigned int key = QVmalloc(4096, QV_MEM_PINNED, "kept");
    ASSERT_NE(key, 0u);

    QVlockResolution();
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVchangeResolution(720, 480, 16), 9);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LIBQVGFX : locked resolution"), std::string::npos);
    QVunlockResolution();

    chipemu_fault_clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVchangeResolution(960, 540, 32), 6);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LIBQVGFX : already change resolution"), std::string::npos);
    EXPECT_EQ(chipemu_call_count("DCCOpenOSDVideoSource", 0), 0u);

    ASSERT_EQ(QVchangeResolution(720, 480, 16), 6);
    EXPECT_EQ(BYTES_PER_PIXEL, 2);
    unsigned int w = 0, h = 0;
    QVgetScreenSize(&w, &h);
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(h, 480u);
    QVGfxObject* gfx = QVgetGfxObject();
    EXPECT_EQ(gfx->getOsdProfile()->ColorFormat, 6u);
    EXPECT_EQ(gfx->getOsdProfile()->Width, 720u);
    EXPECT_NE(gfx->getGfx(), 0u);
    EXPECT_EQ(QVgetMemManager(), manager);
    EXPECT_NE(QVgetRua(key), 0u); // allocations survive the change
    QVputRua(key);
    std::vector<unsigned char> osd = gfxtest::readChip(gfx->getRUA(), gfx->getOsdAddr(0), 720 * 480 * 2);
    ASSERT_EQ(osd.size(), 720u * 480 * 2);
    EXPECT_EQ(osd[0] | osd[1] << 8, 0xF81F);
    EXPECT_EQ(semctl(semget(123, 1, 0), 0, GETVAL), 1); // given back

    // A size the display refuses is reported, and shut-down still works.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVchangeResolution(200, 480, 32), 9);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // A later change to a size it takes brings the display back.
    ASSERT_EQ(QVchangeResolution(960, 540, 32), 6);
    EXPECT_NE(gfx->getOsdAddr(0), 0u);
    EXPECT_NE(gfx->getGfx(), 0u);
    EXPECT_EQ(gfx->getOsdProfile()->ColorFormat, 5u);
    EXPECT_NE(QVgetRua(key), 0u);
    QVputRua(key);
    QVGfxExit();
    expectTakenDown();
}

TEST_F(GfxInitTest, ShowMemPrintsTheMemoryTableAndTheWindows)
{
    ASSERT_EQ(QVGfxInit0(), 6);
    unsigned int key = QVmalloc(4096, QV_MEM_SWAPPABLE, "shown key");
    ASSERT_NE(key, 0u);
    testing::internal::CaptureStdout();
    QVshowMem();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Start Address = "), std::string::npos) << out;
    EXPECT_NE(out.find("shown key"), std::string::npos) << out;
    EXPECT_NE(out.find("gfx cache"), std::string::npos) << out;
    EXPECT_LT(out.find("Real Remain Memory = "), out.find("LIBQVGFX : Windows list start.")) << out;
    QVfree(key);
}

struct LockCase {
    int failures; // -1: every attempt
    RMstatus status;
    int lines;
};

class QVRUALockTest : public GfxInitTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(QVRUALockTest, RetriesThreeTimes)
{
    const LockCase& c = GetParam();
    RUA* rua = nullptr;
    ASSERT_EQ(RUACreateInstance(&rua, 0), RM_DONE);
    uint32_t block = RUAMalloc(rua, 0, 57, 4096);
    ASSERT_NE(block, 0u);
    chipemu_fault_clear();
    if (c.failures)
        chipemu_fault_inject("RUALock", 0, RM_FAILED, c.failures, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVRUALock(rua, block, 4096), c.status);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gfxtest::countOf(log, "Failed RUALock count = "), c.lines) << log;
    for (int i = 0; i < c.lines; i++)
        EXPECT_NE(log.find("Failed RUALock count = " + std::to_string(i)), std::string::npos);
    EXPECT_EQ(chipemu_call_count("RUALock", 0), uint32_t(c.lines + 1));
    chipemu_fault_clear();
    if (c.status == RM_DONE)
        QVRUAUnLock(rua, block, 4096);
    RUAFree(rua, block);
    RUADestroyInstance(rua);
}

INSTANTIATE_TEST_SUITE_P(Failures, QVRUALockTest,
                         ::testing::Values(LockCase{0, RM_DONE, 0}, LockCase{1, RM_DONE, 1}, LockCase{3, RM_DONE, 3},
                                           LockCase{-1, RM_FAILED, 3}));

TEST_F(GfxInitTest, SemaphoreTakeAndGive)
{
    ASSERT_EQ(QVGfxInit0(), 6);
    int id = semget(123, 1, 0);
    ASSERT_NE(id, -1);
    QVgfxSendsSemP();
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
    QVgfxSendsSemV();
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    QVGfxExit();

    // Without a semaphore the failure is logged and the caller goes on, and
    // gives back its hold as ever.
    testing::internal::CaptureStderr();
    QVgfxSendsSemP();
    QVgfxSendsSemV();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error semop() "), std::string::npos);
}

void ignoreSignal(int) {}

// Until the deadline (20 s), whatever comes first; false when it never came.
template <typename Done>
bool spinUntil(Done done)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        if (done())
            return true;
        sched_yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < 20);
    return done();
}

// The signal waits for the thread still (the kernel has not delivered it).
bool signalPending(pid_t tid, int signal)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A signal handled while a take waits ends semop's wait with EINTR, even
// under SA_RESTART: the take waits on until the holder gives it back.
TEST_F(GfxInitTest, SignalDuringATakeKeepsItWaiting)
{
    ASSERT_EQ(QVGfxInit0(), 6);
    int id = semget(123, 1, 0);
    ASSERT_NE(id, -1);
    // Another process's hold, as a client's: this one's own hold lock is free.
    struct sembuf take = {0, -1, 0}, give = {0, 1, 0};
    ASSERT_EQ(semop(id, &take, 1), 0);
    struct sigaction handler = {}, old = {};
    handler.sa_handler = ignoreSignal;
    handler.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &old), 0);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> entered{false};
    std::thread taker([&] {
        tid = (pid_t)syscall(SYS_gettid);
        QVgfxSendsSemP();
        entered = true;
        QVgfxSendsSemV();
    });
    ASSERT_TRUE(spinUntil([&] { return tid != 0 && semctl(id, 0, GETNCNT) == 1; }));
    pthread_kill(taker.native_handle(), SIGUSR1);
    // Once delivered, the wait has ended: the take went on, or it waits at
    // the semaphore again.
    EXPECT_TRUE(spinUntil([&] {
        return !signalPending(tid, SIGUSR1) && (entered || semctl(id, 0, GETNCNT) == 1);
    }));
    EXPECT_FALSE(entered) << "taken while another process holds the semaphore";
    ASSERT_EQ(semop(id, &give, 1), 0);
    taker.join();
    EXPECT_TRUE(entered);
    sigaction(SIGUSR1, &old, nullptr);
    QVGfxExit();
}

TEST_F(GfxInitTest, ValidFilenameSearchesTheImageDirectories)
{
    gfxtest::writeFile(CONF, "[ImageDirectory]\nDIR_0=/DATA/img0\nDIR_1=/DATA/img1\n"
                             "[Option]\nIMAGE_CACHE_DIR=/DATA/cache\n");
    ASSERT_EQ(QVGfxInit0(), 6);
    gfxtest::writeFile("/DATA/here.png", "x");
    gfxtest::writeFile("/DATA/empty.png", "");
    gfxtest::writeFile("/DATA/img1/DATA/empty.png", "x");
    gfxtest::writeFile("/DATA/img1/empty.png", "x");
    gfxtest::writeFile("/DATA/img0/a.png", "x");
    gfxtest::writeFile("/DATA/img1/a.png", "x");
    gfxtest::writeFile("/DATA/cache/DATA/img1/cached.png", "x");

    struct {
        const char* name;
        int result;
        const char* path;
    } const cases[] = {
        {"/DATA/here.png", 0, "/DATA/here.png"},         {"/DATA/empty.png", 0, "/DATA/img1//DATA/empty.png"},
        {"empty.png", 0, "/DATA/img1/empty.png"},        {"a.png", 0, "/DATA/img0/a.png"},
        {"cached.png", 0, "/DATA/img1/cached.png"},      {"nowhere.png", -1, ""},
        {"", -1, ""},
    };
    for (auto const& c : cases) {
        char out[256];
        strcpy(out, "junk");
        EXPECT_EQ(QVgetValidFilename(c.name, out, sizeof out), c.result) << c.name;
        EXPECT_STREQ(out, c.path) << c.name;
    }
    char out[8] = "junk";
    EXPECT_EQ(QVgetValidFilename(nullptr, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(QVgetValidFilename("a.png", nullptr, 8), -1);
    // A path that does not fit is not found: cut short, it could name
    // another file. "/DATA/img0/a.png" takes 17 chars with its end.
    struct {
        int length;
        int result;
        const char* path;
    } const fits[] = {{17, 0, "/DATA/img0/a.png"}, {16, -1, ""}, {8, -1, ""}};
    for (auto const& f : fits) {
        char path[32];
        strcpy(path, "junk");
        EXPECT_EQ(QVgetValidFilename("a.png", path, f.length), f.result) << f.length;
        EXPECT_STREQ(path, f.path) << f.length;
    }
    // The same for a directory and name too long for the path made of them
    // (2049 chars): its first 2049 chars name a file, the whole path none.
    gfxtest::writeFile("/DATA/img0/dd/a.png", "x");
    std::string longName = "dd/";
    while (strlen("/DATA/img0/") + longName.size() + strlen("a.png") < 2049)
        longName += "./";
    longName += "a.pngx";
    ASSERT_EQ(strlen("/DATA/img0/") + longName.size(), 2050u);
    std::string found(4096, 'j');
    EXPECT_EQ(QVgetValidFilename(longName.c_str(), &found[0], (int)found.size()), -1);
    EXPECT_EQ(found[0], '\0');
}

} // namespace
