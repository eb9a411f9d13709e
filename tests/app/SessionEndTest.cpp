// The built kst ended by the user's session rather than by the game: the terminal it runs in in
// the foreground of a shell is closed (two hangups arrive, the shell's and the kernel's); it runs
// as a background job on a terminal that stops such jobs' output and is asked to end; the X
// display it shows its window on goes away (the server ends, another client destroys the
// window). Each time the game ends in order, within the grace time, its clearing hook's save
// made. And Alt+Enter takes full screen on a screen that offers no mode of the picture's size.

#include "tests/app/KstGameTest.h"
#include "tests/app/KstProcess.h"
#include "tests/support/Cpus.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TerminalShell.h"
#include "tests/support/TreeFolders.h"
#include "tests/support/WaylandServer.h"
#include "tests/support/XServer.h"
#include "tools/lib/PackageKeyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using AppTest::KstProcess;
using TestSupport::TempDir;

// Generous, as for every end of the built kst in a sanitizer build on a loaded machine: only a
// program still alive this long after the request fails.
constexpr auto kSessionEndLimit = 60s;
// Reaching the first updates has taken over ten seconds.
constexpr auto kStartLimit = 90s;

// A game that saves a table every update and another as its documents are let go of, and says
// when it has run a few updates.
const char kSavingGame[] =
    "::n <- 0;\n"
    "libmise.clear <- function() { tarn.SaveTable(\"cleared.tbl\", {n = ::n}); };\n"
    "tarn.SetGlobalUpdateFunction(function() {\n"
    "  ::n++;\n"
    "  tarn.SaveTable(\"frame.tbl\", {n = ::n});\n"
    "  if (::n == 10) file(\"mark\", \"w\").close();\n"
    "});\n";

// A game that prints nothing and whose update never returns.
const char kSpinningGame[] = "tarn.SetGlobalUpdateFunction(function() { file(\"mark\", "
                             "\"w\").close(); while (true) {} });\n";

// A running process of `exe`, or -1.
pid_t RunningProcessOf(const std::string& exe) {
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink("/proc/" + name + "/exe", ec) == fs::path(exe)) {
            found = pid_t(std::stol(name));
            break;
        }
    }
    closedir(proc);
    return found;
}

// The process's state letter (R, S, T for stopped, Z once ended), or 0 once it is gone.
char StateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Whether the file stays as it is (its time of change) for half a second: the game that
// rewrites it every update has stopped updating.
bool StaysTheSame(const std::string& file) {
    std::error_code ec;
    const auto before = fs::last_write_time(file, ec);
    std::this_thread::sleep_for(500ms);
    return !ec && fs::last_write_time(file, ec) == before && !ec;
}

struct End {
    bool ended = false;
    bool stopped = false; // stopped by job control instead
    int code = -1;        // when it was ours to reap
};

