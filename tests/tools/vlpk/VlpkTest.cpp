#include "platform/files/PathHash.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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
    // A file changed in place after packing, by someone with the public key alone, is refused.
    std::string error;
    ASSERT_TRUE(TestSupport::ChangePackagedFile(
        dir.File("k.pak"), dir.File("k.pub"), "data/script/boot.nut",
        {'p', 'r', 'i', 'n', 't', '(', '2', ')', '\n'}, &error))
        << error;
    Result changed =
        TestSupport::RunTool("vlpk", "cat " + pub + " " + pak + " data/script/boot.nut", true);
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.out.find("print(2)"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("data/script/boot.nut: is refused: its bytes do not match the "
                               "content hash that the signed index of "),
              std::string::npos)
        << changed.out;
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

// A game's folder packed into itself, as `vlpk pack KEY g g/kst.pak` does each time the game is
// made again: the archive never holds itself, nor what an earlier pack that was cut short left
// of it beside it, so each pack is the size of the first. What else the folder holds that a pack
// cannot take (a link that leads nowhere, a link to a folder, a pipe, a socket) is named in a line
// of its own, as the archive is; the rest is packed.
TEST(Vlpk, APackIntoItsOwnFolderLeavesOutItselfAndNamesWhatItLeavesOut) {
    KST_SKIP_WITHOUT_TREES();
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string g = dir.File("g");
    fs::create_directories(g + "/data/script");
    ASSERT_TRUE(TestSupport::WriteText(g + "/data/script/boot.nut", "print(1)\n"));
    const std::string key = Quote(dir.File("k.key")), pub = Quote(dir.File("k.pub"));
    ASSERT_EQ(Vlpk("keygen " + key + " " + pub + " 512").status, 0);
    const std::string pack = "pack " + key + " " + Quote(g) + " " + Quote(g + "/kst.pak");
    const Result first = TestSupport::RunTool("vlpk", pack, true);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out, "");
    const auto size = fs::file_size(g + "/kst.pak");
    const std::string itself = "vlpk: left out " + g + "/kst.pak: the archive being written\n";
    const Result second = TestSupport::RunTool("vlpk", pack, true);
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(second.out, itself);
    EXPECT_EQ(fs::file_size(g + "/kst.pak"), size);

    // What a pack killed part-way leaves: its copy of the archive, marked as a save's.
    const std::string leftover = g + "/kst.pak.tmp.4242.0";
    ASSERT_TRUE(TestSupport::WriteText(leftover, std::string(4096, 'x')));
    ::setxattr(leftover.c_str(), "user.kst.save-of", "kst.pak", 7, 0);
    fs::create_symlink("nowhere", g + "/data/gone");
    fs::create_symlink(g + "/data/script", g + "/data/scripts");
    ASSERT_EQ(::mkfifo((g + "/data/pipe").c_str(), 0644), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = g + "/data/sock";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const Result third = TestSupport::RunTool("vlpk", pack, true);
    ::close(listening);
    ASSERT_EQ(third.status, 0) << third.out;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < third.out.size();) {
        const std::size_t end = third.out.find('\n', at);
        lines.push_back(third.out.substr(at, end - at));
        at = end == std::string::npos ? third.out.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "vlpk: left out " + g + "/data/gone: a link that leads to no file",
                         "vlpk: left out " + g + "/data/pipe: a pipe",
                         "vlpk: left out " + g +
                             "/data/scripts: a link to a folder, which a pack does not follow",
                         "vlpk: left out " + g + "/data/sock: a socket",
                         "vlpk: left out " + g +
                             "/kst.pak.tmp.4242.0: a temporary copy of the archive, by its name",
                         "vlpk: left out " + g + "/kst.pak: the archive being written",
                     }))
        << third.out;
    EXPECT_EQ(fs::file_size(g + "/kst.pak"), size);
    const Result list = Vlpk("list " + pub + " " + Quote(g + "/kst.pak"));
    EXPECT_NE(list.out.find("1 files\n"), std::string::npos) << list.out;
}

} // namespace
