// Pixel tests of the device: every picture is read back and compared exactly.
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace port::d3d9;
using TestSupport::DrawScreenRect;
using TestSupport::HeadlessDevice;
using TestSupport::ScreenVertex;

namespace {

// Runs the Direct3D 9 device without a window and checks what it draws, pixel by pixel, against
// values worked out by hand. GoogleTest builds a new fixture for each test, so the 64 x 64 device
// and the states set on it last for one test, and SetUp leaves the back buffer opaque black with
// depth 1 and stencil 0. A test sets states, draws with DrawScreenRect or DrawPrimitiveUP, and
// reads back ARGB values stored row by row from the top, so pixel (x, y) is at y * width + x.
// MakeTarget and SetTarget turn the drawing to a texture, and MakeTexture uploads the texels that
// FormatCases and the alpha test sample.
class DeviceTest : public ::testing::Test {
protected:
    // Ok is asked first because the clear already goes through the device. A fatal failure here
    // makes GoogleTest skip the test body, so tests use dev without asking again.
    void SetUp() override {
        ASSERT_TRUE(dev.Ok());
        ASSERT_EQ(D3D_OK,
                  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                             0xFF000000, 1.0f, 0));
    }
    // Returns a value, so it cannot use the ASSERT macros, which return void: a failed creation is
    // recorded and the caller goes on with whatever t holds.
    ComPtr<IDirect3DTexture9> MakeTarget(UINT w, UINT h, D3DFORMAT f = D3DFMT_A8R8G8B8) {
        ComPtr<IDirect3DTexture9> t;
        EXPECT_EQ(D3D_OK,
                  dev->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, t.Put()));
        return t;
    }
    // Binding level 0 also resets the viewport to the target's size, so a test that wants its own
    // viewport has to set it after this call. An ASSERT failing here leaves this helper, not the
    // test.
    void SetTarget(IDirect3DTexture9* t) {
        ComPtr<IDirect3DSurface9> s;
        ASSERT_EQ(D3D_OK, t->GetSurfaceLevel(0, s.Put()));
        ASSERT_EQ(D3D_OK, dev->SetRenderTarget(0, s.Get()));
    }
    // The bytes are tightly packed, top row first, and size must divide evenly by the number of
    // rows, because the row length is derived from it.
    ComPtr<IDirect3DTexture9> MakeTexture(UINT w, UINT h, D3DFORMAT f, const void* bytes,
                                          std::size_t size) {
        ComPtr<IDirect3DTexture9> t;
        EXPECT_EQ(D3D_OK, dev->CreateTexture(w, h, 1, 0, f, D3DPOOL_MANAGED, t.Put()));
        D3DLOCKED_RECT lr;
        EXPECT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, 0));
        // DXT formats are four-character codes, numerically far above the plain formats used here.
        // They store 4 x 4 blocks, so a copied row is a row of blocks: height 4 gives 1 row,
        // height 5 would give 2.
        std::size_t rows = (f >= D3DFMT_DXT1) ? (h + 3) / 4 : h;
        std::size_t rowBytes = size / rows;
        // Copied row by row because the locked pitch may be wider than the data. The 2 x 2
        // A8R8G8B8 case has 16 bytes in 2 rows, so 8 bytes go to each row start.
        for (std::size_t y = 0; y < rows; ++y)
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch,
                        static_cast<const BYTE*>(bytes) + y * rowBytes, rowBytes);
        EXPECT_EQ(D3D_OK, t->UnlockRect(0));
        return t;
    }
    // The pixel indices written as y * 64 + x depend on this width.
    HeadlessDevice dev{64, 64};
};

