// The built kst asked to end while its scripts misbehave: a termination signal at any moment of
// start-up, an update that never returns or is blocked in a call, a long Sleep, a boot script
// that never ends, a set-up that never finishes and a release (of the documents, a plug-in, a
// value the VM frees as it closes) that never returns all end the program with exit code 0
// within the grace time; a game that only waits for a CPU is not counted as hanging, yet ends by
// the clock on a machine that never lets it run; a second termination signal ends it at once; a
// failing boot or update script says where it failed on stderr, without flooding it. Output
// nobody reads (a pipe whose reader stopped reading, or went) neither holds the end nor ends the
// program, and what runs after main (unloading plug-ins, flushing stdout) has the same grace time.

#include "app/QuitRequest.h"
#include "port/os/RunDelay.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/Cpus.h"
#include "tests/support/FullPipe.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using AppTest::KstProcess;
using TestSupport::TempDir;

// Generous: the program must end within the grace time; only a program still alive this long
// after the request fails. A sanitizer build's exit (leak check, driver teardown) on a machine
// loaded by other tests has taken over fifteen seconds.
constexpr auto kEndLimit = 60s;
const char kForcedEnd[] = "but the game did not stop within";
// Scripts say they got where they hang by writing a file in the game folder.
const std::string kMark = "file(\"mark\", \"w\").close(); ";
constexpr int kLowestPriority = 19; // nice value
const std::string kSpinningUpdate =
    "tarn.SetGlobalUpdateFunction(function() { " + kMark + "while (true) {} });";

const std::string kLoadPlugin = "::plugin <- libmise.LoadPlugin(\"native\");\n";

// The line of a forced end, for a request made for `reason`.
std::string ForcedEnd(const std::string& reason) {
    return "kst: " + reason + ", but the game did not stop within 3 s; ending the program\n";
}

class ProcessEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        KST_SKIP_WITHOUT_TREES();
        ASSERT_TRUE(AppTest::PrepareKst(game_.Path(), runtime_.Path()));
        ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game_.File("kst.pub")));
    }

    // kst.pak holding the boot script, or no boot script at all when it is null.
    void WritePackage(const std::string& bootScript) { WritePackage(bootScript.c_str()); }
    void WritePackage(const char* bootScript) {
        Tools::PackageWriter writer;
        std::string script = bootScript ? bootScript : "";
        const char* name = bootScript ? "data/script/boot.nut" : "data/script/other.nut";
        ASSERT_TRUE(writer.AddFile(name, std::vector<std::uint8_t>(script.begin(), script.end())));
        std::string error;
        ASSERT_TRUE(writer.Write(game_.File("kst.pak"), TestSupport::TestPackageKey(), &error))
            << error;
    }

    std::unique_ptr<KstProcess> Start(const std::vector<std::string>& environment = {},
                                      const AppTest::StandardOutputs& outputs = {}) {
        auto kst = std::make_unique<KstProcess>(game_.File("kst"), runtime_.Path() + "/run",
                                                runtime_.File("err"), environment, outputs);
        EXPECT_TRUE(kst->WaitUntilItHandlesTermination()) << Err();
        return kst;
    }
    std::string Err() {
        std::ifstream in(runtime_.File("err"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits until the script wrote the marker file (kMark). As generous as the start: reaching
    // the first update has taken over ten seconds.
    bool WaitForMark(KstProcess& kst) {
        return kst.WaitUntil([&] { return fs::exists(game_.File("mark")); }, 90s);
    }
    // Waits until stderr holds a whole line or the program ended. The bound is generous: the
    // start alone has taken over ten seconds.
    std::string ErrOnceWritten(KstProcess& kst) {
        kst.WaitUntilStderrHas("\n", 90s);
        return Err();
    }
    // Copies the test plug-in (PluginWait and its kin) where the program loads it from.
    void InstallPlugin() {
        fs::create_directories(game_.File("data/plugin"));
        fs::copy_file(TestSupport::BuildTree() + "/bin/data/plugin/native.so",
                      game_.File("data/plugin/native.so"));
    }
    // Whether the program ended within `limit` of the clock. For a program kept from every CPU,
    // whose own time hardly moves: what is waited for is the bound it keeps by the clock.
    static bool EndsByTheClock(KstProcess& kst, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (kst.Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return !kst.Running();
    }
    // Asks the program to end as the desktop does, and returns its exit code.
    int Terminate(KstProcess& kst) {
        if (!kst.Signal(SIGTERM)) return -1;
        return kst.Wait(kEndLimit);
    }

    TempDir game_;
    TempDir runtime_;
};

TEST_F(ProcessEndTest, AnUpdateThatNeverReturnsEndsAfterTheGraceTime) {
    WritePackage(kSpinningUpdate);
    auto kst = Start();
    ASSERT_TRUE(WaitForMark(*kst));
    EXPECT_EQ(Terminate(*kst), 0);
    EXPECT_NE(Err().find(kForcedEnd), std::string::npos) << Err();
}

TEST_F(ProcessEndTest, ABootScriptThatNeverEndsEndsAfterTheGraceTime) {
    WritePackage(kMark + "while (true) {}");
    auto kst = Start();
    ASSERT_TRUE(WaitForMark(*kst));
    EXPECT_EQ(Terminate(*kst), 0);
    EXPECT_NE(Err().find(kForcedEnd), std::string::npos) << Err();
}

// Blocked in a call (a plug-in waiting on its device), the game is not kept from a CPU: the
// grace time runs as the clock does. The call lasts far longer than that, so a game that were
// waited for would come back and end in order, without the line.
TEST_F(ProcessEndTest, AnUpdateBlockedInACallEndsAfterTheGraceTime) {
    InstallPlugin();
    WritePackage("::plugin <- libmise.LoadPlugin(\"native\");\n"
                 "tarn.SetGlobalUpdateFunction(function() { " +
                 kMark + "PluginWait(40); });");
    auto kst = Start();
    ASSERT_TRUE(WaitForMark(*kst));
    EXPECT_EQ(Terminate(*kst), 0);
    EXPECT_NE(Err().find(kForcedEnd), std::string::npos) << Err();
}

// A game kept from its CPU by busier neighbours for twice the grace time after the request still
// ends in order: the grace time counts only the time it could run, as on a machine whose cores
// other work keeps busy.
TEST_F(ProcessEndTest, AGameKeptWaitingForACpuEndsInOrder) {
    if (!port::os::RunDelayNanoseconds(getpid(), port::os::CurrentThreadId()))
        GTEST_SKIP() << "the kernel keeps no scheduler counts";
    // Each update works a second of CPU time, as a busy game's pass can take a while: the pass
    // under way when the request comes needs the CPU to finish.
    WritePackage("tarn.SetGlobalUpdateFunction(function() { " + kMark +
                 "local t = clock(); while (clock() - t < 1.0) {} });");
    auto kst = Start();
    ASSERT_TRUE(WaitForMark(*kst));
    // The request comes as an update starts.
    fs::remove(game_.File("mark"));
    ASSERT_TRUE(WaitForMark(*kst));
    const int cpu = TestSupport::FirstAllowedCpu();
    {
        // Two neighbours at full weight against the game's nice 10: it gets a twentieth of that
        // CPU, and needs several times the grace time to finish the update.
        AppTest::BusyCpu first(cpu), second(cpu);
        ASSERT_TRUE(kst->KeepOnCpu(cpu, 10));
        ASSERT_TRUE(kst->Signal(SIGTERM));
        std::this_thread::sleep_for(2 * QuitRequest::kGrace);
        // Otherwise it was ended, or was never kept waiting and the test showed nothing.
        EXPECT_TRUE(kst->Running()) << Err();
    }
    ASSERT_TRUE(kst->FreeCpus());
    EXPECT_EQ(kst->Wait(kEndLimit), 0);
    EXPECT_EQ(Err(), ""); // nothing had to be forced
}

// As the program ends, it waits on threads other than the game's: here a plug-in's release waits
// for a worker of its own, as the engine waits for its workers as it stops them. A worker kept
// from its CPU by busier neighbours holds the end up in order; it is not counted as hanging.
TEST_F(ProcessEndTest, AnEndWaitingForAWorkerKeptWaitingForACpuEndsInOrder) {
    if (!port::os::RunDelayNanoseconds(getpid(), port::os::CurrentThreadId()))
        GTEST_SKIP() << "the kernel keeps no scheduler counts";
    InstallPlugin();
    // The documents are let go of just before the plug-ins: the clearing hook says the end has
    // got there. The worker then needs a second of CPU time, far less than the grace time, but
    // at a twentieth of a CPU far more.
    WritePackage(kLoadPlugin +
                 "PluginWorkAtRelease(1);\n"
                 "libmise.clear <- function() { file(\"releasing\", \"w\").close(); };\n"
                 "tarn.SetGlobalUpdateFunction(function() { " +
                 kMark + "});");
    auto kst = Start();
    ASSERT_TRUE(WaitForMark(*kst));
    ASSERT_TRUE(kst->Signal(SIGTERM));
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("releasing")); }, kEndLimit))
        << Err();
    const int cpu = TestSupport::FirstAllowedCpu();
    {
        AppTest::BusyCpu first(cpu), second(cpu);
        ASSERT_TRUE(kst->KeepOnCpu(cpu, 10));
        std::this_thread::sleep_for(2 * QuitRequest::kGrace);
        // Otherwise it was ended, or was never kept waiting and the test showed nothing.
        EXPECT_TRUE(kst->Running()) << Err();
    }
    ASSERT_TRUE(kst->FreeCpus());
    EXPECT_EQ(kst->Wait(kEndLimit), 0);
    EXPECT_EQ(Err(), ""); // nothing had to be forced
}

