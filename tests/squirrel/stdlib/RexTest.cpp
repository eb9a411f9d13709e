// The regular expression engine through its C interface: 3.0's error texts and capture records,
// texts that end where the caller says, and work that stays bounded where 3.0's did not.
#include "sqstdstring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct RexFree {
    void operator()(SQRex* rex) const { sqstd_rex_free(rex); }
};
using Rex = std::unique_ptr<SQRex, RexFree>;

Rex Compile(const char* pattern) {
    const SQChar* error = nullptr;
    Rex rex(sqstd_rex_compile(pattern, &error));
    EXPECT_NE(rex, nullptr) << pattern << ": " << (error ? error : "");
    return rex;
}

// "begin-end" of the first match as offsets into text, or "none".
std::string Search(SQRex* rex, const std::string& text) {
    const SQChar *b = nullptr, *e = nullptr;
    if (!sqstd_rex_search(rex, text.c_str(), &b, &e)) return "none";
    return std::to_string(b - text.c_str()) + "-" + std::to_string(e - text.c_str());
}

TEST(Rex, RefusesPatternsWith30sTexts) {
    const struct {
        const char* pattern;
        const char* error;
    } cases[] = {
        {"a(b", "expected paren"},
        {"(?a)", "expected paren"},
        {"()", "expected paren"},
        {"a{1,2", "expected paren"},
        {"", "letter expected"},
        {"a|", "letter expected"},
        {"[abc", "letter expected"},
        {"ab\\", "letter expected"},
        {"[a\\", "letter expected"},
        {"a\tb", "letter expected"},
        {"\x81", "letter expected"},
        {"[]", "empty class"},
        {"[^]", "empty class"},
        {"[z-a]", "invalid range"},
        {"[\\w-z]", "invalid range"},
        {"a{x}", "number expected"},
        {"a{2", ", or } expected"},
        {"a{1234567890}", "overflow in numeric constant"},
        {"a)", "unexpected character"},
        {"a**", "unexpected character"},
    };
    for (const auto& c : cases) {
        const SQChar* error = nullptr;
        EXPECT_EQ(sqstd_rex_compile(c.pattern, &error), nullptr) << c.pattern;
        EXPECT_STREQ(error, c.error) << c.pattern;
    }
}

TEST(Rex, SubexpressionsRecordBeginAndLength) {
    Rex rex = Compile("(\\w+)=(\\d*)(x)?");
    ASSERT_NE(rex, nullptr);
    EXPECT_EQ(sqstd_rex_getsubexpcount(rex.get()), 4);

    std::string text = "  key=;";
    EXPECT_EQ(Search(rex.get(), text), "2-6");
    SQRexMatch m;
    ASSERT_TRUE(sqstd_rex_getsubexp(rex.get(), 1, &m));
    EXPECT_EQ(std::string(m.begin, (size_t)m.len), "key");
    // an empty capture keeps where it matched; a group that took no part has no begin
    ASSERT_TRUE(sqstd_rex_getsubexp(rex.get(), 2, &m));
    EXPECT_EQ(m.begin, text.c_str() + 6);
    EXPECT_EQ(m.len, 0);
    ASSERT_TRUE(sqstd_rex_getsubexp(rex.get(), 3, &m));
    EXPECT_EQ(m.begin, nullptr);
    EXPECT_EQ(m.len, 0);
    EXPECT_FALSE(sqstd_rex_getsubexp(rex.get(), 4, &m));
    EXPECT_FALSE(sqstd_rex_getsubexp(rex.get(), -1, &m));

    EXPECT_FALSE(sqstd_rex_match(rex.get(), text.c_str()));
    EXPECT_TRUE(sqstd_rex_match(rex.get(), "a=1"));
}

