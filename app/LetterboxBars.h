#pragma once
// The black bars around the game picture when a full-screen display mode is larger than it.
#include "platform/gfx/RECTF.h"

#include <vector>

struct AppState;

namespace VL4 {
class IGraphicsContext;
}

class LetterboxBars {
public:
    static constexpr unsigned kColor = 0xFF000000;

    // The bars in screen pixels: left and right when the picture is narrower than the screen,
    // top and bottom when it is lower; none when it fills the screen.
    static std::vector<VL4::RECTF> Compute(int windowWidth, int windowHeight, int screenWidth,
                                           int screenHeight);

    // Draws the bars of AppState's window and screen sizes, only in full screen. Inside the
    // scene, after everything else of the frame.
    static void Draw(VL4::IGraphicsContext& context, const AppState& state, bool fullScreen);
};
