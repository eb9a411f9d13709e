// The built kst started where the machine keeps it from starting or going on: no video, a display
// that cannot be reached, too few threads, launches that differ in their runtime folder, and
// standard outputs closed by the launcher. Each either plays, or ends with a non-zero exit code
// and one line saying what could not be made and why; none dies of a signal or plays unguarded.

#include "tests/app/KstGameTest.h"
#include "tests/app/KstProcess.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace StartRefusalTestFile {

namespace fs = std::filesystem;
using AppTest::KstProcess;
using TestSupport::TempDir;

// A game that ends itself at once: a start that gets as far as its boot script ends with 0.
const char kEndingScript[] = "ExitGame();\n";

class StartRefusal : public AppTest::KstGameTest {
protected:
    std::unique_ptr<KstProcess> Start(const std::string& errName,
                                      const std::vector<std::string>& environment = {},
                                      const AppTest::StandardOutputs& outputs = {},
                                      const std::vector<std::string>& launcher = {}) {
        return std::make_unique<KstProcess>(game_.File("kst"), runtime_.Path() + "/run",
                                            runtime_.File(errName), environment, outputs, launcher);
    }
    std::string Err(const std::string& errName) {
        return TestSupport::ReadText(runtime_.File(errName));
    }
};

// One line, "kst: ..." holding every piece of `has`.
void ExpectOneLineSaying(const std::string& err, const std::vector<std::string>& has) {
    EXPECT_EQ(err.rfind("kst: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    for (const std::string& piece : has)
        EXPECT_NE(err.find(piece), std::string::npos) << "\"" << piece << "\" missing: " << err;
}

// --- Video that cannot start -------------------------------------------------------------------

struct VideoCase {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> said; // pieces of the line
};
void PrintTo(const VideoCase& c, std::ostream* out) {
    *out << c.name;
}

const VideoCase kVideoCases[] = {
    {"UnknownDriver", {"SDL_VIDEODRIVER=bogus"}, {"window", "bogus"}},
    {"X11WithoutDisplay", {"SDL_VIDEODRIVER=x11"}, {"window", "x11", "DISPLAY names no display"}},
    {"WaylandWithoutCompositor",
     {"SDL_VIDEODRIVER=wayland", "WAYLAND_DISPLAY=kst-no-compositor"},
     {"window", "wayland", "\"kst-no-compositor\""}},
    {"AskedDisplayUnreachable",
     {"SDL_VIDEODRIVER=x11", "DISPLAY=:59"},
     {"window", "x11", "\":59\""}},
    // No driver asked: the video library would fall back to its offscreen driver and the game
    // would play unseen.
    {"DisplayUnreachable", {"SDL_VIDEODRIVER", "DISPLAY=:59"}, {"window", "\":59\""}},
    {"DisplayRefused", {"SDL_VIDEODRIVER", "DISPLAY=127.0.0.1:59"}, {"window", "127.0.0.1:59"}},
    {"NoDisplayNamed", {"SDL_VIDEODRIVER"}, {"window", "DISPLAY"}},
    // Asked for, but a driver that makes no window the game can draw in.
    {"DummyDriver", {"SDL_VIDEODRIVER=dummy"}, {"window", "dummy"}},
};

class VideoRefusal : public StartRefusal, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoRefusal, EndsNonZeroWithOneLineSayingWhy) {
    WritePackage(kEndingScript);
    auto kst = Start("err", GetParam().environment);
    EXPECT_EQ(kst->Wait(), 1) << Err("err");
    ExpectOneLineSaying(Err("err"), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoRefusal, ::testing::ValuesIn(kVideoCases),
                         [](const ::testing::TestParamInfo<VideoCase>& info) {
                             return std::string(info.param.name);
                         });

// Headless play asked for by name plays, whatever display is named beside it.
TEST_F(StartRefusal, HeadlessPlayAskedForPlays) {
    WritePackage(kEndingScript);
    auto kst = Start("err", {"SDL_VIDEODRIVER=offscreen", "DISPLAY=:59"});
    EXPECT_EQ(kst->Wait(), 0) << Err("err");
    EXPECT_EQ(Err("err"), "");
}

// --- Threads that cannot be started ------------------------------------------------------------

// A user of its own for this test program, so that the thread limit counts kst's threads alone:
// root's processes are never held to it.
uid_t UserOfItsOwn() {
    return static_cast<uid_t>(61000 + getpid() % 4000);
}

void GiveTree(const std::string& folder, uid_t user) {
    ASSERT_EQ(chown(folder.c_str(), user, user), 0) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
}

// The command that runs the rest of its line as `user`.
std::vector<std::string> AsUser(uid_t user) {
    return TestSupport::AsUser(user, user);
}

// The leak check stops the process's threads with a thread of its own, which a limit refuses as
// well; runs under a limit are about starting threads, not memory.
std::string WithoutLeakCheck() {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
           (sanitizer && *sanitizer ? ":" : "") + "detect_leaks=0";
}

// However few threads kst may start, it ends by itself, with the game's own end or with one line
// naming the thread it could not start; it never aborts.
TEST_F(StartRefusal, ThreadLimitEndsWithALineNeverAnAbort) {
    if (geteuid() != 0)
        GTEST_SKIP() << "starting kst as a user of its own, whose threads alone the limit counts, "
                        "needs root";
    WritePackage(kEndingScript);
    const uid_t user = UserOfItsOwn();
    GiveTree(game_.Path(), user);
    GiveTree(runtime_.Path(), user);
    // The start needs a thread for the end, the engine's threads and the game thread, one by one
    // as the limit rises; the effect worker and the sound thread it can do without.
    int played = 0, refused = 0;
    for (int limit = 1; limit <= 10; ++limit) {
        SCOPED_TRACE("threads " + std::to_string(limit));
        const std::string errName = "err" + std::to_string(limit);
        std::vector<std::string> launcher = {"/usr/bin/prlimit", "--nproc=" + std::to_string(limit),
                                             "--"};
        for (std::string& part : AsUser(user))
            launcher.push_back(std::move(part));
        auto kst = Start(errName, {WithoutLeakCheck()}, {}, launcher);
        const int code = kst->Wait();
        const std::string err = Err(errName);
        ASSERT_NE(code, -1) << "ended by a signal: " << err;
        // Each thread that could not be started is said once, in a line of its own; the last
        // line names the one the game could not do without.
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < err.size();) {
            const std::size_t end = err.find('\n', at);
            lines.push_back(err.substr(at, end - at));
            at = end == std::string::npos ? err.size() : end + 1;
        }
        for (const std::string& line : lines)
            EXPECT_NE(line.find("could not be started (Resource temporarily unavailable)"),
                      std::string::npos)
                << err;
        if (code == 0) {
            ++played;
            continue;
        }
        ++refused;
        EXPECT_EQ(code, 1) << err;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("kst: the ", 0), 0u) << err;
        EXPECT_EQ(lines.back().find("goes on"), std::string::npos) << err;
    }
    // The smallest limits keep the start from every thread; the largest hold enough to play.
    EXPECT_GT(refused, 0);
    EXPECT_GT(played, 0);
}

