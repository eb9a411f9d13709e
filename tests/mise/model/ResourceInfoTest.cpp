// Resource descriptors: records without a flag byte, stored paths kept as written, and the
// resolution of those paths inside the game folder.
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using ModelTest::Bytes;
using ModelTest::Saved;
using ModelTest::TestInfo;
using TestSupport::MemoryFileIO;

class ResourceInfoTest : public ::testing::Test {
protected:
    ResourceInfoTest() { ModelTest::RegisterAll(); }
};

std::vector<std::uint8_t> Record(std::uint32_t id, const std::string& path,
                                 const std::string& ext) {
    return Bytes()
        .U32(3)
        .Entry("resourceID", 4)
        .Entry("stFileExt", 3)
        .Entry("stFilePath", 3)
        .U32(id)
        .Str(ext)
        .Str(path)
        .Get();
}

TEST_F(ResourceInfoTest, SaveWritesBackExactlyWhatWasLoaded) {
    const char* paths[] = {"C:\\work\\data\\tex\\a.png", "tex\\b.png", "tex/c.png", "", "D:x"};
    for (const char* path : paths) {
        const auto record = Record(77, path, ".png");
        MemoryFileIO io(record);
        TestInfo info;
        ASSERT_TRUE(info.Load(&io, 1)) << path;
        EXPECT_EQ(io.Position(), record.size());
        EXPECT_EQ(info.resourceID, 77u);
        EXPECT_EQ(info.stFilePath, path);
        EXPECT_EQ(info.stFileExt, ".png");
        EXPECT_EQ(Saved(info), record) << path;
    }
}

TEST_F(ResourceInfoTest, VersionIsNotConsulted) {
    for (int version : {0, 1, 2}) {
        MemoryFileIO io(Record(1, "a.png", ""));
        TestInfo info;
        EXPECT_TRUE(info.Load(&io, version));
        EXPECT_EQ(info.stFilePath, "a.png");
        EXPECT_EQ(info.stFileExt, "");
    }
}

TEST_F(ResourceInfoTest, RecordWhoseValuesCannotBeFoundFails) {
    // An entry of a type whose size nothing tells, and a schema cut short.
    const std::vector<std::uint8_t> damaged[] = {
        Bytes().U32(1).Entry("odd", 12).U32(5).U32(1).Get(),
        Bytes().U32(2).Entry("resourceID", 4).Get(),
    };
    for (const auto& record : damaged) {
        MemoryFileIO io(record);
        TestInfo info;
        EXPECT_FALSE(info.Load(&io, 1));
        EXPECT_EQ(info.stFilePath, "");
    }
    TestInfo info;
    EXPECT_FALSE(info.Load(nullptr, 1));
    EXPECT_FALSE(info.Save(nullptr));
}

TEST_F(ResourceInfoTest, PathsResolveInsideTheGameFolderOnly) {
    // Documents store the absolute paths of the machine they were made on.
    const std::string own = std::filesystem::current_path().string();
    struct Case {
        std::string stored;
        const char* base;
        const char* resolved;
    };
    const Case cases[] = {
        {"tex/x.png", nullptr, "tex/x.png"},
        {"tex\\x.png", "", "tex/x.png"},
        {"tex/x.png", "data\\mise", "data/mise/tex/x.png"},
        {"./tex//x.png", "data/", "data/tex/x.png"},
        {"../tex/x.png", "data/mise", "data/tex/x.png"},
        {"../../tex/x.png", "data/mise", "tex/x.png"},
        // Out of the game folder, or a place only another machine knows: never opened.
        {"../../../x.png", "data/mise", ""},
        {"..\\x.png", nullptr, ""},
        {"C:/x.png", nullptr, ""},
        {"tex/x.png", "D:\\data", ""},
        {"/etc/passwd", nullptr, ""},
        {"tex/x.png", "/tmp", ""},
        {"", nullptr, ""},
        {"a/..", nullptr, ""},
        // From the last "data" folder on, in either case, as written.
        {"C:/Users/maker/Game/data/image/a.png", nullptr, "data/image/a.png"},
        {"C:\\Game\\Data\\image\\a.png", nullptr, "Data/image/a.png"},
        {"c:/game/DATA/old/data/a.png", "", "data/a.png"},
        {"//server/share/data/a.png", nullptr, "data/a.png"},
        {"/home/maker/game/data/a.png", nullptr, "data/a.png"},
        {"C:\\data\\x.png", "data", "data/x.png"},
        {"D:/x/data/../y.png", nullptr, "y.png"},
        // The game folder's own path in front: the rest, whatever the base.
        {own + "/pics/b.png", nullptr, "pics/b.png"},
        {own + "/pics/b.png", "data/mise", "pics/b.png"},
        {own + "/data/b.png", nullptr, "data/b.png"},
        // Double-byte names keep a second byte that is a backslash.
        {"C:/\x83\x5C\x83\x74\x83\x67/data/\x95\x5C.png", nullptr, "data/\x95\x5C.png"},
        {"\x95\x5C\\a.png", nullptr, "\x95\x5C/a.png"},
        // Nothing of it in the game folder.
        {"C:/Users/maker/Desktop/c.png", nullptr, ""},
        {"C:/Game/data", nullptr, ""},
        {"C:/Game/database/x.png", nullptr, ""},
        {"D:/x/data/../../etc/passwd", nullptr, ""},
        {own, nullptr, ""},
        {own + "2/b.png", nullptr, ""},
        {"C:", nullptr, ""},
        {"/", nullptr, ""},
    };
    for (const Case& c : cases) {
        TestInfo info;
        info.stFilePath = c.stored;
        EXPECT_EQ(info.ResolvePath(c.base), c.resolved)
            << c.stored << " in " << (c.base ? c.base : "(none)");
        EXPECT_EQ(info.stFilePath, c.stored);
    }
}

TEST_F(ResourceInfoTest, CopyKeepsTheStoredValues) {
    TestInfo info;
    info.resourceID = 5;
    info.stFilePath = "a\\b.png";
    info.stFileExt = ".png";
    TestInfo copy(info);
    EXPECT_EQ(Saved(copy), Saved(info));
}

} // namespace
