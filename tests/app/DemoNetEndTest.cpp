// The demo's network play where it cannot go on, played as the README's folders do: each machine
// is the built kst in a folder of its own, on the loopback address, playing its fighter from a
// replay. When the other machine is killed, quits or stops answering, every machine left says so
// in one line on stderr, saves its record with what it played, and ends by itself; a match that
// cannot start says why and ends too. The notice also shows on the screen.

#include "app/AppState.h"
#include "platform/input/InputRecorder.h"
#include "port/input/InputHub.h"
#include "squirrel/include/squirrel.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/DemoMachine.h"
#include "tests/app/InProcessShell.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace DemoNetEndTestFile {

using namespace std::chrono_literals;
using TestSupport::TempDir;

// What the README promises: the transport gives up on a silent peer after about ten seconds,
// a joining machine or spectator waits fifteen for an answer, and a notice stays three seconds.
// Each wait below adds room for a loaded machine running sanitizer builds.
constexpr auto kSilentLimit = 10s;
constexpr auto kAnswerWait = 15s;
constexpr auto kNoticeShown = 3s;
constexpr auto kSlack = 60s;

// The frames of the first round (round=1 is a second): a machine that has saved its record has
// played them all, and on a loaded machine it may have played no further when another goes.
constexpr int kFirstRound = 60;

// Distinct loopback ports that nobody holds right now.
std::vector<int> FreePorts(std::size_t count) {
    std::set<int> ports;
    for (int tries = 0; ports.size() < count && tries < 100; ++tries)
        if (const int port = AppTest::FreeUdpPort(); port > 0) ports.insert(port);
    return {ports.begin(), ports.end()};
}

// Words that change every few frames: walking, jumping, attacking and guarding in turn.
std::vector<std::uint16_t> Words(std::uint32_t seed) {
    return AppTest::DemoMoves(
        seed, 4000, 7,
        {AppTest::kLeft, AppTest::kRight, AppTest::kAttack, AppTest::kGuard, AppTest::kUp, 0});
}

using Machine = AppTest::DemoMachine;

std::string PlayerIni(const char* role, int port, const std::string& more = "") {
    return std::string("net=") + role + "\r\nport=" + std::to_string(port) +
           "\r\naddress=127.0.0.1\r\nreplay=input.rep\r\nrecord=match.rep\r\nhash=hash.txt\r\n"
           "round=1\r\n" +
           more;
}

// The frame a "...the match ended after frame N..." line names; -1 when `err` is not exactly
// one line of that form.
int FrameOfLine(const std::string& err, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_match(err, m, std::regex(pattern + "\n"))) return -1;
    return std::stoi(m[1].str());
}

// The record holds, in each slot, that player's replay from its first word on, at least as far
// as the frames played.
void ExpectRecordOfReplays(const std::string& path, int played,
                           const std::vector<std::uint16_t>& kite,
                           const std::vector<std::uint16_t>& rook) {
    VL4::InputRecorder record;
    ASSERT_TRUE(record.Load(path.c_str(), AppTest::kDemoReplayGame)) << path;
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot == 0 ? "Kite's slot" : "Rook's slot");
        const std::vector<std::uint16_t>& replay = slot == 0 ? kite : rook;
        const std::uint32_t count = record.GetFrameCount(slot);
        ASSERT_GE(count, std::uint32_t(played));
        ASSERT_LE(count, replay.size());
        std::vector<std::uint16_t> got(count);
        ASSERT_EQ(record.GetFrames(slot, got.data(), 0, count), count);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), replay.begin()));
    }
}

// Two machines of one match wrote the same state for every frame both played; the first played
// `played` frames.
void ExpectSameHashes(Machine& a, int played, Machine& b) {
    const auto first = AppTest::ReadDemoHashes(a.game.File("hash.txt"));
    const auto second = AppTest::ReadDemoHashes(b.game.File("hash.txt"));
    EXPECT_EQ(first.size(), std::size_t(played));
    const std::size_t common = std::min(first.size(), second.size());
    EXPECT_GE(common, std::size_t(kFirstRound));
    for (std::size_t i = 0; i < common; ++i) {
        ASSERT_EQ(first[i].frame, second[i].frame) << i;
        ASSERT_EQ(first[i].hash, second[i].hash) << "frame " << first[i].frame;
    }
}

