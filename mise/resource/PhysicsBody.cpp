#include "mise/resource/PhysicsBody.h"

namespace Mise {

PhysicsBody::PhysicsBody(const std::shared_ptr<PhysicsWorld>& world) : owner(world) {
    bodyDef.type = b2_staticBody;
    bodyDef.position.Set(0.0f, 0.0f);
    bodyDef.angle = 0.0f;
    bodyDef.awake = true;
    bodyDef.allowSleep = true;
    bodyDef.enabled = true;
    bodyDef.gravityScale = 1.0f;
    bodyDef.linearDamping = 0.0f;
    bodyDef.angularDamping = 0.0f;
    fixtureDef.shape = &box;
    fixtureDef.restitution = 0.0f;
    fixtureDef.isSensor = false;
    fixtureDef.filter.categoryBits = 0x0001;
    fixtureDef.filter.maskBits = 0xFFFF;
    fixtureDef.filter.groupIndex = 0;
    // Not a bullet: Box2D sweeps every moving body against the static ones all the same, so
    // none passes through a static body, while bullets swept against each other cost each
    // step a pass over every contact per impact, which grows with the square of the bodies.
    if (world) body = world->world.CreateBody(&bodyDef);
}

PhysicsBody::~PhysicsBody() {
    std::shared_ptr<PhysicsWorld> world = owner.lock();
    // Without the world the body was freed with it.
    if (world && body) world->world.DestroyBody(body);
}

bool PhysicsBody::BelongsTo(const PhysicsWorld* world) const {
    std::shared_ptr<PhysicsWorld> alive = owner.lock();
    return alive && alive.get() == world && body;
}

void PhysicsBody::RemoveFixture() {
    if (fixture && body) body->DestroyFixture(fixture);
    fixture = nullptr;
}

} // namespace Mise
