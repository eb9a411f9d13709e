// Synchronised input sessions and spectator streams between nodes in one thread, over a bus that
// drops, repeats and reorders datagrams by a fixed seed; and what hostile peers can do to them.
#include "engine/input/InputScriptClasses.h"
#include "engine/input/InputSingle.h"
#include "engine/script/TableSerializer.h"
#include "engine/net/NetworkInputSession.h"
#include "engine/net/NetworkStreamingSession.h"
#include "platform/files/ByteOrder.h"
#include "platform/input/InputDeviceState.h"

#include "tests/engine/net/NetBus.h"
#include "tests/engine/net/NetTestSupport.h"
#include "tests/engine/net/SessionTestSupport.h"

#include <set>

namespace {

using namespace nettest;
using Tarn::MessageKind;
using Tarn::NetworkInputSession;
using Tarn::NetworkNode;
namespace EM = Tarn::EngineMessage;

// What a port the test speaks through hears, with the update it heard it in.
struct Listener : VL4::IUDPReceiveCallback {
    void OnConnectRequest(std::uint32_t, std::uint32_t, const std::uint8_t*, std::size_t) override {}
    void OnDisconnectChild(std::uint32_t) override {}
    // Messages from a child and from a parent land in the same list, so one listener serves a port
    // standing on either side. The bytes are copied.
    void OnReceiveFromChild(std::uint32_t, const std::uint8_t* d, std::size_t n) override {
        got.push_back({frame, Bytes(d, d + n)});
    }
    void OnConnectComplete(std::uint32_t, std::uint32_t, const std::uint8_t*,
                           std::size_t) override {}
    void OnConnectReject(std::uint32_t, const std::uint8_t*, std::size_t) override {}
    void OnDisconnectParent() override {}
    void OnReceiveFromParent(const std::uint8_t* d, std::size_t n) override {
        got.push_back({frame, Bytes(d, d + n)});
    }
    // The kind is a message's first byte, so empty messages are passed over before it is read. The
    // frame stamps are left out of the result.
    std::vector<Bytes> Kind(std::uint8_t kind) const {
        std::vector<Bytes> out;
        for (const auto& [f, m] : got)
            if (!m.empty() && m[0] == kind) out.push_back(m);
        return out;
    }
    // Nothing here advances it; a test that cares about timing must do so, as NetSpectator::Update
    // does.
    int frame = 0;
    std::vector<std::pair<int, Bytes>> got;
};

class NetSession : public NetFixture {
protected:
    NetSession() {
        Sqrat::Table tarn = Sqrat::RootTable(vm).GetSlot("tarn").Cast<Sqrat::Table>();
        Tarn::RegisterInputClasses(tarn);
    }
    // The nodes go before this class's `bus` is destroyed. Machines held by derived fixtures or by
    // test bodies are already gone at this point.
    ~NetSession() override { nodes.clear(); }

    // One simulated computer: a node, the bus port it speaks through and the device its player
    // uses.
    struct Machine {
        std::shared_ptr<NetworkNode> node;
        std::shared_ptr<BusPort> port;
        std::shared_ptr<ScriptedDevice> input = std::make_shared<ScriptedDevice>();
        // Counts updates of the local input, and so runs on while the machine waits. `played`
        // counts only the frames the session allowed.
        std::uint32_t tick = 0;
        std::uint32_t played = 0;
        std::vector<std::vector<std::uint16_t>> seen; // per player slot, the words played
    };

    // The factory hands the node the very port kept in the Machine, so a test can link it, delay
    // it or read its counters. The port comes from the current bus, so a test that replaces `bus`
    // must do so before opening machines.
    template <class Node> Machine Open(std::uint32_t children) {
        Machine m;
        m.port = bus.Port();
        Tarn::NetworkNodeOptions options;
        options.transportFactory = [port = m.port] { return port; };
        m.node = Make<Node>(options);
        EXPECT_TRUE(m.node->Init(0, children));
        return m;
    }

