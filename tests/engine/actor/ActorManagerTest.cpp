// The actor manager: actors of each kind made into the target group, the actors' own creation
// methods, the 3D and effect sets it loads, and the global controllers rebuilt by every
// animation load, whose current frames feed the mask layers.
#include "ActorFixture.h"

#include "engine/actor/Actor2DManager.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationController3D.h"
#include "engine/anim/AnimationControllerBM.h"
#include "engine/anim/AnimationControllerNull.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/AnimationSet3D.h"
#include "engine/anim/AnimationSetBM.h"
#include "engine/anim/MaskSpriteLayerData.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"
#include "tools/lib/MeshWriter.h"
#include "tools/lib/TakeWriter.h"
#include "tools/lib/ToolOutput.h"
#include "tools/lib/VLBMWriter.h"

#include <cstdlib>

namespace {

using namespace actortest;
using Tarn::Actor2DManager;

class ActorManagerTest : public ActorFixture {
protected:
    void SetUp() override {
        ActorFixture::SetUp();
        if (IsSkipped()) return;
        NameGroup(*group, "g");
        ASSERT_EQ(Run("seterrorhandler(function(e) { log.append(e); });"
                      "m <- tarn.Actor2DManager(); m.Init(g);"),
                  "");
    }
    // The actor of root.name.
    Actor2D* ActorOf(const char* name) {
        sq_pushroottable(vm);
        sq_pushstring(vm, name, -1);
        Actor2D* a = nullptr;
        if (SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) == OT_INSTANCE)
            a = Sqrat::ClassType<Actor2D>::Get(vm, -1, false);
        sq_pop(vm, 2);
        return a;
    }
    // The manager of root.m.
    Actor2DManager* Manager() {
        Sqrat::Object o = Global("m");
        sq_pushobject(vm, o.GetObject());
        Actor2DManager* m = nullptr;
        if (sq_gettype(vm, -1) == OT_INSTANCE)
            m = Sqrat::ClassType<Actor2DManager>::Get(vm, -1, false);
        sq_pop(vm, 1);
        return m;
    }
    // Motions 10 and 12 of one key frame each; mask sources 10, (none), 12.
    std::string MaskedFile() {
        Tools::AnimationDataWriter w;
        w.maskSources = {{1, 10}, {0, 0}, {1, 12}};
        w.takes = {animtest::Take(10, {animtest::Frame(3, {})}),
                   animtest::Take(12, {animtest::Frame(3, {})})};
        return Write(w, "masked.anm");
    }
};

TEST_F(ActorManagerTest, ActorsOfEveryKindGoIntoTheTargetGroup) {
    ASSERT_EQ(Run("a <- m.CreateActor2D(5, 6, -1, function(arg) { log.append(arg + this.x); }, 10);"
                  "t <- m.CreateActor2DTrim(1, 2, 1, 7, 0);"
                  "d <- m.CreateActor2DDynamic(1, 2, 1, null, null);"
                  "s <- m.CreateActor2DStencil(1, 2, 1, null, null);"
                  "r <- m.CreateActor2DTrail(1, 2, 1, null, null);"
                  "x <- m.CreateActor3D(1, 2, 1, null, null);"
                  "b <- m.CreateActorBM(1, 2, 1, null, null);"),
              "");
    // The initialiser ran once; a non-closure initialiser called nothing.
    EXPECT_EQ(Log(), "15");
    group->Refresh();
    EXPECT_EQ(group->GetSize(), 7u);
    Actor2D* a = ActorOf("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->direction, -1.0f);
    EXPECT_TRUE(dynamic_cast<Tarn::AnimationController2D*>(a->controller.get()));
    EXPECT_TRUE(a->manager.lock());
    EXPECT_EQ(a->manager.lock(), ActorOf("t")->manager.lock());
    // The 3D and effect kinds play the manager's own sets.
    auto manager = a->manager.lock();
    ASSERT_TRUE(manager);
    auto* model = dynamic_cast<Tarn::AnimationController3D*>(ActorOf("x")->controller.get());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->set, manager->set3D);
    auto* effect = dynamic_cast<Tarn::AnimationControllerBM*>(ActorOf("b")->controller.get());
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->set, manager->setBM);
    // Only the trail, stencil and dynamic kinds show their controller as `anime` (their own
    // tests check it).
    ASSERT_EQ(Run("log.append(a.anime == null); log.append(x.anime == null);"
                  "log.append(b.anime == null); log.append(t.anime == null);"),
              "");
    EXPECT_EQ(Log(), "true true true false");
    // Any kind outside the table.
    manager->CreateController(*a, 9);
    EXPECT_TRUE(dynamic_cast<Tarn::AnimationControllerNull*>(a->controller.get()));
    EXPECT_TRUE(a->controller->SetMotion(123, 4));
}

