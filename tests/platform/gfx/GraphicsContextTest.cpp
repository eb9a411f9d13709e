// The context's render states, cache and constant registers, as pixels read back.
#include "tests/platform/gfx/GfxFixture.h"

namespace gfxtest {
namespace {

using Ctx = GfxFixture;

// Pulls one 8-bit channel out by its shift and scales it to 0..1. Dividing by 255 rather than 256
// makes 0xFF exactly 1.0 and lets a byte survive the trip through an 8-bit target: 0x80 becomes
// 128/255, about 0.502, which rounds back to 0x80.
float Unit(std::uint32_t argb, int shift) {
    return float((argb >> shift) & 0xFF) / 255.0f;
}

// Reorders ARGB into red, green, blue, alpha, the order a shader constant takes, so 0xFF8040C0
// gives {128/255, 64/255, 192/255, 1}. The caller must supply room for four floats.
void ToFloats(std::uint32_t argb, float out[4]) {
    out[0] = Unit(argb, 16);
    out[1] = Unit(argb, 8);
    out[2] = Unit(argb, 0);
    out[3] = Unit(argb, 24);
}

// Each case paints the whole target with dst, blends a smaller square over it and compares pixels
// exactly. Worked for mode 2 with 0xFF402040: red 40+80=C0, green 20+40=60, blue 40+C0=100, which
// saturates to FF. For mode 3 with 0xFF402080 the source is taken from dst: 80-40=40, 40-20=20,
// C0-80=40.
TEST_F(Ctx, BlendModesCombineSourceAndDestinationAsTheirTableSays) {
    const std::uint32_t dst = 0xFF8040C0;
    struct Case {
        int mode;
        std::uint32_t src; // ARGB of colorDiffuse0
        std::uint32_t expected;
    } cases[] = {
        {0, 0x00402010, 0xFF402010}, // opaque copy ignores alpha
        {1, 0xFF402010, 0xFF402010}, // alpha 1: source
        {1, 0x00402010, 0xFF8040C0}, // alpha 0: destination
        {2, 0xFF402040, 0xFFC060FF}, // additive, blue saturates
        {2, 0x00402040, 0xFF8040C0}, // additive scaled by alpha 0
        {3, 0xFF402080, 0xFF402040}, // destination minus source
        {3, 0xFFFF80FF, 0xFF000000}, // clamps at zero
        {4, 0x00FF00FF, 0xFF8000C0}, // multiply by (1, 0, 1)
        {5, 0xFF123456, 0xFF8040C0}, // source discarded
    };
    ctx->SetAlphaBlend(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " src " << std::hex << c.src);
        // The background goes down with the opaque mode, so what the previous case left on the
        // target cannot leak into this one.
        ctx->SetBlendMode(0);
        float d[4];
        ToFloats(dst, d);
        SolidColour(d);
        DrawQuad(0, 0, kSize, kSize);
        ctx->SetBlendMode(c.mode);
        float s[4];
        ToFloats(c.src, s);
        SolidColour(s);
        DrawQuad(8, 8, 24, 24);
        auto px = Read();
        // The quad covers 8 up to but not including 24, so (8, 8) and (23, 23) are its opposite
        // inner corners, and (24, 24) must still show the background.
        EXPECT_EQ(c.expected, At(px, kSize, 8, 8));
        EXPECT_EQ(c.expected, At(px, kSize, 23, 23));
        EXPECT_EQ(dst, At(px, kSize, 24, 24));
    }
}

TEST_F(Ctx, BlendModeCacheSkipsRepeatsAndIgnoresModesOutsideTheTable) {
    // Asks the device itself, not the context, so the checks can tell a remembered mode from one
    // that was really sent.
    auto state = [&](D3DRENDERSTATETYPE s) {
        DWORD v = 0;
        dev->GetRenderState(s, &v);
        return v;
    };
    ctx->SetBlendMode(1);
    EXPECT_EQ(DWORD(D3DBLEND_SRCALPHA), state(D3DRS_SRCBLEND));
    EXPECT_EQ(DWORD(D3DBLEND_INVSRCALPHA), state(D3DRS_DESTBLEND));
    // Changes the factor without the context knowing. If ONE is still there after the next call,
    // that call was skipped.
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    ctx->SetBlendMode(1); // cached: the device is not told again
    EXPECT_EQ(DWORD(D3DBLEND_ONE), state(D3DRS_SRCBLEND));
    ctx->SetBlendMode(7); // outside the table: remembered, sets nothing
    EXPECT_EQ(7, ctx->GetBlendMode());
    EXPECT_EQ(DWORD(D3DBLEND_ONE), state(D3DRS_SRCBLEND));
    // Mode 7 replaced 1 as the remembered mode, so this is no longer a repeat and the source
    // factor is written again.
    ctx->SetBlendMode(1);
    EXPECT_EQ(DWORD(D3DBLEND_SRCALPHA), state(D3DRS_SRCBLEND));
    ctx->SetBlendMode(3);
    EXPECT_EQ(DWORD(D3DBLENDOP_REVSUBTRACT), state(D3DRS_BLENDOP));
    // A new scene starts with no remembered mode, reported as -1, so the first mode set in it
    // counts as a change and not as a repeat.
    ctx->EndScene();
    ASSERT_TRUE(ctx->BeginScene());
    EXPECT_EQ(-1, ctx->GetBlendMode());
}

// The first argument of SetStencil picks the operation: 0 switches the test on or off, 1 clears
// the buffer to the value, 2 writes the value where later draws land, 3 sets the reference and 4
// picks the comparison. The order matters, because each draw uses whatever the earlier calls left.
TEST_F(Ctx, StencilOperationsMaskLaterDraws) {
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    ctx->SetBlendMode(0);
    // Write 5 where the left half is drawn (colour kept by blend mode 5).
    ctx->SetStencil(1, 0);
    ctx->SetStencil(0, 1);
    ctx->SetStencil(2, 5);
    ctx->SetAlphaBlend(true);
    // Mode 5 throws the source colour away, so the red quad marks the stencil and leaves the
    // picture black. It needs alpha blending to be on.
    ctx->SetBlendMode(5);
    SolidColour(red);
    DrawQuad(0, 0, 32, kSize);
    ctx->SetBlendMode(0);
    struct Step {
        const char* what;
        int op;
        int value;
        const float* colour;
        std::uint32_t left, right; // expected after drawing the whole screen
    } steps[] = {
        {"equal 5", 4, 0, red, 0xFFFF0000, 0xFF000000},
        {"not equal 5", 4, 1, green, 0xFFFF0000, 0xFF00FF00},
        {"4 with 2 keeps not-equal", 4, 2, blue, 0xFFFF0000, 0xFF0000FF},
    };
    ctx->SetStencil(3, 5);
    // The target is not cleared between steps. Left stays red from the first step because the next
    // two only pass where the stencil is not 5; right goes from black to green to blue.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ctx->SetStencil(s.op, std::uint8_t(s.value));
        SolidColour(s.colour);
        DrawQuad(0, 0, kSize, kSize);
        auto px = Read();
        EXPECT_EQ(s.left, At(px, kSize, 0, 10));
        EXPECT_EQ(s.left, At(px, kSize, 31, 63));
        EXPECT_EQ(s.right, At(px, kSize, 32, 10));
        EXPECT_EQ(s.right, At(px, kSize, 63, 0));
    }
    // Clearing to 5 makes "not equal" fail everywhere; test against 0 makes it pass again.
    ctx->SetStencil(1, 5);
    // The comparison is still "not equal" and the reference still 5, so this red quad is rejected
    // and (40, 40) keeps the blue of the last step.
    SolidColour(red);
    DrawQuad(0, 0, kSize, kSize);
    EXPECT_EQ(0xFF0000FFu, At(Read(), kSize, 40, 40));
    ctx->SetStencil(3, 0);
    DrawQuad(0, 0, kSize, kSize);
    EXPECT_EQ(0xFFFF0000u, At(Read(), kSize, 40, 40));
    // Disabled: every pixel is drawn.
    ctx->SetStencil(0, 0);
    SolidColour(green);
    // With the stencil full of 5, a test still running would reject everything against this
    // reference. Green on the screen therefore shows that the test is off.
    ctx->SetStencil(3, 5);
    DrawQuad(0, 0, kSize, kSize);
    EXPECT_EQ(0xFF00FF00u, At(Read(), kSize, 1, 1));
}

