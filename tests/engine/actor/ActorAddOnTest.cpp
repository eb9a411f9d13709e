// Auras, afterimages and sensors around actors: which copies and poses are drawn with which
// tint and matrix (recorded by stand-in layers put into writer-made key frames), and the
// sensor's sums as a table of probe placements.
#include "ActorFixture.h"

#include "engine/actor/Afterimage.h"
#include "engine/actor/Aura.h"
#include "engine/actor/Sensor.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationKeyFrame.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/IAnimationLayer.h"
#include "engine/anim/MaskSpriteLayerData.h"
#include "engine/render/CommandSlot.h"

#include <climits>
#include <sstream>

namespace actoraddontest {

using namespace actortest;
using Tarn::AnimationController2D;

// What one layer draw saw: the x scale and x translation of its matrix and the alpha of the
// controllers' colour register.
struct Drawn {
    float scale, x, alpha;
    // Floats are compared exactly, so the tables use binary fractions such as 0.125, or a float
    // division such as 1 / 3.0f that must round to the very value drawn.
    bool operator==(const Drawn&) const = default;
};

// googletest finds this by argument-dependent lookup and prints readable triples when a vector of
// draws differs from the expected one.
std::ostream& operator<<(std::ostream& out, const Drawn& d) {
    return out << "{" << d.scale << " " << d.x << " " << d.alpha << "}";
}

// A layer of a chosen kind that records its draws instead of drawing.
class RecordingLayer : public Tarn::IAnimationLayer {
public:
    // Neither the device nor the log is owned: both must outlive every draw that reaches this
    // layer.
    RecordingLayer(int kind, port::d3d9::IDirect3DDevice9* device, std::vector<Drawn>* log)
        : kind_(kind), device_(device), log_(log) {}
    int GetType() const override { return kind_; }
    void Draw(VL4::IGraphicsContext&, const float* m) override {
        // Starts at zero, so the alpha has a defined value even if the register cannot be read.
        float colour[4] = {};
        device_->GetPixelShaderConstantF(1, colour, 1);
        // The matrix is sixteen floats with the translation in its last four, so m[12] is x; m[0]
        // is the x scale as long as nothing rotates.
        log_->push_back({m[0], m[12], colour[3]});
    }

private:
    int kind_;
    port::d3d9::IDirect3DDevice9* device_;
    std::vector<Drawn>* log_;
};

class AddOnTest : public ActorFixture {
protected:
    void SetUp() override {
        ActorFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // lines below would use a system that never started.
        if (IsSkipped()) return;
        ctx = system->GetGraphicsContext();
        ASSERT_TRUE(ctx && ctx->BeginScene());
        // The class must be known to the VM before an instance of it can be pushed below.
        Tarn::Renderer::CommandSlot::Bind(vm);
        slot = std::make_shared<Tarn::Renderer::CommandSlot>();
        sq_pushroottable(vm);
        sq_pushstring(vm, "slot", -1);
        Tarn::Renderer::CommandSlot::Push(vm, slot);
        // Takes the key and the instance off the stack and leaves the root table, which the next
        // line pops, so the stack ends as it began.
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
    }
    void TearDown() override {
        // The scene is closed while the device still exists; the base TearDown shuts the system
        // down. After a skipped SetUp ctx is still null.
        if (ctx) ctx->EndScene();
        ActorFixture::TearDown();
    }
    // Motion 1: one key frame of duration `duration` with a sprite, a mask sprite and an
    // effect slot; the sprite and the effect slot are replaced by recorders.
    std::shared_ptr<Tarn::AnimationSet2D> RecordedSet(std::vector<Drawn>* sprites,
                                                      std::vector<Drawn>* effects,
                                                      const char* name = "addon.anm") {
        Tools::AnimTexture green;
        green.type = Tools::AnimTexture::Embedded;
        green.bytes = animtest::SolidVlbm(8, 8, 0xFF00FF00);
        Tools::AnimLayer mask = animtest::Sprite(0, 0, 0, 8, 8);
        // Turns a plain sprite into a mask sprite when the file is loaded, which the GetType check
        // below confirms.
        mask.maskKind = 2;
        Tools::AnimationDataWriter w;
        w.textures = {green};
        w.effects = {"spark.bmb"};
        PutEffect("spark.bmb");
        Tools::AnimTake t = animtest::Take(1, {animtest::Frame(1, {animtest::Sprite(0, 0, 0, 8, 8),
                                                                   mask, animtest::EffectSlot()})});
        t.loop = 1;
        t.effects.resize(1);
        w.takes = {t};
        auto set = NewSet();
        EXPECT_TRUE(set->LoadFromFile(Write(w, name).c_str(), nullptr));
        // EXPECT_TRUE does not stop the function, so a failed load leaves here before takes[0] is
        // indexed.
        if (set->takes.empty()) return set;
        Tarn::AnimationKeyFrame& frame = set->takes[0]->keyFrames[0];
        EXPECT_EQ(frame.layerCount, 3);
        EXPECT_EQ(frame.layers[1]->GetType(), Tarn::IAnimationLayer::MaskSprite);
        // The frame stores bare pointers, so the recorders are owned by the fixture and stay valid
        // for as long as a test can draw the set. The kinds given, 0 and 2, are what the drawing
        // code gets from GetType, and the aura picks its layers by them.
        recorders.push_back(std::make_unique<RecordingLayer>(0, gfx.Device(), sprites));
        frame.layers[0] = recorders.back().get();
        recorders.push_back(std::make_unique<RecordingLayer>(2, gfx.Device(), effects));
        frame.layers[2] = recorders.back().get();
        // The mask pass calls binder 0: counted.
        set->maskBinders.resize(1);
        set->maskBinders[0] = [this] { ++maskPasses; };
        return set;
    }
    std::shared_ptr<AnimationController2D>
    Playing(const std::shared_ptr<Tarn::AnimationSet2D>& set) {
        // The controller is handed back with motion 1 already running, so its first frame, the one
        // with the recorders, is current.
        auto c = Sqrat::SharedPoolAllocator<AnimationController2D>::Make(vm, nullptr, set);
        EXPECT_TRUE(c->SetMotion(1, 0));
        return c;
    }
    // An identity matrix moved by x. A recorded scale other than 1 must therefore come from the
    // object under test.
    static std::array<float, 16> At(float x) {
        return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    }

