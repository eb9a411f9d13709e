/*
 * Draws meshes through the player on a 64 by 64 headless device and checks the pixels, so loading,
 * node matrices, skinning, materials and draw order are tested together. The fixture packs
 * textures, materials and test files into an archive, mounts it and makes it current, after which
 * meshes and takes load by their package paths. A frame runs in a fixed order: advance the take,
 * update its matrices, update the player's nodes, then render. Positions are given in pixels, so
 * an expected column can be worked out by adding up the translations.
 */
#include "MeshFixtures.h"

#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/Matrix4.h"
#include "platform/mesh/Material.h"
#include "platform/mesh/MeshPlayer.h"
#include "platform/mesh/TakePlayer.h"
#include "tests/support/PackageFixture.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/PackageWriter.h"

using namespace meshtest;

namespace {

// Both the size of the device and the row length that At uses to find a pixel, so the two cannot
// drift apart.
constexpr int kSize = 64;

// A quad in pixels [x0, x1) x [y0, y1) of one subset using material 0, with texture
// coordinates; `first` is the number of the quad's first vertex (vertices before it are
// unused).
Tools::MeshBlockRecord PixelQuad(float x0, float y0, float x1, float y1, std::uint32_t first = 0) {
    // The unused vertices lie at the origin with zero texture coordinates. The far edges are
    // exclusive: a quad from 8 to 24 lights columns 8 to 23.
    Tools::MeshBlockRecord b;
    b.positions.assign(std::size_t(first) * 3, 0.0f);
    for (float v : {x0, y0, 0.f, x1, y0, 0.f, x0, y1, 0.f, x1, y1, 0.f})
        b.positions.push_back(v);
    b.indices = {first, first + 1, first + 2, first + 2, first + 1, first + 3};
    Tools::MeshStreamSet set;
    set.texCoords.assign(std::size_t(first) * 2, 0.0f);
    for (float v : {0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 1.f})
        set.texCoords.push_back(v);
    b.streamSets = {set};
    b.materials = {"mat/red"};
    b.subsets = {{0, first, 4, 2, {0}}};
    return b;
}

// Every vertex follows bone `bone` of `bones` alone; the bone named "bone" is the one the
// take moves.
Tools::MeshSkinRecord SkinTo(std::uint8_t bone, std::uint32_t bones, std::uint32_t vertices) {
    // The bone matrices are plain identities, so a vertex moves by just what the take gives its
    // bone. The full weight sits in the first slot, and the other slots name bone 0 with no
    // weight.
    Tools::MeshSkinRecord s;
    s.weights.assign(vertices, Tools::SkinWeightRecord{{1, 0, 0}, {bone, 0, 0, 0}});
    for (std::uint32_t b = 0; b < bones; ++b)
        s.bones.push_back({b == bone ? "bone" : "other" + std::to_string(b), Translation(0, 0, 0)});
    return s;
}

// The block always becomes node 1, below the root. The root's shift of 500 would push the quad off
// the 64-pixel picture, so a player that applied it would fail the pixel checks.
Tools::MeshFile OneBlock(const std::string& name, Tools::MeshBlockRecord block,
                         std::array<float, 16> local = Translation(0, 0, 0)) {
    Tools::MeshFile f;
    f.root.name = "root";
    f.root.local = Translation(500, 500, 0); // never applied
    Tools::MeshNodeRecord n;
    n.kind = 2;
    n.name = name;
    n.local = local;
    n.block = std::move(block);
    f.root.children.push_back(n);
    return f;
}

// A take whose node "bone" slides 40 pixels right over the first 100 units.
Tools::TakeFile Slide() {
    // The keys are at 0 and 100, so the bone is 10 pixels along at unit 25 and 20 at unit 50. The
    // motion runs on to 1000, well past the last key, where the shift stays at 40.
    Tools::TakeFile t;
    t.motions = {{"slide", 0, 1000}};
    t.root.name = "root";
    Tools::TakeNodeRecord bone{"bone", true, {}, {}};
    bone.motions = {{Curve({0, 100}, {{0, 0, 0, 0}, {40, 0, 0, 0}}), Curve({0}, {{0, 0, 0, 1}}),
                     Curve({0}, {{1, 1, 1, 0}})}};
    t.root.children.push_back(bone);
    return t;
}

// All four pixels are alike, so the colour read back does not depend on where the texture is
// sampled or how it is filtered.
std::vector<std::uint8_t> SolidPng(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Tools::PngFixture p;
    p.width = 2;
    p.height = 2;
    for (int i = 0; i < 4; ++i)
        p.pixels.insert(p.pixels.end(), {r, g, b});
    return Tools::WritePNG(p);
}

class MeshPlayerTest : public ::testing::Test {
protected:
    // A failed assertion in SetUp makes the framework skip the test body, so the tests may use ctx
    // without checking it.
    void SetUp() override {
        ASSERT_TRUE(gfx.Ok());
        ctx = gfx->GetContext();
    }
    // The package set is a member of the fixture, so it stops being current here, before it is
    // destroyed.
    void TearDown() override { VL4::PackageSet::ClearCurrent(); }