TEST_F(DeviceTest, ClearFillsTheViewportAndRectanglesWithTheExactColour) {
    // The colours are opaque because the back buffer reads back with alpha 0xFF whatever was
    // cleared. The last one, 0xFFFE0102, stays behind as the background of the rectangle clear
    // below.
    for (D3DCOLOR c : {0xFF000000u, 0xFFFFFFFFu, 0xFF123456u, 0xFF7F8081u, 0xFFFE0102u}) {
        ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0));
        auto px = dev.ReadPixels();
        ASSERT_EQ(64u * 64u, px.size());
        for (auto p : px)
            ASSERT_EQ(c, p);
    }
    // Right and bottom are exclusive: columns 10 to 19 and rows 4 and 5 are filled, 20 pixels in
    // all.
    RECT r{10, 4, 20, 6};
    ASSERT_EQ(D3D_OK, dev->Clear(1, &r, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0));
    auto px = dev.ReadPixels();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            bool in = x >= 10 && x < 20 && y >= 4 && y < 6;
            ASSERT_EQ(in ? 0xFF00FF00u : 0xFFFE0102u, px[y * 64 + x]) << x << "," << y;
        }
    // A cleared A8R8G8B8 target keeps the alpha; the X8R8G8B8 back buffer reads opaque.
    auto rt = MakeTarget(8, 8);
    SetTarget(rt.Get());
    ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x40102030, 1.0f, 0));
    for (auto p : dev.ReadTexture(rt.Get()))
        ASSERT_EQ(0x40102030u, p);
}

TEST_F(DeviceTest, ClearHonoursTheViewport) {
    // X 8, Y 16, width 4, height 2, so the clear without rectangles may touch columns 8 to 11 of
    // rows 16 and 17. The place is off centre on purpose of the check: with rows counted from the
    // bottom it would land on rows 46 and 47.
    D3DVIEWPORT9 vp{8, 16, 4, 2, 0.0f, 1.0f};
    ASSERT_EQ(D3D_OK, dev->SetViewport(&vp));
    ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0));
    auto px = dev.ReadPixels();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            bool in = x >= 8 && x < 12 && y >= 16 && y < 18;
            ASSERT_EQ(in ? 0xFFFF0000u : 0xFF000000u, px[y * 64 + x]) << x << "," << y;
        }
}

// Texels of every texture format, drawn 1:1 with point sampling into an A8R8G8B8 target.
struct FormatCase {
    const char* name;
    D3DFORMAT format;
    // The part that is compared. For block formats the texture itself is 4 rows high even where
    // height is less.
    UINT width, height;
    // Texture memory as MakeTexture takes it, without padding between rows.
    std::vector<BYTE> bytes;
    std::vector<std::uint32_t> expected; // width x height, ARGB
};

