/*
 * Archives built by Tools::PackageWriter in a temporary folder are mounted into a VL4::PackageSet,
 * and lookups, listings, path hashes and contents are compared with what was put in. Later mounts
 * override earlier ones by path, and a refused archive must leave the set as it was. The
 * DamagedArchive tests start from one small good image with a known block layout and alter,
 * replace or cut parts of it; many altered blocks are sealed again with the right key, so that the
 * checks behind the padding check are reached. The last test covers the key texts and key files
 * that mounting relies on.
 */
#include "platform/files/PackageSet.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PathHash.h"
#include "tests/platform/files/PackageTestUtil.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ZlibNoise.h"

#include <unistd.h>

namespace {

using namespace PackageTest;
using TestSupport::TempDir;

// Failures come back as marker texts instead of stopping the test, so a failed comparison shows
// whether opening or reading went wrong.
std::string ReadAll(const VL4::PackageSet& set, const std::string& path) {
    VL4::PackageFileReader r;
    if (!r.OpenWithSet(path, &set)) return "<missing>";
    std::string s(r.GetSize(), '\0');
    if (!r.Read(s.data(), r.GetSize())) return "<short>";
    return s;
}

// b.png is added before A.png, so the sorted listing expected later cannot simply be the order of
// adding.
Tools::PackageWriter SampleWriter() {
    Tools::PackageWriter w;
    EXPECT_TRUE(w.AddFile("data/script/boot.nut", Bytes("print(1)")));
    EXPECT_TRUE(w.AddFile("data/img/b.png", Bytes("b")));
    EXPECT_TRUE(w.AddFile("data/img/A.png", Bytes("A")));
    EXPECT_TRUE(w.AddFile("data/img/c.txt", Bytes("c")));
    EXPECT_TRUE(w.AddFile("top.txt", Bytes("top")));
    return w;
}

TEST(PackageSet, MountsWithAndWithoutDirectoryListings) {
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "D > 0" : "D = 0");
        TempDir dir;
        Tools::PackageWriter w = SampleWriter();
        w.SetListDirectories(listed);
        ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("kst.pak")));
        VL4::PackageSet set;
        ASSERT_TRUE(set.Mount(dir.File("kst.pak"), &Key()));
        EXPECT_EQ(set.GetEntryCount(), 5u);
        EXPECT_EQ(ReadAll(set, "Data/Script/Boot.nut"), "print(1)");
        EXPECT_EQ(ReadAll(set, "data\\img\\a.PNG"), "A");
        EXPECT_EQ(ReadAll(set, "top.txt"), "top");
        EXPECT_EQ(ReadAll(set, "data/img/d.png"), "<missing>");
        // The doubled slash has to count as one, or the lookup would miss the entry.
        const VL4::PackageIndexEntry* e = set.FindEntry("data//script/boot.nut");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, 0xC1F2A3EBu);
        EXPECT_EQ(e->pathHash, 0xC1F2A3EBu);
        EXPECT_EQ(e->archive, 0u);
        EXPECT_EQ(set.FindEntry(""), nullptr);
        if (listed) {
            const auto* names = set.FindDirectory("data/img/");
            ASSERT_NE(names, nullptr);
            EXPECT_EQ(*names, (std::vector<std::string>{"A.png", "b.png", "c.txt"}));
            EXPECT_TRUE(set.HasDirectory("DATA\\script"));
            EXPECT_TRUE(set.HasDirectory("data")); // holds folders only
            // A folder that holds only folders gives an empty list, not null; the dereference
            // depends on that.
            EXPECT_TRUE(set.FindDirectory("data")->empty());
        } else {
            // Without listings the files above are still found, since that goes by path hash; only
            // questions about folders get a no.
            EXPECT_FALSE(set.HasDirectory("data/img"));
        }
        EXPECT_FALSE(set.HasDirectory("data/none"));
    }
}

