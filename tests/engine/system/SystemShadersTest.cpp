// The System's own programs and work targets, made by SetGraphics and drawn with on a headless
// device: masks pick the second or third picture, tinted; other texels pass through.
#include "engine/system/SystemShaders.h"
#include "engine/system/System.h"
#include "platform/gfx/GraphicsContext.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace port::d3d9;

// Drawing tests run the System's programs over a 16x16 target and compare sampled pixels with
// colours worked out by hand. The fixture gives a new System the graphics object; Draw then sets
// the vertex constants, textures and blending, draws one quad and returns the pixels. Pixel
// constants are not set by Draw, so a test calls SetColors first, and they hold for all its later
// draws.
constexpr int kSize = 16;

// Draw describes this layout to the device by hand: position at byte 0, texture coordinates at
// byte 16, stride 24. A changed field needs the same change there. Positions are in pixels; mW
// turns them into clip space.
struct Vertex {
    float x, y, z, w;
    float u, v;
};

// Makes a texture one row high and as wide as the number of texels. With a single row the copy can
// ignore lr.Pitch; a second row would have to honour it.
ComPtr<IDirect3DTexture9> Texture(IDirect3DDevice9* dev, std::vector<std::uint32_t> texels) {
    ComPtr<IDirect3DTexture9> t;
    EXPECT_EQ(D3D_OK, dev->CreateTexture(UINT(texels.size()), 1, 1, 0, D3DFMT_A8R8G8B8,
                                         D3DPOOL_MANAGED, t.Put()));
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, 0));
    std::memcpy(lr.pBits, texels.data(), texels.size() * 4);
    t->UnlockRect(0);
    return t;
}

// Red, green and blue within rounding.
bool SameColour(std::uint32_t a, std::uint32_t b) {
    // Shifts 0, 8 and 16 cover the three colour bytes. Alpha is not compared, so 0xFF804080
    // matches 0x804080. A channel may differ by 2; a difference of 3 fails.
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
        if (d < -2 || d > 2) return false;
    }
    return true;
}

class SystemShadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here returns before the System exists. GoogleTest then skips the test
        // body but still runs TearDown, hence the null check there.
        ASSERT_TRUE(gfx.Ok());
        system = Tarn::System::Create();
        system->SetGraphics(gfx.Graphics());
    }
    void TearDown() override {
        if (system) system->Shutdown();
    }

    // Draws the whole target with vertex shader vs and pixel shader ps; the pixels read back.
    std::vector<std::uint32_t> Draw(int vs, int ps, const std::vector<IDirect3DTexture9*>& textures,
                                    const std::vector<float>& texcoordOffset) {
        IDirect3DDevice9* dev = gfx.Device();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        // The back buffer keeps no alpha: blending over black shows it in the colour.
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // mW maps pixels to clip space; tex_size 16x16; texcoord0 and texcoord1 shift.
        const float s = float(kSize);
        // The offset sits in the fourth component of each row. For s = 16, x = 0 gives -1.0625 and
        // x = 16 gives 0.9375, which is -0.5 to 15.5 on the screen. Direct3D 9 puts pixel centres
        // on whole numbers, so the half pixel lets the quad cover columns 0 to 15 evenly.
        const float mW[16] = {2 / s, 0, 0, -1 - 1 / s, 0, -2 / s, 0, 1 + 1 / s,
                              0,     0, 0, 0.5f,       0, 0,      0, 1};
        dev->SetVertexShaderConstantF(8, mW, 4);
        const float texSize[4] = {s, s, 1, 1};
        dev->SetVertexShaderConstantF(12, texSize, 1);
        // Two registers of four floats are read, so the vector must hold at least eight.
        dev->SetVertexShaderConstantF(13, texcoordOffset.data(), 2);
        for (DWORD i = 0; i < textures.size(); ++i)
            dev->SetTexture(i, textures[i]);
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
            {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        ComPtr<IDirect3DVertexDeclaration9> decl;
        EXPECT_EQ(D3D_OK, dev->CreateVertexDeclaration(elements, decl.Put()));
        dev->SetVertexDeclaration(decl.Get());
        dev->SetVertexShader(system->GetVertexShader(vs)->shader.Get());
        dev->SetPixelShader(system->GetPixelShader(ps)->shader.Get());
        const Vertex quad[4] = {
            {0, 0, 0, 1, 0, 0}, {s, 0, 0, 1, 1, 0}, {0, s, 0, 1, 0, 1}, {s, s, 0, 1, 1, 1}};
        dev->BeginScene();
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        dev->EndScene();
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        return gfx.ReadPixels();
    }

    void SetColors(const float (&c)[3][4]) {
        gfx.Device()->SetPixelShaderConstantF(0, &c[0][0], 3);
    }

    // Declared before system, so it is destroyed after it and the device outlives the System's
    // shaders and targets.
    TestSupport::HeadlessGraphics gfx{kSize, kSize};
    std::shared_ptr<Tarn::System> system;
};

