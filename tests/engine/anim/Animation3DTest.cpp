// The 3D set and controller on writer-made meshes and takes: the take clock and frame, take
// indices and the growth of the take list, mesh-only entries, node queries, drawing with a 2D
// controller as a material, the script classes and background loads.
#include "AnimFixture.h"

#include "engine/actor/ActorClasses.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationController3D.h"
#include "engine/anim/AnimationSet3D.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/EngineScriptClasses.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"
#include "sqrat/sqrat.h"
#include "tests/engine/system/SystemTestSupport.h"
#include "tools/lib/MeshWriter.h"
#include "tools/lib/TakeWriter.h"
#include "tools/lib/ToolOutput.h"

#include <algorithm>
#include <climits>
#include <random>

namespace {

using namespace animtest;
using Tarn::AnimationController3D;
using Tarn::AnimationSet3D;

// The offset lands in elements 12 to 14, which is where the tests read a node's position from.
std::array<float, 16> Translation(float x, float y, float z = 0) {
    std::array<float, 16> m;
    VL4::Matrix4::Translation(x, y, z, m.data());
    return m;
}

Tools::TakeCurveRecord Curve(std::vector<std::uint32_t> times,
                             std::vector<std::array<float, 4>> values) {
    return {std::move(times), std::move(values)};
}

// A quad over pixels [8, 24) squared, material "mat/red" (no such file: it draws only with a
// replacement), skinned to the bone "bone" when asked; the node "tip" hangs below it at (0, 2).
Tools::MeshFile Quad(bool skinned) {
    Tools::MeshBlockRecord b;
    b.positions = {8, 8, 0, 24, 8, 0, 8, 24, 0, 24, 24, 0};
    // Two triangles over the four vertices; the 4 and 2 in the subset below are those same counts
    // and have to change with them.
    b.indices = {0, 1, 2, 2, 1, 3};
    Tools::MeshStreamSet set;
    set.texCoords = {0, 0, 1, 0, 0, 1, 1, 1};
    b.streamSets = {set};
    b.materials = {"mat/red"};
    b.subsets = {{0, 0, 4, 2, {0}}};
    if (skinned) {
        Tools::MeshSkinRecord skin;
        // Full weight on bone 0 for each of the four vertices moves the quad as one piece, so a
        // bone at x = 40 takes pixels 8 to 24 over to 48 to 64.
        skin.weights.assign(4, Tools::SkinWeightRecord{{1, 0, 0}, {0, 0, 0, 0}});
        skin.bones = {{"bone", Translation(0, 0)}};
        b.skin = skin;
    }
    Tools::MeshFile f;
    f.root.name = "root";
    Tools::MeshNodeRecord quad;
    quad.kind = 2;
    quad.name = "quad";
    quad.block = b;
    Tools::MeshNodeRecord tip;
    tip.name = "tip";
    tip.local = Translation(0, 2);
    // push_back copies the node, so `tip` has to be complete before it goes into `quad`, and
    // `quad` before it goes into the root.
    quad.children.push_back(tip);
    f.root.children.push_back(quad);
    return f;
}

// Motion 0 "slide" (1,000 units): "bone" moves 40 pixels right over the first 100 units and
// stays. Motion 1 "hold" (500 units): it stays at (0, 30). With `elbow`, a second node below
// it makes a take of another structure.
Tools::TakeFile Slide(bool elbow = false) {
    Tools::TakeFile t;
    t.motions = {{"slide", 0, 1000}, {"hold", 0, 500}};
    t.root.name = "root";
    Tools::TakeNodeRecord node{"bone", true, {}, {}};
    // One element per motion, in the order of t.motions. The first curve is the position: x goes
    // from 0 at time 0 to 40 at time 100 in the first motion, and y is fixed at 30 in the second.
    // The other two curves have one key and do not change.
    node.motions = {{Curve({0, 100}, {{0, 0, 0, 0}, {40, 0, 0, 0}}), Curve({0}, {{0, 0, 0, 1}}),
                     Curve({0}, {{1, 1, 1, 0}})},
                    {Curve({0}, {{0, 30, 0, 0}}), Curve({0}, {{0, 0, 0, 1}}),
                     Curve({0}, {{1, 1, 1, 0}})}};
    if (elbow) node.children.push_back({"elbow", false, {}, {}});
    t.root.children.push_back(node);
    return t;
}

// The model files, and a 2D animation of a green sprite, in chr/.
void WriteModels(const TestSupport::TempDir& dir) {
    // The two meshes differ only in the skin, and the two takes only in the extra node, so a
    // difference in behaviour comes from that alone.
    const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
        {"skin.msh", Tools::WriteMesh(Quad(true))},
        {"rigid.msh", Tools::WriteMesh(Quad(false))},
        {"slide.tak", Tools::WriteTake(Slide())},
        {"other.tak", Tools::WriteTake(Slide(true))},
    };
    for (const auto& [name, bytes] : files)
        ASSERT_TRUE(Tools::WriteBytes(dir.File(std::string("chr/") + name), bytes));
    Tools::AnimTexture green;
    green.type = Tools::AnimTexture::Embedded;
    green.bytes = SolidVlbm(8, 8, 0xFF00FF00);
    Tools::AnimationDataWriter w;
    w.textures = {green};
    w.takes = {Take(1, {Frame(1, {Sprite(0, 0, 0, 8, 8)})})};
    ASSERT_TRUE(w.WriteFile(dir.File("chr/green.anm")));
}

