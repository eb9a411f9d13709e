// One frame of a fight's actors, beside its anchor in the same run:
// - 100 actors, each with an animation (a looping take whose key frames change every few frames)
//   and one body, two world and one probe box, moving with sweeps among 200 wall boxes: the
//   System's update, one type-2 group update (update, move with sweep, contact test) and the
//   group's cached contact test;
// - the anchor: the Bullet work of that frame done by hand on the same world: the boxes placed
//   and their bounds refreshed, one sweep per actor and two contact tests per probe box, with
//   collectors that keep nothing.
#include "bench/BenchFolder.h"
#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/Actor2DScript.h"
#include "engine/anim/ActorCollisionData.h"
#include "engine/anim/AnimationControllerBase.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/system/System.h"
#include "engine/world/World2D.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"
#include "tools/lib/AnimationDataWriter.h"

#include <BulletCollision/BroadphaseCollision/btAxisSweep3.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kActors = 100;
constexpr int kWalls = 200;

Tools::AnimBox Box(int cx, int cy, int half) {
    Tools::AnimBox b;
    b.left = std::int16_t(cx - half);
    b.top = std::int16_t(cy - half);
    b.right = std::int16_t(cx + half - 1);
    b.bottom = std::int16_t(cy + half - 1);
    return b;
}

// Motion 1: three key frames of four frames each, looping; each has one body, two world and one
// probe box, a little different from frame to frame.
Tools::AnimationDataWriter AnimationFile() {
    Tools::AnimationDataWriter w;
    Tools::AnimTake take;
    take.id = 1;
    take.loop = 1;
    for (int f = 0; f < 3; ++f) {
        Tools::AnimKeyFrame k;
        k.duration = 4;
        k.boxes[0] = {Box(0, 0, 8)};
        k.boxes[1] = {Box(-4, -6, 6 + f), Box(4, 6, 5)};
        k.boxes[2] = {Box(8, 0, 6 + f)};
        take.keyFrames.push_back(k);
    }
    w.takes = {take};
    return w;
}

struct Walls {
    std::vector<Tarn::CollisionUserRecord> records = std::vector<Tarn::CollisionUserRecord>(kWalls);
    std::vector<std::unique_ptr<btBox2dShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;

    void Build(Tarn::World2D& world) {
        for (int i = 0; i < kWalls; ++i) {
            records[std::size_t(i)].owner = &records;
            records[std::size_t(i)].index = std::uint16_t(i);
            records[std::size_t(i)].kind = Tarn::CollisionUserRecord::TileBox;
            shapes.push_back(std::make_unique<btBox2dShape>(btVector3(16, 16, 1)));
            auto o = std::make_unique<btCollisionObject>();
            o->setCollisionShape(shapes.back().get());
            o->setUserPointer(&records[std::size_t(i)]);
            // A border of walls around the field, and some inside it.
            const float x = float((i % 20) * 64);
            const float y = i < 20 ? 0.0f : i < 40 ? 704.0f : float(64 + ((i * 37) % 10) * 64);
            o->getWorldTransform().setOrigin(btVector3(i < 40 ? x : float((i * 53) % 1280), y, 0));
            world.AddCollisionObject(o.get(), 1, -1);
            objects.push_back(std::move(o));
        }
    }
};

struct Scene : BenchFolder {
    HSQUIRRELVM vm = sq_open(1024);
    std::shared_ptr<Tarn::System> system = Tarn::System::Create();
    std::shared_ptr<Tarn::AnimationSet2D> set;
    std::shared_ptr<Tarn::World2D> world;
    std::shared_ptr<Tarn::Actor2DGroup> group;
    std::vector<std::shared_ptr<Tarn::Actor2D>> actors;
    Walls walls;
    bool ok = false;
    int frame = 0;

