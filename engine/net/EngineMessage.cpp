/*
 * Builds and parses the engine's little-endian messages, whose first byte is the kind. Each
 * builder replaces the contents of out with a fixed head and appends any variable data. Each
 * reader checks kind, size and inner ranges, and returns nullopt if one fails. Offsets are written
 * out by hand on both sides, so a change of layout has to be made in builder and reader together.
 * Builders do not report arguments that their reader would refuse. No state is kept between calls.
 */
#include "engine/net/EngineMessage.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"

#include <algorithm>

namespace Tarn::EngineMessage {

namespace {

// Every message starts with its kind and three reserved bytes the builders leave zero; fixed
// headers are written in place after that.
void Start(Bytes& out, MessageKind kind, std::size_t size) {
    // assign also wipes what a reused buffer held, so bytes a builder does not set go out as zero.
    // Some builders rely on that.
    out.assign(size, 0);
    out[0] = static_cast<std::uint8_t>(kind);
}

void AppendWords(Bytes& out, const std::vector<std::uint32_t>& values) {
    for (std::uint32_t v : values)
        VL4::AppendU32LE(out, v);
}

void AppendBytes(Bytes& out, const std::uint8_t* data, std::size_t size) {
    // With size 0 data is not touched, so it may be null.
    if (size) out.insert(out.end(), data, data + size);
}

// The first test of each reader. Null and empty input are ruled out before data[0] is read, and
// messages above kMaxSize are refused here.
bool IsKind(const std::uint8_t* data, std::size_t size, MessageKind kind) {
    return data && size >= 1 && size <= kMaxSize && data[0] == static_cast<std::uint8_t>(kind);
}

// Reads 4 * count bytes without a bounds check; callers derive count from the message size after
// testing that it divides evenly.
std::vector<std::uint32_t> ReadWords(const std::uint8_t* at, std::size_t count) {
    std::vector<std::uint32_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = VL4::LoadU32LE(at + 4 * i);
    return out;
}

// Inflates exactly `raw` bytes from packed zlib data that must end where the message ends.
bool InflateExact(const std::uint8_t* packed, std::size_t size, std::uint32_t raw, Bytes& out) {
    // A length of zero, or one the packed size could not plausibly yield, is refused before any
    // inflating. Data that inflates to fewer bytes than announced fails as well.
    if (raw == 0 || !VL4::InflatedSizePlausible(raw, size)) return false;
    return VL4::UncompressGrowing(packed, static_cast<std::uint32_t>(size), raw, out) &&
           out.size() == raw;
}

} // namespace

// Sets bytes 0 to 7 in full, so callers can merely resize a reused buffer instead of clearing it.
void WriteHeader(std::uint8_t* out, MessageKind kind, std::uint32_t field) {
    out[0] = static_cast<std::uint8_t>(kind);
    out[1] = out[2] = out[3] = 0;
    VL4::StoreU32LE(out + 4, field);
}

void TableAck(Bytes& out, std::uint32_t version) {
    out.resize(kHeaderSize);
    WriteHeader(out.data(), MessageKind::TableAck, version);
}

// No raw length is written here: the 16-bit one that ReadTableDelta expects at byte 8 has to stand
// at the front of packed, before the zlib data.
void TableDelta(Bytes& out, std::uint32_t version, const std::uint8_t* packed, std::size_t size) {
    out.resize(kHeaderSize);
    WriteHeader(out.data(), MessageKind::TableDelta, version);
    AppendBytes(out, packed, size);
}

void SessionAnnouncement(Bytes& out, std::uint8_t players, std::uint8_t receiverSlot,
                         std::uint32_t sessionId) {
    // Start rather than WriteHeader, because two of the reserved bytes carry values here.
    Start(out, MessageKind::SessionAnnouncement, kHeaderSize);
    out[1] = players;
    out[2] = receiverSlot;
    VL4::StoreU32LE(out.data() + 4, sessionId);
}

void InputFrames(Bytes& out, std::uint8_t senderSlot, const std::uint16_t* words,
                 std::size_t wordCount, std::uint32_t sessionId,
                 const std::vector<std::uint32_t>& counts) {
    Start(out, MessageKind::InputFrames, 16);
    out[1] = senderSlot;
    // Words start at byte 2 and the session id sits at 12, which leaves room for five. Surplus
    // words are dropped and absent ones stay zero; the message does not say how many were given.
    for (std::size_t i = 0; i < std::min(wordCount, kInputWords); ++i)
        VL4::StoreU16LE(out.data() + 2 + 2 * i, words[i]);
    VL4::StoreU32LE(out.data() + 12, sessionId);
    // The number of counts is not sent; the reader gets it from the size, so two counts make 24
    // bytes.
    AppendWords(out, counts);
}

void AckOverride(Bytes& out, std::uint32_t sessionId, std::uint32_t peerIndex) {
    Start(out, MessageKind::AckOverride, 12);
    VL4::StoreU32LE(out.data() + 4, sessionId);
    VL4::StoreU32LE(out.data() + 8, peerIndex);
}

// The session id at byte 4 stays zero, and that zero is how ReadStreamRequest tells this request
// from one for frames.
void StreamHeaderRequest(Bytes& out, std::uint32_t partsHeld) {
    Start(out, MessageKind::StreamRequest, 12);
    VL4::StoreU32LE(out.data() + 8, partsHeld);
}

// sessionId must not be zero, or the reader takes this for a header request. Bytes 8 to 11 stay
// zero and the frames start at 12.
void StreamFrameRequest(Bytes& out, std::uint32_t sessionId,
                        const std::vector<std::uint32_t>& framesHeld) {
    Start(out, MessageKind::StreamRequest, 12);
    VL4::StoreU32LE(out.data() + 4, sessionId);
    AppendWords(out, framesHeld);
}

void StreamHeaderPart(Bytes& out, std::uint8_t players, std::uint32_t sessionId, std::uint8_t index,
                      std::uint8_t count, std::uint16_t offset, std::uint16_t total,
                      const std::uint8_t* data, std::size_t size) {
    Start(out, MessageKind::StreamHeaderPart, kStreamPartHeaderSize);
    out[1] = players;
    VL4::StoreU32LE(out.data() + 4, sessionId);
    out[8] = index;
    out[9] = count;
    VL4::StoreU16LE(out.data() + 10, offset);
    // The end is exclusive: offset 1000 with 500 bytes gives 1500. Offset plus size has to fit in
    // 16 bits, and size may not exceed kStreamPartData, or the reader refuses the part.
    VL4::StoreU16LE(out.data() + 12, static_cast<std::uint16_t>(offset + size));
    VL4::StoreU16LE(out.data() + 14, total);
    AppendBytes(out, data, size);
}

void StreamFrames(Bytes& out, std::uint32_t sessionId, const std::vector<StreamFrameRun>& runs) {
    Start(out, MessageKind::StreamFrames, kHeaderSize);
    // One byte, so at most 255 runs can be counted.
    out[1] = static_cast<std::uint8_t>(runs.size());
    VL4::StoreU32LE(out.data() + 4, sessionId);
    for (const StreamFrameRun& run : runs) {
        VL4::AppendU32LE(out, run.first);
        // Each run is its first frame, the frame after its last, then the words: three words from
        // frame 100 are sent as 100, 103 and six more bytes.
        VL4::AppendU32LE(out, run.first + static_cast<std::uint32_t>(run.words.size()));
        for (std::uint16_t w : run.words)
            VL4::AppendU16LE(out, w);
    }
}

void StreamOver(Bytes& out, std::uint32_t sessionId) {
    out.resize(kHeaderSize);
    WriteHeader(out.data(), MessageKind::StreamOver, sessionId);
}

// The blob must already start with its 32-bit raw length, followed by the zlib data, as
// ReadScriptData expects.
void ScriptData(Bytes& out, std::uint32_t sequence, const std::uint8_t* blob, std::size_t size) {
    out.resize(kHeaderSize);
    WriteHeader(out.data(), MessageKind::ScriptData, sequence);
    AppendBytes(out, blob, size);
}

void ScriptDataAck(Bytes& out, std::uint32_t sequence) {
    out.resize(kHeaderSize);
    WriteHeader(out.data(), MessageKind::ScriptDataAck, sequence);
}

// Looks at the first byte only and says nothing about the rest of the message. The numbers are
// listed one by one so that the gaps between them are refused; a new kind stays unknown until it
// is added here and in IsWellFormed.
std::optional<MessageKind> KindOf(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0) return std::nullopt;
    switch (data[0]) {
    case 0:
    case 1:
    case 4:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return static_cast<MessageKind>(data[0]);
    default:
        return std::nullopt;
    }
}

