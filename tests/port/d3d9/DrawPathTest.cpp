// The draw path emits only what changed between draws; these pictures must come out the same
// as when every draw emits everything, and on the OpenGL 3.3 paths as on the newer ones.
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

using namespace port::d3d9;
using TestSupport::HeadlessDevice;

namespace {

constexpr int kSize = 128;

const char* kWorldVS = R"(
layout(location = 0) in vec4 inPos;
layout(location = 8) in vec4 inTex;
void d3d_main() {
  vec4 p = vec4(inPos.xyz, 1.0);
  vec4 w = vec4(dot(p, vc[8]), dot(p, vc[9]), dot(p, vc[10]), dot(p, vc[11]));
  oPos = vec4(dot(w, vc[0]), dot(w, vc[1]), dot(w, vc[2]), dot(w, vc[3]));
  oT0 = inTex;
}
)";

// Reads a register the other program never does, written while that one is bound.
const char* kShiftedVS = R"(
layout(location = 0) in vec4 inPos;
layout(location = 8) in vec4 inTex;
void d3d_main() {
  vec4 p = vec4(inPos.xyz, 1.0);
  vec4 w = vec4(dot(p, vc[8]), dot(p, vc[9]), dot(p, vc[10]), dot(p, vc[11])) + vc[40];
  oPos = vec4(dot(w, vc[0]), dot(w, vc[1]), dot(w, vc[2]), dot(w, vc[3]));
  oT0 = inTex;
}
)";

const char* kTintPS = "void d3d_main() { oC0 = texture(s0, oT0.xy) * pc[0]; }";
const char* kTwoTexturePS =
    "void d3d_main() { oC0 = texture(s0, oT0.xy) * pc[0] + texture(s1, oT0.yx) * pc[3]; }";

struct Vertex {
    float x, y, z, u, v;
};

// A small generator, so that every run draws the same scene.
struct Lcg {
    std::uint32_t state = 12345;
    std::uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    float Unit() { return float(Next() & 0xFFFF) / 65535.0f; }
    int Below(int n) { return int(Next() % std::uint32_t(n)); }
};

struct Blend {
    DWORD op, src, dst;
};
const Blend kBlends[] = {
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
    {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
};

ComPtr<IDirect3DTexture9> PatternTexture(IDirect3DDevice9* dev, D3DFORMAT format, int seed) {
    ComPtr<IDirect3DTexture9> t;
    EXPECT_EQ(D3D_OK, dev->CreateTexture(16, 16, 1, 0, format, D3DPOOL_MANAGED, t.Put()));
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, 0));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            BYTE* row = static_cast<BYTE*>(lr.pBits) + y * lr.Pitch;
            const std::uint32_t v = std::uint32_t((x * 16 + seed * 40) & 0xFF) << 16 |
                                    std::uint32_t((y * 16) & 0xFF) << 8 |
                                    std::uint32_t(((x ^ y) * 16 + seed) & 0xFF) |
                                    std::uint32_t((x + y) * 8 + 64) << 24;
            if (format == D3DFMT_A1R5G5B5) {
                const WORD w = WORD(((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 |
                                    ((v >> 3) & 31) | ((x + y) & 1) << 15);
                std::memcpy(row + x * 2, &w, 2);
            } else {
                std::memcpy(row + x * 4, &v, 4);
            }
        }
    }
    t->UnlockRect(0);
    return t;
}