// Builds the cases by hand from the bit layout of each format. The DXT cases share one picture of
// red and blue end points, so they differ in how alpha is stored and in their last row.
std::vector<FormatCase> FormatCases() {
    std::vector<FormatCase> cases;
    {
        FormatCase c{"A8R8G8B8", D3DFMT_A8R8G8B8, 2, 2, {}, {}};
        // Memory order is B, G, R, A.
        c.bytes = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0xFF,
                   0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF, 0x00};
        // The first texel's bytes 01 02 03 04 read as the little-endian word 0x04030201. The last
        // has alpha 0 but full red, so a path that dropped the colour of transparent texels would
        // fail.
        c.expected = {0x04030201, 0xFF302010, 0x800000FF, 0x00FF0000};
        cases.push_back(c);
    }
    {
        FormatCase c{"X8R8G8B8", D3DFMT_X8R8G8B8, 2, 1, {}, {}};
        c.bytes = {0x01, 0x02, 0x03, 0x00, 0x40, 0x50, 0x60, 0x12};
        // The fourth bytes, 0x00 and 0x12, are unused in this format, and both texels must sample
        // with alpha 0xFF.
        c.expected = {0xFF030201, 0xFF605040};
        cases.push_back(c);
    }
    {
        FormatCase c{"A1R5G5B5", D3DFMT_A1R5G5B5, 4, 1, {}, {}};
        // Packs one texel with alpha in bit 15 and red, green and blue in five bits each below it:
        // px(1, 31, 0, 0) is 0xFC00.
        auto px = [](unsigned a, unsigned r, unsigned g, unsigned b) {
            return std::uint16_t((a << 15) | (r << 10) | (g << 5) | b);
        };
        std::uint16_t v[4] = {px(1, 31, 0, 0), px(0, 0, 31, 0), px(1, 16, 1, 31), px(1, 0, 0, 0)};
        c.bytes.resize(8);
        std::memcpy(c.bytes.data(), v, 8);
        // Five bits widen by repeating their top bits: 16 -> 132, 1 -> 8.
        c.expected = {0xFFFF0000, 0x0000FF00, 0xFF8408FF, 0xFF000000};
        cases.push_back(c);
    }
    // DXT blocks: red (0xF800) and blue (0x001F) end points; rows of indices 0,1,0,1 / 1,0,1,0
    // / 0,0,1,1 / 3,3,3,3.
    const BYTE idx[4] = {0x44, 0x11, 0x50, 0xFF};
    // Kept without alpha so that each DXT case can add its own.
    const std::uint32_t red = 0x00FF0000, blue = 0x000000FF;
    // Decodes idx into the expected 16 texels. row3 stands in for indices 2 and 3, which occur in
    // the last row alone.
    auto colours = [&](std::uint32_t row3) {
        std::vector<std::uint32_t> e;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Each row is one byte with the leftmost texel in the lowest two bits: 0x44 is 01
                // 00 01 00 in binary, which reads from the left as 0, 1, 0, 1.
                int i = (idx[y] >> (2 * x)) & 3;
                e.push_back(i == 0 ? red : i == 1 ? blue : row3);
            }
        return e;
    };
    {
        // c0 <= c1: three-colour mode, index 3 is transparent black.
        FormatCase c{"DXT1", D3DFMT_DXT1, 4, 4, {0x1F, 0x00, 0x00, 0xF8}, {}};
        // With blue as c0, index 0 now means blue, so 0 and 1 trade places: 0x44 becomes 0x11 and
        // 0x50 becomes 0x05. Index 3 stays 0xFF.
        const BYTE swapped[4] = {0x11, 0x44, 0x05, 0xFF}; // same picture with c0/c1 swapped
        c.bytes.insert(c.bytes.end(), swapped, swapped + 4);
        c.expected = colours(0);
        // Red and blue are both nonzero, so a zero texel can only be the transparent last row,
        // which must keep alpha 0.
        for (auto& e : c.expected)
            if (e != 0) e |= 0xFF000000;
        cases.push_back(c);
    }
    {
        FormatCase c{"DXT3", D3DFMT_DXT3, 4, 4, {}, {}};
        // Explicit 4-bit alpha: every texel's nibble is its column * 5 (0, 5, 10, 15).
        for (int y = 0; y < 4; ++y) {
            // The low nibble belongs to the left texel of a pair: 0x50 holds 0 then 5, and 0xFA
            // holds 10 then 15.
            c.bytes.push_back(0x50);
            c.bytes.push_back(0xFA);
        }
        c.bytes.insert(c.bytes.end(), {0x00, 0xF8, 0x1F, 0x00});
        c.bytes.insert(c.bytes.end(), idx, idx + 3);
        c.bytes.push_back(0xAA); // last row: index 2 = 2/3 red + 1/3 blue, not checked exactly
        c.expected = colours(0);
        // A nibble n widens to n * 17, so the columns get alpha 0x00, 0x55, 0xAA and 0xFF.
        for (int i = 0; i < 16; ++i)
            c.expected[i] |= std::uint32_t((i % 4) * 5 * 17) << 24;
        c.height = 3; // the last row is interpolated; keep to the exact end points
        c.expected.resize(12);
        cases.push_back(c);
    }
    {
        FormatCase c{"DXT5", D3DFMT_DXT5, 4, 4, {}, {}};
        // Alpha end points 255 and 0, 3-bit indices 0 and 1 alternating per texel.
        c.bytes = {0xFF, 0x00};
        std::uint64_t bits = 0;
        // Sixteen 3-bit indices fill 48 bits, texel i starting at bit 3 * i. Odd texels get index
        // 1, which sets bits 3, 9, 15 and so on.
        for (int i = 0; i < 16; ++i)
            bits |= std::uint64_t(i & 1) << (3 * i);
        // The lowest byte goes first, so the six bytes begin 0x08, 0x82.
        for (int i = 0; i < 6; ++i)
            c.bytes.push_back(BYTE(bits >> (8 * i)));
        c.bytes.insert(c.bytes.end(), {0x00, 0xF8, 0x1F, 0x00});
        c.bytes.insert(c.bytes.end(), idx, idx + 3);
        c.bytes.push_back(0x00);
        c.expected = colours(0);
        // The block's last index byte is 0x00, all red, whereas colours() followed idx, where that
        // row is index 3.
        for (int i = 12; i < 16; ++i)
            c.expected[i] = red;
        // Rows are four texels wide, so odd i means an odd column: alpha 0 there and 255 in the
        // even columns, with the colour kept in both.
        for (int i = 0; i < 16; ++i)
            c.expected[i] |= (i & 1) ? 0u : 0xFF000000u;
        cases.push_back(c);
    }
    return cases;
}