TEST(PackageSet, LaterArchiveOverridesAndDirectoriesMerge) {
    TempDir dir;
    Tools::PackageWriter first, second;
    ASSERT_TRUE(first.AddFile("data/a.txt", Bytes("first")));
    ASSERT_TRUE(first.AddFile("data/only1.txt", Bytes("1")));
    ASSERT_TRUE(second.AddFile("DATA/A.TXT", Bytes("second")));
    ASSERT_TRUE(second.AddFile("data/only2.txt", Bytes("2")));
    ASSERT_NO_FATAL_FAILURE(WriteArchive(first, dir.File("kst.pak")));
    ASSERT_NO_FATAL_FAILURE(WriteArchive(second, dir.File("kstb.pak")));
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("kst.pak"), &Key()));
    ASSERT_TRUE(set.Mount(dir.File("kstb.pak"), &Key()));
    EXPECT_EQ(ReadAll(set, "data/a.txt"), "second");
    // Archive numbers count from 0 in mount order, so 1 is kstb.pak.
    EXPECT_EQ(set.FindEntry("data/a.txt")->archive, 1u);
    EXPECT_EQ(ReadAll(set, "data/only1.txt"), "1");
    EXPECT_EQ(ReadAll(set, "data/only2.txt"), "2");
    // Listings merge by exact spelling, while the index ignores case: both spellings stay in the
    // list although they lead to the same entry in kstb.pak.
    EXPECT_EQ(*set.FindDirectory("data"),
              (std::vector<std::string>{"A.TXT", "a.txt", "only1.txt", "only2.txt"}));
    EXPECT_EQ(set.GetArchiveCount(), 2u);
    EXPECT_EQ(set.GetArchivePath(1), dir.File("kstb.pak"));
}

// Archives read at the same time end up in the set exactly as when mounted one after another:
// the same refusals, archive numbers, overrides, listings and contents.
TEST(PackageSet, MountingSeveralAtOnceEqualsMountingInTurn) {
    TempDir dir;
    Tools::PackageWriter first, second, third;
    ASSERT_TRUE(first.AddFile("data/a.txt", Bytes("first")));
    ASSERT_TRUE(first.AddFile("data/only1.txt", Bytes("1")));
    ASSERT_TRUE(second.AddFile("DATA/A.TXT", Bytes("second")));
    ASSERT_TRUE(second.AddFile("data/sub/only2.txt", Bytes("2")));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(third.AddFile("data/many/f" + std::to_string(i), Bytes(std::to_string(i))));
    ASSERT_TRUE(third.AddFile("data/a.txt", Bytes("third")));
    ASSERT_NO_FATAL_FAILURE(WriteArchive(first, dir.File("one.pak")));
    ASSERT_NO_FATAL_FAILURE(WriteArchive(second, dir.File("two.pak")));
    ASSERT_NO_FATAL_FAILURE(WriteArchive(third, dir.File("three.pak")));
    auto damaged = TestSupport::ReadBytes(dir.File("two.pak"));
    // The first index block starts after 5 header bytes, so half a block further on lies inside
    // block 0. One flipped bit there is enough to have the archive refused.
    damaged[5 + Key().GetBlockSize() / 2] ^= 0x40;
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("bad.pak"), damaged));

    // A refused archive takes no number and the rest close up. In the second order two.pak becomes
    // archive 0 and one.pak archive 1, so data/a.txt reads "first"; in the third, two.pak is
    // mounted last and it reads "second".
    const std::vector<std::vector<std::string>> orders = {
        {"one.pak", "two.pak"},
        {"missing.pak", "two.pak", "one.pak"},
        {"one.pak", "bad.pak", "three.pak", "two.pak"},
        {"bad.pak"},
        {},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        std::vector<std::string> paths;
        for (const auto& name : order)
            paths.push_back(dir.File(name));
        VL4::PackageSet inTurn, atOnce;
        std::vector<bool> expected;
        for (const auto& path : paths)
            expected.push_back(inTurn.Mount(path, &Key()));
        // The results follow the order of paths, one for each, including the refused ones. Numbers
        // and overrides must follow that order too, not the order in which the reads finish.
        EXPECT_EQ(atOnce.MountAll(paths, &Key()), expected);

        ASSERT_EQ(atOnce.GetArchiveCount(), inTurn.GetArchiveCount());
        for (std::uint32_t a = 0; a < inTurn.GetArchiveCount(); ++a) {
            EXPECT_EQ(atOnce.GetArchivePath(a), inTurn.GetArchivePath(a));
            EXPECT_EQ(atOnce.GetArchiveDiskPath(a), inTurn.GetArchiveDiskPath(a));
        }
        ASSERT_EQ(atOnce.GetEntryCount(), inTurn.GetEntryCount());
        // With equal entry counts, finding every key of one index in the other proves that the key
        // sets are the same; at() throws if a key is absent.
        for (const auto& [key, e] : inTurn.GetIndex()) {
            const auto& o = atOnce.GetIndex().at(key);
            EXPECT_EQ(std::tie(o.archive, o.offset, o.size, o.contentHash),
                      std::tie(e.archive, e.offset, e.size, e.contentHash));
        }
        EXPECT_EQ(atOnce.GetDirectories(), inTurn.GetDirectories());
        for (const char* path : {"data/a.txt", "data/only1.txt", "data/sub/only2.txt",
                                 "data/many/f7", "data/many/f199"})
            EXPECT_EQ(ReadAll(atOnce, path), ReadAll(inTurn, path)) << path;
        // Hashing takes the folders of the mounted archives into account, so this compares that
        // state as well.
        EXPECT_EQ(atOnce.HashPath("./data/a.txt"), inTurn.HashPath("./data/a.txt"));
    }
}