// Each way the other machine goes away, all at once on ports of their own: the joiner killed;
// the host quitting while a spectator watches through its joiner; and the joiner, watched by a
// spectator, stopped until its host and its spectator have given up on it, then let go on.
TEST(DemoNetEndTest, EveryMachineLeftSaysWhoWentSavesItsRecordAndEnds) {
    KST_SKIP_WITHOUT_TREES();
    const std::vector<int> ports = FreePorts(5);
    ASSERT_EQ(ports.size(), 5u);
    const int killedPort = ports[0], quitPort = ports[1], quitWatch = ports[2], stopPort = ports[3],
              stopWatch = ports[4];
    const std::vector<std::uint16_t> kite = Words(3), rook = Words(8);
    auto joinerIni = [](int port, int watch) {
        return PlayerIni("join", port, watch ? "watchport=" + std::to_string(watch) + "\r\n" : "");
    };
    auto watcherIni = [](int port) {
        return "net=watch\r\naddress=127.0.0.1\r\nport=" + std::to_string(port) +
               "\r\nhash=hash.txt\r\nrecord=match.rep\r\nround=1\r\n";
    };
    enum {
        kKilledHost,
        kKilled,
        kQuitting,
        kQuitJoiner,
        kQuitWatcher,
        kStopHost,
        kStopped,
        kStopWatcher,
        kMachines
    };
    Machine m[kMachines];
    ASSERT_NO_FATAL_FAILURE(m[kKilledHost].Prepare(PlayerIni("host", killedPort), kite));
    ASSERT_NO_FATAL_FAILURE(m[kKilled].Prepare(joinerIni(killedPort, 0), rook));
    ASSERT_NO_FATAL_FAILURE(m[kQuitting].Prepare(PlayerIni("host", quitPort), kite));
    ASSERT_NO_FATAL_FAILURE(m[kQuitJoiner].Prepare(joinerIni(quitPort, quitWatch), rook));
    ASSERT_NO_FATAL_FAILURE(m[kQuitWatcher].Prepare(watcherIni(quitWatch)));
    ASSERT_NO_FATAL_FAILURE(m[kStopHost].Prepare(PlayerIni("host", stopPort), kite));
    ASSERT_NO_FATAL_FAILURE(m[kStopped].Prepare(joinerIni(stopPort, stopWatch), rook));
    ASSERT_NO_FATAL_FAILURE(m[kStopWatcher].Prepare(watcherIni(stopWatch)));

    // Each machine starts once the one it joins has opened its port, as players would.
    const std::pair<int, int> hosts[] = {
        {kKilledHost, killedPort}, {kQuitting, quitPort}, {kStopHost, stopPort}};
    const std::pair<int, int> joiners[] = {
        {kKilled, 0}, {kQuitJoiner, quitWatch}, {kStopped, stopWatch}};
    for (auto [host, port] : hosts) {
        ASSERT_NO_FATAL_FAILURE(m[host].Start());
        ASSERT_TRUE(m[host].process->WaitUntilUdpPortOpens(port)) << m[host].Err();
    }
    for (auto [joiner, watch] : joiners) {
        ASSERT_NO_FATAL_FAILURE(m[joiner].Start());
        if (watch) {
            ASSERT_TRUE(m[joiner].process->WaitUntilUdpPortOpens(watch)) << m[joiner].Err();
        }
    }
    for (int watcher : {kQuitWatcher, kStopWatcher}) {
        ASSERT_NO_FATAL_FAILURE(m[watcher].Start());
    }
    // Every machine is in the match once it has saved the record of the first round.
    for (int i = 0; i < kMachines; ++i)
        ASSERT_TRUE(m[i].process->WaitUntil([&] { return m[i].Has("match.rep"); }, 120s))
            << "machine " << i << ": " << m[i].Err();

    ASSERT_TRUE(m[kKilled].process->Signal(SIGKILL));
    EXPECT_EQ(m[kKilled].process->Wait(10s), -1);
    ASSERT_TRUE(m[kQuitting].process->Signal(SIGTERM));
    ASSERT_TRUE(m[kStopped].process->Signal(SIGSTOP));
    // The stopped joiner goes on only once its host and its spectator have given up on it,
    // while they still show why: what it sends then reaches machines that no longer count it
    // as theirs.
    for (int left : {kStopHost, kStopWatcher})
        ASSERT_TRUE(m[left].process->WaitUntilStderrHas("\n", kSilentLimit + kSlack))
            << "machine " << left << " never gave up on the stopped joiner: " << m[left].Err();
    ASSERT_TRUE(m[kStopped].process->Signal(SIGCONT));

    const std::string ended = "the match ended after frame (\\d+)";
    const std::string saved = "; the record is saved in match\\.rep";
    auto hostLeft = [&](int port) {
        return "demo: the host at 127\\.0\\.0\\.1:" + std::to_string(port) +
               " \\(Kite\\) left or stopped answering; " + ended + saved;
    };
    const std::string joinerLeft =
        "demo: the joining machine \\(Rook\\) left or stopped answering; " + ended + saved;
    const auto quiet = kSilentLimit + kNoticeShown + kSlack;
    const auto told = kNoticeShown + kSlack;

    {
        SCOPED_TRACE("the joiner killed: its host gives up on it");
        EXPECT_EQ(m[kKilledHost].process->Wait(quiet), 0) << m[kKilledHost].Err();
        const int played = FrameOfLine(m[kKilledHost].Err(), joinerLeft);
        EXPECT_GE(played, kFirstRound) << m[kKilledHost].Err();
        ASSERT_NO_FATAL_FAILURE(
            ExpectRecordOfReplays(m[kKilledHost].game.File("match.rep"), played, kite, rook));
        EXPECT_EQ(AppTest::ReadDemoHashes(m[kKilledHost].game.File("hash.txt")).size(),
                  std::size_t(played));
    }
    {
        SCOPED_TRACE("the host quits: its joiner is told at once, and the spectator sees the end");
        EXPECT_EQ(m[kQuitting].process->Wait(told), 0) << m[kQuitting].Err();
        EXPECT_EQ(m[kQuitting].Err(), "");
        EXPECT_EQ(m[kQuitJoiner].process->Wait(told), 0) << m[kQuitJoiner].Err();
        EXPECT_EQ(m[kQuitWatcher].process->Wait(told), 0) << m[kQuitWatcher].Err();
        const int played = FrameOfLine(m[kQuitJoiner].Err(), hostLeft(quitPort));
        EXPECT_GE(played, kFirstRound) << m[kQuitJoiner].Err();
        ASSERT_NO_FATAL_FAILURE(
            ExpectRecordOfReplays(m[kQuitJoiner].game.File("match.rep"), played, kite, rook));
        // The spectator plays every frame the stream holds, which may run a few past those the
        // joiner played.
        const int watched = FrameOfLine(m[kQuitWatcher].Err(), "demo: " + ended + saved);
        EXPECT_GE(watched, played) << m[kQuitWatcher].Err();
        ExpectSameHashes(m[kQuitJoiner], played, m[kQuitWatcher]);
    }
    {
        SCOPED_TRACE("the joiner stopped until its host and its spectator gave up on it");
        EXPECT_EQ(m[kStopHost].process->Wait(told), 0) << m[kStopHost].Err();
        EXPECT_EQ(m[kStopWatcher].process->Wait(told), 0) << m[kStopWatcher].Err();
        EXPECT_EQ(m[kStopped].process->Wait(quiet), 0) << m[kStopped].Err();
        const int hostPlayed = FrameOfLine(m[kStopHost].Err(), joinerLeft);
        const int joinerPlayed = FrameOfLine(m[kStopped].Err(), hostLeft(stopPort));
        const int watched = FrameOfLine(
            m[kStopWatcher].Err(),
            "demo: the joining machine at 127\\.0\\.0\\.1:" + std::to_string(stopWatch) +
                " left or stopped answering; watching ended after frame (\\d+)" + saved);
        EXPECT_GE(hostPlayed, kFirstRound) << m[kStopHost].Err();
        EXPECT_GE(joinerPlayed, kFirstRound) << m[kStopped].Err();
        EXPECT_GE(watched, kFirstRound) << m[kStopWatcher].Err();
        ASSERT_NO_FATAL_FAILURE(
            ExpectRecordOfReplays(m[kStopHost].game.File("match.rep"), hostPlayed, kite, rook));
        ASSERT_NO_FATAL_FAILURE(
            ExpectRecordOfReplays(m[kStopped].game.File("match.rep"), joinerPlayed, kite, rook));
        ExpectSameHashes(m[kStopHost], hostPlayed, m[kStopped]);
        ExpectSameHashes(m[kStopHost], hostPlayed, m[kStopWatcher]);
    }
}