std::optional<TableAckFields> ReadTableAck(const std::uint8_t* data, std::size_t size) {
    // The size must match exactly, so trailing bytes make the message invalid.
    if (!IsKind(data, size, MessageKind::TableAck) || size != kHeaderSize) return std::nullopt;
    return TableAckFields{VL4::LoadU32LE(data + 4)};
}

std::optional<TableDeltaFields> ReadTableDelta(const std::uint8_t* data, std::size_t size) {
    if (!IsKind(data, size, MessageKind::TableDelta) || size <= kTableDeltaHeaderSize)
        return std::nullopt;
    TableDeltaFields f;
    f.version = VL4::LoadU32LE(data + 4);
    // Being 16 bits wide, the length cannot ask for more than 65535 bytes, so it needs no cap of
    // its own as ReadScriptData has.
    const std::uint16_t raw = VL4::LoadU16LE(data + 8);
    if (!InflateExact(data + kTableDeltaHeaderSize, size - kTableDeltaHeaderSize, raw, f.raw))
        return std::nullopt;
    return f;
}

std::optional<SessionAnnouncementFields> ReadSessionAnnouncement(const std::uint8_t* data,
                                                                 std::size_t size) {
    if (!IsKind(data, size, MessageKind::SessionAnnouncement) || size != kHeaderSize)
        return std::nullopt;
    // The slot is not compared with the player count; a caller that uses it as an index has to do
    // that.
    return SessionAnnouncementFields{data[1], data[2], VL4::LoadU32LE(data + 4)};
}

