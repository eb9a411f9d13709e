// The whole shell in-process on the demo package, with PrintScreen pressed at a fixed update:
// the screenshot must show the demo's tiles, the stage's tile map, and the fighters where a
// replay of scripted input moved them by then.

#include "app/AppState.h"
#include "app/Boot.h"
#include "app/MainWindow.h"
#include "engine/system/ISystem.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "port/input/InputHub.h"
#include "port/os/MessageQueue.h"
#include "squirrel/include/squirrel.h"
#include "tests/app/DemoFiles.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::TempDir;

SDL_Event PrintScreen(bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_SCANCODE_PRINTSCREEN;
    e.key.keysym.sym = SDLK_PRINTSCREEN;
    return e;
}

// Where the demo puts a tile at an update: 96-pixel tiles wrapping inside the screen.
struct Tile {
    int x0, y0, vx, vy;
    std::uint32_t rgb;
};

int Wrap(int value, int range) {
    return ((value % range) + range) % range;
}

bool Near(std::uint32_t got, std::uint32_t want, int tolerance) {
    for (int shift : {16, 8, 0}) {
        int a = int(got >> shift & 0xFF), b = int(want >> shift & 0xFF);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

// How many of the demo's sounds opened, asked of its scripts; -1 when the question fails.
int DemoSoundCount(HSQUIRRELVM vm) {
    const char* question = "return ::demo.fight.sounds.Count();";
    const SQInteger top = sq_gettop(vm);
    SQInteger count = -1;
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, question, SQInteger(std::strlen(question)), "q",
                                      SQFalse))) {
        sq_pushroottable(vm);
        if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQFalse)) && SQ_FAILED(sq_getinteger(vm, -1, &count)))
            count = -1;
    }
    sq_settop(vm, top);
    return int(count);
}

