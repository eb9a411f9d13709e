/*
 * Pins down the byte stream that script tables are written to and read from. A Squirrel VM builds
 * values from source text, StreamOf turns a stack slot into bytes, and ReadInto reads bytes back
 * into a fresh container that script checks then inspect as the global `got`. Put and PutText
 * build streams by hand, so the layout and damaged input are tested without relying on the writer.
 * Further cases cover userdata lengths, dropped entries, the nesting limit of 64 levels and
 * streams that are cut or corrupted.
 */
#include "engine/script/TableSerializer.h"

#include "platform/files/CompressBuffer.h"
#include "platform/files/PackageSet.h"
#include "tests/engine/script/SerializerVm.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using ByteList = std::vector<std::uint8_t>;
using SerializerTest::StreamOf;
using SerializerTest::Vm;
using namespace Tarn;

namespace {

// Low byte first, whatever the byte order of the host: 0x08000010 is appended as 10 00 00 08.
void Put(ByteList& b, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The length counts bytes and no closing zero follows, so "hi" becomes 02 00 00 00 68 69.
void PutText(ByteList& b, const std::string& text) {
    Put(b, static_cast<std::uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
}

// Reads bytes into a new table, leaves it at the top of the stack and names it `got`.
bool ReadInto(Vm& vm, const ByteList& bytes, const char* kind = "table") {
    if (std::string(kind) == "table")
        sq_newtable(vm.v);
    else
        sq_newarray(vm.v, 0);
    TableStreamReader reader(bytes.data(), bytes.size());
    // Taken after the container was pushed, so the check below holds the reader to a balanced
    // stack on failure as well as on success.
    const SQInteger top = sq_gettop(vm.v);
    const bool ok = DeserializeTable(reader, vm.v, -1);
    EXPECT_EQ(sq_gettop(vm.v), top) << "the reader leaves the stack as it was";
    // Bound even when reading failed, because callers look at what was stored before the damage.
    // The value stays on the stack, hence the pop that follows.
    vm.SetGlobal("got", -1);
    sq_poptop(vm.v);
    return ok;
}

// Covers the edges of each kind: the lowest 32-bit integer, empty strings and containers, bytes
// above 0x7F, and positive, negative and zero integer keys. The lowest integer is spelled as a
// subtraction because 2147483648 does not fit a signed 32-bit integer.
const char* const AllTypes =
    "{ i = 1, low = -2147483647 - 1, f = 2.5, tiny = -0.0001, s = \"text\", empty = \"\","
    "  sj = \"\\x83\\x65\\x83\\x58\\x83\\x67\", yes = true, no = false,"
    "  nested = { deep = { x = [1, [2, [3, []]], {}] } },"
    "  arr = [ { a = 1 }, [], \"z\", null, 0.25, false ],"
    "  [10] = \"ten\", [-5] = -5, [0] = 0 }";

} // namespace

TEST(TableStream, SmallTableIsLaidOutExactly) {
    Vm vm;
    // An entry is key tag, key, value tag, value. An array adds its element count after the tag
    // and then lists its elements as entries too, with the index as an integer key.
    ByteList expected;
    Put(expected, 0x08000010);
    PutText(expected, "b");
    Put(expected, 0x08000040);
    Put(expected, 5);
    // A bool takes a single payload byte, while integers and floats take four.
    Put(expected, 0x05000002), Put(expected, 0), Put(expected, 0x01000008), expected.push_back(1);
    // 0x40200000 is 2.5 as a single-precision float: exponent 1 and mantissa 1.25, and 1.25 * 2 =
    // 2.5.
    Put(expected, 0x05000002), Put(expected, 1), Put(expected, 0x05000004),
        Put(expected, 0x40200000);
    Put(expected, 0x05000002), Put(expected, 2), Put(expected, 0x08000010), PutText(expected, "hi");
    Put(expected, 0x05000002), Put(expected, 3), Put(expected, 0x05000002), Put(expected, 7);
    // The null element has a tag and no payload. That tag is the same number as the terminator, so
    // position decides: where a value is due it means null, where a key is due it ends the
    // container.
    Put(expected, 0x05000002), Put(expected, 4), Put(expected, 0x01000001);
    // The first terminator closes the array, the second the table around it.
    Put(expected, 0x01000001);
    Put(expected, 0x01000001);
    EXPECT_EQ(StreamOf(vm, vm.Push("{ b = [true, 2.5, \"hi\", 7, null] }")), expected);

    // An empty array is its tag and a zero count, without a terminator; a function is its tag.
    ByteList emptyArray;
    Put(emptyArray, 0x08000010), PutText(emptyArray, "e"), Put(emptyArray, 0x08000040),
        Put(emptyArray, 0), Put(emptyArray, 0x01000001);
    EXPECT_EQ(StreamOf(vm, vm.Push("{ e = [] }")), emptyArray);
    ByteList function;
    Put(function, 0x05000002), Put(function, 3), Put(function, OT_CLOSURE),
        Put(function, 0x01000001);
    EXPECT_EQ(StreamOf(vm, vm.Push("{ [3] = function() {} }")), function);

    // An empty table, and anything that is not a table or array, is the terminator alone.
    const ByteList terminator = {0x01, 0x00, 0x00, 0x01};
    EXPECT_EQ(StreamOf(vm, vm.Push("{}")), terminator);
    EXPECT_EQ(StreamOf(vm, vm.Push("42")), terminator);
    EXPECT_EQ(StreamOf(vm, vm.Push("\"s\"")), terminator);
}

TEST(TableStream, EveryValueTypeRoundTrips) {
    Vm vm;
    const SQInteger source = vm.Push(AllTypes);
    vm.SetGlobal("source", source);
    ASSERT_TRUE(ReadInto(vm, StreamOf(vm, source)));
    EXPECT_TRUE(vm.Check("DeepEqual(source, got)"));
    EXPECT_TRUE(vm.Check("typeof got.f == \"float\" && got.low == -2147483647 - 1"));

    // An array at the top reads back into an array of the same length.
    const SQInteger array = vm.Push("[1, \"two\", [3], { four = 4 }, null]");
    vm.SetGlobal("sourceArray", array);
    // Sized before reading, because elements beyond an array's length are ignored and a shorter
    // array would lose them.
    sq_newarray(vm.v, 5);
    const ByteList bytes = StreamOf(vm, array);
    TableStreamReader arrayReader(bytes.data(), bytes.size());
    EXPECT_TRUE(DeserializeTable(arrayReader, vm.v, -1));
    vm.SetGlobal("gotArray", -1);
    EXPECT_TRUE(vm.Check("DeepEqual(sourceArray, gotArray)"));
}

// The type tag pointer is used as a plain number, the payload length. "u" has tag 6 and size 6, so
// six bytes are kept; "big" has tag 1000 but holds six bytes, so it is cut to 6; "none" has no tag
// and comes back with length 0. After reading, tag and size agree.
TEST(TableStream, UserdataCarriesItsTypeTagAsItsLength) {
    Vm vm;
    sq_newtable(vm.v);
    const SQInteger table = sq_gettop(vm.v);
    // The zero in the middle shows that the payload is copied by length and not as a string.
    const char payload[6] = {'a', 'b', 0, 'c', 'd', 'e'};
    sq_pushstring(vm.v, "u", -1);
    std::memcpy(sq_newuserdata(vm.v, 6), payload, 6);
    sq_settypetag(vm.v, -1, reinterpret_cast<SQUserPointer>(std::uintptr_t(6)));
    sq_newslot(vm.v, table, SQFalse);
    // A type tag larger than the userdata never makes the writer read past it.
    sq_pushstring(vm.v, "big", -1);
    std::memcpy(sq_newuserdata(vm.v, 6), payload, 6);
    sq_settypetag(vm.v, -1, reinterpret_cast<SQUserPointer>(std::uintptr_t(1000)));
    sq_newslot(vm.v, table, SQFalse);
    sq_pushstring(vm.v, "none", -1);
    sq_newuserdata(vm.v, 0);
    sq_newslot(vm.v, table, SQFalse);

    const ByteList bytes = StreamOf(vm, table);
    ASSERT_TRUE(ReadInto(vm, bytes));
    for (const char* key : {"u", "big", "none"}) {
        sq_pushroottable(vm.v);
        sq_pushstring(vm.v, "got", -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
        sq_pushstring(vm.v, key, -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(vm.v, -2))) << key;
        SQUserPointer data = nullptr, tag = nullptr;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_getuserdata(vm.v, -1, &data, &tag))) << key;
        const std::uintptr_t expected = std::string(key) == "none" ? 0 : 6;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tag), expected) << key;
        EXPECT_EQ(std::uintptr_t(sq_getsize(vm.v, -1)), expected) << key;
        if (expected) {
            EXPECT_EQ(std::memcmp(data, payload, 6), 0) << key;
        }
        // Three slots are in use here: the root table, `got` and the userdata, since a successful
        // get replaces the key with its value.
        sq_pop(vm.v, 3);
    }
}

