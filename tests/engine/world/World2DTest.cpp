// The collision world: its broadphase bounds, the one 16-bit rule of groups and masks for pairs,
// contacts, sweeps and rays, the exact books of its checked adds and removes, its lifecycle, and
// the script class.
#include "engine/world/World2D.h"
#include "engine/script/EngineScriptClasses.h"
#include "engine/script/SqVector3.h"
#include "engine/world/CollisionUserRecord.h"
#include "engine/world/World2DScript.h"
#include "sqrat/sqrat.h"
#include "tests/engine/system/SystemTestSupport.h"

#include <BulletCollision/BroadphaseCollision/btAxisSweep3.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A box as tile maps and actors make them: the record first, a unit 2D box with no margin sized
// by local scaling, and an object whose user pointer is the record.
struct Box {
    // Takes a centre and half sizes, so Box(100, 50, 10, 10) covers 90 to 110 across and 40 to 60
    // down. The object keeps plain pointers to the shape and the record beside it, so a Box must
    // stay where it was made and not be copied.
    Box(float x, float y, float halfWidth, float halfHeight,
        std::uint16_t kind = Tarn::CollisionUserRecord::TileBox)
        : shape(btVector3(1, 1, 1)) {
        record.kind = kind;
        // Without a margin the faces lie exactly at the half sizes, which the expected ray hits
        // count on.
        shape.setMargin(0);
        shape.setLocalScaling(btVector3(halfWidth, halfHeight, 1));
        object.setCollisionShape(&shape);
        object.setUserPointer(&record);
        btTransform t;
        t.setIdentity();
        t.setOrigin(btVector3(x, y, 0));
        object.setWorldTransform(t);
    }
    // Reached from a query result through the object's user pointer, so it has to live at least as
    // long as the object.
    Tarn::CollisionUserRecord record;
    btBox2dShape shape;
    btCollisionObject object;
};

// Counts contact points, not objects: one overlapping pair may report several, so callers compare
// with zero and not with an exact number.
struct CountContacts : btCollisionWorld::ContactResultCallback {
    // The second wrapper is read as the object met in the world, the first being the one handed to
    // ContactTest.
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper* other, int, int) override {
        ++count;
        const auto* record = static_cast<const Tarn::CollisionUserRecord*>(
            other->getCollisionObject()->getUserPointer());
        // An object without a record gives -1, the same as no contact at all, so count has to tell
        // the two apart.
        lastKind = record ? record->kind : -1;
        return 0;
    }
    int count = 0;
    int lastKind = -1;
};

TEST(World2D, BroadphaseBoundsWidenTheRectangleAndIgnoreZ) {
    struct Case {
        float x0, y0, z0, x1, y1, z1;
        // x and y are widened by 1000 on each side: 32 becomes -968 and 96 becomes 1096. The depth
        // is -100 to 100 whatever z values were passed, even reversed ones.
        btVector3 min, max;
    };
    const Case cases[] = {
        {0, 0, 0, 1280, 720, 0, {-1000, -1000, -100}, {2280, 1720, 100}},
        {0, 0, 50, 1280, 720, -50, {-1000, -1000, -100}, {2280, 1720, 100}},
        {-64, 32, 0, 64, 96, 1000, {-1064, -968, -100}, {1064, 1096, 100}},
    };
    for (const Case& c : cases) {
        Tarn::World2D world;
        world.Init(c.x0, c.y0, c.z0, c.x1, c.y1, c.z1);
        // The broadphase exists only once Init has run.
        ASSERT_TRUE(world.GetBroadphase());
        btVector3 min, max;
        world.GetBroadphase()->getBroadphaseAabb(min, max);
        EXPECT_EQ(min, c.min) << c.x0 << "," << c.y0;
        EXPECT_EQ(max, c.max) << c.x1 << "," << c.y1;
        // One fixed step of 1/60 whatever time passed.
        ASSERT_TRUE(world.Update());
        EXPECT_EQ(world.GetCollisionWorld()->getDispatchInfo().m_timeStep, 1.0f / 60.0f);
    }
}

