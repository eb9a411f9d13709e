// Programs under the register contract, vertex input, index buffers, loss and reset, and
// resources made on other threads.
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace port::d3d9;
using TestSupport::DrawScreenRect;
using TestSupport::HeadlessDevice;

namespace {

// Pixel coordinates to clip space with Direct3D 9's half-pixel correction, as rows for the
// dot products of the vertex program.
void SetPixelProjection(IDirect3DDevice9* dev, float w, float h) {
    // With w = 32, x = 0 becomes -1 - 1/32, which the viewport turns into -0.5. Direct3D 9 has
    // pixel centres at whole numbers, so an edge pair at 0 and 4 lands on -0.5 and 3.5 and takes
    // in the centres 0 to 3. The third row puts z = 0 at depth 0.5, well inside the clip range.
    const float m[16] = {2 / w, 0, 0,       -1 - 1 / w, 0, -2 / h, 0, 1 + 1 / h,
                         0,     0, 0.0001f, 0.5f,       0, 0,      0, 1};
    dev->SetVertexShaderConstantF(0, m, 4);
}

// Reads the four rows that SetPixelProjection leaves in vc[0] to vc[3], so a test that overwrites
// those registers moves its geometry. The locations 0, 4 and 8 are where the declarations'
// POSITION 0, COLOR 0 and TEXCOORD 0 elements arrive.
const char* kProjectVS = R"(
layout(location = 0) in vec4 inPos;
layout(location = 4) in vec4 inColor;
layout(location = 8) in vec4 inTex;
void d3d_main() {
  vec4 p = vec4(inPos.xyz, 1.0);
  oPos = vec4(dot(p, vc[0]), dot(p, vc[1]), dot(p, vc[2]), dot(p, vc[3]));
  oD0 = inColor;
  oT0 = inTex;
}
)";

// EXPECT rather than ASSERT here and in the other helpers that return a value: a failing ASSERT
// returns without one, which compiles only in a void function.
ComPtr<IDirect3DVertexShader9> VS(IDirect3DDevice9* dev, const char* src) {
    ComPtr<IDirect3DVertexShader9> s;
    EXPECT_EQ(D3D_OK, dev->CreateVertexShaderFromGLSL(src, s.Put()));
    return s;
}

ComPtr<IDirect3DPixelShader9> PS(IDirect3DDevice9* dev, const char* src) {
    ComPtr<IDirect3DPixelShader9> s;
    EXPECT_EQ(D3D_OK, dev->CreatePixelShaderFromGLSL(src, s.Put()));
    return s;
}

struct XYZ {
    float x, y, z;
};

// The target is 32 x 32, so pixel (x, y) of a readback is px[y * 32 + x]; tests that read another
// surface or reset the size use that width instead.
class ProgramsTest : public ::testing::Test {
protected:
    // Culling is not turned off here, so the tests' own triangles run clockwise on screen, as (0,
    // 0), (4, 0), (0, 4) does. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dev.Ok());
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        SetPixelProjection(dev.Device(), 32, 32);
    }
    ComPtr<IDirect3DVertexDeclaration9> Decl(std::initializer_list<D3DVERTEXELEMENT9> el) {
        std::vector<D3DVERTEXELEMENT9> v(el);
        // CreateVertexDeclaration takes no count and finds the end by this terminator; callers
        // pass only the real elements.
        v.push_back(D3DDECL_END());
        ComPtr<IDirect3DVertexDeclaration9> d;
        EXPECT_EQ(D3D_OK, dev->CreateVertexDeclaration(v.data(), d.Put()));
        return d;
    }
    template <class T> ComPtr<IDirect3DVertexBuffer9> Buffer(const std::vector<T>& data) {
        ComPtr<IDirect3DVertexBuffer9> b;
        UINT bytes = UINT(data.size() * sizeof(T));
        EXPECT_EQ(D3D_OK, dev->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, b.Put()));
        void* p = nullptr;
        // Offset 0 with size 0 locks the whole buffer.
        EXPECT_EQ(D3D_OK, b->Lock(0, 0, &p, 0));
        std::memcpy(p, data.data(), bytes);
        b->Unlock();
        return b;
    }
    HeadlessDevice dev{32, 32};
};

