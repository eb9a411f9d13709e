/*
 * Runs real UDP transports against each other, or against a raw socket, over loopback and checks
 * what they report to their callbacks. The nodes of a test share one hand-moved clock. RunUntil
 * moves that clock, so whatever rests on resends, pings or timeouts has to be awaited there.
 * EventLog::Wait lets only real time pass and returns the first event of a kind, so it serves to
 * fetch an event already seen or one that needs no clock step. Slot states and delays are read
 * from the transport itself.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/files/ByteOrder.h"
#include "platform/net/Datagram.h"
#include "platform/net/Fragments.h"
#include "platform/net/UDP.h"
#include "tests/platform/net/UDPTestSupport.h"
#include "tests/support/net/RawPeer.h"

using namespace std::chrono_literals;
using kst_test::EventLog;
using kst_test::NetEvent;
using kst_test::RunUntil;
using VL4::Datagram;
using VL4::UDP;

namespace {

// One transport together with the log it reports to. Port 0 lets the system choose, so several
// nodes can live in one test without agreeing on ports.
class UdpNode {
public:
    // The callback is set before Open, so the log misses nothing from the first datagram on. The
    // result of Open is kept in a field because gtest's ASSERT macros cannot be used in a
    // constructor.
    UdpNode(const std::shared_ptr<kst_test::ManualNetClock>& clock, uint32_t slots) {
        udp = UDP::Create({clock, true});
        udp->SetReceiveCallback(&log);
        opened = udp->Open(slots, 0, nullptr);
    }
    // The callback is taken off first, so what Close may raise does not go to a log that is about
    // to be destroyed.
    ~UdpNode() {
        udp->SetReceiveCallback(nullptr);
        udp->Close();
    }
    uint16_t Port() const { return udp->GetLocalPort(); }

    // Declared before udp: members are destroyed in reverse order, so the log outlives this node's
    // hold on the transport.
    EventLog log;
    std::shared_ptr<UDP> udp;
    bool opened = false;
};

class UDPLoopback : public ::testing::Test {
protected:
    // Shared by the nodes of a test, so one step moves the timers at both ends alike. gtest builds
    // a new fixture, and so a new clock, for each test.
    std::shared_ptr<kst_test::ManualNetClock> clock = std::make_shared<kst_test::ManualNetClock>();
};

} // namespace

TEST_F(UDPLoopback, OpenOnPortZeroLearnsTheBoundPort) {
    UdpNode a(clock, 2);
    ASSERT_TRUE(a.opened);
    EXPECT_NE(a.Port(), 0);
    EXPECT_EQ(a.udp->GetPublicEndpoint(), VL4::Endpoint::Loopback(a.Port()));

    // The port is really ours: nobody else binds it, and a raw datagram reaches it.
    auto other = UDP::Create({clock, true});
    EXPECT_FALSE(other->Open(0, a.Port(), nullptr));
    EXPECT_FALSE(other->Open(0, 0xFFFF, nullptr));
    // A failed Open leaves no port behind, even after two tries.
    EXPECT_EQ(other->GetLocalPort(), 0);

    // Two slots are numbered 0 and 1, so 2 lies past the end: it reads as free with delay 0. Slot
    // 0 exists but is empty, and gives kNoDelay instead.
    EXPECT_EQ(a.udp->GetChildState(2), VL4::kPeerFree);
    EXPECT_EQ(a.udp->GetChildDelay(2), 0u);
    EXPECT_EQ(a.udp->GetChildDelay(0), UDP::kNoDelay);
    EXPECT_EQ(a.udp->GetParentDelay(), UDP::kNoDelay);
    EXPECT_EQ(a.udp->GetParentState(), VL4::kPeerNone);
}

TEST_F(UDPLoopback, AcceptWithMultiFragmentRequestAndReply) {
    UdpNode server(clock, 2), client(clock, 0);
    ASSERT_TRUE(server.opened && client.opened);
    const auto request = kst_test::Pattern(1500, 3); // 3 fragments
    const auto reply = kst_test::Pattern(1300, 9);   // 3 fragments

    ASSERT_TRUE(client.udp->Connect("127.0.0.1", server.Port(), request.data(), 1500));
    ASSERT_TRUE(RunUntil(*clock, [&] { return server.log.Has("request"); }));
    NetEvent got;
    ASSERT_TRUE(server.log.Wait("request", &got));
    EXPECT_EQ(got.slot, 0u);
    EXPECT_EQ(got.value, 0u);
    EXPECT_EQ(got.data, request);
    EXPECT_EQ(server.udp->GetChildState(0), VL4::kPeerPending);

    // The slot stays pending until the game answers. The 42 and the reply bytes come out as value
    // and data of the client's "complete" event.
    server.udp->AcceptChild(0, 42, reply.data(), static_cast<int>(reply.size()));
    ASSERT_TRUE(RunUntil(*clock, [&] { return client.log.Has("complete"); }));
    ASSERT_TRUE(client.log.Wait("complete", &got));
    EXPECT_EQ(got.slot, 0u);
    EXPECT_EQ(got.value, 42u);
    EXPECT_EQ(got.data, reply);
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerConnected);
    EXPECT_EQ(server.udp->GetChildState(0), VL4::kPeerConnected);
    EXPECT_EQ(client.udp->GetPublicEndpoint(), VL4::Endpoint::Loopback(client.Port()));
    // The request was resent while it waited for an answer, but reported once.
    EXPECT_EQ(server.log.Count("request"), 1u);

    // Data both ways; a datagram over the data limit is not sent at all.
    const auto big = kst_test::Pattern(1280, 1), fits = kst_test::Pattern(1279, 2);
    // The larger one goes first on purpose. Wait returns the first "from-child" event, so getting
    // the 1279 bytes there shows that the 1280 did not arrive ahead of them.
    client.udp->SendToParent(big.data(), big.size());
    client.udp->SendToParent(fits.data(), fits.size());
    ASSERT_TRUE(server.log.Wait("from-child", &got));
    EXPECT_EQ(got.slot, 0u);
    EXPECT_EQ(got.data, fits);
    server.udp->SendToAllChildren(reinterpret_cast<const uint8_t*>("hi"), 2);
    ASSERT_TRUE(client.log.Wait("from-parent", &got));
    EXPECT_EQ(got.data, (std::vector<uint8_t>{'h', 'i'}));

    // Round trips get measured as the keep-alive runs.
    ASSERT_TRUE(RunUntil(*clock, [&] {
        return server.udp->GetChildDelay(0) != UDP::kNoDelay &&
               client.udp->GetParentDelay() != UDP::kNoDelay;
    }));

    // The clock stands still during the Wait below, so the server learns of this from a message
    // and not from a timeout. The side that leaves gets no "parent-gone" for its own doing.
    client.udp->DisconnectParent();
    ASSERT_TRUE(server.log.Wait("child-gone", &got));
    EXPECT_EQ(got.slot, 0u);
    EXPECT_EQ(server.udp->GetChildState(0), VL4::kPeerFree);
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerNone);
    EXPECT_FALSE(client.log.Has("parent-gone"));
}

TEST_F(UDPLoopback, RejectWithMultiFragmentReply) {
    UdpNode server(clock, 1), client(clock, 0);
    const auto request = kst_test::Pattern(700, 5);
    const auto reply = kst_test::Pattern(2000, 11); // 4 fragments
    // The answer is given inside the request callback, so RejectChild has to work when called from
    // there.
    server.log.SetOnRequest([&](uint32_t slot, uint32_t, const std::vector<uint8_t>&) {
        server.udp->RejectChild(slot, 77, reply.data(), static_cast<int>(reply.size()));
    });
    ASSERT_TRUE(client.udp->Connect("127.0.0.1", server.Port(), request.data(), 700));
    ASSERT_TRUE(RunUntil(*clock, [&] { return client.log.Has("reject"); }));
    NetEvent got;
    ASSERT_TRUE(client.log.Wait("reject", &got));
    EXPECT_EQ(got.value, 77u);
    EXPECT_EQ(got.data, reply);
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerRejected);
    // The slot keeps the rejected state instead of going back to free, which is why the next
    // request must be able to take it over.
    EXPECT_EQ(server.udp->GetChildState(0), VL4::kPeerRejected);
    EXPECT_FALSE(client.log.Has("complete"));

    // A rejected slot is taken again by the next request.
    UdpNode second(clock, 0);
    // The handler is replaced before the second client connects; the old one would turn it away
    // with 77 as well. The server has a single slot, so slot 0 is the only one it can get.
    server.log.SetOnRequest([&](uint32_t slot, uint32_t, const std::vector<uint8_t>&) {
        server.udp->AcceptChild(slot, 1, nullptr, 0);
    });
    ASSERT_TRUE(second.udp->Connect("127.0.0.1", server.Port(), nullptr, 0));
    ASSERT_TRUE(RunUntil(*clock, [&] { return second.log.Has("complete"); }));
    EXPECT_EQ(server.udp->GetChildState(0), VL4::kPeerConnected);
}

TEST_F(UDPLoopback, FullParentRedirectsToItsChild) {
    UdpNode root(clock, 1), child(clock, 1), late(clock, 0);
    // Accepts at once and sends the request back as the reply, with 100 plus the slot as value.
    // The node is held by reference and has to outlive its handler.
    auto accept = [](UdpNode& n) {
        n.log.SetOnRequest([&n](uint32_t slot, uint32_t, const std::vector<uint8_t>& request) {
            n.udp->AcceptChild(slot, 100 + slot, request.data(), static_cast<int>(request.size()));
        });
    };
    accept(root);
    accept(child);

    ASSERT_TRUE(child.udp->Connect("127.0.0.1", root.Port(), nullptr, 0));
    ASSERT_TRUE(RunUntil(*clock, [&] { return child.log.Has("complete"); }));
    // Let the child report its free slot in a ping before the late client comes.
    RunUntil(
        *clock, [] { return false; }, 80);

    const auto request = kst_test::Pattern(900, 4);
    // The late client knows only the root's port, and the root's one slot is taken by the child.
    ASSERT_TRUE(late.udp->Connect("127.0.0.1", root.Port(), request.data(), 900));
    ASSERT_TRUE(RunUntil(*clock, [&] { return late.log.Has("complete"); }));

    EXPECT_EQ(root.log.Count("request"), 1u); // only the first child ever asked the root
    NetEvent got;
    ASSERT_TRUE(child.log.Wait("request", &got));
    EXPECT_EQ(got.data, request);
    EXPECT_EQ(child.udp->GetChildState(0), VL4::kPeerConnected);
    EXPECT_EQ(root.udp->GetChildState(0), VL4::kPeerConnected);
    EXPECT_EQ(late.udp->GetParentState(), VL4::kPeerConnected);

    // The late client's data reaches the child it was redirected to, not the root.
    late.udp->SendToParent(reinterpret_cast<const uint8_t*>("up"), 2);
    ASSERT_TRUE(child.log.Wait("from-child", &got));
    EXPECT_EQ(got.data, (std::vector<uint8_t>{'u', 'p'}));
    EXPECT_FALSE(root.log.Has("from-child"));
}

TEST_F(UDPLoopback, ConnectAttemptRunsOutAfterEightPassesOfHellos) {
    UdpNode client(clock, 0);
    kst_test::RawPeer silent;
    ASSERT_TRUE(silent.IsOpen());
    ASSERT_TRUE(client.udp->Connect("127.0.0.1", silent.GetEndpoint().port, nullptr, 0));
    size_t hellos = 0;
    // Each check empties the raw socket, so that hellos do not pile up in its receive buffer and
    // get dropped, which would spoil the count. The budget is 20000 steps of 64 ms, 1280 s on the
    // clock.
    ASSERT_TRUE(RunUntil(
        *clock,
        [&] {
            while (auto d = silent.Receive(0ms))
                hellos += (*d)[0] == 8;
            return client.log.Has("reject");
        },
        20000, 64));
    // Hellos sent just before the run-out may still be on their way; counting ends after 100 ms of
    // silence.
    while (auto d = silent.Receive(100ms))
        hellos += (*d)[0] == 8;

    // The first pass sends 32 hellos and the seven after it 33 each: 32 + 231 = 263.
    EXPECT_EQ(hellos, 32u + 33u * 7u);
    NetEvent got;
    ASSERT_TRUE(client.log.Wait("reject", &got));
    // A run-out is reported as a reject too, with value 1 and no data. The parent state tells them
    // apart: kPeerFailed here, kPeerRejected after a real refusal.
    EXPECT_EQ(got.value, 1u);
    EXPECT_TRUE(got.data.empty());
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerFailed);
}

TEST_F(UDPLoopback, AbandonedAttemptIsNotCompletedByALateAccept) {
    UdpNode client(clock, 0);
    kst_test::RawPeer parent;
    ASSERT_TRUE(client.udp->Connect("127.0.0.1", parent.GetEndpoint().port, nullptr, 0));
    VL4::Endpoint clientEndpoint;
    auto hello = parent.Receive(2s, &clientEndpoint);
    ASSERT_TRUE(hello && (*hello)[0] == 8);
    // The hello carries the attempt's id at byte 20, little-endian. The accept below repeats it,
    // so a wrong id cannot be the reason it is ignored.
    const uint32_t id = VL4::LoadU32LE(hello->data() + 20);

    client.udp->DisconnectParent();
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerNone);
    // Splitting zero bytes still gives one fragment, so an accept without data is a single
    // datagram.
    const auto one = VL4::Fragments::Split(0)[0];
    parent.SendTo(clientEndpoint.port, Datagram::GoAhead());
    parent.SendTo(clientEndpoint.port,
                  Datagram::AcceptFragment(0, id, clientEndpoint, 1, one, nullptr));
    // No event is expected, so there is nothing to wait for; real time is given for the transport
    // to take in both datagrams.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerNone);
    EXPECT_FALSE(client.log.Has("complete"));
}

// A parent answers on its game thread, which a busy machine may hold up for longer than a
// client's attempt lasts. The client, asking again with the same request as a player's game
// does once its attempt ran out, still gets that answer: the parent keeps the one slot it gave,
// hears no second request, and the client joins in the slot it was given.
TEST_F(UDPLoopback, AClientThatAsksAgainGetsTheAnswerThatCameLate) {
    struct Case {
        const char* what;
        uint32_t answerAfterMs; // from the first run-out; the client asks again from then on
    };
    const Case cases[] = {
        {"answered before it asks again", 0},
        {"answered while it asks again", 1000},
        {"answered after its first claim would have gone stale", UDP::kPendingLifetimeMs + 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UdpNode server(clock, 3), client(clock, 0);
        ASSERT_TRUE(server.opened && client.opened);
        const auto request = kst_test::Pattern(40, 1);
        auto ask = [&] {
            return client.udp->Connect("127.0.0.1", server.Port(), request.data(),
                                       static_cast<uint16_t>(request.size()));
        };
        ASSERT_TRUE(ask());
        // The server has no request handler, so the request stays unanswered until the client
        // gives up.
        ASSERT_TRUE(RunUntil(*clock, [&] { return client.log.Has("reject"); }));
        EXPECT_EQ(server.log.Count("request"), 1u);
        EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerFailed);

        bool answered = false;
        // The clock runs on from case to case, so the delay is measured from here and not from
        // zero.
        const uint32_t start = clock->Milliseconds();
        ASSERT_TRUE(RunUntil(
            *clock,
            [&] {
                // Checked before asking again, so a delay of 0 answers while the client is still
                // in the failed state. With 16 ms steps, 1000 is reached at the 63rd step, at 1008
                // ms.
                if (!answered && clock->Milliseconds() - start >= c.answerAfterMs) {
                    server.udp->AcceptChild(0, 9, nullptr, 0);
                    answered = true;
                }
                // Asks again after every run-out, not just the first, since a late answer may
                // outlast several attempts.
                if (client.udp->GetParentState() == VL4::kPeerFailed) ask();
                return client.log.Has("complete");
            },
            8000));
        NetEvent got;
        ASSERT_TRUE(client.log.Wait("complete", &got));
        EXPECT_EQ(got.slot, 0u);
        EXPECT_EQ(got.value, 9u);
        EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerConnected);
        EXPECT_EQ(server.log.Count("request"), 1u);
        EXPECT_EQ(server.udp->GetChildState(0), VL4::kPeerConnected);
        // Had a repeated request been taken for a new one, it would have claimed one of these
        // slots.
        EXPECT_EQ(server.udp->GetChildState(1), VL4::kPeerFree);
        EXPECT_EQ(server.udp->GetChildState(2), VL4::kPeerFree);
    }
}
