#include "port/os/InstanceLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

    // Runs Acquire's answer in a child process that holds what it got until told to exit.
    struct Holder {
        pid_t pid = -1;
        int release = -1;
        Result result = Result::Unavailable;
    };
    static Holder HoldInChild(const std::string& folder) {
        int toChild[2], toParent[2];
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(toParent), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(toChild[1]);
            close(toParent[0]);
            char r = static_cast<char>(InstanceLock::Acquire(folder));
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

TEST_F(InstanceLockTest, SecondHolderIsRefusedWhileTheFirstLivesAndAdmittedAfter) {
    const std::string game = dir_ + "/game";
    fs::create_directories(game);
    Holder first = HoldInChild(game);
    ASSERT_EQ(first.result, Result::Acquired);
    Holder second = HoldInChild(game);
    EXPECT_EQ(second.result, Result::AlreadyRunning);
    Release(second);
    Release(first); // the process ends: the kernel lets go of the lock

    Holder third = HoldInChild(game);
    EXPECT_EQ(third.result, Result::Acquired);
    Release(third);
}

// One lock per folder: every path to a folder reaches its lock, another folder has its own.
TEST_F(InstanceLockTest, FolderLocksAreOnePerFolder) {
    fs::create_directories(dir_ + "/games/a");
    fs::create_directories(dir_ + "/games/b");
    fs::create_directory_symlink(dir_ + "/games/a", dir_ + "/link-to-a");
    Holder first = HoldInChild(dir_ + "/games/a");
    Holder other = HoldInChild(dir_ + "/games/b");
    Holder sameByLink = HoldInChild(dir_ + "/link-to-a");
    Holder sameByDots = HoldInChild(dir_ + "/games/../games/a/.");
    EXPECT_EQ(first.result, Result::Acquired);
    EXPECT_EQ(other.result, Result::Acquired);
    EXPECT_EQ(sameByLink.result, Result::AlreadyRunning);
    EXPECT_EQ(sameByDots.result, Result::AlreadyRunning);
    for (Holder* h : {&sameByDots, &sameByLink, &other, &first})
        Release(*h);
}

// Launches that differ in their environment meet at the same lock, and the lock makes no file
// anywhere: none in the runtime folder, none in the game folder.
TEST_F(InstanceLockTest, TheRuntimeFolderPlaysNoPart) {
    const std::string game = dir_ + "/game";
    fs::create_directories(game);
    Holder first = HoldInChild(game);
    unsetenv("XDG_RUNTIME_DIR");
    Holder without = HoldInChild(game);
    setenv("XDG_RUNTIME_DIR", "/proc", 1); // a folder nobody can write
    Holder unwritable = HoldInChild(game);
    EXPECT_EQ(first.result, Result::Acquired);
    EXPECT_EQ(without.result, Result::AlreadyRunning);
    EXPECT_EQ(unwritable.result, Result::AlreadyRunning);
    for (Holder* h : {&unwritable, &without, &first})
        Release(*h);
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        names.push_back(entry.path().string());
    EXPECT_EQ(names, std::vector<std::string>{game});
}

// Where no lock can be taken, nothing is held and the system says why.
TEST_F(InstanceLockTest, AFolderThatCannotBeLockedSaysWhy) {
    std::ofstream(dir_ + "/file") << "not a folder";
    const struct {
        std::string folder, why;
    } cases[] = {
        {dir_ + "/missing", std::strerror(ENOENT)},
        {dir_ + "/file", std::strerror(ENOTDIR)},
        {"", "the folder is not known"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string why;
        EXPECT_EQ(InstanceLock::Acquire(c.folder, &why), Result::Unavailable);
        EXPECT_EQ(why, c.why);
    }
}

} // namespace
