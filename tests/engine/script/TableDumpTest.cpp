/*
 * Checks the two compressed forms of a script table: the dump, a file, and the blob, a block of
 * memory. Both are a four-byte little-endian length and a zlib stream, but the dump's length
 * counts the compressed bytes and the blob's the bytes after expansion. Round trips build a value
 * in a script VM, save it, load it into a fresh table and compare the two in script or through
 * their streams. The other tests feed in damaged data, cycles, deep nests and inflated claims, and
 * check the result, what is left behind and, for the largest claims, the memory used.
 */
#include "engine/script/TableSerializer.h"

#include "platform/files/CompressBuffer.h"
#include "platform/files/PackageSet.h"
#include "tests/engine/script/SerializerVm.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ZlibNoise.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using ByteList = std::vector<std::uint8_t>;
using SerializerTest::StreamOf;
using SerializerTest::Vm;
using TestSupport::ReadBytes;
using namespace Tarn;

namespace {

// Reads the lowest byte first. There is no bounds check: the caller makes sure that four bytes
// exist from `at` on.
std::uint32_t U32(const ByteList& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Loads a dump into a new table named `got`.
bool LoadInto(Vm& vm, const std::string& path, const VL4::PackageSet* set = nullptr) {
    // Each call starts from a new table, so after a failed load `got` shows what that load entered
    // and nothing from an earlier one.
    sq_newtable(vm.v);
    const SQInteger top = sq_gettop(vm.v);
    const bool ok = LoadTableFromFile(vm.v, path.c_str(), -1, set);
    // The loader must leave the stack as it found it, whether it succeeds or fails; the -1 below
    // relies on the table still being on top.
    EXPECT_EQ(sq_gettop(vm.v), top);
    vm.SetGlobal("got", -1);
    sq_poptop(vm.v);
    return ok;
}

// A table whose stream is far beyond the dump's usual 1,024,000 bytes and does not compress
// (its zlib stream is larger than the stream itself): { data = [userdata of random bytes...] }.
SQInteger PushLargeTable(Vm& vm) {
    // Three blocks of 500,000 bytes make 1,500,000, well past 1,024,000. The fixed seed gives the
    // same bytes on each run.
    sq_newtable(vm.v);
    sq_pushstring(vm.v, "data", -1);
    sq_newarray(vm.v, 0);
    std::mt19937 random(7);
    for (int i = 0; i < 3; ++i) {
        auto* bytes = static_cast<std::uint8_t*>(sq_newuserdata(vm.v, 500000));
        // The tag is the size of the block written as a pointer value; it is not an address.
        sq_settypetag(vm.v, -1, reinterpret_cast<SQUserPointer>(std::uintptr_t(500000)));
        for (int k = 0; k < 500000; ++k)
            bytes[k] = static_cast<std::uint8_t>(random());
        // Pops the userdata, so the array is back on top for the next round.
        sq_arrayappend(vm.v, -2);
    }
    // Pops the key and the array, which leaves the table on top; its index is what the caller
    // gets.
    sq_newslot(vm.v, -3, SQFalse);
    return sq_gettop(vm.v);
}

std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order is whatever the file system gives, so callers sort before they compare.
    return names;
}

} // namespace

// An empty table is the smallest case: its stream is a single four-byte word. The buffer has 16
// bytes, so the result of 4 is the true length and not a limit.
TEST(TableDump, LayoutIsLengthThenZlibStream) {
    Vm vm;
    TestSupport::GameFolder dir;
    ASSERT_TRUE(SaveTable(vm.v, dir.File("empty.dat").c_str(), vm.Push("{}")));
    const ByteList file = ReadBytes(dir.File("empty.dat"));
    ASSERT_GE(file.size(), 6u);
    // The length does not count its own four bytes.
    EXPECT_EQ(U32(file, 0), file.size() - 4);
    EXPECT_EQ(file[4], 0x78) << "a zlib header";
    std::uint8_t stream[16] = {};
    ASSERT_EQ(VL4::UncompressBuffer(file.data() + 4, std::uint32_t(file.size() - 4), stream, 16),
              4u);
    EXPECT_EQ(ByteList(stream, stream + 4), (ByteList{0x01, 0x00, 0x00, 0x01}));
}