// Every way a match cannot start, all at once: a second host on a port a first host holds, a
// spectator that asks that host to take it, a joiner whose spectator port that host holds,
// nobody at the port a joiner or spectator asks, an address that does not resolve, and settings
// that make no sense. Each says why in one line and ends; the first host goes on waiting.
TEST(DemoNetEndTest, AMatchThatCannotStartSaysWhyAndEnds) {
    KST_SKIP_WITHOUT_TREES();
    const std::vector<int> ports = FreePorts(3);
    ASSERT_EQ(ports.size(), 3u);
    const int held = ports[0], nobody = ports[1], nobodyWatched = ports[2];
    const std::string heldText = std::to_string(held);
    auto at = [](int port) { return "address=127.0.0.1\r\nport=" + std::to_string(port) + "\r\n"; };

    Machine host;
    ASSERT_NO_FATAL_FAILURE(host.Prepare("net=host\r\nport=" + heldText + "\r\n"));
    ASSERT_NO_FATAL_FAILURE(host.Start());
    ASSERT_TRUE(host.process->WaitUntilUdpPortOpens(held)) << host.Err();

    struct Case {
        const char* what;
        std::string ini;
        std::string line;
        std::chrono::seconds limit; // until the line
    };
    const auto quick = kNoticeShown + kSlack;
    const auto unanswered = kAnswerWait + kNoticeShown + kSlack;
    const Case cases[] = {
        {"a second host on the port", "net=host\r\nport=" + heldText + "\r\n",
         "demo: UDP port " + heldText +
             " cannot be opened (another program may hold it); the host cannot start",
         quick},
        {"a spectator at the host's port", "net=watch\r\n" + at(held),
         "demo: 127.0.0.1:" + heldText +
             " refused this machine: this is a host: spectators watch through the joining "
             "machine's watchport",
         quick},
        {"a joiner whose spectator port is held",
         "net=join\r\nwatchport=" + heldText + "\r\n" + at(nobody),
         "demo: UDP port " + heldText +
             " for spectators cannot be opened (another program may hold it); cannot join",
         quick},
        {"a joiner with nobody at its port", "net=join\r\n" + at(nobody),
         "demo: nobody answered at 127.0.0.1:" + std::to_string(nobody) +
             " within 15 seconds; cannot join",
         unanswered},
        {"a spectator with nobody at its port", "net=watch\r\n" + at(nobodyWatched),
         "demo: nobody answered at 127.0.0.1:" + std::to_string(nobodyWatched) +
             " within 15 seconds; cannot watch",
         unanswered},
        {"an address that does not resolve",
         "net=join\r\naddress=no such host.invalid\r\nport=" + heldText + "\r\n",
         "demo: the address \"no such host.invalid\" does not resolve; cannot join", quick},
        {"net=server", "net=server\r\n",
         "kst: " + AppTest::DemoScriptLine("throw \"net is host, join or watch") +
             ": net is host, join or watch, not server",
         quick},
        {"no port", "net=join\r\naddress=127.0.0.1\r\n",
         "kst: " + AppTest::DemoScriptLine("throw \"network play needs a port") +
             ": network play needs a port (1 to 65535)",
         quick},
        {"a watchport out of range", "net=join\r\nwatchport=70000\r\n" + at(nobody),
         "kst: " + AppTest::DemoScriptLine("\" is a whole number from \"") +
             ": watchport is a whole number from 1 to 65535, not \"70000\"",
         quick},
    };
    constexpr std::size_t kCases = std::size(cases);
    constexpr std::size_t kHostCases = 3; // the first ones meet the waiting host
    Machine machines[kCases];
    for (std::size_t i = 0; i < kCases; ++i) {
        ASSERT_NO_FATAL_FAILURE(machines[i].Prepare(cases[i].ini));
        ASSERT_NO_FATAL_FAILURE(machines[i].Start());
    }
    for (std::size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].what);
        // They all started together: the end counts from each one's line, not from that start.
        EXPECT_TRUE(machines[i].process->WaitUntilStderrHas("\n", cases[i].limit))
            << machines[i].Err();
        EXPECT_EQ(machines[i].process->Wait(kNoticeShown + kSlack), 0) << machines[i].Err();
        EXPECT_EQ(machines[i].Err(), cases[i].line + "\n");
        if (i + 1 != kHostCases) continue;
        // The machines that met the host left it as it was: waiting, with nothing to say.
        EXPECT_TRUE(host.process->Running());
        ASSERT_TRUE(host.process->Signal(SIGTERM));
        EXPECT_EQ(host.process->Wait(quick), 0);
        EXPECT_EQ(host.Err(), "");
    }
}

