/*
 * Draws at a position by passing a translation as the parent; the matrix is a local, so
 * RenderTransformed must not keep the pointer.
 */
#include "platform/gfx/IRender.h"

#include "platform/gfx/Matrix4.h"

namespace VL4 {

void IRender::RenderAt(IGraphicsContext& context, float x, float y, float z) {
    float t[16];
    Matrix4::Translation(x, y, z, t);
    RenderTransformed(context, t);
}

} // namespace VL4
