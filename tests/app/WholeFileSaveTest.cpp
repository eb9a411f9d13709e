// A game's whole-file saves, tried in the built kst the way a game's author meets them: every
// route a script has (tarn.SaveTable, tarn.SaveCSV, libmise.CSV().Save, InputRecorder.Save, an
// image resource's SaveTexture and writeclosuretofile) killed at random moments, on a full disk,
// beside the leftovers of a killed run that had the same process id, beside a script's and a
// user's files named like temporary files, over a read-only file and a file of another owner,
// through links, in a folder a team shares (plain, and sticky), and under Shift-JIS names, those
// that convert and those that do not; file()'s close on a full disk; a game installed for all
// users, which its player may not write, and writes that the game folder's rule refuses, each
// failure said in one line with its reason; and beside them the two file functions a game uses
// with its saves, DeleteFile to the trash and GetFileSize. Each case boots
// kst with a script that writes one line for each call's answer; the cases that need a small file
// system of their own, a fresh process-id space or a process without root's override of file
// modes or owners make them on a thread of their own, and are skipped, saying why, where the
// machine does not allow it.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/FolderWatch.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/MiseDocumentWriter.h"
#include "tools/lib/VLBMWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <linux/capability.h>
#include <map>
#include <memory>
#include <poll.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/acl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace WholeFileSaveTestFile {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A route of a script's saves: its tag (the extension of the files it writes), and the script
// function ::routes[tag](path, n) that saves value n (0, 1: small ones; 2, 3: 2 MiB each) there.
struct Route {
    const char* tag;
    const char* save;
    const char* refused; // the answer when the save is refused or fails
};

const Route kRoutes[] = {
    {"tb", "function(path, n) { return tarn.SaveTable(path, {v = ::values[n]}); }", "false"},
    {"cs", "function(path, n) { return tarn.SaveCSV(path, {v = [::values[n]]}, null); }", "false"},
    {"mc",
     "function(path, n) { local c = libmise.CSV(); c.Set(0, 0, ::values[n]); "
     "return c.Save(path); }",
     "false"},
    {"ir",
     "function(path, n) { local r = tarn.InputRecorder(); r.userdata = {v = ::values[n]}; "
     "return r.Save(path, 7); }",
     "false"},
    {"tx", "function(path, n) { return ::Picture(n).SaveTexture(path, 0); }", "false"},
    {"wc", "function(path, n) { writeclosuretofile(path, ::Closure(n)); return true; }",
     "error: cannot open the file"},
};

constexpr std::size_t kBigValue = 2u << 20;

// The limit that catches a kst that never gets on. Every save flushes its file to disk and waits
// for the disk there, which the machine's other work shares; that wait is the child's, though
// not time it spent running, so the limit is wider than a run that only computes needs.
constexpr std::chrono::minutes kHangLimit(5);

// Letters and digits that do not compress away, so that a save of a big value takes as long to
// write as its size says, whichever route compresses.
std::string Noise(std::size_t size) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 random(20240611);
    std::string text(size, ' ');
    for (char& c : text)
        c = letters[random() % (sizeof letters - 1)];
    return text;
}

// What every boot script starts with: the answers file and Try_, which writes one line for a
// call's answer (tostring, or "error: " and the message); the values, closures and pictures
// the routes save; and the routes themselves.
std::string Prelude() {
    std::string script =
        AppTest::AnswersPrelude() +
        "::noise <- (function() { local r = tarn.FileReader();\n"
        "  r.OpenFromPackage(\"data/noise.txt\"); return r.fgets(\"\\n\"); })();\n"
        "::values <- [::noise.slice(0, 1000), ::noise.slice(1, 1001),\n"
        "  ::noise.slice(0, " +
        std::to_string(kBigValue) + "), ::noise.slice(1, " + std::to_string(kBigValue + 1) +
        ")];\n"
        // Made when first used: each boot pays only for the routes it takes.
        "::closures <- {};\n"
        "::Closure <- function(n) {\n"
        "  if (!(n in ::closures))\n"
        "    ::closures[n] <- compilestring(\"return \\\"\" + ::values[n] + \"\\\";\");\n"
        "  return ::closures[n];\n"
        "};\n"
        "::pictures <- null;\n"
        "::Picture <- function(n) {\n"
        "  if (::pictures == null) {\n"
        "    ::document <- libmise.LoadMise(\"data/doc/pictures.mse\");\n"
        "    ::document.pl.BeginStage(0);\n"
        "    local r = ::document.resource;\n"
        "    ::pictures = [r.small0, r.small1, r.big0, r.big1];\n"
        "  }\n"
        "  return ::pictures[n];\n"
        "};\n"
        "::routes <- {};\n";
    for (const Route& route : kRoutes)
        script += std::string("::routes.") + route.tag + " <- " + route.save + ";\n";
    return script;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A line of the boot script that writes the answer of routes[tag](path, n).
std::string TrySave(const Route& route, const std::string& pathLiteral, int n) {
    return std::string("Try_(function() { return ::routes.") + route.tag + "(" + pathLiteral +
           ", " + std::to_string(n) + "); });\n";
}

// A line that saves value n to NAME.TAG quietly, for a copy to compare with.
std::string SaveCopy(const Route& route, const std::string& name, int n) {
    return std::string("::routes.") + route.tag + "(" + Quoted(name + "." + route.tag) + ", " +
           std::to_string(n) + ");\n";
}

std::string Ending() {
    return "::results_.close();\nlibmise.ExitApp();\n";
}

// The names in folder that are temporary files of a save: NAME.tmp.PID.N.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : TestSupport::FolderNames(folder))
        if (name.find(".tmp.") != std::string::npos) found.push_back(name);
    return found;
}

bool IsLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

unsigned PermissionsOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

// The ways a case's kst runs apart from this process: in a mount namespace of its own (where a
// small file system can be mounted without anyone else seeing it), in a process-id space of its
// own (where kst is process 1 each time), without root's override of file modes (as an
// ordinary user opens files), and without root's right to give a file to another owner.
struct Apart {
    bool ownMounts = false;
    bool ownProcessIds = false;
    bool noModeOverride = false;
    bool noOwnerChange = false;
};

// Runs body on a thread of its own set apart as asked; the programs it starts inherit that. A
// process-id space takes only one program: a second one needs another call. Empty when body ran,
// else why it could not.
std::string RunApart(const Apart& apart, const std::function<void()>& body) {
    std::string why;
    std::thread thread([&] {
        const int flags =
            (apart.ownMounts ? CLONE_NEWNS : 0) | (apart.ownProcessIds ? CLONE_NEWPID : 0);
        if (flags && ::unshare(flags) != 0) {
            why = std::string("this machine gives no namespace of its own to a test (unshare: ") +
                  std::strerror(errno) + ")";
            return;
        }
        // Nothing mounted here may reach the machine's own mount table.
        if (apart.ownMounts && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("the mounts cannot be made private (mount: ") + std::strerror(errno) +
                  ")";
            return;
        }
        if (apart.noModeOverride && ::geteuid() == 0 &&
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) {
            why = std::string("root's override of file modes cannot be dropped (prctl: ") +
                  std::strerror(errno) + ")";
            return;
        }
        if (apart.noOwnerChange && ::geteuid() == 0 &&
            ::prctl(PR_CAPBSET_DROP, CAP_CHOWN, 0, 0, 0) != 0) {
            why = std::string("root's right to change owners cannot be dropped (prctl: ") +
                  std::strerror(errno) + ")";
            return;
        }
        body();
    });
    thread.join();
    return why;
}

using TestSupport::MountSmallFileSystem;

struct SaveCase;

