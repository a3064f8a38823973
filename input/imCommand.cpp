// The input-method interface: contexts, the key map, the English multi-tap
// and number methods, delete, and the English commit timer that runs on
// libbasis's timer thread.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "basis.h"
#include "imPrivate.h"

using korinput::ContextLock;
using korinput::isWideByte;

namespace {

constexpr int kCommitDelayMs = 3000;

// The English multi-tap state is one per process, shared by every context.
std::mutex gEnglishMutex;
int gLastEnglishKey = -1;
int gEnglishTap = 0;

void setEnglishState(int lastKey, int tap) {
    std::lock_guard<std::mutex> guard(gEnglishMutex);
    gLastEnglishKey = lastKey;
    gEnglishTap = tap;
}

// Live contexts, so that a commit timer that fires while its context is
// being ended never touches freed memory. A timer's parameter is a serial
// number, never reused, rather than the context's address.
std::mutex gRegistryMutex;
std::condition_variable gRegistryIdle;
IMContext* gLiveContexts = nullptr;
uintptr_t gLastSerial = 0;

void registerContext(IMContext* ctx) {
    std::lock_guard<std::mutex> guard(gRegistryMutex);
    ctx->nextLive = gLiveContexts;
    gLiveContexts = ctx;
}

// Unlinks the context and waits until no timer callback works on it.
void unregisterContext(IMContext* ctx) {
    std::unique_lock<std::mutex> guard(gRegistryMutex);
    for (IMContext** p = &gLiveContexts; *p; p = &(*p)->nextLive) {
        if (*p == ctx) {
            *p = ctx->nextLive;
            break;
        }
    }
    gRegistryIdle.wait(guard, [ctx] { return ctx->callbacksRunning == 0; });
}

void setTimerSerial(IMContext* ctx, uintptr_t serial) {
    std::lock_guard<std::mutex> guard(gRegistryMutex);
    ctx->timerSerial = serial;
}

void cancelCommitTimer(IMContext* ctx) {
    if (ctx->commitTimer) {
        g_remove_timer(ctx->commitTimer);
        ctx->commitTimer = nullptr;
    }
    setTimerSerial(ctx, 0);
}

void startCommitTimer(IMContext* ctx) {
    uintptr_t serial;
    {
        std::lock_guard<std::mutex> guard(gRegistryMutex);
        serial = ++gLastSerial;
        ctx->timerSerial = serial;
    }
    ctx->commitTimer = g_add_timer(kCommitDelayMs, imCommitTimerCallback, reinterpret_cast<void*>(serial));
}

bool isEnglish(int language) { return language == IM_LANG_ENGLISH_UPPER || language == IM_LANG_ENGLISH_LOWER; }

// Bytes that committing the composition would insert.
int pendingCommitLength(IMContext* ctx) {
    if (ctx->language == IM_LANG_KOREAN) return korinput::committedLength(ctx);
    return static_cast<int>(std::strlen(ctx->preedit));
}

// Everything a key press may change, so that a key whose composition could
// no longer be committed is undone as if refused.
class EditSnapshot {
public:
    explicit EditSnapshot(IMContext* ctx)
        : text_(ctx->text, ctx->text + static_cast<size_t>(ctx->maxLength) + 2) {
        std::memcpy(fields_, ctx, sizeof fields_);
        std::lock_guard<std::mutex> guard(gEnglishMutex);
        lastEnglishKey_ = gLastEnglishKey;
        englishTap_ = gEnglishTap;
    }
    void restore(IMContext* ctx) const {
        std::memcpy(ctx, fields_, sizeof fields_);
        std::memcpy(ctx->text, text_.data(), text_.size());
        setEnglishState(lastEnglishKey_, englishTap_);
    }

private:
    unsigned char fields_[offsetof(IMContext, lock)];
    std::vector<char> text_;
    int lastEnglishKey_;
    int englishTap_;
};

int sendCommitKey(IMContext* ctx) {
    if (ctx->language == IM_LANG_KOREAN) return inputMethodForKorean(ctx, IM_KEY_FIX);
    if (isEnglish(ctx->language)) return inputMethodForEnglish(ctx, IM_KEY_FIX);
    return inputMethodForNumber(ctx, IM_KEY_FIX);
}

int readKeyMap(IMContext* ctx, const char* path) {
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) {
        std::printf("[PID : %5d %-30s | %-20s | %-4d] not exist %s \n", static_cast<int>(getpid()), "src/imCommand",
                    "imStartIM", __LINE__, path ? path : "(null)");
        std::fflush(stdout);
        return 0;
    }
    // A number that cannot be read repeats the last one read (0 before any).
    int value = 0;
    for (IMKeyMapEntry& entry : ctx->keyMap) {
        if (std::fscanf(file, "%d", &value) != 1) {
            // value keeps the last number read
        }
        entry.rawCode = value;
    }
    std::fclose(file);
    return 1;
}

}  // namespace