TEST_F(DeviceTest, EveryTextureFormatDrawsTexelForTexel) {
    auto rt = MakeTarget(8, 8);
    SetTarget(rt.Get());
    // With no depth surface bound, depth left by one case cannot reject the rectangle of the next.
    ASSERT_EQ(D3D_OK, dev->SetDepthStencilSurface(nullptr));
    for (const FormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.name);
        // A block format needs whole blocks, so the DXT3 case, which compares 3 rows, still
        // uploads and draws 4.
        UINT texH = c.format >= D3DFMT_DXT1 ? 4 : c.height;
        auto tex = MakeTexture(c.width, texH, c.format, c.bytes.data(), c.bytes.size());
        // Blending is off by default, so transparent texels overwrite this colour as they are, and
        // a pixel that was not drawn shows up as 0x11223344.
        ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x11223344, 1.0f, 0));
        dev->SetTexture(0, tex.Get());
        DrawScreenRect(dev.Device(), 0, 0, float(c.width), float(texH));
        auto px = dev.ReadTexture(rt.Get());
        ASSERT_EQ(64u, px.size());
        for (UINT y = 0; y < c.height; ++y)
            for (UINT x = 0; x < c.width; ++x)
                EXPECT_EQ(c.expected[y * c.width + x], px[y * 8 + x]) << x << "," << y;
        // The largest case covers 4 x 4 pixels, so the far corner must still hold the clear
        // colour.
        EXPECT_EQ(0x11223344u, px[7 * 8 + 7]);
    }
}

// Marks one edge row so that a vertical flip shows. Were the rows upside down, red would turn up
// at px[12], the start of row 3, instead of px[0].
TEST_F(DeviceTest, RenderTargetsKeepDirectXRowOrderWhenReadAndSampled) {
    auto rt = MakeTarget(4, 4);
    SetTarget(rt.Get());
    ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0));
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    DrawScreenRect(dev.Device(), 0, 0, 4, 1, 0xFFFF0000); // top row red
    auto px = dev.ReadTexture(rt.Get());
    EXPECT_EQ(0xFFFF0000u, px[0]);
    EXPECT_EQ(0xFF00FF00u, px[12]);
    // Sampled into the back buffer, v = 0 is the top row.
    ComPtr<IDirect3DSurface9> back;
    ASSERT_EQ(D3D_OK, dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.Put()));
    // The texture has to stop being the render target before it can be sampled.
    ASSERT_EQ(D3D_OK, dev->SetRenderTarget(0, back.Get()));
    dev->SetTexture(0, rt.Get());
    // Four texels over four pixels: row 20 shows the red row and rows 21 to 23 the green ones,
    // while rows 19 and 24 keep SetUp's black.
    DrawScreenRect(dev.Device(), 10, 20, 14, 24);
    auto bb = dev.ReadPixels();
    EXPECT_EQ(0xFFFF0000u, bb[20 * 64 + 10]);
    EXPECT_EQ(0xFFFF0000u, bb[20 * 64 + 13]);
    EXPECT_EQ(0xFF00FF00u, bb[21 * 64 + 10]);
    EXPECT_EQ(0xFF00FF00u, bb[23 * 64 + 13]);
    EXPECT_EQ(0xFF000000u, bb[19 * 64 + 10]);
    EXPECT_EQ(0xFF000000u, bb[24 * 64 + 10]);
}