// A UDP port of every local address held for as long as it lives.
class HeldPort {
public:
    HeldPort() : port_(AppTest::FreeUdpPort()), fd_(port_ > 0 ? AppTest::BindUdpPort(port_) : -1) {}
    ~HeldPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int Port() const { return fd_ >= 0 ? port_ : 0; }

private:
    int port_;
    int fd_;
};

// The notice is on the screen, over the match, from the update that found the fault until the
// demo ends three seconds later.
TEST(DemoNetEndTest, TheNoticeShowsOnTheScreenUntilTheDemoEnds) {
    KST_SKIP_WITHOUT_TREES();
    HeldPort held;
    ASSERT_GT(held.Port(), 0);
    TempDir game;
    ASSERT_NO_FATAL_FAILURE(AppTest::PackDemo(game.Path()));
    AppTest::WriteDemoIni(game.Path(), 0,
                          "net=host\r\nport=" + std::to_string(held.Port()) + "\r\n");
    std::filesystem::create_directory(game.Path() + "/ss");
    constexpr int kShot = 20;
    std::atomic<int> updates{0};
    AppTest::RunShellInProcess(game.Path(), [&updates](int n) {
        updates = n;
        if (n == kShot || n == kShot + 1)
            port::input::InputHub::Global()->HandleEvent(AppTest::PrintScreenKey(n == kShot));
    });
    // The notice came in the first update and stayed 180 more.
    EXPECT_EQ(updates.load(), 181);
    int w = 0, h = 0;
    const std::vector<std::uint32_t> shot = AppTest::DecodeJpeg(game.File("ss/00001.jpg"), w, h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // "PORT N IS TAKEN", light grey, where the notice stands; nothing of it elsewhere.
    EXPECT_GE(AppTest::CountNear(shot, 1280, 150, 395, 700, 450, 0xE0E0E0, 40), 800);
    EXPECT_EQ(AppTest::CountNear(shot, 1280, 0, 120, 1280, 380, 0xE0E0E0, 40), 0);
    // The health bars of the match stand above it.
    EXPECT_GE(AppTest::CountNear(shot, 1280, 80, 40, 560, 64, 0xF0D030, 40), 5000);
}

// An integer the demo's scripts answer to `question` (a script that returns one); -1 when the
// question fails.
int AskDemo(HSQUIRRELVM vm, const char* question) {
    const SQInteger top = sq_gettop(vm);
    SQInteger answer = -1;
    if (SQ_SUCCEEDED(
            sq_compilebuffer(vm, question, SQInteger(std::strlen(question)), "q", SQFalse))) {
        sq_pushroottable(vm);
        if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQFalse)) &&
            SQ_FAILED(sq_getinteger(vm, -1, &answer)))
            answer = -1;
    }
    sq_settop(vm, top);
    return int(answer);
}

