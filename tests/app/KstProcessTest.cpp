// The test helper that runs the built kst as a child: a child it kills on the way out is reaped
// even while signals land in the wait (a fuzzer's timer, a test's), not left behind.

#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/SignalRain.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

TEST(KstProcessHelper, AChildKilledOnTheWayOutIsReapedWhileSignalsLand) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir game, runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    // A game that runs until it is ended.
    const std::string script = "tarn.SetGlobalUpdateFunction(function() {});\n";
    ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), script));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        pid_t pid = -1;
        std::optional<TestSupport::SignalRain> rain;
        {
            AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
            ASSERT_TRUE(kst.WaitUntilItHandlesTermination());
            pid = kst.Pid();
            rain.emplace();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } // the helper kills the child here, and waits for it in the rain
        rain.reset();
        errno = 0;
        const pid_t left = waitpid(pid, nullptr, WNOHANG);
        const int error = errno;
        if (left == 0) waitpid(pid, nullptr, 0);
        EXPECT_EQ(left, -1) << "the child was not reaped";
        EXPECT_EQ(error, ECHILD);
    }
}

} // namespace