    // Packs the files with red and green textures and their materials, and mounts them.
    void Mount(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
        // A failed assertion leaves only this helper and not the calling test, which is why the
        // tests still check the mesh they load.
        Tools::PackageWriter writer;
        ASSERT_TRUE(writer.AddFile("tex/red.png", SolidPng(255, 0, 0)));
        ASSERT_TRUE(writer.AddFile("tex/green.png", SolidPng(0, 255, 0)));
        Tools::MaterialFile red, green;
        // Texture names are stored without an extension, while the archive holds "tex/red.png".
        red.names[1] = "tex/red";
        green.names[1] = "tex/green";
        ASSERT_TRUE(writer.AddFile("mat/red.mat", Tools::WriteMaterial(red)));
        ASSERT_TRUE(writer.AddFile("mat/green.mat", Tools::WriteMaterial(green)));
        for (const auto& [path, bytes] : files)
            ASSERT_TRUE(writer.AddFile(path, bytes));
        // A test may call Mount several times. Each call gets its own archive name, so a mounted
        // archive is not overwritten.
        const std::string archive = dir.File("mesh" + std::to_string(archives++) + ".pak");
        std::string error;
        ASSERT_TRUE(writer.Write(archive, TestSupport::TestPackageKey(), &error)) << error;
        ASSERT_TRUE(set.Mount(archive, TestSupport::TestPackageKey().GetPublicKey()));
        set.SetCurrent();
    }
    std::shared_ptr<VL4::_Mesh> MountMesh(const Tools::MeshFile& f) {
        Mount({{"model/m.msh", Tools::WriteMesh(f)}});
        return gfx->LoadMesh("model/m.msh");
    }

    // The pixel quad skinned to bone `bone` of `bones`, and the take player set to play the
    // slide; empty when anything fails to load.
    std::shared_ptr<VL4::_Mesh> SkinnedQuad(std::uint8_t bone, std::uint32_t bones,
                                            VL4::TakePlayer& takes) {
        // The steps build on one another: the take is added, Build prepares the player, and then
        // the motion is chosen. The caller owns `takes` and hands its address to the mesh player,
        // so it declares it first to have it outlive that player.
        auto f = OneBlock("skin", PixelQuad(8, 8, 24, 24));
        f.root.children[0].block->skin = SkinTo(bone, bones, 4);
        Mount({{"model/m.msh", Tools::WriteMesh(f)}, {"model/m.tak", Tools::WriteTake(Slide())}});
        auto mesh = gfx->LoadMesh("model/m.msh");
        auto take = gfx->LoadTake("model/m.tak");
        if (!mesh || !takes.AddTake(take)) return {};
        takes.Build();
        return takes.SetMotion(0) ? mesh : nullptr;
    }