TEST_F(ProgramsTest, ProgramThatDoesNotCompileIsRefused) {
    ComPtr<IDirect3DPixelShader9> s;
    EXPECT_EQ(D3DERR_INVALIDCALL,
              dev->CreatePixelShaderFromGLSL("void d3d_main() { oC0 = nonsense; }", s.Put()));
    // The refused call must leave the pointer empty as well as return the error.
    EXPECT_FALSE(s);
}

// Registers belong to the device, not to the program: psA has to see the red written to pc[0]
// before it was bound, and psB must still find its green in pc[31] after psA was in use.
TEST_F(ProgramsTest, ConstantRegistersPersistAcrossProgramChanges) {
    auto vs = VS(dev.Device(), kProjectVS);
    auto psA = PS(dev.Device(), "void d3d_main() { oC0 = pc[0]; }");
    auto psB = PS(dev.Device(), "void d3d_main() { oC0 = pc[31]; }");
    auto decl = Decl({{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}});
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    // Written before any program is bound, and while another one is.
    dev->SetPixelShaderConstantF(0, red, 1);
    dev->SetVertexShader(vs.Get());
    dev->SetPixelShader(psB.Get());
    dev->SetPixelShaderConstantF(31, green, 1);
    dev->SetVertexDeclaration(decl.Get());
    std::vector<XYZ> quad = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 0}};
    // Shifting by dx puts the three draws at columns 0, 8 and 16, so one readback shows them all.
    // The vertices in q die with the call, so DrawPrimitiveUP has to take its copy before it
    // returns.
    auto draw = [&](float dx) {
        std::vector<XYZ> q = quad;
        for (auto& v : q)
            v.x += dx;
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(XYZ));
    };
    dev->SetVertexDeclaration(decl.Get());
    draw(0);
    dev->SetPixelShader(psA.Get());
    dev->SetVertexDeclaration(decl.Get());
    draw(8);
    dev->SetPixelShader(psB.Get());
    draw(16);
    auto px = dev.ReadPixels();
    EXPECT_EQ(0xFF00FF00u, px[0]);
    EXPECT_EQ(0xFFFF0000u, px[8]);
    EXPECT_EQ(0xFF00FF00u, px[16]);
    // The half-pixel-corrected projection covers exactly pixels 0..3.
    EXPECT_EQ(0xFF00FF00u, px[3 * 32 + 3]);
    EXPECT_EQ(0xFF000000u, px[4 * 32 + 3]);
    EXPECT_EQ(0xFF000000u, px[3 * 32 + 4]);
    float back[4] = {};
    dev->GetPixelShaderConstantF(31, back, 1);
    EXPECT_EQ(1.0f, back[1]);
    // Both writes begin at a valid register and run past the end: 31 + 2 = 33 of 32 pixel
    // constants, 250 + 7 = 257 of 256 vertex constants. They are refused, not cut short.
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->SetPixelShaderConstantF(31, red, 2));
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->SetVertexShaderConstantF(250, red, 7));
}