TEST_F(DeviceTest, SettingARenderTargetResetsTheViewportToItsSize) {
    // All six values differ from the ones expected below, so a field that was not reset is caught.
    D3DVIEWPORT9 vp{1, 2, 3, 4, 0.25f, 0.5f};
    ASSERT_EQ(D3D_OK, dev->SetViewport(&vp));
    auto rt = MakeTarget(16, 8);
    SetTarget(rt.Get());
    D3DVIEWPORT9 got;
    ASSERT_EQ(D3D_OK, dev->GetViewport(&got));
    EXPECT_EQ(0u, got.X);
    EXPECT_EQ(0u, got.Y);
    EXPECT_EQ(16u, got.Width);
    EXPECT_EQ(8u, got.Height);
    EXPECT_EQ(0.0f, got.MinZ);
    EXPECT_EQ(1.0f, got.MaxZ);
    // Clears are limited to the viewport, so filling the whole 16 x 8 target shows that the reset
    // viewport is in effect and not just reported.
    ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0));
    for (auto p : dev.ReadTexture(rt.Get()))
        ASSERT_EQ(0xFF0000FFu, p);
    // A viewport larger than the target is refused.
    D3DVIEWPORT9 big{0, 0, 17, 8, 0.0f, 1.0f};
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->SetViewport(&big));
}

// Direct3D 9 puts pixel centres at whole coordinates. From -0.5 to 2.5 the centres 0, 1 and 2 lie
// inside and 3 lies outside; with centres at half coordinates the edges would run through them.
TEST_F(DeviceTest, PreTransformedRectanglesCoverWholePixelsAtDirectXCentres) {
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Corners at -0.5 and 2.5 cover pixels 0..2, the Direct3D 9 way.
    ScreenVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                         {2.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                         {-0.5f, 2.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                         {2.5f, 2.5f, 0, 1, 0xFFFFFFFF, 0, 0}};
    dev->SetFVF(TestSupport::kScreenVertexFVF);
    ASSERT_EQ(D3D_OK, dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]));
    auto px = dev.ReadPixels();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(x < 3 && y < 3 ? 0xFFFFFFFFu : 0xFF000000u, px[y * 64 + x]) << x << "," << y;
}

TEST_F(DeviceTest, CullModeFollowsDirectXWinding) {
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Clockwise on screen (y down) is front-facing; the default culls counter-clockwise.
    ScreenVertex cw[3] = {{0, 0, 0, 1, 0xFFFF0000, 0, 0},
                          {16, 0, 0, 1, 0xFFFF0000, 0, 0},
                          {0, 16, 0, 1, 0xFFFF0000, 0, 0}};
    // Swapping two corners keeps the same area and reverses the winding.
    ScreenVertex ccw[3] = {cw[0], cw[2], cw[1]};
    for (auto& v : ccw)
        v.color = 0xFF0000FF;
    dev->SetFVF(TestSupport::kScreenVertexFVF);
    struct {
        DWORD cull;
        std::uint32_t expected;
    } cases[] = {{D3DCULL_CCW, 0xFFFF0000}, {D3DCULL_CW, 0xFF0000FF}};
    // Both triangles are drawn with blue last, so without culling pixel (2, 2) would be blue in
    // both cases and the first would fail.
    for (auto c : cases) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_CULLMODE, c.cull);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof cw[0]);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof ccw[0]);
        EXPECT_EQ(c.expected, dev.ReadPixels()[2 * 64 + 2]) << c.cull;
    }
}