    // Draws with the states a caller sets, and reads the picture back.
    std::vector<std::uint32_t> Draw(const std::function<void()>& render) {
        EXPECT_TRUE(ctx->BeginScene());
        // Clears to opaque black. At drops the alpha byte, so an undrawn pixel reads as 0, which
        // Lit relies on.
        ctx->Clear(0xFF000000);
        ctx->SetCullMode(0);
        ctx->SetZEnable(false);
        ctx->SetAlphaBlend(false);
        ctx->SetTextureFilter(1, 0);
        render();
        // The picture is read while the scene is still open, after the caller's drawing and before
        // EndScene.
        auto px = gfx.ReadPixels();
        ctx->EndScene();
        return px;
    }
    // Gives the colour as 0xRRGGBB without alpha. There is no range check, so x and y must lie
    // between 0 and 63.
    static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
        return px[std::size_t(y) * kSize + std::size_t(x)] & 0xFFFFFF;
    }
    // The columns that are lit on row y, as [first, last]; {-1, -1} when none.
    static std::pair<int, int> Lit(const std::vector<std::uint32_t>& px, int y) {
        // Just the outer ends are recorded, so a gap between them does not show in the result.
        int first = -1, last = -1;
        for (int x = 0; x < kSize; ++x)
            if (At(px, x, y) != 0) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }

    TestSupport::HeadlessGraphics gfx{kSize, kSize};
    std::shared_ptr<VL4::GraphicsContext> ctx;
    TestSupport::TempDir dir;
    VL4::PackageSet set;
    int archives = 0;
};

} // namespace

TEST_F(MeshPlayerTest, SkinnedAndRigidMeshesDrawWhereTheTakeAndTheWorldPutThem) {
    VL4::TakePlayer takes;
    auto mesh = SkinnedQuad(0, 1, takes);
    ASSERT_TRUE(mesh);
    VL4::MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(mesh, &takes));
    // With a take player and a skinned block, the draw list holds a skinning node. The rigid case
    // below expects the same cast to fail.
    ASSERT_NE(nullptr, dynamic_cast<VL4::SkinMeshNode*>(player.GetDrawList()[0]));

    // Updates of 25 units: the bone moves 10 pixels each until unit 100.
    const std::pair<int, int> expected[] = {{8, 23},  {18, 33}, {28, 43},
                                            {38, 53}, {48, 63}, {48, 63}};
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        // Frame 0 draws before any time has passed. Frame 3 is at unit 75, 30 pixels along, so the
        // quad covers 38 to 53. Frame 5 is at unit 125, beyond the last key, and stays at 48.
        if (frame > 0) takes.Advance(25);
        takes.UpdateMatrices();
        player.UpdateNodes();
        auto px = Draw([&] { player.Render(*ctx); });
        EXPECT_EQ(expected[frame], Lit(px, 16));
        EXPECT_EQ(0xFF0000u, At(px, expected[frame].first + 1, 16));
    }

    // Bound without a take player the same block is rigid: it draws unskinned where it was
    // made, then where the player's world, its colour and a parent matrix put it.
    VL4::MeshPlayer rigid;
    ASSERT_TRUE(rigid.SetMesh(mesh, nullptr));
    ASSERT_EQ(nullptr, dynamic_cast<VL4::SkinMeshNode*>(rigid.GetDrawList()[0]));
    struct Frame {
        const char* what;
        float dx;                // the world moves right by this first
        float grey;              // and, when not 0, the colour is set to this grey
        float down;              // drawn under a parent matrix this far down
        int row;                 // a row inside the quad
        std::pair<int, int> lit; // the lit columns on it
        std::uint32_t colour;
    };
    const Frame frames[] = {
        {"as loaded", 0, 0, 0, 16, {8, 23}, 0xFF0000},
        {"world moved right", 30, 0, 0, 16, {38, 53}, 0xFF0000},
        {"half colour", 0, 0.5f, 0, 16, {38, 53}, 0x800000},
        {"under a parent", 0, 0, 30, 46, {38, 53}, 0x800000},
    };
    // The frames share one player and build on each other: the move by 30 and the half colour stay
    // for the rows after them. The order of the table therefore matters.
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        rigid.Translate(f.dx, 0, 0);
        const float grey[4] = {f.grey, f.grey, f.grey, 1.0f};
        if (f.grey > 0) rigid.MultiplyColor(grey);
        rigid.UpdateNodes();
        float parent[16];
        VL4::Matrix4::Translation(0, f.down, 0, parent);
        // The parent matrix is passed for this draw alone and is added to the player's own world:
        // 30 down moves the quad's top from 8 to 38.
        auto px = Draw([&] { rigid.RenderTransformed(*ctx, parent); });
        EXPECT_EQ(f.lit, Lit(px, f.row));
        // Twelve rows higher is above the quad, row 4 or row 34 in the last frame, so a quad that
        // was stretched or left in its old place would be caught.
        EXPECT_EQ(std::make_pair(-1, -1), Lit(px, f.row - 12));
        const std::uint32_t c = At(px, f.lit.first + 2, f.row);
        // Half of 255 is 127.5, which may round either way, so red may differ by one. Green and
        // blue must be exactly zero.
        EXPECT_NEAR(int(f.colour >> 16), int(c >> 16), 1);
        EXPECT_EQ(f.colour & 0xFFFF, c & 0xFFFF);
    }
}