TEST(PackageSet, ManyFilesRoundTrip) {
    TempDir dir;
    Tools::PackageWriter w;
    // File 0 is empty, so opening it and reading zero bytes must succeed too.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(w.AddFile("data/d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                              Bytes(std::string(i, char('a' + i % 26)))));
    ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("kst.pak")));
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("kst.pak"), &Key()));
    EXPECT_EQ(set.GetEntryCount(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(ReadAll(set, "data/d" + std::to_string(i % 7) + "/f" + std::to_string(i)),
                  std::string(i, char('a' + i % 26)));
    // Folders d0 to d5 get 43 files each and d6 gets 42, which makes 6 * 43 + 42 = 300. A lost or
    // doubled name would change the sum.
    std::size_t listed = 0;
    for (int d = 0; d < 7; ++d)
        listed += set.FindDirectory("data/d" + std::to_string(d))->size();
    EXPECT_EQ(listed, 300u);
}

// A large index is opened in shares on several threads: a damaged block in any share, first or
// last, refuses the whole archive.
TEST(PackageSet, ADamagedBlockInAnyShareOfALargeIndexRefusesIt) {
    TempDir dir;
    Tools::PackageWriter w;
    constexpr int files = 400;
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE(w.AddFile("f" + std::to_string(i), Bytes(std::to_string(i))));
    // Leaves out the folder records and the name table, which the block count below depends on.
    w.SetListDirectories(false);
    ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("good.pak")));
    const auto good = TestSupport::ReadBytes(dir.File("good.pak"));
    // The folder count block, the file count block, then three blocks a file.
    const std::size_t b = Key().GetBlockSize(), blocks = 2 + 3 * files;
    // There are 2 + 3 * 400 = 1202 blocks, so these are 2 (the first record block), 400, 602, 1200
    // and 1201 (the last one).
    for (std::size_t block : {std::size_t(2), blocks / 3, blocks / 2 + 1, blocks - 2, blocks - 1}) {
        SCOPED_TRACE(block);
        auto bytes = good;
        bytes[5 + block * b + b / 2] ^= 0x40;
        ASSERT_TRUE(TestSupport::WriteBytes(dir.File("bad.pak"), bytes));
        VL4::PackageSet set;
        EXPECT_FALSE(set.Mount(dir.File("bad.pak"), &Key()));
        // Records from the undamaged shares must not be left behind in the set.
        EXPECT_EQ(set.GetEntryCount(), 0u);
    }
    // The unchanged archive does mount, so the refusals above come from the flipped bit. Reading
    // every file also shows that the shares are put together without mixing up records.
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("good.pak"), &Key()));
    for (int i = 0; i < files; ++i)
        ASSERT_EQ(ReadAll(set, "f" + std::to_string(i)), std::to_string(i));
}

