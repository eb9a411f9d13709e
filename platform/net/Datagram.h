#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/Endpoint.h"

namespace VL4 {

// Byte 0 of every datagram of the transport.
enum class DatagramType : uint8_t {
    EchoFromParent = 0,  // parent -> child, answers a PingParent
    EchoFromChild = 1,   // child -> parent, answers a PingChild
    RelayRequest = 2,    // connecting client -> introducer
    RelayIntroduce = 3,  // introducer -> candidate
    GoAhead = 4,         // parent or candidate -> connecting client
    PingChild = 5,       // parent -> child
    PingParent = 6,      // child -> parent
    Probe = 7,           // three steps between a parent, its child and a newcomer
    Hello = 8,           // connecting client -> candidate parent
    RequestFragment = 9, // connecting client -> parent
    AcceptFragment = 11, // parent -> client
    RejectFragment = 12, // parent -> client
    Redirect = 13,       // full parent -> connecting client
    Disconnect = 15,     // parent -> child
    Leaving = 16,        // child -> parent
    DataToChild = 18,
    DataToParent = 19,
};

using ApplicationId = std::array<uint8_t, 16>;

// Where one fragment of a connect request or reply lies in its payload.
struct FragmentHeader {
    uint16_t offset = 0;
    uint16_t end = 0;
    uint16_t total = 0;
    uint8_t index = 0;
    uint8_t count = 0;
};

// Layouts of the transport's datagrams: builders for what we send and the length rule
// every received datagram must pass before any field of it is read.
class Datagram {
public:
    static constexpr size_t kMaxType = 19;
    static constexpr size_t kEndpointDatagramSize = 32; // types 2, 3 and 7
    static constexpr size_t kHelloSize = 24;
    static constexpr size_t kRequestHeaderSize = 36;
    static constexpr size_t kAcceptHeaderSize = 48;
    static constexpr size_t kRejectHeaderSize = 16;
    static constexpr size_t kRedirectSize = 148;
    static constexpr size_t kMaxRedirectCandidates = 4;
    static constexpr size_t kMaxDataPayload = 1279;
    static constexpr size_t kFragmentData = 512;
    static constexpr size_t kMaxPayload = 65535;

    // Whether `size` bytes starting with a type byte obey that type's length rule.
    // Types 10, 14 and 17 are never sent, so nothing of theirs is valid.
    static bool HasValidLength(const uint8_t* data, size_t size);

    // The fragment fields of a type 9, 11 or 12 datagram (length already checked).
    static FragmentHeader ReadFragmentHeader(const uint8_t* data);
    // Offset of the fragment fields and of the data within a fragment datagram; 0 for others.
    static size_t FragmentHeaderOffset(uint8_t type);
    static size_t FragmentDataOffset(uint8_t type) {
        const size_t at = FragmentHeaderOffset(type);
        return at == 0 ? 0 : at + 8;
    }

    static std::vector<uint8_t> EchoFromParent(uint32_t connectionId, uint32_t time);
    static std::vector<uint8_t> EchoFromChild(uint8_t slot, uint32_t connectionId, uint32_t time);
    static std::vector<uint8_t> RelayRequest(const Endpoint& candidate);
    static std::vector<uint8_t> RelayIntroduce(const Endpoint& client);
    static std::vector<uint8_t> GoAhead();
    static std::vector<uint8_t> PingChild(uint32_t connectionId, uint32_t clock);
    static std::vector<uint8_t> PingParent(uint8_t slot, uint32_t connectionId, uint32_t freeSlots,
                                           uint32_t subtreeFreeSlots, uint32_t clock);
    static std::vector<uint8_t> Probe(uint8_t step, const Endpoint& endpoint);
    static std::vector<uint8_t> Hello(const ApplicationId& id, uint32_t connectionId);
    // Fragment builders copy [offset, end) of `payload` (the whole payload, `total` bytes).
    static std::vector<uint8_t> RequestFragment(const ApplicationId& id, uint32_t connectionId,
                                                uint32_t value, const FragmentHeader& fragment,
                                                const uint8_t* payload);
    static std::vector<uint8_t> AcceptFragment(uint8_t slot, uint32_t connectionId,
                                               const Endpoint& client, uint32_t value,
                                               const FragmentHeader& fragment,
                                               const uint8_t* payload);
    static std::vector<uint8_t> RejectFragment(uint32_t value, const FragmentHeader& fragment,
                                               const uint8_t* payload);
    // `count` (1 to 4) candidates; the unused entries are written as empty IPv4 records.
    static std::vector<uint8_t> Redirect(const Endpoint& client, const Endpoint* candidates,
                                         uint32_t count);
    static std::vector<uint8_t> Disconnect(uint32_t connectionId, bool upstream);
    static std::vector<uint8_t> Leaving(uint32_t connectionId, uint8_t slot);
    static std::vector<uint8_t> DataToChild(const uint8_t* payload, size_t size);
    static std::vector<uint8_t> DataToParent(uint8_t slot, const uint8_t* payload, size_t size);
};

} // namespace VL4
