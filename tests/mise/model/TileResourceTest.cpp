// Tile resources and chip files: every version read back, records of other sizes, attached
// objects, damaged files, directories, flags, texture marks and clones sharing a table.
#include "mise/resource/TileResource.h"
#include "mise/resource/TextureResourceInfo.h"
#include "tests/mise/model/ModelFixtures.h"
#include "tests/support/TempDir.h"
#include "tools/lib/ChipFileWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using Mise::TileResource;
using Tools::ChipFileDescription;
using Tools::ChipRecord;

// Writes chip files with the tools' writer, reads them back through TileResource::LoadChips and
// checks the table that results. Sample() describes the file that most tests start from,
// Resource() makes the reader, and Write() puts raw bytes on disk where a test needs a damaged
// file. Tests of damage patch or cut the bytes of an intact file, so a changed sample or file
// layout shifts the offsets they compute.
class TileResourceTest : public ::testing::Test {
protected:
    // Attached objects and textures are created by class name while a file is read, so the binders
    // have to be registered before the first LoadChips call.
    TileResourceTest() { Mise::RegisterModelBinders(); }

    // A resource named "chips.bin", owned by the test.
    std::shared_ptr<TileResource> Resource(const std::string& file = "chips.bin") {
        auto* raw = new TileResource();
        raw->stChipFile = file;
        // The shared pointer goes into owned before ReleaseSelf() runs, so the object already has
        // another owner when it gives up its hold on itself.
        owned.push_back(raw->Self());
        raw->ReleaseSelf();
        return std::static_pointer_cast<TileResource>(owned.back());
    }
    static void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // A fatal assertion leaves just this helper and not the test that called it; the test then
        // goes on and fails at its own checks.
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Three chips (one with an attached descriptor, one attached object of no registered class)
    // and two textures.
    static ChipFileDescription Sample(std::uint32_t version) {
        ChipFileDescription file;
        file.version = version;
        file.header = {1, 2, 3, 4, 5};
        Tools::ChipFileChip a{ChipRecord(7, 20, 0, 0, 16, 16)};
        // The two halves of the 64-bit flags differ, 3 in the low 32 bits and 5 in the high ones,
        // so a swapped or lost half shows up. The script test reads them as flag0 and flag1.
        a.record.flags = 0x0000000500000003ull;
        a.record.boundType = 2;
        a.record.boundLeft = 1, a.record.boundTop = 2, a.record.boundWidth = 14;
        a.record.boundHeight = 12;
        a.record.offsetX = -3, a.record.offsetY = 4;
        // A byte inside the reserved area shows that the area is carried over as stored and not
        // cleared.
        a.record.reserved[10] = 0x5A;
        Tools::ChipFileChip b{ChipRecord(3, 21, 16, 0, 8, 8)};
        b.attached = &attachedInfo();
        b.attachedClass = "TextureResourceInfo";
        Tools::ChipFileChip c{ChipRecord(5, 20, 0, 16, 32, 8)};
        c.attached = &attachedInfo();
        // No binder has this name, so the reader can't create the object. It has to step over the
        // object's bytes to reach the texture list.
        c.attachedClass = "NoSuchChipClass";
        // The IDs stand in the file as 7, 3, 5, deliberately out of order, so that the sorted
        // order of the table can be told from the order of the file.
        file.chips = {a, b, c};
        file.textures = {{20, "tiles/ground.png"}, {21, "tiles/items.png"}};
        return file;
    }
    // The descriptions store this object's address, so it has to outlive the call that fills it; a
    // local in Sample() would leave them with a dangling pointer.
    static Mise::TextureResourceInfo& attachedInfo() {
        static Mise::TextureResourceInfo info;
        info.resourceID = 99;
        info.stFilePath = "attached.png";
        return info;
    }

    // Declared before owned, so it is destroyed after it: the resources go first, then the folder.
    TestSupport::GameFolder folder;
    // Keeps the resources of a test alive until the fixture ends, or until a test clears the list
    // to end them sooner.
    std::vector<Mise::ResourcePtr> owned;
};

