/*
 * Checks the bars that surround a centred picture on a screen of another size, first as computed
 * rectangles, then as drawn pixels. The table test compares Compute's rectangles with expected
 * ones, order included. The drawing test renders into a headless device, windowed and full screen,
 * and reads the pixels back.
 */
#include "app/LetterboxBars.h"
#include "app/AppState.h"
#include "platform/gfx/GraphicsContext.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

namespace {

// Exact comparison works here because the expected edges are whole or half pixels, which a float
// holds exactly.
bool operator==(const VL4::RECTF& a, const VL4::RECTF& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(LetterboxBars, BarsCoverWhatThePictureLeavesOfTheScreen) {
    using R = VL4::RECTF;
    struct Case {
        int screenWidth, screenHeight;
        // Order is left, right, top, bottom; each bar is half the size difference, so 1920x1080
        // gives (1920-1280)/2 = 320 and (1080-720)/2 = 180. Side bars run the full height and the
        // others the full width, overlapping in the corners.
        std::vector<R> bars;
    } cases[] = {
        {1280, 720, {}},
        {1920,
         1080,
         {{0, 0, 320, 1080}, {1600, 0, 1920, 1080}, {0, 0, 1920, 180}, {0, 900, 1920, 1080}}},
        {1600, 720, {{0, 0, 160, 720}, {1440, 0, 1600, 720}}},
        {1280, 1024, {{0, 0, 1280, 152}, {0, 872, 1280, 1024}}},
        {1281,
         721,
         {{0, 0, 0.5f, 721}, {1280.5f, 0, 1281, 721}, {0, 0, 1281, 0.5f}, {0, 720.5f, 1281, 721}}},
        {1024, 768, {{0, 0, 1024, 24}, {0, 744, 1024, 768}}}, // narrower: no side bars
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screenWidth << "x" << c.screenHeight);
        auto bars = LetterboxBars::Compute(1280, 720, c.screenWidth, c.screenHeight);
        // Stops on a count mismatch, since the loop indexes both lists.
        ASSERT_EQ(bars.size(), c.bars.size());
        for (size_t i = 0; i < bars.size(); ++i)
            EXPECT_TRUE(bars[i] == c.bars[i]) << "bar " << i;
    }
}

// A 64x36 picture shown full screen in 96x54: 16-pixel bars at the sides, 9 above and below.
TEST(LetterboxBars, DrawnOpaqueBlackAroundThePictureInFullScreenOnly) {
    TestSupport::HeadlessGraphics host(96, 54);
    ASSERT_TRUE(host.Ok());
    auto& context = host->GetContext();
    ASSERT_TRUE(context);
    AppState state;
    state.windowWidth = 64;
    state.windowHeight = 36;
    state.screenWidth = 96;
    state.screenHeight = 54;
    for (bool fullScreen : {false, true}) {
        SCOPED_TRACE(fullScreen ? "full screen" : "windowed");
        ASSERT_TRUE(context->BeginScene());
        context->Clear(0x80FFFFFF);
        // Adding black to white leaves white, so the bars show only if Draw sets its own blending.
        context->SetBlendMode(VL4::BlendMode_Add); // whatever the frame left behind
        LetterboxBars::Draw(*context, state, fullScreen);
        context->EndScene();
        auto px = host.ReadPixels();
        ASSERT_EQ(px.size(), 96u * 54u);
        // Rows are 96 pixels wide; the mask drops the top byte, leaving colour alone.
        auto at = [&](int x, int y) { return px[std::size_t(y) * 96 + std::size_t(x)] & 0xFFFFFF; };
        const std::uint32_t bar = fullScreen ? 0x000000 : 0xFFFFFF;
        // Pairs straddle each edge: x 15/16 and 79/80, y 8/9 and 44/45.
        struct Point {
            int x, y;
            bool inBar;
        } points[] = {{15, 27, true}, {16, 27, false}, {79, 27, false}, {80, 27, true},
                      {48, 8, true},  {48, 9, false},  {48, 44, false}, {48, 45, true},
                      {0, 0, true},   {95, 53, true},  {40, 20, false}};
        for (const Point& p : points)
            EXPECT_EQ(at(p.x, p.y), p.inBar ? bar : 0xFFFFFFu) << p.x << "," << p.y;
    }
}

} // namespace
