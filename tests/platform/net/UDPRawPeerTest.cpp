#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <random>

#include "platform/files/ByteOrder.h"
#include "platform/net/Datagram.h"
#include "platform/net/Fragments.h"
#include "platform/net/UDP.h"
#include "tests/platform/net/UDPTestSupport.h"
#include "tests/support/SignalRain.h"
#include "tests/support/net/RawPeer.h"

using namespace std::chrono_literals;
using kst_test::EventLog;
using kst_test::NetEvent;
using kst_test::RawPeer;
using VL4::Datagram;
using VL4::Endpoint;
using VL4::UDP;

namespace {

const VL4::ApplicationId kOurApp = UDP::DefaultApplicationId();

// One transport driven by a test clock, with hand-made peers around it.
class RawPeerFixture : public ::testing::Test {
protected:
    void OpenServer(uint32_t slots) {
        server = UDP::Create({clock, true});
        server->SetReceiveCallback(&log);
        ASSERT_TRUE(server->Open(slots, 0, nullptr));
        // The keep-alive thread has made its first (empty) pass and sleeps.
        ASSERT_TRUE(clock->WaitForSleeps(1, 2s));
    }
    void TearDown() override {
        if (server) {
            server->SetReceiveCallback(nullptr);
            server->Close();
        }
    }
    uint16_t Port() { return server->GetLocalPort(); }

    // Lets the keep-alive thread run to its next sleep.
    void Step() {
        const uint64_t begun = clock->SleepsBegun();
        clock->Advance(1100);
        ASSERT_TRUE(clock->WaitForSleeps(begun + 1, 2s));
    }

    // The raw peer says hello, is told to go ahead, sends an empty request and is accepted.
    void Join(RawPeer& raw, uint32_t id) {
        log.SetOnRequest([this](uint32_t slot, uint32_t, const std::vector<uint8_t>&) {
            server->AcceptChild(slot, 5, nullptr, 0);
        });
        raw.SendTo(Port(), Datagram::Hello(kOurApp, id));
        ASSERT_TRUE(raw.ReceiveType(4, 2s));
        raw.SendTo(Port(),
                   Datagram::RequestFragment(kOurApp, id, 0, VL4::Fragments::Split(0)[0], nullptr));
        auto accept = raw.ReceiveType(11, 2s);
        ASSERT_TRUE(accept);
        ASSERT_EQ(accept->size(), 48u);
        EXPECT_EQ(VL4::LoadU32LE(accept->data() + 4), id);
        EXPECT_EQ(VL4::LoadU32LE(accept->data() + 36), 5u);
        Endpoint seen;
        ASSERT_TRUE(Endpoint::ReadRecord(accept->data() + 8, seen));
        EXPECT_EQ(seen, raw.GetEndpoint());
    }

    std::shared_ptr<kst_test::ManualNetClock> clock = std::make_shared<kst_test::ManualNetClock>();
    EventLog log;
    std::shared_ptr<UDP> server;
};

} // namespace

TEST_F(RawPeerFixture, SilentChildIsDroppedAfterItsTenthUnansweredPing) {
    OpenServer(1);
    RawPeer raw;
    Join(raw, 777);
    ASSERT_EQ(server->GetChildState(0), VL4::kPeerConnected);

    // An accepted child that says hello again with its id gets no answer; an AcceptChild
    // on a connected slot resends the first accept, whatever its new arguments.
    raw.SendTo(Port(), Datagram::Hello(kOurApp, 777));
    EXPECT_FALSE(raw.Receive(100ms));
    const uint8_t other[] = {1, 2};
    server->AcceptChild(0, 99, other, 2);
    auto again = raw.ReceiveType(11, 2s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 48u);
    EXPECT_EQ(VL4::LoadU32LE(again->data() + 36), 5u);

    // Each pass pings, then sleeps once after the slot and once at its end.
    for (int ping = 1; ping <= 10; ++ping) {
        SCOPED_TRACE(ping);
        Step();
        auto p = raw.ReceiveType(5, 2s);
        ASSERT_TRUE(p);
        EXPECT_EQ(VL4::LoadU32LE(p->data() + 4), 777u);
        if (ping < 10) {
            EXPECT_EQ(server->GetChildState(0), VL4::kPeerConnected);
            EXPECT_FALSE(log.Has("child-gone"));
            Step();
        }
    }
    EXPECT_EQ(log.Count("child-gone"), 1u);
    EXPECT_EQ(server->GetChildState(0), VL4::kPeerFree);
}

