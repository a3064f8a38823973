// Display owners started at the same instant, and a start that overlaps the
// stop of the owner before it (a service restart beside a manual start). The
// chip has one OSD, so one of them wins; whatever the others do on their way
// out must leave the winner its marker and the graphics semaphore it hands to
// its clients. Each owner is a child process of the test; a client process
// (qvgfxcli_peer) then starts and draws beside the winner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVGfx.h"
#include "chipemu_test.h"
#include "gfx_engine.h"

namespace {

const char* const MARKER = "/tmp/QVGfxInit";

bool markerExists()
{
    struct stat st;
    return stat(MARKER, &st) == 0;
}

// -1 when there is no graphics semaphore.
int semaphoreValue()
{
    int id = semget(123, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Holds the calling process at the first stand-in call of a name: says 'h'
// to the test and goes on once the test answers.
struct Hold {
    const char* call = nullptr;
    int toTest = -1;
    int fromTest = -1;
};
Hold gHold;

void holdAtCall(void*, const char* call)
{
    if (!gHold.call || strcmp(call, gHold.call) != 0)
        return;
    gHold.call = nullptr;
    char c = 'h';
    if (write(gHold.toTest, &c, 1) != 1 || read(gHold.fromTest, &c, 1) != 1)
        _exit(40);
}

// A display owner in a child process. It says 'h' when it reaches a hold,
// then the status of its start as one byte. A started owner waits for 'x',
// stops (holding at exitHold, if one is given) and says 'e'; or for 'r',
// changes its screen to 720x480 (holding at modeHold) and says the status.
class Owner {
public:
    // barrier: a pipe whose end (EOF, once the test closes its write end)
    // releases the start, or NULL.
    Owner(const char* startHold, const char* exitHold, const int* barrier = nullptr, bool quiet = false,
          const char* modeHold = nullptr)
    {
        int up[2], down[2];
        if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            close(up[0]);
            close(down[1]);
            if (quiet)
                freopen("/dev/null", "w", stderr);
            gHold = Hold{startHold, up[1], down[0]};
            chipemu_set_call_hook(holdAtCall, nullptr);
            char c;
            if (barrier && (close(barrier[1]) != 0 || read(barrier[0], &c, 1) != 0))
                _exit(41);
            c = static_cast<char>(QVGfxInit0());
            if (write(up[1], &c, 1) != 1)
                _exit(42);
            if (c != 6)
                _exit(0);
            while (read(down[0], &c, 1) == 1 && c == 'r') {
                gHold = Hold{modeHold, up[1], down[0]};
                c = static_cast<char>(QVchangeResolution(720, 480, 32));
                if (write(up[1], &c, 1) != 1)
                    _exit(45);
            }
            if (c != 'x')
                _exit(43);
            gHold = Hold{exitHold, up[1], down[0]};
            QVGfxExit();
            c = 'e';
            _exit(write(up[1], &c, 1) == 1 ? 0 : 44);
        }
        close(up[1]);
        close(down[0]);
        mFrom = up[0];
        mTo = down[1];
    }
    ~Owner()
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        close(mFrom);
        close(mTo);
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    bool running() const { return mPid > 0; }
    // The next byte the owner says; -1 once it has ended without one.
    int hear()
    {
        unsigned char c;
        return read(mFrom, &c, 1) == 1 ? c : -1;
    }
    bool tell(char c) { return write(mTo, &c, 1) == 1; }
    // Tells a started owner to stop and waits until it has.
    bool stop() { return tell('x') && hear() == 'e' && reap() == 0; }
    // The exit status of the ended child.
    int reap()
    {
        int status = 0;
        pid_t pid = mPid;
        mPid = -1;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t mPid = -1;
    int mFrom = -1;
    int mTo = -1;
};

// A client process starts beside the running owner and draws with its own
// engine: the line it prints for the fill.
std::string clientDraws()
{
    const std::string command =
        std::string(QV_CLIENT_PEER) + " init 960 540 32 fill 0xFF3060A0 exit 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return "no client";
    std::string all, fill;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        all += line;
        if (strncmp(line, "fill ", 5) == 0)
            fill = line;
    }
    pclose(p);
    return fill.empty() ? all : fill;
}

// What the one owner that runs must have: its marker and a semaphore that is
// free (value 1), through which a client starts and draws.
void expectOwnerServes()
{
    EXPECT_TRUE(markerExists()) << MARKER << " of the running owner was removed";
    const int value = semaphoreValue();
    EXPECT_EQ(value, 1) << "the graphics semaphore of the running owner is "
                        << (value < 0 ? "gone" : "taken");
    // A client would wait for ever on a taken semaphore.
    if (value == 1) {
        EXPECT_NE(clientDraws().find("status=6 pixel=ff3060a0"), std::string::npos);
    }
}

void expectNothingLeft()
{
    EXPECT_FALSE(markerExists());
    EXPECT_EQ(semaphoreValue(), -1);
}

class OwnerStartRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink(MARKER);
        int id = semget(123, 1, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
};

// The loser made its marker and the semaphore before it lost the display to
// a start that came after it and found both made.
TEST_F(OwnerStartRace, StartThatLosesTheOsdLeavesTheWinnersMarkerAndSemaphore)
{
    Owner loser("DCCOpen", nullptr);
    ASSERT_TRUE(loser.running());
    ASSERT_EQ(loser.hear(), 'h');
    Owner winner(nullptr, nullptr);
    ASSERT_TRUE(winner.running());
    ASSERT_EQ(winner.hear(), 6);
    ASSERT_TRUE(loser.tell('g'));
    EXPECT_EQ(loser.hear(), 9);
    EXPECT_EQ(loser.reap(), 0);

    expectOwnerServes();
    EXPECT_TRUE(winner.stop());
    expectNothingLeft();
}

// The stopping owner has given the display up; a new owner starts before
// the stop is done, and the stop's last steps must not take the new owner's
// marker and semaphore with them.
TEST_F(OwnerStartRace, StopThatOverlapsTheNextStartLeavesTheNewOwnersMarkerAndSemaphore)
{
    Owner old(nullptr, "RUADestroyInstance");
    ASSERT_TRUE(old.running());
    ASSERT_EQ(old.hear(), 6);
    ASSERT_TRUE(old.tell('x'));
    ASSERT_EQ(old.hear(), 'h');
    Owner next(nullptr, nullptr);
    ASSERT_TRUE(next.running());
    ASSERT_EQ(next.hear(), 6);
    ASSERT_TRUE(old.tell('g'));
    EXPECT_EQ(old.hear(), 'e');
    EXPECT_EQ(old.reap(), 0);

    expectOwnerServes();
    EXPECT_TRUE(next.stop());
    expectNothingLeft();
}

// The OSD on the scaler of route 0 (the presets' route), as the chip shows
// it: shown is false when the scaler is off or shows no picture.
struct Screen {
    bool shown = false;
    uint32_t format = 0;
    uint32_t width = 0;
};

Screen screenShown()
{
    Screen screen;
    RUA* rua = nullptr;
    if (RUACreateInstance(&rua, 0) != RM_DONE)
        return screen;
    RUAScalerInfo scaler = {};
    chipemu_osd_info osd = {};
    if (RUAGetProperty(rua, 10, RUA_PROP_SCALER_INFO, &scaler, sizeof scaler) == RM_DONE &&
        chipemu_get_osd_info(rua, &osd) == RM_DONE) {
        screen.shown = scaler.enabled == 1 && scaler.source_address != 0;
        screen.format = scaler.format;
        screen.width = osd.width;
    }
    RUADestroyInstance(rua);
    return screen;
}

// A start held up (a loaded machine) right after it found the display free,
// while another start runs: exactly one of them owns the display, and the
// other sets nothing of the display chain, or the running owner's screen
// goes dark.
TEST_F(OwnerStartRace, StartHeldUpAfterItFoundTheDisplayFreeLeavesOneScreenShown)
{
    Owner first("DCCInitChainEx", nullptr);
    ASSERT_TRUE(first.running());
    ASSERT_EQ(first.hear(), 'h');
    Owner second(nullptr, nullptr);
    ASSERT_TRUE(second.running());
    const int secondStatus = second.hear();
    ASSERT_TRUE(first.tell('g'));
    const int firstStatus = first.hear();
    EXPECT_EQ((firstStatus == 6) + (secondStatus == 6), 1) << firstStatus << " " << secondStatus;

    const Screen screen = screenShown();
    EXPECT_TRUE(screen.shown) << "the start that lost turned the running owner's scaler off";
    EXPECT_EQ(screen.format, static_cast<uint32_t>(GFX_COLOR_FORMAT_ARGB8888));
    Owner& winner = firstStatus == 6 ? first : second;
    Owner& loser = firstStatus == 6 ? second : first;
    EXPECT_EQ(loser.reap(), 0);
    expectOwnerServes();
    EXPECT_TRUE(winner.stop());
    expectNothingLeft();
}

// A resolution change puts a new OSD in place of the old: while the owner
// is between the two, the display is still its own and a second owner is
// refused, leaving it whole.
TEST_F(OwnerStartRace, StartDuringAResolutionChangeIsRefused)
{
    Owner owner(nullptr, nullptr, nullptr, false, "DCCInitChainEx");
    ASSERT_TRUE(owner.running());
    ASSERT_EQ(owner.hear(), 6);
    ASSERT_TRUE(owner.tell('r'));
    ASSERT_EQ(owner.hear(), 'h');
    {
        Owner second(nullptr, nullptr);
        ASSERT_TRUE(second.running());
        EXPECT_EQ(second.hear(), 9) << "a second owner started while the first changed its screen";
        if (second.running())
            second.reap();
    }
    ASSERT_TRUE(owner.tell('g'));
    EXPECT_EQ(owner.hear(), 6);
    const Screen screen = screenShown();
    EXPECT_TRUE(screen.shown);
    EXPECT_EQ(screen.width, 720u);
    EXPECT_TRUE(markerExists());
    EXPECT_EQ(semaphoreValue(), 1);
    EXPECT_TRUE(owner.stop());
    expectNothingLeft();
}

// Many owners released together, round after round: one starts, the rest
// are refused and leave it whole.
TEST_F(OwnerStartRace, OwnersStartedAtOnceLeaveOneWholeOwner)
{
    const int rounds = 12, owners = 6;
    for (int round = 0; round < rounds && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int barrier[2];
        ASSERT_EQ(pipe2(barrier, O_CLOEXEC), 0);
        std::vector<Owner*> started;
        for (int i = 0; i < owners; i++)
            started.push_back(new Owner(nullptr, nullptr, barrier, true));
        close(barrier[0]);
        close(barrier[1]);
        Owner* winner = nullptr;
        int refused = 0;
        for (Owner* o : started) {
            int status = o->hear();
            if (status == 6) {
                EXPECT_EQ(winner, nullptr) << "a second owner started";
                winner = o;
            } else {
                EXPECT_EQ(status, 9);
                EXPECT_EQ(o->reap(), 0);
                refused++;
            }
        }
        EXPECT_EQ(refused, owners - 1);
        if (winner) {
            EXPECT_TRUE(screenShown().shown) << "a start that lost turned the winner's scaler off";
            expectOwnerServes();
            EXPECT_TRUE(winner->stop());
        }
        expectNothingLeft();
        for (Owner* o : started)
            delete o;
    }
}

} // namespace