// Waits until `pid` ends or is stopped. A child of ours, or an orphan handed to us as its
// reaper, is reaped and its exit code read; another's is seen ending in /proc.
End WaitForEnd(pid_t pid, std::chrono::seconds limit) {
    End end;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            end.ended = true;
            end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return end;
        }
        const char state = StateOf(pid);
        if (state == 0 || state == 'Z' || state == 'X') {
            end.ended = true;
            if (waitpid(pid, &status, WNOHANG) == pid && WIFEXITED(status))
                end.code = WEXITSTATUS(status);
            return end;
        }
        if (state == 'T') {
            // Stopped for good only once it stays so: a stop on its way to the end is brief.
            std::this_thread::sleep_for(1s);
            if (StateOf(pid) == 'T') {
                end.stopped = true;
                return end;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return end;
}

class SessionEndTest : public AppTest::KstGameTest {
protected:
    void TearDown() override {
        // A game the test could not end is not left behind.
        const pid_t left = RunningProcessOf(game_.File("kst"));
        if (left > 0) {
            kill(left, SIGKILL);
            waitpid(left, nullptr, 0);
        }
    }

    void ForgetLastRun() {
        for (const char* name : {"mark", "cleared.tbl", "frame.tbl", "err", "fullscreen"})
            fs::remove(game_.File(name));
    }
    bool WaitForFile(const std::string& name, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(game_.File(name))) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::string Err() const { return TestSupport::ReadText(game_.File("err")); }
    // Temporaries a save left behind, by name.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(game_.Path()))
            if (entry.path().filename().string().find(".tmp.") != std::string::npos)
                left.push_back(entry.path().filename().string());
        return left;
    }
    // The game's saves, as its clearing hook leaves them.
    void ExpectEveryDocumentSaved() {
        EXPECT_TRUE(fs::exists(game_.File("cleared.tbl"))) << "the clearing hook's save; " << Err();
        EXPECT_TRUE(fs::exists(game_.File("frame.tbl")));
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
    std::vector<std::string> ShellEnvironment() const {
        return AppTest::KstEnvironment(runtime_.Path() + "/run");
    }
};

// The game in the foreground of an interactive shell, and the terminal window closed: the shell
// passes the hangup to its job, and the kernel sends the foreground group another as the shell
// exits (later still when the shell has an exit trap to run). Both are the one request.
TEST_F(SessionEndTest, AClosedTerminalEndsTheForegroundGameInOrder) {
    WritePackage(kSavingGame);
    // Orphaned as its shell exits, the game is handed to this process, which reads its exit code.
    struct Reaper {
        Reaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
        ~Reaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } reaper;
    for (const char* exitTrap : {"", "trap ':' EXIT", "trap ':' EXIT"}) {
        SCOPED_TRACE(*exitTrap ? "with an exit trap" : "without an exit trap");
        ForgetLastRun();
        TestSupport::TerminalShell shell(ShellEnvironment());
        ASSERT_EQ(shell.Why(), "");
        if (*exitTrap) {
            ASSERT_TRUE(shell.Type(exitTrap));
        }
        ASSERT_TRUE(shell.Type("cd '" + game_.Path() + "' && ./kst 2>err"));
        ASSERT_TRUE(WaitForFile("mark", kStartLimit)) << shell.Shown() << Err();
        const pid_t kst = RunningProcessOf(game_.File("kst"));
        ASSERT_GT(kst, 0);
        shell.Close();
        const End end = WaitForEnd(kst, kSessionEndLimit);
        EXPECT_TRUE(end.ended) << Err();
        if (end.code >= 0) {
            EXPECT_EQ(end.code, 0);
        }
        EXPECT_EQ(Err().find("second termination signal"), std::string::npos) << Err();
        ExpectEveryDocumentSaved();
    }
}

// One request that reaches the game as two termination signals a moment apart, as launchers
// and sessions deliver it: the game ends in order, every save made, each time.
struct DoubledRequest {
    const char* name;
    // Starts the game, whose path it is given last; in a process group of its own.
    std::vector<std::string> launcher;
    // Asks the launcher to end the game, as the session or the user does.
    void (*ask)(pid_t launcher, pid_t game);
};

void PrintTo(const DoubledRequest& request, std::ostream* out) {
    *out << request.name;
}

class ADoubledRequest : public SessionEndTest,
                        public ::testing::WithParamInterface<DoubledRequest> {};

TEST_P(ADoubledRequest, EndsTheGameInOrder) {
    WritePackage(kSavingGame);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ForgetLastRun();
        KstProcess launcher(game_.File("kst"), runtime_.Path() + "/run", game_.File("err"), {}, {},
                            GetParam().launcher);
        ASSERT_TRUE(WaitForFile("mark", kStartLimit)) << Err();
        const pid_t kst = RunningProcessOf(game_.File("kst"));
        ASSERT_GT(kst, 0);
        GetParam().ask(launcher.Pid(), kst);
        // The launcher ends as the game does, with its exit code.
        EXPECT_EQ(launcher.Wait(kSessionEndLimit), 0) << Err();
        EXPECT_EQ(Err().find("second termination signal"), std::string::npos) << Err();
        ExpectEveryDocumentSaved();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, ADoubledRequest,
    ::testing::Values(
        // A launcher script that passes its SIGTERM on to the game, and the session's end
        // signalling the launcher's whole group, the game in it: the launcher's SIGTERM reaches
        // the game a moment after the session's own.
        DoubledRequest{"AForwardingLauncherAndTheSessionsGroupSignal",
                       {"/usr/bin/setsid", "/bin/sh", "-c",
                        "\"$1\" & game=$!; trap 'kill -TERM $game' TERM; wait $game; wait $game",
                        "launcher"},
                       [](pid_t launcher, pid_t) { kill(-launcher, SIGTERM); }},
        // `timeout` asked to end (or timing out) signals the game, then its own group, the game
        // in it. The game takes the first before the second is sent when it gets the CPU at
        // once: it shares one with `timeout`, which yields to it.
        DoubledRequest{"Timeout",
                       {"/usr/bin/timeout", "600"},
                       [](pid_t launcher, pid_t kst) {
                           const int cpu = TestSupport::FirstAllowedCpu();
                           EXPECT_TRUE(AppTest::KeepProcessOnCpu(kst, cpu, 0));
                           EXPECT_TRUE(AppTest::KeepProcessOnCpu(launcher, cpu, 19));
                           kill(launcher, SIGTERM);
                       }}),
    [](const ::testing::TestParamInfo<DoubledRequest>& info) {
        return std::string(info.param.name);
    });

// A background job on a terminal set to stop its background jobs' output (`stty tostop`), asked
// to end while its update never returns: the forced end's line must not stop the process.
TEST_F(SessionEndTest, ABackgroundJobOnATerminalThatStopsItsOutputEndsWhenAsked) {
    WritePackage(kSpinningGame);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ForgetLastRun();
        TestSupport::TerminalShell shell(ShellEnvironment());
        ASSERT_EQ(shell.Why(), "");
        ASSERT_TRUE(shell.Type("stty tostop"));
        ASSERT_TRUE(shell.Type("cd '" + game_.Path() + "' && ./kst &"));
        ASSERT_TRUE(WaitForFile("mark", kStartLimit)) << shell.Shown();
        const pid_t kst = RunningProcessOf(game_.File("kst"));
        ASSERT_GT(kst, 0);
        ASSERT_EQ(kill(kst, SIGTERM), 0);
        const End end = WaitForEnd(kst, kSessionEndLimit);
        EXPECT_FALSE(end.stopped) << "stopped by its own output: " << shell.Shown();
        EXPECT_TRUE(end.ended) << shell.Shown();
        if (!end.ended) kill(kst, SIGKILL);
    }
}

