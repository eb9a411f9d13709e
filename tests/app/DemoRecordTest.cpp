// A fight played on the keyboard and recorded by the demo, in-process, then its replay played by
// a fresh kst: both must write the same state hash for every update. A record holds the frames
// its match played and the round length it was played with, offline and on every machine of a
// network match, so its replay plays that match again whatever the replaying demo.ini says. A
// record whose name comes to lead, during the match, to a file the demo needs is not saved there.

#include "platform/input/InputRecorder.h"
#include "port/input/InputHub.h"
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
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace DemoRecordTestFile {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::TempDir;

constexpr int kUpdates = 150;

// Keys pressed and let go after given updates: both walk in, Kite (arrows, Z, X) attacks
// twice, Rook (J, L, I, O, P) guards a while, attacks and jumps.
struct KeyPress {
    int from, to;
    SDL_Scancode code;
};
constexpr KeyPress kPresses[] = {
    {1, 30, SDL_SCANCODE_RIGHT}, {1, 30, SDL_SCANCODE_J},    {34, 36, SDL_SCANCODE_Z},
    {40, 70, SDL_SCANCODE_P},    {55, 57, SDL_SCANCODE_Z},   {90, 92, SDL_SCANCODE_O},
    {110, 112, SDL_SCANCODE_UP}, {115, 125, SDL_SCANCODE_L},
};

TEST(DemoRecordTest, AMatchPlayedOnTheKeyboardReplaysWithTheSameHashesInAFreshProcess) {
    KST_SKIP_WITHOUT_TREES();
    TempDir game;
    TempDir runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    AppTest::PackDemo(game.Path());
    AppTest::WriteDemoIni(game.Path(), kUpdates, "record=played.rep\r\nhash=played.txt\r\n");

    std::atomic<int> updates{0};
    AppTest::RunShellInProcess(game.Path(), [&updates](int n) {
        updates = n;
        for (const KeyPress& p : kPresses) {
            if (n == p.from)
                port::input::InputHub::Global()->HandleEvent(AppTest::KeyEvent(p.code, true));
            if (n == p.to)
                port::input::InputHub::Global()->HandleEvent(AppTest::KeyEvent(p.code, false));
        }
    });
    EXPECT_EQ(updates.load(), kUpdates);

    const std::vector<AppTest::DemoHashLine> played =
        AppTest::ReadDemoHashes(game.File("played.txt"));
    ASSERT_EQ(played.size(), std::size_t(kUpdates));
    // The keys reached the fight: the fighters closed in and a blow landed.
    EXPECT_LT(played.back().health[1], 100);
    ASSERT_TRUE(fs::exists(game.File("played.rep")));

    AppTest::WriteDemoIni(game.Path(), kUpdates, "replay=played.rep\r\nhash=replayed.txt\r\n");
    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    ASSERT_GT(kst.Pid(), 0);
    EXPECT_EQ(kst.Wait(120s), 0) << AppTest::ReadText(runtime.File("err"));
    EXPECT_EQ(AppTest::ReadText(runtime.File("err")), "");
    EXPECT_EQ(AppTest::ReadText(game.File("replayed.txt")),
              AppTest::ReadText(game.File("played.txt")));
}

// Walking, jumping, attacking and guarding in turn, different for each seed.
std::vector<std::uint16_t> Moves(std::uint32_t seed, int count) {
    return AppTest::DemoMoves(seed, count, 9,
                              {AppTest::kLeft, AppTest::kRight, AppTest::kAttack, AppTest::kGuard,
                               AppTest::kUp, 0});
}

// Each slot of the record at `path` holds exactly `frames` words; `words`, when given, receives
// them.
void ExpectFramesPlayed(const std::string& path, int frames,
                        std::vector<std::uint16_t> (*words)[2] = nullptr) {
    VL4::InputRecorder record;
    ASSERT_TRUE(record.Load(path.c_str(), AppTest::kDemoReplayGame)) << path;
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot == 0 ? "Kite's slot" : "Rook's slot");
        EXPECT_EQ(record.GetFrameCount(slot), std::uint32_t(frames));
        if (!words) continue;
        (*words)[slot].resize(record.GetFrameCount(slot));
        record.GetFrames(slot, (*words)[slot].data(), 0, record.GetFrameCount(slot));
    }
}

// Replays `record` (a file of `from`) in a folder of its own with demo.ini's further lines `ini`
// for `frames` frames: it says `says` and writes the hash lines `hashes`.
void ExpectReplayOf(AppTest::DemoMachine& replay, AppTest::DemoMachine& from,
                    const std::string& record, const std::string& ini, int frames,
                    const std::string& says, const std::string& hashes) {
    ASSERT_NO_FATAL_FAILURE(
        replay.Prepare("replay=" + record + "\r\nhash=hash.txt\r\n" + ini, {}, frames));
    fs::copy_file(from.game.File(record), replay.game.File(record));
    ASSERT_NO_FATAL_FAILURE(replay.Start());
    EXPECT_EQ(replay.process->Wait(), 0) << replay.Err();
    EXPECT_EQ(replay.Err(), says);
    const std::string replayed = AppTest::ReadText(replay.game.File("hash.txt"));
    EXPECT_TRUE(replayed == hashes)
        << AppTest::ReadDemoHashes(replay.game.File("hash.txt")).size() << " lines for "
        << frames << " frames; the first that differs: "
        << std::mismatch(replayed.begin(), replayed.end(), hashes.begin(), hashes.end()).first -
               replayed.begin()
        << " bytes in";
}

