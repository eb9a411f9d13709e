// The network node against a scripted transport: reliable sends, acknowledgements, duplicate
// memory, connect requests and the checks on who may send what.
#include "engine/script/TableSerializer.h"
#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"

#include "tests/engine/net/NetTestSupport.h"
#include "tests/engine/net/SessionTestSupport.h"
#include "tests/support/net/ManualNetClock.h"
#include <random>

namespace {

using namespace nettest;
using Tarn::MessageKind;
using Tarn::NetworkNode;

class NetNodeTest : public NetFixture {
protected:
    template <class Node = Tarn::NetworkServer> std::shared_ptr<Node> Open(std::uint32_t children) {
        Tarn::NetworkNodeOptions options;
        options.transportFactory = [this] { return fake; };
        options.clock = clock;
        auto node = Make<Node>(options);
        EXPECT_TRUE(node->Init(0, children));
        return node;
    }

    Bytes ScriptData(std::uint32_t sequence, const std::string& tableSource) {
        Sqrat::Object t = ScriptTable(tableSource);
        Bytes blob, m;
        Tarn::SerializeTableToVector(vm, t.GetObject(), blob);
        Tarn::EngineMessage::ScriptData(m, sequence, blob.data(), blob.size());
        return m;
    }
    static Bytes Ack(std::uint32_t sequence) {
        Bytes m;
        Tarn::EngineMessage::ScriptDataAck(m, sequence);
        return m;
    }
    static void FromChild(NetworkNode& node, std::uint32_t slot, const Bytes& m) {
        node.OnReceiveFromChild(slot, m.data(), m.size());
    }
    static void FromParent(NetworkNode& node, const Bytes& m) {
        node.OnReceiveFromParent(m.data(), m.size());
    }
    static std::uint32_t SequenceOf(const Bytes& m) { return VL4::LoadU32LE(m.data() + 4); }
    // On a thread of its own, as the transport's receiver: `answer` gets the first copy of a
    // reliable send to `peer` once it is out. It gives up after ten seconds, so a send that
    // never goes out fails the test instead of hanging it.
    std::thread OnFirstSend(int peer, std::function<void(const Bytes&)> answer) {
        return std::thread([this, peer, answer = std::move(answer)] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end) {
                const auto sent = fake->SentTo(peer, 14);
                if (!sent.empty()) return answer(sent[0]);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
    std::shared_ptr<kst_test::ManualNetClock> clock = std::make_shared<kst_test::ManualNetClock>();
};

TEST_F(NetNodeTest, AcknowledgementCompletesOnlyTheSendItNamesFromThePeerItWentTo) {
    auto server = Open(2);
    fake->Connected(0);
    fake->Connected(1);
    ASSERT_EQ(Run("::results <- [];"), "");
    server->SendAsync(0, ScriptTable("{x = 1}"), Closure("function(ok) { ::results.append(ok); }"));
    Frames(1);
    const auto sent = fake->SentTo(0, 14);
    ASSERT_EQ(sent.size(), 1u);
    const std::uint32_t sequence = SequenceOf(sent[0]);

    FromChild(*server, 1, Ack(sequence));     // from the other child
    FromChild(*server, 0, Ack(sequence + 1)); // another number
    Frames(3);
    EXPECT_EQ(Eval("::results.len()"), 0);
    EXPECT_EQ(server->PendingSendCount(0), 1u);

    for (int i = 0; i < 3; ++i) // repeated acknowledgements complete it once
        FromChild(*server, 0, Ack(sequence));
    Frames(3);
    EXPECT_EQ(Eval("::results.len()"), 1);
    EXPECT_TRUE(Eval<bool>("::results[0]"));
    EXPECT_EQ(server->PendingSendCount(0), 0u);
}

TEST_F(NetNodeTest, AsynchronousSendThatIsNeverAcknowledgedFailsOnceAfterItsRetries) {
    auto server = Open(1);
    fake->Connected(0);
    ASSERT_EQ(Run("::results <- [];"), "");
    server->SendAsync(0, ScriptTable("{x = 1}"), Closure("function(ok) { ::results.append(ok); }"));
    Frames(NetworkNode::kAsyncFrames + 10);
    EXPECT_EQ(fake->SentTo(0, 14).size(),
              NetworkNode::kAsyncFrames / NetworkNode::kAsyncPeriod + 1);
    ASSERT_EQ(Eval("::results.len()"), 1);
    EXPECT_FALSE(Eval<bool>("::results[0]"));
    // A late acknowledgement finds nothing to complete.
    FromChild(*server, 0, Ack(SequenceOf(fake->SentTo(0, 14)[0])));
    Frames(3);
    EXPECT_EQ(Eval("::results.len()"), 1);
}

TEST_F(NetNodeTest, SynchronousSendGivesUpAfterItsBoundedNumberOfSends) {
    auto client = Open<Tarn::NetworkClient>(0);
    fake->Connected(-1);
    EXPECT_FALSE(client->SendSync(NetworkNode::kParent, ScriptTable("{x = 1}")));
    EXPECT_EQ(fake->SentTo(-1, 14).size(), static_cast<std::size_t>(NetworkNode::kSyncSends));
    EXPECT_EQ(client->PendingSendCount(NetworkNode::kParent), 0u);
}

TEST_F(NetNodeTest, SynchronousSendReturnsOnceAcknowledged) {
    auto client = Open<Tarn::NetworkClient>(0);
    fake->Connected(-1);
    // The parent answers the first copy it sees.
    std::thread peer =
        OnFirstSend(-1, [&](const Bytes& m) { FromParent(*client, Ack(SequenceOf(m))); });
    EXPECT_TRUE(client->SendSync(NetworkNode::kParent, ScriptTable("{x = 1}")));
    peer.join();
    EXPECT_EQ(client->PendingSendCount(NetworkNode::kParent), 0u);
}

// A reliable send belongs to the connection it was made on. When the child leaves, is dropped
// or a newcomer is accepted into its slot, or a client's parent link ends or is replaced, the
// send ends with false at once, no copy of it goes out any more, and an acknowledgement of its
// number from whoever holds the link next completes nothing.
TEST_F(NetNodeTest, PendingSendsEndWithTheirConnection) {
    struct Case {
        const char* name;
        bool server;
        std::function<void(NetworkNode&)> end;
    };
    auto device = std::make_shared<ScriptedDevice>();
    const std::vector<Case> cases = {
        {"the child leaves", true, [](NetworkNode& n) { n.OnDisconnectChild(0); }},
        {"the child is dropped", true,
         [&](NetworkNode& n) {
             ASSERT_TRUE(n.BeginSyncInput(device, 2));
             ASSERT_TRUE(n.DropInputPlayer(1));
         }},
        {"a newcomer is accepted into the slot", true,
         [&](NetworkNode& n) {
             n.callbacks.connectRequest = Closure("function(s, v, q, r) { return true; }");
             n.OnConnectRequest(0, 2, nullptr, 0);
         }},
        {"the parent leaves", false, [](NetworkNode& n) { n.OnDisconnectParent(); }},
        {"the client connects anew", false,
         [&](NetworkNode& n) { EXPECT_TRUE(n.Connect("127.0.0.1", 7, ScriptTable("{}"))); }},
        {"the client connects again", false, [](NetworkNode& n) { n.Reconnect(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = std::make_shared<FakeTransport>();
        std::shared_ptr<NetworkNode> node;
        if (c.server)
            node = Open<Tarn::NetworkServer>(1);
        else
            node = Open<Tarn::NetworkClient>(0);
        const int peer = c.server ? 0 : NetworkNode::kParent;
        fake->Connected(peer);
        ASSERT_EQ(Run("::results <- [];"), "");
        node->SendAsync(peer, ScriptTable("{x = 1}"),
                        Closure("function(ok) { ::results.append(ok); }"));
        Frames(1);
        ASSERT_EQ(fake->SentTo(peer, 14).size(), 1u);
        const std::uint32_t sequence = SequenceOf(fake->SentTo(peer, 14)[0]);

        c.end(*node);
        fake->ClearSent();
        Frames(2);
        ASSERT_EQ(Eval("::results.len()"), 1);
        EXPECT_FALSE(Eval<bool>("::results[0]"));
        EXPECT_EQ(node->PendingSendCount(peer), 0u);
        // The link's next occupant acknowledges the number it never received.
        fake->Connected(peer);
        if (c.server)
            FromChild(*node, 0, Ack(sequence));
        else
            FromParent(*node, Ack(sequence));
        Frames(NetworkNode::kAsyncFrames + NetworkNode::kAsyncPeriod);
        EXPECT_EQ(Eval("::results.len()"), 1);
        EXPECT_TRUE(fake->SentTo(peer, 14).empty());
        nodes.clear();
    }
}

// A blocking send whose child leaves while it waits returns false, even when the slot's next
// occupant acknowledges its number afterwards.
TEST_F(NetNodeTest, BlockingSendEndsWhenItsChildLeaves) {
    auto server = Open(1);
    fake->Connected(0);
    std::thread transport = OnFirstSend(0, [&](const Bytes& m) {
        server->OnDisconnectChild(0);
        FromChild(*server, 0, Ack(SequenceOf(m)));
    });
    EXPECT_FALSE(server->SendSync(0, ScriptTable("{x = 1}")));
    transport.join();
    EXPECT_EQ(fake->SentTo(0, 14).size(), 1u);
    EXPECT_EQ(server->PendingSendCount(0), 0u);
}

// Changes of the own table that make a message too long for the transport are told to the log
// once, with the table's name and size, and are not encoded again until the table changes;
// once they fit they go out.
TEST_F(NetNodeTest, TableChangesTooLongForOneMessageAreToldOnceAndNotEncodedAgain) {
    auto server = Open(2);
    fake->Connected(0);
    fake->Connected(1);
    Sqrat::RootTable(vm).Bind("own", server->TableThis());
    auto table = server->GetOwnTable();
    // 24 strings of `length` characters that hardly compress.
    ASSERT_EQ(Run(R"(
        ::Fill <- function(length) {
            local seed = 12345;
            for (local i = 0; i < 24; ++i) {
                local s = "";
                for (local k = 0; k < length; ++k) {
                    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
                    s += (33 + (seed >> 16) % 90).tochar();
                }
                own["s" + i] <- s;
            }
        };)"),
              "");
    auto toldLines = [](const std::string& err) {
        std::size_t lines = 0;
        for (std::size_t at = err.find("NetworkServer.table_this"); at != std::string::npos;
             at = err.find("NetworkServer.table_this", at + 1))
            ++lines;
        return lines;
    };

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Run("::Fill(200);"), "");
    Frames(1);
    const std::size_t encodes = table->GetEncodeCount();
    EXPECT_EQ(encodes, 2u); // one for each child
    Frames(20);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(table->GetEncodeCount(), encodes);
    EXPECT_FALSE(server->IsTableSenderRunning());
    EXPECT_EQ(toldLines(err), 1u) << err;
    EXPECT_NE(err.find("bytes"), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(Tarn::EngineMessage::kMaxSize)), std::string::npos) << err;
    EXPECT_TRUE(fake->SentTo(0, 1).empty());
    EXPECT_TRUE(fake->SentTo(1, 1).empty());

    // A change that leaves them too long: encoded once more for each child, and not told again.
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Run("own.small <- 1;"), "");
    Frames(20);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(table->GetEncodeCount(), encodes + 2);
    EXPECT_EQ(toldLines(err), 0u) << err;
    EXPECT_FALSE(server->IsTableSenderRunning());

    // Short values fit: both children receive the whole table.
    ASSERT_EQ(Run("::Fill(4);"), "");
    Frames(1);
    ASSERT_EQ(fake->SentTo(0, 1).size(), 1u);
    ASSERT_EQ(fake->SentTo(1, 1).size(), 1u);
    EXPECT_LE(fake->SentTo(0, 1)[0].size(), Tarn::EngineMessage::kMaxSize);

    // Grown again past one message, they are told again.
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Run("::Fill(200);"), "");
    Frames(3);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(toldLines(err), 1u) << err;
}

TEST_F(NetNodeTest, PendingSendsArePerPeerAndCapped) {
    auto server = Open(2);
    fake->Connected(0);
    fake->Connected(1);
    ASSERT_EQ(Run("::failed <- 0;"), "");
    Sqrat::Object callback = Closure("function(ok) { if (!ok) ::failed++; }");
    const std::size_t extra = 5;
    for (std::size_t i = 0; i < NetworkNode::kMaxPendingPerPeer + extra; ++i)
        server->SendAsync(0, ScriptTable("{x = 1}"), callback);
    server->SendAsync(1, ScriptTable("{x = 1}"), callback);
    EXPECT_EQ(server->PendingSendCount(0), NetworkNode::kMaxPendingPerPeer);
    EXPECT_EQ(server->PendingSendCount(1), 1u);
    Frames(2);
    EXPECT_EQ(Eval("::failed"), static_cast<int>(extra));
}

TEST_F(NetNodeTest, RepeatedScriptDataIsAcknowledgedAgainButDeliveredOnceWithinItsLifetime) {
    auto server = Open(1);
    fake->Connected(0);
    ASSERT_EQ(Run("::got <- [];"), "");
    server->callbacks.receiveFromChild = Closure("function(slot, t) { ::got.append(t.v); }");
    struct Step {
        std::uint32_t advanceMs;
        int value;
        int deliveredAfter;
    };
    // The same number again after 4 s is a repeat; after a further 5 s it is new.
    const Step steps[] = {{0, 1, 1}, {10, 2, 1}, {4000, 3, 1}, {5000, 4, 2}};
    for (const Step& s : steps) {
        clock->Advance(s.advanceMs);
        FromChild(*server, 0, ScriptData(7, "{v = " + std::to_string(s.value) + "}"));
        Frames(1);
        EXPECT_EQ(Eval("::got.len()"), s.deliveredAfter) << "after value " << s.value;
    }
    EXPECT_EQ(Eval("::got[1]"), 4);
    EXPECT_EQ(fake->SentTo(0, 15).size(), 4u); // every copy is acknowledged
}

TEST_F(NetNodeTest, FloodOfDistinctNumbersCannotGrowTheDuplicateMemoryPastItsCap) {
    auto server = Open(1);
    fake->Connected(0);
    const Bytes first = ScriptData(1, "{v = 1}");
    for (std::uint32_t s = 1; s <= Tarn::SequenceMemory::kCapacity + 200; ++s) {
        Bytes m = first;
        VL4::StoreU32LE(m.data() + 4, s);
        FromChild(*server, 0, m);
    }
    EXPECT_EQ(server->RememberedCount(0), Tarn::SequenceMemory::kCapacity);
    // What did not fit was not acknowledged, so a sound sender repeats it later ...
    EXPECT_EQ(fake->SentTo(0, 15).size(), Tarn::SequenceMemory::kCapacity);
    // ... and is taken once the old entries have aged out.
    clock->Advance(Tarn::SequenceMemory::kLifetimeMs);
    Bytes late = first;
    VL4::StoreU32LE(late.data() + 4, Tarn::SequenceMemory::kCapacity + 1);
    FromChild(*server, 0, late);
    EXPECT_EQ(server->RememberedCount(0), 1u);
}

class RecordingSink : public Tarn::INetworkSessionSink {
public:
    void OnSessionMessage(int peer, MessageKind kind, const std::uint8_t* data,
                          std::size_t size) override {
        std::lock_guard g(lock);
        got.push_back({peer, kind});
        if (kind == MessageKind::AckOverride && size == 12)
            overrides.push_back({peer, VL4::LoadU32LE(data + 8)});
    }
    std::mutex lock;
    std::vector<std::pair<int, MessageKind>> got;
    std::vector<std::pair<int, std::uint32_t>> overrides; // sender, peer named
};

// Session and stream messages reach the session only on the paths they belong to; an
// acknowledgement override only from the peer it names.
TEST_F(NetNodeTest, SessionMessagesAreRoutedOnlyFromTheirRightfulSenders) {
    struct Case {
        const char* name;
        bool server;
        int peer;
        Bytes message;
        bool routed;
    };
    auto message = [](auto build) {
        Bytes m;
        build(m);
        return m;
    };
    namespace EM = Tarn::EngineMessage;
    const Bytes override0 = message([](Bytes& m) { EM::AckOverride(m, 1, 0); });
    const Bytes override1 = message([](Bytes& m) { EM::AckOverride(m, 1, 1); });
    const std::uint16_t words[5] = {};
    const Bytes frames = message([&](Bytes& m) { EM::InputFrames(m, 1, words, 5, 1, {0, 0}); });
    const Bytes announce = message([](Bytes& m) { EM::SessionAnnouncement(m, 2, 1, 1); });
    const Bytes request = message([](Bytes& m) { EM::StreamHeaderRequest(m, 0); });
    const Bytes over = message([](Bytes& m) { EM::StreamOver(m, 1); });
    const std::vector<Case> cases = {
        {"server: child 1 overrides itself", true, 1, override1, true},
        {"server: child 1 overrides child 0", true, 1, override0, false},
        {"server: child 0 overrides itself", true, 0, override0, true},
        {"client: parent overrides peer 0", false, -1, override0, true},
        {"client: parent overrides peer 1", false, -1, override1, false},
        {"client: a child overrides", false, 0, override0, false},
        {"server: input frames from a child", true, 1, frames, true},
        {"client: input frames from a child", false, 0, frames, false},
        {"client: announcement from the parent", false, -1, announce, true},
        {"server: announcement from a child", true, 0, announce, false},
        {"server: stream request from a child", true, 0, request, true},
        {"client: stream request from the parent", false, -1, request, false},
        {"client: stream over from the parent", false, -1, over, true},
        {"client: stream over from a child", false, 0, over, false},
    };
    for (const Case& c : cases) {
        std::shared_ptr<NetworkNode> node;
        if (c.server)
            node = Open<Tarn::NetworkServer>(2);
        else
            node = Open<Tarn::NetworkClient>(2);
        auto sink = std::make_shared<RecordingSink>();
        node->SetSessionSink(sink);
        if (c.peer < 0)
            FromParent(*node, c.message);
        else
            FromChild(*node, static_cast<std::uint32_t>(c.peer), c.message);
        EXPECT_EQ(sink->got.size(), c.routed ? 1u : 0u) << c.name;
    }
}

// Child 1 sends random and crafted messages of every kind; child 0 is honest. Nothing child 1
// does may change what the server or child 0 own, or grow any table past its cap.
TEST_F(NetNodeTest, HostileChildChangesNothingItDoesNotOwn) {
    auto server = Open(2);
    fake->Connected(0);
    fake->Connected(1);
    auto sink = std::make_shared<RecordingSink>();
    server->SetSessionSink(sink);
    Sqrat::RootTable(vm).Bind("own", server->TableThis());
    ASSERT_EQ(Run("own.a <- 1; own.b <- \"b\";"), "");
    Frames(1);
    // Child 0 publishes one value and acknowledges version 1 of ours.
    const Bytes honestDelta = [&] {
        Bytes raw{1, 0, 0, 0, 1, 'h', 0, 7, 0, 0, 0, Tarn::kDeltaEnd};
        Bytes packed(64);
        const std::uint32_t n = VL4::CompressBuffer(
            raw.data(), static_cast<std::uint32_t>(raw.size()), packed.data() + 2, 62);
        VL4::StoreU16LE(packed.data(), static_cast<std::uint16_t>(raw.size()));
        packed.resize(2 + n);
        Bytes m;
        Tarn::EngineMessage::TableDelta(m, 1, packed.data(), packed.size());
        return m;
    }();
    FromChild(*server, 0, honestDelta);
    Bytes ack1;
    Tarn::EngineMessage::TableAck(ack1, 1);
    FromChild(*server, 0, ack1);
    ASSERT_EQ(Run("::results <- [];"), "");
    server->SendAsync(0, ScriptTable("{x = 1}"), Closure("function(ok) { ::results.append(ok); }"));
    Frames(1);
    const std::uint32_t pendingSequence = SequenceOf(fake->SentTo(0, 14).at(0));

    std::mt19937 random(20261215);
    std::vector<Bytes> attack;
    // Forged acknowledgements: of child 0's send, and of versions we never published.
    for (std::uint32_t s = pendingSequence - 2; s <= pendingSequence + 2; ++s)
        attack.push_back(Ack(s));
    for (std::uint32_t v : {2u, 3u, 1000u, 0xFFFFFFFFu}) {
        Bytes m;
        Tarn::EngineMessage::TableAck(m, v);
        attack.push_back(m);
    }
    // Overrides naming the honest child, and every other kind crafted or damaged.
    for (std::uint32_t peer : {0u, 2u, 0xFFFFFFFFu}) {
        Bytes m;
        Tarn::EngineMessage::AckOverride(m, 1, peer);
        attack.push_back(m);
    }
    // A flood of distinct reliable messages.
    const Bytes data = ScriptData(1, "{z = 1}");
    for (std::uint32_t s = 0; s < 3000; ++s) {
        Bytes m = data;
        VL4::StoreU32LE(m.data() + 4, 100000 + s);
        attack.push_back(m);
    }
    // Random messages of every kind and length, and honest ones with bytes flipped.
    for (int i = 0; i < 8000; ++i) {
        Bytes m(random() % 1400);
        for (auto& b : m)
            b = static_cast<std::uint8_t>(random());
        if (!m.empty()) m[0] = static_cast<std::uint8_t>(random() % 17);
        if (i % 4 == 0) {
            m = i % 8 == 0 ? honestDelta : data;
            m[random() % m.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        attack.push_back(m);
    }
    for (const Bytes& m : attack)
        FromChild(*server, 1, m);
    Frames(3);

    EXPECT_EQ(server->GetOwnTable()->GetVersion(), 2u);
    EXPECT_EQ(Eval("own.a"), 1);
    EXPECT_EQ(Eval<std::string>("own.b"), "b");
    auto honest = server->GetChildTable(0);
    EXPECT_EQ(honest->GetVersion(), 1u);
    EXPECT_EQ(honest->Size(), 1u);
    EXPECT_EQ(server->AcknowledgedVersion(0), 1u);
    EXPECT_LE(server->AcknowledgedVersion(1), 2u);
    EXPECT_EQ(Eval("::results.len()"), 0);
    EXPECT_EQ(server->PendingSendCount(0), 1u);
    EXPECT_LE(server->RememberedCount(1), Tarn::SequenceMemory::kCapacity);
    EXPECT_LE(server->GetChildTable(1)->Size(), Tarn::NetworkTableDst::kMaxEntries);
    for (const auto& [sender, named] : sink->overrides)
        EXPECT_EQ(static_cast<std::uint32_t>(sender), named);
}

// Each transport event reaches its script callback once, in the frame after it happened.
TEST_F(NetNodeTest, TransportEventsReachScriptsOneFrameLater) {
    auto client = Open<Tarn::NetworkClient>(2);
    ASSERT_EQ(Run("::log <- [];"), "");
    client->callbacks.connectComplete =
        Closure("function(slot, value, reply) { ::log.append(\"complete \" + slot + \" \" + value "
                "+ \" \" + reply.w); }");
    client->callbacks.connectReject = Closure(
        "function(value, reply) { ::log.append(\"reject \" + value + \" \" + reply.len()); }");
    client->callbacks.disconnectParent = Closure("function() { ::log.append(\"parent gone\"); }");
    client->callbacks.disconnectChild =
        Closure("function(slot) { ::log.append(\"child gone \" + slot); }");
    Sqrat::Object reply = ScriptTable("{w = \"hi\"}");
    Bytes blob;
    Tarn::SerializeTableToVector(vm, reply.GetObject(), blob);
    struct Case {
        std::function<void()> raise;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[&] { client->OnConnectComplete(3, 9, blob.data(), blob.size()); }, "complete 3 9 hi"},
        {[&] { client->OnConnectReject(1, nullptr, 0); }, "reject 1 0"},
        {[&] { client->OnDisconnectParent(); }, "parent gone"},
        {[&] { client->OnDisconnectChild(1); }, "child gone 1"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run("::log.clear();"), "");
        c.raise();
        EXPECT_EQ(Eval("::log.len()"), 0) << c.expected;
        Frames(1);
        ASSERT_EQ(Eval("::log.len()"), 1) << c.expected;
        EXPECT_EQ(Eval<std::string>("::log[0]"), c.expected);
        Frames(2);
        EXPECT_EQ(Eval("::log.len()"), 1) << c.expected;
    }
}

TEST_F(NetNodeTest, ConnectRequestReportedTwiceIsAnsweredOnce) {
    auto server = Open(2);
    ASSERT_EQ(Run("::asked <- 0;"), "");
    server->callbacks.connectRequest =
        Closure("function(slot, value, request, reply) { ::asked++; reply.welcome <- request.name; "
                "return true; }");
    Sqrat::Object request = ScriptTable("{name = \"p\"}");
    Bytes blob;
    Tarn::SerializeTableToVector(vm, request.GetObject(), blob);
    server->OnConnectRequest(1, 5, blob.data(), blob.size());
    server->OnConnectRequest(1, 5, blob.data(), blob.size());
    Frames(2);
    EXPECT_EQ(Eval("::asked"), 1);
    ASSERT_EQ(fake->answers.size(), 1u);
    EXPECT_EQ(fake->answers[0].kind, "accept");
    EXPECT_EQ(fake->answers[0].slot, 1u);
    EXPECT_GT(fake->answers[0].length, 0);
}

TEST_F(NetNodeTest, ConnectRequestWithoutAClosureIsRejectedWithNoData) {
    auto server = Open(1);
    server->callbacks.connectRequest = ScriptTable("{}"); // not a closure
    server->OnConnectRequest(0, 3, nullptr, 0);
    Frames(2);
    ASSERT_EQ(fake->answers.size(), 1u);
    EXPECT_EQ(fake->answers[0].kind, "reject");
    EXPECT_EQ(fake->answers[0].length, 0);
}

TEST_F(NetNodeTest, EventsAfterTheNodeIsGoneReachNothing) {
    auto server = Open(1);
    ASSERT_EQ(Run("::asked <- 0;"), "");
    server->callbacks.connectRequest = Closure("function(s, v, q, r) { ::asked++; return true; }");
    server->OnConnectRequest(0, 1, nullptr, 0);
    nodes.clear();
    server.reset(); // the task is queued, the node is not
    EXPECT_EQ(fake->callback, nullptr);
    Frames(2);
    EXPECT_EQ(Eval("::asked"), 0);
}

} // namespace
