// A client process drawing through libqvgfxcli while the test owns the
// display. It reads one command a line from standard input and answers each
// with one line on standard output (flushed at once), so that a test drives
// it step by step and sees how far it came.
//
//   init [N]                   QVGfxInitN (0 by default) -> status
//   init W H BPP               QVGfxInit with "/TUVO/etc/qvgfx.conf" at that screen -> status
//   exit                       destroys what is left, QVGfxExit -> "done"
//   stop                       QVGfxExit alone, the handles kept -> "done"
//   create X Y W H FLAG        QVAPIcreateDrawData -> "status slot"
//   window X Y W H REMOTE      a QVWindow of the class interface -> "slot"
//   destroy S                  QVAPIdestroyDrawData -> "done"
//   visible S V                the window's setVisible -> status
//   fill S X Y W H ARGB        QVAPIfillRectangle -> status
//   update S                   QVAPIupdateOsd -> "done"
//   wupdate S                  the window's updateOsd -> status
//   rect S X Y W H             QVAPIupdateOsdRect -> status
//   show S                     QVAPIdrawOnOsd -> status
//   showrect S X Y W H         QVAPIdrawOnOsdRect -> status
//   move S DX DY | moveto S X Y | resize S W H
//                              -> "status x y w h" (the rectangle afterwards)
//   font NAME SIZE             QVAPIloadCustomFont, QVAPIcreateFont -> load status
//   text S X Y WORD            QVAPIdrawString in white -> status
//   image S FILE X Y W H       QVAPIcreateImage, QVAPIrenderImage -> status
//   lock S | unlock S          QVAPIlockRUAMemory -> "mapped"/"null"; unlock -> "done"
//   poke S ARGB                writes the colour into every pixel of the locked window
//   pokekept S ARGB            the same through the pointer the last "lock S" returned,
//                              without locking again -> "done", "null" without one
//   stopat PROPERTY N          the process stops itself (SIGSTOP) as it sends its N-th
//                              engine record of PROPERTY, before the engine runs it
//                              -> "armed"
//   reset                      QVAPIreset -> status
//   fault CALL STATUS TIMES    makes a platform call fail in this process -> "done"
//   calls CALL                 how often this process made a platform call
//   hold | release             takes / gives the graphics semaphore -> "held"/"released"
//   nopidfd ERRNO              pidfd_open fails with ERRNO from now on -> "done"/"failed"
//   count S ARGB               how many pixels of the window hold ARGB (through a lock) -> N, "null"
//   engine                     module id of the 2-D engine this process opened -> N
//   fork CMD;CMD;...           a forked child runs the commands, answering into a pipe
//   clone CMD;CMD;...          the same in a child cloned with this process's memory
//                              (CLONE_VM) -> the child's answers joined by "|", then
//                              " exit=" and its exit status
//   exitfirst                  the next take of the graphics lock (the next call's first)
//                              runs QVGfxExit first, as another thread's exit would
//                              then -> "armed"
//   mainexit                   a new thread goes on reading commands, the main thread
//                              ends with pthread_exit -> "done" (said before it ends)
//   gfxbusy                    another thread holds the graphics lock (as one inside
//                              any call of the library) until a thread waits for it
//   fontbusy                   another thread holds the font mutex (as one inside the
//                              font engine does) until any thread next takes the font
//                              lock -> "busy"
//
// Exit status 0 at the end of the input, 2 for a command it does not know.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QVDrawAPI.h"
#include "QVGfx.h"
#include "QVGfxLock.h"
#include "QVGfxObject.h"
#include "QVWindow.h"
#include "chipemu_test.h"
#include "syscall_denial.h"

