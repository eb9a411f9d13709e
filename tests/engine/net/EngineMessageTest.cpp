// The engine messages on the wire: what each builder writes, byte for byte, and that a reader
// takes a message only at exactly the length its fields announce.
#include "engine/net/EngineMessage.h"
#include "tests/support/AllocationWatch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Tarn;
using Bytes = std::vector<std::uint8_t>;

// A zlib stream that stores `data` in one uncompressed block, written out by hand so the
// expected bytes do not depend on the compressor.
Bytes StoredZlib(const Bytes& data) {
    // Two zlib header bytes, then a block header byte that marks a final, stored block.
    Bytes out{0x78, 0x01, 0x01};
    // A stored block has a 16-bit length, so `data` must stay below 65536 bytes. The length goes
    // out low byte first, followed by its complement: the 12 bytes of `kRawDelta` give 0C 00 F3
    // FF.
    const auto n = static_cast<std::uint16_t>(data.size());
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(~n) >> 8));
    out.insert(out.end(), data.begin(), data.end());
    // The inner call yields Adler-32's starting value, 1; the outer call runs it over the
    // uncompressed data.
    const uLong sum = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    // The checksum goes high byte first, unlike the block lengths above; with the bytes the other
    // way round, inflating would end in a data error.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(sum >> shift));
    return out;
}

// `a` is taken by value, so a caller's vector keeps its contents while the copy grows.
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A raw table delta: version 7, entry "a" = integer 1, end byte.
const Bytes kRawDelta{7, 0, 0, 0, 1, 'a', 0, 1, 0, 0, 0, 5};
// A table stream standing in for a blob's contents (any bytes travel; the reader only unpacks).
const Bytes kStream{0x10, 0x00, 0x00, 0x08, 1, 0, 0, 0, 'k', 0x01, 0x00, 0x00, 0x01};

// The part of a TableDelta after its 8-byte header: a 16-bit raw length, then the packed bytes.
// The high length byte is a fixed 0, which holds only while `kRawDelta` is shorter than 256 bytes;
// now it is 12.
Bytes DeltaPayload() {
    Bytes p{static_cast<std::uint8_t>(kRawDelta.size()), 0};
    return Join(p, StoredZlib(kRawDelta));
}

// Same shape as the delta payload, but the raw length takes four bytes: 13, 0, 0, 0 for `kStream`.
Bytes Blob() {
    Bytes b{static_cast<std::uint8_t>(kStream.size()), 0, 0, 0};
    return Join(b, StoredZlib(kStream));
}

// One message known from both sides: a call that builds it and the bytes it must give. The builder
// tests run `build`; the length test reads `expected` alone, so a builder error cannot hide a
// reader error.
struct Golden {
    std::string name;
    std::function<void(Bytes&)> build;
    Bytes expected;
};