TEST_F(ActorManagerTest, TheTargetGroupAndTheActorsOwnCreationMethods) {
    ASSERT_EQ(Run("n <- tarn.Actor2DManager();"
                  "lone <- n.CreateActor2D(3, 4, 1, null, null);"
                  "log.append(lone.x);"
                  "child <- lone.CreateActor2D(8, 9, 1, null, null);"
                  "log.append(child.y);"
                  "m.Init(5);"
                  "free <- m.CreateActor2D(0, 0, 1, null, null);"
                  "m.Init(g);"
                  "kid <- free.CreateActor2D(0, 0, 1, null, null);"),
              "");
    EXPECT_EQ(Log(), "3 9");
    // Only kid went into the group: n has no target, m had none while free was made.
    group->Refresh();
    EXPECT_EQ(group->GetSize(), 1u);
    EXPECT_FALSE(ActorOf("lone")->OwnerGroup());
    // Once its manager has gone, an actor's creation methods answer null.
    ASSERT_EQ(Run("n = null; log.append(lone.CreateActor2DTrail(0, 0, 1, null, null) == null);"), "");
    EXPECT_EQ(Log(), "true");
    const char* wrong[] = {"m.CreateActor2D(1, 2, 3, null)", "lone.CreateActor2D(1)",
                           "m.Init()", "m.LoadAnimationData(\"x\")"};
    for (const char* call : wrong)
        EXPECT_NE(Run(std::string(call) + ";").find("wrong number of parameters"),
                  std::string::npos)
            << call;
    Log();
    ASSERT_EQ(Run("foreach (v in [null, 1, \"s\", {}]) log.append(m.LoadMotionData(v));"), "");
    EXPECT_EQ(Log(), "true true true true");
}

TEST_F(ActorManagerTest, LoadsRebuildTheGlobalControllersAndTheirMaskBinders) {
    const std::string path = MaskedFile();
    ASSERT_EQ(Run("log.append(m.LoadAnimationData(\"" + path + "\", null));"
                  "log.append(m.LoadAnimationData(\"missing.anm\", 5));"
                  "foreach (i in [0, 1, 2, 3, -1]) {"
                  "  local c = m.GetGlobalAnimation(i);"
                  "  log.append(c == null ? \"-\" : c.motion);"
                  "}"
                  "held <- m.GetGlobalAnimation(2);"),
              "");
    EXPECT_EQ(Log(), "true false 10 - 12 - -");
    ASSERT_EQ(Run("log.append(m.LoadAnimationData(\"" + path + "\", null));"
                  "log.append(held.motion); held.SetMotion(10, 0); log.append(held.motion);"
                  "log.append(m.GetGlobalAnimation(2).motion);"),
              "");
    // The held controller outlived its entry and still plays.
    EXPECT_EQ(Log(), "true 12 10 12");
    ASSERT_EQ(Run("m.Update(); c <- m.CreateAnimationController2D(); log.append(c.SetMotion(12, 0));"),
              "");
    EXPECT_EQ(Log(), "true");
}

TEST_F(ActorManagerTest, DroppingTheManagerFreesItsSetDespiteTheMaskBinders) {
    auto manager = Sqrat::SharedPoolAllocator<Actor2DManager>::Make(vm);
    ASSERT_TRUE(manager->LoadAnimationData(MaskedFile().c_str(), nullptr));
    ASSERT_TRUE(manager->GetGlobalAnimation(0));
    ASSERT_GE(manager->set2D->maskBinders.size(), 2u);
    std::weak_ptr<Tarn::AnimationSet2D> set = manager->set2D;
    std::weak_ptr<Tarn::AnimationController2D> global = manager->GetGlobalAnimation(0);
    manager.reset();
    EXPECT_TRUE(set.expired());
    EXPECT_TRUE(global.expired());
}

