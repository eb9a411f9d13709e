// Vertex tables of the sprite, ring, cylinder and trail, their transforms and colours.
#include "platform/gfx/Cylinder.h"
#include "platform/gfx/Ring.h"
#include "platform/gfx/Sprite.h"
#include "platform/gfx/Trail.h"
#include "tests/platform/gfx/GfxFixture.h"

#include <climits>
#include <cmath>

namespace gfxtest {
namespace {

using Drawables = GfxFixture;

void Apply(const float* m, float x, float y, float z, float* out) {
    for (int j = 0; j < 3; ++j)
        out[j] = x * m[j] + y * m[4 + j] + z * m[8 + j] + m[12 + j];
}

TEST_F(Drawables, SpriteQuadPlainAndSkewed) {
    auto tex = MakeTexture(256, 128, std::vector<std::uint32_t>(256 * 128, 0xFFFFFFFF));
    VL4::Sprite s;
    struct Row {
        float x, y, u, v;
    };
    auto check = [&](const Row(&rows)[4]) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(rows[i].x, s.Vertices()[i].x);
            EXPECT_FLOAT_EQ(rows[i].y, s.Vertices()[i].y);
            EXPECT_EQ(0.0f, s.Vertices()[i].z);
            EXPECT_FLOAT_EQ(rows[i].u, s.Vertices()[i].u);
            EXPECT_FLOAT_EQ(rows[i].v, s.Vertices()[i].v);
        }
    };
    s.SetTexture(tex, 0, 0, 64, 32, 32, 16);
    check({{-32, -16, 0, 0}, {32, -16, 0.25f, 0}, {-32, 16, 0, 0.25f}, {32, 16, 0.25f, 0.25f}});
    // Shear 8 to the right at the bottom edge, 4 down at the right edge.
    s.SetTextureSkewed(tex, 64, 32, 64, 32, 8, 4, 32, 16);
    check({{-36, -18, 0.25f, 0.25f},
           {28, -14, 0.5f, 0.25f},
           {-28, 14, 0.25f, 0.5f},
           {36, 18, 0.5f, 0.5f}});
    s.SetTextureSkewed(tex, 0, 0, 64, 32, 0, 0, 32, 16);
    check({{-32, -16, 0, 0}, {32, -16, 0.25f, 0}, {-32, 16, 0, 0.25f}, {32, 16, 0.25f, 0.25f}});

    // SetRect keeps matrix and colour; an empty texture clears only the texture; SetRect
    // without a texture changes nothing.
    s.Translate(5, 6, 0);
    s.SetColorARGB(0x80FF0000);
    s.SetRectInt(0, 0, 128, 64, 0, 0);
    check({{0, 0, 0, 0}, {128, 0, 0.5f, 0}, {0, 64, 0, 0.5f}, {128, 64, 0.5f, 0.5f}});
    float m[16];
    s.GetMatrix(m);
    EXPECT_EQ(5.0f, m[12]);
    EXPECT_NEAR(0.50196f, s.GetColor()[3], 1e-5f);
    s.SetTexture(nullptr, 1, 2, 3, 4, 5, 6);
    EXPECT_FALSE(s.GetTexture());
    s.SetRect(0, 0, 8, 8, 0, 0);
    check({{0, 0, 0, 0}, {128, 0, 0.5f, 0}, {0, 64, 0, 0.5f}, {128, 64, 0.5f, 0.5f}});
    EXPECT_EQ(5.0f, s.GetMatrix(m)[12]);
}

