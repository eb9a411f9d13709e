// What locks send to OpenGL: only what was locked for writing, and without spoiling what
// earlier draws read. The fixtures write outside the locked part on purpose, through the
// memory a lock hands out: what reaches the picture shows what was uploaded.
#include "port/d3d9/StreamRing.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace port::d3d9;
using TestSupport::DrawScreenRect;
using TestSupport::HeadlessDevice;
using TestSupport::kScreenVertexFVF;
using TestSupport::ScreenVertex;

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                        kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

class Locks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.Ok());
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    }
    std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) const {
        return px[std::size_t(y) * 8 + std::size_t(x)];
    }
    // The texture drawn over the whole 8 x 8 target, texel for pixel.
    std::vector<std::uint32_t> Show(IDirect3DTexture9* t) {
        dev->SetTexture(0, t);
        DrawScreenRect(dev.Device(), 0, 0, 8, 8);
        dev->SetTexture(0, nullptr);
        return dev.ReadPixels();
    }
    static void Put(const D3DLOCKED_RECT& lr, int x, int y, std::uint32_t c) {
        std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
    }
    // A quad of the screen as two triangles of a list, in one colour.
    static void Quad(ScreenVertex* v, float x0, float x1, std::uint32_t c) {
        const ScreenVertex corners[4] = {{x0 - 0.5f, -0.5f, 0, 1, c, 0, 0},
                                         {x1 - 0.5f, -0.5f, 0, 1, c, 0, 0},
                                         {x0 - 0.5f, 7.5f, 0, 1, c, 0, 0},
                                         {x1 - 0.5f, 7.5f, 0, 1, c, 0, 0}};
        const int order[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i)
            v[i] = corners[order[i]];
    }
    HeadlessDevice dev{8, 8};
};

TEST_F(Locks, ATextureLockUploadsOnlyTheAreaLockedForWriting) {
    ComPtr<IDirect3DTexture9> t;
    ASSERT_EQ(D3D_OK, dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.Put()));
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            Put(lr, x, y, kRed);
    t->UnlockRect(0);
    EXPECT_EQ(kRed, At(Show(t.Get()), 6, 6));

    // The lock of the top-left quarter: the level's memory below it changes too, unsent.
    const RECT quarter{0, 0, 4, 4};
    ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, &quarter, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            Put(lr, x, y, kGreen);
    Put(lr, 6, 6, kBlue);
    t->UnlockRect(0);
    auto px = Show(t.Get());
    EXPECT_EQ(kGreen, At(px, 0, 0));
    EXPECT_EQ(kGreen, At(px, 3, 3));
    EXPECT_EQ(kRed, At(px, 4, 3));
    EXPECT_EQ(kRed, At(px, 6, 6)) << "written outside the locked area";

    // A read-only lock sends nothing, whatever was written meanwhile.
    ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
    Put(lr, 7, 7, kBlue);
    t->UnlockRect(0);
    EXPECT_EQ(kRed, At(Show(t.Get()), 7, 7));

    // Marking it all dirty sends the memory as it now is.
    t->AddDirtyRect(nullptr);
    px = Show(t.Get());
    EXPECT_EQ(kBlue, At(px, 6, 6));
    EXPECT_EQ(kBlue, At(px, 7, 7));
    EXPECT_EQ(kGreen, At(px, 1, 1));
}

