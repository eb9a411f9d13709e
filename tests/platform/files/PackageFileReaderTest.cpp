#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "platform/files/PathHash.h"
#include "tests/platform/files/PackageTestUtil.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

using namespace PackageTest;
using TestSupport::TempDir;

// One archive with a few entries, mounted in its own set.
class PackagedEntries : public ::testing::Test {
protected:
    void SetUp() override {
        big = Random(300000, 7);
        Tools::PackageWriter w;
        ASSERT_TRUE(w.AddFile("data/big.bin", big));
        ASSERT_TRUE(w.AddFile("data/a.bin", Bytes("AAAA")));
        ASSERT_TRUE(w.AddFile("data/b.bin", Bytes("BBBBBBBB")));
        ASSERT_TRUE(w.AddFile("data/empty.bin", {}));
        ASSERT_TRUE(w.AddFile("data/text.txt", Bytes("ab\r\ncd")));
        ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("t.pak")));
        ASSERT_TRUE(set.Mount(dir.File("t.pak"), &Key()));
    }
    void TearDown() override { VL4::PackageSet::ClearCurrent(); }

    // Reads an entry back in one go through a fresh reader.
    std::vector<std::uint8_t> Whole(const char* path) {
        VL4::PackageFileReader r;
        EXPECT_TRUE(r.OpenWithSet(path, &set));
        std::vector<std::uint8_t> out(r.GetSize());
        EXPECT_TRUE(r.Read(out.data(), r.GetSize()));
        return out;
    }

    TempDir dir;
    VL4::PackageSet set;
    std::vector<std::uint8_t> big;
};

TEST_F(PackagedEntries, AnySplitOfReadsGivesTheSamePlaintext) {
    ASSERT_EQ(Whole("data/big.bin"), big);
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        VL4::PackageFileReader r;
        ASSERT_TRUE(r.OpenWithSet("DATA\\Big.bin", &set));
        std::vector<std::uint8_t> out;
        std::uint32_t maxChunk = round % 2 ? 9 : 140000;
        while (out.size() < big.size()) {
            std::uint32_t n = 1 + rng() % maxChunk;
            std::vector<std::uint8_t> chunk(n);
            bool ok = r.Read(chunk.data(), n);
            std::uint32_t got = r.GetLastRead();
            EXPECT_EQ(ok, got == n);
            out.insert(out.end(), chunk.begin(), chunk.begin() + got);
            if (!ok) break;
        }
        ASSERT_EQ(out, big) << "round " << round;
        EXPECT_EQ(r.Tell(), big.size());
    }
}

TEST_F(PackagedEntries, RandomSeeksGiveTheSamePlaintext) {
    VL4::PackageFileReader r;
    ASSERT_TRUE(r.OpenWithSet("data/big.bin", &set));
    std::mt19937 rng(5);
    const std::int64_t size = static_cast<std::int64_t>(big.size());
    for (int i = 0; i < 300; ++i) {
        std::int64_t target = i % 10 == 0 ? rng() % 6 : rng() % size; // near the start too
        int origin = static_cast<int>(rng() % 3);
        std::int64_t offset = origin == 0   ? target
                              : origin == 1 ? target - r.Tell()
                                            : target - size;
        std::uint32_t where = r.Seek(static_cast<std::int32_t>(offset), origin);
        ASSERT_NE(where, 0xFFFFFFFFu);
        ASSERT_EQ(r.Tell(), static_cast<std::uint32_t>(target));
        std::uint32_t n = 1 + rng() % 5000;
        std::vector<std::uint8_t> chunk(n);
        bool ok = r.Read(chunk.data(), n);
        std::uint32_t expected =
            static_cast<std::uint32_t>(std::min<std::int64_t>(n, size - target));
        ASSERT_EQ(r.GetLastRead(), expected);
        EXPECT_EQ(ok, expected == n);
        ASSERT_TRUE(std::equal(chunk.begin(), chunk.begin() + expected, big.begin() + target))
            << "seek to " << target << " by origin " << origin;
    }
}