// Entry 1 of the set is the skinned quad with the sliding take and entry 2 the rigid quad with no
// take. The controller starts with the set attached but no motion playing, so a test chooses its
// own start.
class Animation3DTest : public AnimFixture {
protected:
    void SetUp() override {
        AnimFixture::SetUp();
        if (IsSkipped()) return;
        WriteModels(dir);
        set = std::make_shared<AnimationSet3D>(system.get());
        ASSERT_TRUE(set->LoadEntry(1, File("skin.msh"), File("slide.tak")));
        ASSERT_TRUE(set->LoadEntry(2, File("rigid.msh"), std::nullopt));
        ctl = std::make_shared<AnimationController3D>(system.get(), nullptr, set);
    }
    void TearDown() override {
        // The controller was built on a raw pointer to the System, so it goes before the System
        // does.
        ctl.reset();
        AnimFixture::TearDown();
    }
    AnimationSet3D::Name File(const char* name) { return dir.File(std::string("chr/") + name); }
    // A reference into the player, not a snapshot; a test that needs an earlier state has to copy
    // it.
    const VL4::TakeTrack& Track() const { return ctl->takePlayer.GetTrack(); }
    // A 2D controller showing a green 8 x 8 sprite.
    std::shared_ptr<Tarn::AnimationController2D> Green() {
        auto set2D = NewSet();
        EXPECT_TRUE(set2D->LoadFromFile(dir.File("chr/green.anm").c_str(), nullptr));
        auto green = std::make_shared<Tarn::AnimationController2D>(system.get(), nullptr, set2D);
        EXPECT_TRUE(green->SetMotion(1, 0));
        return green;
    }
    std::vector<std::uint32_t> Draw(const std::function<void()>& draw) {
        auto* ctx = system->GetGraphicsContext();
        ctx->BeginScene();
        ctx->Clear(0xFF000000);
        ctx->SetCullMode(0);
        draw();
        ctx->EndScene();
        return gfx.ReadPixels();
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
        // Alpha is masked off. The value for a read-back of the wrong size has bits above the
        // lower 24, so it matches no colour a test expects.
        return px.size() == 64u * 64u ? px[std::size_t(y) * 64 + std::size_t(x)] & 0xFFFFFF
                                      : 0xDEADBEEF;
    }

    std::shared_ptr<AnimationSet3D> set;
    std::shared_ptr<AnimationController3D> ctl;
};

