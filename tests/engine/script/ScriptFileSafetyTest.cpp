// What the game's scripts may do to the disk, through the standard io and system libraries and
// the engine's writers alike: change files only inside the game folder (the current directory),
// however the path leaves it (absolute, "..", a link inside the folder, a device), and never
// start a program. Reading is not limited.
#include "engine/script/GlobalNatives.h"
#include "tests/engine/script/NativeScriptTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TestSupport::Case;

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

class ScriptFileSafety : public TestSupport::NativeScriptTest {
protected:
    void SetUp() override {
        NativeScriptTest::SetUp();
        Tarn::RegisterGlobalNatives(tarn);
        ASSERT_TRUE(TestSupport::WriteText(Canary(), "canary"));
        ASSERT_TRUE(TestSupport::WriteText(dir.File("inside.txt"), "inside"));
        fs::create_directory(dir.File("sub"));
        // Links a careless or hostile package could find in the game folder.
        fs::create_directory_symlink(outside.Path(), dir.File("out"));
        fs::create_symlink(Canary(), dir.File("canary-link"));
        fs::create_symlink(outside.File("made-by-link"), dir.File("dangling"));
        fs::create_symlink(dir.File("inside.txt"), dir.File("inside-link"));
        Run("::Write <- function(path, mode) {"
            "  local f = file(path, mode); f.writen(65, 'b'); f.close(); return true; };"
            "::Read <- function(path) {"
            "  local f = file(path, \"rb\"); local n = f.len(); f.close(); return n; };"
            "::Compiled <- function(path) {"
            "  writeclosuretofile(path, function() { return 1; }); return true; };",
            Root());
    }
    void TearDown() override {
        // Nothing outside the game folder was made, changed or taken away.
        EXPECT_EQ(TestSupport::FolderNames(outside.Path()), std::vector<std::string>{"canary.txt"});
        auto bytes = TestSupport::ReadBytes(Canary());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "canary");
        EXPECT_FALSE(fs::exists(fs::path(dir.Path()).parent_path() / "escape.txt"));
        NativeScriptTest::TearDown();
    }
    std::string Canary() const { return outside.File("canary.txt"); }

    TestSupport::TempDir outside; // beside the game folder, never inside it
};

TEST_F(ScriptFileSafety, WritesThatLeaveTheGameFolderAreRefused) {
    const std::string absoluteNew = Quote(outside.File("new.txt"));
    const std::string canary = Quote(Canary());
    std::vector<Case> cases;
    for (const char* mode : {"w", "wb", "a", "ab", "r+", "w+", "a+", "rb+"}) {
        const std::string m = Quote(mode);
        for (const std::string& path :
             {absoluteNew, canary, Quote("../escape.txt"), Quote("sub/../../escape.txt"),
              Quote("out/new.txt"), Quote("out/canary.txt"), Quote("canary-link"),
              Quote("dangling"), Quote("/dev/null"), Quote("out/")})
            cases.push_back({"Write(" + path + ", " + m + ")", "error: cannot open file"});
    }
    for (const std::string& path : {absoluteNew, Quote("out/c.cnut"), Quote("canary-link"),
                                    Quote("../escape.txt"), Quote("/dev/null")})
        cases.push_back({"Compiled(" + path + ")", "error: cannot open the file"});
    for (const std::string& path :
         {absoluteNew, canary, Quote("out/t.dat"), Quote("canary-link"), Quote("dangling"),
          Quote("../escape.txt"), Quote("/dev/null")}) {
        cases.push_back({"SaveTable(" + path + ", {a = 1})", "false"});
        cases.push_back({"SaveCSV(" + path + ", {a = [1]}, null)", "false"});
    }
    for (const std::string& path :
         {Quote(outside.File("d")), Quote("out/d"), Quote("../escape.txt"), Quote("/tmp")})
        cases.push_back({"CreateDirectory(" + path + ")", "false"});
    Check(cases);
}

TEST_F(ScriptFileSafety, RemovalsRenamesAndProgramsThatLeaveTheGameFolderAreRefused) {
    const std::string canary = Quote(Canary());
    Check({
        {"remove(" + canary + ")", "error: remove() failed"},
        {"remove(\"out/canary.txt\")", "error: remove() failed"},
        {"remove(\"../escape.txt\")", "error: remove() failed"},
        {"remove(\"out/\")", "error: remove() failed"},
        {"rename(" + canary + ", \"stolen.txt\")", "error: rename() failed"},
        {"rename(\"out/canary.txt\", \"stolen.txt\")", "error: rename() failed"},
        {"rename(\"inside.txt\", " + Quote(outside.File("moved.txt")) + ")",
         "error: rename() failed"},
        {"rename(\"inside.txt\", \"out/canary.txt\")", "error: rename() failed"},
        {"rename(\"inside.txt\", \"../escape.txt\")", "error: rename() failed"},
        {"system(\"touch " + outside.File("touched") + "\")", "error: system() refused"},
        {"system(\"\")", "error: system() refused"},
    });
    EXPECT_FALSE(fs::exists(dir.File("stolen.txt")));
    EXPECT_TRUE(fs::exists(dir.File("inside.txt")));
}

TEST_F(ScriptFileSafety, ChangesInsideTheGameFolderAndAllReadsStillWork) {
    Check({
        {"Write(\"new.txt\", \"w\")", "true"},
        {"Write(\"new.txt\", \"a\")", "true"},
        {"Read(\"new.txt\")", "2"},
        {"Write(" + Quote(dir.File("sub/abs.txt")) + ", \"wb\")", "true"},
        {"Write(\"inside-link\", \"w\")", "true"}, // a link that stays inside
        {"Compiled(\"sub/c.cnut\")", "true"},
        {"SaveTable(\"sub/t.dat\", {a = 1})", "true"},
        {"SaveCSV(\"t.csv\", {a = [1]}, null)", "true"},
        {"CreateDirectory(\"made\")", "true"},
        {"rename(\"new.txt\", \"made/moved.txt\")", "null"},
        {"remove(\"made/moved.txt\")", "null"},
        {"remove(\"canary-link\")", "null"}, // the link goes, not what it points at
        {"Read(" + Quote(Canary()) + ")", "6"},
        {"Read(\"out/canary.txt\")", "6"},
    });
    EXPECT_TRUE(fs::exists(dir.File("sub/abs.txt")));
    EXPECT_TRUE(fs::exists(dir.File("sub/t.dat")));
    EXPECT_FALSE(fs::exists(dir.File("canary-link")));
    auto bytes = TestSupport::ReadBytes(dir.File("inside.txt"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "A");
}

} // namespace