// --- Threads that a playing game cannot get ---------------------------------------------------

// Something a script starts that needs a thread of its own, asked for once the game plays and the
// machine allows `spare` threads beyond those the game holds then.
struct LateThreadCase {
    const char* name;
    const char* start;  // the body of a script function, whose answer is written
    const char* answer; // that answer, as Try_ writes it
    int spare;
    const char* said; // what the line names as not started
};
void PrintTo(const LateThreadCase& c, std::ostream* out) {
    *out << c.name;
}

const LateThreadCase kLateThreadCases[] = {
    {"DirectoryWatcher",
     "::watcher <- tarn.DirectoryWatchDog(); ::watcher.Init(\"watched\"); return \"idle\";", "idle",
     0, "the watcher of watched"},
    {"NetworkServer", "return tarn.NetworkServer().Init(0, 4);", "false", 0,
     "the network's threads"},
    // The socket's thread and the keep-alive thread start, the connect thread does not.
    {"NetworkServerPartly", "return tarn.NetworkServer().Init(0, 4);", "false", 2,
     "the network's threads"},
    // The opener itself takes the one thread left; the wait for it cannot start.
    {"OpenWithTheDesktop", "return libmise.Execute(\"target.txt\");", "null", 1,
     "the thread that waits for xdg-open"},
};

class LateThreadRefusal : public StartRefusal,
                          public ::testing::WithParamInterface<LateThreadCase> {};