TEST_F(Locks, ABufferLockUploadsOnlyTheRangeLockedForWriting) {
    ComPtr<IDirect3DVertexBuffer9> vb;
    ASSERT_EQ(D3D_OK, dev->CreateVertexBuffer(12 * sizeof(ScreenVertex), 0, kScreenVertexFVF,
                                              D3DPOOL_MANAGED, vb.Put()));
    void* p = nullptr;
    ASSERT_EQ(D3D_OK, vb->Lock(0, 0, &p, 0));
    auto* v = static_cast<ScreenVertex*>(p);
    Quad(v, 0, 4, kRed);
    Quad(v + 6, 4, 8, kGreen);
    vb->Unlock();
    dev->SetFVF(kScreenVertexFVF);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    auto draw = [&] {
        dev->SetStreamSource(0, vb.Get(), 0, sizeof(ScreenVertex));
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4);
        return dev.ReadPixels();
    };
    auto px = draw();
    EXPECT_EQ(kRed, At(px, 1, 1));
    EXPECT_EQ(kGreen, At(px, 6, 1));

    // The first quad's range is locked; the second's memory changes too, unsent.
    ASSERT_EQ(D3D_OK, vb->Lock(0, 6 * sizeof(ScreenVertex), &p, 0));
    v = static_cast<ScreenVertex*>(p);
    Quad(v, 0, 4, kBlue);
    Quad(v + 6, 4, 8, kWhite);
    vb->Unlock();
    px = draw();
    EXPECT_EQ(kBlue, At(px, 1, 1));
    EXPECT_EQ(kGreen, At(px, 6, 1)) << "written outside the locked range";

    ASSERT_EQ(D3D_OK, vb->Lock(0, 0, &p, D3DLOCK_READONLY));
    Quad(static_cast<ScreenVertex*>(p), 0, 4, kWhite);
    vb->Unlock();
    px = draw();
    EXPECT_EQ(kBlue, At(px, 1, 1)) << "a read-only lock sent its memory";
}

// A dynamic buffer rewritten between draws of one frame: each draw shows what it was given.
TEST_F(Locks, DiscardingAndAppendingLocksKeepWhatEarlierDrawsRead) {
    struct Case {
        const char* name;
        DWORD secondLock;
        UINT secondOffset; // in quads
    } cases[] = {
        {"discard", D3DLOCK_DISCARD, 0},
        {"no overwrite", D3DLOCK_NOOVERWRITE, 1},
        {"plain", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
        ComPtr<IDirect3DVertexBuffer9> vb;
        ASSERT_EQ(D3D_OK, dev->CreateVertexBuffer(12 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC,
                                                  kScreenVertexFVF, D3DPOOL_DEFAULT, vb.Put()));
        dev->SetFVF(kScreenVertexFVF);
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        dev->SetStreamSource(0, vb.Get(), 0, sizeof(ScreenVertex));
        void* p = nullptr;
        ASSERT_EQ(D3D_OK, vb->Lock(0, 6 * sizeof(ScreenVertex), &p, D3DLOCK_DISCARD));
        Quad(static_cast<ScreenVertex*>(p), 0, 4, kRed);
        vb->Unlock();
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
        const UINT offset = c.secondOffset * 6 * sizeof(ScreenVertex);
        ASSERT_EQ(D3D_OK, vb->Lock(offset, 6 * sizeof(ScreenVertex), &p, c.secondLock));
        Quad(static_cast<ScreenVertex*>(p), 4, 8, kGreen);
        vb->Unlock();
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, c.secondOffset * 6, 2);
        auto px = dev.ReadPixels();
        EXPECT_EQ(kRed, At(px, 1, 4));
        EXPECT_EQ(kGreen, At(px, 6, 4));
        dev->SetStreamSource(0, nullptr, 0, 0);
    }
}

// Draws from user memory large enough to come round the streaming buffer several times, and
// one larger than a quarter of it: every draw shows its own vertices.
TEST_F(Locks, UserMemoryDrawsSurviveTheStreamComingRound) {
    dev->SetFVF(kScreenVertexFVF);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    const std::size_t sizes[] = {90000, 90000, 90000, 90000, 90000, 90000, 90000, 90000, 250000};
    std::vector<ScreenVertex> v;
    auto colour = [](std::size_t i) { return 0xFF000000u | std::uint32_t(i * 20 + 10) << 8; };
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        // A one-pixel column of its own colour, then triangles of no area.
        v.assign(sizes[i], ScreenVertex{0, 0, 0, 1, 0, 0, 0});
        Quad(v.data(), float(i % 8), float(i % 8) + 1, colour(i));
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(sizes[i] / 3), v.data(),
                             sizeof(ScreenVertex));
        // Nothing waits for the first eight draws before the ring is written again.
        if (i == 7) {
            auto px = dev.ReadPixels();
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(colour(std::size_t(x)), At(px, x, 3)) << "draw " << x;
        }
    }
    EXPECT_EQ(colour(8), At(dev.ReadPixels(), 0, 3));
}