TEST_F(TileResourceTest, EveryVersionReadsBackChipsAttachedObjectsAndTextures) {
    for (std::uint32_t version : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(Tools::WriteChipFile("chips.bin", Sample(version)));
        auto tiles = Resource();
        ASSERT_TRUE(tiles->LoadChips(""));
        const auto& table = *tiles->GetChipTable();
        ASSERT_EQ(table.chips.size(), 3u);
        std::vector<std::uint32_t> order;
        for (const auto& [id, chip] : table.chips)
            order.push_back(id);
        // The table iterates by ascending ID, whatever the order of the records in the file.
        EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 5, 7}));

        const Mise::TileInfo* a = tiles->FindChip(7);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->textureID, 20u);
        EXPECT_EQ(a->width, 16);
        EXPECT_EQ(a->flags, 0x0000000500000003ull);
        EXPECT_EQ(a->boundType, 2);
        EXPECT_EQ(a->boundWidth, 14);
        EXPECT_EQ(a->boundHeight, 12);
        EXPECT_EQ(a->offsetX, -3);
        EXPECT_EQ(a->offsetY, 4);
        EXPECT_EQ(a->reserved[10], 0x5A);
        EXPECT_EQ(a->attached, 0u);

        // FindChip gives the plain record, while FindEntry gives the entry around it, which also
        // holds the attached object.
        const auto* b = table.FindEntry(3);
        ASSERT_TRUE(b && b->attached);
        auto* info = Mise::QueryAs<Mise::TextureResourceInfo>(b->attached.get());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->stFilePath, "attached.png");
        // The object hangs on the entry; the record's own attached field stays 0 even for a chip
        // that has one.
        EXPECT_EQ(b->info.attached, 0u);
        const auto* c = table.FindEntry(5);
        ASSERT_TRUE(c);
        // An unknown class costs the chip its object but not its record, and the load as a whole
        // still succeeds.
        EXPECT_FALSE(c->attached);
        EXPECT_EQ(c->info.height, 8);

        ASSERT_EQ(table.textures.size(), 2u);
        EXPECT_EQ(table.textures[1]->resourceID, 21u);
        EXPECT_EQ(table.textures[1]->stFilePath, "tiles/items.png");
        // There is one mark for each texture, and all start out cleared.
        EXPECT_EQ(table.textureInUse, (std::vector<bool>{false, false}));
        EXPECT_EQ(tiles->FindTexture(20), table.textures[0]);
        EXPECT_FALSE(tiles->FindTexture(22));
    }
}

TEST_F(TileResourceTest, RecordSizesShortAndLongAndRepeatedIds) {
    struct Case {
        // Bytes stored for a record: 40 ends before the bounds, 120 covers all the bytes compared
        // below, and 200 adds 80 more that the reader has to skip.
        std::uint32_t size;
    } cases[] = {{40}, {120}, {200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ChipFileDescription file = Sample(3);
        file.recordSize = c.size;
        file.chips[2].attached = nullptr;
        file.chips[1].attached = nullptr;
        // A filler other than zero tells bytes copied from the file apart from bytes the reader
        // filled in itself.
        for (auto& chip : file.chips)
            std::memset(chip.record.reserved, 0xEE, 68);
        // Uses ID 7 again with texture 21. Four records then give three chips, and chip 7 must
        // still name texture 20.
        Tools::ChipFileChip repeat{ChipRecord(7, 21, 1, 1, 1, 1)};
        file.chips.push_back(repeat);
        ASSERT_TRUE(Tools::WriteChipFile("chips.bin", file));
        auto tiles = Resource();
        // A null directory works like the empty one used elsewhere: the chip file's name is taken
        // as it stands.
        ASSERT_TRUE(tiles->LoadChips(nullptr));
        ASSERT_EQ(tiles->GetChipTable()->chips.size(), 3u);
        const Mise::TileInfo* a = tiles->FindChip(7);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->textureID, 20u) << "the first record of an id wins";
        const auto* raw = reinterpret_cast<const std::uint8_t*>(a);
        if (c.size == 40) {
            EXPECT_EQ(a->flags, 0x0000000500000003ull);
            EXPECT_EQ(a->boundWidth, 0);
            // What a 40-byte record doesn't store must come out as zero, apart from byte 52, whose
            // 1 can't come from the file and so is a default.
            for (int i = 40; i < 120; ++i)
                EXPECT_EQ(raw[i], i == 52 ? 1 : 0) << i;
        } else {
            EXPECT_EQ(a->boundWidth, 14);
            EXPECT_EQ(raw[60], 0xEE);
        }
        // The texture list follows the records, so finding both textures shows that the reader
        // advanced by the stored record size and not by the size of its own structure.
        EXPECT_EQ(tiles->GetChipTable()->textures.size(), 2u);
    }
}