TEST_F(Drawables, TransformsApplyInCallOrderInTheParentsFrame) {
    auto tex = MakeTexture(2, 2, std::vector<std::uint32_t>(4, 0xFFFFFFFF));
    VL4::Sprite s;
    s.SetTexture(tex, 0, 0, 2, 2, 0, 0);
    float m[16], p[3];
    s.Scale(2, 2, 1);
    s.Translate(10, 0, 0);
    Apply(s.GetMatrix(m), 1, 0, 0, p);
    EXPECT_EQ(12.0f, p[0]);
    s.SetIdentity();
    s.Translate(10, 0, 0);
    s.Scale(2, 2, 1);
    Apply(s.GetMatrix(m), 1, 0, 0, p);
    EXPECT_EQ(22.0f, p[0]);
    // A quarter turn about Z takes +x to +y (y grows downward on screen).
    s.SetIdentity();
    s.Rotate(0, 0, 1.5707964f);
    Apply(s.GetMatrix(m), 1, 0, 0, p);
    EXPECT_NEAR(0.0f, p[0], 1e-6f);
    EXPECT_NEAR(1.0f, p[1], 1e-6f);
    // Pitch turns +y to +z; yaw turns +z to +x.
    s.SetIdentity();
    s.Rotate(1.5707964f, 0, 0);
    Apply(s.GetMatrix(m), 0, 1, 0, p);
    EXPECT_NEAR(1.0f, p[2], 1e-6f);
    s.SetIdentity();
    s.Rotate(0, 1.5707964f, 0);
    Apply(s.GetMatrix(m), 0, 0, 1, p);
    EXPECT_NEAR(1.0f, p[0], 1e-6f);

    // On screen: a 2 x 2 white sprite scaled by 2 then moved by (10, 4) covers [10, 14).
    s.SetIdentity();
    s.Scale(2, 2, 1);
    s.Translate(10, 4, 0);
    s.SetVertexShader(ctx->GetBuiltinVertexShader(1));
    s.SetPixelShader(ctx->GetBuiltinPixelShader(1));
    ctx->SetBlendMode(0);
    s.Render(*ctx);
    // And under a parent that moves it 20 further right.
    float parent[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 20, 0, 0, 1};
    s.RenderTransformed(*ctx, parent);
    auto px = Read();
    for (int x = 8; x < 36; ++x) {
        bool in = (x >= 10 && x < 14) || (x >= 30 && x < 34);
        EXPECT_EQ(in ? 0xFFFFFFFFu : 0xFF000000u, At(px, kSize, x, 5)) << x;
    }
    EXPECT_EQ(0xFF000000u, At(px, kSize, 11, 8));
}

TEST_F(Drawables, ColourOperations) {
    VL4::Ring r;
    const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    r.MultiplyColor(half);
    EXPECT_EQ(0.5f, r.GetColor()[0]);
    EXPECT_EQ(1.0f, r.GetColor()[3]);
    VL4::Sprite s;
    auto tex = MakeTexture(1, 1, {0xFFFFFFFF});
    s.SetTexture(tex, 0, 0, 1, 1, 0, 0);
    const float q[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    s.MultiplyColor(q);
    s.MultiplyColor(q);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0.25f, s.GetColor()[i]);
    s.SetColorARGB(0x80FF0000);
    EXPECT_EQ(1.0f, s.GetColor()[0]);
    EXPECT_EQ(0.0f, s.GetColor()[1]);
    EXPECT_NEAR(0.50196f, s.GetColor()[3], 1e-5f);
    s.MultiplyColorARGB(0xFF00FFFF);
    EXPECT_EQ(0.0f, s.GetColor()[0]);
}

