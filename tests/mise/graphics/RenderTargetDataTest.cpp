// Render-target textures of the document back end: read back to system memory, locked through
// a read-back copy, and saved.
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/graphics/TextureFile.h"
#include "platform/image/Image.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using namespace port::d3d9;
using TestSupport::ReadBytes;

// Each test starts from a 4 x 4 target holding a known picture, painted through the back end. In
// the row by row pixel list, (x, y) is at y * 4 + x, so index 0 is red, 9 is the blue pixel at (1,
// 2) and 15 is green.
class RenderTargetData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Ok());
        graphics = std::make_unique<Mise::CMiseDX_VLCommon>(device.Device(), nullptr);
        target = graphics->CreateTexture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                         D3DUSAGE_RENDERTARGET, 1);
        ASSERT_TRUE(target);
        // Green with a red top row and a blue pixel at (1, 2).
        graphics->SetRenderTarget(target, 0);
        graphics->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
        // The right and bottom edges are exclusive, so this covers row 0 only and the next
        // rectangle covers a single pixel. The green clear has to come first, or it would paint
        // over both.
        RECT top{0, 0, 4, 1};
        graphics->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
        RECT dot{1, 2, 2, 3};
        graphics->Clear(1, &dot, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
        graphics->SetRenderTarget(Mise::TexturePtr(), 0);
    }
    // Reads through the device and not through LockTexture, so the locking tests have an
    // independent view of the target.
    std::vector<std::uint32_t> TargetPixels() {
        return device.ReadTexture(dynamic_cast<IDirect3DTexture9*>(target.get()));
    }
    // Coordinates count from the start of the locked bits, and rows are pitch bytes apart, which
    // may be more than the 16 bytes of four pixels.
    static std::uint32_t At(const std::shared_ptr<void>& bits, int pitch, int x, int y) {
        std::uint32_t v = 0;
        std::memcpy(&v, static_cast<std::uint8_t*>(bits.get()) + y * pitch + x * 4, 4);
        return v;
    }
    TestSupport::HeadlessDevice device{32, 32};
    std::unique_ptr<Mise::CMiseDX_VLCommon> graphics;
    Mise::TexturePtr target;
};

TEST_F(RenderTargetData, CopiesLevelZeroIntoASystemMemoryTexture) {
    Mise::TexturePtr copy = graphics->CreateTexture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, 0, 1);
    ASSERT_EQ(graphics->GetRenderTargetData(target, copy), D3D_OK);
    int pitch = 0;
    auto bits = graphics->LockTexture(copy, 0, nullptr, D3DLOCK_READONLY, &pitch);
    ASSERT_TRUE(bits);
    EXPECT_EQ(At(bits, pitch, 3, 0), 0xFFFF0000u);
    EXPECT_EQ(At(bits, pitch, 1, 2), 0xFF0000FFu);
    EXPECT_EQ(At(bits, pitch, 3, 3), 0xFF00FF00u);
    // Ends the lock before copy is passed on again.
    bits.reset();

    EXPECT_EQ(graphics->GetRenderTargetData(Mise::TexturePtr(), copy), E_FAIL);
    EXPECT_EQ(graphics->GetRenderTargetData(target, Mise::TexturePtr()), E_FAIL);
    EXPECT_EQ(graphics->GetRenderTargetData(graphics->GetRenderTarget(0), copy), E_FAIL)
        << "a surface is not a texture";
    Mise::TexturePtr other =
        graphics->CreateTexture(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, 0, 1);
    // Failed results are negative, so this accepts any failure code.
    EXPECT_LT(graphics->GetRenderTargetData(target, other), 0) << "formats must agree";
}

