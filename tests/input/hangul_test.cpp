// Korean method: key sequences and the print string after each key.
#include <cstring>

#include "im_test_support.h"

using imtest::ContextFixture;
using imtest::euc;
using imtest::utf8;

namespace {

struct KeyCase {
    const char* name;
    const char* keys;  // '0'-'9' digits, 'F' commit, 'D' delete
    std::vector<std::string> expected;
};

// Test names carry the case; parameters print as their key sequence.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << '"' << c.keys << '"'; }

class KoreanSequence : public ContextFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KoreanSequence, PrintStringAfterEachKey) {
    ASSERT_NE(start(IM_LANG_KOREAN, 40), nullptr);
    expectSequence(GetParam().keys, GetParam().expected);
}

const KeyCase kCases[] = {
    // Consonants by multi-tap, without time-out.
    {"InitialsCycle", "4444", {"ㄱ", "ㄴ", "ㄲ", "ㄱ"}},
    {"TwoTapKeyCycles", "999", {"ㅋ", "ㅌ", "ㅋ"}},
    {"DoubledConsonants", "555777888666", {"ㄷ", "ㄹ", "ㄸ", "ㄸㅅ", "ㄸㅇ", "ㄸㅆ", "ㄸㅆㅈ", "ㄸㅆㅊ", "ㄸㅆㅉ",
                                           "ㄸㅆㅉㅁ", "ㄸㅆㅉㅂ", "ㄸㅆㅉㅃ"}},
    // Vowels from the strokes ㅣ (1), dot (2) and ㅡ (3).
    {"DotsAfterVertical", "41222", {"ㄱ", "기", "가", "갸", "가"}},
    {"DotWaitsThenHorizontal", "42312", {"ㄱ", "ㄱ.", "고", "괴", "과"}},
    {"DotsAfterHorizontal", "432221", {"ㄱ", "그", "구", "규", "구", "귀"}},
    {"TwoDotsWait", "4223", {"ㄱ", "ㄱ.", "ㄱ:", "교"}},
    {"CompoundWithVertical", "4121", {"ㄱ", "기", "가", "개"}},
    {"CompoundsFromYu", "432211", {"ㄱ", "그", "구", "규", "궈", "궤"}},
    {"VowelAloneThenConsonant", "14", {"ㅣ", "ㅣㄱ"}},
    // Finals exist only where KS X 1001 has the syllable.
    {"FinalByTaps", "41244", {"ㄱ", "기", "가", "각", "간"}},
    {"UncodedFinalCommitsAndTakesBack", "4124444", {"ㄱ", "기", "가", "각", "간", "가ㄲ", "각"}},
    {"UncodedCompoundFinal", "412477", {"ㄱ", "기", "가", "각", "각ㅅ", "각ㅇ"}},
    {"CompoundFinalThenVowel", "4126671", {"ㄱ", "기", "가", "감", "갑", "값", "갑시"}},
    // A final moves on to the next syllable.
    {"FinalMovesOnVertical", "41241", {"ㄱ", "기", "가", "각", "가기"}},
    {"FinalMovesOnWaitingDot", "412421", {"ㄱ", "기", "가", "각", "각.", "가거"}},
    // Key 0: ㅍ, ㅎ, then a space that commits.
    {"SpaceAfterSyllable", "4120000", {"ㄱ", "기", "가", "갚", "갛", "가 ", "가 ㅍ"}},
    {"SpaceAfterCommittedFinal", "4124000", {"ㄱ", "기", "가", "각", "각ㅍ", "각ㅎ", "각 "}},
    // Delete removes the last jamo.
    {"DeleteFinals", "412667DDDD", {"ㄱ", "기", "가", "감", "갑", "값", "갑", "가", "ㄱ", ""}},
    {"DeleteCompoundVowel", "42312DD", {"ㄱ", "ㄱ.", "고", "괴", "과", "ㄱ", ""}},
    {"DeleteThenSameKeyStartsAtFirstTap", "41266D6", {"ㄱ", "기", "가", "감", "갑", "가", "감"}},
    {"DeletePendingDotOnly", "42D1", {"ㄱ", "ㄱ.", "ㄱ", "기"}},
    {"DeleteCommittedAfterComposition", "41F4DD", {"ㄱ", "기", "기", "기ㄱ", "기", ""}},
    // Deleting after a commit by a repeated tap leaves one copy of the commit.
    {"DeleteAfterRetapLeavesOneInitial", "455D", {"ㄱ", "ㄱㄷ", "ㄱㄹ", "ㄱ"}},
    {"DeleteAfterRetapLeavesOneVowel", "144D", {"ㅣ", "ㅣㄱ", "ㅣㄴ", "ㅣ"}},
    // Two dots after a lone vowel take its place: the vowel leaves the screen,
    // and a delete then takes the dots, not the text before them.
    {"TwoDotsReplaceLoneVowel", "41F23223", {"ㄱ", "기", "기", "기.", "기ㅗ", "기ㅗ.", "기:", "기ㅛ"}},
    {"DeleteAfterDotsReplacedLoneVowel", "41F2322DD", {"ㄱ", "기", "기", "기.", "기ㅗ", "기ㅗ.", "기:", "기", ""}},
    // A consonant drops a waiting dot, as the screen shows.
    {"ConsonantDropsWaitingDot", "4253", {"ㄱ", "ㄱ.", "ㄱㄷ", "ㄱ드"}},
    // Syllables KS X 1001 lacks show and commit as their jamo.
    {"UncodedSyllableAsJamo", "55512222F", {"ㄷ", "ㄹ", "ㄸ", "띠", "따", "ㄸㅑ", "따", "ㄸㅑ", "ㄸㅑ"}},
    {"UncodedSyllableCommittedByConsonant", "5551224", {"ㄷ", "ㄹ", "ㄸ", "띠", "따", "ㄸㅑ", "ㄸㅑㄱ"}},
    // A repeated tap takes back both jamo of such a commit, not just one.
    {"UncodedSyllableTakenBackWhole", "55512244", {"ㄷ", "ㄹ", "ㄸ", "띠", "따", "ㄸㅑ", "ㄸㅑㄱ", "ㄸㅑㄴ"}},
    {"UncodedSyllableThenSpace", "555122000", {"ㄷ", "ㄹ", "ㄸ", "띠", "따", "ㄸㅑ", "ㄸㅑㅍ", "ㄸㅑㅎ", "ㄸㅑ "}},
};

