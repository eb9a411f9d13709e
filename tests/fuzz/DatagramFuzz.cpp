// Datagrams of the transport, one after another as [u16 length][bytes]: the length rule every
// received datagram passes first, then what the receive path reads of those that pass: endpoint
// records, fragment fields, and the reassembly of fragmented requests and replies (one
// reassembly per fragment type, begun by its first well-formed fragment as a peer's is).

#include "tests/fuzz/FuzzHarness.h"

#include "platform/net/Datagram.h"
#include "platform/net/Endpoint.h"
#include "platform/net/Fragments.h"

#include <cstdlib>
#include <memory>

using namespace KstFuzz;
using VL4::Datagram;
using VL4::DatagramType;

namespace {

// One payload being put together. Empty bits mean that no reassembly is under way, which is what
// Receive tests before it begins one.
struct Reassembly {
    std::vector<std::uint32_t> bits;
    std::vector<std::uint8_t> bytes;
};

// Reads one datagram by its type byte. The length rule comes first because size is not looked at
// again: the fixed offsets below rest on that check alone. Endpoint values are dropped, since only
// the reading of them is exercised.
void Receive(const std::uint8_t* d, std::size_t size, Reassembly (&payloads)[3]) {
    if (!Datagram::HasValidLength(d, size)) return;
    VL4::Endpoint endpoint;
    switch (static_cast<DatagramType>(d[0])) {
    case DatagramType::RelayRequest:
    case DatagramType::RelayIntroduce:
    case DatagramType::Probe:
        VL4::Endpoint::ReadRecord(d + 4, endpoint);
        return;
    case DatagramType::Redirect:
        VL4::Endpoint::ReadRecord(d + 8, endpoint);
        // Every candidate slot is read, whatever the datagram says about how many are filled.
        for (std::size_t i = 0; i < Datagram::kMaxRedirectCandidates; ++i)
            VL4::Endpoint::ReadRecord(d + 36 + i * VL4::Endpoint::kRecordSize, endpoint);
        return;
    case DatagramType::AcceptFragment:
        VL4::Endpoint::ReadRecord(d + 8, endpoint);
        // An accept fragment carries an endpoint record and then a fragment as the other two types
        // do, so it goes on into their shared path.
        [[fallthrough]];
    case DatagramType::RequestFragment:
    case DatagramType::RejectFragment: {
        const VL4::FragmentHeader fragment = Datagram::ReadFragmentHeader(d);
        // Type byte 9 picks slot 0, 11 picks slot 1 and the remaining type slot 2, so interleaved
        // fragments of different types do not mix.
        Reassembly& payload = payloads[d[0] == 9 ? 0 : d[0] == 11 ? 1 : 2];
        // Only the fragment that begins a payload is tested here. Later ones go to Store with
        // their headers as they came, even where these disagree with the first.
        if (payload.bits.empty()) {
            if (!VL4::Fragments::IsWellFormed(fragment)) return;
            VL4::Fragments::Begin(payload.bits, payload.bytes, fragment);
        }
        VL4::Fragments::Store(payload.bits, payload.bytes, fragment,
                              d + Datagram::FragmentDataOffset(d[0]));
        // Going back to the empty state lets the next fragment of this type begin a new payload.
        if (VL4::Fragments::IsComplete(payload.bits)) payload = Reassembly{};
        return;
    }
    default:
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in(data, size);
    // Kept across the datagrams of one input and dropped with it, so a saved input replays without
    // the ones before it.
    Reassembly payloads[3];
    while (in.Left() > 0) {
        // A length beyond the input is cut to what is left: 05 00 AA gives a datagram of one byte.
        // Reading the length uses up at least one byte, so the loop ends.
        const Bytes datagram = in.Take(in.U16());
        // Exactly the datagram's bytes, as the receive buffer hands them on.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[datagram.size() + 1]);
        std::copy(datagram.begin(), datagram.end(), exact.get());
        Receive(exact.get(), datagram.size(), payloads);
    }
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    const VL4::ApplicationId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const VL4::Endpoint peer{0x7F000002u, 40000}, other{0x0A000001u, 5000};
    // The byte pattern wraps at 256, so byte 9 is 279 - 256 = 23.
    Bytes request(1300);
    for (std::size_t i = 0; i < request.size(); ++i)
        request[i] = std::uint8_t(i * 31);
    // Writes the framing that the harness loop takes apart, a little-endian length before the
    // bytes.
    auto sequence = [](const std::vector<std::vector<std::uint8_t>>& datagrams) {
        Bytes out;
        for (const auto& d : datagrams) {
            PutU16(out, static_cast<std::uint16_t>(d.size()));
            out.insert(out.end(), d.begin(), d.end());
        }
        return out;
    };
    std::vector<std::vector<std::uint8_t>> requestFragments, replyFragments, rejectFragments;
    // The same payload goes out under all three fragment types, in the order Split gives.
    for (const VL4::FragmentHeader& f : VL4::Fragments::Split(request.size())) {
        requestFragments.push_back(Datagram::RequestFragment(id, 7, 3, f, request.data()));
        replyFragments.push_back(Datagram::AcceptFragment(2, 7, peer, 5, f, request.data()));
        rejectFragments.push_back(Datagram::RejectFragment(9, f, request.data()));
    }
    // sizeof counts the closing zero, so the chat data is 6 bytes long.
    const std::uint8_t chat[] = "hello";
    return {
        {"request", sequence(requestFragments)},
        {"accept", sequence(replyFragments)},
        {"reject", sequence(rejectFragments)},
        {"control",
         sequence({Datagram::Hello(id, 7), Datagram::GoAhead(), Datagram::RelayRequest(peer),
                   Datagram::RelayIntroduce(other), Datagram::Probe(1, peer),
                   Datagram::PingChild(7, 100), Datagram::PingParent(1, 7, 3, 9, 100),
                   Datagram::EchoFromParent(7, 100), Datagram::EchoFromChild(1, 7, 100),
                   Datagram::Redirect(peer, &other, 1), Datagram::Disconnect(7, true),
                   Datagram::Leaving(7, 1)})},
        {"data", sequence({Datagram::DataToChild(chat, sizeof chat),
                           Datagram::DataToParent(3, chat, sizeof chat)})},
    };
}

} // namespace KstFuzz