TEST_F(Drawables, RingAndCylinderVertexTables) {
    auto tex = MakeTexture(64, 32, std::vector<std::uint32_t>(64 * 32, 0xFFFFFFFF));
    VL4::Ring ring;
    ring.Create(tex, 16, 8, 32, 16, 10, 20, 4);
    ASSERT_EQ(10u, ring.Vertices().size());
    // Pair i sits at angle i x 90 degrees; u runs over the rectangle's width, v across it.
    const float cs[5][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto& a = ring.Vertices()[std::size_t(i) * 2];
        const auto& b = ring.Vertices()[std::size_t(i) * 2 + 1];
        EXPECT_NEAR(cs[i][0] * 10, a.x, 1e-4f);
        EXPECT_NEAR(cs[i][1] * 10, a.y, 1e-4f);
        EXPECT_NEAR(cs[i][0] * 20, b.x, 1e-4f);
        EXPECT_NEAR(cs[i][1] * 20, b.y, 1e-4f);
        EXPECT_EQ(0.0f, a.z);
        EXPECT_FLOAT_EQ((16 + 8.0f * i) / 64, a.u);
        EXPECT_EQ(a.u, b.u);
        EXPECT_FLOAT_EQ(0.25f, a.v);
        EXPECT_FLOAT_EQ(0.75f, b.v);
        EXPECT_EQ(0xFFFFFFFFu, a.color);
    }
    // The closing pair uses 6.283184, a little short of a full turn.
    EXPECT_FLOAT_EQ(std::sin(6.283184f) * 10, ring.Vertices()[8].y);

    VL4::Cylinder cyl;
    cyl.Create(tex, 0, 0, 64, 32, 5, 3, 7, 4);
    ASSERT_EQ(10u, cyl.Vertices().size());
    const auto& c2 = cyl.Vertices()[2];
    const auto& c3 = cyl.Vertices()[3];
    EXPECT_NEAR(0.0f, c2.x, 1e-4f);
    EXPECT_EQ(0.0f, c2.y);
    EXPECT_NEAR(5.0f, c2.z, 1e-4f);
    EXPECT_NEAR(3.0f, c3.z, 1e-4f);
    EXPECT_EQ(7.0f, c3.y);

    // Segment counts are kept between 1 and the limit; an empty texture changes nothing.
    for (int segments : {0, -5, INT_MIN}) {
        ring.Create(tex, 0, 0, 64, 32, 0, 20, segments);
        EXPECT_EQ(4u, ring.Vertices().size()) << segments;
        // Radius 0: the inner vertices coincide at the centre.
        EXPECT_EQ(ring.Vertices()[0].x, ring.Vertices()[2].x);
    }
    ring.Create(tex, 0, 0, 64, 32, 1, 2, INT_MAX);
    EXPECT_EQ(std::size_t(VL4::Ring::kMaxSegments) * 2 + 2, ring.Vertices().size());
    cyl.Create(tex, 0, 0, 64, 32, 1, 2, 3, INT_MAX);
    EXPECT_EQ(VL4::Ring::kMaxSegments, cyl.Segments());
    ring.Create(nullptr, 0, 0, 1, 1, 1, 1, 3);
    EXPECT_EQ(std::size_t(VL4::Ring::kMaxSegments) * 2 + 2, ring.Vertices().size());
}

TEST_F(Drawables, RingAndCylinderDrawOnScreen) {
    auto tex = MakeTexture(4, 4, std::vector<std::uint32_t>(16, 0xFF00FF00));
    VL4::Ring ring;
    ring.Create(tex, 0, 0, 4, 4, 4, 12, 16);
    ring.SetVertexShader(ctx->GetBuiltinVertexShader(5));
    ring.SetPixelShader(ctx->GetBuiltinPixelShader(3));
    ctx->SetBlendMode(0);
    ctx->SetCullMode(0);
    ring.RenderAt(*ctx, 32, 32, 0);
    auto px = Read();
    EXPECT_EQ(0xFF00FF00u, At(px, kSize, 40, 32)); // inside the band
    EXPECT_EQ(0xFF000000u, At(px, kSize, 32, 32)); // the hole
    EXPECT_EQ(0xFF000000u, At(px, kSize, 46, 32)); // outside

    // The cylinder shows whatever the cull mode, which it leaves as it found it.
    VL4::Cylinder cyl;
    cyl.Create(tex, 0, 0, 4, 4, 10, 10, 10, 8);
    cyl.SetVertexShader(ctx->GetBuiltinVertexShader(5));
    cyl.SetPixelShader(ctx->GetBuiltinPixelShader(3));
    cyl.Rotate(0.3f, 0, 0);
    ctx->SetCullMode(2);
    ctx->Clear(0xFF000000);
    cyl.RenderAt(*ctx, 16, 16, 0);
    EXPECT_EQ(2, ctx->GetCullMode());
    px = Read();
    int lit = 0;
    for (auto p : px)
        lit += p == 0xFF00FF00u;
    EXPECT_GT(lit, 50);
}