// Keys that are neither integers nor strings, and values without a payload (functions, classes)
// are left out; a null value has its tag, and comes back as a null slot.
TEST(TableStream, EntriesWithoutAStreamFormAreDropped) {
    Vm vm;
    sq_newtable(vm.v);
    sq_pushstring(vm.v, "cut", -1);
    // The explicit length keeps the embedded zero in the script string; -1 would measure up to
    // that zero. The stream form ends there, so the value returns as "ab" and the key below as
    // "ke".
    sq_pushstring(vm.v, "ab\0cd", 5);
    sq_newslot(vm.v, -3, SQFalse);
    sq_pushstring(vm.v, "ke\0y", 4);
    sq_pushinteger(vm.v, 9);
    sq_newslot(vm.v, -3, SQFalse);
    vm.SetGlobal("src", -1);
    vm.Run("src[1.5] <- 1; src[true] <- 2; src.fn <- function() {}; src.nothing <- null;"
           "src.keep <- [function() {}, 3]; src.cls <- class {};");
    ASSERT_TRUE(ReadInto(vm, StreamOf(vm, -1)));
    // The four are cut, ke, nothing and keep.
    EXPECT_TRUE(vm.Check("got.len() == 4"));
    EXPECT_TRUE(vm.Check("got.cut == \"ab\" && got.ke == 9"));
    EXPECT_TRUE(vm.Check("!(\"fn\" in got) && !(\"cls\" in got)"));
    EXPECT_TRUE(vm.Check("\"nothing\" in got && got.nothing == null"));
    // The array's count is stored apart from its elements, so a dropped function leaves a null at
    // its index and 3 stays at index 1.
    EXPECT_TRUE(vm.Check("got.keep.len() == 2 && got.keep[0] == null && got.keep[1] == 3"));
}

