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
    {"Japanese", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},                         // ゲーム
    {"Cyrillic", "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8"}, // Загрузки
    {"AccentedLatin", "T\xC3\xA9l\xC3\xA9" "chargements"},                         // Téléchargements
    {"Emoji", "games \xF0\x9F\x8E\xAE"},                                          // 🎮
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
        AppTest::AnswersPrelude() +
        "foreach (name in [\"saved\", @\"" + save + "\"]) {\n"
        "  Try_(function() { return tarn.SaveTable(name + \".tb\", {v = name}); });\n"
        "  Try_(function() { return tarn.LoadTable(name + \".tb\").v == name; });\n"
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
    EXPECT_EQ(names, (std::vector<std::string>{"kst", "kst.pak", "kst.pub", "results.txt",
                                               "saved.tb", "saved.txt",
                                               std::string(kSaveNameOnDisk) + ".tb",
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
    run("animdata", ShellQuote(source + "/source/hero.txt") + " " +
                        ShellQuote(stage + "/data/chr/hero.anm"));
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

} // namespace GameFolderNamesTestFile