TEST_F(PackagedEntries, ReadsStopAtTheEntryEndAndFailWhenShort) {
    VL4::PackageFileReader r;
    ASSERT_TRUE(r.OpenWithSet("data/a.bin", &set));
    EXPECT_EQ(r.GetSize(), 4u);
    char buf[16] = {};
    EXPECT_FALSE(r.Read(buf, 16));  // a short read is a failure...
    EXPECT_EQ(r.GetLastRead(), 4u); // ...that still delivers the entry, and nothing past it
    EXPECT_EQ(std::string(buf), "AAAA");
    EXPECT_FALSE(r.Read(buf, 1));
    EXPECT_EQ(r.GetLastRead(), 0u);

    ASSERT_TRUE(r.Seek(1, 0) != 0xFFFFFFFFu);
    std::uint32_t word = 0;
    EXPECT_FALSE(r.ReadUInt32(&word)); // only three bytes left
    EXPECT_EQ(word, 0u);
    ASSERT_TRUE(r.Seek(-1, 2) != 0xFFFFFFFFu);
    std::uint16_t half = 0;
    EXPECT_FALSE(r.ReadUInt16(&half));
    EXPECT_EQ(half, 0u);
    ASSERT_TRUE(r.Seek(0, 2) != 0xFFFFFFFFu);
    char c = 0;
    EXPECT_FALSE(r.ReadByte(&c));

    VL4::PackageFileReader empty;
    ASSERT_TRUE(empty.OpenWithSet("data/empty.bin", &set));
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_FALSE(empty.ReadByte(&c));
}