TEST(TableStream, NestingIsLimitedBothWays) {
    Vm vm;
    // The innermost table is level 1 and each loop step wraps one more around it, so Nest(64) is
    // 64 tables deep. Depth counts the same way.
    vm.Run("::Nest <- function(n) { local t = { leaf = n }; for (local i = 1; i < n; ++i)"
           "  t = { inner = t }; return t; }"
           "::Depth <- function(t) { local d = 1; while (\"inner\" in t) { t = t.inner; ++d; }"
           "  return d; }");
    // 64 levels are written and read whole.
    bool complete = false;
    const ByteList deep = StreamOf(vm, vm.Push("Nest(64)"), &complete);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(ReadInto(vm, deep));
    EXPECT_TRUE(vm.Check("Depth(got) == 64 && got.len() == 1"));

    // The 65th level is left out by the writer and refused by the reader.
    StreamOf(vm, vm.Push("Nest(65)"), &complete);
    EXPECT_FALSE(complete);
    // Built by hand because the writer stops at the limit. With the outer table, the 65 nested
    // ones make 66 levels, which is why 66 terminators follow.
    ByteList tooDeep;
    for (int i = 0; i < 65; ++i)
        Put(tooDeep, 0x08000010), PutText(tooDeep, "inner"), Put(tooDeep, 0x0A000020);
    for (int i = 0; i < 66; ++i)
        Put(tooDeep, 0x01000001);
    EXPECT_FALSE(ReadInto(vm, tooDeep));
    EXPECT_TRUE(vm.Check("Depth(got) == 64"));

    // A table that holds itself ends at the limit instead of overflowing the native stack.
    vm.Run("::loop <- { name = \"loop\" }; loop.self <- loop;");
    const SQInteger top = sq_gettop(vm.v);
    StreamOf(vm, vm.Push("loop"), &complete);
    EXPECT_FALSE(complete);
    sq_settop(vm.v, top);
    // Breaks the cycle, since reference counting alone would not free a table that holds itself.
    vm.Run("loop.self <- null;");
}

