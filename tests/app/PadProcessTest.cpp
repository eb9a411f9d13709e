// Game pads as a player meets them, through SDL's virtual controllers plugged into the built kst
// by the preloaded shim (tests/app/shim): a pad unplugged and plugged back plays again at its old
// index while the other keeps its own, two pads the game cannot tell apart plugged back in the
// other order take the indexes left and say that they could be either, a controller driver that
// cannot start is said in one line and the game goes on without pads, and the demo's fighters
// walk and jump with the d-pad as with the stick.

#include "tests/app/DemoFiles.h"
#include "tests/app/DemoMachine.h"
#include "tests/app/KstGameTest.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace PadProcessTestFile {

using namespace std::chrono_literals;
using AppTest::KstProcess;
using AppTest::ShimEnvironment;

// Buttons and axes of the shim's pads, in SDL's order for a virtual controller.
constexpr int kButtonA = 0;
constexpr int kDpadUp = 11;
constexpr int kDpadLeft = 13;
constexpr int kStickX = 0;
constexpr int kStickY = 1;

// The shim with every one of `settings` (at least one).
std::vector<std::string> WithShim(const std::vector<std::string>& settings) {
    std::vector<std::string> environment = ShimEnvironment(settings.front());
    environment.insert(environment.end(), settings.begin() + 1, settings.end());
    return environment;
}

std::string Press(int pad, int button) {
    return "press " + std::to_string(pad) + " " + std::to_string(button);
}
std::string Axis(int pad, int axis, int value) {
    return "axis " + std::to_string(pad) + " " + std::to_string(axis) + " " + std::to_string(value);
}

class PadProcessTest : public AppTest::KstGameTest {
protected:
    std::unique_ptr<KstProcess> Start(const std::vector<std::string>& settings) {
        return std::make_unique<KstProcess>(game_.File("kst"), runtime_.Path() + "/run",
                                            runtime_.File("err"), WithShim(settings));
    }
    std::string Err() { return TestSupport::ReadText(runtime_.File("err")); }
};

// Each update, the number of joysticks and whether button 0 of joysticks 0 and 1 is held, read
// through the default mapping; a line in pads.txt whenever that changes.
const char kPadReport[] = R"(
::first <- tarn.InputSingle();
::first.SetDeviceAssignDefault(0);
::second <- tarn.InputSingle();
::second.SetDeviceAssignDefault(1);
::out <- file("pads.txt", "wb");
::last <- "";
tarn.SetGlobalUpdateFunction(function() {
    ::first.Update();
    ::second.Update();
    local line = format("%d %d %d", tarn.GetJoyNum(), ::first.b0 > 0 ? 1 : 0, ::second.b0 > 0 ? 1 : 0);
    if (line != ::last) {
        foreach (c in line + "\n") ::out.writen(c, 'b');
        ::out.flush();
        ::last = line;
    }
});
)";

