// Two nodes in one process over real transports on the loopback address, with a link that
// drops, repeats and reorders their data datagrams by a fixed seed.
#include "engine/input/InputScriptClasses.h"
#include "tests/engine/net/NetTestSupport.h"
#include "tests/engine/net/SessionTestSupport.h"

#include <optional>
#include <set>

namespace {

using namespace nettest;
using Tarn::NetworkNode;

class NetLoopback : public NetFixture {
protected:
    // A server with `slots` child slots and a client connected to its slot 0, both behind lossy
    // links with the given odds (the client's own, when given).
    void Connect(LossyLink::Odds odds, std::uint32_t seed, std::uint32_t slots = 2,
                 std::optional<LossyLink::Odds> clientOdds = std::nullopt) {
        // The returned lambda runs after this call is over, so udp and link must refer to fixture
        // members, which are still there then, while the odds and the seed are copied. Storing
        // both objects lets tests read ports, child states and the link's counts.
        auto factory = [this](LossyLink::Odds odds, std::uint32_t s,
                              std::shared_ptr<VL4::UDP>& udp, std::shared_ptr<LossyLink>& link) {
            return [this, odds, s, &udp, &link]() -> std::shared_ptr<VL4::IUDP> {
                VL4::UDPOptions options;
                options.loopbackOnly = true;
                udp = VL4::UDP::Create(options);
                link = std::make_shared<LossyLink>(udp, odds, s);
                return link;
            };
        };
        Tarn::NetworkNodeOptions serverOptions, clientOptions;
        serverOptions.transportFactory = factory(odds, seed, serverUdp, serverLink);
        clientOptions.transportFactory =
            factory(clientOdds.value_or(odds), seed + 1, clientUdp, clientLink);
        server = Make<Tarn::NetworkServer>(serverOptions);
        client = Make<Tarn::NetworkClient>(clientOptions);
        // Port 0 leaves the choice of a free port to the system, so the client asks serverUdp for
        // the one it got. The connectRequest callback is set before Connect because it decides
        // whether the newcomer is accepted.
        ASSERT_TRUE(server->Init(0, slots));
        ASSERT_TRUE(client->Init(0, 0));
        server->callbacks.connectRequest = Closure("function(s, v, q, r) { return true; }");
        ASSERT_TRUE(client->Connect("127.0.0.1", serverUdp->GetLocalPort(), ScriptTable("{}")));
        // Both ends are awaited, since each learns of the connection at its own moment and a test
        // may send from either side first.
        ASSERT_TRUE(Pump([&] {
            return client->GetConnectState() == VL4::kPeerConnected &&
                   serverUdp->GetChildState(0) == VL4::kPeerConnected;
        }));
    }

    // The client leaves slot 0 and a second client, on a plain transport and made ready by
    // `prepare`, is accepted into it.
    void TakeOverSlot(std::shared_ptr<Tarn::NetworkClient>& second,
                      const std::function<void(Tarn::NetworkClient&)>& prepare = {}) {
        // The server must have seen the first client go before the second one connects. With a
        // single slot, as both callers use, the slot would otherwise still be taken and the
        // newcomer could not land in slot 0.
        clientUdp->DisconnectParent();
        ASSERT_TRUE(Pump([&] { return serverUdp->GetChildState(0) != VL4::kPeerConnected; }));
        Tarn::NetworkNodeOptions options;
        options.transportFactory = [this] {
            VL4::UDPOptions o;
            o.loopbackOnly = true;
            secondUdp = VL4::UDP::Create(o);
            return secondUdp;
        };
        second = Make<Tarn::NetworkClient>(options);
        // This runs before Init and Connect, so a callback it sets is in place before the first
        // message can arrive.
        if (prepare) prepare(*second);
        ASSERT_TRUE(second->Init(0, 0));
        ASSERT_TRUE(second->Connect("127.0.0.1", serverUdp->GetLocalPort(), ScriptTable("{}")));
        ASSERT_TRUE(Pump([&] {
            return second->GetConnectState() == VL4::kPeerConnected &&
                   serverUdp->GetChildState(0) == VL4::kPeerConnected;
        }));
    }

