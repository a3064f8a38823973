// The im interface: English and number entry, the room rule, delete,
// replacing the text, languages and the key-map file.
#include <cstring>
#include <thread>

#include "im_test_support.h"

using imtest::ContextFixture;
using imtest::euc;
using imtest::raw;
using imtest::utf8;
using imtest::writeTempFile;

namespace {

// One table row holds the language the context starts in, a key string in the form press() takes,
// and the print string expected after each key. The language may be a value outside the known
// ones.
struct EnglishCase {
    const char* name;
    int language;
    const char* keys;
    std::vector<std::string> expected;
};

// Test names carry the case; parameters print as their key sequence.
void PrintTo(const EnglishCase& c, std::ostream* os) { *os << '"' << c.keys << '"'; }

class EnglishSequence : public ContextFixture, public ::testing::WithParamInterface<EnglishCase> {};

TEST_P(EnglishSequence, PrintStringAfterEachKey) {
    ASSERT_NE(start(GetParam().language, 40), nullptr);
    expectSequence(GetParam().keys, GetParam().expected);
}

// Key 2 cycles A, B, C and back to A, and key 1 gives a dot, Q and Z. A different key, 0 or F
// commits the pending letter first. D drops the pending letter before it touches committed text.
// In the number language F changes nothing, and language 7 types digits as numbers do.
const EnglishCase kEnglishCases[] = {
    {"UpperCycles", IM_LANG_ENGLISH_UPPER, "22223", {"A", "B", "C", "A", "AD"}},
    {"NineCycles", IM_LANG_ENGLISH_UPPER, "9999", {"W", "X", "Y", "W"}},
    {"OneCycles", IM_LANG_ENGLISH_UPPER, "1111", {".", "Q", "Z", "."}},
    {"LowerCase", IM_LANG_ENGLISH_LOWER, "22111", {"a", "b", "b.", "bq", "bz"}},
    {"SpaceCommitsAtOnce", IM_LANG_ENGLISH_UPPER, "20022", {"A", "A ", "A  ", "A  A", "A  B"}},
    {"CommitKeyThenSameKeyStartsAgain", IM_LANG_ENGLISH_UPPER, "22F2", {"A", "B", "B", "BA"}},
    {"DeleteDropsPendingLetterThenText", IM_LANG_ENGLISH_UPPER, "23DD", {"A", "AD", "A", ""}},
    {"Numbers", IM_LANG_NUMBER, "1230FD", {"1", "12", "123", "1230", "1230", "123"}},
    {"UnknownLanguageActsAsNumbers", 7, "45", {"4", "45"}},
};

// Each instance is named by the name field of its row.
INSTANTIATE_TEST_SUITE_P(Keys, EnglishSequence, ::testing::ValuesIn(kEnglishCases),
                         [](const ::testing::TestParamInfo<EnglishCase>& info) { return std::string(info.param.name); });

class Interface : public ContextFixture {};

TEST_F(Interface, EnglishKeyTakenWithOneByteLeft) {
    // Maximum 4 with abc leaves one byte free, and one English letter still fits in it.
    ASSERT_NE(start(IM_LANG_ENGLISH_UPPER, 4), nullptr);
    imSetBuffer(ctx_, "abc");
    expectSequence("2F", {"abcA", "abcA"});
    EXPECT_EQ(committed(), "abcA");
    // Full now: a further letter has no room.
    expectSequence("3", {"abcA"});
}

TEST_F(Interface, EnglishKeyRefusedWhenPendingLetterWouldFillTheText) {
    ASSERT_NE(start(IM_LANG_ENGLISH_UPPER, 4), nullptr);
    imSetBuffer(ctx_, "abc");
    // 3 would commit A, leaving D nowhere to go; the same key still cycles.
    expectSequence("232F", {"abcA", "abcA", "abcB", "abcB"});
    EXPECT_EQ(committed(), "abcB");
}

TEST_F(Interface, NumbersStopAtMaximumLength) {
    // With maximum 3 the fourth digit is dropped and the text stays 123.
    ASSERT_NE(start(IM_LANG_NUMBER, 3), nullptr);
    expectSequence("1234", {"1", "12", "123", "123"});
}

TEST_F(Interface, DeleteOnFullTextRemovesCommittedCharacter) {
    ASSERT_NE(start(IM_LANG_NUMBER, 3), nullptr);
    // Delete takes the character before the cursor even when the text is full.
    imSetBuffer(ctx_, "abc");
    expectSequence("D", {"ab"});
    // Full text with the cursor at its start: nothing to remove, no loop.
    imSetBuffer(ctx_, "abc");
    imSetPoint(ctx_, 0);
    expectSequence("D", {"abc"});
}

TEST_F(Interface, SetBufferKeepsWholeCharactersWithinMaximum) {
    // Each row gives the maximum, the input bytes and what imSetBuffer keeps. 가나다 is six bytes, so
    // maximum 5 keeps only the whole characters 가나 (four bytes). A lead byte without a valid
    // second byte ends the text there, so z is dropped too.
    struct Row {
        int maxLength;
        std::string input;
        std::string kept;
    } rows[] = {
        {5, euc("가나다"), euc("가나")},
        {6, euc("가나다"), euc("가나다")},
        {10, "ab\xB0", "ab"},                   // lone lead byte at the end
        {10, euc("가") + "\xB0", euc("가")},  // the same after a syllable
        {10, "a\xB0z", "a"},                   // lead byte before a one-byte character
        {3, "abcdef", "abc"},
        {0, "abc", ""},
    };
    for (const Row& r : rows) {
        ASSERT_NE(start(IM_LANG_KOREAN, r.maxLength), nullptr);
        // imSetBuffer returns 1 even when it shortens the input, and it leaves the cursor after
        // the kept text.
        EXPECT_EQ(imSetBuffer(ctx_, r.input.c_str()), 1);
        EXPECT_EQ(committed(), r.kept) << utf8(r.input) << " max " << r.maxLength;
        EXPECT_EQ(beforeCursor(), r.kept) << "cursor at the end";
    }
}

TEST_F(Interface, ClearBufferCommitsThenEmpties) {
    ASSERT_NE(start(IM_LANG_ENGLISH_UPPER, 10), nullptr);
    expectSequence("22", {"A", "B"});
    // The pending B is committed before the text is emptied, so nothing is pending afterwards.
    EXPECT_EQ(imClearBuffer(ctx_), 1);
    EXPECT_EQ(print(), "");
    EXPECT_EQ(imGBBufferSize(ctx_), 0);
    EXPECT_EQ(imIsFixEditBuffer(ctx_), 1);
}

TEST_F(Interface, ChangeLanguageCommitsAndChecksRange) {
    ASSERT_NE(start(IM_LANG_KOREAN, 10), nullptr);
    expectSequence("41", {"ㄱ", "기"});
    // 4 and -1 are refused with 0 before anything else happens, so the composed 기 stays pending. A
    // valid change commits it before switching.
    for (int bad : {4, -1}) {
        EXPECT_EQ(imChangeLanguage(ctx_, bad), 0);
        EXPECT_EQ(imGetLanguage(ctx_), IM_LANG_KOREAN);
        EXPECT_EQ(imIsFixEditBuffer(ctx_), 0) << "a refused change commits nothing";
    }
    EXPECT_EQ(imChangeLanguage(ctx_, IM_LANG_NUMBER), 1);
    EXPECT_EQ(imGetLanguage(ctx_), IM_LANG_NUMBER);
    EXPECT_EQ(utf8(committed()), "기");
    expectSequence("7", {"기7"});
}

TEST_F(Interface, MovesCommitFirst) {
    ASSERT_NE(start(IM_LANG_ENGLISH_UPPER, 10), nullptr);
    imSetBuffer(ctx_, "xy");
    expectSequence("2", {"xyA"});
    // Moving commits the pending A first, then steps left over it.
    imMovePrev(ctx_);
    EXPECT_EQ(committed(), "xyA");
    EXPECT_EQ(beforeCursor(), "xy");
    // The new letter D goes in at the cursor, before A.
    expectSequence("3", {"xyDA"});
    imMoveNext(ctx_);  // commits D; crosses the gap only
    // The second call steps over A to the end, so the space goes after it.
    imMoveNext(ctx_);
    EXPECT_EQ(beforeCursor(), "xyDA");
    imAddSpace(ctx_);
    EXPECT_EQ(committed(), "xyDA ");
}

// Holds the last string handed to the draw callback.
std::string gDrawn;
void recordDraw(const char* s) { gDrawn = s; }

TEST_F(Interface, DrawStringHandsPrintStringToCallback) {
    gDrawn = "unset";
    // imStartIM draws once with the empty text. Keys afterwards only change state until
    // imDrawString hands over the print string.
    IMContext* ctx = imStartIM(recordDraw, IM_LANG_ENGLISH_UPPER, 10, keyMapPath_.c_str());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(gDrawn, "") << "start draws the empty text";
    imFixEditBuffer(ctx);  // the multi-tap state is the process's: start clean
    imOperateIM(ctx, raw(2));
    imOperateIM(ctx, raw(2));
    EXPECT_EQ(gDrawn, "") << "keys do not draw";
    imDrawString(ctx);
    EXPECT_EQ(gDrawn, "B");
    imEndIM(ctx);
}

IMContext* gDrawContext = nullptr;
int gTryLockResult = -1;
void drawTryingLockElsewhere(const char*) {
    // imStartIM also calls this callback, before gDrawContext is set, so that first call does
    // nothing.
    if (!gDrawContext) return;
    // Another thread of the application (or the timer thread) must be able
    // to use the context while the application draws.
    std::thread other([] {
        // The lock is tried from a second thread, so the result is 0 only when imDrawString has
        // released the context lock before calling the callback.
        gTryLockResult = pthread_mutex_trylock(&gDrawContext->lock);
        if (gTryLockResult == 0) pthread_mutex_unlock(&gDrawContext->lock);
    });
    other.join();
}

TEST_F(Interface, DrawCallbackRunsWithoutTheContextLock) {
    gDrawContext = nullptr;
    IMContext* ctx = imStartIM(drawTryingLockElsewhere, IM_LANG_NUMBER, 10, keyMapPath_.c_str());
    ASSERT_NE(ctx, nullptr);
    gDrawContext = ctx;
    gTryLockResult = -1;
    imDrawString(ctx);
    EXPECT_EQ(gTryLockResult, 0);
    gDrawContext = nullptr;
    imEndIM(ctx);
}

TEST_F(Interface, NullContextsAreRefused) {
    char out[8] = "x";
    // Each call returns 0 for a null context, and none writes to out, which keeps its x.
    EXPECT_EQ(imEndIM(nullptr), 0);
    EXPECT_EQ(imOperateIM(nullptr, raw(1)), 0);
    EXPECT_EQ(imFixEditBuffer(nullptr), 0);
    EXPECT_EQ(imGetCurrentBuffer(nullptr, out), 0);
    EXPECT_EQ(imGetPrintString(nullptr, out), 0);
    EXPECT_EQ(imChangeLanguage(nullptr, 1), 0);
    EXPECT_EQ(imGetLanguage(nullptr), 0);
    EXPECT_EQ(imClearBuffer(nullptr), 0);
    EXPECT_EQ(imSetBuffer(nullptr, "a"), 0);
    EXPECT_EQ(imAddSpace(nullptr), 0);
    // Exported steps the functions above are built from.
    EXPECT_EQ(inputMethodForEnglish(nullptr, 1), 0);
    EXPECT_EQ(start_preedit(nullptr), 0);
    EXPECT_STREQ(out, "x");
}

TEST(KeyMap, ShortFileRepeatsLastNumber) {
    // Each row gives the key-map file content and the raw codes of logical keys 0 to 11. Reading
    // stops at the first item that is not a number, and the last number read fills the remaining
    // keys. So 10 x 12 gives 10 throughout, and an empty file gives 0. With fourteen numbers, the
    // first twelve fill the entries.
    struct Row {
        const char* content;
        int expected[12];
    } rows[] = {
        {"5 6 7", {5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"10 x 12", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Row& r : rows) {
        const std::string path = writeTempFile(r.content);
        IMContext* ctx = imStartIM(nullptr, IM_LANG_NUMBER, 10, path.c_str());
        ASSERT_NE(ctx, nullptr) << r.content;
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(ctx->keyMap[i].rawCode, r.expected[i]) << "'" << r.content << "' entry " << i;
            EXPECT_EQ(ctx->keyMap[i].logicalKey, i);
        }
        imEndIM(ctx);
        std::remove(path.c_str());
    }
}

TEST(KeyMap, RepeatedCodeMapsToLowerKeyAndUnknownIsIgnored) {
    const std::string path = writeTempFile("5 6 7");
    IMContext* ctx = imStartIM(nullptr, IM_LANG_NUMBER, 10, path.c_str());
    ASSERT_NE(ctx, nullptr);
    // With 5 6 7, keys 2 to 11 all carry code 7. A look-up of 7 returns the lowest such key, 2,
    // and code 8 matches no key.
    EXPECT_EQ(imLookupKey(ctx, 7), 2);
    EXPECT_EQ(imLookupKey(ctx, 8), IM_KEY_NONE);
    // In the number language codes 5, 6 and 7 type 0, 1 and 2. Code 8 maps to no key and adds
    // nothing.
    for (int code : {5, 6, 7, 8}) imOperateIM(ctx, code);
    char out[16];
    imGetCurrentBuffer(ctx, out);
    EXPECT_STREQ(out, "012");
    imEndIM(ctx);
    std::remove(path.c_str());
}

TEST(KeyMap, MissingFileGivesNoContextAndSaysSo) {
    testing::internal::CaptureStdout();
    // A missing key-map file gives no context. The message on standard output names the source
    // file, the function and the path.
    IMContext* ctx = imStartIM(nullptr, IM_LANG_KOREAN, 10, "/nonexistent/korinput.map");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(said.find("src/imCommand"), std::string::npos) << said;
    EXPECT_NE(said.find("imStartIM"), std::string::npos) << said;
    EXPECT_NE(said.find("] not exist /nonexistent/korinput.map \n"), std::string::npos) << said;
}

TEST(KeyCheck, LogicalKeysZeroToEleven) {
    // Keys 0 to 11 are valid and give 0, while -1, 12 and IM_KEY_NONE give 1.
    for (int k = -1; k <= 12; ++k) EXPECT_EQ(imCheckKey(k), (k >= 0 && k <= 11) ? 0 : 1) << k;
    EXPECT_EQ(imCheckKey(IM_KEY_NONE), 1);
}

}  // namespace
