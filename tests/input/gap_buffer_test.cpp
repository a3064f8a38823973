// The edit gap buffer: insert, delete, cursor moves and the strings read back.
#include <cstring>

#include "im_test_support.h"

using imtest::ContextFixture;
using imtest::euc;

namespace {

class GapBuffer : public ContextFixture {
protected:
    IMContext* startBuffer(int maxLength) { return start(IM_LANG_NUMBER, maxLength); }
    int offset() { return imGBPointOffset(ctx_); }
};

// The number language is used and the tests drive the gap-buffer calls directly. offset() is the
// cursor counted in text bytes with the gap left out, as SetPointSkipsTheGap shows.
TEST_F(GapBuffer, NewBufferTakesExactlyMaxLengthBytes) {
    ASSERT_NE(startBuffer(5), nullptr);
    EXPECT_EQ(imGBBufferSize(ctx_), 0);
    // An empty buffer of maximum 5 has a six-byte gap, one byte more than the maximum. After five
    // one-byte inserts the gap is 1, and a sixth insert is refused with 0.
    EXPECT_EQ(imGBSizeOfGap(ctx_), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(imGBPutChar(ctx_, "a"), 1) << "insert " << i;
    EXPECT_EQ(imGBPutChar(ctx_, "b"), 0);
    EXPECT_EQ(committed(), "aaaaa");
    EXPECT_EQ(offset(), 5);
}

TEST_F(GapBuffer, TwoByteCharacterNeedsMoreThanTwoGapBytes) {
    ASSERT_NE(startBuffer(3), nullptr);
    imGBPutChar(ctx_, "a");
    imGBPutChar(ctx_, "a");
    ASSERT_EQ(imGBSizeOfGap(ctx_), 2);
    // With maximum 3 and two bytes used, the gap is 2. A two-byte EUC-KR character needs a gap
    // larger than itself, so nothing is written.
    EXPECT_EQ(imGBPutChar(ctx_, euc("가").c_str()), 0);
    EXPECT_EQ(committed(), "aa");
    EXPECT_EQ(offset(), 2) << "a refused insert leaves the cursor";
}

TEST_F(GapBuffer, NextCharFirstPassesTheGap) {
    ASSERT_NE(startBuffer(10), nullptr);
    imGBPutChar(ctx_, "ab");
    // Cursor at the end: the call only crosses the gap.
    imGBNextChar(ctx_);
    EXPECT_EQ(ctx_->point, ctx_->gapEnd);
    EXPECT_EQ(offset(), 2);

    imSetBuffer(ctx_, "abc");
    imGBSetPoint(ctx_, 1);
    imGBMoveGapToPoint(ctx_);
    ASSERT_EQ(ctx_->point, ctx_->gapStart);
    // From the gap start, the first call jumps to gapEnd and returns the byte found there, b, with
    // the offset still 1. Only the second call steps over b and returns c.
    EXPECT_EQ(imGBNextChar(ctx_), 'b');
    EXPECT_EQ(offset(), 1);
    EXPECT_EQ(imGBNextChar(ctx_), 'c');
    EXPECT_EQ(offset(), 2);
    EXPECT_EQ(beforeCursor(), "ab");
}

TEST_F(GapBuffer, PreviousCharAtGapEndStepsOverOneCharacter) {
    ASSERT_NE(startBuffer(10), nullptr);
    // The text is x, the two bytes of 가, then yz. Offset 3 lies just after 가, so the gap sits
    // between 가 and y.
    imSetBuffer(ctx_, ("x" + euc("가") + "yz").c_str());
    imGBSetPoint(ctx_, 3);
    imGBMoveGapToPoint(ctx_);
    imGBNextChar(ctx_);
    ASSERT_EQ(ctx_->point, ctx_->gapEnd);
    // Back to the gap start and over the two bytes of 가 in one call.
    EXPECT_EQ(imGBPreviousChar(ctx_), 0xB0);
    EXPECT_EQ(offset(), 1);
    EXPECT_EQ(imGBPreviousChar(ctx_), 'x');
    // At offset 0 the call returns the first byte again without moving.
    EXPECT_EQ(imGBPreviousChar(ctx_), 'x') << "stays at the start";
    EXPECT_EQ(offset(), 0);
}

TEST_F(GapBuffer, DeleteRemovesWholeCharacters) {
    ASSERT_NE(startBuffer(10), nullptr);
    imGBPutChar(ctx_, "A");
    imGBPutChar(ctx_, euc("가").c_str());
    ASSERT_EQ(imGBBufferSize(ctx_), 3);
    // The cursor is at the end, so each delete takes the character before it, and 가 goes as both
    // its bytes in one call. On empty text the call returns 0.
    imGBDeleteChar(ctx_);
    EXPECT_EQ(committed(), "A");
    imGBDeleteChar(ctx_);
    EXPECT_EQ(committed(), "");
    EXPECT_EQ(imGBDeleteChar(ctx_), 0);
    EXPECT_EQ(imGBBufferSize(ctx_), 0);
}

TEST_F(GapBuffer, DeleteBeforeCursorInTheMiddle) {
    ASSERT_NE(startBuffer(10), nullptr);
    imSetBuffer(ctx_, ("a" + euc("가나") + "b").c_str());
    // Offset 3 lies after a and the two bytes of 가. The delete removes 가 and leaves the cursor at
    // offset 1, which is where the next insert goes.
    imGBSetPoint(ctx_, 3);
    imGBDeleteChar(ctx_);
    EXPECT_EQ(committed(), "a" + euc("나") + "b");
    EXPECT_EQ(offset(), 1);
    imGBPutChar(ctx_, "Z");
    EXPECT_EQ(committed(), "aZ" + euc("나") + "b");
}

TEST_F(GapBuffer, SetPointSkipsTheGap) {
    ASSERT_NE(startBuffer(10), nullptr);
    imSetBuffer(ctx_, "abc");
    imGBSetPoint(ctx_, 1);
    // The gap now follows a. Offset 1 maps to gapStart, and offset 2, the byte after b, maps to
    // gapEnd + 1.
    imGBMoveGapToPoint(ctx_);
    imGBSetPoint(ctx_, 1);
    EXPECT_EQ(ctx_->point, ctx_->gapStart);
    imGBSetPoint(ctx_, 2);
    EXPECT_EQ(ctx_->point, ctx_->gapEnd + 1);
    EXPECT_EQ(offset(), 2);
    // Offsets outside the text keep the cursor inside it.
    imGBSetPoint(ctx_, 99);
    EXPECT_EQ(offset(), 3);
    imGBSetPoint(ctx_, -5);
    EXPECT_EQ(offset(), 0);
}

TEST_F(GapBuffer, SetPointNeverSplitsACharacter) {
    ASSERT_NE(startBuffer(10), nullptr);
    const std::string text = "a" + euc("가") + "b" + euc("나");
    imSetBuffer(ctx_, text.c_str());
    imGBSetPoint(ctx_, 4);
    imGBMoveGapToPoint(ctx_);  // text on both sides of the gap
    // Offset -> cursor: the middle of a character means its start.
    const int rows[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 4}, {5, 4}, {6, 6}};
    for (const auto& row : rows) {
        imGBSetPoint(ctx_, row[0]);
        EXPECT_EQ(offset(), row[1]) << "offset " << row[0];
    }
    // Offset 2 becomes 1, so Z goes in between a and 가 rather than between its two bytes.
    imGBSetPoint(ctx_, 2);
    imGBPutChar(ctx_, "Z");
    EXPECT_EQ(committed(), "aZ" + euc("가") + "b" + euc("나"));
}

TEST_F(GapBuffer, PrintStringPutsCompositionAtTheGap) {
    ASSERT_NE(startBuffer(10), nullptr);
    imSetBuffer(ctx_, "AB");
    imGBSetPoint(ctx_, 1);
    imGBMoveGapToPoint(ctx_);
    // The composition is read from preedit. The print string shows it at the gap, while the
    // committed text leaves it out.
    std::strcpy(ctx_->preedit, euc("가").c_str());
    EXPECT_EQ(print(), "A" + euc("가") + "B");
    EXPECT_EQ(committed(), "AB");

    // The pending stroke shows after the composition in Korean only.
    ctx_->kobject.pendingStroke = '.';
    EXPECT_EQ(print(), "A" + euc("가") + "B");
    ctx_->language = IM_LANG_KOREAN;
    EXPECT_EQ(print(), "A" + euc("가") + ".B");
    // Both are cleared again so the context ends with no composition or pending stroke.
    ctx_->kobject.pendingStroke = 0;
    ctx_->preedit[0] = '\0';
}

TEST_F(GapBuffer, CompositionLargerThanGapIsLeftOut) {
    ASSERT_NE(startBuffer(2), nullptr);
    imSetBuffer(ctx_, "AB");
    imGBSetPoint(ctx_, 1);
    imGBMoveGapToPoint(ctx_);
    // Maximum 2 with AB leaves a one-byte gap. The two-byte 가 does not fit there, so the print
    // string shows the text without any part of it.
    ASSERT_EQ(imGBSizeOfGap(ctx_), 1);
    std::strcpy(ctx_->preedit, euc("가").c_str());
    EXPECT_EQ(print(), "AB");
    ctx_->preedit[0] = '\0';
}

TEST_F(GapBuffer, ForwardCopyPastBufferEndIsRefused) {
    ASSERT_NE(startBuffer(4), nullptr);
    imSetBuffer(ctx_, "abcd");
    // The arguments are destination, source and byte count. Three bytes from the last text byte
    // would run past bufferEnd, so 0 comes back and the text stays abcd.
    EXPECT_EQ(imGBCopyBytes(ctx_, ctx_->text, ctx_->bufferEnd - 1, 3), 0);
    EXPECT_EQ(committed(), "abcd");
    // Overlapping backward move.
    EXPECT_EQ(imGBCopyBytes(ctx_, ctx_->text + 1, ctx_->text, 3), 1);
    // The result aabc shows that each source byte was read before it was overwritten.
    EXPECT_EQ(std::string(ctx_->text, 4), "aabc");
}

}  // namespace
