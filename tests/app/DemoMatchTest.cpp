// The demo's fight played by the built kst from a replay of scripted input: two fresh processes
// must write the same state hash for every update, and the rules must show in it (blows land,
// the round timer runs out, the healthier fighter wins). Two processes playing one match over
// the loopback address must write the same hashes too, and so must a spectator and the match's
// replay.

#include "platform/input/InputRecorder.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace DemoMatchTestFile {

using namespace std::chrono_literals;
using TestSupport::TempDir;

constexpr int kUpdates = 300;
constexpr int kRoundSeconds = 4; // the round ends after 240 updates

// The fighters close in, then the first attacks every 30 updates and keeps walking into the
// second; the second attacks every 40, guards for a while and jumps once.
std::vector<std::uint16_t> FirstFighter() {
    std::vector<std::uint16_t> words;
    for (int f = 0; f < kUpdates + 20; ++f) {
        std::uint16_t w = 0;
        if (f < 40)
            w = AppTest::kRight;
        else if ((f - 40) % 30 == 0)
            w = AppTest::kAttack;
        else if (f % 30 < 10)
            w = AppTest::kRight;
        words.push_back(w);
    }
    return words;
}

std::vector<std::uint16_t> SecondFighter() {
    std::vector<std::uint16_t> words;
    for (int f = 0; f < kUpdates + 20; ++f) {
        std::uint16_t w = 0;
        if (f < 40)
            w = AppTest::kLeft;
        else if (f >= 100 && f < 160)
            w = AppTest::kGuard;
        else if ((f - 55) % 40 == 0)
            w = AppTest::kAttack;
        else if (f == 200)
            w = AppTest::kUp;
        words.push_back(w);
    }
    return words;
}

// The joiner steps left in every stretch of 30 frames and attacks now and then.
std::vector<std::uint16_t> NetSecondFighter() {
    std::vector<std::uint16_t> words;
    for (int f = 0; f < kUpdates + 20; ++f)
        words.push_back(f % 30 >= 20 ? AppTest::kLeft : f % 40 == 15 ? AppTest::kAttack : 0);
    return words;
}

// kst in a folder of its own with the demo package, the scripted replay and a demo.ini that
// plays it and writes hashes.
struct MatchRun {
    TempDir game;
    TempDir runtime;

    void Prepare() {
        ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
        AppTest::PackDemo(game.Path());
        ASSERT_NO_FATAL_FAILURE(
            AppTest::WriteDemoReplay(game.Path(), "match.rep", FirstFighter(), SecondFighter()));
        AppTest::WriteDemoIni(
            game.Path(), kUpdates,
            "replay=match.rep\r\nhash=hash.txt\r\nround=" + std::to_string(kRoundSeconds) + "\r\n");
    }

    std::unique_ptr<AppTest::KstProcess> Start() {
        return std::make_unique<AppTest::KstProcess>(game.File("kst"), runtime.Path() + "/run",
                                                     runtime.File("err"));
    }
    int Run() {
        auto kst = Start();
        return kst->Pid() > 0 ? kst->Wait(120s) : -1;
    }
    std::string Hashes() { return AppTest::ReadText(game.File("hash.txt")); }
    std::string Err() { return AppTest::ReadText(runtime.File("err")); }
};

TEST(DemoMatchTest, AScriptedMatchWritesTheSameHashesInTwoProcesses) {
    KST_SKIP_WITHOUT_TREES();
    MatchRun one, two;
    ASSERT_NO_FATAL_FAILURE(one.Prepare());
    ASSERT_NO_FATAL_FAILURE(two.Prepare());
    ASSERT_EQ(one.Run(), 0) << one.Err();
    ASSERT_EQ(two.Run(), 0) << two.Err();
    EXPECT_EQ(one.Err(), "");
    EXPECT_EQ(two.Err(), "");

    const std::string text = AppTest::ReadText(one.game.File("hash.txt"));
    EXPECT_EQ(AppTest::ReadText(two.game.File("hash.txt")), text);
    const std::vector<AppTest::DemoHashLine> lines =
        AppTest::ReadDemoHashes(one.game.File("hash.txt"));
    ASSERT_EQ(lines.size(), std::size_t(kUpdates)) << text.substr(0, 400);

    std::set<std::string> distinct;
    const int roundEnd = kRoundSeconds * 60;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const AppTest::DemoHashLine& line = lines[i];
        EXPECT_EQ(line.frame, int(i) + 1);
        distinct.insert(line.hash);
        // Every blow, guarded or not, starts one effect where it lands, and nothing else does.
        AppTest::DemoHashLine before;
        before.health[0] = before.health[1] = 100;
        if (i > 0) before = lines[i - 1];
        const int blows = (line.health[0] < before.health[0]) + (line.health[1] < before.health[1]);
        EXPECT_EQ(line.effects - before.effects, blows) << line.frame;
        if (line.frame < roundEnd) {
            EXPECT_EQ(line.timer, roundEnd - line.frame) << line.frame;
            EXPECT_EQ(line.winner, -1) << line.frame;
        }
    }
    // The state moves on nearly every update.
    EXPECT_GT(distinct.size(), std::size_t(kUpdates / 2));

    // Blows landed on both sides, and the round ran out with both standing: the healthier won.
    const AppTest::DemoHashLine& last = lines.back();
    EXPECT_LT(last.health[0], 100);
    EXPECT_LT(last.health[1], 100);
    EXPECT_GT(last.health[0], 0);
    EXPECT_GT(last.health[1], 0);
    EXPECT_EQ(last.timer, 0);
    const int healthier = last.health[0] > last.health[1]   ? 0
                          : last.health[1] > last.health[0] ? 1
                                                            : 2;
    EXPECT_EQ(last.winner, healthier);
    EXPECT_GE(last.effects, 2);
    // Nothing changes health once the round is decided.
    const AppTest::DemoHashLine& decided = lines[std::size_t(roundEnd) - 1];
    EXPECT_EQ(decided.winner, healthier);
    EXPECT_EQ(decided.health[0], last.health[0]);
    EXPECT_EQ(decided.health[1], last.health[1]);
}