extern "C" {

IMContext* imStartIM(IMDrawCallback drawCallback, int language, int maxLength, const char* keyMapPath) {
    // The block holds maxLength + 2 bytes and the print string maxLength + 4.
    if (maxLength < 0 || maxLength > INT_MAX - 8) return nullptr;
    IMContext* ctx = static_cast<IMContext*>(std::calloc(1, sizeof(IMContext)));
    if (!ctx) return nullptr;
    for (int i = 0; i < 12; ++i) ctx->keyMap[i] = IMKeyMapEntry{-1, i};
    if (!readKeyMap(ctx, keyMapPath)) {
        std::free(ctx);
        return nullptr;
    }
    ctx->text = static_cast<char*>(std::calloc(static_cast<size_t>(maxLength) + 2, 1));
    if (!ctx->text) {
        std::free(ctx);
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&ctx->lock, &attr);
    pthread_mutexattr_destroy(&attr);

    ctx->drawCallback = drawCallback;
    ctx->language = language;
    ctx->maxLength = maxLength;
    imGBInitBuffer(ctx);
    kobject_initialize(ctx, 0);
    // libbasis warns here when the hosting program has not started its
    // timer thread; serial 0 never names a context.
    if (g_timer_t* probe = g_add_timer(kCommitDelayMs, imCommitTimerCallback, nullptr)) g_remove_timer(probe);
    registerContext(ctx);
    imDrawString(ctx);
    return ctx;
}

int imEndIM(IMContext* ctx) {
    if (!ctx) return 0;
    {
        ContextLock lock(ctx);
        cancelCommitTimer(ctx);
    }
    unregisterContext(ctx);
    pthread_mutex_destroy(&ctx->lock);
    std::free(ctx->text);
    std::free(ctx);
    return 0;
}

int imCommitTimerCallback(int interval, void* parameter) {
    (void)interval;
    const uintptr_t serial = reinterpret_cast<uintptr_t>(parameter);
    IMContext* ctx = nullptr;
    {
        std::lock_guard<std::mutex> guard(gRegistryMutex);
        for (IMContext* c = gLiveContexts; c && serial != 0; c = c->nextLive) {
            if (c->timerSerial == serial) {
                ctx = c;
                // Atomic as well as under the registry lock: tests watch it
                // without the lock to see a firing under way.
                __atomic_add_fetch(&ctx->callbacksRunning, 1, __ATOMIC_SEQ_CST);
                break;
            }
        }
    }
    if (!ctx) return 0;
    {
        ContextLock lock(ctx);
        // A key pressed meanwhile restarted the timer: this firing is stale.
        if (ctx->timerSerial == serial) {
            imFixEditBuffer(ctx);
            ctx->commitTimer = nullptr;
        }
    }
    {
        std::lock_guard<std::mutex> guard(gRegistryMutex);
        __atomic_sub_fetch(&ctx->callbacksRunning, 1, __ATOMIC_SEQ_CST);
    }
    gRegistryIdle.notify_all();
    return 0;
}

int imLookupKey(IMContext* ctx, int rawCode) {
    ContextLock lock(ctx);
    for (const IMKeyMapEntry& entry : ctx->keyMap)
        if (entry.rawCode == rawCode) return entry.logicalKey;
    return IM_KEY_NONE;
}

int imCheckKey(int logicalKey) { return (logicalKey >= 0 && logicalKey <= IM_KEY_DELETE) ? 0 : 1; }

int imOperateIM(IMContext* ctx, int rawCode) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    const int key = imLookupKey(ctx, rawCode);
    cancelCommitTimer(ctx);
    imGBMoveGapToPoint(ctx);
    const int gap = imGBSizeOfGap(ctx);
    const bool korean = ctx->language == IM_LANG_KOREAN;
    if (key != IM_KEY_FIX && key != IM_KEY_DELETE && gap < (korean ? 3 : 2)) {
        resetPrevData(ctx);
    } else if (key == IM_KEY_DELETE) {
        imDoDelete(ctx);
    } else if (key == IM_KEY_FIX) {
        sendCommitKey(ctx);
    } else if (imCheckKey(key) == 0) {
        const EditSnapshot before(ctx);
        if (korean)
            inputMethodForKorean(ctx, key);
        else if (isEnglish(ctx->language))
            inputMethodForEnglish(ctx, key);
        else
            inputMethodForNumber(ctx, key);
        // The gap keeps one byte: a composition that could not be inserted
        // any more would be shown and then lost, so the key is refused.
        if (pendingCommitLength(ctx) >= imGBSizeOfGap(ctx)) {
            before.restore(ctx);
            resetPrevData(ctx);
        }
    }
    // Every key press restarts the time until a pending letter commits.
    if (isEnglish(ctx->language) && ctx->preedit[0] != '\0') startCommitTimer(ctx);
    return 0;
}

