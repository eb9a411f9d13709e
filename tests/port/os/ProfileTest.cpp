/*
 * Checks how settings are read from INI files as strings, integers and CP932 text, along with the
 * conversion from UTF-8, the user name and the clipboard. The profile fixture writes the same
 * sample text to a fresh file before each of its tests, so a test may overwrite that file without
 * disturbing another. Most rules are held in tables of cases, run by one loop that names the
 * failing case. The clipboard test opens and closes the SDL session itself, because it also checks
 * the answer without one.
 */
#include "port/os/Profile.h"
#include "port/os/Clipboard.h"
#include "port/os/CodePage.h"
#include "port/os/MessageQueue.h"
#include "port/os/UserName.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

using port::os::GetPrivateProfileIntA;
using port::os::GetPrivateProfileStringA;
using TestSupport::TempDir;

// The order of lines matters: width=999 must come after Width, and the second system block after
// the first, to show that the first one found wins. Both line endings occur, CRLF in the upper
// part and LF from the spaced section on. The two Sjis keys differ only in their second byte, 0x41
// against 0x61, which are also the ASCII codes of A and a.
const char* const kIni = "top = before any section\r\n"
                         "[System]\r\n"
                         "  Width = 1280  \r\n"
                         "height=720\r\n"
                         "Name = \"  quoted  \"\r\n"
                         "Single='x'\r\n"
                         "Mixed=\"a'\r\n"
                         "Lone=\"\r\n"
                         "Empty=\r\n"
                         "NoValue\r\n"
                         "width=999\r\n"
                         "Hex=0x1F\r\n"
                         "Neg= -42 \r\n"
                         "Octal=0o17\r\n"
                         "Binary=0b101\r\n"
                         "Trail=12abc\r\n"
                         "Word=abc\r\n"
                         "Plus=+5\r\n"
                         "Wrap=4294967297\r\n"
                         "QuotedNumber=\"33\"\r\n"
                         "Sjis\x83\x41=kana\r\n"
                         "Sjis\x83\x61=other\r\n"
                         "[ Spaced Section ]\n"
                         "k=v\n"
                         "[system]\n"
                         "Later=only in the second block\n"
                         "Width=1\n"
                         "[Broken\n"
                         "x=y\n";

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestSupport::WriteText(file, kIni)); }
    // Also checks that the returned count is the length of the text without its terminator.
    std::string Get(const char* section, const char* key, const char* def) {
        char out[256];
        std::uint32_t n =
            GetPrivateProfileStringA(section, key, def, out, sizeof out, file.c_str());
        EXPECT_EQ(n, std::string(out).size());
        return out;
    }
    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string file = dir.File("config.ini");
};

TEST_F(ProfileTest, StringsFollowTheProfileRules) {
    struct Case {
        const char *section, *key, *def, *expected;
    } cases[] = {
        {"System", "Width", "", "1280"},                 // trimmed on both sides
        {"SYSTEM", "WIDTH", "", "1280"},                 // case-blind, first key wins
        {"  system ", " width ", "", "1280"},            // the query is trimmed too
        {"System", "Name", "", "  quoted  "},            // one pair of quotes goes
        {"System", "Single", "", "x"},                   // single quotes too
        {"System", "Mixed", "", "\"a'"},                 // quotes must match
        {"System", "Lone", "", "\""},                    // a lone quote stays
        {"System", "Empty", "dflt", ""},                 // present but empty: not the default
        {"System", "NoValue", "dflt", ""},               // a key without '=' is a key
        {"System", "Later", "dflt", "dflt"},             // only the first section counts
        {"System", "Missing", "fallback  ", "fallback"}, // default loses trailing spaces
        {"System", "Missing", "  lead", "  lead"},       // but keeps leading ones
        {"System", "Missing", nullptr, ""},              // no default reads as ""
        {"Nowhere", "Width", "d", "d"},                  // missing section
        {"Spaced Section", "K", "", "v"},                // section names are trimmed
        {"", "top", "", "before any section"},           // keys before any header
        {"Broken", "x", "none", "none"},                 // a header without ']' is ignored
        {"System", "Sjis\x83\x41", "", "kana"},          // double-byte names are exact
        {"System", "Sjis\x83\x61", "", "other"},         // their second bytes are not folded
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(c.section, c.key, c.def), c.expected) << "[" << c.section << "] " << c.key;
}