    std::vector<Tarn::InputSingle*> Devices(NetworkNode& node) { return PlaybackDevices(vm, node); }

    // Plays one update of a machine: its local input moves on, and it advances by the frames
    // that SyncInput (or StreamingPlay) allows, up to `limit`.
    void Step(Machine& m, std::uint32_t limit, bool spectator = false) {
        if (auto session = m.node->GetInputSession())
            m.input->SetWord(ScriptedWord(session->GetLocalSlot(), m.tick++));
        // The limit is tested first, so a machine that has reached it no longer calls SyncInput
        // while the others catch up.
        while (m.played < limit && (spectator ? m.node->StreamingPlay() : m.node->SyncInput())) {
            auto devices = Devices(*m.node);
            m.seen.resize(devices.size());
            for (std::size_t s = 0; s < devices.size(); ++s) {
                // Each allowed frame updates every device exactly once before it is read. A second
                // Update would move that device on by another word and put it out of step with the
                // others.
                devices[s]->Update();
                m.seen[s].push_back(WordOf(*devices[s]));
            }
            ++m.played;
        }
    }

    std::vector<std::uint16_t> Words(NetworkNode& node, std::uint32_t slot, std::uint32_t n) {
        std::vector<std::uint16_t> out(n);
        out.resize(node.GetInputSession()->GetRecorder()->GetFrames(slot, out.data(), 0, n));
        return out;
    }
    // GetFrames answers how many frames it copied, and the vector is cut to that. A short
    // recording therefore shows as a wrong size and not as trailing zeros.
    std::vector<std::uint16_t> Words(const std::shared_ptr<NetworkInputSession>& s,
                                     std::uint32_t slot, std::uint32_t n) {
        std::vector<std::uint16_t> out(n);
        out.resize(s->GetRecorder()->GetFrames(slot, out.data(), 0, n));
        return out;
    }

