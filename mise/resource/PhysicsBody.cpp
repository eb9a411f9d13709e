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
    if (world) {
        body = world->world.CreateBody(&bodyDef);
        // Sprites are small and fall fast: continuous collision keeps them out of each other.
        body->SetBullet(true);
    }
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