    VL4::IGraphicsContext* ctx = nullptr;
    std::shared_ptr<Tarn::Renderer::CommandSlot> slot;
    // Held by unique_ptr so that a layer keeps its address when the vector grows; key frames point
    // at the layers directly.
    std::vector<std::unique_ptr<RecordingLayer>> recorders;
    int maskPasses = 0;
};

TEST_F(AddOnTest, AuraCopiesGrowFainterOutwardAndSkipEffectLayers) {
    std::vector<Drawn> sprites, effects;
    auto set = RecordedSet(&sprites, &effects);
    auto c = Playing(set);
    c->SetWorldTransform(At(10).data());
    auto aura = Sqrat::SharedPoolAllocator<Tarn::Aura>::Make(vm);
    // A step of 0 would never advance the walk over the copies, so Init raises it to 1 and all
    // four copies are drawn.
    aura->Init(c, 4, 0, 0);
    EXPECT_EQ(aura->step, 1);
    aura->scale = 3.0f;
    aura->alpha = 0.5f;
    aura->Draw();
    // Copy i: scale 3 - 2i/4 applied before the world matrix, alpha 0.5 x i/4.
    EXPECT_EQ(sprites,
              (std::vector<Drawn>{
                  {3.0f, 10, 0.0f}, {2.5f, 10, 0.125f}, {2.0f, 10, 0.25f}, {1.5f, 10, 0.375f}}));
    EXPECT_TRUE(effects.empty());
    // Four copies were drawn but the mask pass ran once: it belongs to the draw as a whole, not to
    // each copy.
    EXPECT_EQ(maskPasses, 1);
    // Scale 1 draws every copy at the actor's size.
    sprites.clear();
    // The growth is a share of scale - 1, which is 0 here, so the copy's index no longer changes
    // its size.
    aura->scale = 1.0f;
    aura->Draw();
    ASSERT_EQ(sprites.size(), 4u);
    for (const Drawn& d : sprites)
        EXPECT_EQ(d.scale, 1.0f);
}

TEST_F(AddOnTest, AuraPhaseAlternatesAndNeverRunsAway) {
    std::vector<Drawn> sprites, effects;
    auto c = Playing(RecordedSet(&sprites, &effects));
    auto aura = Sqrat::SharedPoolAllocator<Tarn::Aura>::Make(vm);
    // Six copies, step 2, shift 1. The phase goes 0, 1 and back to 0, so the draws walk copies 0 2
    // 4, then 1 3 5, then 0 2 4.
    aura->Init(c, 6, 2, 1);
    std::vector<std::string> drawn;
    for (int update = 0; update < 3; ++update) {
        sprites.clear();
        aura->Draw();
        // Copy i has alpha i/6, so multiplying by 6 and rounding gives its index back: 0.667
        // becomes "4".
        std::string copies;
        for (const Drawn& d : sprites)
            copies += std::to_string(int(d.alpha * 6.0f + 0.5f));
        drawn.push_back(copies);
        aura->Update();
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"024", "135", "024"}));
    // A shift of step or more drifts the phase; it wraps, and copies below 0 are not walked.
    aura->Init(c, 6, 2, 3);
    // Close to the lowest int, so the updates run the wrapping on a large negative phase. The
    // value is replaced before the next draw, which makes these steps a test of running through,
    // not of a result.
    aura->phase = INT32_MIN + 1;
    for (int i = 0; i < 4; ++i)
        aura->Update();
    sprites.clear();
    // Walking from -7 in steps of 2 gives -7, -5, -3, -1, 1, 3, 5. The four negative indices name
    // no copy, which leaves three draws.
    aura->phase = -7;
    aura->Draw();
    EXPECT_EQ(sprites.size(), 3u) << "copies 1, 3, 5";
    // Another target than a 2D-family controller is refused by the script natives; a null one
    // here leaves the aura as it was.
    aura->Init(nullptr, 1, 1, 1);
    EXPECT_EQ(aura->count, 6);
}

