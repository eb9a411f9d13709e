// The machines of one network match play one match, set up as the README's folders are: a host
// and a joining machine, each the built kst in a folder of its own playing its fighter from a
// replay, and a spectator that watches through the joining machine. Whatever round lengths their
// demo.ini files hold, they play the host's and write the same hash for every frame; a machine
// whose own length differs says so in one line. A spectator that has no frame limit of its own
// plays the match to the host's last frame, no further, and says after which frame it ended.

#include "tests/app/DemoFiles.h"
#include "tests/app/DemoMachine.h"
#include "tests/support/Cpus.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DemoNetRoundTestFile {

using namespace std::chrono_literals;

// Room for sanitizer builds on a loaded machine, counted in each child's own time.
constexpr auto kSlack = 90s;

// Walking, attacking and guarding in turn, different for each seed.
std::vector<std::uint16_t> Words(std::uint32_t seed) {
    return AppTest::DemoMoves(seed, 1000, 9,
                              {AppTest::kLeft, AppTest::kRight, AppTest::kAttack, AppTest::kGuard});
}

std::string RoundLine(int host, int own) {
    return "demo: this match's rounds last " + std::to_string(host) +
           " seconds, as the host set them; this machine's own round length of " +
           std::to_string(own) + " seconds is not used\n";
}

// Two matches at once, on ports of their own: one whose machines were given different round
// lengths (the spectator none at all), one whose machines agree. The host and the joiner end
// after kFrames frames; the spectator ends when the stream says the match is over.
TEST(DemoNetRoundTest, EveryMachineOfAMatchPlaysTheHostsRoundsToTheHostsLastFrame) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kFrames = 200;
    constexpr int kHostRound = 2; // the first round ends at frame 120
    struct Case {
        const char* what;
        std::string joinerRound, watcherRound; // lines of demo.ini
        std::string joinerSays, watcherSays;   // before the spectator's end line
    };
    const Case cases[] = {
        {"different lengths", "round=3\r\n", "", RoundLine(kHostRound, 3),
         RoundLine(kHostRound, 60)},
        {"one length", "round=2\r\n", "round=2\r\n", "", ""},
    };
    constexpr std::size_t kCases = std::size(cases);
    std::set<int> ports;
    for (int tries = 0; ports.size() < 2 * kCases && tries < 100; ++tries)
        if (const int port = AppTest::FreeUdpPort(); port > 0) ports.insert(port);
    ASSERT_EQ(ports.size(), 2 * kCases);
    auto port = ports.begin();

    struct Match {
        int port = 0, watch = 0;
        AppTest::DemoMachine host, joiner, watcher;
    };
    Match matches[kCases];
    for (std::size_t i = 0; i < kCases; ++i) {
        Match& m = matches[i];
        m.port = *port++;
        m.watch = *port++;
        const std::string at = "address=127.0.0.1\r\nport=";
        const std::string player = "replay=input.rep\r\nhash=hash.txt\r\n";
        ASSERT_NO_FATAL_FAILURE(m.host.Prepare("net=host\r\nport=" + std::to_string(m.port) +
                                                   "\r\nround=" + std::to_string(kHostRound) +
                                                   "\r\n" + player,
                                               Words(3), kFrames));
        ASSERT_NO_FATAL_FAILURE(m.joiner.Prepare("net=join\r\n" + at + std::to_string(m.port) +
                                                     "\r\nwatchport=" + std::to_string(m.watch) +
                                                     "\r\n" + player + cases[i].joinerRound,
                                                 Words(4), kFrames));
        // A spectator as a player sets one up: no frame limit, and no replay of its own.
        ASSERT_NO_FATAL_FAILURE(m.watcher.Prepare("net=watch\r\n" + at + std::to_string(m.watch) +
                                                  "\r\nhash=hash.txt\r\n" + cases[i].watcherRound));
    }
    // Each machine starts once the one it asks has opened its port, as players would.
    for (Match& m : matches) {
        ASSERT_NO_FATAL_FAILURE(m.host.Start());
        ASSERT_TRUE(m.host.process->WaitUntilUdpPortOpens(m.port)) << m.host.Err();
    }
    for (Match& m : matches) {
        ASSERT_NO_FATAL_FAILURE(m.joiner.Start());
        ASSERT_TRUE(m.joiner.process->WaitUntilUdpPortOpens(m.watch)) << m.joiner.Err();
    }
    for (Match& m : matches) {
        ASSERT_NO_FATAL_FAILURE(m.watcher.Start());
    }

    for (std::size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].what);
        Match& m = matches[i];
        EXPECT_EQ(m.host.process->Wait(kSlack), 0) << m.host.Err();
        EXPECT_EQ(m.joiner.process->Wait(kSlack), 0) << m.joiner.Err();
        // The spectator ends a few seconds after the stream told it the match was over.
        EXPECT_EQ(m.watcher.process->Wait(kSlack), 0) << m.watcher.Err();
        EXPECT_EQ(m.host.Err(), "");
        EXPECT_EQ(m.joiner.Err(), cases[i].joinerSays);
        EXPECT_EQ(m.watcher.Err(), cases[i].watcherSays + "demo: the match ended after frame " +
                                       std::to_string(kFrames) + "\n");

        const auto hashes = AppTest::ReadDemoHashes(m.host.game.File("hash.txt"));
        ASSERT_EQ(hashes.size(), std::size_t(kFrames));
        // The host's round ended at its length on every machine.
        const auto& decided = hashes[kHostRound * 60 - 1];
        EXPECT_EQ(decided.timer, 0);
        EXPECT_GE(decided.winner, 0);
        EXPECT_EQ(hashes[kHostRound * 60 - 2].winner, -1);
        const std::string text = AppTest::ReadText(m.host.game.File("hash.txt"));
        EXPECT_TRUE(AppTest::ReadText(m.joiner.game.File("hash.txt")) == text)
            << "the joiner's hashes differ";
        const std::string watched = AppTest::ReadText(m.watcher.game.File("hash.txt"));
        EXPECT_TRUE(watched == text)
            << "the spectator's hashes differ: "
            << AppTest::ReadDemoHashes(m.watcher.game.File("hash.txt")).size() << " lines for "
            << kFrames << " frames";
    }
}