    // Every value of the replica equals the source's, by name and type.
    void ExpectReplicaEquals(const std::string& source, const std::string& replica,
                             const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            // The types are compared as well because Squirrel holds 1 and 1.0 to be equal, so an
            // integer that arrived as a float would pass on its value alone.
            const std::string a = source + "[\"" + n + "\"]", b = replica + "[\"" + n + "\"]";
            EXPECT_TRUE(Eval<bool>("typeof " + a + " == typeof " + b + " && " + a + " == " + b))
                << source << " " << n;
        }
    }

    std::shared_ptr<VL4::UDP> serverUdp, clientUdp, secondUdp;
    std::shared_ptr<LossyLink> serverLink, clientLink;
    std::shared_ptr<Tarn::NetworkServer> server;
    std::shared_ptr<Tarn::NetworkClient> client;
};

const LossyLink::Odds kRough{0.3, 0.2, 0.2};

TEST_F(NetLoopback, ReliableMessagesSentOneAfterAnotherArriveOnceAndInOrder) {
    Connect(kRough, 11);
    const int count = 30;
    ASSERT_EQ(Run("::got <- []; ::outcomes <- [];"), "");
    server->callbacks.receiveFromChild = Closure("function(slot, t) { ::got.append(t.n); }");
    // Each completion sends the next message, as a script would chain them.
    Sqrat::Object next = Closure("function(ok) { ::outcomes.append(ok); }");
    int started = 0;
    // The condition also drives the sending. done equals started only when the last message has
    // completed, so one message is under way at a time and the order of arrival is fixed. The >=
    // lets a message delivered twice end the wait, and the exact count below then reports it.
    ASSERT_TRUE(Pump(
        [&] {
            const int done = Eval("::outcomes.len()");
            if (done == started && started < count) {
                client->SendAsync(NetworkNode::kParent,
                                  ScriptTable("{n = " + std::to_string(started) + "}"), next);
                ++started;
            }
            return done == count && Eval("::got.len()") >= count;
        },
        std::chrono::seconds(20)));
    Frames(20); // late copies have time to show up
    ASSERT_EQ(Eval("::got.len()"), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(Eval("::got[" + std::to_string(i) + "]"), i);
        EXPECT_TRUE(Eval<bool>("::outcomes[" + std::to_string(i) + "]"));
    }
    // Without these checks the test could pass over links that had lost, repeated and reordered
    // nothing.
    EXPECT_GT(clientLink->Dropped() + serverLink->Dropped(), 0u);
    EXPECT_GT(serverLink->Repeated(), 0u);
    EXPECT_GT(serverLink->HeldBack(), 0u);
}

TEST_F(NetLoopback, BurstOfReliableMessagesArrivesOnceEachWithOneCompletionEach) {
    Connect(kRough, 23);
    const int count = 20;
    ASSERT_EQ(Run("::got <- []; ::outcomes <- {};"), "");
    client->callbacks.receiveFromParent = Closure("function(t) { ::got.append(t.n); }");
    // All twenty are sent before the next frame is pumped, so arrival is checked by number and not
    // by order. A second completion for message 4 would find 4 in ::outcomes and overwrite it with
    // "twice", which fails the comparison with true.
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        server->SendAsync(0, ScriptTable("{n = " + n + "}"),
                          Closure("function(ok) { ::outcomes[" + n + "] <- (" + n +
                                  " in ::outcomes) ? \"twice\" : ok; }"));
    }
    ASSERT_TRUE(Pump([&] { return Eval("::outcomes.len()") == count; }, std::chrono::seconds(20)));
    Frames(20);
    std::multiset<int> got;
    for (int i = 0; i < Eval("::got.len()"); ++i)
        got.insert(Eval("::got[" + std::to_string(i) + "]"));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(got.count(i), 1u) << i;
        EXPECT_TRUE(Eval<bool>("::outcomes[" + std::to_string(i) + "] == true")) << i;
    }
    EXPECT_EQ(got.size(), static_cast<std::size_t>(count));
}

