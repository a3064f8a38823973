#include "QVGfx.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "QVGfxLock.h"
#include "QVGfxObject.h"
#include "QVGfxState.h"
#include "QVLog.h"
#include "QVMemManager.h"
#include "QVTakeHook.h"
#ifndef QVGFX_CLIENT
#include "QVGfxServer.h"
#include "QVImageProvider.h"
#include "QVSemHold.h"
#include "chipemu_test.h"
#endif

// The display owner's window manager joins start-up, shut-down and the
// resolution change as soon as its class is part of the library; the client
// library has none.
#if !defined(QVGFX_CLIENT) && __has_include("QVWindowManager.h")
#include "QVWindowManager.h"
#define QV_HAVE_WINDOW_MANAGER 1
#endif

/* ------------------------------------------------------------------------ */
/* Library-global state                                                     */
/* ------------------------------------------------------------------------ */

extern "C" {
int BYTES_PER_PIXEL = 0;
struct sembuf gfxOpBufIn = {0, -1, SEM_UNDO};
struct sembuf gfxOpBufOut = {0, 1, SEM_UNDO};
int semArg = 1;
}

namespace qvgfx {

QVGfxObject* gGfxObject = nullptr;
QVMemManager* gMemManager = nullptr;
unsigned int gScreenWidth = 0;
unsigned int gScreenHeight = 0;
int gArgc = 0;
char** gArgv = nullptr;
int gDualMode = 0;
int gSemId = -1;
/* Set while a stopping display owner has removed the semaphore that another
 * process held: takes and gives go on without it until the stop is done. */
static std::atomic<bool> gSemGivenUp(false);
g_mutex_t* gFontMutex = nullptr;
g_mutex_t* gRenderMutex = nullptr;
char gConfFile[PATH_CHARS];
char gConfRead[PATH_CHARS];
char gFontDirectory[PATH_CHARS];
char gImageDirectory[3][PATH_CHARS];

void copyString(char* dst, const char* src, size_t capacity)
{
    strncpy(dst, src ? src : "", capacity - 1);
    dst[capacity - 1] = '\0';
}

void freeArguments()
{
    if (gArgv) {
        for (int i = 0; i < gArgc; i++)
            free(gArgv[i]);
        free(gArgv);
    }
    gArgv = nullptr;
    gArgc = 0;
}

static void storeArguments(int argc, char** argv)
{
    freeArguments();
    gArgc = argc;
    if (argc > 0 && argv) {
        gArgv = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
        for (int i = 0; i < argc; i++)
            gArgv[i] = argv[i] ? strdup(argv[i]) : nullptr;
    } else {
        gArgc = 0;
    }
}

void setStartState(int argc, char** argv, const char* confFile, unsigned int width, unsigned int height,
                   unsigned int bitsPerPixel, int dualMode)
{
    gScreenWidth = width;
    gScreenHeight = height;
    BYTES_PER_PIXEL = static_cast<int>(bitsPerPixel / 8);
    storeArguments(argc, argv);
    gDualMode = dualMode;
    copyString(gConfFile, confFile, PATH_CHARS);
}

g_conf_t* openConfiguration(const char* path)
{
    // libbasis reads a path that holds no regular file as a missing file,
    // every default applying: a folder, a FIFO or a device given by mistake
    // would go unnoticed.
    struct stat st;
    if (path && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            QVLOG("LIBQVGFX : configuration %s is a folder, not a file", path);
        else
            QVLOG("LIBQVGFX : configuration %s is not a regular file", path);
        gConfRead[0] = '\0';
        return nullptr;
    }
    g_conf_t* conf = g_conf_open(path);
    copyString(gConfRead, conf ? conf->path : path, PATH_CHARS);
    return conf;
}

long readSize(g_conf_t* conf, const char* key, long fallback, unsigned long smallest, unsigned long largest,
              char* written, size_t capacity)
{
    const char* value = g_conf_read_string(conf, "Option", key, nullptr);
    copyString(written, value, capacity);
    if (!value)
        return fallback;
    // Every digit counts: a value past 32 bits is large, not its remainder.
    // Past 10^18 it is larger than any pool, whatever the digits after.
    unsigned long long bytes = 0;
    for (const char* p = value; *p >= '0' && *p <= '9'; p++)
        if (bytes < 1000000000000000000ULL)
            bytes = bytes * 10 + static_cast<unsigned>(*p - '0');
    const long size = bytes > static_cast<unsigned long long>(LONG_MAX) ? LONG_MAX : static_cast<long>(bytes);
    const unsigned long u = static_cast<unsigned long>(size);
    if (size != 0 && (u < smallest || u > largest)) {
        const bool raised = u < smallest;
        QVLOG("LIBQVGFX : %s=%s in [Option] of %s is %s %lu bytes: %s to %lu", key, written,
              gConfRead[0] ? gConfRead : "the graphics configuration", raised ? "below" : "above",
              raised ? smallest : largest, raised ? "raised" : "lowered", raised ? smallest : largest);
    }
    return size;
}

const char* notDecimalNote(const char* key, const char* written, unsigned long smallest, unsigned long largest,
                           char* out, size_t capacity)
{
    // Only a number written in decimal reads as itself: "0x..." and other
    // text read as 0, and so does a signed one ("-1"). Such a value is shown
    // as written.
    if (written[0] && strspn(written, "0123456789") == strlen(written))
        return "";
    snprintf(out, capacity,
             ": %s=%s in [Option] of %s is not a decimal number; write the bytes in decimal (%lu to %lu)", key,
             written, gConfRead[0] ? gConfRead : "the graphics configuration", smallest, largest);
    return out;
}

void readDirectories(g_conf_t* conf)
{
    for (int i = 0; i < 3; i++) {
        char key[16];
        snprintf(key, sizeof key, "DIR_%d", i);
        copyString(gImageDirectory[i], g_conf_read_string(conf, "ImageDirectory", key, ""), PATH_CHARS);
    }
    copyString(gFontDirectory, g_conf_read_string(conf, "Font", "DIRECTORY", "/TUVO/share/fonts/"), PATH_CHARS);
}

void createMutexes()
{
    if (!gFontMutex && !(gFontMutex = g_thread_mutex_new()))
        QVLOG("LIBQVGFX : failed create gfxFontMutex");
    if (!gRenderMutex && !(gRenderMutex = g_thread_mutex_new()))
        QVLOG("LIBQVGFX : failed create gfxRenderMutex");
}

void freeMutexes()
{
    if (gFontMutex)
        g_thread_mutex_free(gFontMutex);
    if (gRenderMutex)
        g_thread_mutex_free(gRenderMutex);
    gFontMutex = nullptr;
    gRenderMutex = nullptr;
}

} // namespace qvgfx

