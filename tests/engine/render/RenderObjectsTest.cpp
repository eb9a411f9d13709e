// Render targets, sprites and the bloom filter on the headless device, checked by reading the
// pixels back.
#include "engine/render/CommandSlot.h"
#include "engine/render/Filter.h"
#include "engine/render/RenderTarget.h"
#include "engine/render/RendererSprite.h"
#include "platform/gfx/D3D9Device.h"
#include "platform/gfx/GraphicsContext.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Tarn::Renderer;
using port::d3d9::D3DSURFACE_DESC;

constexpr int kObjectsScreen = 64;

class RenderObjects : public ::testing::Test {
protected:
    // Leaves a scene open with a black back buffer and a projection in back buffer pixels. A test
    // that ends the scene itself has to begin another before it returns, since TearDown ends one.
    void SetUp() override {
        ASSERT_TRUE(gfx.Ok());
        ctx = gfx->GetContext();
        ASSERT_TRUE(ctx);
        ASSERT_TRUE(ctx->BeginScene());
        ctx->Clear(0xFF000000);
        PixelProjection(kObjectsScreen, kObjectsScreen);
    }
    void TearDown() override {
        // The context is still null when SetUp stopped at its first assertion, and TearDown runs
        // even then.
        if (ctx) ctx->EndScene();
    }

    // Pixel coordinates (y down) of a w x h target to clip space, pixel edges on whole numbers
    // as the context's own screen projection has them; transposed for the shaders.
    void PixelProjection(float w, float h) {
        // Direct3D 9 puts pixel centres on whole window coordinates, so everything moves by half a
        // pixel, which is 1/w in clip space. For w = 64, x = 0 becomes -1 - 1/64, the outer left
        // edge of pixel 0, and x = 64 becomes 1 - 1/64, the right edge of pixel 63. The y row does
        // the same with its sign turned, because clip space points up.
        const float vp[16] = {2 / w, 0, 0, -1 - 1 / w, 0, -2 / h, 0, 1 + 1 / h,
                              0,     0, 1, 0,          0, 0,      0, 1};
        ctx->SetViewProjectionMatrix(vp);
    }
    // A solid quad in pixels [x0, x1) x [y0, y1) of the current target.
    void SolidQuad(float x0, float y0, float x1, float y1, const float rgba[4]) {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Five floats a vertex, position then texture coordinates, which gives the stride of 20
        // bytes in the draw call. The corners go top left, top right, bottom left, bottom right,
        // so that a strip of two triangles fills the quad.
        const float v[4][5] = {
            {x0, y0, 0, 0, 0}, {x1, y0, 0, 1, 0}, {x0, y1, 0, 0, 1}, {x1, y1, 0, 1, 1}};
        ctx->SetBlendMode(0);
        ctx->SetVertexShader(ctx->GetBuiltinVertexShader(0));
        ctx->SetPixelShader(ctx->GetBuiltinPixelShader(0));
        ctx->SetPixelColor0(rgba);
        ctx->SetWorldMatrix(identity);
        ctx->SetInputLayout(ctx->GetBuiltinInputLayout(0));
        ctx->DrawPrimitiveUP(VL4::PrimitiveType_TriangleStrip, 2, v, 20);
    }
    std::vector<std::uint32_t> BackBuffer() {
        return gfx.ReadPixels(ctx->GetBackBuffer()->surface.Get());
    }
    std::vector<std::uint32_t> Pixels(const std::shared_ptr<VL4::D3D9RenderTarget>& rt) {
        return gfx.ReadPixels(rt->surface.Get());
    }
    // Pixels are stored row by row, so w must be the width of the picture that was read back and
    // not of the screen.
    static std::uint32_t At(const std::vector<std::uint32_t>& px, int w, int x, int y) {
        return px[std::size_t(y * w + x)];
    }

    // Declared before ctx, so it is destroyed after it: the fixture's reference to the context
    // goes first.
    TestSupport::HeadlessGraphics gfx{kObjectsScreen, kObjectsScreen};
    std::shared_ptr<VL4::GraphicsContext> ctx;
};

