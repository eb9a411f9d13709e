// The mesh layout: meshes that scripts build, drawn on the headless device as screen positions
// and as 3D positions, damaged corners, the script members, the stored record and clones.
#include "mise/layout/IFSMeshLayout.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/player/PlayerFixtures.h"
#include "tests/support/RecordBytes.h"

#include <algorithm>
#include <string>

namespace MeshLayoutTest {

using namespace port::d3d9;
using Mise::IFSMeshLayout;
using ModelTest::DocumentGraphics;
using PlayerTest::Blue;
using PlayerTest::ExpectProbes;
using PlayerTest::Red;

// A mesh layer at (at, at) that shows a cyan picture, blended additively by its own properties
// (which the mesh does not follow).
std::string MeshDocument(int at) {
    const std::string position = std::to_string(at);
    return "document stName=meshes screenWidth=64 screenHeight=64\n"
           "resource ImageResource resourceID=1 stName=cyan stTextureName=cyan.png\n"
           "layer stName=mesh layerID=1 resourceID=1\n"
           "key beginFrame=0 activeLength=100 layerX=" + position + " layerY=" + position + "\n"
           "layout IFSMeshLayout blend=2 alpha=0.25\n";
}

// A quad of two triangles, (0, 0) to (16, 16): the upper left one half transparent white, the
// lower right one opaque blue; the picture is cyan, so the first shows grey over red, the second
// blue.
const char* const Quad = R"(
    local m = env.mesh.layout;
    assert(m.Resize(4, 6));
    local xs = [0, 16, 0, 16], ys = [0, 0, 16, 16];
    foreach (i, x in xs) { m.x[i] = x; m.y[i] = ys[i]; m.z[i] = 0; }
    foreach (i, n in [0, 1, 2, 2, 1, 3]) m.index[i] = n;
    local us = [0, 1, 0, 0, 1, 1], vs = [0, 0, 1, 1, 0, 1];
    foreach (i, u in us) { m.u[i] = u; m.v[i] = vs[i]; }
    for (local i = 0; i < 3; ++i) { m.diffuse[i] = 0x80FFFFFF; m.diffuse[i + 3] = 0xFF0000FF; }
)";

constexpr std::uint32_t GreyOnRed = 0xFF808080;

class MeshLayoutDraw : public PlayerTest::VMFixture {
protected:
    static void SetUpTestSuite() {
        shared = new DocumentGraphics();
        if (shared->Ok()) DocumentGraphics::WritePicture("cyan.png", 16, 16, 0xFF00FFFF);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(graphics.Ok()); }
    ~MeshLayoutDraw() override { DropPlayers(); }

    Mise::Player& StageMesh(int at = 8) {
        PlayerTest::Played& p = Make(MeshDocument(at));
        EXPECT_TRUE(p.doc->LoadResources("", false));
        EXPECT_EQ(p.player->AttachScriptEnv(env, false), 0);
        EXPECT_EQ(p.player->BeginStage(0), 0);
        return *p.player;
    }
    static IFSMeshLayout& MeshOf(Mise::Player& player) {
        auto& layout = *player.GetStagedDocument()->layers.at(0)->keyFrames.at(0)->layout;
        return static_cast<IFSMeshLayout&>(layout);
    }
    // A red screen with whatever the player draws after an update: the pixels.
    std::vector<std::uint32_t> Frame(Mise::Player& player) {
        graphics.Backend().Clear(0, nullptr, D3DCLEAR_TARGET, Red, 1.0f, 0);
        EXPECT_EQ(player.Update(), 0);
        EXPECT_EQ(player.PrepareDraw(), 0);
        player.Draw(0, 0);
        return graphics.Host().ReadPixels();
    }
    // The same without an update in between.
    std::vector<std::uint32_t> DrawAgain(Mise::Player& player) {
        graphics.Backend().Clear(0, nullptr, D3DCLEAR_TARGET, Red, 1.0f, 0);
        player.Draw(0, 0);
        return graphics.Host().ReadPixels();
    }
    // The quad's two halves with its top left corner at (o, o), and red all round it.
    static void ExpectQuadAt(const std::vector<std::uint32_t>& pixels, int o) {
        ExpectProbes(pixels, {{o + 1, o + 1, GreyOnRed},  {o + 12, o + 1, GreyOnRed},
                              {o + 1, o + 12, GreyOnRed}, {o + 14, o + 14, Blue},
                              {o + 6, o + 14, Blue},      {o + 14, o + 6, Blue},
                              {o - 1, o - 1, Red},        {o - 1, o + 4, Red},
                              {o + 4, o - 1, Red},        {o + 16, o + 16, Red},
                              {o + 16, o + 4, Red},       {o + 4, o + 16, Red}});
    }