TEST_F(Animation3DTest, TheTakeClockMovesSixteenUnitsAnUpdateAtSpeedHundred) {
    struct Case {
        int speed, updates;
        int clock;
        float time;
        int frame;
    };
    // The step is 16 x speed / 100 clock units, while time grows by speed / 100. A hundred updates
    // at speed 100 make 1,600 units, which wrap in the 1,000-unit motion to 600 with frame at 1.
    // At speed 1 the step truncates to 0, so the clock stands still though time reaches 0.1. A
    // negative speed takes the clock to -16 without wrapping.
    const Case cases[] = {
        {100, 10, 160, 10.0f, 0}, {100, 100, 600, 100.0f, 1}, {1, 10, 0, 0.1f, 0},
        {50, 3, 24, 1.5f, 0},     {150, 2, 48, 3.0f, 0},      {-100, 1, -16, -1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " x" << c.updates);
        ASSERT_TRUE(ctl->SetMotion(1, 0));
        ctl->time = 0;
        ctl->speed = c.speed;
        for (int i = 0; i < c.updates; ++i)
            ctl->Update();
        EXPECT_EQ(Track().clock, c.clock);
        EXPECT_NEAR(ctl->time, c.time, 1e-5);
        EXPECT_EQ(ctl->GetFrame(), c.frame);
    }
    // The division truncates toward zero: -7 gives -112 / 100 = -1. At INT_MAX the product
    // 34,359,738,352 does not fit in 32 bits, so it has to be formed in a wider type to give
    // 343,597,383.
    const std::pair<int, int> steps[] = {{100, 16}, {50, 8},          {150, 24},
                                         {1, 0},    {-100, -16},      {INT_MAX, 343597383},
                                         {-7, -1},  {INT_MIN, -343597383}};
    for (auto [speed, step] : steps)
        EXPECT_EQ(AnimationController3D::TakeStep(speed), step) << speed;

    // frame reads back what it was given and does not steer the take.
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    ctl->speed = 100;
    ctl->SetFrame(3);
    EXPECT_EQ(ctl->GetFrame(), 3);
    ctl->Update();
    EXPECT_EQ(Track().clock, 16);
    EXPECT_EQ(ctl->GetFrame(), 3);
    for (int f : {INT_MAX, INT_MIN}) {
        ctl->SetFrame(f);
        EXPECT_EQ(ctl->GetFrame(), f);
    }
}

TEST_F(Animation3DTest, TakeIndicesNameATakeOfTheListAndAMotionInIt) {
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    EXPECT_EQ(ctl->takePlayer.GetTakeCount(), 1u);
    EXPECT_EQ(Track().motion, 0);
    // An id the set does not have is refused before anything changes: no take is added and the
    // current motion stays.
    EXPECT_FALSE(ctl->SetMotion(9, 1)) << "an unknown id";
    EXPECT_EQ(ctl->takePlayer.GetTakeCount(), 1u);
    EXPECT_EQ(ctl->motion, 1);

    struct Case {
        const char* what;
        int id, take;
        std::size_t takes; // held afterwards
        int motion;        // playing afterwards
        int duration;
        int clock; // after one update
    };
    // An index is the position in the take list times 65,536 plus the motion, so 65,537 is motion
    // 1 at position 1. SetMotion appends the entry's take before it resolves the index, which is
    // why position 1 exists in the first row and why the refused rows still lengthen the list from
    // 4 to 7. The rows build on one another and cannot be reordered. An accepted index restarts
    // the clock, so one update gives 16; a refused one lets it run on to 32, 48 and 64.
    const Case cases[] = {
        {"motion 1 of the second copy", 1, 65536 + 1, 2, 65537, 500, 16},
        {"motion 1 of the first", 1, 1, 3, 1, 500, 16},
        {"motion 0 of the third", 1, 2 << 16, 4, 2 << 16, 1000, 16},
        // Refused by the take player: playback goes on as it was.
        {"a take past the list", 1, 9 << 16, 5, 2 << 16, 1000, 32},
        {"a motion past the take", 1, 5, 6, 2 << 16, 1000, 48},
        {"a negative index", 1, -1, 7, 2 << 16, 1000, 64},
        {"a take of another structure is not added", 3, 1, 7, 1, 500, 16},
    };
    ASSERT_TRUE(set->LoadEntry(3, File("skin.msh"), File("other.tak")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ctl->SetMotion(c.id, c.take));
        EXPECT_EQ(ctl->motion, c.id);
        EXPECT_EQ(ctl->takePlayer.GetTakeCount(), c.takes);
        EXPECT_EQ(Track().motion, c.motion);
        EXPECT_EQ(Track().duration, c.duration);
        ctl->Update();
        EXPECT_EQ(Track().clock, c.clock);
    }
    // A refused index still makes the entry the one played, with its mesh; only the take track
    // stays as it was. So does a controller's first motion, whose take player has no track yet.
    ASSERT_TRUE(ctl->SetMotion(2, 0));
    ctl->Update();
    const VL4::TakeTrack before = Track();
    auto fresh = std::make_shared<AnimationController3D>(system.get(), nullptr, set);
    for (AnimationController3D* c : {ctl.get(), fresh.get()}) {
        const VL4::TakeTrack was = c->takePlayer.GetTrack();
        ASSERT_TRUE(c->SetMotion(1, 9 << 16));
        EXPECT_EQ(c->motion, 1);
        EXPECT_EQ(c->current.take, set->Find(1)->take);
        EXPECT_EQ(c->meshPlayer.GetMesh(), set->Find(1)->mesh);
        const VL4::TakeTrack& now = c->takePlayer.GetTrack();
        EXPECT_EQ(now.motion, was.motion);
        EXPECT_EQ(now.clock, was.clock);
        EXPECT_EQ(now.take, was.take);
    }
    EXPECT_EQ(Track().clock, before.clock);
    ctl->Update();
    EXPECT_EQ(Track().clock, before.clock + 16) << "the kept track plays on";

    // SetTake restarts at clock 0 and refuses what names nothing; SetKeyFrame changes nothing.
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    ctl->Update();
    // Position 32767 is not in the list, -5 is negative, and 7 is motion 7 of a take with two.
    // SetTake answers true for all three, so its result does not tell whether the take changed;
    // the clock left at 16 does.
    const int takes[] = {0x7FFF0000, -5, 7};
    for (int t : takes) {
        EXPECT_TRUE(ctl->SetTake(t));
        EXPECT_EQ(Track().motion, 0);
        EXPECT_EQ(Track().clock, 16);
    }
    EXPECT_TRUE(ctl->SetKeyFrame(3));
    EXPECT_EQ(Track().clock, 16);
    EXPECT_TRUE(ctl->SetTake(1));
    EXPECT_EQ(Track().motion, 1);
    EXPECT_EQ(Track().clock, 0);
}

