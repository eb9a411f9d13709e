// One probe contact test against a collision world of 1,000 tile boxes (a probe touching four
// of them), beside the anchor: the same query straight on the Bullet world, without the world's
// group and mask rule in front of it.
#include "engine/world/World2D.h"
#include "engine/world/CollisionUserRecord.h"

#include <BulletCollision/CollisionShapes/btBox2dShape.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// The object holds pointers to the record and shape beside it, so a Tile must stay at one address;
// the fixture keeps each in a unique_ptr for that reason.
struct Tile {
    explicit Tile(const btVector3& at) : shape(btVector3(1, 1, 1)) {
        record.kind = Tarn::CollisionUserRecord::TileBox;
        shape.setMargin(0);
        // The unit half extents scale to 16 x 14, a tile of 32 x 28.
        shape.setLocalScaling(btVector3(16, 14, 1));
        object.setCollisionShape(&shape);
        object.setUserPointer(&record);
        btTransform t = btTransform::getIdentity();
        t.setOrigin(at);
        object.setWorldTransform(t);
    }
    Tarn::CollisionUserRecord record;
    btBox2dShape shape;
    btCollisionObject object;
};

struct Counter : btCollisionWorld::ContactResultCallback {
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
        // Bullet reports contact points, so this counts points and not touched tiles.
        ++count;
        return 0;
    }
    int count = 0;
};

struct Fixture {
    std::shared_ptr<Tarn::World2D> world = std::make_shared<Tarn::World2D>();
    std::vector<std::unique_ptr<Tile>> tiles;
    std::unique_ptr<Tile> probe;
    bool ok = true;

    Fixture() {
        world->Init(0, 0, 0, 1280, 720, 0);
        // 40 x 25 tiles of 32 x 28 pixels.
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 40; ++x) {
                // Origins are box centres: the first tile covers 0 to 32 by 0 to 28, and the last,
                // centred at (1264, 686), ends at 1280 by 700.
                tiles.push_back(std::make_unique<Tile>(
                    btVector3(16.0f + 32.0f * float(x), 14.0f + 28.0f * float(y), 0)));
                // The call stands before `&& ok` so that later tiles are still added after one
                // fails.
                ok = world->AddCollisionObject(&tiles.back()->object, 8, -1) && ok;
            }
        world->Update();
        // (640, 364) is the corner shared by columns 19 and 20 and rows 12 and 13. With half
        // extents of 10 the probe spans 630 to 650 by 354 to 374 and overlaps all four tiles. It
        // is never added to the world.
        probe = std::make_unique<Tile>(btVector3(640, 364, 0));
        probe->shape.setLocalScaling(btVector3(10, 10, 1));
    }
    // The tiles leave the world before they go.
    ~Fixture() { world->Release(); }
};

Fixture& Shared() {
    // Built on first use and shared by both benchmarks, so they query the same tiles with the same
    // probe.
    static Fixture fixture;
    return fixture;
}

void BM_BulletContactTest(benchmark::State& state) {
    Fixture& f = Shared();
    btCollisionWorld* world = f.world->GetCollisionWorld();
    int contacts = 0;
    for (auto _ : state) {
        Counter counter;
        counter.m_collisionFilterGroup = 0xFFFF;
        // Matches the group value 8 the tiles were added with.
        counter.m_collisionFilterMask = 8;
        world->contactTest(&f.probe->object, counter);
        contacts = counter.count;
    }
    // A query that finds nothing would still give a time, so zero contacts in the last pass is
    // reported as an error.
    if (!f.ok || contacts == 0) state.SkipWithError("no contacts");
}
BENCHMARK(BM_BulletContactTest);

void BM_ProbeContactTest(benchmark::State& state) {
    Fixture& f = Shared();
    int contacts = 0;
    for (auto _ : state) {
        Counter counter;
        counter.m_collisionFilterGroup = -1;
        counter.m_collisionFilterMask = 8;
        f.world->ContactTest(&f.probe->object, counter);
        contacts = counter.count;
    }
    state.counters["contacts"] = contacts;
    if (!f.ok || contacts == 0) state.SkipWithError("no contacts");
}
BENCHMARK(BM_ProbeContactTest);

} // namespace
