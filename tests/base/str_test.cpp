// String functions and printf sizing.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>

#include "test_support.h"

namespace {

// Returns the pieces as strings, or the single marker "<null>" when g_strsplit refuses. The array
// is released with g_strfreev.
std::vector<std::string> split(const char *text, const char *delim, int max_tokens) {
    std::vector<std::string> pieces;
    char **array = g_strsplit(text, delim, max_tokens);
    if (array == NULL) {
        pieces.push_back("<null>");
        return pieces;
    }
    for (char **p = array; *p != NULL; p++) {
        pieces.push_back(*p);
    }
    g_strfreev(array);
    return pieces;
}

struct SplitCase {
    const char *text;
    const char *delim;
    int max_tokens;
    std::vector<std::string> pieces;
};

// A max_tokens of 0 or below means no limit. A limit of 2 leaves the rest unsplit in the last
// piece, and 1 gives the whole text. Empty pieces are kept, an empty text gives none, and "::" is
// matched as a whole, so a single ':' stays inside the pieces.
TEST(StrTest, SplitPieces) {
    const SplitCase cases[] = {
        {"a,b,,c", ",", 0, {"a", "b", "", "c"}},
        {"a,b,,c", ",", 2, {"a", "b,,c"}},
        {"a,b,,c", ",", 1, {"a,b,,c"}},
        {"a,b,,c", ",", -4, {"a", "b", "", "c"}},
        {"", ",", 0, {}},
        {"a,", ",", 0, {"a", ""}},
        {",a", ",", 0, {"", "a"}},
        {"one::two:three", "::", 0, {"one", "two:three"}},
        {"x\r\ny\n", "\n", 0, {"x\r", "y", ""}},
        {"abc", "abcd", 0, {"abc"}},
    };
    for (const SplitCase &c : cases) {
        EXPECT_EQ(split(c.text, c.delim, c.max_tokens), c.pieces)
            << c.text << " / " << c.max_tokens;
    }
}

// Each refused argument is logged, and so is a NULL passed to g_strfreev.
TEST(StrTest, SplitRefusesBadArguments) {
    LogCapture log(0);
    EXPECT_EQ(g_strsplit(NULL, ",", 0), nullptr);
    EXPECT_EQ(g_strsplit("a", NULL, 0), nullptr);
    EXPECT_EQ(g_strsplit("a", "", 0), nullptr);
    g_strfreev(NULL);
    EXPECT_TRUE(log.contains("'str != NULL' FAILED."));
    EXPECT_TRUE(log.contains("'delim != NULL' FAILED."));
    EXPECT_TRUE(log.contains("'delim[0] != '\\0'' FAILED."));
    EXPECT_TRUE(log.contains("'str_array != NULL' FAILED."));
}

struct TrimCase {
    const char *text;
    const char *chug;
    const char *chomp;
};

// Both trim in place and return their argument. Tabs, CR, LF, VT and FF count as blanks, and an
// all-blank text becomes empty.
TEST(StrTest, ChugAndChomp) {
    const TrimCase cases[] = {
        {"  a b \t", "a b \t", "  a b"},
        {"\r\n\v\fx\r\n", "x\r\n", "\r\n\v\fx"},
        {"   ", "", ""},
        {"", "", ""},
        {"x", "x", "x"},
    };
    for (const TrimCase &c : cases) {
        std::string a = c.text, b = c.text;
        EXPECT_EQ(g_strchug(&a[0]), &a[0]);
        EXPECT_STREQ(a.c_str(), c.chug) << c.text;
        EXPECT_EQ(g_strchomp(&b[0]), &b[0]);
        EXPECT_STREQ(b.c_str(), c.chomp) << c.text;
    }
    LogCapture log(0);
    EXPECT_EQ(g_strchug(NULL), nullptr);
    EXPECT_EQ(g_strchomp(NULL), nullptr);
    // Each NULL call logs one line.
    EXPECT_EQ(log.lines().size(), 2u);
}

struct AffixCase {
    const char *str;
    const char *affix;
    int prefix;
    int suffix;
};

// An empty affix always matches. An affix longer than the string never does.
TEST(StrTest, PrefixAndSuffix) {
    const AffixCase cases[] = {
        {"font.ttf", "font", 1, 0}, {"font.ttf", ".ttf", 0, 1}, {"ttf", "font.ttf", 0, 0},
        {"abc", "", 1, 1},          {"abc", "abc", 1, 1},       {"", "a", 0, 0},
    };
    for (const AffixCase &c : cases) {
        EXPECT_EQ(g_str_has_prefix(c.str, c.affix), c.prefix) << c.str << " " << c.affix;
        EXPECT_EQ(g_str_has_suffix(c.str, c.affix), c.suffix) << c.str << " " << c.affix;
    }
    LogCapture log(0);
    EXPECT_EQ(g_str_has_prefix(NULL, "a"), 0);
    EXPECT_EQ(g_str_has_suffix("a", NULL), 0);
    EXPECT_TRUE(log.contains("'str != NULL' FAILED."));
    EXPECT_TRUE(log.contains("'suffix != NULL' FAILED."));
}

TEST(StrTest, PackAndBoundedCopy) {
    char text[] = " a b\tc ";
    // The text " a b\tc " has three spaces, which are removed, while the tab is kept: 7 characters
    // become 4.
    EXPECT_EQ(g_strpack(text), 3);
    EXPECT_STREQ(text, "ab\tc");

    char dst[8];
    memset(dst, 'z', sizeof(dst));
    // With n = 3, "hel" and a NUL are written at indexes 0 to 3, and index 4 keeps its 'z'.
    EXPECT_EQ(g_strncpy(dst, "hello", 3), dst);
    EXPECT_EQ(std::string(dst, 4), std::string("hel\0", 4));
    EXPECT_EQ(dst[4], 'z');

    char *copy = g_strdup("same");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "same");
    free(copy);
    LogCapture log(0);
    EXPECT_EQ(g_strdup(NULL), nullptr);
    EXPECT_TRUE(log.contains("'str != NULL' FAILED."));
}

