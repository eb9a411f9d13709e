// An actor's set-up, per-frame step, world matrix, parenting and script methods.
#include "ActorFixture.h"

#include "engine/actor/ActorLink.h"
#include "engine/anim/AnimationControllerNull.h"
#include "engine/render/Camera2D.h"
#include "engine/render/CommandSlot.h"

#include <cmath>
#include <numbers>

namespace {

using namespace actortest;

// A controller that remembers the last world matrix it was given and who was placed when.
class MatrixProbe : public Tarn::AnimationControllerNull {
public:
    MatrixProbe(int probeFilter = 0, std::vector<int>* placed = nullptr, int id = 0)
        : AnimationControllerNull(static_cast<Tarn::ISystem*>(nullptr)), filter(probeFilter),
          order(placed), name(id) {}
    int GetFilter() override { return filter; }
    // The 16 floats are copied so that a test can read the last placement after the call has
    // returned. With no list given, the placement is stored but not logged.
    void SetWorldTransform(const float* m) override {
        std::copy(m, m + 16, matrix);
        if (order) order->push_back(name);
    }
    void Update() override { ++advances; }
    void UpdateLayers() override { ++layerUpdates; }
    void Render() override { ++renders; }
    // p x matrix for p = (px, py, pz, 1).
    std::array<float, 3> Map(float px, float py, float pz) const {
        // Points are row vectors multiplied from the left, so the x result comes from elements 0,
        // 4, 8 and 12, and the translation sits in elements 12 to 14. Until the first placement
        // the matrix is all zeros and maps each point to the origin.
        std::array<float, 3> out{};
        for (int c = 0; c < 3; ++c)
            out[std::size_t(c)] = px * matrix[c] + py * matrix[4 + c] + pz * matrix[8 + c] + matrix[12 + c];
        return out;
    }

    // Handed back by GetFilter. Pixel snapping depends on it: the snapping test expects it for 1
    // and not for 0 or 2.
    int filter;
    // Borrowed from the test and may be null. Several probes can share one list, so their names
    // line up in the order in which the actors were placed.
    std::vector<int>* order;
    int name;
    // Calls are counted rather than flagged, so that a step run twice in a frame fails a test just
    // as a skipped one does.
    int advances = 0;
    int layerUpdates = 0;
    int renders = 0;
    float matrix[16] = {};
};

class Actor2DTest : public ActorFixture {};

TEST_F(Actor2DTest, NewActorsStartWithTheDocumentedDefaults) {
    auto a = Spawn(12.5f, -3.0f);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->updateResult);
    EXPECT_TRUE(a->isActive);
    EXPECT_TRUE(a->isVisible);
    EXPECT_FALSE(a->released);
    EXPECT_EQ(a->direction, 1.0f);
    EXPECT_EQ(a->sx, 1.0f);
    EXPECT_EQ(a->sy, 1.0f);
    EXPECT_EQ(a->group, -1);
    EXPECT_EQ(a->collisionMask, 0);
    EXPECT_EQ(a->callbackGroup, 0);
    EXPECT_EQ(a->callbackMask, 0);
    EXPECT_EQ(a->priority, 0);
    // Without boxes the bounding rectangle is the position.
    EXPECT_EQ(a->left, 12.5f);
    EXPECT_EQ(a->right, 12.5f);
    EXPECT_EQ(a->top, -3.0f);
    EXPECT_EQ(a->bottom, -3.0f);
    ASSERT_TRUE(a->controller);
    // No mask: the velocity moves the actor exactly, nothing is swept.
    a->vx = 4;
    // One group update adds the velocity once: 12.5 + 4 = 16.5 and -3 - 2 = -5.
    a->vy = -2;
    group->Update();
    EXPECT_EQ(a->x, 16.5f);
    EXPECT_EQ(a->y, -5.0f);
}