// Both fighters played from a replay longer than the match, in rounds of two seconds: the record
// holds the frames played, and replays that match whether the replaying demo.ini says nothing of
// rounds, asks for another length (which it says is not used) or asks for the same.
TEST(DemoRecordTest, AnOfflineRecordHoldsTheFramesPlayedAndReplaysItsOwnRounds) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kFrames = 200;
    constexpr int kRound = 2; // the first round ends at frame 120
    AppTest::DemoMachine recording;
    ASSERT_NO_FATAL_FAILURE(recording.Prepare(
        "replay=input.rep\r\nrecord=played.rep\r\nhash=played.txt\r\nround=" +
            std::to_string(kRound) + "\r\n",
        {}, kFrames));
    ASSERT_NO_FATAL_FAILURE(AppTest::WriteDemoReplay(recording.game.Path(), "input.rep",
                                                     Moves(5, kFrames + 100),
                                                     Moves(6, kFrames + 100)));
    ASSERT_NO_FATAL_FAILURE(recording.Start());
    EXPECT_EQ(recording.process->Wait(), 0) << recording.Err();
    EXPECT_EQ(recording.Err(), "");
    const auto lines = AppTest::ReadDemoHashes(recording.game.File("played.txt"));
    ASSERT_EQ(lines.size(), std::size_t(kFrames));
    EXPECT_EQ(lines[kRound * 60 - 2].winner, -1);
    EXPECT_GE(lines[kRound * 60 - 1].winner, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectFramesPlayed(recording.game.File("played.rep"), kFrames));
    const std::string played = AppTest::ReadText(recording.game.File("played.txt"));

    struct Case {
        const char* what;
        std::string ini;  // demo.ini's round line, if any
        std::string says; // the whole of stderr
    };
    const Case cases[] = {
        {"no round length", "", ""},
        {"another round length", "round=3\r\n",
         "demo: played.rep replays a match whose rounds lasted 2 seconds; this machine's own "
         "round length of 3 seconds is not used\n"},
        {"one second", "round=1\r\n",
         "demo: played.rep replays a match whose rounds lasted 2 seconds; this machine's own "
         "round length of 1 second is not used\n"},
        {"the same length", "round=2\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppTest::DemoMachine replay;
        ExpectReplayOf(replay, recording, "played.rep", c.ini, kFrames, c.says, played);
    }
}

// A network match as the README sets one up, each machine playing its fighter from a replay of
// its own: the host's rounds last two seconds, the joiner's own demo.ini says one. Both records
// hold exactly the frames played, the same words on both machines, and the joiner's record,
// replayed offline with no round length, writes the host's hash lines.
TEST(DemoRecordTest, TheRecordsOfANetworkMatchHoldTheFramesPlayedAndReplayItOffline) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kFrames = 200;
    constexpr int kRound = 2;
    const int port = AppTest::FreeUdpPort();
    ASSERT_GT(port, 0);
    const std::string player = "replay=input.rep\r\nrecord=match.rep\r\nhash=hash.txt\r\n";
    AppTest::DemoMachine host, joiner, replay;
    ASSERT_NO_FATAL_FAILURE(host.Prepare("net=host\r\nport=" + std::to_string(port) +
                                             "\r\nround=" + std::to_string(kRound) + "\r\n" +
                                             player,
                                         Moves(7, 1000), kFrames));
    ASSERT_NO_FATAL_FAILURE(joiner.Prepare("net=join\r\naddress=127.0.0.1\r\nport=" +
                                               std::to_string(port) + "\r\nround=1\r\n" + player,
                                           Moves(8, 1000), kFrames));
    ASSERT_NO_FATAL_FAILURE(host.Start());
    ASSERT_TRUE(host.process->WaitUntilUdpPortOpens(port)) << host.Err();
    ASSERT_NO_FATAL_FAILURE(joiner.Start());
    EXPECT_EQ(host.process->Wait(), 0) << host.Err();
    EXPECT_EQ(joiner.process->Wait(), 0) << joiner.Err();
    EXPECT_EQ(host.Err(), "");
    EXPECT_EQ(joiner.Err(), "demo: this match's rounds last 2 seconds, as the host set them; this "
                            "machine's own round length of 1 second is not used\n");

    const auto lines = AppTest::ReadDemoHashes(host.game.File("hash.txt"));
    ASSERT_EQ(lines.size(), std::size_t(kFrames));
    EXPECT_GE(lines[kRound * 60 - 1].winner, 0);
    const std::string hashes = AppTest::ReadText(host.game.File("hash.txt"));
    EXPECT_TRUE(AppTest::ReadText(joiner.game.File("hash.txt")) == hashes)
        << "the joiner's hashes differ";
    std::vector<std::uint16_t> hosts[2], joiners[2];
    {
        SCOPED_TRACE("the host's record");
        ASSERT_NO_FATAL_FAILURE(ExpectFramesPlayed(host.game.File("match.rep"), kFrames, &hosts));
    }
    {
        SCOPED_TRACE("the joiner's record");
        ASSERT_NO_FATAL_FAILURE(
            ExpectFramesPlayed(joiner.game.File("match.rep"), kFrames, &joiners));
    }
    EXPECT_TRUE(hosts[0] == joiners[0]) << "Kite's words differ";
    EXPECT_TRUE(hosts[1] == joiners[1]) << "Rook's words differ";
    ExpectReplayOf(replay, joiner, "match.rep", "", kFrames, "", hashes);
}