TEST_F(PackagedEntries, NegativeSeeksNeverLeaveTheEntry) {
    VL4::PackageFileReader r;
    ASSERT_TRUE(r.OpenWithSet("data/b.bin", &set));
    char buf[3];
    ASSERT_TRUE(r.Read(buf, 3));
    EXPECT_EQ(r.Seek(-1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(r.Seek(-4, 1), 0xFFFFFFFFu);
    EXPECT_EQ(r.Seek(-9, 2), 0xFFFFFFFFu);
    EXPECT_EQ(r.Seek(0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(r.Tell(), 3u); // nothing moved
    ASSERT_TRUE(r.Read(buf, 3));
    EXPECT_EQ(std::string(buf, 3), "BBB");
    // The entry before b.bin in the archive is never reached: 8 back from the end is its start.
    ASSERT_NE(r.Seek(-8, 2), 0xFFFFFFFFu);
    char all[9] = {};
    EXPECT_TRUE(r.Read(all, 8));
    EXPECT_EQ(std::string(all), "BBBBBBBB");
    // Past the end is allowed but reads nothing.
    ASSERT_NE(r.Seek(20, 0), 0xFFFFFFFFu);
    EXPECT_FALSE(r.Read(all, 1));
    EXPECT_EQ(r.GetLastRead(), 0u);
}

TEST_F(PackagedEntries, HashesAndPathHashes) {
    VL4::PackageFileReader r;
    ASSERT_TRUE(r.OpenWithSet("data/big.bin", &set));
    EXPECT_EQ(r.GetHash(), Fnv(big)); // taken from the index
    EXPECT_EQ(r.GetPathHash(), 0u - VL4::HashPath("data/big.bin", 12));
    EXPECT_TRUE(r.IsPackaged());

    TestSupport::WriteBytes(dir.File("plain.bin"), big);
    VL4::PackageFileReader plain;
    ASSERT_TRUE(plain.OpenWithSet(dir.File("plain.bin"), nullptr));
    EXPECT_FALSE(plain.IsPackaged());
    EXPECT_EQ(plain.GetPathHash(), VL4::HashFilePath(dir.File("plain.bin").c_str()));
    std::vector<std::uint8_t> half(big.size() / 2);
    const std::uint32_t before = plain.GetHash();
    ASSERT_TRUE(plain.Read(half.data(), static_cast<std::uint32_t>(half.size())));
    EXPECT_EQ(plain.GetHash(), before);
    EXPECT_EQ(before, Fnv(big));
    EXPECT_EQ(plain.Tell(), half.size());
    std::uint8_t next;
    ASSERT_TRUE(plain.Read(&next, 1));
    EXPECT_EQ(next, big[half.size()]);
}

TEST_F(PackagedEntries, TheCurrentSetHidesTheDisk) {
    TestSupport::WriteBytes(dir.File("disk.bin"), {1, 2, 3});
    VL4::PackageFileReader r;
    EXPECT_TRUE(r.Open(dir.File("disk.bin"))); // no current set: plain files
    set.SetCurrent();
    EXPECT_FALSE(r.Open(dir.File("disk.bin")));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_TRUE(r.Open("data/a.bin"));
    EXPECT_TRUE(r.OpenWithSet(dir.File("disk.bin"), nullptr));
    VL4::PackageSet::ClearCurrent();
    EXPECT_TRUE(r.Open(dir.File("disk.bin")));
}

TEST_F(PackagedEntries, ReadersMoveAndReopen) {
    VL4::PackageFileReader r;
    ASSERT_TRUE(r.OpenWithSet("data/big.bin", &set));
    std::vector<std::uint8_t> head(1000);
    ASSERT_TRUE(r.Read(head.data(), 1000));
    VL4::PackageFileReader moved(std::move(r));
    EXPECT_FALSE(r.IsOpen());
    // The reader moved from holds nothing read ahead either.
    char none;
    EXPECT_FALSE(r.ReadByte(&none));
    r.Seek(10, 0);
    EXPECT_FALSE(r.ReadByte(&none));
    std::vector<std::uint8_t> next(1000);
    ASSERT_TRUE(moved.Read(next.data(), 1000));
    EXPECT_TRUE(std::equal(next.begin(), next.end(), big.begin() + 1000));
    // Reopening on another entry replaces every entry field.
    ASSERT_TRUE(moved.OpenWithSet("data/b.bin", &set));
    EXPECT_EQ(moved.GetSize(), 8u);
    EXPECT_EQ(moved.Tell(), 0u);
    EXPECT_FALSE(moved.OpenWithSet("data/missing.bin", &set));
    EXPECT_EQ(moved.GetSize(), 0u);
    char c;
    EXPECT_FALSE(moved.ReadByte(&c));
}

TEST_F(PackagedEntries, ReadLineKeepsCarriageReturnLineFeedQuirk) {
    VL4::PackageFileReader r;
    ASSERT_TRUE(r.OpenWithSet("data/text.txt", &set));
    EXPECT_EQ(r.ReadLine("\r\n"), "ab");
    // The line feed after the carriage return starts the next line.
    EXPECT_EQ(r.ReadLine("\r\n"), "\ncd");
    EXPECT_EQ(r.ReadLine("\r\n"), "");
}

// Typed reads on plain files and entries alike.
class TypedReads : public ::testing::TestWithParam<bool> {};

TEST_P(TypedReads, ReadEveryKind) {
    TempDir dir;
    std::vector<std::uint8_t> data = {0x7F, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 3,
                                      0,    0,    0,    'x',  'y',  'z',  0,    0,
                                      0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
    // Shift-JIS: "表\" has a trail byte equal to '\'; then "あい\nうえ" and a half-width kana.
    std::string sjis = "\x95\x5C|tail\n\x82\xA0\x82\xA2\n\x82\xA4\x82\xA6\n\xB1\n\x82";
    data.insert(data.end(), sjis.begin(), sjis.end());

    VL4::PackageSet set;
    VL4::PackageFileReader r;
    if (GetParam()) {
        Tools::PackageWriter w;
        ASSERT_TRUE(w.AddFile("typed.bin", data));
        ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("t.pak")));
        ASSERT_TRUE(set.Mount(dir.File("t.pak"), &Key()));
        ASSERT_TRUE(r.OpenWithSet("typed.bin", &set));
    } else {
        TestSupport::WriteBytes(dir.File("typed.bin"), data);
        ASSERT_TRUE(r.OpenWithSet(dir.File("typed.bin"), nullptr));
    }
    char c;
    ASSERT_TRUE(r.ReadByte(&c));
    EXPECT_EQ(c, 0x7F);
    std::uint16_t h;
    ASSERT_TRUE(r.ReadUInt16(&h));
    EXPECT_EQ(h, 0x1234);
    std::uint32_t w;
    ASSERT_TRUE(r.ReadUInt32(&w));
    EXPECT_EQ(w, 0x12345678u);
    std::string s;
    ASSERT_TRUE(r.ReadString(s));
    EXPECT_EQ(s, "xyz");
    ASSERT_TRUE(r.ReadString(s)); // an empty string reads as success
    EXPECT_EQ(s, "");
    // A length beyond the data fails without asking for 4 GiB.
    EXPECT_FALSE(r.ReadString(s));
    EXPECT_TRUE(s.empty());

    // The '\' inside the Shift-JIS pair is not a delimiter.
    EXPECT_EQ(r.ReadLine("\\|"), "\x95\x5C");
    EXPECT_EQ(r.ReadLine("\n"), "tail");
    // Lines that start with a double-byte character still end at their delimiter.
    EXPECT_EQ(r.ReadLine("\n"), "\x82\xA0\x82\xA2");
    EXPECT_EQ(r.ReadLine("\n"), "\x82\xA4\x82\xA6");
    EXPECT_EQ(r.ReadLine("\n"), "\xB1");
    // A lead byte at the end of the data comes back alone.
    EXPECT_EQ(r.ReadLine("\n"), "\x82");
    EXPECT_EQ(r.ReadLine("\n"), "");
}

INSTANTIATE_TEST_SUITE_P(PlainAndPackaged, TypedReads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Packaged" : "Plain"; });

} // namespace

namespace ReadAheadTest {

using namespace PackageTest;
using TestSupport::TempDir;

constexpr std::uint32_t kBlock = VL4::PackageFileReader::AheadSize;

// An entry of a little over two read-ahead blocks, and short entries around the cipher's
// four-byte window and the vector kernels' run lengths.
class PackageReadAhead : public ::testing::Test {
protected:
    static constexpr std::uint32_t kShortSizes[] = {0, 1, 3, 4, 5, 63, 64, 68, 69, 200};

    void SetUp() override {
        big = Random(2 * kBlock + 777, 9);
        Tools::PackageWriter w;
        ASSERT_TRUE(w.AddFile("data/big.bin", big));
        for (std::uint32_t n : kShortSizes)
            ASSERT_TRUE(w.AddFile("short/" + std::to_string(n), Random(n, n)));
        ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("r.pak")));
        ASSERT_TRUE(set.Mount(dir.File("r.pak"), &Key()));
    }

    // Seeks to `at` (unless it is negative), reads n bytes and checks them, the count and the
    // result against `bytes`.
    static void SeekAndRead(VL4::PackageFileReader& r, const std::vector<std::uint8_t>& bytes,
                            std::int64_t at, std::uint32_t n) {
        if (at >= 0) {
            ASSERT_NE(r.Seek(static_cast<std::int32_t>(at), 0), 0xFFFFFFFFu);
        }
        const std::int64_t from = r.Tell();
        const std::int64_t size = static_cast<std::int64_t>(bytes.size());
        const auto expected = static_cast<std::uint32_t>(std::clamp<std::int64_t>(size - from, 0, n));
        std::vector<std::uint8_t> got(n, 0xEE);
        EXPECT_EQ(r.Read(got.data(), n), expected == n);
        ASSERT_EQ(r.GetLastRead(), expected) << "read " << n << " at " << from;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + expected, bytes.begin() + from))
            << "read " << n << " at " << from;
        EXPECT_EQ(r.Tell(), from + expected);
    }

    TempDir dir;
    VL4::PackageSet set;
    std::vector<std::uint8_t> big;
};

