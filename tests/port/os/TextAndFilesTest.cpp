/*
 * Exercises the conversions between CP932, UTF-8 and UTF-16, the lookup of the running executable,
 * the loading of shared libraries, the CD-ROM file system check and the monotonic clock. The
 * conversion tests walk tables of inputs and expected results with non-fatal checks, so one bad
 * row does not hide the next. Where later steps depend on an earlier one, as in the library test,
 * a fatal check ends the test first. The tests share no state and can run in any order.
 */
#include "port/os/Clock.h"
#include "port/os/CodePage.h"
#include "port/os/DynamicLibrary.h"
#include "port/os/Executable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

#include <string>

namespace {

using port::os::BadText;
using port::os::Cp932ToUtf8;

// Uses EXPECT_TRUE because a fatal ASSERT cannot be used in a function that returns a value. With
// BadText::Mark the conversion must report success even when bytes had to be replaced.
std::string Cp932ToUtf8Marked(std::string_view text) {
    std::string out;
    EXPECT_TRUE(Cp932ToUtf8(text, &out, BadText::Mark));
    return out;
}

TEST(CodePageTest, ConvertsCp932ToUtf8) {
    struct Case {
        std::string cp932, utf8;
    } cases[] = {
        {"", ""},
        {"Kestrel", "Kestrel"},
        {"Kestrel \x91\xcc\x8c\xb1\x94\xc5", "Kestrel 体験版"},
        {"\x83\x51\x81\x5B\x83\x80", "ゲーム"},
        {"\xB1\xB2", "ｱｲ"},           // half-width katakana, one byte each
        {"A\xA0Z", "A\xEF\xBF\xBDZ"}, // a byte CP932 leaves undefined
        {"ab\x91", "ab\xEF\xBF\xBD"}, // a lead byte cut off at the end
        {std::string(300, 'x') + "\x8c\xb1", std::string(300, 'x') + "験"}, // across buffer ends
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cp932ToUtf8Marked(c.cp932), c.utf8) << c.cp932;
}

TEST(CodePageTest, EachPolicyForTextThatDoesNotConvert) {
    using Narrow = bool (*)(std::string_view, std::string*, BadText);
    // Holding the converter as a function pointer lets one table cover both directions. A row for
    // text that does convert under Fail or KeepInput shows that the policy matters only for bad
    // text.
    struct Case {
        Narrow convert;
        std::string in;
        BadText bad;
        bool ok;
        std::string out;
    } cases[] = {
        {Cp932ToUtf8, "A\xA0Z", BadText::Fail, false, ""},
        {Cp932ToUtf8, "A\xA0Z", BadText::KeepInput, true, "A\xA0Z"},
        {Cp932ToUtf8, "A\xA0Z", BadText::Mark, true, "A\xEF\xBF\xBDZ"},
        {Cp932ToUtf8, "\x8c\xb1", BadText::Fail, true, "験"},
        {port::os::Utf8ToCp932, "a\xF0\x9F\x98\x80z", BadText::Fail, false, ""},
        {port::os::Utf8ToCp932, "a\xF0\x9F\x98\x80z", BadText::KeepInput, true,
         "a\xF0\x9F\x98\x80z"},
        {port::os::Utf8ToCp932, "a\xF0\x9F\x98\x80z", BadText::Mark, true, "a?z"},
        {port::os::Utf8ToCp932, "験", BadText::KeepInput, true, "\x8c\xb1"},
    };
    for (const Case& c : cases) {
        // The old content proves that the output is replaced in both outcomes: a refused
        // conversion must leave an empty string, not "stale".
        std::string out = "stale";
        EXPECT_EQ(c.convert(c.in, &out, c.bad), c.ok) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(CodePageTest, Utf16FormsFailOrMarkButNeverKeepTheInput) {
    struct ToWide {
        std::string in;
        BadText bad;
        bool ok;
        std::u16string out;
    } toWide[] = {
        {"\x83\x51\x81\x5B\x83\x80", BadText::Fail, true, u"ゲーム"},
        {"A\xA0Z", BadText::Fail, false, u""},
        {"A\xA0Z", BadText::KeepInput, false, u""},
        {"A\xA0Z", BadText::Mark, true, u"A\uFFFDZ"},
    };
    for (const ToWide& c : toWide) {
        // As with the narrow forms, a failure must clear what was there. KeepInput counts as a
        // failure here, since CP932 bytes cannot stand unchanged in a UTF-16 string.
        std::u16string out = u"stale";
        EXPECT_EQ(port::os::Cp932ToUtf16(c.in, &out, c.bad), c.ok) << c.in;
        EXPECT_TRUE(out == c.out) << c.in;
    }
    struct FromWide {
        std::u16string in;
        BadText bad;
        bool ok;
        std::string out;
    } fromWide[] = {
        {u"texture/ゲーム", BadText::Fail, true, "texture/\x83\x51\x81\x5B\x83\x80"},
        {u"a\U0001F600z", BadText::Fail, false, ""},
        {u"a\U0001F600z", BadText::Mark, true, "a?z"}, // a surrogate pair is one character
        {std::u16string(u"a") + char16_t(0xD800) + u"z", BadText::Mark, true, "a?z"},
    };
    for (const FromWide& c : fromWide) {
        std::string out = "stale";
        // The expected output names the row in the message, because the input is a UTF-16 string.
        EXPECT_EQ(port::os::Utf16ToCp932(c.in, &out, c.bad), c.ok) << c.out;
        EXPECT_EQ(out, c.out);
    }
}

TEST(CodePageTest, LeadBytesOfTheCodePageAndOfStoredData) {
    struct Case {
        unsigned char byte;
        // The two ranges differ in these rows only at 0xFD and 0xFF: CP932 ends its lead bytes at
        // 0xFC, while the other range runs on to 0xFF.
        bool cp932, through0xFF;
    } cases[] = {
        {0x40, false, false}, {0x80, false, false}, {0x81, true, true},   {0x9F, true, true},
        {0xA0, false, false}, {0xB1, false, false}, {0xDF, false, false}, {0xE0, true, true},
        {0xFC, true, true},   {0xFD, false, true},  {0xFF, false, true},
    };
    for (const Case& c : cases) {
        // The unary plus promotes the byte to int, so a failure prints 129 for 0x81 and not a raw
        // character.
        EXPECT_EQ(port::os::IsLeadByte(c.byte, port::os::LeadBytes::Cp932), c.cp932) << +c.byte;
        EXPECT_EQ(port::os::IsLeadByte(c.byte, port::os::LeadBytes::Through0xFF), c.through0xFF)
            << +c.byte;
    }
}

TEST(ExecutableTest, PathAndFolderNameThisProgram) {
    std::string path = port::os::ExecutablePath();
    std::string folder = port::os::ExecutableFolder();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // Ties the test to the name of its binary: renaming the test program means changing this name
    // and the one below.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_port_os");
    EXPECT_EQ(folder + "/test_port_os", path);
}

TEST(DynamicLibraryTest, LoadsOnlyFromAPathNeverByASearchedName) {
    // The C library this program runs with, by its full path.
    Dl_info info{};
    // dladdr finds the loaded object that contains strlen and returns 0 when it finds none, in
    // which case info holds nothing to use.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &info), 0);
    const std::string libc = info.dli_fname;
    ASSERT_NE(libc.find('/'), std::string::npos);
    const std::string base = libc.substr(libc.rfind('/') + 1);

    port::os::DynamicLibrary library;
    EXPECT_FALSE(library.Open(base)); // the loader would find it on its search path
    EXPECT_FALSE(library.IsOpen());
    // This name has a slash, so it passes as a path and must fail because the file does not exist.
    EXPECT_FALSE(library.Open(libc + ".missing"));
    ASSERT_TRUE(library.Open(libc));
    EXPECT_NE(library.Symbol("strlen"), nullptr);
    EXPECT_EQ(library.Symbol("kst_no_such_export"), nullptr);
    library.Close();
    EXPECT_FALSE(library.IsOpen());
    // After Close a lookup must answer null, though the same name was found while the library was
    // open.
    EXPECT_EQ(library.Symbol("strlen"), nullptr);
    EXPECT_NE(port::os::DynamicLibrary::HostModule(), nullptr);
}

TEST(ExecutableTest, OnlyIso9660AndUdfCountAsCdRom) {
    struct Case {
        long type;
        bool cd;
    } cases[] = {
        {0x9660, true},      // ISO 9660
        {0x15013346, true},  // UDF
        {0xEF53, false},     // ext2/3/4
        {0x01021994, false}, // tmpfs
        {0x58465342, false}, // XFS
        {0x9661, false},     {0, false},
    };
    // The type must match exactly: 0x9661, one above the ISO 9660 number, is refused.
    for (const Case& c : cases)
        EXPECT_EQ(port::os::IsCdRomFileSystem(c.type), c.cd) << c.type;
    // Expects the tests to run from a disk that is not a CD-ROM. A path that does not exist must
    // also answer false.
    EXPECT_FALSE(port::os::IsOnCdRom(port::os::ExecutablePath()));
    EXPECT_FALSE(port::os::IsOnCdRom("/no/such/path/kst"));
}

TEST(ClockTest, MonotonicClockAdvancesAndAgreesWithItsMilliseconds) {
    std::int64_t a = port::os::MonotonicNanoseconds();
    std::uint32_t ms = port::os::MonotonicMilliseconds();
    std::int64_t b = port::os::MonotonicNanoseconds();
    EXPECT_LE(a, b);
    // The millisecond reading was taken between the two others, so it must lie between them once
    // they are cut to whole milliseconds. With a = 5,999,999 ns and b = 6,000,001 ns, both 5 and 6
    // are accepted.
    EXPECT_LE(static_cast<std::uint32_t>(a / 1000000), ms);
    EXPECT_LE(ms, static_cast<std::uint32_t>(b / 1000000));
}

} // namespace