// Names that lead elsewhere once the match is on: the record's name made a link to demo.ini, to
// the replay being played, to the hash file being written or to the game's key, or the record's
// folder made a link to the game folder. No save of the record replaces what its name now leads
// to: the demo says so in one line, once, and the match plays on to its last frame.
TEST(DemoRecordTest, ARecordWhoseNameNowLeadsToAFileTheDemoNeedsIsNotSaved) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kFrames = 400; // rounds of a second: saves at the ends of two and at the end
    constexpr int kLinkedAt = 150; // after the first round's save, before the second's
    struct Case {
        const char* what;
        const char* record;
        const char* link;   // made at kLinkedAt, in place of what stood there
        const char* leadsTo; // relative to the link's folder; empty: the game folder itself
        const char* kept;    // the file the record must not replace
        const char* says;
    };
    const Case kCases[] = {
        {"the record made a link to demo.ini", "r.rpl", "r.rpl", "demo.ini", "demo.ini",
         "demo: the record file \"r.rpl\" is not saved: it now leads to demo.ini, a file the "
         "game itself needs"},
        {"the record made a link to the replay", "r.rpl", "r.rpl", "input.rep", "input.rep",
         "demo: the record file \"r.rpl\" is not saved: it now leads to the replay input.rep"},
        {"the record made a link to the hash file", "r.rpl", "r.rpl", "h.txt", "h.txt",
         "demo: the record file \"r.rpl\" is not saved: it now leads to the hash file h.txt"},
        {"the record made a link to the game's key", "r.rpl", "r.rpl", "kst.pub", "kst.pub",
         "demo: the record file \"r.rpl\" is not saved: it now leads to kst.pub, a file the game "
         "itself needs"},
        {"the record's folder made a link to the game folder", "sub/demo.ini", "sub", "",
         "demo.ini",
         "demo: the record file \"sub/demo.ini\" is not saved: it now leads to demo.ini, a file "
         "the game itself needs"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir game;
        ASSERT_NO_FATAL_FAILURE(AppTest::PackDemo(game.Path()));
        fs::create_directory(game.File("sub"));
        AppTest::WriteDemoReplay(game.Path(), "input.rep", std::vector<std::uint16_t>(kFrames, 0),
                                 std::vector<std::uint16_t>(kFrames, 0));
        AppTest::WriteDemoIni(game.Path(), kFrames,
                              std::string("replay=input.rep\r\nrecord=") + c.record +
                                  "\r\nhash=h.txt\r\nround=1\r\n");
        const std::string kept = AppTest::ReadText(game.File(c.kept));
        std::atomic<int> updates{0};
        std::string linked = "no link was made";
        ::testing::internal::CaptureStderr();
        AppTest::RunShellInProcess(game.Path(), [&](int n) {
            updates = n;
            if (n != kLinkedAt) return;
            const std::string link = game.File(c.link);
            std::error_code error;
            if (!fs::exists(game.File(c.record), error)) {
                linked = "the first round's record was not saved before the link";
                return;
            }
            fs::rename(link, link + ".was", error);
            if (!error)
                fs::create_symlink(*c.leadsTo ? std::string(c.leadsTo) : game.Path(), link, error);
            linked = error ? error.message() : "";
        });
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(linked, "");
        EXPECT_EQ(updates.load(), kFrames);
        std::string demoLines;
        for (const std::string& line : AppTest::LinesOf(said))
            if (line.rfind("demo: ", 0) == 0) demoLines += line + "\n";
        EXPECT_EQ(demoLines, std::string(c.says) + "\n") << said;
        if (std::string(c.kept) == "h.txt") {
            // The hash file holds a line for every frame, as the demo wrote them.
            const std::vector<AppTest::DemoHashLine> hashes =
                AppTest::ReadDemoHashes(game.File("h.txt"));
            EXPECT_EQ(hashes.size(), std::size_t(kFrames));
        } else {
            EXPECT_EQ(AppTest::ReadText(game.File(c.kept)), kept);
            EXPECT_EQ(AppTest::ReadDemoHashes(game.File("h.txt")).size(), std::size_t(kFrames));
        }
        EXPECT_TRUE(fs::is_symlink(game.File(c.link)));
    }
}

} // namespace DemoRecordTestFile
