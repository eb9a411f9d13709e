#include "engine/anim/LayerMatrix.h"

namespace Tarn {

// The general product sums each entry's four products in order. With these factors every
// structural zero of a product is +0 except a few met by a negative entry, and a +0 term decides
// the sign of any sum whose terms are all zero; "0.0f + x" keeps the one case left, a product
// that is -0 alone. The scalings by 2 and 1 and the identity's ones are exact.
void LayerMatrix(int transformKind, float anchorX, float anchorY, float scaleX, float scaleY,
                 const float* turn, float* out) {
    for (int i = 0; i < 16; ++i)
        out[i] = 0.0f;
    out[15] = 1.0f;
    if (transformKind != kLayerTransformBlock) {
        const float diagonal = transformKind == kLayerTransformDouble ? 2.0f : 1.0f;
        out[0] = out[5] = diagonal;
        out[10] = 1.0f;
        out[12] = 0.0f - anchorX;
        out[13] = 0.0f - anchorY;
        return;
    }
    // Translation(-anchor) x Scaling: the diagonal scales, the last row (u, v).
    const float u = 0.0f + -anchorX * scaleX;
    const float v = 0.0f + -anchorY * scaleY;
    // x turn: rows scaled, the last row u r0 + v r1; Translation(anchor) then
    // Translation(-anchor) move the last row there and back, rounding each time.
    for (int j = 0; j < 3; ++j) {
        out[j] = 0.0f + scaleX * turn[j];
        out[4 + j] = 0.0f + scaleY * turn[4 + j];
        out[8 + j] = 0.0f + turn[8 + j];
    }
    const float d0 = 0.0f + (u * turn[0] + v * turn[4]);
    const float d1 = 0.0f + (u * turn[1] + v * turn[5]);
    const float d2 = 0.0f + (u * turn[2] + v * turn[6]);
    out[12] = (d0 + anchorX) - anchorX;
    out[13] = (d1 + anchorY) - anchorY;
    out[14] = d2;
}

} // namespace Tarn
