/*
 * Builds the transport's datagrams byte by byte and checks the length of received ones against a
 * table indexed by the type in byte 0. The builders start from a zeroed buffer and store their
 * fields at fixed offsets, with integers in little-endian order. The three fragment types share
 * one path, which takes the position of their fragment fields from the same table, so building,
 * reading and checking agree on the layout. HasValidLength has to pass before ReadFragmentHeader
 * is used on received bytes, since the reader does no bounds check.
 */
#include "platform/net/Datagram.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/files/ByteOrder.h"

namespace VL4 {

namespace {

// Bytes that a builder does not set stay zero, so gaps between fields have a fixed content. The
// size must be at least 1 for the type byte.
std::vector<uint8_t> Make(DatagramType type, size_t size) {
    std::vector<uint8_t> out(size, 0);
    out[0] = static_cast<uint8_t>(type);
    return out;
}

void PutFragment(uint8_t* at, const FragmentHeader& f) {
    StoreU16LE(at, f.offset);
    StoreU16LE(at + 2, f.end);
    StoreU16LE(at + 4, f.total);
    at[6] = f.index;
    at[7] = f.count;
}

// Lays out the fragment fields and the data and leaves the bytes before them, apart from the type,
// for the caller to fill. A RequestFragment with offset 512 and end 700 has its fields at 28, its
// data at 36 and a length of 36 + 188 = 224.
std::vector<uint8_t> MakeFragment(DatagramType type, const FragmentHeader& f,
                                  const uint8_t* payload) {
    const uint8_t t = static_cast<uint8_t>(type);
    // The subtraction is guarded because an end below the offset would turn into a huge size_t.
    const size_t size = f.end > f.offset ? size_t(f.end - f.offset) : 0;
    std::vector<uint8_t> out = Make(type, Datagram::FragmentDataOffset(t) + size);
    PutFragment(out.data() + Datagram::FragmentHeaderOffset(t), f);
    // The source is the whole payload, hence the added offset; an empty fragment does not touch
    // the pointer at all.
    if (size != 0)
        std::memcpy(out.data() + Datagram::FragmentDataOffset(t), payload + f.offset, size);
    return out;
}

// How long a datagram of each type must be. A fragment carries its own length: its fragment
// fields start at `size` and announce how much data follows them.
struct LengthRule {
    // Never is zero and the default, so a table entry that nobody sets rejects its type.
    enum Kind : uint8_t { Never, Exactly, AtLeast, Fragment } kind = Never;
    uint16_t size = 0;
};

// Types 10, 14 and 17 are never sent, so nothing of theirs is valid.
constexpr std::array<LengthRule, Datagram::kMaxType + 1> kLengthRules = [] {
    // A new type needs a set call here, or HasValidLength refuses it. A type above kMaxType would
    // index past the array, which a constant expression does not allow, so the build stops.
    std::array<LengthRule, Datagram::kMaxType + 1> by{};
    auto set = [&by](DatagramType type, LengthRule::Kind kind, size_t size) {
        by[size_t(type)] = {kind, static_cast<uint16_t>(size)};
    };
    set(DatagramType::EchoFromParent, LengthRule::Exactly, 12);
    set(DatagramType::EchoFromChild, LengthRule::Exactly, 12);
    set(DatagramType::RelayRequest, LengthRule::Exactly, Datagram::kEndpointDatagramSize);
    set(DatagramType::RelayIntroduce, LengthRule::Exactly, Datagram::kEndpointDatagramSize);
    set(DatagramType::GoAhead, LengthRule::Exactly, 1);
    set(DatagramType::PingChild, LengthRule::Exactly, 12);
    set(DatagramType::PingParent, LengthRule::Exactly, 20);
    set(DatagramType::Probe, LengthRule::Exactly, Datagram::kEndpointDatagramSize);
    set(DatagramType::Hello, LengthRule::Exactly, Datagram::kHelloSize);
    set(DatagramType::RequestFragment, LengthRule::Fragment, 28);
    set(DatagramType::AcceptFragment, LengthRule::Fragment, 40);
    set(DatagramType::RejectFragment, LengthRule::Fragment, 8);
    set(DatagramType::Redirect, LengthRule::Exactly, Datagram::kRedirectSize);
    set(DatagramType::Disconnect, LengthRule::Exactly, 12);
    set(DatagramType::Leaving, LengthRule::Exactly, 12);
    set(DatagramType::DataToChild, LengthRule::AtLeast, 1);
    set(DatagramType::DataToParent, LengthRule::AtLeast, 2);
    return by;
}();

LengthRule RuleFor(uint8_t type) {
    // The type may come straight from the network, so values above 19 get the default rule, Never,
    // instead of an index past the table.
    return type < kLengthRules.size() ? kLengthRules[type] : LengthRule{};
}

} // namespace

size_t Datagram::FragmentHeaderOffset(uint8_t type) {
    const LengthRule rule = RuleFor(type);
    // Zero can stand for "not a fragment" because byte 0 always holds the type, so fragment fields
    // cannot start there.
    return rule.kind == LengthRule::Fragment ? rule.size : 0;
}

FragmentHeader Datagram::ReadFragmentHeader(const uint8_t* data) {
    // The type byte selects the position: 28, 40 or 8. For another type this would be 0 and the
    // type byte itself would be read as part of the offset.
    const uint8_t* at = data + FragmentHeaderOffset(data[0]);
    FragmentHeader f;
    f.offset = LoadU16LE(at);
    f.end = LoadU16LE(at + 2);
    f.total = LoadU16LE(at + 4);
    f.index = at[6];
    f.count = at[7];
    return f;
}

bool Datagram::HasValidLength(const uint8_t* data, size_t size) {
    // An empty datagram has no type byte to look up.
    if (size == 0) return false;
    const LengthRule rule = RuleFor(data[0]);
    switch (rule.kind) {
    case LengthRule::Never:
        return false;
    case LengthRule::Exactly:
        return size == rule.size;
    case LengthRule::AtLeast:
        return size >= rule.size;
    case LengthRule::Fragment: {
        // The fixed part, 36, 48 or 16 bytes, has to be there before the fragment fields inside it
        // can be read.
        const size_t header = FragmentDataOffset(data[0]);
        if (size < header) return false;
        // A RejectFragment with offset 0 and end 100 must be 16 + 100 = 116 bytes long. Total,
        // index and count are not judged here; Fragments::IsWellFormed does that.
        const FragmentHeader f = ReadFragmentHeader(data);
        // end < offset would make the rule's length negative: no length fits that.
        return f.end >= f.offset && size == header + (f.end - f.offset);
    }
    }
    return false;
}

std::vector<uint8_t> Datagram::EchoFromParent(uint32_t connectionId, uint32_t time) {
    auto out = Make(DatagramType::EchoFromParent, 12);
    StoreU32LE(&out[4], connectionId);
    StoreU32LE(&out[8], time);
    return out;
}

std::vector<uint8_t> Datagram::EchoFromChild(uint8_t slot, uint32_t connectionId, uint32_t time) {
    auto out = Make(DatagramType::EchoFromChild, 12);
    out[1] = slot;
    StoreU32LE(&out[4], connectionId);
    StoreU32LE(&out[8], time);
    return out;
}

std::vector<uint8_t> Datagram::RelayRequest(const Endpoint& candidate) {
    auto out = Make(DatagramType::RelayRequest, kEndpointDatagramSize);
    // The 28-byte record at offset 4 fills the 32 bytes exactly.
    candidate.WriteRecord(&out[4]);
    return out;
}

std::vector<uint8_t> Datagram::RelayIntroduce(const Endpoint& client) {
    auto out = Make(DatagramType::RelayIntroduce, kEndpointDatagramSize);
    client.WriteRecord(&out[4]);
    return out;
}

std::vector<uint8_t> Datagram::GoAhead() {
    return Make(DatagramType::GoAhead, 1);
}

std::vector<uint8_t> Datagram::PingChild(uint32_t connectionId, uint32_t clock) {
    auto out = Make(DatagramType::PingChild, 12);
    StoreU32LE(&out[4], connectionId);
    StoreU32LE(&out[8], clock);
    return out;
}

std::vector<uint8_t> Datagram::PingParent(uint8_t slot, uint32_t connectionId, uint32_t freeSlots,
                                          uint32_t subtreeFreeSlots, uint32_t clock) {
    auto out = Make(DatagramType::PingParent, 20);
    out[1] = slot;
    StoreU32LE(&out[4], connectionId);
    StoreU32LE(&out[8], freeSlots);
    StoreU32LE(&out[12], subtreeFreeSlots);
    StoreU32LE(&out[16], clock);
    return out;
}

std::vector<uint8_t> Datagram::Probe(uint8_t step, const Endpoint& endpoint) {
    auto out = Make(DatagramType::Probe, kEndpointDatagramSize);
    out[1] = step;
    endpoint.WriteRecord(&out[4]);
    return out;
}

std::vector<uint8_t> Datagram::Hello(const ApplicationId& id, uint32_t connectionId) {
    auto out = Make(DatagramType::Hello, kHelloSize);
    // The id takes bytes 1 to 16; bytes 17 to 19 stay zero, and the connection id follows at 20.
    std::copy(id.begin(), id.end(), out.begin() + 1);
    StoreU32LE(&out[20], connectionId);
    return out;
}

std::vector<uint8_t> Datagram::RequestFragment(const ApplicationId& id, uint32_t connectionId,
                                               uint32_t value, const FragmentHeader& fragment,
                                               const uint8_t* payload) {
    // The id, connection id and value end at byte 27, just before the fragment fields that
    // MakeFragment has already written at 28.
    auto out = MakeFragment(DatagramType::RequestFragment, fragment, payload);
    std::copy(id.begin(), id.end(), out.begin() + 1);
    StoreU32LE(&out[20], connectionId);
    StoreU32LE(&out[24], value);
    return out;
}

std::vector<uint8_t> Datagram::AcceptFragment(uint8_t slot, uint32_t connectionId,
                                              const Endpoint& client, uint32_t value,
                                              const FragmentHeader& fragment,
                                              const uint8_t* payload) {
    auto out = MakeFragment(DatagramType::AcceptFragment, fragment, payload);
    out[1] = slot;
    StoreU32LE(&out[4], connectionId);
    // The record covers bytes 8 to 35, so the value at 36 ends where the fragment fields begin, at
    // 40.
    client.WriteRecord(&out[8]);
    StoreU32LE(&out[36], value);
    return out;
}

std::vector<uint8_t> Datagram::RejectFragment(uint32_t value, const FragmentHeader& fragment,
                                              const uint8_t* payload) {
    auto out = MakeFragment(DatagramType::RejectFragment, fragment, payload);
    StoreU32LE(&out[4], value);
    return out;
}

std::vector<uint8_t> Datagram::Redirect(const Endpoint& client, const Endpoint* candidates,
                                        uint32_t count) {
    auto out = Make(DatagramType::Redirect, kRedirectSize);
    // Clamped before it is stored, so the count sent matches the entries written and no more than
    // four candidates are read.
    count = std::min<uint32_t>(count, kMaxRedirectCandidates);
    StoreU32LE(&out[4], count);
    client.WriteRecord(&out[8]);
    // All four entries are written whatever the count, which keeps the length fixed: they start at
    // 36, 64, 92 and 120 and end at 148.
    for (uint32_t i = 0; i < kMaxRedirectCandidates; ++i)
        (i < count ? candidates[i] : Endpoint{}).WriteRecord(&out[36 + 28 * i]);
    return out;
}

std::vector<uint8_t> Datagram::Disconnect(uint32_t connectionId, bool upstream) {
    auto out = Make(DatagramType::Disconnect, 12);
    StoreU32LE(&out[4], connectionId);
    out[8] = upstream ? 1 : 0;
    return out;
}

std::vector<uint8_t> Datagram::Leaving(uint32_t connectionId, uint8_t slot) {
    auto out = Make(DatagramType::Leaving, 12);
    StoreU32LE(&out[4], connectionId);
    // The slot goes in byte 8 here, not in byte 1 as in EchoFromChild, PingParent and
    // DataToParent.
    out[8] = slot;
    return out;
}

std::vector<uint8_t> Datagram::DataToChild(const uint8_t* payload, size_t size) {
    // No length field is stored: the payload's size is the datagram's length less the type byte.
    auto out = Make(DatagramType::DataToChild, 1 + size);
    if (size != 0) std::memcpy(&out[1], payload, size);
    return out;
}

std::vector<uint8_t> Datagram::DataToParent(uint8_t slot, const uint8_t* payload, size_t size) {
    // One byte more than DataToChild, for the slot, which is why the length rule asks for at least
    // 2.
    auto out = Make(DatagramType::DataToParent, 2 + size);
    out[1] = slot;
    if (size != 0) std::memcpy(&out[2], payload, size);
    return out;
}

} // namespace VL4