TEST_F(AddOnTest, AfterimageDrawsEveryIntervalthPoseOldestFirst) {
    struct Case {
        int capacity, interval, updates;
        std::vector<Drawn> drawn; // x is the update at which the pose was recorded
    };
    // Alpha is the pose's index among those kept, over the capacity. With 8, 3 and 10 updates the
    // poses of updates 2 to 9 remain; indices 2 and 5 are drawn, three apart and ending three
    // before the end, which are updates 4 and 7 with alpha 2/8 and 5/8. A capacity of 0 or less
    // keeps nothing, and an interval of 0 or less acts as 1.
    const Case cases[] = {
        {8, 2, 8, {{1, 0, 0.0f}, {1, 2, 0.25f}, {1, 4, 0.5f}, {1, 6, 0.75f}}},
        {8, 3, 10, {{1, 4, 0.25f}, {1, 7, 0.625f}}},
        {0, 1, 5, {}},
        {-3, 1, 5, {}},
        {3, 0, 3, {{1, 0, 0.0f}, {1, 1, 1 / 3.0f}, {1, 2, 2 / 3.0f}}},
        {3, -4, 3, {{1, 0, 0.0f}, {1, 1, 1 / 3.0f}, {1, 2, 2 / 3.0f}}},
    };
    std::vector<Drawn> sprites, effects;
    auto c = Playing(RecordedSet(&sprites, &effects));
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.capacity) + " " + std::to_string(k.interval));
        // Each case gets a new afterimage, so no poses carry over; the controller and its
        // recorders are shared.
        auto after = Sqrat::SharedPoolAllocator<Tarn::Afterimage>::Make(vm);
        after->Init(c, k.capacity, k.interval);
        for (int u = 0; u < k.updates; ++u) {
            // The update's number goes into the matrix before the pose is taken, so the recorded x
            // tells which update a drawn pose came from.
            c->SetWorldTransform(At(float(u)).data());
            after->Update();
        }
        sprites.clear();
        // The counter runs on for the whole test, so it is set back before the one draw it is
        // compared with.
        maskPasses = 0;
        after->Draw();
        EXPECT_EQ(sprites, k.drawn);
        // Every layer of a pose draws: the mask with its own pass; the effect slot holds no
        // instance outside its controller's draw.
        EXPECT_EQ(maskPasses, int(k.drawn.size()));
        EXPECT_EQ(effects.size(), k.drawn.size());
        effects.clear();
    }
}