    NetBus bus{{}, 1};
};

TEST_F(NetSession, ThreePlayersAndAChainedSpectatorAgreeOnEveryFrameOverALossyBus) {
    const std::uint32_t kFrames = 600, kPlayers = 3;
    // The seed fixes which datagrams are lost, repeated or held back, so a failure can be
    // repeated. The bus is replaced before the first Open, because machines take their ports from
    // it.
    bus = NetBus({0.25, 0.15, 0.2}, 99);
    Machine server = Open<Tarn::NetworkServer>(3);
    Machine one = Open<Tarn::NetworkClient>(1);
    Machine two = Open<Tarn::NetworkClient>(0);
    Machine watcher = Open<Tarn::NetworkClient>(0);
    // The last argument is the child slot on the parent's side. The watcher hangs below `one` and
    // not below the server, so everything it sees has passed through a player's machine.
    NetBus::Link(*server.port, *one.port, 0);
    NetBus::Link(*server.port, *two.port, 1);
    NetBus::Link(*one.port, *watcher.port, 0);

    for (Machine* m : {&server, &one, &two})
        ASSERT_TRUE(m->node->BeginSyncInput(m->input, kPlayers));
    // Counters in the root table, since the callbacks below are script closures and can change
    // only what script reaches.
    ASSERT_EQ(Run("::headerCalls <- 0; ::ended <- false;"), "");
    ASSERT_TRUE(watcher.node->BeginStreamingPlay(Closure("function() { ::headerCalls++; }"),
                                                 Closure("function() { ::ended = true; }")));

    bool streaming = false;
    // The bound turns a match that gets stuck into failed checks below instead of an endless loop.
    for (int update = 0; update < 5000; ++update) {
        for (Machine* m : {&server, &one, &two})
            Step(*m, kFrames);
        // The relaying client starts its stream once it knows the session it streams.
        if (!streaming && one.node->GetInputSession()->GetId() != 0) {
            // The relay's recorder is put in the root table so that a script can fill its
            // userdata. This is done before BeginStreaming, and the watcher must later find the
            // same table on its own recorder.
            Sqrat::RootTable(vm).Bind("oneRecorder", one.node->Recorder());
            ASSERT_EQ(Run("::oneRecorder.userdata = { stage = \"dojo\", seed = 7 };"), "");
            ASSERT_TRUE(one.node->BeginStreaming());
            streaming = true;
        }
        // The stream ends only after the relay has played its last frame, and the IsEnded test
        // keeps EndStreaming from being called again on later updates.
        if (one.played == kFrames && !one.node->GetStreaming()->IsEnded())
            one.node->EndStreaming();
        Step(watcher, kFrames, true);
        bus.Deliver();
        system->Update();
        // The `ended` flag is waited for as well, since the end of the stream reaches the watcher
        // in a message separate from the frames.
        if (server.played == kFrames && one.played == kFrames && two.played == kFrames &&
            watcher.played == kFrames && Eval<bool>("::ended"))
            break;
    }
    ASSERT_EQ(server.played, kFrames);
    ASSERT_EQ(one.played, kFrames);
    ASSERT_EQ(two.played, kFrames);
    ASSERT_EQ(watcher.played, kFrames);
    EXPECT_TRUE(Eval<bool>("::ended"));
    // Proof that the bus really misbehaved; over a clean one the agreement below would show
    // little.
    EXPECT_GT(bus.dropped, 100u);
    EXPECT_GT(bus.repeated, 10u);
    EXPECT_GT(bus.heldBack, 10u);

    auto watched = watcher.node->GetStreaming()->GetSession();
    ASSERT_TRUE(watched);
    for (std::uint32_t s = 0; s < kPlayers; ++s) {
        const auto reference = Words(server.node->GetInputSession(), s, kFrames);
        // Without this check, recordings that were all equally short would still compare equal.
        ASSERT_EQ(reference.size(), kFrames) << s;
        EXPECT_EQ(Words(one.node->GetInputSession(), s, kFrames), reference) << s;
        EXPECT_EQ(Words(two.node->GetInputSession(), s, kFrames), reference) << s;
        EXPECT_EQ(Words(watched, s, kFrames), reference) << s;
        // The spectator was served the frames its relay played, none of those recorded ahead.
        EXPECT_EQ(watched->GetRecorder()->GetFrameCount(s), kFrames) << s;
        // Each machine's game read every player through its playback devices, word for word.
        for (Machine* m : {&server, &one, &two, &watcher})
            EXPECT_EQ(m->seen.at(s), reference) << s;
    }
    // What each player recorded is what its own device showed, frame by frame.
    for (Machine* m : {&server, &one, &two}) {
        const std::uint32_t slot = m->node->GetInputSession()->GetLocalSlot();
        // More than 100 different words per player rule out a match that agrees only because its
        // input hardly changed.
        std::set<std::uint16_t> distinct(m->seen[slot].begin(), m->seen[slot].end());
        EXPECT_GT(distinct.size(), 100u);
    }
    Sqrat::RootTable(vm).Bind("watcherRec", watcher.node->Recorder());
    EXPECT_EQ(Eval<std::string>("::watcherRec.userdata.stage"), "dojo");
    EXPECT_EQ(Eval("::watcherRec.userdata.seed"), 7);
    // The header callback runs once, however often the bus repeats a datagram.
    EXPECT_EQ(Eval("::headerCalls"), 1);
    EXPECT_FALSE(watcher.node->IsRequestingStream());
}

// A server with one player's child slot linked to a port the test speaks through.
class NetSessionServer : public NetSession {
protected:
    // The server has four child slots but only slot 0 is linked. Messages it sends to that child
    // end up in `heard`.
    NetSessionServer() {
        server = Open<Tarn::NetworkServer>(4);
        peer = bus.Port();
        peer->Open(0, 0, nullptr);
        peer->SetReceiveCallback(&heard);
        NetBus::Link(*server.port, *peer, 0);
    }
    // Only queues the message on the bus; the server sees it at the next Deliver.
    void Say(const Bytes& m) { peer->SendToParent(m.data(), m.size()); }
    // `counts` holds the number of frames the child has of each player, so it needs at least two
    // entries. Entry 1 is the child's own player and sets how many words are sent: {0, 3} sends 1,
    // 2, 3 and says that none of the server's frames have arrived. The words stop at the five in
    // the array.
    Bytes FramesOf(std::uint32_t id, std::vector<std::uint32_t> counts) {
        Bytes m;
        const std::uint16_t words[5] = {1, 2, 3, 4, 5};
        const std::uint32_t n = counts.at(1);
        EM::InputFrames(m, 1, words, std::min<std::uint32_t>(n, 5), id, counts);
        return m;
    }
    // Declared before `peer`, which is given its address, and so destroyed after it.
    Listener heard;