// A matrix of the shader registers' layout (rows applied to column vectors) as a transform of
// the fixed-function path (row vectors).
D3DMATRIX Transposed(const float (&m)[16]) {
    D3DMATRIX t{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[c][r] = m[r * 4 + c];
    return t;
}

std::uint32_t PackedColor(const float (&c)[4]) {
    auto channel = [](float f, int shift) { return std::uint32_t(f * 255.0f + 0.5f) << shift; };
    return channel(c[3], 24) | channel(c[0], 16) | channel(c[1], 8) | channel(c[2], 0);
}

// Five thousand sprites with their own matrices, colours, textures, blend and sampler states,
// through user memory, user indices and a streamed vertex buffer, partly into a render target
// that later sprites sample; some through programs, some through the fixed-function path with
// transformed or pre-transformed vertices. Runs of sprites repeat the state of the one before
// at other places, with nothing set between their draws, and others change only their matrix
// and colour (constants, transforms or the texture factor).
std::vector<std::uint32_t> DrawScene(HeadlessDevice& dev) {
    IDirect3DDevice9* d = dev.Device();
    ComPtr<IDirect3DVertexShader9> vs[2];
    EXPECT_EQ(D3D_OK, d->CreateVertexShaderFromGLSL(kWorldVS, vs[0].Put()));
    EXPECT_EQ(D3D_OK, d->CreateVertexShaderFromGLSL(kShiftedVS, vs[1].Put()));
    ComPtr<IDirect3DPixelShader9> ps[2];
    EXPECT_EQ(D3D_OK, d->CreatePixelShaderFromGLSL(kTintPS, ps[0].Put()));
    EXPECT_EQ(D3D_OK, d->CreatePixelShaderFromGLSL(kTwoTexturePS, ps[1].Put()));
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    ComPtr<IDirect3DVertexDeclaration9> decl;
    EXPECT_EQ(D3D_OK, d->CreateVertexDeclaration(elements, decl.Put()));
    ComPtr<IDirect3DTexture9> textures[3] = {PatternTexture(d, D3DFMT_A8R8G8B8, 1),
                                             PatternTexture(d, D3DFMT_A1R5G5B5, 2),
                                             PatternTexture(d, D3DFMT_X8R8G8B8, 3)};
    ComPtr<IDirect3DTexture9> target;
    EXPECT_EQ(D3D_OK, d->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                       D3DPOOL_DEFAULT, target.Put()));
    ComPtr<IDirect3DSurface9> targetLevel, back;
    target->GetSurfaceLevel(0, targetLevel.Put());
    d->GetRenderTarget(0, back.Put());
    ComPtr<IDirect3DVertexBuffer9> stream;
    EXPECT_EQ(D3D_OK, d->CreateVertexBuffer(64 * 4 * sizeof(Vertex), D3DUSAGE_DYNAMIC, 0,
                                            D3DPOOL_DEFAULT, stream.Put()));

    auto project = [&](float w, float h) {
        const float m[16] = {2 / w, 0, 0,       -1 - 1 / w, 0, -2 / h, 0, 1 + 1 / h,
                             0,     0, 0.0001f, 0.5f,       0, 0,      0, 1};
        d->SetVertexShaderConstantF(0, m, 4);
        const D3DMATRIX projection = Transposed(m);
        d->SetTransform(D3DTS_PROJECTION, &projection);
    };
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
    project(kSize, kSize);
    const Vertex quad[4] = {{-4, -4, 0, 0, 0}, {4, -4, 0, 1, 0}, {-4, 4, 0, 0, 1}, {4, 4, 0, 1, 1}};
    const WORD indices[6] = {0, 1, 2, 2, 1, 3};
    Lcg rng;
    UINT streamVertex = 0;
    int kind = 0, shaderVS = 0, shaderPS = 0;
    // 0 through programs, 1 fixed-function transformed, 2 fixed-function pre-transformed.
    int path = 0;
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float color[4] = {1, 1, 1, 1};
    for (int i = 0; i < 5000; ++i) {
        if (i == 2000) {
            d->SetRenderTarget(0, targetLevel.Get());
            d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80000000, 1.0f, 0);
            project(64, 64);
        } else if (i == 2600) {
            d->SetRenderTarget(0, back.Get());
            project(kSize, kSize);
        }
        const int change = i == 0 ? 2 : rng.Below(3);
        Vertex moved[4];
        const float dx = rng.Unit() * 24 - 12, dy = rng.Unit() * 24 - 12;
        for (int k = 0; k < 4; ++k)
            moved[k] = {quad[k].x + dx, quad[k].y + dy, quad[k].z, quad[k].u, quad[k].v};
        const Vertex* drawn = change == 0 ? moved : quad;
        if (change != 0) {
            // Only the matrix and the colour move; everything else stays.
            const float area = i >= 2000 && i < 2600 ? 64.0f : float(kSize);
            const float angle = rng.Unit() * 6.2831853f, scale = 0.5f + rng.Unit() * 1.5f;
            const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
            const float placed[16] = {
                c, -s, 0, rng.Unit() * area, s, c, 0, rng.Unit() * area, 0, 0, 1, 0, 0, 0, 0, 1};
            std::copy(std::begin(placed), std::end(placed), world);
            const float tint[4] = {rng.Unit(), rng.Unit(), rng.Unit(), 0.3f + rng.Unit() * 0.7f};
            std::copy(std::begin(tint), std::end(tint), color);
            d->SetVertexShaderConstantF(8, world, 4);
            d->SetPixelShaderConstantF(0, color, 1);
            const D3DMATRIX transform = Transposed(world);
            d->SetTransform(D3DTS_WORLD, &transform);
            d->SetRenderState(D3DRS_TEXTUREFACTOR, PackedColor(color));
        }
        if (change == 2) {
            if (rng.Below(8) == 0) {
                const float shift[4] = {rng.Unit() * 8 - 4, rng.Unit() * 8 - 4, 0, 0};
                d->SetVertexShaderConstantF(40, shift, 1);
            }
            if (rng.Below(16) == 0) {
                const float unused[8] = {9, 9, 9, 9, 9, 9, 9, 9};
                d->SetVertexShaderConstantF(200, unused, 2);
            }
            if (rng.Below(4) == 0) shaderVS = rng.Below(2);
            if (rng.Below(5) == 0) {
                shaderPS = rng.Below(2);
                if (shaderPS == 1) {
                    const float second[4] = {rng.Unit(), rng.Unit(), rng.Unit(), rng.Unit()};
                    d->SetPixelShaderConstantF(3, second, 1);
                }
            }
            path = std::max(0, rng.Below(6) - 3);
            d->SetTextureStageState(0, D3DTSS_COLORARG2,
                                    rng.Below(2) ? D3DTA_TFACTOR : D3DTA_DIFFUSE);
            // After the target is done, some sprites show what was drawn into it.
            const bool showTarget = i >= 2600 && rng.Below(10) == 0;
            d->SetTexture(0, showTarget ? target.Get() : textures[rng.Below(3)].Get());
            d->SetTexture(1, textures[rng.Below(3)].Get());
            if (rng.Below(3) == 0) {
                const Blend& b = kBlends[rng.Below(5)];
                d->SetRenderState(D3DRS_BLENDOP, b.op);
                d->SetRenderState(D3DRS_SRCBLEND, b.src);
                d->SetRenderState(D3DRS_DESTBLEND, b.dst);
            }
            if (rng.Below(7) == 0) {
                const DWORD f = rng.Below(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
                d->SetSamplerState(0, D3DSAMP_MAGFILTER, f);
                d->SetSamplerState(0, D3DSAMP_MINFILTER, f);
                d->SetSamplerState(0, D3DSAMP_ADDRESSU,
                                   rng.Below(2) ? D3DTADDRESS_CLAMP : D3DTADDRESS_MIRROR);
            }
            if (rng.Below(11) == 0) {
                d->SetRenderState(D3DRS_ALPHATESTENABLE, rng.Below(2));
                d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
                d->SetRenderState(D3DRS_ALPHAREF, DWORD(rng.Below(256)));
            }
            if (rng.Below(13) == 0) {
                d->SetRenderState(D3DRS_SCISSORTESTENABLE, rng.Below(2));
                const LONG x = rng.Below(32), y = rng.Below(32);
                const RECT r{x, y, x + 24 + rng.Below(32), y + 24 + rng.Below(32)};
                d->SetScissorRect(&r);
            }
            if (rng.Below(97) == 0)
                d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | rng.Next(), 1, 0);
            kind = rng.Below(4);
        }
        // The same program, declaration or vertex format set again changes nothing.
        d->SetVertexShader(path == 0 ? vs[shaderVS].Get() : nullptr);
        d->SetPixelShader(path == 0 ? ps[shaderPS].Get() : nullptr);
        if (path == 0) d->SetVertexDeclaration(decl.Get());
        if (path == 1) d->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        if (path == 2) {
            // Placed here, in pixels, with the colour in the vertices.
            d->SetFVF(TestSupport::kScreenVertexFVF);
            TestSupport::ScreenVertex screen[4];
            for (int k = 0; k < 4; ++k) {
                const float x = drawn[k].x, y = drawn[k].y;
                screen[k] = {world[0] * x + world[1] * y + world[3],
                             world[4] * x + world[5] * y + world[7],
                             0.5f,
                             1.0f,
                             PackedColor(color),
                             drawn[k].u,
                             drawn[k].v};
            }
            if (kind % 2 == 0)
                d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, screen, sizeof screen[0]);
            else
                d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16,
                                          screen, sizeof screen[0]);
            continue;
        }
        switch (kind) {
        case 0:
            d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, drawn, sizeof(Vertex));
            break;
        case 1:
            d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, drawn,
                                      sizeof(Vertex));
            break;
        case 2: {
            // Two triangles as a list, so that repeated ones follow each other in the ring.
            const Vertex list[6] = {drawn[0], drawn[1], drawn[2], drawn[2], drawn[1], drawn[3]};
            d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(Vertex));
            break;
        }
        default: {
            // Appended without overwriting what earlier draws read; discarded when full.
            const bool full = streamVertex + 4 > 64 * 4;
            if (full) streamVertex = 0;
            void* p = nullptr;
            stream->Lock(streamVertex * sizeof(Vertex), sizeof quad, &p,
                         full ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
            std::memcpy(p, drawn, sizeof quad);
            stream->Unlock();
            d->SetStreamSource(0, stream.Get(), 0, sizeof(Vertex));
            d->DrawPrimitive(D3DPT_TRIANGLESTRIP, streamVertex, 2);
            streamVertex += 4;
            break;
        }
        }
    }
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    auto pixels = dev.ReadPixels(back.Get());
    // Drawn sprites leave no room for a scene that stayed as cleared.
    std::size_t cleared = 0;
    for (std::uint32_t p : pixels)
        cleared += p == 0xFF203040u;
    EXPECT_LT(cleared, pixels.size() / 4);
    return pixels;
}