// The cases below are plain functions of a table, so the fixture's parts are theirs to use.
class WholeFileSaves : public ::testing::TestWithParam<SaveCase> {
public:
    void SetUp() override {
        KST_SKIP_WITHOUT_TREES();
        ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
        ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
        const std::string noise = Noise(kBigValue + 16);
        files_["data/noise.txt"] = Bytes(noise.begin(), noise.end());
        std::string error;
        files_["data/doc/pictures.mse"] = Tools::MiseDocumentBytes(
            "document stName=pictures\n"
            "resource ImageResource resourceID=1 stName=small0 stTextureName=data/doc/s0.vlbm\n"
            "resource ImageResource resourceID=2 stName=small1 stTextureName=data/doc/s1.vlbm\n"
            "resource ImageResource resourceID=3 stName=big0 stTextureName=data/doc/b0.vlbm\n"
            "resource ImageResource resourceID=4 stName=big1 stTextureName=data/doc/b1.vlbm\n",
            error);
        ASSERT_FALSE(files_["data/doc/pictures.mse"].empty()) << error;
        files_["data/doc/s0.vlbm"] = Tools::WriteSolidVLBM(16, 16, 0xFFFF0000);
        files_["data/doc/s1.vlbm"] = Tools::WriteSolidVLBM(16, 16, 0xFF00FF00);
        files_["data/doc/b0.vlbm"] = Tools::WriteSolidVLBM(1024, 512, 0xFF0000FF);
        files_["data/doc/b1.vlbm"] = Tools::WriteSolidVLBM(1024, 512, 0xFFFFFF00);
    }

    // Starts kst over kst.pak holding script as data/script/boot.nut.
    std::unique_ptr<AppTest::KstProcess> Start(const std::string& script) {
        std::string error;
        EXPECT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), script, files_, &error))
            << error;
        fs::remove(game.File("results.txt"));
        return std::make_unique<AppTest::KstProcess>(
            game.File("kst"), runtime.Path() + "/run", runtime.File("err"),
            std::vector<std::string>{}, AppTest::StandardOutputs{}, launcher);
    }

    // Runs script to its end and compares each answer it wrote with the one expected.
    void Boot(const std::string& script, const std::vector<std::string>& expected) {
        std::unique_ptr<AppTest::KstProcess> kst = Start(script);
        EXPECT_EQ(kst->Wait(kHangLimit), 0) << TestSupport::ReadText(runtime.File("err"));
        const std::vector<std::string> answers =
            AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt")));
        EXPECT_EQ(answers, expected) << TestSupport::ReadText(runtime.File("err"));
    }

    Bytes Read(const std::string& name) const { return TestSupport::ReadBytes(game.File(name)); }

    TestSupport::TempDir game, runtime;
    std::map<std::string, Bytes> files_;
    std::vector<std::string> launcher; // what starts kst, when not started directly
};

struct SaveCase {
    const char* name;
    void (*run)(WholeFileSaves& test);
};

// Kills kst the moment a save of it makes its temporary file in folder, while it still writes
// it; false when no temporary file appeared while kst ran.
bool KillAsATemporaryFileAppears(AppTest::KstProcess& kst, const std::string& folder) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
        if (watch >= 0) ::close(watch);
        return false;
    }
    const bool seen = kst.WaitUntil(
        [&] {
            pollfd ready{watch, POLLIN, 0};
            while (::poll(&ready, 1, 100) > 0) {
                alignas(inotify_event) char events[4096];
                const ssize_t n = ::read(watch, events, sizeof events);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    if (event->len && std::strstr(event->name, ".tmp.")) return kst.Signal(SIGKILL);
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
            return false;
        },
        kHangLimit);
    ::close(watch);
    return seen;
}

// Each route saves its two big values in turn without end and is killed at a random moment of
// it, nine times over, and once as it makes its temporary file: the file it saves to holds one
// of the two whole values every time. A run that ends on its own afterwards clears away what
// the killed saves left beside it.
void KilledAtRandomMoments(WholeFileSaves& t) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(0, 250);
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.tag);
        const std::string target = std::string("target.") + route.tag;
        t.Boot(Prelude() + SaveCopy(route, "ref2", 2) + SaveCopy(route, "ref3", 3) +
                   TrySave(route, Quoted(target), 2) + Ending(),
               {"true"});
        // Both values are saved once before the loop, so that what a route makes when first
        // used (a closure, the pictures) is made before the kills begin.
        const std::string saving =
            Prelude() + SaveCopy(route, "warm", 2) + SaveCopy(route, "warm", 3) +
            "Try_(function() { return \"saving\"; });\n" + "for (local i = 0; ; ++i) ::routes." +
            route.tag + "(" + Quoted(target) + ", 3 - i % 2);\n";
        // The kills that wait for a temporary file go on until one lands before the save
        // renames it: on a busy machine the signal may come after a quick save has ended.
        constexpr int kRandomKills = 9, kMostKillsAtATemporaryFile = 10;
        int torn = 0, kills = 0;
        for (int kill = 0; kill < kRandomKills + kMostKillsAtATemporaryFile; ++kill) {
            if (kill > kRandomKills && !Leftovers(t.game.Path()).empty()) break;
            std::unique_ptr<AppTest::KstProcess> kst = t.Start(saving);
            ASSERT_TRUE(kst->WaitUntil(
                [&] { return TestSupport::ReadText(t.game.File("results.txt")) == "saving\n"; },
                kHangLimit))
                << TestSupport::ReadText(t.runtime.File("err"));
            if (kill < kRandomKills) {
                std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
                ASSERT_TRUE(kst->Signal(SIGKILL));
            } else if (!KillAsATemporaryFileAppears(*kst, t.game.Path())) {
                ADD_FAILURE() << "no save made a temporary file";
                kst->Signal(SIGKILL);
            }
            EXPECT_EQ(kst->Wait(), -1);
            ++kills;
            const Bytes saved = t.Read(target);
            if (saved != t.Read(std::string("ref2.") + route.tag) &&
                saved != t.Read(std::string("ref3.") + route.tag))
                ++torn;
        }
        EXPECT_EQ(torn, 0) << "of " << kills << " kills";
        EXPECT_NE(Leftovers(t.game.Path()), std::vector<std::string>{})
            << "the last kill left no temporary file for the next run to clear away";
        t.Boot(Prelude() + TrySave(route, Quoted(target), 2) + Ending(), {"true"});
        EXPECT_EQ(t.Read(target), t.Read(std::string("ref2.") + route.tag));
        EXPECT_EQ(Leftovers(t.game.Path()), std::vector<std::string>{});
    }
}

// The line a route says when it cannot save `path`: the CSV class's own words (that it could not
// open the file, or could not write it) with the reason after them, every other route the
// program's line.
std::string SaveFailureLine(const Route& route, const std::string& path, const std::string& why,
                            bool written = false) {
    if (route.tag == std::string("mc"))
        return std::string(written ? "ファイルの書出しに失敗 [" : "ファイルオープンに失敗 [") +
               path + "] (" + why + ")";
    return "kst: " + path + ": cannot be saved: " + why;
}

// The lines a run wrote on stderr.
std::vector<std::string> ErrLines(const WholeFileSaves& t) {
    return AppTest::LinesOf(TestSupport::ReadText(t.runtime.File("err")));
}

// Each route saves a small value to FOLDER/x.TAG, then a big one over it, which cannot be
// written: with every answer, saved and refused, and the check that the small copy stayed.
struct BigSaveOverSmall {
    explicit BigSaveOverSmall(const std::string& folder) : folder_(folder) {
        script = Prelude();
        for (const Route& route : kRoutes) {
            script += SaveCopy(route, "ref0", 0) +
                      TrySave(route, Quoted(folder + "/x." + route.tag), 0) +
                      TrySave(route, Quoted(folder + "/x." + route.tag), 2);
            expected.push_back("true");
            expected.push_back(route.tag == std::string("wc") ? "error: io error" : "false");
        }
        script += Ending();
    }

