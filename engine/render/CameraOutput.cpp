/*
 * Connects cameras to the System: sizes come in from the graphics object, matrices go out to the
 * context and the effect adapter. Each step checks for null, so a camera without a System can
 * still compute its matrices.
 */
#include "engine/render/CameraOutput.h"

#include "engine/effect/IBM.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphics.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"

namespace Tarn {

void CameraBackBufferSize(ISystem* system, float* w, float* h) {
    int bw = 0, bh = 0;
    if (system && system->GetGraphics()) system->GetGraphics()->GetBackBufferSize(&bw, &bh);
    *w = float(bw);
    *h = float(bh);
}

void CameraScreenSize(ISystem* system, float* w, float* h) {
    // Returns before writing, so the caller's starting values survive.
    if (!system || !system->GetGraphics()) return;
    int sw = 0, sh = 0;
    system->GetGraphics()->GetScreenSize(&sw, &sh);
    *w = float(sw);
    *h = float(sh);
}

void ApplyCameraMatrices(ISystem* system, const float* view, const float* projection,
                         const float* viewProjection) {
    if (!system) return;
    // The context and the adapter are checked separately, so either can receive its matrices
    // without the other.
    if (system->GetGraphicsContext()) {
        // The shaders take the matrix's columns as their rows.
        float t[16];
        VL4::Matrix4::Transpose(viewProjection, t);
        system->GetGraphicsContext()->SetViewProjectionMatrix(t);
    }
    if (system->GetBM()) {
        // The adapter gets its matrices untransposed, unlike the context.
        if (view) system->GetBM()->SetView(view);
        if (projection) system->GetBM()->SetProjection(projection);
    }
}

} // namespace Tarn