TEST_F(NetLoopback, UnreliableAndBlockingSendsReachTheOtherSide) {
    // An unreliable send gets no second try, so the links run with zero odds and the test can
    // demand that both messages arrive.
    Connect({}, 5);
    ASSERT_EQ(Run("::got <- [];"), "");
    server->callbacks.receiveFromChild = Closure("function(slot, t) { ::got.append(t.s); }");
    client->Send(NetworkNode::kParent, ScriptTable("{s = \"plain\"}"));
    EXPECT_TRUE(client->SendSync(NetworkNode::kParent, ScriptTable("{s = \"sync\"}")));
    ASSERT_TRUE(Pump([&] { return Eval("::got.len()") == 2; }));
    EXPECT_EQ(Eval<std::string>("::got[0]"), "plain");
    EXPECT_EQ(Eval<std::string>("::got[1]"), "sync");
}

TEST_F(NetLoopback, ReplicatedTablesConvergeInBothDirectionsOverALossyLink) {
    Connect(kRough, 37);
    // The step decides both name and type, and 64 and 5 share no factor, so a name changes type
    // each time round: k0 gets 0 at step 0, -64 at step 64 and "s128" at step 128. Step 4 writes
    // k4 with = before any <- has made it, so the table has to accept a new name that way too.
    ASSERT_EQ(Run("::Write <- function(t, step) {"
                  "  local k = \"k\" + (step % 64);"
                  "  switch (step % 5) {"
                  "    case 0: t[k] <- step; break;"
                  "    case 1: t[k] <- step * 0.5; break;"
                  "    case 2: t[k] <- (step % 2 == 0); break;"
                  "    case 3: t[k] <- \"s\" + step; break;"
                  "    case 4: t[k] = -step; break;"
                  "  }"
                  "}"),
              "");
    Sqrat::Object serverTable = server->TableThis();
    Sqrat::Object clientTable = client->TableThis();
    Sqrat::RootTable(vm).Bind("src", serverTable);
    Sqrat::RootTable(vm).Bind("csrc", clientTable);
    Sqrat::RootTable(vm).Bind("dst", client->TableParent());
    Sqrat::RootTable(vm).Bind("cdst", server->TableChild());
    // 1,000 changes on the server, 20 a frame; 100 on the client meanwhile.
    for (int step = 0; step < 1000; step += 20) {
        // The client's steps are step / 10 and the one after, which makes 0 to 99 over the loop.
        // One update per batch keeps changes coming while earlier ones are still on their way or
        // lost.
        ASSERT_EQ(Run("for (local i = " + std::to_string(step) + "; i < " +
                      std::to_string(step + 20) +
                      "; i++) Write(src, i);"
                      "Write(csrc, " +
                      std::to_string(step / 10) + ");" + "Write(csrc, " +
                      std::to_string(step / 10 + 1) + ");"),
                  "");
        system->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The version is read after the last write, so a replica that reaches it has seen every
    // change. The wait also asks that both senders have come to rest.
    const std::uint32_t version = server->GetOwnTable()->GetVersion();
    ASSERT_TRUE(Pump(
        [&] {
            return client->GetParentTable()->GetVersion() == version &&
                   server->GetChildTable(0)->GetVersion() == client->GetOwnTable()->GetVersion() &&
                   !server->IsTableSenderRunning() && !client->IsTableSenderRunning();
        },
        std::chrono::seconds(20)));
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i)
        names.push_back("k" + std::to_string(i));
    ExpectReplicaEquals("src", "dst", names);
    ExpectReplicaEquals("csrc", "cdst[0]", names);
    EXPECT_GT(serverLink->Dropped() + clientLink->Dropped(), 0u);
}

