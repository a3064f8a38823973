/*
 * libkorinput: turns the keys of a ten-key remote control into EUC-KR text
 * (Hangul composed from strokes and multi-tap consonants, multi-tap English,
 * digits) kept in a gap buffer with a cursor.
 *
 * Every function and table here has C linkage so that any program can resolve
 * it by name. Each IMContext carries its own lock: every function that takes
 * a context serialises on it, including the English commit timer that runs
 * on libbasis's timer thread.
 */
#ifndef KORINPUT_H
#define KORINPUT_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Logical keys: 0-9 are the digit keys. */
#define IM_KEY_FIX 10
#define IM_KEY_DELETE 11
#define IM_KEY_NONE 255

/* Languages; any other stored value behaves as IM_LANG_NUMBER. */
#define IM_LANG_KOREAN 0
#define IM_LANG_ENGLISH_UPPER 1
#define IM_LANG_ENGLISH_LOWER 2
#define IM_LANG_NUMBER 3

/* Stroke characters of the Korean method. */
#define IM_STROKE_DOT '.'
#define IM_STROKE_TWO_DOTS ':'

/* Johab "none" values: the empty syllable is 0x8441. */
#define IM_JOHAB_EMPTY 0x8441

typedef struct IMKeyMapEntry {
    int32_t rawCode;
    int32_t logicalKey;
} IMKeyMapEntry;

typedef void (*IMDrawCallback)(const char* printString);

/* State of the Hangul automaton. */
typedef struct IMKObject {
    uint8_t initialised;
    uint8_t layout;
    uint8_t hangulMode;
    char pendingStroke;          /* '.' or ':' while dots wait for a vowel */
    uint32_t syllable;           /* Johab code in the low 16 bits */
    const uint8_t (*keyTable)[4]; /* 95 entries, one per printable ASCII character */
    uint8_t output[4];           /* committed Johab bytes waiting to be inserted */
    int32_t clearRequest;
    int32_t commitRequest;
    int32_t preeditRequest;
    int32_t takeBackRequest;
} IMKObject;

/* Bytes of the composition: a syllable that KS X 1001 lacks is shown as its
 * two jamo, so four bytes and the NUL. */
#define IM_PREEDIT_SIZE 8

typedef struct IMContext {
    int32_t language;
    IMKObject kobject;
    char* text;                  /* gap-buffer block of maxLength + 2 bytes */
    char preedit[IM_PREEDIT_SIZE];
    int32_t maxLength;
    IMDrawCallback drawCallback;
    char* point;
    char* gapStart;
    char* gapEnd;
    char* bufferEnd;
    struct g_timer_t* commitTimer; /* libbasis timer id, 0 when none */
    IMKeyMapEntry keyMap[12];
    char strokeState;
    IMKObject savedState;
    uint8_t lastKey;
    int32_t tapIndex;
    IMKObject commitState;
    int32_t justCommitted;
    int32_t restoredAcrossCommit;

    /* Locking; not part of the editing state. */
    pthread_mutex_t lock;        /* recursive: the im functions call one another */
    uintptr_t timerSerial;       /* identifies the pending commit timer to its callback */
    int32_t callbacksRunning;    /* guarded by the library's context registry; written atomically */
    struct IMContext* nextLive;
} IMContext;

/* ---- Interface ---- */
IMContext* imStartIM(IMDrawCallback drawCallback, int language, int maxLength, const char* keyMapPath);
int imEndIM(IMContext* ctx);
int imOperateIM(IMContext* ctx, int rawCode);
int imFixEditBuffer(IMContext* ctx);
int imIsFixEditBuffer(IMContext* ctx);
int imGetCurrentBuffer(IMContext* ctx, char* out);
int imGetPrintString(IMContext* ctx, char* out);
int imGetStrUntilPoint(IMContext* ctx, char* out);
int imGetMaxBufferSize(IMContext* ctx);
int imChangeLanguage(IMContext* ctx, int language);
int imGetLanguage(IMContext* ctx);
int imClearBuffer(IMContext* ctx);
int imSetBuffer(IMContext* ctx, const char* string);
int imMoveNext(IMContext* ctx);
int imMovePrev(IMContext* ctx);
int imSetPoint(IMContext* ctx, int offset);
int imAddSpace(IMContext* ctx);
int imDrawString(IMContext* ctx);

