// The misedoc command: descriptions it refuses name their file and line, and it lists what a
// class stores, for the newcomer writing a description.
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The arguments reach the shell as given, so callers quote paths themselves; this lets the same
// helper pass options such as --properties.
TestSupport::ToolResult MiseDoc(const std::string& args) {
    return TestSupport::RunTool("misedoc", args, true);
}

TEST(MiseDoc, ALayerNamingNoResourceIsRefusedWithItsLine) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    const struct {
        const char* text;
        int status;
        const char* out; // after "misedoc: FILE: "
    } cases[] = {
        {"document stName=d\n"
         "layer stName=backdrop resourceID=5\n"
         "resource ImageResource resourceID=1 stName=white stTextureName=white.png\n",
         1, "line 2: the layer's resourceID=5 names no resource of the document\n"},
        // The resource may come after the layer that shows it; -1 is no resource.
        {"layer stName=a resourceID=1\nlayer stName=b resourceID=-1\n"
         "resource ImageResource resourceID=1 stName=white stTextureName=white.png\n",
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A description that cannot be written ends the test, since the command would otherwise
        // run on the previous case's in.txt.
        ASSERT_TRUE(TestSupport::WriteText(dir.File("in.txt"), c.text));
        const TestSupport::ToolResult r =
            MiseDoc(TestSupport::ShellQuote(dir.File("in.txt")) + " " +
                    TestSupport::ShellQuote(dir.File("out.mse")));
        EXPECT_EQ(r.status, c.status) << r.out;
        // The whole output is compared, so an accepted description must print nothing at all. The
        // path appears here without the quotes it had on the command line, because the shell
        // removes them.
        EXPECT_EQ(r.out, c.status == 0 ? "" : "misedoc: " + dir.File("in.txt") + ": " + c.out);
    }
}

TEST(MiseDoc, ALayerWhoseParentCannotHoldItIsRefusedWithItsLine) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    // The three refusals are distinct: an unknown parent, a layer that names itself, and a longer
    // loop. In the loop, layer 1 has parent 3, 3 has parent 2 and 2 has parent 1, so the message
    // walks 1 -> 3 -> 2 -> 1 and gives the line of the layer it starts from. In the accepted case,
    // layer 3 leaves parentID out, which counts as having no parent.
    const struct {
        const char* text;
        int status;
        const char* out; // after "misedoc: FILE: "
    } cases[] = {
        {"document stName=d\n"
         "layer stName=a layerID=1\n"
         "layer stName=b layerID=2 parentID=7\n",
         1, "line 3: the layer's parentID=7 names no layer of the document\n"},
        {"layer stName=a layerID=1\n"
         "layer stName=b layerID=2 parentID=2\n",
         1, "line 2: the layer's parentID=2 names the layer itself\n"},
        {"layer stName=a layerID=1 parentID=3\n"
         "layer stName=b layerID=2 parentID=1\n"
         "layer stName=c layerID=3 parentID=2\n",
         1, "line 1: the layer's parentID=3 closes a loop of parents: layerID 1 -> 3 -> 2 -> 1\n"},
        // A parent may come after its child; -1 is no parent.
        {"layer stName=a layerID=1 parentID=2\n"
         "layer stName=b layerID=2 parentID=-1\n"
         "layer stName=c layerID=3\n",
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(TestSupport::WriteText(dir.File("in.txt"), c.text));
        const TestSupport::ToolResult r =
            MiseDoc(TestSupport::ShellQuote(dir.File("in.txt")) + " " +
                    TestSupport::ShellQuote(dir.File("out.mse")));
        // These are EXPECT checks, so one wrong case does not hide the results of those after it.
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out, c.status == 0 ? "" : "misedoc: " + dir.File("in.txt") + ": " + c.out);
    }
}

TEST(MiseDoc, ListsTheStoredPropertiesOfAClassWithTheirTypes) {
    KST_SKIP_WITHOUT_TREES();
    const TestSupport::ToolResult r = MiseDoc("--properties StringLayout");
    ASSERT_EQ(r.status, 0) << r.out;
    // rfind with position 0 can match at the very start and nowhere else, which makes this a test
    // of the prefix.
    EXPECT_EQ(r.out.rfind("StringLayout stores:\n", 0), 0u) << r.out;
    // The line break at both ends of each piece makes it match a whole line, so the column spacing
    // and the full type text are part of what is checked. Other properties may stand between
    // these, in any order.
    for (const char* line :
         {"\n  stText                   string\n", "\n  fontHeight               int\n",
          "\n  vertical                 bool (0 or 1)\n", "\n  scaleX                   float\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    // An unknown class is an error with status 1, and its message names no file, since this form
    // of the command reads no description.
    const TestSupport::ToolResult none = MiseDoc("--properties Nope");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "misedoc: no class is registered as Nope\n");
}

} // namespace