int imDoDelete(IMContext* ctx) {
    ContextLock lock(ctx);
    for (;;) {
        const int lengthBefore = imGBBufferSize(ctx);
        const char strokeBefore = ctx->kobject.pendingStroke;
        char preeditBefore[IM_PREEDIT_SIZE];
        std::memcpy(preeditBefore, ctx->preedit, sizeof preeditBefore);
        const uint32_t syllableBefore = ctx->kobject.syllable;

        if (ctx->kobject.pendingStroke != 0) {
            // The dot goes, and with it the stroke state it stands for.
            ctx->kobject.pendingStroke = 0;
            ctx->strokeState = 0;
        } else if (ctx->preedit[0] != '\0') {
            if (ctx->language == IM_LANG_KOREAN)
                inputMethodForKorean(ctx, IM_KEY_DELETE);
            else if (isEnglish(ctx->language))
                inputMethodForEnglish(ctx, IM_KEY_DELETE);
        } else if (imGBBufferSize(ctx) > 0) {
            imGBDeleteChar(ctx);
        }

        // A full text also loses a committed character.
        if (imGBBufferSize(ctx) < ctx->maxLength) break;
        const bool removed = imGBBufferSize(ctx) != lengthBefore || ctx->kobject.pendingStroke != strokeBefore ||
                             std::memcmp(preeditBefore, ctx->preedit, sizeof preeditBefore) != 0 ||
                             ctx->kobject.syllable != syllableBefore;
        if (!removed) break;
    }
    return 0;
}

int imFixEditBuffer(IMContext* ctx) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    cancelCommitTimer(ctx);
    sendCommitKey(ctx);
    return 0;
}

int imIsFixEditBuffer(IMContext* ctx) {
    if (!ctx) return 1;
    ContextLock lock(ctx);
    return ctx->preedit[0] == '\0' ? 1 : 0;
}

int imGetCurrentBuffer(IMContext* ctx, char* out) {
    if (!ctx) return 0;
    return imGBGetString(ctx, out);
}

int imGetPrintString(IMContext* ctx, char* out) {
    if (!ctx) return 0;
    return imGBGetPrintString(ctx, out);
}

int imGetStrUntilPoint(IMContext* ctx, char* out) {
    if (!ctx) return 0;
    return imGBGetStrUntilPoint(ctx, out);
}

int imGetMaxBufferSize(IMContext* ctx) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    return ctx->maxLength;
}

int imChangeLanguage(IMContext* ctx, int language) {
    if (!ctx || language < IM_LANG_KOREAN || language > IM_LANG_NUMBER) return 0;
    ContextLock lock(ctx);
    imFixEditBuffer(ctx);
    ctx->language = language;
    return 1;
}

int imGetLanguage(IMContext* ctx) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    return ctx->language;
}

int imClearBuffer(IMContext* ctx) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    imFixEditBuffer(ctx);
    std::memset(ctx->text, 0, static_cast<size_t>(ctx->maxLength));
    std::memset(ctx->preedit, 0, sizeof ctx->preedit);
    imGBInitBuffer(ctx);
    return 1;
}