TEST_F(ProgramsTest, DeclarationsReadSeveralStreamsWithOffsetsColoursAndBytes) {
    auto vs = VS(dev.Device(), kProjectVS);
    auto colourPS = PS(dev.Device(), "void d3d_main() { oC0 = vec4(oD0.rgb, 1.0); }");
    // UBYTE4 arrives unnormalised: 51 is 51.0, so 51/255 = 0.2 -> 0x33.
    auto bytesPS = PS(dev.Device(), "void d3d_main() { oC0 = vec4(oT0.xyz / 255.0, 1.0); }");
    // The padding puts the position at byte 4 of a 16-byte record, matching the offset in the
    // declaration's first element.
    struct Pos {
        float pad, x, y, z;
    };
    struct Attr {
        std::uint32_t colour;
        BYTE b[4];
    };
    std::vector<Pos> pos = {{0, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 2, 2, 0}};
    // Five records for four vertices: stream 1 starts one record in, so the vertices read records
    // 1 to 4. D3DCOLOR comes out with red first although blue is its lowest byte, while UBYTE4
    // keeps memory order, giving 0x33, 0x66, 0x99 as red, green, blue.
    std::vector<Attr> attr(5, Attr{0xFF102030, {0x33, 0x66, 0x99, 0xFF}});
    auto posBuf = Buffer(pos);
    auto attrBuf = Buffer(attr);
    auto decl = Decl({{0, 4, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                      {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                      {1, 4, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_TEXCOORD, 0}});
    dev->SetVertexShader(vs.Get());
    dev->SetVertexDeclaration(decl.Get());
    dev->SetStreamSource(0, posBuf.Get(), 0, sizeof(Pos));
    // A byte offset into the stream: the first record is skipped.
    dev->SetStreamSource(1, attrBuf.Get(), sizeof(Attr), sizeof(Attr));
    dev->SetPixelShader(colourPS.Get());
    ASSERT_EQ(D3D_OK, dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2));
    EXPECT_EQ(0xFF102030u, dev.ReadPixels()[0]);
    dev->SetPixelShader(bytesPS.Get());
    ASSERT_EQ(D3D_OK, dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2));
    // Pixel (1, 1) lies in the strip's second triangle and pixel (0, 0), read above, in its first.
    EXPECT_EQ(0xFF336699u, dev.ReadPixels()[32 + 1]);
}

TEST_F(ProgramsTest, IndexedDrawsWithSixteenAndThirtyTwoBitIndices) {
    auto vs = VS(dev.Device(), kProjectVS);
    auto ps = PS(dev.Device(), "void d3d_main() { oC0 = oD0; }");
    struct V {
        float x, y, z;
        std::uint32_t c;
    };
    // Two unused vertices in front, then a 2x2 square.
    std::vector<V> verts = {{20, 20, 0, 0xFFFFFFFF}, {20, 20, 0, 0xFFFFFFFF},
                            {0, 0, 0, 0xFFFF0000},   {2, 0, 0, 0xFFFF0000},
                            {0, 2, 0, 0xFFFF0000},   {2, 2, 0, 0xFFFF0000}};
    auto vb = Buffer(verts);
    auto decl = Decl({{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                      {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}});
    dev->SetVertexShader(vs.Get());
    dev->SetPixelShader(ps.Get());
    dev->SetVertexDeclaration(decl.Get());
    dev->SetStreamSource(0, vb.Get(), 0, sizeof(V));
    for (D3DFORMAT f : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
        SCOPED_TRACE(f);
        // Without this the second format would pass on the pixels the first one drew.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        // Three junk indices, then two triangles relative to base vertex 2.
        const std::uint32_t idx[9] = {7, 7, 7, 0, 1, 2, 1, 3, 2};
        ComPtr<IDirect3DIndexBuffer9> ib;
        UINT size = f == D3DFMT_INDEX16 ? 2 : 4;
        ASSERT_EQ(D3D_OK, dev->CreateIndexBuffer(9 * size, 0, f, D3DPOOL_MANAGED, ib.Put()));
        void* p;
        ASSERT_EQ(D3D_OK, ib->Lock(0, 0, &p, 0));
        for (int i = 0; i < 9; ++i) {
            if (size == 2)
                static_cast<std::uint16_t*>(p)[i] = std::uint16_t(idx[i]);
            else
                static_cast<std::uint32_t*>(p)[i] = idx[i];
        }
        ib->Unlock();
        dev->SetIndices(ib.Get());
        // Base vertex 2, four vertices from index 0, start index 3, two triangles: entries 3 to 8
        // are read, and index 0 means verts[2]. The refused draw below starts at entry 6 and needs
        // six more, 12 in a buffer of 9.
        ASSERT_EQ(D3D_OK, dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 3, 2));
        auto px = dev.ReadPixels();
        EXPECT_EQ(0xFFFF0000u, px[0]);
        EXPECT_EQ(0xFFFF0000u, px[33]);
        EXPECT_EQ(0xFF000000u, px[20 * 32 + 20]);
        // Reading past the end of the index buffer is refused.
        EXPECT_EQ(D3DERR_INVALIDCALL, dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 6, 2));
    }
}

