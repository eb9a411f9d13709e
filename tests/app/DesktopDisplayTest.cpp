// The built kst on desktops as users have them: an Xorg server with the dummy video driver, whose
// swap never waits for the retrace of the refresh rate it reports, and no window manager; weston
// on its X back end, whose software renderer presents about 46 frames a second on a display it
// reports at 60 Hz. The game keeps 60 updates a second windowed and in a script's full screen, and
// on the compositor for the whole run; Alt+Enter on a screen that offers no mode of the picture's
// size shows the whole picture, the renderer's scene and the documents alike, centred with bars
// around it, in a window that covers the screen; on native Wayland a script's full screen on a
// screen that is not 16:9 shows it centred too, never stretched.

#include "mise/layout/LayoutBinders.h"
#include "port/os/RunDelay.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/KstGameTest.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tests/support/WaylandServer.h"
#include "tests/support/XServer.h"
#include "tools/lib/MiseDocumentWriter.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/VLBMWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using AppTest::KstProcess;
using TestSupport::TempDir;

// Reaching the first updates has taken over ten seconds in a sanitizer build on a loaded machine.
constexpr auto kDesktopStartLimit = 90s;
constexpr auto kDesktopEndLimit = 60s;

class DesktopTest : public AppTest::KstGameTest {
protected:
    std::string Err() const { return TestSupport::ReadText(game_.File("err")); }
};

// ------------------------------------------------------------------ updates a second

// The game counts its updates on its own clock, from when `from` holds (a script condition on
// `now`, the game's clock, `::start_`, its first update's time, and `n`, the updates so far) for
// `seconds` (four unless given), and plays on. It also adds up how much later than a sixtieth of a
// second after the one before its passes came: on a desktop whose presenting never waits, a late
// pass is the machine busy elsewhere, time in which the game could not have updated however it
// paced itself. The files "counting" and "counted" mark the count's start and end.
std::string CountingGame(const std::string& from, int seconds = 4) {
    return "::start_ <- -1; ::from_ <- -1; ::count_ <- 0; ::last_ <- 0; ::late_ <- 0;\n"
           "::counted_ <- false;\n"
           "tarn.SetGlobalUpdateFunction(function() {\n"
           "  if (::counted_) return;\n"
           "  local now = tarn.timeGetTime(), n = ::GetCount();\n"
           "  if (::start_ < 0) ::start_ = now;\n"
           "  if (::from_ < 0) {\n"
           "    if (" +
           from +
           ") {\n"
           "      ::from_ = now; ::count_ = n; ::last_ = now;\n"
           "      file(\"counting\", \"w\").close();\n"
           "    }\n"
           "    return;\n"
           "  }\n"
           "  if (now - ::last_ > 17) ::late_ += now - ::last_ - 17;\n"
           "  ::last_ = now;\n"
           "  if (now - ::from_ < " +
           std::to_string(seconds * 1000) +
           ") return;\n"
           "  Try_(@() n - ::count_);\n"
           "  Try_(@() now - ::from_);\n"
           "  Try_(@() ::late_);\n"
           "  Try_(@() IsFullScreen());\n"
           "  file(\"counted\", \"w\").close();\n"
           "  ::counted_ = true;\n"
           "});\n";
}

// Presenting is looked at over the first passes; two seconds on, the game is as it stays.
const char kFromTwoSeconds[] = "now - ::start_ >= 2000";
// Where presenting does not hold the display's rate, the loop paces itself from one of its
// first looks (every 30 passes) on, and looks again after 600 passes it paced: 800 updates
// leave room for a few first looks spent on a slow start.
const char kAfterTheFirstLookAgain[] = "n >= 800";

struct PacingCase {
    const char* name;
    // The screen's refresh rate, on Xorg with the dummy driver; 0: weston's, whose software
    // renderer presents about 46 frames a second.
    int hz;
    const char* mode; // what the boot script asks before the game starts
    bool fullScreen;
    const char* from; // when the count starts
};

void PrintTo(const PacingCase& c, std::ostream* out) {
    *out << c.name;
}

// The time the game's own thread (the one that ran longest between the looks: it updates and
// draws) was kept from a CPU between two looks at the game's threads, in milliseconds.
double KeptFromACpuMs(const std::map<pid_t, port::os::SchedulerCounts>& before,
                      const std::map<pid_t, port::os::SchedulerCounts>& after) {
    std::uint64_t most = 0, waited = 0;
    for (const auto& [thread, now] : after) {
        const auto then = before.find(thread);
        if (then == before.end() || now.ran - then->second.ran <= most) continue;
        most = now.ran - then->second.ran;
        waited = now.waited - then->second.waited;
    }
    return double(waited) / 1e6;
}