TEST(World2D, RayTestFindsTheNearestHitAndLeavesAMissAlone) {
    Tarn::World2D world;
    world.Init(0, 0, 0, 1280, 720, 0);
    // The two boxes stand on one line at 90 to 110 and 190 to 210, so the direction of the ray
    // decides which is nearest: 90 from the left, 210 from the right.
    Box near(100, 50, 10, 10), far(200, 50, 10, 10);
    ASSERT_TRUE(world.AddCollisionObject(&near.object, 1, -1));
    ASSERT_TRUE(world.AddCollisionObject(&far.object, 1, -1));
    // A point no ray here can hit, so finding it again proves that the vector was not written.
    const btVector3 untouched(-7, -7, -7);
    struct Case {
        const char* what;
        btVector3 from, to;
        int mask;
        // When false, a null pointer is passed and the vector stays untouched even though the ray
        // finds a box.
        bool withHit;
        bool found;
        btVector3 point;
    };
    const Case cases[] = {
        {"nearest from the left", {0, 50, 0}, {300, 50, 0}, -1, true, true, {90, 50, 0}},
        {"nearest from the right", {300, 50, 0}, {0, 50, 0}, -1, true, true, {210, 50, 0}},
        {"null hit still answers", {0, 50, 0}, {300, 50, 0}, -1, false, true, untouched},
        {"mask 0 never hits", {0, 50, 0}, {300, 50, 0}, 0, true, false, untouched},
        {"a miss leaves the vector", {0, 100, 0}, {300, 100, 0}, -1, true, false, untouched},
        {"short of the box", {0, 50, 0}, {80, 50, 0}, -1, true, false, untouched},
    };
    for (const Case& c : cases) {
        // Set afresh for each case, or a hit from the case before could pass for a new one.
        btVector3 hit = untouched;
        EXPECT_EQ(world.RayTest(c.from, c.to, c.mask, c.withHit ? &hit : nullptr), c.found)
            << c.what;
        EXPECT_NEAR(hit.x(), c.point.x(), 0.05) << c.what;
        EXPECT_NEAR(hit.y(), c.point.y(), 0.05) << c.what;
        EXPECT_NEAR(hit.z(), c.point.z(), 0.05) << c.what;
    }
}