std::optional<InputFramesFields> ReadInputFrames(const std::uint8_t* data, std::size_t size) {
    // At least the sender's own count, and whole counts after the 16-byte head.
    if (!IsKind(data, size, MessageKind::InputFrames) || size < 20 || (size - 16) % 4 != 0)
        return std::nullopt;
    InputFramesFields f;
    f.senderSlot = data[1];
    for (std::size_t i = 0; i < kInputWords; ++i)
        f.words[i] = VL4::LoadU16LE(data + 2 + 2 * i);
    f.sessionId = VL4::LoadU32LE(data + 12);
    f.counts = ReadWords(data + 16, (size - 16) / 4);
    // Afterwards counts[senderSlot] is a valid access: with two counts, slots 0 and 1 pass and 2
    // is refused.
    if (f.senderSlot >= f.counts.size()) return std::nullopt;
    return f;
}

std::optional<AckOverrideFields> ReadAckOverride(const std::uint8_t* data, std::size_t size) {
    if (!IsKind(data, size, MessageKind::AckOverride) || size != 12) return std::nullopt;
    return AckOverrideFields{VL4::LoadU32LE(data + 4), VL4::LoadU32LE(data + 8)};
}

std::optional<StreamRequestFields> ReadStreamRequest(const std::uint8_t* data, std::size_t size) {
    if (!IsKind(data, size, MessageKind::StreamRequest) || size < 12 || (size - 12) % 4 != 0)
        return std::nullopt;
    StreamRequestFields f;
    f.sessionId = VL4::LoadU32LE(data + 4);
    // Session 0 means a header request, which is exactly 12 bytes with partsHeld at byte 8. Any
    // other session has a list from byte 12, possibly empty, and bytes 8 to 11 are ignored.
    if (f.sessionId == 0) {
        if (size != 12) return std::nullopt;
        f.partsHeld = VL4::LoadU32LE(data + 8);
    } else {
        f.framesHeld = ReadWords(data + 12, (size - 12) / 4);
    }
    return f;
}

std::optional<StreamHeaderPartFields> ReadStreamHeaderPart(const std::uint8_t* data,
                                                           std::size_t size) {
    if (!IsKind(data, size, MessageKind::StreamHeaderPart) || size < kStreamPartHeaderSize)
        return std::nullopt;
    StreamHeaderPartFields f;
    f.players = data[1];
    f.sessionId = VL4::LoadU32LE(data + 4);
    f.index = data[8];
    f.count = data[9];
    f.offset = VL4::LoadU16LE(data + 10);
    f.end = VL4::LoadU16LE(data + 12);
    f.total = VL4::LoadU16LE(data + 14);
    // Points into the caller's message without copying, so the fields are usable only as long as
    // that buffer is.
    f.data = data + kStreamPartHeaderSize;
    // A count of 0 fails too, since no index is below it. The order of offset and end is tested
    // before they are subtracted. Offset 1000, end 1500 and total 1800 require exactly 500 bytes
    // after the head.
    if (f.index >= f.count || f.offset > f.end || f.end > f.total ||
        static_cast<std::size_t>(f.end - f.offset) > kStreamPartData ||
        size != kStreamPartHeaderSize + (f.end - f.offset))
        return std::nullopt;
    return f;
}

