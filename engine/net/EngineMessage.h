// The engine's messages: every payload of a transport data datagram is one of them. Byte 0 is
// the kind; integers are little-endian. Builders write a whole message into a reusable vector;
// readers accept a message only when its length is exactly what its own fields announce, so no
// field of a message is used before the bytes it names are known to be there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Tarn {

enum class MessageKind : std::uint8_t {
    TableAck = 0,
    TableDelta = 1,
    SessionAnnouncement = 4,
    InputFrames = 7,
    AckOverride = 9,
    StreamRequest = 10,
    StreamHeaderPart = 11,
    StreamFrames = 12,
    StreamOver = 13,
    ScriptData = 14,
    ScriptDataAck = 15,
};

namespace EngineMessage {

constexpr std::size_t kHeaderSize = 8;
// The transport carries at most this many payload bytes in one datagram.
constexpr std::size_t kMaxSize = 1279;
constexpr std::size_t kTableDeltaHeaderSize = 10;
constexpr std::size_t kInputWords = 5;
constexpr std::size_t kStreamPartData = 512;
constexpr std::size_t kStreamPartHeaderSize = 16;
constexpr std::size_t kStreamWordsPerPlayer = 24;
// A script data blob may claim to unpack to at most this many bytes; anything above is refused
// before memory is set aside for it.
constexpr std::uint32_t kMaxScriptStream = 1u << 20;

using Bytes = std::vector<std::uint8_t>;

// Writes the 8-byte head of a message in place: the kind, three zero bytes, and the u32 that
// kinds 0, 1, 13, 14 and 15 carry at +4. Senders that build the rest in place start with it.
void WriteHeader(std::uint8_t* out, MessageKind kind, std::uint32_t field);

// Builders. Each clears `out` and leaves exactly the message in it.
void TableAck(Bytes& out, std::uint32_t version);
// `packed` is the u16 raw length followed by the deflated raw stream (as EncodeDelta writes it).
void TableDelta(Bytes& out, std::uint32_t version, const std::uint8_t* packed, std::size_t size);
void SessionAnnouncement(Bytes& out, std::uint8_t players, std::uint8_t receiverSlot,
                         std::uint32_t sessionId);
// `words` holds at most five words; `counts` one entry per player slot.
void InputFrames(Bytes& out, std::uint8_t senderSlot, const std::uint16_t* words,
                 std::size_t wordCount, std::uint32_t sessionId,
                 const std::vector<std::uint32_t>& counts);
void AckOverride(Bytes& out, std::uint32_t sessionId, std::uint32_t peerIndex);
// With session id 0 the request asks for the header and carries the parts held; with an id it
// carries the frames held per player slot.
void StreamHeaderRequest(Bytes& out, std::uint32_t partsHeld);
void StreamFrameRequest(Bytes& out, std::uint32_t sessionId,
                        const std::vector<std::uint32_t>& framesHeld);
void StreamHeaderPart(Bytes& out, std::uint8_t players, std::uint32_t sessionId, std::uint8_t index,
                      std::uint8_t count, std::uint16_t offset, std::uint16_t total,
                      const std::uint8_t* data, std::size_t size);
struct StreamFrameRun {
    std::uint32_t first = 0;
    std::vector<std::uint16_t> words;
};
void StreamFrames(Bytes& out, std::uint32_t sessionId, const std::vector<StreamFrameRun>& runs);
void StreamOver(Bytes& out, std::uint32_t sessionId);
// `blob` is a table blob (u32 stream length, then the zlib stream).
void ScriptData(Bytes& out, std::uint32_t sequence, const std::uint8_t* blob, std::size_t size);
void ScriptDataAck(Bytes& out, std::uint32_t sequence);

// What readers hand out. Pointers lie inside the message that was read.
struct TableAckFields {
    std::uint32_t version = 0;
};
struct TableDeltaFields {
    std::uint32_t version = 0;
    Bytes raw; // the inflated raw stream, exactly as long as the message announced
};
struct SessionAnnouncementFields {
    std::uint8_t players = 0;
    std::uint8_t receiverSlot = 0;
    std::uint32_t sessionId = 0;
};
struct InputFramesFields {
    std::uint8_t senderSlot = 0;
    std::array<std::uint16_t, kInputWords> words{};
    std::uint32_t sessionId = 0;
    std::vector<std::uint32_t> counts; // one per player slot
};
struct AckOverrideFields {
    std::uint32_t sessionId = 0;
    std::uint32_t peerIndex = 0;
};
struct StreamRequestFields {
    std::uint32_t sessionId = 0;
    std::uint32_t partsHeld = 0;           // with session id 0
    std::vector<std::uint32_t> framesHeld; // with a session id, one per player slot
};
struct StreamHeaderPartFields {
    std::uint8_t players = 0;
    std::uint32_t sessionId = 0;
    std::uint8_t index = 0;
    std::uint8_t count = 0;
    std::uint16_t offset = 0;
    std::uint16_t end = 0;
    std::uint16_t total = 0;
    const std::uint8_t* data = nullptr; // end - offset bytes
};
struct StreamFramesFields {
    std::uint32_t sessionId = 0;
    std::vector<StreamFrameRun> runs; // one per player slot
};
struct StreamOverFields {
    std::uint32_t sessionId = 0;
};
struct SequenceFields {
    std::uint32_t sequence = 0;
};
struct ScriptDataFields {
    std::uint32_t sequence = 0;
    Bytes stream; // the table stream the blob held, inflated and exactly as long as announced
};

// The kind of a message, when its first byte names one that is ever sent.
std::optional<MessageKind> KindOf(const std::uint8_t* data, std::size_t size);

// Readers. Each refuses a message of another kind, one longer than kMaxSize, and one whose
// length differs from what its fields announce.
std::optional<TableAckFields> ReadTableAck(const std::uint8_t* data, std::size_t size);
std::optional<TableDeltaFields> ReadTableDelta(const std::uint8_t* data, std::size_t size);
std::optional<SessionAnnouncementFields> ReadSessionAnnouncement(const std::uint8_t* data,
                                                                 std::size_t size);
std::optional<InputFramesFields> ReadInputFrames(const std::uint8_t* data, std::size_t size);
std::optional<AckOverrideFields> ReadAckOverride(const std::uint8_t* data, std::size_t size);
std::optional<StreamRequestFields> ReadStreamRequest(const std::uint8_t* data, std::size_t size);
std::optional<StreamHeaderPartFields> ReadStreamHeaderPart(const std::uint8_t* data,
                                                           std::size_t size);
std::optional<StreamFramesFields> ReadStreamFrames(const std::uint8_t* data, std::size_t size);
std::optional<StreamOverFields> ReadStreamOver(const std::uint8_t* data, std::size_t size);
std::optional<ScriptDataFields> ReadScriptData(const std::uint8_t* data, std::size_t size);
std::optional<SequenceFields> ReadScriptDataAck(const std::uint8_t* data, std::size_t size);

// Whether the message passes the reader of its kind.
bool IsWellFormed(const std::uint8_t* data, std::size_t size);

} // namespace EngineMessage
} // namespace Tarn
