// Render targets to system memory and back: GetRenderTargetData and UpdateTexture.
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

using namespace port::d3d9;
using TestSupport::DrawScreenRect;
using TestSupport::HeadlessDevice;

namespace {

// Each test starts with a 4x4 A8R8G8B8 render target bound to slot 0, holding one row of opaque
// red over three rows of half-transparent green. The differing rows show whether an image arrives
// upside down, and the 0x80 alpha shows whether alpha survives the copy. The device's own 16x16
// back buffer is kept in back, so that a test can bind it again.
class ReadBack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.Ok());
        // With depth testing off, no draw into the small target can be rejected for its depth.
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        ASSERT_EQ(D3D_OK, dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                             D3DPOOL_DEFAULT, target.Put()));
        ASSERT_EQ(D3D_OK, target->GetSurfaceLevel(0, targetLevel.Put()));
        // The back buffer has to be fetched before the next call binds the texture, otherwise back
        // would hold the texture's level instead.
        ASSERT_EQ(D3D_OK, dev->GetRenderTarget(0, back.Put()));
        ASSERT_EQ(D3D_OK, dev->SetRenderTarget(0, targetLevel.Get()));
        // The whole target is cleared first and the top row second; the other way round the green
        // would cover the red.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x8000FF00, 1.0f, 0);
        // Right and bottom are exclusive, so {0, 0, 4, 1} is four pixels of row 0 and nothing of
        // row 1.
        RECT top{0, 0, 4, 1};
        dev->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    }
    // The helpers that return a value check with EXPECT, because gtest's ASSERT macros only work
    // in functions returning void. A failed creation is therefore reported and the test goes on
    // with whatever the pointer then holds.
    ComPtr<IDirect3DSurface9> Plain(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool) {
        ComPtr<IDirect3DSurface9> s;
        EXPECT_EQ(D3D_OK, dev->CreateOffscreenPlainSurface(w, h, f, pool, s.Put()));
        return s;
    }
    ComPtr<IDirect3DTexture9> Texture(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool) {
        ComPtr<IDirect3DTexture9> t;
        EXPECT_EQ(D3D_OK, dev->CreateTexture(w, h, 1, 0, f, pool, t.Put()));
        return t;
    }
    static ComPtr<IDirect3DSurface9> Level0(IDirect3DTexture9* t) {
        ComPtr<IDirect3DSurface9> s;
        EXPECT_EQ(D3D_OK, t->GetSurfaceLevel(0, s.Put()));
        return s;
    }
    // Level 0 of a 4x4 system-memory surface as 0xAARRGGBB, top row first.
    static std::vector<std::uint32_t> Pixels(IDirect3DSurface9* s) {
        D3DLOCKED_RECT lr{};
        // A failed lock gives an empty vector, so callers check the size before they index.
        if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
        std::vector<std::uint32_t> out(16);
        // Rows are copied one by one because the pitch may be larger than the 16 bytes of four
        // pixels. The target offset counts pixels and the source offset counts bytes: row 2 goes
        // to out[8] from pBits + 2 * Pitch. On a larger surface this yields the left four pixels
        // of the top four rows.
        for (int y = 0; y < 4; ++y)
            std::memcpy(out.data() + y * 4, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, 16);
        s->UnlockRect();
        return out;
    }
    HeadlessDevice dev{16, 16};
    ComPtr<IDirect3DTexture9> target;
    ComPtr<IDirect3DSurface9> targetLevel, back;
};