// The frames the demo's match has played, asked of its scripts; -1 when the question fails.
int FramesPlayed(HSQUIRRELVM vm) {
    return AskDemo(vm, "return ::demo.fight.frame;");
}

// The host in this process, its joiner a kst of its own: while the joiner is stopped for a
// moment the host's screen says what it waits for, and once the joiner goes on the words go
// and the match plays on to its end, with nothing said on either side.
TEST(DemoNetEndTest, AStallShowsOnTheScreenWhileItLasts) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kFrames = 240;
    const std::vector<int> ports = FreePorts(1);
    ASSERT_EQ(ports.size(), 1u);
    const std::vector<std::uint16_t> kite = Words(5), rook = Words(6);
    TempDir game;
    ASSERT_NO_FATAL_FAILURE(AppTest::PackDemo(game.Path()));
    ASSERT_NO_FATAL_FAILURE(AppTest::WriteDemoReplay(game.Path(), "input.rep", kite, {}));
    AppTest::WriteDemoIni(game.Path(), kFrames,
                          "net=host\r\nport=" + std::to_string(ports[0]) +
                              "\r\nreplay=input.rep\r\n");
    std::filesystem::create_directory(game.Path() + "/ss");
    Machine joiner;
    // The joiner's rounds are the host's (60 seconds), so it has nothing to say about them.
    std::string joinerIni = PlayerIni("join", ports[0]);
    joinerIni.replace(joinerIni.find("round=1"), 7, "round=60");
    ASSERT_NO_FATAL_FAILURE(joiner.Prepare(joinerIni, rook, kFrames));

    // Stopped once the match is under way, for long enough that the host reports the stall;
    // a picture then, and another some frames after the joiner went on.
    constexpr int kStopAt = 90, kStalledUpdates = 75, kFramesAfter = 30;
    int stoppedAt = -1, resumedFrame = -1, shots = 0, played = -1;
    AppTest::RunShellInProcess(
        game.Path(),
        [&](int n) {
            played = FramesPlayed(GetAppState().vm);
            if (!joiner.process) return;
            auto press = [&](bool down) {
                port::input::InputHub::Global()->HandleEvent(AppTest::PrintScreenKey(down));
            };
            if (stoppedAt < 0 && played >= kStopAt) {
                joiner.process->Signal(SIGSTOP);
                stoppedAt = n;
            } else if (stoppedAt > 0 && n == stoppedAt + kStalledUpdates) {
                press(true);
            } else if (stoppedAt > 0 && n == stoppedAt + kStalledUpdates + 1) {
                press(false);
                ++shots;
                joiner.process->Signal(SIGCONT);
                resumedFrame = played;
            } else if (shots == 1 && played >= resumedFrame + kFramesAfter) {
                press(true);
                ++shots;
            } else if (shots == 2) {
                press(false);
                ++shots;
            }
        },
        [&] { joiner.Start(); });
    EXPECT_EQ(played, kFrames);
    ASSERT_EQ(shots, 3);
    ASSERT_TRUE(joiner.process);
    EXPECT_EQ(joiner.process->Wait(kNoticeShown + kSlack), 0) << joiner.Err();
    EXPECT_EQ(joiner.Err(), "");

    int w = 0, h = 0;
    const std::vector<std::uint32_t> stalled = AppTest::DecodeJpeg(game.File("ss/00001.jpg"), w, h);
    ASSERT_EQ(w, 1280);
    const std::vector<std::uint32_t> after = AppTest::DecodeJpeg(game.File("ss/00002.jpg"), w, h);
    ASSERT_EQ(w, 1280);
    // "WAITING FOR ROOK'S MACHINE", light grey, where the notice stands; gone once it plays on.
    EXPECT_GE(AppTest::CountNear(stalled, 1280, 150, 395, 900, 450, 0xE0E0E0, 40), 1000);
    EXPECT_EQ(AppTest::CountNear(after, 1280, 150, 395, 900, 450, 0xE0E0E0, 40), 0);
}

