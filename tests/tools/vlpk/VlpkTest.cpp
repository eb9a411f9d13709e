#include "platform/files/PathHash.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using TestSupport::TempDir;

using Result = TestSupport::ToolResult;
constexpr auto Quote = &TestSupport::ShellQuote;

Result Vlpk(const std::string& args) {
    return TestSupport::RunTool("vlpk", args, false);
}

TEST(Vlpk, KeygenPackListCat) {
    KST_SKIP_WITHOUT_TREES();
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.File("game/data/script"));
    fs::create_directories(dir.File("game/data/\u753B\u50CF")); // a folder named in Japanese
    ASSERT_TRUE(TestSupport::WriteText(dir.File("game/data/script/boot.nut"), "print(1)\n"));
    ASSERT_TRUE(TestSupport::WriteText(dir.File("game/data/\u753B\u50CF/a.txt"), "picture"));
    const std::string key = Quote(dir.File("k.key")), pub = Quote(dir.File("k.pub"));
    const std::string pak = Quote(dir.File("k.pak"));

    ASSERT_EQ(Vlpk("keygen " + key + " " + pub + " 512").status, 0);
    ASSERT_EQ(Vlpk("pack " + key + " " + Quote(dir.File("game")) + " " + pak).status, 0);

    Result list = Vlpk("list " + pub + " " + pak);
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("2 files"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("file 0x3E0D5C15 size 9"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("folder 0x60530F90\n  boot.nut\n"), std::string::npos) << list.out;

    Result cat = Vlpk("cat " + pub + " " + pak + " 'DATA\\script\\Boot.nut'");
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.out, "print(1)\n");
    // Packaged names are Shift-JIS: the path is given in CP932, as the program's data gives it.
    Result sjis =
        Vlpk("cat " + pub + " " + pak + " \"$(printf 'data/\\211\\346\\221\\234/a.txt')\"");
    EXPECT_EQ(sjis.status, 0);
    EXPECT_EQ(sjis.out, "picture");

    EXPECT_EQ(Vlpk("cat " + pub + " " + pak + " data/none.txt").status, 1);
    EXPECT_EQ(Vlpk("list " + key + " " + pak).status, 1); // a private file is not a public key
    EXPECT_EQ(Vlpk("list " + pub + " " + Quote(dir.File("none.pak"))).status, 1);
    fs::create_directories(dir.File("empty"));
    EXPECT_EQ(Vlpk("pack " + key + " " + Quote(dir.File("empty")) + " " + pak).status, 1);
    EXPECT_EQ(Vlpk("pack " + pub + " " + Quote(dir.File("game")) + " " + pak).status, 1);
    // Names the program could never ask for are refused rather than packed unreachable.
    for (const char* name : {"back\\slash.txt", "\U0001F600.txt"}) {
        fs::create_directories(dir.File("odd"));
        ASSERT_TRUE(TestSupport::WriteText(dir.File(std::string("odd/") + name), "x"));
        EXPECT_EQ(Vlpk("pack " + key + " " + Quote(dir.File("odd")) + " " + pak).status, 1) << name;
        fs::remove_all(dir.File("odd"));
    }
}

TEST(Vlpk, HashAndUsage) {
    KST_SKIP_WITHOUT_TREES();
    EXPECT_EQ(Vlpk("hash Data/Script/Boot.nut").out, "0x3E0D5C15\n");
    EXPECT_EQ(Vlpk("hash abc").out, "0x1A47E90B\n");
    EXPECT_EQ(Vlpk("hash '?ghijklmn'").out, "0x01234567\n");
    EXPECT_EQ(Vlpk("hash " + std::string(300, 'a')).out, "0x00000000\n");
    EXPECT_EQ(Vlpk("").status, 2);
    EXPECT_EQ(Vlpk("pack onlyone").status, 2);
    EXPECT_EQ(Vlpk("keygen a b 100").status, 1);
}

} // namespace