    // What each save of a big copy says on stderr: which file, and why it could not be written.
    std::vector<std::string> FailureLines(const std::string& why) const {
        std::vector<std::string> lines;
        for (const Route& route : kRoutes)
            lines.push_back(SaveFailureLine(route, folder_ + "/x." + route.tag, why, true));
        return lines;
    }

    // The copy saved before is still there, whole, with nothing beside it.
    void ExpectSmallCopiesKept(const WholeFileSaves& t) const {
        std::vector<std::string> names;
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(route.tag);
            names.push_back(std::string("x.") + route.tag);
            EXPECT_EQ(t.Read(folder_ + "/x." + route.tag),
                      t.Read(std::string("ref0.") + route.tag));
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(TestSupport::FolderNames(t.game.File(folder_)), names);
    }

    std::string script;
    std::vector<std::string> expected;

private:
    std::string folder_;
};

// On a file system with no room for the new copy, each save says it failed, and the copy it
// saved before is still there, whole, with nothing beside it.
void FullDisk(WholeFileSaves& t) {
    const BigSaveOverSmall saves("full");
    const std::string why = RunApart({.ownMounts = true}, [&] {
        const std::string noRoom = MountSmallFileSystem(t.game.File("full"), 1u << 20);
        if (!noRoom.empty()) {
            GTEST_SKIP() << noRoom;
        }
        t.Boot(saves.script, saves.expected);
        EXPECT_EQ(ErrLines(t), saves.FailureLines("No space left on device"));
        saves.ExpectSmallCopiesKept(t);
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// Under a file-size limit (as some launchers and shared hosts set) a save that would pass it
// fails as on a full disk: each says so, the copy saved before is kept whole with nothing
// beside it, and the game goes on to its own end.
void FileSizeLimit(WholeFileSaves& t) {
    const BigSaveOverSmall saves("limited");
    fs::create_directories(t.game.File("limited"));
    t.launcher = {"/usr/bin/prlimit", "--fsize=" + std::to_string(1u << 20), "--"};
    t.Boot(saves.script, saves.expected);
    EXPECT_EQ(ErrLines(t), saves.FailureLines("File too large"));
    saves.ExpectSmallCopiesKept(t);
}

// A run killed while it saved leaves a temporary file named after its process id; a later run
// with the same id (each run process 1 of a fresh process-id space, as in a container) saves as
// often as it likes beside it, and clears it away.
void LeftoversOfTheSameProcessId(WholeFileSaves& t) {
    const Route& route = kRoutes[1]; // SaveCSV
    // The leak checker cannot stop the threads of a process in a process-id space of its own
    // from its /proc, which is this machine's; these runs are about names, not memory.
    const char* asan = std::getenv("ASAN_OPTIONS");
    TestSupport::ScopedEnv noLeakCheck("ASAN_OPTIONS", std::string(asan ? asan : "") +
                                                           (asan && *asan ? ":" : "") +
                                                           "detect_leaks=0");
    const std::string saving =
        Prelude() + "for (local i = 0; ; ++i) ::routes.cs(\"target.cs\", 2 + i % 2);\n";
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 10 && left.empty(); ++attempt) {
        const std::string why = RunApart({.ownProcessIds = true}, [&] {
            std::unique_ptr<AppTest::KstProcess> kst = t.Start(saving);
            EXPECT_TRUE(KillAsATemporaryFileAppears(*kst, t.game.Path()))
                << TestSupport::ReadText(t.runtime.File("err"));
            kst->Wait();
        });
        if (!why.empty()) GTEST_SKIP() << why;
        left = Leftovers(t.game.Path());
    }
    ASSERT_FALSE(left.empty()) << "no kill of 10 left a temporary file to meet";
    // The number of the save that was cut short: the same process saving that often meets it.
    int highest = 0;
    for (const std::string& name : left) {
        ASSERT_EQ(name.rfind("target.cs.tmp.1.", 0), 0u) << name;
        highest = std::max(highest, std::stoi(name.substr(std::strlen("target.cs.tmp.1."))));
    }
    const int saves = highest + 10;
    // The copies to compare with come last, so that the saves of the file take the numbers from 0.
    std::string script =
        Prelude() + "for (local i = 0; i < " + std::to_string(saves) +
        "; ++i) Try_(function() { return ::routes.cs(\"target.cs\", i % 2); });\n" +
        SaveCopy(route, "ref0", 0) + SaveCopy(route, "ref1", 1) + Ending();
    const std::string why = RunApart({.ownProcessIds = true}, [&] {
        t.Boot(script, std::vector<std::string>(std::size_t(saves), "true"));
    });
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_EQ(t.Read("target.cs"), t.Read(saves % 2 ? "ref0.cs" : "ref1.cs"));
    EXPECT_EQ(Leftovers(t.game.Path()), std::vector<std::string>{});
}

// A file no one may write (mode 0444) is refused to a save of a process that opening the file for
// writing refuses too (an ordinary user), and keeps its content and mode; root, whom opening
// allows, replaces its content and the file stays read-only.
void ReadOnlyTarget(WholeFileSaves& t) {
    std::string first = Prelude(), second = Prelude();
    std::vector<std::string> refusals, successes;
    for (const Route& route : kRoutes) {
        first += SaveCopy(route, "ro", 0) + SaveCopy(route, "ref0", 0) + SaveCopy(route, "ref1", 1);
        second += TrySave(route, Quoted(std::string("ro.") + route.tag), 1);
        refusals.push_back(route.refused);
        successes.push_back("true");
    }
    t.Boot(first + Ending(), {});
    for (const Route& route : kRoutes)
        fs::permissions(t.game.File(std::string("ro.") + route.tag), fs::perms(0444));

    const std::string why =
        RunApart({.noModeOverride = true}, [&] { t.Boot(second + Ending(), refusals); });
    if (!why.empty()) GTEST_SKIP() << why;
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.tag);
        const std::string target = std::string("ro.") + route.tag;
        EXPECT_EQ(t.Read(target), t.Read(std::string("ref0.") + route.tag));
        EXPECT_EQ(PermissionsOf(t.game.File(target)), 0444u);
    }
    EXPECT_EQ(Leftovers(t.game.Path()), std::vector<std::string>{});
    if (::geteuid() != 0) return;

    t.Boot(second + Ending(), successes);
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.tag);
        const std::string target = std::string("ro.") + route.tag;
        EXPECT_EQ(t.Read(target), t.Read(std::string("ref1.") + route.tag));
        EXPECT_EQ(PermissionsOf(t.game.File(target)), 0444u);
    }
}

// A save through a link to a file of the game folder replaces that file and keeps the link; a
// link out of the folder is refused, and what it leads to is untouched.
void LinksInsideAndOutside(WholeFileSaves& t) {
    TestSupport::TempDir outside;
    std::string first = Prelude(), second = Prelude();
    std::vector<std::string> expected;
    fs::create_directories(t.game.File("data"));
    for (const Route& route : kRoutes) {
        first += SaveCopy(route, "data/real", 0) + SaveCopy(route, "ref1", 1);
        second += TrySave(route, Quoted(std::string("in.") + route.tag), 1) +
                  TrySave(route, Quoted(std::string("out.") + route.tag), 1);
        expected.push_back("true");
        expected.push_back(route.refused);
    }
    t.Boot(first + Ending(), {});
    for (const Route& route : kRoutes) {
        const std::string tag = route.tag;
        ASSERT_TRUE(TestSupport::WriteText(outside.File("canary." + tag), "canary"));
        fs::create_symlink("data/real." + tag, t.game.File("in." + tag));
        fs::create_symlink(outside.File("canary." + tag), t.game.File("out." + tag));
    }
    t.Boot(second + Ending(), expected);
    for (const Route& route : kRoutes) {
        const std::string tag = route.tag;
        SCOPED_TRACE(tag);
        EXPECT_TRUE(IsLink(t.game.File("in." + tag)));
        EXPECT_TRUE(IsLink(t.game.File("out." + tag)));
        EXPECT_EQ(t.Read("data/real." + tag), t.Read("ref1." + tag));
        EXPECT_EQ(TestSupport::ReadText(outside.File("canary." + tag)), "canary");
    }
    EXPECT_EQ(Leftovers(t.game.Path()), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(t.game.File("data")), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(outside.Path()), std::vector<std::string>{});
}

