// The actor manager: actors of each kind made into the target group, the actors' own creation
// methods, and the global controllers rebuilt by every animation load.
#include "ActorFixture.h"

#include "engine/actor/Actor2DManager.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationControllerNull.h"
#include "engine/anim/AnimationSet2D.h"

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
    // Kinds without controllers of their own yet play nothing; every motion is accepted.
    for (const char* name : {"t", "d", "s", "r", "x", "b"}) {
        Actor2D* k = ActorOf(name);
        ASSERT_TRUE(k) << name;
        EXPECT_TRUE(dynamic_cast<Tarn::AnimationControllerNull*>(k->controller.get())) << name;
    }
    ASSERT_EQ(Run("log.append(t.SetMotion(77, 3)); log.append(t.anime == null);"), "");
    EXPECT_EQ(Log(), "true true");
    // Any kind outside the table.
    auto manager = a->manager.lock();
    ASSERT_TRUE(manager);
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

TEST_F(ActorManagerTest, ActorClassesAreRegisteredInTheTable) {
    for (const char* name : {"AnimationController2D", "AnimationSet2D", "Actor2D", "Actor2DGroup",
                             "Actor2DManager", "Actor2DProcGroup"})
        EXPECT_EQ(Run(std::string("if (!(\"") + name + "\" in tarn)) throw \"missing\";"), "")
            << name;
}

} // namespace
