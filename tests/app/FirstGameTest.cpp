// The README's first game (examples/first-game) as its guide makes and runs it: its data written
// by the build's animdata, demodata and misedoc, packed with a new key by the build's vlpk, then
// played headless. In the shell, with the arrow keys pressed, it draws its picture, its texts
// (one of them only once the document's time has reached it) and the hero where the keys moved
// it, facing the way it went; it plays its sound, records the keys and ends itself. Played
// again, it replays the recording to the same end; the built kst then plays the same package to
// its end with nothing on standard error.

#include "app/AppState.h"
#include "engine/sound/SoundPlayer.h"
#include "port/input/InputHub.h"
#include "port/sound/DSoundTypes.h"
#include "port/sound/SoundBuffer.h"
#include "sqrat/sqrat.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/InProcessShell.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace FirstGameTestFile {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::ShellQuote;
using TestSupport::TempDir;

// The guide's steps: a key pair, the game's own data and the data the build wrote for it
// together in one folder, packed into folder/kst.pak, with the public key as folder/kst.pub.
void PackFirstGame(const std::string& folder) {
    const std::string source = TestSupport::SourceTree(), build = TestSupport::BuildTree();
    ASSERT_TRUE(!source.empty() && !build.empty()) << TestSupport::MissingTrees();
    TempDir work;
    const std::string stage = work.File("stage");
    fs::create_directories(stage + "/data");
    for (const fs::path& root : {fs::path(source) / "examples/first-game/data",
                                 fs::path(build) / "examples/first-game/data"}) {
        ASSERT_TRUE(fs::is_directory(root)) << root;
        fs::copy(root, stage + "/data",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    const std::string key = ShellQuote(work.File("game.key"));
    TestSupport::ToolResult r = TestSupport::RunTool(
        "vlpk", "keygen " + key + " " + ShellQuote(folder + "/kst.pub") + " 1024", true);
    ASSERT_EQ(r.status, 0) << r.out;
    r = TestSupport::RunTool(
        "vlpk", "pack " + key + " " + ShellQuote(stage) + " " + ShellQuote(folder + "/kst.pak"),
        true);
    ASSERT_EQ(r.status, 0) << r.out;
}

// A number the game's scripts compute, with the root table as this; NaN when there is none.
float GameNumber(const char* expression) {
    HSQUIRRELVM vm = GetAppState().vm;
    const SQInteger top = sq_gettop(vm);
    float value = std::numeric_limits<float>::quiet_NaN();
    const std::string question = std::string("return ") + expression + ";";
    if (SQ_SUCCEEDED(
            sq_compilebuffer(vm, question.c_str(), SQInteger(question.size()), "q", SQFalse))) {
        sq_pushroottable(vm);
        SQFloat f = 0;
        if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQFalse)) && SQ_SUCCEEDED(sq_getfloat(vm, -1, &f)))
            value = f;
    }
    sq_settop(vm, top);
    return value;
}

// Whether the sound the game keeps as ::beep is playing.
bool BeepPlaying(HSQUIRRELVM vm) {
    const Sqrat::Object beep = Sqrat::RootTable(vm).GetSlot("beep");
    sq_pushobject(vm, beep.GetObject());
    Tarn::SoundPlayer* player = Sqrat::ClassType<Tarn::SoundPlayer>::Find(vm, -1);
    sq_pop(vm, 1);
    if (!player) return false;
    VL4::BufferHolder holder = player->GetHolder();
    std::uint32_t status = 0;
    return holder->Get() && holder->Get()->GetStatus(&status) >= 0 &&
           (status & port::sound::DSBSTATUS_PLAYING) != 0;
}

// The hero's place and facing, read on the game thread.
struct HeroAt {
    std::atomic<float> x{std::numeric_limits<float>::quiet_NaN()};
    std::atomic<float> direction{0};
    void Read() {
        x = GameNumber("::hero.x");
        direction = GameNumber("::hero.direction");
    }
};

constexpr std::uint32_t kYellow = 0xF0C020, kEye = 0x203040, kWhite = 0xFFFFFF;