TEST(PackageSet, MissingKeyOrArchiveOrWrongKeyFails) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(WriteArchive(SampleWriter(), dir.File("kst.pak")));
    VL4::PackageSet set;
    EXPECT_FALSE(set.Mount(dir.File("kst.pak"), static_cast<const VL4::PackageKey*>(nullptr)));
    EXPECT_FALSE(set.Mount(dir.File("none.pak"), &Key()));
    auto other = Tools::PackageKeyPair::Generate(512);
    ASSERT_TRUE(other);
    // A 512-bit key has 64-byte blocks like the test key, so the refusal comes from what the
    // blocks open to, not from a different block size.
    EXPECT_FALSE(set.Mount(dir.File("kst.pak"), other->GetPublicKey()));
    EXPECT_EQ(set.GetArchiveCount(), 0u);
}

TEST(PackageSet, LongerKeysWork) {
    TempDir dir;
    auto pair = Tools::PackageKeyPair::Generate(1024);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->GetBlockSize(), 128u);
    std::string error;
    ASSERT_TRUE(SampleWriter().Write(dir.File("kst.pak"), *pair, &error)) << error;
    ASSERT_TRUE(TestSupport::WriteText(dir.File("kst.pub"), pair->PublicText()));
    auto key = VL4::BuildPackageKey(dir.File("kst.pub"));
    ASSERT_TRUE(key);
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("kst.pak"), key));
    EXPECT_EQ(ReadAll(set, "data/img/c.txt"), "c");
}

// Damaged archives: every one fails to mount, none crashes, and a set that already had an
// archive keeps it exactly.
class DamagedArchive : public ::testing::Test {
protected:
    void SetUp() override {
        Tools::PackageWriter w;
        ASSERT_TRUE(w.AddFile("d/x.txt", Bytes("xxxx")));
        ASSERT_TRUE(w.AddFile("d/y.txt", Bytes("yyyyyyyy")));
        ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("good.pak")));
        good = TestSupport::ReadBytes(dir.File("good.pak"));
        // Layout: header, one folder record, name header, one name block, file count,
        // then two records of three blocks.
        b = TestSupport::TestPackageKey().GetBlockSize();
        // With 64-byte blocks this is 5 + 64 * 11 + 12 = 721 bytes, the last 12 being the contents
        // of both files. Blocks by index: 0 folder count, 1 folder record, 2 name header, 3 names,
        // 4 file count, 5 to 7 and 8 to 10 the two file records. The tests address blocks by these
        // numbers, so a change to SetUp's files or to the format shifts them.
        ASSERT_EQ(good.size(), 5 + b * (1 + 1 + 1 + 1 + 1 + 6) + 12);
    }

    // Offset of an index block in the file. BlockAt(11) is the end of the index, where the file
    // contents begin.
    std::size_t BlockAt(int index) const { return 5 + std::size_t(b) * index; }

    // Rewrites one index block's payload, sealed again with the right key.
    std::vector<std::uint8_t>
    WithPayload(int index, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
        // Works on a copy, so good stays usable for the next case. Because the block is properly
        // sealed again, it still opens, and a refusal must come from the check on the edited
        // value.
        std::vector<std::uint8_t> bytes = good;
        std::vector<std::uint8_t> payload;
        EXPECT_TRUE(TestSupport::TestPackageKey().Open(&bytes[BlockAt(index)], payload));
        edit(payload);
        auto block = TestSupport::TestPackageKey().Seal(payload.data(), payload.size());
        EXPECT_EQ(block.size(), b);
        std::copy(block.begin(), block.end(), bytes.begin() + BlockAt(index));
        return bytes;
    }

    // Here plain is the whole block with its padding, and nothing is added to it. That allows
    // padding which Seal would not produce.
    std::vector<std::uint8_t> WithRawBlock(int index, std::vector<std::uint8_t> plain) {
        std::vector<std::uint8_t> bytes = good;
        auto block = TestSupport::TestPackageKey().SealRaw(plain);
        std::copy(block.begin(), block.end(), bytes.begin() + BlockAt(index));
        return bytes;
    }

    // Writes word i in little-endian order without growing p, which must already hold 4 * i + 4
    // bytes. SetWord(p, 1, 3) sets bytes 4 to 7 to 03 00 00 00.
    static void SetWord(std::vector<std::uint8_t>& p, int i, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            p[4 * i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }

    // Mounts the bytes after a good archive and checks the set did not change.
    void ExpectRefused(const std::vector<std::uint8_t>& bytes, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(TestSupport::WriteBytes(dir.File("bad.pak"), bytes));
        Tools::PackageWriter base;
        // The same path as in the damaged archive but with other contents: if a refused mount had
        // replaced even one entry, the read below would not give "base".
        ASSERT_TRUE(base.AddFile("d/x.txt", Bytes("base")));
        ASSERT_TRUE(base.AddFile("base.txt", Bytes("b")));
        ASSERT_NO_FATAL_FAILURE(WriteArchive(base, dir.File("base.pak")));
        VL4::PackageSet set;
        ASSERT_TRUE(set.Mount(dir.File("base.pak"), &Key()));
        EXPECT_FALSE(set.Mount(dir.File("bad.pak"), &Key()));
        EXPECT_EQ(set.GetArchiveCount(), 1u);
        EXPECT_EQ(set.GetEntryCount(), 2u);
        EXPECT_EQ(ReadAll(set, "d/x.txt"), "base");
        EXPECT_EQ(set.FindEntry("d/y.txt"), nullptr);
        // Names are merged separately from entries, so the listing needs its own check that y.txt
        // did not slip in.
        EXPECT_EQ(*set.FindDirectory("d"), std::vector<std::string>{"x.txt"});
        EXPECT_EQ(set.GetArchivePath(0), dir.File("base.pak"));
    }

    TempDir dir;
    // The undamaged image. Tests copy it before changing anything.
    std::vector<std::uint8_t> good;
    std::uint32_t b = 0;
};