// What the program does as it ends, once the game has stopped, runs under the same grace time:
// the documents' clearing hook, a plug-in's release, a value's release hook as the VM closes.
// Each waits far longer than the grace time, however the program was asked to end.
struct HangingRelease {
    const char* name;
    std::string script; // writes kMark once the game runs
    int signal;         // sent once the game runs; 0: the script ends the program itself
    const char* reason; // the forced end's
    std::vector<std::string> environment = {};
};

void PrintTo(const HangingRelease& hang, std::ostream* out) {
    *out << hang.name;
}

class AHangingRelease : public ProcessEndTest,
                        public ::testing::WithParamInterface<HangingRelease> {};

TEST_P(AHangingRelease, EndsAfterTheGraceTime) {
    InstallPlugin();
    WritePackage(GetParam().script);
    auto kst = Start(GetParam().environment);
    ASSERT_TRUE(WaitForMark(*kst)) << Err();
    if (GetParam().signal) {
        ASSERT_TRUE(kst->Signal(GetParam().signal));
    }
    EXPECT_EQ(kst->Wait(kEndLimit), 0);
    EXPECT_EQ(Err(), ForcedEnd(GetParam().reason));
}

const std::string kEndlessClear = "libmise.clear <- function() { while (true) {} };\n";
const std::string kHangingUnload = kLoadPlugin + "PluginHangWhenUnloaded();\n";

INSTANTIATE_TEST_SUITE_P(
    Shutdown, AHangingRelease,
    ::testing::Values(
        HangingRelease{"ClearingHookAfterASignal",
                       kEndlessClear + "tarn.SetGlobalUpdateFunction(function() { " + kMark + "});",
                       SIGTERM, "a termination signal arrived"},
        HangingRelease{"ClearingHookAfterExitGame",
                       kEndlessClear + "tarn.SetGlobalUpdateFunction(function() { " + kMark +
                           "ExitGame(); });",
                       0, "the program was asked to end"},
        HangingRelease{"PluginReleaseAfterExitApp",
                       kLoadPlugin +
                           "PluginWaitAtRelease(600);\n"
                           "tarn.SetGlobalUpdateFunction(function() { " +
                           kMark + "libmise.ExitApp(); });",
                       0, "the program was asked to end"},
        HangingRelease{"ReleaseHookAtTheVmsClose",
                       kLoadPlugin +
                           "::held <- PluginWaitWhenFreed(600);\n"
                           "tarn.SetGlobalUpdateFunction(function() { " +
                           kMark + "});",
                       SIGINT, "a termination signal arrived"},
        // Unloaded as the process exits, after main: the loader's clean-up.
        HangingRelease{"PluginUnloadAfterExitGame",
                       kHangingUnload + "tarn.SetGlobalUpdateFunction(function() { " + kMark +
                           "ExitGame(); });",
                       0, "the program was asked to end"},
        HangingRelease{"PluginUnloadAfterASignal",
                       kHangingUnload + "tarn.SetGlobalUpdateFunction(function() { " + kMark +
                           "});",
                       SIGTERM, "a termination signal arrived"},
        // The game thread never gets as far as closing the window, so the main
        // thread never gets to the end: the end the game asked for starts at once.
        HangingRelease{"GameThreadAfterItsLoop",
                       "tarn.SetGlobalUpdateFunction(function() { " + kMark + "ExitGame(); });", 0,
                       "the program was asked to end",
                       AppTest::ShimEnvironment("KST_SHIM_HOLD_RELEASE=1")}),
    [](const ::testing::TestParamInfo<HangingRelease>& info) {
        return std::string(info.param.name);
    });