// The game on an X server of the test's own, its window shown there.
class OnXServer : public SessionEndTest {};

struct DisplayLoss {
    const char* name;
    bool (*lose)(TestSupport::XServer& x, pid_t kst, std::string* why);
};

void PrintTo(const DisplayLoss& loss, std::ostream* out) {
    *out << loss.name;
}

class ALostDisplay : public OnXServer, public ::testing::WithParamInterface<DisplayLoss> {};

TEST_P(ALostDisplay, EndsTheGameInOrder) {
    TestSupport::XServer x("1280x1024x24");
    if (!x.Why().empty()) GTEST_SKIP() << x.Why();
    WritePackage(kSavingGame);
    auto kst = StartOn(x);
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("mark")); }, kStartLimit))
        << Err();
    std::string why;
    ASSERT_TRUE(GetParam().lose(x, kst->Pid(), &why)) << why;
    EXPECT_EQ(kst->Wait(kSessionEndLimit), 0) << Err();
    ExpectEveryDocumentSaved();
    EXPECT_NE(Err().find("the display was lost"), std::string::npos) << Err();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ALostDisplay,
    ::testing::Values(DisplayLoss{"TheServerEnds", [](TestSupport::XServer& x, pid_t,
                                                      std::string*) { return x.End(); }},
                      DisplayLoss{"AnotherClientDestroysTheWindow",
                                  [](TestSupport::XServer& x, pid_t kst, std::string* why) {
                                      return x.DestroyWindowOf(kst, why);
                                  }}),
    [](const ::testing::TestParamInfo<DisplayLoss>& info) { return std::string(info.param.name); });

