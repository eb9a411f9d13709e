// The demo played through a sound server of the test's own, as on a desktop: the server killed
// and started again mid-match, or the only output device removed and another added (the game
// goes on silently, says so once, and plays through the new one within seconds), a new default
// device (followed, nothing lost), a server that takes the connection but never answers at the
// start (the game starts without sound, says so once, and plays through it once it answers) and
// at the end (the end is orderly, with exit code 0 and every line of the hash file whole). A
// server without any output device, at the start or once its only one is removed, and a server
// started only after the game, are met as no device: one line, the game plays on silently, and
// sound starts once a device is there. A match killed outright leaves only whole lines in its
// hash file too.

#include "tests/app/SoundServer.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/DemoMachine.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace SoundServerTestFile {

using namespace std::chrono_literals;
using AppTest::KstProcess;

const char kLost[] = "kst: the sound device was lost; the game goes on without sound and opens "
                     "it again once there is one\n";
const char kNoAnswer[] = "kst: the sound device did not answer; the game starts without sound "
                         "and keeps trying\n";
const char kNoDevice[] = "kst: there is no sound device; the game starts without sound and opens "
                         "one once there is one\n";
const char kForcedEnd[] = "but the game did not stop within";

// Every line of a hash file is whole: the text ends with a line break and each line reads.
void ExpectWholeLines(const std::string& path) {
    const std::string text = AppTest::ReadText(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last line is cut: \"" << text.substr(text.rfind('\n') + 1)
                                 << "\"";
    EXPECT_EQ(AppTest::ReadDemoHashes(path).size(),
              std::size_t(std::count(text.begin(), text.end(), '\n')));
}

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KST_SKIP_WITHOUT_TREES();
        const std::string missing = AppTest::SoundServer::Missing();
        if (!missing.empty()) GTEST_SKIP() << "no sound server to play through: " << missing;
        if (startServer_ && !server_.Start())
            GTEST_SKIP() << "the sound server did not start: " << server_.Why();
    }

    // The demo, its match without an end of its own, playing through the server.
    void StartDemo() {
        ASSERT_NO_FATAL_FAILURE(demo_.Prepare("hash=hash.txt\r\n"));
        demo_.process =
            std::make_unique<KstProcess>(demo_.game.File("kst"), demo_.runtime.Path() + "/run",
                                         demo_.runtime.File("err"), server_.ClientEnvironment());
        ASSERT_GT(demo_.process->Pid(), 0);
    }
    KstProcess& Kst() { return *demo_.process; }
    int HashLines() { return int(AppTest::ReadDemoHashes(demo_.game.File("hash.txt")).size()); }
    // The start of a sanitizer build on a busy machine has taken over ten seconds.
    bool WaitForUpdates(int lines, std::chrono::milliseconds limit = 90s) {
        return Kst().WaitUntil([&] { return HashLines() >= lines; }, limit);
    }
    bool WaitForAStream(std::chrono::milliseconds limit) {
        return Kst().WaitUntil([&] { return server_.Streams() > 0; }, limit);
    }
    int Terminate() {
        if (!Kst().Signal(SIGTERM)) return -1;
        return Kst().Wait(60s);
    }

    AppTest::SoundServer server_;
    AppTest::DemoMachine demo_;
    bool startServer_ = true;
};

// The server is the test's own to start, after the game or without a device.
class SoundServerLaterTest : public SoundServerTest {
protected:
    SoundServerLaterTest() { startServer_ = false; }
};

TEST_F(SoundServerTest, AServerKilledAndStartedAgainIsPlayedThroughWithinSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_TRUE(WaitForAStream(90s)) << demo_.Err();
    server_.Kill();
    ASSERT_TRUE(Kst().WaitUntilStderrHas(kLost, 30s)) << demo_.Err();
    const int before = HashLines();
    ASSERT_TRUE(server_.Start()) << server_.Why();
    EXPECT_TRUE(WaitForAStream(20s)) << demo_.Err();
    // The match went on meanwhile.
    EXPECT_TRUE(WaitForUpdates(before + 30)) << demo_.Err();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(demo_.Err(), kLost);
}

// The only output device removed: the stream goes with it. A new one added is played through.
TEST_F(SoundServerTest, TheOnlyDeviceRemovedAndANewOneAddedIsPlayedThrough) {
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_TRUE(WaitForAStream(90s)) << demo_.Err();
    ASSERT_TRUE(server_.RemoveSink(AppTest::SoundServer::kFirstSink));
    ASSERT_TRUE(Kst().WaitUntilStderrHas(kLost, 30s)) << demo_.Err();
    ASSERT_TRUE(server_.AddSink("kst_new_sink"));
    EXPECT_TRUE(Kst().WaitUntil(
        [&] { return server_.StreamSinks() == std::vector<std::string>{"kst_new_sink"}; }, 20s))
        << demo_.Err();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(demo_.Err(), kLost);
}

