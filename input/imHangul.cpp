// The Hangul composition automaton: multi-tap consonants without time-out,
// vowels built from three strokes (ㅣ, dot, ㅡ), finals kept only where the
// syllable exists in KS X 1001. The syllable in composition is a Johab code;
// it reaches the text as its KS X 1001 (EUC-KR) code.
#include <cstdlib>
#include <cstring>

#include "imPrivate.h"

using korinput::ContextLock;
using korinput::finalOf;
using korinput::initialOf;
using korinput::kNoFinal;
using korinput::kNoInitial;
using korinput::kNoMedial;
using korinput::makeSyllable;
using korinput::medialOf;

extern "C" {
// Set to 1 with a relaxed atomic store each time the composition is committed by the commit key or
// a space, or cleared by delete; nothing here sets it back to 0.
int32_t resetPreedit = 0;
}

namespace {

// The kind column of a key-table entry: a plain kind (or Hangul mode off) sends the character
// through as is, vowels and dots both go to korAddVowel, and the other two kinds go to
// korAddInitial and korAddFinal.
enum Kind { kPlain = 0, kConsonant = 1, kVowel = 2, kFinal = 3, kDot = 4 };
// Passed in shift on a key's third tap, so that korConvchar reads columns 2 and 3 of the key-table
// entry instead of 0 and 1.
constexpr int kShift = 0x100;

void markReset() { __atomic_store_n(&resetPreedit, 1, __ATOMIC_RELAXED); }

// Only the low 16 bits are compared, the part that fix_hangul and committedLength turn into two
// bytes.
bool isEmpty(uint32_t s) { return (s & 0xFFFF) == IM_JOHAB_EMPTY; }

bool isLoneInitial(uint32_t s) {
    return initialOf(s) != kNoInitial && medialOf(s) == kNoMedial && finalOf(s) == kNoFinal;
}

// Each setter rebuilds the whole code with makeSyllable, keeping the two parts it does not change.
void setSyllable(IMKObject& k, unsigned i, unsigned m, unsigned f) { k.syllable = makeSyllable(i, m, f); }
void setMedial(IMKObject& k, unsigned m) { setSyllable(k, initialOf(k.syllable), m, finalOf(k.syllable)); }
void setFinal(IMKObject& k, unsigned f) { setSyllable(k, initialOf(k.syllable), medialOf(k.syllable), f); }

// Row of a three-column table whose columns a and b match; null when none.
template <size_t N>
const uint8_t* findRow(const uint8_t (&table)[N][3], unsigned a, unsigned b) {
    for (const auto& row : table)
        if (row[0] == a && row[1] == b) return row;
    return nullptr;
}

// Finds the pair a compound was built from: row[0] is its first part and row[1] its second.
template <size_t N>
const uint8_t* findByResult(const uint8_t (&table)[N][3], unsigned result) {
    for (const auto& row : table)
        if (row[2] == result) return row;
    return nullptr;
}

// Binary search on column 1, returning column 0; the table must be sorted ascending by Johab code,
// and 0 means absent, so no entry may map to 0.
unsigned short bisect(const unsigned short (*table)[2], int count, unsigned short johab) {
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (table[mid][1] == johab) return table[mid][0];
        if (table[mid][1] < johab)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

// Declared ahead because commitAndStart and korAddInitial call each other.
int korAddInitial(IMContext* ctx, unsigned c);

// Commits the syllable and starts the consonant c in the emptied one.
int commitAndStart(IMContext* ctx, unsigned c) {
    // Always returns 1, even when the syllable was empty, so the caller always asks for a commit;
    // an empty output then inserts nothing.
    fix_hangul(ctx);
    korAddInitial(ctx, c);
    return 1;
}

int korCombineVowel(IMKObject* k, unsigned vowel) {
    const uint8_t* row = findRow(sa_CombineSecondTable, medialOf(k->syllable), vowel);
    return row ? row[2] : 0;
}

int korCombineFinal(IMKObject* k, unsigned initial) {
    const uint8_t* row = findRow(sa_CombineThirdTable, finalOf(k->syllable), initial);
    return row ? row[2] : 0;
}

// Returns 1 only when the syllable was committed. Without an initial and a medial nothing changes
// and 0 comes back.
int korAddFinal(IMContext* ctx, unsigned f) {
    IMKObject& k = ctx->kobject;
    if (initialOf(k.syllable) == kNoInitial || medialOf(k.syllable) == kNoMedial) return 0;
    setFinal(k, f);
    // The final stays only if the whole syllable exists in KS X 1001; then nothing is committed
    // and 0 is returned.
    if (isKscCode(static_cast<unsigned short>(k.syllable))) return 0;
    setFinal(k, kNoFinal);
    // The syllable with this final does not exist: the consonant starts the
    // next syllable instead (a compound one splits).
    if (const uint8_t* row = findByResult(sa_CombineThirdTable, f)) {
        setFinal(k, row[0]);
        // commitState is the syllable just before its commit, so a further tap of the same key can
        // bring it back and take the commit out of the text.
        ctx->commitState = k;
        return commitAndStart(ctx, row[1]);
    }
    // Finals are mapped to initials by index f - 2; codes below 2 or past the table's size give 0,
    // and then the consonant goes nowhere.
    const unsigned g = (f >= 2 && f - 2 < sizeof sa_Third2FirstTable) ? sa_Third2FirstTable[f - 2] : 0;
    if (g == 0) return 0;
    ctx->commitState = k;
    return commitAndStart(ctx, g);
}

// A consonant after a lone initial commits that initial and starts anew; after a lone vowel it
// commits and starts; after initial and medial it is tried as a final, or combined with an
// existing final into a compound final.
int korAddInitial(IMContext* ctx, unsigned c) {
    IMKObject& k = ctx->kobject;
    const uint32_t s = k.syllable;
    if (medialOf(s) == kNoMedial) {
        const int committed = initialOf(s) != kNoInitial ? fix_hangul(ctx) : 0;
        setSyllable(k, c, kNoMedial, kNoFinal);
        return committed;
    }
    if (initialOf(s) == kNoInitial) return commitAndStart(ctx, c);
    if (finalOf(s) == kNoFinal) {
        // Same index scheme as the final table: initial c sits at c - 2, and 0 means it cannot be
        // a final.
        const unsigned f = (c >= 2 && c - 2 < sizeof sa_First2ThirdTable) ? sa_First2ThirdTable[c - 2] : 0;
        if (f != 0) return korAddFinal(ctx, f);
    } else {
        const int g = korCombineFinal(&k, c);
        if (g != 0) return korAddFinal(ctx, g);
    }
    ctx->commitState = k;
    return commitAndStart(ctx, c);
}

// Combines a stroke with the stroke state; the vowel or stroke it makes, or 0.
int korCombineVowelStroke(IMContext* ctx, unsigned s) {
    IMKObject& k = ctx->kobject;
    const unsigned d = static_cast<unsigned char>(ctx->strokeState);
    const bool noFinal = finalOf(k.syllable) == kNoFinal;
    if (noFinal || d != 0) {
        const uint8_t* row = findRow(sa_CombineDotTable, d, s);
        if (!row) row = findRow(sa_CombinePreSecondTable, medialOf(k.syllable), s);
        if (row) {
            ctx->strokeState = static_cast<char>(row[2]);
            k.pendingStroke = 0;
            if (noFinal) {
                const uint8_t* compound = findByResult(sa_CombineSecondTable, medialOf(k.syllable));
                setMedial(k, (s == IM_STROKE_DOT && compound) ? compound[0] : kNoMedial);
            }
            // Two dots make no vowel yet: they stay pending, so korAddVowel returns early and the
            // dots are shown after the text.
            if (ctx->strokeState == IM_STROKE_TWO_DOTS) k.pendingStroke = IM_STROKE_TWO_DOTS;
            return static_cast<unsigned char>(ctx->strokeState);
        }
        ctx->strokeState = static_cast<char>(s);
        if (s == IM_STROKE_DOT) k.pendingStroke = IM_STROKE_DOT;
        return 0;
    }
    ctx->strokeState = static_cast<char>(s);
    if (s == IM_STROKE_DOT) k.pendingStroke = IM_STROKE_DOT;
    return s;
}

int korAddVowel(IMContext* ctx, unsigned s) {
    IMKObject& k = ctx->kobject;
    const int v = korCombineVowelStroke(ctx, s);
    // A pending dot is drawn by the print string; the syllable waits for the next stroke.
    if (k.pendingStroke != 0) return 0;
    unsigned m = v != 0 ? v : s;
    int r = 0;
    if (finalOf(k.syllable) == kNoFinal) {
        const int w = korCombineVowel(&k, m);
        if (w != 0) {
            m = w;
        } else if (medialOf(k.syllable) != kNoMedial) {
            fix_hangul(ctx);
            r = 1;
        }
    } else {
        // The final moves on as the initial of a new syllable.
        const unsigned f = finalOf(k.syllable);
        if (const uint8_t* row = findByResult(sa_CombineThirdTable, f)) {
            setFinal(k, row[0]);
            r = commitAndStart(ctx, row[1]);
        } else {
            // The table is searched backwards: the index i of final f gives initial i + 2.
            for (unsigned i = 0; i < sizeof sa_First2ThirdTable; ++i) {
                if (sa_First2ThirdTable[i] == f) {
                    setFinal(k, kNoFinal);
                    r = commitAndStart(ctx, i + 2);
                    break;
                }
            }
        }
    }
    // Applies to whichever syllable is current, the old one or the one commitAndStart just began
    // with the moved consonant.
    setMedial(k, m);
    setFinal(k, kNoFinal);
    return r;
}

// KS X 1001 code of a jamo given by its Johab code, 0 when absent.
unsigned short jamoCode(unsigned short johab) { return bisect(jamo, 51, johab); }

// Appends a Johab code as two bytes.
char* putJohab(char* out, unsigned short code) {
    *out++ = static_cast<char>(code >> 8);
    *out++ = static_cast<char>(code & 0xFF);
    return out;
}

// Rewrites a Johab string so that every syllable KS X 1001 lacks stands as
// its jamo (each of which KS X 1001 holds): typed text is never lost.
void splitUncodedSyllables(const char* in, char* out) {
    while (*in) {
        const unsigned char hi = static_cast<unsigned char>(in[0]);
        if ((hi & 0x80) && in[1] != 0) {
            const unsigned short code = static_cast<unsigned short>((hi << 8) | static_cast<unsigned char>(in[1]));
            in += 2;
            if (searchTable(code) != 0) {
                out = putJohab(out, code);
                continue;
            }
            // A final is only ever kept where the syllable exists, so the
            // initial and the medial are all there is to split.
            const unsigned parts[2] = {
                initialOf(code) != kNoInitial ? makeSyllable(initialOf(code), kNoMedial, kNoFinal) : 0,
                medialOf(code) != kNoMedial ? makeSyllable(kNoInitial, medialOf(code), kNoFinal) : 0,
            };
            for (unsigned part : parts)
                if (part != 0 && jamoCode(static_cast<unsigned short>(part)) != 0)
                    out = putJohab(out, static_cast<unsigned short>(part));
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// Johab string (at most a syllable and a character) to KS X 1001 text.
void toKsc(const char* johab, char* out) {
    // Holds a split syllable (four bytes) plus one character and the terminator.
    char split[16] = {};
    splitUncodedSyllables(johab, split);
    codeconv(split, out, kssm2ksc);
}

// korConvertedString empties output; when it was already empty, s stays null and only the preedit
// is cleared.
void takeOutputAndInsert(IMContext* ctx) {
    char* s = nullptr;
    korConvertedString(&ctx->kobject, nullptr, nullptr, &s, nullptr);
    end_preedit(ctx, s);
}

void clearRequests(IMKObject& k) { k.clearRequest = k.commitRequest = k.preeditRequest = k.takeBackRequest = 0; }

}  // namespace

namespace korinput {

// Bytes the current syllable will occupy once committed: 0 when empty, 2 when KS X 1001 has it, up
// to 4 when it splits into jamo; imOperateIM compares this against the gap.
int committedLength(IMContext* ctx) {
    if (isEmpty(ctx->kobject.syllable)) return 0;
    char johab[3] = {static_cast<char>((ctx->kobject.syllable >> 8) & 0xFF),
                     static_cast<char>(ctx->kobject.syllable & 0xFF), 0};
    char ksc[16] = {};
    toKsc(johab, ksc);
    return static_cast<int>(std::strlen(ksc));
}

}  // namespace korinput

extern "C" {

int inputMethodForKorean(IMContext* ctx, int key) {
    // Keys outside the range change nothing and return 1, the same value as a key that was taken.
    if (key < 0 || key > IM_KEY_DELETE) return 1;
    ContextLock lock(ctx);
    IMKObject& k = ctx->kobject;
    if (key == IM_KEY_FIX) {
        resetPrevData(ctx);
        fix_hangul(ctx);
        takeOutputAndInsert(ctx);
        markReset();
        return 0;
    }
    // Cleared first so the requests handled below reflect this key alone.
    clearRequests(k);
    char ch = 0;
    int shift = 0;
    // Delete gets no character, leaving ch at 0, which korConvchar routes to backspace_key.
    if (key != IM_KEY_DELETE) preProcessing(ctx, key, &ch, &shift);
    // A tap that went back across a commit takes that commit out of the text
    // again: one character, or both jamo of a syllable KS X 1001 lacks.
    int takeBackCharacters = 1;
    // Measured before korConvchar, while the syllable is still the restored one that had been
    // committed; more than 2 bytes means it went in as two jamo.
    if (key != IM_KEY_DELETE && ctx->restoredAcrossCommit == 1)
        takeBackCharacters = korinput::committedLength(ctx) > 2 ? 2 : 1;
    if (ch == ' ') {
        // Lone ㅎ shown: the syllable the multi-tap step restored is the one
        // already committed by the ㅍ/ㅎ taps, so it must not go in twice.
        if (std::strcmp(ctx->preedit, "\xA4\xBE") == 0) {
            k.syllable = IM_JOHAB_EMPTY;
            std::memset(k.output, 0, sizeof k.output);
        }
        // fix_hangul runs even when the syllable was emptied, to mark justCommitted and record
        // savedState.
        fix_hangul(ctx);
        takeOutputAndInsert(ctx);
        add_space(ctx);
        markReset();
        return 0;
    }
    korConvchar(ctx, ch, key, shift);
    // Deleting before the commit removes the characters of the earlier commit, not those this key
    // is about to insert.
    if (k.takeBackRequest)
        for (int i = 0; i < takeBackCharacters; ++i) imGBDeleteChar(ctx);
    if (k.commitRequest) {
        takeOutputAndInsert(ctx);
        start_preedit(ctx);
    }
    if (k.preeditRequest) {
        char* s = nullptr;
        if (korPreeditString(&k, nullptr, nullptr, &s, nullptr) == 0)
            compose_preedit(ctx, s);
        else
            // Two dots took the place of a lone vowel: the vowel is gone, so
            // it must not stay on screen, nor be deleted in place of text.
            start_preedit(ctx);
    }
    // Clearing comes last and returns 0, after any commit made by the same key.
    if (k.clearRequest) {
        markReset();
        clear_hangul(ctx);
        return 0;
    }
    return 1;
}

int preProcessing(IMContext* ctx, int key, char* character, int* shift) {
    if (key < 0 || key > 9) return -1;
    ContextLock lock(ctx);
    IMKObject& k = ctx->kobject;
    *character = sa_IrKorKeyTable[key][0];
    *shift = 0;
    ctx->restoredAcrossCommit = 0;
    // Keys 1 to 3 never cycle: each press uses column 0, and they return before the stroke state
    // is reset, so a stroke sequence continues across them.
    if (key >= 1 && key <= 3) {
        ctx->tapIndex = 0;
        ctx->lastKey = static_cast<uint8_t>(key);
        return 0;
    }
    // tapIndex -1 (after a space or resetPrevData) makes the next press start afresh. The cycle
    // runs 0, 1, 2, 0; when column 2 is 0 it runs 0, 1, 0, 1, and the third tap sets the shift.
    if (key == ctx->lastKey && ctx->tapIndex != -1) {
        // justCommitted is set by fix_hangul even when nothing was committed, so the lone initial
        // and a non-empty commitState are checked as well.
        if (ctx->justCommitted == 1 && isLoneInitial(k.syllable) && !isEmpty(ctx->commitState.syllable)) {
            // The previous tap committed a syllable: go back to before it.
            ctx->savedState = ctx->commitState;
            ctx->restoredAcrossCommit = 1;
        }
        ctx->justCommitted = 0;
        // Every repeated tap starts from the state before the key's first tap, so the new
        // character replaces the previous tap's one.
        k = ctx->savedState;
        clearRequests(k);
        ctx->tapIndex = (ctx->tapIndex + 1) % 3;
        if (sa_IrKorKeyTable[key][ctx->tapIndex] == 0) ctx->tapIndex = 0;
        *character = sa_IrKorKeyTable[key][ctx->tapIndex];
        if (*character == ' ')
            ctx->tapIndex = -1;
        else if (ctx->tapIndex == 2)
            *shift = kShift;
    } else {
        ctx->tapIndex = 0;
        ctx->lastKey = static_cast<uint8_t>(key);
        ctx->savedState = k;
        ctx->commitState.syllable = IM_JOHAB_EMPTY;
    }
    // A consonant ends any stroke sequence; the shown dot goes with it, so the
    // next vowel starts afresh as the screen suggests.
    ctx->strokeState = 0;
    k.pendingStroke = 0;
    return 0;
}

int korConvchar(IMContext* ctx, char character, int key, int shift) {
    ContextLock lock(ctx);
    IMKObject& k = ctx->kobject;
    const unsigned char ch = static_cast<unsigned char>(character);
    // Characters outside printable ASCII are not looked up: delete goes to backspace_key; anything
    // else commits and asks for a clear.
    if (ch < 0x20 || ch > 0x7E) {
        if (key == IM_KEY_DELETE) {
            backspace_key(ctx);
        } else {
            if (fix_hangul(ctx)) k.commitRequest = 1;
            k.clearRequest = 1;
        }
        return 0;
    }
    if (!k.keyTable) return 0;
    // The key table is indexed from the space character, one entry per printable character.
    const uint8_t* entry = k.keyTable[ch - 0x20];
    const unsigned jamoCodeValue = shift == kShift ? entry[2] : entry[0];
    const unsigned kind = shift == kShift ? entry[3] : entry[1];
    if (kind == kPlain || k.hangulMode == 0) {
        // After a committed syllable the plain character goes into output[2], so the output holds
        // both; otherwise it stands alone.
        if (fix_hangul(ctx)) {
            k.output[2] = static_cast<uint8_t>(ch);
            k.output[3] = 0;
        } else {
            k.output[0] = static_cast<uint8_t>(ch);
            k.output[1] = 0;
        }
        k.commitRequest = 1;
        return 0;
    }
    int r = 0;
    switch (kind) {
    case kConsonant: r = korAddInitial(ctx, jamoCodeValue); break;
    case kVowel:
    case kDot: r = korAddVowel(ctx, jamoCodeValue); break;
    case kFinal: r = korAddFinal(ctx, jamoCodeValue); break;
    default: break;
    }
    // Set only here, after the automaton took the key, so inputMethodForKorean deletes the earlier
    // commit before inserting anything.
    if (ctx->restoredAcrossCommit == 1) k.takeBackRequest = 1;
    k.preeditRequest = 1;
    if (r == 1) k.commitRequest = 1;
    return 0;
}

int backspace_key(IMContext* ctx) {
    ContextLock lock(ctx);
    IMKObject& k = ctx->kobject;
    const uint32_t s = k.syllable;
    // With no syllable, the clear request lets clear_hangul drop a pending dot or delete a
    // character from the text.
    if (isEmpty(s)) {
        k.clearRequest = 1;
        return 0;
    }
    // A lone initial is dropped; fix_hangul then finds nothing to commit but records the empty
    // state as savedState.
    if (finalOf(s) == kNoFinal && medialOf(s) == kNoMedial) {
        k.syllable = IM_JOHAB_EMPTY;
        fix_hangul(ctx);
        k.commitRequest = 1;
    } else if (finalOf(s) == kNoFinal) {
        setMedial(k, kNoMedial);
        k.preeditRequest = 1;
        if (initialOf(s) == kNoInitial) k.commitRequest = 1;
    } else {
        k.preeditRequest = 1;
        const uint8_t* row = findByResult(sa_CombineThirdTable, finalOf(s));
        // A compound final loses its second part; a single final is removed.
        setFinal(k, row ? row[0] : kNoFinal);
    }
    // Ends multi-tap and any stroke sequence, so the next tap cannot restore a state from before
    // the delete.
    resetPrevData(ctx);
    return 0;
}

int fix_hangul(IMContext* ctx) {
    ContextLock lock(ctx);
    IMKObject& k = ctx->kobject;
    // Set before the empty check, so even an empty commit counts for preProcessing.
    ctx->justCommitted = 1;
    if (isEmpty(k.syllable)) return 0;
    k.output[0] = static_cast<uint8_t>((k.syllable >> 8) & 0xFF);
    k.output[1] = static_cast<uint8_t>(k.syllable & 0xFF);
    k.output[2] = 0;
    k.syllable = IM_JOHAB_EMPTY;
    // Saved without the bytes just committed: restoring this state must not
    // insert them a second time.
    ctx->savedState = k;
    std::memset(ctx->savedState.output, 0, sizeof ctx->savedState.output);
    return 1;
}

// Used when delete finds no syllable: a pending dot goes alone, otherwise the character before the
// cursor is deleted.
int clear_hangul(IMContext* ctx) {
    ContextLock lock(ctx);
    IMKObject& k = ctx->kobject;
    std::memset(k.output, 0, sizeof k.output);
    k.syllable = IM_JOHAB_EMPTY;
    start_preedit(ctx);
    if (k.pendingStroke != 0) {
        k.pendingStroke = 0;
        ctx->strokeState = 0;
    } else {
        imGBDeleteChar(ctx);
    }
    return 0;
}

int resetPrevData(IMContext* ctx) {
    ContextLock lock(ctx);
    // tapIndex -1 makes the next press of any key start a fresh tap cycle.
    ctx->lastKey = 0;
    ctx->tapIndex = -1;
    ctx->commitState.syllable = IM_JOHAB_EMPTY;
    ctx->strokeState = 0;
    ctx->kobject.pendingStroke = 0;
    return 0;
}

// Only layouts 0 and 1 exist, each choosing a row of ssa_KeyTable; savedState starts as this empty
// state.
int kobject_initialize(IMContext* ctx, int layout) {
    if (layout != 0 && layout != 1) return 0;
    ContextLock lock(ctx);
    IMKObject& k = ctx->kobject;
    k.initialised = 1;
    k.layout = static_cast<uint8_t>(layout);
    k.hangulMode = 1;
    k.syllable = IM_JOHAB_EMPTY;
    k.keyTable = ssa_KeyTable[layout];
    k.output[0] = 0;
    resetPrevData(ctx);
    ctx->savedState = k;
    return 1;
}

int kobject_destroy(IMKObject* k) {
    k->syllable = IM_JOHAB_EMPTY;
    k->keyTable = nullptr;
    k->output[0] = 0;
    return 0;
}

// The string is allocated with malloc and the caller frees it, as end_preedit does; output is
// cleared so the same bytes cannot be taken twice. Null out-parameters are skipped.
int korConvertedString(IMKObject* k, int* length, int* count, char** string, int* segments) {
    if (k->output[0] == 0) return -1;
    const int n = k->output[2] == 0 ? 2 : 3;
    char* s = static_cast<char*>(std::malloc(n + 1));
    if (!s) return -1;
    std::memcpy(s, k->output, n);
    s[n] = '\0';
    std::memset(k->output, 0, 3);
    if (length) *length = n;
    if (count) *count = 1;
    if (segments) *segments = 1;
    *string = s;
    return 0;
}

// The preedit is the syllable's two Johab bytes; -1 when there is none, which inputMethodForKorean
// answers by clearing the preedit.
int korPreeditString(IMKObject* k, int* length, int* count, char** string, int* segments) {
    if (isEmpty(k->syllable)) return -1;
    char* s = static_cast<char*>(std::malloc(3));
    if (!s) return -1;
    s[0] = static_cast<char>((k->syllable >> 8) & 0xFF);
    s[1] = static_cast<char>(k->syllable & 0xFF);
    s[2] = '\0';
    if (length) *length = 2;
    if (count) *count = 1;
    if (segments) *segments = 1;
    *string = s;
    return 0;
}

// Two segments when output holds a character after the syllable.
int korNumSegments(IMKObject* k) {
    if (isEmpty(k->syllable)) return 0;
    return k->output[2] != 0 ? 2 : 1;
}

int start_preedit(IMContext* ctx) {
    if (!ctx) return 0;
    ContextLock lock(ctx);
    std::memset(ctx->preedit, 0, sizeof ctx->preedit);
    return 0;
}

int end_preedit(IMContext* ctx, char* string) {
    ContextLock lock(ctx);
    start_preedit(ctx);
    if (string) {
        char ksc[16] = {};
        toKsc(string, ksc);
        imGBPutChar(ctx, ksc);
        std::free(string);
    }
    return 0;
}

int compose_preedit(IMContext* ctx, char* string) {
    ContextLock lock(ctx);
    if (string) {
        char ksc[16] = {};
        toKsc(string, ksc);
        // A converted string that would not fit with its terminator leaves the preedit as it was.
        if (std::strlen(ksc) < sizeof ctx->preedit) std::memcpy(ctx->preedit, ksc, sizeof ctx->preedit);
        std::free(string);
    }
    return 0;
}

int add_space(IMContext* ctx) { return imGBPutChar(ctx, " "); }

int codeconv(const char* source, char* destination, IMCodeConverter converter) {
    char* out = destination;
    while (*source) {
        const unsigned char c = static_cast<unsigned char>(*source);
        // out advances two bytes whatever the converter does, so each pair must be one the
        // converter knows.
        if ((c & 0x80) && source[1] != 0) {
            converter(c, static_cast<unsigned char>(source[1]), reinterpret_cast<unsigned char*>(out));
            out += 2;
            source += 2;
        } else {
            *out++ = *source++;
        }
    }
    *out = '\0';
    return static_cast<int>(out - destination);
}

int kssm2ksc(unsigned char high, unsigned char low, unsigned char* out) {
    const unsigned short ksc = searchTable(static_cast<unsigned short>((high << 8) | low));
    // Nothing is written for an unknown code.
    if (ksc == 0) return 0;
    out[0] = static_cast<unsigned char>(ksc >> 8);
    out[1] = static_cast<unsigned char>(ksc & 0xFF);
    return 1;
}

unsigned short searchTable(unsigned short johab) {
    const unsigned i = initialOf(johab), m = medialOf(johab), f = finalOf(johab);
    const bool loneInitial = i != kNoInitial && m == kNoMedial && f == kNoFinal;
    const bool loneVowel = i == kNoInitial && m != kNoMedial && f == kNoFinal;
    // Lone jamo are in the 51-entry jamo table; every other code is looked up among the 2350
    // syllables; 0 means KS X 1001 lacks it.
    if (loneInitial || loneVowel) return bisect(jamo, 51, johab);
    return bisect(hcode, 2350, johab);
}

int isKscCode(unsigned short johab) { return searchTable(johab) != 0 ? 1 : 0; }

}  // extern "C"