TEST_F(NetLoopback, ClientReconnectingIntoAUsedSlotReceivesTheWholeTable) {
    // One slot makes the second client reuse the first one's. Both values are delivered before it
    // connects, so it can get them only if the server starts over with the whole table and not
    // from what slot 0 had already received.
    Connect({}, 3, 1);
    Sqrat::RootTable(vm).Bind("src", server->TableThis());
    ASSERT_EQ(Run("src.a <- 1; src.b <- \"two\";"), "");
    ASSERT_TRUE(Pump([&] { return client->GetParentTable()->Size() == 2; }));
    // A second client takes the slot after the first leaves.
    std::shared_ptr<Tarn::NetworkClient> second;
    ASSERT_NO_FATAL_FAILURE(TakeOverSlot(second));
    ASSERT_TRUE(Pump([&] { return second->GetParentTable()->Size() == 2; }));
    Sqrat::RootTable(vm).Bind("dst2", second->TableParent());
    EXPECT_EQ(Eval("dst2.a"), 1);
    EXPECT_EQ(Eval<std::string>("dst2.b"), "two");
}

// One slot: a reliable send to player A, who never acknowledges it (every datagram to A is
// lost) and leaves; B takes the slot. The send ends with false as A goes, and B receives none
// of what was meant for A.
TEST_F(NetLoopback, AReliableSendToAPlayerWhoLeftNeverReachesTheNextInTheSlot) {
    // There is one slot, and the first of the odds, the chance of a drop, is 1 on the client's
    // link. That link loses what arrives at A, so no try of the send gets through, yet the
    // connection itself still comes up.
    Connect({}, 13, 1, LossyLink::Odds{1.0, 0, 0});
    ASSERT_EQ(Run("::results <- []; ::got <- [];"), "");
    server->SendAsync(0, ScriptTable("{secret = \"for A\"}"),
                      Closure("function(ok) { ::results.append(ok); }"));
    Frames(NetworkNode::kAsyncPeriod + 1); // it went out to A twice
    std::shared_ptr<Tarn::NetworkClient> second;
    ASSERT_NO_FATAL_FAILURE(TakeOverSlot(second, [&](Tarn::NetworkClient& b) {
        b.callbacks.receiveFromParent = Closure("function(t) { ::got.append(t.secret); }");
    }));
    // Long enough for every resend the send had left.
    ASSERT_TRUE(Pump([&] { return Eval("::results.len()") > 0; }));
    Frames(NetworkNode::kAsyncFrames + NetworkNode::kAsyncPeriod);
    for (int i = 0; i < 50; ++i) {
        system->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One result and no more: the send ends as A leaves and must not complete again once its
    // frames would have run out.
    ASSERT_EQ(Eval("::results.len()"), 1);
    EXPECT_FALSE(Eval<bool>("::results[0]"));
    EXPECT_EQ(Eval("::got.len()"), 0);
}

// A match on real sockets: a server, two clients and a spectator below the first client, each
// behind a link that drops, repeats and reorders what reaches it.
TEST_F(NetLoopback, ThreePlayersAndAChainedSpectatorAgreeOverLossySockets) {
    Sqrat::Table tarn = Sqrat::RootTable(vm).GetSlot("tarn").Cast<Sqrat::Table>();
    Tarn::RegisterInputClasses(tarn);
    const std::uint32_t kFrames = 600, kPlayers = 3;
    // tick counts the words fed to the live device and played the frames taken for playback.
    // seen[s] collects what slot s showed on this machine, one word per played frame.
    struct Machine {
        std::shared_ptr<VL4::UDP> udp;
        std::shared_ptr<LossyLink> link;
        std::shared_ptr<NetworkNode> node;
        std::shared_ptr<ScriptedDevice> input = std::make_shared<ScriptedDevice>();
        std::uint32_t tick = 0, played = 0;
        std::vector<std::vector<std::uint16_t>> seen;
    };
    std::uint32_t seed = 71;
    auto open = [&](Machine& m, bool isServer, std::uint32_t slots) {
        Tarn::NetworkNodeOptions options;
        // The machine is captured by reference and filled when the node asks for its transport, so
        // it must stay in place. seed++ is evaluated as the lambda is made, which gives the four
        // machines 71 to 74 in the order they are opened.
        options.transportFactory = [&m, s = seed++]() -> std::shared_ptr<VL4::IUDP> {
            VL4::UDPOptions o;
            o.loopbackOnly = true;
            m.udp = VL4::UDP::Create(o);
            m.link = std::make_shared<LossyLink>(m.udp, kRough, s);
            return m.link;
        };
        if (isServer)
            m.node = Make<Tarn::NetworkServer>(options);
        else
            m.node = Make<Tarn::NetworkClient>(options);
        ASSERT_TRUE(m.node->Init(0, slots));
        m.node->callbacks.connectRequest = Closure("function(s, v, q, r) { return true; }");
    };
    Machine server, one, two, watcher;
    open(server, true, 3);
    open(one, false, 1);
    open(two, false, 0);
    open(watcher, false, 0);
    auto join = [&](Machine& child, Machine& parent, std::uint32_t slot) {
        ASSERT_TRUE(child.node->Connect("127.0.0.1", parent.udp->GetLocalPort(), ScriptTable("{}")));
        ASSERT_TRUE(Pump([&] {
            return child.node->GetConnectState() == VL4::kPeerConnected &&
                   parent.udp->GetChildState(slot) == VL4::kPeerConnected;
        }));
    };
    // Each join waits for its connection, so one and two take the server's child slots 0 and 1 and
    // play in slots 1 and 2. The first client was opened with a child slot of its own, which the
    // watcher takes.
    join(one, server, 0);
    join(two, server, 1);
    join(watcher, one, 0);

    for (Machine* m : {&server, &one, &two})
        ASSERT_TRUE(m->node->BeginSyncInput(m->input, kPlayers));
    ASSERT_EQ(Run("::ended <- false;"), "");
    ASSERT_TRUE(watcher.node->BeginStreamingPlay(Sqrat::Object(),
                                                 Closure("function() { ::ended = true; }")));
    auto step = [&](Machine& m, bool spectator) {
        // The input word moves on at each pass, whether or not a frame is ready, while the loop
        // below plays as many frames as SyncInput or StreamingPlay grants. Testing played first
        // keeps it from asking for a frame past the 600th.
        if (auto session = m.node->GetInputSession())
            m.input->SetWord(ScriptedWord(session->GetLocalSlot(), m.tick++));
        while (m.played < kFrames &&
               (spectator ? m.node->StreamingPlay() : m.node->SyncInput())) {
            auto devices = PlaybackDevices(vm, *m.node);
            m.seen.resize(devices.size());
            for (std::size_t s = 0; s < devices.size(); ++s) {
                devices[s]->Update();
                m.seen[s].push_back(WordOf(*devices[s]));
            }
            ++m.played;
        }
    };
    bool streaming = false;
    ASSERT_TRUE(Pump(
        [&] {
            for (Machine* m : {&server, &one, &two})
                step(*m, false);
            // Streaming has to wait until the client has joined and its session has an id, and it
            // is tried again on later passes until it succeeds. It ends only after this machine
            // has played all 600 frames: a stream serves played frames only, so an earlier end
            // would cut the watcher short.
            if (!streaming && one.node->GetInputSession()->GetId() != 0)
                streaming = one.node->BeginStreaming();
            if (streaming && one.played == kFrames && !one.node->GetStreaming()->IsEnded())
                one.node->EndStreaming();
            step(watcher, true);
            return server.played == kFrames && one.played == kFrames && two.played == kFrames &&
                   watcher.played == kFrames && Eval<bool>("::ended");
        },
        std::chrono::seconds(30)));
    // The server's recorder is the reference. It is compared with what the devices of each machine
    // showed, so playback is covered as well as the recording, and the watcher's words have come
    // through the first client's stream.
    for (std::uint32_t s = 0; s < kPlayers; ++s) {
        std::vector<std::uint16_t> reference(kFrames);
        ASSERT_EQ(server.node->GetInputSession()->GetRecorder()->GetFrames(s, reference.data(), 0,
                                                                           kFrames),
                  kFrames);
        for (Machine* m : {&server, &one, &two, &watcher})
            EXPECT_EQ(m->seen.at(s), reference) << s;
    }
    EXPECT_GT(server.link->Dropped() + one.link->Dropped() + two.link->Dropped(), 0u);
    EXPECT_GT(server.link->HeldBack() + one.link->HeldBack() + watcher.link->HeldBack(), 0u);
}

} // namespace
