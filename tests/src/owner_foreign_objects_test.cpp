// Chip memory and the graphics semaphore that another user made before any
// display owner ran are that user's: the owner refuses them with a line that
// names the object, its user and what to do, and never waits on such a
// semaphore. The other user is played by a child that changes its user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "chipemu_test.h"
#include "gfx_test_util.h"

namespace {

const uid_t OTHER = 65534; // nobody

// Runs body in a child as user uid; its exit status (0: as expected), 77
// when the user cannot be changed.
int runAs(uid_t uid, const std::function<int()>& body)
{
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(77);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string chipMemoryPath()
{
    const char* name = getenv(CHIPEMU_SHM_NAME_ENV);
    return std::string("/dev/shm") + (name ? name : "/chipemu");
}

bool gTookTheSemaphore = false;

// Before the start's first take of the graphics semaphore: the take would
// wait for ever on the other user's hold, so it is given a free one.
void sawTake(void*)
{
    gTookTheSemaphore = true;
    struct sembuf give = {0, 1, 0};
    semop(semget(123, 1, 0), &give, 1);
}

class ForeignObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        unlink("/tmp/QVGfxInit");
        unlink(chipMemoryPath().c_str());
        removeSemaphore();
    }
    void TearDown() override
    {
        QVsetSemTakeHook(nullptr, nullptr, 0);
        removeSemaphore();
        if (QVgetGfxObject())
            QVGfxExit();
    }
    static void removeSemaphore()
    {
        int id = semget(123, 1, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
    // The start is refused with the line, and takes itself down so that a
    // start goes on once the object is gone.
    void expectRefusedUntilRemoved(const std::string& line, const std::function<void()>& remove)
    {
        gfxtest::StderrCapture capture;
        const int status = QVGfxInit0();
        const std::string log = capture.text();
        EXPECT_EQ(status, 9);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(QVgetGfxObject(), nullptr);
        EXPECT_FALSE(gfxtest::fileExists("/tmp/QVGfxInit"));
        remove();
        ASSERT_EQ(QVGfxInit0(), 6);
        EXPECT_EQ(QVgetGfxObject()->getGfx(), RUA_GFX_ENGINE_MODULE(0)) << "the refused start kept its engine";
        QVGfxExit();
    }
};

// Made with mode 0666 and taken: root may use it, and would wait for ever.
TEST_F(ForeignObjects, SemaphoreOfAnotherUserIsRefusedWithoutATake)
{
    const int made = runAs(OTHER, [] {
        int id = semget(123, 1, IPC_CREAT | 0666);
        struct sembuf take = {0, -1, 0};
        return id >= 0 && semctl(id, 0, SETVAL, 1) == 0 && semop(id, &take, 1) == 0 ? 0 : 1;
    });
    if (made == 77)
        GTEST_SKIP() << "cannot change user here";
    ASSERT_EQ(made, 0);
    QVsetSemTakeHook(sawTake, nullptr, 1);
    expectRefusedUntilRemoved("LIBQVGFX : failed QVGfxInit, the graphics semaphore (key 123) belongs to another "
                              "user, nobody (uid 65534) (this process runs as root (uid 0)): remove it with "
                              "\"ipcrm -S 123\" as that user or root once none of its processes runs",
                              [] {
                                  EXPECT_FALSE(gTookTheSemaphore) << "the start waited on another user's semaphore";
                                  QVsetSemTakeHook(nullptr, nullptr, 0);
                                  removeSemaphore();
                              });
}

// Made with mode 0600: a display owner of a third user may not even look at
// it; the line still names its user.
TEST_F(ForeignObjects, SemaphoreAnOwnerMayNotOpenIsRefusedNamingItsUser)
{
    const int made = runAs(OTHER, [] { return semget(123, 1, IPC_CREAT | 0600) >= 0 ? 0 : 1; });
    if (made == 77)
        GTEST_SKIP() << "cannot change user here";
    ASSERT_EQ(made, 0);
    // The owner's user makes chip memory of its own.
    const int refused = runAs(OTHER - 1, [] {
        gfxtest::StderrCapture capture;
        const int status = QVGfxInit0();
        const std::string log = capture.text();
        fputs(log.c_str(), stdout);
        return status == 9 && log.find("the graphics semaphore (key 123) belongs to another user, nobody (uid "
                                       "65534) (this process runs as uid 65533)") != std::string::npos
                   ? 0
                   : 1;
    });
    EXPECT_EQ(refused, 0);
}

TEST_F(ForeignObjects, ChipMemoryOfAnotherUserIsRefused)
{
    const int made = runAs(OTHER, [] {
        RUA* rua = nullptr;
        if (RUACreateInstance(&rua, 0) != RM_DONE)
            return 1;
        RUADestroyInstance(rua);
        return 0;
    });
    if (made == 77)
        GTEST_SKIP() << "cannot change user here";
    ASSERT_EQ(made, 0);
    struct stat st;
    ASSERT_EQ(stat(chipMemoryPath().c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, OTHER);
    const std::string name = chipMemoryPath().substr(8);
    expectRefusedUntilRemoved("chip memory " + name + " belongs to another user, nobody (uid 65534) (this process "
                                  "runs as root (uid 0)): refused; remove " + chipMemoryPath() +
                                  " as that user or root once none of its processes runs",
                              [] { unlink(chipMemoryPath().c_str()); });
}

} // namespace