// The comparison is strictly greater, so alpha equal to the reference is dropped: 128 against 128
// fails and 129 passes, and with a reference of 255 even full alpha is rejected.
TEST_F(Ctx, AlphaTestPassesOnlyAlphaAboveTheReference) {
    struct Case {
        DWORD ref;
        int alpha; // 0..255
        bool drawn;
    } cases[] = {
        {0, 0, false},     {0, 1, true},     {0, 255, true},
        {128, 128, false}, {128, 129, true}, {255, 255, false},
    };
    ctx->SetBlendMode(0);
    ctx->SetAlphaTest(true);
    DWORD func = 0;
    dev->GetRenderState(D3DRS_ALPHAFUNC, &func);
    EXPECT_EQ(DWORD(D3DCMP_GREATER), func);
    EXPECT_TRUE(ctx->GetAlphaTest());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ref " << c.ref << " alpha " << c.alpha);
        // The reference goes straight to the device, as the context only switches the test on and
        // off.
        dev->SetRenderState(D3DRS_ALPHAREF, c.ref);
        ctx->Clear(0xFF000000);
        const float white[4] = {1, 1, 1, float(c.alpha) / 255.0f};
        SolidColour(white);
        DrawQuad(0, 0, 8, 8);
        EXPECT_EQ(c.drawn ? 0xFFFFFFFFu : 0xFF000000u, At(Read(), kSize, 4, 4));
    }
    // The reference is left alone by the context.
    dev->SetRenderState(D3DRS_ALPHAREF, 77);
    ctx->SetAlphaTest(false);
    ctx->SetAlphaTest(true);
    DWORD ref = 0;
    dev->GetRenderState(D3DRS_ALPHAREF, &ref);
    EXPECT_EQ(77u, ref);
}

