#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "platform/files/ByteOrder.h"
#include "platform/net/Datagram.h"
#include "platform/net/Fragments.h"
#include "platform/net/SourceRateLimiter.h"
#include "platform/net/UDP.h"
#include "tests/platform/net/UDPTestSupport.h"
#include "tests/support/net/RawPeer.h"

using namespace std::chrono_literals;
using kst_test::EventLog;
using kst_test::NetEvent;
using kst_test::RawPeer;
using kst_test::RunUntil;
using VL4::Datagram;
using VL4::Endpoint;
using VL4::UDP;

namespace {

const VL4::ApplicationId kOurs = UDP::DefaultApplicationId();

struct Node {
    Node(const std::shared_ptr<kst_test::ManualNetClock>& clock, uint32_t slots,
         const char* idName = nullptr) {
        udp = UDP::Create({clock, true});
        udp->SetReceiveCallback(&log);
        opened = udp->Open(slots, 0, idName);
        log.SetOnRequest([this](uint32_t slot, uint32_t, const std::vector<uint8_t>&) {
            udp->AcceptChild(slot, 5, nullptr, 0);
        });
    }
    ~Node() {
        udp->SetReceiveCallback(nullptr);
        udp->Close();
    }
    Endpoint Address() const { return Endpoint::Loopback(udp->GetLocalPort()); }
    uint16_t Port() const { return udp->GetLocalPort(); }

    EventLog log;
    std::shared_ptr<UDP> udp;
    bool opened = false;
};

std::shared_ptr<kst_test::ManualNetClock> NewClock() {
    return std::make_shared<kst_test::ManualNetClock>();
}

// Says hello to a transport until it answers with a go-ahead; the raw peer joins as a child.
bool JoinRaw(RawPeer& raw, Node& parent, uint32_t id) {
    raw.SendTo(parent.Port(), Datagram::Hello(kOurs, id));
    if (!raw.ReceiveType(4, 2s)) return false;
    raw.SendTo(parent.Port(),
               Datagram::RequestFragment(kOurs, id, 0, VL4::Fragments::Split(0)[0], nullptr));
    return raw.ReceiveType(11, 2s).has_value();
}

} // namespace

TEST(UDPIntroduction, IntroducerRelaysOnlyForAHelloSenderAndOnlyToItsChild) {
    auto clock = NewClock();
    Node root(clock, 1), child(clock, 1);
    ASSERT_TRUE(child.udp->Connect("127.0.0.1", root.Port(), nullptr, 0));
    ASSERT_TRUE(RunUntil(*clock, [&] { return child.log.Has("complete"); }));

    // A stranger that never said hello cannot make the root introduce it.
    RawPeer stranger;
    stranger.SendTo(root.Port(), Datagram::RelayRequest(child.Address()));
    EXPECT_FALSE(stranger.ReceiveType(4, 150ms));

    RawPeer client;
    client.SendTo(root.Port(), Datagram::Hello(kOurs, 99)); // the root is full: no go-ahead
    // Nor will the root pass a relay request on to anything but a connected child.
    client.SendTo(root.Port(), Datagram::RelayRequest(stranger.GetEndpoint()));
    EXPECT_FALSE(stranger.Receive(150ms));

    client.SendTo(root.Port(), Datagram::RelayRequest(child.Address()));
    Endpoint from;
    ASSERT_TRUE(client.ReceiveType(4, 2s, &from));
    EXPECT_EQ(from, child.Address()); // the child opened the path, as the relay asked
}