TEST_F(ProgramsTest, LossIsSimulatedAndResetWaitsForDefaultPoolResources) {
    // The 2 counts the TestCooperativeLevel calls that still report the device as lost; the third
    // says it can be reset. The Present in between fails too but does not use one up.
    dev->SimulateDeviceLoss(2);
    EXPECT_EQ(D3DERR_DEVICELOST, dev->TestCooperativeLevel());
    EXPECT_EQ(D3DERR_DEVICELOST, dev->Present(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(D3DERR_DEVICELOST, dev->TestCooperativeLevel());
    EXPECT_EQ(D3DERR_DEVICENOTRESET, dev->TestCooperativeLevel());

    D3DPRESENT_PARAMETERS pp{};
    // A size unlike the fixture's 32 x 32, so the checks after the reset can tell the new back
    // buffer from the old.
    pp.BackBufferWidth = 48;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    {
        // The inner scope matters: the texture has to be released before the reset that is meant
        // to succeed. The back buffer reference below is scoped for the same reason.
        ComPtr<IDirect3DTexture9> rt;
        ASSERT_EQ(D3D_OK, dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                             D3DPOOL_DEFAULT, rt.Put()));
        EXPECT_EQ(D3DERR_INVALIDCALL, dev->Reset(&pp));
    }
    {
        ComPtr<IDirect3DSurface9> back;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.Put());
        EXPECT_EQ(D3DERR_INVALIDCALL, dev->Reset(&pp));
    }
    // The refused resets changed nothing: the device still waits for one.
    EXPECT_EQ(D3DERR_DEVICENOTRESET, dev->TestCooperativeLevel());
    // Managed resources survive; states go back to their defaults.
    ComPtr<IDirect3DTexture9> managed;
    dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed.Put());
    // Set away from the default so that reading D3DCULL_CCW after the reset proves the state was
    // put back.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(D3D_OK, dev->Reset(&pp));
    EXPECT_EQ(D3D_OK, dev->TestCooperativeLevel());
    DWORD cull = 0;
    dev->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(DWORD(D3DCULL_CCW), cull);
    ComPtr<IDirect3DSurface9> back;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.Put());
    D3DSURFACE_DESC d;
    back->GetDesc(&d);
    EXPECT_EQ(48u, d.Width);
    EXPECT_EQ(16u, d.Height);
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    EXPECT_EQ(48u, vp.Width);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566, 1.0f, 0);
    auto px = dev.ReadPixels();
    ASSERT_EQ(48u * 16u, px.size());
    EXPECT_EQ(0xFF445566u, px.back());
    EXPECT_EQ(D3D_OK, dev->Present(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ProgramsTest, ResourcesMadeAndDroppedOnOtherThreadsReachTheRenderThread) {
    ComPtr<IDirect3DTexture9> tex;
    ComPtr<IDirect3DTexture9> dropped;
    dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, dropped.Put());
    dev->SetTexture(0, dropped.Get());
    DrawScreenRect(dev.Device(), 0, 0, 2, 2); // gives it an OpenGL texture
    // Unbinding drops the device's reference, so the worker's Reset of this pointer is the last
    // release, made on a thread without the OpenGL context while an OpenGL texture exists.
    dev->SetTexture(0, nullptr);
    std::thread worker([&] {
        // Off the render thread: no draw, but creation, locks and releases work.
        EXPECT_EQ(D3DERR_INVALIDCALL, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0));
        ASSERT_EQ(D3D_OK,
                  dev->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.Put()));
        D3DLOCKED_RECT lr;
        ASSERT_EQ(D3D_OK, tex->LockRect(0, &lr, nullptr, 0));
        const std::uint32_t texels[2] = {0xFF0000FF, 0xFFFFFF00};
        // Two texels of 4 bytes fill the single row, so the pitch plays no part.
        std::memcpy(lr.pBits, texels, 8);
        tex->UnlockRect(0);
        tex->PreLoad();
        dropped.Reset();
    });
    // The worker uses locals by reference, so it has to finish before tex is read or the test
    // ends.
    worker.join();
    dev->SetTexture(0, tex.Get());
    DrawScreenRect(dev.Device(), 0, 0, 2, 1);
    auto px = dev.ReadPixels();
    EXPECT_EQ(0xFF0000FFu, px[0]);
    EXPECT_EQ(0xFFFFFF00u, px[1]);
}

