// The demo package from start to end: the built kst as a child process that ends itself after
// the updates demo.ini asks for, or runs until the desktop asks it to end.

#include "tests/app/DemoFiles.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::TempDir;

// kst in its own folder, headless, with stderr in a file; exit code or -1 (signal, timeout).
int RunKst(const std::string& exe, const std::string& runtimeDir, const std::string& errFile,
           std::chrono::seconds limit, bool terminateAfterStart = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            var.rfind("XDG_RUNTIME_DIR=", 0) == 0 || var.rfind("SDL_", 0) == 0)
            continue;
        env.push_back(var);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("SDL_AUDIODRIVER=dummy");
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    auto start = std::chrono::steady_clock::now();
    bool terminated = false;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (terminateAfterStart && !terminated && elapsed > 3s) {
            kill(pid, SIGTERM);
            terminated = true;
        }
        if (elapsed > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

class DemoProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("KST_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        fs::copy_file(std::string(bin) + "/bin/kst", game_.File("kst"));
        fs::create_directory(runtime_.Path() + "/run");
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
