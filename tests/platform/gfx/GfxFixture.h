#pragma once
// A headless device with a graphics context over it, and the small helpers the pixel tests of
// the context, the built-in programs and the drawables share.
#include "platform/gfx/GraphicsContext.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace gfxtest {

using namespace port::d3d9;

class GfxFixture : public ::testing::Test {
protected:
    static constexpr int kSize = 64;

    void SetUp() override {
        ASSERT_TRUE(dev.Ok());
        ctx = std::make_shared<VL4::GraphicsContext>();
        ctx->Init(dev.Device(), kSize, kSize);
        ASSERT_TRUE(ctx->BeginScene());
        ctx->Clear(0xFF000000);
        ctx->SetTextureFilter(1, 0);
        ctx->SetTextureAddress(2, 0);
    }
    void TearDown() override {
        if (ctx) ctx->EndScene();
    }

    // A managed A8R8G8B8 texture from ARGB texels, top row first.
    std::shared_ptr<VL4::D3D9Texture> MakeTexture(UINT w, UINT h,
                                                  const std::vector<std::uint32_t>& texels) {
        auto t = std::make_shared<VL4::D3D9Texture>();
        EXPECT_EQ(D3D_OK, dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                             t->texture.Put()));
        D3DLOCKED_RECT lr;
        EXPECT_EQ(D3D_OK, t->texture->LockRect(0, &lr, nullptr, 0));
        for (UINT y = 0; y < h; ++y)
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, texels.data() + y * w, w * 4);
        t->texture->UnlockRect(0);
        return t;
    }
    // An A8R8G8B8 render target bound as target 0 (and the viewport follows it).
    std::shared_ptr<VL4::D3D9RenderTarget> BindTarget(UINT w, UINT h) {
        auto rt = std::make_shared<VL4::D3D9RenderTarget>();
        EXPECT_EQ(D3D_OK, dev->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                             D3DPOOL_DEFAULT, rt->texture.Put()));
        rt->texture->GetSurfaceLevel(0, rt->surface.Put());
        ctx->SetRenderTarget(rt, 0);
        ctx->Clear(0x00000000);
        return rt;
    }
    std::vector<std::uint32_t> Read(const std::shared_ptr<VL4::D3D9RenderTarget>& rt = nullptr) {
        return rt ? dev.ReadPixels(rt->surface.Get()) : dev.ReadPixels();
    }
    // A quad in screen pixels [x0, x1) x [y0, y1) for input layout 0, texture 0..1.
    void DrawQuad(float x0, float y0, float x1, float y1) {
        const float v[4][5] = {
            {x0, y0, 0, 0, 0}, {x1, y0, 0, 1, 0}, {x0, y1, 0, 0, 1}, {x1, y1, 0, 1, 1}};
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        ctx->SetWorldMatrix(identity);
        ctx->SetInputLayout(ctx->GetBuiltinInputLayout(0));
        ctx->DrawPrimitiveUP(VL4::PrimitiveType_TriangleStrip, 2, v, 20);
    }
    // A quad in clip space covering the whole target, texture 0..1, for the filter programs.
    void DrawClipQuad() {
        const float v[4][5] = {
            {-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
        ctx->SetInputLayout(ctx->GetBuiltinInputLayout(0));
        ctx->DrawPrimitiveUP(VL4::PrimitiveType_TriangleStrip, 2, v, 20);
    }
    void SolidColour(const float rgba[4]) {
        ctx->SetVertexShader(ctx->GetBuiltinVertexShader(0));
        ctx->SetPixelShader(ctx->GetBuiltinPixelShader(0));
        ctx->SetPixelColor0(rgba);
    }

    TestSupport::HeadlessDevice dev{kSize, kSize};
    std::shared_ptr<VL4::GraphicsContext> ctx;
};

inline std::uint32_t At(const std::vector<std::uint32_t>& px, int w, int x, int y) {
    return px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
}

} // namespace gfxtest