std::optional<StreamFramesFields> ReadStreamFrames(const std::uint8_t* data, std::size_t size) {
    if (!IsKind(data, size, MessageKind::StreamFrames) || size < kHeaderSize) return std::nullopt;
    StreamFramesFields f;
    f.sessionId = VL4::LoadU32LE(data + 4);
    const std::size_t players = data[1];
    std::size_t at = kHeaderSize;
    for (std::size_t p = 0; p < players; ++p) {
        // at never passes size, because each advance follows a check that the bytes are there; the
        // unsigned subtraction therefore cannot wrap.
        if (size - at < 8) return std::nullopt;
        StreamFrameRun run;
        run.first = VL4::LoadU32LE(data + at);
        const std::uint32_t end = VL4::LoadU32LE(data + at + 4);
        at += 8;
        // The order test comes first, since 3 - 5 would wrap to a huge unsigned count. The cap
        // then bounds how much one run can make the loop below store.
        if (end < run.first || end - run.first > kStreamWordsPerPlayer) return std::nullopt;
        const std::size_t words = end - run.first;
        if (size - at < 2 * words) return std::nullopt;
        for (std::size_t w = 0; w < words; ++w)
            run.words.push_back(VL4::LoadU16LE(data + at + 2 * w));
        at += 2 * words;
        f.runs.push_back(std::move(run));
    }
    // The runs must use up the message exactly; with no players it is the bare header.
    if (at != size) return std::nullopt;
    return f;
}

std::optional<StreamOverFields> ReadStreamOver(const std::uint8_t* data, std::size_t size) {
    if (!IsKind(data, size, MessageKind::StreamOver) || size != kHeaderSize) return std::nullopt;
    return StreamOverFields{VL4::LoadU32LE(data + 4)};
}

std::optional<ScriptDataFields> ReadScriptData(const std::uint8_t* data, std::size_t size) {
    // The blob is its u32 stream length and at least some zlib bytes.
    if (!IsKind(data, size, MessageKind::ScriptData) || size <= kHeaderSize + 4)
        return std::nullopt;
    ScriptDataFields f;
    f.sequence = VL4::LoadU32LE(data + 4);
    const std::uint32_t raw = VL4::LoadU32LE(data + kHeaderSize);
    // The length is a full 32 bits, so it is capped before InflateExact could be asked for
    // gigabytes.
    if (raw > kMaxScriptStream) return std::nullopt;
    if (!InflateExact(data + kHeaderSize + 4, size - kHeaderSize - 4, raw, f.stream))
        return std::nullopt;
    return f;
}

std::optional<SequenceFields> ReadScriptDataAck(const std::uint8_t* data, std::size_t size) {
    if (!IsKind(data, size, MessageKind::ScriptDataAck) || size != kHeaderSize) return std::nullopt;
    return SequenceFields{VL4::LoadU32LE(data + 4)};
}

// Runs the complete reader and throws the fields away, so for TableDelta and ScriptData it
// inflates the data, and a caller that reads the message afterwards inflates it again.
bool IsWellFormed(const std::uint8_t* data, std::size_t size) {
    const auto kind = KindOf(data, size);
    if (!kind) return false;
    switch (*kind) {
    case MessageKind::TableAck:
        return ReadTableAck(data, size).has_value();
    case MessageKind::TableDelta:
        return ReadTableDelta(data, size).has_value();
    case MessageKind::SessionAnnouncement:
        return ReadSessionAnnouncement(data, size).has_value();
    case MessageKind::InputFrames:
        return ReadInputFrames(data, size).has_value();
    case MessageKind::AckOverride:
        return ReadAckOverride(data, size).has_value();
    case MessageKind::StreamRequest:
        return ReadStreamRequest(data, size).has_value();
    case MessageKind::StreamHeaderPart:
        return ReadStreamHeaderPart(data, size).has_value();
    case MessageKind::StreamFrames:
        return ReadStreamFrames(data, size).has_value();
    case MessageKind::StreamOver:
        return ReadStreamOver(data, size).has_value();
    case MessageKind::ScriptData:
        return ReadScriptData(data, size).has_value();
    case MessageKind::ScriptDataAck:
        return ReadScriptDataAck(data, size).has_value();
    }
    // Reached only if KindOf lets through a kind that has no case above.
    return false;
}

} // namespace Tarn::EngineMessage
