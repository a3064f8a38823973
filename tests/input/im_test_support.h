// Helpers shared by the input-method tests: a key-map file, contexts, key
// sequences and EUC-KR strings written as UTF-8 in the tests.
#ifndef IM_TEST_SUPPORT_H
#define IM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korinput.h"

namespace imtest {

// Raw remote code of logical key k in the key map the tests write.
inline int raw(int logicalKey) { return 1000 + logicalKey; }

inline std::string writeTempFile(const std::string& content) {
    char path[] = "/tmp/korinput_keymap_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    const ssize_t written = write(fd, content.data(), content.size());
    close(fd);
    return written == static_cast<ssize_t>(content.size()) ? path : "";
}

// Converts text between encodings; false when the bytes do not convert.
inline bool recode(const char* to, const char* from, const std::string& text, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    std::string buffer(text.size() * 3 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = &buffer[0];
    size_t outLeft = buffer.size();
    const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    buffer.resize(buffer.size() - outLeft);
    *out = buffer;
    return rc != static_cast<size_t>(-1);
}

// UTF-8 text of a test as the EUC-KR bytes the input method works in.
inline std::string euc(const std::string& utf8Text) {
    std::string out;
    if (!recode("EUC-KR", "UTF-8", utf8Text, &out)) ADD_FAILURE() << "not EUC-KR: " << utf8Text;
    return out;
}

// EUC-KR bytes back to UTF-8 for readable comparisons.
inline std::string utf8(const std::string& eucKr) {
    std::string out;
    return recode("UTF-8", "EUC-KR", eucKr, &out) ? out : "<bytes not EUC-KR>";
}

// One context over a key map that gives logical key k the raw code raw(k).
class ContextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string map;
        for (int k = 0; k < 14; ++k) map += std::to_string(raw(k)) + " ";
        keyMapPath_ = writeTempFile(map);
        ASSERT_FALSE(keyMapPath_.empty());
    }
    void TearDown() override {
        if (ctx_) imEndIM(ctx_);
        std::remove(keyMapPath_.c_str());
    }
    IMContext* start(int language, int maxLength) {
        if (ctx_) imEndIM(ctx_);
        ctx_ = imStartIM(nullptr, language, maxLength, keyMapPath_.c_str());
        // The English multi-tap state belongs to the process; a commit clears
        // it so that each case starts as a fresh process would.
        if (ctx_) imFixEditBuffer(ctx_);
        return ctx_;
    }
    std::string print() {
        std::vector<char> out(static_cast<size_t>(imGetMaxBufferSize(ctx_)) + 4, 'X');
        const int n = imGetPrintString(ctx_, out.data());
        EXPECT_EQ(static_cast<size_t>(n), std::string(out.data()).size());
        return out.data();
    }
    std::string committed() {
        std::vector<char> out(static_cast<size_t>(imGetMaxBufferSize(ctx_)) + 1, 'X');
        imGetCurrentBuffer(ctx_, out.data());
        return out.data();
    }
    std::string beforeCursor() {
        std::vector<char> out(static_cast<size_t>(imGetMaxBufferSize(ctx_)) + 1, 'X');
        imGetStrUntilPoint(ctx_, out.data());
        return out.data();
    }
    // Presses one key: '0'-'9' digits, 'F' commit, 'D' delete.
    void press(char key) {
        const int logical = key == 'F' ? IM_KEY_FIX : key == 'D' ? IM_KEY_DELETE : key - '0';
        imOperateIM(ctx_, raw(logical));
    }
    // Presses the keys one after another and checks the print string (given
    // as UTF-8) after each.
    void expectSequence(const std::string& keys, const std::vector<std::string>& expected) {
        ASSERT_EQ(keys.size(), expected.size()) << "table row is malformed";
        for (size_t i = 0; i < keys.size(); ++i) {
            press(keys[i]);
            EXPECT_EQ(utf8(print()), expected[i]) << "after key " << i + 1 << " ('" << keys[i] << "') of " << keys;
        }
    }

    std::string keyMapPath_;
    IMContext* ctx_ = nullptr;
};

}  // namespace imtest

#endif
