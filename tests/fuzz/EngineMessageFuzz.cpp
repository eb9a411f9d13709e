// Engine messages as a peer sends them: every reader gets the same bytes, and the verdict of the
// reader for the message's own kind is the verdict of the well-formedness test. Every byte a
// reader hands back is touched, so a span that points outside the message is caught.

#include "tests/fuzz/FuzzHarness.h"

#include "engine/net/EngineMessage.h"
#include "platform/files/CompressBuffer.h"

#include <cstdlib>

using namespace KstFuzz;
namespace Message = Tarn::EngineMessage;
using Tarn::MessageKind;

namespace {

volatile std::uint32_t g_sink;

void Touch(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
    g_sink = sum;
}

// Whether the reader of `kind` takes the message.
bool ReadAs(MessageKind kind, const std::uint8_t* d, std::size_t n) {
    switch (kind) {
    case MessageKind::TableAck: return Message::ReadTableAck(d, n).has_value();
    case MessageKind::TableDelta: {
        const auto fields = Message::ReadTableDelta(d, n);
        if (fields) Touch(fields->raw.data(), fields->raw.size());
        return fields.has_value();
    }
    case MessageKind::SessionAnnouncement: return Message::ReadSessionAnnouncement(d, n).has_value();
    case MessageKind::InputFrames: return Message::ReadInputFrames(d, n).has_value();
    case MessageKind::AckOverride: return Message::ReadAckOverride(d, n).has_value();
    case MessageKind::StreamRequest: return Message::ReadStreamRequest(d, n).has_value();
    case MessageKind::StreamHeaderPart: {
        const auto fields = Message::ReadStreamHeaderPart(d, n);
        if (fields) {
            if (fields->end < fields->offset) std::abort();
            Touch(fields->data, fields->end - fields->offset);
        }
        return fields.has_value();
    }
    case MessageKind::StreamFrames: return Message::ReadStreamFrames(d, n).has_value();
    case MessageKind::StreamOver: return Message::ReadStreamOver(d, n).has_value();
    case MessageKind::ScriptData: {
        const auto fields = Message::ReadScriptData(d, n);
        if (fields) Touch(fields->stream.data(), fields->stream.size());
        return fields.has_value();
    }
    case MessageKind::ScriptDataAck: return Message::ReadScriptDataAck(d, n).has_value();
    }
    return false;
}

constexpr MessageKind kKinds[] = {
    MessageKind::TableAck,         MessageKind::TableDelta,       MessageKind::SessionAnnouncement,
    MessageKind::InputFrames,      MessageKind::AckOverride,      MessageKind::StreamRequest,
    MessageKind::StreamHeaderPart, MessageKind::StreamFrames,     MessageKind::StreamOver,
    MessageKind::ScriptData,       MessageKind::ScriptDataAck,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto kind = Message::KindOf(data, size);
    bool ownVerdict = false;
    for (MessageKind k : kKinds) {
        const bool taken = ReadAs(k, data, size);
        // A message is read only as the kind its first byte names.
        if (taken && (!kind || *kind != k)) std::abort();
        if (kind && *kind == k) ownVerdict = taken;
    }
    if (Message::IsWellFormed(data, size) != ownVerdict) std::abort();
    return 0;
}

// A length prefix of `prefix` bytes (little-endian) and the zlib stream of `raw`: the payload of
// table deltas (two bytes) and script data (four).
Message::Bytes Packed(const Message::Bytes& raw, std::size_t prefix) {
    Message::Bytes out(prefix + raw.size() + 64);
    for (std::size_t i = 0; i < prefix; ++i) out[i] = std::uint8_t(raw.size() >> (8 * i));
    const std::uint32_t packed = VL4::CompressBuffer(raw.data(), std::uint32_t(raw.size()),
                                                     out.data() + prefix,
                                                     std::uint32_t(out.size() - prefix));
    out.resize(prefix + packed);
    return out;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds;
    auto add = [&](const char* name, auto build) {
        Message::Bytes out;
        build(out);
        seeds.push_back({name, out});
    };
    // A table delta (version 7, "a" = integer 1, end) and a small table stream.
    const Message::Bytes delta = Packed({7, 0, 0, 0, 1, 'a', 0, 1, 0, 0, 0, 5}, 2);
    const Message::Bytes blob = Packed({0x10, 0, 0, 8, 1, 0, 0, 0, 'k', 1, 0, 0, 1}, 4);
    const std::uint16_t words[Message::kInputWords] = {1, 2, 3, 4, 5};
    const std::uint8_t part[] = {'h', 'e', 'a', 'd'};
    add("table-ack", [](Message::Bytes& o) { Message::TableAck(o, 7); });
    add("table-delta", [&](Message::Bytes& o) { Message::TableDelta(o, 7, delta.data(), delta.size()); });
    add("announcement", [](Message::Bytes& o) { Message::SessionAnnouncement(o, 2, 1, 99); });
    add("input-frames", [&](Message::Bytes& o) {
        Message::InputFrames(o, 1, words, Message::kInputWords, 99, {10, 12});
    });
    add("ack-override", [](Message::Bytes& o) { Message::AckOverride(o, 99, 1); });
    add("header-request", [](Message::Bytes& o) { Message::StreamHeaderRequest(o, 3); });
    add("frame-request", [](Message::Bytes& o) { Message::StreamFrameRequest(o, 99, {4, 5}); });
    add("header-part", [&](Message::Bytes& o) {
        Message::StreamHeaderPart(o, 2, 99, 0, 1, 0, sizeof part, part, sizeof part);
    });
    add("frames", [](Message::Bytes& o) {
        Message::StreamFrames(o, 99, {{0, {1, 2, 3}}, {0, {4, 5, 6}}});
    });
    add("stream-over", [](Message::Bytes& o) { Message::StreamOver(o, 99); });
    add("script-data", [&](Message::Bytes& o) { Message::ScriptData(o, 5, blob.data(), blob.size()); });
    add("script-ack", [](Message::Bytes& o) { Message::ScriptDataAck(o, 5); });
    return seeds;
}

} // namespace KstFuzz