TEST(DemoNetMatchTest, AHostAJoinerAndASpectatorWriteTheSameHashesAndSoDoesTheMatchReplay) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kFrames = 200;
    const int port = AppTest::FreeUdpPort();
    int watchPort = AppTest::FreeUdpPort();
    for (int tries = 0; watchPort == port && tries < 10; ++tries)
        watchPort = AppTest::FreeUdpPort();
    ASSERT_GT(port, 0);
    ASSERT_GT(watchPort, 0);
    ASSERT_NE(watchPort, port);
    // Each machine plays its own fighter from the first slot of its scripted replay; the
    // spectator watches through the joiner.
    MatchRun host, joiner, watcher, replay;
    for (MatchRun* run : {&host, &joiner, &watcher, &replay}) {
        ASSERT_TRUE(AppTest::PrepareKst(run->game.Path(), run->runtime.Path()));
        AppTest::PackDemo(run->game.Path());
    }
    ASSERT_NO_FATAL_FAILURE(
        AppTest::WriteDemoReplay(host.game.Path(), "input.rep", FirstFighter(), {}));
    ASSERT_NO_FATAL_FAILURE(
        AppTest::WriteDemoReplay(joiner.game.Path(), "input.rep", NetSecondFighter(), {}));
    const std::string common =
        "replay=input.rep\r\nhash=hash.txt\r\nport=" + std::to_string(port) + "\r\n";
    AppTest::WriteDemoIni(host.game.Path(), kFrames, common + "net=host\r\nrecord=match.rep\r\n");
    AppTest::WriteDemoIni(joiner.game.Path(), kFrames,
                          common + "net=join\r\naddress=127.0.0.1\r\nwatchport=" +
                              std::to_string(watchPort) + "\r\n");
    AppTest::WriteDemoIni(watcher.game.Path(), kFrames,
                          "hash=hash.txt\r\nnet=watch\r\naddress=127.0.0.1\r\nport=" +
                              std::to_string(watchPort) + "\r\n");

    // Each machine starts once the one it joins has opened its port, as players would.
    auto hostProcess = host.Start();
    ASSERT_TRUE(hostProcess->WaitUntilUdpPortOpens(port)) << host.Err();
    auto joinerProcess = joiner.Start();
    ASSERT_TRUE(joinerProcess->WaitUntilUdpPortOpens(watchPort)) << joiner.Err();
    auto watcherProcess = watcher.Start();
    EXPECT_EQ(hostProcess->Wait(120s), 0) << host.Err();
    EXPECT_EQ(joinerProcess->Wait(120s), 0) << joiner.Err();
    EXPECT_EQ(watcherProcess->Wait(120s), 0) << watcher.Err();
    EXPECT_EQ(host.Err(), "");
    EXPECT_EQ(joiner.Err(), "");
    EXPECT_EQ(watcher.Err(), "");

    const std::string hashes = host.Hashes();
    ASSERT_EQ(AppTest::ReadDemoHashes(host.game.File("hash.txt")).size(), std::size_t(kFrames))
        << hashes.substr(0, 400);
    EXPECT_EQ(joiner.Hashes(), hashes);
    EXPECT_EQ(watcher.Hashes(), hashes);

    // Both machines' fighters moved: each slot of the match replay holds its scripted words.
    VL4::InputRecorder match;
    ASSERT_TRUE(match.Load(host.game.File("match.rep").c_str(), AppTest::kDemoReplayGame));
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        ASSERT_GE(match.GetFrameCount(slot), std::uint32_t(kFrames)) << slot;
        std::vector<std::uint16_t> words(kFrames);
        ASSERT_EQ(match.GetFrames(slot, words.data(), 0, kFrames), std::uint32_t(kFrames));
        int moving = 0;
        for (std::uint16_t w : words)
            moving += (w & (AppTest::kLeft | AppTest::kRight)) != 0;
        EXPECT_GT(moving, 10) << slot;
    }

    std::filesystem::copy_file(host.game.File("match.rep"), replay.game.File("match.rep"));
    AppTest::WriteDemoIni(replay.game.Path(), kFrames, "replay=match.rep\r\nhash=hash.txt\r\n");
    EXPECT_EQ(replay.Run(), 0) << replay.Err();
    EXPECT_EQ(replay.Err(), "");
    EXPECT_EQ(replay.Hashes(), hashes);
}