using namespace qvgfx;

#ifndef QVGFX_CLIENT
/* ------------------------------------------------------------------------ */
/* The display owner's start and stop, window manager and resolution        */
/* (the client library brings its own start and stop)                       */
/* ------------------------------------------------------------------------ */

namespace {

QVWindowManager* gWindowManager = nullptr;
QVGfxServer* gServer = nullptr;
int gResolutionLock = 0;
char gDefaultFont[128];
char gImageCacheDir[PATH_CHARS];
/* [Option] SERVER_MEMORY_SIZE as written, for the line of a refused start. */
char gPoolWritten[64];

/* "/tmp/%s" filled with the name of the start-up function. */
const char* markerPath()
{
    static char path[64];
    if (!path[0])
        snprintf(path, sizeof path, "/tmp/%s", "QVGfxInit");
    return path;
}

/* Reads the keys of the graphics configuration; -1 when the file exists but
 * cannot be read, else the pool size (0 when configured so). */
long readConfiguration(const char* path)
{
    g_conf_t* conf = openConfiguration(path);
    if (!conf)
        return -1;
    readDirectories(conf);
    copyString(gDefaultFont, g_conf_read_string(conf, "Font", "DEFAULT", "belomi_gothic"), sizeof gDefaultFont);
    // Written in decimal; a value written in hexadecimal reads as 0.
    long pool = readSize(conf, "SERVER_MEMORY_SIZE", QVMemManager::MIN_AREA_SIZE, QVMemManager::MIN_AREA_SIZE,
                         QVMemManager::MAX_AREA_SIZE, gPoolWritten, sizeof gPoolWritten);
    copyString(gImageCacheDir, g_conf_read_string(conf, "Option", "IMAGE_CACHE_DIR", "/DATA/qvgfxImg"), PATH_CHARS);
    g_conf_close(conf);
    return pool;
}

union SemArgument {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

/* A user's name for a line, or "uid N". */
std::string userName(uid_t uid)
{
    char buffer[1024];
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

bool ownUser(uid_t uid)
{
    return uid == geteuid() || uid == 0;
}

/* The owner and creator of the semaphore of the key from /proc/sysvipc/sem,
 * which every user may read: for a semaphore this user may not look at. */
bool semaphoreUsersFromProc(uid_t* owner, uid_t* creator)
{
    FILE* f = fopen("/proc/sysvipc/sem", "re");
    if (!f)
        return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        long long key;
        unsigned long id, perms, count, uid, gid, cuid;
        found = sscanf(line, "%lld %lu %lo %lu %lu %lu %lu", &key, &id, &perms, &count, &uid, &gid, &cuid) == 7 &&
                key == SEM_KEY;
        if (found) {
            *owner = static_cast<uid_t>(uid);
            *creator = static_cast<uid_t>(cuid);
        }
    }
    fclose(f);
    return found;
}

/* The graphics semaphore, made or found once the display is ours. Another
 * user's is refused: that user could hold it for ever, and every take of
 * this owner and its clients would wait on it. False after the line. */
bool createSemaphore()
{
    if (gSemId != -1)
        return true;
    gSemId = semget(SEM_KEY, 1, IPC_CREAT | 0600);
    const int reason = errno;
    uid_t owner = 0, creator = 0;
    bool known = false;
    if (gSemId != -1) {
        struct semid_ds state = {};
        SemArgument arg;
        arg.buf = &state;
        known = semctl(gSemId, 0, IPC_STAT, arg) == 0;
        owner = state.sem_perm.uid;
        creator = state.sem_perm.cuid;
    } else if (reason == EACCES) {
        known = semaphoreUsersFromProc(&owner, &creator);
    } else {
        errno = reason;
        perror("Could not get sem key");
        return true;
    }
    if ((gSemId != -1 && !known) || (known && ownUser(owner) && ownUser(creator)))
        return true;
    const uid_t other = known ? (ownUser(owner) ? creator : owner) : static_cast<uid_t>(-1);
    QVLOG("LIBQVGFX : failed QVGfxInit, the graphics semaphore (key %d) belongs to another user, %s (this process "
          "runs as %s): remove it with \"ipcrm -S %d\" as that user or root once none of its processes runs",
          static_cast<int>(SEM_KEY), known ? userName(other).c_str() : "whom /proc/sysvipc/sem does not name",
          userName(geteuid()).c_str(), static_cast<int>(SEM_KEY));
    gSemId = -1;
    return false;
}

/* The value is set once the display is ours, and only on a semaphore that
 * no process has taken or given yet: a new one, or one that a client made
 * first and waits on. One that has been used keeps its value: a holder that
 * died gave its take back through its undo, while setting the value over a
 * live holder would let a second process hold the semaphore with it. */
void claimSemaphore()
{
    struct semid_ds state;
    SemArgument arg;
    arg.buf = &state;
    if (semctl(gSemId, 0, IPC_STAT, arg) != 0) {
        QVLOG("LIBQVGFX : semaphore %d: %s", gSemId, strerror(errno));
        return;
    }
    if (state.sem_otime != 0)
        return;
    arg.val = 1;
    semctl(gSemId, 0, SETVAL, arg);
}

void removeSemaphore()
{
    if (gSemId >= 0) {
        SemArgument arg;
        arg.val = semArg;
        semctl(gSemId, 0, IPC_RMID, arg);
    }
    gSemId = -1;
}

/* Watches a stop of the display owner: once a process other than this one
 * has held the graphics semaphore through QV_EXIT_SEMAPHORE_WAIT_SECONDS
 * of the stop, it names the holder and removes the semaphore, which ends
 * every wait for it in this process, so the stop finishes. */
class ExitWatch {
public:
    explicit ExitWatch(int semId) : mSemId(semId)
    {
        // No exception leaves the library: without a thread to spare the
        // stop waits as long as the semaphore is held.
        try {
            mThread = std::thread([this] { watch(); });
        } catch (const std::system_error& e) {
            QVLOG("LIBQVGFX : GFXExit waits for the graphics semaphore without a bound: %s", e.what());
        }
    }
    ~ExitWatch()
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mDone = true;
        }
        mWake.notify_all();
        if (mThread.joinable())
            mThread.join();
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

private:
    void watch()
    {
        std::unique_lock<std::mutex> hold(mLock);
        while (!mWake.wait_for(hold, std::chrono::seconds(QV_EXIT_SEMAPHORE_WAIT_SECONDS), [this] { return mDone; })) {
            // Taken (0), and the last to operate on it was the holder.
            int holder = semctl(mSemId, 0, GETVAL) == 0 ? semctl(mSemId, 0, GETPID) : -1;
            if (holder <= 0 || holder == getpid())
                continue;
            QVLOG("LIBQVGFX : GFXExit waited %u s for the graphics semaphore, which pid %d holds: going on without it",
                  QV_EXIT_SEMAPHORE_WAIT_SECONDS, holder);
            gSemGivenUp = true;
            semctl(mSemId, 0, IPC_RMID);
            return;
        }
    }