TEST_F(RenderTargetData, LockReadsTheTargetAndWritesChangesBack) {
    int pitch = 0;
    {
        auto bits = graphics->LockTexture(target, 0, nullptr, 0, &pitch);
        ASSERT_TRUE(bits);
        ASSERT_GE(pitch, 16);
        EXPECT_EQ(At(bits, pitch, 0, 0), 0xFFFF0000u);
        EXPECT_EQ(At(bits, pitch, 1, 2), 0xFF0000FFu);
        std::uint32_t white = 0xFFFFFFFF;
        std::memcpy(static_cast<std::uint8_t*>(bits.get()) + 3 * pitch + 3 * 4, &white, 4);
        // The bits are a shared pointer whose last owner ends the lock and writes the changes
        // back. Dropping bits alone leaves copy as the owner, so pixel (3, 3), at index 15, is
        // still green on the target.
        auto copy = bits; // the last copy ends the lock
        bits.reset();
        EXPECT_EQ(TargetPixels()[15], 0xFF00FF00u) << "still locked";
    }
    auto px = TargetPixels();
    ASSERT_EQ(px.size(), 16u);
    EXPECT_EQ(px[15], 0xFFFFFFFFu) << "written back when unlocked";
    EXPECT_EQ(px[0], 0xFFFF0000u) << "the rest is as it was";
    EXPECT_EQ(px[9], 0xFF0000FFu);

    // A read-only lock leaves the target alone; a rectangle starts the bits at its corner.
    RECT r{1, 2, 3, 4};
    {
        auto bits = graphics->LockTexture(target, 0, &r, D3DLOCK_READONLY, &pitch);
        ASSERT_TRUE(bits);
        EXPECT_EQ(At(bits, pitch, 0, 0), 0xFF0000FFu);
        // Overwrites the blue pixel in the read-back copy only. If a read-only lock were written
        // back, index 9 would become 0.
        std::memset(bits.get(), 0, 4);
    }
    EXPECT_EQ(TargetPixels()[9], 0xFF0000FFu);

    // Off the render thread the target cannot be read: the lock fails and the pitch is kept.
    pitch = -7;
    std::shared_ptr<void> elsewhere;
    // Joining at once means elsewhere and pitch are read only after the thread has finished.
    std::thread([&] { elsewhere = graphics->LockTexture(target, 0, nullptr, 0, &pitch); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(pitch, -7);
    EXPECT_FALSE(graphics->LockTexture(target, 1, nullptr, 0, &pitch)) << "no such level";
}

TEST_F(RenderTargetData, SavedTargetIsByteExact) {
    TestSupport::GameFolder dir;
    std::string path = dir.File("target.bmp");
    ASSERT_EQ(graphics->SaveTexture(path.c_str(), target, Mise::D3DXIFF_BMP), 0);
    auto bytes = ReadBytes(path);
    // The 54 bytes are the 14-byte file header and the 40-byte info header of a BMP. Four rows of
    // 16 bytes follow, without padding, for 118 bytes in all.
    ASSERT_EQ(bytes.size(), 54u + 16 * 4);
    auto pixel = [&](int x, int y) { // rows bottom-up in the file
        std::uint32_t v = 0;
        // Row 0 of the picture is the last in the file, so pixel (0, 0) is at 54 + 3 * 16 = 102.
        std::memcpy(&v, bytes.data() + 54 + (3 - y) * 16 + x * 4, 4);
        return v;
    };
    EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixel(1, 2), 0xFF0000FFu);
    EXPECT_EQ(pixel(2, 2), 0xFF00FF00u);
    EXPECT_EQ(TargetPixels()[0], 0xFFFF0000u) << "saving leaves the target as it was";
}

// Textures that are not 32-bit are saved as the picture they show.
TEST_F(RenderTargetData, SixteenBitTexturesSaveAsTheirPicture) {
    Mise::TexturePtr t = graphics->CreateTexture(2, 1, D3DFMT_A1R5G5B5, D3DPOOL_MANAGED, 0, 1);
    {
        // The inner block ends the lock before the texture is saved.
        int pitch = 0;
        auto bits = graphics->LockTexture(t, 0, nullptr, 0, &pitch);
        ASSERT_TRUE(bits);
        // The top bit is alpha, followed by five bits each of red, green and blue. 0xFC00 sets
        // alpha and full red; 0x001F sets full blue and leaves alpha at 0.
        const std::uint16_t texels[2] = {0xFC00, 0x001F}; // opaque red, transparent blue
        std::memcpy(bits.get(), texels, sizeof texels);
    }
    TestSupport::GameFolder dir;
    std::string path = dir.File("small.png");
    ASSERT_EQ(graphics->SaveTexture(path.c_str(), t, Mise::D3DXIFF_PNG), 0);
    auto bytes = ReadBytes(path);
    VL4::Image image;
    ASSERT_TRUE(image.DecodePNG(bytes.data(), bytes.size(), false));
    ASSERT_EQ(image.width, 2);
    std::uint32_t decoded[2] = {};
    image.ConvertPixels(decoded, 32, 8, nullptr);
    EXPECT_EQ(decoded[0], 0xFFFF0000u);
    // The blue survives although the pixel is fully transparent, and 31 in five bits widens to
    // 255.
    EXPECT_EQ(decoded[1], 0x000000FFu);
}

} // namespace