// 3.0 kept the captures of earlier calls for groups that a later call never entered, pointing
// into the earlier text.
TEST(Rex, EveryCallStartsWithoutCaptures) {
    Rex rex = Compile("x|(a)");
    ASSERT_NE(rex, nullptr);
    SQRexMatch m;
    EXPECT_EQ(Search(rex.get(), "a"), "0-1");
    ASSERT_TRUE(sqstd_rex_getsubexp(rex.get(), 1, &m));
    EXPECT_EQ(m.len, 1);
    EXPECT_EQ(Search(rex.get(), "x"), "0-1");
    ASSERT_TRUE(sqstd_rex_getsubexp(rex.get(), 1, &m));
    EXPECT_EQ(m.begin, nullptr);
    EXPECT_EQ(m.len, 0);
}

// 3.0 let a byte item match the byte after the end: past a range's end, or the zero byte.
TEST(Rex, TheTextEndsWhereTheCallerSays) {
    const struct {
        const char* pattern;
        const char* text;
        int length;
        const char* found;
    } cases[] = {
        {"a.", "ab", 1, "none"},         {"a[^x]", "ab", 1, "none"},
        {"a\\W", "a!", 1, "none"},        {"a.*", "ab", 1, "0-1"},
        {"a\\b", "ab", 1, "0-1"},         {"a\\b", "a b", 3, "0-1"},
        {"\\w+$", "abc def", 5, "4-5"},  {".?.?.?", "abcdef", 2, "0-2"},
    };
    for (const auto& c : cases) {
        Rex rex = Compile(c.pattern);
        ASSERT_NE(rex, nullptr);
        const SQChar *b = nullptr, *e = nullptr;
        std::string found = "none";
        if (sqstd_rex_searchrange(rex.get(), c.text, c.text + c.length, &b, &e))
            found = std::to_string(b - c.text) + "-" + std::to_string(e - c.text);
        EXPECT_EQ(found, c.found) << c.pattern << " in " << c.text;
    }
    Rex dot = Compile("a.*");
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(sqstd_rex_match(dot.get(), "a"));
    EXPECT_EQ(Search(dot.get(), "xa"), "1-2");
}

TEST(Rex, LongTextsAndDeepPatternsStayOffTheCallStack) {
    std::string run(200000, 'a');
    Rex rex = Compile("^(?:a*)*b$");
    ASSERT_NE(rex, nullptr);
    EXPECT_FALSE(sqstd_rex_match(rex.get(), run.c_str()));
    EXPECT_TRUE(sqstd_rex_match(rex.get(), (run + "b").c_str()));

    // as in 3.0, one repetition takes at most 65536 items
    Rex capped = Compile("^a*b$");
    ASSERT_NE(capped, nullptr);
    EXPECT_FALSE(sqstd_rex_match(capped.get(), (run + "b").c_str()));
    EXPECT_TRUE(sqstd_rex_match(capped.get(), (std::string(65536, 'a') + "b").c_str()));

    const int depth = 20000;
    std::string nested = std::string(depth, '(') + "a*" + std::string(depth, ')') + "b";
    rex = Compile(nested.c_str());
    ASSERT_NE(rex, nullptr);
    EXPECT_EQ(sqstd_rex_getsubexpcount(rex.get()), depth + 1);
    EXPECT_EQ(Search(rex.get(), "xaab"), "1-4");
    SQRexMatch m;
    ASSERT_TRUE(sqstd_rex_getsubexp(rex.get(), depth, &m));
    EXPECT_EQ(m.len, 2);
}

// Patterns on which 3.0's work grows with a high power of the text length, or with 65536 to the
// power of the nesting; each finishes here with 3.0's result.
TEST(Rex, NestedRepetitionsFinish) {
    std::string as(3000, 'a');
    const struct {
        const char* pattern;
        std::string text;
        const char* found;
    } cases[] = {
        {"((a+a)+a+)+c", as, "none"},
        {"((a+a)+a+)+c", as + "c", "0-3001"},
        {"(?:(?:a|aa)+a+)+b", as, "none"},
        {"((((a*)*)*)*)*b", "xxxb", "3-4"},
        {"(((\\b)*)*)*x", "a x", "2-3"},
    };
    for (const auto& c : cases) {
        Rex rex = Compile(c.pattern);
        ASSERT_NE(rex, nullptr);
        EXPECT_EQ(Search(rex.get(), c.text), c.found) << c.pattern;
    }
}

} // namespace