    const int mSemId;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mDone = false;
    std::thread mThread;
};

/* Clients note chip memory's owner generation when their block is granted.
 * It is raised once the display is ours and again when we stop, so a client
 * learns that the owner which granted its block has gone, and draws no more
 * into chip memory that a later owner hands to others. Raised in a hold of
 * the semaphore: no client is in the middle of a drawing it checked for. */
void raiseOwnerGeneration()
{
    QVSemHold sem;
    chipemu_next_owner_generation(gGfxObject->getRUA());
}

/* The last steps of shut-down, also used to undo a start that failed so
 * that a later QVGfxInit can try again: semaphore, marker, memory manager,
 * display chain, device object, mutexes and argument copies. The marker and
 * the semaphore are made only once the OSD is ours, so a failed start has
 * made neither: those it found are another owner's. A stop removes them
 * while it still holds the OSD: the next owner makes them after it has
 * taken the OSD over, and they are its own. */
void releaseStart(bool failedStart)
{
    if (!failedStart) {
        removeSemaphore();
        unlink(markerPath());
    }
    gSemId = -1;
    if (gGfxObject) {
        delete gMemManager;
        gMemManager = nullptr;
        gGfxObject->exitDCC();
        delete gGfxObject;
        gGfxObject = nullptr;
    }
    freeMutexes();
    freeArguments();
}

/* Starts and exits one at a time, taken before the graphics lock. An exit
 * lets the graphics lock go while it waits for steps and for the window
 * manager's windows: a second exit or a start coming in then would find the
 * graphics half taken down. It also covers what an exit reads before it
 * takes the graphics lock (the server, the semaphore). */
std::mutex gStartStop;

/* Holds gStartStop for one start or exit. A thread inside a step (whose end
 * a running exit may wait for), or one that holds the graphics lock (which
 * the running start or exit needs), only tries: waiting there could wait
 * for itself. */
class StartStopHold {
public:
    StartStopHold()
    {
        if (gStartStop.try_lock()) {
            mHeld = true;
            return;
        }
        if (inStepCallout() || QVgfxLockHeld())
            return;
        QVbeforeWait();
        gStartStop.lock();
        mHeld = true;
    }
    ~StartStopHold()
    {
        if (mHeld)
            gStartStop.unlock();
    }
    StartStopHold(const StartStopHold&) = delete;
    StartStopHold& operator=(const StartStopHold&) = delete;
    bool held() const { return mHeld; }

private:
    bool mHeld = false;
};

} // namespace