// Words that differ from frame to frame, at most one of each pair of opposite directions, with
// the fighters' buttons and others the demo does not use.
std::vector<std::uint16_t> VaryingWords(std::uint32_t seed, int count) {
    std::vector<std::uint16_t> words;
    std::uint32_t state = seed;
    for (int f = 0; f < count; ++f) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t x = (state >> 10) % 3, y = (state >> 14) % 3;
        words.push_back(static_cast<std::uint16_t>((x ? 1u << (x - 1) : 0u) |
                                                   (y ? 4u << (y - 1) : 0u) |
                                                   ((state >> 16) & 0xFFF0u)));
    }
    return words;
}

// Each machine plays its fighter from a replay of its own. The match the host records holds
// each replay's words in order, one for each frame of the match, however long either machine
// waited for the other: each is stopped for a while, in turn, all through the match.
TEST(DemoNetMatchTest, EachMachinePlaysItsReplayFrameForFrameHoweverLongTheMatchWaits) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kFrames = 600;
    const int port = AppTest::FreeUdpPort();
    ASSERT_GT(port, 0);
    MatchRun host, joiner;
    const std::vector<std::uint16_t> hostWords = VaryingWords(11, 2 * kFrames);
    const std::vector<std::uint16_t> joinerWords = VaryingWords(29, 2 * kFrames);
    for (MatchRun* run : {&host, &joiner}) {
        ASSERT_TRUE(AppTest::PrepareKst(run->game.Path(), run->runtime.Path()));
        AppTest::PackDemo(run->game.Path());
    }
    ASSERT_NO_FATAL_FAILURE(AppTest::WriteDemoReplay(host.game.Path(), "input.rep", hostWords, {}));
    ASSERT_NO_FATAL_FAILURE(
        AppTest::WriteDemoReplay(joiner.game.Path(), "input.rep", joinerWords, {}));
    const std::string common = "replay=input.rep\r\nport=" + std::to_string(port) + "\r\n";
    AppTest::WriteDemoIni(host.game.Path(), kFrames, common + "net=host\r\nrecord=match.rep\r\n");
    AppTest::WriteDemoIni(joiner.game.Path(), kFrames,
                          common + "net=join\r\naddress=127.0.0.1\r\n");

    auto hostProcess = host.Start();
    ASSERT_TRUE(hostProcess->WaitUntilUdpPortOpens(port)) << host.Err();
    auto joinerProcess = joiner.Start();
    // Each machine in turn stops for a while, so the other waits in the middle of its frames.
    bool stopJoiner = true;
    while (hostProcess->Running() && joinerProcess->Running()) {
        std::this_thread::sleep_for(400ms);
        AppTest::KstProcess& stopped = stopJoiner ? *joinerProcess : *hostProcess;
        stopJoiner = !stopJoiner;
        if (!stopped.Signal(SIGSTOP)) break;
        std::this_thread::sleep_for(250ms);
        stopped.Signal(SIGCONT);
    }
    EXPECT_EQ(hostProcess->Wait(120s), 0) << host.Err();
    EXPECT_EQ(joinerProcess->Wait(120s), 0) << joiner.Err();
    EXPECT_EQ(host.Err(), "");
    EXPECT_EQ(joiner.Err(), "");

    VL4::InputRecorder match;
    ASSERT_TRUE(match.Load(host.game.File("match.rep").c_str(), AppTest::kDemoReplayGame));
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot == 0 ? "the host's fighter" : "the joiner's fighter");
        const std::vector<std::uint16_t>& replay = slot == 0 ? hostWords : joinerWords;
        const std::uint32_t count = match.GetFrameCount(slot);
        ASSERT_GE(count, std::uint32_t(kFrames));
        ASSERT_LE(count, replay.size());
        std::vector<std::uint16_t> words(count);
        ASSERT_EQ(match.GetFrames(slot, words.data(), 0, count), count);
        int first = -1;
        for (std::uint32_t f = 0; f < count && first < 0; ++f)
            if (words[f] != replay[f]) first = int(f);
        EXPECT_EQ(first, -1) << "frame " << first << " holds " << words[std::size_t(first)]
                             << ", the replay's word there is " << replay[std::size_t(first)];
    }
}

} // namespace DemoMatchTestFile
