/*
 * Checks that mesh files survive the trip from the test writer through the loader into device
 * buffers and back to disk, and that broken files are refused. The tests that need a full mesh
 * turn one shared sample tree into bytes, have the fixture's graphics object load them from a
 * temporary folder, and compare the result with the record they began from. The damage test
 * patches or cuts the bytes in between, at offsets that depend on the sample's exact contents, so
 * a change to the sample has to be followed there. The save tests write into a separate game
 * folder and compare whole files, with SavedForm giving the layout to expect.
 */
#include "MeshFixtures.h"

#include "platform/files/ByteOrder.h"
#include "tools/lib/EffectBinaryWriter.h"

#include <filesystem>
#include <functional>

using namespace meshtest;
using namespace port::d3d9;

namespace {

using MeshFile = LoaderFixture;

// Reads raw buffer bytes as floats. The memcpy avoids reading a byte vector through a float
// pointer, and the division drops a tail shorter than four bytes.
std::vector<float> FloatsOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

} // namespace

TEST_F(MeshFile, ReadsBackTheTreeBlocksAndSkinItWasWrittenWith) {
    ASSERT_TRUE(gfx.Ok());
    const auto written = SampleMesh();
    auto mesh = LoadMesh(Tools::WriteMesh(written));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->GetGraphics(), gfx.Graphics());

    // Depth-first pre-order, root first, children in file order.
    const char* names[] = {"root", "body", "tip", "arm", "hand"};
    // Parents are numbers in the same order, with -1 for the root. Hand is node 4 and its parent
    // arm is node 3, because body's child tip takes number 2 before arm is reached.
    const int parents[] = {-1, 0, 1, 0, 3};
    const std::uint32_t values[] = {7, 11, 12, 13, 14};
    ASSERT_EQ(5u, mesh->GetNodeCount());
    for (std::uint32_t i = 0; i < 5; ++i) {
        const auto* n = mesh->GetNode(i);
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(names[i], n->GetName());
        EXPECT_EQ(i, n->GetIndex());
        EXPECT_EQ(values[i], n->GetValue());
        if (parents[i] < 0)
            EXPECT_EQ(nullptr, n->GetParent());
        else
            EXPECT_EQ(mesh->GetNode(std::uint32_t(parents[i])), n->GetParent());
        // Only kind 2 carries a block.
        EXPECT_EQ(i == 1, n->GetVertex() != nullptr);
    }
    // Matrices are compared as raw bytes: 16 floats make 64. An exact match is right here because
    // loading does no arithmetic on them.
    EXPECT_EQ(0, std::memcmp(written.root.local.data(), mesh->GetNode(0)->GetLocalMatrix(), 64));
    EXPECT_EQ(0, std::memcmp(written.root.children[0].children[0].local.data(),
                             mesh->GetNode(2)->GetLocalMatrix(), 64));

    const auto& b = *mesh->GetNode(1)->GetVertex();
    const auto& wb = *written.root.children[0].block;
    EXPECT_EQ(5, b.GetFlags());
    EXPECT_EQ(0, std::memcmp(wb.centre, b.GetCentre(), 12));
    EXPECT_EQ(0xB2B2B2B2u, b.GetTrailingValue());
    EXPECT_EQ(6u, b.GetIndexCount());
    EXPECT_FALSE(b.HasWideIndices());
    EXPECT_EQ(AsBytes(std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3}),
              BufferBytes(b.GetIndexBuffer()->buffer.Get()));
    EXPECT_EQ(4u, b.GetVertexCount());
    EXPECT_EQ(wb.positions, FloatsOf(BufferBytes(b.GetPositionBuffer()->buffer.Get())));
    EXPECT_EQ(12u, b.GetPositionBuffer()->stride);
    EXPECT_EQ((std::vector<std::string>{"mat/a.mat", "mat/b.mat"}), b.GetMaterialNames());

    ASSERT_EQ(2u, b.GetSubsets().size());
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& s = b.GetSubsets()[i];
        const auto& w = wb.subsets[i];
        EXPECT_EQ(w.startIndex, s.startIndex);
        EXPECT_EQ(w.minVertexIndex, s.minVertexIndex);
        EXPECT_EQ(w.vertexCount, s.vertexCount);
        EXPECT_EQ(w.primitiveCount, s.primitiveCount);
        // A subset's first entry is its material number. The sample's two subsets hold one entry
        // and four, so the loop covers a short list and a full one.
        EXPECT_EQ(w.entries[0], s.MaterialIndex());
        for (std::size_t e = 0; e < w.entries.size(); ++e)
            EXPECT_EQ(w.entries[e], s.entries[e]);
    }

    // Each kind's streams in set order: set 0 has only texture coordinates, set 1 the two
    // 12-byte kinds.
    using K = VL4::MeshVertex;
    // The number given to GetStream counts within one kind, not through the file's sets: the only
    // VectorA stream sits in set 1 but is stream 0 of its kind.
    EXPECT_EQ(1u, b.GetStreamCount(K::VectorA));
    EXPECT_EQ(1u, b.GetStreamCount(K::TexCoord));
    EXPECT_EQ(1u, b.GetStreamCount(K::VectorC));
    EXPECT_EQ(wb.streamSets[0].texCoords,
              FloatsOf(BufferBytes(b.GetStream(K::TexCoord, 0)->buffer.Get())));
    EXPECT_EQ(8u, b.GetStream(K::TexCoord, 0)->stride);
    EXPECT_EQ(wb.streamSets[1].vectorsA,
              FloatsOf(BufferBytes(b.GetStream(K::VectorA, 0)->buffer.Get())));
    EXPECT_EQ(wb.streamSets[1].vectorsC,
              FloatsOf(BufferBytes(b.GetStream(K::VectorC, 0)->buffer.Get())));
    // Asking one past the last stream of a kind gives an empty result.
    EXPECT_FALSE(b.GetStream(K::TexCoord, 1));

    const auto* skin = b.GetSkin();
    ASSERT_TRUE(skin);
    ASSERT_EQ(4u, skin->GetWeightCount());
    const auto weights = BufferBytes(skin->GetWeightBuffer()->buffer.Get());
    // The skin keeps its weights in memory as well as in the device buffer, and both must hold the
    // same bytes. A vertex takes 16 of them, three float weights and then four one-byte bone
    // numbers, so vertex 2 starts at byte 32 and its bones at byte 44.
    EXPECT_EQ(skin->GetWeights(), weights);
    EXPECT_EQ(16u, skin->GetWeightBuffer()->stride);
    for (std::size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(0, std::memcmp(wb.skin->weights[v].weights, &weights[16 * v], 12));
        EXPECT_EQ(0, std::memcmp(wb.skin->weights[v].bones, &weights[16 * v + 12], 4));
    }
    EXPECT_EQ((std::vector<std::string>{"hip", "knee"}), skin->GetBoneNames());
    EXPECT_EQ(0, std::memcmp(wb.skin->bones[1].matrix.data(), skin->GetBoneMatrices()[1].m, 64));

    // The material files do not exist: the materials stay empty and the mesh still loads.
    ASSERT_EQ(2u, mesh->GetNode(1)->GetMaterials().size());
    EXPECT_EQ("", mesh->GetNode(1)->GetMaterials()[0]->GetTextureName(1));
}