TEST_F(TileResourceTest, DamagedFilesFailAndKeepWhatWasRead) {
    const std::vector<std::uint8_t> good = Tools::ChipFileBytes(Sample(2));
    // Works on a copy, so the cases don't add up. The offset may be unaligned, as with the chip
    // count at 17, which is why the value is copied in with memcpy.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> bytes = good;
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
    };
    const std::size_t counts = 12 + 5; // after magic, version, header size and header
    ChipFileDescription bare = Sample(2);
    bare.textures.clear();
    // Without textures the file ends right after the texture count. Its length is therefore where
    // the first texture's class begins in the good file, and the count sits four bytes before
    // that.
    const std::size_t firstClass = Tools::ChipFileBytes(bare).size();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Chips expected in the table after the failure: none if the damage comes before the
        // records, all three if it lies in the texture list.
        std::size_t chipsKept;
    } cases[] = {
        {"wrong magic", patched(0, 0x434D4433), 0},
        {"version 4", patched(4, 4), 0},
        {"header past the end", patched(8, 0x7FFFFFF0), 0},
        {"chip count past the end", patched(counts, 0x10000000), 0},
        {"record size past the end", patched(counts + 4, 0xFFFFFF00), 0},
        {"texture count past the end", patched(firstClass - 4, 0x40000000), 3},
        {"texture class unknown", patched(firstClass, 0), 3},
        {"empty file", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("chips.bin", c.bytes);
        auto tiles = Resource();
        EXPECT_FALSE(tiles->LoadChips(""));
        // A failed read still leaves a table behind, even for an empty file, so callers must go by
        // the return value and not by whether a table exists.
        ASSERT_TRUE(tiles->GetChipTable());
        EXPECT_EQ(tiles->GetChipTable()->chips.size(), c.chipsKept);
        EXPECT_TRUE(tiles->GetChipTable()->textures.empty());
    }
    // Cuts of a good file fail cleanly, up to the last texture descriptor (whose own reader
    // takes a record cut inside its values). Every fifth byte keeps the test quick while it
    // still lands in every field.
    Mise::TextureResourceInfo last;
    last.resourceID = 21;
    last.stFilePath = "tiles/items.png";
    // The saved length of a descriptor equal to the sample's second texture tells how far from the
    // end the cuts have to stop.
    const std::size_t lastRecord = ModelTest::Saved(last).size();
    // Lengths 0 to 24 are tried one by one. They all end before the first record, which starts at
    // 25: 12 bytes, the 5-byte header, then the chip count and the record size at 4 bytes each.
    for (std::size_t cut = 0; cut <= good.size() - lastRecord; cut += cut < 24 ? 1 : 5) {
        Write("chips.bin", {good.begin(), good.begin() + std::ptrdiff_t(cut)});
        auto tiles = Resource();
        EXPECT_FALSE(tiles->LoadChips("")) << "cut at " << cut;
    }
    // A version 1 texture list read as version 2 is not a descriptor.
    ChipFileDescription v1 = Sample(1);
    std::vector<std::uint8_t> bytes = Tools::ChipFileBytes(v1);
    // Byte 4 is the lowest byte of the version, so the file now claims version 2 while its
    // textures are still stored in the version 1 form.
    bytes[4] = 2;
    Write("chips.bin", bytes);
    auto tiles = Resource();
    EXPECT_FALSE(tiles->LoadChips(""));
    ASSERT_TRUE(tiles->GetChipTable());
    EXPECT_EQ(tiles->GetChipTable()->chips.size(), 3u) << "the chips read before stay";
    Write("chips.bin", Tools::ChipFileBytes(v1));
    // The unpatched bytes load, so the failure above comes from the version byte alone.
    EXPECT_TRUE(Resource()->LoadChips(""));
}

