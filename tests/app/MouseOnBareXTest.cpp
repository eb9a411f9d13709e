// The built kst reading the mouse on a bare X server (no window manager, so nothing keeps the
// window at the size or the place the game asked): the pointer reads in the picture's own
// coordinates however large the window shows the picture, and a game that reads the mouse ends
// in order, with no X error, however much of its window lies past the screen's edges.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstGameTest.h"
#include "tests/app/KstProcess.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::WindowPlace;
using TestSupport::XServer;

// Reaching the first updates has taken over ten seconds in a sanitizer build on a loaded machine.
constexpr auto kMouseStartLimit = 90s;
constexpr auto kMouseEndLimit = 60s;
// From a pointer moved to the reading of it: a few updates, however slow.
constexpr auto kReadingLimit = 30s;

// A game that reads the mouse every update and writes each new reading of the pointer ("X,Y" in
// the picture) as a line of pointer.txt, says when it has run a few updates, and saves a file as
// its documents are let go of at the end.
const char kMouseGame[] = "::pointer_ <- file(\"pointer.txt\", \"wb\");\n"
                          "::seen_ <- null;\n"
                          "::g <- tarn.InputGlobal();\n"
                          "::g.EnableMouse(true);\n"
                          "libmise.clear <- function() { file(\"cleared\", \"w\").close(); };\n"
                          "tarn.SetGlobalUpdateFunction(function() {\n"
                          "  ::g.Update();\n"
                          "  local at = ::g.mz.tostring() + \",\" + ::g.mx.tostring();\n"
                          "  if (at != ::seen_) {\n"
                          "    ::seen_ = at;\n"
                          "    foreach (c in at + \"\\n\") ::pointer_.writen(c, 'b');\n"
                          "    ::pointer_.flush();\n"
                          "  }\n"
                          "  if (::GetCount() == 10) file(\"mark\", \"w\").close();\n"
                          "});\n";

class MouseOnBareX : public AppTest::KstGameTest {
protected:
    // One X server a screen size for the whole suite: each start is a second or more of a busy
    // machine's time, and one game after another leaves nothing behind on it.
    static XServer& ServerOf(const std::string& screen) {
        std::unique_ptr<XServer>& server = servers_[screen];
        if (!server) server = std::make_unique<XServer>(screen);
        return *server;
    }
    static void TearDownTestSuite() { servers_.clear(); }

    std::string Err() const { return TestSupport::ReadText(game_.File("err")); }

    // The game's last reading of the pointer, "X,Y"; empty before its first.
    std::string Reading() const {
        const std::vector<std::string> lines =
            AppTest::LinesOf(TestSupport::ReadText(game_.File("pointer.txt")));
        return lines.empty() ? "" : lines.back();
    }

    // The game ended by SIGTERM, as a session ends it: in order, with exit code 0, its clearing
    // hook run, and nothing from the display library.
    void ExpectAnOrderlyEnd(AppTest::KstProcess& kst) {
        EXPECT_TRUE(kst.Signal(SIGTERM));
        EXPECT_EQ(kst.Wait(kMouseEndLimit), 0) << Err();
        EXPECT_TRUE(fs::exists(game_.File("cleared"))) << "the clearing hook's file; " << Err();
        EXPECT_EQ(Err().find("X Error"), std::string::npos) << Err();
    }

    // A game of kMouseGame started on `x`, past its first updates, its window given the keyboard
    // (the mouse is read only then); null, the failure added, when it did not get that far.
    std::unique_ptr<AppTest::KstProcess> StartMouseGame(const XServer& x) {
        for (const char* name : {"mark", "cleared", "pointer.txt"})
            fs::remove(game_.File(name));
        auto kst = StartOn(x);
        std::string why;
        if (!kst->WaitUntil([&] { return fs::exists(game_.File("mark")); }, kMouseStartLimit)) {
            ADD_FAILURE() << "the game did not start; " << Err();
            return nullptr;
        }
        if (!x.FocusOn(kst->Pid(), &why)) {
            ADD_FAILURE() << why;
            return nullptr;
        }
        return kst;
    }