// A signal that lands while a raw peer waits (the fuzzer's timer in the transport harness) does
// not end the wait: the peer waits on for the time left, and the exchange goes through.
TEST_F(RawPeerFixture, SignalsLandingInThePeersWaitsDoNotEndThem) {
    OpenServer(1);
    RawPeer raw;
    TestSupport::SignalRain rain;
    Join(raw, 2024);
    for (int ping = 1; ping <= 5; ++ping) {
        SCOPED_TRACE(ping);
        // The pass that pings comes while the peer already waits, so signals land in its wait.
        auto pass = std::async(std::launch::async, [this] {
            std::this_thread::sleep_for(30ms);
            const uint64_t begun = clock->SleepsBegun();
            clock->Advance(1100);
            return clock->WaitForSleeps(begun + 1, 2s);
        });
        auto p = raw.ReceiveType(5, 2s);
        ASSERT_TRUE(pass.get());
        ASSERT_TRUE(p);
        EXPECT_EQ(VL4::LoadU32LE(p->data() + 4), 2024u);
        Step();
    }
    EXPECT_GT(rain.Taken(), 20);
    EXPECT_EQ(server->GetChildState(0), VL4::kPeerConnected);
}

TEST_F(RawPeerFixture, APingFromTheChildStartsTheSilentCountAgain) {
    OpenServer(1);
    RawPeer raw;
    Join(raw, 4242);
    for (int ping = 1; ping <= 15; ++ping) {
        SCOPED_TRACE(ping);
        Step();
        ASSERT_TRUE(raw.ReceiveType(5, 2s));
        if (ping == 5) {
            raw.SendTo(Port(), Datagram::PingParent(0, 4242, 0, 0, 1));
            ASSERT_TRUE(raw.ReceiveType(0, 2s)); // echoed: the ping was taken
        }
        if (ping < 15) {
            EXPECT_EQ(server->GetChildState(0), VL4::kPeerConnected);
            Step();
        }
    }
    EXPECT_EQ(log.Count("child-gone"), 1u);
}

TEST_F(RawPeerFixture, RoundTripIsTheMeanOfTheEchoedPings) {
    OpenServer(1);
    RawPeer raw;
    Join(raw, 31);
    auto waitDelay = [&](uint32_t expected) {
        for (int i = 0; i < 400 && server->GetChildDelay(0) != expected; ++i)
            std::this_thread::sleep_for(5ms);
        return server->GetChildDelay(0);
    };
    Step();
    auto ping = raw.ReceiveType(5, 2s);
    ASSERT_TRUE(ping);
    clock->Advance(40); // less than any keep-alive sleep: nothing else moves
    raw.SendTo(Port(), Datagram::EchoFromChild(0, 31, VL4::LoadU32LE(ping->data() + 8)));
    EXPECT_EQ(waitDelay(40), 40u); // the first sample is the mean

    Step();
    Step();
    ping = raw.ReceiveType(5, 2s);
    ASSERT_TRUE(ping);
    clock->Advance(20);
    raw.SendTo(Port(), Datagram::EchoFromChild(0, 31, 0)); // its time field is not used
    EXPECT_EQ(waitDelay(30), 30u);

    // An echo with another id is not a sample.
    clock->Advance(100);
    raw.SendTo(Port(), Datagram::EchoFromChild(0, 32, 0));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server->GetChildDelay(0), 30u);
}

