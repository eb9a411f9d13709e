// The controller's collision objects: the three box ranges of the key frame as Bullet objects,
// their records, scaling, rotation and transforms, and their life in a collision world.
#include "AnimFixture.h"

#include "engine/anim/ActorCollisionData.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/world/World2D.h"

#include <cmath>

namespace {

using namespace animtest;
using Tarn::AnimationController2D;

// Edges of a box of the given centre and half extents.
Tools::AnimBox BoxAt(int cx, int cy, int hw, int hh, std::int16_t angle = 0) {
    Tools::AnimBox b;
    b.left = cx - hw;
    b.right = cx + hw - 1;
    b.top = cy - hh;
    b.bottom = cy + hh - 1;
    b.angle = angle;
    return b;
}

Tools::AnimKeyFrame Boxes(std::vector<Tools::AnimBox> body, std::vector<Tools::AnimBox> world,
                          std::vector<Tools::AnimBox> probe) {
    Tools::AnimKeyFrame f = Frame(1, {});
    f.boxes = {std::move(body), std::move(world), std::move(probe)};
    return f;
}

void ExpectBasis(const btMatrix3x3& actual, const btMatrix3x3& expected, const char* what) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual[r][c], expected[r][c], 1e-5) << what << " row " << r << " col " << c;
}

class AnimationCollisionTest : public AnimFixture {
protected:
    void SetUp() override {
        AnimFixture::SetUp();
        if (IsSkipped()) return;
        // Key frame 0: two body boxes, two world boxes, one probe box; key frame 1: one world box;
        // key frame 2: no boxes.
        Tools::AnimationDataWriter w;
        w.takes = {
            Take(1, {Boxes({BoxAt(0, 0, 4, 8), BoxAt(20, 0, 2, 2)},
                           {BoxAt(15, 23, 5, 3), BoxAt(-30, 0, 6, 6)}, {BoxAt(40, -10, 3, 3)}),
                     Boxes({}, {BoxAt(100, 0, 5, 5, 90)}, {}), Boxes({}, {}, {})})};
        set = NewSet();
        ASSERT_TRUE(set->LoadFromFile(Write(w).c_str(), nullptr));
        ctl = std::make_shared<AnimationController2D>(system.get(), &ownerMark, set);
        ctl->collisionChangedHook = [this] { ++builds; };
    }

    int ownerMark = 0;
    int builds = 0;
    std::shared_ptr<Tarn::AnimationSet2D> set;
    std::shared_ptr<AnimationController2D> ctl;
};

TEST_F(AnimationCollisionTest, RangesBecomeObjectsThatOnlyGrow) {
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(ctl->bodyCount, 2);
    EXPECT_EQ(ctl->worldCount, 2);
    EXPECT_EQ(ctl->probeCount, 1);
    struct Range {
        const char* what;
        std::vector<std::shared_ptr<Tarn::ActorCollisionData>>& objects;
        const btTransform* parent;
    };
    const Range ranges[] = {{"body", ctl->bodyObjects, &ctl->collisionTransform},
                            {"world", ctl->worldObjects, &ctl->rotatedCollisionTransform},
                            {"probe", ctl->probeObjects, &ctl->rotatedCollisionTransform}};
    for (const Range& r : ranges)
        for (std::size_t i = 0; i < r.objects.size(); ++i) {
            const Tarn::ActorCollisionData& d = *r.objects[i];
            EXPECT_EQ(d.record.owner, &ownerMark) << r.what;
            EXPECT_EQ(d.record.index, i) << r.what << ": the position within its own range";
            EXPECT_EQ(d.record.kind, Tarn::CollisionUserRecord::ActorBox) << r.what;
            EXPECT_EQ(d.object.getUserPointer(), &d.record) << r.what;
            EXPECT_EQ(d.object.getCollisionShape(), &d.shape) << r.what;
            EXPECT_EQ(d.shape.getMargin(), 0.0f) << r.what;
            EXPECT_EQ(d.parent, r.parent) << r.what;
        }
    // The box of the second world range entry, placed where the key frame puts it.
    const Tarn::ActorCollisionData& first = *ctl->worldObjects[0];
    EXPECT_EQ(first.shape.getLocalScaling(), btVector3(5, 3, 1));
    EXPECT_EQ(first.object.getWorldTransform().getOrigin(), btVector3(15, 23, 0));
    EXPECT_EQ(ctl->probeObjects[0]->object.getWorldTransform().getOrigin(), btVector3(40, -10, 0));

    auto world = std::make_shared<Tarn::World2D>();
    world->Init(-200, -200, 0, 200, 200, 0);
    Tarn::ActorCollisionData* second = ctl->worldObjects[1].get();

    // Key frame 1 has one world box: the count follows, the second object stays idle.
    ASSERT_TRUE(ctl->SetKeyFrame(1));
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(ctl->worldCount, 1);
    EXPECT_EQ(ctl->bodyCount, 0);
    EXPECT_EQ(ctl->probeCount, 0);
    ASSERT_EQ(ctl->worldObjects.size(), 2u);
    EXPECT_EQ(ctl->worldObjects[1].get(), second);
    EXPECT_EQ(ctl->bodyObjects.size(), 2u);
    ctl->AddCollisionToWorld(world, 0x10002, -1);
    EXPECT_EQ(world->ObjectCount(), 1);
    EXPECT_TRUE(world->Holds(&ctl->worldObjects[0]->object));
    EXPECT_FALSE(world->Holds(&second->object));
    EXPECT_EQ(ctl->worldObjects[0]->object.getBroadphaseHandle()->m_collisionFilterGroup, 2);
    // Turned by 90 degrees about the key frame's origin.
    btVector3 hit;
    EXPECT_TRUE(world->RayTest({0, 120, 0}, {0, 80, 0}, -1, &hit));
    EXPECT_NEAR(hit.y(), 105, 0.05);

    // A key frame without boxes: three zero counts, and the hook still runs.
    ASSERT_TRUE(ctl->SetKeyFrame(2));
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(ctl->bodyCount + ctl->worldCount + ctl->probeCount, 0);
    ctl->RemoveCollisionFromWorld(world);
    EXPECT_EQ(world->ObjectCount(), 1) << "only counted objects are removed by the controller";
    ASSERT_TRUE(ctl->SetKeyFrame(1));
    ctl->RemoveCollisionFromWorld(world);
    EXPECT_EQ(world->ObjectCount(), 0);
}