// The game plays on: the script gets the documented failure, the line says what could not be
// started and why, and the game ends by its own request with exit code 0.
TEST_P(LateThreadRefusal, ScriptSeesTheFailureAndTheGameGoesOn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "starting kst as a user of its own, whose threads alone the limit counts, "
                        "needs root";
    const LateThreadCase& c = GetParam();
    WritePackage(AppTest::AnswersPrelude() +
                 "::frames_ <- 0;\n"
                 "tarn.SetGlobalUpdateFunction(function() {\n"
                 "  if (++::frames_ == 3) {\n"
                 "    local r = file(\"ready.txt\", \"wb\"); r.writen('r', 'b'); r.close();\n"
                 "  }\n"
                 "  if (::frames_ < 3) return;\n"
                 "  try { file(\"go.txt\", \"rb\").close(); } catch (e) { return; }\n"
                 "  tarn.SetGlobalUpdateFunction(null);\n"
                 "  Try_(function() { " +
                 std::string(c.start) +
                 " });\n"
                 "  ExitGame();\n"
                 "});\n");
    ASSERT_TRUE(fs::create_directory(game_.File("watched")));
    // The desktop's opener, standing in for the real one: it ends at once.
    ASSERT_TRUE(TestSupport::WriteText(game_.File("xdg-open"), "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(game_.File("xdg-open").c_str(), 0755), 0);
    const uid_t user = UserOfItsOwn();
    GiveTree(game_.Path(), user);
    GiveTree(runtime_.Path(), user);
    auto kst = Start("err", {WithoutLeakCheck(), "PATH=" + game_.Path() + ":/usr/bin:/bin"}, {},
                     AsUser(user));
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("ready.txt")); })) << Err("err");
    // The user has no other process: the game's threads are all the limit counts.
    const auto held =
        std::distance(fs::directory_iterator("/proc/" + std::to_string(kst->Pid()) + "/task"), {});
    // Set as the user itself: lowering a limit of one's own process needs no privilege.
    const std::string limit = std::to_string(held + c.spare);
    std::string setLimit;
    for (const std::string& part : AsUser(user))
        setLimit += part + " ";
    setLimit +=
        "/usr/bin/prlimit --pid " + std::to_string(kst->Pid()) + " --nproc=" + limit + ":" + limit;
    ASSERT_EQ(std::system(setLimit.c_str()), 0) << setLimit;
    ASSERT_TRUE(TestSupport::WriteText(game_.File("go.txt"), "go"));
    EXPECT_EQ(kst->Wait(), 0) << Err("err");
    EXPECT_EQ(TestSupport::ReadText(game_.File("results.txt")), std::string(c.answer) + "\n")
        << Err("err");
    ExpectOneLineSaying(Err("err"), {std::string("kst: ") + c.said +
                                     " could not be started (Resource temporarily unavailable)"});
}

INSTANTIATE_TEST_SUITE_P(Cases, LateThreadRefusal, ::testing::ValuesIn(kLateThreadCases),
                         [](const ::testing::TestParamInfo<LateThreadCase>& info) {
                             return std::string(info.param.name);
                         });

// --- One copy per game folder ------------------------------------------------------------------

const char kSecondCopy[] = "Error: ゲームが既に起動しています。\n";