TEST_F(Drawables, TrailFollowsItsPoints) {
    VL4::Trail t;
    t.SetLength(4);
    t.halfWidth = 2;
    // Points along x, newest first: offsets along y only.
    for (float x : {0.0f, 10.0f, 20.0f, 30.0f, 40.0f})
        t.PushPoint({x, 5, 0, 0});
    ASSERT_EQ(4u, t.Points().size());
    EXPECT_EQ(40.0f, t.Points()[0][0]);
    t.Rebuild();
    ASSERT_EQ(8, t.StripVertexCount());
    const float xs[4] = {40, 30, 20, 10};
    const float vs[4] = {1.0f, 2.0f / 3, 1.0f / 3, 0.0f};
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        const auto& a = t.Vertices()[std::size_t(j) * 2];
        const auto& b = t.Vertices()[std::size_t(j) * 2 + 1];
        EXPECT_EQ(xs[j], a.x);
        EXPECT_EQ(xs[j], b.x);
        EXPECT_EQ(5.0f - 2.0f, a.y); // d = (+10, 0): offset (0, -10) scaled to 2
        EXPECT_EQ(5.0f + 2.0f, b.y);
        EXPECT_EQ(0.0f, a.u);
        EXPECT_EQ(1.0f, b.u);
        EXPECT_FLOAT_EQ(vs[j], a.v);
        EXPECT_FLOAT_EQ(vs[j], b.v);
    }
    // v is computed again only when the point count changes.
    t.vStart = 0.5f;
    t.Rebuild();
    EXPECT_EQ(1.0f, t.Vertices()[0].v);
    // Two identical points: the newest gets no offset, the ribbon pinches there.
    t.PushPoint({40, 5, 0, 0});
    t.Rebuild();
    EXPECT_EQ(5.0f, t.Vertices()[0].y);
    EXPECT_EQ(5.0f, t.Vertices()[1].y);

    // Lengths are bounded; shrinking below the strip drawn last draws nothing past the end.
    auto tex = MakeTexture(1, 1, {0xFFFFFFFF});
    t.SetTexture(tex);
    t.SetVertexShader(ctx->GetBuiltinVertexShader(1));
    t.SetPixelShader(ctx->GetBuiltinPixelShader(1));
    t.Render(*ctx);
    t.SetLength(1);
    EXPECT_EQ(1u, t.Points().size());
    t.Render(*ctx);
    t.SetLength(-3);
    EXPECT_EQ(0, t.GetLength());
    t.PushPoint({1, 1, 1, 1});
    EXPECT_TRUE(t.Points().empty());
    t.SetLength(INT_MAX);
    EXPECT_EQ(VL4::Trail::kMaxLength, t.GetLength());
    EXPECT_EQ(std::size_t(VL4::Trail::kMaxLength) * 2, t.Vertices().size());
    t.Render(*ctx); // no points: nothing drawn
}

TEST_F(Drawables, TrailDrawsItsRibbon) {
    auto tex = MakeTexture(1, 1, {0xFFFFFFFF});
    VL4::Trail t;
    t.SetLength(3);
    t.halfWidth = 3;
    t.SetTexture(tex);
    t.SetVertexShader(ctx->GetBuiltinVertexShader(1));
    t.SetPixelShader(ctx->GetBuiltinPixelShader(1));
    for (float x : {10.0f, 30.0f, 50.0f})
        t.PushPoint({x, 20, 0, 0});
    ctx->SetBlendMode(0);
    ctx->SetCullMode(0);
    t.Render(*ctx);
    auto px = Read();
    EXPECT_EQ(0xFFFFFFFFu, At(px, kSize, 30, 20));
    EXPECT_EQ(0xFFFFFFFFu, At(px, kSize, 12, 18));
    EXPECT_EQ(0xFF000000u, At(px, kSize, 30, 24));
    EXPECT_EQ(0xFF000000u, At(px, kSize, 55, 20));
}

} // namespace
} // namespace gfxtest