// A Shift-JIS name reaches the disk as the same name in UTF-8 through every route, the longest a
// folder takes (255 bytes on disk) as well.
void ShiftJisNames(WholeFileSaves& t) {
    // セーブ表 and 表 in code page 932, whose second byte is a backslash: verbatim strings keep it.
    const std::string save = "\x83\x5A\x81\x5B\x83\x75\x95\x5C";
    std::string longest;
    for (int i = 0; i < 84; ++i)
        longest += "\x95\x5C";
    const std::string saveOnDisk = "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96\xE8\xA1\xA8";
    std::string longestOnDisk;
    for (int i = 0; i < 84; ++i)
        longestOnDisk += "\xE8\xA1\xA8";

    std::string script = Prelude();
    std::vector<std::string> expected;
    std::vector<std::string> names = {"kst", "kst.pak", "kst.pub", "results.txt"};
    for (const Route& route : kRoutes) {
        const std::string tag = route.tag;
        script += SaveCopy(route, "ref0", 0) + TrySave(route, "@\"" + save + "." + tag + "\"", 0) +
                  TrySave(route, "@\"" + longest + "." + tag + "\"", 0);
        expected.insert(expected.end(), {"true", "true"});
        names.insert(names.end(),
                     {"ref0." + tag, saveOnDisk + "." + tag, longestOnDisk + "." + tag});
    }
    t.Boot(script + Ending(), expected);
    for (const Route& route : kRoutes) {
        const std::string tag = route.tag;
        SCOPED_TRACE(tag);
        ASSERT_EQ((longestOnDisk + "." + tag).size(), 255u);
        EXPECT_EQ(t.Read(saveOnDisk + "." + tag), t.Read("ref0." + tag));
        EXPECT_EQ(t.Read(longestOnDisk + "." + tag), t.Read("ref0." + tag));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(TestSupport::FolderNames(t.game.Path()), names);
}

// With no data folder in the user's home, DeleteFile makes the user's trash there and moves the
// file into it; a delete that fails (no such file, a name too long for the trash's record)
// answers 0 and makes nothing anywhere. The home and the files lie on a file system of their
// own, whose top is where a trash of that file system would go.
void TrashWithoutADataFolder(WholeFileSaves& t) {
    const std::string top = t.game.File("sub");
    const std::string longName(255, 'n');
    const std::string why = RunApart({.ownMounts = true}, [&] {
        const std::string noRoom = MountSmallFileSystem(top, 1u << 20);
        if (!noRoom.empty()) {
            GTEST_SKIP() << noRoom;
        }
        fs::create_directories(top + "/home");
        ASSERT_TRUE(TestSupport::WriteText(top + "/" + longName, "long"));
        ASSERT_TRUE(TestSupport::WriteText(top + "/doomed.txt", "doomed"));
        TestSupport::ScopedEnv home("HOME", top + "/home");
        TestSupport::ScopedEnv data("XDG_DATA_HOME", "");
        t.Boot(Prelude() +
                   "Try_(function() { return libmise.DeleteFile(\"sub/missing.txt\"); });\n" +
                   "Try_(function() { return libmise.DeleteFile(\"sub/" + longName + "\"); });\n" +
                   Ending(),
               {"0", "0"});
        EXPECT_EQ(TestSupport::FolderNames(top),
                  (std::vector<std::string>{"doomed.txt", "home", longName}));
        EXPECT_EQ(TestSupport::FolderNames(top + "/home"), std::vector<std::string>{});

        t.Boot(Prelude() +
                   "Try_(function() { return libmise.DeleteFile(\"sub/doomed.txt\"); });\n" +
                   Ending(),
               {"1"});
        EXPECT_EQ(TestSupport::FolderNames(top), (std::vector<std::string>{"home", longName}));
        const std::string trash = top + "/home/.local/share/Trash";
        EXPECT_EQ(TestSupport::ReadText(trash + "/files/doomed.txt"), "doomed");
        EXPECT_NE(TestSupport::ReadText(trash + "/info/doomed.txt.trashinfo")
                      .find("\nPath=" + top + "/doomed.txt\n"),
                  std::string::npos);
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// GetFileSize answers the size of a file on disk in the game folder as well as of a packaged one.
void FileSizeOnDisk(WholeFileSaves& t) {
    t.Boot(Prelude() + "tarn.SaveCSV(\"disk.csv\", {a = [1]}, null);\n" +
               "Try_(function() { return libmise.GetFileSize(\"disk.csv\"); });\n" +
               "Try_(function() { return libmise.GetFileSize(\"data/noise.txt\"); });\n" +
               "Try_(function() { return libmise.GetFileSize(\"missing.csv\"); });\n" + Ending(),
           {"5", std::to_string(kBigValue + 16), "null"});
}

// A save clears away only the temporary files saves made: a file a script saved, or a user
// made, under a name like one of a temporary file of the target stays as it was, and so does a
// user's file that a long target's shortened temporary name would look like.
void LookalikesOfTemporaryFiles(WholeFileSaves& t) {
    std::string first = Prelude(), second = Prelude();
    std::vector<std::string> firstAnswers, secondAnswers;
    std::vector<std::string> scripts, users;
    for (const Route& route : kRoutes) {
        const std::string tag = route.tag;
        // 250 bytes: its temporary names keep only the first 247 of them.
        const std::string longName = std::string(249 - tag.size(), 'r') + "." + tag;
        const std::string script = "st." + tag + ".tmp.5.5";
        first += SaveCopy(route, "ref0", 0) + SaveCopy(route, "ref1", 1) +
                 TrySave(route, Quoted(script), 0);
        firstAnswers.push_back("true");
        second += TrySave(route, Quoted("st." + tag), 1) + TrySave(route, Quoted(longName), 1);
        secondAnswers.insert(secondAnswers.end(), {"true", "true"});
        scripts.push_back(script);
        users.push_back("st." + tag + ".tmp.4242.0");
        users.push_back(longName.substr(0, 247) + ".tmp.7.7");
    }
    t.Boot(first + Ending(), firstAnswers);
    for (const std::string& user : users)
        ASSERT_TRUE(TestSupport::WriteText(t.game.File(user), "the user's own")) << user;
    t.Boot(second + Ending(), secondAnswers);
    for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
        const std::string tag = kRoutes[i].tag;
        SCOPED_TRACE(tag);
        EXPECT_EQ(t.Read(scripts[i]), t.Read("ref0." + tag));
        EXPECT_EQ(t.Read("st." + tag), t.Read("ref1." + tag));
    }
    for (const std::string& user : users)
        EXPECT_EQ(TestSupport::ReadText(t.game.File(user)), "the user's own") << user;
}

struct Ownership {
    unsigned uid, gid, mode;
};

Ownership OwnershipOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {~0u, ~0u, 0};
    return {unsigned(info.st_uid), unsigned(info.st_gid), unsigned(info.st_mode & 07777)};
}

// A save by root over a file of another owner leaves it that owner's, in its group, with its
// mode, so that its owner still reads it. A process that may not give files away (root without
// that right) saves over a file it may write as before: the new copy is its own.
void OwnerGroupAndModeKept(WholeFileSaves& t) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file to another owner";
    struct Target {
        const char* prefix;
        Ownership before;
        Apart apart;
        Ownership after; // uid and gid ~0u: those of the saving process
    };
    const Target kTargets[] = {
        {"own", {1000, 1001, 0640}, {}, {1000, 1001, 0640}},
        {"given", {1000, 1001, 0666}, {.noOwnerChange = true}, {0, 0, 0666}},
    };
    for (const Target& target : kTargets) {
        SCOPED_TRACE(target.prefix);
        std::string first = Prelude(), second = Prelude();
        std::vector<std::string> answers;
        for (const Route& route : kRoutes) {
            const std::string name = std::string(target.prefix) + "." + route.tag;
            first += SaveCopy(route, target.prefix, 0) + SaveCopy(route, "ref1", 1);
            second += TrySave(route, Quoted(name), 1);
            answers.push_back("true");
        }
        t.Boot(first + Ending(), {});
        for (const Route& route : kRoutes) {
            const std::string path = t.game.File(std::string(target.prefix) + "." + route.tag);
            ASSERT_EQ(::chown(path.c_str(), target.before.uid, target.before.gid), 0) << path;
            ASSERT_EQ(::chmod(path.c_str(), target.before.mode), 0) << path;
        }
        const std::string why = RunApart(target.apart, [&] { t.Boot(second + Ending(), answers); });
        if (!why.empty()) GTEST_SKIP() << why;
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(route.tag);
            const std::string name = std::string(target.prefix) + "." + route.tag;
            EXPECT_EQ(t.Read(name), t.Read(std::string("ref1.") + route.tag));
            const Ownership now = OwnershipOf(t.game.File(name));
            EXPECT_EQ(now.uid, target.after.uid);
            EXPECT_EQ(now.gid, target.after.gid);
            EXPECT_EQ(now.mode, target.after.mode);
        }
        EXPECT_EQ(Leftovers(t.game.Path()), std::vector<std::string>{});
    }
}