// A request while the program still sets itself up ends it after the grace time too. Here a game
// controller driver never answers as it is set up.
TEST_F(ProcessEndTest, ARequestWhileTheEngineIsSetUpEndsAfterTheGraceTime) {
    WritePackage("print(\"hello\");");
    const std::string held = runtime_.File("held");
    KstProcess kst(game_.File("kst"), runtime_.Path() + "/run", runtime_.File("err"),
                   AppTest::ShimEnvironment("KST_SHIM_HOLD_CONTROLLERS=" + held));
    ASSERT_TRUE(kst.WaitUntilItHandlesTermination()) << Err();
    ASSERT_TRUE(kst.WaitUntil([&] { return fs::exists(held); })) << Err();
    ASSERT_TRUE(kst.Signal(SIGTERM));
    EXPECT_EQ(kst.Wait(kEndLimit), 0);
    EXPECT_EQ(Err(), ForcedEnd("a termination signal arrived"));
}

// A sound device that never answers as it is opened (SDL's disk driver writing to a FIFO nobody
// reads) holds neither the start nor the end: the game starts without sound and says so, its
// updates run, and asked to end it ends in order.
TEST_F(ProcessEndTest, ASoundDeviceThatNeverAnswersHoldsNeitherTheStartNorTheEnd) {
    WritePackage("tarn.SetGlobalUpdateFunction(function() { " + kMark + "});");
    const std::string device = runtime_.File("sound");
    ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
    auto kst = Start({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + device});
    ASSERT_TRUE(WaitForMark(*kst)) << Err();
    EXPECT_TRUE(kst->WaitUntilAThreadWaitsIn("wait_for_partner")) << Err();
    EXPECT_EQ(Terminate(*kst), 0);
    EXPECT_EQ(Err(), "kst: the sound device did not answer; the game starts without sound and "
                     "keeps trying\n");
}

// At the lowest priority, beside two CPU-bound neighbours, an update that never returns would
// need minutes to use up the grace time of its own: the clock ends it.
TEST_F(ProcessEndTest, AnUpdateKeptFromEveryCpuEndsByTheClock) {
    WritePackage(kSpinningUpdate);
    auto kst = Start();
    ASSERT_TRUE(WaitForMark(*kst));
    const int cpu = TestSupport::FirstAllowedCpu();
    {
        AppTest::BusyCpu first(cpu), second(cpu);
        ASSERT_TRUE(kst->KeepOnCpu(cpu, kLowestPriority));
        ASSERT_TRUE(kst->Signal(SIGTERM));
        EXPECT_TRUE(EndsByTheClock(*kst, 3 * QuitRequest::kWallLimit));
    }
    kst->FreeCpus();
    EXPECT_EQ(kst->Wait(kEndLimit), 0);
    EXPECT_EQ(Err(), "kst: a termination signal arrived, but the game did not stop within 30 s "
                     "on a busy machine; ending the program\n");
}

// A second termination signal ends the program at once, whatever the first is still waiting
// for. The game is kept from its CPU, so neither its grace time nor the clock runs out first.
struct SignalPair {
    const char* name;
    int first, second;
};

void PrintTo(const SignalPair& pair, std::ostream* out) {
    *out << pair.name;
}

class ASecondSignal : public ProcessEndTest, public ::testing::WithParamInterface<SignalPair> {};

