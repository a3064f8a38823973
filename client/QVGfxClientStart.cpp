/*
 * Start-up and shut-down of the client library: a process that draws while
 * another one owns the display. The client sets up no display chain; it takes
 * one block of chip memory and the OSD surface address from the display owner
 * over the graphics socket and opens a chip instance, an engine, a mixer input
 * and engine surfaces of its own. The font engine starts without a default
 * font: a client loads the fonts it draws with.
 *
 * The client draws into the owner's OSD and window buffers at its own screen
 * size and pixel depth: a start whose OSD is not of that size and depth is
 * refused (the owner's reply names the OSD by its address only; chip
 * memory's header says which picture is shown there and in what format).
 *
 * The graphics belong to the process that started them. A process forked
 * from it finds a copy of them and one cloned with its memory the same
 * objects: every call there on them fails, QVGfxExit there gives nothing of
 * them back, and a forked process puts its copy aside to start graphics of
 * its own.
 *
 * The presets QVGfxInit0..3 mark a start with the file "/tmp/<preset>",
 * which holds the id of the process that started (with its start time and
 * its PID namespace, in which alone the id is valid): a preset that is running
 * refuses a second start (one client per preset at a time), and a marker
 * whose process has ended is taken over. QVGfxExit takes a start down and
 * removes the marker.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/sem.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "QVFontLock.h"
#include "QVGfx.h"
#include "QVGfxClient.h"
#include "QVGfxLock.h"
#include "QVGfxObject.h"
#include "QVGfxState.h"
#include "QVLog.h"
#include "QVMemManager.h"
#include "QVProcess.h"
#include "chipemu_test.h"

using namespace qvgfx;

namespace {

QVGfxClient* gClient = nullptr;
/* "/tmp/<preset>" of the preset that started the library; empty when none did. */
char gMarkerPath[64];

/* The process that started the graphics of gGfxObject: a process forked or
 * cloned from it finds them in its memory and may use none of them. */
pid_t gStarter = 0;
/* This process as the library knows it: noted at the start and in the child
 * of each fork (pthread_atfork), not in a process cloned with the memory. */
pid_t gSelf = 0;
/* Set in a forked child: this process's memory is its own copy, whose
 * objects it may drop and free without touching the starter's. */
pid_t gForkedCopy = 0;

/* What a forked process was given of the starter's graphics, put aside when
 * it takes its own start down or starts graphics of its own: kept, never
 * used, never taken down (each of them would give back, end or disconnect
 * what is the starter's). */
struct LeftToStarter {
    QVGfxObject* gfx;
    QVMemManager* memory;
    QVGfxClient* client;
    g_mutex_t* fontMutex;
    g_mutex_t* renderMutex;
    pid_t starter;
};
std::vector<LeftToStarter>& leftToStarters()
{
    static std::vector<LeftToStarter>* left = new std::vector<LeftToStarter>; // outlives static destructors
    return *left;
}

bool memoryIsOwnCopy()
{
    return gForkedCopy == getpid();
}

/* Held by the forking thread across a fork: another thread may be inside
 * the font engine, and a child forked then would find the engine half
 * changed and its mutex held by a thread the child does not have; putting
 * the parent's graphics aside (which ends the child's copy of the engine)
 * would wait for ever. The fork waits until the engine is between two uses.
 * The graphics lock comes first, as everywhere: the library's own fork
 * handler takes it too, but after this one. */
std::optional<QVFontLock> gForkFontLock;

void beforeFork()
{
    QVgfxLock();
    gForkFontLock.emplace();
}

void afterForkHere()
{
    gForkFontLock.reset();
    QVgfxUnlock();
}

// In the child of a fork, before it runs anything else.
void forkedFromHere()
{
    gForkFontLock.reset();
    QVgfxUnlock();
    gSelf = gForkedCopy = getpid();
    // The starter's connection ends when the starter's copy is closed, not
    // when the last process forked from it closes its own.
    if (gClient)
        gClient->leaveToMaker();
    renewHoldAfterFork();
}

/* In a process forked from the starter: the starter's graphics are put
 * aside. The font engine's copy (a copy in this process's memory) ends here,
 * and the fonts of the starter with it; nothing is sent, given back or
 * removed. */