// A host that has its joining machine, and a joining machine that has its spectator, each while
// the match plays: a second joiner and a second spectator are refused at once and say why, leave
// the record an earlier run wrote as it was, and the match plays on with nothing said.
TEST(DemoNetEndTest, AMachineThatHasItsPeerRefusesAnotherThatSaysWhy) {
    KST_SKIP_WITHOUT_TREES();
    const std::vector<int> ports = FreePorts(2);
    ASSERT_EQ(ports.size(), 2u);
    const int port = ports[0], watch = ports[1];
    const std::vector<std::uint16_t> kite = Words(11), rook = Words(12);
    auto watcherIni = [](int at, const std::string& more) {
        return "net=watch\r\naddress=127.0.0.1\r\nport=" + std::to_string(at) + "\r\n" + more;
    };
    Machine host, joiner, watcher, second, secondWatcher;
    ASSERT_NO_FATAL_FAILURE(host.Prepare(PlayerIni("host", port), kite));
    ASSERT_NO_FATAL_FAILURE(joiner.Prepare(
        PlayerIni("join", port, "watchport=" + std::to_string(watch) + "\r\n"), rook));
    ASSERT_NO_FATAL_FAILURE(watcher.Prepare(watcherIni(watch, "hash=hash.txt\r\nround=1\r\n")));
    ASSERT_NO_FATAL_FAILURE(second.Prepare(PlayerIni("join", port), rook));
    ASSERT_NO_FATAL_FAILURE(secondWatcher.Prepare(watcherIni(watch, "record=match.rep\r\n")));
    // Records of an earlier match, which a refused run must leave as they are.
    for (Machine* m : {&second, &secondWatcher}) {
        ASSERT_NO_FATAL_FAILURE(
            AppTest::WriteDemoReplay(m->game.Path(), "match.rep", Words(1), Words(2)));
    }
    const std::string earlier = AppTest::ReadText(second.game.File("match.rep"));
    ASSERT_FALSE(earlier.empty());

    ASSERT_NO_FATAL_FAILURE(host.Start());
    ASSERT_TRUE(host.process->WaitUntilUdpPortOpens(port)) << host.Err();
    ASSERT_NO_FATAL_FAILURE(joiner.Start());
    ASSERT_TRUE(joiner.process->WaitUntilUdpPortOpens(watch)) << joiner.Err();
    ASSERT_NO_FATAL_FAILURE(watcher.Start());
    auto watched = [&] { return AppTest::ReadDemoHashes(watcher.game.File("hash.txt")).size(); };
    ASSERT_TRUE(watcher.process->WaitUntil([&] { return watched() > 60; }, kAnswerWait + kSlack))
        << host.Err() << joiner.Err() << watcher.Err();

    ASSERT_NO_FATAL_FAILURE(second.Start());
    ASSERT_NO_FATAL_FAILURE(secondWatcher.Start());
    const std::pair<Machine*, std::string> refused[] = {
        {&second, "demo: 127.0.0.1:" + std::to_string(port) +
                      " refused this machine: the host already has its joining machine\n"},
        {&secondWatcher, "demo: 127.0.0.1:" + std::to_string(watch) +
                             " refused this machine: this machine already has its spectator\n"},
    };
    for (const auto& [m, line] : refused) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(m->WaitForWords(kAnswerWait + kSlack)) << "it said nothing";
        EXPECT_EQ(m->process->Wait(kNoticeShown + kSlack), 0) << m->Err();
        EXPECT_EQ(m->Err(), line);
        EXPECT_TRUE(AppTest::ReadText(m->game.File("match.rep")) == earlier)
            << "the record changed";
    }
    // The match went on all the while, and goes on.
    const std::size_t seen = watched();
    EXPECT_TRUE(watcher.process->WaitUntil([&] { return watched() > seen + 60; }, kSlack));
    for (Machine* m : {&host, &joiner, &watcher}) {
        EXPECT_TRUE(m->process->Running());
        EXPECT_EQ(m->Err(), "");
    }
}