    Machine server;
    std::shared_ptr<BusPort> peer;
};

TEST_F(NetSessionServer, SyncInputAdvancesByAllButOneOfThePlayableFramesOnceEveryPlayerJoined) {
    server.port->delayMs = 200; // up to 8 local frames may wait
    ASSERT_TRUE(server.node->BeginSyncInput(server.input, 2));
    std::vector<bool> results;
    // One update of the game: SyncInput is called until it refuses, and the refusal is recorded
    // too. {true, true, false} therefore means two frames played.
    auto frame = [&] {
        results.clear();
        while (true) {
            results.push_back(server.node->SyncInput());
            if (!results.back()) break;
            for (auto* d : Devices(*server.node))
                d->Update();
        }
        bus.Deliver();
    };
    // Until the child sends a kind 7 of this session it is only announced to.
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_EQ(results, std::vector<bool>{false});
    }
    // One announcement for each of the three updates. The count is still 3 at the end of the test,
    // so announcing stops once the child has answered.
    ASSERT_EQ(heard.Kind(4).size(), 3u);
    // Carries no words and zero counts; its session id alone is what confirms that the child has
    // joined.
    Say(FramesOf(1, {0, 0}));
    bus.Deliver();
    // Three frames of the server's and none of the child's: nothing to play.
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_EQ(results, std::vector<bool>{false});
    }
    // Six updates have passed but only three frames are recorded, so local recording starts only
    // once the child has joined.
    EXPECT_EQ(server.node->GetInputSession()->GetRecorder()->GetFrameCount(0), 3u);
    Say(FramesOf(1, {0, 3}));
    bus.Deliver();
    frame(); // four recorded, three playable: two frames now
    EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
    // The child now has 4 frames and 2 are played, which leaves 4 - 2 = 2 playable. One is held
    // back, so this update plays one.
    Say(FramesOf(1, {0, 4}));
    bus.Deliver();
    frame(); // two playable: one frame
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    EXPECT_EQ(heard.Kind(4).size(), 3u);
}

TEST_F(NetSessionServer, SilentPlayerStallsTheMatchVisiblyUntilTheScriptDropsIt) {
    ASSERT_EQ(Run("::stalls <- [];"), "");
    server.node->callbacks.inputStall =
        Closure("function(slot, frame) { ::stalls.append([slot, frame]); }");
    ASSERT_TRUE(server.node->BeginSyncInput(server.input, 2));
    // The child joins and sends two frames in a single message, then stays silent for the rest of
    // the test.
    Say(FramesOf(1, {0, 2}));
    bus.Deliver();
    std::uint32_t played = 0;
    // Sets a fresh local word on each update, so the server's own player never causes the wait.
    auto run = [&](int frames) {
        for (int f = 0; f < frames; ++f) {
            server.input->SetWord(ScriptedWord(0, server.tick++));
            while (server.node->SyncInput()) {
                for (auto* d : Devices(*server.node))
                    d->Update();
                ++played;
            }
            bus.Deliver();
            system->Update();
        }
    };
    run(2 * static_cast<int>(NetworkNode::kStallFrames) + 2);
    // Both of the child's frames do get played: holding one back only delays it, and a single
    // waiting frame is not withheld for good.
    EXPECT_EQ(played, 2u);
    // Reported once a second of waiting, with the player waited for and the frame it waits at.
    ASSERT_EQ(Eval("::stalls.len()"), 2);
    EXPECT_EQ(Eval("::stalls[0][0]"), 1);
    // The child sent frames 0 and 1, so frame 2 is the first one missing.
    EXPECT_EQ(Eval("::stalls[0][1]"), 2);
    // Slot 0 is the server's own player, which it cannot drop.
    EXPECT_FALSE(server.node->DropInputPlayer(0));
    ASSERT_TRUE(server.node->DropInputPlayer(1));
    // Dropping the player also disconnects its child, once.
    EXPECT_EQ(server.port->disconnects, 1);
    run(30);
    // The total includes the two frames from before the drop. The match runs on without the second
    // player, and the check below shows that no further stall is reported.
    EXPECT_GT(played, 25u);
    EXPECT_EQ(Eval("::stalls.len()"), 2);
}