TEST_F(Actor2DTest, AnActorMadeByTheClassConstructorSurvivesEveryOperation) {
    // The expected log follows from the last Warp, which sets x, y and z to 1, 2 and 3. Parenting
    // and detaching afterwards leave them alone, Release turns isActive off, and left equals x
    // because the actor has no boxes.
    ASSERT_EQ(Run("local a = tarn.Actor2D();"
                  "a.vx = 3; a.Update(); a.Warp(1, 2); a.Warp(1, 2, 3); a.SetPriority(4);"
                  "a.SetParent(tarn.Actor2D(), 1, 1); a.SetParent(null, 0, 0);"
                  "a.ConnectRenderSlot(null, 0); a.Release();"
                  "log.append(a.x); log.append(a.y); log.append(a.z); log.append(a.priority);"
                  "log.append(a.isActive); log.append(a.left);"),
              "");
    EXPECT_EQ(Log(), "1 2 3 4 false 1");
    // Without a group or controller the native steps do nothing either.
    Actor2D bare;
    // Of the three calls, Move accounts for the whole change in x: 0 + 2 = 2.
    bare.vx = 2;
    bare.Move();
    bare.ContactTest();
    bare.UpdateWorldMatrix();
    EXPECT_EQ(bare.x, 2.0f);
}

TEST_F(Actor2DTest, ScriptMethodsCheckTheirArgumentCounts) {
    const char* wrong[] = {"a.Warp(1)", "a.Warp(1, 2, 3, 4)", "a.SetParent(null)",
                           "a.SetPriority()", "a.Update(1)", "a.Release(1)",
                           "a.ConnectRenderSlot(null)"};
    // The slot operator stores the actor in a table that outlives this piece of script. A local
    // would be gone by the time the calls below are run as scripts of their own.
    ASSERT_EQ(Run("a <- tarn.Actor2D();"), "");
    for (const char* call : wrong)
        EXPECT_NE(Run(std::string(call) + ";").find("wrong number of parameters"),
                  std::string::npos)
            << call;
}

// What one frame of a type-1 group update runs, by what the update function returns.
TEST_F(Actor2DTest, TheUpdateFunctionGatesTasksAnimationAndMovement) {
    // The function's result decides all three steps at once. A missing return value and a thrown
    // error both count as false, while having no function leaves the actor's initial true in
    // place.
    struct Case {
        const char* what;
        const char* function; // null: no update function
        bool result;
        bool stepsRun;
        bool moves;
    };
    const Case cases[] = {
        {"returns true", "function() { return true; }", true, true, true},
        {"returns false", "function() { return false; }", false, false, false},
        {"returns nothing", "function() { }", false, false, false},
        {"fails", "function() { throw \"x\"; }", false, false, false},
        {"none", nullptr, true, true, true},
    };
    for (const Case& c : cases) {
        auto a = Spawn(0, 0);
        auto probe = std::make_shared<MatrixProbe>();
        a->controller = probe;
        int taskRuns = 0;
        // Returning false keeps the task in the list, so a count of 0 means the pass was skipped
        // and not that the task had left earlier.
        a->tasks.push_back([&] {
            ++taskRuns;
            return false;
        });
        if (c.function) SetUpdate(*a, c.function);
        a->vx = 1;
        group->Update();
        EXPECT_EQ(a->updateResult, c.result) << c.what;
        EXPECT_EQ(taskRuns, c.stepsRun ? 1 : 0) << c.what;
        EXPECT_EQ(probe->advances, c.stepsRun ? 1 : 0) << c.what;
        EXPECT_EQ(a->x, c.moves ? 1.0f : 0.0f) << c.what;
        // The task holds a reference to this iteration's taskRuns, so the actor has to be out of
        // action before the next iteration updates the same group.
        a->Release();
    }
}

TEST_F(Actor2DTest, ClearingAFalseUpdateFunctionKeepsTheActorFromMoving) {
    auto a = Spawn(0, 0);
    auto probe = std::make_shared<MatrixProbe>();
    a->controller = probe;
    int taskRuns = 0;
    a->tasks.push_back([&] {
        ++taskRuns;
        return false;
    });
    // The first update stores false in updateResult and skips the tasks and the animation.
    SetUpdate(*a, "function() { return false; }");
    a->vx = 1;
    group->Update();
    // With the function gone, the second update runs the tasks and advances the controller, but
    // nothing sets updateResult again. Movement goes by that stored false, so both counts reach 1
    // while x stays at 0.
    a->updateFunction.Release(system.get());
    group->Update();
    EXPECT_FALSE(a->updateResult);
    EXPECT_EQ(taskRuns, 1);
    EXPECT_EQ(probe->advances, 1);
    EXPECT_EQ(a->x, 0.0f);
    // A nonzero integer counts as true, which replaces the stored false and lets the actor move
    // again.
    SetUpdate(*a, "function() { return 1; }");
    group->Update();
    EXPECT_EQ(a->x, 1.0f);
}

