// The demo's fight played by the built kst from a replay of scripted input: two fresh processes
// must write the same state hash for every update, and the rules must show in it (blows land,
// the round timer runs out, the healthier fighter wins).

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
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
        AppTest::WriteDemoIni(game.Path(), kUpdates,
                              "replay=match.rep\r\nhash=hash.txt\r\nround=" +
                                  std::to_string(kRoundSeconds) + "\r\n");
    }

    int Run() {
        AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
        return kst.Pid() > 0 ? kst.Wait(120s) : -1;
    }
    std::string Err() { return AppTest::ReadText(runtime.File("err")); }
};

TEST(DemoMatchTest, AScriptedMatchWritesTheSameHashesInTwoProcesses) {
    MatchRun one, two;
    ASSERT_NO_FATAL_FAILURE(one.Prepare());
    ASSERT_NO_FATAL_FAILURE(two.Prepare());
    ASSERT_EQ(one.Run(), 0) << one.Err();
    ASSERT_EQ(two.Run(), 0) << two.Err();
    EXPECT_EQ(one.Err(), "");
    EXPECT_EQ(two.Err(), "");

    const std::string text = AppTest::ReadText(one.game.File("hash.txt"));
    EXPECT_EQ(AppTest::ReadText(two.game.File("hash.txt")), text);
    const std::vector<AppTest::DemoHashLine> lines = AppTest::ReadDemoHashes(one.game.File("hash.txt"));
    ASSERT_EQ(lines.size(), std::size_t(kUpdates)) << text.substr(0, 400);

    std::set<std::string> distinct;
    const int roundEnd = kRoundSeconds * 60;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const AppTest::DemoHashLine& line = lines[i];
        EXPECT_EQ(line.frame, int(i) + 1);
        distinct.insert(line.hash);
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
    // Nothing changes health once the round is decided.
    const AppTest::DemoHashLine& decided = lines[std::size_t(roundEnd) - 1];
    EXPECT_EQ(decided.winner, healthier);
    EXPECT_EQ(decided.health[0], last.health[0]);
    EXPECT_EQ(decided.health[1], last.health[1]);
}

} // namespace DemoMatchTestFile