TEST_F(AddOnTest, AfterimageShrinksWithoutItsControllerAndKeepsTheNewestOnReInit) {
    std::vector<Drawn> sprites, effects;
    auto c = Playing(RecordedSet(&sprites, &effects));
    auto after = Sqrat::SharedPoolAllocator<Tarn::Afterimage>::Make(vm);
    after->Init(c, 8, 1);
    for (int u = 0; u < 6; ++u) {
        c->SetWorldTransform(At(float(u)).data());
        after->Update();
    }
    // A second Init with a smaller capacity drops from the old end: of the poses at x 0 to 5,
    // those at 3, 4 and 5 stay, with index 0 the oldest.
    after->Init(c, 3, 1);
    ASSERT_EQ(after->PoseCount(), 3u);
    EXPECT_EQ(after->PoseAt(0).world[12], 3.0f);
    EXPECT_EQ(after->PoseAt(2).world[12], 5.0f);
    // Growing keeps the three poses. Eight more updates would make eleven, so the count must stop
    // at the capacity of 8.
    after->Init(c, 8, 1);
    for (int u = 0; u < 8; ++u)
        after->Update();
    EXPECT_EQ(after->PoseCount(), 8u);
    // This is the last owner, as the afterimage does not keep its controller alive. From here each
    // update removes one pose and adds none: 8 - 3 = 5.
    c.reset();
    for (int u = 0; u < 3; ++u)
        after->Update();
    EXPECT_EQ(after->PoseCount(), 5u);
    // More updates than poses left, so the last ones run on an empty list and must leave it at 0.
    for (int u = 0; u < 9; ++u)
        after->Update();
    EXPECT_EQ(after->PoseCount(), 0u);
}

TEST_F(AddOnTest, APoseKeepsItsOwnSetAliveAfterTheControllerMovedOnAndWent) {
    std::vector<Drawn> firstSprites, secondSprites, effects;
    // Separate logs and file names keep the two sets apart, so each draw can be traced to the set
    // it came from.
    auto first = RecordedSet(&firstSprites, &effects, "first.anm");
    auto second = RecordedSet(&secondSprites, &effects, "second.anm");
    auto c = Playing(first);
    auto after = Sqrat::SharedPoolAllocator<Tarn::Afterimage>::Make(vm);
    after->Init(c, 4, 1);
    after->Update();
    // The controller changes sets between two updates, which leaves one pose of each set in the
    // afterimage.
    c->Init(second);
    after->Update();
    std::weak_ptr<Tarn::AnimationSet2D> watched = second;
    c.reset();
    // With the controller and this reference gone, only the second pose can still hold the set,
    // which is what the weak pointer shows.
    second.reset();
    EXPECT_FALSE(watched.expired()) << "the pose holds its set";
    after->Draw();
    EXPECT_EQ(firstSprites.size(), 1u);
    EXPECT_EQ(secondSprites.size(), 1u);
    // Without a controller each update drops one pose. The pose of the second set is the newer, so
    // it takes two updates until its set is released.
    after->Update();
    after->Update();
    EXPECT_TRUE(watched.expired());
}

TEST_F(AddOnTest, ScriptClassesTakeTwoDFamilyTargetsOnly) {
    std::vector<Drawn> sprites, effects;
    auto set = RecordedSet(&sprites, &effects);
    // The raw pointer stays valid because the fixture's held list owns the actor.
    Tarn::Actor2D* plain = Spawn(0, 0, set).get();
    Name(*plain, "plain");
    // b gets a 3D actor and c a plain table; both calls return without an error and change
    // nothing, so the script runs to its end. d gets a controller itself instead of an actor,
    // which is accepted too.
    ASSERT_EQ(
        Run("m <- tarn.Actor2DManager();"
            "three <- m.CreateActor3D(1, 2, 1, null, null);"
            "a <- tarn.Aura(); a.Init(plain, 4, 2, 1);"
            "b <- tarn.Aura(); b.Init(three, 4, 2, 1);"
            "c <- tarn.Aura(); c.Init({}, 4, 2, 1);"
            "d <- tarn.Aura(); d.Init(m.CreateActor2DStencil(0, 0, 1, null, null).anime, 5, 0, 0);"
            "i <- tarn.Afterimage(); i.Init(plain, 4, 2);"
            "j <- tarn.Afterimage(); j.Init(three, 4, 2);"
            "a.ConnectRenderSlot(slot, 0); a.ConnectRenderSlot(slot, 1);"
            "a.red = 0.5; a.blend = 1; a.scale = 2;"
            "log.append(a.red); log.append(a.blend); log.append(a.scale);"),
        "");
    EXPECT_EQ(Log(), "0.5 1 2");
    // Finds the native object behind a script global. The pointer is borrowed: it is good only
    // while the global still holds the instance, so a must not be looked up after it is set to
    // null below.
    auto aura = [&](const char* name) {
        Sqrat::Object o = Global(name);
        sq_pushobject(vm, o.GetObject());
        auto* p = Sqrat::ClassType<Tarn::Aura>::Find(vm, -1);
        sq_pop(vm, 1);
        return p;
    };
    ASSERT_TRUE(aura("a") && aura("b") && aura("c") && aura("d"));
    EXPECT_EQ(aura("a")->controller.lock(), plain->controller);
    EXPECT_EQ(aura("a")->step, 2);
    EXPECT_EQ(aura("b")->count, 0) << "a 3D actor's controller is not read as a 2D one";
    EXPECT_EQ(aura("c")->count, 0);
    EXPECT_EQ(aura("d")->count, 5);
    EXPECT_EQ(slot->DrawerCount(), 1u) << "a second connection replaces the first";
    // Dropping the last script reference destroys the aura, and its connection to the slot must go
    // with it.
    ASSERT_EQ(Run("a = null;"), "");
    EXPECT_EQ(slot->DrawerCount(), 0u);
    // Each call passes one argument too many or too few, the constructors included. Only b and i
    // are used, since a is null by now.
    for (const char* call : {"i.Init(plain, 1)", "b.Init(plain, 1, 2)", "i.Update(1)",
                             "b.ConnectRenderSlot(slot)", "tarn.Aura(1)", "tarn.Afterimage(1)"})
        EXPECT_NE(Run(std::string(call) + ";").find("wrong number of parameters"),
                  std::string::npos)
            << call;
}