// A spectator that other work keeps waiting, once it watches: it falls behind the joining
// machine, which reaches its last frame long before the spectator has played the match. The
// joining machine stays until the spectator holds all of it, so the spectator still plays every
// frame and says the match ended, not that its machine left.
TEST(DemoNetRoundTest, ASpectatorLeftBehindByOtherWorkStillSeesTheMatchEnd) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kFrames = 150;
    std::set<int> ports;
    for (int tries = 0; ports.size() < 2 && tries < 100; ++tries)
        if (const int port = AppTest::FreeUdpPort(); port > 0) ports.insert(port);
    ASSERT_EQ(ports.size(), 2u);
    const int port = *ports.begin(), watch = *ports.rbegin();
    const std::string at = "address=127.0.0.1\r\nport=";
    const std::string player = "replay=input.rep\r\nhash=hash.txt\r\nround=2\r\n";
    AppTest::DemoMachine host, joiner, watcher;
    ASSERT_NO_FATAL_FAILURE(host.Prepare(
        "net=host\r\nport=" + std::to_string(port) + "\r\n" + player, Words(3), kFrames));
    ASSERT_NO_FATAL_FAILURE(joiner.Prepare("net=join\r\n" + at + std::to_string(port) +
                                               "\r\nwatchport=" + std::to_string(watch) + "\r\n" +
                                               player,
                                           Words(4), kFrames));
    // Its own round length differs, so it says when the stream's header has come.
    ASSERT_NO_FATAL_FAILURE(
        watcher.Prepare("net=watch\r\n" + at + std::to_string(watch) + "\r\nhash=hash.txt\r\n"));
    ASSERT_NO_FATAL_FAILURE(host.Start());
    ASSERT_TRUE(host.process->WaitUntilUdpPortOpens(port)) << host.Err();
    ASSERT_NO_FATAL_FAILURE(joiner.Start());
    ASSERT_TRUE(joiner.process->WaitUntilUdpPortOpens(watch)) << joiner.Err();
    ASSERT_NO_FATAL_FAILURE(watcher.Start());

    const std::string header = RoundLine(2, 60);
    ASSERT_TRUE(watcher.process->WaitUntilStderrHas(header)) << watcher.Err();
    {
        // Until the match is over on the other machines, the spectator shares its CPU with
        // kNeighbours busy ones of the same weight, and gets a small part of it. Its weight stays
        // as it was, so that it runs as fast as the others once they are gone.
        constexpr int kNeighbours = 24;
        const int cpu = TestSupport::FirstAllowedCpu();
        std::vector<std::unique_ptr<AppTest::BusyCpu>> busy;
        for (int i = 0; i < kNeighbours; ++i)
            busy.push_back(std::make_unique<AppTest::BusyCpu>(cpu));
        ASSERT_TRUE(watcher.process->KeepOnCpu(cpu, 0));
        EXPECT_EQ(joiner.process->Wait(kSlack), 0) << joiner.Err();
        EXPECT_EQ(host.process->Wait(kSlack), 0) << host.Err();
        busy.clear();
        ASSERT_TRUE(watcher.process->FreeCpus());
    }
    EXPECT_EQ(watcher.process->Wait(kSlack), 0) << watcher.Err();
    EXPECT_EQ(watcher.Err(),
              header + "demo: the match ended after frame " + std::to_string(kFrames) + "\n");
    const std::string text = AppTest::ReadText(host.game.File("hash.txt"));
    EXPECT_EQ(AppTest::ReadDemoHashes(host.game.File("hash.txt")).size(), std::size_t(kFrames));
    EXPECT_TRUE(AppTest::ReadText(watcher.game.File("hash.txt")) == text)
        << "the spectator's hashes differ: "
        << AppTest::ReadDemoHashes(watcher.game.File("hash.txt")).size() << " lines for " << kFrames
        << " frames";
}

} // namespace DemoNetRoundTestFile
