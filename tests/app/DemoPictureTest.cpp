// The whole shell in-process on the demo package, with PrintScreen pressed at fixed updates:
// the screenshots must show the title, then the demo's tiles, the stage's tile map, the
// fighters where a replay of scripted input moved them by then, their health bars and the texts
// of the match, the flash of a guarded blow, and the round's result.

#include "app/AppState.h"
#include "port/input/InputHub.h"
#include "squirrel/include/squirrel.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/InProcessShell.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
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

// Where the demo puts a tile at an update: 96-pixel tiles wrapping inside the screen.
struct Tile {
    int x0, y0, vx, vy;
    std::uint32_t rgb;
};

int Wrap(int value, int range) {
    return ((value % range) + range) % range;
}

bool Near(std::uint32_t got, std::uint32_t want, int tolerance) {
    return AppTest::ColourDistance(got, want) <= tolerance;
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

struct Region {
    const char* what;
    int left, top, right, bottom;
    std::uint32_t rgb;
};

TEST(DemoPictureTest, ScreenshotsShowTheTitleThenTheFightWithItsBarsAndTexts) {
    KST_SKIP_WITHOUT_TREES();
    // The title stays for kTitle updates; the match's frame f is then update kTitle + f. A round
    // lasts two seconds, so the last picture shows its result.
    constexpr int kTitle = 6;
    constexpr int kTitleShot = 3, kFightShot = kTitle + 25, kBlowShot = kTitle + 65,
                  kResultShot = kTitle + 125;
    TempDir game;
    AppTest::PackDemo(game.Path());
    // The first fighter walks right for 20 updates and attacks in the 21st; the second walks
    // left as long and then guards. Once its attack is over the first walks on for 20 updates
    // and attacks again in the 59th, which the second guards in the 63rd. The second stops
    // guarding in the 71st; the first steps closer and its third attack, in the 79th, lands.
    std::vector<std::uint16_t> first(90, 0), second(90, 0);
    for (int i = 0; i < 20; ++i) {
        first[std::size_t(i)] = AppTest::kRight;
        second[std::size_t(i)] = AppTest::kLeft;
    }
    for (int i = 20; i < 70; ++i)
        second[std::size_t(i)] = AppTest::kGuard;
    first[20] = first[58] = first[78] = AppTest::kAttack;
    for (int i = 38; i < 58; ++i)
        first[std::size_t(i)] = AppTest::kRight;
    for (int i = 75; i < 78; ++i)
        first[std::size_t(i)] = AppTest::kRight;
    ASSERT_NO_FATAL_FAILURE(AppTest::WriteDemoReplay(game.Path(), "shot.rep", first, second));
    AppTest::WriteDemoIni(game.Path(), kResultShot - kTitle + 2,
                          "replay=shot.rep\r\nround=2\r\ntitle=" + std::to_string(kTitle) +
                              "\r\n");
    fs::create_directory(game.Path() + "/ss");

    // PrintScreen goes down in each shot's update (after the demo's update function) and up in
    // the next, as a key held across one update.
    std::atomic<int> updates{0}, sounds{-1};
    AppTest::RunShellInProcess(game.Path(), [&updates, &sounds](int n) {
        updates = n;
        for (int shot : {kTitleShot, kFightShot, kBlowShot, kResultShot})
            if (n == shot || n == shot + 1)
                port::input::InputHub::Global()->HandleEvent(AppTest::PrintScreenKey(n == shot));
        if (n == kFightShot) sounds = DemoSoundCount(GetAppState().vm);
    });
    EXPECT_EQ(updates.load(), kResultShot + 2); // demo.ini ended it
    // The dummy audio driver is a working device: every sound and the music opened.
    EXPECT_EQ(sounds.load(), 4);

    EXPECT_FALSE(fs::exists(game.Path() + "/ss/00005.jpg")); // one picture a press
    std::vector<std::uint32_t> shots[4];
    for (int i = 0; i < 4; ++i) {
        int w = 0, h = 0;
        shots[i] = AppTest::DecodeJpeg(game.Path() + "/ss/0000" + std::to_string(i + 1) + ".jpg",
                                       w, h);
        ASSERT_EQ(w, 1280) << i;
        ASSERT_EQ(h, 720) << i;
    }
    auto expectRegions = [](const std::vector<std::uint32_t>& picture, const char* shot,
                            std::initializer_list<Region> regions) {
        for (const Region& r : regions) {
            const int midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
            for (auto [x, y] :
                 {std::pair{midX, midY}, {r.left + 3, r.top + 3}, {r.right - 4, r.top + 3},
                  {r.left + 3, r.bottom - 4}, {r.right - 4, r.bottom - 4}}) {
                const std::uint32_t got = picture[std::size_t(y) * 1280 + std::size_t(x)];
                EXPECT_TRUE(Near(got, r.rgb, 40)) << shot << ": " << r.what << " " << std::hex
                                                  << got << " at " << std::dec << x << "," << y;
            }
        }
    };
    // Text: enough pixels of its colour inside its box, none of it outside.
    auto expectText = [](const std::vector<std::uint32_t>& picture, const char* shot,
                         const Region& r, int least) {
        EXPECT_GE(AppTest::CountNear(picture, 1280, r.left, r.top, r.right, r.bottom, r.rgb, 48),
                  least)
            << shot << ": " << r.what;
    };

    // The title: its backdrop, the stage the renderer draws through the document's render layer
    // (the fighters where the match starts), the banner, the nested badge and the texts.
    const std::vector<std::uint32_t>& title = shots[0];
    expectRegions(title, "title",
                  {{"backdrop", 1180, 300, 1260, 400, 0x181C30},
                   {"first fighter", 456, 524, 504, 620, 0xF08020},
                   {"second fighter", 776, 524, 824, 620, 0x20B0C0},
                   {"banner", 244, 124, 372, 276, 0x701820},
                   {"badge", 582, 322, 610, 414, 0x2060C8},
                   {"badge's emblem", 616, 344, 664, 392, 0xF0F0FF}});
    expectText(title, "title", {"name", 380, 140, 900, 270, 0xFFD860}, 2000);
    expectText(title, "title", {"first name", 350, 330, 500, 400, 0xF08020}, 600);
    expectText(title, "title", {"second name", 750, 330, 900, 400, 0x10A0B0}, 600);
    expectText(title, "title", {"prompt", 480, 436, 800, 480, 0xE0E0E0}, 400);
    EXPECT_EQ(AppTest::CountNear(title, 1280, 0, 0, 1280, 110, 0xF0D030, 48), 0) << "no bars yet";

    const std::vector<std::uint32_t>& picture = shots[1];
    auto at = [&](int x, int y) { return picture[std::size_t(y) * 1280 + std::size_t(x)]; };
    const Tile tiles[] = {
        {100, 80, 4, 2, 0xFF4040},
        {600, 300, -3, 3, 0x40FF40},
        {900, 500, 2, -1, 0x4040FF},
    };
    for (const Tile& t : tiles) {
        int x = Wrap(t.x0 + t.vx * kFightShot, 1280 - 96);
        int y = Wrap(t.y0 + t.vy * kFightShot, 720 - 96);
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
    const Region actors[] = {
        {"first fighter", 536, 524, 584, 620, 0xF08020},
        {"its arm", 584, 540, 624, 552, 0xFFE0A0},
        {"second fighter, guarding", 696, 524, 744, 620, 0x105860},
    };
    for (const Region& a : actors) {
        expectRegions(picture, "fight", {a});
        for (int x : {a.left - 4, a.right + 3})
            EXPECT_FALSE(Near(at(x, (a.top + a.bottom) / 2), a.rgb, 40)) << a.what << " reaches " << x;
    }
    // Both health bars full (480 x 24 at y = 40), the fighters' names under them and the
    // seconds left between them; no result yet.
    constexpr std::uint32_t kBar = 0xF0D030, kPlate = 0x401818;
    expectRegions(picture, "fight",
                  {{"first bar", 80, 40, 560, 64, kBar}, {"second bar", 720, 40, 1200, 64, kBar}});
    expectText(picture, "fight", {"first name", 76, 66, 160, 100, 0xF08020}, 150);
    expectText(picture, "fight", {"second name", 1130, 66, 1210, 100, 0x10A0B0}, 150);
    expectText(picture, "fight", {"seconds", 600, 24, 680, 84, 0xFFFFFF}, 100);
    EXPECT_EQ(AppTest::CountNear(picture, 1280, 420, 270, 900, 380, 0xFFF0A0, 48), 0)
        << "no result yet";

    // Two updates after the second fighter guarded the blow at (696, 546), the front of its
    // body at the height of the arm, the guard's flash of blue light stands there: the
    // background above and below the arm, between the fighters, is lit. The effect runtime
    // steps on a thread of its own, so a pass or two it is behind shows the same light.
    const std::vector<std::uint32_t>& blow = shots[2];
    int lit = 0;
    for (auto [x, y] : {std::pair{684, 530}, {690, 534}, {684, 560}, {690, 564}}) {
        const std::uint32_t c = blow[std::size_t(y) * 1280 + std::size_t(x)];
        const int red = int(c >> 16 & 0xFF), blue = int(c & 0xFF);
        lit += blue > 120 && blue > red + 30;
    }
    EXPECT_GE(lit, 2) << "the guard's flash";

    // The round is over: the guarded blow took 2 of the second fighter's 100 health and the
    // third 10, so its bar lost 12% (58 pixels) at its inner end and shows the plate there; the
    // first won on health.
    const std::vector<std::uint32_t>& result = shots[3];
    expectRegions(result, "result",
                  {{"first bar", 80, 40, 560, 64, kBar},
                   {"second bar", 778, 40, 1200, 64, kBar},
                   {"second plate", 720, 40, 778, 64, kPlate}});
    expectText(result, "result", {"the winner", 420, 270, 900, 380, 0xFFF0A0}, 2000);
}

} // namespace
