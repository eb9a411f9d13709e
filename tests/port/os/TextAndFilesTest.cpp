#include "port/os/Clock.h"
#include "port/os/CodePage.h"
#include "port/os/Executable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using port::os::Cp932ToUtf8;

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
        EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8) << c.cp932;
}

TEST(ExecutableTest, PathAndFolderNameThisProgram) {
    std::string path = port::os::ExecutablePath();
    std::string folder = port::os::ExecutableFolder();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_port_os");
    EXPECT_EQ(folder + "/test_port_os", path);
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
    for (const Case& c : cases)
        EXPECT_EQ(port::os::IsCdRomFileSystem(c.type), c.cd) << c.type;
    EXPECT_FALSE(port::os::IsOnCdRom(port::os::ExecutablePath()));
    EXPECT_FALSE(port::os::IsOnCdRom("/no/such/path/kst"));
}

TEST(ClockTest, MonotonicClockAdvancesAndAgreesWithItsMilliseconds) {
    std::int64_t a = port::os::MonotonicNanoseconds();
    std::uint32_t ms = port::os::MonotonicMilliseconds();
    std::int64_t b = port::os::MonotonicNanoseconds();
    EXPECT_LE(a, b);
    EXPECT_LE(static_cast<std::uint32_t>(a / 1000000), ms);
    EXPECT_LE(ms, static_cast<std::uint32_t>(b / 1000000));
}

} // namespace
