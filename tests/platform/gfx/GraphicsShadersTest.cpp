// The graphics object makes its context and reads shader programs through the assembler.
#include "platform/gfx/GraphicsContext.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GraphicsShaders, CreateMakesTheContextWithItsBuiltins) {
    TestSupport::HeadlessGraphics gfx{64, 32};
    ASSERT_TRUE(gfx.Ok());
    auto& ctx = gfx->GetContext();
    ASSERT_TRUE(ctx);
    for (int i = 0; i < VL4::kBuiltinPixelShaderCount; ++i)
        EXPECT_TRUE(ctx->GetBuiltinPixelShader(i)) << i;
    // The screen projection follows the screen size: pixel (0.5, 0.5) is the clip corner.
    float vp[16];
    gfx.Device()->GetVertexShaderConstantF(0, vp, 4);
    EXPECT_FLOAT_EQ(-1.0f, 0.5f * vp[0] + 0.5f * vp[1] + vp[3]);
    EXPECT_FLOAT_EQ(1.0f, 0.5f * vp[4] + 0.5f * vp[5] + vp[7]);
    // The back buffer wrapper holds the device's target 0, and a reset keeps it current.
    ASSERT_TRUE(ctx->GetBackBuffer()->surface);
    EXPECT_TRUE(gfx->Reset());
    port::d3d9::ComPtr<port::d3d9::IDirect3DSurface9> rt;
    gfx.Device()->GetRenderTarget(0, rt.Put());
    EXPECT_EQ(rt.Get(), ctx->GetBackBuffer()->surface.Get());
}

TEST(GraphicsShaders, LoadAndCreateGoThroughTheAssembler) {
    TestSupport::HeadlessGraphics gfx{16, 16};
    ASSERT_TRUE(gfx.Ok());
    TestSupport::TempDir dir;
    const std::string ps = "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n";
    const std::string vs = "vs_2_0\ndcl_position v0\nm4x4 oPos, v0, c0\n";
    ASSERT_TRUE(TestSupport::WriteText(dir.File("good.psh"), ps));
    ASSERT_TRUE(TestSupport::WriteText(dir.File("good.vsh"), vs));
    ASSERT_TRUE(TestSupport::WriteText(dir.File("bad.psh"), "ps_2_0\nmov oC0, r99\n"));
    auto p = gfx->LoadPixelShader(dir.File("good.psh").c_str());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->shader);
    EXPECT_TRUE(gfx->LoadVertexShader(dir.File("good.vsh").c_str()));
    EXPECT_FALSE(gfx->LoadPixelShader(dir.File("bad.psh").c_str()));
    EXPECT_FALSE(gfx->LoadPixelShader(dir.File("good.vsh").c_str())); // wrong kind
    EXPECT_FALSE(gfx->LoadPixelShader(dir.File("missing.psh").c_str()));
    EXPECT_FALSE(gfx->LoadPixelShader(nullptr));
    // In memory the size bounds the text; a zero ends it early.
    EXPECT_TRUE(gfx->CreatePixelShader(ps.data(), std::uint32_t(ps.size())));
    EXPECT_FALSE(gfx->CreatePixelShader(ps.data(), 20)); // cut inside an instruction
    const std::string zeroEnded = ps + std::string(1, '\0') + "garbage";
    EXPECT_TRUE(gfx->CreatePixelShader(zeroEnded.data(), std::uint32_t(zeroEnded.size())));
    EXPECT_FALSE(gfx->CreateVertexShader(nullptr, 100));
}

} // namespace
