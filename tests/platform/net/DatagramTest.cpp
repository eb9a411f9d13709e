/*
 * Checks the byte layout of the datagrams and of the endpoint record inside them, and the length
 * test applied to each type. Goldens pairs every builder's output with bytes spelled out by hand,
 * which Hex turns into a vector; two tests walk that table, one for exact bytes and one for a byte
 * too many or too few. The remaining tests cover unused types, fragments whose length depends on
 * their own header, and reading a record back. Integers are little endian, except for port and
 * address.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/files/ByteOrder.h"
#include "platform/net/Datagram.h"
#include "platform/net/Endpoint.h"

using VL4::ApplicationId;
using VL4::Datagram;
using VL4::Endpoint;
using VL4::FragmentHeader;

namespace {

// "02 00 | 1f 40" -> bytes; '|' and spaces only separate fields for the reader; "z20" is
// twenty zero bytes.
std::vector<uint8_t> Hex(const std::string& text) {
    // Bytes are read as pairs of digits, so each needs both of them: "1f40" gives 1f and 40, while
    // a lone digit would pair up with whatever follows it.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '|') {
            ++i;
        } else if (c == 'z') {
            // The count is decimal and takes every digit that follows, so a separator has to stand
            // between it and the next byte. The cast is needed because isdigit is undefined for
            // negative char values.
            size_t end = i + 1;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            out.insert(out.end(), std::stoul(text.substr(i + 1, end - i - 1)), 0);
            i = end;
        } else {
            out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

const Endpoint kA = Endpoint::Loopback(0x1F40); // 127.0.0.1:8000
const Endpoint kB = Endpoint::Loopback(0x2A30); // 127.0.0.1:10800
// Two bytes of family, two of port, four of address and 20 zeros make the 28 bytes of a record.
const std::string kRecA = "0200 1f40 7f000001 z20";
const std::string kRecB = "0200 2a30 7f000001 z20";

const ApplicationId kId = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                           0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
const std::string kIdHex = "10111213 14151617 18191a1b 1c1d1e1f";

const uint8_t kPayload[] = {'a', 'b', 'c', 'd'};

struct Golden {
    const char* name;
    std::vector<uint8_t> built;
    std::string expected;
    bool variable; // types 18 and 19 accept any longer length
};

std::vector<Golden> Goldens() {
    // Redirect has room for four endpoints after the first one. With two given, the other two
    // slots are filled with records of port 0 and address 0, so the datagram is 8 + 5 * 28 = 148
    // bytes long.
    const Endpoint two[] = {kA, kB};
    // The first two numbers are offset and end, and their difference is how much payload is sent:
    // f3 sends "abc" and leaves out the "d", f1 sends only "a".
    FragmentHeader f3{0, 3, 3, 0, 1};
    FragmentHeader f2{0, 2, 2, 0, 1};
    FragmentHeader f1{0, 1, 1, 0, 1};
    return {
        {"echo from parent", Datagram::EchoFromParent(0x12345678, 0xA1B2C3D4),
         "00 000000 78563412 d4c3b2a1", false},
        {"echo from child", Datagram::EchoFromChild(3, 0x12345678, 0x01020304),
         "01 03 0000 78563412 04030201", false},
        {"relay request", Datagram::RelayRequest(kA), "02 000000 " + kRecA, false},
        {"relay introduce", Datagram::RelayIntroduce(kB), "03 000000 " + kRecB, false},
        {"go ahead", Datagram::GoAhead(), "04", false},
        {"ping child", Datagram::PingChild(0xCAFEBABE, 0x00001000), "05 000000 bebafeca 00100000",
         false},
        {"ping parent", Datagram::PingParent(2, 0xCAFEBABE, 5, 9, 0x00020001),
         "06 02 0000 bebafeca 05000000 09000000 01000200", false},
        {"probe", Datagram::Probe(1, kA), "07 01 0000 " + kRecA, false},
        {"hello", Datagram::Hello(kId, 0x0A0B0C0D), "08 " + kIdHex + " 000000 0d0c0b0a", false},
        {"request fragment", Datagram::RequestFragment(kId, 0x0A0B0C0D, 7, f3, kPayload),
         "09 " + kIdHex + " 000000 0d0c0b0a 07000000 0000 0300 0300 00 01 616263", false},
        {"accept fragment", Datagram::AcceptFragment(1, 0x0A0B0C0D, kB, 0x42, f2, kPayload),
         "0b 01 0000 0d0c0b0a " + kRecB + " 42000000 0000 0200 0200 00 01 6162", false},
        {"reject fragment", Datagram::RejectFragment(0x99, f1, kPayload),
         "0c 000000 99000000 0000 0100 0100 00 01 61", false},
        {"redirect", Datagram::Redirect(kB, two, 2),
         "0d 000000 02000000 " + kRecB + " " + kRecA + " " + kRecB +
             " 0200 0000 00000000 z20 0200 0000 00000000 z20",
         false},
        {"disconnect", Datagram::Disconnect(0x0A0B0C0D, true), "0f 000000 0d0c0b0a 01 000000",
         false},
        {"leaving", Datagram::Leaving(0x0A0B0C0D, 4), "10 000000 0d0c0b0a 04 000000", false},
        {"data to child", Datagram::DataToChild(kPayload, 2), "12 6162", true},
        {"data to parent", Datagram::DataToParent(1, kPayload, 3), "13 01 616263", true},
    };
}

} // namespace

TEST(Datagram, EveryTypeHasItsGoldenBytes) {
    for (const Golden& g : Goldens()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.built, Hex(g.expected));
        EXPECT_TRUE(Datagram::HasValidLength(g.built.data(), g.built.size()));
    }
}

TEST(Datagram, EveryTypeOneByteLongerOrShorterIsRefused) {
    for (const Golden& g : Goldens()) {
        SCOPED_TRACE(g.name);
        std::vector<uint8_t> longer = g.built;
        longer.push_back(0);
        EXPECT_EQ(Datagram::HasValidLength(longer.data(), longer.size()), g.variable);
        std::vector<uint8_t> shorter = g.built;
        // The one-byte "go ahead" becomes empty here, and data() of an empty vector may be null,
        // so a size of 0 has to be refused without reading the type.
        shorter.pop_back();
        // Data types refuse only below their header; the shortest data datagrams are tested
        // below.
        if (!g.variable || shorter.size() < (g.built[0] == 18 ? 1u : 2u)) {
            EXPECT_FALSE(Datagram::HasValidLength(shorter.data(), shorter.size()));
        }
    }
    // Data without payload is valid, so the minimum is the header alone: one byte for type 18, two
    // for type 19. The size is passed separately, which lets the same vectors claim one byte less.
    const std::vector<uint8_t> emptyToChild = {18};
    const std::vector<uint8_t> emptyToParent = {19, 0};
    EXPECT_TRUE(Datagram::HasValidLength(emptyToChild.data(), 1));
    EXPECT_FALSE(Datagram::HasValidLength(emptyToChild.data(), 0));
    EXPECT_TRUE(Datagram::HasValidLength(emptyToParent.data(), 2));
    EXPECT_FALSE(Datagram::HasValidLength(emptyToParent.data(), 1));
}

TEST(Datagram, TypesNeverSentAndUnknownTypesAreRefusedAtAnyLength) {
    // 10, 14 and 17 are the gaps between the types in Goldens; the others lie above 19.
    for (uint8_t type : {10, 14, 17, 20, 99, 255}) {
        // Several of these sizes are right for another type: 1 for "go ahead", 12 for an echo, 24
        // for "hello", 32 for a relay request and 148 for a redirect. The refusal must therefore
        // come from the type.
        for (size_t size : {1, 12, 24, 32, 148, 1000}) {
            std::vector<uint8_t> d(size, 0);
            d[0] = type;
            EXPECT_FALSE(Datagram::HasValidLength(d.data(), d.size())) << int(type) << " " << size;
        }
    }
}

TEST(Datagram, FragmentLengthFollowsItsOwnOffsetAndEnd) {
    // A fragment that claims more data than it carries, or an end before its offset, is
    // refused however the bytes are padded.
    FragmentHeader f{512, 1024, 2000, 1, 4};
    std::vector<uint8_t> payload(2000, 7);
    auto d = Datagram::RejectFragment(1, f, payload.data());
    ASSERT_EQ(d.size(), 16u + 512u);
    EXPECT_TRUE(Datagram::HasValidLength(d.data(), d.size()));
    // The end is stored at byte 10 and the offset at byte 8. The header now asks for 16 + 513 =
    // 529 bytes, but there are 528.
    VL4::StoreU16LE(&d[10], 1025); // claims one byte more than it carries
    EXPECT_FALSE(Datagram::HasValidLength(d.data(), d.size()));
    // The end is still 1025 from the step above, so the difference is -5; taken as unsigned it
    // would become a huge length.
    VL4::StoreU16LE(&d[8], 1030); // offset after end
    EXPECT_FALSE(Datagram::HasValidLength(d.data(), d.size()));
    EXPECT_FALSE(Datagram::HasValidLength(d.data(), 16));
    // The header alone is too short for any fragment type.
    for (uint8_t type : {9, 11, 12}) {
        // One byte short of the header, which is 36, 48 and 16 bytes long for types 9, 11 and 12.
        // Offset and end can't be relied on before the whole header is there.
        std::vector<uint8_t> header(Datagram::FragmentDataOffset(type) - 1, 0);
        header[0] = type;
        EXPECT_FALSE(Datagram::HasValidLength(header.data(), header.size()));
    }
}

TEST(Endpoint, RecordIsFamilyLittleEndianThenPortAndAddressInNetworkOrder) {
    uint8_t record[Endpoint::kRecordSize];
    // Filled with a value the record doesn't contain, so that any byte WriteRecord leaves
    // untouched shows up, including the 20 zeros at the end.
    std::fill(std::begin(record), std::end(record), 0xEE);
    Endpoint::Loopback(10800).WriteRecord(record);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 28), Hex("0200 2a30 7f000001 z20"));
    Endpoint back;
    ASSERT_TRUE(Endpoint::ReadRecord(record, back));
    EXPECT_EQ(back, Endpoint::Loopback(10800));

    // Byte 0 is the low half of the little-endian family, so this changes the family from 2 to 23
    // and nothing else.
    record[0] = 23; // not IPv4: nothing this transport can send to
    EXPECT_FALSE(Endpoint::ReadRecord(record, back));
    EXPECT_LT(Endpoint::Loopback(1), Endpoint::Loopback(2));
}
