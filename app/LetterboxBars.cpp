/*
 * Splits the screen space the picture leaves over evenly between opposite edges, so the bars
 * assume a centred picture, and fills them from AppState's sizes.
 */
#include "app/LetterboxBars.h"

#include "app/AppState.h"
#include "platform/gfx/IGraphicsContext.h"

std::vector<VL4::RECTF> LetterboxBars::Compute(int windowWidth, int windowHeight, int screenWidth,
                                               int screenHeight) {
    std::vector<VL4::RECTF> bars;
    float sw = float(screenWidth), sh = float(screenHeight);
    if (windowWidth < screenWidth) {
        // Half the spare width per side: a 1280x960 picture on 1920x1080 gives 320, so bars span 0
        // to 320 and 1600 to 1920. The height then adds 60-pixel bars across the full width,
        // overlapping these at the corners.
        float w = float(screenWidth - windowWidth) * 0.5f;
        bars.push_back({0, 0, w, sh});
        bars.push_back({sw - w, 0, sw, sh});
    }
    if (windowHeight < screenHeight) {
        float h = float(screenHeight - windowHeight) * 0.5f;
        bars.push_back({0, 0, sw, h});
        bars.push_back({0, sh - h, sw, sh});
    }
    return bars;
}

void LetterboxBars::Draw(VL4::IGraphicsContext& context, const AppState& state, bool fullScreen) {
    if (!fullScreen) return;
    auto bars =
        Compute(state.windowWidth, state.windowHeight, state.screenWidth, state.screenHeight);
    if (bars.empty()) return;
    context.SetBlendMode(VL4::BlendMode_Alpha);
    for (const VL4::RECTF& r : bars)
        context.DrawRect(r.left, r.top, r.right, r.bottom, kColor, true);
}