// Nothing to play through for well over a second of the game's updates, while the game looks for
// a device again every half second: the match goes on, and a device added then is played through.
TEST_F(SoundServerTest, TheOnlyDeviceRemovedLeavesAServerWithoutDevicesThatTheGameWaitsOut) {
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_TRUE(WaitForAStream(90s)) << demo_.Err();
    ASSERT_TRUE(server_.RemoveSink(AppTest::SoundServer::kFirstSink));
    ASSERT_TRUE(Kst().WaitUntilStderrHas(kLost, 30s)) << demo_.Err();
    ASSERT_TRUE(WaitForUpdates(HashLines() + 120)) << demo_.Err();
    ASSERT_TRUE(server_.AddSink("kst_new_sink"));
    EXPECT_TRUE(WaitForAStream(20s)) << demo_.Err();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(demo_.Err(), kLost);
}

struct NoDeviceCase {
    const char* name;
    bool serverFirst; // a server without a device runs as the game starts; else none runs
};
void PrintTo(const NoDeviceCase& c, std::ostream* out) {
    *out << c.name;
}

class SoundServerNoDeviceTest : public SoundServerLaterTest,
                                public ::testing::WithParamInterface<NoDeviceCase> {};

// No device at the start, from a server without one or from no server at all: one line, the match
// plays silently, and the game plays through the device once there is one.
TEST_P(SoundServerNoDeviceTest, IsSaidOnceAndADeviceThatComesIsPlayedThrough) {
    if (GetParam().serverFirst) {
        ASSERT_TRUE(server_.Start(false)) << server_.Why();
    }
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_TRUE(WaitForUpdates(60)) << demo_.Err();
    EXPECT_EQ(demo_.Err(), kNoDevice);
    if (GetParam().serverFirst) {
        ASSERT_TRUE(server_.AddSink("kst_late_sink"));
    } else {
        ASSERT_TRUE(server_.Start()) << server_.Why();
    }
    EXPECT_TRUE(WaitForAStream(20s)) << demo_.Err();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(demo_.Err(), kNoDevice);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundServerNoDeviceTest,
                         ::testing::Values(NoDeviceCase{"AServerWithoutADevice", true},
                                           NoDeviceCase{"AServerStartedAfterTheGame", false}),
                         [](const ::testing::TestParamInfo<NoDeviceCase>& info) {
                             return std::string(info.param.name);
                         });

// A new default device while the old one is still there: the stream follows it, and nothing is
// lost.
TEST_F(SoundServerTest, ANewDefaultDeviceIsFollowed) {
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_TRUE(WaitForAStream(90s)) << demo_.Err();
    ASSERT_TRUE(server_.AddSink("kst_headphones"));
    ASSERT_TRUE(server_.MakeDefault("kst_headphones"));
    EXPECT_TRUE(Kst().WaitUntil(
        [&] { return server_.StreamSinks() == std::vector<std::string>{"kst_headphones"}; }, 20s));
    const int before = HashLines();
    EXPECT_TRUE(WaitForUpdates(before + 30)) << demo_.Err();
    EXPECT_EQ(server_.StreamSinks(), std::vector<std::string>{"kst_headphones"});
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(demo_.Err(), "");
}

TEST_F(SoundServerTest, AServerThatDoesNotAnswerAtTheStartHoldsNeitherTheGameNorItsEnd) {
    server_.Stop();
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_TRUE(WaitForUpdates(30)) << demo_.Err();
    EXPECT_EQ(demo_.Err(), kNoAnswer);
    // It kept trying: once the server answers, the game plays through it.
    server_.Continue();
    EXPECT_TRUE(WaitForAStream(20s)) << demo_.Err();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(demo_.Err(), kNoAnswer);
}

TEST_F(SoundServerTest, AServerThatStopsAnsweringMidMatchDoesNotHoldTheEnd) {
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_TRUE(WaitForAStream(90s)) << demo_.Err();
    // Well past the first lines a buffered file would have written.
    ASSERT_TRUE(WaitForUpdates(200)) << demo_.Err();
    server_.Stop();
    const int before = HashLines();
    EXPECT_TRUE(WaitForUpdates(before + 60, 60s)) << demo_.Err();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(demo_.Err().find(kForcedEnd), std::string::npos) << demo_.Err();
    ExpectWholeLines(demo_.game.File("hash.txt"));
    server_.Continue();
}

// Killed outright mid-match, the demo leaves every line of its hash file whole.
TEST(HashFileTest, AMatchKilledMidwayLeavesOnlyWholeLines) {
    KST_SKIP_WITHOUT_TREES();
    AppTest::DemoMachine demo;
    ASSERT_NO_FATAL_FAILURE(demo.Prepare("hash=hash.txt\r\n"));
    ASSERT_NO_FATAL_FAILURE(demo.Start());
    // Past the first 4 KiB, what a buffered file writes at once.
    ASSERT_TRUE(demo.process->WaitUntil(
        [&] { return AppTest::ReadText(demo.game.File("hash.txt")).size() > 5000; }, 90s))
        << demo.Err();
    ASSERT_TRUE(demo.process->Signal(SIGKILL));
    demo.process->Wait();
    ExpectWholeLines(demo.game.File("hash.txt"));
}

} // namespace SoundServerTestFile
