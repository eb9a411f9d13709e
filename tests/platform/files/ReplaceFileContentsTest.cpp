#include "platform/files/ReplaceFileContents.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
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

} // namespace ReplaceFileContentsTestFile