// Two parties interact when each one's group shares a bit with the other's mask, all cut to 16
// bits: the same for broadphase pairs, contact tests, convex sweeps and rays.
TEST(World2D, GroupsAndMasksFollowOneSixteenBitRuleInEveryQuery) {
    struct Case {
        // Both directions must share a bit after the cut. With object 1 / 0x8000 and query group
        // 0x18000, the group becomes 0x8000 and meets the object's mask; with 0x7FFF as the
        // object's mask it does not, although the query's own mask of -1 lets the object through.
        int objectGroup, objectMask, queryGroup, queryMask;
        bool meets;
    };
    const Case cases[] = {
        {1, -1, -1, -1, true},           {1, -1, -1, 1, true},
        {1, -1, -1, 2, false},           {2, 1, -1, 2, true},
        {0x10001, -1, -1, 1, true},   // the object's bit 16 is dropped, bit 0 stays
        {0x10000, -1, -1, -1, false}, // nothing of the group is left
        {1, -1, -1, 0x10000, false},  // the query's mask keeps no bit
        {1, 0x10000, -1, -1, false},  // the object's mask keeps no bit
        {1, 0x8000, 0x8000, -1, true},   {1, 0x8000, 0x18000, -1, true},
        {1, 0x8000, 0x10000, -1, false}, // the query's group keeps no bit
        {1, 0x7FFF, 0x8000, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.objectGroup << " " << c.objectMask << " "
                                        << c.queryGroup << " " << c.queryMask);
        Tarn::World2D world;
        world.Init(0, 0, 0, 640, 480, 0);
        Box wall(100, 100, 20, 20);
        ASSERT_TRUE(world.AddCollisionObject(&wall.object, c.objectGroup, c.objectMask));

        // A second object in the world with the query's filter: a broadphase pair or not.
        Box other(110, 100, 20, 20, Tarn::CollisionUserRecord::ActorBox);
        // The boxes cover 80 to 120 and 90 to 130, so they overlap in each case and only the
        // filters decide whether there is a pair.
        ASSERT_TRUE(world.AddCollisionObject(&other.object, c.queryGroup, c.queryMask));
        ASSERT_TRUE(world.Update());
        EXPECT_EQ(world.GetBroadphase()->getOverlappingPairCache()->getNumOverlappingPairs(),
                  c.meets ? 1 : 0)
            << "pairs";
        // Taken out before the queries. It stands close to the wall and carries the query's own
        // filter, so it could answer in the wall's place.
        ASSERT_TRUE(world.RemoveCollisionObject(&other.object));

        Box probe(115, 100, 20, 20, Tarn::CollisionUserRecord::ActorBox);
        CountContacts contacts;
        // The probe is not in the world and has no group or mask of its own there; the callback
        // carries both.
        contacts.m_collisionFilterGroup = c.queryGroup;
        contacts.m_collisionFilterMask = c.queryMask;
        ASSERT_TRUE(world.ContactTest(&probe.object, contacts));
        EXPECT_EQ(contacts.count > 0, c.meets) << "contact";

        btTransform from, to;
        from.setIdentity();
        to.setIdentity();
        from.setOrigin(btVector3(0, 100, 0));
        to.setOrigin(btVector3(300, 100, 0));
        btCollisionWorld::ClosestConvexResultCallback sweep(from.getOrigin(), to.getOrigin());
        sweep.m_collisionFilterGroup = c.queryGroup;
        sweep.m_collisionFilterMask = c.queryMask;
        // Only the probe's shape is used, swept from x 0 to 300 through the wall, so the place
        // given to the probe's object does not matter. The return value tells that the query ran,
        // which it does in each case; the outcome is in the callback.
        ASSERT_TRUE(world.ConvexSweepTest(&probe.shape, from, to, sweep));
        EXPECT_EQ(sweep.hasHit(), c.meets) << "sweep";

        btCollisionWorld::ClosestRayResultCallback ray(from.getOrigin(), to.getOrigin());
        ray.m_collisionFilterGroup = c.queryGroup;
        ray.m_collisionFilterMask = c.queryMask;
        // This form also returns whether the ray was cast, unlike the form that takes a mask and
        // returns whether something was hit.
        ASSERT_TRUE(world.RayTest(from.getOrigin(), to.getOrigin(), ray));
        EXPECT_EQ(ray.hasHit(), c.meets) << "ray";
    }
}