TEST_F(PackageReadAhead, ReadsAcrossAndAroundTheBlocks) {
    struct Step {
        std::int64_t seek; // -1: read on from where the last read ended
        std::uint32_t read;
    };
    const std::vector<std::vector<Step>> cases = {
        {{-1, kBlock - 3}, {-1, 10}, {-1, 2 * kBlock}},      // across a block's end
        {{-1, kBlock - 1}, {-1, 1}, {-1, 1}, {-1, 5}},       // up to the end exactly, then on
        {{-1, 100}, {-1, kBlock + 5}, {-1, 50}},             // a long read after a short one
        {{-1, 2 * kBlock + 777}},                            // the whole entry in one read
        {{-1, 1000}, {500, 2000}, {0, 3}, {2, 70}},          // back inside the block
        {{-1, 10}, {kBlock, 20}, {kBlock - 2, 5}},           // to the block's end and back
        {{kBlock + 1, 9}, {3, kBlock + 3}, {1, 1}},          // outside it, then long and short
        {{5, 1}, {4, 1}, {0, 4}, {2 * kBlock, 800}},         // near the start, then the tail
        {{2 * kBlock + 774, 10}, {2 * kBlock + 777, 1}, {2 * kBlock + 900, 1}, {7, 64}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        VL4::PackageFileReader r;
        ASSERT_TRUE(r.OpenWithSet("data/big.bin", &set));
        for (const Step& s : cases[i])
            ASSERT_NO_FATAL_FAILURE(SeekAndRead(r, big, s.seek, s.read));
    }
}

TEST_F(PackageReadAhead, RandomSeeksAndReadsOfEveryLength) {
    VL4::PackageFileReader r;
    ASSERT_TRUE(r.OpenWithSet("data/big.bin", &set));
    std::mt19937 rng(17);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int i = 0; i < 400; ++i) {
        const std::int64_t at = rng() % 3 == 0 ? -1 : std::int64_t(rng() % (big.size() + 8));
        const std::uint32_t lengths[] = {1 + below(9), below(70000), kBlock - 2 + below(5),
                                         below(2 * kBlock)};
        ASSERT_NO_FATAL_FAILURE(SeekAndRead(r, big, at, lengths[rng() % 4]));
        if (rng() % 4 == 0 && r.Tell() + 4 <= big.size()) {
            const std::uint32_t p = r.Tell();
            std::uint32_t word = 0;
            ASSERT_TRUE(r.ReadUInt32(&word));
            EXPECT_EQ(word, big[p] | big[p + 1] << 8 | big[p + 2] << 16 | std::uint32_t(big[p + 3]) << 24);
        }
    }
}

