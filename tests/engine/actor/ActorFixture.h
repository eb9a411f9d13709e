#pragma once
// A System bound to a VM (with the engine's script classes), a headless device for animation
// sets, a collision world and an actor group, and helpers that make actors from writer-made
// sets and script closures.
#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/Actor2DScript.h"
#include "engine/anim/ActorCollisionData.h"
#include "engine/anim/AnimationControllerBase.h"
#include "engine/world/World2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "tests/engine/anim/AnimFixture.h"
#include "tests/engine/system/SystemTestSupport.h"

#include <string>
#include <vector>

namespace actortest {

using Tarn::Actor2D;
using Tarn::Actor2DGroup;

// A box of the given centre and half extents, in the writer's inclusive edges.
inline Tools::AnimBox BoxAt(int cx, int cy, int hw, int hh) {
    Tools::AnimBox b;
    b.left = std::int16_t(cx - hw);
    b.right = std::int16_t(cx + hw - 1);
    b.top = std::int16_t(cy - hh);
    b.bottom = std::int16_t(cy + hh - 1);
    return b;
}

inline Tools::AnimKeyFrame Boxes(std::vector<Tools::AnimBox> body, std::vector<Tools::AnimBox> world,
                                 std::vector<Tools::AnimBox> probe, std::int16_t duration = 1) {
    Tools::AnimKeyFrame f = animtest::Frame(duration, {});
    f.boxes = {std::move(body), std::move(world), std::move(probe)};
    return f;
}

class ActorFixture : public systemtest::ScriptFixture, protected animtest::AnimWorld {
protected:
    void SetUp() override {
        if (!StartWorld(BindSystem())) GTEST_SKIP() << "no headless OpenGL device";
        world = Sqrat::SharedPoolAllocator<Tarn::World2D>::Make(vm);
        world->Init(-1000, -1000, 0, 1000, 1000, 0);
        group = Sqrat::SharedPoolAllocator<Actor2DGroup>::Make(vm);
        group->SetWorld(world);
        ASSERT_EQ(Run("log <- [];"), "");
    }
    void TearDown() override {
        // Everything that holds script handles goes while the VM is open.
        held.clear();
        group.reset();
        world.reset();
        if (system) system->Shutdown();
        CloseVM();
        if (bm) bm->Shutdown();
        system.reset();
    }

    // A set from the takes, loaded from a writer-made file.
    std::shared_ptr<Tarn::AnimationSet2D> SetOf(std::vector<Tools::AnimTake> takes,
                                                const std::string& name = "a.anm") {
        Tools::AnimationDataWriter w;
        w.takes = std::move(takes);
        auto set = NewSet();
        EXPECT_TRUE(set->LoadFromFile(Write(w, name).c_str(), nullptr));
        return set;
    }

    // An actor made by the creating native in `into` (this fixture's group when null is not
    // asked for), playing motion when a set is given; the test keeps it.
    std::shared_ptr<Actor2D> Spawn(float x, float y, std::shared_ptr<Tarn::AnimationSet2D> set = nullptr,
                                   std::int32_t motion = 1, Actor2DGroup* into = nullptr,
                                   bool noGroup = false) {
        HSQOBJECT none;
        sq_resetobject(&none);
        const SQInteger top = sq_gettop(vm);
        auto actor = Tarn::CreateActor2D(vm, noGroup ? nullptr : into ? into : group.get(), set,
                                         x, y, 1.0f, none, none);
        sq_settop(vm, top);
        if (actor && set) actor->controller->SetMotion(motion, 0);
        held.push_back(actor);
        return actor;
    }

    // The closure the source evaluates to (source is an expression).
    HSQOBJECT Closure(const std::string& source) {
        const std::string name = "closure" + std::to_string(closures++);
        EXPECT_EQ(Run(name + " <- " + source + ";"), "");
        return Global(name.c_str()).GetObject();
    }
    void SetUpdate(Actor2D& actor, const std::string& source) {
        actor.updateFunction.Set(vm, Closure(source), actor.Instance(), system.get());
    }
    // The script array `log` as text, items separated by spaces.
    std::string Log() {
        EXPECT_EQ(Run("logText <- \"\"; foreach (i, v in log) logText += (i ? \" \" : \"\") + v;"
                      "log.clear();"),
                  "");
        return Get<std::string>("logText");
    }
    // Pushes the actor's instance as root.name.
    void Name(const Actor2D& actor, const char* name) {
        sq_pushroottable(vm);
        sq_pushstring(vm, name, -1);
        ASSERT_TRUE(actor.PushInstance(vm));
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
    }

    // What a game script makes for a fight, made by a script: a collision world `w`, a group `g`
    // over it and a manager `m` that makes actors into `g` playing the animation file at path.
    // The error text when the script fails, "" when it ran.
    std::string StartScene(const std::string& path) {
        return Run("w <- tarn.World2D(); w.Init(-1000, -1000, 0, 1000, 1000, 0);"
                   "g <- tarn.Actor2DGroup(); g.SetWorld(w);"
                   "m <- tarn.Actor2DManager(); m.Init(g);"
                   "if (!m.LoadAnimationData(\"" +
                   path + "\", null)) throw \"not loaded\";");
    }

    // Pushes a script instance of the group as root.name.
    void NameGroup(Actor2DGroup& g, const char* name) {
        sq_pushroottable(vm);
        sq_pushstring(vm, name, -1);
        Sqrat::ClassType<Actor2DGroup>::PushCopy(vm, g);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
    }

    std::shared_ptr<Tarn::World2D> world;
    std::shared_ptr<Actor2DGroup> group;
    std::vector<std::shared_ptr<Actor2D>> held;
    int closures = 0;
};

} // namespace actortest