    static inline DocumentGraphics* shared = nullptr;
    DocumentGraphics& graphics = *shared;
};

TEST_F(MeshLayoutDraw, QuadOfTwoTrianglesDrawsAtTheLayerPositionBlendedNormally) {
    Mise::Player& player = StageMesh();
    ASSERT_EQ(Run(Quad), "");
    ExpectQuadAt(Frame(player), 8);
    // The screen positions are placed afresh for every draw: a second draw before the next
    // update puts the quad in the same place.
    ExpectQuadAt(DrawAgain(player), 8);
    ExpectQuadAt(DrawAgain(player), 8);
    const auto& built = *MeshOf(player).GetVertices();
    ASSERT_EQ(built.size(), 6u);
    EXPECT_EQ(built[3].x, 0.0f) << "the assembled triangles stay as assembled";
    EXPECT_EQ(built[3].y, 16.0f);

    // A corner moved by a script shows at the next update.
    ASSERT_EQ(Run("env.mesh.layout.x[3] = 24; env.mesh.layout.y[3] = 24;"), "");
    ExpectProbes(Frame(player), {{9, 9, GreyOnRed}, {28, 28, Blue}, {33, 33, Red}});
}

TEST_F(MeshLayoutDraw, ThreeDimensionalMeshFollowsTheProjectionShiftedByTheLayerPosition) {
    for (int at : {8, 20}) {
        SCOPED_TRACE(at);
        Mise::Player& player = StageMesh(at);
        ASSERT_EQ(Run(Quad), "");
        ASSERT_EQ(Run("local m = env.mesh.layout; m.use_rhw = false;"
                      "for (local i = 0; i < 4; ++i) m.z[i] = -1;"),
                  "");
        // A view of nothing and a projection that puts a point at depth -1 where its x and y
        // would be on the document's screen, once the player has centred its picture.
        Mise::MiseData& doc = *player.GetStagedDocument();
        doc.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        doc.projection = {1.0f / 32, 0, 0, 0, 0, -1.0f / 32, 0, 0, 0, 0, 0, -1, 0, 0, 0.5f, 0};
        ExpectQuadAt(Frame(player), at);
        DropPlayers();
    }
}

TEST_F(MeshLayoutDraw, CornersOutsideThePositionsAndShortMeshesDrawNothingOfThemselves) {
    Mise::Player& player = StageMesh();
    ASSERT_EQ(Run(Quad), "");
    struct Case {
        const char* what;
        const char* script;
        std::uint32_t upperLeft, lowerRight;
    };
    const Case cases[] = {
        {"an index past the positions", "m.index[5] = 4;", GreyOnRed, Red},
        {"a negative index", "m.index[0] = -1;", Red, Blue},
        {"positions shrunk under the indexes", "m.Resize(3, 6);", GreyOnRed, Red},
        {"two corners", "m.Resize(4, 2);", Red, Red},
        {"a corner after the last whole triangle", "m.Resize(4, 4);", GreyOnRed, Red},
        {"an empty mesh", "m.Resize(0, 0);", Red, Red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Run(Quad), "");
        ASSERT_EQ(Run(std::string("local m = env.mesh.layout;") + c.script), "");
        ExpectProbes(Frame(player), {{9, 9, c.upperLeft}, {22, 22, c.lowerRight}, {40, 40, Red}});
    }
    // A hidden layer keeps what it had and draws nothing; a layer without a picture fails.
    IFSMeshLayout& mesh = MeshOf(player);
    Mise::LayerPtr layer = player.GetStagedDocument()->layers.at(0);
    layer->visible = false;
    EXPECT_EQ(mesh.Update(), 0);
    EXPECT_EQ(mesh.Draw(0, 0), 0);
    layer->visible = true;
    Mise::ResourcePtr picture = layer->resource;
    layer->resource = nullptr;
    EXPECT_EQ(mesh.Update(), E_FAIL);
    EXPECT_EQ(mesh.Draw(0, 0), E_FAIL);
    layer->resource = picture;
}