int imLookupKey(IMContext* ctx, int rawCode);
int imCheckKey(int logicalKey);
int imDoDelete(IMContext* ctx);
int imCommitTimerCallback(int interval, void* parameter);

/* English and number methods */
extern const char sa_IrEngKeyTable[10][3];
int preEnProcessing(IMContext* ctx, int key, char* character);
int fixEnglish(IMContext* ctx);
int editEnglish(IMContext* ctx, char character);
int inputMethodForEnglish(IMContext* ctx, int key);
int inputMethodForNumber(IMContext* ctx, int key);

/* ---- Hangul automaton ---- */
extern int32_t resetPreedit;
extern const char sa_IrKorKeyTable[10][3];
extern const uint8_t ssa_KeyTable[2][95][4];
extern const uint8_t sa_CombineDotTable[11][3];
extern const uint8_t sa_CombinePreSecondTable[7][3];
extern const uint8_t sa_CombineSecondTable[7][3];
extern const uint8_t sa_CombineThirdTable[11][3];
extern const uint8_t sa_First2ThirdTable[19];
extern const uint8_t sa_Third2FirstTable[28];
/* (KS X 1001 code, Johab code) pairs sorted by Johab code. */
extern const unsigned short jamo[51][2];
extern const unsigned short hcode[2350][2];

typedef int (*IMCodeConverter)(unsigned char high, unsigned char low, unsigned char* out);

int inputMethodForKorean(IMContext* ctx, int key);
int preProcessing(IMContext* ctx, int key, char* character, int* shift);
int korConvchar(IMContext* ctx, char character, int key, int shift);
int backspace_key(IMContext* ctx);
int fix_hangul(IMContext* ctx);
int clear_hangul(IMContext* ctx);
int resetPrevData(IMContext* ctx);
int kobject_initialize(IMContext* ctx, int layout);
int kobject_destroy(IMKObject* k);
int korConvertedString(IMKObject* k, int* length, int* count, char** string, int* segments);
int korPreeditString(IMKObject* k, int* length, int* count, char** string, int* segments);
int korNumSegments(IMKObject* k);
int start_preedit(IMContext* ctx);
int end_preedit(IMContext* ctx, char* string);
int compose_preedit(IMContext* ctx, char* string);
int add_space(IMContext* ctx);
int codeconv(const char* source, char* destination, IMCodeConverter converter);
int kssm2ksc(unsigned char high, unsigned char low, unsigned char* out);
unsigned short searchTable(unsigned short johab);
int isKscCode(unsigned short johab);

/* ---- Edit gap buffer ---- */
int imGBInitBuffer(IMContext* ctx);
int imGBSizeOfGap(IMContext* ctx);
int imGBBufferSize(IMContext* ctx);
int imGBPointOffset(IMContext* ctx);
int imGBSetPoint(IMContext* ctx, int offset);
int imGBCopyBytes(IMContext* ctx, char* destination, const char* source, int count);
int imGBMoveGapToPoint(IMContext* ctx);
int imGBPutChar(IMContext* ctx, const char* bytes);
int imGBDeleteChar(IMContext* ctx);
int imGBPreviousChar(IMContext* ctx);
int imGBNextChar(IMContext* ctx);
int imGBGetString(IMContext* ctx, char* out);
int imGBGetStrUntilPoint(IMContext* ctx, char* out);
int imGBGetPrintString(IMContext* ctx, char* out);

#ifdef __cplusplus
}
#endif

#endif
