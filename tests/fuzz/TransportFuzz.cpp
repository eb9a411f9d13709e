// The transport's receive path, fed through real loopback sockets by raw peers (the transport
// takes datagrams only from its socket). Each input opens a fresh transport on a test clock:
//   u8 options: bit 0 has it connect to peer 0 first, so it also reads what a parent and a
//     candidate send; bit 1 accepts every connect request (otherwise rejects); bits 2-3 move
//     the clock by that many keep-alive passes at the end
//   then datagrams [u8 peer 0-2][u16 length][bytes] from three peers on their own addresses,
//     in which the word 0x1D1D1D1D becomes the id of the transport's connect attempt.
// A fourth peer's hello, which is always answered, shows that everything before it was handled:
// at the end, and between bursts of datagrams no larger than the transport's socket holds.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/files/ByteOrder.h"
#include "platform/net/Datagram.h"
#include "platform/net/Fragments.h"
#include "platform/net/IUDPReceiveCallback.h"
#include "platform/net/UDP.h"
#include "tests/support/net/ManualNetClock.h"
#include "tests/support/net/RawPeer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace KstFuzz;
using namespace std::chrono_literals;
using VL4::Datagram;

namespace {

constexpr std::uint32_t kSlots = 5; // more than the peers, so the sync peer's hello is answered
// Stands for the connection id the transport chose for its connect attempt; the harness puts
// the real one in its place.
constexpr std::uint32_t kConnectionMark = 0x1D1D1D1Du;
// The transport's socket holds what the system's default receive buffer holds (212,992 bytes on
// Linux), counted with the kernel's own record of each datagram: 832 bytes for an empty one, so
// 256 of them fill it. A burst sent faster than the transport's thread reads (on one core it may
// not run at all meanwhile) loses its tail there, and with it the hello that shows where the
// transport is. So a round trip follows every so many datagrams and bytes, well inside that.
constexpr std::size_t kBurstDatagrams = 64;
constexpr std::size_t kBurstBytes = 32 * 1024;

class Answering : public VL4::IUDPReceiveCallback {
public:
    VL4::UDP* transport = nullptr;
    bool accept = false;
    void OnConnectRequest(std::uint32_t slot, std::uint32_t value, const std::uint8_t* d,
                          std::size_t n) override {
        if (accept)
            transport->AcceptChild(slot, value + 1, d, static_cast<int>(n < 64 ? n : 64));
        else
            transport->RejectChild(slot, value, d, static_cast<int>(n < 16 ? n : 16));
    }
    void OnDisconnectChild(std::uint32_t) override {}
    void OnReceiveFromChild(std::uint32_t slot, const std::uint8_t* d, std::size_t n) override {
        transport->SendToChild(slot, d, n);
    }
    void OnConnectComplete(std::uint32_t, std::uint32_t, const std::uint8_t*,
                           std::size_t) override {}
    void OnConnectReject(std::uint32_t, const std::uint8_t*, std::size_t) override {}
    void OnDisconnectParent() override {}
    void OnReceiveFromParent(const std::uint8_t* d, std::size_t n) override {
        transport->SendToParent(d, n);
    }
};

kst_test::RawPeer& Peer(int index) {
    static kst_test::RawPeer peers[4] = {
        kst_test::RawPeer(0x7F000002u), kst_test::RawPeer(0x7F000003u),
        kst_test::RawPeer(0x7F000004u), kst_test::RawPeer(0x7F000009u)};
    return peers[index];
}

// Whatever an earlier input's transport still sent the peers.
void Drain() {
    for (int i = 0; i < 4; ++i)
        while (Peer(i).Receive(0ms)) {
        }
}

// Hellos are answered in order of arrival: an answer to the fourth peer's hello means that all
// sent before it came through.
void RoundTrip(std::uint16_t port) {
    Peer(3).SendTo(port, Datagram::Hello(VL4::UDP::DefaultApplicationId(), 0x5EC0FFEE));
    if (!Peer(3).ReceiveType(static_cast<std::uint8_t>(VL4::DatagramType::GoAhead), 15s)) {
        std::fprintf(stderr, "the transport stopped answering hellos\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in(data, size);
    const std::uint8_t options = in.U8();
    Drain();
    auto clock = std::make_shared<kst_test::ManualNetClock>();
    auto transport = VL4::UDP::Create({clock, true});
    Answering answering;
    answering.transport = transport.get();
    answering.accept = options & 2;
    transport->SetReceiveCallback(&answering);
    if (!transport->Open(kSlots, 0, nullptr)) std::abort();
    const std::uint16_t port = transport->GetLocalPort();

    std::uint32_t connectionId = kConnectionMark;
    if (options & 1) {
        const std::uint8_t request[] = {1, 2, 3};
        transport->Connect("127.0.0.2", Peer(0).GetEndpoint().port, request, sizeof request);
        const auto hello =
            Peer(0).ReceiveType(static_cast<std::uint8_t>(VL4::DatagramType::Hello), 2s);
        if (hello && hello->size() == Datagram::kHelloSize)
            connectionId = VL4::LoadU32LE(hello->data() + 20);
    }
    std::size_t burstDatagrams = 0;
    std::size_t burstBytes = 0;
    while (in.Left() > 0) {
        const int peer = in.U8() % 3;
        Bytes datagram = in.Take(in.U16());
        for (std::size_t at = 0; at + 4 <= datagram.size(); ++at)
            if (VL4::LoadU32LE(datagram.data() + at) == kConnectionMark)
                VL4::StoreU32LE(datagram.data() + at, connectionId);
        if (burstDatagrams == kBurstDatagrams ||
            (burstDatagrams > 0 && burstBytes + datagram.size() > kBurstBytes)) {
            RoundTrip(port);
            burstDatagrams = 0;
            burstBytes = 0;
        }
        Peer(peer).SendTo(port, datagram);
        ++burstDatagrams;
        burstBytes += datagram.size();
    }
    for (int pass = 0; pass < ((options >> 2) & 3); ++pass) {
        const std::uint64_t begun = clock->SleepsBegun();
        clock->Advance(1100);
        clock->WaitForSleeps(begun + 1, 2s);
    }
    RoundTrip(port);
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
        transport->GetChildState(slot);
        transport->GetChildDelay(slot);
    }
    transport->GetParentState();
    transport->SetReceiveCallback(nullptr);
    transport->Close();
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    const VL4::ApplicationId id = VL4::UDP::DefaultApplicationId();
    auto from = [](Bytes& out, int peer, const std::vector<std::uint8_t>& datagram) {
        out.push_back(std::uint8_t(peer));
        PutU16(out, static_cast<std::uint16_t>(datagram.size()));
        out.insert(out.end(), datagram.begin(), datagram.end());
    };
    Bytes payload(700);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = std::uint8_t(i * 7);
    const std::uint8_t chat[] = "frame 12 input 0x0031";

    // Two children join (one with a two-fragment request), talk, ping and leave.
    Bytes children{2};
    from(children, 0, Datagram::Hello(id, 100));
    from(children, 0, Datagram::RequestFragment(id, 100, 1, VL4::Fragments::Split(0)[0], nullptr));
    from(children, 1, Datagram::Hello(id, 200));
    for (const VL4::FragmentHeader& f : VL4::Fragments::Split(payload.size()))
        from(children, 1, Datagram::RequestFragment(id, 200, 2, f, payload.data()));
    from(children, 0, Datagram::DataToParent(0, chat, sizeof chat));
    from(children, 0, Datagram::PingParent(0, 100, 4, 4, 1000));
    from(children, 0, Datagram::EchoFromChild(0, 100, 1000));
    from(children, 2, Datagram::Probe(2, VL4::Endpoint{0x7F000002u, 1}));
    from(children, 1, Datagram::Leaving(200, 1));
    Bytes rejected = children;
    rejected[0] = 0;

    // As a connecting client: the parent says go ahead and accepts; then data and pings.
    const VL4::Endpoint self{0x7F000001u, 1};
    Bytes client{1 | 2 | 1 << 2};
    from(client, 0, Datagram::GoAhead());
    for (const VL4::FragmentHeader& f : VL4::Fragments::Split(payload.size()))
        from(client, 0, Datagram::AcceptFragment(3, kConnectionMark, self, 9, f, payload.data()));
    from(client, 0, Datagram::DataToChild(chat, sizeof chat));
    from(client, 0, Datagram::PingChild(kConnectionMark, 1000));
    from(client, 0, Datagram::EchoFromParent(kConnectionMark, 1000));
    from(client, 1, Datagram::Probe(0, VL4::Endpoint{0x7F000004u, 2}));
    from(client, 0, Datagram::Disconnect(kConnectionMark, false));

    // A redirected and a rejected client.
    Bytes redirected{1};
    const VL4::Endpoint candidates[2] = {{0x7F000003u, 3}, {0x7F000004u, 4}};
    from(redirected, 0, Datagram::Redirect(self, candidates, 2));
    from(redirected, 1, Datagram::RelayIntroduce(VL4::Endpoint{0x7F000004u, 9}));
    Bytes refused{1};
    from(refused, 0, Datagram::GoAhead());
    for (const VL4::FragmentHeader& f : VL4::Fragments::Split(10))
        from(refused, 0, Datagram::RejectFragment(4, f, payload.data()));
    return {{"children", children},
            {"children-rejected", rejected},
            {"client", client},
            {"redirected", redirected},
            {"refused", refused}};
}

} // namespace KstFuzz