// A game folder a team shares (a group-writable folder, the group's, without the set-group-id
// bit): a file the first member saved and gave the group is saved again by the second member by
// every route, and stays the group's, with its mode, though it is the second member's now (no one
// but root gives a file away); so the first member saves it again after that. Made sticky, the
// folder lets no one but a file's owner (or its own owner) replace it: the second member's saves
// over the first member's files are then refused before anything is written, and the files stay.
void InAFolderATeamShares(WholeFileSaves& t) {
    if (::geteuid() != 0) GTEST_SKIP() << "users and a group of the test's own need root";
    const uid_t first = TestSupport::IdOfItsOwn(0), second = TestSupport::IdOfItsOwn(1);
    const gid_t group = TestSupport::IdOfItsOwn(2);
    std::string made = Prelude(), again = Prelude(), back = Prelude(), refused = Prelude();
    std::vector<std::string> saved, refusals;
    for (const Route& route : kRoutes) {
        const std::string name = std::string("shared.") + route.tag;
        made +=
            SaveCopy(route, "shared", 0) + SaveCopy(route, "ref0", 0) + SaveCopy(route, "ref1", 1);
        again += TrySave(route, Quoted(name), 1);
        back += TrySave(route, Quoted(name), 0);
        refused += TrySave(route, Quoted(name), 1);
        saved.push_back("true");
        refusals.push_back(route.refused);
    }
    t.Boot(made + Ending(), {});
    for (const Route& route : kRoutes) {
        const std::string path = t.game.File(std::string("shared.") + route.tag);
        ASSERT_EQ(::chown(path.c_str(), first, group), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), 0664), 0) << path;
    }
    ASSERT_EQ(::chown(t.game.Path().c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(t.game.Path().c_str(), 0775), 0);
    ASSERT_EQ(::chmod(t.runtime.Path().c_str(), 0755), 0);
    // Each member's runtime folder is its own, as a session's is.
    const auto playAs = [&](uid_t member, const std::string& script,
                            const std::vector<std::string>& answers) {
        ASSERT_EQ(::chown((t.runtime.Path() + "/run").c_str(), member, member), 0);
        ASSERT_EQ(::chmod((t.runtime.Path() + "/run").c_str(), 0700), 0);
        t.launcher = TestSupport::AsUser(member, member, {group});
        t.Boot(script + Ending(), answers);
    };
    playAs(second, again, saved);
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.tag);
        const std::string name = std::string("shared.") + route.tag;
        EXPECT_EQ(t.Read(name), t.Read(std::string("ref1.") + route.tag));
        const Ownership now = OwnershipOf(t.game.File(name));
        EXPECT_EQ(now.uid, second);
        EXPECT_EQ(now.gid, group);
        EXPECT_EQ(now.mode, 0664u);
    }
    playAs(first, back, saved);
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.tag);
        const std::string name = std::string("shared.") + route.tag;
        EXPECT_EQ(t.Read(name), t.Read(std::string("ref0.") + route.tag));
        const Ownership now = OwnershipOf(t.game.File(name));
        EXPECT_EQ(now.uid, first);
        EXPECT_EQ(now.gid, group);
    }
    ASSERT_EQ(::chmod(t.game.Path().c_str(), 01775), 0);
    TestSupport::FolderWatch watch(t.game.Path());
    ASSERT_TRUE(watch.Watching());
    playAs(second, refused, refusals);
    // The boot package and the answers are written there too; no copy of a save is.
    std::vector<std::string> copies;
    for (const std::string& name : watch.Appeared())
        if (name.rfind("shared.", 0) == 0) copies.push_back(name);
    EXPECT_EQ(copies, std::vector<std::string>{});
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.tag);
        const std::string name = std::string("shared.") + route.tag;
        EXPECT_EQ(t.Read(name), t.Read(std::string("ref0.") + route.tag));
        EXPECT_EQ(OwnershipOf(t.game.File(name)).uid, first);
    }
    EXPECT_EQ(Leftovers(t.game.Path()), std::vector<std::string>{});
}

// A Shift-JIS name that does not convert (a byte the code page lacks, or a lead byte of a row it
// leaves empty) names no file: every route refuses it, and none takes its bytes as they are, so
// the backslash that follows a lead byte is never a folder's end. Beside each name stands a
// folder named by the bytes before that backslash; nothing is written there, or anywhere.
void NamesThatDoNotConvert(WholeFileSaves& t) {
    struct Name {
        const char* folder; // the bytes before the backslash, as a folder's name
        const char* name;
    };
    const Name kNames[] = {
        {"ab\x95", "ab\x95\x5C\xFF"}, // 表 and a byte the code page lacks
        {"ab\x95", "ab\x95\x5C\x80"},
        {"ab\x95", "ab\x95\x5C\xA0"},
        {"ab\x95", "ab\x95\x5C\xFD"},
        {"\x85", "\x85\x5Cx"}, // lead bytes of rows the code page leaves empty
        {"\x86", "\x86\x5Cx"},
        {"\xEB", "\xEB\x5Cx"},
        {"\xEF", "\xEF\x5Cx"},
    };
    std::string script = Prelude();
    std::vector<std::string> expected;
    for (const Name& name : kNames) {
        fs::create_directories(t.game.File(name.folder));
        for (const Route& route : kRoutes) {
            script += TrySave(route, std::string("@\"") + name.name + "." + route.tag + "\"", 0);
            expected.push_back(route.refused);
        }
        script += std::string("Try_(function() { file(@\"") + name.name +
                  ".f\", \"wb\").close(); return true; });\n";
        expected.push_back("error: cannot open file");
        script += std::string("Try_(function() { return libmise.CreateDirectory(@\"") +
                  name.name + "\"); });\n";
        expected.push_back("0");
    }
    // Apart from the files of the run itself, the game folder holds what it held before.
    const auto made = [&t] {
        std::vector<std::string> names = TestSupport::FolderNames(t.game.Path());
        for (const char* own : {"kst.pak", "results.txt"})
            names.erase(std::remove(names.begin(), names.end(), own), names.end());
        return names;
    };
    const std::vector<std::string> before = made();
    t.Boot(script + Ending(), expected);
    for (const Name& name : kNames)
        EXPECT_EQ(TestSupport::FolderNames(t.game.File(name.folder)), std::vector<std::string>{})
            << name.folder;
    EXPECT_EQ(made(), before);
}