TEST_F(MeshLayoutDraw, ScriptMembersReadZeroAndIgnoreWritesOutsideTheMesh) {
    Mise::Player& player = StageMesh();
    EXPECT_EQ(Run(R"(
        local m = env.mesh.layout;
        assert(m.x[0] == 0 && m.index[0] == 0 && m.diffuse[0] == 0);
        m.x[0] = 5; m.index[0] = 5;
        assert(m.Resize(3, 3));
        for (local i = 0; i < 3; ++i) {
            assert(m.diffuse[i] == -1 && m.index[i] == 0 && m.u[i] == 0.0 && m.x[i] == 0.0);
        }
        m.x[2] = 7; m.y[2] = 2.5; m.z[2] = -3; m.u[1] = 0.5; m.v[1] = 0.25;
        m.diffuse[1] = 0x12345678; m.index[1] = 2;
        m.x[3] = 9; m.u[3] = 9; m.diffuse[-1] = 9; m.index[3] = 1;
        assert(m.x[3] == 0.0 && m.x[-1] == 0.0 && m.u[3] == 0.0 && m.diffuse[3] == 0);
        assert(m.index[-1] == 0 && m.index[1000000] == 0);
        assert(m.x[2] == 7.0 && m.y[2] == 2.5 && m.z[2] == -3.0);
        assert(m.u[1] == 0.5 && m.v[1] == 0.25 && m.diffuse[1] == 0x12345678 && m.index[1] == 2);
        assert(m.x[2.0] == 7.0);
        assert(!m.Resize(-1, 3) && !m.Resize(3, -1));
        assert(!m.Resize(1048577, 3) && !m.Resize(2, 1048577) && !m.Resize(2147483647, 0));
        assert(m.x[2] == 7.0 && m.index[1] == 2);
        ::xs <- m.x;
    )"), "");
    IFSMeshLayout& mesh = MeshOf(player);
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_EQ(mesh.positions[2].x, 7.0f);
    EXPECT_EQ(mesh.diffuse[1], 0x12345678u);
    EXPECT_EQ(mesh.indexes[1], 2);
    EXPECT_EQ(mesh.uvs[1].v, 0.25f);

    // A value that is not a number is an error; a key that is not one names nothing.
    EXPECT_NE(Run("env.mesh.layout.x[0] = \"left\";"), "");
    EXPECT_NE(Run("local a = env.mesh.layout.y.left;"), "");
    EXPECT_EQ(mesh.positions[0].x, 0.0f);

    // The members reach the layout the layer shows now: once it is gone, they read 0.
    Mise::LayerPtr layer = player.GetStagedDocument()->layers.at(0);
    layer->keyFrames.at(0)->layout = nullptr;
    EXPECT_EQ(Run("assert(::xs[2] == 0.0); ::xs[2] = 4;"), "");
}

TEST_F(MeshLayoutDraw, LayerPropertiesReachTheLayoutAndScriptsSeeItsOwn) {
    Mise::Player& player = StageMesh();
    IFSMeshLayout& mesh = MeshOf(player);
    EXPECT_EQ(Run(R"(
        local m = env.mesh.layout;
        assert(m.blend == 2 && m.alpha == 0.25 && m.use_rhw && m.textureFilter == 0);
        env.mesh.alpha = 0.5; env.mesh.colorG = 7; env.mesh.roll_z = 1.5;
        m.textureFilter = 1; m.scale_x = 3.0;
    )"), "");
    EXPECT_EQ(mesh.alpha, 0.5f);
    EXPECT_EQ(mesh.colorG, 7);
    EXPECT_EQ(mesh.roll_z, 1.5f);
    EXPECT_EQ(mesh.textureFilter, 1);
    EXPECT_EQ(mesh.scale_x, 3.0f);
}

class MeshLayoutRecord : public ::testing::Test {
protected:
    MeshLayoutRecord() { Mise::RegisterLayoutBinders(); }
};

TEST_F(MeshLayoutRecord, StoredRecordKeepsThePropertiesButNotTheMesh) {
    IFSMeshLayout source;
    source.roll_x = 1.5f;
    source.cos_z = -2.0f;
    source.scale_y = 0.5f;
    source.alpha = 0.75f;
    source.blend = 3;
    source.textureFilter = 1;
    source.colorB = 12;
    source.use_rhw = false;
    ASSERT_TRUE(source.Resize(3, 3));
    TestSupport::MemoryFileIO io;
    ASSERT_TRUE(source.Save(&io));
    io.Rewind();
    Mise::LayoutPtr back = Mise::CreateLayoutByName("IFSMeshLayout");
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->Load(&io, Mise::RecordVersion));
    EXPECT_EQ(io.Position(), io.Bytes().size());
    auto& read = static_cast<IFSMeshLayout&>(*back);
    EXPECT_EQ(read.roll_x, 1.5f);
    EXPECT_EQ(read.cos_z, -2.0f);
    EXPECT_EQ(read.scale_y, 0.5f);
    EXPECT_EQ(read.alpha, 0.75f);
    EXPECT_EQ(read.blend, 3);
    EXPECT_EQ(read.textureFilter, 1);
    EXPECT_EQ(read.colorB, 12);
    EXPECT_FALSE(read.use_rhw);
    EXPECT_TRUE(read.positions.empty());
    EXPECT_TRUE(read.indexes.empty());

    // The stored names in name order, with their type codes.
    TestSupport::RecordBytes schema;
    schema.U8(1).U32(19);
    const std::pair<const char*, int> entries[] = {
        {"alpha", 1},  {"blend", 0},   {"colorB", 0},  {"colorG", 0},   {"colorR", 0},
        {"cor_x", 1},  {"cor_y", 1},   {"cor_z", 1},   {"cos_x", 1},    {"cos_y", 1},
        {"cos_z", 1},  {"roll.x", 1},  {"roll.y", 1},  {"roll.z", 1},   {"scale.x", 1},
        {"scale.y", 1}, {"scale.z", 1}, {"textureFilter", 0}, {"use_rhw", 2},
    };
    for (const auto& [name, code] : entries) schema.Entry(name, code);
    const auto& head = schema.Get();
    ASSERT_GE(io.Bytes().size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), io.Bytes().begin()));

    TestSupport::MemoryFileIO again(io.Bytes());
    EXPECT_FALSE(back->Load(&again, 2));
    EXPECT_FALSE(back->Load(nullptr, Mise::RecordVersion));
}