TEST_F(Actor2DTest, TasksLeaveOnTrueAndTasksAddedDuringThePassRunInIt) {
    auto a = Spawn(0, 0);
    std::string ran;
    a->tasks.push_back([&] {
        ran += "1";
        return true;
    });
    a->tasks.push_back([&] {
        ran += "2";
        // The list grows while the pass is walking it, so the walk must cope with growth and look
        // at the current end. The new task runs after task 3 in the same pass and leaves at once
        // by returning true.
        a->tasks.push_back([&] {
            ran += "4";
            return true;
        });
        return false;
    });
    a->tasks.push_back([&] {
        ran += "3";
        return false;
    });
    a->Update();
    EXPECT_EQ(ran, "1234");
    // Tasks 2 and 3 remain: 1 and 4 returned true. The next pass adds a fresh 4, hence "234" and
    // again two tasks at its end.
    EXPECT_EQ(a->tasks.size(), 2u);
    ran.clear();
    a->Update();
    EXPECT_EQ(ran, "234");
    EXPECT_EQ(a->tasks.size(), 2u);
}

TEST_F(Actor2DTest, TheInitialiserRunsOnceWithTheInstanceAsThis) {
    // A failed call reports through the script error handler, so logging its message lets the same
    // Log check cover success and failure.
    ASSERT_EQ(Run("seterrorhandler(function(e) { log.append(e); });"), "");
    struct Case {
        const char* what;
        const char* initialiser;
        const char* log;
    };
    const Case cases[] = {
        {"one parameter", "function(arg) { log.append(this.x + arg); }", "17"},
        {"two parameters", "function(a, b) { log.append(\"called\"); }",
         "wrong number of parameters"},
        {"no parameter", "function() { log.append(\"called\"); }", "wrong number of parameters"},
        {"not a closure", "7", ""},
    };
    for (const Case& c : cases) {
        // The actor is made at x = 7 and the argument is 10, so the initialiser that takes one
        // parameter logs 17. The integer given in place of a closure is passed over without an
        // error.
        HSQOBJECT init = Closure(c.initialiser);
        HSQOBJECT arg;
        // The integer argument is built by hand as a script object, without going through the
        // script stack.
        sq_resetobject(&arg);
        arg._type = OT_INTEGER;
        arg._unVal.nInteger = 10;
        // The stack height is noted before the actor is made and restored after it, so that
        // whatever the call leaves there does not pile up from case to case.
        const SQInteger top = sq_gettop(vm);
        auto a = Tarn::CreateActor2D(vm, group.get(), nullptr, 7, 8, -1, init, arg);
        sq_settop(vm, top);
        ASSERT_TRUE(a) << c.what;
        EXPECT_EQ(Log(), c.log) << c.what;
        // A failing initialiser leaves the actor made and set up.
        EXPECT_EQ(a->direction, -1.0f) << c.what;
        held.push_back(a);
    }
}

TEST_F(Actor2DTest, WorldMatrixScalesAboutThePivotRotatesAndPlaces) {
    auto a = Spawn(0, 0);
    auto probe = std::make_shared<MatrixProbe>();
    a->controller = probe;
    a->sx = 2;
    a->sy = 3;
    a->direction = -1;
    a->ox = 10;
    a->oy = 20;
    a->rz = std::numbers::pi_v<float> / 2;
    // Warp comes last because it is what builds the matrix here; it has to see the scale, pivot
    // and roll set above.
    a->Warp(100, 50, 7);
    // p -> scale (-2x, 3y) -> less pivot -> roll -pi/2 maps (u, v) to (v, -u) -> plus pivot ->
    // plus position.
    struct Point {
        float x, y, z;
        std::array<float, 3> expected;
    };
    // The origin, step by step: scaled (0, 0), less the pivot (-10, -20), rolled (-20, 10), plus
    // the pivot (-10, 30), plus the position (90, 80). The last point shows that z is moved by 7
    // but not scaled.
    const Point points[] = {{0, 0, 0, {90, 80, 7}}, {1, 0, 0, {90, 82, 7}},
                            {0, 1, 0, {93, 80, 7}}, {0, 0, 1, {90, 80, 8}}};
    for (const Point& p : points) {
        const auto got = probe->Map(p.x, p.y, p.z);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[std::size_t(i)], p.expected[std::size_t(i)], 1e-4)
                << p.x << "," << p.y << "," << p.z << " axis " << i;
    }
    // Pitch and yaw enter as the drawables' roll-pitch-yaw rotation: yaw pi turns x to -x.
    a->sx = a->sy = 1;
    a->direction = 1;
    a->ox = a->oy = 0;
    a->rz = 0;
    a->ry = std::numbers::pi_v<float>;
    // Setting the fields does not rebuild the matrix, so it is asked for here. The position is
    // still (100, 50, 7), which puts the turned point at x = 100 - 1 = 99.
    a->UpdateWorldMatrix();
    const auto turned = probe->Map(1, 0, 0);
    EXPECT_NEAR(turned[0], 99, 1e-4);
    EXPECT_NEAR(turned[2], 7, 1e-4);
}