TEST(UDPIntroduction, ClientFollowsARedirectFromItsTargetAndAsksForARelay) {
    auto clock = NewClock();
    Node client(clock, 0);
    RawPeer root, candidate, stranger;
    ASSERT_TRUE(client.udp->Connect("127.0.0.1", root.GetEndpoint().port, nullptr, 0));
    Endpoint clientEndpoint;
    auto hello = root.ReceiveType(8, 2s, &clientEndpoint);
    ASSERT_TRUE(hello);
    const uint32_t id = VL4::LoadU32LE(hello->data() + 20);

    // Only the node we are talking to can send us elsewhere or tell us to go ahead.
    const Endpoint elsewhere = stranger.GetEndpoint();
    stranger.SendTo(clientEndpoint.port, Datagram::Redirect(clientEndpoint, &elsewhere, 1));
    stranger.SendTo(clientEndpoint.port, Datagram::GoAhead());
    ASSERT_TRUE(RunUntil(*clock, [&] { return root.ReceiveType(8, 0ms).has_value(); }));
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerHello);
    EXPECT_FALSE(stranger.ReceiveType(8, 0ms));

    // The root redirects to a candidate that does not answer: the client says hello to it and,
    // from the third step on, asks the root to relay on every other step.
    const Endpoint seenAs = Endpoint::Loopback(4321);
    const Endpoint target = candidate.GetEndpoint();
    root.SendTo(clientEndpoint.port, Datagram::Redirect(seenAs, &target, 1));
    std::optional<std::vector<uint8_t>> relay;
    ASSERT_TRUE(RunUntil(*clock, [&] { return (relay = root.ReceiveType(2, 0ms)).has_value(); }));
    Endpoint named;
    ASSERT_TRUE(Endpoint::ReadRecord(relay->data() + 4, named));
    EXPECT_EQ(named, target);
    EXPECT_EQ(client.udp->GetPublicEndpoint(), seenAs);
    size_t hellosToCandidate = 0;
    while (auto d = candidate.Receive(0ms))
        hellosToCandidate += (*d)[0] == 8;
    EXPECT_GE(hellosToCandidate, 3u);

    // The introduced candidate's go-ahead makes it the target of the request.
    candidate.SendTo(clientEndpoint.port, Datagram::GoAhead());
    std::optional<std::vector<uint8_t>> request;
    ASSERT_TRUE(
        RunUntil(*clock, [&] { return (request = candidate.ReceiveType(9, 0ms)).has_value(); }));
    EXPECT_EQ(VL4::LoadU32LE(request->data() + 20), id);
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerRequest);

    // An accept from anybody but the target, or with another connection id, is not taken.
    const auto one = VL4::Fragments::Split(0)[0];
    root.SendTo(clientEndpoint.port, Datagram::AcceptFragment(0, id, seenAs, 1, one, nullptr));
    candidate.SendTo(clientEndpoint.port,
                     Datagram::AcceptFragment(0, id + 1, seenAs, 1, one, nullptr));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerRequest);
    candidate.SendTo(clientEndpoint.port, Datagram::AcceptFragment(3, id, seenAs, 6, one, nullptr));
    NetEvent got;
    ASSERT_TRUE(client.log.Wait("complete", &got));
    EXPECT_EQ(got.slot, 3u);
    EXPECT_EQ(got.value, 6u);
}