// One draw's vertices and indices, reserved together, share a quarter of the ring: on the
// orphaning path a wrap between them would give the buffer new storage and lose the vertices
// before the draw reads them, and with fences the quarter would be fenced before that draw.
TEST_F(Locks, WritesReservedTogetherShareAQuarterOfTheRing) {
    for (bool persistent : {false, true}) {
        StreamRing ring;
        ring.Init(persistent, 4096); // quarters of 1024 bytes
        std::vector<std::uint8_t> fill(1000, 0x11), vertices(40, 0x22), indices(20, 0x33);
        ring.Write(fill.data(), fill.size(), 4);
        for (int q = 1; q < 4; ++q)
            EXPECT_EQ(std::size_t(q) * 1024, ring.Write(fill.data(), fill.size(), 4));
        // 24 bytes are left in the last quarter: the vertices would fit, the indices not.
        const std::size_t bytes = vertices.size() + 4 + indices.size() + 4;
        ring.Reserve(bytes);
        const std::size_t v = ring.Write(vertices.data(), vertices.size(), 4);
        const std::size_t i = ring.Write(indices.data(), indices.size(), 4);
        EXPECT_EQ(0u, v) << "persistent " << persistent;
        EXPECT_EQ(v / 1024, i / 1024) << "persistent " << persistent;
        std::vector<std::uint8_t> back(vertices.size());
        glBindBuffer(GL_COPY_READ_BUFFER, ring.Name());
        glFinish();
        glGetBufferSubData(GL_COPY_READ_BUFFER, GLintptr(v), GLsizeiptr(back.size()), back.data());
        EXPECT_EQ(vertices, back) << "persistent " << persistent;
        // More than a quarter grows the buffer, and the writes still share a quarter.
        ring.Reserve(3000);
        const std::size_t big = ring.Write(fill.data(), fill.size(), 4);
        EXPECT_EQ(0u, big);
        EXPECT_TRUE(ring.Fits(3000 - fill.size()));
        ring.Destroy();
    }
}

// An update from system memory shows, after each update, what the source holds: texels written
// before, texels written since and texels written over.
TEST_F(Locks, EachUpdateTextureShowsWhatTheSourceHoldsThen) {
    ComPtr<IDirect3DTexture9> staging, shown;
    ASSERT_EQ(D3D_OK, dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, staging.Put()));
    ASSERT_EQ(D3D_OK, dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, shown.Put()));
    const std::uint32_t empty = At(Show(shown.Get()), 4, 4);
    struct Step {
        int x, y;
        std::uint32_t colour;
    };
    const Step steps[] = {{1, 1, kRed}, {6, 6, kGreen}, {1, 1, kBlue}, {5, 2, kWhite}};
    std::uint32_t expected[8][8];
    for (auto& row : expected)
        for (std::uint32_t& c : row)
            c = empty;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.colour);
        RECT r{step.x, step.y, step.x + 1, step.y + 1};
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(D3D_OK, staging->LockRect(0, &lr, &r, 0));
        Put(lr, 0, 0, step.colour);
        staging->UnlockRect(0);
        expected[step.y][step.x] = step.colour;
        ASSERT_EQ(D3D_OK, dev->UpdateTexture(staging.Get(), shown.Get()));
        const std::vector<std::uint32_t> px = Show(shown.Get());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(At(px, x, y), expected[y][x]) << x << ", " << y;
    }
}

} // namespace