TEST(World2D, ReleaseInitAndQueriesOnAWorldThatIsNotBuilt) {
    Tarn::World2D world;
    Box box(100, 100, 10, 10);
    btVector3 hit(1, 2, 3);
    // Never built.
    EXPECT_FALSE(world.Update());
    // A world that is not built answers false, just as for a miss, so a caller who needs the
    // difference has to ask IsInitialized.
    EXPECT_FALSE(world.RayTest({0, 100, 0}, {300, 100, 0}, -1, &hit));
    EXPECT_FALSE(world.AddCollisionObject(&box.object, 1, -1));
    world.Release();

    world.Init(0, 0, 0, 640, 480, 0);
    ASSERT_TRUE(world.AddCollisionObject(&box.object, 1, -1));
    EXPECT_TRUE(world.RayTest({0, 100, 0}, {300, 100, 0}, -1, nullptr));
    world.Clear();
    EXPECT_TRUE(world.Holds(&box.object)) << "Clear leaves the owners' objects";

    // Built again while the box is held: the box leaves the old world first.
    world.Init(0, 0, 0, 640, 480, 0);
    EXPECT_FALSE(world.Holds(&box.object));
    // The handle belonged to the broadphase of the old world. Left in place, it would point at
    // something that no longer exists and make the box look as if it were still in a world.
    EXPECT_EQ(box.object.getBroadphaseHandle(), nullptr);
    EXPECT_EQ(world.ObjectCount(), 0);
    // An owner may not know that the world was built again, so its usual remove has to be harmless
    // and report that there was nothing to take out.
    EXPECT_FALSE(world.RemoveCollisionObject(&box.object)) << "the owner's remove is a no-op";
    EXPECT_FALSE(world.RayTest({0, 100, 0}, {300, 100, 0}, -1, nullptr));
    // For an object that is in no world, a refresh acts as an add with the given group and mask.
    EXPECT_TRUE(world.RefreshCollisionObject(&box.object, 1, -1)) << "the refresh adds it";
    EXPECT_TRUE(world.Holds(&box.object));
    EXPECT_TRUE(world.RayTest({0, 100, 0}, {300, 100, 0}, -1, nullptr));

    world.Release();
    // The second call finds nothing built and changes nothing.
    world.Release();
    EXPECT_FALSE(world.IsInitialized());
    EXPECT_EQ(box.object.getBroadphaseHandle(), nullptr);
    EXPECT_FALSE(world.Update());
    // Written again so that the comparison below speaks of this one ray.
    hit = btVector3(1, 2, 3);
    EXPECT_FALSE(world.RayTest({0, 100, 0}, {300, 100, 0}, -1, &hit));
    EXPECT_EQ(hit, btVector3(1, 2, 3));
    EXPECT_FALSE(world.RemoveCollisionObject(&box.object));
    // A refresh adds to a built world only; it does not build one.
    EXPECT_FALSE(world.RefreshCollisionObject(&box.object, 1, -1));
}

TEST(World2D, RefreshChangesTheGroupAndFollowsTheObject) {
    Tarn::World2D world;
    world.Init(0, 0, 0, 640, 480, 0);
    Box box(100, 100, 10, 10);
    ASSERT_TRUE(world.AddCollisionObject(&box.object, 1, -1));
    // 0x10004 loses bit 16 and leaves 4. The object stays in the world while its filter changes,
    // so rays with mask 1 stop seeing it and rays with mask 4 begin to.
    ASSERT_TRUE(world.RefreshCollisionObject(&box.object, 0x10004, -1));
    EXPECT_EQ(box.object.getBroadphaseHandle()->m_collisionFilterGroup, 4);
    EXPECT_FALSE(world.RayTest({0, 100, 0}, {300, 100, 0}, 1, nullptr));
    EXPECT_TRUE(world.RayTest({0, 100, 0}, {300, 100, 0}, 4, nullptr));

    // Moved: the refreshed bounds answer the ray at the new place.
    btTransform t = box.object.getWorldTransform();
    // Setting the transform alone does not tell the broadphase; the refresh that follows files the
    // new bounds.
    t.setOrigin(btVector3(400, 300, 0));
    box.object.setWorldTransform(t);
    ASSERT_TRUE(world.RefreshCollisionObject(&box.object, 4, -1));
    // The old row must be empty. A stale box would be seen here, while the ray below checks the
    // new row and its left face at 400 - 10 = 390.
    EXPECT_FALSE(world.RayTest({0, 100, 0}, {600, 100, 0}, -1, nullptr));
    btVector3 hit;
    EXPECT_TRUE(world.RayTest({0, 300, 0}, {600, 300, 0}, -1, &hit));
    EXPECT_NEAR(hit.x(), 390, 0.05);
}