TEST_F(RenderObjects, SlotRedirectedIntoATargetAndComposedBySprites) {
    RenderTarget target(gfx.Graphics().get());
    target.Create(32, 32);
    ASSERT_TRUE(target.GetTexture());
    auto scene = std::make_shared<CommandSlot>();
    auto compose = std::make_shared<CommandSlot>();
    std::string order;
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    // Connected out of order on purpose: groups decide, not connection order.
    scene->Connect(5, [&] {
        order += "quad;";
        SolidQuad(4, 4, 12, 12, red);
    });
    // False connects the side that ends the redirection and true the side that begins it. With the
    // groups used here the slot runs begin (0), clear (1), quad (5), end (10), after (20).
    target.ConnectRenderSlot(scene.get(), 10, false);
    target.ConnectRenderSlot(scene.get(), 0, true);
    scene->Connect(1, [&] {
        order += "clear;";
        // SolidQuad takes pixels of the current target, so the projection has to match its 32 x 32
        // size. Ending the redirection is not relied on to bring the old projection back; the
        // drawer in group 20 sets it again.
        PixelProjection(32, 32);
        ctx->Clear(0xFF0000FF);
    });
    scene->Connect(20, [&] {
        order += "after;";
        PixelProjection(kObjectsScreen, kObjectsScreen);
        SolidQuad(0, 60, 4, 64, green);
    });

    Sprite whole(gfx.Graphics().get());
    whole.Init(&target, 0, 0, 32, 32);
    // Moves the 32 x 32 picture to the top right quarter: target pixel (x, y) lands on screen
    // pixel (x + 32, y).
    whole.x = 32;
    whole.y = 0;
    whole.ConnectRenderSlot(compose.get(), 0);
    Sprite part(gfx.Graphics().get()); // the red square alone, doubled about its own corner
    part.Init(&target, 4, 4, 8, 8);
    part.x = 4;
    part.y = 36;
    // The 8 x 8 cut-out becomes 16 x 16 from (4, 36), so it covers x 4..19 and y 36..51.
    part.sx = part.sy = 2;
    part.ConnectRenderSlot(compose.get(), 1);

    scene->Execute();
    EXPECT_EQ("clear;quad;after;", order);
    // The end side must put the back buffer back, or the sprites composed next would draw into the
    // very target they read from.
    EXPECT_EQ(ctx->GetBackBuffer()->surface.Get(), ctx->GetRenderTarget(0)->surface.Get());
    compose->Execute();

    auto t = Pixels(target.GetTexture());
    // The quad covers the half-open range [4, 12) both ways, so 4 and 11 are red while 3 and 12
    // still show the blue clear colour.
    EXPECT_EQ(0xFFFF0000u, At(t, 32, 4, 4));
    EXPECT_EQ(0xFFFF0000u, At(t, 32, 11, 11));
    EXPECT_EQ(0xFF0000FFu, At(t, 32, 12, 12));
    EXPECT_EQ(0xFF0000FFu, At(t, 32, 3, 4));

    auto px = BackBuffer();
    struct Probe {
        int x, y;
        std::uint32_t argb;
        const char* what;
    };
    // The sprite probes are target pixels moved by 32 in x: red 4..11 appears at 36..43 and blue
    // starts again at 44. The neighbours just outside each sprite must still be black, which
    // catches a picture that is one pixel off or too large.
    const Probe probes[] = {
        {36, 4, 0xFFFF0000, "target red at its place"},
        {43, 11, 0xFFFF0000, "target red, last pixel"},
        {44, 12, 0xFF0000FF, "target blue"},
        {63, 31, 0xFF0000FF, "target's last pixel"},
        {31, 0, 0xFF000000, "left of the sprite"},
        {32, 32, 0xFF000000, "below the sprite"},
        {4, 36, 0xFFFF0000, "scaled part, first"},
        {19, 51, 0xFFFF0000, "scaled part, last"},
        {20, 36, 0xFF000000, "right of the scaled part"},
        {2, 62, 0xFF00FF00, "drawn after the target ended"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(p.argb, At(px, kObjectsScreen, p.x, p.y)) << p.what;
}

TEST_F(RenderObjects, SpriteColourWrapsTintsAndVanishesAtZeroAlpha) {
    // Each channel is multiplied by 255, cut to an integer and reduced to its low byte, with no
    // clamping. 0.5 gives 127.5, so 0x7F, and 0.25 gives 63.75, so 0x3F. The fields are in the
    // order of the word, alpha first.
    struct Case {
        float a, r, g, b;
        std::uint32_t word;
    } cases[] = {
        {1, 1, 1, 1, 0xFFFFFFFF},     {0.5f, 1, 0, 0.25f, 0x7FFF003F},
        {1.5f, 0, 0, 0, 0x7E000000},                                // 382 wraps to 126
        {1, 1.5f, 0, 0, 0xFF7E0000},  {1, -0.5f, 0, 0, 0xFF810000}, // -127 keeps its low byte
        {1, 1e20f, 0, 0, 0xFF000000}, // beyond any integer: the indefinite value, low byte 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.word, Sprite::ColorWord(c.a, c.r, c.g, c.b)) << c.a << " " << c.r;

    RenderTarget target(gfx.Graphics().get());
    target.Create(16, 16);
    // Fills the target with white by hand, so that whatever the sprite draws shows its own tint,
    // then puts the back buffer back for the draws below.
    ctx->SetRenderTarget(target.GetTexture(), 0);
    ctx->Clear(0xFFFFFFFF);
    ctx->SetRenderTarget(ctx->GetBackBuffer(), 0);

    Sprite s(gfx.Graphics().get());
    s.Init(&target, 0, 0, 16, 16);
    s.alpha = 0;
    s.Draw();
    EXPECT_EQ(0xFF000000u, At(BackBuffer(), kObjectsScreen, 8, 8));
    s.alpha = 1;
    // Green is left at its starting value of 1, so the white texel comes out as 7F, FF, 00: half
    // red, full green, no blue.
    s.red = 0.5f;
    s.blue = 0;
    // The edges move to 8 + (0 - 8) * 0.5 = 4 and 8 + (16 - 8) * 0.5 = 12, and the pixel at 12 is
    // already outside.
    s.ox = s.oy = 8; // halve about the centre: covers 4..11
    s.sx = s.sy = 0.5f;
    s.Draw();
    auto px = BackBuffer();
    EXPECT_EQ(0xFF7FFF00u, At(px, kObjectsScreen, 4, 4));
    EXPECT_EQ(0xFF7FFF00u, At(px, kObjectsScreen, 11, 11));
    EXPECT_EQ(0xFF000000u, At(px, kObjectsScreen, 3, 3));
    EXPECT_EQ(0xFF000000u, At(px, kObjectsScreen, 12, 12));
    // A sprite given something that is not a target stays as it was.
    s.Init(nullptr, 0, 0, 1, 1);
    s.red = 1;
    s.blue = 1;
    s.sx = s.sy = 1;
    s.ox = s.oy = 0;
    s.x = 32;
    s.Draw();
    // The sprite now covers x 32..47 and y 0..15, and this is its last pixel. Had the refused call
    // taken over its 1 x 1 rectangle, the pixel would still be black.
    EXPECT_EQ(0xFFFFFFFFu, At(BackBuffer(), kObjectsScreen, 47, 15));
}

// A device is reset only when nothing outside the resource manager still holds a texture of
// its default pool. Targets, sprites (also invisible ones) and filters live on between frames:
// a reset and a switch to full screen and back must still go through, presenting must work
// again, and the next frame draws the re-created target.
TEST_F(RenderObjects, LiveTargetsSpritesAndFiltersLetTheDeviceResetAndSwitchMode) {
    RenderTarget target(gfx.Graphics().get());
    target.Create(32, 32);
    auto scene = std::make_shared<CommandSlot>();
    auto post = std::make_shared<CommandSlot>();
    auto compose = std::make_shared<CommandSlot>();
    target.ConnectRenderSlot(scene.get(), 0, true);
    target.ConnectRenderSlot(scene.get(), 10, false);
    const float red[4] = {1, 0, 0, 1};
    // Runs between the target's begin and end sides, and sets the screen projection again before
    // it leaves, because the later drawers work on the back buffer.
    scene->Connect(5, [&] { // the target: red left half, blue right half
        PixelProjection(32, 32);
        ctx->Clear(0xFF0000FF);
        SolidQuad(0, 0, 16, 32, red);
        PixelProjection(kObjectsScreen, kObjectsScreen);
    });
    // Weight 0: the filter's composite is the target's picture over the whole screen.
    Filter filter(gfx.Graphics().get());
    filter.InitBloom(&target, 16, 2, 4, 0, 1, 0);
    ASSERT_TRUE(filter.IsPrepared());
    filter.ConnectRenderSlot(post.get(), 0);
    Sprite shown(gfx.Graphics().get());
    shown.Init(&target, 0, 0, 32, 32);
    shown.x = 32;
    shown.ConnectRenderSlot(compose.get(), 0);
    Sprite hidden(gfx.Graphics().get());
    hidden.Init(&target, 0, 0, 32, 32);
    // This sprite draws nothing but still refers to the target, so a reset must cope with it too.
    hidden.alpha = 0;
    hidden.ConnectRenderSlot(compose.get(), 1);

    // Draws one whole frame, checks it, ends the scene and presents. The caller must have begun a
    // scene beforehand: the first call uses the one from SetUp, and each later call has its own
    // BeginScene. The two filter probes are at y = 40, below the sprite, which covers only the top
    // right quarter.
    auto frameShowsTheTarget = [&](const char* when) {
        SCOPED_TRACE(when);
        ctx->Clear(0xFF000000);
        scene->Execute();
        // Set in every frame and not once at the start, so that the filter and sprite quads do not
        // depend on the depth state left by a reset or a mode switch.
        ctx->SetZEnable(false);
        post->Execute();
        compose->Execute();
        auto px = BackBuffer();
        EXPECT_EQ(0xFFFF0000u, At(px, kObjectsScreen, 4, 40)) << "filter, left half";
        EXPECT_EQ(0xFF0000FFu, At(px, kObjectsScreen, 60, 40)) << "filter, right half";
        EXPECT_EQ(0xFFFF0000u, At(px, kObjectsScreen, 36, 4)) << "sprite, left half";
        EXPECT_EQ(0xFF0000FFu, At(px, kObjectsScreen, 60, 28)) << "sprite, right half";
        ctx->EndScene();
        EXPECT_TRUE(ctx->Present(0));
    };
    frameShowsTheTarget("before");

    EXPECT_TRUE(gfx->Reset());
    ASSERT_TRUE(ctx->BeginScene());
    frameShowsTheTarget("after a reset");

    // Offers a full-screen mode of the test's own size, so the back buffer stays 64 x 64 and the
    // same probes hold in full screen.
    gfx->GetD3D9Device()->GetDirect3D()->OverrideAdapterModes(
        {{kObjectsScreen, kObjectsScreen, 60, port::d3d9::D3DFMT_X8R8G8B8}});
    EXPECT_TRUE(gfx->ToggleFullScreen());
    EXPECT_TRUE(gfx->IsFullScreen());
    ASSERT_TRUE(ctx->BeginScene());
    frameShowsTheTarget("full screen");
    EXPECT_TRUE(gfx->ToggleFullScreen());
    EXPECT_FALSE(gfx->IsFullScreen());
    ASSERT_TRUE(ctx->BeginScene());
    frameShowsTheTarget("window again");
    ASSERT_TRUE(ctx->BeginScene()); // for TearDown
}

TEST(BloomWeights, GaussianTapsForKnownDispersions) {
    auto w4 = Filter::GaussianWeights(4);
    // The values follow exp(-(2k + 1)^2 / (2 * dispersion)), scaled so that the eight of them sum
    // to one half; each weight serves one tap on either side. For dispersion 4 the neighbouring
    // ratios are e^-1, e^-2 and e^-3: 0.3521, 0.1295, 0.0175, 0.0009.
    const float expect4[] = {0.3521f, 0.1295f, 0.0175f, 0.0009f};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(expect4[k], w4[std::size_t(k)], 1e-4) << k;
    for (int k = 4; k < 8; ++k)
        EXPECT_LT(w4[std::size_t(k)], 1e-4f);
    // With dispersion 1 the second weight is only e^-4 of the first, so the first is about 0.5 /
    // 1.018 = 0.491.
    EXPECT_NEAR(0.491f, Filter::GaussianWeights(1)[0], 1e-3);
    // A huge dispersion makes the eight weights equal. Each counts for two taps, so 16 taps of
    // 1/16 add up to 1 and the blur keeps the brightness.
    float sum = 0;
    for (float v : Filter::GaussianWeights(1e9f)) {
        EXPECT_NEAR(1.0f / 16, v, 1e-6);
        sum += 2 * v;
    }
    EXPECT_NEAR(1.0f, sum, 1e-6);
}

TEST_F(RenderObjects, BloomLevelsFollowTheTargetsAspectAndStopAtThree) {
    RenderTarget target(gfx.Graphics().get());
    target.Create(1280, 720);
    Filter f(gfx.Graphics().get());
    // Five levels are asked for and three are made. The first height follows from the target: 640
    // * 720 / 1280 = 360. Each further level halves both sides.
    f.InitBloom(&target, 640, 5, 4, 1, 1, 0.5f);
    ASSERT_TRUE(f.IsPrepared());
    EXPECT_EQ(3, f.GetLevelCount());
    const int sizes[3][2] = {{640, 360}, {320, 180}, {160, 90}};
    for (int i = 0; i < 3; ++i) {
        // Every level has two surfaces of the same size, and the flag picks one of them.
        for (bool second : {false, true}) {
            ASSERT_TRUE(f.GetLevel(i, second));
            D3DSURFACE_DESC d{};
            ASSERT_EQ(port::d3d9::D3D_OK, f.GetLevel(i, second)->surface->GetDesc(&d));
            EXPECT_EQ(std::uint32_t(sizes[i][0]), d.Width) << i;
            EXPECT_EQ(std::uint32_t(sizes[i][1]), d.Height) << i;
        }
    }
    // A first level larger than the device's largest texture, across or down, is refused and
    // leaves the filter as it was.
    port::d3d9::D3DCAPS9 caps{};
    ASSERT_EQ(port::d3d9::D3D_OK, gfx->GetDevice()->GetDeviceCaps(&caps));
    const int largest = int(caps.MaxTextureHeight);
    RenderTarget tall(gfx.Graphics().get());
    // Narrow and tall, so that a modest width already gives a huge height: width 64 is four times
    // 16, which makes the height 4 * largest / 2, twice the limit.
    tall.Create(16, largest / 2);
    // Kept to compare pointers: a refused call must leave the same surface in place, not build an
    // equal one.
    const std::shared_ptr<VL4::D3D9RenderTarget> level0 = f.GetLevel(0, false);
    const struct {
        // The width 2147483647 is the largest int, so multiplying it by the target's height in 32
        // bits would overflow. The size check has to refuse it without being misled by a wrapped
        // result.
        RenderTarget* target;
        int width;
    } tooLarge[] = {
        {&target, int(caps.MaxTextureWidth) + 1},
        {&target, 2147483647},
        {&tall, 64}, // twice the largest height
    };
    for (const auto& c : tooLarge) {
        f.InitBloom(c.target, c.width, 1, 4, 1, 1, 0.5f);
        EXPECT_EQ(640, f.GetWidth()) << c.width;
        EXPECT_EQ(360, f.GetHeight()) << c.width;
        EXPECT_EQ(3, f.GetLevelCount()) << c.width;
        EXPECT_EQ(level0, f.GetLevel(0, false)) << c.width;
    }
    // Twice the target's width doubles its height to exactly the limit, so the bound is inclusive.
    f.InitBloom(&tall, 32, 1, 4, 1, 1, 0.5f);
    EXPECT_EQ(largest, f.GetHeight()) << "the largest texture itself is allowed";

    // Calls that would divide by zero or make no level are ignored.
    Filter g(gfx.Graphics().get());
    RenderTarget never(gfx.Graphics().get());
    // In turn: a target that was never created and so has no size, no levels, no width, and no
    // target at all. None of them may leave the filter prepared.
    g.InitBloom(&never, 64, 1, 1, 1, 1, 0);
    g.InitBloom(&target, 64, 0, 1, 1, 1, 0);
    g.InitBloom(&target, 0, 2, 1, 1, 1, 0);
    g.InitBloom(nullptr, 64, 2, 1, 1, 1, 0);
    EXPECT_FALSE(g.IsPrepared());
    g.Draw(); // draws nothing
}

// The chain recomputed on the CPU: every pass samples bilinearly where the device's pixel
// centres and the programs' quarter-texel shift put it, and stores 8 bits a channel.
struct Image {
    int w = 0, h = 0;
    std::vector<float> v; // one channel: the test's picture is grey
    float At(int x, int y) const { return v[std::size_t(y * w + x)]; }
};

// The copies between levels and the final composite clamp at the edges; the blur taps mirror.
enum class Address { Clamp, MirrorOnce };

// MirrorOnce reflects at the low edge only: -1 becomes 0 and -3 becomes 2. Past the high edge, or
// when the reflection itself goes too far, the index stays on the last texel.
int Wrap(int i, int n, Address a) {
    if (a == Address::MirrorOnce && i < 0) i = -i - 1;
    return std::clamp(i, 0, n - 1);
}

float Sample(const Image& img, float u, float v, Address a) {
    // Texel centres are at (i + 0.5) / size, so half a texel is taken off to count from centres.
    // With w = 64, u = 0.5 gives 31.5, an even mix of texels 31 and 32.
    const float tx = u * float(img.w) - 0.5f, ty = v * float(img.h) - 0.5f;
    // The floor is needed because taps near the edge give negative positions: a plain cast would
    // turn -0.25 into 0 where the left neighbour is -1.
    const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
    const float fx = tx - float(x0), fy = ty - float(y0);
    auto t = [&](int x, int y) { return img.At(Wrap(x, img.w, a), Wrap(y, img.h, a)); };
    return (t(x0, y0) * (1 - fx) + t(x0 + 1, y0) * fx) * (1 - fy) +
           (t(x0, y0 + 1) * (1 - fx) + t(x0 + 1, y0 + 1) * fx) * fy;
}

template <class F> Image Pass(int w, int h, F&& shade) {
    Image out{w, h, std::vector<float>(std::size_t(w * h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The quarter matters for the result. In a copy of equal size, pixel x samples at x +
            // 0.25 - 0.5 = x - 0.25, which takes a quarter of texel x - 1 and three quarters of
            // texel x.
            const float u = (float(x) + 0.25f) / float(w), v = (float(y) + 0.25f) / float(h);
            const float c = std::clamp(shade(u, v), 0.0f, 1.0f);
            // Rounding after every pass, and not once at the end, repeats the loss of the stored
            // 8-bit surfaces; the faint outer taps depend on it.
            out.v[std::size_t(y * w + x)] = std::round(c * 255) / 255;
        }
    return out;
}

TEST_F(RenderObjects, BloomOfOneBrightPixelSpreadsAsTheWeightsSay) {
    constexpr int kW = 64;
    RenderTarget target(gfx.Graphics().get());
    target.Create(kW, kW);
    ctx->SetRenderTarget(target.GetTexture(), 0);
    ctx->Clear(0xFF000000);
    PixelProjection(kW, kW);
    const float white[4] = {1, 1, 1, 1};
    // One white pixel at (30, 30), far enough from the edges for the glow to fade before the
    // corners.
    SolidQuad(30, 30, 31, 31, white);
    ctx->SetRenderTarget(ctx->GetBackBuffer(), 0);
    ctx->SetBlendMode(0);
    // As a render script would: the filter's quads must not be depth-tested against the spot.
    ctx->SetZEnable(false);

    const float dispersion = 4, weight = 2, luminance = 0;
    Filter f(gfx.Graphics().get());
    f.InitBloom(&target, kW, 2, dispersion, weight, 1, luminance);
    ASSERT_TRUE(f.IsPrepared());
    auto slot = std::make_shared<CommandSlot>();
    f.ConnectRenderSlot(slot.get(), 0);
    slot->Execute();
    auto px = BackBuffer();

    // The same picture as the target holds: black with a single 1 at (30, 30).
    Image src{kW, kW, std::vector<float>(std::size_t(kW * kW))};
    src.v[std::size_t(30 * kW + 30)] = 1;
    const auto w = Filter::GaussianWeights(dispersion);
    std::array<Image, 2> first;
    // Level 1 is made from level 0 before any blurring, which is why the copies have a loop of
    // their own. Blurring inside this loop would feed an already blurred level 0 into level 1.
    for (int i = 0; i < 2; ++i) {
        const Image& from = i == 0 ? src : first[0];
        first[std::size_t(i)] = Pass(kW >> i, kW >> i, [&](float u, float v) {
            return Sample(from, u, v, Address::Clamp); // luminance 0: scale 1
        });
    }
    // Blurs each level across and then down, with eight taps on either side at the odd distances
    // 1, 3, up to 15 texels. The distances are in the level's own texels, so one step at level 1
    // (32 wide) spans two screen pixels.
    for (int i = 0; i < 2; ++i) {
        Image& lv = first[std::size_t(i)];
        const float n = float(kW >> i);
        Image across = Pass(lv.w, lv.h, [&](float u, float v) {
            float s = 0;
            for (int k = 0; k < 8; ++k)
                s += w[std::size_t(k)] *
                     (Sample(lv, u - float(2 * k + 1) / n, v, Address::MirrorOnce) +
                      Sample(lv, u + float(2 * k + 1) / n, v, Address::MirrorOnce));
            return s;
        });
        // Reads only the finished horizontal result, so replacing the level here does not disturb
        // its own input.
        lv = Pass(lv.w, lv.h, [&](float u, float v) {
            float s = 0;
            for (int k = 0; k < 8; ++k)
                s += w[std::size_t(k)] *
                     (Sample(across, u, v - float(2 * k + 1) / n, Address::MirrorOnce) +
                      Sample(across, u, v + float(2 * k + 1) / n, Address::MirrorOnce));
            return s;
        });
    }
    // The composite adds the weighted sum of both levels to the untouched source. Sampling by u
    // and v enlarges the 32-wide level 1 to the screen as it goes.
    Image expect = Pass(kW, kW, [&](float u, float v) {
        return Sample(src, u, v, Address::Clamp) +
               weight * (Sample(first[0], u, v, Address::Clamp) +
                         Sample(first[1], u, v, Address::Clamp));
    });

    int lit = 0, worst = 0;
    for (int y = 0; y < kW; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::uint32_t p = At(px, kW, x, y);
            const int got = int((p >> 16) & 0xFF);
            const int want = int(std::lround(expect.At(x, y) * 255));
            // Three steps of 255 are allowed for differences in filtering and rounding that build
            // up over the passes.
            EXPECT_NEAR(want, got, 3) << x << "," << y;
            EXPECT_EQ(got, int(p & 0xFF)) << "grey in, grey out at " << x << "," << y;
            worst = std::max(worst, std::abs(want - got));
            if (got > 0) ++lit;
        }
    // The glow reaches well past the pixel itself, and stays within the taps' reach.
    EXPECT_GT(lit, 40);
    // The weights beyond the fourth are below 0.0001, so even level 1 glows only about 7 texels,
    // or 14 pixels, far short of a corner some 30 pixels away.
    EXPECT_EQ(0u, At(px, kW, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(0u, At(px, kW, 63, 63) & 0xFFFFFF);
    RecordProperty("worst", worst);
}

} // namespace