// What a drawing gives on a device drawing one call at a time with every state sent: the
// picture the held and streamed paths must reproduce.
template <class Draw> auto OnReferencePath(int width, int height, Draw draw) {
    HeadlessDevice slow(width, height);
    slow->SetStateCaching(false);
    return draw(slow);
}

// What the drawing gives on a fast device, checked against the reference path's picture at the
// same size; empty when the device could not be made.
template <class Draw> auto SameAsOnReferencePath(int width, int height, Draw draw) {
    const auto expected = OnReferencePath(width, height, draw);
    HeadlessDevice fast(width, height);
    decltype(draw(fast)) got{};
    if (!fast.Ok()) {
        ADD_FAILURE() << "no fast device";
        return got;
    }
    got = draw(fast);
    EXPECT_EQ(got, expected);
    return got;
}

TEST(DrawPath, FiveThousandSpritesMatchTheOneDrawAtATimePicture) {
    const auto expected =
        OnReferencePath(kSize, kSize, [&](HeadlessDevice& slow) { return DrawScene(slow); });
    ASSERT_EQ(expected.size(), std::size_t(kSize * kSize));
    HeadlessDevice fast(kSize, kSize);
    ASSERT_TRUE(fast.Ok());
    const auto got = DrawScene(fast);
    ASSERT_EQ(got.size(), expected.size());
    std::size_t differ = 0, first = got.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            ++differ;
            if (first == got.size()) first = i;
        }
    }
    EXPECT_EQ(differ, 0u) << "first at (" << first % kSize << ", " << first / kSize
                          << "): " << std::hex << got[first] << " instead of " << expected[first];
}

TEST(DrawPath, TheOpenGL33PathsDrawTheSamePicture) {
    std::uint64_t newerCalls = 0;
    bool streamed = false;
    const auto newer = [&] {
        HeadlessDevice dev(kSize, kSize);
        auto pixels = DrawScene(dev);
        newerCalls = dev->DrawCallsMade();
        streamed = dev->StreamsDrawConstants();
        return pixels;
    }();
    HeadlessDevice dev(kSize, kSize);
    ASSERT_TRUE(dev.Ok());
    dev->LimitToGL33Core();
    EXPECT_FALSE(dev->StreamsDrawConstants());
    EXPECT_EQ(DrawScene(dev), newer);
    // Sprites that change only their matrix and colour share draw calls where the draws carry
    // their own constants.
    if (streamed) {
        EXPECT_LT(newerCalls * 5, dev->DrawCallsMade() * 4);
    }
}

// Register reads in the forms programs write them: indices that are expressions, read from
// integer registers or from other registers, spaced out, and a register's component picked by
// index; and a program that hands the register array on whole, which must keep reading it as
// uniforms. Quads that differ only in their first registers draw the same picture either way.
const char* kIndexedVS = R"(
layout(location = 0) in vec4 inPos;
void d3d_main() {
  int row = vi[0].x;
  vec4 p = vec4(inPos.xyz, 1.0);
  vec4 w = vec4(dot(p, vc [row]), dot(p, vc[row + 1]), dot(p, vc[ vi[0].y ]), dot(p, vc[11]));
  oPos = vec4(dot(w, vc[0]), dot(w, vc[1]), dot(w, vc[2]), dot(w, vc[3]));
  oD0 = vc[20];
}
)";
const char* kIndexedPS =
    "void d3d_main() { oC0 = oD0 * pc[int(pc[1].x)] + vec4(pc[1][int(pc[1].y)] * 0.25); }";
const char* kWholeArrayPS = R"(
vec4 pick(vec4 regs[32], int i) { return regs[i]; }
void d3d_main() { oC0 = pick(pc, 0) * oD0; }
)";