TEST_F(DeviceTest, AlphaTestComparesTheEightBitAlphaWithTheReference) {
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Three pure red texels in B, G, R, A order whose alphas lie one below, at and one above the
    // reference 0x80, so a comparison off by one step changes a result.
    const BYTE texels[12] = {0, 0, 0xFF, 0x7F, 0, 0, 0xFF, 0x80, 0, 0, 0xFF, 0x81};
    auto tex = MakeTexture(3, 1, D3DFMT_A8R8G8B8, texels, sizeof texels);
    dev->SetTexture(0, tex.Get());
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
    struct {
        DWORD func;
        bool drawn[3];
    } cases[] = {{D3DCMP_GREATER, {false, false, true}},
                 {D3DCMP_GREATEREQUAL, {false, true, true}},
                 {D3DCMP_LESS, {true, false, false}},
                 {D3DCMP_EQUAL, {false, true, false}},
                 {D3DCMP_NEVER, {false, false, false}}};
    for (auto c : cases) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        DrawScreenRect(dev.Device(), 0, 0, 3, 1);
        auto px = dev.ReadPixels();
        // Passing texels are written unblended and the back buffer reads opaque, hence alpha 0xFF
        // rather than the texel's own.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.drawn[i] ? 0xFFFF0000u : 0xFF000000u, px[i]) << c.func << " texel " << i;
    }
}

// Pre-transformed vertices carry their fog factor in the specular alpha; without a specular
// colour they are not fogged.
TEST_F(DeviceTest, PreTransformedVerticesTakeTheirFogFactorFromTheSpecularAlpha) {
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    // The members follow the order the vertex format below implies: position with rhw, diffuse,
    // then specular.
    struct FoggedVertex {
        float x, y, z, rhw;
        std::uint32_t diffuse, specular;
    };
    FoggedVertex v[4] = {{0, 0, 0, 1, 0xFFFF0000, 0x40000000},
                         {4, 0, 0, 1, 0xFFFF0000, 0x40000000},
                         {0, 4, 0, 1, 0xFFFF0000, 0x40000000},
                         {4, 4, 0, 1, 0xFFFF0000, 0x40000000}};
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    ASSERT_EQ(D3D_OK, dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]));
    // Pixel (1, 1). The factor 0x40 / 255 keeps that share of the red, 0x40, and the rest, 0xBF,
    // comes from the blue fog colour. The checks allow one step for rounding.
    const std::uint32_t fogged = dev.ReadPixels()[64 + 1];
    EXPECT_NEAR(0x40, int((fogged >> 16) & 0xFF), 1);
    EXPECT_EQ(0, int((fogged >> 8) & 0xFF));
    EXPECT_NEAR(0xBF, int(fogged & 0xFF), 1);
    // Fog is still enabled here; this rectangle stays pure red because its vertices have no
    // specular colour.
    DrawScreenRect(dev.Device(), 0, 0, 4, 4, 0xFFFF0000);
    EXPECT_EQ(0xFFFF0000u, dev.ReadPixels()[64 + 1]);
}

TEST_F(DeviceTest, BlendOperationsIncludingReverseSubtract) {
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // The expected channels in order: 200 - 50 = 150 (0x96); 50 - 200 clamped to 0; 200 + 50 = 250
    // (0xFA); 200 * 50 / 255 = 39.2, stored as 39 (0x27); and the destination's 200 unchanged.
    struct {
        DWORD op, src, dst;
        std::uint32_t expected;
    } cases[] = {
        // destination 0xC8 (200) per channel, source 0x32 (50) with alpha 1
        {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE, 0xFF969696},
        {D3DBLENDOP_SUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE, 0xFF000000},
        {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE, 0xFFFAFAFA},
        {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, 0xFF272727},
        {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, 0xFFC8C8C8},
    };
    for (auto c : cases) {
        // Each result depends on what is already in the target, so the destination is put back
        // before every case.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFC8C8C8, 1.0f, 0);
        dev->SetRenderState(D3DRS_BLENDOP, c.op);
        dev->SetRenderState(D3DRS_SRCBLEND, c.src);
        dev->SetRenderState(D3DRS_DESTBLEND, c.dst);
        DrawScreenRect(dev.Device(), 0, 0, 2, 2, 0xFF323232);
        EXPECT_EQ(c.expected, dev.ReadPixels()[65]) << c.op << " " << c.src << " " << c.dst;
    }
}