// On a disk with no byte free, file() says that what a script wrote did not reach the file: a
// writeblob that the stream cannot keep raises at once, writen (which never raises) leaves it to
// close, and close raises whenever any of the stream's bytes were lost, even after a flush that
// said so already or where only its own last flush fails.
void CloseOnAFullDisk(WholeFileSaves& t) {
    const std::string script =
        Prelude() +
        "::b <- blob(); for (local i = 0; i < 100; ++i) ::b.writen('a', 'b');\n"
        "Try_(function() { local f = file(\"full/y.txt\", \"wb\");\n"
        "  f.writeblob(::b); f.close(); return true; });\n"
        "::f <- file(\"full/flushed.txt\", \"wb\"); ::f.writeblob(::b);\n"
        "Try_(function() { return ::f.flush(); });\n"
        "Try_(function() { ::f.close(); return true; });\n"
        "::f = file(\"full/many.txt\", \"wb\");\n"
        "Try_(function() { for (local i = 0; i < 10000; ++i) ::f.writen(i, 'i'); return true; });\n"
        "Try_(function() { ::f.close(); return true; });\n"
        "::f = file(\"full/big.txt\", \"wb\");\n"
        "Try_(function() { local big = blob(65536); ::f.writeblob(big); return true; });\n"
        "Try_(function() { ::f.close(); return true; });\n" +
        Ending();
    const std::string why = RunApart({.ownMounts = true}, [&] {
        const std::string noRoom = MountSmallFileSystem(t.game.File("full"), 1u << 20);
        if (!noRoom.empty()) {
            GTEST_SKIP() << noRoom;
        }
        // Every block taken, by a file of the test's own.
        const int fd = ::open(t.game.File("full/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        t.Boot(script, {"error: io error", "null", "error: io error", "true", "error: io error",
                        "error: io error", "error: io error"});
        EXPECT_EQ(t.Read("full/y.txt"), Bytes{});
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// The access control list of a file as text, empty when it has none beyond its mode.
std::string AclText(const std::string& path) {
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!acl) return {};
    char* text = ::acl_to_text(acl, nullptr);
    std::string result = text ? text : "";
    ::acl_free(text);
    ::acl_free(acl);
    return result;
}

bool SetAcl(const std::string& path, const char* text) {
    acl_t acl = ::acl_from_text(text);
    if (!acl) return false;
    const bool set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    ::acl_free(acl);
    return set;
}

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "(none)" : std::string(value, std::size_t(size));
}

// A file with an access control list (a user of its own, and a mask wider than its group's
// entry) and attributes of its own is replaced by every route with all of them kept: whoever
// could read it still can, and its group's access does not grow to the mask. The save's own
// mark is never carried over.
void AclAndAttributesKept(WholeFileSaves& t) {
    const char* kAcl = "user::rw-\nuser:1000:rw-\ngroup::r--\nmask::rw-\nother::---\n";
    const std::string probe = t.game.File("probe");
    ASSERT_TRUE(TestSupport::WriteText(probe, "probe"));
    if (!SetAcl(probe, kAcl) || ::setxattr(probe.c_str(), "user.comment", "c", 1, 0) != 0)
        GTEST_SKIP() << "the file system of " << t.game.Path()
                     << " keeps no access control lists or user attributes";
    const std::string expectedAcl = AclText(probe);
    fs::remove(probe);
    std::string first = Prelude(), second = Prelude();
    std::vector<std::string> answers;
    for (const Route& route : kRoutes) {
        first += SaveCopy(route, "acl", 0) + SaveCopy(route, "ref1", 1);
        second += TrySave(route, Quoted(std::string("acl.") + route.tag), 1);
        answers.push_back("true");
    }
    t.Boot(first + Ending(), {});
    for (const Route& route : kRoutes) {
        const std::string path = t.game.File(std::string("acl.") + route.tag);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_TRUE(SetAcl(path, kAcl)) << path;
        ASSERT_EQ(::setxattr(path.c_str(), "user.comment", "kept", 4, 0), 0) << path;
        ASSERT_EQ(::setxattr(path.c_str(), "user.kst.save-of", "acl", 3, 0), 0) << path;
    }
    t.Boot(second + Ending(), answers);
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.tag);
        const std::string name = std::string("acl.") + route.tag;
        EXPECT_EQ(t.Read(name), t.Read(std::string("ref1.") + route.tag));
        EXPECT_EQ(AclText(t.game.File(name)), expectedAcl);
        EXPECT_EQ(PermissionsOf(t.game.File(name)), 0660u); // the mask in the group's bits
        EXPECT_EQ(Attribute(t.game.File(name), "user.comment"), "kept");
        EXPECT_EQ(Attribute(t.game.File(name), "user.kst.save-of"), "(none)");
    }
    EXPECT_EQ(Leftovers(t.game.Path()), std::vector<std::string>{});
}

// While a script saves into a folder of the game folder by every route, file() among them,
// another process keeps swapping that folder with a link to a folder outside: no save ever
// writes, leaves or removes anything outside.
void FolderSwappedForALinkOutside(WholeFileSaves& t) {
    TestSupport::TempDir outside;
    const std::vector<std::string> tags = {"tb", "cs", "mc", "wc", "fl"};
    std::vector<std::string> canaries;
    for (const std::string& tag : tags) {
        ASSERT_TRUE(TestSupport::WriteText(outside.File("f." + tag), "canary"));
        // A leftover's look-alike, marked as a killed save's would be.
        const std::string marked = outside.File("f." + tag + ".tmp.1.1");
        ASSERT_TRUE(TestSupport::WriteText(marked, "canary"));
        const std::string of = "f." + tag;
        ::setxattr(marked.c_str(), "user.kst.save-of", of.data(), of.size(), 0);
        canaries.push_back("f." + tag);
        canaries.push_back("f." + tag + ".tmp.1.1");
    }
    std::sort(canaries.begin(), canaries.end());
    fs::create_directories(t.game.File("sub"));
    fs::create_symlink(outside.Path(), t.game.File("swap"));
    constexpr int kRounds = 500;
    const std::string script = Prelude() +
                               "::routes.fl <- function(path, n) { local f = file(path, \"wb\");\n"
                               "  f.writestring(::values[n]); f.close(); return true; };\n"
                               "for (local i = 0; i < " +
                               std::to_string(kRounds) +
                               "; ++i)\n"
                               "  foreach (tag in [\"tb\", \"cs\", \"mc\", \"wc\", \"fl\"])\n"
                               "    try { ::routes[tag](\"sub/f.\" + tag, i % 2); } catch (e) {}\n"
                               "Try_(function() { return \"saved\"; });\n" +
                               Ending();
    std::atomic<bool> saving{true};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const std::string sub = t.game.File("sub"), swap = t.game.File("swap");
        while (saving) {
            if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
            std::this_thread::yield();
        }
        // Back as it was: the folder under its name.
        if (IsLink(sub))
            ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    t.Boot(script, {"saved"});
    saving = false;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(TestSupport::FolderNames(outside.Path()), canaries);
    for (const std::string& name : canaries)
        EXPECT_EQ(TestSupport::ReadText(outside.File(name)), "canary") << name;
}