// A mesh of one triangle on a node "tri".
std::vector<std::uint8_t> ManagerTriangleMesh() {
    Tools::MeshBlockRecord b;
    b.positions = {0, 0, 0, 8, 0, 0, 0, 8, 0};
    b.indices = {0, 1, 2};
    b.materials = {"mat/none"};
    b.subsets = {{0, 0, 3, 1, {0}}};
    Tools::MeshFile f;
    f.root.name = "root";
    Tools::MeshNodeRecord tri;
    tri.kind = 2;
    tri.name = "tri";
    tri.block = b;
    f.root.children.push_back(tri);
    return Tools::WriteMesh(f);
}

// A take of one motion that holds the node "tri" still.
std::vector<std::uint8_t> ManagerStillTake() {
    Tools::TakeFile t;
    t.motions = {{"still", 0, 100}};
    t.root.name = "root";
    Tools::TakeNodeRecord node{"tri", true, {}, {}};
    node.motions = {{{{0}, {{0, 0, 0, 0}}}, {{0}, {{0, 0, 0, 1}}}, {{0}, {{1, 1, 1, 0}}}}};
    t.root.children.push_back(node);
    return Tools::WriteTake(t);
}

TEST_F(ActorManagerTest, MeshesAndEffectsLoadIntoTheSetsItsActorsPlay) {
    const std::string mesh = dir.File("chr/tri.msh"), take = dir.File("chr/still.tak");
    ASSERT_TRUE(Tools::WriteBytes(mesh, ManagerTriangleMesh()));
    ASSERT_TRUE(Tools::WriteBytes(take, ManagerStillTake()));
    PutEffect("spark.bmb");
    const std::string effect = dir.File("chr/bmsln/spark.bmb");
    ASSERT_EQ(Run("mesh <- \"" + mesh + "\"; fx <- \"" + effect + "\";"), "");
    Actor2DManager* manager = Manager();
    ASSERT_TRUE(manager);
    // Entry 1 first with a take: a mesh load under the same id keeps the mesh alone.
    ASSERT_TRUE(manager->set3D->LoadEntry(1, mesh, take));
    ASSERT_TRUE(manager->set3D->Find(1)->take);
    ASSERT_EQ(Run("foreach (r in [m.LoadMesh(1, mesh), m.LoadMesh(2, \"none.msh\"), m.LoadMesh(3, 7),"
                  "                m.LoadBMBinary(1, fx), m.LoadBMBinary(2, \"none.bmb\"),"
                  "                m.LoadBMBinary(3, null)]) log.append(r);"),
              "");
    EXPECT_EQ(Log(), "true false false true false false");
    const Tarn::AnimationSet3D::Entry* entry = manager->set3D->Find(1);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->mesh);
    EXPECT_FALSE(entry->take);
    EXPECT_FALSE(manager->set3D->Find(2));
    EXPECT_FALSE(manager->set3D->Find(3));
    ASSERT_TRUE(manager->setBM->Find(1));
    EXPECT_FALSE(manager->setBM->Find(2));
    EXPECT_FALSE(manager->setBM->Find(3));

    // The actors of kinds 1 and 5 play what the manager loaded, and nothing it did not.
    ASSERT_EQ(Run("x <- m.CreateActor3D(1, 2, 1, null, null);"
                  "b <- m.CreateActorBM(1, 2, 1, null, null);"
                  "foreach (r in [x.SetMotion(2, 0), b.SetMotion(2, 0), x.SetMotion(1, 0),"
                  "               b.SetMotion(1, 0)]) log.append(r);"),
              "");
    EXPECT_EQ(Log(), "false false true true");
    auto* model = static_cast<Tarn::AnimationController3D*>(ActorOf("x")->controller.get());
    EXPECT_EQ(model->current.mesh, entry->mesh);
    auto* spark = static_cast<Tarn::AnimationControllerBM*>(ActorOf("b")->controller.get());
    EXPECT_TRUE(spark->effect);

    const char* wrong[] = {"m.LoadMesh(1)", "m.LoadBMBinary(1, fx, 2)"};
    for (const char* call : wrong)
        EXPECT_NE(Run(std::string(call) + ";").find("wrong number of parameters"),
                  std::string::npos)
            << call;
    EXPECT_NE(Run("m.LoadMesh(\"one\", mesh);").find("wrong type (integer expected, got string)"),
              std::string::npos);
}