INSTANTIATE_TEST_SUITE_P(Keys, KoreanSequence, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

class KoreanMethod : public ContextFixture {};

TEST_F(KoreanMethod, CommitInsertsAtCursorAndEndsComposition) {
    ASSERT_NE(start(IM_LANG_KOREAN, 40), nullptr);
    expectSequence("412", {"ㄱ", "기", "가"});
    EXPECT_EQ(imIsFixEditBuffer(ctx_), 0);
    EXPECT_EQ(committed(), "");
    imFixEditBuffer(ctx_);
    EXPECT_EQ(imIsFixEditBuffer(ctx_), 1);
    EXPECT_EQ(utf8(committed()), "가");
    // The cursor moves left over 가; a new syllable goes in before it.
    imMovePrev(ctx_);
    expectSequence("61F", {"ㅁ가", "미가", "미가"});
    EXPECT_EQ(utf8(committed()), "미가");
    EXPECT_EQ(utf8(beforeCursor()), "미");
}

TEST_F(KoreanMethod, PendingDotDoesNotCountAsComposition) {
    ASSERT_NE(start(IM_LANG_KOREAN, 40), nullptr);
    press('2');
    EXPECT_EQ(print(), ".");
    EXPECT_EQ(imIsFixEditBuffer(ctx_), 1);
}

TEST_F(KoreanMethod, RoomRuleRefusesKoreanKeyWithOneByteLeft) {
    // Maximum 4 with three one-byte characters: one byte is left.
    ASSERT_NE(start(IM_LANG_KOREAN, 4), nullptr);
    imSetBuffer(ctx_, "abc");
    expectSequence("4", {"abc"});
    imFixEditBuffer(ctx_);
    EXPECT_EQ(committed(), "abc");
    // Two characters: a syllable still fits.
    imSetBuffer(ctx_, "ab");
    expectSequence("41F", {"abㄱ", "ab기", "ab기"});
    EXPECT_EQ(utf8(committed()), "ab기");
}

TEST_F(KoreanMethod, KeyRefusedWhenItsCompositionCouldNotBeCommitted) {
    ASSERT_NE(start(IM_LANG_KOREAN, 4), nullptr);
    imSetBuffer(ctx_, "ab");
    // ㄷ would commit ㄱ and fill the text, leaving ㄷ with no room.
    expectSequence("45F", {"abㄱ", "abㄱ", "abㄱ"});
    EXPECT_EQ(utf8(committed()), "abㄱ");
}

TEST_F(KoreanMethod, UncodedSyllableNeedsRoomForBothJamo) {
    ASSERT_NE(start(IM_LANG_KOREAN, 5), nullptr);
    imSetBuffer(ctx_, "ab");
    // 따 fits; its two-jamo form would not, so the dot is refused.
    expectSequence("555122F", {"abㄷ", "abㄹ", "abㄸ", "ab띠", "ab따", "ab따", "ab따"});
    imSetBuffer(ctx_, "a");
    expectSequence("555122F", {"aㄷ", "aㄹ", "aㄸ", "a띠", "a따", "aㄸㅑ", "aㄸㅑ"});
    EXPECT_EQ(committed(), "a" + euc("ㄸㅑ"));
}

TEST_F(KoreanMethod, CodeLookupsAgreeWithTables) {
    // Johab 0x8861 is 가 (0xB0A1); 0x8841 the jamo ㄱ (0xA4A1); 0x8C41 ㄲ.
    struct Row {
        unsigned short johab;
        unsigned short ksc;
    } rows[] = {{0x8861, 0xB0A1}, {0x8841, 0xA4A1}, {0x8C41, 0xA4A2}, {0x8461, 0xA4BF}, {0x87A1, 0xA4D3},
                {0xD3B7, 0xC8FE}, {0x8441, 0}, {0x98A1, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(searchTable(r.johab), r.ksc) << std::hex << r.johab;
        EXPECT_EQ(isKscCode(r.johab), r.ksc != 0 ? 1 : 0) << std::hex << r.johab;
        unsigned char out[2] = {0x11, 0x22};
        EXPECT_EQ(kssm2ksc(static_cast<unsigned char>(r.johab >> 8), r.johab & 0xFF, out), r.ksc != 0 ? 1 : 0);
        if (r.ksc == 0) {
            EXPECT_EQ(out[0], 0x11) << "output touched for an absent code";
        }
    }
    char dst[8];
    EXPECT_EQ(codeconv("a\x88\x61z", dst, kssm2ksc), 4);
    EXPECT_EQ(std::string(dst), "a\xB0\xA1z");
}

TEST_F(KoreanMethod, ConvertedStringTakesOutputOnce) {
    IMKObject k{};
    k.syllable = IM_JOHAB_EMPTY;
    char* s = nullptr;
    int length = 0, count = 0, segments = 0;
    EXPECT_EQ(korConvertedString(&k, &length, &count, &s, &segments), -1);
    k.output[0] = 0x88;
    k.output[1] = 0x61;
    k.output[2] = 'x';
    ASSERT_EQ(korConvertedString(&k, &length, &count, &s, &segments), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(s), "\x88\x61x");
    std::free(s);
    EXPECT_EQ(korConvertedString(&k, &length, &count, &s, &segments), -1) << "output must be cleared";
    EXPECT_EQ(korPreeditString(&k, &length, &count, &s, &segments), -1);
    EXPECT_EQ(korNumSegments(&k), 0);
    k.syllable = 0x8861;
    ASSERT_EQ(korPreeditString(&k, &length, &count, &s, &segments), 0);
    EXPECT_EQ(std::string(s), "\x88\x61");
    EXPECT_EQ(length, 2);
    std::free(s);
    EXPECT_EQ(korNumSegments(&k), 1);
}

}  // namespace
