#include "platform/files/ReplaceFileContents.h"

#include "platform/files/DiskPath.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace ReplaceFileContentsTestFile {

using TestSupport::FolderNames;
using TestSupport::GameFolder;
using TestSupport::ReadText;

// The temporary file a save writes first sits beside the file under a longer name: a name the
// folder takes saves all the same, and nothing is left beside it.
TEST(ReplaceFileContentsTest, EveryNameTheFolderTakesIsSavedAndReplacedWithNothingLeftBeside) {
    GameFolder game;
    // CP932 "あ" is three bytes on disk: 80 of them and ".bin" make 244.
    std::string wide;
    for (int i = 0; i < 80; ++i)
        wide += "\x82\xA0";
    const std::vector<std::string> names = {"short.bin", std::string(236, 'n') + ".bin",
                                            std::string(246, 'n') + ".bin",
                                            std::string(NAME_MAX - 4, 'n') + ".bin", wide + ".bin"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        for (const std::string bytes : {"first", "second, longer"}) {
            ASSERT_TRUE(VL4::ReplaceFileContents(name, bytes.data(), bytes.size()));
            const std::vector<std::string> there = FolderNames(game.Path());
            ASSERT_EQ(there.size(), 1u);
            EXPECT_EQ(ReadText(game.File(there[0])), bytes);
            EXPECT_EQ(there[0].size(), name == names.back() ? 244u : name.size());
        }
        std::remove(game.File(FolderNames(game.Path())[0]).c_str());
    }
    // A name longer than the folder takes is refused, and leaves nothing.
    const std::string tooLong = std::string(NAME_MAX + 1 - 4, 'n') + ".bin";
    EXPECT_FALSE(VL4::ReplaceFileContents(tooLong, "x", 1));
    EXPECT_TRUE(FolderNames(game.Path()).empty());
}

// A saved file carries nothing of the save that made it: the mark its temporary file had, which
// tells a later save that a leftover is its own to clear away, goes with the rename.
TEST(ReplaceFileContentsTest, ASavedFileKeepsNoMarkOfItsTemporaryFile) {
    GameFolder game;
    for (const std::string bytes : {"first", "second"}) {
        ASSERT_TRUE(VL4::ReplaceFileContents("marked.bin", bytes.data(), bytes.size()));
        EXPECT_EQ(FolderNames(game.Path()), std::vector<std::string>{"marked.bin"});
        // The system's own attributes (a security label) may be there; none of a program's.
        char names[4096];
        const ssize_t size = ::listxattr(game.File("marked.bin").c_str(), names, sizeof names);
        ASSERT_GE(size, 0);
        for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1)
            EXPECT_NE(std::string(names + at).rfind("user.", 0), 0u) << names + at;
    }
}

// A save that fails says why, as the system or the game folder's rule gives it; the file and its
// folder stay as they were.
TEST(ReplaceFileContentsTest, AFailedSaveSaysWhy) {
    GameFolder game;
    std::filesystem::create_directories(game.File("sub"));
    ASSERT_TRUE(TestSupport::WriteText(game.File("kept.bin"), "kept"));
    const struct {
        const char* path;
        std::size_t size;
        VL4::ReplaceFailure failure;
        const char* why;
    } cases[] = {
        {"../out.bin", 4, VL4::ReplaceFailure::NotOpened, "outside the game folder"},
        {"missing/new.bin", 4, VL4::ReplaceFailure::NotOpened, "No such file or directory"},
        {"sub", 4, VL4::ReplaceFailure::NotOpened, "it is not a regular file"},
        {"", 4, VL4::ReplaceFailure::NotOpened, "it names no file"},
        {"kept.bin", 100000, VL4::ReplaceFailure::NotWritten, "File too large"},
    };
    const std::vector<std::string> before = FolderNames(game.Path());
    const std::string bytes(100000, 'b');
    TestSupport::FileSizeLimit limit(50000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        VL4::ReplaceFailure failure = VL4::ReplaceFailure::None;
        std::string why;
        EXPECT_FALSE(VL4::ReplaceFileContents(c.path, bytes.data(), c.size, &failure, &why));
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(FolderNames(game.Path()), before);
    EXPECT_EQ(ReadText(game.File("kept.bin")), "kept");
}

// Why a file cannot be written, found out before writing it: as a save replaces it, or as a file
// written in place is opened. A file not there yet is tried without taking its name, so nothing
// is made, emptied or removed.
TEST(ReplaceFileContentsTest, WhyAWriteWouldFailIsFoundWithoutWriting) {
    GameFolder game;
    std::filesystem::create_directories(game.File("sub"));
    ASSERT_TRUE(TestSupport::WriteText(game.File("kept.bin"), "kept"));
    ASSERT_EQ(::mkfifo(game.File("pipe").c_str(), 0666), 0);
    const struct {
        const char* path;
        bool whole;
        const char* why; // "" where it can be written
    } cases[] = {
        {"kept.bin", true, ""},
        {"kept.bin", false, ""},
        {"new.bin", true, ""},
        {"new.bin", false, ""},
        {"sub", true, "it is not a regular file"},
        {"pipe", false, "it is not a regular file"},
        {"../out.bin", false, "outside the game folder"},
        {"missing/new.bin", true, "No such file or directory"},
    };
    const std::vector<std::string> before = FolderNames(game.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.whole ? " whole" : " in place"));
        EXPECT_EQ(VL4::WriteFailure(c.path, c.whole), c.why);
        EXPECT_EQ(FolderNames(game.Path()), before);
    }
    EXPECT_EQ(ReadText(game.File("kept.bin")), "kept");
}

// A data path that does not convert from the code page names no file on disk: its bytes are
// never taken as they are, where a backslash after a lead byte would end a folder's name.
TEST(DiskPathTest, ANameThatDoesNotConvertMapsToNoDiskName) {
    struct Case {
        const char* path;
        const char* disk; // empty: none
    };
    const Case kCases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"a\\b.txt", "a/b.txt"},
        {"ab\x95\x5C.dat", "ab\xE8\xA1\xA8.dat"}, // 表, whose second byte is a backslash
        {"ab\x95\x5C\xFF.dat", ""},
        {"ab\x95\x5C\x80.dat", ""},
        {"ab\x95\x5C\xA0.dat", ""},
        {"ab\x95\x5C\xFD.dat", ""},
        {"\x85\x5Cx", ""},
        {"\x86\x5Cx", ""},
        {"\xEB\x5Cx", ""},
        {"\xEF\x5Cx", ""},
        {"ab\x95", ""}, // a lead byte cut off at the end
    };
    for (const Case& c : kCases)
        EXPECT_EQ(VL4::ToDiskPath(c.path).Bytes(), c.disk) << c.path;
}

} // namespace ReplaceFileContentsTestFile