/* ------------------------------------------------------------------------ */
/* Start and stop                                                           */
/* ------------------------------------------------------------------------ */

int QVGfxInit(int argc, char** argv, const char* /*name*/, const char* confFile, unsigned int width,
              unsigned int height, unsigned int bitsPerPixel, int dualMode)
{
    StartStopHold serial;
    if (!serial.held()) {
        QVLOG("LIBQVGFX : failed QVGfxInit, another thread starts or stops the graphics meanwhile, and this one "
              "(a ticker's runner or item, or a holder of the graphics semaphore) cannot wait for it; call it "
              "again from a thread of the application");
        return 9;
    }
    QVGfxLock lock;
    if (gGfxObject)
        return 6;

    // A display owner that runs has its marker there too: the marker's line
    // comes after the cause of a refusal, so that it does not read as the
    // cause. The marker is made once the OSD is ours (below).
    const bool markerFound = g_file_exist(markerPath()) != 0;

    setStartState(argc, argv, confFile, width, height, bitsPerPixel, dualMode);
    long pool = readConfiguration(confFile);
    // Every window, the composition buffer and the engine's work areas live in
    // the memory manager's area: without one the display could not draw.
    if (pool < 0) {
        QVLOG("LIBQVGFX : failed QVGfxInit, can't read configuration %s", confFile ? confFile : "(default)");
        if (markerFound)
            QVLOG("LIBQVGFX : QVGfxInit server, already inited");
        releaseStart(true);
        return 9;
    }
    if (pool == 0) {
        char note[PATH_CHARS + 256];
        QVLOG("LIBQVGFX : failed QVGfxInit, SERVER_MEMORY_SIZE is 0, no chip memory%s",
              notDecimalNote("SERVER_MEMORY_SIZE", gPoolWritten, QVMemManager::MIN_AREA_SIZE,
                             QVMemManager::MAX_AREA_SIZE, note, sizeof note));
        if (markerFound)
            QVLOG("LIBQVGFX : QVGfxInit server, already inited");
        releaseStart(true);
        return 9;
    }

    // Slot 0 takes the [Font] DEFAULT name; the device object installs it.
    QVclearFontTable(gDefaultFont);

    createMutexes();

    gGfxObject = new QVGfxObject(nullptr);
    gGfxObject->setConfFile(confFile);
    int status = gGfxObject->init(gArgc, gArgv, static_cast<unsigned long>(pool));
    if (status != 6) {
        QVLOG("LIBQVGFX : Error GFX Object init");
        if (markerFound)
            QVLOG("LIBQVGFX : QVGfxInit server, already inited");
        releaseStart(true);
        return status;
    }
    // The OSD is ours: no other start can be past this point until we give
    // it up, so the semaphore and the marker are this owner's alone.
    if (!createSemaphore()) {
        gGfxObject->exitGFX();
        gGfxObject->termFontEngine();
        releaseStart(true);
        return 9;
    }
    g_file_touch(markerPath());
    if (markerFound)
        QVLOG("LIBQVGFX : QVGfxInit server, already inited: no other display owner runs, and the marker %s "
              "that an earlier one left is taken over",
              markerPath());
    claimSemaphore();
    raiseOwnerGeneration();
    beginStart();

#ifdef QV_HAVE_WINDOW_MANAGER
    gWindowManager = new QVWindowManager();
#endif
    // Clients are served once the display is whole: a request that came
    // while the device object or the window manager was still being made
    // would create its window on neither.
    gServer = new QVGfxServer();
    gServer->start();
    if (access(gImageCacheDir, F_OK) != 0)
        mkdir(gImageCacheDir, 0755);
    QVImageProvider::setCacheDir(gImageCacheDir);
    return 6;
}

static int startPreset(unsigned int width, unsigned int height, unsigned int bitsPerPixel, int dualMode)
{
    char cmd[] = "cmd";
    char tsetup[] = "-use_tsetup";
    char* argv[] = {cmd, tsetup, nullptr};
    return QVGfxInit(2, argv, nullptr, DEFAULT_CONF_FILE, width, height, bitsPerPixel, dualMode);
}

int QVGfxInit0()
{
    return startPreset(960, 540, 32, 0);
}

int QVGfxInit1()
{
    return startPreset(720, 480, 16, 0);
}

int QVGfxInit2()
{
    return startPreset(960, 540, 32, 1);
}

int QVGfxInit3()
{
    return startPreset(720, 480, 32, 0);
}

namespace {

/* The stops QVGfxExit runs first (addExitStop). */
std::mutex gExitStopsLock;
std::vector<void (*)()> gExitStops;

void runExitStops()
{
    // First, so that whatever of the widgets starts from now on draws
    // nothing, also what a runner makes while a stop waits for its step;
    // the stops then wait for what had started.
    endStart();
    std::vector<void (*)()> stops;
    {
        std::lock_guard<std::mutex> hold(gExitStopsLock);
        stops = gExitStops;
    }
    for (auto stop : stops)
        stop();
}

} // namespace

void qvgfx::addExitStop(void (*stop)())
{
    std::lock_guard<std::mutex> hold(gExitStopsLock);
    if (std::find(gExitStops.begin(), gExitStops.end(), stop) == gExitStops.end())
        gExitStops.push_back(stop);
}