// A chip file served by a stream that does not tell its size, as a plug-in's or a package's
// stream may: every byte read is counted, and the stream runs dry once it has handed out its
// file many times over, as no honest reader ever asks of it.
class SizeHidingStream final : public TestSupport::MemoryFileIO {
public:
    using MemoryFileIO::MemoryFileIO;
    bool Read(void* buffer, std::uint32_t n) override {
        // Counted before the limit is checked, so a refused read adds to the total as well.
        Delivered() += n;
        // Without this limit a reader caught in a loop could go on for as many rounds as the chip
        // count claims, and the test would hang instead of failing.
        if (Delivered() > 64 * Bytes().size()) return false;
        return MemoryFileIO::Read(buffer, n);
    }
    // Shared by all streams of this class, because the stream is made inside the factory and the
    // test has no pointer to it. serve() sets it back to zero.
    static std::uint64_t& Delivered() {
        static std::uint64_t n = 0;
        return n;
    }
};

// An attached object of no registered class whose end offset points back: with the count
// unchecked by a size, the chips would be read again and again from there.
TEST_F(TileResourceTest, EndOffsetsThatPointBackEndTheReadWhateverTheStream) {
    ChipFileDescription file;
    file.version = 2;
    Tools::ChipFileChip lost{ChipRecord(5, 20, 0, 16, 32, 8)};
    lost.attached = &attachedInfo();
    lost.attachedClass = "NoSuchChipClass";
    file.chips = {lost};
    const std::vector<std::uint8_t> good = Tools::ChipFileBytes(file);
    // The header is empty here, so the chip count is at 12, the record size at 16 and the first
    // record at 20. The end offset of the attached object follows the record directly.
    const std::size_t count = 12, record = 20, endOffset = record + sizeof(Mise::TileInfo);
    struct Case {
        const char* name;
        // A position counted from the start of the file. Reading goes on at endOffset + 4 after
        // this field, so endOffset + 3 is the smallest step back.
        std::uint32_t endOffset;
    } const cases[] = {
        {"to its own record", std::uint32_t(record)},
        {"to the start of the file", 0},
        {"to the chip count", std::uint32_t(count)},
        {"one byte back", std::uint32_t(endOffset + 3)},
    };
    struct FactoryGuard {
        // Runs on a failed assertion too, so the factory doesn't stay installed for the tests that
        // follow.
        ~FactoryGuard() { Mise::SetFileIOFactory(nullptr, nullptr); }
    } guard;
    auto serve = [](std::vector<std::uint8_t> bytes) {
        // The factory keeps its own copy of the bytes and builds a new stream for every open, so
        // no read position carries over.
        Mise::SetFileIOFactory(
            [bytes](const char*) -> Mise::IFileIO* {
                auto* stream = new SizeHidingStream(bytes);
                // With the size known, the huge chip count could be refused at once and the end
                // offset would not be put to the test.
                stream->SetSizeKnown(false);
                return stream;
            },
            nullptr);
        SizeHidingStream::Delivered() = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        // The largest int leaves the loop over the chips with practically no end of its own; the
        // bad end offset has to stop it.
        const std::uint32_t chips = INT_MAX;
        std::memcpy(bytes.data() + count, &chips, 4);
        std::memcpy(bytes.data() + endOffset, &c.endOffset, 4);
        serve(bytes);
        auto tiles = Resource();
        EXPECT_FALSE(tiles->LoadChips(""));
        // A single forward pass can't read more than the file holds, so a larger total means that
        // the reader went back.
        EXPECT_LE(SizeHidingStream::Delivered(), bytes.size()) << "bytes were read twice";
        ASSERT_TRUE(tiles->GetChipTable());
        // The chip whose end offset is bad is not kept, though its record was read in full.
        EXPECT_TRUE(tiles->GetChipTable()->chips.empty());
    }
    // The same file, its end offset where it belongs, reads its one chip.
    serve(good);
    auto tiles = Resource();
    EXPECT_TRUE(tiles->LoadChips(""));
    EXPECT_EQ(tiles->GetChipTable()->chips.size(), 1u);
}