TEST_F(Actor2DTest, PixelSnappingNeedsFilterOneAndACameraOfTheGroup) {
    struct Case {
        int filter;
        bool camera;
        float cameraLeft;
        float x;
        float drawnX;
    };
    // The drawn place is x + 0.5 less the remainder of (x - camera left) by 1. For 10.3 and left
    // 0.25 the remainder is 0.05, giving 10.75. The remainder keeps the sign of its input, so
    // -10.3 gives -10.3 + 0.5 + 0.3 = -9.5.
    const Case cases[] = {
        {1, true, 0, 10.3f, 10.5f},   {1, true, 0, 10.7f, 10.5f},
        {1, true, 0, -10.3f, -9.5f},  {1, true, 0.25f, 10.3f, 10.75f},
        {0, true, 0, 10.3f, 10.3f},   {2, true, 0, 10.7f, 10.7f},
        {1, false, 0, 10.3f, 10.3f},
    };
    for (const Case& c : cases) {
        // Each case gets a group of its own, so that a camera set in one case cannot reach the
        // cases without one.
        auto g = Sqrat::SharedPoolAllocator<Actor2DGroup>::Make(vm);
        if (c.camera) {
            auto camera = std::make_shared<Tarn::Camera2D>(64, 64);
            camera->left = c.cameraLeft;
            camera->top = 0;
            g->SetCamera(camera);
        }
        auto a = Spawn(0, 0, nullptr, 1, g.get());
        auto probe = std::make_shared<MatrixProbe>(c.filter);
        a->controller = probe;
        a->Warp(c.x, -c.x);
        EXPECT_FLOAT_EQ(probe->matrix[12], c.drawnX)
            << "filter " << c.filter << " camera " << c.camera << " x " << c.x;
        // y snaps against the top edge (0) the same way.
        const float drawnY = c.filter == 1 && c.camera
                                 ? float(-c.x + 0.5 - std::fmod(double(-c.x), 1.0))
                                 : -c.x;
        EXPECT_FLOAT_EQ(probe->matrix[13], drawnY) << "y for x " << c.x;
        a->Release();
        // The fixture keeps a share of each spawned actor in held. Dropping it here keeps that
        // share from outlasting g, which ends with this iteration.
        held.clear();
    }
}

TEST_F(Actor2DTest, TheDrawerUpdatesLayersAlwaysAndRendersWhenActiveAndVisible) {
    auto a = Spawn(0, 0);
    auto probe = std::make_shared<MatrixProbe>();
    a->controller = probe;
    Tarn::Renderer::CommandSlot first, second;
    a->ConnectRenderSlot(&first, 0);
    struct Step {
        bool active, visible;
        int layerUpdates, renders;
    };
    // The counts are running totals. Layer updates rise by one with each Execute, while renders
    // stand still in the two steps where one of the flags is off.
    const Step steps[] = {{true, true, 1, 1}, {true, false, 2, 1}, {false, true, 3, 1},
                          {true, true, 4, 2}};
    for (const Step& s : steps) {
        a->isActive = s.active;
        a->isVisible = s.visible;
        first.Execute();
        EXPECT_EQ(probe->layerUpdates, s.layerUpdates);
        EXPECT_EQ(probe->renders, s.renders);
    }
    // One connection, shared with the controller's own: connecting again moves it, and the
    // controller's own connection replaces the actor's.
    a->ConnectRenderSlot(&second, 3);
    EXPECT_EQ(first.DrawerCount(), 0u);
    EXPECT_EQ(second.DrawerCount(), 1u);
    a->ConnectRenderSlot(nullptr, 0);
    EXPECT_EQ(second.DrawerCount(), 0u);
    a->ConnectRenderSlot(&first, 0);
    // Here the controller connects itself. The actor's connection to the first slot must be gone
    // afterwards, or the same controller would be drawn from both slots.
    probe->ConnectRenderSlot(&second, 0);
    EXPECT_EQ(first.DrawerCount(), 0u);
}