// The lock file's old place in a runtime folder: "kst_trial-DEV-INO" of the game folder.
std::string OldLockName(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return "kst_trial";
    char id[48];
    std::snprintf(id, sizeof id, "-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return std::string("kst_trial") + id;
}

struct LockCase {
    const char* name;
    const char* first;  // XDG_RUNTIME_DIR of the first launch: "run" (the test's), "" (unset),
    const char* second; // or a folder given as it stands; the same for the second launch
    bool plantLink;     // a link planted where the lock file went in the test's runtime folder
};
void PrintTo(const LockCase& c, std::ostream* out) {
    *out << c.name;
}

const LockCase kLockCases[] = {
    {"FirstWithRuntimeFolderSecondWithout", "run", "", false},
    {"FirstWithoutRuntimeFolderSecondWith", "", "run", false},
    {"BothWithAnUnwritableRuntimeFolder", "/proc", "/proc", false},
    {"SecondWithAnUnwritableRuntimeFolder", "run", "/proc", false},
    {"LinkPlantedWhereTheLockFileWent", "run", "run", true},
};

class SecondCopy : public StartRefusal, public ::testing::WithParamInterface<LockCase> {
protected:
    std::string Environment(const char* runtime) {
        if (std::string(runtime).empty()) return "XDG_RUNTIME_DIR";
        if (std::string(runtime) == "run") return "XDG_RUNTIME_DIR=" + runtime_.Path() + "/run";
        return std::string("XDG_RUNTIME_DIR=") + runtime;
    }
};

TEST_P(SecondCopy, IsRefusedWhateverTheRuntimeFolder) {
    const LockCase& c = GetParam();
    WritePackage("");
    const std::string target = runtime_.File("planted-target");
    if (c.plantLink) {
        const std::string link = runtime_.Path() + "/run/" + OldLockName(game_.Path());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    auto first = Start("first", {Environment(c.first)});
    ASSERT_TRUE(first->WaitUntilItHandlesTermination()) << Err("first");
    auto second = Start("second", {Environment(c.second)});
    EXPECT_EQ(second->Wait(), 0) << Err("second");
    EXPECT_EQ(Err("second"), kSecondCopy);
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(first->Signal(SIGTERM));
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_EQ(Err("first"), "");
    EXPECT_FALSE(fs::exists(target));
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondCopy, ::testing::ValuesIn(kLockCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Standard descriptors closed at start ------------------------------------------------------

struct ClosedCase {
    const char* name;
    AppTest::StandardOutputs outputs;
};
void PrintTo(const ClosedCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr int kClosed = AppTest::StandardOutputs::kClosed;

const ClosedCase kClosedCases[] = {
    {"Stdout", {.out = kClosed}},
    {"Stderr", {.err = kClosed}},
    {"StdoutAndStderr", {.out = kClosed, .err = kClosed}},
    {"AllThree", {.out = kClosed, .err = kClosed, .in = kClosed}},
};

class ClosedOutputs : public StartRefusal, public ::testing::WithParamInterface<ClosedCase> {};

// Where descriptor `fd` of process `pid` leads; empty when it is closed.
std::string DescriptorTarget(pid_t pid, int fd) {
    std::error_code ec;
    const fs::path target =
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : target.string();
}

// The descriptors a launcher closed lead to /dev/null while the game plays, so what the game
// prints goes nowhere: not into a file the game opened in the meantime (its lock, a save), nor
// into any other file. The game itself plays as it does with its outputs open.
TEST_P(ClosedOutputs, LeadToNothingAndPrintedTextLandsInNoFile) {
    const AppTest::StandardOutputs& outputs = GetParam().outputs;
    WritePackage("local f = file(\"out.txt\", \"wb\");\n"
                 "f.writen('x', 'b');\n"
                 "f.flush();\n"
                 "print(\"printed-marker\\n\");\n"
                 "tarn.SetGlobalUpdateFunction(function() {\n"
                 "  local g = file(\"playing.txt\", \"wb\"); g.writen('p', 'b'); g.close();\n"
                 "  tarn.SetGlobalUpdateFunction(null);\n"
                 "});\n"
                 "throw \"raised-marker\";\n");
    auto kst = Start("err", {}, outputs);
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("playing.txt")); }))
        << Err("err");
    const int closed[] = {outputs.in, outputs.out, outputs.err};
    for (int fd = 0; fd < 3; ++fd) {
        if (closed[fd] == kClosed) {
            EXPECT_EQ(DescriptorTarget(kst->Pid(), fd), "/dev/null") << "descriptor " << fd;
        }
    }
    EXPECT_TRUE(kst->Signal(SIGTERM));
    EXPECT_EQ(kst->Wait(), 0) << Err("err");
    EXPECT_EQ(TestSupport::ReadText(game_.File("out.txt")), "x");
    for (const std::string& folder : {game_.Path(), runtime_.Path()}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename();
            // The program, the package holding the script, and stderr's own file.
            if (!entry.is_regular_file() || name == "kst" || name == "kst.pak" ||
                (name == "err" && outputs.err != kClosed))
                continue;
            const std::string text = TestSupport::ReadText(entry.path());
            EXPECT_EQ(text.find("printed-marker"), std::string::npos) << entry.path();
            EXPECT_EQ(text.find("raised-marker"), std::string::npos) << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedOutputs, ::testing::ValuesIn(kClosedCases),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace StartRefusalTestFile