TEST_F(Animation3DTest, TheTakeListStopsGrowingAtWhatAnIndexCanName) {
    // A take alone, so each motion costs little more than the take's node players.
    ASSERT_TRUE(set->LoadEntry(4, std::nullopt, File("slide.tak")));
    const std::size_t limit = AnimationController3D::kTakeLimit;
    for (std::size_t i = 0; i < limit; ++i)
        ctl->SetMotion(4, 0);
    ASSERT_EQ(ctl->takePlayer.GetTakeCount(), limit);
    // The take player reads an index as a signed int, so 32767 is the last position it plays.
    ASSERT_TRUE(ctl->SetMotion(4, 32767 << 16 | 1));
    EXPECT_EQ(ctl->takePlayer.GetTakeCount(), limit);
    EXPECT_EQ(Track().motion, 32767 << 16 | 1);
    EXPECT_EQ(Track().duration, 500);
}

TEST_F(Animation3DTest, MeshOnlyEntriesDrawUnskinnedAndAnswerNoTakeNode) {
    auto green = Green();
    // The skinned entry after ten updates: the bone has slid 40 pixels.
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    // Set after SetMotion, because a new motion drops replacements. The mesh calls the material
    // "mat/red"; the name given here carries the .mat ending.
    ctl->SetMaterialByName("mat/red.mat", green);
    for (int i = 0; i < 10; ++i)
        ctl->Update();
    auto px = Draw([&] { ctl->Render(); });
    // Ten updates put the clock at 160, past the last key at 100, so the quad covers x 48 to 64:
    // pixel 16 is empty and pixel 56 green.
    EXPECT_EQ(At(px, 16, 16), 0u);
    EXPECT_EQ(At(px, 56, 16), 0x00FF00u);
    float m[16];
    ctl->GetTakeNodeMatrix("bone", m);
    EXPECT_EQ(m[12], 40.0f);

    ASSERT_TRUE(ctl->SetMotion(2, 0));
    ctl->SetMaterialByName("mat/red.mat", green);
    for (int i = 0; i < 10; ++i)
        ctl->Update();
    px = Draw([&] { ctl->Render(); });
    EXPECT_EQ(At(px, 16, 16), 0x00FF00u);
    EXPECT_EQ(At(px, 56, 16), 0u);
    // An offset of 30 puts the quad over x 38 to 54, which holds pixel 46 and leaves pixel 16
    // bare.
    px = Draw([&] { ctl->DrawAt(30, 0); });
    EXPECT_EQ(At(px, 46, 16), 0x00FF00u) << "DrawAt places the mesh";
    EXPECT_EQ(At(px, 16, 16), 0u);

    const int clock = Track().clock;
    EXPECT_TRUE(ctl->SetTake(1));
    EXPECT_EQ(Track().clock, clock);
    std::fill(m, m + 16, 7.0f);
    ctl->GetTakeNodeMatrix("bone", m);
    EXPECT_EQ(m[0] + m[12], 14.0f) << "no take: the matrix is not touched";

    // Loading a mesh alone over an entry empties its take.
    ASSERT_TRUE(set->LoadEntry(1, File("rigid.msh"), std::nullopt));
    EXPECT_FALSE(set->Find(1)->take);
    // A load that fails, or one that names neither file, leaves the entry as it was; the mesh from
    // the load above is still there.
    EXPECT_FALSE(set->LoadEntry(1, File("none.msh"), File("none.tak")));
    EXPECT_FALSE(set->LoadEntry(1, std::nullopt, std::nullopt));
    EXPECT_TRUE(set->Find(1)->mesh);
    ASSERT_TRUE(set->LoadEntry(5, std::nullopt, File("slide.tak")));
    ASSERT_TRUE(ctl->SetMotion(5, 0));
    px = Draw([&] { ctl->Render(); });
    EXPECT_EQ(At(px, 16, 16), 0u) << "an entry without a mesh draws nothing";
}

