// Random key walks over every language and small maximum lengths, checked
// against what the user is shown: the text stays whole EUC-KR within its
// limit, a commit keeps exactly what was on screen, and a delete with a
// composition on screen never touches the committed text.
#include <random>

#include "im_test_support.h"

using imtest::ContextFixture;
using imtest::utf8;

namespace {

class RandomKeys : public ContextFixture {
protected:
    // The print string without the waiting dot stroke, which is no text.
    std::string shownText() {
        const char stroke = ctx_->kobject.pendingStroke;
        ctx_->kobject.pendingStroke = 0;
        const std::string shown = print();
        ctx_->kobject.pendingStroke = stroke;
        return shown;
    }
    static bool wholeEucKr(const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) {
            if (static_cast<unsigned char>(s[i]) <= 0x80) continue;
            if (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) <= 0x80) return false;
            ++i;
        }
        return true;
    }
};

TEST_F(RandomKeys, TextStaysWholeAndWhatIsShownIsKept) {
    std::mt19937 rng(6);
    for (int round = 0; round < 3000 && !HasFailure(); ++round) {
        const int maxLength = static_cast<int>(rng() % 12);
        // Korean half of the time: it has the most states.
        const int language = rng() % 2 ? IM_LANG_KOREAN : static_cast<int>(1 + rng() % 3);
        ASSERT_NE(start(language, maxLength), nullptr);
        std::string keys;  // what was done, for the failure message
        const int steps = static_cast<int>(rng() % 40);
        for (int step = 0; step < steps && !HasFailure(); ++step) {
            const unsigned r = rng() % 100;
            if (r < 8) {
                const std::string before = committed();
                const bool composing = !imIsFixEditBuffer(ctx_) || ctx_->kobject.pendingStroke != 0;
                const bool full = imGBBufferSize(ctx_) >= maxLength;
                press('D');
                keys += 'D';
                if (composing && !full) {
                    EXPECT_EQ(utf8(committed()), utf8(before)) << keys;
                }
            } else if (r < 11) {
                press('F');
                keys += 'F';
            } else if (r < 15) {
                switch (rng() % 4) {
                case 0: imMovePrev(ctx_); keys += '<'; break;
                case 1: imMoveNext(ctx_); keys += '>'; break;
                case 2: imAddSpace(ctx_); keys += '_'; break;
                default: {
                    const int language = static_cast<int>(rng() % 4);
                    imChangeLanguage(ctx_, language);
                    keys += "L" + std::to_string(language);
                }
                }
            } else {
                // Runs of one key, so that multi-tap reaches every tap.
                const char key = static_cast<char>('0' + rng() % 10);
                for (unsigned tap = 0, taps = 1 + rng() % 3; tap < taps; ++tap) {
                    press(key);
                    keys += key;
                }
            }
            const std::string text = committed();
            EXPECT_LE(static_cast<int>(text.size()), maxLength) << keys;
            EXPECT_TRUE(wholeEucKr(text)) << keys;
            EXPECT_LE(static_cast<int>(print().size()), maxLength + 3) << keys;
            EXPECT_GE(imGBSizeOfGap(ctx_), 1) << keys;
            if (rng() % 5 == 0) {
                const std::string shown = shownText();
                imFixEditBuffer(ctx_);
                keys += '!';
                EXPECT_EQ(utf8(committed()), utf8(shown)) << "language " << imGetLanguage(ctx_) << " maximum "
                                                          << maxLength << " keys " << keys;
            }
        }
    }
}

}  // namespace