TEST_F(DamagedArchive, GoodArchiveMounts) {
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("good.pak"), &Key()));
    EXPECT_EQ(ReadAll(set, "d/y.txt"), "yyyyyyyy");
}

TEST_F(DamagedArchive, BadMagicAndBadPadding) {
    auto bytes = good;
    bytes[3] = 'Q';
    ExpectRefused(bytes, "bad magic");

    // A complete block that would be accepted: 00 01, a run of 0xFF, the separator at b - 5 and
    // the four bytes of D. Each case below spoils one property of a copy, so that property alone
    // explains the refusal.
    std::vector<std::uint8_t> plain(b, 0xFF);
    plain[0] = 0x00;
    plain[1] = 0x01;
    plain[b - 5] = 0x00; // a correct header block: D = 1 ...
    plain[b - 4] = 1;
    plain[b - 3] = plain[b - 2] = plain[b - 1] = 0;
    {
        auto p = plain;
        p[1] = 0x02; // ...of block type 2
        ExpectRefused(WithRawBlock(0, p), "block type 2");
    }
    {
        auto p = plain;
        p[0] = 0x01;
        ExpectRefused(WithRawBlock(0, p), "no leading zero");
    }
    {
        auto p = plain;
        std::fill(p.begin() + 2, p.begin() + 10, 0x00); // seven 0xFF bytes at most
        std::fill(p.begin() + 2, p.begin() + 9, 0xFF);
        // Byte 9 becomes the separator after the seven 0xFF bytes at 2 to 8, one short of the
        // required eight.
        std::fill(p.begin() + 9, p.end(), 0x00);
        p[b - 4] = 1;
        ExpectRefused(WithRawBlock(0, p), "too little padding");
    }
    {
        auto p = plain;
        // The search for the separator runs to the end of the block and has to stop there.
        std::fill(p.begin() + 2, p.end(), 0xFF); // no zero separator
        ExpectRefused(WithRawBlock(0, p), "no separator");
    }
    {
        auto bytes2 = good;
        // Block 8 opens the second record, so everything before it, including the whole first
        // record, has already been found good when the fault shows.
        bytes2[BlockAt(8) + 7] ^= 0x10; // a record block that no longer checks out
        ExpectRefused(bytes2, "flipped record block");
    }
    {
        std::vector<std::uint8_t> bytes2 = good;
        std::fill(bytes2.begin() + BlockAt(0), bytes2.begin() + BlockAt(1), 0xFF); // >= modulus
        ExpectRefused(bytes2, "block above the modulus");
    }
}