TEST_F(TileResourceTest, ATableCutAmongItsTexturesHasAMarkForEachTextureItKept) {
    // Version 1 stores a texture as its ID, the path's length and the path: the cut falls
    // inside the second ID.
    const std::vector<std::uint8_t> good = Tools::ChipFileBytes(Sample(1));
    // The path has 15 characters, so the second texture takes 4 + 4 + 15 = 23 bytes. Dropping 23
    // and giving 2 back leaves half of its ID.
    const std::ptrdiff_t second = 4 + 4 + std::ptrdiff_t(std::string("tiles/items.png").size());
    Write("chips.bin", {good.begin(), good.end() - second + 2});
    auto tiles = Resource();
    EXPECT_FALSE(tiles->LoadChips(""));
    ASSERT_TRUE(tiles->GetChipTable());
    const TileResource::ChipTable& table = *tiles->GetChipTable();
    ASSERT_EQ(table.textures.size(), 1u);
    // Textures and marks are matched by index, so both lists need the same length even when the
    // read breaks off.
    ASSERT_EQ(table.textureInUse.size(), 1u);
    // A tile map marks and loads what the table kept.
    EXPECT_TRUE(tiles->SetTextureInUse(20, true));
    EXPECT_TRUE(table.textureInUse[0]);
    EXPECT_FALSE(tiles->LoadTextures()) << "no graphics to load it with";
}

TEST_F(TileResourceTest, DirectoriesJoinWithOneSeparator) {
    std::filesystem::create_directories("data");
    ASSERT_TRUE(Tools::WriteChipFile("data/chips.bin", Sample(3)));
    struct Case {
        const char* dir;
        bool found;
        // The directory the resource remembers, with a single separator at its end whether or not
        // the caller gave one.
        const char* kept;
    } cases[] = {
        {nullptr, false, ""}, {"", false, ""}, {"data", true, "data/"}, {"data/", true, "data/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir ? c.dir : "null");
        auto tiles = Resource();
        EXPECT_EQ(tiles->LoadChips(c.dir), c.found);
        EXPECT_EQ(tiles->GetBaseDirectory(), c.kept);
    }
    auto unnamed = Resource("");
    EXPECT_FALSE(unnamed->LoadChips("data"));
    EXPECT_FALSE(unnamed->LoadTextures());
    EXPECT_FALSE(unnamed->FindChip(7));
    // Without a file name no table is made at all, unlike a damaged file, which leaves one.
    EXPECT_FALSE(unnamed->GetChipTable());
}

TEST_F(TileResourceTest, FlagsMarksAndClonesShareTheTable) {
    ASSERT_TRUE(Tools::WriteChipFile("chips.bin", Sample(3)));
    auto tiles = Resource();
    EXPECT_FALSE(tiles->SetChipFlag(7, 0, true)) << "no table yet";
    EXPECT_FALSE(tiles->SetTextureInUse(20, true));
    // Taken before the read. A clone gets the table its source has at that moment and is not told
    // of later ones.
    auto early = std::static_pointer_cast<TileResource>(tiles->Clone());
    owned.push_back(early);
    early->ReleaseSelf();
    ASSERT_TRUE(tiles->LoadChips(""));
    EXPECT_FALSE(early->GetChipTable()) << "a clone made before the read has no table";
    auto late = std::static_pointer_cast<TileResource>(tiles->Clone());
    owned.push_back(late);
    late->ReleaseSelf();
    EXPECT_EQ(late->GetChipTable(), tiles->GetChipTable());

    Mise::TileInfo* chip = tiles->FindChip(3);
    ASSERT_TRUE(chip);
    // Index 1 is refused and the flags stay untouched, while index 0 below sets the lowest bit.
    EXPECT_FALSE(tiles->SetChipFlag(3, 1, true));
    EXPECT_EQ(chip->flags, 0u);
    EXPECT_TRUE(tiles->SetChipFlag(3, 0, true));
    // Seen through the clone: the flag is written into the shared table and not into a copy held
    // by the resource.
    EXPECT_EQ(late->FindChip(3)->flags, 1u);
    EXPECT_TRUE(tiles->SetChipFlag(3, 0, false));
    EXPECT_EQ(chip->flags, 0u);
    EXPECT_FALSE(tiles->SetChipFlag(4, 0, true));

    // True although no texture has this ID. The result says that there is a table, not that a mark
    // was set, and so the next LoadTextures has nothing to do.
    EXPECT_TRUE(tiles->SetTextureInUse(1234, true));
    EXPECT_TRUE(tiles->LoadTextures()) << "nothing marked";
    EXPECT_TRUE(tiles->SetTextureInUse(21, true));
    EXPECT_EQ(tiles->GetChipTable()->textureInUse, (std::vector<bool>{false, true}));
    EXPECT_FALSE(tiles->LoadTextures()) << "the marked texture has no file";

    // A new read replaces the table; the clone keeps the one it shares.
    auto before = tiles->GetChipTable();
    ASSERT_TRUE(tiles->LoadChips(""));
    EXPECT_NE(tiles->GetChipTable(), before);
    EXPECT_EQ(late->GetChipTable(), before);
}

TEST_F(TileResourceTest, StoredFormKeepsTheNamesNotTheTable) {
    ASSERT_TRUE(Tools::WriteChipFile("chips.bin", Sample(3)));
    auto tiles = Resource();
    tiles->resourceID = 12;
    tiles->stName = "ground";
    ASSERT_TRUE(tiles->LoadChips(""));
    TestSupport::MemoryFileIO io;
    ASSERT_TRUE(tiles->Save(&io));
    TestSupport::MemoryFileIO in(io.Bytes());
    // Starts with another file name, so "chips.bin" can only have come from the stored form.
    auto back = Resource("other");
    ASSERT_TRUE(back->Load(&in, 1));
    EXPECT_EQ(back->resourceID, 12);
    EXPECT_EQ(back->stName, "ground");
    EXPECT_EQ(back->stChipFile, "chips.bin");
    // Load restores the name of the chip file but doesn't open it; LoadChips has to be called
    // separately.
    EXPECT_FALSE(back->GetChipTable());
    EXPECT_EQ(back->GetTypeName(), "chips.bin");
    // The registered class name differs from the C++ one, and creating by it must still give a
    // TileResource.
    auto created = Mise::CreateByName(".?AVCMiseResourceChip@@");
    EXPECT_TRUE(Mise::QueryAs<TileResource>(created.get()));
}

} // namespace