TEST_F(ActorManagerTest, MaskLayersComposeWithTheCurrentFrameOfTheGlobalController) {
    // Global entry 0 plays motion 10: a blue source for one update, then a yellow one whose
    // red grows by 32 a column. Motion 30 is a red mask layer of kind 2, which composes with
    // whatever entry 0 shows.
    Tools::AnimationDataWriter w;
    w.maskSources = {{1, 10}};
    std::vector<std::uint8_t> ramp;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ramp.insert(ramp.end(), {0x00, 0xFF, std::uint8_t(32 * x), 0xFF});
    for (const std::vector<std::uint8_t>& bytes :
         {animtest::SolidVlbm(8, 8, 0xFF0000FF), Tools::WriteVLBM(32, 8, 8, 8, ramp),
          animtest::SolidVlbm(8, 8, 0xFFFF0000)}) {
        Tools::AnimTexture t;
        t.type = Tools::AnimTexture::Embedded;
        t.bytes = bytes;
        w.textures.push_back(t);
    }
    auto source = [](std::int32_t texture) {
        Tools::AnimLayer l = animtest::Sprite(texture, 0, 0, 8, 4);
        l.anchorX = 3;
        l.anchorY = 2;
        return l;
    };
    Tools::AnimLayer masked = animtest::Sprite(2, 0, 0, 8, 8);
    masked.maskKind = 2;
    w.takes = {animtest::Take(10, {animtest::Frame(1, {source(0)}),
                                   animtest::Frame(1000, {source(1)})}),
               animtest::Take(30, {animtest::Frame(1, {masked})})};
    const std::string path = Write(w, "masksource.anm");
    ASSERT_EQ(Run("log.append(m.LoadAnimationData(\"" + path + "\", null));"), "");
    ASSERT_EQ(Log(), "true");
    Actor2DManager* manager = Manager();
    ASSERT_TRUE(manager);
    auto* mask = static_cast<Tarn::MaskSpriteLayerData*>(
        manager->set2D->FindMotion(30)->keyFrames[0].layers[0]);
    ASSERT_EQ(mask->GetType(), Tarn::IAnimationLayer::MaskSprite);

    VL4::IGraphicsContext* ctx = system->GetGraphicsContext();
    ASSERT_TRUE(ctx);
    // The mask drawn at (16, 16) over black, read back.
    auto draw = [&] {
        ctx->BeginScene();
        ctx->Clear(0xFF000000);
        ctx->SetCullMode(0);
        ctx->SetAlphaBlend(true);
        const float white[4] = {1, 1, 1, 1};
        ctx->SetPixelColor(1, white);
        float at[16];
        VL4::Matrix4::Translation(16, 16, 0, at);
        mask->Draw(*ctx, at);
        ctx->EndScene();
        std::vector<std::uint32_t> px = gfx.ReadPixels();
        px.resize(64 * 64);
        return px;
    };
    // Row 17 of the picture: where the source shows through the mask.
    auto row = [&] {
        const std::vector<std::uint32_t> px = draw();
        return std::vector<std::uint32_t>(px.begin() + 17 * 64, px.begin() + 18 * 64);
    };
    // The first column of the row showing rgb, or -1.
    auto columnOf = [](const std::vector<std::uint32_t>& r, std::uint32_t rgb) {
        for (std::size_t x = 0; x < r.size(); ++x)
            if ((r[x] & 0xFFFFFF) == rgb) return int(x);
        return -1;
    };
    EXPECT_EQ(row()[20] & 0xFFFFFF, 0x0000FFu);
    // The controller's next frame shows (the loader's own binder would keep the first).
    ASSERT_EQ(Run("m.Update();"), "");
    const std::vector<std::uint32_t> still = row();
    const std::uint32_t rgb = still[20] & 0xFFFFFF;
    EXPECT_EQ(rgb & 0x00FFFF, 0x00FF00u) << std::hex << rgb;
    ASSERT_EQ(columnOf(still, rgb), 20) << "a colour of the ramp's inside";
    // The controller's world position moves the source under the mask.
    float moved[16];
    VL4::Matrix4::Translation(2, 0, 0, moved);
    manager->GetGlobalAnimation(0)->SetWorldTransform(moved);
    EXPECT_EQ(std::abs(columnOf(row(), rgb) - 20), 2);
}

TEST_F(ActorManagerTest, ActorClassesAreRegisteredInTheTable) {
    for (const char* name : {"AnimationController2D", "AnimationSet2D", "AnimationController3D",
                             "AnimationSet3D", "AnimationControllerBM", "AnimationSetBM", "Actor2D",
                             "Actor2DGroup", "Actor2DManager", "Actor2DProcGroup"})
        EXPECT_EQ(Run(std::string("if (!(\"") + name + "\" in tarn)) throw \"missing\";"), "")
            << name;
}

} // namespace