TEST_F(DamagedArchive, BadNameTable) {
    // Block 3 holds the zlib stream of the names; its first byte belongs to the two-byte zlib
    // header.
    ExpectRefused(WithPayload(3, [](auto& p) { p[0] ^= 0xFF; }), "bad zlib header");
    ExpectRefused(WithPayload(3,
                              [](auto& p) {
                                  // Bytes 4 and 5 lie behind that header, so the stream starts
                                  // well and fails only while inflating or at its checksum.
                                  p[4] ^= 0x55;
                                  p[5] ^= 0x55;
                              }),
                  "bad zlib data");
    // The words of the name header are 0 the packed size, 1 the inflated size and 2 the number of
    // name blocks. Three bytes cannot hold "x.txt" and "y.txt".
    ExpectRefused(WithPayload(2, [](auto& p) { SetWord(p, 1, 3); }), "names do not fit");
    // Word 1 of the folder record is its name count; the table holds only two names.
    ExpectRefused(WithPayload(1, [](auto& p) { SetWord(p, 1, 9); }), "more names than listed");
    ExpectRefused(WithPayload(2, [](auto& p) { SetWord(p, 0, 0); }), "no packed bytes");
}

TEST_F(DamagedArchive, NoisyNameTablesAllocateOnlyWhatInflates) {
    // 64 KB of noise as the name table, announcing the largest table an archive may have
    // (32 MiB), then more: refused before anything near that size is allocated.
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    // Half a block fits into one sealed payload: 32 of at most 53 bytes for 64-byte blocks. 64 KB
    // then makes 2048 name blocks.
    const std::uint32_t half = b / 2;
    const std::uint32_t blocks = (64u << 10) / half;
    const std::vector<std::uint8_t> noise = TestSupport::ZlibNoise(blocks * half, 13);
    std::vector<std::vector<std::uint8_t>> nameBlocks;
    for (std::uint32_t i = 0; i < blocks; ++i)
        nameBlocks.push_back(TestSupport::TestPackageKey().Seal(&noise[i * half], half));
    for (std::uint32_t announced : {32u << 20, 129u << 20}) {
        // Keeps blocks 0 and 1, puts a new header and the noise in place of blocks 2 and 3, and
        // goes on with block 4. The counts agree with the blocks present, so the table is not
        // refused merely for running past the file.
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + long(BlockAt(2)));
        std::vector<std::uint8_t> header(12);
        SetWord(header, 0, blocks * half);
        SetWord(header, 1, announced);
        SetWord(header, 2, blocks);
        const auto sealed = TestSupport::TestPackageKey().Seal(header.data(), header.size());
        bytes.insert(bytes.end(), sealed.begin(), sealed.end());
        for (const auto& block : nameBlocks)
            bytes.insert(bytes.end(), block.begin(), block.end());
        bytes.insert(bytes.end(), good.begin() + long(BlockAt(4)), good.end());
        // Started only now, so that building the test bytes is not measured. What ExpectRefused
        // allocates itself, such as for the base archive, does count.
        TestSupport::AllocationWatch watch;
        ExpectRefused(bytes, "noise");
        // The file is about 128 KB, so 1 MiB leaves room for reading it but is far below either
        // announced size.
        EXPECT_LT(watch.Largest(), 1u << 20) << announced;
    }
}

TEST_F(DamagedArchive, CountsBeyondTheFile) {
    ExpectRefused(WithPayload(0, [](auto& p) { SetWord(p, 0, 0xFFFFFFFFu); }), "huge D");
    ExpectRefused(WithPayload(0, [](auto& p) { SetWord(p, 0, 7); }), "D past the index");
    // With D = 0 the file count is expected right after block 0, but the folder record still
    // stands there.
    ExpectRefused(WithPayload(0, [](auto& p) { SetWord(p, 0, 0); }), "D = 0 with listings");
    ExpectRefused(WithPayload(1, [](auto& p) { SetWord(p, 1, 0xFFFFFFFFu); }), "huge name count");
    // Times 64 bytes a block this is 2^36, which is 0 in 32 bits: a wrapped product would seem to
    // fit.
    ExpectRefused(WithPayload(2, [](auto& p) { SetWord(p, 2, 0x40000000u); }), "huge K");
    ExpectRefused(WithPayload(2, [](auto& p) { SetWord(p, 0, 0xFFFFFFF0u); }), "huge P");
    ExpectRefused(WithPayload(2, [](auto& p) { SetWord(p, 1, 0xFFFFFFF0u); }), "huge R");
    // Three blocks a file make 0x100000002, which is 2 in 32 bits, so a wrapped count would look
    // small enough for this index.
    ExpectRefused(WithPayload(4, [](auto& p) { SetWord(p, 0, 0x55555556u); }), "huge F");
    // Three records would need blocks 5 to 13, but the index ends with block 10 and only 12 bytes
    // follow.
    ExpectRefused(WithPayload(4, [](auto& p) { SetWord(p, 0, 3); }), "F past the index");
    ExpectRefused(WithPayload(4, [](auto& p) { SetWord(p, 0, 0); }), "zero files");
    // In the first block of a record, word 1 is the size and word 2 the offset of the file's
    // contents.
    ExpectRefused(WithPayload(8, [](auto& p) { SetWord(p, 1, 0x7FFFFFF0u); }), "huge size");
    ExpectRefused(WithPayload(8, [](auto& p) { SetWord(p, 2, 0xFFFFFFF0u); }), "huge offset");
    ExpectRefused(WithPayload(9, [](auto& p) { SetWord(p, 0, 1); }), "records mixed up");
}

