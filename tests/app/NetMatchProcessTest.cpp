// Two built kst processes play a network match over the loopback address, each reading its
// player from a replay of scripted input; both must end with the same game state, and the match
// replay, played alone by a third process, must reach it too.

#include "platform/input/InputRecorder.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TestSupport::TempDir;

constexpr std::uint32_t kGameId = 7;

// role 0 serves, 1 joins, 2 plays match.rep alone. The game state is the two players'
// positions and a running hash of every word they read, with its repeat counters, so a frame
// lost, doubled or swapped between players changes it. Frames are played as fast as the
// exchange allows, several in one update, and each machine waits a second after the last one
// before it ends, so a peer still missing frames can get them answered.
constexpr const char* kBootScript = R"(
const kFrames = 600;
const kGame = 7;
::m <- {
    role = tarn.GetPrivateProfileInt("match", "role", 0, "match.ini"),
    port = tarn.GetPrivateProfileInt("match", "port", 0, "match.ini"),
    frame = 0, hash = 17, px = 0, py = 0,
    ready = false, started = false, linger = -1,
    node = null, pad = null, input = null, devices = [],
};

function WriteText(name, text) {
    local b = blob();
    foreach (c in text) b.writen(c, 'c');
    local f = file(name, "wb");
    f.writeblob(b);
    f.close();
}

function Step(devices) {
    local m = ::m;
    foreach (i, d in devices) {
        d.Update();
        m.px += d.x * (i + 1);
        m.py += d.y * (i + 1);
        m.hash = (m.hash * 31 + d.x * 7 + d.y * 13 + d.b0 + d.b1 * 2 + d.b2 * 4 + d.b3 * 8 +
                  d.b0r * 3 + i) & 0x7fffffff;
    }
    m.frame++;
}

function Finish() {
    local m = ::m;
    WriteText("hash.txt", m.hash + " " + m.px + " " + m.py + " " + m.frame);
    if (m.node) m.node.recorder.Save("match.rep", kGame);
}

function MatchUpdate() {
    local m = ::m;
    if (m.linger >= 0) {
        if (++m.linger >= 60) ::ExitGame();
        return;
    }
    if (m.role == 2) {
        while (m.frame < kFrames) Step(m.devices);
        Finish();
        ::ExitGame();
        return;
    }
    if (!m.started) {
        // A client gives up after some seconds without an answer, and a loaded machine can
        // take longer than that to start the server: it asks again.
        if (!m.ready && m.role == 1 && m.node.GetConnectState() >= 7)
            m.node.Connect("127.0.0.1", m.port, {});
        if (!m.ready) return;
        m.node.BeginSyncInput(m.pad, 2, 0);
        m.started = true;
    }
    // A frame waits for the peer's word, which the peer sends only while it plays too: both
    // spend their waits here, in short sleeps, so their updates overlap and the exchange
    // runs at the loopback's pace instead of one frame an update.
    // SyncInput also answers false once at the end of each run of frames it allowed, so only
    // a second false in a row is a wait.
    for (local waits = 0, misses = 0; waits < 200 && m.frame < kFrames;) {
        m.pad.Update();
        if (m.node.SyncInput()) {
            Step(m.node.device);
            misses = 0;
        } else if (++misses > 1) {
            ::Sleep(1);
            ++waits;
        }
    }
    if (m.frame >= kFrames) {
        Finish();
        m.linger = 0;
    }
}

m.input = tarn.InputRecorder();
if (m.role == 2) {
    m.input.Load("match.rep", kGame);
    for (local i = 0; i < 2; ++i) {
        local pad = tarn.InputSingle();
        m.input.SetDevice(i, pad);
        m.input.BeginPlay(i);
        m.devices.append(pad);
    }
} else {
    m.input.Load("input.rep", kGame);
    m.pad = tarn.InputSingle();
    m.input.SetDevice(0, m.pad);
    m.input.BeginPlay(0);
    if (m.role == 0) {
        m.node = tarn.NetworkServer();
        m.node.ConnectRequest = function(slot, value, request, reply) {
            ::m.ready = true;
            return true;
        };
        m.node.Init(m.port, 1);
    } else {
        m.node = tarn.NetworkClient();
        m.node.ConnectComplete = function(slot, value, reply) { ::m.ready = true; };
        m.node.Init(0, 0);
        m.node.Connect("127.0.0.1", m.port, {});
    }
}
tarn.SetGlobalUpdateFunction(MatchUpdate);
)";