TEST_F(ReadBack, RenderTargetDataFillsPlainSurfacesAndTextureLevels) {
    auto plain = Plain(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    auto staging = Texture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    auto stagingLevel = Level0(staging.Get());
    // The same copy goes to a standalone surface and to a level owned by a texture, as both are
    // valid destinations in system memory.
    for (IDirect3DSurface9* dest : {plain.Get(), stagingLevel.Get()}) {
        ASSERT_EQ(D3D_OK, dev->GetRenderTargetData(targetLevel.Get(), dest));
        auto px = Pixels(dest);
        ASSERT_EQ(px.size(), 16u);
        // A pixel's index is y * 4 + x: 0 and 3 are the ends of the red row, 4 starts the first
        // green row and 15 is the bottom right corner.
        EXPECT_EQ(px[0], 0xFFFF0000u) << "row 0 is the top row";
        EXPECT_EQ(px[3], 0xFFFF0000u);
        EXPECT_EQ(px[4], 0x8000FF00u) << "alpha is kept";
        EXPECT_EQ(px[15], 0x8000FF00u);
    }
}

TEST_F(ReadBack, RenderTargetDataWantsSystemMemoryOfTheSameSizeAndFormat) {
    auto managed = Texture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    auto managedLevel = Level0(managed.Get());
    ComPtr<IDirect3DTexture9> other;
    ASSERT_EQ(D3D_OK, dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                         D3DPOOL_DEFAULT, other.Put()));
    auto otherLevel = Level0(other.Get());
    auto good = Plain(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    // The cases own their surfaces through ComPtr, so the ones created inside the table live until
    // the loop has used them. Each row departs from a valid call, targetLevel into good, in the
    // way its text says.
    struct Case {
        const char* what;
        ComPtr<IDirect3DSurface9> source, dest;
    } cases[] = {
        {"other format", targetLevel, Plain(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM)},
        {"other width", targetLevel, Plain(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM)},
        {"other height", targetLevel, Plain(4, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM)},
        {"default pool", targetLevel, Plain(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT)},
        {"managed texture", targetLevel, managedLevel},
        {"render target as destination", targetLevel, otherLevel},
        {"source not a render target", managedLevel, good},
        {"no destination", targetLevel, {}},
        {"no source", {}, good},
    };
    // The two "no" cases hold empty pointers and so pass null.
    for (const Case& c : cases)
        EXPECT_EQ(D3DERR_INVALIDCALL, dev->GetRenderTargetData(c.source.Get(), c.dest.Get()))
            << c.what;

    // Starting from D3D_OK means the check below fails if the thread never stores a result.
    HRESULT elsewhere = D3D_OK;
    // These arguments satisfy the size, format and pool rules, so the calling thread is the one
    // thing left to refuse. Joining at once keeps the device and the result from being used by two
    // threads together.
    std::thread([&] {
        elsewhere = dev->GetRenderTargetData(targetLevel.Get(), good.Get());
    }).join();
    EXPECT_EQ(elsewhere, D3DERR_INVALIDCALL) << "only the render thread reads targets";

    // The back buffer reads into its own format, opaque.
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    ASSERT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    ASSERT_EQ(D3D_OK, dev->SetRenderTarget(0, back.Get()));
    // The clear colour has alpha 0 but the pixel is expected with 0xFF, since the X8 format stores
    // no alpha and has to read as opaque.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00123456, 1.0f, 0);
    auto whole = Plain(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM);
    ASSERT_EQ(D3D_OK, dev->GetRenderTargetData(back.Get(), whole.Get()));
    // Pixels takes a 4x4 corner of this 16x16 surface; index 5 is row 1, column 1. The clear
    // covered everything, so the choice of pixel does not matter.
    EXPECT_EQ(Pixels(whole.Get())[5], 0xFF123456u);
}

// Contents sent to a render target from system memory are there before the next draw into it,
// also while it stays bound and also when they were sent from another thread.
TEST_F(ReadBack, UpdateTextureFillsARenderTargetBeforeItsNextDraw) {
    auto staging = Texture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    for (bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "from another thread" : "on the render thread");
        // The two passes use different colours, so contents left from the first cannot satisfy the
        // second.
        const std::uint32_t fill = otherThread ? 0xFF0000FFu : 0xFFFFFF00u;
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(D3D_OK, staging->LockRect(0, &lr, nullptr, 0));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
                    fill;
        staging->UnlockRect(0);

        DrawScreenRect(dev.Device(), 0, 0, 1, 1, 0xFF808080); // the target is attached and used
        // A failure value to begin with, so a call that never ran cannot pass for a success.
        HRESULT hr = D3DERR_INVALIDCALL;
        // The join finishes the update before the next draw is issued, which fixes the order the
        // checks rely on.
        if (otherThread)
            std::thread([&] { hr = dev->UpdateTexture(staging.Get(), target.Get()); }).join();
        else
            hr = dev->UpdateTexture(staging.Get(), target.Get());
        ASSERT_EQ(hr, D3D_OK);
        // This covers only pixel (3, 3), index 15. Index 0 was drawn grey before the update, and
        // index 6, row 1 column 2, is touched by neither draw, so the three checks separate
        // before, untouched and after.
        DrawScreenRect(dev.Device(), 3, 3, 4, 4, 0xFFFFFFFF);
        auto px = dev.ReadPixels(targetLevel.Get());
        ASSERT_EQ(px.size(), 16u);
        EXPECT_EQ(px[0], fill) << "the earlier draw is overwritten";
        EXPECT_EQ(px[6], fill);
        EXPECT_EQ(px[15], 0xFFFFFFFFu) << "the later draw lands on top";
    }
    // Targets cannot be a source, and the pools must be system memory to default.
    auto managed = Texture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->UpdateTexture(managed.Get(), target.Get()));
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->UpdateTexture(target.Get(), staging.Get()));
    auto wrongFormat = Texture(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->UpdateTexture(wrongFormat.Get(), target.Get()));
}

