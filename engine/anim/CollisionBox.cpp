#include "engine/anim/CollisionBox.h"

#include <LinearMath/btQuaternion.h>

namespace Tarn {

CollisionBox CollisionBox::FromEdges(int left, int top, int right, int bottom, int angle) {
    CollisionBox box;
    // Edges are inclusive, so a box from 0 to 9 is ten pixels wide and centred on 5.
    box.halfExtents.setValue((float(right) - float(left) + 1.0f) / 2.0f,
                             (float(bottom) - float(top) + 1.0f) / 2.0f, 1.0f);
    box.transform.setIdentity();
    box.transform.setOrigin(btVector3((float(left) + float(right) + 1.0f) / 2.0f,
                                      (float(top) + float(bottom) + 1.0f) / 2.0f, 0.0f));
    if (angle != 0) {
        btTransform turn;
        turn.setIdentity();
        turn.setRotation(btQuaternion(btVector3(0, 0, 1), float(angle) * 3.1415927f / 180.0f));
        box.transform = turn * box.transform;
    }
    return box;
}

} // namespace Tarn