TEST(TableStream, HostileStreamsFailCleanly) {
    struct Case {
        const char* name;
        ByteList bytes;
        const char* stored; // what must hold afterwards
    };
    auto key = [](const char* k) {
        ByteList b;
        Put(b, 0x08000010);
        PutText(b, k);
        return b;
    };
    auto join = [](std::initializer_list<ByteList> parts) {
        ByteList out;
        for (const ByteList& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto u32 = [](std::uint32_t x) {
        ByteList b;
        Put(b, x);
        return b;
    };
    // A good entry without a terminator, put before the damage to show that entries already read
    // are kept.
    const ByteList keep = join({key("ok"), u32(0x05000002), u32(1)});
    // A length or count is held against the bytes that remain before its entry is stored. The
    // array that claims three elements but brings one is therefore missing from `got` altogether,
    // not stored half filled.
    const std::vector<Case> cases = {
        {"huge key length", join({keep, u32(0x08000010), u32(0xFFFFFFF0)}), "got.ok == 1"},
        {"huge string value", join({keep, key("s"), u32(0x08000010), u32(0x7FFFFFFF)}),
         "got.len() == 1"},
        {"huge array count", join({keep, key("a"), u32(0x08000040), u32(0x7FFFFFFF), u32(1)}),
         "!(\"a\" in got)"},
        {"array count beyond its entries",
         join({key("a"), u32(0x08000040), u32(3), u32(0x05000002), u32(0), u32(0x05000002), u32(1),
               u32(0x01000001)}),
         "got.len() == 0"},
        {"huge userdata", join({keep, key("u"), u32(0x0A000080), u32(0xFFFFFFFF)}),
         "got.len() == 1"},
        {"key tag that is no key", join({keep, u32(0x05000004), u32(0)}), "got.len() == 1"},
        {"nothing at all", {}, "got.len() == 0"},
        {"missing value tag", join({keep, key("x")}), "got.len() == 1"},
        {"missing terminator", keep, "got.ok == 1"},
    };
    Vm vm;
    for (const Case& c : cases) {
        EXPECT_FALSE(ReadInto(vm, c.bytes)) << c.name;
        EXPECT_TRUE(vm.Check(c.stored)) << c.name;
    }

    // Elements beyond an array's length and string keys in arrays are ignored, not damage.
    const ByteList strayIndex = join({key("a"), u32(0x08000040), u32(1), u32(0x05000002), u32(5),
                                   u32(0x05000002), u32(9), u32(0x01000001), u32(0x01000001)});
    EXPECT_TRUE(ReadInto(vm, strayIndex));
    EXPECT_TRUE(vm.Check("got.a.len() == 1 && got.a[0] == null"));

    // Every cut of a good stream fails without a crash and keeps what came before the cut.
    const ByteList good = StreamOf(vm, vm.Push(AllTypes));
    // Starts at the empty stream and stops one byte short of the full one, so even the last cut
    // lacks part of the final terminator.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(ReadInto(vm, ByteList(good.begin(), good.begin() + n))) << "cut at " << n;
    EXPECT_TRUE(ReadInto(vm, good));

    // Damaged bytes anywhere never crash the reader (the sanitizers watch this).
    std::mt19937 random(12);
    // The fixed seed damages the same bytes on each run, so a crash can be repeated.
    for (int round = 0; round < 1500; ++round) {
        ByteList bad = good;
        for (int k = 0; k < 3; ++k)
            bad[random() % bad.size()] = static_cast<std::uint8_t>(random());
        // The result is not checked, because a changed byte inside a string, for instance, still
        // leaves a readable stream.
        ReadInto(vm, bad, round % 2 ? "table" : "array");
    }

    // Only tables and arrays can be filled.
    vm.Push("5");
    // The bytes are good, so the refusal can only come from the integer on top of the stack.
    TableStreamReader reader(good.data(), good.size());
    EXPECT_FALSE(DeserializeTable(reader, vm.v, -1));
}