std::vector<std::uint32_t> DrawRegisterForms(HeadlessDevice& dev) {
    IDirect3DDevice9* d = dev.Device();
    ComPtr<IDirect3DVertexShader9> vs;
    ComPtr<IDirect3DPixelShader9> ps[2];
    EXPECT_EQ(D3D_OK, d->CreateVertexShaderFromGLSL(kIndexedVS, vs.Put()));
    EXPECT_EQ(D3D_OK, d->CreatePixelShaderFromGLSL(kIndexedPS, ps[0].Put()));
    EXPECT_EQ(D3D_OK, d->CreatePixelShaderFromGLSL(kWholeArrayPS, ps[1].Put()));
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    ComPtr<IDirect3DVertexDeclaration9> decl;
    EXPECT_EQ(D3D_OK, d->CreateVertexDeclaration(elements, decl.Put()));
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    const float project[16] = {2.0f / 64, 0, 0, -1 - 1.0f / 64, 0, -2.0f / 64, 0, 1 + 1.0f / 64,
                               0,         0, 0, 0.5f,           0, 0,          0, 1};
    d->SetVertexShaderConstantF(0, project, 4);
    const int rows[4] = {8, 10, 0, 0};
    d->SetVertexShaderConstantI(0, rows, 1);
    const float vertexColour[4] = {0.9f, 0.7f, 0.5f, 1.0f};
    d->SetVertexShaderConstantF(20, vertexColour, 1);
    d->SetVertexShader(vs.Get());
    d->SetVertexDeclaration(decl.Get());
    const Vertex quad[4] = {{-3, -3, 0, 0, 0}, {3, -3, 0, 0, 0}, {-3, 3, 0, 0, 0}, {3, 3, 0, 0, 0}};
    Lcg rng;
    for (int i = 0; i < 200; ++i) {
        d->SetPixelShader(ps[i / 100].Get());
        const float angle = rng.Unit() * 6.2831853f;
        const float c = std::cos(angle), s = std::sin(angle);
        const float world[16] = {c, -s, 0, rng.Unit() * 64, s, c, 0, rng.Unit() * 64, 0, 0, 1, 0, 0,
                                 0, 0,  1};
        d->SetVertexShaderConstantF(8, world, 4);
        const float colour[8] = {
            rng.Unit(), rng.Unit(),          rng.Unit(), 0.4f + rng.Unit() * 0.6f,
            0,          float(rng.Below(4)), rng.Unit(), rng.Unit()};
        d->SetPixelShaderConstantF(0, colour, 2);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    }
    ComPtr<IDirect3DSurface9> back;
    d->GetRenderTarget(0, back.Put());
    return dev.ReadPixels(back.Get());
}

TEST(DrawPath, RegisterReadsOfEveryFormDrawTheSameStreamedOrSetAsUniforms) {
    const auto expected =
        OnReferencePath(64, 64, [&](HeadlessDevice& slow) { return DrawRegisterForms(slow); });
    HeadlessDevice fast(64, 64);
    ASSERT_TRUE(fast.Ok());
    const auto got = DrawRegisterForms(fast);
    ASSERT_EQ(got.size(), std::size_t(64 * 64));
    EXPECT_EQ(got, expected);
    std::size_t cleared = 0;
    for (std::uint32_t p : got)
        cleared += p == 0xFF102030u;
    EXPECT_LT(cleared, got.size() / 2);
    // The first hundred quads share draw calls; the program that hands its registers on whole
    // draws each quad alone.
    if (fast->StreamsDrawConstants()) {
        EXPECT_LT(fast->DrawCallsMade(), 150u);
        EXPECT_GE(fast->DrawCallsMade(), 100u);
    }
}

// A caller that sets its matrix and colour before every draw, mostly to what they already are:
// triangles whose registers did not change go out together as one list, on every path, and
// look as when each is drawn alone.
std::vector<std::uint32_t> DrawRewrittenRegisters(HeadlessDevice& dev, std::uint64_t* calls) {
    IDirect3DDevice9* d = dev.Device();
    ComPtr<IDirect3DVertexShader9> vs;
    ComPtr<IDirect3DPixelShader9> ps;
    EXPECT_EQ(D3D_OK, d->CreateVertexShaderFromGLSL(kWorldVS, vs.Put()));
    EXPECT_EQ(D3D_OK, d->CreatePixelShaderFromGLSL("void d3d_main() { oC0 = pc[0]; }", ps.Put()));
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    ComPtr<IDirect3DVertexDeclaration9> decl;
    EXPECT_EQ(D3D_OK, d->CreateVertexDeclaration(elements, decl.Put()));
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    d->SetVertexShader(vs.Get());
    d->SetPixelShader(ps.Get());
    d->SetVertexDeclaration(decl.Get());
    const float project[16] = {2.0f / 32, 0, 0, -1 - 1.0f / 32, 0, -2.0f / 32, 0, 1 + 1.0f / 32,
                               0,         0, 0, 0.5f,           0, 0,          0, 1};
    const float world[16] = {1, 0, 0, 2, 0, 1, 0, 3, 0, 0, 1, 0, 0, 0, 0, 1};
    const float colours[2][4] = {{0.25f, 0.5f, 1.0f, 1.0f}, {1.0f, 0.5f, 0.0f, 1.0f}};
    const std::uint64_t before = d->DrawCallsMade();
    for (int i = 0; i < 40; ++i) {
        d->SetVertexShaderConstantF(0, project, 4);
        d->SetVertexShaderConstantF(8, world, 4);
        // The second half changes colour once.
        d->SetPixelShaderConstantF(0, colours[i / 20], 1);
        const float x = float(i % 8) * 3, y = float(i / 8) * 5;
        const Vertex triangle[3] = {{x, y, 0, 0, 0}, {x + 3, y, 0, 0, 0}, {x, y + 4, 0, 0, 0}};
        d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex));
    }
    ComPtr<IDirect3DSurface9> back;
    d->GetRenderTarget(0, back.Put());
    auto pixels = dev.ReadPixels(back.Get());
    *calls = d->DrawCallsMade() - before;
    return pixels;
}