TEST_F(Actor2DTest, AControllerThatOutlivesItsActorNeverReachesIt) {
    // Key frame 0 has boxes and key frame 1 has none, so switching between them changes the
    // collision boxes, which is what would call back into the actor.
    auto set = SetOf({animtest::Take(1, {Boxes({BoxAt(0, 0, 4, 4)}, {BoxAt(0, 0, 4, 4)}, {}),
                                         Boxes({}, {}, {})})});
    auto a = Spawn(5, 5, set);
    std::shared_ptr<Tarn::AnimationControllerBase> kept = a->controller;
    Tarn::Renderer::CommandSlot slot;
    a->ConnectRenderSlot(&slot, 0);
    EXPECT_EQ(world->ObjectCount(), 1);
    // The order lets go of each share in turn: the group's after Release and Refresh, then the
    // fixture's, then the test's own. The controller is all that is left, through kept.
    a->Release();
    group->Refresh();
    held.clear();
    a.reset();
    EXPECT_EQ(slot.DrawerCount(), 0u);
    EXPECT_FALSE(kept->collisionChangedHook);
    EXPECT_EQ(world->ObjectCount(), 0);
    // The controller plays on alone: key-frame changes and drawing reach nothing freed.
    ASSERT_TRUE(kept->SetKeyFrame(1));
    ASSERT_TRUE(kept->SetKeyFrame(0));
    slot.Execute();
}

class ParentingTest : public ActorFixture {
protected:
    // An actor whose placements are logged under its name.
    std::shared_ptr<Actor2D> Named(int id, float x = 0, bool inGroup = true) {
        // Spawn's last argument has the opposite sense of inGroup, so it is negated. An actor
        // outside the group is not stepped by group->Update and can be destroyed as soon as the
        // test lets go of it.
        auto a = Spawn(x, 0, nullptr, 1, nullptr, !inGroup);
        a->controller = std::make_shared<MatrixProbe>(0, &placed, id);
        return a;
    }
    std::vector<int> placed;
};

TEST_F(ParentingTest, ChildrenArePlacedDepthFirstMostRecentFirstWithTheirVelocity) {
    auto p = Named(1, 100);
    auto c1 = Named(2);
    auto c2 = Named(3);
    auto g = Named(4);
    ASSERT_TRUE(c1->SetParent(p.get(), 10, 0));
    ASSERT_TRUE(c2->SetParent(p.get(), 20, 5));
    ASSERT_TRUE(g->SetParent(c2.get(), 1, 1));
    p->vx = 2;
    c1->vx = 1;
    g->vy = 3;
    // Setting up the actors and links may already have placed them, so the log is emptied to hold
    // a single frame.
    placed.clear();
    group->Update();
    // The parent, then its most recent child and that child's child, then the first child.
    EXPECT_EQ(placed, (std::vector<int>{1, 3, 4, 2}));
    // Each child's velocity goes into its offset, which is added to the parent's new position: c1
    // is at 102 + (10 + 1) = 113, and g's y is 5 + (1 + 3) = 9. A child is placed from its parent
    // and not a second time as a group member, so each name is logged once.
    EXPECT_EQ(p->x, 102.0f);
    EXPECT_EQ(c1->x, 113.0f);
    EXPECT_EQ(c2->x, 122.0f);
    EXPECT_EQ(c2->y, 5.0f);
    EXPECT_EQ(g->x, 123.0f);
    EXPECT_EQ(g->y, 9.0f);
    group->Update();
    EXPECT_EQ(c1->x, 104.0f + 12.0f) << "the child's offset accumulates its own velocity";
    EXPECT_EQ(g->y, 12.0f);
}

