// A fight played on the keyboard and recorded by the demo, in-process, then its replay played by
// a fresh kst: both must write the same state hash for every update.

#include "port/input/InputHub.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/InProcessShell.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

} // namespace DemoRecordTestFile