TEST_F(AnimationCollisionTest, ScalingSizesAndPlacesTheBoxes) {
    // Scaling given before any key frame is stored and touches nothing.
    ctl->SetCollisionScaling(2, 1, 1);
    EXPECT_TRUE(ctl->worldObjects.empty());
    EXPECT_EQ(ctl->collisionScaling, btVector3(2, 1, 1));
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    const Tarn::ActorCollisionData& box = *ctl->worldObjects[0];
    EXPECT_EQ(box.shape.getLocalScaling(), btVector3(10, 3, 1));
    EXPECT_EQ(box.object.getWorldTransform().getOrigin(), btVector3(30, 23, 0));
    EXPECT_EQ(ctl->bodyObjects[0]->shape.getLocalScaling(), btVector3(8, 8, 1));

    // Scaling afterwards resizes probe and world boxes; body boxes wait for the next build.
    ctl->SetCollisionScaling(1, 3, 2);
    EXPECT_EQ(box.shape.getLocalScaling(), btVector3(5, 9, 2));
    EXPECT_EQ(box.object.getWorldTransform().getOrigin(), btVector3(15, 69, 0));
    EXPECT_EQ(ctl->probeObjects[0]->shape.getLocalScaling(), btVector3(3, 9, 2));
    EXPECT_EQ(ctl->bodyObjects[0]->shape.getLocalScaling(), btVector3(8, 8, 1));

    // Sizes that Bullet cannot divide by later stay positive and finite; a mirrored scaling keeps
    // the box's size.
    auto world = std::make_shared<Tarn::World2D>();
    world->Init(-200, -200, 0, 200, 200, 0);
    ctl->AddCollisionToWorld(world, 1, -1);
    const float nan = std::nanf("");
    const btVector3 scalings[] = {
        {0, 0, 0}, {nan, 1, 1}, {INFINITY, -INFINITY, 1}, {-2, 1, 1}, {1, 1, 1}};
    for (const btVector3& s : scalings) {
        ctl->SetCollisionScaling(s.x(), s.y(), s.z());
        for (const auto& o : {ctl->worldObjects[0], ctl->worldObjects[1], ctl->probeObjects[0]}) {
            const btVector3 scaling = o->shape.getLocalScaling();
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(std::isfinite(scaling[k]) && scaling[k] > 0) << s.x() << " " << k;
            world->RefreshCollisionObject(&o->object, 1, -1);
        }
        ASSERT_TRUE(world->Update());
    }
    EXPECT_EQ(box.shape.getLocalScaling(), btVector3(5, 3, 1)) << "back to the file's size";
    ctl->SetCollisionScaling(-2, 1, 1);
    EXPECT_EQ(box.shape.getLocalScaling(), btVector3(10, 3, 1));
    EXPECT_EQ(box.object.getWorldTransform().getOrigin(), btVector3(-30, 23, 0));
}