// A file whose own name has a temporary file's shape (255 bytes ending in .tmp.1.2) and that
// still carries the mark of the save that made it (a save killed between its rename and the
// mark's removal leaves it so) is its own save's target, never that save's leftover: a save of
// it that fails for want of room keeps it whole.
void TemporaryShapedTargetWithAStaleMark(WholeFileSaves& t) {
    std::string first = Prelude(), second = Prelude();
    std::vector<std::string> expected;
    std::vector<std::string> names;
    for (const Route& route : kRoutes) {
        const std::string tag = route.tag;
        const std::string name = tag + std::string(247 - tag.size(), 'a') + ".tmp.1.2";
        names.push_back(name);
        first += SaveCopy(route, "ref0", 0) + TrySave(route, Quoted("full/" + name), 0);
        second += TrySave(route, Quoted("full/" + name), 2);
        expected.push_back(tag == "wc" ? "error: io error" : "false");
    }
    const std::string why = RunApart({.ownMounts = true}, [&] {
        const std::string noRoom = MountSmallFileSystem(t.game.File("full"), 1u << 20);
        if (!noRoom.empty()) {
            GTEST_SKIP() << noRoom;
        }
        t.Boot(first + Ending(), std::vector<std::string>(names.size(), "true"));
        for (const std::string& name : names) {
            ASSERT_EQ(name.size(), 255u);
            const std::string path = t.game.File("full/" + name);
            if (::setxattr(path.c_str(), "user.kst.save-of", name.data(), name.size(), 0) != 0)
                GTEST_SKIP() << "this kernel's tmpfs keeps no user attributes";
        }
        t.Boot(second + Ending(), expected);
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(kRoutes[i].tag);
            EXPECT_EQ(t.Read("full/" + names[i]), t.Read(std::string("ref0.") + kRoutes[i].tag));
        }
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// A save killed after making its temporary file under its name but before marking it (where the
// file system makes no file without a name) leaves an empty file no one holds; a later run's
// save clears it away. A file with bytes in it under such a name stays, as does an empty one
// under the name of another file's temporary.
void EmptyUnmarkedLeftoverCleared(WholeFileSaves& t) {
    ASSERT_TRUE(TestSupport::WriteText(t.game.File("e.cs.tmp.4242.7"), ""));
    ASSERT_TRUE(TestSupport::WriteText(t.game.File("e.cs.tmp.4242.8"), "the user's own"));
    ASSERT_TRUE(TestSupport::WriteText(t.game.File("other.cs.tmp.4242.7"), ""));
    t.Boot(Prelude() + TrySave(kRoutes[1], Quoted("e.cs"), 0) + Ending(), {"true"});
    EXPECT_EQ(Leftovers(t.game.Path()),
              (std::vector<std::string>{"e.cs.tmp.4242.8", "other.cs.tmp.4242.7"}));
}

// On a file system that keeps no modes (FAT through fusefat refuses a change of mode with
// ENOSYS, a share with EPERM), a slot is saved again and again: the new copy gets no more access
// than the old one had, so the refused change is not needed. Each route saves its slot twice,
// and the second copy is the one kept.
void ModeChangeRefused(WholeFileSaves& t) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse to mount with";
    const std::string server = TestSupport::SourceTree() + "/tests/support/nochmodfs.py";
    if (TestSupport::RunCommand("/usr/bin/python3 -c 'import fusepy' 2>/dev/null").status != 0)
        GTEST_SKIP() << "python3-fusepy is not installed";
    std::string script = Prelude();
    std::vector<std::string> expected;
    for (const Route& route : kRoutes) {
        script += SaveCopy(route, "ref1", 1);
        for (int n = 0; n < 2; ++n)
            script += TrySave(route, Quoted(std::string("slot/x.") + route.tag), n);
        expected.insert(expected.end(), {"true", "true"});
    }
    for (const char* refusal : {"ENOSYS", "EPERM"}) {
        SCOPED_TRACE(refusal);
        const std::string why = RunApart({.ownMounts = true}, [&] {
            const std::string held = t.runtime.File(std::string("held-") + refusal);
            const std::string slot = t.game.File("slot");
            fs::create_directories(held);
            fs::create_directories(slot);
            const TestSupport::ToolResult mounted =
                TestSupport::RunCommand("/usr/bin/python3 " + TestSupport::ShellQuote(server) +
                                        " " + TestSupport::ShellQuote(held) + " " +
                                        TestSupport::ShellQuote(slot) + " " + refusal + " 2>&1");
            if (mounted.status != 0) GTEST_SKIP() << "no FUSE file system here: " << mounted.out;
            // The file system is the one the case is about: it refuses a change of mode.
            ASSERT_TRUE(TestSupport::WriteText(slot + "/probe", ""));
            EXPECT_NE(::chmod((slot + "/probe").c_str(), 0600), 0);
            fs::remove(slot + "/probe");
            t.Boot(script + Ending(), expected);
            for (const Route& route : kRoutes) {
                SCOPED_TRACE(route.tag);
                EXPECT_EQ(t.Read(std::string("slot/x.") + route.tag),
                          t.Read(std::string("ref1.") + route.tag));
            }
            ::umount(slot.c_str());
        });
        if (!why.empty()) GTEST_SKIP() << why;
    }
}

// A game kept on an exFAT stick, read through FUSE: the stick takes `KST.PUB` for kst.pub but
// gives each spelling a number of its own. The program's own files are refused to every writer
// in any case, as they are in their own, and stay as they were; another file saves.
void ProgramFilesInAnyCaseOnAStick(WholeFileSaves& t) {
    const std::string why = RunApart({.ownMounts = true}, [&] {
        TestSupport::ExfatMount stick(t.runtime.File("stick"), t.game.Path());
        if (!stick.Missing().empty()) GTEST_SKIP() << stick.Missing();
        std::error_code ec;
        fs::copy_file(TestSupport::BuildTree() + "/bin/kst", t.game.File("kst"), ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(t.game.File("kst.pub")));
        std::string script = Prelude();
        std::vector<std::string> expected;
        for (const char* name : {"kst.pub", "KST.PUB", "Kst.Pak", "KST"}) {
            script += TrySave(kRoutes[0], Quoted(name), 0);
            script += std::string("Try_(function() { file(\"") + name +
                      "\", \"wb\").close(); return true; });\n";
            expected.insert(expected.end(), {"false", "error: cannot open file"});
        }
        script += TrySave(kRoutes[0], Quoted("Save.tb"), 0);
        expected.push_back("true");
        const std::string key = TestSupport::ReadText(t.game.File("kst.pub"));
        std::unique_ptr<AppTest::KstProcess> kst = t.Start(script + Ending());
        const Bytes package = t.Read("kst.pak");
        EXPECT_EQ(kst->Wait(kHangLimit), 0) << TestSupport::ReadText(t.runtime.File("err"));
        EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(t.game.File("results.txt"))), expected)
            << TestSupport::ReadText(t.runtime.File("err"));
        EXPECT_EQ(TestSupport::ReadText(t.game.File("kst.pub")), key);
        EXPECT_EQ(t.Read("kst.pak"), package);
        EXPECT_TRUE(fs::exists(t.game.File("save.tb")));
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// A game installed for all users: its folder root's, played by a user who may not write there;
// a folder of it mounted read-only; and a sticky folder of it where the files are another user's.
// Every save answers its refusal and says once, on stderr, which file it could not save and the
// system's reason, and nothing is written: all routes in the game folder itself, two in each of
// the others.
void FoldersThePlayerCannotWrite(WholeFileSaves& t) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of root's and users of the test's own need root";
    const uid_t player = TestSupport::IdOfItsOwn(0), other = TestSupport::IdOfItsOwn(1);
    struct Folder {
        const char* prefix; // where the saves go
        std::vector<const Route*> routes;
        const char* why;
    };
    std::vector<const Route*> all, two = {&kRoutes[0], &kRoutes[3]};
    for (const Route& route : kRoutes)
        all.push_back(&route);
    std::vector<Folder> folders = {
        {"", all, "Permission denied"},
        {"ro/", two, "Read-only file system"},
        {"shared/", two,
         "Operation not permitted (the folder is sticky, and the file is another user's)"},
    };
    fs::create_directories(t.game.File("ro"));
    fs::create_directories(t.game.File("shared"));
    fs::create_directories(t.game.File("mine"));
    for (const Route* route : two) {
        const std::string path = t.game.File(std::string("shared/s.") + route->tag);
        ASSERT_TRUE(TestSupport::WriteText(path, "another user's"));
        ASSERT_EQ(::chown(path.c_str(), other, other), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    }
    ASSERT_EQ(::chmod(t.game.File("shared").c_str(), 01777), 0);
    ASSERT_EQ(::chmod(t.game.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(t.game.File("mine").c_str(), player, player), 0);
    ASSERT_EQ(::chmod(t.runtime.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chown((t.runtime.Path() + "/run").c_str(), player, player), 0);
    ASSERT_EQ(::chmod((t.runtime.Path() + "/run").c_str(), 0700), 0);
    t.launcher = TestSupport::AsUser(player, player);
    // The answers go to the player's own folder: the game folder takes no file of the player's.
    std::string script = Prelude();
    const std::string answers = "file(\"results.txt\"";
    ASSERT_NE(script.find(answers), std::string::npos);
    script.replace(script.find(answers), answers.size(), "file(\"mine/results.txt\"");
    const std::string why = RunApart({.ownMounts = true}, [&] {
        const std::string ro = t.game.File("ro");
        if (::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            std::cout << "no read-only mount here (mount: " << std::strerror(errno) << ")\n";
            folders.erase(folders.begin() + 1);
        }
        std::vector<std::string> expected, lines;
        for (const Folder& folder : folders)
            for (const Route* route : folder.routes) {
                const std::string path = std::string(folder.prefix) + "s." + route->tag;
                script += TrySave(*route, Quoted(path), 0);
                expected.push_back(route->refused);
                lines.push_back(SaveFailureLine(*route, path, folder.why));
            }
        std::unique_ptr<AppTest::KstProcess> kst = t.Start(script + Ending());
        EXPECT_EQ(kst->Wait(kHangLimit), 0) << TestSupport::ReadText(t.runtime.File("err"));
        EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(t.game.File("mine/results.txt"))),
                  expected);
        EXPECT_EQ(ErrLines(t), lines);
        ::umount(ro.c_str());
    });
    if (!why.empty()) GTEST_SKIP() << why;
    // Nothing was written: no save, no copy beside one, and the other user's files as they were.
    EXPECT_EQ(TestSupport::FolderNames(t.game.File("ro")), std::vector<std::string>{});
    for (const Route* route : two) {
        const std::string name = std::string("shared/s.") + route->tag;
        EXPECT_EQ(TestSupport::ReadText(t.game.File(name)), "another user's") << name;
    }
    EXPECT_EQ(TestSupport::FolderNames(t.game.File("shared")).size(), two.size());
    for (const Route& route : kRoutes)
        EXPECT_FALSE(fs::exists(t.game.File(std::string("s.") + route.tag))) << route.tag;
}

// Writes the game folder's rule refuses say why, one line each: a save by every route, file()
// and a folder made outside the game folder, and a save, file() and a removal of one of the
// program's own files. The answers are those of any refusal.
void RefusedForWhereTheyGo(WholeFileSaves& t) {
    std::string script = Prelude();
    std::vector<std::string> expected, lines;
    const std::string outside = "outside the game folder";
    for (const Route& route : kRoutes) {
        const std::string path = std::string("../outside.") + route.tag;
        script += TrySave(route, Quoted(path), 0);
        expected.push_back(route.refused);
        lines.push_back(SaveFailureLine(route, path, outside));
    }
    script += TrySave(kRoutes[0], Quoted("kst.pak"), 0);
    expected.push_back("false");
    lines.push_back("kst: kst.pak: cannot be saved: one of the program's own files (kst.pak)");
    const struct {
        const char* call;
        const char* answer;
        const char* line;
    } kOthers[] = {
        {"file(\"kst.pub\", \"wb\").close(); return true;", "error: cannot open file",
         "kst: kst.pub: cannot be written: one of the program's own files (kst.pub)"},
        {"file(\"../outside.txt\", \"wb\").close(); return true;", "error: cannot open file",
         "kst: ../outside.txt: cannot be written: outside the game folder"},
        {"remove(\"kst.pak\"); return true;", "error: remove() failed",
         "kst: kst.pak: cannot be removed or renamed: one of the program's own files (kst.pak)"},
        {"return libmise.CreateDirectory(\"../made\");", "0",
         "kst: ../made: cannot be made: outside the game folder"},
    };
    for (const auto& other : kOthers) {
        script += std::string("Try_(function() { ") + other.call + " });\n";
        expected.push_back(other.answer);
        lines.push_back(other.line);
    }
    t.Boot(script + Ending(), expected);
    EXPECT_EQ(ErrLines(t), lines);
    EXPECT_TRUE(fs::exists(t.game.File("kst.pak")));
    const fs::path above = fs::path(t.game.Path()).parent_path();
    for (const Route& route : kRoutes)
        EXPECT_FALSE(fs::exists(above / (std::string("outside.") + route.tag))) << route.tag;
    EXPECT_FALSE(fs::exists(above / "outside.txt"));
    EXPECT_FALSE(fs::exists(above / "made"));
}

const SaveCase kCases[] = {
    {"KilledAtRandomMoments", KilledAtRandomMoments},
    {"FullDisk", FullDisk},
    {"FileSizeLimit", FileSizeLimit},
    {"LeftoversOfTheSameProcessId", LeftoversOfTheSameProcessId},
    {"ReadOnlyTarget", ReadOnlyTarget},
    {"LinksInsideAndOutside", LinksInsideAndOutside},
    {"ShiftJisNames", ShiftJisNames},
    {"LookalikesOfTemporaryFiles", LookalikesOfTemporaryFiles},
    {"OwnerGroupAndModeKept", OwnerGroupAndModeKept},
    {"InAFolderATeamShares", InAFolderATeamShares},
    {"NamesThatDoNotConvert", NamesThatDoNotConvert},
    {"CloseOnAFullDisk", CloseOnAFullDisk},
    {"AclAndAttributesKept", AclAndAttributesKept},
    {"FolderSwappedForALinkOutside", FolderSwappedForALinkOutside},
    {"TemporaryShapedTargetWithAStaleMark", TemporaryShapedTargetWithAStaleMark},
    {"EmptyUnmarkedLeftoverCleared", EmptyUnmarkedLeftoverCleared},
    {"TrashWithoutADataFolder", TrashWithoutADataFolder},
    {"FileSizeOnDisk", FileSizeOnDisk},
    {"ModeChangeRefused", ModeChangeRefused},
    {"ProgramFilesInAnyCaseOnAStick", ProgramFilesInAnyCaseOnAStick},
    {"FoldersThePlayerCannotWrite", FoldersThePlayerCannotWrite},
    {"RefusedForWhereTheyGo", RefusedForWhereTheyGo},
};

TEST_P(WholeFileSaves, KeepTheEarlierCopyUntilTheNewOneIsWhole) {
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeFileSaves, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace WholeFileSaveTestFile