TEST_F(DamagedArchive, TruncatedIndexAndData) {
    // With 64-byte blocks the cuts are: an empty file, a broken header, a header alone, block 0
    // one byte short, the middle of the names, exactly after the first file record, and the last
    // index byte missing. The cut between records matters because every block still present is
    // whole.
    for (std::size_t cut : {std::size_t(0), std::size_t(4), std::size_t(5), BlockAt(1) - 1,
                            BlockAt(3) + 10, BlockAt(8), BlockAt(11) - 1}) {
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + cut);
        ExpectRefused(bytes, ("index cut at " + std::to_string(cut)).c_str());
    }
    // The index is complete here, so only comparing the entries with the file size can reveal the
    // loss, and it has to happen at mount time rather than at the first read.
    std::vector<std::uint8_t> bytes(good.begin(), good.end() - 1);
    ExpectRefused(bytes, "data cut by one byte");
}

TEST(PackageSet, ZeroFilesFailsToMount) {
    TempDir dir;
    Tools::PackageWriter w;
    // Writing an archive without files succeeds; it is the mount that refuses it.
    ASSERT_NO_FATAL_FAILURE(WriteArchive(w, dir.File("empty.pak")));
    VL4::PackageSet set;
    EXPECT_FALSE(set.Mount(dir.File("empty.pak"), &Key()));
}

TEST(PackageSet, PrefixesOfTheArchiveFolder) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(WriteArchive(SampleWriter(), dir.File("sub/kst.pak")));
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    VL4::PackageSet set;
    // Kept in a variable because a failing ASSERT would leave the test at once, with the process
    // still in the temporary folder for the tests after it.
    bool mounted = set.Mount("sub/kst.pak", &Key());
    // Readers find the archive even after the working folder changed.
    ASSERT_EQ(::chdir(old), 0);
    ASSERT_TRUE(mounted);
    const std::uint32_t boot = 0x3E0D5C15u;
    // The path inside the archive gives the reference value. The forms below put the archive's
    // folder in front, relative or absolute and with either kind of slash, and must hash the same
    // once it is taken off.
    EXPECT_EQ(set.HashPath("data/script/boot.nut"), boot);
    EXPECT_EQ(set.HashPath("./sub/data/script/boot.nut"), boot);
    EXPECT_EQ(set.HashPath(".\\sub\\data\\script\\boot.nut"), boot);
    EXPECT_EQ(set.HashPath((dir.Path() + "/sub/data/script/boot.nut").c_str()), boot);
    EXPECT_EQ(set.HashPath((dir.Path() + "\\sub\\data\\script\\boot.nut").c_str()), boot);
    // An absolute path outside the archive folder is not shortened.
    EXPECT_NE(set.HashPath("/elsewhere/x/data/script/boot.nut"), boot);
    // An empty path hashes to 0 even with an archive mounted.
    EXPECT_EQ(set.HashPath(""), 0u);
    EXPECT_EQ(ReadAll(set, "./sub/data/script/boot.nut"), "print(1)");
    EXPECT_EQ(set.HashDirectoryPath("./sub/data/script"), 0x60530F90u);
    EXPECT_TRUE(set.HasDirectory(dir.Path() + "/sub/data/img"));
    // Given relative to the archive folder; the paths asked about below carry that folder in front
    // and match only after it is removed.
    set.AddResourceDirectory("data/texture");
    const std::string relative = "./sub/data/texture/a.png";
    const std::string absolute = dir.Path() + "/sub/data/texture/a.png";
    EXPECT_TRUE(set.IsInResourceDirectory(relative.c_str(), std::uint32_t(relative.size())));
    EXPECT_TRUE(set.IsInResourceDirectory(absolute.c_str(), std::uint32_t(absolute.size())));
}