    Scene() {
        Sqrat::Table tarn(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        system->BindScriptTable(tarn);
        set = std::make_shared<Tarn::AnimationSet2D>(system.get());
        const std::string path = folder + "/bench.anm";
        if (folder.empty() || !AnimationFile().WriteFile(path) ||
            !set->LoadFromFile(path.c_str(), nullptr))
            return;
        world = Sqrat::SharedPoolAllocator<Tarn::World2D>::Make(vm);
        world->Init(0, 0, 0, 1280, 720, 0);
        walls.Build(*world);
        group = Sqrat::SharedPoolAllocator<Tarn::Actor2DGroup>::Make(vm);
        group->SetWorld(world);
        group->SetUpdateType(2);
        HSQOBJECT none;
        sq_resetobject(&none);
        for (int i = 0; i < kActors; ++i) {
            const SQInteger top = sq_gettop(vm);
            auto a = Tarn::CreateActor2D(vm, group.get(), set, float(100 + (i % 10) * 110),
                                         float(100 + (i / 10) * 55), 1.0f, none, none);
            sq_settop(vm, top);
            if (!a) return;
            a->controller->SetMotion(1, 0);
            a->controller->SetFrame(i % 12);
            a->callbackGroup = 2;
            a->callbackMask = 3;
            a->collisionMask = 1;
            a->vx = float(i % 5 - 2);
            a->vy = float(i % 3 - 1);
            actors.push_back(a);
        }
        ok = true;
    }
    ~Scene() {
        actors.clear();
        group.reset();
        world.reset();
        set.reset();
        system->Shutdown();
        sq_close(vm);
    }

    // Turns everyone round now and then so the scene stays on the field.
    void Turn() {
        if (++frame % 40 != 0) return;
        for (auto& a : actors) {
            a->vx = -a->vx;
            a->vy = -a->vy;
        }
    }
};

Scene& Shared() {
    static Scene scene;
    return scene;
}

void BM_GroupFrame(benchmark::State& state) {
    Scene& s = Shared();
    if (!s.ok) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    for (auto _ : state) {
        s.system->Update();
        s.group->Update();
        s.group->CacheContactTest();
        s.Turn();
    }
    state.SetLabel("100 actors, 200 walls");
}
BENCHMARK(BM_GroupFrame)->Unit(benchmark::kMicrosecond);

struct NullSweep : btCollisionWorld::ClosestConvexResultCallback {
    NullSweep(const btVector3& from, const btVector3& to) : ClosestConvexResultCallback(from, to) {}
};
struct NullContacts : btCollisionWorld::ContactResultCallback {
    int points = 0;
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
        ++points;
        return 0;
    }
};

// The anchor: the same queries straight on Bullet, with the boxes where the actors left them.
void BM_BulletFrameAnchor(benchmark::State& state) {
    Scene& s = Shared();
    if (!s.ok) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    btCollisionWorld* bullet = s.world->GetCollisionWorld();
    for (auto _ : state) {
        int points = 0;
        for (auto& a : s.actors) {
            Tarn::AnimationControllerBase& c = *a->controller;
            for (auto& o : c.bodyObjects) o->Place();
            for (int i = 0; i < c.worldCount; ++i) {
                c.worldObjects[std::size_t(i)]->Place();
                bullet->updateSingleAabb(&c.worldObjects[std::size_t(i)]->object);
            }
            for (auto& o : c.probeObjects) o->Place();
            Tarn::ActorCollisionData& body = *c.bodyObjects.front();
            const btTransform& from = body.object.getWorldTransform();
            btTransform to = from;
            to.setOrigin(from.getOrigin() + btVector3(a->vx + 1, a->vy + 1, 0));
            NullSweep sweep(from.getOrigin(), to.getOrigin());
            sweep.m_collisionFilterMask = 1;
            bullet->convexSweepTest(&body.shape, from, to, sweep, 0);
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 0; i < c.probeCount; ++i) {
                    NullContacts contacts;
                    contacts.m_collisionFilterGroup = 0xFFFF;
                    contacts.m_collisionFilterMask = 3;
                    bullet->contactTest(&c.probeObjects[std::size_t(i)]->object, contacts);
                    points += contacts.points;
                }
        }
        benchmark::DoNotOptimize(points);
    }
    state.SetLabel("the same Bullet queries by hand");
}
BENCHMARK(BM_BulletFrameAnchor)->Unit(benchmark::kMicrosecond);

} // namespace