// One machine: kst, the match package, its role and its scripted input in a folder of its own.
struct Machine {
    TempDir game;
    TempDir runtime;

    void Prepare(int role, int port, std::uint32_t seed) {
        ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
        std::string error;
        ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), kBootScript, {}, &error))
            << error;
        ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
        std::ofstream(game.File("match.ini"))
            << "[match]\r\nrole=" << role << "\r\nport=" << port << "\r\n";
        if (role == 2) return;
        // Directions and buttons that change every few frames, different on each machine.
        VL4::InputRecorder input;
        input.SetDevice(0, nullptr);
        std::uint32_t state = seed;
        std::uint16_t word = 0;
        for (int frame = 0; frame < 4000; ++frame) {
            state = state * 1664525u + 1013904223u;
            if (frame % 5 == 0) word = static_cast<std::uint16_t>((state >> 16) & 0x00FF);
            input.AppendFrame(0, word);
        }
        // Replays are written inside the game folder only: this one is made in a scratch
        // folder and copied beside kst.
        TestSupport::GameFolder scratch;
        ASSERT_TRUE(input.Save("input.rep", kGameId));
        std::filesystem::copy_file(scratch.File("input.rep"), game.File("input.rep"));
    }

    std::unique_ptr<AppTest::KstProcess> Start() {
        return std::make_unique<AppTest::KstProcess>(game.File("kst"), runtime.Path() + "/run",
                                                     runtime.File("err"));
    }
    std::string Err() { return AppTest::ReadText(runtime.File("err")); }
    std::string Hash() { return AppTest::ReadText(game.File("hash.txt")); }
};

TEST(NetMatchProcessTest, TwoProcessesEndInOneStateThatTheReplayAloneReaches) {
    KST_SKIP_WITHOUT_TREES();
    const int port = AppTest::FreeUdpPort();
    ASSERT_GT(port, 0);
    Machine server, client, replay;
    ASSERT_NO_FATAL_FAILURE(server.Prepare(0, port, 1));
    ASSERT_NO_FATAL_FAILURE(client.Prepare(1, port, 2));
    ASSERT_NO_FATAL_FAILURE(replay.Prepare(2, 0, 0));

    // The client starts once the server has opened its port, as players would.
    auto serverProcess = server.Start();
    ASSERT_TRUE(serverProcess->WaitUntilUdpPortOpens(port)) << server.Err();
    auto clientProcess = client.Start();
    EXPECT_EQ(serverProcess->Wait(120s), 0) << server.Err();
    EXPECT_EQ(clientProcess->Wait(120s), 0) << client.Err();
    EXPECT_EQ(server.Err(), "");
    EXPECT_EQ(client.Err(), "");

    const std::string hash = server.Hash();
    std::istringstream fields(hash);
    long long value = 0, px = 0, py = 0, frames = 0;
    ASSERT_TRUE(fields >> value >> px >> py >> frames) << "'" << hash << "'";
    EXPECT_EQ(frames, 600);
    // Both players moved: the words of each reached the state.
    EXPECT_NE(px, 0);
    EXPECT_NE(py, 0);
    EXPECT_EQ(client.Hash(), hash);

    // Each player's slot of the match replay holds that machine's scripted words, not the
    // neutral word of a player who never arrived.
    VL4::InputRecorder match;
    ASSERT_TRUE(match.Load(server.game.File("match.rep").c_str(), kGameId));
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        ASSERT_GE(match.GetFrameCount(slot), 600u) << slot;
        std::vector<std::uint16_t> words(600);
        ASSERT_EQ(match.GetFrames(slot, words.data(), 0, 600), 600u) << slot;
        int moving = 0;
        for (std::uint16_t w : words)
            moving += (w & 0x0F) != 0;
        EXPECT_GT(moving, 300) << slot;
    }

    std::filesystem::copy_file(server.game.File("match.rep"), replay.game.File("match.rep"));
    auto replayProcess = replay.Start();
    EXPECT_EQ(replayProcess->Wait(60s), 0) << replay.Err();
    EXPECT_EQ(replay.Err(), "");
    EXPECT_EQ(replay.Hash(), hash);
}

} // namespace