TEST(TableDump, SavedTablesLoadBack) {
    Vm vm;
    TestSupport::GameFolder dir;
    const std::string path = dir.File("save.dat");
    const SQInteger source =
        vm.Push("{ name = \"\\x83\\x65\", hp = 100, rate = 0.5, on = true, list = [1, [2], {}],"
                "  sub = { [7] = \"seven\" } }");
    // The stack index serves SaveTable and the global serves the script comparison. The index
    // stays valid because later pushes land above it.
    vm.SetGlobal("source", source);
    ASSERT_TRUE(SaveTable(vm.v, path.c_str(), source));
    ASSERT_TRUE(LoadInto(vm, path));
    EXPECT_TRUE(vm.Check("DeepEqual(source, got)"));

    // An array saves its entries under integer keys; loaded into a table they stay integers.
    ASSERT_TRUE(SaveTable(vm.v, path.c_str(), vm.Push("[\"a\", \"b\"]")));
    ASSERT_TRUE(LoadInto(vm, path));
    EXPECT_TRUE(vm.Check("got.len() == 2 && got[0] == \"a\" && got[1] == \"b\""));

    // Streams longer than 1,024,000 bytes save and load whole.
    const SQInteger large = PushLargeTable(vm);
    vm.SetGlobal("large", large);
    ASSERT_TRUE(SaveTable(vm.v, path.c_str(), large));
    // Random bytes do not shrink, so the file itself passes 1,024,000 bytes and not just the
    // stream inside it.
    EXPECT_GT(ReadBytes(path).size(), 1024000u);
    ASSERT_TRUE(LoadInto(vm, path));
    EXPECT_TRUE(vm.Check("got.data.len() == 3"));
    // The loaded userdata are new objects, which a script comparison would call different even
    // with equal bytes.
    EXPECT_EQ(StreamOf(vm, vm.Push("got")), StreamOf(vm, large));
}

// Five saves fail for different reasons: a cycle, a null path, an empty path, a missing folder and
// a target that is a folder. The file saved first must keep its bytes through all of them.
TEST(TableDump, FailedSavesLeaveTheOldFile) {
    Vm vm;
    TestSupport::GameFolder dir;
    const std::string path = dir.File("keep.dat");
    ASSERT_TRUE(SaveTable(vm.v, path.c_str(), vm.Push("{ v = 1 }")));
    const ByteList before = ReadBytes(path);

    vm.Run("::loop <- {}; loop.self <- loop;");
    EXPECT_FALSE(SaveTable(vm.v, path.c_str(), vm.Push("loop")));
    // Squirrel frees by reference count, and a table that holds itself never drops to zero.
    // Clearing the slot breaks the cycle.
    vm.Run("loop.self <- null;");
    EXPECT_FALSE(SaveTable(vm.v, nullptr, vm.Push("{}")));
    EXPECT_FALSE(SaveTable(vm.v, "", vm.Push("{}")));
    EXPECT_FALSE(SaveTable(vm.v, dir.File("missing/x.dat").c_str(), vm.Push("{}")));
    // A path that is a folder cannot be replaced by a file.
    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_FALSE(SaveTable(vm.v, dir.File("folder").c_str(), vm.Push("{}")));

    EXPECT_EQ(ReadBytes(path), before);
    auto names = Listing(dir.Path());
    std::sort(names.begin(), names.end());
    // An exact listing also shows that the missing folder was not created.
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "keep.dat"})) << "no temporary file left";
}

