#include "platform/files/GameFolderPlace.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace GameFolderPlaceTestFile {

namespace fs = std::filesystem;

struct Reached {
    bool found;
    std::string name;
    ino_t folder;
};

Reached Reach(const std::string& path, VL4::GameFolderUse use) {
    VL4::GameFolderPlace place;
    Reached reached{place.Find(path, use), place.Name(), 0};
    struct stat info {};
    if (reached.found && ::fstat(place.Folder(), &info) == 0) reached.folder = info.st_ino;
    return reached;
}

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A file's folder is reached through links that stay inside the game folder, relative and
// absolute ones, and through a link as the last name when the file's contents are meant; a
// link that leads out, or climbs above the game folder, reaches nothing, nor does a folder's
// name where a file's is meant.
TEST(GameFolderPlaceTest, LinksInsideAreFollowedAndNoneLeadsOut) {
    TestSupport::GameFolder game;
    TestSupport::TempDir outside;
    fs::create_directories(game.File("a/b"));
    ASSERT_TRUE(TestSupport::WriteText(game.File("a/b/f.txt"), "f"));
    fs::create_symlink("a/b", game.File("rel"));
    fs::create_symlink(game.File("a"), game.File("abs"));
    fs::create_symlink("../b/f.txt", game.File("a/b/self"));
    fs::create_symlink("../../..", game.File("a/b/up"));
    fs::create_symlink(outside.Path(), game.File("out"));
    fs::create_symlink(outside.File("f.txt"), game.File("a/outfile"));
    const ino_t b = InodeOf(game.File("a/b"));
    const ino_t a = InodeOf(game.File("a"));
    using Use = VL4::GameFolderUse;
    struct Case {
        std::string path;
        Use use;
        bool found;
        std::string name;
        ino_t folder;
    };
    const Case kCases[] = {
        {"a/b/f.txt", Use::Contents, true, "f.txt", b},
        {"rel/f.txt", Use::Contents, true, "f.txt", b},
        {"abs/b/f.txt", Use::Contents, true, "f.txt", b},
        {game.File("abs/b/f.txt"), Use::Contents, true, "f.txt", b},
        {"a/b/self", Use::Contents, true, "f.txt", b},
        {"a/b/self", Use::Entry, true, "self", b},
        {"a/b/up/x", Use::Contents, false, "", 0},
        {"out/f.txt", Use::Contents, false, "", 0},
        {"a/outfile", Use::Contents, false, "", 0},
        {"a/outfile", Use::Entry, true, "outfile", a},
        {"missing/f.txt", Use::Contents, false, "", 0},
        {"a/b/", Use::Contents, false, "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        const Reached reached = Reach(c.path, c.use);
        EXPECT_EQ(reached.found, c.found);
        EXPECT_EQ(reached.name, c.name);
        EXPECT_EQ(reached.folder, c.folder);
    }
}

} // namespace GameFolderPlaceTestFile