TEST(PackageSet, ResourceDirectoriesMatchCharacterPrefixes) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(WriteArchive(SampleWriter(), dir.File("kst.pak")));
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("kst.pak"), &Key()));
    auto in = [&](const std::string& p) {
        return set.IsInResourceDirectory(p.c_str(), static_cast<std::uint32_t>(p.size()));
    };
    // A mounted archive does not make any folder a resource directory; that takes
    // AddResourceDirectory.
    EXPECT_FALSE(in("data/texture/a.png"));
    set.AddResourceDirectory("data/texture");
    set.AddResourceDirectory("Data\\Texture"); // the same hash: listed once
    // Null has to be ignored and must not disturb the entry already there.
    set.AddResourceDirectory(nullptr);
    EXPECT_TRUE(in("data/texture/a.png"));
    EXPECT_TRUE(in("DATA\\TEXTURE\\a.png"));
    EXPECT_TRUE(in("data/texture2/a.png")); // a character prefix, not a folder name
    EXPECT_TRUE(in(dir.Path() + "/data/texture/a.png"));
    // One character shorter than the registered name, so it cannot contain it as a prefix.
    EXPECT_FALSE(in("data/textur"));
    // The match must start at the first character; the same text further along does not count.
    EXPECT_FALSE(in("other/data/texture/a.png"));
    EXPECT_FALSE(in("/elsewhere/data/texture/a.png"));
    // The given length decides, not the terminating zero: with 0 characters nothing can match.
    EXPECT_FALSE(set.IsInResourceDirectory("data/texture/a.png", 0));
}

TEST(PackageSet, CurrentSetIsClearedWhenDestroyed) {
    {
        VL4::PackageSet set;
        // The current set is reachable through a static call, so it would be left pointing at a
        // dead object if the destructor did not clear it.
        set.SetCurrent();
        EXPECT_EQ(VL4::PackageSet::GetCurrent(), &set);
    }
    EXPECT_EQ(VL4::PackageSet::GetCurrent(), nullptr);
}

TEST(PackageKey, KeyFileFormat) {
    TempDir dir;
    const auto& pair = TestSupport::TestPackageKey();
    ASSERT_TRUE(pair.SavePublic(dir.File("kst.pub")));
    auto key = VL4::BuildPackageKey(dir.File("kst.pub"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetBlockSize(), 64u);
    EXPECT_FALSE(VL4::BuildPackageKey(dir.File("missing.pub")));

    std::string text = pair.PublicText();
    // Comment lines and blank lines are allowed even ahead of the heading line.
    EXPECT_TRUE(VL4::PackageKey::FromText("# comment\n\n" + text));
    // In order: no text, the private heading on public fields, no modulus, a modulus that is not
    // hex, one that is too short, a repeated field and an unknown field.
    const std::string bad[] = {
        "",
        "kst-package-key private\n" + text.substr(text.find('\n') + 1),
        "kst-package-key public\nexponent 010001\n",
        "kst-package-key public\nmodulus zz\nexponent 010001\n",
        "kst-package-key public\nmodulus 0f\nexponent 010001\n", // far too short
        text + "exponent 03\n",                                  // said twice
        text + "colour blue\n",
    };
    for (const std::string& t : bad)
        EXPECT_FALSE(VL4::PackageKey::FromText(t)) << t;
    // The private key file is for the owner only.
    ASSERT_TRUE(pair.SavePrivate(dir.File("kst.key")));
    struct stat st;
    ASSERT_EQ(::stat(dir.File("kst.key").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto loaded = Tools::PackageKeyPair::LoadPrivate(dir.File("kst.key"));
    ASSERT_TRUE(loaded);
    // The public half must survive saving and loading the private file, or archives sealed after a
    // reload would not open with the public key already handed out.
    EXPECT_EQ(loaded->PublicText(), text);
}

} // namespace