TEST_F(ProgramsTest, TheRenderThreadMovesWithTheContext) {
    // From here no thread holds the context, so even the thread that made the device is refused
    // until MakeCurrent.
    ASSERT_EQ(D3D_OK, dev->ReleaseCurrent());
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
    std::vector<std::uint32_t> px;
    std::thread game([&] {
        ASSERT_EQ(D3D_OK, dev->MakeCurrent());
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
        px = dev.ReadPixels();
        // A context can be current on only one thread at a time; without this the main thread
        // could not take it back below.
        dev->ReleaseCurrent();
    });
    game.join();
    // Taken back also so that the fixture tears the device down on the thread that holds the
    // context.
    ASSERT_EQ(D3D_OK, dev->MakeCurrent());
    // A failed ASSERT in the worker only leaves its lambda; px would then be empty and px[0] out
    // of range.
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(0xFF123456u, px[0]);
}

TEST_F(ProgramsTest, StretchRectCopiesBetweenTargetsWithoutFlipping) {
    ComPtr<IDirect3DTexture9> a, b;
    dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, a.Put());
    dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, b.Put());
    ComPtr<IDirect3DSurface9> sa, sb, back;
    a->GetSurfaceLevel(0, sa.Put());
    b->GetSurfaceLevel(0, sb.Put());
    // Keeps the back buffer so it can be a copy destination and be bound again at the end.
    dev->GetRenderTarget(0, back.Put());
    dev->SetRenderTarget(0, sa.Get());
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    // One red row on top of green shows the orientation: a flipped copy would put the red in row 5
    // of the destination instead of row 2.
    RECT top{0, 0, 4, 1};
    dev->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    RECT dst{2, 2, 6, 6};
    ASSERT_EQ(D3D_OK, dev->StretchRect(sa.Get(), nullptr, sb.Get(), &dst, D3DTEXF_POINT));
    auto px = dev.ReadPixels(sb.Get());
    EXPECT_EQ(0xFFFF0000u, px[2 * 8 + 2]);
    EXPECT_EQ(0xFF00FF00u, px[3 * 8 + 2]);
    EXPECT_EQ(0xFF00FF00u, px[5 * 8 + 5]);
    RECT outside{0, 0, 9, 9};
    EXPECT_EQ(D3DERR_INVALIDCALL,
              dev->StretchRect(sa.Get(), nullptr, sb.Get(), &outside, D3DTEXF_POINT));
    // A null rectangle means the whole surface, so 4 x 4 grows to 32 x 32 and the red row covers
    // rows 0 to 7. Point filtering keeps the border sharp: row 7 is still pure red and row 8 pure
    // green.
    ASSERT_EQ(D3D_OK, dev->StretchRect(sa.Get(), nullptr, back.Get(), nullptr, D3DTEXF_POINT));
    dev->SetRenderTarget(0, back.Get());
    auto bb = dev.ReadPixels();
    EXPECT_EQ(0xFFFF0000u, bb[0]);
    EXPECT_EQ(0xFFFF0000u, bb[7 * 32 + 31]);
    EXPECT_EQ(0xFF00FF00u, bb[8 * 32]);
}

} // namespace
