// The built kst as a child process in a folder of its own: single instance, packages, and a
// window that opens and closes.

#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/PackageKeyPair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using AppTest::KstProcess;
using TestSupport::TempDir;

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        KST_SKIP_WITHOUT_TREES();
        ASSERT_TRUE(AppTest::PrepareKst(game_.Path(), runtime_.Path()));
        ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game_.File("kst.pub")));
    }

    void WritePackage(const std::string& name) {
        std::string error;
        ASSERT_TRUE(AppTest::WriteBootPackage(game_.File(name), "print(\"hello\");\n", {}, &error))
            << error;
    }

    std::unique_ptr<KstProcess> Start(const std::string& errName) {
        return std::make_unique<KstProcess>(game_.File("kst"), runtime_.Path() + "/run",
                                            runtime_.File(errName));
    }
    std::string Err(const std::string& errName) {
        return TestSupport::ReadText(runtime_.File(errName));
    }

    // Whether some process holds the single-instance lock of the game folder.
    bool LockHeld() {
        int fd = open(game_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return held;
    }

    TempDir game_;    // the game folder: kst, kst.pub and the packages
    TempDir runtime_; // the user's runtime folder and the captured output
};

// A start that cannot go on ends with 1: a launcher or a script's && sees that the game never ran.
TEST_F(EntryTest, WithoutTheMainPackageItEndsAtOnceSayingWhy) {
    WritePackage("kstb.pak");
    auto kst = Start("err");
    EXPECT_EQ(kst->Wait(), 1);
    EXPECT_EQ(Err("err"), "kst: kst.pak: cannot be opened\n");
}

TEST_F(EntryTest, DamagedMainPackageEndsItSayingWhy) {
    std::ofstream(game_.File("kst.pak"), std::ios::binary) << "VLPK not really a package";
    auto kst = Start("err");
    EXPECT_EQ(kst->Wait(), 1);
    EXPECT_EQ(Err("err"), "kst: kst.pak: its index is damaged\n");
}

TEST_F(EntryTest, WithoutTheSecondPackageTheWindowOpensAndClosesOnRequest) {
    WritePackage("kst.pak");
    auto kst = Start("err");
    ASSERT_TRUE(kst->WaitUntilItHandlesTermination()) << Err("err");
    std::this_thread::sleep_for(200ms); // a few passes of the loop
    EXPECT_TRUE(kst->Running());
    EXPECT_TRUE(LockHeld());
    // The desktop's request to end: a quit event, the window closes, the loop ends.
    EXPECT_TRUE(kst->Signal(SIGTERM));
    EXPECT_EQ(kst->Wait(), 0);
    EXPECT_EQ(Err("err"), "");
    EXPECT_FALSE(LockHeld());
}

TEST_F(EntryTest, SecondInstanceShowsTheMessageAndLeavesTheFirstRunning) {
    WritePackage("kst.pak");
    WritePackage("kstb.pak");
    auto first = Start("first");
    ASSERT_TRUE(first->WaitUntilItHandlesTermination()) << Err("first");

    auto second = Start("second");
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_EQ(Err("second"), "Error: ゲームが既に起動しています。\n");
    EXPECT_TRUE(first->Running());

    EXPECT_TRUE(first->Signal(SIGTERM));
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_EQ(Err("first"), "");

    // Once the first has gone, a new copy runs normally.
    auto third = Start("third");
    ASSERT_TRUE(third->WaitUntilItHandlesTermination()) << Err("third");
    EXPECT_TRUE(third->Signal(SIGTERM));
    EXPECT_EQ(third->Wait(), 0);
    EXPECT_EQ(Err("third"), "");
}

// The host and the joining side of a network match on one machine: one user, one runtime
// folder, two game folders. Both run; the lock keeps one copy per game folder.
TEST_F(EntryTest, CopiesInTwoGameFoldersRunSideBySide) {
    WritePackage("kst.pak");
    TempDir other, unused;
    ASSERT_TRUE(AppTest::PrepareKst(other.Path(), unused.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(other.File("kst.pub")));
    std::filesystem::copy_file(game_.File("kst.pak"), other.File("kst.pak"));

    auto first = Start("first");
    ASSERT_TRUE(first->WaitUntilItHandlesTermination()) << Err("first");
    auto second = std::make_unique<KstProcess>(other.File("kst"), runtime_.Path() + "/run",
                                               runtime_.File("second"));
    ASSERT_TRUE(second->WaitUntilItHandlesTermination()) << Err("second");
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(second->Running());
    // Still one copy per folder.
    auto third = std::make_unique<KstProcess>(other.File("kst"), runtime_.Path() + "/run",
                                              runtime_.File("third"));
    EXPECT_EQ(third->Wait(), 0);
    EXPECT_EQ(Err("third"), "Error: ゲームが既に起動しています。\n");

    for (auto* kst : {first.get(), second.get()}) {
        EXPECT_TRUE(kst->Signal(SIGTERM));
        EXPECT_EQ(kst->Wait(), 0);
    }
    EXPECT_EQ(Err("first"), "");
    EXPECT_EQ(Err("second"), "");
}

} // namespace