TEST_F(ParentingTest, DetachingReparentingAndALostParent) {
    auto p = Named(1, 100, false);
    auto q = Named(2, 200);
    auto c = Named(3);
    ASSERT_TRUE(c->SetParent(p.get(), 10, 0));
    // Detaching keeps the offsets; the child moves by itself again.
    ASSERT_TRUE(c->SetParent(nullptr, 0, 0));
    ASSERT_TRUE(c->Link());
    EXPECT_EQ(c->Link()->offsetX, 10.0f);
    EXPECT_EQ(p->Link()->childCount, 0u);
    c->vx = 1;
    group->Update();
    // The child had stayed at 0, since linking alone did not bring it to the parent, and 0 + 1 =
    // 1.
    EXPECT_EQ(c->x, 1.0f);
    // Re-parenting leaves the old parent's list.
    ASSERT_TRUE(c->SetParent(p.get(), 10, 0));
    ASSERT_TRUE(c->SetParent(q.get(), -5, 0));
    EXPECT_EQ(p->Link()->childCount, 0u);
    EXPECT_EQ(q->Link()->childCount, 1u);
    // A leftover velocity would be added to the offset of -5 and spoil the expected 200 - 5 = 195.
    c->vx = 0;
    group->Update();
    EXPECT_EQ(c->x, 195.0f);
    // A parent that goes leaves its children as roots with their links.
    auto r = Named(4, 0, false);
    ASSERT_TRUE(c->SetParent(r.get(), 1, 1));
    // r was made outside the group, so held and r itself are the shares to drop. With both gone
    // the parent is destroyed while the child still links to it.
    held.erase(std::find(held.begin(), held.end(), r));
    r.reset();
    ASSERT_TRUE(c->Link());
    EXPECT_EQ(c->Link()->parent, nullptr);
    c->vx = 3;
    group->Update();
    // The child goes on from where it was last placed, 195 + 3; the lost parent's offset of 1 is
    // not applied.
    EXPECT_EQ(c->x, 198.0f);
}

TEST_F(ParentingTest, ACycleIsRefusedAndTheLinkStaysAsItWas) {
    auto a = Named(1);
    auto b = Named(2);
    auto c = Named(3);
    ASSERT_TRUE(b->SetParent(a.get(), 1, 0));
    ASSERT_TRUE(c->SetParent(b.get(), 2, 0));
    // The three refusals cover the actor itself, a grandchild and a direct child. Accepting one
    // would leave the depth-first placement walking in a circle.
    EXPECT_FALSE(a->SetParent(a.get(), 0, 0));
    EXPECT_FALSE(a->SetParent(c.get(), 0, 0));
    EXPECT_FALSE(b->SetParent(c.get(), 0, 0));
    EXPECT_EQ(c->Link()->parent, b.get());
    EXPECT_EQ(b->Link()->parent, a.get());
    // Whether a has a link at all is left open; what counts is that no refused call gave it a
    // parent.
    EXPECT_TRUE(!a->Link() || !a->Link()->parent);
    a->vx = 1;
    group->Update();
    // The chain is intact: a moves to 1, b follows at 1 + 1 and c at 2 + 2 = 4. After the script's
    // attempt one more frame adds 1, giving 5.
    EXPECT_EQ(c->x, 4.0f);
    // A script SetParent onto a descendant is refused the same way.
    Name(*a, "pa");
    Name(*c, "pc");
    // The empty result shows that the refusal does not raise a script error.
    ASSERT_EQ(Run("pa.SetParent(pc, 0, 0);"), "");
    group->Update();
    EXPECT_EQ(c->x, 5.0f);
}

TEST_F(ParentingTest, AChildClearsItsHitFlagsButDoesNotMoveByItself) {
    auto p = Named(1);
    auto c = Named(2);
    ASSERT_TRUE(c->SetParent(p.get(), 0, 0));
    // The flags are set by hand, so finding them at 0 proves that Move cleared them even though it
    // leaves a child's position to its parent.
    c->hitLeft = c->hitBottom = 1;
    c->Move();
    EXPECT_EQ(c->hitLeft, 0);
    EXPECT_EQ(c->hitBottom, 0);
    c->vx = 5;
    c->Move();
    EXPECT_EQ(c->x, 0.0f);
    // MoveByVelocity moves it and leaves the flags.
    c->hitTop = 1;
    c->MoveByVelocity();
    EXPECT_EQ(c->x, 5.0f);
    EXPECT_EQ(c->hitTop, 1);
}

} // namespace
