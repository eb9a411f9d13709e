// Movement against writer-made walls: the sweep that stops and slides, the world boxes kept in
// the collision world, and contact tests with their script reports.
#include "ActorFixture.h"

#include "engine/system/FrameArena.h"
#include "tests/support/AllocationWatch.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>

#include <array>
#include <cmath>

namespace {

using namespace actortest;

// Motions: 1 a mover (one 16x16 body box), 2 a tall wall (a 20x200 world box), 3 a floor
// (80x20 world box), 4 a mover with a world box of its own ahead of it, 5 two world boxes then
// one, 6 a prober (20x20 probe box), 7 an opponent with two world boxes over the prober.
std::vector<Tools::AnimTake> Takes() {
    return {
        animtest::Take(1, {Boxes({BoxAt(0, 0, 8, 8)}, {}, {})}),
        animtest::Take(2, {Boxes({}, {BoxAt(0, 0, 10, 100)}, {})}),
        animtest::Take(3, {Boxes({}, {BoxAt(0, 0, 40, 10)}, {})}),
        animtest::Take(4, {Boxes({BoxAt(0, 0, 8, 8)}, {BoxAt(30, 0, 5, 5)}, {})}),
        animtest::Take(5, {Boxes({}, {BoxAt(0, 0, 4, 4), BoxAt(20, 0, 4, 4)}, {}, 1000),
                           Boxes({}, {BoxAt(0, 0, 4, 4)}, {}, 1000)}),
        animtest::Take(6, {Boxes({}, {}, {BoxAt(0, 0, 10, 10)})}),
        animtest::Take(7, {Boxes({}, {BoxAt(-5, 0, 3, 3), BoxAt(5, 0, 3, 3)}, {})}),
    };
}

class ActorMoveTest : public ActorFixture {
protected:
    void SetUp() override {
        ActorFixture::SetUp();
        if (IsSkipped()) return;
        set = SetOf(Takes());
    }
    std::shared_ptr<Actor2D> Wall(float x, float y, int motion = 2, std::int32_t bits = 1) {
        auto w = Spawn(x, y, set, motion);
        w->callbackGroup = bits;
        w->UpdateCollision();
        return w;
    }
    std::shared_ptr<Tarn::AnimationSet2D> set;
};

TEST_F(ActorMoveTest, SweepStopsSlidesOrPassesThrough) {
    struct Case {
        const char* what;
        std::int32_t mask;
        float vx, vy;
        bool floor;
        float x, y;
    };
    // The wall's face is at x = 50, the mover's right edge at x + 8: the gap is 42. A lengthened
    // motion e = v + v/|v| hits at f = 42 / e.x and stops one unit off the wall. At an angle the
    // rest of e slides along the wall: e.y in all. A floor whose top is at 36 leaves 2.8 of that
    // slide free, of which 0.9 is taken.
    const float ey = 30.0f + 30.0f / std::sqrt(50.0f * 50.0f + 30.0f * 30.0f);
    const float f = 42.0f / (50.0f + 50.0f / std::sqrt(50.0f * 50.0f + 30.0f * 30.0f));
    const Case cases[] = {
        {"no mask", 0, 50, 0, false, 50, 0},
        {"mask missing the wall's group", 2, 50, 0, false, 50, 0},
        {"head on", 1, 50, 0, false, 41, 0},
        {"short of the wall", 1, 30, 0, false, 30, 0},
        {"at an angle", 1, 50, 30, false, 41, ey},
        {"at an angle onto a floor", 1, 50, 30, true, 41, f * ey + 0.9f * (36 - 8 - f * ey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto wall = Wall(60, 0);
        auto floor = c.floor ? Wall(0, 46, 3) : nullptr;
        auto mover = Spawn(0, 0, set, 1);
        mover->collisionMask = c.mask;
        mover->vx = c.vx;
        mover->vy = c.vy;
        mover->Move();
        EXPECT_NEAR(mover->x, c.x, 0.02f);
        EXPECT_NEAR(mover->y, c.y, 0.02f);
        // The bounding rectangle follows the body box.
        EXPECT_NEAR(mover->left, mover->x - 8, 0.02f);
        EXPECT_NEAR(mover->bottom, mover->y + 8, 0.02f);
        for (auto& a : {wall, floor, mover})
            if (a) a->Release();
        held.clear();
        ASSERT_EQ(world->ObjectCount(), 0);
    }
}

TEST_F(ActorMoveTest, OwnBoxesFacesAlongZAndStandingStillAreNotSwept) {
    // The mover's own world box lies ahead of its body.
    auto own = Spawn(0, 0, set, 4);
    own->callbackGroup = 1;
    own->collisionMask = 1;
    own->UpdateCollision();
    own->vx = 50;
    own->Move();
    EXPECT_EQ(own->x, 50.0f);
    own->Release();

    // A plate 100 wide, 2 thick and 200 tall, turned about y: upright it stops the mover; laid
    // almost flat, the face the mover meets looks along z and is passed through.
    struct Case {
        float degrees;
        bool stops;
    };
    for (const Case c : {Case{0, true}, Case{80, false}}) {
        Tarn::CollisionUserRecord record;
        record.owner = &record;
        record.kind = Tarn::CollisionUserRecord::TileBox;
        btBoxShape plate(btVector3(1, 100, 50));
        btCollisionObject object;
        object.setCollisionShape(&plate);
        object.setUserPointer(&record);
        btTransform t = btTransform::getIdentity();
        t.setRotation(btQuaternion(btVector3(0, 1, 0), c.degrees * float(M_PI) / 180.0f));
        t.setOrigin(btVector3(40, 0, 0));
        object.setWorldTransform(t);
        ASSERT_TRUE(world->AddCollisionObject(&object, 1, -1));
        auto mover = Spawn(0, 0, set, 1);
        mover->collisionMask = 1;
        mover->vx = 60;
        mover->Move();
        if (c.stops)
            EXPECT_NEAR(mover->x, 30, 0.05f) << c.degrees;
        else
            EXPECT_EQ(mover->x, 60.0f) << c.degrees;
        // Overlapping the plate and standing still: nothing is swept, nothing pushes it out.
        mover->Warp(36, 0);
        mover->vx = 0;
        mover->Move();
        EXPECT_EQ(mover->x, 36.0f);
        ASSERT_TRUE(world->RemoveCollisionObject(&object));
        mover->Release();
    }
}

TEST_F(ActorMoveTest, WorldBoxesFollowActivityKeyFramesAndTheCallbackGroup) {
    auto a = Spawn(0, 0, set, 5);
    a->callbackGroup = 0x30004;
    a->UpdateCollision();
    EXPECT_EQ(world->ObjectCount(), 2);
    EXPECT_EQ(a->worldBoxCount, 2u);
    auto groupOf = [&](int i) {
        return a->controller->worldObjects[std::size_t(i)]->object.getBroadphaseHandle()
            ->m_collisionFilterGroup;
    };
    EXPECT_EQ(groupOf(0), 4);
    // Inactive and moved: out; active and moved again: back in.
    a->isActive = false;
    a->Move();
    EXPECT_EQ(world->ObjectCount(), 0);
    EXPECT_EQ(a->worldBoxCount, 0u);
    a->isActive = true;
    a->Move();
    EXPECT_EQ(world->ObjectCount(), 2);
    // A key frame with one world box removes exactly the second, and enters the boxes with the
    // callback group of the moment.
    a->callbackGroup = 8;
    ASSERT_TRUE(a->controller->SetKeyFrame(1));
    EXPECT_EQ(world->ObjectCount(), 1);
    EXPECT_TRUE(world->Holds(&a->controller->worldObjects[0]->object));
    EXPECT_FALSE(world->Holds(&a->controller->worldObjects[1]->object));
    EXPECT_EQ(groupOf(0), 8);
    ASSERT_TRUE(a->controller->SetKeyFrame(0));
    EXPECT_EQ(world->ObjectCount(), 2);
    EXPECT_EQ(groupOf(1), 8);
    // Release takes them out for good; so does the end of an actor.
    a->Release();
    EXPECT_EQ(world->ObjectCount(), 0);
    auto b = Spawn(0, 0, set, 5);
    EXPECT_EQ(world->ObjectCount(), 2);
    held.clear();
    group->Refresh();
    group->ClearAll();
    b.reset();
    EXPECT_EQ(world->ObjectCount(), 0);
}

TEST_F(ActorMoveTest, AReleasedWorldLeavesActorsHarmless) {
    auto a = Spawn(0, 0, set, 5);
    auto m = Spawn(-40, 0, set, 1);
    m->collisionMask = -1;
    world->Release();
    m->vx = 100;
    group->SetUpdateType(2);
    group->Update();
    EXPECT_EQ(m->x, 60.0f);
    ASSERT_TRUE(a->controller->SetKeyFrame(1));
    group->CacheContactTest();
    held.clear();
    group->ClearAll();
    a.reset();
    m.reset();
}

class ContactTest : public ActorMoveTest {
protected:
    void SetUp() override {
        ActorMoveTest::SetUp();
        if (IsSkipped()) return;
        group->SetUpdateType(2);
        NameGroup(*group, "grp");
        ASSERT_EQ(Run("grp.SetOnHitActorCallbackFunction(function(a, b, p) {"
                      "  local s = a.x + \">\" + b.x + \":\" + p[0].index;"
                      "  foreach (q in p) if (q.index != p[0].index) s += \" mixed\";"
                      "  log.append(s); kept.append(p); });"
                      "grp.SetOnHitCollisionCallbackFunction(function(a, p) {"
                      "  log.append(a.x + \">tile:\" + p.len() + \" \" + p[0].index); });"
                      "kept <- [];"),
                  "");
    }
    std::shared_ptr<Actor2D> Prober(float x) {
        auto p = Spawn(x, 0, set, 6);
        p->callbackMask = 1;
        return p;
    }
};

TEST_F(ContactTest, ReportsOneCallPerOtherBoxAndOnlyItsOwnContacts) {
    Prober(500);
    Wall(0, 200, 7);
    group->Update();
    EXPECT_EQ(Log(), "") << "nothing touched";
    // p1 touches both boxes of one opponent, p2 the one box of another, in the same frame.
    Prober(0);
    Wall(0, 0, 7);
    Prober(-300);
    Wall(-300, 0, 2);
    group->Update();
    const std::string log = Log();
    EXPECT_TRUE(log == "0>0:0 0>0:1 -300>-300:0" || log == "0>0:1 0>0:0 -300>-300:0") << log;
}

TEST_F(ContactTest, TileBoxesCallOnlyOnHitCollision) {
    Tarn::CollisionUserRecord record;
    record.owner = &record;
    record.index = 77;
    record.kind = Tarn::CollisionUserRecord::TileBox;
    btBox2dShape shape(btVector3(5, 5, 1));
    btCollisionObject tile;
    tile.setCollisionShape(&shape);
    tile.setUserPointer(&record);
    tile.getWorldTransform().setOrigin(btVector3(12, 0, 0));
    ASSERT_TRUE(world->AddCollisionObject(&tile, 1, -1));
    auto p = Prober(0);
    group->Update();
    const std::string log = Log();
    EXPECT_EQ(log.rfind("0>tile:", 0), 0u) << log;
    EXPECT_NE(log.find(" 77"), std::string::npos) << log;
    world->RemoveCollisionObject(&tile);
}

TEST_F(ContactTest, PointsKeptByAScriptKeepTheirValues) {
    auto p = Prober(0);
    Wall(0, 0, 7);
    group->Update();
    ASSERT_NE(Log(), "");
    ASSERT_EQ(Run("first <- kept[0][0]; was <- [first.x, first.y, first.index];"), "");
    // The next tests and the next frame reuse every native store.
    for (int i = 0; i < 3; ++i) {
        p->Warp(float(3 * i), 7);
        system->Update();
        group->Update();
    }
    EXPECT_EQ(Run("if (first.x != was[0] || first.y != was[1] || first.index != was[2]) throw 1;"
                  "foreach (p in kept) foreach (q in p) if (typeof q.x != \"float\") throw 2;"),
              "");
}

TEST_F(ContactTest, AHitClosureThatRunsAGroupUpdateDoesNotDisturbTheTest) {
    auto other = Sqrat::SharedPoolAllocator<Actor2DGroup>::Make(vm);
    other->SetWorld(world);
    other->SetUpdateType(2);
    NameGroup(*other, "other");
    ASSERT_EQ(Run("other.SetOnHitActorCallbackFunction(function(a, b, p) {"
                  "  log.append(\"inner \" + a.x + \">\" + b.x); });"
                  "grp.SetOnHitActorCallbackFunction(function(a, b, p) {"
                  "  local n = p.len(), x = p[0].x; other.Update();"
                  "  log.append(a.x + \">\" + b.x + \" \" + (n == p.len() && x == p[0].x)); });"),
              "");
    auto p = Prober(0);
    Wall(0, 0, 7);
    auto q = Spawn(300, 0, set, 6, other.get());
    q->callbackMask = 1;
    Wall(300, 0, 7);
    group->Update();
    // Each opponent box gives one outer report; each outer one ran the other group's test.
    EXPECT_EQ(Log(), "inner 300>300 inner 300>300 0>0 true inner 300>300 inner 300>300 0>0 true");
    ASSERT_EQ(Run("other <- null;"), "");
}

TEST_F(ContactTest, BoxesOfAnOpponentGoneDuringTheReportsAreNeverReportedAgainstAnother) {
    // A fight as a script writes it: the prober's hit closure beats the opponent (motion 7, two
    // boxes over the prober) at its first report and puts a spark without boxes in its place.
    // The opponent's second box must not be reported, least of all as the spark's.
    ASSERT_EQ(StartScene(dir.File("chr/a.anm")), "");
    ASSERT_EQ(
        Run("g.SetUpdateType(2);"
            "p <- m.CreateActor2D(0, 0, 1, null, null); p.callbackMask = 1; p.SetMotion(6, 0);"
            "rest <- tarn.Actor2DGroup(); rest.SetWorld(w); m.Init(rest);"
            "foe <- m.CreateActor2D(0, 0, 1, null, null); foe.callbackGroup = 1;"
            "foe.SetMotion(7, 0); m.Init(g);"
            "g.SetOnHitActorCallbackFunction(function(a, b, points) {"
            "  log.append(b.x);"
            "  if (foe == null) return;"
            "  foe.Release(); rest.Refresh(); foe = null; b = null;"
            "  ::spark <- m.CreateActor2D(999, 0, 1, null, null);"
            "});"
            "g.Update();"),
        "");
    EXPECT_EQ(Log(), "0");
    // The next frame finds nothing to report: the opponent left the world.
    ASSERT_EQ(Run("g.Update();"), "");
    EXPECT_EQ(Log(), "");
}

TEST_F(ContactTest, AWarmTestAllocatesNoNativeMemory) {
    if (!TestSupport::AllocationWatch::Supported()) GTEST_SKIP() << "no allocation hooks";
    ASSERT_EQ(Run("grp.SetOnHitActorCallbackFunction(null);"), "");
    auto p = Prober(0);
    Wall(0, 0, 7);
    int runs = 0;
    // A task too large for std::function's inline store: running it must not copy it.
    const std::array<double, 4> large{1, 2, 3, 4};
    p->tasks.push_back([&runs, large] { return ++runs > 100 * int(large[0]); });
    for (int i = 0; i < 3; ++i) {
        p->Update();
        p->ContactTest();
    }
    // Nor does the per-frame step without script callbacks.
    TestSupport::AllocationWatch watch;
    p->Update();
    p->ContactTest();
    EXPECT_EQ(watch.Largest(), 0u);
    EXPECT_EQ(runs, 4);
}

} // namespace