// A level's whole bytes, read under a read-only lock.
std::vector<BYTE> LevelBytes(IDirect3DTexture9* t, UINT rows) {
    D3DLOCKED_RECT lr{};
    if (t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
    // Whole rows are taken, with any bytes between the end of the pixels and the pitch. Comparing
    // two textures this way therefore also needs equal pitches.
    std::vector<BYTE> out(std::size_t(lr.Pitch) * rows);
    std::memcpy(out.data(), lr.pBits, out.size());
    t->UnlockRect(0);
    return out;
}

// Fills a rectangle of level 0 with bytes that differ by place and by the seed.
void WriteRect(IDirect3DTexture9* t, RECT r, UINT rowBytes, UINT rows, int seed) {
    D3DLOCKED_RECT lr{};
    // With a rectangle given, pBits points at the rectangle's first byte while Pitch stays that of
    // the level, so x and y below count from the rectangle's corner. A failed ASSERT here leaves
    // only this helper, and the calling test runs on.
    ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, &r, 0));
    // The caller has to pass sizes that fit the rectangle, as nothing is checked here. Byte 1 of
    // row 2 with seed 3 gets 7 + 26 + 3 = 36; larger sums wrap at 256.
    for (UINT y = 0; y < rows; ++y)
        for (UINT x = 0; x < rowBytes; ++x)
            static_cast<BYTE*>(lr.pBits)[y * UINT(lr.Pitch) + x] = BYTE(x * 7 + y * 13 + seed);
    t->UnlockRect(0);
}

// New textures hold zeros; an update gives the destination exactly the source's bytes, whether
// the destination is new or was written before, in small and page-sized levels and in blocks.
TEST_F(ReadBack, UpdateTextureGivesTheSourcesBytesToNewAndWrittenTextures) {
    struct Case {
        const char* name;
        UINT size;
        D3DFORMAT format;
        RECT first, second;
        // Sizes are in bytes and byte rows, not pixels. In "pages" the first rectangle is 37
        // pixels wide, 37 * 4 = 148 bytes. A DXT1 block holds 4x4 pixels in 8 bytes, so the first
        // "blocks" rectangle of 16x8 pixels is 4 blocks by 2, which makes 32 bytes and 2 rows.
        UINT firstRowBytes, firstRows, secondRowBytes, secondRows;
        UINT levelRows; // rows of bytes: pixel rows, or block rows
    };
    const Case cases[] = {
        {"small", 8, D3DFMT_A8R8G8B8, {1, 2, 3, 4}, {5, 6, 8, 8}, 8, 2, 12, 2, 8},
        {"pages", 256, D3DFMT_A8R8G8B8, {3, 100, 40, 130}, {200, 240, 256, 256}, 148, 30, 224, 16, 256},
        {"blocks", 256, D3DFMT_DXT1, {8, 64, 24, 72}, {240, 248, 256, 256}, 32, 2, 16, 2, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto staging = Texture(c.size, c.size, c.format, D3DPOOL_SYSTEMMEM);
        auto fresh = Texture(c.size, c.size, c.format, D3DPOOL_DEFAULT);
        auto written = Texture(c.size, c.size, c.format, D3DPOOL_DEFAULT);
        // The staging texture is read before anything is written to it and serves as the all-zero
        // reference for the fresh one.
        const std::vector<BYTE> zeros = LevelBytes(staging.Get(), c.levelRows);
        ASSERT_FALSE(zeros.empty());
        EXPECT_EQ(std::count(zeros.begin(), zeros.end(), BYTE{0}), std::ptrdiff_t(zeros.size()));
        EXPECT_EQ(LevelBytes(fresh.Get(), c.levelRows), zeros);

        WriteRect(staging.Get(), c.first, c.firstRowBytes, c.firstRows, 1);
        // Other bytes at another place than the staging texture's: any that survive the update
        // make the comparison below fail.
        WriteRect(written.Get(), c.second, c.secondRowBytes, c.secondRows, 2);
        ASSERT_EQ(D3D_OK, dev->UpdateTexture(staging.Get(), fresh.Get()));
        ASSERT_EQ(D3D_OK, dev->UpdateTexture(staging.Get(), written.Get()));
        const std::vector<BYTE> source = LevelBytes(staging.Get(), c.levelRows);
        // Without this, a source that was never written would let the next two checks pass by
        // comparing zeros with zeros.
        EXPECT_NE(source, zeros);
        EXPECT_EQ(LevelBytes(fresh.Get(), c.levelRows), source);
        EXPECT_EQ(LevelBytes(written.Get(), c.levelRows), source);

        // A second update after the source changed elsewhere.
        WriteRect(staging.Get(), c.second, c.secondRowBytes, c.secondRows, 3);
        // The destination still has the first rectangle from the earlier update, and now needs the
        // second one as well to equal the source.
        ASSERT_EQ(D3D_OK, dev->UpdateTexture(staging.Get(), fresh.Get()));
        EXPECT_EQ(LevelBytes(fresh.Get(), c.levelRows), LevelBytes(staging.Get(), c.levelRows));
    }
}

} // namespace