TEST_F(PadProcessTest, APadPluggedBackPlaysAgainAtItsIndexAndTheOtherKeepsItsOwn) {
    WritePackage(kPadReport);
    const std::string commands = runtime_.File("commands");
    std::ofstream(commands).close();
    auto kst = Start({"KST_SHIM_PADS=2", "KST_SHIM_PAD_COMMANDS=" + commands});
    const auto now = [&] {
        const auto lines = AppTest::LinesOf(TestSupport::ReadText(game_.File("pads.txt")));
        return lines.empty() ? std::string() : lines.back();
    };
    const auto send = [&](const std::string& command) {
        std::ofstream(commands, std::ios::app) << command << "\n";
    };
    const auto reads = [&](const std::string& state) {
        return kst->WaitUntil([&] { return now() == state; }, 30s);
    };
    ASSERT_TRUE(reads("2 0 0")) << now() << "\n" << Err();
    send(Press(0, kButtonA));
    send(Press(1, kButtonA));
    ASSERT_TRUE(reads("2 1 1")) << now() << "\n" << Err();
    // Away, the first reads as released; both keep their indexes.
    send("unplug 0");
    ASSERT_TRUE(reads("2 0 1")) << now() << "\n" << Err();
    send("plug 0");
    send(Press(0, kButtonA));
    EXPECT_TRUE(reads("2 1 1")) << now() << "\n" << Err();
    const std::string firstBack =
        "kst: the controller \"Virtual Controller\" (joystick 0) was unplugged; it reads as "
        "released until it is plugged back in\n"
        "kst: the controller \"Virtual Controller\" (joystick 0) was plugged back in\n";
    EXPECT_EQ(Err(), firstBack);

    // Both away, and back in the other order. The pads are of one model without a serial
    // number, so the game cannot tell them apart: the first one back takes the lower index and
    // the line says that it could be either; the other takes the index left.
    send("unplug 0");
    send("unplug 1");
    ASSERT_TRUE(reads("2 0 0")) << now() << "\n" << Err();
    send("plug 1");
    send(Press(1, kButtonA));
    EXPECT_TRUE(reads("2 1 0")) << now() << "\n" << Err();
    send("plug 0");
    send(Press(0, kButtonA));
    EXPECT_TRUE(reads("2 1 1")) << now() << "\n" << Err();
    EXPECT_EQ(Err(), firstBack +
                         "kst: the controller \"Virtual Controller\" (joystick 0) was unplugged; "
                         "it reads as released until it is plugged back in\n"
                         "kst: the controller \"Virtual Controller\" (joystick 1) was unplugged; "
                         "it reads as released until it is plugged back in\n"
                         "kst: a controller \"Virtual Controller\" was plugged in; it takes "
                         "joystick 0, the first of joysticks 0 and 1 it could be, as the game "
                         "cannot tell pads of this model apart\n"
                         "kst: a controller \"Virtual Controller\" was plugged in; it takes "
                         "joystick 1, the one left of joysticks 0 and 1 it could be, as the game "
                         "cannot tell pads of this model apart\n");
    ASSERT_TRUE(kst->Signal(SIGTERM));
    EXPECT_EQ(kst->Wait(), 0) << Err();
}

TEST_F(PadProcessTest, AControllerDriverThatCannotStartIsSaidAndTheGamePlaysOn) {
    WritePackage(AppTest::AnswersPrelude() +
                 "Try_(function() { return tarn.GetJoyNum(); });\nExitGame();\n");
    auto kst = Start({"KST_SHIM_FAIL_CONTROLLERS=1"});
    EXPECT_EQ(kst->Wait(), 0) << Err();
    EXPECT_EQ(TestSupport::ReadText(game_.File("results.txt")), "0\n");
    EXPECT_EQ(Err(), "kst: the game controllers could not be started (the test's controller "
                     "driver refuses to start); the game goes on without them\n");
}

// Kite, on the first pad, held up and left from the first update: a jump to the left, then a
// walk. The d-pad plays as the stick does, and either differs from standing still.
TEST(DemoPadTest, TheDpadWalksAndJumpsAsTheStickDoes) {
    KST_SKIP_WITHOUT_TREES();
    const std::vector<std::string> holds[] = {
        {},
        {Press(0, kDpadUp), Press(0, kDpadLeft)},
        {Axis(0, kStickX, -32768), Axis(0, kStickY, -32768)},
    };
    AppTest::DemoMachine runs[std::size(holds)];
    for (std::size_t i = 0; i < std::size(holds); ++i) {
        std::string input;
        for (const std::string& hold : holds[i])
            input += hold + ";";
        ASSERT_NO_FATAL_FAILURE(runs[i].Prepare("hash=hash.txt\r\n", {}, 90));
        ASSERT_NO_FATAL_FAILURE(
            runs[i].Start(WithShim({"KST_SHIM_PADS=2", "KST_SHIM_PAD_INPUT=" + input})));
    }
    std::string hashes[std::size(holds)];
    for (std::size_t i = 0; i < std::size(holds); ++i) {
        ASSERT_EQ(runs[i].process->Wait(), 0) << runs[i].Err();
        hashes[i] = AppTest::ReadText(runs[i].game.File("hash.txt"));
        EXPECT_EQ(AppTest::ReadDemoHashes(runs[i].game.File("hash.txt")).size(), 90u);
    }
    const std::string& still = hashes[0];
    const std::string& dpad = hashes[1];
    const std::string& stick = hashes[2];
    // The files are long; their first lines tell the runs apart.
    const auto start = [](const std::string& hashes) { return hashes.substr(0, 120); };
    EXPECT_TRUE(stick != still) << "the stick does not move Kite:\n" << start(stick);
    EXPECT_TRUE(dpad == stick) << "the d-pad:\n" << start(dpad) << "\nthe stick:\n" << start(stick);
}

} // namespace PadProcessTestFile
