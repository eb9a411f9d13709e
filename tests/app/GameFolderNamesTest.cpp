// A game kept in a folder named in the user's own language, or with bytes that are no text at
// all, starts and plays as it does in an ASCII folder: the built kst boots its package, runs the
// boot script, saves whole files and writes through file() under names the script gives, Shift-JIS
// ones too, and ends with exit code 0; the tools pack, list and read archives there. A folder
// whose path the file system cannot hand back, and a process out of file descriptors, say what
// failed and why instead of a message meant for something else or none at all.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace GameFolderNamesTestFile {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::ShellQuote;

struct FolderName {
    const char* test;
    const char* name; // the folder's name, bytes as the file system holds them
};

const FolderName kFolderNames[] = {
    {"Japanese", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},                             // ゲーム
    {"Cyrillic", "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8"}, // Загрузки
    {"AccentedLatin", "T\xC3\xA9l\xC3\xA9"
                      "chargements"},    // Téléchargements
    {"Emoji", "games \xF0\x9F\x8E\xAE"}, // 🎮
    {"NotUtf8", "\xFF\xFE"},
};

// セーブ in code page 932, as a script names a file, and in UTF-8, as it lies on disk.
const char kSaveName[] = "\x83\x5A\x81\x5B\x83\x75";
const char kSaveNameOnDisk[] = "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96";

class GameFolderNames : public ::testing::TestWithParam<FolderName> {
protected:
    void SetUp() override {
        KST_SKIP_WITHOUT_TREES();
        folder = top.File(GetParam().name);
        ASSERT_TRUE(fs::create_directory(folder));
    }

    TestSupport::TempDir top, runtime;
    std::string folder;
};

// The boot script saves a table and writes a file, each under an ASCII name and a Shift-JIS one,
// reads them back, and ends the game.
TEST_P(GameFolderNames, TheGameBootsSavesAndEnds) {
    ASSERT_TRUE(AppTest::PrepareKst(folder, runtime.Path()));
    const std::string save = kSaveName;
    const std::string script =
        AppTest::AnswersPrelude() + "foreach (name in [\"saved\", @\"" + save +
        "\"]) {\n"
        "  Try_(function() { return tarn.SaveTable(name + \".tb\", {v = name}); });\n"
        "  Try_(function() {\n"
        "    local t = {}; return tarn.LoadTable(name + \".tb\", t) && t.v == name; });\n"
        "  Try_(function() { local f = file(name + \".txt\", \"wb\");\n"
        "    foreach (c in name) f.writen(c, 'b'); f.close(); return true; });\n"
        "}\n"
        "::results_.close();\n"
        "libmise.ExitApp();\n";
    // Written beside the folder: what is tried here is the game, not the writers.
    std::string error;
    ASSERT_TRUE(AppTest::WriteBootPackage(runtime.File("kst.pak"), script, {}, &error)) << error;
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(runtime.File("kst.pub")));
    for (const char* name : {"kst.pak", "kst.pub"})
        fs::copy_file(runtime.File(name), folder + "/" + name);

    AppTest::KstProcess kst(folder + "/kst", runtime.Path() + "/run", runtime.File("err"));
    EXPECT_EQ(kst.Wait(), 0) << kst.Err();
    EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(folder + "/results.txt")),
              std::vector<std::string>(6, "true"))
        << kst.Err();
    EXPECT_EQ(TestSupport::ReadText(folder + "/saved.txt"), "saved");
    EXPECT_EQ(TestSupport::ReadText(folder + "/" + kSaveNameOnDisk + ".txt"), save);
    std::vector<std::string> names = TestSupport::FolderNames(folder);
    EXPECT_EQ(names,
              (std::vector<std::string>{"kst", "kst.pak", "kst.pub", "results.txt", "saved.tb",
                                        "saved.txt", std::string(kSaveNameOnDisk) + ".tb",
                                        std::string(kSaveNameOnDisk) + ".txt"}));
}