void QVGfxExit()
{
    // It waits for every step: from inside one it would wait for itself.
    if (inStepCallout()) {
        QVLOG("LIBQVGFX : GFXExit refused: called from a ticker's runner or item, whose step it would wait for; "
              "call it from a thread of the application");
        return;
    }
    // One start or exit at a time: this one's reads below come before the
    // graphics lock, and its waits let that lock go.
    StartStopHold serial;
    if (!serial.held()) {
        QVLOG("LIBQVGFX : GFXExit refused: another thread starts or stops the graphics meanwhile, and this one "
              "holds the graphics semaphore; call it from a thread of the application");
        return;
    }
    // Read without the graphics lock, which only the start and the exit
    // change these under (both inside the hold above): a connection thread
    // may hold the lock while it waits for a semaphore that a client holds.
    if (!g_file_exist(markerPath())) {
        QVLOG("LIBQVGFX : GFXExit already exit");
        return;
    }
    QVLOG("LIBQVGFX : GFXExit start");
    if (!gGfxObject)
        return;
    // A client that holds the semaphore for ever does not keep the owner
    // from stopping, nor the graphics lock taken below.
    std::optional<ExitWatch> watch;
    watch.emplace(gSemId);
    if (gServer)
        gServer->endConnections();
    QVGfxLock lock;
    {
        // Work of the widgets on other threads that draws (the tickers'
        // steps) ends before anything it draws through goes.
        runExitStops();
        // The server first: it ends every connection (deleting their
        // windows) and joins its threads, so none is left working on what
        // follows.
        delete gServer;
        gServer = nullptr;
        // No block is granted any more; the pool goes below.
        raiseOwnerGeneration();
        // While the window manager, the fonts and chip memory still exist.
        takeAwayHandles();
        // Gone for every forwarder before its windows go: a window deleted
        // with it may let the graphics lock go while it waits.
        QVWindowManager* manager = gWindowManager;
        gWindowManager = nullptr;
#ifdef QV_HAVE_WINDOW_MANAGER
        delete manager;
#else
        (void)manager;
#endif

        gGfxObject->exitGFX();
        // A later start clears the table and starts the engine again.
        gGfxObject->termFontEngine();
    }
    watch.reset();

    releaseStart(false);
    gSemGivenUp = false;
    QVLOG("LIBQVGFX : GFXExit end");
}

QVGfxServer* QVgetGfxServer()
{
    return gServer;
}

QVWindowManager* QVgetWindowManager()
{
    return gWindowManager;
}

const char* QVgetImageCacheDir()
{
    return gImageCacheDir;
}
#endif /* !QVGFX_CLIENT */

/* ------------------------------------------------------------------------ */
/* Getters                                                                  */
/* ------------------------------------------------------------------------ */

QVGfxObject* QVgetGfxObject()
{
    return gGfxObject;
}

g_mutex_t* QVgetFontMutex()
{
    return gFontMutex;
}

namespace {
// Where a test replays an interleaving (QVsetFontTakeHook).
QVTakeHook gFontTakeHook;
} // namespace

void QVsetFontTakeHook(QVfontTakeHook hook, void* user, unsigned int n)
{
    gFontTakeHook.set(hook, user, n);
}

void QVbeforeFontTake()
{
    gFontTakeHook.beforeTake();
}

g_mutex_t* QVgetRenderMutex()
{
    return gRenderMutex;
}

void QVgetConfFile(char* out)
{
    if (out)
        strncpy(out, gConfFile, PATH_CHARS);
}

void QVgetScreenSize(unsigned int* width, unsigned int* height)
{
    if (width)
        *width = gScreenWidth;
    if (height)
        *height = gScreenHeight;
}

QVMemManager* QVgetMemManager()
{
    return gMemManager;
}

void QVsetMemManager(QVMemManager* manager)
{
    gMemManager = manager;
}

int QVgetDualMode()
{
    return gDualMode;
}

const char* QVgetFontDirectory()
{
    return gFontDirectory;
}

const char* QVgetImageDirectory(int i)
{
    return (i >= 0 && i < 3) ? gImageDirectory[i] : nullptr;
}

/* ------------------------------------------------------------------------ */
/* Forwarders                                                               */
/* ------------------------------------------------------------------------ */

/* A forwarder called before QVGfxInit (or after QVGfxExit) has nothing to
 * forward to: it logs and refuses. It holds the graphics lock from its look
 * at the object to its end: QVGfxExit on another thread deletes the object
 * under that lock, so the call finds it whole or gone. */
#define QV_NEED(object, refusal)                                   \
    QVGfxLock needLock;                                            \
    QV_NEED_UNLOCKED(object, refusal)
#define QV_NEED_UNLOCKED(object, refusal)                          \
    if (!(object)) {                                               \
        QVLOG("LIBQVGFX : %s before QVGfxInit", __func__);         \
        return refusal;                                            \
    }

namespace {
thread_local bool tMemoryWithoutGfxLock = false;

// The memory forwarders' hold: the graphics lock but where the thread
// serves a pin (QVMemoryWithoutGfxLock).
class MemoryHold {
public:
    MemoryHold() : mTaken(!tMemoryWithoutGfxLock)
    {
        if (mTaken)
            QVgfxLock();
    }
    ~MemoryHold()
    {
        if (mTaken)
            QVgfxUnlock();
    }
    MemoryHold(MemoryHold const&) = delete;
    MemoryHold& operator=(MemoryHold const&) = delete;

private:
    const bool mTaken;
};
} // namespace