class DesktopPacing : public DesktopTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(DesktopPacing, TheGameUpdatesSixtyTimesASecondWherePresentingDoesNotHoldTheRate) {
    const PacingCase& c = GetParam();
    std::unique_ptr<TestSupport::XServer> x;
    std::unique_ptr<TestSupport::WaylandServer> wayland;
    if (c.hz > 0) {
        x = std::make_unique<TestSupport::XServer>(TestSupport::DummyScreen{1920, 1080, c.hz});
        if (!x->Why().empty()) GTEST_SKIP() << x->Why();
    } else {
        x = std::make_unique<TestSupport::XServer>("1920x1080x24");
        wayland = std::make_unique<TestSupport::WaylandServer>(*x);
        if (!wayland->Why().empty()) GTEST_SKIP() << wayland->Why();
    }
    WritePackage(AppTest::AnswersPrelude() + c.mode + CountingGame(c.from));
    auto kst = wayland ? StartOn(*wayland) : StartOn(*x);
    const auto marked = [&](const char* name) {
        return kst->WaitUntil([&] { return fs::exists(game_.File(name)); }, kDesktopStartLimit);
    };
    ASSERT_TRUE(marked("counting")) << Err();
    const auto before = kst->ThreadCounts();
    ASSERT_TRUE(marked("counted")) << Err();
    const auto after = kst->ThreadCounts();
    EXPECT_TRUE(kst->Signal(SIGTERM));
    ASSERT_EQ(kst->Wait(kDesktopEndLimit), 0) << Err();
    const std::vector<std::string> answers =
        AppTest::LinesOf(TestSupport::ReadText(game_.File("results.txt")));
    ASSERT_EQ(answers.size(), 4u) << Err();
    EXPECT_EQ(answers[3], c.fullScreen ? "true" : "false") << Err();
    const double updates = std::stod(answers[0]), ms = std::stod(answers[1]),
                 late = std::stod(answers[2]);
    ASSERT_GT(ms, 0);
    RecordProperty("updates_per_second", std::to_string(updates * 1000 / ms));
    // Faster is the fault however busy the machine was; slower only counts for the time in
    // which the game could run. Presenting on Xorg goes through the server, which a busy machine
    // holds up as well: there the late passes tell the time lost. On the compositor a pass is
    // late while presenting waits for it, which is the fault looked for: there the time lost is
    // what the kernel counted of the game's thread kept from a CPU.
    EXPECT_LE(updates * 1000 / ms, 63) << updates << " updates in " << ms << " ms; " << Err();
    const double lost = wayland ? KeptFromACpuMs(before, after) : late;
    ASSERT_LT(lost, ms);
    EXPECT_GE(updates * 1000 / (ms - lost), 57)
        << updates << " updates in " << ms << " ms, " << lost << " ms lost; " << Err();
    // The game says that it paces itself, and the count shows that this held for the whole run.
    EXPECT_NE(Err().find("; the game keeps 60 updates a second itself\n"), std::string::npos)
        << Err();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DesktopPacing,
    ::testing::Values(PacingCase{"WindowedAt60Hz", 60, "", false, kFromTwoSeconds},
                      PacingCase{"ScriptFullScreenAt75Hz", 75,
                                 "SetWindowMode(1280, 720, true, true, false);\n", true,
                                 kFromTwoSeconds},
                      PacingCase{"OnACompositorPresenting46ASecond", 0, "", false,
                                 kAfterTheFirstLookAgain}),
    [](const ::testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

// Where the game paces itself in place of a display that does not (the offscreen driver, which
// reports no refresh rate; Xorg's dummy driver at 60 Hz, whose swap never waits), it keeps 60
// updates a second over a long run, as a 60 Hz display would have: not the 62.5 of 16 ms passes.
//
// The game counts its updates on its own clock for `seconds` from its third second on. A busy
// machine makes passes late, which the game cannot make up, so beside the whole count it keeps
// the passes the machine did not hold up: each one that came 15 to 17 ms after the one before,
// and not among the two after one that did not (a pass after a late one may begin at once to
// keep the schedule; the few passes of a look at whether presenting holds the rate come quickly,
// then the game waits what pacing would have given them). Their mean length is the pace the
// game keeps, however busy the machine.
std::string LongCountingGame(int seconds) {
    return "::start_ <- -1; ::from_ <- -1; ::count_ <- 0; ::last_ <- 0; ::late_ <- 0;\n"
           "::clean_ <- 0; ::cleanMs_ <- 0; ::sinceLate_ <- 0; ::counted_ <- false;\n"
           "tarn.SetGlobalUpdateFunction(function() {\n"
           "  if (::counted_) return;\n"
           "  local now = tarn.timeGetTime(), n = ::GetCount();\n"
           "  if (::start_ < 0) ::start_ = now;\n"
           "  if (::from_ < 0) {\n"
           "    if (now - ::start_ >= 2000) {\n"
           "      ::from_ = now; ::count_ = n; ::last_ = now;\n"
           "      file(\"counting\", \"w\").close();\n"
           "    }\n"
           "    return;\n"
           "  }\n"
           "  local gap = now - ::last_;\n"
           "  ::last_ = now;\n"
           "  if (gap > 17) ::late_ += gap - 17;\n"
           "  if (gap > 17 || gap < 15) ::sinceLate_ = 0;\n"
           "  else if (::sinceLate_ < 2) ::sinceLate_ += 1;\n"
           "  else { ::clean_ += 1; ::cleanMs_ += gap; }\n"
           "  if (now - ::from_ < " +
           std::to_string(seconds * 1000) +
           ") return;\n"
           "  Try_(@() n - ::count_);\n"
           "  Try_(@() now - ::from_);\n"
           "  Try_(@() ::late_);\n"
           "  Try_(@() ::clean_);\n"
           "  Try_(@() ::cleanMs_);\n"
           "  file(\"counted\", \"w\").close();\n"
           "  ::counted_ = true;\n"
           "});\n";
}

struct LongRunCase {
    const char* name;
    int hz; // the refresh rate of Xorg's dummy screen; 0: the offscreen driver
};

void PrintTo(const LongRunCase& c, std::ostream* out) {
    *out << c.name;
}

class DesktopLongRun : public DesktopTest, public ::testing::WithParamInterface<LongRunCase> {};

TEST_P(DesktopLongRun, TheGamePacingItselfKeepsSixtyUpdatesASecondOverALongRun) {
    const LongRunCase& c = GetParam();
    std::unique_ptr<TestSupport::XServer> x;
    if (c.hz > 0) {
        x = std::make_unique<TestSupport::XServer>(TestSupport::DummyScreen{1920, 1080, c.hz});
        if (!x->Why().empty()) GTEST_SKIP() << x->Why();
    }
    constexpr int kSeconds = 20;
    WritePackage(AppTest::AnswersPrelude() + LongCountingGame(kSeconds));
    auto kst = x ? StartOn(*x)
                 : std::make_unique<KstProcess>(game_.File("kst"), runtime_.Path() + "/run",
                                                game_.File("err"));
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("counting")); },
                               kDesktopStartLimit))
        << Err();
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("counted")); },
                               kDesktopStartLimit + std::chrono::seconds(kSeconds)))
        << Err();
    EXPECT_TRUE(kst->Signal(SIGTERM));
    ASSERT_EQ(kst->Wait(kDesktopEndLimit), 0) << Err();
    const std::vector<std::string> answers =
        AppTest::LinesOf(TestSupport::ReadText(game_.File("results.txt")));
    ASSERT_EQ(answers.size(), 5u) << Err();
    const double updates = std::stod(answers[0]), ms = std::stod(answers[1]),
                 late = std::stod(answers[2]), clean = std::stod(answers[3]),
                 cleanMs = std::stod(answers[4]);
    ASSERT_GE(ms, kSeconds * 1000);
    RecordProperty("updates_per_second", std::to_string(updates * 1000 / ms));
    // Faster is the fault however busy the machine was.
    EXPECT_LE(updates * 1000 / ms, 60.5) << updates << " updates in " << ms << " ms; " << Err();
    // The passes the machine did not hold up keep 60 a second; a busy machine leaves fewer of
    // them, but a tenth of the run tells their pace to within a tenth of an update.
    ASSERT_GE(clean, updates / 10) << late << " ms late in " << ms << " ms";
    RecordProperty("undelayed_per_second", std::to_string(clean * 1000 / cleanMs));
    EXPECT_GE(clean * 1000 / cleanMs, 59.5) << clean << " passes in " << cleanMs << " ms";
    EXPECT_LE(clean * 1000 / cleanMs, 60.5) << clean << " passes in " << cleanMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(Screens, DesktopLongRun,
                         ::testing::Values(LongRunCase{"Offscreen", 0},
                                           LongRunCase{"SwapThatNeverWaitsAt60Hz", 60}),
                         [](const ::testing::TestParamInfo<LongRunCase>& info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------------ full screen picture

// The renderer's scene: red squares of 96 pixels in the picture's top-left and bottom-right
// corners (a canvas lit white by a glow filter, tinted), and a document's blue square of 64
// pixels in its middle.
const char kRenderFunction[] = "function Render() {\n"
                               "  SetBlend(0); SetAlphaTest(false); SetZTest(false);\n"
                               "  SetZWrite(false);\n"
                               "  paint.Execute();\n"
                               "  stage.Execute();\n"
                               "}\n";

const char kPictureGame[] =
    "local renderer = tarn.renderer;\n"
    "local paint = renderer.CreateCommandSlot(\"paint\");\n"
    "local stage = renderer.CreateCommandSlot(\"stage\");\n"
    "::canvas <- tarn.RenderTarget(); ::canvas.Create(64, 64);\n"
    "::dark <- tarn.RenderTarget(); ::dark.Create(64, 64);\n"
    "::glow <- tarn.Filter(); ::glow.InitBloom(::dark, 64, 1, 4.0, 2.0, 1.0, -1.0);\n"
    "::canvas.ConnectRenderSlot(paint, 0, true);\n"
    "::glow.ConnectRenderSlot(paint, 1);\n"
    "::canvas.ConnectRenderSlot(paint, 2, false);\n"
    "::squares <- [];\n"
    "foreach (i, at in [[0, 0], [1184, 624]]) {\n"
    "  local s = tarn.Sprite();\n"
    "  s.Init(::canvas, 0, 0, 64, 64);\n"
    "  s.sx = 1.5; s.sy = 1.5; s.x = at[0]; s.y = at[1];\n"
    "  s.red = 1.0; s.green = 0.0; s.blue = 0.0; s.blend = 0;\n"
    "  s.ConnectRenderSlot(stage, i);\n"
    "  ::squares.append(s);\n"
    "}\n"
    "renderer.CompileFile(\"data/script/render.nut\");\n"
    "renderer.SetRenderFunction(\"Render\");\n"
    "::doc <- ::libmise.LoadMise(\"data/doc/mark.mse\");\n"
    "::doc.pl.BeginStage(0);\n"
    "::shown_ <- 0;\n"
    "tarn.SetGlobalUpdateFunction(function() {\n"
    "  if (::GetCount() == 10) file(\"mark\", \"w\").close();\n"
    "  if (IsFullScreen() && ++::shown_ == 30) file(\"fullscreen\", \"w\").close();\n"
    "  if (!IsFullScreen() && ::shown_ >= 30) file(\"windowed\", \"w\").close();\n"
    "});\n";

const char kMarkDocument[] =
    "document stName=mark screenWidth=1280 screenHeight=720 loop=0\n"
    "resource ImageResource resourceID=1 stName=blue stTextureName=data/doc/blue.vlbm\n"
    "layer stName=square layerID=1 resourceID=1 sampling_filter=0\n"
    "key beginFrame=0 activeLength=100000000 layerX=608 layerY=328\n"
    "layout SpriteLayout blend=0 cos_x=0 cos_y=0 cor_x=0 cor_y=0 scale.x=4 scale.y=4 "
    "colorR=255 colorG=255 colorB=255\n";

bool DesktopRed(std::uint32_t rgb) {
    return (rgb >> 16 & 0xFF) > 160 && (rgb >> 8 & 0xFF) < 80 && (rgb & 0xFF) < 80;
}
bool DesktopBlue(std::uint32_t rgb) {
    return (rgb >> 16 & 0xFF) < 80 && (rgb >> 8 & 0xFF) < 80 && (rgb & 0xFF) > 160;
}
bool DesktopBlack(std::uint32_t rgb) {
    return AppTest::ColourDistance(rgb, 0) <= 8;
}

// A place on the screen and the colour it must show.
struct Spot {
    const char* what;
    int x, y;
    bool (*is)(std::uint32_t);
};

// Where the picture game's 1280 x 720 picture stands with its top-left corner at left, top: its
// squares at their own size, and black bars all around.
std::vector<Spot> PictureSpots(int left, int top) {
    return {
        {"the scene's top-left square", left + 4, top + 4, DesktopRed},
        {"the scene's top-left square", left + 91, top + 91, DesktopRed},
        {"the scene's bottom-right square, whole", left + 1188, top + 628, DesktopRed},
        {"the scene's bottom-right square, whole", left + 1275, top + 715, DesktopRed},
        {"the document's square", left + 612, top + 332, DesktopBlue},
        {"the document's square", left + 667, top + 387, DesktopBlue},
        {"the picture between them", left + 640, top + 200, DesktopBlack},
        {"the bar on the left", left - 4, top + 360, DesktopBlack},
        {"the bar on the right", left + 1284, top + 360, DesktopBlack},
        {"the bar at the top", left + 40, top - 4, DesktopBlack},
        {"the bar at the bottom", left + 1240, top + 724, DesktopBlack},
        {"the screen's corner", 2, 2, DesktopBlack},
    };
}

// The screen, of width x height, shows every spot: the compositor or the server shows the picture
// a frame or two after the window changed. Otherwise each spot it does not show is named.
void ExpectScreenShows(TestSupport::XServer& x, AppTest::KstProcess& kst, int width, int height,
                       const std::vector<Spot>& spots) {
    TestSupport::ScreenPicture shot;
    std::string why;
    auto everySpotShows = [&] {
        if (!x.Picture(shot, &why) || shot.width != width || shot.height != height) return false;
        for (const Spot& s : spots)
            if (!s.is(shot.At(s.x, s.y))) return false;
        return true;
    };
    if (kst.WaitUntil(everySpotShows, 60s)) return;
    ASSERT_EQ(shot.width, width) << why;
    ASSERT_EQ(shot.height, height);
    for (const Spot& s : spots) {
        std::ostringstream got;
        got << std::hex << shot.At(s.x, s.y);
        EXPECT_TRUE(s.is(shot.At(s.x, s.y)))
            << s.what << " at " << s.x << "," << s.y << " shows " << got.str();
    }
}

class DesktopFullScreen : public DesktopTest {};

// A 1920 x 1080 screen without a 1280 x 720 mode and no window manager: Alt+Enter takes the
// desktop's full screen, and the game makes its window cover the screen itself; Alt+Enter again
// gives the window back.
TEST_F(DesktopFullScreen, AltEnterShowsTheWholePictureCentredWithBarsAroundIt) {
    TestSupport::XServer x(TestSupport::DummyScreen{1920, 1080, 60});
    if (!x.Why().empty()) GTEST_SKIP() << x.Why();
    Mise::RegisterLayoutBinders();
    std::string error;
    std::map<std::string, std::vector<std::uint8_t>> files;
    files["data/script/render.nut"] =
        std::vector<std::uint8_t>(std::begin(kRenderFunction), std::end(kRenderFunction) - 1);
    files["data/doc/mark.mse"] = Tools::MiseDocumentBytes(kMarkDocument, error);
    ASSERT_FALSE(files["data/doc/mark.mse"].empty()) << error;
    files["data/doc/blue.vlbm"] = Tools::WriteSolidVLBM(16, 16, 0xFF0000FF);
    WritePackage(kPictureGame, files);
    auto kst = StartOn(x);
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("mark")); }, kDesktopStartLimit))
        << Err();
    std::string why;
    ASSERT_TRUE(x.TypeAltEnterInto(kst->Pid(), &why)) << why;
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("fullscreen")); }, 60s)) << Err();

    // The game's window covers the screen, and the screen shows its picture.
    TestSupport::WindowPlace place;
    EXPECT_TRUE(kst->WaitUntil(
        [&] {
            return x.IsAt(kst->Pid(), {0, 0, 1920, 1080}, place, &why);
        },
        60s))
        << place.Text() << " " << why;

    const int left = 320, top = 180; // the picture's place: (1920 - 1280) / 2, (1080 - 720) / 2
    ASSERT_NO_FATAL_FAILURE(ExpectScreenShows(x, *kst, 1920, 1080, PictureSpots(left, top)));

    // Alt+Enter again: a window of the picture's size, centred on the screen as at the start.
    ASSERT_TRUE(x.TypeAltEnterInto(kst->Pid(), &why)) << why;
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("windowed")); }, 60s)) << Err();
    EXPECT_TRUE(kst->WaitUntil(
        [&] {
            return x.IsAt(kst->Pid(), {left, top, 1280, 720}, place, &why);
        },
        60s))
        << place.Text() << " " << why;
    EXPECT_TRUE(kst->Signal(SIGTERM));
    EXPECT_EQ(kst->Wait(kDesktopEndLimit), 0) << Err();
}

