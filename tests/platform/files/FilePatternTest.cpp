// File patterns from data and scripts: wildcards and regular expressions of any length, and names
// and paths of any length, are matched without running out of stack, and ordinary patterns
// match as the standard regular expressions they stand for.
#include "platform/files/FilePattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The regular expression a wildcard stands for: '*' any run, '?' any one, the rest itself.
std::string RegexFor(const std::string& wildcard) {
    static constexpr std::string_view kSpecial = "\\^$.|+()[]{}";
    std::string out;
    for (const char c : wildcard) {
        if (c == '*') {
            out += ".*";
        } else if (c == '?') {
            out += '.';
        } else {
            if (kSpecial.find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
    }
    return out;
}

// Every text of up to maxLength characters from the alphabet.
std::vector<std::string> Texts(const std::string& alphabet, std::size_t maxLength) {
    std::vector<std::string> texts = {""};
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].size() < maxLength)
            for (const char c : alphabet)
                texts.push_back(texts[i] + c);
    return texts;
}

TEST(Wildcard, MatchesWholeNamesWithOnlyStarAndQuestionMarkSpecial) {
    struct Case {
        const char* wildcard;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.rep", "a.rep", true},
        {"*.rep", "a.rep.bak", false},
        {"*.rep", "arep", false},
        {"?.rep", "ab.rep", false},
        {"?.rep", "b.rep", true},
        {"a+b(1)[2]{3}^$|.txt", "a+b(1)[2]{3}^$|.txt", true},
        {"a+b.txt", "aab.txt", false},
        {"\\*.txt", "\\x.txt", true},
        {"*", "", true},
        {"x*y", "x\x83\x5Cy", true},
        {"?", "", false},
        {"**a**", "a", true},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b*", "xxbxxaxx", false},
        {"a*\n*", "ab\n", true},
        {"a*", "a\nb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wildcard) + " / " + c.name);
        EXPECT_EQ(VL4::MatchesWildcard(c.wildcard, c.name), c.matches);
        EXPECT_EQ(std::regex_match(std::string(c.name), std::regex(RegexFor(c.wildcard))),
                  c.matches);
    }
}

TEST(Wildcard, AnswersAsTheRegularExpressionItStandsForOnEveryShortPattern) {
    // Line breaks and a lead byte among the names: '.' takes neither break, so '*' and '?'
    // must not either.
    const std::vector<std::string> wildcards = Texts("a*?\n", 5);
    const std::vector<std::string> names = Texts("ab\n\x83", 4);
    int differences = 0;
    for (const std::string& wildcard : wildcards) {
        const std::regex reference(RegexFor(wildcard));
        for (const std::string& name : names) {
            const bool expected = std::regex_match(name, reference);
            if (VL4::MatchesWildcard(wildcard, name) != expected && ++differences <= 10)
                ADD_FAILURE() << "wildcard \"" << wildcard << "\" name \"" << name << "\" should "
                              << (expected ? "" : "not ") << "match";
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST(Wildcard, PatternsAndNamesOfAnyLengthMatch) {
    const std::string stars(131072, '*');
    const std::string letters(131072, 'a');
    std::string pairs;
    while (pairs.size() < 131072)
        pairs += "a*";
    const std::string name(255, 'a');
    EXPECT_TRUE(VL4::MatchesWildcard(stars, name));
    EXPECT_FALSE(VL4::MatchesWildcard(letters, name));
    EXPECT_TRUE(VL4::MatchesWildcard(letters, letters));
    EXPECT_FALSE(VL4::MatchesWildcard(pairs, name));
    EXPECT_TRUE(VL4::MatchesWildcard(pairs.substr(0, 500), name));
    EXPECT_TRUE(VL4::MatchesWildcard("*a", std::string(1 << 20, 'a')));
}

TEST(RegexFilePattern, OrdinaryPatternsMatchAsTheStandardExpressions) {
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {".*\\.txt", "dir\\a.txt"},
        {".*\\.txt", "a.txt.bak"},
        {"[a-c]+\\d?", "abc7"},
        {"(a|bc)*", "abcbca"},
        {"x{2,3}", "xxxx"},
        {"^a.$", "ab"},
        {"a.b", "a\nb"},
        {"(?:ab)+", "abab"},
        {"\\w+\\s\\w+", "ab cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        const std::optional<std::regex> compiled = VL4::CompileFilePattern(c.pattern);
        ASSERT_TRUE(compiled);
        EXPECT_EQ(std::regex_match(std::string(c.text), *compiled),
                  std::regex_match(std::string(c.text), std::regex(c.pattern)));
    }
    EXPECT_FALSE(VL4::CompileFilePattern("([a-z"));
}

TEST(RegexFilePattern, LongPatternsAreRefusedAndLongTextsMatchWithoutRecursion) {
    EXPECT_TRUE(VL4::CompileFilePattern(std::string(VL4::kMaxFilePatternLength, 'a')));
    EXPECT_FALSE(VL4::CompileFilePattern(std::string(VL4::kMaxFilePatternLength + 1, 'a')));
    EXPECT_FALSE(VL4::CompileFilePattern(std::string(131072, 'a')));
    // Groups nested within the bound, repeated over a text far longer than any name: matched
    // depth-first, each character would nest the calls once more.
    const std::string nested = std::string(300, '(') + "x" + std::string(300, ')') + "*";
    const std::optional<std::regex> compiled = VL4::CompileFilePattern(nested);
    ASSERT_TRUE(compiled);
    EXPECT_TRUE(std::regex_match(std::string(4096, 'x'), *compiled));
    EXPECT_FALSE(std::regex_match(std::string(4096, 'x') + "y", *compiled));
    const std::optional<std::regex> any = VL4::CompileFilePattern("(x|y)*");
    ASSERT_TRUE(any);
    EXPECT_TRUE(std::regex_match(std::string(1 << 16, 'x'), *any));
}

} // namespace
