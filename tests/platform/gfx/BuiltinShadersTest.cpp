// What each built-in program computes, drawn and read back.
#include "platform/gfx/Matrix4.h"
#include "platform/gfx/Sprite.h"
#include "port/shader/ShaderAssembler.h"
#include "tests/platform/gfx/GfxFixture.h"

namespace gfxtest {
namespace {

using Builtins = GfxFixture;

// Each byte of a texel depends on its position, so a shifted or mirrored picture does not match.
// Texel (3, 1) is 0xB0602020. Width and height must stay at 8 or less: at x = 8 the alpha and red
// terms no longer fit a byte.
std::vector<std::uint32_t> Pattern(UINT w, UINT h) {
    std::vector<std::uint32_t> t(std::size_t(w) * h);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            t[y * w + x] =
                (0x80u + x * 16u) << 24 | (x * 32u) << 16 | (y * 32u) << 8 | ((x ^ y) * 16u);
    return t;
}

TEST_F(Builtins, TexturedQuadReproducesTheTextureUnderTheScreenProjection) {
    auto tex = MakeTexture(8, 8, Pattern(8, 8));
    VL4::Sprite sprite;
    sprite.SetTexture(tex, 0, 0, 8, 8, 0, 0);
    sprite.SetVertexShader(ctx->GetBuiltinVertexShader(1));
    sprite.SetPixelShader(ctx->GetBuiltinPixelShader(1));
    auto rt = BindTarget(kSize, kSize);
    ctx->SetBlendMode(0);
    sprite.RenderAt(*ctx, 5, 9, 0);
    auto px = Read(rt);
    auto texels = Pattern(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(texels[std::size_t(y * 8 + x)], At(px, kSize, 5 + x, 9 + y)) << x << "," << y;
    // The target was cleared to 0 and the pattern's alpha is at least 0x80, so zeros just left,
    // right and below show that the quad ends there.
    EXPECT_EQ(0u, At(px, kSize, 4, 9));
    EXPECT_EQ(0u, At(px, kSize, 13, 9));
    EXPECT_EQ(0u, At(px, kSize, 5, 17));
}

TEST_F(Builtins, SkinningWithOneFullWeightUsesThatBoneAlone) {
    // Bones 0, 1 and 3 throw the quad off screen; bone 2 moves it by (16, 8).
    std::vector<float> bones(16 * 4);
    for (int b = 0; b < 4; ++b) {
        float m[16], t[16];
        if (b == 2)
            VL4::Matrix4::Translation(16, 8, 0, m);
        else
            VL4::Matrix4::Translation(1000, 1000, 0, m);
        // The translation sits in elements 12 to 14 of m. Transposing moves it to the fourth
        // element of the first three rows, where a dot product with (x, y, z, 1) adds it.
        VL4::Matrix4::Transpose(m, t);
        std::memcpy(bones.data() + b * 16, t, sizeof t);
    }
    ctx->SetTransformMatrices(bones.data(), 4);
    const float pos[4][3] = {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {8, 8, 0}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    struct Skin {
        float w[3];
        std::uint8_t idx[4];
    } skin[4];
    // The full weight pairs with the first index, bone 2. The other bones lie 984 pixels further
    // right, so even 1/255 of weight leaking to one of them would move the quad by almost four
    // pixels.
    for (auto& s : skin)
        s = {{1, 0, 0}, {2, 0, 1, 3}};
    auto vb = [&](const void* data, UINT bytes, UINT stride) {
        auto b = std::make_shared<VL4::D3D9VertexBuffer>();
        EXPECT_EQ(D3D_OK, dev->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, b->buffer.Put()));
        void* p = nullptr;
        b->buffer->Lock(0, bytes, &p, 0);
        std::memcpy(p, data, bytes);
        b->buffer->Unlock();
        b->stride = stride;
        return b;
    };
    auto b0 = vb(pos, sizeof pos, 12), b1 = vb(uv, sizeof uv, 8), b2 = vb(skin, sizeof skin, 16);
    ctx->SetVertexBuffer(b0, 0);
    ctx->SetVertexBuffer(b1, 1);
    ctx->SetVertexBuffer(b2, 2);
    ctx->SetInputLayout(ctx->GetBuiltinInputLayout(4));
    ctx->SetBlendMode(0);
    const float white[4] = {1, 1, 1, 1};
    ctx->SetPixelColor0(white);
    // Program 0 writes the constant colour, so the picture shows coverage alone and the texture
    // coordinates play no part.
    ctx->SetPixelShader(ctx->GetBuiltinPixelShader(0));
    for (int vs : {3, 4}) {
        SCOPED_TRACE(vs);
        // Clearing before each program keeps the second from passing on pixels the first one drew.
        ctx->Clear(0xFF000000);
        ctx->SetVertexShader(ctx->GetBuiltinVertexShader(vs));
        ctx->DrawPrimitive(VL4::PrimitiveType_TriangleStrip, 0, 2);
        auto px = Read();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                bool in = x >= 16 && x < 24 && y >= 8 && y < 16;
                ASSERT_EQ(in ? 0xFFFFFFFFu : 0xFF000000u, At(px, kSize, x, y)) << x << "," << y;
            }
    }
}

TEST_F(Builtins, SecondTextureShowsOnlyWhereTheFirstHasNoRedOrGreen) {
    // Texels of the first texture and what the program makes of them over a second texture
    // of 0xFF336699 (white colour register).
    struct Case {
        // The scaling by the first texture's blue includes alpha, hence 0x00000000 and not
        // 0xFF000000 for black. A single step of red or green, 1/255, is enough to keep the first
        // texture.
        std::uint32_t first, expected;
    } cases[] = {
        {0xFF0000FF, 0xFF336699}, // no red or green, full blue: the second texture
        {0xFF000000, 0x00000000}, // no blue: the second texture scaled to nothing
        {0xFF0100FF, 0xFF0100FF}, // a little red: the first texture
        {0x800001FF, 0x800001FF}, // a little green: the first texture
    };
    // Entry i of cases becomes texel i of both textures and, at one texel per pixel, pixel i of
    // the target.
    std::vector<std::uint32_t> first, second;
    for (const Case& c : cases) {
        first.push_back(c.first);
        second.push_back(0xFF336699);
    }
    auto t0 = MakeTexture(4, 1, first), t1 = MakeTexture(4, 1, second);
    auto rt = BindTarget(4, 1);
    ctx->SetBlendMode(0);
    ctx->SetTexture(t0, 0);
    ctx->SetTexture(t1, 1);
    ctx->SetTextureFilter(1, 1);
    const float white[4] = {1, 1, 1, 1};
    ctx->SetPixelColor0(white);
    ctx->SetVertexShader(ctx->GetBuiltinVertexShader(2));
    ctx->SetPixelShader(ctx->GetBuiltinPixelShader(2));
    ctx->SetInputLayout(ctx->GetBuiltinInputLayout(2));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ctx->SetWorldMatrix(identity);
    // The screen projection is for 64 x 64: draw the 4 x 1 target's pixels in its corner.
    const float v0[4][5] = {{0, 0, 0, 0, 0}, {4, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {4, 1, 0, 1, 1}};
    const float v1[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    auto b0 = std::make_shared<VL4::D3D9VertexBuffer>(),
         b1 = std::make_shared<VL4::D3D9VertexBuffer>();
    dev->CreateVertexBuffer(sizeof v0, 0, 0, D3DPOOL_MANAGED, b0->buffer.Put());
    dev->CreateVertexBuffer(sizeof v1, 0, 0, D3DPOOL_MANAGED, b1->buffer.Put());
    void* p;
    b0->buffer->Lock(0, sizeof v0, &p, 0);
    std::memcpy(p, v0, sizeof v0);
    b0->buffer->Unlock();
    b1->buffer->Lock(0, sizeof v1, &p, 0);
    std::memcpy(p, v1, sizeof v1);
    b1->buffer->Unlock();
    b0->stride = 20;
    b1->stride = 8;
    // With x' = 0.5 x - 1.25 the quad's 0 to 4 becomes -1.25 to 0.75, which is -0.5 to 3.5 in
    // target pixels. Direct3D 9 puts pixel centres on whole numbers, so centres 0 to 3 lie well
    // inside; without the extra -0.25 the edges would run through centres.
    float vp[16], vpt[16];
    // Screen projection for a 4 x 1 target with the half-pixel correction.
    const float m[16] = {0.5f, 0, 0, 0, 0, -2.0f, 0, 0, 0, 0, 1, 0, -1.25f, 2.0f, 0, 1};
    std::memcpy(vp, m, sizeof m);
    VL4::Matrix4::Transpose(vp, vpt);
    ctx->SetViewProjectionMatrix(vpt);
    ctx->SetVertexBuffer(b0, 0);
    ctx->SetVertexBuffer(b1, 1);
    ctx->DrawPrimitive(VL4::PrimitiveType_TriangleStrip, 0, 2);
    auto px = Read(rt);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(cases[i].expected, px[i]) << i;
}

TEST_F(Builtins, BlurReadsItsTapsAtOddTexelDistancesOnBothSides) {
    // One lit texel at 32; weight k is 16 (k + 1) / 255, so the output at distance 2k + 1
    // (either side) is 16 (k + 1) and zero elsewhere.
    std::vector<std::uint32_t> src(64, 0x00000000);
    // The lit texel is more than 15 texels from both ends, so a tap that falls outside the texture
    // finds no light. An output pixel meets it through at most one tap, so its value tells which
    // tap that was.
    src[32] = 0xFFFFFFFF;
    auto tex = MakeTexture(64, 1, src);
    for (int axis = 0; axis < 2; ++axis) {
        SCOPED_TRACE(axis == 0 ? "horizontal" : "vertical");
        std::shared_ptr<VL4::D3D9Texture> t = tex;
        if (axis == 1) {
            t = MakeTexture(1, 64, src);
        }
        // Both shapes read back as 64 values in the same order, so one check serves both axes.
        auto rt = axis == 0 ? BindTarget(64, 1) : BindTarget(1, 64);
        ctx->SetBlendMode(0);
        ctx->SetTexture0(t);
        const float size[4] = {axis == 0 ? 64.0f : 1.0f, axis == 0 ? 1.0f : 64.0f, 0, 0};
        ctx->SetTextureSize(size);
        // Eight tap weights come first, then the offset: element 8 for x, element 9 for y. The one
        // across the axis stays 0.
        float consts[12] = {};
        for (int k = 0; k < 8; ++k)
            consts[k] = float(16 * (k + 1)) / 255.0f;
        consts[8 + axis] = 16.0f / 64.0f; // gaussoffset: 16 texels along the axis
        ctx->SetPixelConstants(0, consts, sizeof consts);
        ctx->SetVertexShader(ctx->GetBuiltinVertexShader(axis == 0 ? 7 : 8));
        for (int ps : {5, 6}) {
            ctx->SetPixelShader(ctx->GetBuiltinPixelShader(ps));
            DrawClipQuad();
            auto px = Read(rt);
            ASSERT_EQ(64u, px.size());
            for (int x = 0; x < 64; ++x) {
                int d = x > 32 ? x - 32 : 32 - x;
                // At x = 35 the distance is 3, tap 1, and the pixel is 0x20202020; at distance 15
                // the last tap gives 128.
                std::uint32_t v =
                    (d % 2 == 1 && d <= 15) ? std::uint32_t(16 * ((d - 1) / 2 + 1)) : 0;
                ASSERT_EQ(v << 24 | v << 16 | v << 8 | v, px[std::size_t(x)])
                    << "ps " << ps << " at " << x;
            }
        }
    }
}

TEST_F(Builtins, CompositesAddTheOtherTexturesScaledByTheWeight) {
    auto t0 = MakeTexture(8, 8, Pattern(8, 8));
    auto grey = MakeTexture(8, 8, std::vector<std::uint32_t>(64, 0x80202020));
    auto rt = BindTarget(8, 8);
    ctx->SetBlendMode(0);
    // Stages 1 to 3 hold the same grey, so the size of the sum tells how many of them a program
    // added.
    for (int s = 0; s < 4; ++s) {
        ctx->SetTexture(s == 0 ? t0 : grey, s);
        ctx->SetTextureFilter(1, s);
        ctx->SetTextureAddress(2, s);
    }
    const float size[4] = {8, 8, 0, 0};
    ctx->SetTextureSize(size);
    ctx->SetVertexShader(ctx->GetBuiltinVertexShader(6));
    auto texels = Pattern(8, 8);
    for (int ps : {7, 8, 9}) {
        for (float weight : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "ps " << ps << " weight " << weight);
            const float w[4] = {weight, 0, 0, 0};
            ctx->SetPixelConstants(0, w, 16);
            ctx->SetPixelShader(ctx->GetBuiltinPixelShader(ps));
            DrawClipQuad();
            auto px = Read(rt);
            // Programs 7, 8 and 9 add one, two and three greys: 0x20, 0x40 and 0x60. Weight 0 must
            // give back the first texture unchanged.
            const std::uint32_t add = weight == 0.0f ? 0 : std::uint32_t(0x20 * (ps - 6));
            for (std::size_t i = 0; i < 64; ++i) {
                std::uint32_t t = texels[i], e = t & 0xFF000000u;
                // Clamping before the shift keeps a carry out of the neighbouring channel: red
                // 0xE0 under program 8 sums to 0x120 and becomes 0xFF. Alpha stays the first
                // texture's, so the grey's 0x80 must not show in it.
                for (int sh : {16, 8, 0})
                    e |= std::min<std::uint32_t>(((t >> sh) & 0xFF) + add, 255) << sh;
                ASSERT_EQ(e, px[i]) << i;
            }
        }
    }
}

TEST_F(Builtins, BrightPassAndVertexColour) {
    // The channels are spread around the 0x40 that gets subtracted: 0x80 stays in range, 0xC0
    // doubles to 0x100, past the top, and 0x40 comes to exactly 0. The texel's alpha is 0xFF, so
    // the 0x80 expected below can come from the constant but not from the texture.
    auto tex = MakeTexture(8, 8, std::vector<std::uint32_t>(64, 0xFF80C040));
    auto rt = BindTarget(8, 8);
    ctx->SetBlendMode(0);
    ctx->SetTexture0(tex);
    const float size[4] = {8, 8, 0, 0};
    ctx->SetTextureSize(size);
    ctx->SetVertexShader(ctx->GetBuiltinVertexShader(6));
    ctx->SetPixelShader(ctx->GetBuiltinPixelShader(4));
    // rgb := (texel - 64/255) x 2; alpha := 0.5 (written as 128/255).
    const float c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    ctx->SetPixelConstants(0, c, sizeof c);
    const float alpha[4] = {128.0f / 255.0f, 0, 0, 0};
    const float lum[4] = {64.0f / 255.0f, 2.0f, 0, 0};
    ctx->SetPixelConstants(3, alpha, 16);
    ctx->SetPixelConstants(4, lum, 16);
    DrawClipQuad();
    // red (0x80 - 0x40) x 2 = 0x80, green (0xC0 - 0x40) x 2 saturates, blue goes below zero.
    for (std::uint32_t p : Read(rt))
        ASSERT_EQ(0x8080FF00u, p);
}

} // namespace
} // namespace gfxtest