namespace {

std::vector<QVAPIDrawData*> gSlots;
QVAPIFont* gFont = nullptr;
// What "lock" returned, for each slot.
std::map<QVAPIDrawData*, void*> gLocked;

// Stops the process inside a drawing: the graphics semaphore is held and
// the record's chip address taken, as when a user stops a client (Ctrl-Z)
// or a debugger holds it there.
uint32_t gStopProperty = 0;
unsigned gStopCountdown = 0;

void stopAtRecord(void*, uint32_t, uint32_t property, const void*, uint32_t) {
    if (property == gStopProperty && gStopCountdown > 0 && --gStopCountdown == 0) raise(SIGSTOP);
}

void say(const std::string& s) {
    printf("%s\n", s.c_str());
    fflush(stdout);
}

std::string num(long v) { return std::to_string(v); }

// What is left goes before the library stops (and before the leak check).
void dropAll() {
    for (QVAPIDrawData*& d : gSlots)
        if (d) QVAPIdestroyDrawData(d);
    gSlots.clear();
    gLocked.clear();
    if (gFont) QVAPIdestroyFont(gFont);
    gFont = nullptr;
}

std::string rectOf(int status, QVWindow* w) {
    QVRectangle r = w->getCurRect(0);
    return num(status) + " " + num(r.x) + " " + num(r.y) + " " + num(r.w) + " " + num(r.h);
}

QVAPIDrawData* slot(std::istringstream& in) {
    size_t i = 0;
    in >> i;
    return i < gSlots.size() ? gSlots[i] : nullptr;
}

int runCommands(std::istream& input);

// "fontbusy": the holder lets the font mutex go when told through the pipe.
int gFontBusy[2] = {-1, -1};

void letFontGo(void*) {
    char c = 'g';
    if (write(gFontBusy[1], &c, 1) != 1) _exit(3);
}

void* holdFont(void* ready) {
    g_mutex_t* font = QVgetFontMutex();
    g_thread_mutex_lock(font);
    char c = 'h';
    if (write((int)(intptr_t)ready, &c, 1) != 1 || read(gFontBusy[0], &c, 1) != 1) _exit(3);
    g_thread_mutex_unlock(font);
    return nullptr;
}

// "gfxbusy": the holder lets the graphics lock go once another thread is
// about to wait for it.
int gGfxBusy[2] = {-1, -1};

void letGfxGo(void*) {
    char c = 'g';
    if (write(gGfxBusy[1], &c, 1) != 1) _exit(3);
}

void* holdGfx(void* ready) {
    QVgfxLock();
    char c = 'h';
    if (write((int)(intptr_t)ready, &c, 1) != 1 || read(gGfxBusy[0], &c, 1) != 1) _exit(3);
    QVgfxUnlock();
    return nullptr;
}

// The commands after "mainexit", on a thread that outlives the main one.
void* goOnReading(void*) {
    int status = runCommands(std::cin);
    dropAll();
    exit(status);
}

// Exit status 0 at the end of the input, 2 for an unknown command.
// The commands of a child's script, separated by ';', with their answers
// written to out.
struct ChildScript {
    std::string commands;
    int out;
};

int runScript(void* arg) {
    ChildScript* script = static_cast<ChildScript*>(arg);
    fflush(stdout);
    dup2(script->out, 1);
    std::string commands = script->commands;
    for (char& c : commands)
        if (c == ';') c = '\n';
    std::istringstream input(commands);
    return runCommands(input);
}

// Runs the script in a child that is forked, or cloned with this process's
// memory: the child's answers joined by '|', then its exit status.
std::string runChild(bool cloned, const std::string& commands) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "failed";
    ChildScript script = {commands, pipeFds[1]};
    fflush(stdout);
    pid_t child;
    if (cloned) {
        const size_t stackSize = 16u << 20;
        void* stack = mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED) return "failed";
        // The child runs in this process's memory, on a stack of its own;
        // this process waits until it has ended.
        child = clone(runScript, (char*)stack + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &script);
        munmap(stack, stackSize);
    } else {
        child = fork();
        if (child == 0) exit(runScript(&script));
    }
    close(pipeFds[1]);
    std::string answers;
    FILE* from = fdopen(pipeFds[0], "r");
    char line[512];
    while (from && fgets(line, sizeof line, from)) {
        line[strcspn(line, "\n")] = '\0';
        answers += (answers.empty() ? "" : "|") + std::string(line);
    }
    if (from) fclose(from);
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return answers + " exit=" + num(child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

int runCommands(std::istream& input) {
    std::string line;
    while (std::getline(input, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        long x = 0, y = 0, w = 0, h = 0;
        if (cmd == "init") {
            // A second client process takes another preset: a preset runs
            // once at a time.
            std::vector<long> words;
            for (long word; in >> word;) words.push_back(word);
            if (words.size() >= 3) {
                say(num(QVGfxInit(0, nullptr, nullptr, "/TUVO/etc/qvgfx.conf", (unsigned)words[0],
                                  (unsigned)words[1], (unsigned)words[2], 0)));
                continue;
            }
            int preset = words.empty() ? 0 : (int)words[0];
            int (*const presets[])() = {QVGfxInit0, QVGfxInit1, QVGfxInit2, QVGfxInit3};
            say(num(presets[preset & 3]()));
        } else if (cmd == "exit") {
            dropAll();
            QVGfxExit();
            say("done");
        } else if (cmd == "stop") {
            QVGfxExit();
            say("done");
        } else if (cmd == "create") {
            int flag = 0;
            in >> x >> y >> w >> h >> flag;
            QVAPIDrawData* d = nullptr;
            int st = QVAPIcreateDrawData(&d, (int32_t)x, (int32_t)y, (uint32_t)w, (uint32_t)h, (uint8_t)flag);
            if (d) gSlots.push_back(d);
            say(num(st) + " " + num(d ? (long)gSlots.size() - 1 : -1));
        } else if (cmd == "window") {
            int remote = 0;
            in >> x >> y >> w >> h >> remote;
            QVAPIDrawData* d = (QVAPIDrawData*)calloc(1, sizeof *d);
            d->window = new QVWindow("test window", x, y, w, h, (unsigned char)remote, 0);
            d->flag = (uint8_t)remote;
            gSlots.push_back(d);
            say(num((long)gSlots.size() - 1));
        } else if (cmd == "destroy") {
            size_t i = 0;
            in >> i;
            gLocked.erase(gSlots.at(i));
            QVAPIdestroyDrawData(gSlots.at(i));
            gSlots[i] = nullptr;
            say("done");
        } else if (cmd == "visible") {
            QVAPIDrawData* d = slot(in);
            int v = 0;
            in >> v;
            say(d ? num(d->window->setVisible((unsigned char)v)) : "9");
        } else if (cmd == "fill") {
            QVAPIDrawData* d = slot(in);
            unsigned long argb = 0;
            in >> x >> y >> w >> h >> std::hex >> argb;
            say(num(QVAPIfillRectangle(d, (int32_t)x, (int32_t)y, (uint32_t)w, (uint32_t)h, (uint32_t)argb)));
        } else if (cmd == "update") {
            QVAPIupdateOsd(slot(in));
            say("done");
        } else if (cmd == "wupdate") {
            say(num(slot(in)->window->updateOsd()));
        } else if (cmd == "rect") {
            QVAPIDrawData* d = slot(in);
            in >> x >> y >> w >> h;
            say(num(QVAPIupdateOsdRect(d, (int32_t)x, (int32_t)y, (uint32_t)w, (uint32_t)h)));
        } else if (cmd == "show") {
            say(num(QVAPIdrawOnOsd(slot(in))));
        } else if (cmd == "showrect") {
            QVAPIDrawData* d = slot(in);
            in >> x >> y >> w >> h;
            say(num(QVAPIdrawOnOsdRect(d, (int32_t)x, (int32_t)y, (uint32_t)w, (uint32_t)h)));
        } else if (cmd == "move" || cmd == "moveto" || cmd == "resize") {
            QVWindow* win = slot(in)->window;
            in >> x >> y;
            int st = cmd == "move" ? win->move((unsigned long)x, (unsigned long)y)
                     : cmd == "moveto" ? win->moveTo(x, y)
                                       : win->resize((unsigned long)x, (unsigned long)y);
            say(rectOf(st, win));
        } else if (cmd == "font") {
            std::string name;
            long size = 0;
            in >> name >> size;
            int st = QVAPIloadCustomFont(name.c_str());
            if (!gFont) QVAPIcreateFont(name.c_str(), 0, 0, (unsigned long)size, &gFont);
            say(num(st));
        } else if (cmd == "text") {
            QVAPIDrawData* d = slot(in);
            std::string word;
            in >> x >> y >> word;
            say(num(QVAPIdrawString(gFont, d, (int32_t)x, (int32_t)y, word.c_str(), 0xFFFFFFFF)));
        } else if (cmd == "image") {
            QVAPIDrawData* d = slot(in);
            std::string file;
            in >> file >> x >> y >> w >> h;
            QVAPIImage* image = nullptr;
            QVAPIcreateImage(file.c_str(), &image);
            say(num(QVAPIrenderImage(image, d, (int32_t)x, (int32_t)y, (uint32_t)w, (uint32_t)h)));
            QVAPIdestroyImage(image);
        } else if (cmd == "lock") {
            QVAPIDrawData* d = slot(in);
            void* p = QVAPIlockRUAMemory(d);
            gLocked[d] = p;
            say(p ? "mapped" : "null");
        } else if (cmd == "pokekept") {
            QVAPIDrawData* d = slot(in);
            unsigned long argb = 0;
            in >> std::hex >> argb;
            uint32_t* p = (uint32_t*)gLocked[d];
            if (p)
                for (unsigned long i = 0; i < d->window->getWidth() * d->window->getHeight(); i++)
                    p[i] = (uint32_t)argb;
            say(p ? "done" : "null");
        } else if (cmd == "stopat") {
            in >> gStopProperty >> gStopCountdown;
            chipemu_set_property_hook(stopAtRecord, nullptr);
            say("armed");
        } else if (cmd == "unlock") {
            QVAPIunlockRUAMemory(slot(in));
            say("done");
        } else if (cmd == "poke") {
            QVAPIDrawData* d = slot(in);
            unsigned long argb = 0;
            in >> std::hex >> argb;
            // A nested lock: the mapping the test's "lock" made.
            uint32_t* p = (uint32_t*)QVAPIlockRUAMemory(d);
            if (p) {
                for (unsigned long i = 0; i < d->window->getWidth() * d->window->getHeight(); i++)
                    p[i] = (uint32_t)argb;
                QVAPIunlockRUAMemory(d);
            }
            say(p ? "done" : "null");
        } else if (cmd == "reset") {
            say(num(QVAPIreset()));
        } else if (cmd == "fault") {
            std::string call;
            int status = 0, times = 0;
            in >> call >> status >> times;
            chipemu_fault_inject(call.c_str(), 0, (RMstatus)status, times, 0);
            say("done");
        } else if (cmd == "calls") {
            std::string call;
            in >> call;
            say(num((long)chipemu_call_count(call.c_str(), 0)));
        } else if (cmd == "hold") {
            QVgfxSendsSemP();
            say("held");
        } else if (cmd == "release") {
            QVgfxSendsSemV();
            say("released");
        } else if (cmd == "nopidfd") {
            int error = 0;
            in >> error;
            say(denyProcessHandles(error) ? "done" : "failed");
        } else if (cmd == "count") {
            QVAPIDrawData* d = slot(in);
            unsigned long argb = 0;
            in >> std::hex >> argb;
            const uint32_t* p = d ? (const uint32_t*)QVAPIlockRUAMemory(d) : nullptr;
            if (!p) {
                say("null");
                continue;
            }
            long n = 0;
            for (unsigned long i = 0; i < d->window->getWidth() * d->window->getHeight(); i++)
                n += p[i] == (uint32_t)argb;
            QVAPIunlockRUAMemory(d);
            say(num(n));
        } else if (cmd == "engine") {
            say(num(QVgetGfxObject() ? (long)QVgetGfxObject()->getGfx() : 0));
        } else if (cmd == "fork" || cmd == "clone") {
            std::string commands;
            std::getline(in, commands);
            say(runChild(cmd == "clone", commands));
        } else if (cmd == "fontbusy") {
            int ready[2];
            pthread_t holder;
            char c = 0;
            if (!QVgetFontMutex() || pipe(gFontBusy) != 0 || pipe(ready) != 0 ||
                pthread_create(&holder, nullptr, holdFont, (void*)(intptr_t)ready[1]) != 0 ||
                read(ready[0], &c, 1) != 1) {
                say("failed");
                continue;
            }
            pthread_detach(holder);
            QVsetFontTakeHook(letFontGo, nullptr, 1);
            say("busy");
        } else if (cmd == "exitfirst") {
            QVsetGfxLockTakeHook([](void*) { QVGfxExit(); }, nullptr, 1);
            say("armed");
        } else if (cmd == "gfxbusy") {
            int ready[2];
            pthread_t holder;
            char c = 0;
            if (pipe(gGfxBusy) != 0 || pipe(ready) != 0 ||
                pthread_create(&holder, nullptr, holdGfx, (void*)(intptr_t)ready[1]) != 0 ||
                read(ready[0], &c, 1) != 1) {
                say("failed");
                continue;
            }
            pthread_detach(holder);
            QVsetGfxLockWaitHook(letGfxGo, nullptr, 1);
            say("busy");
        } else if (cmd == "mainexit") {
            pthread_t next;
            if (pthread_create(&next, nullptr, goOnReading, nullptr) != 0) {
                say("failed");
                continue;
            }
            say("done");
            pthread_exit(nullptr);
        } else {
            say("unknown " + cmd);
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main() {
    int status = runCommands(std::cin);
    dropAll();
    return status;
}