TEST_F(MeshPlayerTest, SkinsBeyondFortyBonesDrawWithTheFirstForty) {
    // 41 bones; the vertices follow bone 39, the last one the program can read.
    VL4::TakePlayer takes;
    auto mesh = SkinnedQuad(39, 41, takes);
    ASSERT_TRUE(mesh);
    // Half-way along the slide the bone has moved 20 pixels, so the quad at 8 to 23 should be
    // drawn at 28 to 43.
    takes.Advance(50);
    takes.UpdateMatrices();
    VL4::MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(mesh, &takes));
    player.UpdateNodes();
    // Standard error is captured around the draw alone, so the message about the bone count has to
    // come from drawing and not from loading or binding.
    testing::internal::CaptureStderr();
    auto px = Draw([&] { player.Render(*ctx); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::make_pair(28, 43), Lit(px, 16));
    EXPECT_NE(std::string::npos, log.find("41 bones")) << log;
}

TEST_F(MeshPlayerTest, IndexListsBeyondSixteenBitsDrawWhole) {
    // The quad's vertices are numbered from 69996: 16-bit entries could not name them.
    auto block = PixelQuad(8, 8, 24, 24, 69996);
    // Fills the index list up to more than 65535 entries so that it is stored wide. The added
    // zeros name an unused vertex and are not drawn, because the subset covers two triangles, the
    // first six entries.
    block.indices.resize(65540, 0);
    auto mesh = MountMesh(OneBlock("wide", block));
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(mesh->GetNode(1)->GetVertex()->HasWideIndices());
    VL4::MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(mesh, nullptr));
    player.UpdateNodes();
    auto px = Draw([&] { player.Render(*ctx); });
    // Cut to sixteen bits, 69996 would become 4460, one of the unused vertices at the origin, and
    // the quad would vanish. Row 23 is the quad's last row, which shows that it is drawn to its
    // lower edge.
    EXPECT_EQ(std::make_pair(8, 23), Lit(px, 16));
    EXPECT_EQ(std::make_pair(8, 23), Lit(px, 23));
}