TEST(DrawPath, RegistersRewrittenWithTheirValuesKeepDrawsTogether) {
    std::uint64_t calls = 0;
    const auto expected = OnReferencePath(
        32, 32, [&](HeadlessDevice& slow) { return DrawRewrittenRegisters(slow, &calls); });
    EXPECT_EQ(calls, 40u);
    ASSERT_EQ(expected.size(), std::size_t(32 * 32));
    EXPECT_GT(std::count(expected.begin(), expected.end(), 0xFF4080FFu), 0);
    EXPECT_GT(std::count(expected.begin(), expected.end(), 0xFFFF8000u), 0);
    for (bool core33 : {false, true}) {
        SCOPED_TRACE(core33 ? "OpenGL 3.3" : "newest");
        HeadlessDevice fast(32, 32);
        ASSERT_TRUE(fast.Ok());
        if (core33) fast->LimitToGL33Core();
        EXPECT_EQ(DrawRewrittenRegisters(fast, &calls), expected);
        // One list for each colour; streamed, the colour change only starts a second place of
        // one multi-draw.
        EXPECT_EQ(calls, fast->StreamsDrawConstants() ? 1u : 2u);
    }
}

// Clears of whole surfaces wait for the surface's next pass; whatever draws into, samples,
// copies or reads a surface must still find it cleared, depth and stencil included, and the
// last of two clears wins. The reads: the back buffer, A (cleared twice, drawn into), E (half
// the depth surface's size, depth-tested against the back buffer's cleared depth), C (copied
// into B after B was cleared and sampled), and G (made after F was cleared and let go, so that
// it may get F's name).
std::vector<std::uint32_t> DrawAfterKeptClears(HeadlessDevice& dev) {
    using TestSupport::DrawScreenRect;
    using TestSupport::ScreenVertex;
    IDirect3DDevice9* d = dev.Device();
    auto target = [&](UINT size, ComPtr<IDirect3DTexture9>& t, ComPtr<IDirect3DSurface9>& s) {
        EXPECT_EQ(D3D_OK, d->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                           D3DPOOL_DEFAULT, t.Put()));
        EXPECT_EQ(D3D_OK, t->GetSurfaceLevel(0, s.Put()));
    };
    ComPtr<IDirect3DTexture9> a, b, c, e;
    ComPtr<IDirect3DSurface9> back, sa, sb, sc, se;
    d->GetRenderTarget(0, back.Put());
    target(32, a, sa);
    target(32, b, sb);
    target(32, c, sc);
    target(16, e, se);
    // Each target's first use makes its texture, which does every clear kept back: the
    // targets are made before the clears under test.
    for (IDirect3DSurface9* s : {sa.Get(), sb.Get(), sc.Get(), se.Get()}) {
        d->SetRenderTarget(0, s);
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    }
    dev.ReadPixels(sa.Get());
    d->SetRenderTarget(0, back.Get());
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF0000FF, 0.5f,
             3);
    d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 5);
    // E first: a draw that leaves depth alone, then depth-tested quads at 0.7 (behind the
    // cleared 0.5 everywhere) and 0.3 (in front, left half).
    d->SetRenderTarget(0, se.Get());
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    DrawScreenRect(d, 12, 12, 16, 16, 0xFFFFFFFF);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d->SetFVF(TestSupport::kScreenVertexFVF);
    auto quad = [&](float x1, float z, std::uint32_t colour) {
        const ScreenVertex v[4] = {{-0.5f, -0.5f, z, 1, colour, 0, 0},
                                   {x1 - 0.5f, -0.5f, z, 1, colour, 1, 0},
                                   {-0.5f, 11.5f, z, 1, colour, 0, 1},
                                   {x1 - 0.5f, 11.5f, z, 1, colour, 1, 1}};
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
    };
    quad(16, 0.7f, 0xFFFF0000);
    quad(8, 0.3f, 0xFF00FF00);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderTarget(0, sa.Get());
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    DrawScreenRect(d, 0, 0, 16, 16, 0xFFFFFFFF);
    d->SetRenderTarget(0, sb.Get());
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFF00, 1.0f, 0);
    d->SetRenderTarget(0, sc.Get());
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FFFF, 1.0f, 0);
    // The back buffer: A and B (only ever cleared) sampled, then the stencil cleared to 3 and
    // then 5: 5 passes, 3 does not.
    d->SetRenderTarget(0, back.Get());
    d->SetTexture(0, a.Get());
    DrawScreenRect(d, 0, 0, 16, 32, 0xFFFFFFFF);
    d->SetTexture(0, b.Get());
    DrawScreenRect(d, 16, 0, 24, 32, 0xFFFFFFFF);
    d->SetTexture(0, nullptr);
    d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    d->SetRenderState(D3DRS_STENCILREF, 5);
    DrawScreenRect(d, 24, 0, 28, 32, 0xFFFF00FF);
    d->SetRenderState(D3DRS_STENCILREF, 3);
    DrawScreenRect(d, 28, 0, 32, 32, 0xFF808080);
    d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    std::vector<std::uint32_t> out;
    auto read = [&](IDirect3DSurface9* s) {
        const auto pixels = dev.ReadPixels(s);
        out.insert(out.end(), pixels.begin(), pixels.end());
    };
    read(back.Get());
    read(sa.Get());
    read(se.Get());
    EXPECT_EQ(D3D_OK, d->StretchRect(sc.Get(), nullptr, sb.Get(), nullptr, D3DTEXF_POINT));
    read(sb.Get());
    {
        ComPtr<IDirect3DTexture9> f;
        ComPtr<IDirect3DSurface9> sf;
        target(32, f, sf);
        d->SetRenderTarget(0, sf.Get());
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF00FF, 1.0f, 0);
        d->SetRenderTarget(0, back.Get());
    }
    ComPtr<IDirect3DTexture9> g;
    ComPtr<IDirect3DSurface9> sg;
    target(32, g, sg);
    d->SetRenderTarget(0, sg.Get());
    DrawScreenRect(d, 0, 0, 8, 8, 0xFFFFFFFF);
    read(sg.Get());
    d->SetRenderTarget(0, back.Get());
    return out;
}