TEST_F(Ctx, SamplerZeroFilterIsCachedOtherSamplersAreNot) {
    auto mag = [&](DWORD sampler) {
        DWORD v = 0;
        dev->GetSamplerState(sampler, D3DSAMP_MAGFILTER, &v);
        return v;
    };
    ctx->SetTextureFilter(1, 1);
    // Changes the device behind the context's back. The same request for sampler 1 must then
    // restore point filtering, which a cached setter would not do.
    dev->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    ctx->SetTextureFilter(1, 1);
    EXPECT_EQ(DWORD(D3DTEXF_POINT), mag(1));
    ctx->SetTextureFilter(1, 0); // already point from SetUp
    // The same trick on sampler 0 has the opposite outcome: the repeated request is skipped and
    // linear stays on the device.
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    ctx->SetTextureFilter(1, 0);
    EXPECT_EQ(DWORD(D3DTEXF_LINEAR), mag(0));
    EXPECT_EQ(1, ctx->GetTextureFilter());
    ctx->ResetStateCache();
    EXPECT_EQ(2, ctx->GetTextureFilter()); // read back from the device
    ctx->SetTextureFilter(9, 0);           // outside the table: nothing
    EXPECT_EQ(DWORD(D3DTEXF_LINEAR), mag(0));
    ctx->SetTextureAddress(1, 3);
    EXPECT_EQ(1, ctx->GetTextureAddress(3));
    EXPECT_EQ(0, ctx->GetTextureAddress(0)); // ResetStateCache put wrap back
}

TEST_F(Ctx, CullModeIsReadBackWhenUnknown) {
    // With the cache forgotten, the getter has to ask the device and translate the answer into the
    // context's own numbering. The 2 expected next is therefore not the value of D3DCULL_CW.
    ctx->ResetStateCache();
    EXPECT_EQ(2, ctx->GetCullMode()); // the device's default, counter-clockwise
    ctx->SetCullMode(0);
    DWORD v = 0;
    dev->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(DWORD(D3DCULL_NONE), v);
    EXPECT_EQ(0, ctx->GetCullMode());
}

