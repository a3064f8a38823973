/*
 * libkorinput: turns the keys of a ten-key remote control into EUC-KR text
 * (Hangul composed from strokes and multi-tap consonants, multi-tap English,
 * digits) kept in a gap buffer with a cursor.
 *
 * Every function and table here has C linkage so that any program can resolve
 * it by name. Each IMContext carries its own lock: every function that takes
 * a context serialises on it, including the English commit timer that runs
 * on libbasis's timer thread (a program calls g_timer_init() first).
 *
 * Results: 1 for success and 0 for failure where a function has one (unlike
 * libbasis's 0/-1 and the graphics library's 6/9); text is EUC-KR bytes.
 *
 * Key-map file: a text file of decimal integers separated by white space
 * (spaces or line ends), read in order with "%d": the raw remote-control
 * codes of the logical keys 0-9 (the digit keys), 10 commit and 11 delete, in
 * that order. The text field (QVTextField.h) reads two more from the same
 * file, cursor left and cursor right, so its file holds 14 numbers. A number
 * that cannot be read repeats the last one read (0 when none was). A raw code
 * the map does not hold does nothing; a code listed twice means the lower
 * logical key.
 *
 * Ten-key layout (taps 1, 2, 3 of each digit key; a repeated press of the
 * same key cycles through its taps):
 *
 *   key  Korean                      English
 *   1    vertical stroke (ㅣ)        .  Q  Z
 *   2    dot stroke                  A  B  C
 *   3    horizontal stroke (ㅡ)      D  E  F
 *   4    ㄱ ㄴ ㄲ                    G  H  I
 *   5    ㄷ ㄹ ㄸ                    J  K  L
 *   6    ㅁ ㅂ ㅃ                    M  N  O
 *   7    ㅅ ㅇ ㅆ                    P  R  S
 *   8    ㅈ ㅊ ㅉ                    T  U  V
 *   9    ㅋ ㅌ                       W  X  Y
 *   0    ㅍ ㅎ space                 space
 *
 * Korean vowels are built from the three strokes: ㅣ then a dot is ㅏ (one
 * more dot ㅑ), a dot then ㅣ is ㅓ, a dot then ㅡ is ㅗ, ㅡ then a dot is ㅜ,
 * two dots then ㅣ or ㅡ are ㅕ or ㅛ, and ㅣ after a vowel forms ㅐ, ㅔ and the
 * other compounds. A consonant after a vowel becomes the final consonant
 * when that syllable exists in KS X 1001, else it starts the next syllable.
 * English letters are upper or lower case by the language; a pending letter
 * is committed by another key, by commit, or 3000 ms after the last press.
 * In the number language each key inserts its digit.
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
/* A new context (free it with imEndIM) for text of at most maxLength bytes
 * in language (IM_LANG_*), reading the key-map file at keyMapPath; NULL when
 * the file cannot be opened. drawCallback (may be NULL) gets the print string
 * at imDrawString. */
IMContext* imStartIM(IMDrawCallback drawCallback, int language, int maxLength, const char* keyMapPath);
/* Cancels the commit timer and frees the context; 0. */
int imEndIM(IMContext* ctx);
/* One key press of the remote's raw code; 0. Nothing is drawn: call
 * imDrawString or read the print string afterwards. */
int imOperateIM(IMContext* ctx, int rawCode);
/* Commits the composition at the cursor; 0. imIsFixEditBuffer: 1 when
 * nothing is being composed. */
int imFixEditBuffer(IMContext* ctx);
int imIsFixEditBuffer(IMContext* ctx);
/* Copies into out and return the length: the committed text (out of
 * maxLength + 1 bytes), the print string, that is the text with the
 * composition at the cursor (maxLength + 4 bytes), and the committed text
 * before the cursor. */
int imGetCurrentBuffer(IMContext* ctx, char* out);
int imGetPrintString(IMContext* ctx, char* out);
int imGetStrUntilPoint(IMContext* ctx, char* out);
int imGetMaxBufferSize(IMContext* ctx);
/* Commits, then switches to language 0-3: 1; 0 for another value. */
int imChangeLanguage(IMContext* ctx, int language);
int imGetLanguage(IMContext* ctx);
/* Commits and empties the text: 1. imSetBuffer replaces the text by the
 * longest prefix of whole characters of string that fits, cursor at its
 * end: 1. */
int imClearBuffer(IMContext* ctx);
int imSetBuffer(IMContext* ctx, const char* string);
/* Commit, then move the cursor one character right or left, or to a byte
 * offset. */
int imMoveNext(IMContext* ctx);
int imMovePrev(IMContext* ctx);
int imSetPoint(IMContext* ctx, int offset);
/* Commits and inserts a space at the cursor; 0. */
int imAddSpace(IMContext* ctx);
/* Passes the print string to the draw callback; 0. */
int imDrawString(IMContext* ctx);

/* The rest is the methods' own machinery, exported for tests and for
 * programs that drive a method directly. */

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