TEST_F(AnimationCollisionTest, RotationAndTransformPlaceProbeAndWorldBoxesOnly) {
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    const float x = 0.3f, y = 0.5f, z = 0.7f;
    ctl->SetCollisionRotation(x, y, z);
    const float cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y),
                cz = std::cos(z), sz = std::sin(z);
    const btMatrix3x3 zyx(cy * cz, sy * sx * cz - cx * sz, sy * cx * cz + sx * sz, cy * sz,
                          sy * sx * sz + cx * cz, sy * cx * sz - sx * cz, -sy, cy * sx, cy * cx);
    ExpectBasis(ctl->collisionRotation, zyx, "rotation");
    ExpectBasis(ctl->worldObjects[0]->object.getWorldTransform().getBasis(), zyx, "world box");
    ExpectBasis(ctl->probeObjects[0]->object.getWorldTransform().getBasis(), zyx, "probe box");
    ExpectBasis(ctl->bodyObjects[0]->object.getWorldTransform().getBasis(),
                btMatrix3x3::getIdentity(), "body box");
    const btVector3 turned = zyx * btVector3(15, 23, 0);
    const btVector3 placed = ctl->worldObjects[0]->object.getWorldTransform().getOrigin();
    EXPECT_NEAR((placed - turned).length(), 0, 1e-4);

    ctl->SetCollisionRotation(0, 0, 0);
    ExpectBasis(ctl->collisionRotation, btMatrix3x3::getIdentity(), "rotation back");
    ExpectBasis(ctl->worldObjects[0]->object.getWorldTransform().getBasis(),
                btMatrix3x3::getIdentity(), "world box back");

    // The owner's transform: mirrored and moved. Objects follow at the next UpdateCollision,
    // through the setter that advances their revision.
    const float origin[4] = {100, 50, 0, 0};
    const float basis[12] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    ctl->SetCollisionRotation(0, 0, 1.5707964f);
    ctl->SetCollisionTransform(origin, basis);
    EXPECT_EQ(ctl->rotatedCollisionTransform.getOrigin(), btVector3(100, 50, 0));
    ExpectBasis(ctl->rotatedCollisionTransform.getBasis(),
                btMatrix3x3(-1, 0, 0, 0, 1, 0, 0, 0, 1) * ctl->collisionRotation, "rotated");
    const int revision = ctl->bodyObjects[0]->object.getUpdateRevisionInternal();
    ctl->UpdateCollision();
    EXPECT_GT(ctl->bodyObjects[0]->object.getUpdateRevisionInternal(), revision);
    const btVector3 body = ctl->bodyObjects[1]->object.getWorldTransform().getOrigin();
    EXPECT_NEAR(body.x(), 80, 1e-4); // 100 - 20
    EXPECT_NEAR(body.y(), 50, 1e-4);
    const btVector3 world = ctl->worldObjects[0]->object.getWorldTransform().getOrigin();
    // Turned a quarter (x -> y), then mirrored: (15, 23) -> (-23, 15) -> (23, 15).
    EXPECT_NEAR(world.x(), 123, 1e-3);
    EXPECT_NEAR(world.y(), 65, 1e-3);
}

TEST_F(AnimationCollisionTest, ObjectsLeaveTheirWorldBeforeTheyGo) {
    auto world = std::make_shared<Tarn::World2D>();
    world->Init(-200, -200, 0, 200, 200, 0);
    ASSERT_TRUE(ctl->SetMotion(1, 0));
    ctl->AddCollisionToWorld(world, 1, -1);
    ASSERT_EQ(world->ObjectCount(), 2);

    // Another owner's box stays while the controller's boxes go.
    auto other = std::make_shared<AnimationController2D>(system.get(), nullptr, set);
    ASSERT_TRUE(other->SetMotion(1, 0));
    other->AddCollisionToWorld(world, 1, -1);
    ASSERT_EQ(world->ObjectCount(), 4);
    ctl->ClearCollision();
    EXPECT_EQ(world->ObjectCount(), 2);
    EXPECT_TRUE(world->Holds(&other->worldObjects[1]->object));
    EXPECT_TRUE(world->Update());

    // Destroyed while in the world: the world is left consistent.
    ASSERT_TRUE(ctl->SetKeyFrame(0));
    ctl->AddCollisionToWorld(world, 1, -1);
    EXPECT_EQ(world->ObjectCount(), 4);
    ctl.reset();
    EXPECT_EQ(world->ObjectCount(), 2);
    EXPECT_TRUE(world->Update());
    EXPECT_TRUE(world->RayTest({-100, 0, 0}, {100, 0, 0}, -1, nullptr));

    // A world released, then built again: the objects' removes are no-ops, and they do not
    // reach into the new world when they go.
    world->Init(-200, -200, 0, 200, 200, 0);
    EXPECT_EQ(world->ObjectCount(), 0);
    other->RemoveCollisionFromWorld(world);
    other->AddCollisionToWorld(world, 1, -1);
    EXPECT_EQ(world->ObjectCount(), 2);
    world.reset();
    other.reset();
}

} // namespace