TEST(UDPIntroduction, LastFreeSlotWaitsForEightHellosFromAnUnreachableClient) {
    auto clock = NewClock();
    Node root(clock, 2), child(clock, 1);
    ASSERT_TRUE(child.udp->Connect("127.0.0.1", root.Port(), nullptr, 0));
    ASSERT_TRUE(RunUntil(*clock, [&] { return child.log.Has("complete"); }));

    // The raw client follows the root's probe towards the child, so the child tells the root
    // that it can be reached; the client itself never reports back and stays unreachable.
    RawPeer client;
    for (int hello = 1; hello <= 8; ++hello) {
        SCOPED_TRACE(hello);
        client.SendTo(root.Port(), Datagram::Hello(kOurs, 7));
        auto probe = client.ReceiveType(7, 2s);
        ASSERT_TRUE(probe);
        Endpoint named;
        ASSERT_TRUE(Endpoint::ReadRecord(probe->data() + 4, named));
        EXPECT_EQ(named, child.Address());
        client.SendTo(child.Port(), Datagram::Probe(1, root.Address()));
        std::this_thread::sleep_for(20ms);
        auto answer = client.Receive(50ms);
        while (answer && (*answer)[0] == 7)
            answer = client.Receive(50ms);
        if (hello < 8) {
            EXPECT_FALSE(answer) << "answered type " << int((*answer)[0]);
        } else {
            ASSERT_TRUE(answer);
            ASSERT_EQ((*answer)[0], 13);
            EXPECT_EQ(VL4::LoadU32LE(answer->data() + 4), 1u);
            Endpoint candidate;
            ASSERT_TRUE(Endpoint::ReadRecord(answer->data() + 36, candidate));
            EXPECT_EQ(candidate, child.Address());
        }
    }
    // A client that reports back through the probe is reachable and is let in at once.
    RawPeer reachable;
    reachable.SendTo(root.Port(), Datagram::Hello(kOurs, 8));
    ASSERT_TRUE(reachable.ReceiveType(7, 2s));
    reachable.SendTo(child.Port(), Datagram::Probe(1, root.Address()));
    reachable.SendTo(root.Port(), Datagram::Probe(2, child.Address()));
    std::this_thread::sleep_for(20ms);
    reachable.SendTo(root.Port(), Datagram::Hello(kOurs, 8));
    EXPECT_TRUE(reachable.ReceiveType(4, 2s));
}

TEST(UDPIntroduction, ParentDisconnectsAndChildLeavesOnlyWithTheLinkId) {
    auto clock = NewClock();
    Node root(clock, 1);
    RawPeer raw;
    ASSERT_TRUE(JoinRaw(raw, root, 900));
    raw.SendTo(root.Port(), Datagram::Leaving(901, 0));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(root.udp->GetChildState(0), VL4::kPeerConnected);
    raw.SendTo(root.Port(), Datagram::Leaving(900, 0));
    NetEvent got;
    ASSERT_TRUE(root.log.Wait("child-gone", &got));
    EXPECT_EQ(root.udp->GetChildState(0), VL4::kPeerFree);

    ASSERT_TRUE(JoinRaw(raw, root, 902));
    root.udp->DisconnectChild(0, true);
    auto bye = raw.ReceiveType(15, 2s);
    ASSERT_TRUE(bye);
    EXPECT_EQ(VL4::LoadU32LE(bye->data() + 4), 902u);
    EXPECT_EQ((*bye)[8], 0); // this root connects to nobody, so it has no upstream
    EXPECT_EQ(root.udp->GetChildState(0), VL4::kPeerFree);
    EXPECT_EQ(root.log.Count("child-gone"), 1u); // no event for our own disconnect
    raw.SendTo(root.Port(), Datagram::DataToParent(0, nullptr, 0));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(root.log.Has("from-child"));

    // A transport child hears its parent's disconnect.
    Node child(clock, 0);
    ASSERT_TRUE(child.udp->Connect("127.0.0.1", root.Port(), nullptr, 0));
    ASSERT_TRUE(RunUntil(*clock, [&] { return child.log.Has("complete"); }));
    root.udp->DisconnectChild(0, false);
    ASSERT_TRUE(child.log.Wait("parent-gone", nullptr));
    EXPECT_EQ(child.udp->GetParentState(), VL4::kPeerNone);
}

TEST(UDPIntroduction, NamedApplicationIdKeepsOtherProgramsOut) {
    const VL4::ApplicationId named = UDP::ApplicationIdFor("kst-test");
    EXPECT_EQ(named, UDP::ApplicationIdFor("kst-test"));
    EXPECT_NE(named, UDP::ApplicationIdFor("kst-tesu"));
    EXPECT_NE(named, kOurs);
    EXPECT_EQ(named[6] >> 4, 5);      // name-based SHA-1 UUID
    EXPECT_EQ(named[8] & 0xC0, 0x80); // RFC 4122 variant

    auto clock = NewClock();
    Node root(clock, 1, "kst-test");
    RawPeer raw;
    raw.SendTo(root.Port(), Datagram::Hello(kOurs, 1));
    raw.SendTo(root.Port(),
               Datagram::RequestFragment(kOurs, 1, 0, VL4::Fragments::Split(0)[0], nullptr));
    EXPECT_FALSE(raw.Receive(150ms));
    EXPECT_EQ(root.udp->GetChildState(0), VL4::kPeerFree);
    raw.SendTo(root.Port(), Datagram::Hello(named, 1));
    EXPECT_TRUE(raw.ReceiveType(4, 2s));
}

