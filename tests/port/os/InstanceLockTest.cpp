#include "port/os/InstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using port::os::InstanceLock;
using Result = InstanceLock::Result;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kst_lock_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

    // Runs ACQUIRE's answer in a child process that holds what it got until told to exit.
    struct Holder {
        pid_t pid = -1;
        int release = -1;
        Result result = Result::Unavailable;
    };
    static Holder HoldInChild(const std::string& name) {
        int toChild[2], toParent[2];
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(toParent), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(toChild[1]);
            close(toParent[0]);
            char r = static_cast<char>(InstanceLock::Acquire(name));
            (void)!write(toParent[1], &r, 1);
            char c;
            (void)!read(toChild[0], &c, 1);
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        char r = 0;
        EXPECT_EQ(read(toParent[0], &r, 1), 1);
        close(toParent[0]);
        return Holder{pid, toChild[1], static_cast<Result>(r)};
    }
    static void Release(Holder& h) {
        // A byte rather than end of file: later children inherit this pipe's write end.
        char c = 1;
        EXPECT_EQ(write(h.release, &c, 1), 1);
        close(h.release);
        int status = 0;
        waitpid(h.pid, &status, 0);
    }

    std::string dir_, old_;
    bool hadOld_ = false;
};

TEST_F(InstanceLockTest, LockFileLiesInTheRuntimeFolder) {
    EXPECT_EQ(InstanceLock::LockFilePath("kst_trial"), dir_ + "/kst_trial");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceLock::LockFilePath("kst_trial"), "/tmp/kst_trial");
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1); // not a usable runtime folder
    EXPECT_EQ(InstanceLock::LockFilePath("kst_trial"), "/tmp/kst_trial");
}

TEST_F(InstanceLockTest, SecondHolderIsRefusedWhileTheFirstLivesAndAdmittedAfter) {
    Holder first = HoldInChild("kst_trial");
    ASSERT_EQ(first.result, Result::Acquired);
    Holder second = HoldInChild("kst_trial");
    EXPECT_EQ(second.result, Result::AlreadyRunning);
    Release(second);
    EXPECT_TRUE(fs::exists(dir_ + "/kst_trial"));
    Release(first); // the process ends: the kernel lets go of the lock

    Holder third = HoldInChild("kst_trial");
    EXPECT_EQ(third.result, Result::Acquired);
    Release(third);
}

TEST_F(InstanceLockTest, OtherNamesDoNotCollide) {
    Holder a = HoldInChild("kst_trial");
    Holder b = HoldInChild("other_game");
    EXPECT_EQ(a.result, Result::Acquired);
    EXPECT_EQ(b.result, Result::Acquired);
    Release(a);
    Release(b);
}

// One lock per folder: every path to a folder names its lock, another folder has its own, and
// a folder that cannot be read falls back to the name alone.
TEST_F(InstanceLockTest, FolderLocksAreOnePerFolder) {
    fs::create_directories(dir_ + "/games/a");
    fs::create_directories(dir_ + "/games/b");
    fs::create_directory_symlink(dir_ + "/games/a", dir_ + "/link-to-a");
    const std::string a = InstanceLock::FolderLockName("kst_trial", dir_ + "/games/a");
    EXPECT_EQ(InstanceLock::FolderLockName("kst_trial", dir_ + "/games/../games/a/."), a);
    EXPECT_EQ(InstanceLock::FolderLockName("kst_trial", dir_ + "/link-to-a"), a);
    EXPECT_NE(InstanceLock::FolderLockName("kst_trial", dir_ + "/games/b"), a);
    EXPECT_EQ(a.rfind("kst_trial-", 0), 0u) << a;
    EXPECT_EQ(a.find('/'), std::string::npos) << a;
    EXPECT_EQ(InstanceLock::FolderLockName("kst_trial", dir_ + "/missing"), "kst_trial");
    EXPECT_EQ(InstanceLock::FolderLockName("kst_trial", ""), "kst_trial");

    Holder first = HoldInChild(a);
    Holder other = HoldInChild(InstanceLock::FolderLockName("kst_trial", dir_ + "/games/b"));
    Holder sameByLink = HoldInChild(InstanceLock::FolderLockName("kst_trial", dir_ + "/link-to-a"));
    EXPECT_EQ(first.result, Result::Acquired);
    EXPECT_EQ(other.result, Result::Acquired);
    EXPECT_EQ(sameByLink.result, Result::AlreadyRunning);
    Release(sameByLink);
    Release(other);
    Release(first);
}

TEST_F(InstanceLockTest, PlantedSymbolicLinkIsNotFollowed) {
    const std::string target = dir_ + "/victim";
    fs::create_symlink(target, dir_ + "/kst_trial");
    Holder h = HoldInChild("kst_trial");
    EXPECT_EQ(h.result, Result::Unavailable);
    Release(h);
    EXPECT_FALSE(fs::exists(target));
}

} // namespace