std::vector<Golden> Goldens() {
    using namespace EngineMessage;
    const Bytes delta = DeltaPayload();
    const Bytes blob = Blob();
    // The two bytes of each word differ, so a swapped byte order shows: 0x0102 must appear as 2,
    // 1.
    const std::uint16_t words[5] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A};
    // Four bytes placed at offset 512 make the part end at 516, which is the 0x04, 0x02 pair in
    // the expected header part.
    const Bytes part{'h', 'e', 'a', 'd'};
    // The lambdas capture the local payloads by copy because they are called after this function
    // has returned.
    return {
        {"TableAck", [](Bytes& o) { TableAck(o, 0x01020304); }, {0, 0, 0, 0, 4, 3, 2, 1}},
        {"TableDelta", [delta](Bytes& o) { TableDelta(o, 7, delta.data(), delta.size()); },
         Join({1, 0, 0, 0, 7, 0, 0, 0}, delta)},
        {"SessionAnnouncement",
         [](Bytes& o) { SessionAnnouncement(o, 2, 1, 0xA0B0C0D0); },
         {4, 2, 1, 0, 0xD0, 0xC0, 0xB0, 0xA0}},
        {"InputFrames",
         [words](Bytes& o) {
             // Five words fill bytes 2 to 11, then come the session id and one 32-bit count per
             // entry. No field holds the number of counts; it follows from the length: (24 - 16) /
             // 4 = 2.
             InputFrames(o, 1, words, 5, 9, {3, 0x100});
         },
         {7, 1, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 9, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0}},
        {"InputFramesShortRun",
         [words](Bytes& o) {
             // With two words given, the other three word slots are zero-filled, so the session id
             // stays at byte 12.
             InputFrames(o, 0, words, 2, 1, {2, 0});
         },
         {7, 0, 2, 1, 4, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
        {"AckOverride",
         [](Bytes& o) { AckOverride(o, 5, 1); },
         {9, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0}},
        {"StreamHeaderRequest",
         [](Bytes& o) { StreamHeaderRequest(o, 2); },
         {10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},
        {"StreamFrameRequest",
         [](Bytes& o) {
             // The field at byte 4 is nonzero here and 0 in the header request above; frame counts
             // follow only in this form.
             StreamFrameRequest(o, 3, {40, 41});
         },
         {10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 41, 0, 0, 0}},
        {"StreamHeaderPart",
         [part](Bytes& o) { StreamHeaderPart(o, 2, 6, 1, 3, 512, 1300, part.data(), part.size()); },
         {11, 2, 0, 0, 6, 0, 0, 0, 1, 3, 0x00, 0x02, 0x04, 0x02, 0x14, 0x05, 'h', 'e', 'a', 'd'}},
        {"StreamFrames",
         [](Bytes& o) {
             // Each run is written as its first frame, the frame after its last, and its words: 10
             // with two words ends at 12. An empty run still takes an entry, with both numbers
             // equal (4, 4).
             StreamFrames(o, 6, {{10, {0xAAAA, 0x0001}}, {4, {}}});
         },
         {12, 2, 0,    0,    6, 0, 0, 0, 10, 0, 0, 0, 12, 0,
          0,  0, 0xAA, 0xAA, 1, 0, 4, 0, 0,  0, 4, 0, 0,  0}},
        {"StreamOver",
         [](Bytes& o) { StreamOver(o, 0x11223344); },
         {13, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}},
        {"ScriptData", [blob](Bytes& o) { ScriptData(o, 0x80000001, blob.data(), blob.size()); },
         Join({14, 0, 0, 0, 1, 0, 0, 0x80}, blob)},
        {"ScriptDataAck", [](Bytes& o) { ScriptDataAck(o, 42); }, {15, 0, 0, 0, 42, 0, 0, 0}},
    };
}

TEST(EngineMessageTest, BuildersWriteTheGoldenBytes) {
    for (const Golden& g : Goldens()) {
        Bytes out{0xEE, 0xEE}; // left-overs of an earlier message must not survive
        g.build(out);
        EXPECT_EQ(out, g.expected) << g.name;
    }
}

// One byte is the smallest error, and for the packed kinds it falls in the zlib stream: the short
// copy loses part of the checksum, the long one has a byte after the end.
TEST(EngineMessageTest, ReadersTakeExactLengthsOnly) {
    for (const Golden& g : Goldens()) {
        const Bytes& m = g.expected;
        EXPECT_TRUE(EngineMessage::IsWellFormed(m.data(), m.size())) << g.name;
        // Needs a non-empty message; the shortest golden one has 8 bytes.
        Bytes shorter(m.begin(), m.end() - 1);
        EXPECT_FALSE(EngineMessage::IsWellFormed(shorter.data(), shorter.size()))
            << g.name << " one byte short";
        Bytes longer = m;
        longer.push_back(0);
        EXPECT_FALSE(EngineMessage::IsWellFormed(longer.data(), longer.size()))
            << g.name << " one byte long";
    }
}

TEST(EngineMessageTest, ReadersGiveBackWhatWasBuilt) {
    using namespace EngineMessage;
    // One buffer serves all the messages below, which works because a builder replaces what it
    // finds there.
    Bytes m;
    const Bytes delta = DeltaPayload();
    TableDelta(m, 7, delta.data(), delta.size());
    auto d = ReadTableDelta(m.data(), m.size());
    // A refused message yields an empty result, so this must stop the test before the fields are
    // dereferenced.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->version, 7u);
    EXPECT_EQ(d->raw, kRawDelta);

    const Bytes blob = Blob();
    ScriptData(m, 99, blob.data(), blob.size());
    auto s = ReadScriptData(m.data(), m.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sequence, 99u);
    EXPECT_EQ(s->stream, kStream);

    const std::uint16_t words[5] = {1, 2, 3, 4, 5};
    // Slot 2 is the highest sender that three counts allow.
    InputFrames(m, 2, words, 5, 77, {1, 2, 3});
    auto f = ReadInputFrames(m.data(), m.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->senderSlot, 2);
    EXPECT_EQ(f->sessionId, 77u);
    EXPECT_EQ(f->counts, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(f->words[4], 5);

    StreamFrames(m, 8, {{3, {7, 8, 9}}});
    auto r = ReadStreamFrames(m.data(), m.size());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->runs.size(), 1u);
    EXPECT_EQ(r->runs[0].first, 3u);
    EXPECT_EQ(r->runs[0].words, (std::vector<std::uint16_t>{7, 8, 9}));

    StreamFrameRequest(m, 4, {9});
    auto q = ReadStreamRequest(m.data(), m.size());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->framesHeld, std::vector<std::uint32_t>{9});
}

// Messages whose length is right but whose fields contradict themselves or name kinds that are
// never sent.
TEST(EngineMessageTest, ReadersRefuseInconsistentFields) {
    struct Case {
        std::string name;
        Bytes message;
    };
    // Byte 0 is set to a kind that does exist, so the message is not refused merely as an unknown
    // kind.
    Bytes tooLong(EngineMessage::kMaxSize + 1, 0);
    tooLong[0] = 14;
    Bytes deltaNoRaw{1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    // Announces 13 raw bytes where the stream inflates to 12; the blob case below errs the other
    // way, 12 announced for 13.
    Bytes deltaWrongRaw =
        Join({1, 0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(kRawDelta.size() + 1), 0},
             StoredZlib(kRawDelta));
    Bytes deltaGarbage{1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    Bytes blobWrongRaw =
        Join({14, 0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(kStream.size() - 1), 0, 0, 0},
             StoredZlib(kStream));
    // Lengths are kept consistent where a field is the point of the case: "part end past total"
    // carries two bytes for offset 0 to end 2, and only the total of 1 contradicts it.
    const std::vector<Case> cases = {
        {"kind 2", {2, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 3", {3, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 5", {5, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 6", {6, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 8", {8, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 16", {16, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 255", {255, 0, 0, 0, 0, 0, 0, 0}},
        {"empty", {}},
        {"longer than a datagram", tooLong},
        {"delta without data", deltaNoRaw},
        {"delta announcing another raw length", deltaWrongRaw},
        {"delta that does not inflate", deltaGarbage},
        {"blob announcing another stream length", blobWrongRaw},
        {"input frames sender beyond the counts",
         {7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"input frames without counts", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"header request with frame counts", {10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"part index not below count", {11, 1, 0, 0, 1, 0, 0, 0, 3, 3, 0, 0, 1, 0, 1, 0, 'x'}},
        {"part end before offset", {11, 1, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 1, 0, 4, 0}},
        {"part end past total", {11, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 'x', 'y'}},
        {"frames end before first", {12, 1, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0}},
        {"frames run above 24 words",
         [] {
             // Frames 0 to 25 need 25 words, and exactly 50 bytes are added for them, so the run
             // limit is the one thing broken.
             Bytes m{12, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 25, 0, 0, 0};
             m.resize(m.size() + 50, 0);
             return m;
         }()},
        {"frames missing a player entry", {12, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(EngineMessage::IsWellFormed(c.message.data(), c.message.size())) << c.name;
}

// A blob that claims a stream above the cap is refused from its header, before any memory is
// set aside for it.
TEST(EngineMessageTest, OversizedBlobIsRefusedBeforeAllocating) {
    const std::uint32_t claimed = EngineMessage::kMaxScriptStream + 1;
    // The stream is valid but inflates to just 1100 bytes, so a reader that unpacked first would
    // refuse it too, for the mismatch. The allocation check below is what tells an early refusal
    // from a late one.
    Bytes zeros(1100, 0);
    Bytes packed(compressBound(static_cast<uLong>(zeros.size())));
    // Goes in as the capacity of `packed` and comes back as the compressed size, to which the
    // buffer is then cut.
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedSize, zeros.data(), zeros.size()), Z_OK);
    packed.resize(packedSize);
    Bytes m{14, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        m.push_back(static_cast<std::uint8_t>(claimed >> (8 * i)));
    m.insert(m.end(), packed.begin(), packed.end());
    // Created after the message is complete, so the buffers built above are not measured.
    TestSupport::AllocationWatch watch;
    EXPECT_FALSE(EngineMessage::ReadScriptData(m.data(), m.size()));
    // Where allocations cannot be watched, the refusal itself is still tested.
    if (TestSupport::AllocationWatch::Supported()) {
        EXPECT_LT(watch.Largest(), 64u * 1024);
    }
}

} // namespace
