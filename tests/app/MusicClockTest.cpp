// Music asked for in the boot script is heard from then on, as music asked for later is: N
// seconds of the game's clock after Play, GetPos answers N, never more than two frames behind,
// the game playing through a sound server of its own (a null sink, as a desktop's). A sound
// server starts its stream a while after it is opened, and more so while the game starts.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/app/SoundServer.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/sound/WaveWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace MusicClockTestFile {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Twenty seconds of a quiet tone.
Bytes LongMusic() {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 20 * 22050; ++i) {
        const auto v = std::int16_t(std::lround(3000.0 * std::sin(i * 0.05)));
        samples.push_back(v);
        samples.push_back(v);
    }
    return kst::tools::WriteOggVorbis(samples, 2, 22050);
}

// Plays the music at update `playAt` (0: in the boot script itself) and, 300 updates after Play,
// writes the music's position and the seconds of the game's clock since Play into results.txt.
std::string Script(int playAt) {
    return "::music <- tarn.StreamingSoundPlayer();\n"
           "if (!::music.Open(\"data/bgm/long.ogg\", false)) throw \"no music\";\n"
           "::updates <- 0;\n"
           "::start <- 0;\n"
           "function Play() { ::music.Play(); ::start = tarn.timeGetTime(); }\n"
           "if (" +
           std::to_string(playAt) +
           " == 0) Play();\n"
           "tarn.SetGlobalUpdateFunction(function() {\n"
           "    ++::updates;\n"
           "    if (::updates == " +
           std::to_string(playAt) +
           ") Play();\n"
           "    if (::updates == " +
           std::to_string(playAt + 300) +
           ") {\n"
           "        local pos = ::music.GetPos();\n"
           "        local clock = (tarn.timeGetTime() - ::start) / 1000.0;\n"
           "        local f = file(\"results.txt\", \"w\");\n"
           "        foreach (c in format(\"%.4f %.4f\\n\", pos, clock)) f.writen(c, 'c');\n"
           "        f.close();\n"
           "        ExitGame();\n"
           "    }\n"
           "});\n";
}

struct Heard {
    double position = -1;
    double clock = -1;
};

Heard RunGame(int playAt, const std::vector<std::string>& environment) {
    TestSupport::TempDir game;
    TestSupport::TempDir runtime;
    Heard heard;
    EXPECT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    EXPECT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    std::string error;
    EXPECT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), Script(playAt),
                                          {{"data/bgm/long.ogg", LongMusic()}}, &error))
        << error;
    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"),
                            environment);
    EXPECT_EQ(kst.Wait(120s), 0) << AppTest::ReadText(runtime.File("err"));
    const std::string text = AppTest::ReadText(game.File("results.txt"));
    EXPECT_EQ(std::sscanf(text.c_str(), "%lf %lf", &heard.position, &heard.clock), 2) << text;
    return heard;
}

class MusicClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        KST_SKIP_WITHOUT_TREES();
        const std::string missing = AppTest::SoundServer::Missing();
        if (!missing.empty()) GTEST_SKIP() << "no sound server to play through: " << missing;
        if (!server_.Start()) GTEST_SKIP() << "the sound server did not start: " << server_.Why();
        environment_ = server_.ClientEnvironment();
    }

    AppTest::SoundServer server_;
    std::vector<std::string> environment_;
};

// What the music may trail the clock by: a device that asks for sound is let fall 30 ms behind
// before the output catches it up (it asks in periods, ahead of what it plays), and the output
// looks every 20 ms; with the game's frame in which GetPos is read, three frames of the game.
constexpr double kBehindAtMost = 3.0 / 60.0;
// What the music's position may lead the clock by: what the device takes ahead of what it plays
// (a sound server's buffer), and two frames.
constexpr double kAheadAtMost = 0.1;

TEST_F(MusicClockTest, MusicPlayedAtBootIsAtTheGamesClock) {
    for (int playAt : {0, 60}) {
        SCOPED_TRACE(playAt == 0 ? "played in the boot script" : "played at update 60");
        const Heard heard = RunGame(playAt, environment_);
        EXPECT_GE(heard.position, heard.clock - kBehindAtMost);
        EXPECT_LE(heard.position, heard.clock + kAheadAtMost);
    }
}

} // namespace MusicClockTestFile