TEST_F(Animation3DTest, NodeMatricesFollowTheWorldAndUnknownNamesLeaveThemAlone) {
    float m[16];
    // Filling all sixteen elements and counting them afterwards also catches a query that writes
    // only part of the matrix.
    auto untouched = [&](const char* what, auto query) {
        std::fill(m, m + 16, 7.0f);
        query();
        EXPECT_EQ(std::count(m, m + 16, 7.0f), 16) << what;
    };
    untouched("mesh node before a motion", [&] { ctl->GetMeshNodeMatrix("tip", m); });
    untouched("take node before a motion", [&] { ctl->GetTakeNodeMatrix("bone", m); });
    ctl->Update();
    ctl->Render();
    EXPECT_EQ(ctl->time, 0.0f) << "nothing plays, nothing moves";

    const auto world = Translation(1, 2, 3);
    ctl->SetWorldTransform(world.data());
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    for (int i = 0; i < 10; ++i)
        ctl->Update();
    // Mesh and take names are looked up separately: `tip` is a mesh node but not a take node. The
    // mesh root does have the name asked for, yet the query treats it as unknown.
    untouched("an unknown mesh node", [&] { ctl->GetMeshNodeMatrix("elbow", m); });
    untouched("the mesh root", [&] { ctl->GetMeshNodeMatrix("root", m); });
    untouched("an unknown take node", [&] { ctl->GetTakeNodeMatrix("tip", m); });
    // The world offset (1, 2, 3) is added to the bone's (40, 0, 0). The mesh node gives (0, 2, 0)
    // plus the world, or (1, 4, 3), because the take does not move the mesh's own nodes.
    ctl->GetTakeNodeMatrix("bone", m);
    EXPECT_EQ(std::vector<float>(m + 12, m + 15), (std::vector<float>{41, 2, 3}));
    ctl->GetMeshNodeMatrix("tip", m);
    EXPECT_EQ(std::vector<float>(m + 12, m + 15), (std::vector<float>{1, 4, 3}));

    // Clearing the set, even dropping it, leaves the playing controller as it was.
    set->Clear();
    EXPECT_EQ(set->Find(1), nullptr);
    // Both references held here are dropped. Playback can go on because the controller keeps the
    // mesh and take of its current entry itself; only a new motion needs the set.
    ctl->set.reset();
    set.reset();
    ctl->Update();
    EXPECT_EQ(Track().clock, 176);
    ctl->GetMeshNodeMatrix("tip", m);
    EXPECT_EQ(m[13], 4.0f);
    EXPECT_FALSE(ctl->SetMotion(1, 0));
}