TEST_F(PackageReadAhead, ShortEntriesReadWholeBytewiseAndFromEveryPosition) {
    for (std::uint32_t n : kShortSizes) {
        SCOPED_TRACE("size " + std::to_string(n));
        const std::string path = "short/" + std::to_string(n);
        const std::vector<std::uint8_t> bytes = Random(n, n);
        VL4::PackageFileReader r;
        ASSERT_TRUE(r.OpenWithSet(path, &set));
        ASSERT_NO_FATAL_FAILURE(SeekAndRead(r, bytes, -1, n + 10));
        std::vector<std::uint8_t> one;
        ASSERT_NE(r.Seek(0, 0), 0xFFFFFFFFu);
        for (char c; r.ReadByte(&c);)
            one.push_back(static_cast<std::uint8_t>(c));
        EXPECT_EQ(one, bytes);
        for (std::uint32_t at = 0; at <= n; ++at)
            ASSERT_NO_FATAL_FAILURE(SeekAndRead(r, bytes, at, 1 + at % 7));
    }
}

// An archive cut short after it was mounted: reads deliver what is there, correctly
// deciphered, and then stop; nothing reads past the cut or crashes.
TEST_F(PackageReadAhead, ACutArchiveReadsShortCleanly) {
    const VL4::PackageIndexEntry* entry = set.FindEntry("data/big.bin");
    ASSERT_NE(entry, nullptr);
    for (std::uint32_t cut : {kBlock + 100, kBlock - 1, 5u, 2u}) { // shorter each time
        SCOPED_TRACE("cut " + std::to_string(cut));
        std::filesystem::resize_file(dir.File("r.pak"), entry->offset + cut);
        const std::vector<std::uint8_t> there(big.begin(), big.begin() + cut);
        for (std::uint32_t chunk : {7u, 65536u, 2 * kBlock}) {
            VL4::PackageFileReader r;
            ASSERT_TRUE(r.OpenWithSet("data/big.bin", &set));
            std::vector<std::uint8_t> got, piece(chunk);
            while (r.Read(piece.data(), chunk) || r.GetLastRead())
                got.insert(got.end(), piece.begin(), piece.begin() + r.GetLastRead());
            EXPECT_EQ(got, there) << "reads of " << chunk;
            EXPECT_FALSE(r.Read(piece.data(), 1));
        }
        VL4::PackageFileReader r;
        ASSERT_TRUE(r.OpenWithSet("data/big.bin", &set));
        std::vector<std::uint8_t> tail(64);
        ASSERT_NE(r.Seek(static_cast<std::int32_t>(cut) + 3, 0), 0xFFFFFFFFu);
        EXPECT_FALSE(r.Read(tail.data(), 64));
        EXPECT_EQ(r.GetLastRead(), 0u);
        ASSERT_NE(r.Seek(static_cast<std::int32_t>(cut) - 2, 0), 0xFFFFFFFFu);
        EXPECT_FALSE(r.Read(tail.data(), 64));
        ASSERT_EQ(r.GetLastRead(), 2u);
        EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 2, big.begin() + cut - 2));
    }
}

} // namespace ReadAheadTest