TEST_F(Ctx, EmptyShaderUnbindsEveryTimeAndBuiltinGettersCheckTheirIndex) {
    ctx->SetVertexShader(nullptr);
    // Binds a shader directly on the device, so the second null call only unbinds it if null is
    // passed on even when it repeats the last request.
    dev->SetVertexShader(ctx->GetBuiltinVertexShader(1)->shader.Get());
    ctx->SetVertexShader(nullptr);
    ComPtr<IDirect3DVertexShader9> bound;
    dev->GetVertexShader(bound.Put());
    EXPECT_FALSE(bound);

    for (int i = 0; i < VL4::kBuiltinVertexShaderCount; ++i)
        EXPECT_TRUE(ctx->GetBuiltinVertexShader(i)) << i;
    for (int i = 0; i < VL4::kBuiltinPixelShaderCount; ++i)
        EXPECT_TRUE(ctx->GetBuiltinPixelShader(i)) << i;
    for (int i = 0; i < VL4::kBuiltinInputLayoutCount; ++i)
        EXPECT_TRUE(ctx->GetBuiltinInputLayout(i)) << i;
    // These literal indices must stay at or past the table sizes. If the vertex shader count grew
    // above 9, this loop would contradict the first one.
    for (int i : {-1, 9, 1000})
        EXPECT_FALSE(ctx->GetBuiltinVertexShader(i)) << i;
    for (int i : {-1, 10})
        EXPECT_FALSE(ctx->GetBuiltinPixelShader(i)) << i;
    for (int i : {-1, 5})
        EXPECT_FALSE(ctx->GetBuiltinInputLayout(i)) << i;
}

TEST_F(Ctx, DrawingWithAnEmptyLayoutDrawsNothing) {
    const float white[4] = {1, 1, 1, 1};
    SolidColour(white);
    ctx->SetInputLayout(nullptr);
    // Each vertex is x, y, z, u, v: five floats, hence the stride of 20 bytes. Four vertices in a
    // strip make the two triangles of an 8 by 8 square, which would cover pixel (2, 2).
    const float v[4][5] = {{0, 0, 0, 0, 0}, {8, 0, 0, 1, 0}, {0, 8, 0, 0, 1}, {8, 8, 0, 1, 1}};
    ctx->DrawPrimitiveUP(VL4::PrimitiveType_TriangleStrip, 2, v, 20);
    EXPECT_EQ(0xFF000000u, At(Read(), kSize, 2, 2));
    // A context whose device never came up hands out empty built-ins and draws nothing.
    VL4::GraphicsContext none;
    none.Init(nullptr, 64, 64);
    EXPECT_FALSE(none.GetBuiltinInputLayout(0));
    none.SetInputLayout(none.GetBuiltinInputLayout(0));
    none.DrawPrimitiveUP(0, 2, v, 20);
    EXPECT_FALSE(none.BeginScene());
}

TEST_F(Ctx, ConstantWritesEndAtTheRegisterFile) {
    // 20 bytes is two registers: the second is padded with zeros, not read past the data.
    const float five[5] = {1, 2, 3, 4, 5};
    ctx->SetPixelConstants(0, five, 20);
    float got[8] = {};
    // Pixel constant 0 of the context lands in device register 8, so the readback starts there.
    dev->GetPixelShaderConstantF(8, got, 2);
    const float expected[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], got[i]) << i;
    // A matrix count past the file writes what fits.
    std::vector<float> many(16 * 100, 7.0f);
    // One hundred matrices of four registers need 400, but the vertex file ends at register 255.
    // The write has to be cut short and still fill the last register.
    ctx->SetTransformMatrices(many.data(), 100);
    float last[4] = {};
    dev->GetVertexShaderConstantF(255, last, 1);
    EXPECT_EQ(7.0f, last[0]);
    ctx->SetPixelConstants(40, five, 16); // past the pixel registers: ignored
}

TEST_F(Ctx, LinesAndRectanglesDrawInScreenPixels) {
    // Right and bottom are exclusive: the filled rectangle ends at pixel (11, 7), and (12, 8)
    // stays black.
    ctx->DrawRect(4, 4, 12, 8, 0xFF00FF00, true);
    // Pre-transformed vertices sit on pixel centres at whole coordinates.
    ctx->DrawRect(20, 20, 30, 30, 0xFFFF0000, false);
    ctx->DrawLine(40, 2, 50, 2, 0xFF0000FF);
    auto px = Read();
    EXPECT_EQ(0xFF00FF00u, At(px, kSize, 4, 4));
    EXPECT_EQ(0xFF00FF00u, At(px, kSize, 11, 7));
    EXPECT_EQ(0xFF000000u, At(px, kSize, 12, 8));
    EXPECT_EQ(0xFFFF0000u, At(px, kSize, 25, 20));
    EXPECT_EQ(0xFF000000u, At(px, kSize, 25, 25));
    EXPECT_EQ(0xFF0000FFu, At(px, kSize, 45, 2));
}

} // namespace
} // namespace gfxtest