TEST_F(Animation3DTest, ASecondControllerAsMaterialOutlivesItsScriptsUntilTheNextMotion) {
    ASSERT_TRUE(ctl->SetMotion(2, 0));
    ctl->Update();
    EXPECT_EQ(At(Draw([&] { ctl->Render(); }), 16, 16), 0u) << "no material of that name";
    auto green = Green();
    std::weak_ptr<Tarn::AnimationController2D> weak = green;
    ctl->SetMaterialByName("mat/blue.mat", green);
    EXPECT_EQ(At(Draw([&] { ctl->Render(); }), 16, 16), 0u);
    // Names match regardless of case, and a backslash counts as a slash. The null that follows
    // does not undo the replacement.
    ctl->SetMaterialByName("MAT\\Red.mat", green);
    ctl->SetMaterialByName("mat/red.mat", nullptr);
    // From here the 3D controller is the only owner, which the weak pointer shows without adding
    // one.
    green.reset();
    EXPECT_EQ(At(Draw([&] { ctl->Render(); }), 16, 16), 0x00FF00u);
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(ctl->SetMotion(2, 0));
    EXPECT_TRUE(weak.expired()) << "the next motion lets it go";
    EXPECT_EQ(At(Draw([&] { ctl->Render(); }), 16, 16), 0u);
}

// The script classes over the same objects.
class Animation3DScriptTest : public AnimScriptFixture {
protected:
    void SetUp() override {
        AnimScriptFixture::SetUp();
        // The base SetUp has fatal assertions as well as a skip, and either one only returns from
        // the base.
        if (IsSkipped() || HasFatalFailure()) return;
        Sqrat::RootTable(vm).SetValue("dir", dir.File("chr/"));
        WriteModels(dir);
    }
};

// A mesh or take that cannot be loaded is named with its reason, once a load, and the load answers
// false: a missing file, an empty one, random bytes, a take cut short.
TEST_F(Animation3DScriptTest, AModelThatCannotLoadIsNamedWithItsReason) {
    // A fixed seed gives the same bytes on every run, so the file is refused the same way each
    // time.
    std::mt19937 noise(118);
    std::vector<std::uint8_t> bytes(300);
    for (std::uint8_t& b : bytes)
        b = std::uint8_t(noise());
    ASSERT_TRUE(Tools::WriteBytes(dir.File("chr/noise.msh"), bytes));
    ASSERT_TRUE(Tools::WriteBytes(dir.File("chr/empty.msh"), {}));
    std::vector<std::uint8_t> cut = Tools::WriteTake(Slide());
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(Tools::WriteBytes(dir.File("chr/cut.tak"), cut));
    ::testing::internal::CaptureStderr();
    const std::string ran = Run("set <- tarn.AnimationSet3D();"
                                "loads <- [set.Load(1, dir + \"none.msh\", null),"
                                "          set.Load(2, dir + \"empty.msh\", null),"
                                "          set.Load(3, dir + \"noise.msh\", null),"
                                "          set.Load(4, null, dir + \"cut.tak\")];"
                                "foreach (l in loads) if (l) throw \"a load answered true\";");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, "");
    // Four failed loads and four lines: each reason is written once and nothing else reaches
    // stderr.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
    for (const std::string& line : {dir.File("chr/none.msh") + ": the mesh cannot be opened",
                                    dir.File("chr/empty.msh") + ": the mesh is an empty file",
                                    dir.File("chr/noise.msh") + ": is not a mesh that can be read",
                                    dir.File("chr/cut.tak") + ": is not a take that can be read"})
        EXPECT_NE(said.find("kst: " + line), std::string::npos) << line << "\n" << said;
}

