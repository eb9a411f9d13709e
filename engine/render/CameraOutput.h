#pragma once

namespace Tarn {

class ISystem;

// The back buffer's size in pixels; 0 x 0 without a System or graphics.
void CameraBackBufferSize(ISystem* system, float* w, float* h);
// The screen size in pixels; left as it is without a System or graphics.
void CameraScreenSize(ISystem* system, float* w, float* h);

// Hands a camera's matrices to the graphics context (transposed, as the shaders take them) and
// to the effect adapter. A null view or projection is one that did not change.
void ApplyCameraMatrices(ISystem* system, const float* view, const float* projection,
                         const float* viewProjection);

} // namespace Tarn
