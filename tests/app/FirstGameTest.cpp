// The README's first game (examples/first-game) as its guide makes and runs it: its data written
// by the build's animdata, demodata and misedoc, packed with a new key by the build's vlpk, then
// played headless. In the shell, with the arrow key held, it draws its picture, its text and
// the hero where the key moved it, plays its sound and ends itself; the built kst then plays the
// same package to its end with nothing on standard error.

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
#include <sstream>
#include <string>
#include <vector>

namespace FirstGameTestFile {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::ShellQuote;
using TestSupport::TempDir;

// The game ends itself after this many updates.
constexpr int kUpdates = 120;
// Right is held from the first update to this one; the picture is taken a few updates later.
constexpr int kRightUntil = 30;
constexpr int kShot = 40;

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

// A number the game's scripts hold in the root table; -1 when there is none.
float RootNumber(HSQUIRRELVM vm, const char* path) {
    const SQInteger top = sq_gettop(vm);
    float value = -1;
    const std::string question = std::string("return ") + path + ";";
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

TEST(FirstGameTest, PackedAsTheGuideSaysItDrawsMovesPlaysAndEndsItself) {
    KST_SKIP_WITHOUT_TREES();
    TempDir game;
    TempDir runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_NO_FATAL_FAILURE(PackFirstGame(game.Path()));
    fs::create_directory(game.File("ss"));

    std::atomic<int> updates{0};
    std::atomic<bool> playing{false};
    std::atomic<float> heroStart{-1}, heroMoved{-1};
    AppTest::RunShellInProcess(
        game.Path(),
        [&](int n) {
            updates = n;
            port::input::InputHub& keys = *port::input::InputHub::Global();
            if (n == 1) keys.HandleEvent(AppTest::KeyEvent(SDL_SCANCODE_RIGHT, true));
            if (n == kRightUntil) keys.HandleEvent(AppTest::KeyEvent(SDL_SCANCODE_RIGHT, false));
            if (n == kShot || n == kShot + 1) keys.HandleEvent(AppTest::PrintScreenKey(n == kShot));
            if (n == kShot) heroMoved = RootNumber(GetAppState().vm, "::hero.x");
        },
        [&] {
            // Right after the boot script, which started the sound as its last step.
            playing = BeepPlaying(GetAppState().vm);
            heroStart = RootNumber(GetAppState().vm, "::hero.x");
        });

    EXPECT_EQ(updates.load(), kUpdates) << "the game ends itself";
    EXPECT_TRUE(playing.load()) << "the start sound plays";
    EXPECT_EQ(heroStart.load(), 640.0f);
    // Four pixels an update while Right was held.
    EXPECT_GE(heroMoved.load(), 640.0f + 4 * (kRightUntil - 4));
    EXPECT_LE(heroMoved.load(), 640.0f + 4 * kRightUntil);

    int w = 0, h = 0;
    const std::vector<std::uint32_t> shot = AppTest::DecodeJpeg(game.File("ss/00001.jpg"), w, h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // The picture: sky above grass, 512 x 256 from (384, 40), around the text.
    EXPECT_GT(AppTest::CountNear(shot, 1280, 390, 50, 890, 100, 0x3060C0, 40), 20000) << "sky";
    EXPECT_GT(AppTest::CountNear(shot, 1280, 390, 240, 890, 290, 0x208040, 40), 20000) << "grass";
    // The text, white over the sky.
    EXPECT_GT(AppTest::CountNear(shot, 1280, 480, 100, 800, 170, 0xFFFFFF, 48), 800) << "text";
    // The hero, a 48-pixel yellow square standing at y = 600, where Right took it; none of it
    // where it started.
    const int x = int(heroMoved.load());
    EXPECT_GT(AppTest::CountNear(shot, 1280, x - 20, 556, x + 20, 596, 0xF0C020, 48), 1200)
        << "hero at " << x;
    EXPECT_EQ(AppTest::CountNear(shot, 1280, 600, 556, 630, 596, 0xF0C020, 48), 0)
        << "hero left its start";

    // The program itself, started in the packed folder as the guide says.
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