TEST(TableDump, DamagedDumpsFailWithoutCrashing) {
    Vm vm;
    TestSupport::GameFolder dir;
    const std::string path = dir.File("d.dat");
    ASSERT_TRUE(SaveTable(vm.v, path.c_str(), vm.Push("{ a = 1, b = \"two\", c = [3] }")));
    const ByteList good = ReadBytes(path);

    EXPECT_FALSE(LoadInto(vm, dir.File("none.dat")));
    // Each case but the last changes one valid dump. In the garbage case the length of 8 matches
    // the eight bytes after it, so the failure has to come from the zlib data.
    const std::vector<std::pair<const char*, ByteList>> cases = {
        {"empty file", {}},
        {"length only", ByteList(good.begin(), good.begin() + 4)},
        {"length beyond the file",
         [&] {
             ByteList b = good;
             // The highest byte of the length: the dump now claims at least 0x7F000000 bytes,
             // about 2.1 billion.
             b[3] = 0x7F;
             return b;
         }()},
        {"zero length",
         [&] {
             ByteList b = good;
             b[0] = b[1] = b[2] = b[3] = 0;
             return b;
         }()},
        {"cut stream", ByteList(good.begin(), good.end() - 3)},
        {"garbage", ByteList{8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& [name, bytes] : cases) {
        ASSERT_TRUE(TestSupport::WriteBytes(path, bytes));
        EXPECT_FALSE(LoadInto(vm, path)) << name;
        // None of these cases yields a stream to read entries from, so the table stays empty.
        EXPECT_TRUE(vm.Check("got.len() == 0")) << name;
    }
    // A dump whose stream itself is damaged keeps the entries read before the damage.
    ByteList stream;
    // A string key: the type word, the length 1, then the byte 'k'.
    for (std::uint32_t x : {0x08000010u, 1u})
        for (int i = 0; i < 4; ++i)
            stream.push_back(std::uint8_t(x >> (8 * i)));
    stream.push_back('k');
    // The integer 5 completes the first entry. Then comes a string that claims 16,777,215 bytes
    // with none behind it, so reading fails at the second key.
    for (std::uint32_t x : {0x05000002u, 5u, 0x08000010u, 0xFFFFFFu})
        for (int i = 0; i < 4; ++i)
            stream.push_back(std::uint8_t(x >> (8 * i)));
    ByteList dump(4 + 256);
    const std::uint32_t n =
        VL4::CompressBuffer(stream.data(), std::uint32_t(stream.size()), dump.data() + 4, 256);
    ASSERT_GT(n, 0u);
    dump.resize(4 + n);
    // The length is that of the compressed bytes and is correct, so the damage shows up after the
    // expansion and not before.
    for (int i = 0; i < 4; ++i)
        dump[i] = std::uint8_t(n >> (8 * i));
    ASSERT_TRUE(TestSupport::WriteBytes(path, dump));
    EXPECT_FALSE(LoadInto(vm, path));
    EXPECT_TRUE(vm.Check("got.len() == 1 && got.k == 5"));
}

// The entry is stored with forward slashes and asked for with backslashes; the set has to treat
// both as one path. Writing takes the whole key, mounting its public half.
TEST(TableDump, LoadsThroughAPackageSet) {
    Vm vm;
    TestSupport::GameFolder dir;
    const std::string plain = dir.File("plain.dat");
    ASSERT_TRUE(SaveTable(vm.v, plain.c_str(), vm.Push("{ from = \"package\" }")));
    Tools::PackageWriter writer;
    ASSERT_TRUE(writer.AddFile("data/table/save.dat", ReadBytes(plain)));
    std::string error;
    ASSERT_TRUE(writer.Write(dir.File("p.pak"), TestSupport::TestPackageKey(), &error)) << error;
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("p.pak"), TestSupport::TestPackageKey().GetPublicKey()));

    EXPECT_TRUE(LoadInto(vm, "data\\table\\save.dat", &set));
    EXPECT_TRUE(vm.Check("got.from == \"package\""));
    // The file exists on disk, yet a load through the set must not fall back to it.
    EXPECT_FALSE(LoadInto(vm, plain, &set)) << "a set reads its own entries only";
    EXPECT_FALSE(LoadInto(vm, "data/table/save.dat")) << "without a set, a plain file";
}

