#pragma once
// The matrix of a drawable layer record: Pre x Translation(-anchor), where Pre is
// Scaling(2, 2, 1) for transform kind 0; Translation(-anchor) x Scaling(scale) x turn x
// Translation(anchor) for kind 2; identity for the others. The products are worked out ahead
// for these sparse factors, so that a load does not multiply four general matrices per record;
// every float comes out with the same bits, zero signs included, as the general products give
// for the finite values a file can hold.
namespace Tarn {

// Transform kinds of a layer record that change Pre.
constexpr int kLayerTransformDouble = 0;
constexpr int kLayerTransformBlock = 2;

// anchorX, anchorY: whole numbers; scaleX, scaleY and the 16 floats of turn (a rotation as
// VL4::Matrix4 makes it) are read for kind 2 only, and must be finite.
void LayerMatrix(int transformKind, float anchorX, float anchorY, float scaleX, float scaleY,
                 const float* turn, float* out);

} // namespace Tarn