// The sensor's sums for one probe, as text: centre, inner and outer.
std::string SensorSums(const Tarn::Sensor& s) {
    // One line of text per sensor lets a single comparison cover the centre and all sixteen sector
    // sums.
    std::ostringstream out;
    out << s.GetCenter() << " in";
    for (int i = 0; i < 8; ++i)
        out << " " << s.GetInner(i);
    out << " out";
    for (int i = 0; i < 8; ++i)
        out << " " << s.GetOuter(i);
    return out.str();
}

TEST_F(AddOnTest, SensorSumsByPlacement) {
    struct Case {
        const char* what;
        // The offset and radius place a disc on the probe; centre and ring are the sensor's own
        // radii around the owner.
        float probeX, probeY, probeDirection, offsetX, radius, ownerDirection, centre, ring;
        const char* sums;
    };
    // Sector 0 is ahead, 2 below, 4 behind and 6 above. A disc is added to each sector its angle
    // touches: at distance 20 with radius 15 it spans asin(15/20), about 49 degrees, to each side,
    // hence sectors 7, 0 and 1. At distance 30 with radius 40 it covers the owner, so all inner
    // sectors count, and it meets the ring of 50 at acos(0.6), about 53 degrees, giving outer 7, 0
    // and 1.
    const Case cases[] = {
        {"ahead, in the outer ring", 100, 0, 1, 0, 10, 1, 0, 50,
         "0 in 0 0 0 0 0 0 0 0 out 3 0 0 0 0 0 0 0"},
        {"the owner turned away", 100, 0, 1, 0, 10, -1, 0, 50,
         "0 in 0 0 0 0 0 0 0 0 out 0 0 0 0 3 0 0 0"},
        {"mirrored offset", 80, 0, -1, -20, 10, 1, 0, 50,
         "0 in 0 0 0 0 0 0 0 0 out 3 0 0 0 0 0 0 0"},
        {"beyond the range", 300, 0, 1, 0, 10, 1, 0, 50,
         "0 in 0 0 0 0 0 0 0 0 out 0 0 0 0 0 0 0 0"},
        {"below, in the inner disc", 0, 20, 1, 0, 5, 1, 0, 50,
         "0 in 0 0 3 0 0 0 0 0 out 0 0 0 0 0 0 0 0"},
        {"above, across the ring", 0, -50, 1, 0, 10, 1, 0, 50,
         "0 in 0 0 0 0 0 0 3 0 out 0 0 0 0 0 0 3 0"},
        {"wide, near the centre", 20, 0, 1, 0, 15, 1, 30, 50,
         "3 in 3 3 0 0 0 0 0 3 out 0 0 0 0 0 0 0 0"},
        {"around the owner, past the ring", 10, 0, 1, 0, 100, 1, 0, 50,
         "3 in 3 3 3 3 3 3 3 3 out 3 3 3 3 3 3 3 3"},
        {"around the owner, inside the ring", 10, 0, 1, 0, 20, 1, 0, 50,
         "3 in 3 3 3 3 3 3 3 3 out 0 0 0 0 0 0 0 0"},
        {"around the owner, reaching the ring ahead", 30, 0, 1, 0, 40, 1, 0, 50,
         "3 in 3 3 3 3 3 3 3 3 out 3 3 0 0 0 0 0 3"},
        // No angle spans the ring then: only the outer sums, which need one, stay empty.
        {"the owner on the rim, ring 0", 10, 0, 1, 0, 10, 1, 0, 0,
         "3 in 3 3 3 3 3 3 3 3 out 0 0 0 0 0 0 0 0"},
    };
    auto owner = Spawn(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto probe = Spawn(c.probeX, c.probeY);
        probe->direction = c.probeDirection;
        // The owner serves all cases, so its direction has to be set each time, or the turned-away
        // case would leak into the next one.
        owner->direction = c.ownerDirection;
        // Probes of earlier cases are still alive in the held list; a new sensor knows only the
        // one added to it.
        auto sensor = Sqrat::SharedPoolAllocator<Tarn::Sensor>::Make(vm);
        sensor->Init(owner, c.centre, c.ring, 200);
        sensor->Add(probe, c.offsetX, 0, c.radius, 3);
        sensor->Update();
        EXPECT_EQ(SensorSums(*sensor), c.sums);
    }
}