// One screenshot of the title screen: the picture, the title, "GO!" when `go`, and the hero, a
// 48-pixel yellow square standing at y = 600 around x, with its eye on the side it faces.
void CheckScreen(const std::string& file, bool go, int x, int facing) {
    SCOPED_TRACE(file);
    int w = 0, h = 0;
    const std::vector<std::uint32_t> shot = AppTest::DecodeJpeg(file, w, h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // The picture: sky above grass, 512 x 256 from (384, 40), around the texts.
    EXPECT_GT(AppTest::CountNear(shot, 1280, 390, 50, 890, 100, 0x3060C0, 40), 20000) << "sky";
    EXPECT_GT(AppTest::CountNear(shot, 1280, 390, 240, 890, 290, 0x208040, 40), 20000) << "grass";
    // The texts, white over the sky: the title always, "GO!" from the document's frame 60.
    EXPECT_GT(AppTest::CountNear(shot, 1280, 480, 100, 800, 170, kWhite, 48), 800) << "title";
    const int goPixels = AppTest::CountNear(shot, 1280, 585, 175, 720, 235, kWhite, 48);
    if (go) {
        EXPECT_GT(goPixels, 150) << "GO! shows";
    } else {
        EXPECT_EQ(goPixels, 0) << "GO! does not show yet";
    }
    EXPECT_GT(AppTest::CountNear(shot, 1280, x - 20, 576, x + 20, 596, kYellow, 48), 600)
        << "hero at " << x;
    // The eye, 12 pixels square, 8 pixels from the middle on the side the hero faces.
    const int ahead = x + 14 * facing, behind = x - 14 * facing;
    EXPECT_GT(AppTest::CountNear(shot, 1280, ahead - 4, 562, ahead + 4, 570, kEye, 48), 40)
        << "the eye ahead";
    EXPECT_EQ(AppTest::CountNear(shot, 1280, behind - 4, 562, behind + 4, 570, kEye, 48), 0)
        << "no eye behind";
}

// The game ends itself after this many updates. Right is held over updates [1, kRightUntil)
// and Left over [kLeftFrom, kLeftUntil); a screenshot is taken a few updates after each, while
// the hero stands still.
constexpr int kUpdates = 120;
constexpr int kRightUntil = 20, kFirstShot = 30;
constexpr int kLeftFrom = 35, kLeftUntil = 50, kSecondShot = 70;
// Where the game saves its recording, in the game folder.
constexpr const char* kReplay = "first-game.rep";

TEST(FirstGameTest, PackedAsTheGuideSaysItDrawsMovesPlaysRecordsAndEndsItself) {
    KST_SKIP_WITHOUT_TREES();
    TempDir game;
    TempDir runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_NO_FATAL_FAILURE(PackFirstGame(game.Path()));
    fs::create_directory(game.File("ss"));

    // The first run: the keys as a player presses them, recorded.
    std::atomic<int> updates{0};
    std::atomic<bool> playing{false};
    std::atomic<float> heroStart{-1}, frameAtSecondShot{-1}, recorded{-1}, replaying{-1};
    HeroAt firstShot, secondShot, end;
    AppTest::RunShellInProcess(
        game.Path(),
        [&](int n) {
            updates = n;
            const struct {
                int at;
                SDL_Event event;
            } presses[] = {
                {1, AppTest::KeyEvent(SDL_SCANCODE_RIGHT, true)},
                {kRightUntil, AppTest::KeyEvent(SDL_SCANCODE_RIGHT, false)},
                {kFirstShot, AppTest::PrintScreenKey(true)},
                {kFirstShot + 1, AppTest::PrintScreenKey(false)},
                {kLeftFrom, AppTest::KeyEvent(SDL_SCANCODE_LEFT, true)},
                {kLeftUntil, AppTest::KeyEvent(SDL_SCANCODE_LEFT, false)},
                {kSecondShot, AppTest::PrintScreenKey(true)},
                {kSecondShot + 1, AppTest::PrintScreenKey(false)},
            };
            for (const auto& press : presses)
                if (press.at == n) port::input::InputHub::Global()->HandleEvent(press.event);
            if (n == kFirstShot) firstShot.Read();
            if (n == kSecondShot) {
                secondShot.Read();
                frameAtSecondShot = GameNumber("::screen.pl.GetCurrentFrame()");
            }
            if (n == kUpdates) {
                end.Read();
                recorded = GameNumber("::recorder.GetFrameCount(0)");
                replaying = GameNumber("::replaying ? 1 : 0");
            }
        },
        [&] {
            // Right after the boot script, which started the sound as it went.
            playing = BeepPlaying(GetAppState().vm);
            heroStart = GameNumber("::hero.x");
        });

    EXPECT_EQ(updates.load(), kUpdates) << "the game ends itself";
    EXPECT_TRUE(playing.load()) << "the start sound plays";
    EXPECT_EQ(heroStart.load(), 640.0f);
    EXPECT_EQ(replaying.load(), 0.0f) << "the first run has nothing to replay";
    // Four pixels an update while an arrow was held; a key reaches the game within a few
    // updates of its press.
    EXPECT_GE(firstShot.x.load(), 640.0f + 4 * (kRightUntil - 4));
    EXPECT_LE(firstShot.x.load(), 640.0f + 4 * kRightUntil);
    EXPECT_EQ(firstShot.direction.load(), 1.0f);
    const float back = firstShot.x.load() - secondShot.x.load();
    EXPECT_GE(back, 4.0f * (kLeftUntil - kLeftFrom - 4));
    EXPECT_LE(back, 4.0f * (kLeftUntil - kLeftFrom + 4));
    EXPECT_EQ(secondShot.direction.load(), -1.0f) << "facing left: mirrored";
    EXPECT_EQ(end.x.load(), secondShot.x.load());
    // The document's time moved one frame an update, as the boot script moves it.
    EXPECT_EQ(frameAtSecondShot.load(), float(kSecondShot));
    // One word for each update of the pad, which the game updates once an update.
    EXPECT_EQ(recorded.load(), float(kUpdates));
    EXPECT_TRUE(fs::is_regular_file(game.File(kReplay))) << "the recording is saved";

    CheckScreen(game.File("ss/00001.jpg"), false, int(firstShot.x.load()), 1);
    CheckScreen(game.File("ss/00002.jpg"), true, int(secondShot.x.load()), -1);

    // The second run presses nothing: it plays the recording back, to the same end.
    HeroAt replayed;
    std::atomic<float> replayingAgain{-1}, finished{-1};
    AppTest::RunShellInProcess(game.Path(), [&](int n) {
        if (n != kUpdates) return;
        replayed.Read();
        replayingAgain = GameNumber("::replaying ? 1 : 0");
        finished = GameNumber("::recorder.IsFinished(0) ? 1 : 0");
    });
    EXPECT_EQ(replayingAgain.load(), 1.0f) << "the second run replays the first";
    EXPECT_EQ(finished.load(), 1.0f) << "every recorded update was played";
    EXPECT_EQ(replayed.x.load(), end.x.load()) << "the replay ends where the first run did";
    EXPECT_EQ(replayed.direction.load(), end.direction.load());

    // The program itself, started in the packed folder as the guide says: it replays too.
    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    ASSERT_GT(kst.Pid(), 0);
    EXPECT_EQ(kst.Wait(120s), 0) << AppTest::ReadText(runtime.File("err"));
    EXPECT_EQ(AppTest::ReadText(runtime.File("err")), "");
}

// The fenced code blocks of a Markdown text, each without the indentation of its fence.
std::vector<std::string> CodeBlocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    std::istringstream in(markdown);
    std::string line, block;
    std::size_t indent = 0;
    bool inside = false;
    while (std::getline(in, line)) {
        const std::size_t fence = line.find("```");
        if (fence != std::string::npos && line.find_first_not_of(' ') == fence) {
            if (inside) blocks.push_back(block);
            inside = !inside;
            indent = fence;
            block.clear();
        } else if (inside) {
            block += (line.size() > indent ? line.substr(indent) : "") + "\n";
        }
    }
    return blocks;
}