void leaveToStarter()
{
    gGfxObject->termFontEngine();
    leftToStarters().push_back(LeftToStarter{gGfxObject, gMemManager, gClient, gFontMutex, gRenderMutex, gStarter});
    gGfxObject = nullptr;
    gMemManager = nullptr;
    gClient = nullptr;
    gFontMutex = nullptr;
    gRenderMutex = nullptr;
    gSemId = -1;
    gStarter = 0;
    freeArguments();
    QVclearFontTable("");
    // The marker names the starter, which ends it.
    gMarkerPath[0] = '\0';
}

/* A start with graphics of another process in memory: a forked process puts
 * them aside and starts anew; one that shares its memory with their starter
 * cannot have graphics of its own beside them. */
bool startAnew()
{
    if (!gGfxObject || gStarter == getpid())
        return true;
    if (memoryIsOwnCopy()) {
        leaveToStarter();
        return true;
    }
    QVLOG("LIBQVGFX : failed QVGfxInit, process %d shares its memory with process %d, which started the graphics "
          "there: it cannot start graphics of its own beside them; fork a process (without shared memory) to start "
          "them",
          (int)getpid(), (int)gStarter);
    return false;
}

/* [Option] CLIENT_MEMORY_SIZE as written, for the line of a refused start. */
char gBlockWritten[64];

/* [Option] CLIENT_MEMORY_SIZE and the directories; -1 when the file exists
 * but cannot be read, else the block size (0 when configured so). */
long readConfiguration(const char* path)
{
    g_conf_t* conf = openConfiguration(path);
    if (!conf)
        return -1;
    readDirectories(conf);
    // Written in decimal; a value written in hexadecimal reads as 0.
    long size = readSize(conf, "CLIENT_MEMORY_SIZE", QVMemManager::MIN_CLIENT_AREA_SIZE,
                         QVMemManager::MIN_CLIENT_AREA_SIZE, QVMemManager::MAX_CLIENT_AREA_SIZE, gBlockWritten,
                         sizeof gBlockWritten);
    g_conf_close(conf);
    return size;
}

/* The display owner sets the semaphore's value: a client that comes first
 * waits in its first take until the owner is up. */
void openSemaphore()
{
    if (gSemId == -1) {
        gSemId = semget(SEM_KEY, 1, IPC_CREAT | 0600);
        if (gSemId == -1)
            perror("Could not get sem key");
    }
}

/* The steps after the device object's own: the connection, the device
 * object, the mutexes and the argument copies. The semaphore stays: the
 * display owner and other clients share it. */
void releaseStart()
{
    delete gClient;
    gClient = nullptr;
    if (gGfxObject) {
        // Nothing is drawn from here on: the owner's chip memory this
        // process held (its pool and the OSD) may go to others.
        if (RUA* rua = gGfxObject->getRUA())
            chipemu_release_memory(rua, 0);
        gGfxObject->exitDCC();
        delete gGfxObject;
        gGfxObject = nullptr;
    }
    gSemId = -1;
    freeMutexes();
    freeArguments();
}

/* Takes a whole start down: the objects of the flat interface's handles,
 * engine, fonts, the block (back to the owner), the connection and the chip
 * instance. */
void takeDown()
{
    // While their connection, block and font engine still exist.
    takeAwayHandles();
    gGfxObject->exitGFX();
    // At 32 bits per pixel the font engine stops; a later start begins anew.
    gGfxObject->termFontEngine();
    delete gMemManager;
    gMemManager = nullptr;
    releaseStart();
}

/* A preset's marker is in force while the process it names runs: the
 * process's id and start time, so that a later process given the same id
 * (after many processes, or a restart of the box) is not taken for it. A
 * client killed before its QVGfxExit leaves its marker behind, and the
 * preset would refuse every later client: such a marker is removed
 * (logged). A marker that names no process (written by an older library)
 * stays in force, and so does one made in another PID namespace. */