TEST(TableBlob, RoundTripsAndLayout) {
    Vm vm;
    const SQInteger source =
        vm.Push("{ id = 3, name = \"p1\", keys = [1, 2, 3], pos = { x = 1.5 } }");
    vm.SetGlobal("source", source);
    ByteList blob;
    const std::uint32_t size = SerializeTableToVector(vm.v, source, blob);
    ASSERT_GT(size, 4u);
    EXPECT_EQ(blob.size(), size);
    TableStreamWriter stream;
    SerializeTable(stream, vm.v, source);
    // Unlike the dump's length, this one is the size after expansion, which tells a reader how
    // much to expect.
    EXPECT_EQ(U32(blob, 0), stream.Size()) << "the blob starts with the stream's length";

    // The caller-buffer form gives the same bytes.
    ByteList buffer(1024, 0xEE);
    EXPECT_EQ(SerializeTableToBuffer(vm.v, source, buffer.data(), 1024), size);
    // The filler 0xEE would show up here if the function reported more bytes than it wrote.
    EXPECT_EQ(ByteList(buffer.begin(), buffer.begin() + size), blob);

    sq_newtable(vm.v);
    EXPECT_TRUE(DeserializeTableFromVector(vm.v, -1, blob));
    vm.SetGlobal("got", -1);
    sq_poptop(vm.v);
    EXPECT_TRUE(vm.Check("DeepEqual(source, got)"));

    // The held-object forms work on the same table.
    HSQOBJECT held;
    // sq_getstackobj adds no reference. The handle is good for as long as the stack or the root
    // table holds the object.
    sq_getstackobj(vm.v, source, &held);
    ByteList again;
    EXPECT_EQ(SerializeTableToVector(vm.v, held, again), size);
    EXPECT_EQ(again, blob);
    sq_newtable(vm.v);
    HSQOBJECT target;
    // The new table has no other owner yet, so it must stay on the stack while `target` is in use.
    sq_getstackobj(vm.v, -1, &target);
    const SQInteger top = sq_gettop(vm.v);
    EXPECT_TRUE(DeserializeTableFromBuffer(vm.v, target, blob.data(), size));
    EXPECT_EQ(sq_gettop(vm.v), top);
    // Replaces the `got` of the first round trip, so the next check looks at the table filled
    // through the handle.
    vm.SetGlobal("got", -1);
    EXPECT_TRUE(vm.Check("DeepEqual(source, got)"));
}

TEST(TableBlob, SmallBuffersAndWrongValues) {
    Vm vm;
    const SQInteger table = vm.Push("{ text = \"abcdefghijklmnopqrstuvwxyz\" }");
    ByteList buffer(16, 0xEE);
    // Twelve bytes leave eight after the length, too few for the compressed text. The result 4 is
    // not 0, so a caller must look for more than 4 to know that it has a whole blob.
    EXPECT_EQ(SerializeTableToBuffer(vm.v, table, buffer.data(), 12), 4u)
        << "4 when the compressed stream does not fit";
    // The function was told 12 of the 16 bytes; the last four are a guard that must stay
    // untouched.
    EXPECT_EQ(ByteList(buffer.begin() + 12, buffer.end()), ByteList(4, 0xEE)) << "nothing beyond";
    // Three bytes cannot take even the length, hence 0.
    EXPECT_EQ(SerializeTableToBuffer(vm.v, table, buffer.data(), 3), 0u);
    // Blobs are made from tables alone, while SaveTable also takes an array.
    EXPECT_EQ(SerializeTableToBuffer(vm.v, vm.Push("[1]"), buffer.data(), 12), 0u);
    // Starts filled, so that the check below proves the failed call emptied it.
    ByteList blob = {1, 2, 3};
    EXPECT_EQ(SerializeTableToVector(vm.v, vm.Push("[1]"), blob), 0u);
    EXPECT_TRUE(blob.empty());
}