TEST_F(AddOnTest, SensorDropsGoneProbesWrapsItsSumsAndAnswersZeroOutsideItsSectors) {
    // Made without a group, so that this variable and the held list are what keeps the actor
    // alive, and the test decides when it goes.
    auto owner = Spawn(0, 0, nullptr, 1, nullptr, true);
    auto sensor = Sqrat::SharedPoolAllocator<Tarn::Sensor>::Make(vm);
    sensor->Init(owner, 0, 50, 200);
    std::weak_ptr<Actor2D> gone;
    {
        auto probe = Spawn(100, 0, nullptr, 1, nullptr, true);
        sensor->Add(probe, 0, 0, 10, INT32_MAX);
        // Adding the same probe twice counts it twice: INT32_MAX + 3 wraps round to INT32_MIN + 2.
        sensor->Add(probe, 0, 0, 10, 3);
        gone = probe;
    }
    sensor->Update();
    EXPECT_EQ(sensor->GetOuter(0), INT32_MIN + 2);
    EXPECT_EQ(sensor->GetOuter(-1), 0);
    EXPECT_EQ(sensor->GetInner(8), 0);
    // Drops the last reference to the probe. The old owner lives on in its variable until the next
    // line replaces it.
    held.clear();
    owner = Spawn(0, 0, nullptr, 1, nullptr, true);
    sensor->Init(owner, 0, 50, 200);
    ASSERT_TRUE(gone.expired());
    // Init kept the two stale entries; it is the update that finds their actor gone and removes
    // them.
    sensor->Update();
    EXPECT_TRUE(sensor->probes.empty());
    // A sensor whose owner has gone reads all zero.
    sensor->Add(Spawn(100, 0, nullptr, 1, nullptr, true), 0, 0, 10, 3);
    sensor->Update();
    // Checks for a sum that is not zero first, so that the zeros below prove a reset.
    EXPECT_EQ(sensor->GetOuter(0), 3);
    // The owner was spawned first after the clear, so it is at the front; the probe behind it
    // stays alive.
    held.erase(held.begin());
    owner.reset();
    sensor->Update();
    EXPECT_EQ(SensorSums(*sensor), "0 in 0 0 0 0 0 0 0 0 out 0 0 0 0 0 0 0 0");
}

TEST_F(AddOnTest, SensorScriptClass) {
    Name(*Spawn(0, 0), "me");
    Name(*Spawn(100, 0), "them");
    // The second Init and Add get tables instead of actors and must change nothing. Had the radii
    // of 1 been taken over, the probe at 100 would be out of range and the sum of 4 lost.
    ASSERT_EQ(
        Run("s <- tarn.Sensor(); s.Init(me, 0, 50, 200); s.Add(them, 0, 0, 10, 4);"
            "s.Init({}, 1, 1, 1); s.Add({}, 0, 0, 10, 4); s.Update();"
            "log.append(s.GetOuter(0)); log.append(s.GetOuter(9)); log.append(s.GetCenter());"),
        "");
    EXPECT_EQ(Log(), "4 0 0");
    for (const char* call : {"s.Init(me, 1, 2)", "s.Add(them, 0, 0, 10)", "s.GetInner()",
                             "s.Update(1)", "tarn.Sensor(1)"})
        EXPECT_NE(Run(std::string(call) + ";").find("wrong number of parameters"),
                  std::string::npos)
            << call;
}

} // namespace actoraddontest