bool markerInForce(const char* marker)
{
    FILE* f = fopen(marker, "r");
    if (!f)
        return errno != ENOENT;
    int pid = 0;
    unsigned long long start = 0, pidNamespace = 0;
    int fields = fscanf(f, "%d %llu %llu", &pid, &start, &pidNamespace);
    fclose(f);
    if (fields < 1 || pid <= 0)
        return true;
    // The id is valid only in the PID namespace of the process that made the
    // marker: from another one it names another process, or none, and the
    // marker cannot be judged here.
    if (fields == 3 && pidNamespace != chipemu_pid_namespace())
        return true;
    // This process's own start holds its marker; any other marker naming
    // this process's id is left from an earlier process of that id.
    bool gone = pid == (int)getpid() ? strcmp(marker, gMarkerPath) != 0 : QVprocessGone(pid, start);
    if (!gone)
        return true;
    QVLOG("LIBQVGFX : marker %s of pid %d, which has ended, is taken over", marker, pid);
    unlink(marker);
    return false;
}

/* Made only when no other process made it first; it names this process. */
bool makeMarker(const char* marker)
{
    int fd = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    unsigned long long start = 0;
    bool ended = false;
    if (QVprocessStat(getpid(), &start, &ended) != 1)
        start = 0;
    dprintf(fd, "%d %llu %llu\n", (int)getpid(), start, (unsigned long long)chipemu_pid_namespace());
    close(fd);
    return true;
}

int startPreset(const char* preset, unsigned int width, unsigned int height, unsigned int bitsPerPixel,
                int dualMode)
{
    if (!startAnew())
        return 9;
    char marker[sizeof gMarkerPath];
    snprintf(marker, sizeof marker, "/tmp/%s", preset);
    if (g_file_exist(marker) && markerInForce(marker)) {
        QVLOG("LIBQVGFX : failed QVGfxInit, already inited");
        return 9;
    }
    // Started by another preset already: that start stays the one QVGfxExit
    // takes down, and no marker is made that nobody would remove.
    if (gGfxObject && gMarkerPath[0])
        return 6;
    if (!makeMarker(marker)) {
        QVLOG("LIBQVGFX : failed QVGfxInit, already inited");
        return 9;
    }

    char cmd[] = "cmd";
    char tsetup[] = "-use_tsetup";
    char* argv[] = {cmd, tsetup, nullptr};
    int status = QVGfxInit(2, argv, nullptr, DEFAULT_CONF_FILE, width, height, bitsPerPixel, dualMode);
    if (status != 6) {
        // A marker of a start that failed would refuse every later start.
        unlink(marker);
        return status;
    }
    snprintf(gMarkerPath, sizeof gMarkerPath, "%s", marker);
    return 6;
}

} // namespace