TEST(DrawPath, ClearsKeptBackReachEverythingThatDrawsOrReadsTheirSurfaces) {
    const auto got = SameAsOnReferencePath(32, 32, DrawAfterKeptClears);
    ASSERT_EQ(got.size(), std::size_t(32 * 32 * 3 + 16 * 16 + 32 * 32));
    auto at = [&](std::size_t picture, int x, int y) {
        const std::size_t offsets[] = {0, 1024, 2048, 2048 + 256, 2048 + 256 + 1024};
        return got[offsets[picture] + std::size_t(y) * (picture == 2 ? 16 : 32) + std::size_t(x)];
    };
    EXPECT_EQ(at(0, 20, 5), 0xFFFFFF00u); // B, only cleared, sampled
    EXPECT_EQ(at(0, 4, 20), 0xFF00FF00u); // A's second clear, sampled
    EXPECT_EQ(at(0, 4, 4), 0xFFFFFFFFu);  // A's drawn corner
    EXPECT_EQ(at(0, 25, 9), 0xFFFF00FFu); // stencil 5
    EXPECT_EQ(at(0, 30, 9), 0xFF0000FFu); // stencil 3 fails: the back buffer's clear
    EXPECT_EQ(at(2, 10, 5), 0xFF000000u); // behind the cleared depth
    EXPECT_EQ(at(2, 3, 5), 0xFF00FF00u);  // in front of it
    EXPECT_EQ(at(2, 14, 14), 0xFFFFFFFFu);
    EXPECT_EQ(at(3, 9, 9), 0xFF00FFFFu); // C copied into B
    EXPECT_NE(at(4, 20, 20), 0xFFFF00FFu); // F's clear never reaches G
}

// Targets drawn in turn, each set of targets going back to what it held: colour and depth
// stay each target's own, a smaller target shares the depth surface, a 16-bit depth surface
// takes the place of the back buffer's and gives it back, and a target made after another was
// let go (it may get its name) shows only what was drawn into it. Reads: A, B, C, the back
// buffer.
std::vector<std::uint32_t> DrawTargetsInTurn(HeadlessDevice& dev) {
    using TestSupport::ScreenVertex;
    IDirect3DDevice9* d = dev.Device();
    auto target = [&](UINT size, ComPtr<IDirect3DTexture9>& t, ComPtr<IDirect3DSurface9>& s) {
        EXPECT_EQ(D3D_OK, d->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                           D3DPOOL_DEFAULT, t.Put()));
        EXPECT_EQ(D3D_OK, t->GetSurfaceLevel(0, s.Put()));
    };
    auto rect = [&](float x0, float x1, float z, std::uint32_t colour) {
        const ScreenVertex v[4] = {{x0 - 0.5f, -0.5f, z, 1, colour, 0, 0},
                                   {x1 - 0.5f, -0.5f, z, 1, colour, 1, 0},
                                   {x0 - 0.5f, 31.5f, z, 1, colour, 0, 1},
                                   {x1 - 0.5f, 31.5f, z, 1, colour, 1, 1}};
        d->SetFVF(TestSupport::kScreenVertexFVF);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
    };
    ComPtr<IDirect3DTexture9> a, b;
    ComPtr<IDirect3DSurface9> back, sa, sb, autoDepth, depth16;
    d->GetRenderTarget(0, back.Put());
    d->GetDepthStencilSurface(autoDepth.Put());
    EXPECT_EQ(D3D_OK, d->CreateDepthStencilSurface(32, 32, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0,
                                                   FALSE, depth16.Put()));
    target(32, a, sa);
    target(16, b, sb);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0);
    rect(0, 16, 0.5f, 0xFFFF0000);
    for (int round = 0; round < 2; ++round) {
        // A shares the back buffer's depth: its left half lies behind the red rectangle.
        d->SetRenderTarget(0, sa.Get());
        if (round == 0) d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        if (round == 0) rect(0, 24, 0.6f, 0xFF00FF00);
        if (round == 1) rect(20, 24, 0.35f, 0xFF00FFFF);
        d->SetRenderTarget(0, sb.Get());
        if (round == 0) d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        rect(float(4 * round), 12, 0.3f - 0.05f * float(round), round ? 0xFF0080FF : 0xFF0000FF);
        // The 16-bit surface in its place, cleared nearer than the white rectangle.
        d->SetDepthStencilSurface(depth16.Get());
        d->SetRenderTarget(0, sa.Get());
        d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.2f, 0);
        rect(28, 32, 0.3f, 0xFFFFFFFF);
        rect(24, 28, 0.1f, 0xFFFF00FF);
        d->SetDepthStencilSurface(autoDepth.Get());
        d->SetRenderTarget(0, back.Get());
        rect(float(16 + 8 * round), float(24 + 8 * round), 0.4f, 0xFFFFFF00);
    }
    std::vector<std::uint32_t> out;
    auto read = [&](IDirect3DSurface9* s) {
        const auto pixels = dev.ReadPixels(s);
        out.insert(out.end(), pixels.begin(), pixels.end());
    };
    read(sa.Get());
    read(sb.Get());
    sa.Reset();
    a.Reset();
    ComPtr<IDirect3DTexture9> c;
    ComPtr<IDirect3DSurface9> sc;
    target(32, c, sc);
    d->SetRenderTarget(0, sc.Get());
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    rect(0, 4, 0.5f, 0xFF808080);
    read(sc.Get());
    d->SetRenderTarget(0, back.Get());
    read(back.Get());
    return out;
}