TEST(UDPIntroduction, CloseStopsEveryThreadWhileTheClockStandsStill) {
    auto clock = NewClock();
    RawPeer silent;
    for (int i = 0; i < 3; ++i) {
        Node client(clock, 2);
        ASSERT_TRUE(client.udp->Connect("127.0.0.1", silent.GetEndpoint().port, nullptr, 0));
        ASSERT_TRUE(silent.ReceiveType(8, 2s));
        client.udp->Close(); // the connect and keep-alive threads sleep on a clock that never moves
        client.udp->Close();
        EXPECT_EQ(client.udp->GetLocalPort(), client.udp->GetLocalPort());
        EXPECT_FALSE(client.udp->Connect("127.0.0.1", silent.GetEndpoint().port, nullptr, 0));
    }
}

TEST(SourceRateLimiter, BurstThenRefillPerAddressWithACappedTable) {
    VL4::SourceRateLimiter limiter(3, 2, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.Allow(1, 1000));
    EXPECT_FALSE(limiter.Allow(1, 1000));
    EXPECT_FALSE(limiter.Allow(1, 1499)); // 0.998 of a token
    EXPECT_TRUE(limiter.Allow(1, 1500));
    EXPECT_FALSE(limiter.Allow(1, 1500));
    EXPECT_TRUE(limiter.Allow(2, 1500)); // another address has its own bucket
    EXPECT_TRUE(limiter.Allow(3, 1600)); // the table is full: address 1, the oldest, goes
    EXPECT_EQ(limiter.SourceCount(), 2u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.Allow(1, 1700)); // back with a full bucket
}

TEST(UDPIntroduction, ARunOutReportMayStartTheNextAttempt) {
    auto clock = NewClock();
    RawPeer silent;
    Node client(clock, 0);
    struct Retry : EventLog {
        std::shared_ptr<UDP> udp;
        uint16_t port = 0;
        int retries = 0;
        void OnConnectReject(uint32_t value, const uint8_t* d, size_t n) override {
            EventLog::OnConnectReject(value, d, n);
            if (retries++ == 0) udp->Reconnect();
        }
    } retry;
    retry.udp = client.udp;
    client.udp->SetReceiveCallback(&retry);
    ASSERT_TRUE(client.udp->Connect("127.0.0.1", silent.GetEndpoint().port, nullptr, 0));
    ASSERT_TRUE(RunUntil(
        *clock, [&] { return retry.Count("reject") == 2; }, 40000, 64));
    EXPECT_EQ(client.udp->GetParentState(), VL4::kPeerFailed);
    client.udp->SetReceiveCallback(nullptr);
}

