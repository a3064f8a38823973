/*
 * The library-global state behind QVGfx.h, shared by the start-up of the
 * display owner (QVGfx.cpp) and that of the client library, which compiles
 * QVGfx.cpp again and brings a start-up of its own. Not for applications:
 * they reach this state through the getters of QVGfx.h.
 */
#ifndef QVGFXSTATE_H
#define QVGFXSTATE_H

#include "QVGfx.h"

struct QVAPIDrawData;

namespace qvgfx {

const int PATH_CHARS = 1024;
const key_t SEM_KEY = 123;
const char* const DEFAULT_CONF_FILE = "/TUVO/etc/qvgfx.conf";

extern QVGfxObject* gGfxObject;
extern QVMemManager* gMemManager;
extern unsigned int gScreenWidth;
extern unsigned int gScreenHeight;
extern int gArgc;
extern char** gArgv;
extern int gDualMode;
extern int gSemId;
extern g_mutex_t* gFontMutex;
extern g_mutex_t* gRenderMutex;
extern char gConfFile[PATH_CHARS];
/* The file the start read its keys from: the configuration path, or with
 * none given, the default file libbasis found. Empty when none was read. */
extern char gConfRead[PATH_CHARS];
extern char gFontDirectory[PATH_CHARS];
extern char gImageDirectory[3][PATH_CHARS];

/* Start-up steps both libraries take: screen size, pixel size, copies of the
 * arguments, the dual-mode flag and the configuration path. */
void setStartState(int argc, char** argv, const char* confFile, unsigned int width, unsigned int height,
                   unsigned int bitsPerPixel, int dualMode);
/* g_conf_open of the configuration path, noting the file read in gConfRead.
 * NULL (with a line) for a path that names a folder or anything else that
 * is no regular file. */
g_conf_t* openConfiguration(const char* path);
/* [Option] KEY, a number of bytes written in decimal (anything else reads as
 * 0), with its text as written copied into written. */
long readSize(g_conf_t* conf, const char* key, long fallback, char* written, size_t capacity);
/* For the line of a start refused because KEY reads as 0: "" when it was
 * written as a decimal number, else a note (in out) naming the key, the
 * value as written, the file and what is accepted. */
const char* notDecimalNote(const char* key, const char* written, unsigned long smallest, unsigned long largest,
                           char* out, size_t capacity);
/* [ImageDirectory] DIR_0..DIR_2 and [Font] DIRECTORY. */
void readDirectories(g_conf_t* conf);
/* The font and render mutexes, made when missing; failures are logged. */
void createMutexes();
void freeMutexes();
void freeArguments();
void copyString(char* dst, const char* src, size_t capacity);

/* The flat interface's handles made since the start and not destroyed yet:
 * QVGfxExit takes their objects away (the handles then hold none, so their
 * destroy calls free only the handles). */
__attribute__((visibility("hidden"))) void rememberDrawData(QVAPIDrawData* data);
__attribute__((visibility("hidden"))) void takeAwayHandles();

/* Work of the widgets on other threads that draws through what QVGfxExit
 * takes down (the tickers' steps and the text fields' blinks on the timer
 * thread): the display owner's QVGfxExit runs each stop registered here
 * before anything else, and a stop returns once that work has ended and no
 * more of it draws. */
__attribute__((visibility("hidden"))) void addExitStop(void (*stop)());

/* Starts of the library in this process. Every object that draws notes the
 * start it was made in (currentStart) and after that start has ended draws
 * and frees nothing (startRuns false), also once a later start runs: its
 * keys, device object and font faces were that start's. 0 is no start:
 * before QVGfxInit and from the moment QVGfxExit begins, so that what a
 * runner makes while the exit waits for its step belongs to none. Read
 * under the graphics lock. */
__attribute__((visibility("hidden"))) unsigned currentStart();
__attribute__((visibility("hidden"))) bool startRuns(unsigned start);
/* A start has come up (a new number) or is ending (0). */
__attribute__((visibility("hidden"))) void beginStart();
__attribute__((visibility("hidden"))) void endStart();

/* The application's code that a step runs (a runner, a custom item) on
 * this thread, with the graphics lock let go: QVGfxExit refuses to run
 * inside it, since it would wait for the very step it is called from. */
class __attribute__((visibility("hidden"))) StepCallout {
public:
    StepCallout();
    ~StepCallout();
    StepCallout(StepCallout const&) = delete;
    StepCallout& operator=(StepCallout const&) = delete;

private:
    const unsigned mCount;
};
__attribute__((visibility("hidden"))) bool inStepCallout();

} // namespace qvgfx

#endif /* QVGFXSTATE_H */