TEST(DrawPath, TargetsDrawnInTurnKeepTheirOwnPicturesAndDepth) {
    const auto got = SameAsOnReferencePath(32, 32, DrawTargetsInTurn);
    ASSERT_EQ(got.size(), std::size_t(32 * 32 * 3 + 16 * 16));
    auto at = [&](std::size_t picture, int x, int y) {
        const std::size_t offsets[] = {0, 1024, 1024 + 256, 2048 + 256};
        return got[offsets[picture] + std::size_t(y) * (picture == 1 ? 16 : 32) + std::size_t(x)];
    };
    EXPECT_EQ(at(0, 4, 4), 0xFF000000u);  // A behind the back buffer's red rectangle
    EXPECT_EQ(at(0, 18, 4), 0xFF00FF00u); // A's first round
    EXPECT_EQ(at(0, 22, 4), 0xFF00FFFFu); // in front of the back buffer's yellow
    EXPECT_EQ(at(0, 26, 4), 0xFFFF00FFu); // nearer than the 16-bit clear
    EXPECT_EQ(at(0, 30, 4), 0xFF000000u); // behind it
    EXPECT_EQ(at(1, 2, 4), 0xFF0000FFu);  // B's rounds
    EXPECT_EQ(at(1, 8, 4), 0xFF0080FFu);
    EXPECT_EQ(at(1, 14, 4), 0xFF000000u);
    EXPECT_EQ(at(2, 2, 4), 0xFF808080u);  // the target made after A went
    EXPECT_NE(at(2, 22, 4), 0xFF00FFFFu); // shows nothing of A's
    EXPECT_EQ(at(3, 4, 4), 0xFFFF0000u);
    EXPECT_EQ(at(3, 20, 4), 0xFFFFFF00u);
    EXPECT_EQ(at(3, 28, 4), 0xFFFFFF00u);
}

// Presenting and copying between surfaces turn the scissor test off and write every colour;
// draws after them keep the scissor rectangle and the colour mask they were set, and draws
// without either stay whole.
std::vector<std::uint32_t> DrawAroundCopies(HeadlessDevice& dev) {
    IDirect3DDevice9* d = dev.Device();
    ComPtr<IDirect3DTexture9> a, b;
    ComPtr<IDirect3DSurface9> back, sa, sb;
    d->GetRenderTarget(0, back.Put());
    for (auto* t : {&a, &b})
        EXPECT_EQ(D3D_OK, d->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                           D3DPOOL_DEFAULT, t->Put()));
    a->GetSurfaceLevel(0, sa.Put());
    b->GetSurfaceLevel(0, sb.Put());
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000080, 1.0f, 0);
    const RECT left{0, 0, 16, 32};
    d->SetScissorRect(&left);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    TestSupport::DrawScreenRect(d, 0, 0, 32, 16, 0xFFFFFFFF);
    EXPECT_EQ(D3D_OK, d->Present(nullptr, nullptr, nullptr, nullptr));
    TestSupport::DrawScreenRect(d, 0, 16, 32, 32, 0xFFFF8000);
    d->SetRenderTarget(0, sa.Get());
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    TestSupport::DrawScreenRect(d, 0, 0, 32, 32, 0xFF8040C0);
    EXPECT_EQ(D3D_OK, d->StretchRect(sa.Get(), nullptr, sb.Get(), nullptr, D3DTEXF_POINT));
    TestSupport::DrawScreenRect(d, 8, 8, 24, 24, 0xFF20A020);
    EXPECT_EQ(D3D_OK, d->Present(nullptr, nullptr, nullptr, nullptr));
    TestSupport::DrawScreenRect(d, 0, 0, 8, 8, 0xFFFFFFFF);
    std::vector<std::uint32_t> out = dev.ReadPixels(back.Get());
    for (IDirect3DSurface9* s : {sa.Get(), sb.Get()}) {
        const auto pixels = dev.ReadPixels(s);
        out.insert(out.end(), pixels.begin(), pixels.end());
    }
    return out;
}

TEST(DrawPath, DrawsAfterCopiesKeepTheirScissorAndColourMask) {
    const auto got = SameAsOnReferencePath(32, 32, DrawAroundCopies);
    ASSERT_EQ(got.size(), std::size_t(32 * 32 * 3));
    auto at = [&](std::size_t picture, int x, int y) {
        return got[picture * 1024 + std::size_t(y) * 32 + std::size_t(x)];
    };
    EXPECT_EQ(at(0, 4, 4) & 0xFFFFFF, 0xFF0080u);  // red written, inside the scissor
    EXPECT_EQ(at(0, 20, 4) & 0xFFFFFF, 0x000080u); // outside it
    EXPECT_EQ(at(0, 4, 20) & 0xFFFFFF, 0xFF0080u);  // after the present: red only,
    EXPECT_EQ(at(0, 20, 20) & 0xFFFFFF, 0x000080u); // inside the scissor only
    EXPECT_EQ(at(1, 2, 2), 0xFFFFFFFFu);           // whole again after the copy and present
    EXPECT_EQ(at(1, 16, 16), 0xFF20A020u);
    EXPECT_EQ(at(1, 28, 28), 0xFF8040C0u);
    EXPECT_EQ(at(2, 16, 16), 0xFF8040C0u); // the copy, taken before the green square
}

// Clears kept back and done inside the first draw that needs them open the scissor test, the
// colour mask and the depth and stencil write masks for themselves; that draw and the next
// must still find them as set: the first draws scissored to the left half, red only, leaving
// depth alone and writing the stencil's low bits; the second passes only where those bits
// were written and depth was left as cleared.
std::vector<std::uint32_t> DrawThroughKeptClears(HeadlessDevice& dev) {
    using TestSupport::ScreenVertex;
    IDirect3DDevice9* d = dev.Device();
    auto rect = [&](float x1, float y1, float z, std::uint32_t colour) {
        const ScreenVertex v[4] = {{-0.5f, -0.5f, z, 1, colour, 0, 0},
                                   {x1 - 0.5f, -0.5f, z, 1, colour, 1, 0},
                                   {-0.5f, y1 - 0.5f, z, 1, colour, 0, 1},
                                   {x1 - 0.5f, y1 - 0.5f, z, 1, colour, 1, 1}};
        d->SetFVF(TestSupport::kScreenVertexFVF);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
    };
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000080, 1.0f,
             0);
    const RECT left{0, 0, 16, 32};
    d->SetScissorRect(&left);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA);
    d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    d->SetRenderState(D3DRS_STENCILREF, 0xFF);
    d->SetRenderState(D3DRS_STENCILWRITEMASK, 0x0F);
    rect(32, 16, 0.3f, 0xFFFFFFFF);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    d->SetRenderState(D3DRS_STENCILREF, 0x0F);
    d->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFF);
    rect(32, 8, 0.5f, 0xFF00FF00);
    d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    return dev.ReadPixels();
}