// The README's first game, made there as its guide says: animdata, demodata and misedoc write
// its data into the folder, vlpk makes a key pair and packs it there, lists and reads the archive;
// the built kst plays it to its own end with nothing on standard error.
TEST_P(GameFolderNames, TheToolsMakeTheFirstGameThereAndItPlays) {
    const std::string source = TestSupport::SourceTree() + "/examples/first-game";
    const std::string stage = folder + "/stage";
    fs::create_directories(stage + "/data/chr");
    fs::create_directories(stage + "/data/doc");
    fs::copy(source + "/data", stage + "/data", fs::copy_options::recursive);
    const auto run = [](const std::string& tool, const std::string& args) {
        const TestSupport::ToolResult r = TestSupport::RunTool(tool, args, true);
        EXPECT_EQ(r.status, 0) << tool << " " << args << "\n" << r.out;
        return r.out;
    };
    run("animdata",
        ShellQuote(source + "/source/hero.txt") + " " + ShellQuote(stage + "/data/chr/hero.anm"));
    run("demodata", ShellQuote(source + "/source/look.data") + " " + ShellQuote(stage));
    run("misedoc", ShellQuote(source + "/source/doc/screen.txt") + " " +
                       ShellQuote(stage + "/data/doc/screen.mse"));
    const std::string key = ShellQuote(folder + "/game.key");
    const std::string pak = ShellQuote(folder + "/kst.pak");
    const std::string pub = ShellQuote(folder + "/kst.pub");
    run("vlpk", "keygen " + key + " " + pub + " 1024");
    run("vlpk", "pack " + key + " " + ShellQuote(stage) + " " + pak);
    EXPECT_NE(run("vlpk", "list " + pub + " " + pak).find("hero.anm"), std::string::npos);
    EXPECT_EQ(run("vlpk", "cat " + pub + " " + pak + " data/chr/hero.anm"),
              TestSupport::ReadText(stage + "/data/chr/hero.anm"));
    fs::remove_all(stage);

    ASSERT_TRUE(AppTest::PrepareKst(folder, runtime.Path()));
    AppTest::KstProcess kst(folder + "/kst", runtime.Path() + "/run", runtime.File("err"));
    EXPECT_EQ(kst.Wait(120s), 0) << kst.Err();
    EXPECT_EQ(kst.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Folders, GameFolderNames, ::testing::ValuesIn(kFolderNames),
                         [](const ::testing::TestParamInfo<FolderName>& info) {
                             return std::string(info.param.test);
                         });

// A game folder whose path is longer than the system hands back (twenty folders of 250 bytes, as
// deep folders of downloads get) cannot be found: the program says so, and not that it was
// started from a CD-ROM drive. Made, run and removed by the shell, one folder at a time, as no
// single call takes so long a path.
TEST(GameFolderPaths, APathTooLongForTheFileSystemSaysSo) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir top;
    const std::string step(250, 'd');
    std::string descend;
    for (int i = 0; i < 20; ++i)
        descend += "mkdir " + step + " && cd " + step + " && ";
    // bash, whose cd takes each folder by its name, where other shells pass the whole path.
    const TestSupport::ToolResult r = TestSupport::RunCommand(
        "bash -c " + ShellQuote("cd " + ShellQuote(top.Path()) + " && " + descend + "cp " +
                                ShellQuote(TestSupport::BuildTree() + "/bin/kst") +
                                " kst && XDG_RUNTIME_DIR=" + ShellQuote(top.Path()) +
                                " ./kst 2>&1; echo \"exit $?\"; cd " + ShellQuote(top.Path()) +
                                " && rm -rf " + step));
    const std::vector<std::string> lines = AppTest::LinesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "exit 1") << r.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "kst: the game folder: cannot be found: its path is too long for the file "
                        "system (File name too long)"),
              lines.end())
        << r.out;
    EXPECT_EQ(r.out.find("HDD"), std::string::npos) << r.out;
}

// With every file descriptor taken (the boot script holds files open until no more open), each
// file the game then fails to open is named with the system's reason: music, a sound, a script,
// and the file() that found no descriptor left.
TEST(GameFolderPaths, OutOfFileDescriptorsEachFileIsNamedWithTheReason) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir game, runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    // The same failures for files that are not there come first, and a file made and let go:
    // what runs on the way to them has then run once, so that a sanitizer build checks nothing new,
    // which would take descriptors of its own, while none are left.
    const std::string script =
        AppTest::AnswersPrelude() +
        "tarn.StreamingSoundPlayer().Open(\"data/bgm/none.ogg\", false);\n"
        "tarn.SoundPlayer().Open(\"data/se/none.wav\");\n"
        "tarn.renderer.CompileFile(\"data/script/none.nut\");\n"
        "(function() { file(\"kst.pub\", \"rb\"); })();\n"
        "::held <- [];\n"
        "try { for (local i = 0; i < 100000; ++i) ::held.append(file(\"kst.pub\", \"rb\")); }\n"
        "catch (e) { ::refused <- e; }\n"
        "tarn.StreamingSoundPlayer().Open(\"data/bgm/m.ogg\", false);\n"
        "tarn.SoundPlayer().Open(\"data/se/s.wav\");\n"
        "tarn.renderer.CompileFile(\"data/script/render.nut\");\n"
        "::held.clear();\n"
        "Try_(function() { return ::refused; });\n"
        "::results_.close();\n"
        "ExitGame();\n";
    const std::vector<std::uint8_t> some = {'x'};
    std::string error;
    ASSERT_TRUE(AppTest::WriteBootPackage(
        game.File("kst.pak"), script,
        {{"data/bgm/m.ogg", some}, {"data/se/s.wav", some}, {"data/script/render.nut", some}},
        &error))
        << error;
    // The child takes a low limit with it: a few hundred descriptors are soon used up.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(kst.Wait(), 0) << kst.Err();
    const std::vector<std::string> lines = AppTest::LinesOf(kst.Err());
    for (const char* line :
         {"kst: data/bgm/m.ogg: the music cannot be opened (Too many open files)",
          "kst: data/se/s.wav: the sound cannot be opened (Too many open files)",
          "kst: data/script/render.nut: cannot be opened (Too many open files)"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                            << kst.Err();
    // file() itself: the error a script catches names the file and the reason.
    EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt"))),
              std::vector<std::string>{"kst.pub: cannot open file (Too many open files)"});
}

} // namespace GameFolderNamesTestFile