// A joining machine killed during the match and started again at once, before its host has given
// up on it: its host still holds the killed one, so the new one is refused, says why and keeps
// the record the killed one saved; the host gives up on the killed one as it would have.
TEST(DemoNetEndTest, AJoinerRestartedWhileItsHostHoldsItIsRefused) {
    KST_SKIP_WITHOUT_TREES();
    const std::vector<int> ports = FreePorts(1);
    ASSERT_EQ(ports.size(), 1u);
    const int port = ports[0];
    const std::vector<std::uint16_t> kite = Words(21), rook = Words(22);
    Machine host, joiner;
    ASSERT_NO_FATAL_FAILURE(host.Prepare(PlayerIni("host", port), kite));
    ASSERT_NO_FATAL_FAILURE(joiner.Prepare(PlayerIni("join", port), rook));
    ASSERT_NO_FATAL_FAILURE(host.Start());
    ASSERT_TRUE(host.process->WaitUntilUdpPortOpens(port)) << host.Err();
    ASSERT_NO_FATAL_FAILURE(joiner.Start());
    // Its first round (a second) has ended, so it has saved a record.
    ASSERT_TRUE(joiner.process->WaitUntil(
        [&] {
            return joiner.Has("match.rep") &&
                   AppTest::ReadDemoHashes(joiner.game.File("hash.txt")).size() > 90;
        },
        kAnswerWait + kSlack))
        << host.Err() << joiner.Err();

    ASSERT_TRUE(joiner.process->Signal(SIGKILL));
    EXPECT_EQ(joiner.process->Wait(10s), -1);
    const std::string saved = AppTest::ReadText(joiner.game.File("match.rep"));
    ASSERT_FALSE(saved.empty());
    ASSERT_NO_FATAL_FAILURE(joiner.Start());
    EXPECT_TRUE(joiner.WaitForWords(kAnswerWait + kSlack)) << "it said nothing";
    EXPECT_EQ(joiner.process->Wait(kNoticeShown + kSlack), 0) << joiner.Err();
    EXPECT_EQ(joiner.Err(),
              "demo: 127.0.0.1:" + std::to_string(port) +
                  " refused this machine: the host already has its joining machine\n");
    EXPECT_TRUE(AppTest::ReadText(joiner.game.File("match.rep")) == saved) << "the record changed";

    EXPECT_EQ(host.process->Wait(kSilentLimit + kNoticeShown + kSlack), 0) << host.Err();
    EXPECT_GT(FrameOfLine(host.Err(),
                          "demo: the joining machine \\(Rook\\) left or stopped answering; "
                          "the match ended after frame (\\d+); the record is saved in "
                          "match\\.rep"),
              90)
        << host.Err();
}