TEST(TableBlob, HostileBlobsChangeNothing) {
    Vm vm;
    ByteList good;
    SerializeTableToVector(vm.v, vm.Push("{ a = 1 }"), good);
    // Changes the announced size and keeps the zlib data: 64u << 20 is 0x04000000 and is stored as
    // 00 00 00 04.
    auto withLength = [&](std::uint32_t r) {
        ByteList b = good;
        for (int i = 0; i < 4; ++i)
            b[i] = std::uint8_t(r >> (8 * i));
        return b;
    };
    const std::vector<std::pair<const char*, ByteList>> cases = {
        {"four bytes", ByteList(good.begin(), good.begin() + 4)},
        {"announced 4 GiB", withLength(0xFFFFFFFF)},
        {"announced more than the data can expand to", withLength(64u << 20)},
        {"announced too little", withLength(2)},
        {"announced nothing", withLength(0)},
        {"damaged zlib",
         [&] {
             ByteList b = good;
             // A zlib stream ends with a four-byte checksum, so this flips bits in the checksum
             // and not in the packed data.
             b[b.size() - 2] ^= 0x55;
             return b;
         }()},
    };
    for (const auto& [name, bytes] : cases) {
        sq_newtable(vm.v);
        EXPECT_FALSE(DeserializeTableFromVector(vm.v, -1, bytes)) << name;
        // A refused blob must not leave a part of its entries in the table.
        EXPECT_EQ(sq_getsize(vm.v, -1), 0) << name;
        sq_poptop(vm.v);
    }
    sq_newarray(vm.v, 0);
    EXPECT_FALSE(DeserializeTableFromVector(vm.v, -1, good)) << "blobs fill tables only";
}

TEST(TableBlob, LargeTablesThatCompressBadlyRoundTrip) {
    Vm vm;
    const SQInteger large = PushLargeTable(vm);
    vm.SetGlobal("large", large);
    ByteList blob;
    ASSERT_GT(SerializeTableToVector(vm.v, large, blob), 1000000u);
    // Stored noise costs extra bytes for each block, so an output buffer with the stream's size
    // and a small fixed margin would be too short.
    EXPECT_GT(blob.size(), U32(blob, 0) + 128u) << "larger than its stream: it does not compress";
    sq_newtable(vm.v);
    EXPECT_TRUE(DeserializeTableFromVector(vm.v, -1, blob));
    EXPECT_EQ(StreamOf(vm, -1), StreamOf(vm, large));
}

TEST(TableDump, NoiseNeverAllocatesWhatItClaims) {
    // A megabyte of noise behind a valid zlib header, as a dump (whose stream may grow to
    // 64 MiB) and as a blob announcing 64 MiB: both fail, allocating little beyond the file.
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    const ByteList noise = TestSupport::ZlibNoise(1 << 20, 9);
    // The same noise serves both readers, but the word in front differs in meaning: the dump gets
    // its true compressed length, the blob a claim of 64 MiB after expansion.
    auto prefixed = [&](std::uint32_t word) {
        ByteList b(4);
        for (int i = 0; i < 4; ++i)
            b[i] = std::uint8_t(word >> (8 * i));
        b.insert(b.end(), noise.begin(), noise.end());
        return b;
    };
    Vm vm;
    TestSupport::GameFolder dir;
    const std::string path = dir.File("noise.dat");
    ASSERT_TRUE(TestSupport::WriteBytes(path, prefixed(std::uint32_t(noise.size()))));
    const ByteList blob = prefixed(64u << 20);
    {
        // The inner scope limits the watch to the load, so the noise and the buffers made above do
        // not count.
        TestSupport::AllocationWatch watch;
        EXPECT_FALSE(LoadInto(vm, path));
        // 2 MiB is twice the noise. Setting aside the full 64 MiB at once would break the limit.
        EXPECT_LT(watch.Largest(), 2u << 20);
    }
    sq_newtable(vm.v);
    {
        TestSupport::AllocationWatch watch;
        EXPECT_FALSE(DeserializeTableFromVector(vm.v, -1, blob));
        EXPECT_LT(watch.Largest(), 2u << 20);
    }
    sq_poptop(vm.v);
}