TEST_F(NetSessionServer, LateFramesOfThePreviousSessionAreAnsweredWithItsFrames) {
    // The delay lets the server record local frames ahead of the child; the three calls below
    // record three that cannot be played yet.
    server.port->delayMs = 200;
    ASSERT_TRUE(server.node->BeginSyncInput(server.input, 2));
    Say(FramesOf(1, {0, 0}));
    bus.Deliver();
    for (int i = 0; i < 3; ++i)
        server.node->SyncInput();
    // Session 2 begins while the child is still in session 1.
    ASSERT_TRUE(server.node->BeginSyncInput(server.input, 2));
    // Messages still on their way are delivered and then forgotten, so that whatever is heard
    // afterwards answers the late message.
    bus.Deliver();
    heard.got.clear();
    // The child says, still in session 1, that it holds one of the server's frames and none of its
    // own.
    Say(FramesOf(1, {1, 0}));
    // The first delivery takes the message to the server, the second brings the answer back.
    bus.Deliver();
    bus.Deliver();
    auto answers = heard.Kind(7);
    ASSERT_EQ(answers.size(), 1u);
    auto f = EM::ReadInputFrames(answers[0].data(), answers[0].size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sessionId, 1u);
    // The server's count in the answer is 3, the number recorded in the old session, so that
    // recording outlives the start of the new one.
    EXPECT_EQ(f->counts[0], 3u);
    // The new session is a different one, and its child has not confirmed it.
    EXPECT_FALSE(server.node->SyncInput());
    EXPECT_EQ(server.node->GetInputSession()->GetId(), 2u);
}

TEST_F(NetSession, ClientJoinsTheAnnouncedSessionButNeverTheOneItPlayedBefore) {
    Machine client = Open<Tarn::NetworkClient>(0);
    // A bare port with one child slot stands in for the server, so the test chooses which session
    // ids are announced.
    auto parent = bus.Port();
    parent->Open(1, 0, nullptr);
    NetBus::Link(*parent, *client.port, 0);
    auto announce = [&](std::uint32_t id) {
        Bytes m;
        EM::SessionAnnouncement(m, 2, 1, id);
        parent->SendToChild(0, m.data(), m.size());
        bus.Deliver();
    };
    EXPECT_FALSE(client.node->SyncInput()); // no session
    ASSERT_TRUE(client.node->BeginSyncInput(client.input, 2));
    EXPECT_FALSE(client.node->SyncInput()); // not joined
    announce(5);
    EXPECT_EQ(client.node->GetInputSession()->GetId(), 5u);
    ASSERT_TRUE(client.node->BeginSyncInput(client.input, 2));
    announce(5);
    // Id 0 means no session joined. An announcement of 5 may be a late one from the match just
    // left, and joining it would tie the new session to old frames.
    EXPECT_EQ(client.node->GetInputSession()->GetId(), 0u);
    announce(6);
    EXPECT_EQ(client.node->GetInputSession()->GetId(), 6u);
    EXPECT_FALSE(client.node->BeginSyncInput(client.input, 0));
    EXPECT_FALSE(client.node->BeginSyncInput(client.input, 17));
    // A refused player count leaves the running session alone.
    EXPECT_EQ(client.node->GetInputSession()->GetId(), 6u);
}

