// The tools' --help: each prints how to call it and the statements its descriptions hold, or
// what its commands do, the text its source keeps in one place.
#include "tests/support/SignalRain.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ToolHelp, EachToolPrintsHowToUseIt) {
    KST_SKIP_WITHOUT_TREES();
    const struct {
        const char* tool;
        std::vector<std::string> holds;
    } cases[] = {
        {"animdata",
         {"usage: animdata DESCRIPTION OUTPUT\n", "\n  take ID [loop] ",
          "\n  layer KEY=VALUE ...  ", "\n  box body|world|probe L T R B [ANGLE]\n"}},
        {"demodata",
         {"usage: demodata DESCRIPTION OUTPUT_FOLDER\n", "\n  picture NAME W H COLOUR ",
          "\n  emitter KEY=VALUE ... ", "\n  loop NOTE "}},
        {"misedoc",
         {"usage: misedoc DESCRIPTION OUTPUT\n", "\n       misedoc --properties CLASS\n",
          Tools::MiseDocumentFormat, "\n  StringLayout\n", "\n  ImageResource\n"}},
        // The archive's own names are hashes: list shows them, hash makes them.
        {"vlpk",
         {"usage:\n  vlpk keygen PRIVATE PUBLIC [BITS]\n", "\n  vlpk --help\n",
          "each folder\n          as its path's hash",
          "a folder's path ends in a slash\n          (vlpk hash data/script/)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // The help goes to standard output, and is no error.
        const TestSupport::ToolResult r = TestSupport::RunTool(c.tool, "--help", false);
        EXPECT_EQ(r.status, 0);
        for (const std::string& text : c.holds)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n--- in:\n" << r.out;
    }
}

// The tests read a tool's output through a pipe; a signal that lands in that read (a fuzzer's
// timer, a test's) does not cut the output short.
TEST(ToolHelp, SignalsLandingWhileAToolRunsLoseNoneOfItsOutput) {
    KST_SKIP_WITHOUT_TREES();
    const TestSupport::ToolResult calm = TestSupport::RunTool("misedoc", "--help", false);
    ASSERT_EQ(calm.status, 0);
    TestSupport::SignalRain rain;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const TestSupport::ToolResult r = TestSupport::RunTool("misedoc", "--help", false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, calm.out);
    }
    EXPECT_GT(rain.Taken(), 0);
}

} // namespace