TEST(DemoPictureTest, ScreenshotAtAFixedUpdateShowsTilesStageAndFightersWhereTheDemoMovedThem) {
    constexpr int kShotUpdate = 25;
    constexpr int kBlowShotUpdate = 65;
    TempDir game;
    AppTest::PackDemo(game.Path());
    // The first fighter walks right for 20 updates and attacks in the 21st; the second walks
    // left as long and then guards. Once its attack is over the first walks on for 20 updates
    // and attacks again in the 59th, which the second guards in the 63rd.
    std::vector<std::uint16_t> first(80, 0), second(80, AppTest::kGuard);
    for (int i = 0; i < 20; ++i) {
        first[std::size_t(i)] = AppTest::kRight;
        second[std::size_t(i)] = AppTest::kLeft;
    }
    first[20] = AppTest::kAttack;
    for (int i = 38; i < 58; ++i)
        first[std::size_t(i)] = AppTest::kRight;
    first[58] = AppTest::kAttack;
    ASSERT_NO_FATAL_FAILURE(AppTest::WriteDemoReplay(game.Path(), "shot.rep", first, second));
    AppTest::WriteDemoIni(game.Path(), kBlowShotUpdate + 10, "replay=shot.rep\r\n");
    fs::create_directory(game.Path() + "/ss");

    std::string previous = fs::current_path().string();
    fs::current_path(game.Path());
    {
        VL4::PackageSet packages;
        ASSERT_TRUE(packages.Mount("kst.pak", VL4::BuildPackageKey()));
        packages.SetCurrent();
        ASSERT_TRUE(CreateMainWindow(1280, 720, "kst_trial", "kst")) << SDL_GetError();
        // PrintScreen goes down in updates kShotUpdate and kBlowShotUpdate (after the demo's
        // update function) and up in the next, as a key held across one update.
        std::atomic<int> updates{0}, sounds{-1};
        SetBeforeGameThreadHook([&updates, &sounds] {
            Tarn::ConnectFrameTask(GetAppState().system->GetUpdateSignal(), [&updates, &sounds] {
                int n = ++updates;
                for (int shot : {kShotUpdate, kBlowShotUpdate})
                    if (n == shot || n == shot + 1)
                        port::input::InputHub::Global()->HandleEvent(PrintScreen(n == shot));
                if (n == kShotUpdate) sounds = DemoSoundCount(GetAppState().vm);
            });
        });
        ASSERT_TRUE(Boot());
        PumpMessages();
        Shutdown();
        SetBeforeGameThreadHook(nullptr);
        EXPECT_EQ(updates.load(), kBlowShotUpdate + 10); // demo.ini ended it
        // The dummy audio driver is a working device: every sound and the music opened.
        EXPECT_EQ(sounds.load(), 4);
        GetAppState().window.reset();
        port::os::Shutdown();
        VL4::PackageSet::ClearCurrent();
    }
    fs::current_path(previous);

    EXPECT_FALSE(fs::exists(game.Path() + "/ss/00003.jpg")); // two presses, two pictures
    int w = 0, h = 0;
    std::vector<std::uint32_t> picture = AppTest::DecodeJpeg(game.Path() + "/ss/00001.jpg", w, h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    auto at = [&](int x, int y) { return picture[std::size_t(y) * std::size_t(w) + x]; };

    const Tile tiles[] = {
        {100, 80, 4, 2, 0xFF4040},
        {600, 300, -3, 3, 0x40FF40},
        {900, 500, 2, -1, 0x4040FF},
    };
    for (const Tile& t : tiles) {
        int x = Wrap(t.x0 + t.vx * kShotUpdate, 1280 - 96);
        int y = Wrap(t.y0 + t.vy * kShotUpdate, 720 - 96);
        for (auto [dx, dy] : {std::pair{48, 48}, {12, 12}, {84, 84}, {12, 84}, {84, 12}})
            EXPECT_TRUE(Near(at(x + dx, y + dy), t.rgb, 40))
                << std::hex << at(x + dx, y + dy) << " at " << std::dec << x + dx << "," << y + dy;
        // Just outside the tile the screen is clear.
        EXPECT_TRUE(Near(at(x - 6, y + 48), 0, 24)) << std::hex << at(x - 6, y + 48);
        EXPECT_TRUE(Near(at(x + 102, y + 48), 0, 24)) << std::hex << at(x + 102, y + 48);
    }
    for (auto [x, y] : {std::pair{5, 5}, {1270, 10}, {640, 400}})
        EXPECT_TRUE(Near(at(x, y), 0, 24)) << std::hex << at(x, y);

    // The stage's tile map, behind the fighters: grass on the ground from y = 620, earth below
    // it to the bottom of the screen, and two pillars of three stone blocks in their mortar, 128
    // to 192 and 1088 to 1152 across and 428 to 620 down.
    const struct {
        const char* what;
        int x, y;
        std::uint32_t rgb;
    } stage[] = {
        {"grass", 40, 626, 0x3FA34D},       {"grass", 672, 630, 0x3FA34D},
        {"grass", 1250, 624, 0x3FA34D},     {"ground", 672, 660, 0x6B4423},
        {"earth", 400, 700, 0x6B4423},      {"earth", 1000, 716, 0x6B4423},
        {"stone", 160, 460, 0x707890},      {"stone", 160, 600, 0x707890},
        {"stone", 1120, 520, 0x707890},     {"mortar", 160, 492, 0x404858},
        {"mortar", 1120, 556, 0x404858},
        {"beside a pillar", 196, 520, 0},   {"above a pillar", 160, 420, 0},
    };
    for (const auto& p : stage)
        EXPECT_TRUE(Near(at(p.x, p.y), p.rgb, 40))
            << p.what << " " << std::hex << at(p.x, p.y) << " at " << std::dec << p.x << "," << p.y;

    // The fighters stand on y = 620. The first walked from 480 at 4 an update to 560; its
    // attack began 5 updates ago, so its arm is out (the striking key frame, 5 updates in),
    // 24 to 64 pixels ahead of it and 68 to 80 above its feet. The second walked from 800 to
    // 720 and guards, facing it.
    const struct {
        const char* what;
        int left, top, right, bottom;
        std::uint32_t rgb;
    } actors[] = {
        {"first fighter", 536, 524, 584, 620, 0xF08020},
        {"its arm", 584, 540, 624, 552, 0xFFE0A0},
        {"second fighter, guarding", 696, 524, 744, 620, 0x105860},
    };
    for (const auto& a : actors) {
        const int midX = (a.left + a.right) / 2, midY = (a.top + a.bottom) / 2;
        for (auto [x, y] : {std::pair{midX, midY}, {a.left + 3, a.top + 3}, {a.right - 4, a.top + 3},
                            {a.left + 3, a.bottom - 4}, {a.right - 4, a.bottom - 4}})
            EXPECT_TRUE(Near(at(x, y), a.rgb, 40))
                << a.what << " " << std::hex << at(x, y) << " at " << std::dec << x << "," << y;
        for (int x : {a.left - 4, a.right + 3})
            EXPECT_FALSE(Near(at(x, midY), a.rgb, 40)) << a.what << " reaches " << x;
    }

    // Two updates after the second fighter guarded the blow at (696, 546), the front of its
    // body at the height of the arm, the guard's flash of blue light stands there: the
    // background above and below the arm, between the fighters, is lit. The effect runtime
    // steps on a thread of its own, so a pass or two it is behind shows the same light.
    std::vector<std::uint32_t> blow = AppTest::DecodeJpeg(game.Path() + "/ss/00002.jpg", w, h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    int lit = 0;
    for (auto [x, y] : {std::pair{684, 530}, {690, 534}, {684, 560}, {690, 564}}) {
        const std::uint32_t c = blow[std::size_t(y) * std::size_t(w) + std::size_t(x)];
        const int red = int(c >> 16 & 0xFF), blue = int(c & 0xFF);
        lit += blue > 120 && blue > red + 30;
    }
    EXPECT_GE(lit, 2) << "the guard's flash";
}

} // namespace