TEST(UDPIntroduction, ANewConnectFromTheRunOutReportRacingAReconnectLeavesOneAttempt) {
    auto clock = NewClock();
    RawPeer parent;
    // Starts a new attempt from the run-out report at the moment the test thread calls
    // Reconnect.
    struct Racer : EventLog {
        UDP* udp = nullptr;
        std::mutex lock;
        std::condition_variable changed;
        bool reporting = false, go = false, retried = false;
        void OnConnectReject(uint32_t value, const uint8_t* d, size_t n) override {
            EventLog::OnConnectReject(value, d, n);
            std::unique_lock guard(lock);
            if (reporting) return;
            reporting = true;
            changed.notify_all();
            changed.wait_for(guard, 5s, [&] { return go; });
            guard.unlock();
            udp->Connect(nullptr, 0, nullptr, UDP::kKeepRequest);
            guard.lock();
            retried = true;
            changed.notify_all();
        }
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Racer racer;
        auto udp = UDP::Create({clock, true});
        racer.udp = udp.get();
        udp->SetReceiveCallback(&racer);
        ASSERT_TRUE(udp->Open(0, 0, nullptr));
        ASSERT_TRUE(udp->Connect("127.0.0.1", parent.GetEndpoint().port, nullptr, 0));
        // A go-ahead and then silence: the request phase runs out after its steps.
        Endpoint client;
        ASSERT_TRUE(parent.ReceiveType(8, 2s, &client));
        parent.SendTo(client.port, Datagram::GoAhead());
        ASSERT_TRUE(RunUntil(
            *clock,
            [&] {
                std::lock_guard guard(racer.lock);
                return racer.reporting;
            },
            4000, 64));
        {
            std::lock_guard guard(racer.lock);
            racer.go = true;
            racer.changed.notify_all();
        }
        udp->Reconnect();
        {
            std::unique_lock guard(racer.lock);
            ASSERT_TRUE(racer.changed.wait_for(guard, 5s, [&] { return racer.retried; }));
        }
        EXPECT_EQ(udp->GetParentState(), VL4::kPeerHello);

        // One attempt runs: from now on every hello carries the same id, one a step.
        while (parent.Receive(50ms)) {
        }
        std::set<uint32_t> ids;
        size_t hellos = 0;
        for (int step = 0; step < 6; ++step) {
            clock->Advance(UDP::kStepMs);
            std::this_thread::sleep_for(2ms);
        }
        while (auto d = parent.Receive(200ms)) {
            if ((*d)[0] != 8) continue;
            ids.insert(VL4::LoadU32LE(d->data() + 20));
            ++hellos;
        }
        EXPECT_EQ(ids.size(), 1u);
        EXPECT_LE(hellos, 7u);

        // Nothing of the transport runs on after it is gone.
        udp->SetReceiveCallback(nullptr);
        udp.reset();
        clock->Advance(10 * UDP::kStepMs);
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(racer.Count("reject"), 1u);
    }
}

TEST(UDPIntroduction, AParentProbingForManyNewcomersStillGetsItsIntroductionsThrough) {
    auto clock = NewClock();
    Node child(clock, 1);
    RawPeer parent;
    ASSERT_TRUE(child.udp->Connect("127.0.0.1", parent.GetEndpoint().port, nullptr, 0));
    Endpoint childEndpoint;
    auto hello = parent.ReceiveType(8, 2s, &childEndpoint);
    ASSERT_TRUE(hello);
    const uint32_t id = VL4::LoadU32LE(hello->data() + 20);
    parent.SendTo(childEndpoint.port, Datagram::GoAhead());
    ASSERT_TRUE(RunUntil(*clock, [&] { return parent.ReceiveType(9, 0ms).has_value(); }));
    parent.SendTo(childEndpoint.port, Datagram::AcceptFragment(0, id, childEndpoint, 1,
                                                               VL4::Fragments::Split(0)[0],
                                                               nullptr));
    ASSERT_TRUE(child.log.Wait("complete", nullptr));

    // More probes than the whole budget of the parent's address, while the clock stands still.
    RawPeer newcomer(0x7F000005u), client(0x7F000006u);
    for (int i = 0; i < 1500; ++i) {
        parent.SendTo(childEndpoint.port, Datagram::Probe(0, newcomer.GetEndpoint()));
        if (i % 100 == 0) std::this_thread::sleep_for(2ms); // stay inside the socket buffers
    }
    size_t forwarded = 0;
    while (auto d = newcomer.Receive(150ms))
        forwarded += (*d)[0] == 7;
    EXPECT_LT(forwarded, 1500u);

    parent.SendTo(childEndpoint.port, Datagram::RelayIntroduce(client.GetEndpoint()));
    Endpoint from;
    ASSERT_TRUE(client.ReceiveType(4, 2s, &from));
    EXPECT_EQ(from, childEndpoint);
}