namespace {

TEST_F(TileResourceTest, ScriptChipsWriteThroughAndKeepTheirTable) {
    ASSERT_TRUE(Tools::WriteChipFile("chips.bin", Sample(3)));
    // Outlives the inner block, so script globals are still there once the test has let go of the
    // resource.
    ModelTest::ScopedVM scoped;
    HSQUIRRELVM vm = scoped.vm;
    {
        auto tiles = Resource();
        ASSERT_TRUE(tiles->LoadChips(""));
        ASSERT_EQ(tiles->SetToTable(Sqrat::RootTable(vm), "tiles"), 0);
        // Values are cut to the width of their field: 70000 - 65536 = 4464, 40000 - 65536 = -25536
        // and 300 - 256 = 44. RunScript returns the error text, so an empty string means that
        // nothing was thrown.
        EXPECT_EQ(ModelTest::RunScript(
                      vm, "local c = tiles.GetChipInfo(7);"
                          "if (c.width != 16 || c.boundType != 2 || c.flag0 != 3 || c.flag1 != 5)"
                          "  throw \"read\";"
                          "c.left = 70000; c.top = 40000; c.visible = 300; c.flag1 = 9;"
                          "if (c.left != 4464 || c.top != -25536 || c.visible != 44) throw \"cut\";"
                          "if (tiles.GetChipInfo(99) != null) throw \"absent\";"
                          "if (!tiles.SetChipFlag(3, 0, true)) throw \"flag\";"
                          "kept <- tiles.GetChipInfo(3);"
                          "if (!(tiles instanceof TileResource)) throw \"root\";"),
                  "");
        const Mise::TileInfo* chip = tiles->FindChip(7);
        EXPECT_EQ(chip->left, 4464);
        // Writing flag1 changed the high half to 9 and left the 3 in the low half alone.
        EXPECT_EQ(chip->flags, 0x0000000900000003ull);
        // A new read and the resource's end leave the script's chip on the table it came from.
        ASSERT_TRUE(tiles->LoadChips(""));
        // Drops the fixture's reference; the local one goes at the end of the block.
        owned.clear();
    }
    // The flag was set by script before the second read, so flag0 == 1 proves that kept is still
    // on the old table; a fresh one would show 0. The write shows that this memory can still be
    // used.
    EXPECT_EQ(ModelTest::RunScript(vm, "if (kept.width != 8 || kept.flag0 != 1) throw \"kept\";"
                                       "kept.width = 4;"),
              "");
}

} // namespace