QVMemoryWithoutGfxLock::QVMemoryWithoutGfxLock() { tMemoryWithoutGfxLock = true; }
QVMemoryWithoutGfxLock::~QVMemoryWithoutGfxLock() { tMemoryWithoutGfxLock = false; }

#define QV_NEED_MEMORY(refusal)                                    \
    MemoryHold memoryHold;                                         \
    QV_NEED_UNLOCKED(gMemManager, refusal)

unsigned int QVmalloc(unsigned int size, QVMemType type, const char* name)
{
    QV_NEED_MEMORY(0);
    return gMemManager->mallocRua(size, type, name);
}

int QVfree(unsigned int key)
{
    QV_NEED_MEMORY(0);
    return gMemManager->freeRua(key);
}

unsigned int QVgetRua(unsigned int key)
{
    QV_NEED_MEMORY(0);
    return gMemManager->getRua(key);
}

int QVputRua(unsigned int key)
{
    QV_NEED_MEMORY(0);
    return gMemManager->putRua(key);
}

void* QVlockRua(unsigned int key)
{
    QV_NEED_MEMORY(nullptr);
    return gMemManager->lockRua(key);
}

int QVunlockRua(unsigned int key)
{
    QV_NEED_MEMORY(0);
    return gMemManager->unlockRua(key);
}

#ifdef QV_HAVE_WINDOW_MANAGER
int QVtakeInWindow(QVWindow* window)
{
    QV_NEED(gWindowManager, 9);
    return gWindowManager->takeInWindow(window);
}

int QVtakeOutWindow(QVWindow* window)
{
    QV_NEED(gWindowManager, 9);
    return gWindowManager->takeOutWindow(window);
}

int QVupdateOsd()
{
    QV_NEED(gWindowManager, 9);
    return gWindowManager->updateOsd(nullptr, nullptr);
}

int QVupdateOsdEx(QVWindow* window, QVRectangle const* rect)
{
    QV_NEED(gWindowManager, 9);
    return gWindowManager->updateOsd(window, rect);
}

int QVrefreshOsd()
{
    QV_NEED(gWindowManager, 9);
    return gWindowManager->refreshOsd();
}

int QVsetInvisibleRect(QVRectangle const* rect)
{
    QV_NEED(gWindowManager, 9);
    return gWindowManager->setInvisibleRect(rect);
}

void QVsetBgColor(unsigned long argb)
{
    QV_NEED(gWindowManager, );
    gWindowManager->setBgColor(argb);
}
#endif

int QVloadFont(const char* name)
{
    QVGfxLock lock; // as the forwarders above
    if (!name) {
        QVLOG("LIBQVGFX : filename is NULL");
        return 9;
    }
    if (startedElsewhere(gGfxObject))
        return 9;
    return gGfxObject ? gGfxObject->loadFont(name) : 9;
}

int QVunloadFont(const char* name)
{
    QVGfxLock lock; // as the forwarders above
    if (!name) {
        QVLOG("LIBQVGFX : filename is NULL");
        return 9;
    }
    if (startedElsewhere(gGfxObject))
        return 9;
    return gGfxObject ? gGfxObject->unloadFont(name) : 9;
}

RMstatus QVRUALock(RUA* rua, uint32_t address, uint32_t size)
{
    RMstatus status = RUALock(rua, address, size);
    if (status == RM_DONE)
        return status;
    for (int retry = 0; retry < 3; retry++) {
        QVLOG("Failed RUALock count = %d", retry);
        status = RUALock(rua, address, size);
        usleep(1000);
        if (status == RM_DONE)
            break;
    }
    return status;
}

RMstatus QVRUAUnLock(RUA* rua, uint32_t address, uint32_t size)
{
    return RUAUnLock(rua, address, size);
}

/* ------------------------------------------------------------------------ */
/* The graphics lock and the starts                                         */
/* ------------------------------------------------------------------------ */

namespace {

// A plain mutex with a count per thread: a thread's nested takes never
// reach the mutex, and a wait lets it go once however deep the thread is.
pthread_mutex_t gGfxLock = PTHREAD_MUTEX_INITIALIZER;
// Where a test replays an interleaving (QVsetGfxLockTakeHook,
// QVsetGfxLockWaitHook).
QVTakeHook gGfxLockTakeHook;
QVTakeHook gGfxLockWaitHook;

void takeGfxLock()
{
    gGfxLockTakeHook.beforeTake();
    if (pthread_mutex_trylock(&gGfxLock) == 0)
        return;
    QVbeforeWait();
    pthread_mutex_lock(&gGfxLock);
}

// A fork waits until no other thread is inside a call: only the forking
// thread goes on in the child, so a hold of another thread would be nobody's
// there (the child's first call would wait for it for ever) and what that
// thread was changing would be left half changed. The forking thread's own
// hold (its count) stays its own.
void holdGfxLockAcrossFork() { QVgfxLock(); }
void endGfxLockHoldAfterFork() { QVgfxUnlock(); }
[[maybe_unused]] const int gGfxLockForks =
    pthread_atfork(holdGfxLockAcrossFork, endGfxLockHoldAfterFork, endGfxLockHoldAfterFork);

// Read by a connection thread that pins a window for a client without the
// graphics lock (the client holds the semaphore that lock's holders wait for).
std::atomic<unsigned> gStart{0};
unsigned gStarts = 0;
thread_local unsigned tStepCallouts = 0;

} // namespace