TEST_F(ProfileTest, MissingFileOrNamesGiveTheDefault) {
    char out[16];
    EXPECT_EQ(GetPrivateProfileStringA("System", "Width", "d", out, sizeof out,
                                       dir.File("none.ini").c_str()),
              1u);
    EXPECT_STREQ(out, "d");
    // On Windows a null section or key asks for a list of names. Here it gives the default, with
    // the count 1 for "d".
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, "Width", "d", out, sizeof out, file.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileStringA("System", nullptr, "d", out, sizeof out, file.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileStringA("System", "Width", "d", out, sizeof out, nullptr), 1u);
    EXPECT_EQ(GetPrivateProfileIntA("System", "Width", 7, dir.File("none.ini").c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("System", "Width", 7, nullptr), 7u);
}

// Settings come from regular files of a bounded size: a device or a pipe that never ends, a pipe
// without a writer (which would block the open) and a file past the bound read as missing.
TEST_F(ProfileTest, OnlyRegularFilesUpToTheBoundAreRead) {
    // These 10 bytes come first in both big files, and semicolons fill the rest: up to exactly the
    // bound in one, one byte past it in the other. The value thus lies well inside the bound, so
    // getting "d" from the larger file shows that it is refused whole and not read up to the
    // limit.
    const std::string head = "[s]\r\nk=v\r\n";
    ASSERT_TRUE(TestSupport::WriteText(
        dir.File("full.ini"), head + std::string(port::os::kMaxProfileBytes - head.size(), ';')));
    ASSERT_TRUE(TestSupport::WriteText(
        dir.File("over.ini"),
        head + std::string(port::os::kMaxProfileBytes - head.size() + 1, ';')));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    struct Case {
        std::string file;
        const char* expected;
    } cases[] = {
        {dir.File("full.ini"), "v"}, {dir.File("over.ini"), "d"}, {"/dev/zero", "d"},
        {dir.File("fifo"), "d"},     {dir.Path(), "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        char out[16];
        GetPrivateProfileStringA("s", "k", "d", out, sizeof out, c.file.c_str());
        EXPECT_STREQ(out, c.expected);
        // The integer read tells the two outcomes apart as well: "v" is no number and gives 0,
        // while a file that was not read gives the default 7.
        EXPECT_EQ(GetPrivateProfileIntA("s", "k", 7, c.file.c_str()),
                  std::strcmp(c.expected, "v") ? 7u : 0u);
    }
}

TEST_F(ProfileTest, ShortBuffersCutWithoutSplittingDoubleByteCharacters) {
    // The value has five bytes: a, b, the pair 0x83 0x41, and z.
    ASSERT_TRUE(TestSupport::WriteText(file, "[s]\nk=ab\x83\x41z\n"));
    // The size includes the terminator. Size 4 leaves room for three bytes, but the third would be
    // the first half of the pair, so it is dropped and "ab" remains. Size 5 holds the whole pair.
    struct Case {
        std::uint32_t size;
        const char* expected;
    } cases[] = {{1, ""}, {3, "ab"}, {4, "ab"}, {5, "ab\x83\x41"}, {6, "ab\x83\x41z"}};
    for (const Case& c : cases) {
        char out[16];
        // Filled with X, so a missing terminator shows up as extra letters in the comparison.
        std::memset(out, 'X', sizeof out);
        std::uint32_t n = GetPrivateProfileStringA("s", "k", "", out, c.size, file.c_str());
        EXPECT_STREQ(out, c.expected) << c.size;
        EXPECT_EQ(n, std::strlen(c.expected)) << c.size;
    }
    char untouched = 'X';
    // With size 0 there is no room even for a terminator, so nothing may be written.
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", &untouched, 0, file.c_str()), 0u);
    EXPECT_EQ(untouched, 'X');
}

std::string ProfileRepeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// A settings file saved as UTF-8, as editors on Linux save it, or as CP932: the text comes as
// CP932 either way, or not at all when CP932 cannot spell it.
TEST_F(ProfileTest, TextComesAsCp932HoweverTheFileWasSaved) {
    // The same three characters take nine bytes in UTF-8 and six in CP932.
    const std::string saveU = "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96"; // セーブ
    const std::string saveS = "\x83\x5A\x81\x5B\x83\x75";
    const std::string eAcute = "\xC3\xA9";                    // é; as CP932 bytes, ﾃｩ
    const std::string seU = "\xE3\x82\xBB", seS = "\x83\x5A"; // セ
    // The encoding is judged for the file, not for the value. The comment line with CP932 bytes is
    // not valid UTF-8, so the two bytes of the accented letter count as two half-width katakana
    // there, while in a file that is valid UTF-8 they are a letter CP932 lacks. The size limit
    // applies to the converted text: 100 characters are 300 bytes in the file but 200 in CP932,
    // which fit into 256. With size 4, three bytes are left, enough for one double-byte character.
    struct Case {
        const char* what;
        std::string file;
        std::uint32_t size;
        std::optional<std::string> expected;
    } cases[] = {
        {"UTF-8", "[s]\nk=" + saveU + ".rpl\n", 256, saveS + ".rpl"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF[s]\nk=" + saveU + "\n", 256, saveS},
        {"UTF-8 beyond CP932", "[s]\nk=" + eAcute + ".rpl\n", 256, std::nullopt},
        {"a yen sign, which CP932 spells as its backslash", "[s]\nk=\xC2\xA5x\n", 256,
         std::nullopt},
        {"ASCII in a UTF-8 file that holds more", "[s]\nk=abc\nj=" + eAcute + "\n", 256, "abc"},
        {"CP932", "[s]\nk=" + saveS + "\n", 256, saveS},
        {"CP932 with a backslash as a second byte", "[s]\nk=\x95\x5C.txt\n", 256, "\x95\x5C.txt"},
        {"CP932 half-width katakana in a CP932 file", "[s]\n;" + saveS + "\nk=" + eAcute + "\n",
         256, eAcute},
        {"bytes of a CP932 file that are no CP932", "[s]\n;" + saveS + "\nk=\xC4\x81/x\n", 256,
         std::nullopt},
        {"a missing key gives the default as it is", "[s]\nj=" + eAcute + "\n", 256, "d"},
        {"UTF-8 longer than the buffer, shorter in CP932",
         "[s]\nk=" + ProfileRepeated(seU, 100) + "\n", 256, ProfileRepeated(seS, 100)},
        {"cut at a whole character", "[s]\nk=" + saveU + "\n", 4, seS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TestSupport::WriteText(file, c.file));
        // Not empty at the start, so finding it empty after a failure proves that the call cleared
        // it.
        std::string out = "untouched";
        const bool read =
            port::os::GetPrivateProfileText("s", "k", "d  ", out, c.size, file.c_str());
        // Joins the return value and the text, so a refused value compares equal to nullopt and
        // cannot be mistaken for an empty one.
        EXPECT_EQ(read ? std::optional<std::string>(out) : std::nullopt, c.expected);
        // Nothing of a value that cannot be spelt is handed on.
        EXPECT_TRUE(read || out.empty());
    }
}

TEST_F(ProfileTest, IntegersFollowTheProfileRules) {
    // The default stands in only when the key is missing or its value is empty. Text without
    // leading digits gives 0, as with Word, whose default is 5. Digits count up to the first other
    // character, so 12abc gives 12. The prefixes 0x, 0o and 0b choose the base: 0x1F is 31, 0o17
    // is 15 and 0b101 is 5. Values wrap at 32 bits: 4294967297 is 2 to the power of 32 plus 1 and
    // gives 1.
    struct Case {
        const char* key;
        std::int32_t def;
        std::int32_t expected;
    } cases[] = {
        {"Width", 0, 1280}, {"height", 0, 720},  {"Hex", 0, 31},          {"Neg", 0, -42},
        {"Octal", 0, 15},   {"Binary", 0, 5},    {"Trail", 0, 12},        {"Word", 5, 0},
        {"Plus", 0, 5},     {"Wrap", 0, 1},      {"QuotedNumber", 0, 33}, {"Empty", 7, 7},
        {"NoValue", 7, 7},  {"Missing", -3, -3},
    };
    // The function returns an unsigned number, so -42 and the default -3 come back as large values
    // until the cast restores the sign.
    for (const Case& c : cases)
        EXPECT_EQ(
            static_cast<std::int32_t>(GetPrivateProfileIntA("System", c.key, c.def, file.c_str())),
            c.expected)
            << c.key;
}

TEST(Utf8TextTest, ConvertsToCp932WithQuestionMarksForTheRest) {
    struct Case {
        std::string utf8, cp932;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"ゲーム", "\x83\x51\x81\x5B\x83\x80"},
        {"ｱ", "\xB1"},
        {"a\xF0\x9F\x98\x80z", "a?z"}, // an emoji has no CP932 form
        {"a\xC3z", "a?z"},             // a cut sequence
    };
    for (const Case& c : cases) {
        std::string cp932;
        // With BadText::Mark the call succeeds even where characters are lost. The four bytes of
        // the emoji become one question mark, and a cut sequence becomes one without swallowing
        // the z after it.
        EXPECT_TRUE(port::os::Utf8ToCp932(c.utf8, &cp932, port::os::BadText::Mark));
        EXPECT_EQ(cp932, c.cp932) << c.utf8;
    }
}

TEST(UserNameTest, NamesTheUserAndReportsTheSizeNeeded) {
    std::uint32_t size = 0;
    EXPECT_FALSE(port::os::GetUserNameA(nullptr, &size));
    // The size counts the terminator, so more than 1 means that the name has at least one
    // character.
    ASSERT_GT(size, 1u);
    char tiny[1];
    // A buffer that is too small must report the same size as no buffer at all, so a caller can
    // ask first and allocate afterwards.
    std::uint32_t tinySize = 1;
    EXPECT_FALSE(port::os::GetUserNameA(tiny, &tinySize));
    EXPECT_EQ(tinySize, size);
    char name[256];
    std::uint32_t n = sizeof name;
    ASSERT_TRUE(port::os::GetUserNameA(name, &n));
    EXPECT_EQ(n, size);
    // After success the size is the length plus the terminator, unlike the profile functions,
    // whose count leaves it out.
    EXPECT_EQ(std::strlen(name) + 1, n);
}

TEST(ClipboardTest, TextComesBackInCp932AndNothingWithoutTheSession) {
    // Filled beforehand to show that a failed read clears the text instead of leaving the old one.
    std::string text = "stale";
    EXPECT_FALSE(port::os::GetClipboardText(text)); // no desktop session yet
    EXPECT_EQ(text, "");
    ASSERT_TRUE(port::os::Init());
    // SDL takes UTF-8 and returns 0 on success. The three characters come back below as three
    // double-byte pairs.
    ASSERT_EQ(SDL_SetClipboardText("コピー"), 0);
    ASSERT_TRUE(port::os::GetClipboardText(text));
    EXPECT_EQ(text, "\x83\x52\x83\x73\x81\x5B");
    ASSERT_EQ(SDL_SetClipboardText(""), 0);
    EXPECT_FALSE(port::os::GetClipboardText(text));
    EXPECT_EQ(text, "");
    // No fixture closes the session here, so the test does it to leave none open for later tests.
    port::os::Shutdown();
}

} // namespace