int imSetBuffer(IMContext* ctx, const char* string) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    imClearBuffer(ctx);
    if (!string) return 1;
    // Whole characters only: a lead byte without its second byte (at the end
    // or before a one-byte character) ends the text.
    size_t length = 0;
    while (string[length] != '\0') {
        size_t step = 1;
        if (isWideByte(string[length])) {
            if (!isWideByte(string[length + 1])) break;
            step = 2;
        }
        if (length + step > static_cast<size_t>(ctx->maxLength)) break;
        length += step;
    }
    std::memcpy(ctx->text, string, length);
    ctx->text[length] = '\0';
    ctx->point += length;
    ctx->gapStart += length;
    return 1;
}

int imMoveNext(IMContext* ctx) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    imFixEditBuffer(ctx);
    return imGBNextChar(ctx);
}

int imMovePrev(IMContext* ctx) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    imFixEditBuffer(ctx);
    return imGBPreviousChar(ctx);
}

int imSetPoint(IMContext* ctx, int offset) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    imFixEditBuffer(ctx);
    return imGBSetPoint(ctx, offset);
}

int imAddSpace(IMContext* ctx) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    imFixEditBuffer(ctx);
    cancelCommitTimer(ctx);
    imGBPutChar(ctx, " ");
    return 0;
}

int imDrawString(IMContext* ctx) {
    if (!ctx) return 0;
    std::vector<char> scratch;
    IMDrawCallback draw;
    {
        ContextLock lock(ctx);
        scratch.assign(static_cast<size_t>(ctx->maxLength) + 4, '\0');
        imGBGetPrintString(ctx, scratch.data());
        draw = ctx->drawCallback;
    }
    // The application's drawing runs without the context's lock, so it may
    // take its own locks while another of its threads (or the timer thread)
    // waits for this context.
    if (draw) draw(scratch.data());
    return 0;
}

// ---- English and number methods ----

int preEnProcessing(IMContext* ctx, int key, char* character) {
    if (key < 0 || key > 9) return 0;
    ContextLock lock(ctx);
    bool commitFirst = false;
    {
        std::lock_guard<std::mutex> guard(gEnglishMutex);
        char ch = sa_IrEngKeyTable[key][0];
        if (key == gLastEnglishKey) {
            gEnglishTap = (gEnglishTap + 1) % 3;
            if (sa_IrEngKeyTable[key][gEnglishTap] == 0) gEnglishTap = 0;
            ch = sa_IrEngKeyTable[key][gEnglishTap];
        } else {
            gEnglishTap = 0;
            commitFirst = true;
        }
        gLastEnglishKey = key;
        *character = ch;
    }
    if (commitFirst) fixEnglish(ctx);
    return 0;
}

int fixEnglish(IMContext* ctx) {
    ContextLock lock(ctx);
    if (ctx->preedit[0] == '\0') return 0;
    const int inserted = imGBPutChar(ctx, ctx->preedit);
    std::memset(ctx->preedit, 0, sizeof ctx->preedit);
    return inserted;
}

int editEnglish(IMContext* ctx, char character) {
    ContextLock lock(ctx);
    std::memset(ctx->preedit, 0, sizeof ctx->preedit);
    std::snprintf(ctx->preedit, sizeof ctx->preedit, "%c", character);
    return 0;
}

int inputMethodForEnglish(IMContext* ctx, int key) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    if (key == IM_KEY_FIX) {
        fixEnglish(ctx);
        setEnglishState(-1, 0);
    } else if (key == IM_KEY_DELETE) {
        std::memset(ctx->preedit, 0, sizeof ctx->preedit);
        setEnglishState(-1, 0);
    } else if (key >= 0 && key <= 9) {
        char ch = 0;
        preEnProcessing(ctx, key, &ch);
        if (ctx->language == IM_LANG_ENGLISH_LOWER) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        editEnglish(ctx, ch);
        if (key == 0) {
            // The space goes in at once.
            fixEnglish(ctx);
            setEnglishState(-1, 0);
        }
    }
    return 1;
}

int inputMethodForNumber(IMContext* ctx, int key) {
    if (key < 0 || key > 9) return 1;
    ContextLock lock(ctx);
    if (imGBBufferSize(ctx) < ctx->maxLength) {
        const char digit[2] = {static_cast<char>('0' + key), '\0'};
        imGBPutChar(ctx, digit);
    }
    return 1;
}

}  // extern "C"