// The boxes the broadphase has filed for an object: the sweep's own record and the exact box of
// its ray tree, whose leaves queries walk.
std::vector<float> FiledBoxes(const btCollisionObject& object) {
    // The cast holds only for objects filed by a btAxisSweep3. The object must be in a world at
    // this point, because a null handle would be followed here.
    const auto* handle = static_cast<const btAxisSweep3::Handle*>(object.getBroadphaseHandle());
    const btBroadphaseProxy* const proxies[] = {handle, handle->m_dbvtProxy};
    std::vector<float> boxes;
    for (const btBroadphaseProxy* proxy : proxies)
        for (const btVector3* corner : {&proxy->m_aabbMin, &proxy->m_aabbMax})
            boxes.insert(boxes.end(), {corner->x(), corner->y(), corner->z()});
    // Two boxes with two corners of three coordinates make twelve floats, compared exactly by the
    // callers.
    return boxes;
}

TEST(World2D, RefreshFilesTheBoxesBulletsOwnRefreshFiles) {
    // Each change is made to a box in two worlds: one refreshed through the world's own
    // operation, the other through Bullet's single-object refresh every time.
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and do the same to the box and
        // to its twin.
        void (*change)(Box& box);
        // When true, the object is removed and added again in both worlds between the change and
        // the refresh.
        bool reenter;
        bool moves; // the box Bullet files differs from the one before
    };
    const Case cases[] = {
        {"in place", [](Box&) {}, false, false},
        {"moved by less than the threshold",
         [](Box& box) {
             btTransform t = box.object.getWorldTransform();
             t.setOrigin(t.getOrigin() + btVector3(0.01f, -0.01f, 0));
             box.object.setWorldTransform(t);
         },
         false, true},
        {"resized in place",
         [](Box& box) { box.shape.setLocalScaling(btVector3(10.01f, 9.99f, 1)); }, false,
         true},
        // The sweep reuses the freed handle, which still holds the box's last refreshed box.
        {"left and entered again where it was", [](Box&) {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarn::World2D world, reference;
        world.Init(0, 0, 0, 640, 480, 0);
        reference.Init(0, 0, 0, 640, 480, 0);
        Box box(100, 100, 10, 10), twin(100, 100, 10, 10);
        ASSERT_TRUE(world.AddCollisionObject(&box.object, 1, -1));
        ASSERT_TRUE(reference.AddCollisionObject(&twin.object, 1, -1));
        // Both boxes are refreshed before the comparison starts, so that the starting values are
        // those a refresh files and not those left by the add.
        for (int update = 0; update < 3; ++update) {
            ASSERT_TRUE(world.RefreshCollisionObject(&box.object, 1, -1));
            reference.GetCollisionWorld()->updateSingleAabb(&twin.object);
        }
        const std::vector<float> before = FiledBoxes(twin.object);
        ASSERT_EQ(FiledBoxes(box.object), before);

        c.change(box);
        c.change(twin);
        if (c.reenter) {
            // The same steps are taken in the reference world, so both sweeps have the same
            // history of handles and any difference comes from the refresh.
            ASSERT_TRUE(world.RemoveCollisionObject(&box.object));
            ASSERT_TRUE(world.AddCollisionObject(&box.object, 1, -1));
            ASSERT_TRUE(reference.RemoveCollisionObject(&twin.object));
            ASSERT_TRUE(reference.AddCollisionObject(&twin.object, 1, -1));
        }
        ASSERT_TRUE(world.RefreshCollisionObject(&box.object, 1, -1));
        reference.GetCollisionWorld()->updateSingleAabb(&twin.object);
        EXPECT_EQ(FiledBoxes(box.object), FiledBoxes(twin.object));
        // Tests the case itself. A change too small to alter what Bullet files would make the
        // comparison above pass without showing anything, and an unexpected change in the cases
        // that stay put is caught as well.
        EXPECT_EQ(FiledBoxes(twin.object) != before, c.moves);
    }
}

TEST(World2D, BooksRefuseForeignAndDoubleMembership) {
    Tarn::World2D a, b;
    a.Init(0, 0, 0, 640, 480, 0);
    b.Init(0, 0, 0, 640, 480, 0);
    Box a1(100, 100, 10, 10), a2(300, 100, 10, 10), b1(100, 300, 10, 10), loose(500, 100, 10, 10);
    ASSERT_TRUE(a.AddCollisionObject(&a1.object, 1, -1));
    ASSERT_TRUE(a.AddCollisionObject(&a2.object, 1, -1));
    ASSERT_TRUE(b.AddCollisionObject(&b1.object, 1, -1));

    // b1 sits at index 0 of b, as a1 does of a: Bullet alone would take a1 out of a.
    EXPECT_FALSE(a.RemoveCollisionObject(&b1.object));
    EXPECT_FALSE(a.RemoveCollisionObject(&loose.object));
    EXPECT_FALSE(a.RemoveCollisionObject(nullptr));
    EXPECT_FALSE(a.AddCollisionObject(&b1.object, 1, -1)) << "already in a world";
    EXPECT_FALSE(a.AddCollisionObject(&a1.object, 1, -1)) << "already in this world";
    // Although a refresh adds an object that is in no world, it may not draw one over from another
    // world.
    EXPECT_FALSE(a.RefreshCollisionObject(&b1.object, 1, -1)) << "b's object stays b's";
    // Six refused calls lie behind this point, and none may have altered the count or swapped one
    // object for another.
    EXPECT_EQ(a.ObjectCount(), 2);
    EXPECT_TRUE(a.Holds(&a1.object));
    EXPECT_TRUE(a.Holds(&a2.object));
    EXPECT_TRUE(b.Holds(&b1.object));
    // The ray stops at x 200, short of a2 at 290, so only a1 can answer it.
    EXPECT_TRUE(a.RayTest({0, 100, 0}, {200, 100, 0}, -1, nullptr));
    ASSERT_TRUE(a.Update());

    EXPECT_TRUE(a.RemoveCollisionObject(&a1.object));
    EXPECT_FALSE(a.RemoveCollisionObject(&a1.object)) << "a second remove";
    EXPECT_TRUE(a.Holds(&a2.object));
    // The remove cleared the object's broadphase handle, so the other world no longer sees it as
    // taken.
    EXPECT_TRUE(b.AddCollisionObject(&a1.object, 1, -1)) << "free to join another world";
}

TEST(World2D, TheSweepsCapacityIsNeverExceeded) {
    Tarn::World2D world;
    // The boxes stand apart on every axis after the sweep's 16-bit quantisation, so each add
    // sorts in at the end and the test stays quick.
    constexpr int kCount = Tarn::World2D::kMaxObjects + 1;
    // The boxes stand 10 apart on x and y, so the rectangle has to reach 10 x kMaxObjects. If that
    // limit is raised, this size must grow with it, or boxes would crowd together at the edge.
    world.Init(0, 0, 0, 170000, 170000, 0);
    btBox2dShape shape(btVector3(1, 1, 1));
    shape.setMargin(0);
    // Thin in depth because the depth range is shared out among all the boxes, with only 100 /
    // kCount between neighbours.
    shape.setLocalScaling(btVector3(1, 1, 0.001f));
    auto origin = [](int i) {
        // The depth runs from -50 up to just under 50, inside the fixed -100 to 100 of the
        // broadphase. On x and y a half size of 1 leaves gaps of 8.
        return btVector3(float(i) * 10.0f, float(i) * 10.0f, -50.0f + float(i) * (100.0f / kCount));
    };
    // The world keeps plain pointers, so each object is allocated on its own and keeps its address
    // while the vector grows. They all share the one shape.
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    for (int i = 0; i < kCount; ++i) {
        auto o = std::make_unique<btCollisionObject>();
        o->setCollisionShape(&shape);
        btTransform t;
        t.setIdentity();
        t.setOrigin(origin(i));
        o->setWorldTransform(t);
        objects.push_back(std::move(o));
    }
    for (int i = 0; i < Tarn::World2D::kMaxObjects; ++i)
        ASSERT_TRUE(world.AddCollisionObject(objects[std::size_t(i)].get(), 1, -1)) << i;
    btCollisionObject* extra = objects.back().get();
    EXPECT_FALSE(world.AddCollisionObject(extra, 1, -1));
    // Tried twice, since the first refusal must not leave anything behind that lets a second
    // attempt through.
    EXPECT_FALSE(world.AddCollisionObject(extra, 1, -1));
    EXPECT_EQ(extra->getBroadphaseHandle(), nullptr);
    EXPECT_FALSE(world.RemoveCollisionObject(extra)) << "the refused object's remove";
    EXPECT_EQ(world.ObjectCount(), Tarn::World2D::kMaxObjects);
    // The broadphase's own count has to agree with the world's; a handle used up by a refused add
    // would show here.
    EXPECT_EQ(int(world.GetBroadphase()->getNumHandles()), Tarn::World2D::kMaxObjects);

    // The first and the last still answer where they stand.
    for (int i : {0, Tarn::World2D::kMaxObjects - 1}) {
        const btVector3 at = origin(i);
        btVector3 hit;
        // The ray reaches 5 to each side on the box's own row, while the neighbours are 10 away,
        // so no other box can answer.
        EXPECT_TRUE(world.RayTest(at + btVector3(-5, 0, 0), at + btVector3(5, 0, 0), -1, &hit))
            << i;
        // The left face is one unit before the centre. The tolerance is wider than in the other
        // tests because floats are coarser at large coordinates.
        EXPECT_NEAR(hit.x(), at.x() - 1, 0.1) << i;
    }

    // One from the middle is removed, so the room gained is not simply the last place in the
    // order.
    ASSERT_TRUE(world.RemoveCollisionObject(objects[5].get()));
    EXPECT_TRUE(world.AddCollisionObject(extra, 1, -1)) << "room again";
    // The world is declared before the objects and would outlive them, so it is emptied here while
    // they still exist.
    world.Release();
}

TEST(World2D, TileBoxAddedByTheNativeApiIsFoundByRayAndContact) {
    Tarn::World2D world;
    world.Init(0, 0, 0, 1280, 720, 0);
    Box tile(320, 240, 16, 16, Tarn::CollisionUserRecord::TileBox);
    tile.record.index = 7;
    ASSERT_TRUE(world.AddCollisionObject(&tile.object, 0x0008, -1));
    // A mask of -1 is cut to its low 16 bits when the object is filed, so the handle shows 0xFFFF
    // and not -1.
    EXPECT_EQ(tile.object.getBroadphaseHandle()->m_collisionFilterMask, 0xFFFF);

    btCollisionWorld::ClosestRayResultCallback ray(btVector3(0, 240, 0), btVector3(640, 240, 0));
    // A group of -1 passes the tile's mask, so the ray's own mask of 0x0008 is what has to match
    // the tile's group.
    ray.m_collisionFilterGroup = -1;
    ray.m_collisionFilterMask = 0x0008;
    ASSERT_TRUE(world.RayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray));
    ASSERT_TRUE(ray.hasHit());
    const auto* record =
        static_cast<const Tarn::CollisionUserRecord*>(ray.m_collisionObject->getUserPointer());
    EXPECT_EQ(record->kind, Tarn::CollisionUserRecord::TileBox);
    EXPECT_EQ(record->index, 7);

    // Covers 322 to 338 and 242 to 258, so it overlaps the tile's 304 to 336 and 224 to 256
    // without sharing its centre.
    Box probe(330, 250, 8, 8, Tarn::CollisionUserRecord::ActorBox);
    CountContacts contacts;
    contacts.m_collisionFilterGroup = -1;
    contacts.m_collisionFilterMask = 0x0008;
    ASSERT_TRUE(world.ContactTest(&probe.object, contacts));
    EXPECT_GT(contacts.count, 0);
    // The probe is an ActorBox, so this kind can only have been read from the object in the world.
    EXPECT_EQ(contacts.lastKind, Tarn::CollisionUserRecord::TileBox);
}