// The server killed under the game (a crash, the session's end), time and again: whatever the
// game was doing on the display then, it ends in order, within the grace time, its save made.
// Half the runs kill the server while the game's present waits on it: the server is stopped
// first, as one that hangs, until the game has stopped updating. The software driver, called
// again through the dead connection, can take for ever now and then; here it always does.
TEST_F(OnXServer, TheServerKilledTimeAndAgainEndsTheGameInOrderEachTime) {
    WritePackage(kSavingGame);
    for (int run = 0; run < 4; ++run) {
        const bool duringAPresent = run % 2 == 0;
        SCOPED_TRACE("run " + std::to_string(run) +
                     (duringAPresent ? ", during a present" : ", as the game runs"));
        ForgetLastRun();
        TestSupport::XServer x("1280x1024x24");
        if (!x.Why().empty()) GTEST_SKIP() << x.Why();
        auto kst = StartOn(x, "KST_SHIM_DEAD_DISPLAY=1");
        ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("mark")); }, kStartLimit))
            << Err();
        if (duringAPresent) {
            x.Stop();
            EXPECT_TRUE(
                kst->WaitUntil([&] { return StaysTheSame(game_.File("frame.tbl")); }, kStartLimit))
                << "the game went on updating without its display; " << Err();
        }
        x.Kill();
        EXPECT_EQ(kst->Wait(kSessionEndLimit), 0) << Err();
        ExpectEveryDocumentSaved();
        EXPECT_NE(Err().find("the display was lost"), std::string::npos) << Err();
        EXPECT_EQ(Err().find("did not stop within"), std::string::npos) << Err();
    }
}

// The game on a Wayland compositor of the test's own, and the compositor ended under it (the
// session's end): as with an X server, the game ends in order and says that the display was
// lost.
TEST_F(SessionEndTest, ACompositorThatEndsEndsTheGameInOrderAndSaysSo) {
    TestSupport::XServer x("1280x1024x24");
    TestSupport::WaylandServer wayland(x);
    if (!wayland.Why().empty()) GTEST_SKIP() << wayland.Why();
    WritePackage(kSavingGame);
    auto kst = StartOn(wayland);
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("mark")); }, kStartLimit))
        << Err();
    wayland.End();
    EXPECT_EQ(kst->Wait(kSessionEndLimit), 0) << Err();
    ExpectEveryDocumentSaved();
    // Nothing forced, and the one line (the display's libraries may say things of their own).
    const std::string lost = "kst: the display was lost: its connection closed; ending the game\n";
    const std::string err = Err();
    EXPECT_NE(err.find(lost), std::string::npos) << err;
    EXPECT_EQ(err.find("kst: ", err.find(lost) + 1), std::string::npos) << err;
}

// A screen of one mode, larger than the picture, and no window manager: Alt+Enter takes the
// desktop's full screen, the window covering the screen.
TEST_F(OnXServer, AltEnterTakesFullScreenOnAScreenWithoutThePicturesMode) {
    TestSupport::XServer x("1920x1080x24");
    if (!x.Why().empty()) GTEST_SKIP() << x.Why();
    WritePackage("tarn.SetGlobalUpdateFunction(function() {\n"
                 "  if (::GetCount() == 10) file(\"mark\", \"w\").close();\n"
                 "  if (IsFullScreen()) file(\"fullscreen\", \"w\").close();\n"
                 "});\n");
    auto kst = StartOn(x);
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("mark")); }, kStartLimit))
        << Err();
    std::string why;
    ASSERT_TRUE(x.TypeAltEnterInto(kst->Pid(), &why)) << why;
    EXPECT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("fullscreen")); }, 60s)) << Err();
    // No window manager runs here: the game makes its window cover the screen itself, so that
    // what it reports is what the screen shows.
    TestSupport::WindowPlace place;
    EXPECT_TRUE(kst->WaitUntil(
        [&] {
            return x.IsAt(kst->Pid(), {0, 0, 1920, 1080}, place, &why);
        },
        60s))
        << place.Text() << " " << why;
    EXPECT_TRUE(kst->Signal(SIGTERM));
    EXPECT_EQ(kst->Wait(kSessionEndLimit), 0) << Err();
    EXPECT_EQ(Err(), "");
}

} // namespace