TEST_F(DeviceTest, StencilWritesAndTestsWithItsOwnFunctionReferenceAndOperations) {
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    // Write 5 where a rectangle is drawn, without colour.
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILREF, 5);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    // The stencil is still written while every colour channel is masked, so the picture stays
    // black until the mask is restored.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    DrawScreenRect(dev.Device(), 0, 0, 4, 4);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // Draw everywhere, kept only where the stencil equals 5, then where it does not.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    // Red passes where the stencil is 5, the 4 x 4 corner. The blue draw after it takes the rest
    // of the 8 x 8 square, so (3, 3) is red and (3, 4) blue.
    DrawScreenRect(dev.Device(), 0, 0, 8, 8, 0xFFFF0000);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
    DrawScreenRect(dev.Device(), 0, 0, 8, 8, 0xFF0000FF);
    auto px = dev.ReadPixels();
    EXPECT_EQ(0xFFFF0000u, px[0]);
    EXPECT_EQ(0xFFFF0000u, px[3 * 64 + 3]);
    EXPECT_EQ(0xFF0000FFu, px[4 * 64 + 3]);
    EXPECT_EQ(0xFF0000FFu, px[7 * 64 + 7]);
    // A stencil clear resets it.
    dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 5);
    // The test is still NOTEQUAL against 5 and the clear made every value 5, so green is rejected
    // even at (7, 7), where blue passed before.
    DrawScreenRect(dev.Device(), 0, 0, 8, 8, 0xFF00FF00);
    EXPECT_EQ(0xFF0000FFu, dev.ReadPixels()[7 * 64 + 7]);
}

TEST_F(DeviceTest, DepthRunsFromZeroToOne) {
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    auto draw = [&](float z, std::uint32_t colour) {
        ScreenVertex v[4] = {{-0.5f, -0.5f, z, 1, colour, 0, 0},
                             {3.5f, -0.5f, z, 1, colour, 0, 0},
                             {-0.5f, 3.5f, z, 1, colour, 0, 0},
                             {3.5f, 3.5f, z, 1, colour, 0, 0}};
        dev->SetFVF(TestSupport::kScreenVertexFVF);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    };
    // Depth 0 is the nearest value and must be drawn, not clipped. It passes against the cleared 1
    // and is stored, so 0.5 then fails the LESS test.
    draw(0.0f, 0xFFFF0000);
    draw(0.5f, 0xFF00FF00); // behind: rejected
    EXPECT_EQ(0xFFFF0000u, dev.ReadPixels()[0]);
    // Depth alone is cleared, to 0.5. Without this the stored 0 would reject the 0.25 draw and the
    // pixel would stay red.
    dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
    draw(0.25f, 0xFF0000FF); // in front of 0.5
    draw(0.75f, 0xFFFFFFFF); // behind
    EXPECT_EQ(0xFF0000FFu, dev.ReadPixels()[0]);
}

