// The game folder's rule says why it refuses a change, in the words a line on stderr gives an
// author: where the change would go (outside the game folder, one of the program's own files or
// folders), apart from a folder that is not there, which is the change's own failure and keeps
// the system's reason.
#include "platform/files/GameFolder.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace GameFolderTestFile {

namespace fs = std::filesystem;
using Use = VL4::GameFolderUse;

// The parts of the running program, set while it lives.
struct ProgramParts {
    ProgramParts(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
        VL4::SetProgramParts(files, folders);
    }
    ~ProgramParts() { VL4::SetProgramParts({}, {}); }
};

TEST(GameFolderTest, TheRuleSaysWhyItRefusesAChange) {
    TestSupport::GameFolder game;
    TestSupport::TempDir outside;
    fs::create_directories(game.File("sub"));
    fs::create_directories(game.File("data/plugin"));
    ASSERT_TRUE(TestSupport::WriteText(game.File("kst.pak"), "package"));
    ASSERT_TRUE(TestSupport::WriteText(outside.File("canary.txt"), "canary"));
    fs::create_symlink(outside.File("canary.txt"), game.File("out-link"));
    fs::create_symlink("kst.pak", game.File("pak-link"));
    ProgramParts parts({"kst", "kst.pak", "kst.pub"}, {game.File("data/plugin")});
    const std::string outsideWhy = "outside the game folder";
    const struct {
        std::string path;
        Use use;
        std::string refusal;
    } cases[] = {
        {"../escape.txt", Use::Contents, outsideWhy},
        {"sub/../../escape.txt", Use::Contents, outsideWhy},
        {"sub/../inside.txt", Use::Contents, "a path through \"..\""},
        {outside.File("new.txt"), Use::Contents, outsideWhy},
        {"C:/save.dat", Use::Contents, outsideWhy},
        {"", Use::Contents, "it names no file"},
        {"sub/.", Use::Entry, "it names no file"},
        {"kst.pak", Use::Contents, "one of the program's own files (kst.pak)"},
        {"./kst.pub", Use::Entry, "one of the program's own files (kst.pub)"},
        {"data/plugin/a.so", Use::Contents,
         "inside one of the program's own folders (data/plugin)"},
        {"data/plugin", Use::Entry, "one of the program's own folders (data/plugin)"},
        {"data", Use::Entry, "it holds one of the program's own folders (data/plugin)"},
        {"out-link", Use::Contents, "a link that leads outside the game folder"},
        {"pak-link", Use::Contents, "a link to one of the program's own files (kst.pak)"},
        {"sub/new.txt", Use::Contents, ""},
        {"pak-link", Use::Entry, ""}, // the link itself may go
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string refusal = "(unchanged)";
        EXPECT_EQ(VL4::IsInsideGameFolder(c.path, c.use, &refusal), c.refusal.empty());
        EXPECT_EQ(refusal, c.refusal);
    }
    // A folder that is not there is no refusal of the rule's: the system says why.
    std::string refusal = "(unchanged)";
    errno = 0;
    EXPECT_FALSE(VL4::IsInsideGameFolder("missing/new.txt", Use::Contents, &refusal));
    EXPECT_EQ(refusal, "");
    EXPECT_STREQ(std::strerror(errno), std::strerror(ENOENT));
}

} // namespace GameFolderTestFile