// Takes a heap string from the library.
std::string own(char *text) {
    // Copies the library's heap string and frees it. NULL becomes "<null>".
    std::string copy = text != NULL ? text : "<null>";
    free(text);
    return copy;
}

// The formatted text must be whole, including conversions whose length a
// walk of the format cannot know.
TEST(StrTest, PrintfMatchesTheCLibrary) {
    char expected[2048];
    struct Case {
        std::string got;
        int want_len;
    };
    // snprintf with size 0 writes nothing and returns the length needed, which the returned text
    // must match.
    const Case cases[] = {
        {own(g_strdup_printf("%zu", (size_t)SIZE_MAX)),
         snprintf(expected, 0, "%zu", (size_t)SIZE_MAX)},
        {own(g_strdup_printf("%lu|%ld", ULONG_MAX, LONG_MIN)),
         snprintf(expected, 0, "%lu|%ld", ULONG_MAX, LONG_MIN)},
        {own(g_strdup_printf("%F", 1e300)), snprintf(expected, 0, "%F", 1e300)},
        {own(g_strdup_printf("%jd", (intmax_t)INT64_MIN)),
         snprintf(expected, 0, "%jd", (intmax_t)INT64_MIN)},
        {own(g_strdup_printf("%5.2f", 1e300)), snprintf(expected, 0, "%5.2f", 1e300)},
        {own(g_strdup_printf("[%*s]", -40, "ab")), snprintf(expected, 0, "[%*s]", -40, "ab")},
        {own(g_strdup_printf("%s", "")), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ((int)c.got.size(), c.want_len) << c.got;
    }
    char *text = g_strdup_printf("%zu-%F", (size_t)SIZE_MAX, 1.5);
    ASSERT_NE(text, nullptr);
    snprintf(expected, sizeof(expected), "%zu-%F", (size_t)SIZE_MAX, 1.5);
    EXPECT_STREQ(text, expected);
    free(text);
}

size_t bound(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // g_vprintf_length reads the va_list, which is opened and closed here around one call.
    size_t n = g_vprintf_length(format, args);
    va_end(args);
    return n;
}

TEST(StrTest, LengthBoundWalk) {
    struct Case {
        size_t got;
        size_t want;
    };
    // Each bound includes the NUL. "abc" gives 4, a precision caps a string, so "%.2s" gives 2 +
    // 1, and a width raises one, so "%10s" gives 10 + 1.
    const Case cases[] = {
        {bound("abc"), 4},
        {bound("%%"), 2},
        {bound("%d", 5), 17},      // 15 + possible sign + NUL
        {bound("%x", 5u), 12},     // 10 + sign + NUL
        {bound("%llx", 5ull), 22}, // doubled
        {bound("%s", (const char *)NULL), 9},
        {bound("%.2s", "abcdef"), 3},
        {bound("%10s", "ab"), 11},
        {bound("%#p", (void *)0), 13}, // 10 + alternate 2 + NUL
        {bound("%c", 'a'), 2},
        {bound("%5.2f", 1e300), 1 + 32 + 300 + 2 + 1},
        {bound("%m"), 257},
        {bound("ab%"), 4}, // a conversion cut off by the end counts its NUL
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_EQ(cases[i].got, cases[i].want) << i;
    }
    // A NULL format is sized as just its NUL.
    EXPECT_EQ(bound(NULL), 1u);
}

// Conversions the walk cannot size are logged: wide strings, long double, positional parameters
// and unknown letters.
TEST(StrTest, LengthBoundWarnsAboutWhatItCannotSize) {
    LogCapture log(0);
    bound("%ls", L"w");
    EXPECT_TRUE(log.contains("(): unable to handle wide char strings"));
    bound("%Lf", 1.0);
    EXPECT_TRUE(log.contains("(): unable to handle long double, collecting double only"));
    bound("%1$d", 1);
    EXPECT_TRUE(log.contains("unable to handle positional parameters(%n$)"));
    bound("%k");
    EXPECT_TRUE(log.contains("(): unable to handle `k' while parsing format"));
}

} // namespace
