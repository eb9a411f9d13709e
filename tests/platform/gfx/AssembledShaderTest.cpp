// Shader assembly renders the same pixels as the built-in program it restates.
#include "platform/gfx/Sprite.h"
#include "port/shader/ShaderAssembler.h"
#include "tests/platform/gfx/GfxFixture.h"

namespace gfxtest {
namespace {

using Assembled = GfxFixture;

// Assembles pixel program text into a new holder. ASSERT cannot be used in a function that returns
// a value, so a failed assembly is reported with its source text and the holder is returned all
// the same.
std::shared_ptr<VL4::D3D9PixelShader> Pixel(IDirect3DDevice9* dev, const char* text) {
    auto s = std::make_shared<VL4::D3D9PixelShader>();
    EXPECT_EQ(D3D_OK, port::shader::CreatePixelShaderFromAssembly(dev, text, s->shader.Put()))
        << text;
    return s;
}

std::shared_ptr<VL4::D3D9VertexShader> Vertex(IDirect3DDevice9* dev, const char* text) {
    auto s = std::make_shared<VL4::D3D9VertexShader>();
    EXPECT_EQ(D3D_OK, port::shader::CreateVertexShaderFromAssembly(dev, text, s->shader.Put()))
        << text;
    return s;
}

// Texels that exercise the two-texture selection of built-in pixel program 2.
std::vector<std::uint32_t> Selector() {
    // Red is zero in even columns and green in even rows, so texels where x and y are both even
    // select the second texture, scaled by the blue of 0x24 x. Texel (2, 0) is 0x40000048 and
    // texel (3, 1) is 0x6030086C. The shift drops alpha bits past the eighth, so rows 6 and 7 get
    // 0x00 and 0x20.
    std::vector<std::uint32_t> t(64);
    for (std::size_t i = 0; i < 64; ++i) {
        std::uint32_t x = std::uint32_t(i % 8), y = std::uint32_t(i / 8);
        t[i] = (0x40u + 0x20u * y) << 24 | ((x & 1) ? 0x10u * x : 0u) << 16 |
               ((y & 1) ? 0x08u * y : 0u) << 8 | (0x24u * x);
    }
    return t;
}

TEST_F(Assembled, PixelProgramsMatchTheBuiltinsPixelForPixel) {
    // Colours are not negative here, so -r2 reaches 0 exactly when red and green are both zero
    // after the scaling by c0. By then r1 already carries the first texture's blue as a factor.
    const char* ps2 = R"(ps_2_0
        // the second texture where the first has no red and green
        dcl t0.xy
        dcl t1.xy
        dcl_2d s0
        dcl_2d s1
        texld r0, t0, s0
        texld r1, t1, s1
        mul r0, r0, c0
        mul r1, r1, c0
        mul r1, r1, r0.b
        add r2, r0.r, r0.g
        cmp r0, -r2, r1, r0   ; -(r + g) >= 0 picks the second
        mov oC0, r0
    )";
    const char* ps1 = "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmul oC0, r0, c0\n";
    // In ps 1.1 one register number names both coordinate set and sampler, and r0 is the output,
    // so there are no declarations and no oC0.
    const char* ps1Old = "ps.1.1\ntex t0\nmul r0, t0, c0\n";
    // mad writes xyz alone and leaves the second texture's alpha in r1.w; the mov after it puts
    // the first texture's alpha there.
    const char* ps7 = R"(ps_2_0
        dcl t0.xy
        dcl_2d s0
        dcl_2d s1
        texld r0, t0, s0
        texld r1, t0, s1
        mad r1.xyz, r1, c8.x, r0
        mov r1.w, r0.w
        mov oC0, r1
    )";
    const char* vs1 = R"(vs_2_0
        dcl_position v0
        dcl_texcoord v1
        m4x4 r0, v0, c8
        m4x4 oPos, r0, c0
        mov oT0, v1
    )";
    // The same two transforms as vs1 with m4x4 written out as dp4 rows, plus the second coordinate
    // set that ps2 reads as t1.
    const char* vs2 = R"(vs_1_1
        dcl_position v0
        dcl_texcoord0 v1
        dcl_texcoord1 v2
        dp4 r0.x, v0, c8
        dp4 r0.y, v0, c9
        dp4 r0.z, v0, c10
        dp4 r0.w, v0, c11
        dp4 oPos.x, r0, c0
        dp4 oPos.y, r0, c1
        dp4 oPos.z, r0, c2
        dp4 oPos.w, r0, c3
        mov oT0, v1
        mov oT1, v2
    )";
    // A null program keeps the built-in in the second pass too, so a case with one text tests that
    // stage alone; the last case replaces both.
    struct Case {
        const char* name;
        int builtinVS, builtinPS;
        const char* vs; // null: the built-in
        const char* ps;
    } cases[] = {
        {"ps 1", 1, 1, nullptr, ps1}, {"ps_1_1 form of ps 1", 1, 1, nullptr, ps1Old},
        {"ps 2", 2, 2, nullptr, ps2}, {"ps 7", 1, 7, nullptr, ps7},
        {"vs 1", 1, 1, vs1, nullptr}, {"vs 2 with ps 2", 2, 2, vs2, ps2},
    };
    auto t0 = MakeTexture(8, 8, Selector());
    // The largest product, 63 * 0x030507 = 0xBE3CB9, fits in 24 bits, so alpha stays 0xFF.
    std::vector<std::uint32_t> other(64);
    for (std::size_t i = 0; i < 64; ++i)
        other[i] = 0xFF000000u | std::uint32_t(i * 0x030507);
    auto t1 = MakeTexture(8, 8, other);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> pictures[2];
        for (int pass = 0; pass < 2; ++pass) {
            auto rt = BindTarget(kSize, kSize);
            ctx->SetBlendMode(0);
            ctx->SetTexture(t0, 0);
            ctx->SetTexture(t1, 1);
            ctx->SetTextureFilter(1, 1);
            const float colour[4] = {1.0f, 0.5f, 1.0f, 1.0f};
            ctx->SetPixelColor0(colour);
            const float weight[4] = {0.5f, 0, 0, 0};
            ctx->SetPixelConstants(0, weight, 16);
            if (pass == 1 && c.vs)
                ctx->SetVertexShader(Vertex(dev.Device(), c.vs));
            else
                ctx->SetVertexShader(ctx->GetBuiltinVertexShader(c.builtinVS));
            if (pass == 1 && c.ps)
                ctx->SetPixelShader(Pixel(dev.Device(), c.ps));
            else
                ctx->SetPixelShader(ctx->GetBuiltinPixelShader(c.builtinPS));
            // Layout 2 feeds both texture coordinates (stream 1 carries the second).
            const float v0[4][5] = {
                {4, 4, 0, 0, 0}, {20, 4, 0, 1, 0}, {4, 20, 0, 0, 1}, {20, 20, 0, 1, 1}};
            // The same corners as the coordinates in v0, so a pixel reads the same texel position
            // from both textures. The quad spreads 8 texels over 16 pixels each way.
            const float v1[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            auto b0 = std::make_shared<VL4::D3D9VertexBuffer>();
            auto b1 = std::make_shared<VL4::D3D9VertexBuffer>();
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
            const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            ctx->SetWorldMatrix(identity);
            ctx->SetInputLayout(ctx->GetBuiltinInputLayout(2));
            ctx->SetVertexBuffer(b0, 0);
            ctx->SetVertexBuffer(b1, 1);
            ctx->DrawPrimitive(VL4::PrimitiveType_TriangleStrip, 0, 2);
            pictures[pass] = Read(rt);
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        // Two blank pictures would match as well, so one of two pixels inside the quad has to be
        // lit. With ps 2, (5, 4) falls on texel (0, 0), whose zero blue blanks the second texture,
        // while (10, 10) falls on texel (3, 3), which has red and green.
        EXPECT_NE(0u, pictures[0][std::size_t(10 * kSize + 10)] |
                          pictures[0][std::size_t(4 * kSize + 5)]);
        for (std::size_t i = 0; i < pictures[0].size(); ++i)
            ASSERT_EQ(pictures[0][i], pictures[1][i]) << "pixel " << i % kSize << "," << i / kSize;
    }
}

} // namespace
} // namespace gfxtest
