// A signed kst.pak whose files were changed in place afterwards, their sizes kept, by someone who
// holds only kst.pub (which lies beside every game): the index still opens and its signature
// still checks out, but a changed file is refused when it is read, and said once, naming the
// file and the package. An untouched package runs as before.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/sound/WaveWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ChangedPackageTestFile {

using namespace std::chrono_literals;
using TestSupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string RefusalOf(const std::string& file) {
    return "kst: " + file +
           ": is refused: its bytes do not match the content hash that the signed index of "
           "kst.pak holds for it (damaged, or changed after the package was signed)";
}

// A boot script that leaves `word` in ran.txt and ends the game.
std::string BootWriting(const std::string& word) {
    return "local f = file(\"ran.txt\", \"wb\");\n"
           "foreach (c in \"" +
           word +
           "\") f.writen(c, 'b');\n"
           "f.close();\n"
           "ExitGame();\n";
}

// A game folder with kst, kst.pub and a kst.pak signed with the tests' key.
struct Game {
    TempDir folder;
    TempDir runtime;

    bool Prepare(const std::string& boot, const std::map<std::string, Bytes>& files = {}) {
        std::string error;
        const bool made = AppTest::PrepareKst(folder.Path(), runtime.Path()) &&
                          TestSupport::TestPackageKey().SavePublic(folder.File("kst.pub")) &&
                          AppTest::WriteBootPackage(folder.File("kst.pak"), boot, files, &error);
        EXPECT_TRUE(made) << error;
        return made;
    }
    // What someone with kst.pub alone does to a file of kst.pak.
    bool Change(const std::string& path, const Bytes& bytes) {
        std::string error;
        const bool changed = TestSupport::ChangePackagedFile(
            folder.File("kst.pak"), folder.File("kst.pub"), path, bytes, &error);
        EXPECT_TRUE(changed) << error;
        return changed;
    }
};

TEST(ChangedPackageTest, ABootScriptChangedInPlaceIsRefusedAndAnUntouchedOneRuns) {
    KST_SKIP_WITHOUT_TREES();
    const std::string signedBoot = BootWriting("signed");
    const std::string forgedBoot = BootWriting("forged");
    ASSERT_EQ(signedBoot.size(), forgedBoot.size());

    {
        Game untouched;
        ASSERT_TRUE(untouched.Prepare(signedBoot));
        AppTest::KstProcess kst(untouched.folder.File("kst"), untouched.runtime.Path() + "/run",
                                untouched.runtime.File("err"));
        ASSERT_GT(kst.Pid(), 0);
        const int code = kst.Wait(90s);
        const std::string err = AppTest::ReadText(untouched.runtime.File("err"));
        EXPECT_EQ(code, 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(AppTest::ReadText(untouched.folder.File("ran.txt")), "signed");
    }

    Game changed;
    ASSERT_TRUE(changed.Prepare(signedBoot));
    ASSERT_TRUE(changed.Change("data/script/boot.nut", BytesOf(forgedBoot)));
    AppTest::KstProcess kst(changed.folder.File("kst"), changed.runtime.Path() + "/run",
                            changed.runtime.File("err"));
    ASSERT_GT(kst.Pid(), 0);
    // Without its boot script the game has nothing to end it: it is ended once it has said why.
    const bool said = kst.WaitUntilStderrHas(RefusalOf("data/script/boot.nut"));
    const std::string err = AppTest::ReadText(changed.runtime.File("err"));
    EXPECT_TRUE(said) << err;
    kst.Signal(SIGTERM);
    kst.Wait(90s);
    EXPECT_EQ(AppTest::LinesOf(AppTest::ReadText(changed.runtime.File("err"))),
              std::vector<std::string>{RefusalOf("data/script/boot.nut")});
    EXPECT_FALSE(std::filesystem::exists(changed.folder.File("ran.txt")))
        << AppTest::ReadText(changed.folder.File("ran.txt"));
}

// Music is read while it plays, in pieces and with seeks; a script read in one piece. Each
// changed file is refused every time it is asked for, and said once; the boot script goes on.
TEST(ChangedPackageTest, ChangedMusicAndScriptsAreRefusedEachTimeAndSaidOnce) {
    KST_SKIP_WITHOUT_TREES();
    std::vector<std::int16_t> tone(2 * 22050 * 3);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(0.05 * double(i / 2)));
    const Bytes music = kst::tools::WriteOggVorbis(tone, 2, 22050);
    ASSERT_GT(music.size(), 4096u);
    const std::string script = "return 1;\n";

    const std::string boot =
        AppTest::AnswersPrelude() +
        "for (local i = 0; i < 3; ++i) {\n"
        "  Try_(function() { return tarn.StreamingSoundPlayer().Open(\"data/bgm/title.ogg\", "
        "true); });\n"
        "  Try_(function() { return tarn.CompileFile(\"data/script/other.nut\", null); });\n"
        "}\n"
        "ExitGame();\n";
    const std::map<std::string, Bytes> files = {{"data/bgm/title.ogg", music},
                                                {"data/script/other.nut", BytesOf(script)}};

    struct Case {
        const char* name;
        bool change;
        const char* answers;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"untouched", false, "true\ntrue\ntrue\ntrue\ntrue\ntrue\n", {}},
        {"changed",
         true,
         "false\nfalse\nfalse\nfalse\nfalse\nfalse\n",
         {RefusalOf("data/bgm/title.ogg"), RefusalOf("data/script/other.nut")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        ASSERT_TRUE(game.Prepare(boot, files));
        if (c.change) {
            // One byte late in the music, where a player meets it only after playing for a while.
            Bytes late = music;
            late[late.size() - 100] ^= 0x20;
            ASSERT_TRUE(game.Change("data/bgm/title.ogg", late));
            ASSERT_TRUE(game.Change("data/script/other.nut", BytesOf("return 2;\n")));
        }
        AppTest::KstProcess kst(game.folder.File("kst"), game.runtime.Path() + "/run",
                                game.runtime.File("err"));
        ASSERT_GT(kst.Pid(), 0);
        const int code = kst.Wait(90s);
        const std::string err = AppTest::ReadText(game.runtime.File("err"));
        EXPECT_EQ(code, 0) << err;
        EXPECT_EQ(AppTest::LinesOf(err), c.lines);
        EXPECT_EQ(AppTest::ReadText(game.folder.File("results.txt")), c.answers);
    }
}

} // namespace ChangedPackageTestFile
