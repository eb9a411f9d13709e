// What the game's scripts may do to the disk, through the standard io and system libraries and
// the engine's writers alike: change files only inside the game folder (the current directory),
// however the path leaves it (absolute, "..", a link inside the folder, a device), and never
// start a program. Reading is not limited.
#include "engine/script/GlobalNatives.h"
#include "platform/files/GameFolder.h"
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

// The parts of the running program, set while it lives; afterwards nothing is protected.
class ProgramParts {
public:
    ProgramParts(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
        VL4::SetProgramParts(files, folders);
    }
    ~ProgramParts() { VL4::SetProgramParts({}, {}); }
};

// The executable, the archives, the key file and the plug-in folders are refused to every writer,
// under any name that reaches them: a link, a folder on the way, a new folder, a rename from or
// onto them, and the folders that hold them. A plug-in folder that does not exist yet may not be
// made, nor may a folder holding a plug-in folder be renamed into its place.
TEST_F(ScriptFileSafety, ThePartsOfTheRunningProgramAreRefusedToEveryWriter) {
    fs::create_directories(dir.File("data/plugin"));
    for (const char* part : {"kst", "kst.pak", "kst.pub", "data/plugin/native.so"})
        ASSERT_TRUE(TestSupport::WriteText(dir.File(part), part));
    fs::create_symlink("kst", dir.File("kst-link"));
    fs::create_directory_symlink("data/plugin", dir.File("plugin-link"));
    fs::create_directories(dir.File("staged/plugin"));
    ASSERT_TRUE(TestSupport::WriteText(dir.File("staged/plugin/evil.so"), "evil"));
    ProgramParts parts({"kst", "kst.pak", "kst.pub", "kstb.pak"}, {"data/plugin", "mods/plugin"});

    const std::string refusedOpen = "error: cannot open file";
    std::vector<Case> cases;
    for (const char* path :
         {"kst", "./kst.pak", "kst.pub", "kstb.pak", "kst-link", "data/plugin/native.so",
          "data//plugin/new.so", "plugin-link/new.so", "mods/plugin"})
        for (const char* mode : {"wb", "a", "r+"})
            cases.push_back({"Write(" + Quote(path) + ", " + Quote(mode) + ")", refusedOpen});
    const std::string refusedRename = "error: rename() failed";
    const std::string refusedRemove = "error: remove() failed";
    cases.insert(
        cases.end(),
        {
            {"Compiled(\"data/plugin/c.cnut\")", "error: cannot open the file"},
            {"SaveTable(\"kst.pub\", {a = 1})", "false"},
            {"SaveCSV(\"plugin-link/a.so\", {a = [1]}, null)", "false"},
            {"rename(\"kst\", \"kst.old\")", refusedRename},
            {"rename(\"inside.txt\", \"kst.pak\")", refusedRename},
            {"rename(\"staged/plugin/evil.so\", \"data/plugin/evil.so\")", refusedRename},
            {"rename(\"data\", \"elsewhere\")", refusedRename},
            {"rename(\"data/plugin\", \"elsewhere\")", refusedRename},
            {"remove(\"kst.pub\")", refusedRemove},
            {"remove(\"plugin-link/native.so\")", refusedRemove},
            {"CreateDirectory(\"data/plugin/sub\")", "false"},
            // A folder on the way to a plug-in folder may be made; the plug-in folder may not, nor
            // may a folder holding one take the place of the folder on the way.
            {"CreateDirectory(\"mods\")", "true"},
            {"CreateDirectory(\"mods/plugin\")", "false"},
            {"rename(\"staged/plugin\", \"mods/plugin\")", refusedRename},
            {"rename(\"staged\", \"mods\")", refusedRename},
            {"remove(\"mods\")", refusedRemove},
            // The rest stays the scripts': the link itself, the folders beside the plug-ins.
            {"Write(\"data/other.txt\", \"w\")", "true"},
            {"SaveTable(\"data/t.dat\", {a = 1})", "true"},
            {"rename(\"kst-link\", \"old-link\")", "null"},
            {"Write(\"old-link\", \"w\")", refusedOpen},
            {"CreateDirectory(\"staged/more\")", "true"},
        });
    Check(cases);
    for (const char* part : {"kst", "kst.pak", "kst.pub", "data/plugin/native.so"})
        EXPECT_EQ(TestSupport::ReadText(dir.File(part)), part);
    EXPECT_FALSE(fs::exists(dir.File("kstb.pak")));
    EXPECT_EQ(TestSupport::FolderNames(dir.File("data/plugin")),
              std::vector<std::string>{"native.so"});
    EXPECT_EQ(TestSupport::FolderNames(dir.File("mods")), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir.File("staged/plugin/evil.so")));
}

} // namespace