int QVGfxInit(int argc, char** argv, const char* /*name*/, const char* confFile, unsigned int width,
              unsigned int height, unsigned int bitsPerPixel, int dualMode)
{
    QVGfxLock lock;
    if (!startAnew())
        return 9;
    if (gGfxObject)
        return 6;
    static pthread_once_t watchForks = PTHREAD_ONCE_INIT;
    pthread_once(&watchForks, [] { pthread_atfork(beforeFork, afterForkHere, forkedFromHere); });
    gSelf = gStarter = getpid();

    setStartState(argc, argv, confFile, width, height, bitsPerPixel, dualMode);
    long blockSize = readConfiguration(confFile);
    // As for the display owner: without a block the client could not draw,
    // and the owner is not the one to blame.
    if (blockSize < 0) {
        QVLOG("LIBQVGFX : failed QVGfxInit, can't read configuration %s", confFile ? confFile : "(default)");
        freeArguments();
        return 9;
    }
    if (blockSize == 0) {
        char note[PATH_CHARS + 256];
        QVLOG("LIBQVGFX : failed QVGfxInit, CLIENT_MEMORY_SIZE is 0, no chip memory%s",
              notDecimalNote("CLIENT_MEMORY_SIZE", gBlockWritten, QVMemManager::MIN_CLIENT_AREA_SIZE,
                             QVMemManager::MAX_CLIENT_AREA_SIZE, note, sizeof note));
        freeArguments();
        return 9;
    }
    // No default font: the table starts empty.
    QVclearFontTable("");
    openSemaphore();
    createMutexes();

    gClient = new QVGfxClient();
    gGfxObject = new QVGfxObject(nullptr);
    gGfxObject->setConfFile(confFile);
    // The block is asked for here: without one the device object refuses.
    int status = gGfxObject->init(gArgc, gArgv, static_cast<unsigned long>(blockSize));
    if (status != 6) {
        QVLOG("LIBQVGFX : Error GFX Object init");
        releaseStart();
        return status;
    }

    unsigned long osd = 0;
    if (gClient->connectSvr() == 6) {
        osd = gClient->getOsdAddr();
        gClient->disconnect();
    }
    // Without it every copy to the screen would land at chip address 0.
    if (osd == 0) {
        QVLOG("LIBQVGFX : failed QVGfxInit, no OSD address from the display owner");
        takeDown();
        return 9;
    }
    // Held as the pool is (see the memory manager), before it is looked at:
    // a copy to the screen in flight when the owner goes lands in the OSD
    // this process was given, never in what a later owner put there.
    if (chipemu_hold_memory(gGfxObject->getRUA(), static_cast<uint32_t>(osd)) != RM_DONE) {
        QVLOG("LIBQVGFX : failed QVGfxInit, the OSD at 0x%lX of the display owner cannot be held", osd);
        takeDown();
        return 9;
    }
    // Otherwise every copy to the screen, and every drawing into a window
    // buffer the owner made at its own depth, would run past the owner's
    // buffers into its other chip memory.
    if (!gGfxObject->osdShownIsMine(osd)) {
        QVLOG("LIBQVGFX : failed QVGfxInit, the OSD of the display owner is not of this screen");
        takeDown();
        return 9;
    }
    gGfxObject->setOsdAddr(0, osd);
    beginStart();
    return 6;
}

int QVGfxInit0()
{
    return startPreset("QVGfxInit0", 960, 540, 32, 0);
}

int QVGfxInit1()
{
    return startPreset("QVGfxInit1", 720, 480, 16, 0);
}

int QVGfxInit2()
{
    return startPreset("QVGfxInit2", 960, 540, 32, 1);
}

int QVGfxInit3()
{
    return startPreset("QVGfxInit3", 720, 480, 32, 0);
}

void QVGfxExit()
{
    QVGfxLock lock;
    // The starter's to take down: a forked process puts them aside, one that
    // shares the starter's memory leaves them as they are.
    if (gGfxObject && startedElsewhere(gGfxObject)) {
        if (memoryIsOwnCopy())
            leaveToStarter();
        return;
    }
    // A preset's start acts only while its marker is there; a start made by
    // QVGfxInit itself has no marker and is taken down as well, or its block
    // would stay lost to the display owner.
    bool started = gMarkerPath[0] ? g_file_exist(gMarkerPath) : gGfxObject != nullptr;
    if (!started) {
        QVLOG("LIBQVGFX : GFXExit already exit");
        return;
    }
    QVLOG("LIBQVGFX : GFXExit start");
    endStart();
    if (gGfxObject)
        takeDown();
    if (gMarkerPath[0] && g_file_exist(gMarkerPath))
        unlink(gMarkerPath);
    gMarkerPath[0] = '\0';
    QVLOG("LIBQVGFX : GFXExit end");
}

QVGfxClient* QVgetGfxClient()
{
    return gClient;
}

namespace {

// The process that started start; 0 for none known.
pid_t starterOf(QVGfxObject* start)
{
    if (!start)
        return 0;
    if (start == gGfxObject)
        return gStarter;
    for (const LeftToStarter& left : leftToStarters())
        if (left.gfx == start)
            return left.starter;
    return 0;
}

} // namespace

bool qvgfx::startedElsewhere(QVGfxObject* start)
{
    return QVstartedElsewhere(starterOf(start));
}

bool qvgfx::forkedFrom(QVGfxObject* start)
{
    const pid_t starter = starterOf(start);
    return starter != gSelf && QVstartedElsewhere(starter);
}

bool qvgfx::sharedWithStarter()
{
    if (!gGfxObject)
        return false;
    const pid_t self = getpid();
    return gStarter != self && gForkedCopy != self;
}