// A target larger than the depth surface is drawn and cleared whole: the smaller depth
// surface is left out rather than cropping the target to its size. A depth surface of the
// target's size is used as usual.
TEST_F(DeviceTest, TargetsLargerThanTheDepthSurfaceAreDrawnWhole) {
    // Far larger than the fixture's 64 x 64 depth surface in both directions.
    const UINT w = 2048, h = 1024;
    auto rt = MakeTarget(w, h);
    SetTarget(rt.Get());
    auto at = [&](const std::vector<std::uint32_t>& px, UINT x, UINT y) { return px[y * w + x]; };
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    auto draw = [&](float z, std::uint32_t colour) {
        // Half a pixel short of the size, which makes column 2047 and row 1023 the last ones
        // covered.
        const float r = float(w) - 0.5f, b = float(h) - 0.5f;
        ScreenVertex v[4] = {{-0.5f, -0.5f, z, 1, colour, 0, 0},
                             {r, -0.5f, z, 1, colour, 0, 0},
                             {-0.5f, b, z, 1, colour, 0, 0},
                             {r, b, z, 1, colour, 0, 0}};
        dev->SetFVF(TestSupport::kScreenVertexFVF);
        ASSERT_EQ(D3D_OK, dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]));
    };
    // Run with and without the depth flag, since asking for the small depth surface to be cleared
    // as well must not crop the colour clear.
    for (DWORD flags : {DWORD(D3DCLEAR_TARGET), DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, flags, 0xFF123456, 1.0f, 0));
        auto px = dev.ReadTexture(rt.Get());
        ASSERT_EQ(std::size_t(w) * h, px.size());
        EXPECT_EQ(0xFF123456u, at(px, 0, 0));
        EXPECT_EQ(0xFF123456u, at(px, 100, 100)) << "beyond the 64 x 64 depth surface";
        EXPECT_EQ(0xFF123456u, at(px, w - 1, h - 1));
    }
    draw(0.5f, 0xFFFF0000);
    auto px = dev.ReadTexture(rt.Get());
    EXPECT_EQ(0xFFFF0000u, at(px, 10, 10));
    EXPECT_EQ(0xFFFF0000u, at(px, w - 1, h - 1));

    ComPtr<IDirect3DSurface9> depth;
    // From here a depth surface of matching size is bound, so depth testing must work again over
    // the whole target.
    ASSERT_EQ(D3D_OK, dev->CreateDepthStencilSurface(w, h, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0,
                                                     FALSE, depth.Put()));
    ASSERT_EQ(D3D_OK, dev->SetDepthStencilSurface(depth.Get()));
    ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
    draw(0.25f, 0xFF00FF00);
    draw(0.5f, 0xFF0000FF); // behind: rejected everywhere, the far corner too
    px = dev.ReadTexture(rt.Get());
    EXPECT_EQ(0xFF00FF00u, at(px, 10, 10));
    EXPECT_EQ(0xFF00FF00u, at(px, w - 1, h - 1));
}

TEST_F(DeviceTest, RenderAndSamplerStatesStartWithDirectXDefaultsAndReadBack) {
    struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } rs[] = {{D3DRS_ZENABLE, D3DZB_TRUE},      {D3DRS_ZWRITEENABLE, TRUE},
              {D3DRS_CULLMODE, D3DCULL_CCW},    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
              {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_ALPHAREF, 0},
              {D3DRS_SRCBLEND, D3DBLEND_ONE},   {D3DRS_DESTBLEND, D3DBLEND_ZERO},
              {D3DRS_BLENDOP, D3DBLENDOP_ADD},  {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
              {D3DRS_STENCILMASK, 0xFFFFFFFF},  {D3DRS_COLORWRITEENABLE, 0xF},
              {D3DRS_ALPHABLENDENABLE, FALSE},  {D3DRS_LIGHTING, TRUE}};
    for (auto r : rs) {
        // A value that no row of the table expects, so a getter that reports success without
        // writing is caught.
        DWORD v = 12345;
        ASSERT_EQ(D3D_OK, dev->GetRenderState(r.state, &v));
        EXPECT_EQ(r.value, v) << r.state;
    }
    DWORD v = 0;
    // Sampler 3 has not been touched, so these are the defaults of a stage other than the first.
    dev->GetSamplerState(3, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(DWORD(D3DTADDRESS_WRAP), v);
    dev->GetSamplerState(3, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(DWORD(D3DTEXF_POINT), v);
    dev->GetSamplerState(3, D3DSAMP_MIPFILTER, &v);
    EXPECT_EQ(DWORD(D3DTEXF_NONE), v);
    ASSERT_EQ(D3D_OK, dev->SetRenderState(D3DRS_ALPHAREF, 0x42));
    // 15 is the highest sampler index accepted here; 16 is refused below.
    ASSERT_EQ(D3D_OK, dev->SetSamplerState(15, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP));
    dev->GetRenderState(D3DRS_ALPHAREF, &v);
    EXPECT_EQ(0x42u, v);
    dev->GetSamplerState(15, D3DSAMP_ADDRESSV, &v);
    EXPECT_EQ(DWORD(D3DTADDRESS_CLAMP), v);
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->SetSamplerState(16, D3DSAMP_ADDRESSV, 1));
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->SetRenderState(D3DRENDERSTATETYPE(500), 1));
}

} // namespace