TEST_F(SystemShadersTest, SetGraphicsMakesAllProgramsAndBothWorkTargets) {
    for (int i = 0; i < Tarn::kSystemVertexShaderCount; ++i) {
        ASSERT_TRUE(system->GetVertexShader(i)) << i;
        EXPECT_TRUE(system->GetVertexShader(i)->shader) << i;
    }
    for (int i = 0; i < Tarn::kSystemPixelShaderCount; ++i) {
        ASSERT_TRUE(system->GetPixelShader(i)) << i;
        EXPECT_TRUE(system->GetPixelShader(i)->shader) << i;
    }
    const UINT sizes[2] = {256, 512};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(system->GetWorkRenderTarget(i));
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(D3D_OK, system->GetWorkRenderTarget(i)->surface->GetDesc(&desc));
        EXPECT_EQ(desc.Width, sizes[i]);
        EXPECT_EQ(desc.Height, sizes[i]);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    }
    EXPECT_EQ(system->GetGraphics(), gfx.Graphics().get());
    EXPECT_EQ(system->GetGraphicsContext(),
              static_cast<VL4::IGraphicsContext*>(gfx.Graphics()->GetContext().get()));
    // Shutdown lets go of the graphics object but keeps what it made.
    system->Shutdown();
    EXPECT_TRUE(system->GetPixelShader(0));
    EXPECT_EQ(system->GetGraphics(), gfx.Graphics().get());
}

TEST_F(SystemShadersTest, PixelProgramsMaskTintAndPassThrough) {
    IDirect3DDevice9* dev = gfx.Device();
    // The second picture: left half red, right half green; the third: all blue.
    auto second = Texture(dev, {0xFFFF0000, 0xFF00FF00});
    auto third = Texture(dev, {0xFF0000FF});
    // Row 1 tints the first two cases: white with alpha 0x80 over black gives 0x80, 0x40, 0x80.
    // Row 2 tints the second picture: its zero red turns the red half black and leaves the green
    // half at full strength.
    const float colors[3][4] = {{1, 1, 1, 1}, {1, 0.5f, 1, 1}, {0, 1, 1, 1}};
    SetColors(colors);
    const std::vector<float> none(8, 0.0f);

    struct Case {
        const char* what;
        int vs, ps;
        std::uint32_t mask;
        std::uint32_t left, right; // colour over black at x = 2 and x = 13
    };
    const Case cases[] = {
        {"modulated picture, half covered", 0, 0, 0x80FFFFFF, 0x804080, 0x804080},
        {"one colour, picture's coverage", 0, 1, 0x40123456, 0x402040, 0x402040},
        {"red mask shows the second picture, tinted", 0, 2, 0xFFFF0000, 0xFF000000, 0xFF00FF00},
        {"any green or blue keeps the texel", 0, 2, 0xFFFF8000, 0xFFFF8000, 0xFFFF8000},
        {"red mask, two masks", 1, 3, 0xFFFF0000, 0xFF000000, 0xFF00FF00},
        {"green mask shows the third picture, tinted", 1, 3, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF},
        {"blue keeps the texel", 1, 3, 0xFF8000FF, 0xFF8000FF, 0xFF8000FF},
    };
    for (const Case& c : cases) {
        auto mask = Texture(dev, {c.mask});
        auto px = Draw(c.vs, c.ps, {mask.Get(), second.Get(), third.Get()}, none);
        ASSERT_EQ(px.size(), std::size_t(kSize * kSize)) << c.what;
        // The second picture's two texels span 16 pixels and meet at x = 8; columns 2 and 13 lie
        // well clear of that seam.
        EXPECT_TRUE(SameColour(px[8 * kSize + 2], c.left))
            << c.what << std::hex << " left " << px[8 * kSize + 2];
        EXPECT_TRUE(SameColour(px[8 * kSize + 13], c.right))
            << c.what << std::hex << " right " << px[8 * kSize + 13];
    }
}

TEST_F(SystemShadersTest, SecondPictureIsAddressedByPixelPositionShifted) {
    IDirect3DDevice9* dev = gfx.Device();
    auto second = Texture(dev, {0xFFFF0000, 0xFF00FF00});
    auto mask = Texture(dev, {0xFFFF0000});
    const float colors[3][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    SetColors(colors);
    // texcoord0.x + texcoord1.x = 8 pixels: the left half now reads the right half's picture.
    auto px = Draw(0, 2, {mask.Get(), second.Get()}, {5, 0, 0, 0, 3, 0, 0, 0});
    ASSERT_EQ(px.size(), std::size_t(kSize * kSize));
    // Pixel 2 reads near (2 + 8) / 16 = 0.625, in the green half. With only one of the shifts it
    // would read near 7/16 or 5/16, both still red, so green shows that the two are added.
    EXPECT_TRUE(SameColour(px[8 * kSize + 2], 0x00FF00));
}

} // namespace
