// The demo package with something wrong in it, played by the built kst: each fault must end the
// program by itself, cleanly, with a line on the console that names it.

#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace DemoBadContentTestFile {

using namespace std::chrono_literals;
using TestSupport::TempDir;

struct BadContent {
    const char* what;
    std::map<std::string, std::optional<std::string>> changes;
    const char* ini;
    const char* message;
    const char* damagedEntry = nullptr; // its enciphered bytes are altered in the written archive
    // A replay "damaged.rep" beside kst whose header blob holds these bytes.
    std::vector<std::uint8_t> replayHeader = {};
};

// Alters the first enciphered bytes of the packaged file `name` in folder/kst.pak, as a disk
// error would: the index still names the entry, but what it deciphers to is not its content.
void DamageEntry(const std::string& folder, const std::string& name) {
    std::uint32_t offset = 0;
    {
        VL4::PackageSet packages;
        ASSERT_TRUE(
            packages.Mount(folder + "/kst.pak", VL4::BuildPackageKey(folder + "/kst.pub")));
        const VL4::PackageIndexEntry* entry = packages.FindEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        ASSERT_GE(entry->size, 16u);
        offset = entry->offset;
    }
    std::fstream archive(folder + "/kst.pak", std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes(16, '\0');
    archive.seekg(offset);
    ASSERT_TRUE(archive.read(bytes.data(), std::streamsize(bytes.size())));
    for (char& c : bytes)
        c = char(~c);
    archive.seekp(offset);
    ASSERT_TRUE(archive.write(bytes.data(), std::streamsize(bytes.size())));
}

TEST(DemoBadContentTest, EachFaultEndsTheDemoWithItsMessage) {
    KST_SKIP_WITHOUT_TREES();
    const std::string fight =
        AppTest::ReadText(TestSupport::SourceTree() + "/demo/data/script/fight.nut");
    ASSERT_FALSE(fight.empty());
    const BadContent cases[] = {
        {"a missing animation file",
         {{"data/chr/rook.anm", std::nullopt}},
         "",
         "the fighter rook has no animation (data/chr/rook.anm did not load)"},
        {"a damaged animation entry",
         {{"data/chr/kite.anm", std::string("not animation data")}},
         "",
         "the fighter kite has no animation (data/chr/kite.anm did not load)"},
        {"a script error in a fighter's update",
         {{"data/script/fight.nut",
           fight + "\nFighter.Step <- function(other, free) {\n"
                   "    if (++timer > 30) throw \"the fighter tripped\";\n}\n"}},
         "",
         "the fighter tripped"},
        {"a replay that does not load",
         {},
         "replay=absent.rep\r\n",
         "the replay absent.rep did not load"},
        {"a replay whose header table is damaged",
         {},
         "replay=damaged.rep\r\n",
         "the replay damaged.rep did not load",
         nullptr,
         // Sizes that fit the blob, then bytes that are no zlib stream.
         {4, 0, 0, 0, 10, 0, 0, 0, 1, 2, 3, 4}},
        {"a packaged document whose enciphered bytes were damaged after packing",
         {},
         "",
         "Faild to load mise. [data/doc/hud.mse]",
         "data/doc/hud.mse"},
    };
    for (const BadContent& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir game;
        TempDir runtime;
        ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
        ASSERT_NO_FATAL_FAILURE(AppTest::PackDemo(game.Path(), c.changes));
        if (c.damagedEntry) {
            ASSERT_NO_FATAL_FAILURE(DamageEntry(game.Path(), c.damagedEntry));
        }
        if (!c.replayHeader.empty()) {
            ASSERT_NO_FATAL_FAILURE(AppTest::WriteDemoReplay(game.Path(), "damaged.rep", {0, 0},
                                                             {0, 0}, c.replayHeader));
        }
        // No update limit: the fault alone must end it.
        AppTest::WriteDemoIni(game.Path(), 0, c.ini);
        AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
        ASSERT_GT(kst.Pid(), 0);
        const int code = kst.Wait(60s);
        const std::string err = AppTest::ReadText(runtime.File("err"));
        EXPECT_EQ(code, 0) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (c.damagedEntry) {
            // Why it did not load: its bytes are not those the package's signed index names.
            EXPECT_NE(err.find(std::string("kst: ") + c.damagedEntry +
                               ": is refused: its bytes do not match the content hash that the "
                               "signed index of kst.pak holds for it"),
                      std::string::npos)
                << err;
        }
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    }
}

} // namespace DemoBadContentTestFile