// The joining machine in this process, its host a kst of its own that stays on its title: the
// match has begun on the joiner when the host quits, before either played a frame. The joiner
// then writes no record, and the one an earlier match left stays as it was.
TEST(DemoNetEndTest, AMatchThatPlayedNoFrameKeepsTheEarlierRecord) {
    KST_SKIP_WITHOUT_TREES();
    const std::vector<int> ports = FreePorts(1);
    ASSERT_EQ(ports.size(), 1u);
    Machine host;
    ASSERT_NO_FATAL_FAILURE(
        host.Prepare("net=host\r\nport=" + std::to_string(ports[0]) + "\r\ntitle=1000000\r\n"));
    TempDir game;
    ASSERT_NO_FATAL_FAILURE(AppTest::PackDemo(game.Path()));
    AppTest::WriteDemoIni(game.Path(), 0,
                          "net=join\r\naddress=127.0.0.1\r\nport=" + std::to_string(ports[0]) +
                              "\r\nrecord=match.rep\r\n");
    ASSERT_NO_FATAL_FAILURE(AppTest::WriteDemoReplay(game.Path(), "match.rep", Words(1), Words(2)));
    const std::string earlier = AppTest::ReadText(game.File("match.rep"));
    ASSERT_FALSE(earlier.empty());

    ASSERT_NO_FATAL_FAILURE(host.Start());
    ASSERT_TRUE(host.process->WaitUntilUdpPortOpens(ports[0])) << host.Err();
    bool quit = false;
    int played = -1;
    AppTest::RunShellInProcess(game.Path(), [&](int) {
        HSQUIRRELVM vm = GetAppState().vm;
        played = FramesPlayed(vm);
        if (!quit && AskDemo(vm, "return ::demo.fight.started ? 1 : 0;") == 1)
            quit = host.process->Signal(SIGTERM);
    });
    EXPECT_TRUE(quit) << "the match never began";
    EXPECT_EQ(played, 0);
    EXPECT_EQ(host.process->Wait(kNoticeShown + kSlack), 0) << host.Err();
    EXPECT_TRUE(AppTest::ReadText(game.File("match.rep")) == earlier) << "the record changed";
}

} // namespace DemoNetEndTestFile