TEST_F(RawPeerFixture, OneAddressCannotHoldMoreThanTwoPendingSlots) {
    OpenServer(4);
    RawPeer raw;
    const auto first = VL4::Fragments::Split(1024)[0]; // the first of two fragments
    const auto data = kst_test::Pattern(1024, 1);
    for (uint32_t id = 1; id <= 10; ++id)
        raw.SendTo(Port(), Datagram::RequestFragment(kOurApp, id, 0, first, data.data()));
    std::this_thread::sleep_for(100ms);
    int pending = 0, free = 0;
    for (uint32_t slot = 0; slot < 4; ++slot) {
        pending += server->GetChildState(slot) == VL4::kPeerPending;
        free += server->GetChildState(slot) == VL4::kPeerFree;
    }
    EXPECT_EQ(pending, 2);
    EXPECT_EQ(free, 2);
    EXPECT_FALSE(log.Has("request"));

    // Requests that never complete give their slots back after ten passes, silently.
    for (int i = 0; i < 12; ++i)
        Step();
    for (uint32_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ(server->GetChildState(slot), VL4::kPeerFree);
    EXPECT_EQ(log.Total(), 0u);
}

TEST(UDPHostile, RandomAndCraftedDatagramsChangeNothing) {
    auto clock = std::make_shared<kst_test::ManualNetClock>();
    EventLog rootLog, clientLog;
    auto root = UDP::Create({clock, true});
    auto client = UDP::Create({clock, true});
    root->SetReceiveCallback(&rootLog);
    client->SetReceiveCallback(&clientLog);
    ASSERT_TRUE(root->Open(1, 0, nullptr));
    ASSERT_TRUE(client->Open(1, 0, nullptr));
    rootLog.SetOnRequest([&](uint32_t slot, uint32_t, const std::vector<uint8_t>&) {
        root->AcceptChild(slot, 8, nullptr, 0);
    });
    ASSERT_TRUE(client->Connect("127.0.0.1", root->GetLocalPort(), nullptr, 0));
    ASSERT_TRUE(kst_test::RunUntil(*clock, [&] { return clientLog.Has("complete"); }));
    const size_t rootEvents = rootLog.Total(), clientEvents = clientLog.Total();
    const uint16_t ports[] = {root->GetLocalPort(), client->GetLocalPort()};
    const Endpoint clientEndpoint = Endpoint::Loopback(ports[1]);

    RawPeer hostile;
    const Endpoint me = hostile.GetEndpoint();
    std::mt19937 random(20261214);
    // Lengths that pass the length rule of each type, so that the checks behind it are hit.
    const size_t fixed[] = {12, 12, 32, 32,  1, 12, 20, 32, 24, 36,
                            1,  48, 16, 148, 1, 12, 12, 1,  1,  2};
    for (int i = 0; i < 3000; ++i) {
        const uint8_t type = static_cast<uint8_t>(random() % 22);
        size_t size = random() % 2 ? (type < 20 ? fixed[type] : 5) : random() % 300;
        std::vector<uint8_t> d(size);
        for (auto& b : d)
            b = static_cast<uint8_t>(random());
        if (!d.empty() && random() % 4 != 0) d[0] = type;
        hostile.SendTo(ports[i % 2], d);
        if (i % 200 == 0) std::this_thread::sleep_for(2ms); // stay inside the socket buffers
    }

    const auto empty = VL4::Fragments::Split(0)[0];
    const auto payload = kst_test::Pattern(600, 3);
    VL4::FragmentHeader bad = VL4::Fragments::Split(600)[1];
    bad.offset = 100; // not where fragment 1 lies
    auto bigRedirect = Datagram::Redirect(me, &me, 1);
    VL4::StoreU32LE(&bigRedirect[4], 100); // a count above 4
    VL4::ApplicationId stranger = kOurApp;
    stranger[15] ^= 1;
    const std::vector<std::vector<uint8_t>> toClient = {
        Datagram::PingChild(1, 2),
        Datagram::Disconnect(0x12345678, false),
        Datagram::DataToChild(payload.data(), 10),
        Datagram::DataToChild(kst_test::Pattern(60000, 1).data(), 60000),
        Datagram::GoAhead(),
        Datagram::AcceptFragment(0, 1, me, 1, empty, nullptr),
        Datagram::RejectFragment(1, empty, nullptr),
        Datagram::Redirect(me, &me, 1),
        Datagram::RelayIntroduce(me),
        Datagram::Probe(0, me),
        Datagram::Probe(1, me),
        Datagram::Probe(2, me),
        Datagram::EchoFromParent(1, 1),
        Datagram::Hello(kOurApp, 5),
    };
    const std::vector<std::vector<uint8_t>> toRoot = {
        Datagram::PingParent(0, 1, 100, 100, 1),
        Datagram::Leaving(1, 0),
        Datagram::DataToParent(0, payload.data(), 10),
        Datagram::EchoFromChild(0, 1, 1),
        Datagram::RelayRequest(clientEndpoint),
        Datagram::Hello(stranger, 1),
        Datagram::RequestFragment(kOurApp, 9, 0, bad, payload.data()),
        Datagram::RequestFragment(stranger, 9, 0, empty, nullptr),
        Datagram::RequestFragment(kOurApp, 9, 0, empty, nullptr), // no free slot: the root is full
        Datagram::Probe(2, clientEndpoint),
        Datagram::Probe(1, clientEndpoint),
        bigRedirect,
        Datagram::Disconnect(1, true),
    };
    for (int round = 0; round < 20; ++round) {
        for (const auto& d : toClient)
            hostile.SendTo(ports[1], d);
        for (const auto& d : toRoot)
            hostile.SendTo(ports[0], d);
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(200ms);

    EXPECT_EQ(rootLog.Total(), rootEvents);
    EXPECT_EQ(clientLog.Total(), clientEvents);
    EXPECT_EQ(root->GetChildState(0), VL4::kPeerConnected);
    EXPECT_EQ(client->GetParentState(), VL4::kPeerConnected);
    EXPECT_EQ(client->GetPublicEndpoint(), clientEndpoint);
    EXPECT_EQ(root->GetProbeTableSize(), 0u);
    EXPECT_EQ(client->GetProbeTableSize(), 0u);

    // The link still carries data and stays alive through further passes.
    client->SendToParent(payload.data(), 5);
    root->SendToChild(0, payload.data(), 6);
    NetEvent got;
    ASSERT_TRUE(rootLog.Wait("from-child", &got));
    EXPECT_EQ(got.data.size(), 5u);
    ASSERT_TRUE(clientLog.Wait("from-parent", &got));
    EXPECT_EQ(got.data.size(), 6u);
    kst_test::RunUntil(
        *clock, [] { return false; }, 1500);
    EXPECT_EQ(root->GetChildState(0), VL4::kPeerConnected);
    EXPECT_EQ(client->GetParentState(), VL4::kPeerConnected);
    EXPECT_FALSE(rootLog.Has("child-gone"));
    EXPECT_FALSE(clientLog.Has("parent-gone"));

    root->SetReceiveCallback(nullptr);
    client->SetReceiveCallback(nullptr);
}

TEST_F(RawPeerFixture, RoundTripRingHoldsTheLast32Samples) {
    OpenServer(1);
    RawPeer raw;
    Join(raw, 64);
    Step();
    ASSERT_TRUE(raw.ReceiveType(5, 2s));
    // Thirty-two echoes at once: samples of 0 ms fill the ring.
    for (int i = 0; i < 32; ++i)
        raw.SendTo(Port(), Datagram::EchoFromChild(0, 64, 0));
    // A ping of ours is echoed only after everything before it was handled.
    raw.SendTo(Port(), Datagram::PingParent(0, 64, 0, 0, 0));
    ASSERT_TRUE(raw.ReceiveType(0, 2s));
    EXPECT_EQ(server->GetChildDelay(0), 0u);

    clock->Advance(960); // short of the keep-alive's next wake
    raw.SendTo(Port(), Datagram::EchoFromChild(0, 64, 0));
    raw.SendTo(Port(), Datagram::PingParent(0, 64, 0, 0, 0));
    ASSERT_TRUE(raw.ReceiveType(0, 2s));
    // The 33rd sample pushed the first out: 960 / 32, not 960 / 33.
    EXPECT_EQ(server->GetChildDelay(0), 30u);
}

TEST_F(RawPeerFixture, StaleRequestsGiveTheirSlotsToANewcomer) {
    OpenServer(2);
    RawPeer stranger(0x7F000002u);
    // Three fragments, of which the last never comes: the middle one, sent again and again,
    // keeps the slot from falling silent.
    const auto request = kst_test::Pattern(1500, 7);
    const auto fragments = VL4::Fragments::Split(request.size());
    auto fragment = [&](uint32_t id, size_t k) {
        return Datagram::RequestFragment(kOurApp, id, 0, fragments[k], request.data());
    };
    // What a peer sent before a hello has been handled once the go-ahead comes back.
    auto handled = [&](RawPeer& peer) {
        peer.SendTo(Port(), Datagram::Hello(kOurApp, 1));
        return peer.ReceiveType(4, 2s).has_value();
    };
    stranger.SendTo(Port(), fragment(1, 0));
    stranger.SendTo(Port(), fragment(2, 0));
    ASSERT_TRUE(handled(stranger));
    ASSERT_EQ(server->GetChildState(0), VL4::kPeerPending);
    ASSERT_EQ(server->GetChildState(1), VL4::kPeerPending);

    RawPeer newcomer;
    log.SetOnRequest([this](uint32_t slot, uint32_t, const std::vector<uint8_t>&) {
        server->AcceptChild(slot, 5, nullptr, 0);
    });
    const auto empty = VL4::Fragments::Split(0)[0];
    uint32_t elapsed = 0, id = 100;
    for (bool accepted = false; !accepted;) {
        ASSERT_LE(elapsed, UDP::kPendingLifetimeMs + 2000);
        Step();
        elapsed += 1100;
        // The stranger keeps its requests going and tries to claim again at once.
        stranger.SendTo(Port(), fragment(1, 1));
        stranger.SendTo(Port(), fragment(2, 1));
        stranger.SendTo(Port(), fragment(++id, 0));
        ASSERT_TRUE(handled(stranger));
        // The newcomer asks; its hello after the request is answered only while it is not in.
        newcomer.SendTo(Port(), Datagram::RequestFragment(kOurApp, 77, 0, empty, nullptr));
        newcomer.SendTo(Port(), Datagram::Hello(kOurApp, 78));
        std::optional<std::vector<uint8_t>> answer;
        do
            answer = newcomer.Receive(2s);
        while (answer && (*answer)[0] != 4 && (*answer)[0] != 11);
        ASSERT_TRUE(answer);
        accepted = (*answer)[0] == 11;
    }
    EXPECT_GE(elapsed, UDP::kPendingLifetimeMs);
    NetEvent got;
    ASSERT_TRUE(log.Wait("request", &got));
    EXPECT_EQ(server->GetChildState(got.slot), VL4::kPeerConnected);
    // The stranger, its requests gone stale, gets no slot back for a while.
    EXPECT_EQ(server->GetChildState(1 - got.slot), VL4::kPeerFree);
    stranger.SendTo(Port(), fragment(++id, 0));
    // Handled in order of arrival: the echo of the newcomer's ping comes after the claim.
    newcomer.SendTo(Port(), Datagram::PingParent(static_cast<uint8_t>(got.slot), 77, 0, 0, 0));
    ASSERT_TRUE(newcomer.ReceiveType(0, 2s));
    EXPECT_EQ(server->GetChildState(1 - got.slot), VL4::kPeerFree);
    EXPECT_EQ(log.Count("request"), 1u);
}

TEST_F(RawPeerFixture, WhatAStrangerMakesUsSendToTheChildrenIsBoundedPerAddress) {
    OpenServer(3);
    RawPeer child;
    Join(child, 5);
    const Endpoint childEndpoint = child.GetEndpoint();
    // Each hello makes us probe every child; each relay request naming a child introduces the
    // stranger to it. Either kind, flooded, reaches the child only a few times a second.
    struct Case {
        const char* name;
        uint32_t address;
        std::function<std::vector<uint8_t>(uint32_t)> datagram;
        uint8_t atChild;
    };
    const Case cases[] = {
        {"hello", 0x7F000003u, [](uint32_t i) { return Datagram::Hello(kOurApp, 1000 + i); }, 7},
        {"relay request", 0x7F000004u,
         [&](uint32_t) { return Datagram::RelayRequest(childEndpoint); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer stranger(c.address), other(c.address + 0x10);
        // A relay is only for a stranger that has said hello: that takes one of its writes.
        stranger.SendTo(Port(), Datagram::Hello(kOurApp, 1));
        other.SendTo(Port(), Datagram::Hello(kOurApp, 2));
        auto reached = [&](const RawPeer& naming) {
            size_t n = 0;
            while (auto d = child.Receive(150ms)) {
                Endpoint named;
                if ((*d)[0] == c.atChild && Endpoint::ReadRecord(d->data() + 4, named))
                    n += named == naming.GetEndpoint();
            }
            return n;
        };
        reached(stranger);
        for (uint32_t i = 0; i < 200; ++i) {
            stranger.SendTo(Port(), c.datagram(i));
            if (i % 50 == 0) std::this_thread::sleep_for(2ms);
        }
        const size_t first = reached(stranger);
        EXPECT_GE(first, 1u);
        EXPECT_LT(first, UDP::kFanOutBurst);
        // Another address has a budget of its own.
        other.SendTo(Port(), c.datagram(0));
        EXPECT_EQ(reached(other), 1u);
        // A second later the stranger gets a second's worth again.
        clock->Advance(1000);
        for (uint32_t i = 0; i < 200; ++i)
            stranger.SendTo(Port(), c.datagram(i));
        const size_t second = reached(stranger);
        EXPECT_GE(second, 1u);
        EXPECT_LE(second, UDP::kFanOutPerSecond);
    }
}

TEST_F(RawPeerFixture, AcceptChildReturnsAtOnceAndTheTransportPacesTheReply) {
    OpenServer(1);
    RawPeer raw;
    raw.SendTo(Port(), Datagram::Hello(kOurApp, 12));
    ASSERT_TRUE(raw.ReceiveType(4, 2s));
    raw.SendTo(Port(),
               Datagram::RequestFragment(kOurApp, 12, 0, VL4::Fragments::Split(0)[0], nullptr));
    NetEvent got;
    ASSERT_TRUE(log.Wait("request", &got));

    const auto reply = kst_test::Pattern(Datagram::kMaxPayload, 21);
    const size_t count = VL4::Fragments::CountFor(reply.size());
    const uint64_t sleeping = clock->SleepsBegun();
    // The caller does not wait for the fragments: the transport's clock stands still.
    auto answer = std::async(std::launch::async, [&] {
        server->AcceptChild(got.slot, 3, reply.data(), static_cast<int>(reply.size()));
    });
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);

    std::vector<uint32_t> bits;
    std::vector<uint8_t> bytes;
    auto take = [&](size_t index) {
        auto d = raw.ReceiveType(11, 2s);
        ASSERT_TRUE(d);
        const VL4::FragmentHeader f = Datagram::ReadFragmentHeader(d->data());
        ASSERT_EQ(f.index, index);
        if (index == 0) VL4::Fragments::Begin(bits, bytes, f);
        ASSERT_TRUE(VL4::Fragments::Store(bits, bytes, f, d->data() + Datagram::kAcceptHeaderSize));
    };
    // The first fragment goes out at once, the next only when the transport's clock moves.
    take(0);
    ASSERT_TRUE(clock->WaitForSleeps(sleeping + 1, 2s));
    EXPECT_FALSE(raw.ReceiveType(11, 100ms));
    for (size_t k = 1; k < count; ++k) {
        SCOPED_TRACE(k);
        const uint64_t begun = clock->SleepsBegun();
        clock->Advance(UDP::kPaceMs);
        take(k);
        if (k + 1 < count) {
            ASSERT_TRUE(clock->WaitForSleeps(begun + 1, 2s));
        }
    }
    EXPECT_TRUE(VL4::Fragments::IsComplete(bits));
    EXPECT_EQ(bytes, reply);
}