// The count (QVGfxLock.h). Initial-exec: every public call reads it, and
// the general model would make each read a call into the dynamic loader.
__thread unsigned qvGfxLockCount __attribute__((visibility("hidden"), tls_model("initial-exec"))) = 0;

void QVgfxLock()
{
    if (qvGfxLockCount == 0)
        takeGfxLock();
    qvGfxLockCount++;
}

void QVgfxUnlock()
{
    if (qvGfxLockCount == 0)
        return;
    if (--qvGfxLockCount == 0)
        pthread_mutex_unlock(&gGfxLock);
}

unsigned QVgfxLetGo()
{
    const unsigned count = qvGfxLockCount;
    if (count) {
        qvGfxLockCount = 0;
        pthread_mutex_unlock(&gGfxLock);
    }
    return count;
}

void QVgfxRelock(unsigned count)
{
    if (count == 0 || qvGfxLockCount != 0)
        return;
    takeGfxLock();
    qvGfxLockCount = count;
}

bool QVgfxLockHeld() { return qvGfxLockCount != 0; }

void QVbeforeWait() { gGfxLockWaitHook.beforeTake(); }

void QVsetGfxLockTakeHook(QVgfxLockHook hook, void* user, unsigned int n) { gGfxLockTakeHook.set(hook, user, n); }

void QVsetGfxLockWaitHook(QVgfxLockHook hook, void* user, unsigned int n) { gGfxLockWaitHook.set(hook, user, n); }

unsigned qvgfx::currentStart() { return gStart; }

bool qvgfx::startRuns(unsigned start) { return start != 0 && start == gStart; }

void qvgfx::beginStart() { gStart = ++gStarts; }

void qvgfx::endStart() { gStart = 0; }

qvgfx::StepCallout::StepCallout() : mCount(QVgfxLetGo()) { tStepCallouts++; }

qvgfx::StepCallout::~StepCallout()
{
    tStepCallouts--;
    QVgfxRelock(mCount);
}

bool qvgfx::inStepCallout() { return tStepCallouts != 0; }

/* ------------------------------------------------------------------------ */
/* The graphics semaphore                                                   */
/* ------------------------------------------------------------------------ */

namespace {

pthread_mutex_t gHookLock = PTHREAD_MUTEX_INITIALIZER;
QVsemTakeHook gHook = nullptr;
void* gHookUser = nullptr;
unsigned int gHookTakesLeft = 0;
bool gHookArmed = false; // read without the lock on every take

void runTakeHook()
{
    QVsemTakeHook hook = nullptr;
    void* user = nullptr;
    pthread_mutex_lock(&gHookLock);
    if (gHook && --gHookTakesLeft == 0) {
        hook = gHook;
        user = gHookUser;
        gHook = nullptr;
        __atomic_store_n(&gHookArmed, false, __ATOMIC_RELAXED);
    }
    pthread_mutex_unlock(&gHookLock);
    if (hook)
        hook(user);
}

// A POSIX semaphore rather than a mutex: a hold of the graphics semaphore
// may end on another thread than the one that took it.
sem_t* holdLock()
{
    static sem_t* lock = [] {
        static sem_t s;
        sem_init(&s, 0, 1);
        return &s;
    }();
    return lock;
}

void takeHoldLock()
{
    while (sem_wait(holdLock()) != 0 && errno == EINTR) {
    }
}

} // namespace

#ifdef QVGFX_CLIENT
void qvgfx::renewHoldAfterFork()
{
    // Only the forking thread goes on in the child: a hold another thread
    // had is nobody's there.
    sem_init(holdLock(), 0, 1);
    pthread_mutex_init(&gHookLock, nullptr);
}
#endif

namespace {

#ifdef QVGFX_CLIENT
/* The semaphore whose end has been logged: a stopping display owner removes
 * it, and every take and give after that fails the same way until this
 * process starts again beside a new owner (with a new semaphore). */
std::atomic<int> gSemLoggedGone(-1);
#endif

void semopFailed(int error)
{
#ifdef QVGFX_CLIENT
    const int id = gSemId;
    if (id >= 0 && (error == EINVAL || error == EIDRM)) {
        if (gSemLoggedGone.exchange(id) != id)
            QVLOG("LIBQVGFX : the display owner has gone and the graphics semaphore with it (semop() %s): "
                  "its windows and memory are gone too, QVGfxExit and start again beside a new owner",
                  strerror(error));
        return;
    }
#endif
    QVLOG("Error semop() %s", strerror(error));
}

} // namespace

void QVsetSemTakeHook(QVsemTakeHook hook, void* user, unsigned int n)
{
    pthread_mutex_lock(&gHookLock);
    gHook = n ? hook : nullptr;
    gHookUser = user;
    gHookTakesLeft = n;
    __atomic_store_n(&gHookArmed, gHook != nullptr, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&gHookLock);
}

void QVgfxSendsSemP()
{
    // The graphics lock comes first, in every thread of the process.
    QVgfxLock();
    if (__atomic_load_n(&gHookArmed, __ATOMIC_RELAXED))
        runTakeHook();
    // A signal handler run meanwhile ends the wait with EINTR, whatever its
    // SA_RESTART: the semaphore is not held then, so the wait goes on.
    int status = 0;
    while (!gSemGivenUp && (status = semop(gSemId, &gfxOpBufIn, 1)) != 0 && errno == EINTR) {
    }
    if (status != 0 && !gSemGivenUp)
        semopFailed(errno);
    takeHoldLock();
}

