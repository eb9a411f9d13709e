// The suite runner (cmake/run-suite.sh) on a program that acts out how a suite can end
// (fakesuite/FakeSuite.cpp), started as CTest starts it.
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using TestSupport::ShellQuote;

std::string Runner() {
    return TestSupport::SourceTree() + "/cmake/run-suite.sh";
}

std::string FakeSuite() {
    return TestSupport::BuildTree() + "/bin/fake_suite";
}

int LineCount(const std::string& text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// A suite runs again only when every test of its run passed and the leak checker's tracer then
// crashed; a failed test stays failed, whatever lines the output holds.
TEST(RunSuite, RunsASuiteAgainOnlyWhenItPassedAndThenTheTracerCrashed) {
    KST_SKIP_WITHOUT_TREES();
    const struct {
        const char* test;
        int status;
        int runs;
    } cases[] = {
        {"FailsOnceWithTheTracerLinesOfAChild", 1, 1},
        {"PassesThenTheTracerCrashes", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test);
        TestSupport::TempDir dir;
        const TestSupport::ToolResult r = TestSupport::RunCommand(
            "KST_FAKE_SUITE_RUNS=" + ShellQuote(dir.File("runs")) + " /bin/sh " +
            ShellQuote(Runner()) + " " + ShellQuote(FakeSuite()) + " " +
            ShellQuote(std::string("--gtest_filter=FakeSuite.") + c.test) + " 2>&1");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(LineCount(TestSupport::ReadText(dir.File("runs"))), c.runs) << r.out;
    }
}

// CTest kills a suite that runs past its time limit, the runner with it: what the suite printed
// until then is in CTest's report, and no file of the runner's is left behind.
TEST(RunSuite, ASuiteCutOffByItsTimeLimitShowsWhatItPrintedAndLeavesNoFile) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    const std::string temporary = dir.File("tmp");
    ASSERT_TRUE(std::filesystem::create_directory(temporary));
    ASSERT_TRUE(TestSupport::WriteText(
        dir.File("CTestTestfile.cmake"),
        "add_test(cut /bin/sh \"" + Runner() + "\" \"" + FakeSuite() +
            "\" --gtest_filter=FakeSuite.PrintsThenHangs)\n"
            "set_tests_properties(cut PROPERTIES TIMEOUT 5 ENVIRONMENT \"TMPDIR=" + temporary +
            "\")\n"));
    const TestSupport::ToolResult r = TestSupport::RunCommand(
        ShellQuote(KST_CTEST_COMMAND) + " --test-dir " + ShellQuote(dir.Path()) +
        " --output-on-failure 2>&1");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Timeout"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the suite got this far"), std::string::npos) << r.out;
    EXPECT_EQ(TestSupport::FolderNames(temporary), std::vector<std::string>{});
}

} // namespace