namespace ChangedEntryTest {

using namespace PackageTest;
using TestSupport::TempDir;

// Ways loaders read an entry to its end; each says whether every read it made succeeded and
// leaves what it read in `out`.
struct ReadPattern {
    const char* name;
    bool (*read)(VL4::PackageFileReader& r, std::vector<std::uint8_t>& out);
};

bool ReadInChunks(VL4::PackageFileReader& r, std::vector<std::uint8_t>& out, std::uint32_t n) {
    std::vector<std::uint8_t> chunk(n);
    while (out.size() < r.GetSize()) {
        const std::uint32_t want = std::min<std::uint32_t>(n, r.GetSize() - out.size());
        const bool ok = r.Read(chunk.data(), want);
        out.insert(out.end(), chunk.begin(), chunk.begin() + r.GetLastRead());
        if (!ok) return false;
    }
    return true;
}

const ReadPattern kReadPatterns[] = {
    {"whole",
     [](VL4::PackageFileReader& r, std::vector<std::uint8_t>& out) {
         out.resize(r.GetSize());
         const bool ok = r.Read(out.data(), r.GetSize());
         out.resize(r.GetLastRead());
         return ok;
     }},
    {"4 KiB pieces", [](VL4::PackageFileReader& r,
                        std::vector<std::uint8_t>& out) { return ReadInChunks(r, out, 4096); }},
    {"odd pieces", [](VL4::PackageFileReader& r,
                      std::vector<std::uint8_t>& out) { return ReadInChunks(r, out, 777); }},
    {"more than is left",
     [](VL4::PackageFileReader& r, std::vector<std::uint8_t>& out) {
         out.resize(r.GetSize() + 10);
         r.Read(out.data(), r.GetSize() + 10); // short by design: the entry is all there is
         out.resize(r.GetLastRead());
         return out.size() == r.GetSize();
     }},
    {"bytes",
     [](VL4::PackageFileReader& r, std::vector<std::uint8_t>& out) {
         char c;
         while (out.size() < r.GetSize()) {
             if (!r.ReadByte(&c)) return false;
             out.push_back(static_cast<std::uint8_t>(c));
         }
         return true;
     }},
    {"words",
     [](VL4::PackageFileReader& r, std::vector<std::uint8_t>& out) {
         std::uint32_t w;
         while (out.size() + 4 <= r.GetSize()) {
             if (!r.ReadUInt32(&w)) return false;
             for (int i = 0; i < 4; ++i)
                 out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
         }
         char c;
         while (out.size() < r.GetSize()) {
             if (!r.ReadByte(&c)) return false;
             out.push_back(static_cast<std::uint8_t>(c));
         }
         return true;
     }},
    {"lines",
     [](VL4::PackageFileReader& r, std::vector<std::uint8_t>& out) {
         // Lines split at a byte that may be anywhere; the delimiters are kept out of `out`.
         while (r.Tell() < r.GetSize()) {
             const std::uint32_t at = r.Tell();
             const std::string line = r.ReadLine("\x07");
             out.insert(out.end(), line.begin(), line.end());
             if (r.Tell() == at) return false; // a line that could not be read at all
         }
         return true;
     }},
    {"the end first, then the rest",
     [](VL4::PackageFileReader& r, std::vector<std::uint8_t>& out) {
         const std::uint32_t tail = std::min<std::uint32_t>(100, r.GetSize());
         std::vector<std::uint8_t> end(tail);
         r.Seek(-std::int32_t(tail), 2);
         if (!r.Read(end.data(), tail)) return false;
         r.Seek(0, 0);
         out.resize(r.GetSize() - tail);
         if (!r.Read(out.data(), r.GetSize() - tail)) return false;
         out.insert(out.end(), end.begin(), end.end());
         return true;
     }},
    {"half, back to the start, whole",
     [](VL4::PackageFileReader& r, std::vector<std::uint8_t>& out) {
         std::vector<std::uint8_t> half(r.GetSize() / 2);
         if (!r.Read(half.data(), r.GetSize() / 2)) return false;
         r.Seek(0, 0);
         return ReadInChunks(r, out, 65536);
     }},
};

// One archive of a large entry and a small one, and the public key file beside it.
class ChangedEntries : public ::testing::Test {
protected:
    void SetUp() override {
        big = Random(300000, 9);
        Tools::PackageWriter w;
        ASSERT_TRUE(w.AddFile("data/big.bin", big));
        ASSERT_TRUE(w.AddFile("data/b.bin", Bytes("BBBBBBBB")));
        ASSERT_TRUE(w.AddFile("data/a.bin", Bytes("AAAA")));
        ASSERT_TRUE(w.AddFile("data/empty.bin", {}));
        ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("t.pak")));
        ASSERT_TRUE(set.Mount(dir.File("t.pak"), &Key()));
        ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(dir.File("t.pub")));
    }
    // What someone with the public key alone does to a file of the archive.
    void Change(const char* path, const std::vector<std::uint8_t>& bytes) {
        std::string error;
        ASSERT_TRUE(TestSupport::ChangePackagedFile(dir.File("t.pak"), dir.File("t.pub"), path,
                                                    bytes, &error))
            << error;
    }
    std::string Refusal(const std::string& path) {
        return "kst: " + path +
               ": is refused: its bytes do not match the content hash that the signed index of " +
               dir.File("t.pak") +
               " holds for it (damaged, or changed after the package was signed)\n";
    }

    TempDir dir;
    VL4::PackageSet set;
    std::vector<std::uint8_t> big;
};