// A spectator below a port that plays the serving node, so the test writes every answer.
class NetSpectator : public NetSession {
protected:
    NetSpectator() {
        // The one child slot is for the last test, which links a port below the watcher.
        watcher = Open<Tarn::NetworkClient>(1);
        parent = bus.Port();
        parent->Open(1, 0, nullptr);
        parent->SetReceiveCallback(&requests);
        NetBus::Link(*parent, *watcher.port, 0);
    }
    // Delivers at once, so the watcher has received the message by the time this returns.
    void Send(const Bytes& m) {
        parent->SendToChild(0, m.data(), m.size());
        bus.Deliver();
    }
    // A stream of `players` whose header is the blob of a small table.
    void Header(std::uint32_t id, std::uint8_t players) {
        // The blob goes out whole in one message, and its size is cast to 16 bits, so the table
        // has to stay small.
        Bytes blob;
        Tarn::SerializeTableToVector(vm, ScriptTable("{ stage = \"pier\" }").GetObject(), blob);
        Bytes m;
        EM::StreamHeaderPart(m, players, id, 0, 1, 0, static_cast<std::uint16_t>(blob.size()),
                             blob.data(), blob.size());
        Send(m);
    }
    // Every player gets the same run of words, beginning at frame `first`.
    void Frames(std::uint32_t id, std::uint32_t first, std::vector<std::uint16_t> words,
                std::size_t players) {
        std::vector<EM::StreamFrameRun> runs(players, EM::StreamFrameRun{first, words});
        Bytes m;
        EM::StreamFrames(m, id, runs);
        Send(m);
    }
    Listener requests;
    // The frame number rises after the delivery, so a request is stamped with the zero-based
    // update that sent it.
    void Update() {
        system->Update();
        bus.Deliver();
        ++requests.frame;
    }

    Machine watcher;
    std::shared_ptr<BusPort> parent;
};