void QVgfxSendsSemV()
{
    sem_post(holdLock());
    if (!gSemGivenUp && semop(gSemId, &gfxOpBufOut, 1) != 0)
        semopFailed(errno);
    QVgfxUnlock();
}

void QVgfxHoldLock()
{
    if (__atomic_load_n(&gHookArmed, __ATOMIC_RELAXED))
        runTakeHook();
    takeHoldLock();
}

void QVgfxHoldUnlock()
{
    sem_post(holdLock());
}

/* ------------------------------------------------------------------------ */
/* Other functions                                                          */
/* ------------------------------------------------------------------------ */

static bool isNonEmptyFile(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A path that does not fit the caller's buffer counts as not found: cut
// short, it could name another file.
static bool copyOut(char* out, const char* path, int length)
{
    size_t n = strlen(path);
    if (n >= static_cast<size_t>(length))
        return false;
    memcpy(out, path, n + 1);
    return true;
}

// dir, '/' and name in out; false when they do not fit, for the same reason.
// Joined by hand: a formatted print into a buffer smaller than the two
// inputs could hold draws a truncation warning from optimising builds.
static bool joinPath(char* out, size_t size, const char* dir, const char* name)
{
    size_t d = strlen(dir), n = strlen(name);
    if (d >= size || n >= size - d - 1)
        return false;
    memcpy(out, dir, d);
    out[d] = '/';
    memcpy(out + d + 1, name, n + 1);
    return true;
}

int QVgetValidFilename(char const* name, char* out, int length)
{
    if (!out || length < 1)
        return -1;
    out[0] = '\0';
    if (!name || !name[0])
        return -1;

    if (isNonEmptyFile(name) && copyOut(out, name, length))
        return 0;
    for (int i = 0; i < 3; i++) {
        char candidate[2 * PATH_CHARS + 2];
        if (!joinPath(candidate, sizeof candidate, gImageDirectory[i], name))
            continue;
        bool found = isNonEmptyFile(candidate);
#ifndef QVGFX_CLIENT
        // A decoded copy in the image cache counts as the picture itself (the
        // client library keeps no image cache).
        char cached[sizeof candidate + PATH_CHARS + 1];
        found = found || (QVImageProvider::cachePathOf(candidate, cached, sizeof cached) && isNonEmptyFile(cached));
#endif
        if (found && copyOut(out, candidate, length))
            return 0;
    }
    return -1;
}

void QVshowMem()
{
    QVGfxLock lock; // as the forwarders
    if (gMemManager)
        gMemManager->show();
    QVshowFontTable();
#ifdef QV_HAVE_WINDOW_MANAGER
    if (gWindowManager)
        gWindowManager->showWindows();
#endif
}

#ifndef QVGFX_CLIENT
int QVchangeResolution(unsigned int width, unsigned int height, unsigned int bitsPerPixel)
{
    // From the first look at the screen and the device object: QVGfxExit on
    // another thread deletes the object under this lock.
    QVGfxLock lock;
    // Set and cleared by the owner's threads while connection threads ask.
    if (__atomic_load_n(&gResolutionLock, __ATOMIC_ACQUIRE)) {
        QVLOG("LIBQVGFX : locked resolution");
        return 9;
    }
    if (width == gScreenWidth && height == gScreenHeight &&
        static_cast<unsigned int>(BYTES_PER_PIXEL) * 8 == bitsPerPixel) {
        QVLOG("LIBQVGFX : already change resolution");
        return 6;
    }
    if (!gGfxObject) {
        QVLOG("LIBQVGFX : change resolution before QVGfxInit");
        return 9;
    }

    QVgfxSendsSemP();
    const unsigned int oldWidth = gScreenWidth, oldHeight = gScreenHeight;
    const int oldBytes = BYTES_PER_PIXEL;
    gGfxObject->exitGFX();
    gGfxObject->clearDisplayOptions();
    gScreenWidth = width;
    gScreenHeight = height;
    BYTES_PER_PIXEL = static_cast<int>(bitsPerPixel / 8);
    // No new memory manager: the windows keep their memory.
    int status = gGfxObject->init(gArgc, gArgv, 0);
    if (status != 6) {
        // A mode the chip could not set up (no room for its OSD, say) must
        // not leave the owner without a display: the one it had comes back.
        QVLOG("LIBQVGFX : Error GFX Object init, back to %ux%u", oldWidth, oldHeight);
        gGfxObject->clearDisplayOptions();
        gScreenWidth = oldWidth;
        gScreenHeight = oldHeight;
        BYTES_PER_PIXEL = oldBytes;
        if (gGfxObject->init(gArgc, gArgv, 0) != 6)
            QVLOG("LIBQVGFX : Error GFX Object init, no display");
    }
#ifdef QV_HAVE_WINDOW_MANAGER
    // In the same hold as the new size: no composition may meet the new
    // screen size with the old, smaller buffer.
    if (gWindowManager)
        gWindowManager->resetScreen();
#endif
    QVgfxSendsSemV();
    if (status != 6) {
        QVLOG("LIBQVGFX : Error GFX Object init");
        return 9;
    }
    return 6;
}

int QVlockResolution()
{
    __atomic_store_n(&gResolutionLock, 1, __ATOMIC_RELEASE);
    return 1;
}

void QVunlockResolution()
{
    __atomic_store_n(&gResolutionLock, 0, __ATOMIC_RELEASE);
}
#endif /* !QVGFX_CLIENT */