TEST_F(MeshLayoutRecord, CloneCopiesTheMeshAndSharesTheAssembledTriangles) {
    IFSMeshLayout source;
    ASSERT_TRUE(source.Resize(3, 3));
    source.positions[1].x = 4.0f;
    source.indexes = {0, 1, 2};
    source.use_rhw = false;
    source.blend = 4;
    Mise::LayoutPtr copy = source.Clone();
    ASSERT_TRUE(copy);
    auto& c = static_cast<IFSMeshLayout&>(*copy);
    EXPECT_EQ(c.positions.size(), 3u);
    EXPECT_EQ(c.positions[1].x, 4.0f);
    EXPECT_EQ(c.indexes, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(c.diffuse, (std::vector<std::uint32_t>(3, 0xFFFFFFFFu)));
    EXPECT_EQ(c.cornerCount, 3);
    EXPECT_FALSE(c.use_rhw);
    EXPECT_EQ(c.blend, 4);
    EXPECT_EQ(c.GetVertices(), source.GetVertices());
    c.positions[1].x = 9.0f;
    EXPECT_EQ(source.positions[1].x, 4.0f);
    // Without an owner there is nothing to update, draw or bind.
    EXPECT_EQ(c.Update(), E_FAIL);
    EXPECT_EQ(c.Draw(0, 0), E_FAIL);
    EXPECT_EQ(c.BindScript(), E_FAIL);
}

} // namespace MeshLayoutTest