// Native Wayland on a 1920 x 1200 output, which is not 16:9: the video library lists modes of
// other sizes there, but changes none; it has the compositor scale the window to the whole
// output, whatever the shape. A script's full screen at 1280 x 720 shows the whole picture at its
// own size, centred with bars around it, never stretched, and the pointer reads positions in the
// picture. The compositor's output is a window at the top of a taller X screen, so that the
// pointer can enter it from below, as the compositor needs to see it come in.
TEST_F(DesktopFullScreen, OnWaylandAScriptsFullScreenKeepsThePicturesShapeOnAnyScreen) {
    TestSupport::XServer x("1920x1300x24");
    if (!x.Why().empty()) GTEST_SKIP() << x.Why();
    TestSupport::WaylandServer wayland(x, 1920, 1200);
    if (!wayland.Why().empty()) GTEST_SKIP() << wayland.Why();
    Mise::RegisterLayoutBinders();
    std::string error;
    std::map<std::string, std::vector<std::uint8_t>> files;
    files["data/script/render.nut"] =
        std::vector<std::uint8_t>(std::begin(kRenderFunction), std::end(kRenderFunction) - 1);
    files["data/doc/mark.mse"] = Tools::MiseDocumentBytes(kMarkDocument, error);
    ASSERT_FALSE(files["data/doc/mark.mse"].empty()) << error;
    files["data/doc/blue.vlbm"] = Tools::WriteSolidVLBM(16, 16, 0xFF0000FF);
    // The game also writes each new reading of the pointer ("X,Y" in the picture) as a line of
    // pointer.txt.
    std::string game = kPictureGame;
    const std::string update = "tarn.SetGlobalUpdateFunction(function() {\n";
    ASSERT_NE(game.find(update), std::string::npos);
    game.insert(game.find(update) + update.size(),
                "  ::g.Update();\n"
                "  local at = ::g.mz.tostring() + \",\" + ::g.mx.tostring();\n"
                "  if (at != ::seen_) {\n"
                "    ::seen_ = at;\n"
                "    foreach (c in at + \"\\n\") ::pointer_.writen(c, 'b');\n"
                "    ::pointer_.flush();\n"
                "  }\n");
    WritePackage("SetWindowMode(1280, 720, true, true, false);\n"
                 "::pointer_ <- file(\"pointer.txt\", \"wb\");\n"
                 "::seen_ <- null;\n"
                 "::g <- tarn.InputGlobal();\n"
                 "::g.EnableMouse(true);\n" +
                     game,
                 files);
    auto kst = StartOn(wayland);
    ASSERT_TRUE(kst->WaitUntil([&] { return fs::exists(game_.File("fullscreen")); },
                               kDesktopStartLimit))
        << Err();

    const int left = 320, top = 240; // the picture's place: (1920 - 1280) / 2, (1200 - 720) / 2
    // Beside the picture's own spots, that its squares are drawn at their size, not stretched.
    std::vector<Spot> spots = PictureSpots(left, top);
    spots.push_back({"right of the top-left square", left + 100, top + 40, DesktopBlack});
    spots.push_back({"below the top-left square", left + 40, top + 100, DesktopBlack});
    ASSERT_NO_FATAL_FAILURE(ExpectScreenShows(x, *kst, 1920, 1300, spots));
    // The pointer comes into the output from the strip below it.
    std::string why;
    const auto reading = [&] {
        const std::vector<std::string> lines =
            AppTest::LinesOf(TestSupport::ReadText(game_.File("pointer.txt")));
        return lines.empty() ? std::string() : lines.back();
    };
    struct Point {
        int x, y;
        const char* reads;
    } points[] = {{left + 640, top + 360, "640,360"}, {left + 100, top + 50, "100,50"}};
    for (const Point& p : points) {
        ASSERT_TRUE(x.MovePointerTo(10, 1250, &why)) << why;
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(x.MovePointerTo(p.x, p.y, &why)) << why;
        EXPECT_TRUE(kst->WaitUntil([&] { return reading() == p.reads; }, 30s))
            << "the pointer at " << p.x << "," << p.y << " on the screen reads " << reading()
            << ", not " << p.reads << "; " << Err();
    }
    EXPECT_TRUE(kst->Signal(SIGTERM));
    EXPECT_EQ(kst->Wait(kDesktopEndLimit), 0) << Err();
}

} // namespace
