// Suites registered as the test programs' suites are (cmake/TestSuites.cmake) and run by CTest,
// on a program that acts out how a suite can end (fakesuite/FakeSuite.cpp).
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using TestSupport::ShellQuote;

int LineCount(const std::string& text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// A folder that CTest reads: the fake program's suites, registered with a time limit of five
// seconds, run with TMPDIR in a folder of their own.
class FakeSuites {
public:
    FakeSuites() {
        std::filesystem::create_directory(Temporary());
        const std::string environment =
            "KST_FAKE_SUITE_RUNS=" + RunsFile() + ";TMPDIR=" + Temporary();
        TestSupport::WriteText(
            dir_.File("CTestTestfile.cmake"),
            "include(\"" + TestSupport::SourceTree() + "/cmake/TestSuites.cmake\")\n" +
                "kst_register_test_suites(\"" + TestSupport::BuildTree() + "/bin/fake_suite\" \"" +
                dir_.Path() + "\" \"" + dir_.File("suites.cmake") + "\" 5 \"" + environment +
                "\" \"\")\n" + "include(\"" + dir_.File("suites.cmake") + "\")\n");
    }
    // CTest's report of the one suite.
    TestSupport::ToolResult Run(const std::string& suite) const {
        return TestSupport::RunCommand(ShellQuote(KST_CTEST_COMMAND) + " --test-dir " +
                                       ShellQuote(dir_.Path()) + " --output-on-failure -R " +
                                       ShellQuote("^" + suite + "\\.") + " 2>&1");
    }
    // How many times the fake program ran.
    int RunCount() const { return LineCount(TestSupport::ReadText(RunsFile())); }
    std::vector<std::string> TemporaryFiles() const {
        return TestSupport::FolderNames(Temporary());
    }

private:
    std::string RunsFile() const { return dir_.File("runs"); }
    std::string Temporary() const { return dir_.File("tmp"); }

    TestSupport::TempDir dir_;
};

// A suite that fails, or whose run ends in the leak checker's own crash, fails, and runs once:
// no second run hides it, whatever lines its output holds.
TEST(TestSuites, ASuiteThatFailsOrCrashesAtExitFailsOnTheFirstRun) {
    KST_SKIP_WITHOUT_TREES();
    for (const char* suite : {"TracerLinesOfAChild", "TracerCrashAtExit"}) {
        SCOPED_TRACE(suite);
        FakeSuites suites;
        const TestSupport::ToolResult r = suites.Run(suite);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("1 tests failed out of 1"), std::string::npos) << r.out;
        EXPECT_EQ(suites.RunCount(), 1) << r.out;
    }
}

// CTest stops a suite that runs past its time limit: what the suite printed until then is in
// its report, and nothing is left in the temporary folder.
TEST(TestSuites, ASuiteCutOffByItsTimeLimitShowsWhatItPrintedAndLeavesNoFile) {
    KST_SKIP_WITHOUT_TREES();
    FakeSuites suites;
    const TestSupport::ToolResult r = suites.Run("Hang");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Timeout"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the suite got this far"), std::string::npos) << r.out;
    EXPECT_EQ(suites.TemporaryFiles(), std::vector<std::string>{});
}

} // namespace