TEST(TableDump, TablesHoldingThemselvesOrSharingContainersStayBounded) {
    Vm vm;
    TestSupport::GameFolder dir;
    const std::string path = dir.File("t.dat");
    // The same container twice at every level: as a cycle (2^64 paths before the nesting
    // limit), and as a chain of 40 tables without a cycle (2^40 leaves of a megabyte each,
    // streamed far past any size a reader accepts).
    vm.Run("::twice <- {}; twice.a <- twice; twice.b <- twice;"
           "local leaf = \"x\"; while (leaf.len() < 1048576) leaf += leaf;"
           "::chain <- { leaf = leaf }; for (local i = 0; i < 40; ++i) chain = { a = chain, b = chain };");
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    // Each of the three writers must give up on both shapes.
    for (const char* name : {"twice", "chain"}) {
        SCOPED_TRACE(name);
        const SQInteger top = sq_gettop(vm.v);
        TestSupport::AllocationWatch watch;
        EXPECT_FALSE(SaveTable(vm.v, path.c_str(), vm.Push(name)));
        ByteList blob;
        EXPECT_EQ(SerializeTableToVector(vm.v, vm.Push(name), blob), 0u);
        EXPECT_TRUE(blob.empty());
        ByteList buffer(1024);
        // The result is 0 and not 4: the table could not be turned into a stream at all, which
        // differs from a buffer that is too small.
        EXPECT_EQ(SerializeTableToBuffer(vm.v, vm.Push(name), buffer.data(), 1024), 0u);
        // The stream never grows past the largest one a reader accepts.
        EXPECT_LE(watch.Largest(), std::size_t(MaxTableStreamSize));
        sq_settop(vm.v, top);
        // Comes before the last part of the test, which saves to this same path.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Both slots must go, since either one alone keeps the table alive.
    vm.Run("twice.a <- null; twice.b <- null;");

    // A container held twice without a cycle is written twice, as it always was.
    vm.Run("::shared <- { k = 1 }; ::pair <- { x = shared, y = [shared, shared] };");
    ASSERT_TRUE(SaveTable(vm.v, path.c_str(), vm.Push("pair")));
    EXPECT_TRUE(LoadInto(vm, path));
    EXPECT_TRUE(vm.Check("got.x.k == 1 && got.y[0].k == 1 && got.y[1].k == 1"));
}

TEST(TableDump, NestedArraysCannotEachClaimTheWholeStream) {
    // 63 arrays one inside the next, each claiming as many elements as the bytes left could
    // hold, then 8 MiB of zeros: a dump of a few kilobytes. Together the arrays may hold no more
    // elements than the stream has room for entries.
    const std::size_t padding = 8u << 20;
    ByteList stream;
    auto put = [&](std::uint32_t x) {
        for (int i = 0; i < 4; ++i)
            stream.push_back(std::uint8_t(x >> (8 * i)));
    };
    // 9 bytes for the key 'a' with its type and length, 8 for the type and count of each of the 63
    // arrays, 8 for the integer key of each inner array, then the zeros: 8,389,617 in all.
    const std::size_t total = 9 + 63 * 8 + 62 * 8 + padding;
    put(0x08000010);
    put(1);
    stream.push_back('a');
    for (int level = 0; level < 63; ++level) {
        if (level > 0) {
            put(0x05000002); // element 0 of the array around it
            put(0);
        }
        put(0x08000040);
        // An entry needs at least 12 bytes: 8 for an integer key and 4 for the type of its value.
        // The outermost array claims (8,389,617 - 13 - 8) / 12 = 699,133 elements, which is
        // plausible taken alone.
        put(std::uint32_t((total - stream.size() - 8) / 12));
    }
    stream.resize(stream.size() + padding, 0);
    // Proves the sum above; the claims are computed from it, so a wrong total would make them miss
    // their limit.
    ASSERT_EQ(stream.size(), total);
    // Zeros shrink to far less than a hundredth, so this space is ample.
    ByteList dump(4 + stream.size() / 100 + 1024);
    const std::uint32_t n = VL4::CompressBuffer(stream.data(), std::uint32_t(stream.size()),
                                                dump.data() + 4, std::uint32_t(dump.size() - 4));
    ASSERT_GT(n, 0u);
    dump.resize(4 + n);
    for (int i = 0; i < 4; ++i)
        dump[i] = std::uint8_t(n >> (8 * i));
    ASSERT_LT(dump.size(), 64u << 10);

    Vm vm;
    TestSupport::GameFolder dir;
    const std::string path = dir.File("arrays.dat");
    ASSERT_TRUE(TestSupport::WriteBytes(path, dump));
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    TestSupport::AllocationWatch watch;
    EXPECT_FALSE(LoadInto(vm, path));
    // The stream itself, and its elements at 16 bytes each once: not 63 times over.
    EXPECT_LT(watch.PeakGrowth(), 5 * padding);
}

// A save that answers false says so once, with the file and why: a table that holds itself, a
// nest deeper than a table file holds. Its own suite: the line must not meet the limit on
// repeated lines that the other dump tests use up.
TEST(TableDumpRefused, SavesThatWriteNothingSayWhyOnce) {
    Vm vm;
    TestSupport::GameFolder dir;
    vm.Run("::loop <- { n = 1 }; loop.self <- loop;"
           "::ring <- [1]; ring.append({ back = ring });"
           "::Nest <- function(levels) { local t = { n = 1 }; for (local i = 0; i < levels; ++i)"
           " t = { a = t }; return t; };"
           "::deep63 <- Nest(63); ::deep64 <- Nest(64); ::deep80 <- Nest(80);");
    // The path to the 64th level: the outermost table is level 1, so 63 steps lead there and one
    // more reaches level 65. Nest(63) therefore just fits and Nest(64) does not.
    std::string a63;
    for (int i = 0; i < 63; ++i)
        a63 += i ? ".a" : "a";
    struct Case {
        const char* value;
        bool saved;
        std::string line; // after "kst: FILE: "
    } cases[] = {
        {"loop", false,
         "cannot be saved: self holds the table it lies in; a table file cannot hold a table "
         "within itself"},
        {"ring", false,
         "cannot be saved: [1].back holds the array it lies in; a table file cannot hold a table "
         "within itself"},
        {"deep63", true, ""},
        {"deep64", false,
         "cannot be saved: " + a63 + ".a lies 65 levels deep; a table file holds 64 levels"},
        {"deep80", false,
         "cannot be saved: " + a63 + ".a lies 65 levels deep; a table file holds 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A file for each case, so the check that none exists cannot be misled by the one that
        // saves.
        const std::string path = dir.File(std::string(c.value) + ".dat");
        const SQInteger top = sq_gettop(vm.v);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SaveTable(vm.v, path.c_str(), vm.Push(c.value)), c.saved);
        const std::string err = ::testing::internal::GetCapturedStderr();
        sq_settop(vm.v, top);
        // Compares all of the captured output, so a second line, or any line for the save that
        // succeeds, would fail.
        EXPECT_EQ(err, c.line.empty() ? "" : "kst: " + path + ": " + c.line + "\n");
        EXPECT_EQ(std::filesystem::exists(path), c.saved) << "nothing is written";
    }
    // Breaks both cycles. The ring closes through the table in its second element, so that is
    // where it is cut.
    vm.Run("loop.self <- null; ring[1].back <- null;");
}