TEST_F(MeshPlayerTest, MaterialsAreReplacedByNameAndMissingOnesAreSkipped) {
    auto block = PixelQuad(8, 8, 24, 24);
    // A second subset (the same quad 30 pixels lower) names a material that does not exist.
    block.positions.insert(block.positions.end(), {8, 38, 0, 24, 38, 0, 8, 54, 0, 24, 54, 0});
    block.streamSets[0].texCoords.insert(block.streamSets[0].texCoords.end(),
                                         {0, 0, 1, 0, 0, 1, 1, 1});
    block.indices.insert(block.indices.end(), {4, 5, 6, 6, 5, 7});
    // It starts at index 6, uses vertices 4 to 7 and draws two triangles. Its entry 9 is past the
    // block's one material, which is number 0.
    block.subsets.push_back({6, 4, 4, 2, {9}});
    auto mesh = MountMesh(OneBlock("quad", block));
    ASSERT_TRUE(mesh);
    VL4::MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(mesh, nullptr));
    player.UpdateNodes();

    auto px = Draw([&] { player.Render(*ctx); });
    EXPECT_EQ(0xFF0000u, At(px, 16, 16));
    EXPECT_EQ(0u, At(px, 16, 46)); // no material: not drawn

    auto green = std::make_shared<VL4::Material>();
    // A material made by hand needs both steps: reading its file, then loading the textures it
    // names. The file is found through the mounted package set.
    ASSERT_TRUE(green->LoadFile("mat/green.mat"));
    green->LoadTextures(*gfx.Graphics(), nullptr);
    struct Case {
        const char* name;
        std::shared_ptr<VL4::IMaterial> material;
        std::uint32_t top, bottom;
    };
    const Case cases[] = {
        {"mat/blue.mat", green, 0xFF0000, 0},          // no block uses it
        {"./MAT\\Red.mat", green, 0x00FF00, 0x00FF00}, // every subset of the node
        {"mat/red.mat", nullptr, 0, 0},                // an empty material draws nothing
    };
    // The cases run on one player, so the order matters. The second name still matches despite its
    // leading "./", backslash and capitals. The third finds the node although green has replaced
    // its material, so the name looked up is the block's own and not the replacement's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player.SetMaterialByName(c.name, c.material);
        px = Draw([&] { player.Render(*ctx); });
        EXPECT_EQ(c.top, At(px, 16, 16));
        EXPECT_EQ(c.bottom, At(px, 16, 46));
    }
    // The player holds the replacement itself.
    auto held = std::make_shared<VL4::Material>(*green);
    // A fresh copy is used because the test and its table also hold `green`. Once `held` is reset
    // the player is the last owner, so the weak pointer shows when it lets go.
    player.SetMaterialByName("mat/red.mat", held);
    std::weak_ptr<VL4::Material> weak = held;
    held.reset();
    EXPECT_FALSE(weak.expired());
    player.Clear();
    EXPECT_TRUE(weak.expired());
}

TEST_F(MeshPlayerTest, MeshesWithoutGeometryOrNodesDrawNothing) {
    Tools::MeshFile rootOnly;
    rootOnly.root.name = "root";
    Mount({{"model/root.msh", Tools::WriteMesh(rootOnly)},
           {"model/magic.msh", {'V', 'L', 'M', 'S'}}});
    auto root = gfx->LoadMesh("model/root.msh");
    auto magic = gfx->LoadMesh("model/magic.msh");
    ASSERT_TRUE(root && magic);
    ASSERT_EQ(0u, magic->GetNodeCount());

    VL4::MeshPlayer player;
    // A root alone is a valid mesh with nothing to draw, so binding succeeds and the draw list is
    // empty.
    EXPECT_TRUE(player.SetMesh(root, nullptr));
    EXPECT_TRUE(player.GetDrawList().empty());
    // A mesh without nodes cannot be bound, and the failed call also drops the root mesh bound
    // just before it.
    EXPECT_FALSE(player.SetMesh(magic, nullptr));
    EXPECT_FALSE(player.GetMesh());
    EXPECT_EQ(0u, player.GetNodeCount());
    EXPECT_FALSE(player.SetMesh(nullptr, nullptr));
    // Updating, drawing and searching must all work on a player that has no mesh.
    player.UpdateNodes();
    auto px = Draw([&] { player.Render(*ctx); });
    EXPECT_EQ(std::make_pair(-1, -1), Lit(px, 16));
    EXPECT_EQ(nullptr, player.FindNode("root"));
}

TEST_F(MeshPlayerTest, NodeWorldsComposeAndNodesAreFoundByName) {
    auto mesh = MountMesh(SampleMesh());
    ASSERT_TRUE(mesh);
    VL4::MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(mesh, nullptr));
    player.Translate(0, 0, 5);
    player.UpdateNodes();
    // body (1, 0, 0) under the root (the player's world), tip (0, 2, 0) under body.
    auto* tip = player.FindNode("tip");
    ASSERT_NE(nullptr, tip);
    EXPECT_EQ(player.GetNode(2), tip);
    // Elements 12 to 14 hold the translation. Tip adds body's 1 in x, its own 2 in y and the
    // player's 5 in z. The 100s in the file's root matrix do not appear, since the player's world
    // takes its place.
    EXPECT_EQ(1.0f, tip->GetWorld()[12]);
    EXPECT_EQ(2.0f, tip->GetWorld()[13]);
    EXPECT_EQ(5.0f, tip->GetWorld()[14]);
    // The root cannot be found by name, and a name has to match whole: "ti" does not find "tip".
    EXPECT_EQ(nullptr, player.FindNode("root"));
    EXPECT_EQ(nullptr, player.FindNode("ti"));
}

