#pragma once
// One key-frame box: a Bullet transform whose origin is the box centre, and half extents
// (half width, half height, 1).
#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

namespace Tarn {

struct CollisionBox {
    btTransform transform = btTransform::getIdentity();
    btVector3 halfExtents{0, 0, 0};

    // The box of pixel edges left..right and top..bottom (both inclusive), turned by angle
    // degrees about the z axis through the key frame's origin (+x toward +y).
    static CollisionBox FromEdges(int left, int top, int right, int bottom, int angle);
};

} // namespace Tarn
