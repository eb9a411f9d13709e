#pragma once
// The two records behind a 2D physics world resource: the world itself, shared by the resource
// and its clones, and the body that a layer under the world owns. A body is destroyed with the
// layer that owns it, so a deleted sprite leaves nothing behind to collide with; once the world
// is gone its bodies went with it and the record only forgets them.
#include <box2d/box2d.h>

#include <cstdint>
#include <memory>

namespace Mise {

struct PhysicsWorld {
    PhysicsWorld() : world(gravity) {}
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // Metres per second squared; y grows downwards, as on screen.
    b2Vec2 gravity{0.0f, 9.8f};
    b2World world;
};

// What scripts tune through a layer's physics member. A value reaches the body at the next
// sync, and only when it differs from the one applied there before.
struct PhysicsParameters {
    std::int32_t is_static = 1;
    // -2: build the box at the next sync; 0: box present; -1: no fixture.
    std::int32_t shape_type = -2;
    std::int32_t is_active = 1;
    std::int32_t is_awake = 0;
    float restitution = 0.0f;
    float mass = 0.0f;
    float friction = 0.2f;
};

struct PhysicsBody {
    // A static body in world, at the origin, taking part in the simulation.
    explicit PhysicsBody(const std::shared_ptr<PhysicsWorld>& world);
    ~PhysicsBody();
    PhysicsBody(const PhysicsBody&) = delete;
    PhysicsBody& operator=(const PhysicsBody&) = delete;

    // Whether this body lives in world (and that world still exists).
    bool BelongsTo(const PhysicsWorld* world) const;
    // Drops the current fixture, if any.
    void RemoveFixture();

    std::weak_ptr<PhysicsWorld> owner;
    b2BodyDef bodyDef;
    b2Body* body = nullptr;
    b2PolygonShape box;
    b2FixtureDef fixtureDef;
    b2Fixture* fixture = nullptr;
    PhysicsParameters parameters;
    PhysicsParameters applied;
    // Where the last sync put the body, from its layer.
    b2Transform placed{b2Vec2(0.0f, 0.0f), b2Rot(0.0f)};
};

} // namespace Mise