TEST_F(NetSpectator, AsksForTheHeaderEveryFourthFrameUntilItHoldsIt) {
    ASSERT_EQ(Run("::headers <- 0;"), "");
    ASSERT_TRUE(watcher.node->BeginStreamingPlay(Closure("function() { ::headers++; }"),
                                                 Sqrat::Object()));
    for (int i = 0; i < 12; ++i)
        Update();
    ASSERT_EQ(requests.got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The requests come in updates 3, 7 and 11: three of them in twelve updates.
        EXPECT_EQ(requests.got[i].first, static_cast<int>(4 * i + 3));
        auto f = EM::ReadStreamRequest(requests.got[i].second.data(), requests.got[i].second.size());
        ASSERT_TRUE(f);
        // Id 0 with no parts held is how a watcher asks when it does not know the stream yet.
        EXPECT_EQ(f->sessionId, 0u);
        EXPECT_EQ(f->partsHeld, 0u);
    }
    Header(9, 2);
    // The header alone gives nothing to play, as no frames have come.
    EXPECT_FALSE(watcher.node->StreamingPlay());
    Update();
    EXPECT_EQ(Eval("::headers"), 1);
    Sqrat::RootTable(vm).Bind("watched", watcher.node->Recorder());
    EXPECT_EQ(Eval<std::string>("::watched.userdata.stage"), "pier");
    requests.got.clear();
    for (int i = 0; i < 4; ++i)
        Update();
    ASSERT_EQ(requests.got.size(), 1u);
    auto f = EM::ReadStreamRequest(requests.got[0].second.data(), requests.got[0].second.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sessionId, 9u);
    // With the header held, the request names the stream and gives the frames held for each
    // player, here none for both. The pace is still one request in four updates.
    EXPECT_EQ(f->framesHeld, (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(NetSpectator, CatchesUpSixteenFramesAtATimeAndKeepsPlayingTheStreamAfterItsEnd) {
    ASSERT_EQ(Run("::ends <- 0;"), "");
    ASSERT_TRUE(
        watcher.node->BeginStreamingPlay(Sqrat::Object(), Closure("function() { ::ends++; }")));
    Header(9, 2);
    Update();
    const std::uint16_t held = 1u << 4; // button 0
    // Two adjoining runs, frames 0 to 23 and 24 to 39, make 40 frames waiting at the start.
    Frames(9, 0, std::vector<std::uint16_t>(24, held), 2);
    Frames(9, 24, std::vector<std::uint16_t>(16, held), 2);
    std::vector<int> perFrame;
    for (int i = 0; i < 12; ++i) {
        int n = 0;
        while (watcher.node->StreamingPlay()) {
            for (auto* d : Devices(*watcher.node))
                d->Update();
            ++n;
        }
        perFrame.push_back(n);
        // The end arrives after two updates, when 40 - 32 = 8 frames are still unplayed. They must
        // be played all the same.
        if (i == 1) {
            Bytes over;
            EM::StreamOver(over, 9);
            Send(over);
            Update();
        }
    }
    // Two updates play 16 frames each, the remaining 8 go one per update, and the last two updates
    // find nothing: 16 + 16 + 8 = 40.
    EXPECT_EQ(perFrame, (std::vector<int>{16, 16, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(Eval("::ends"), 1);
    EXPECT_FALSE(watcher.node->IsRequestingStream());
    // Past the stream's last word the devices hold it: nothing else drives them.
    for (auto* d : Devices(*watcher.node)) {
        d->Update();
        EXPECT_EQ(WordOf(*d), held);
        // b0 has counted the 40 frames the button was held. The extra Update just above does not
        // raise it to 41, since no word is left to play.
        EXPECT_EQ(d->GetState()->b0, 40);
    }
}

TEST_F(NetSpectator, EndOfAnotherStreamLeavesTheRequestsRunning) {
    ASSERT_TRUE(watcher.node->BeginStreamingPlay(Sqrat::Object(), Sqrat::Object()));
    Header(9, 2);
    Update();
    Bytes over;
    // Stream 8 is not the one being watched, so its end must not stop the requests for stream 9.
    EM::StreamOver(over, 8);
    Send(over);
    EXPECT_TRUE(watcher.node->IsRequestingStream());
    EM::StreamOver(over, 9);
    Send(over);
    EXPECT_FALSE(watcher.node->IsRequestingStream());
}

TEST_F(NetSpectator, RestartedDuringTheSameMatchItRefusesThatMatchAndSaysItIsOver) {
    ASSERT_TRUE(watcher.node->BeginStreamingPlay(Sqrat::Object(), Sqrat::Object()));
    Header(9, 2);
    Update();
    ASSERT_EQ(watcher.node->GetStreaming()->GetSession()->GetId(), 9u);
    // Starting over gives up the running playback, but the node remembers that match 9 was its
    // last.
    ASSERT_TRUE(watcher.node->BeginStreamingPlay(Sqrat::Object(), Sqrat::Object()));
    Header(9, 2);
    Update();
    EXPECT_FALSE(watcher.node->GetStreaming()->GetSession());
    // No part is kept either, so the header was refused as a whole and not stored for later.
    EXPECT_EQ(watcher.node->GetStreaming()->GetPartCount(), 0u);
    // Its own children asking for that match are told it is over.
    auto child = bus.Port();
    child->Open(0, 0, nullptr);
    Listener told;
    child->SetReceiveCallback(&told);
    NetBus::Link(*watcher.port, *child, 0);
    Bytes request;
    // Asks for frames of stream 9 as a spectator one level further down would, holding none for
    // either player.
    EM::StreamFrameRequest(request, 9, {0, 0});
    child->SendToParent(request.data(), request.size());
    // One delivery for the request going up and one for the answer coming down.
    bus.Deliver();
    bus.Deliver();
    const auto over = told.Kind(13);
    ASSERT_EQ(over.size(), 1u);
    // The stream id stands at byte 4 of the message in little-endian order; byte 0 is the kind.
    EXPECT_EQ(VL4::LoadU32LE(over[0].data() + 4), 9u);
}

} // namespace