TEST(DrawPath, ClearsDoneInsideADrawLeaveItsScissorAndMasks) {
    const auto got = SameAsOnReferencePath(32, 32, DrawThroughKeptClears);
    ASSERT_EQ(got.size(), std::size_t(32 * 32));
    struct Case {
        int x, y;
        std::uint32_t colour;
        const char* what;
    };
    const Case cases[] = {
        {4, 4, 0xFF00FF00u, "second draw: stencil bits and depth as the first left them"},
        {20, 4, 0xFF000080u, "outside the first draw's scissor: as cleared"},
        {4, 12, 0xFFFF0080u, "first draw only: red written, blue kept"},
        {20, 12, 0xFF000080u, "outside the scissor"},
        {4, 24, 0xFF000080u, "below both draws"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(got[std::size_t(c.y) * 32 + std::size_t(c.x)], c.colour) << c.what;
}

// More sets of sampler states than the device keeps objects for: each rectangle samples a
// texture far outside its edges, so it shows its own border colour, whether its sampler states
// were seen before or not. Every fifth one repeats an earlier set.
std::uint32_t BorderColour(int rect) {
    const int k = rect % 5 == 4 ? rect / 2 : rect;
    return 0xFF000000u | std::uint32_t(k * 2) << 16 | std::uint32_t(255 - k) << 8 | 0x40u;
}

std::vector<std::uint32_t> DrawBorderColours(HeadlessDevice& dev) {
    IDirect3DDevice9* d = dev.Device();
    ComPtr<IDirect3DTexture9> t = PatternTexture(d, D3DFMT_A8R8G8B8, 4);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTexture(0, t.Get());
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    for (int i = 0; i < 100; ++i) {
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
        d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, BorderColour(i));
        const float x = float(i % 10) * 3, y = float(i / 10) * 3;
        const TestSupport::ScreenVertex v[4] = {{x - 0.5f, y - 0.5f, 0.5f, 1, ~0u, 5, 5},
                                                {x + 2.5f, y - 0.5f, 0.5f, 1, ~0u, 6, 5},
                                                {x - 0.5f, y + 2.5f, 0.5f, 1, ~0u, 5, 6},
                                                {x + 2.5f, y + 2.5f, 0.5f, 1, ~0u, 6, 6}};
        d->SetFVF(TestSupport::kScreenVertexFVF);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    }
    return dev.ReadPixels();
}

TEST(DrawPath, SamplerStatesBeyondTheKeptObjectsSampleAsSet) {
    const auto got = SameAsOnReferencePath(32, 32, DrawBorderColours);
    ASSERT_EQ(got.size(), std::size_t(32 * 32));
    for (int i = 0; i < 100; ++i) {
        const std::size_t at = std::size_t(i / 10 * 3 + 1) * 32 + std::size_t(i % 10 * 3 + 1);
        EXPECT_EQ(got[at], BorderColour(i)) << "rectangle " << i;
    }
}

// Compressed textures of random blocks, drawn texel for pixel: the driver's S3TC formats
// (where it has them) and the decoder of the OpenGL 3.3 path give the same picture, but for
// the rounding of colours between the end points, which decoders do each their own way.
TEST(DrawPath, BlockCompressedTexturesLookTheSameDecodedByTheDriverOrHere) {
    const D3DFORMAT formats[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    auto draw = [&](bool core33) {
        std::vector<std::vector<std::uint32_t>> pictures;
        HeadlessDevice dev(32, 32);
        if (!dev.Ok()) return pictures;
        if (core33) dev->LimitToGL33Core();
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        // A target that keeps alpha, so that the blocks' alpha shows too.
        ComPtr<IDirect3DTexture9> target;
        ComPtr<IDirect3DSurface9> level;
        EXPECT_EQ(D3D_OK, dev->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                             D3DPOOL_DEFAULT, target.Put()));
        target->GetSurfaceLevel(0, level.Put());
        dev->SetRenderTarget(0, level.Get());
        Lcg rng;
        for (D3DFORMAT f : formats) {
            ComPtr<IDirect3DTexture9> t;
            EXPECT_EQ(D3D_OK, dev->CreateTexture(32, 32, 1, 0, f, D3DPOOL_MANAGED, t.Put()));
            D3DLOCKED_RECT lr{};
            EXPECT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, 0));
            for (int row = 0; row < 8; ++row)
                for (int i = 0; i < lr.Pitch; ++i)
                    static_cast<BYTE*>(lr.pBits)[row * lr.Pitch + i] = BYTE(rng.Next());
            t->UnlockRect(0);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0);
            dev->SetTexture(0, t.Get());
            // Opaque copy, so transparent texels show as what they are.
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            TestSupport::DrawScreenRect(dev.Device(), 0, 0, 32, 32);
            pictures.push_back(dev.ReadPixels(level.Get()));
        }
        return pictures;
    };
    const auto driver = draw(false);
    const auto decoded = draw(true);
    ASSERT_EQ(driver.size(), std::size(formats));
    ASSERT_EQ(decoded.size(), std::size(formats));
    for (std::size_t i = 0; i < driver.size(); ++i) {
        ASSERT_EQ(driver[i].size(), decoded[i].size());
        int worst = 0;
        for (std::size_t p = 0; p < driver[i].size(); ++p)
            for (int shift = 0; shift < 32; shift += 8)
                worst = std::max(worst, std::abs(int((driver[i][p] >> shift) & 0xFF) -
                                                 int((decoded[i][p] >> shift) & 0xFF)));
        EXPECT_LE(worst, 1) << "format " << i;
    }
}

} // namespace