TEST_P(ASecondSignal, EndsTheProgramAtOnce) {
    WritePackage(kSpinningUpdate);
    auto kst = Start();
    ASSERT_TRUE(WaitForMark(*kst));
    const int cpu = TestSupport::FirstAllowedCpu();
    {
        AppTest::BusyCpu first(cpu), second(cpu);
        ASSERT_TRUE(kst->KeepOnCpu(cpu, kLowestPriority));
        ASSERT_TRUE(kst->Signal(GetParam().first));
        // Two of a kind sent together would arrive as one, and signals that arrive together are
        // one request: the second comes a second after the first was taken, as a user's would.
        ASSERT_TRUE(kst->WaitUntilSignalTaken(GetParam().first));
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(kst->Signal(GetParam().second));
        EXPECT_TRUE(EndsByTheClock(*kst, 3 * QuitRequest::kWallLimit));
    }
    kst->FreeCpus();
    EXPECT_EQ(kst->Wait(kEndLimit), 0);
    EXPECT_EQ(Err(), "kst: a second termination signal arrived; ending the program at once\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, ASecondSignal,
                         ::testing::Values(SignalPair{"TermTerm", SIGTERM, SIGTERM},
                                           SignalPair{"IntTerm", SIGINT, SIGTERM},
                                           SignalPair{"HupInt", SIGHUP, SIGINT}),
                         [](const ::testing::TestParamInfo<SignalPair>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ProcessEndTest, ALongSleepWakesAtTheRequestAndTheProgramEndsInOrder) {
    WritePackage("tarn.SetGlobalUpdateFunction(function() { " + kMark + "Sleep(2147483647); });");
    auto kst = Start();
    ASSERT_TRUE(WaitForMark(*kst));
    EXPECT_EQ(Terminate(*kst), 0);
    EXPECT_EQ(Err(), ""); // nothing had to be forced
}

// A signal that comes while the libraries and statics are still set up, before main can take
// it: the program ends in order all the same, before any script runs.
TEST_F(ProcessEndTest, ASignalFromTheFirstInstantEndsTheProgramBeforeAnyScript) {
    WritePackage(kMark);
    const std::string started = runtime_.File("started");
    KstProcess kst(game_.File("kst"), runtime_.Path() + "/run", runtime_.File("err"),
                   AppTest::ShimEnvironment("KST_SHIM_SLOW_START=" + started));
    ASSERT_TRUE(kst.WaitUntil([&] { return fs::exists(started); })) << Err();
    ASSERT_TRUE(kst.Signal(SIGTERM));
    std::ofstream(started + ".go").close();
    EXPECT_EQ(kst.Wait(kEndLimit), 0) << Err();
    EXPECT_FALSE(fs::exists(game_.File("mark")));
    EXPECT_EQ(Err(), "");
}

// Output nobody reads. A game that writes to a full stderr waits in the write; asked to end, it
// runs out of its grace time, and the line that says so is dropped instead of waited for.
TEST_F(ProcessEndTest, AGameWaitingOnAFullStderrEndsAfterTheGraceTime) {
    TestSupport::TestPipe err;
    ASSERT_TRUE(err.Fill());
    WritePackage("tarn.SetGlobalUpdateFunction(function() { " + kMark +
                 "stderr.writen('x', 'b'); });");
    auto kst = Start({}, {.err = err.WriteEnd()});
    ASSERT_TRUE(WaitForMark(*kst));
    EXPECT_EQ(Terminate(*kst), 0);
}

// As the game kept from its CPU above: only the second signal can end it this soon, and its line
// goes to a full stderr.
TEST_F(ProcessEndTest, ASecondSignalEndsTheProgramAtOnceWhateverStderrHolds) {
    TestSupport::TestPipe err;
    ASSERT_TRUE(err.Fill());
    WritePackage(kSpinningUpdate);
    auto kst = Start({}, {.err = err.WriteEnd()});
    ASSERT_TRUE(WaitForMark(*kst));
    const int cpu = TestSupport::FirstAllowedCpu();
    {
        AppTest::BusyCpu first(cpu), second(cpu);
        ASSERT_TRUE(kst->KeepOnCpu(cpu, kLowestPriority));
        // The clock's own bound ends the program no sooner than this after the first signal.
        const auto bound = std::chrono::steady_clock::now() + QuitRequest::kWallLimit;
        ASSERT_TRUE(kst->Signal(SIGTERM));
        ASSERT_TRUE(kst->WaitUntilSignalTaken(SIGTERM));
        std::this_thread::sleep_for(1s); // a second request, not the first one delivered twice
        ASSERT_TRUE(kst->Signal(SIGTERM));
        while (kst->Running() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(kst->Running());
    }
    kst->FreeCpus();
    EXPECT_EQ(kst->Wait(kEndLimit), 0);
}

// A byte waits in stdout's buffer, and the pipe is full: the flush as the process exits, after
// main, waits for ever, and the grace time ends it.
TEST_F(ProcessEndTest, AFullStdoutAtExitGameEndsTheProgramAfterTheGraceTime) {
    TestSupport::TestPipe out;
    ASSERT_TRUE(out.Fill());
    WritePackage("stdout.writen('x', 'b');\n"
                 "tarn.SetGlobalUpdateFunction(function() { " +
                 kMark + "ExitGame(); });");
    auto kst = Start({}, {.out = out.WriteEnd()});
    ASSERT_TRUE(WaitForMark(*kst));
    EXPECT_EQ(kst->Wait(kEndLimit), 0);
    EXPECT_EQ(Err(), ForcedEnd("the program was asked to end"));
}

// stdout and stderr are one pipe whose reader has gone (`kst | head -1`): every line the game
// writes fails, and the game plays on, saves and ends as asked.
TEST_F(ProcessEndTest, AClosedOutputNeitherEndsTheGameNorLosesItsSave) {
    TestSupport::TestPipe output;
    output.CloseReadEnd();
    WritePackage("::frames <- 0;\n"
                 "libmise.Echo(\"starting\");\n"
                 "tarn.SetGlobalUpdateFunction(function() {\n"
                 "  libmise.Echo(\"frame \" + frames);\n"
                 "  foreach (c in \"frame\\n\") stderr.writen(c, 'b');\n"
                 "  if (++frames == 30) {\n"
                 "    local f = file(\"saved.txt\", \"w\"); f.writen('s', 'b'); f.close();\n"
                 "    ExitGame();\n"
                 "  }\n"
                 "});\n");
    KstProcess kst(game_.File("kst"), runtime_.Path() + "/run", runtime_.File("err"), {},
                   {.out = output.WriteEnd(), .err = output.WriteEnd()});
    EXPECT_EQ(kst.Wait(kEndLimit), 0);
    EXPECT_EQ(TestSupport::ReadText(game_.File("saved.txt")), "s");
}

class TerminationDuringStartUp : public ProcessEndTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(TerminationDuringStartUp, EndsWithCodeZero) {
    WritePackage("print(\"hello\");");
    auto kst = Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    EXPECT_EQ(Terminate(*kst), 0) << Err();
}

// From the moment the program can take the signal: before the window exists, while it boots,
// and once the loop runs.
INSTANTIATE_TEST_SUITE_P(Delays, TerminationDuringStartUp, ::testing::Values(0, 10, 50, 300));

struct BootFailure {
    const char* name;
    const char* script; // null: there is no boot script
    const char* line;   // the first line on stderr
    int code = 0;       // the exit code: 0 where the game went on until asked to end
};

void PrintTo(const BootFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class FailingBootScript : public ProcessEndTest,
                          public ::testing::WithParamInterface<BootFailure> {};

TEST_P(FailingBootScript, SaysWhereItFailedOnStderr) {
    WritePackage(GetParam().script);
    auto kst = Start();
    const std::string err = ErrOnceWritten(*kst);
    EXPECT_EQ(Terminate(*kst), GetParam().code);
    ASSERT_FALSE(AppTest::LinesOf(err).empty());
    EXPECT_EQ(AppTest::LinesOf(err)[0], GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Boot, FailingBootScript,
    ::testing::Values(
        BootFailure{"CompileError", "local a = 1;\nlocal b = ;\n",
                    "kst: data/script/boot.nut:2: expression expected"},
        BootFailure{"Thrown", "local a = 1;\n\nthrow \"broken on purpose\";\n",
                    "kst: data/script/boot.nut:3: broken on purpose"},
        BootFailure{"MissingIndex", "local t = {};\nt.missing.call();\n",
                    "kst: data/script/boot.nut:2: the index 'missing' does not exist"},
        // With nothing to run the game ends on its own, instead of waiting for ever.
        BootFailure{"NoBootScript", nullptr, "kst: data/script/boot.nut: cannot be opened", 1}),
    [](const ::testing::TestParamInfo<BootFailure>& info) { return std::string(info.param.name); });

TEST_F(ProcessEndTest, AnUpdateFailingEveryFrameIsReportedWithoutFloodingStderr) {
    WritePackage("tarn.SetGlobalUpdateFunction(function() {\n  throw \"again\";\n});");
    auto kst = Start();
    ErrOnceWritten(*kst);
    std::this_thread::sleep_for(1500ms); // some ninety failing updates
    EXPECT_EQ(Terminate(*kst), 0);
    std::vector<std::string> lines = AppTest::LinesOf(Err());
    ASSERT_FALSE(lines.empty());
    // What was held back is counted in one last line as the game ends.
    if (lines.size() > 10u) {
        const std::regex count("kst: [1-9][0-9]* more script errors not shown");
        EXPECT_TRUE(std::regex_match(lines.back(), count)) << lines.back();
        lines.pop_back();
    }
    EXPECT_LE(lines.size(), 10u);
    for (const std::string& line : lines)
        EXPECT_EQ(line, "kst: data/script/boot.nut:2: again");
}

} // namespace