// What the guide quotes of the game is the game: the scripts whole, the descriptions line by
// line in their order.
TEST(FirstGameTest, TheGuideQuotesTheGamesOwnFiles) {
    KST_SKIP_WITHOUT_TREES();
    const std::string root = TestSupport::SourceTree() + "/";
    const std::vector<std::string> blocks =
        CodeBlocks(AppTest::ReadText(root + "docs/first-game.md"));
    const struct {
        const char* file;
        const char* mark; // a line only its quote holds
        bool whole;
    } quotes[] = {
        {"examples/first-game/data/script/boot.nut", "tarn.SetGlobalUpdateFunction(", true},
        {"examples/first-game/data/script/render.nut", "function Render()", true},
        {"examples/first-game/source/hero.txt", "solid 48 48", false},
        {"examples/first-game/source/look.data", "picture data/doc/sky.png", false},
        {"examples/first-game/source/doc/screen.txt", "stText=\"GO!\"", false},
    };
    for (const auto& q : quotes) {
        SCOPED_TRACE(q.file);
        const std::string file = AppTest::ReadText(root + q.file);
        ASSERT_FALSE(file.empty());
        const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const std::string& b) {
            return b.find(q.mark) != std::string::npos;
        });
        ASSERT_NE(block, blocks.end());
        if (q.whole) {
            EXPECT_EQ(*block, file);
            continue;
        }
        std::istringstream quoted(*block);
        std::size_t at = 0;
        for (std::string line; std::getline(quoted, line);) {
            at = file.find(line + "\n", at);
            ASSERT_NE(at, std::string::npos) << "not in the file, or out of order: " << line;
        }
    }
}

} // namespace FirstGameTestFile
