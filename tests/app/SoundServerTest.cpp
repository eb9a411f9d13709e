// The demo played through a sound server of the test's own, as on a desktop: the server killed
// and started again mid-match, or the only output device removed and another added (the game
// goes on silently, says so once, and plays through the new one within seconds), a new default
// device (followed, nothing lost), a server that takes the connection but never answers at the
// start (the game starts without sound, says so once, and plays through it once it answers) and
// at the end (the end is orderly, with exit code 0 and every line of the hash file whole). A
// match killed outright leaves only whole lines in its hash file too.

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
#include <string>
#include <vector>

namespace SoundServerTestFile {

using namespace std::chrono_literals;
using AppTest::KstProcess;

const char kLost[] = "kst: the sound device was lost; the game goes on without sound and opens "
                     "it again once there is one\n";
const char kNoAnswer[] = "kst: the sound device did not answer; the game starts without sound "
                         "and keeps trying\n";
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
        if (!server_.Start()) GTEST_SKIP() << "the sound server did not start: " << server_.Why();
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