class World2DScriptTest : public systemtest::ScriptFixture {
protected:
    void SetUp() override {
        system = BindSystem();
        // Vector3 has to be known to scripts as well, because RayTest takes its points, and
        // returns its hit, in that class.
        ASSERT_TRUE(Tarn::RegisterValueClasses(system->GetScriptTable()));
        Tarn::RegisterWorld2D(system->GetScriptTable());
    }
    void TearDown() override {
        // Shutdown comes first, while the VM can still take back script objects; the system itself
        // is let go only after the VM is closed.
        system->Shutdown();
        CloseVM();
        system.reset();
    }
    // Gives the native world behind a root table variable. The script instance owns it, so the
    // pointer is good only while the script keeps that instance. The push and the pop leave the VM
    // stack level.
    Tarn::World2D* WorldOf(const char* name) {
        Sqrat::Object o = Global(name);
        sq_pushobject(vm, o.GetObject());
        Tarn::World2D* world = Sqrat::ClassType<Tarn::World2D>::Get(vm, -1, false);
        sq_pop(vm, 1);
        return world;
    }
    std::shared_ptr<Tarn::System> system;
};

TEST_F(World2DScriptTest, MethodsAndArgumentCounts) {
    ASSERT_EQ(Run("w <- tarn.World2D(); w.Init(0, 0, 0, 1280, 720, 0); w.Update();"), "");
    Tarn::World2D* world = WorldOf("w");
    ASSERT_TRUE(world && world->IsInitialized());
    Box wall(100, 50, 10, 10);
    // Group 2, so the script's ray with mask 2 finds the wall, while 0x10001 is cut to 1 and
    // misses it.
    ASSERT_TRUE(world->AddCollisionObject(&wall.object, 2, -1));

    // The third ray gets the vector already filled by the first one. As it misses, hit must still
    // read x 90 afterwards. Passing null for the vector is allowed and still gives an answer.
    ASSERT_EQ(Run("V <- function(x, y, z) { local v = tarn.Vector3(); v.x = x; v.y = y; v.z = z;"
                  "  return v; };"
                  "hit <- V(-1, -1, -1);"
                  "r <- [w.RayTest(hit, V(0, 50, 0), V(300, 50, 0), 2),"
                  "      w.RayTest(null, V(0, 50, 0), V(300, 50, 0), -1),"
                  "      w.RayTest(hit, V(0, 50, 0), V(300, 50, 0), 0x10001)];"
                  "w.CreateCollisionByMap(null, 3); w.RemoveCollisionByMap(null); w.Clear();"),
              "");
    EXPECT_EQ(Run("if (!r[0] || !r[1] || r[2]) throw \"results\";"
                  "if (hit.x < 89.95 || hit.x > 90.05 || hit.y != 50) throw \"hit \" + hit.x;"),
              "");
    EXPECT_TRUE(world->Holds(&wall.object)) << "map and clear calls leave the objects";

    // Each line has one argument too many or too few, the constructor included; the count is
    // checked on its own, whatever the types of the arguments.
    const char* wrongCounts[] = {
        "tarn.World2D(1);",
        "w.Init(0, 0, 0, 1280, 720);",
        "w.Update(1);",
        "w.RayTest(null, tarn.Vector3(), tarn.Vector3());",
        "w.CreateCollisionByMap(null);",
        "w.RemoveCollisionByMap();",
        "w.Release(1);",
    };
    for (const char* source : wrongCounts)
        EXPECT_NE(Run(source).find("wrong number of parameters"), std::string::npos) << source;

    // The wall is a local that dies before TearDown closes the VM, so the world has to let go of
    // it here. Releasing twice and updating a released world must raise no script error.
    ASSERT_EQ(Run("w.Release(); w.Release(); w.Update();"
                  "after <- w.RayTest(null, V(0, 50, 0), V(300, 50, 0), -1);"),
              "");
    EXPECT_FALSE(Get<bool>("after"));
    EXPECT_EQ(wall.object.getBroadphaseHandle(), nullptr);
}

} // namespace