TEST_F(Animation3DScriptTest, MethodsPropertiesAndVariables) {
    // The load of entry 2 passes 5 where a file name belongs; that counts as no take and the load
    // still succeeds. SetMotion(9, 0) and SetTake(5) come after the accepted motion to show that
    // neither disturbs it, and it reaches clock 160 after ten updates. GetMeshNodeMatrix with a
    // number for the name leaves `none` as it was made.
    ASSERT_EQ(Run("set <- tarn.AnimationSet3D();"
                  "loads <- [set.Load(1, dir + \"skin.msh\", dir + \"slide.tak\"),"
                  "          set.Load(2, dir + \"rigid.msh\", 5), set.Load(3, null, null),"
                  "          set.Load(4, dir + \"none.msh\", null)];"
                  "c <- tarn.AnimationController3D();"
                  "before <- [c.SetMotion(1, 0), c.frame, c.speed, c.red, c.filter];"
                  "c.SetAnimationSet(set);"
                  "local w = tarn.Matrix(); w.SetTranslation(1, 2, 3); c.SetWorldTransform(w);"
                  "r <- [c.SetMotion(1, 0), c.SetMotion(9, 0), c.SetTake(5), c.SetKeyFrame(1)];"
                  "for (local i = 0; i < 10; ++i) c.Update();"
                  "bone <- tarn.Matrix(); c.GetTakeNodeMatrix(\"bone\", bone);"
                  "tip <- tarn.Matrix(); c.GetMeshNodeMatrix(\"tip\", tip);"
                  "none <- tarn.Matrix(); c.GetMeshNodeMatrix(3, none);"
                  "c.SortVertexNodeByName(); c.SortVertexNodeByMatrix(w);"
                  "c.SortVertexNodeByMatrixAndName(w);"
                  "c.frame = 4; c.speed = 50; c.red = 0.5; c.alpha = 0.25; c.filter = 1;"
                  "c.keyFrame = 3; c.keyTake = 2;"
                  "vars <- [c.frame, c.speed, c.red, c.alpha, c.filter, c.motion, c.keyFrame,"
                  "         c.keyTake];"),
              "");
    EXPECT_EQ(Run("local l = loads; if (!l[0] || !l[1] || l[2] || l[3]) throw \"loads\";"
                  "local b = before;"
                  "if (b[0] || b[1] != 0 || b[2] != 100 || b[3] != 1.0 || b[4] != 2)"
                  "  throw \"before\";"
                  "if (!r[0] || r[1] || !r[2] || !r[3]) throw \"results\";"
                  "local t = tarn.Vector3(); bone.GetTranslation(t);"
                  "if (t.x != 41 || t.y != 2 || t.z != 3) throw \"bone \" + t.x;"
                  "tip.GetTranslation(t); if (t.x != 1 || t.y != 4) throw \"tip\";"
                  "none.GetTranslation(t); if (t.x != 0 || t.y != 0) throw \"none\";"
                  "local v = vars;"
                  "if (v[0] != 4 || v[1] != 50 || v[2] != 0.5 || v[3] != 0.25 || v[4] != 1)"
                  "  throw \"properties\";"
                  "if (v[5] != 1 || v[6] != 3 || v[7] != 2) throw \"variables\";"),
              "");
    auto* c = InstanceOf<AnimationController3D>("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->takePlayer.GetTrack().clock, 160);
    EXPECT_FALSE(InstanceOf<AnimationSet3D>("set")->Find(2)->take);

    // Only a 2D controller becomes a material.
    ASSERT_EQ(Run("g <- tarn.AnimationSet2D(); g.Load(dir + \"green.anm\", null);"
                  "a <- tarn.AnimationController2D(); a.Init(g); a.SetMotion(1, 0);"
                  "c.SetMotion(2, 0);"),
              "");
    auto material = [&] { return c->meshPlayer.GetDrawList()[0]->Materials()[0].get(); };
    const VL4::IMaterial* own = material();
    VL4::IMaterial* green = InstanceOf<Tarn::AnimationController2D>("a");
    ASSERT_NE(own, green);
    // Null, a set, a 3D controller and a name that is not a string are passed over without a
    // script error.
    ASSERT_EQ(Run("c.SetMaterialByName(\"mat/red.mat\", null);"
                  "c.SetMaterialByName(\"mat/red.mat\", set);"
                  "c.SetMaterialByName(\"mat/red.mat\", c);"
                  "c.SetMaterialByName(5, a);"),
              "");
    EXPECT_EQ(material(), own) << "anything but a 2D controller is refused";
    // Once the script drops `a` and `g`, the reference held on the mesh's side is what keeps the
    // material.
    ASSERT_EQ(Run("c.SetMaterialByName(\"mat/red.mat\", a); a = null; g = null;"), "");
    EXPECT_EQ(material(), green);

    ASSERT_EQ(Run("set.Clear(); after <- c.SetMotion(1, 0);"), "");
    EXPECT_FALSE(Get<bool>("after"));
    ExpectCountsChecked("AnimationController3D",
                        {"c.SetAnimationSet();", "c.GetMeshNodeMatrix(\"tip\");",
                         "c.GetTakeNodeMatrix();", "c.SortVertexNodeByName(1);",
                         "c.SortVertexNodeByMatrix();", "c.SortVertexNodeByMatrixAndName();",
                         "c.SetMaterialByName(\"x\");", "c.DisconnectRenderSlot(1);",
                         "set.Clear(1);", "set.Load(1, null);",
                         "set.LoadBackground(1, null, null);"});
    // Unlike a wrong name, a wrong object in a matrix's place is a script error.
    EXPECT_NE(Run("c.GetMeshNodeMatrix(\"tip\", 3);"), "");
    EXPECT_NE(Run("c.SortVertexNodeByMatrix(null);"), "");
}

// The threaded part, run under ThreadSanitizer as well: the game thread reads the set while the
// worker loads.
using AnimationSetBackground3DTest = Animation3DScriptTest;

TEST_F(AnimationSetBackground3DTest, EntriesArriveOnTheGameThreadBeforeTheCallback) {
    ASSERT_EQ(Run("set <- tarn.AnimationSet3D(); c <- tarn.AnimationController3D();"
                  "c.SetAnimationSet(set); results <- []; played <- [];"
                  "function Done(r) { ::results.append(r); ::played.append(::c.SetMotion(5, 0)); }"),
              "");
    AnimationSet3D* set = InstanceOf<AnimationSet3D>("set");
    // The worker's finished load shows up as two more slots on the update signal. Waiting for the
    // count, without calling Update, leaves time to see that the set is still empty.
    const std::size_t slots = system->GetUpdateSignal().num_slots();
    ASSERT_EQ(Run("set.LoadBackground(5, dir + \"skin.msh\", dir + \"slide.tak\", Done);"
                  "early <- c.SetMotion(5, 0);"),
              "");
    EXPECT_FALSE(Get<bool>("early"));
    ASSERT_TRUE(systemtest::WaitFor([&] {
        EXPECT_TRUE(set->entries.empty());
        return system->GetUpdateSignal().num_slots() >= slots + 2;
    }));
    EXPECT_TRUE(set->entries.empty()) << "nothing reaches the set before an update";
    // One update delivers both. Done calls SetMotion(5, 0) itself, so a true in `played` proves
    // that the entry was in the set before the callback ran.
    system->Update();
    ASSERT_EQ(Run("if (results.len() != 1 || results[0] != 1 || !played[0]) throw \"first\";"), "");
    ASSERT_TRUE(set->Find(5) && set->Find(5)->mesh && set->Find(5)->take);

    // A missing file answers 0 later; no mesh name answers false at once.
    ASSERT_EQ(Run("set.LoadBackground(6, dir + \"none.msh\", null, Done);"
                  "got <- null; self <- null;"
                  "set.LoadBackground(7, null, dir + \"slide.tak\","
                  "  function(r) { ::got = r; ::self = this; });"
                  "same <- self == ::tarn;"),
              "");
    EXPECT_TRUE(Global("got").GetType() == OT_BOOL);
    EXPECT_FALSE(Get<bool>("got"));
    EXPECT_TRUE(Get<bool>("same"));
    // Here the wait does call Update, since the callback for entry 6 runs only from there.
    ASSERT_TRUE(systemtest::WaitFor([&] {
        system->Update();
        return Global("results").GetSize() == 2;
    }));
    ASSERT_EQ(Run("if (results[1] != 0) throw \"missing\";"), "");
    EXPECT_EQ(set->entries.size(), 1u);
    // The callback's parameter count is checked up front: one that takes two is refused by the
    // call itself.
    EXPECT_EQ(Run("set.LoadBackground(8, null, null, function(a, b) {});"),
              "wrong number of parameters");
}

} // namespace
