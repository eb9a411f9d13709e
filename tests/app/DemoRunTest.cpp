// The demo package from start to end: the built kst as a child process that ends itself after
// the updates demo.ini asks for, or runs until the desktop asks it to end.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;
using TestSupport::TempDir;

// kst in its own folder, headless, with stderr in a file; exit code or -1 (signal, timeout).
// Asked to end after three seconds when `terminate` is set.
int RunKst(const std::string& exe, const std::string& runtimeDir, const std::string& errFile,
           std::chrono::seconds limit, bool terminate = false) {
    AppTest::KstProcess kst(exe, runtimeDir, errFile);
    if (kst.Pid() <= 0) return -1;
    if (!terminate) return kst.Wait(limit);
    if (kst.Wait(3s) != -1 || !kst.Running()) return -1; // it must still run by then
    // A slow start may not have reached its signal handling yet; the request waits for it.
    if (!kst.WaitUntilItHandlesTermination()) return -1;
    if (!kst.Signal(SIGTERM)) return -1;
    return kst.Wait(limit);
}

class DemoProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        KST_SKIP_WITHOUT_TREES();
        ASSERT_TRUE(AppTest::PrepareKst(game_.Path(), runtime_.Path()));
        AppTest::PackDemo(game_.Path());
    }

    int Run(std::chrono::seconds limit, bool terminate = false) {
        return RunKst(game_.File("kst"), runtime_.Path() + "/run", runtime_.File("err"), limit,
                      terminate);
    }
    std::string Err() { return AppTest::ReadText(runtime_.File("err")); }

    TempDir game_;
    TempDir runtime_;
};

TEST_F(DemoProcessTest, EndsItselfAfterTheUpdatesInDemoIni) {
    AppTest::WriteDemoIni(game_.Path(), 40);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(120s), 0) << Err();
    // Forty paced updates take at least 16 ms each.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40 * 16ms);
    EXPECT_EQ(Err(), "");
}

TEST_F(DemoProcessTest, WithoutDemoIniItRunsUntilClosed) {
    // Still running after three seconds; the desktop's request to end closes it cleanly.
    EXPECT_EQ(Run(120s, true), 0) << Err();
    EXPECT_EQ(Err(), "");
}

} // namespace