    // The pointer moved to (x, y) on the screen: the game reads `wanted` within a few updates.
    void ExpectReadingAt(const XServer& x, AppTest::KstProcess& kst, int atX, int atY,
                         const std::string& wanted) {
        std::string why;
        ASSERT_TRUE(x.MovePointerTo(atX, atY, &why)) << why;
        EXPECT_TRUE(kst.WaitUntil([&] { return Reading() == wanted; }, kReadingLimit))
            << "the pointer at " << atX << "," << atY << " on the screen reads " << Reading()
            << ", not " << wanted << "; " << Err();
    }

    static std::map<std::string, std::unique_ptr<XServer>> servers_;
};

std::map<std::string, std::unique_ptr<XServer>> MouseOnBareX::servers_;

// A window sized by someone else to other sizes than the picture's 1280 x 720 shows the picture
// scaled to fill it; the pointer reads in the picture, at its centre and at a point off it, and
// the game keeps it inside the picture as it shows.
TEST_F(MouseOnBareX, ThePointerReadsInThePictureAtAnySizeItsWindowShowsItAt) {
    XServer& x = ServerOf("1920x1080x24");
    if (!x.Why().empty()) GTEST_SKIP() << x.Why();
    WritePackage(kMouseGame);
    auto kst = StartMouseGame(x);
    if (!kst) return;
    const struct { int width, height; } sizes[] = {{960, 540}, {1600, 900}, {640, 360}};
    const struct {
        int x, y; // in the picture
    } spots[] = {{640, 360}, {320, 540}};
    for (const auto& size : sizes) {
        const WindowPlace place{0, 0, size.width, size.height};
        SCOPED_TRACE("a window of " + place.Text());
        std::string why;
        ASSERT_TRUE(x.PlaceWindowOf(kst->Pid(), place, &why)) << why;
        WindowPlace now;
        ASSERT_TRUE(kst->WaitUntil([&] { return x.IsAt(kst->Pid(), place, now, &why); }, 60s))
            << now.Text() << " " << why;
        for (const auto& spot : spots)
            ExpectReadingAt(x, *kst, spot.x * size.width / 1280, spot.y * size.height / 720,
                            std::to_string(spot.x) + "," + std::to_string(spot.y));
        // Near the picture's top-left corner, where the game keeps the pointer 16 of the
        // picture's pixels inside it.
        ExpectReadingAt(x, *kst, 2, 2, "16,16");
    }
    ExpectAnOrderlyEnd(*kst);
}

// A game that reads the mouse, its window hanging past the screen's top and left edges: the
// 1280 x 720 window centred on a smaller screen, or moved there on a larger one.
TEST_F(MouseOnBareX, AMouseReadingGameEndsInOrderWithItsWindowPastTheScreensEdges) {
    const struct {
        const char* screen;
        bool moved;        // moved to `place`, or put there by the game itself
        WindowPlace place; // the window's place on the screen
    } cases[] = {
        {"1024x600x24", false, {-128, -60, 1280, 720}},
        {"1920x1080x24", true, {-200, -50, 1280, 720}},
    };
    WritePackage(kMouseGame);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("a screen of ") + c.screen + ", the window at " + c.place.Text());
        XServer& x = ServerOf(c.screen);
        if (!x.Why().empty()) GTEST_SKIP() << x.Why();
        auto kst = StartMouseGame(x);
        if (!kst) continue;
        std::string why;
        if (c.moved) {
            ASSERT_TRUE(x.PlaceWindowOf(kst->Pid(), c.place, &why)) << why;
        }
        WindowPlace now;
        ASSERT_TRUE(kst->WaitUntil([&] { return x.IsAt(kst->Pid(), c.place, now, &why); }, 60s))
            << now.Text() << " " << why;
        // The pointer at the picture's centre, on the screen: the game reads it, and keeps it in
        // the picture from then on.
        ExpectReadingAt(x, *kst, c.place.x + 640, c.place.y + 360, "640,360");
        ExpectAnOrderlyEnd(*kst);
    }
}

} // namespace