// A file that starts with the magic is a mesh with no nodes, whatever follows it. The full form
// must carry version 17, and both neighbouring versions are refused. A refusal is a null mesh,
// which callers must tell apart from a loaded mesh with zero nodes.
TEST_F(MeshFile, OpeningAndVersionDecideTheAnswer) {
    ASSERT_TRUE(gfx.Ok());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool loads;
        std::uint32_t nodes;
    };
    // Changes the version and nothing else, so a refusal cannot come from another part of the
    // file.
    auto version = [](std::uint32_t v) {
        auto f = SampleMesh();
        f.version = v;
        return Tools::WriteMesh(f);
    };
    const Case cases[] = {
        {"magic alone", {'V', 'L', 'M', 'S'}, true, 0},
        {"magic then anything", {'V', 'L', 'M', 'S', 1, 2, 3}, true, 0},
        {"version 17", version(17), true, 5},
        {"version 16", version(16), false, 0},
        {"version 18", version(18), false, 0},
        {"empty file", {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto mesh = LoadMesh(c.bytes);
        EXPECT_EQ(c.loads, mesh != nullptr);
        if (mesh) {
            EXPECT_EQ(c.nodes, mesh->GetNodeCount());
        }
    }
    EXPECT_FALSE(gfx->LoadMesh(dir.File("missing.msh").c_str()));
    EXPECT_FALSE(gfx->LoadMesh(nullptr));
}

// Tests both sides of the limit. With 65536 entries the highest vertex number is 65535, which
// would still fit in sixteen bits, so the width follows the count and not the largest value
// stored.
TEST_F(MeshFile, LongIndexListsKeepTheirThirtyTwoBitEntries) {
    ASSERT_TRUE(gfx.Ok());
    for (std::uint32_t count : {65535u, 65536u}) {
        SCOPED_TRACE(count);
        auto f = SampleMesh(false);
        auto& b = *f.root.children[0].block;
        // There are as many vertices as indices, so the reversed list from count - 1 down to 0
        // names vertices that exist.
        b.positions.assign(std::size_t(count) * 3, 0.0f);
        b.indices.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            b.indices[i] = count - 1 - i;
        // The streams grow with the vertices, three floats each for the vector kinds and two for
        // texture coordinates. Empty ones stay empty, which keeps the sample's layout of sets.
        for (auto& set : b.streamSets) {
            for (auto* s : {&set.vectorsA, &set.vectorsC})
                if (!s->empty()) s->assign(std::size_t(count) * 3, 1.0f);
            if (!set.texCoords.empty()) set.texCoords.assign(std::size_t(count) * 2, 0.5f);
        }
        auto mesh = LoadMesh(Tools::WriteMesh(f));
        ASSERT_TRUE(mesh);
        const auto& v = *mesh->GetNode(1)->GetVertex();
        const bool wide = count > 65535;
        EXPECT_EQ(wide, v.HasWideIndices());
        D3DINDEXBUFFER_DESC desc{};
        v.GetIndexBuffer()->buffer->GetDesc(&desc);
        EXPECT_EQ(wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, desc.Format);
        const auto bytes = BufferBytes(v.GetIndexBuffer()->buffer.Get());
        ASSERT_EQ(std::size_t(count) * (wide ? 4 : 2), bytes.size());
        // The last entry is index 0 and the first the highest vertex, whatever the width.
        std::uint32_t first = 0;
        // Copying two bytes into the zeroed 32-bit value fills its low half on a little-endian
        // machine, so one comparison serves both widths.
        std::memcpy(&first, bytes.data(), wide ? 4 : 2);
        EXPECT_EQ(count - 1, first);
    }
}

TEST_F(MeshFile, DamagedFilesAreRefused) {
    ASSERT_TRUE(gfx.Ok());
    const auto good = Tools::WriteMesh(SampleMesh());
    // Every field of the sample's first block sits at a fixed distance from its carried
    // word, which the sample sets to a value no other field has.
    std::size_t c = 0;
    // The search moves a byte at a time because names of odd length leave later fields unaligned.
    // If the word is not there, c + 4 ends beyond the file and the assertion below stops the test.
    while (c + 4 <= good.size() && Tools::GetU32(good, c) != 0xA1A1A1A1)
        ++c;
    ASSERT_LT(c + 4, good.size());
    // The offsets follow from the sample: six two-byte indices after the count at c + 4 put the
    // vertex count at c + 8 + 12 = c + 20, and four 12-byte positions put the next count at c + 24
    // + 48 = c + 72. Some values are chosen to wrap: 0x10000000 weights of 16 bytes are 2^32
    // bytes, which is 0 in 32-bit arithmetic, so a size check done in 32 bits would let them
    // through.
    ExpectPatchesRefused(good,
                         {
                             {"root child count", 131, 2, 0x7FFFFFFF},
                             {"index count", c + 4, 6, 0xFFFFFFFF},
                             {"vertex count", c + 20, 4, 0x40000000},
                             {"skipped record count", c + 72, 2, 0x20000000},
                             {"material count", c + 100, 2, 0xFFFFFFF0},
                             {"material name length", c + 104, 5, 0xFFFFFFFF},
                             {"subset count", c + 122, 2, 0x10000000},
                             {"subset entry count above four", c + 142, 1, 5},
                             {"stream-set count", c + 186, 2, 0x7FFFFFFF},
                             {"skin weight count", c + 346, 4, 0x10000000},
                             {"bone count", c + 414, 2, 0x08000000},
                             {"bone name length", c + 418, 3, 0x7FFFFFF0},
                         },
                         [&](const std::vector<std::uint8_t>& b) { return bool(LoadMesh(b)); });

    // An index that names a vertex the block does not have.
    auto f = SampleMesh();
    // The block has four vertices, 0 to 3, so 4 is the first number out of range.
    f.root.children[0].block->indices[4] = 4;
    EXPECT_FALSE(LoadMesh(Tools::WriteMesh(f)));

    // Truncation points through the whole file, with a stride prime to the field size so the
    // cuts fall at every offset inside fields, and the cut of the last byte alone.
    ExpectCutsRefused(good, 4, 7,
                      [&](const std::vector<std::uint8_t>& b) { return bool(LoadMesh(b)); });
}

TEST_F(MeshFile, NestingAsDeepAsTheFileAllowsNeedsNoRecursion) {
    ASSERT_TRUE(gfx.Ok());
    // A chain of 20000 nodes, each the only child of the one before.
    Tools::MeshFile f;
    f.root.name = "root";
    std::vector<std::uint8_t> bytes = Tools::WriteMesh(f);
    // Drops the root's child count of zero, the last field written, so that the loop can put a 1
    // in its place.
    bytes.resize(bytes.size() - 4);
    Tools::MeshNodeRecord link;
    link.name = "n";
    Tools::MeshFile one;
    one.root.children.push_back(link);
    // The record of one child with its child count, as the writer lays it out.
    const auto single = Tools::WriteMesh(one);
    // This root has the same empty name as the one in `one`, so both files are equally long up to
    // the child and its record starts at rootOnly.size(). Measuring against the root named "root"
    // would start four bytes too late.
    const auto rootOnly = Tools::WriteMesh(Tools::MeshFile{});
    const std::vector<std::uint8_t> record(single.begin() + long(rootOnly.size()),
                                           single.end() - 4);
    const int depth = 20000;
    // Each round writes the child count of the node before, then a node without its own count. The
    // zero after the loop closes the last node.
    for (int i = 0; i < depth; ++i) {
        VL4::AppendU32LE(bytes, 1);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    VL4::AppendU32LE(bytes, 0);
    auto mesh = LoadMesh(bytes);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(std::uint32_t(depth + 1), mesh->GetNodeCount());
    EXPECT_EQ(mesh->GetNode(depth - 1), mesh->GetNode(depth)->GetParent());
}

namespace {

// The sample as a save writes it back: kinds other than 2 become 0, the skipped records are
// left out, and each kind of stream fills the sets from the first.
Tools::MeshFile SavedForm(Tools::MeshFile f) {
    // The argument is a copy, so the caller's record keeps its kinds. Arm was kind 1 and hand kind
    // 3.
    f.root.children[1].kind = 0;
    f.root.children[1].children[0].kind = 0;
    auto& b = *f.root.children[0].block;
    b.skippedCount = 0;
    std::vector<Tools::MeshStreamSet> sets;
    // Adds sets until number `at` exists, then fills one kind of stream in it through a pointer to
    // member, leaving the set's other kinds alone.
    auto place = [&](std::size_t at, auto member, const std::vector<float>& values) {
        if (sets.size() <= at) sets.resize(at + 1);
        sets[at].*member = values;
    };
    // The next free set for each kind. In the sample, texture coordinates come from set 0 and the
    // two vector kinds from set 1; all three land at 0 here, so two sets become one.
    std::size_t counts[3] = {};
    for (const auto& s : b.streamSets) {
        if (!s.vectorsA.empty()) place(counts[0]++, &Tools::MeshStreamSet::vectorsA, s.vectorsA);
        if (!s.texCoords.empty())
            place(counts[1]++, &Tools::MeshStreamSet::texCoords, s.texCoords);
        if (!s.vectorsC.empty()) place(counts[2]++, &Tools::MeshStreamSet::vectorsC, s.vectorsC);
    }
    b.streamSets = sets;
    return f;
}

} // namespace

TEST_F(MeshFile, SavedFilesLoadBackTheSameMesh) {
    ASSERT_TRUE(gfx.Ok());
    TestSupport::GameFolder game;
    const std::string path = game.File("saved.msh");
    auto wide = SampleMesh(false);
    {
        auto& b = *wide.root.children[0].block;
        b.positions.assign(65536 * 3, 0.5f);
        b.indices.resize(65536);
        for (std::uint32_t i = 0; i < 65536; ++i)
            b.indices[i] = i;
        for (auto& set : b.streamSets) {
            for (auto* s : {&set.vectorsA, &set.vectorsC})
                if (!s->empty()) s->assign(65536 * 3, 2.0f);
            if (!set.texCoords.empty()) set.texCoords.assign(65536 * 2, 0.25f);
        }
    }
    const std::pair<const char*, Tools::MeshFile> cases[] = {
        {"skinned", SampleMesh(true)}, {"rigid", SampleMesh(false)}, {"wide indices", wide}};
    for (const auto& [what, written] : cases) {
        SCOPED_TRACE(what);
        auto mesh = LoadMesh(Tools::WriteMesh(written));
        ASSERT_TRUE(mesh);
        ASSERT_TRUE(mesh->Save(path.c_str()));
        const auto saved = TestSupport::ReadBytes(path);
        // Whole files are compared, so field order and names count too. The loaded block reports
        // "mat/a.mat", yet the saved file must again hold "mat/a" as it was written.
        EXPECT_EQ(Tools::WriteMesh(SavedForm(written)), saved);
        // Loaded again, it saves the same bytes.
        auto again = LoadMesh(saved);
        ASSERT_TRUE(again);
        ASSERT_TRUE(again->Save(path.c_str()));
        EXPECT_EQ(saved, TestSupport::ReadBytes(path));
    }
    // A mesh without nodes is saved as the tagged file.
    auto empty = LoadMesh({'V', 'L', 'M', 'S', 9});
    // The 9 after the magic is accepted on loading but not kept, so the saved file is four bytes
    // long.
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->Save(path.c_str()));
    EXPECT_EQ((std::vector<std::uint8_t>{'V', 'L', 'M', 'S'}), TestSupport::ReadBytes(path));

    // A skin gives no more weights than it holds.
    auto skinned = LoadMesh(Tools::WriteMesh(SampleMesh(true)));
    const auto* skin = skinned->GetNode(1)->GetVertex()->GetSkin();
    std::vector<std::uint8_t> out;
    // The request is for five weights where the skin has four. It must fail before anything is
    // appended, as the empty output shows.
    EXPECT_FALSE(skin->Save(out, skin->GetWeightCount() + 1));
    EXPECT_TRUE(out.empty());
}

TEST_F(MeshFile, FailedSavesAreReportedAndLeaveTheOldFile) {
    ASSERT_TRUE(gfx.Ok());
    TestSupport::GameFolder game;
    auto mesh = LoadMesh(Tools::WriteMesh(SampleMesh()));
    ASSERT_TRUE(mesh);
    const std::string path = game.File("keep.msh");
    ASSERT_TRUE(TestSupport::WriteBytes(path, {1, 2, 3}));
    std::filesystem::create_directory(game.File("folder"));
    // Outside the game folder, in a folder that does not exist, over a folder.
    const std::string outside = dir.File("outside.msh");
    // The empty string is tried along with the three places named above.
    for (const std::string& p : {std::string(), outside, game.File("missing/m.msh"),
                                 game.File("folder")}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(mesh->Save(p.c_str()));
    }
    EXPECT_FALSE(mesh->Save(nullptr));
    {
        // The disk fills part-way through the write.
        TestSupport::FileSizeLimit limit(64);
        // The sample is far longer than 64 bytes, so this save cannot finish. The three old bytes
        // must still be there afterwards.
        EXPECT_FALSE(mesh->Save(path.c_str()));
    }
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), TestSupport::ReadBytes(path));
    EXPECT_FALSE(std::filesystem::exists(outside));
    // The exact listing also shows that no partial or temporary file stays behind in the folder.
    EXPECT_EQ((std::vector<std::string>{"folder", "keep.msh"}),
              TestSupport::FolderNames(game.Path()));
}