TEST_F(MeshPlayerTest, DrawListSortsByNameAndDepth) {
    struct Node {
        std::string name;
        float z;
    };
    auto meshOf = [](const std::vector<Node>& nodes) {
        Tools::MeshFile f;
        f.root.name = "root";
        for (const auto& n : nodes) {
            Tools::MeshNodeRecord r;
            r.kind = 2;
            r.name = n.name;
            r.local = Translation(0, 0, n.z);
            r.block = QuadBlock(false);
            f.root.children.push_back(r);
        }
        return f;
    };
    enum Sort { ByName, ByDepth, ByDepthAndName };
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        Sort sort;
        std::vector<std::string> order;
    };
    // In the mixed case the names with 000 come first, farthest first, so 000y at depth 3 precedes
    // 000x at 1. The others follow by name: c comes before q although q, at 5, is the farthest of
    // all.
    const Case cases[] = {
        {"names", {{"b", 0}, {"a", 0}, {"ab", 0}}, ByName, {"a", "ab", "b"}},
        {"depth, farthest first", {{"b", 3}, {"a", 1}, {"ab", 2}}, ByDepth, {"b", "ab", "a"}},
        {"all 000: depth only",
         {{"000a", 1}, {"000b", 3}, {"000c", 2}},
         ByDepthAndName,
         {"000b", "000c", "000a"}},
        {"no 000: names only", {{"b", 3}, {"a", 1}, {"ab", 2}}, ByDepthAndName, {"a", "ab", "b"}},
        {"mixed",
         {{"000x", 1}, {"q", 5}, {"000y", 3}, {"c", 0}},
         ByDepthAndName,
         {"000y", "000x", "c", "q"}},
    };
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The package set keeps the archives of earlier cases mounted, so each case loads its mesh
        // from a path of its own.
        const std::string path = "model/s" + std::to_string(serial++) + ".msh";
        Mount({{path, Tools::WriteMesh(meshOf(c.nodes))}});
        auto mesh = gfx->LoadMesh(path.c_str());
        ASSERT_TRUE(mesh);
        VL4::MeshPlayer player;
        ASSERT_TRUE(player.SetMesh(mesh, nullptr));
        player.UpdateNodes();
        if (c.sort == ByName) player.SortVertexNodeByName();
        // With the identity matrix a node's depth is simply its z translation.
        if (c.sort == ByDepth) player.SortVertexNodeByMatrix(identity);
        if (c.sort == ByDepthAndName) player.SortVertexNodeByMatrixAndName(identity);
        std::vector<std::string> order;
        for (auto* n : player.GetDrawList())
            order.push_back(n->GetMeshNode()->GetName());
        EXPECT_EQ(c.order, order);
    }
}

TEST_F(MeshPlayerTest, ColourSlotsSetRatherThanMultiply) {
    VL4::MeshPlayer player;
    const float start[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // The starting colour differs from `half` in each channel, so a true product, 0.1, 0.2, 0.3,
    // 0.8, could not be mistaken for the expected result. No mesh has to be bound for this.
    player.SetColor(start);
    player.MultiplyColor(half);
    EXPECT_EQ(std::vector<float>(half, half + 4),
              std::vector<float>(player.GetColor(), player.GetColor() + 4));
    // The packed value is ordered alpha, red, green, blue, while GetColor gives red, green, blue,
    // alpha: 0xFF00FF00 becomes 0, 1, 0, 1. It too replaces the colour, since a product with
    // `half` would leave green at 0.5.
    player.MultiplyColorARGB(0xFF00FF00);
    EXPECT_EQ((std::vector<float>{0, 1, 0, 1}),
              std::vector<float>(player.GetColor(), player.GetColor() + 4));
}