// Whatever way an untouched entry is read, every byte comes as it was signed, and nothing is said.
TEST_F(ChangedEntries, EveryWayOfReadingAnUntouchedEntryDeliversIt) {
    testing::internal::CaptureStderr();
    for (const ReadPattern& p : kReadPatterns) {
        SCOPED_TRACE(p.name);
        for (const char* path : {"data/big.bin", "data/b.bin"}) {
            VL4::PackageFileReader r;
            ASSERT_TRUE(r.OpenWithSet(path, &set));
            std::vector<std::uint8_t> out;
            EXPECT_TRUE(p.read(r, out));
            if (std::string(p.name) != "lines") { // (lines leave their delimiters out)
                EXPECT_EQ(out, path == std::string("data/b.bin") ? Bytes("BBBBBBBB") : big);
            }
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// An entry whose bytes were changed in place after signing is refused by the read that reaches
// its end, whatever way it is read; that reader reads nothing afterwards; one line names the
// entry and the package, once for the entry however often it is read.
TEST_F(ChangedEntries, AChangedEntryIsRefusedWhereverItsReadReachesTheEnd) {
    std::vector<std::uint8_t> forged = big;
    forged[forged.size() / 3] ^= 1;
    ASSERT_NO_FATAL_FAILURE(Change("data/big.bin", forged));
    ASSERT_NO_FATAL_FAILURE(Change("data/b.bin", Bytes("BBBBBBBC")));

    testing::internal::CaptureStderr();
    for (const ReadPattern& p : kReadPatterns) {
        SCOPED_TRACE(p.name);
        for (const char* path : {"data/big.bin", "data/b.bin"}) {
            SCOPED_TRACE(path);
            VL4::PackageFileReader r;
            ASSERT_TRUE(r.OpenWithSet(path, &set));
            std::vector<std::uint8_t> out;
            EXPECT_FALSE(p.read(r, out));
            EXPECT_LT(out.size(), r.GetSize()); // never the whole entry
            // Refused for good: not even the bytes before the change come any more.
            std::uint8_t one = 0;
            r.Seek(0, 0);
            EXPECT_FALSE(r.Read(&one, 1));
            EXPECT_EQ(r.GetLastRead(), 0u);
            EXPECT_FALSE(r.ReadByte(reinterpret_cast<char*>(&one)));
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              Refusal("data/big.bin") + Refusal("data/b.bin"));
}

// A reader that hands what it reads to a decoder as it plays checks the whole entry first: a
// change anywhere is found before another byte is read; an untouched entry then reads as usual.
TEST_F(ChangedEntries, CheckingWholeFindsAChangeBeforeAnyMoreIsRead) {
    std::vector<std::uint8_t> forged = big;
    forged[forged.size() - 1] ^= 0x80;
    ASSERT_NO_FATAL_FAILURE(Change("data/big.bin", forged));
    testing::internal::CaptureStderr();
    VL4::PackageFileReader changed;
    ASSERT_TRUE(changed.OpenWithSet("data/big.bin", &set));
    char c;
    ASSERT_TRUE(changed.ReadByte(&c)); // a little read before is taken into the check
    EXPECT_FALSE(changed.CheckWhole());
    EXPECT_FALSE(changed.ReadByte(&c));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Refusal("data/big.bin"));

    for (const char* path : {"data/a.bin", "data/empty.bin"}) {
        VL4::PackageFileReader untouched;
        ASSERT_TRUE(untouched.OpenWithSet(path, &set));
        EXPECT_TRUE(untouched.CheckWhole());
        std::vector<std::uint8_t> out(untouched.GetSize());
        EXPECT_TRUE(untouched.Read(out.data(), untouched.GetSize()));
        EXPECT_EQ(out, path == std::string("data/a.bin") ? Bytes("AAAA") : Bytes(""));
    }
}

// A loader may read a header and stop there: an entry that fits in one read-ahead block is
// checked whole at its first read, a change at its end found before its first byte is used.
TEST_F(ChangedEntries, ASmallEntryIsCheckedWholeAtItsFirstRead) {
    ASSERT_NO_FATAL_FAILURE(Change("data/b.bin", Bytes("BBBBBBBC")));
    testing::internal::CaptureStderr();
    VL4::PackageFileReader changed;
    ASSERT_TRUE(changed.OpenWithSet("data/b.bin", &set));
    std::uint16_t head = 0;
    EXPECT_FALSE(changed.ReadUInt16(&head));
    EXPECT_EQ(head, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Refusal("data/b.bin"));

    VL4::PackageFileReader untouched;
    ASSERT_TRUE(untouched.OpenWithSet("data/a.bin", &set));
    EXPECT_TRUE(untouched.ReadUInt16(&head));
    EXPECT_EQ(head, 0x4141u);
}

} // namespace ChangedEntryTest
