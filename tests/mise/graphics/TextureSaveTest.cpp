/*
 * Textures with known pixels are saved through SaveTexture into a temporary folder, and the files
 * are then read back and compared. BMP is checked byte for byte, PNG pixel for pixel, and JPEG
 * within a tolerance because it is lossy. Other tests cover refused arguments, a save from the
 * wrong thread, a full disk and a copy of the presented frame. The fixture owns the headless
 * device, the graphics object and the folder, and its Filled helper supplies most of the textures.
 * The last test stands apart from the fixture, since it also loads a picture back.
 */
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/graphics/TextureFile.h"
#include "platform/image/Image.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/JpegReader.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace port::d3d9;
using TestSupport::ReadBytes;

class TextureSave : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so the tests can use graphics
        // without checking it for null.
        ASSERT_TRUE(device.Ok());
        graphics = std::make_unique<Mise::CMiseDX_VLCommon>(device.Device(), nullptr);
    }
    // A managed texture holding pixels[y * width + x] as 0xAARRGGBB.
    Mise::TexturePtr Filled(int width, int height, const std::vector<std::uint32_t>& pixels) {
        Mise::TexturePtr t =
            graphics->CreateTexture(width, height, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 1);
        int pitch = 0;
        auto bits = graphics->LockTexture(t, 0, nullptr, 0, &pitch);
        // If the lock fails, the texture comes back with its pixels never written, so a valid
        // handle alone does not prove the fill worked.
        if (!bits) return t;
        // Rows are copied one by one because pitch is the driver's row length in bytes and may
        // exceed width * 4. Three pixels take 12 bytes, but with a pitch of 16 the second row
        // would start at byte 16.
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<std::uint8_t*>(bits.get()) + y * pitch,
                        pixels.data() + y * width, std::size_t(width) * 4);
        return t;
    }
    // Declared before graphics, which is built on this device: members are destroyed in reverse
    // order, so the device outlives it.
    TestSupport::HeadlessDevice device{64, 48};
    std::unique_ptr<Mise::CMiseDX_VLCommon> graphics;
    TestSupport::GameFolder dir;
};

// Appends x lowest byte first, the order BMP uses for its fields: 54 becomes 36 00 00 00 in hex.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(std::uint8_t(x >> (8 * i)));
}

TEST_F(TextureSave, BmpIsByteExact) {
    // The alphas differ and include 0, so a save that dropped, forced or premultiplied alpha would
    // change the bytes.
    const std::vector<std::uint32_t> pixels = {0x80112233, 0xFF445566, 0x01778899,
                                               0x00AABBCC, 0x7FDDEEFF, 0xFF000000};
    Mise::TexturePtr t = Filled(3, 2, pixels);
    ASSERT_TRUE(t);
    std::string path = dir.File("shot.bmp");
    ASSERT_EQ(graphics->SaveTexture(path.c_str(), t, Mise::D3DXIFF_BMP), 0);

    // The 14-byte file header: the signature, the file size (24 bytes of pixels + 54 = 78), a
    // reserved zero, and the offset 54 at which the pixels begin.
    std::vector<std::uint8_t> expected = {'B', 'M'};
    Put32(expected, 3 * 2 * 4 + 54);
    Put32(expected, 0);
    Put32(expected, 54);
    // The 40-byte info header starts with its own size. The positive height of 2 is what marks the
    // rows as stored bottom-up.
    Put32(expected, 40);
    Put32(expected, 3);
    Put32(expected, 2);
    // Two 16-bit fields, low byte first: one plane and 32 bits per pixel.
    expected.insert(expected.end(), {1, 0, 32, 0});
    // Compression 0 means plain pixels. At 32 bits a row is always a multiple of four bytes, so
    // the image size is 24 with no padding.
    Put32(expected, 0);
    Put32(expected, 3 * 2 * 4);
    // One pixel per metre in both directions, then zeros for the two palette counts.
    Put32(expected, 1);
    Put32(expected, 1);
    Put32(expected, 0);
    Put32(expected, 0);
    for (int y = 1; y >= 0; --y) // last row first, each pixel as B, G, R, A
        for (int x = 0; x < 3; ++x)
            Put32(expected, pixels[y * 3 + x]);
    EXPECT_EQ(ReadBytes(path), expected);
}

// Red grows with x and green with y while blue stays 0x40, so swapped channels, axes or rows show
// up. Pixel (3, 2) is 0xFF181040. Keep w and h at 32 or less: at 32 the product is 256 and spills
// out of its byte into the next channel.
std::vector<std::uint32_t> Gradient(int w, int h) {
    std::vector<std::uint32_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.push_back(0xFF000000u | std::uint32_t(x * 8) << 16 | std::uint32_t(y * 8) << 8 |
                        0x40);
    return p;
}

TEST_F(TextureSave, PngDecodesBackExactly) {
    const int w = 16, h = 8;
    auto pixels = Gradient(w, h);
    // With alpha 0x40, premultiplying would turn the red 0xFF into about 0x40, so this pixel
    // proves that colour is stored unscaled.
    pixels[5] = 0x40FF0000; // some real alpha
    Mise::TexturePtr t = Filled(w, h, pixels);
    std::string path = dir.File("shot.png");
    ASSERT_EQ(graphics->SaveTexture(path.c_str(), t, Mise::D3DXIFF_PNG), 0);
    auto bytes = ReadBytes(path);
    VL4::Image image;
    ASSERT_TRUE(image.DecodePNG(bytes.data(), bytes.size(), false));
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    std::vector<std::uint32_t> decoded(std::size_t(w) * h);
    image.ConvertPixels(decoded.data(), 32, w * 4, nullptr);
    EXPECT_EQ(decoded, pixels);
}

TEST_F(TextureSave, JpegDecodesBackWithinTolerance) {
    const int w = 16, h = 16;
    auto pixels = Gradient(w, h);
    Mise::TexturePtr t = Filled(w, h, pixels);
    std::string path = dir.File("shot.jpg");
    ASSERT_EQ(graphics->SaveTexture(path.c_str(), t, Mise::D3DXIFF_JPG), 0);

    int rw = 0, rh = 0;
    const std::vector<std::uint32_t> back = TestSupport::DecodeJpeg(path, rw, rh);
    // These checks must be fatal, because the loop below indexes back with the original w and h.
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    int worst = 0;
    // Shifts 0, 8 and 16 pick blue, green and red. Alpha is left out, as JPEG does not store it.
    // worst keeps the largest difference of any single channel, not an average.
    for (int i = 0; i < w * h; ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            int want = int(pixels[i] >> shift) & 0xFF;
            worst = std::max(worst, std::abs(int(back[i] >> shift & 0xFF) - want));
        }
    EXPECT_LE(worst, 12);
}

// The tests' JPEG reader answers a damaged file with no picture; libjpeg's own handler would end
// the whole test program.
TEST_F(TextureSave, ADamagedJpegReadsBackAsNoPicture) {
    Mise::TexturePtr t = Filled(16, 16, Gradient(16, 16));
    const std::string path = dir.File("whole.jpg");
    ASSERT_EQ(graphics->SaveTexture(path.c_str(), t, Mise::D3DXIFF_JPG), 0);
    const std::vector<std::uint8_t> whole = ReadBytes(path);
    // Makes sure the cuts below lie inside the file and differ from each other: half of it is then
    // at least 100 bytes, well beyond the cut at 20.
    ASSERT_GT(whole.size(), 200u);
    int w = 0, h = 0;
    // The uncut file must decode to 16 * 16 pixels, otherwise the failures below would say nothing
    // about the damage.
    ASSERT_EQ(TestSupport::DecodeJpeg(path, w, h).size(), 256u);

    // From an empty file, through the start marker alone and a piece of the headers, to a file
    // lacking only its last two bytes, where a JPEG has its end marker.
    const std::size_t cuts[] = {0, 2, 20, whole.size() / 2, whole.size() - 2};
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const std::string part = dir.File("cut.jpg");
        ASSERT_TRUE(TestSupport::WriteBytes(
            part, std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(cut))));
        // Set to -1 so that the zeros expected below must have been written by DecodeJpeg.
        w = h = -1;
        EXPECT_TRUE(TestSupport::DecodeJpeg(part, w, h).empty());
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    const std::string text = dir.File("text.jpg");
    ASSERT_TRUE(TestSupport::WriteText(text, "not a picture at all"));
    EXPECT_TRUE(TestSupport::DecodeJpeg(text, w, h).empty());
}

TEST_F(TextureSave, FailuresAnswerFailureAndWriteNothing) {
    std::string path = dir.File("none.bmp");
    // A missing texture or path is refused as E_INVALIDARG, while a handle of the wrong kind or a
    // failed read gives E_FAIL.
    EXPECT_EQ(graphics->SaveTexture(path.c_str(), Mise::TexturePtr(), 0), E_INVALIDARG);
    EXPECT_EQ(graphics->SaveTexture("", Filled(2, 2, {1, 2, 3, 4}), 0), E_INVALIDARG);
    EXPECT_EQ(graphics->SaveTexture(nullptr, Filled(2, 2, {1, 2, 3, 4}), 0), E_INVALIDARG);
    // A handle holding a surface, not a texture.
    EXPECT_EQ(graphics->SaveTexture(path.c_str(), graphics->GetRenderTarget(0), 0), E_FAIL);

    // A render target can only be read back on the render thread: elsewhere the read fails
    // and so must the save.
    Mise::TexturePtr target =
        graphics->CreateTexture(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1);
    ASSERT_TRUE(target);
    EXPECT_TRUE(target.depthSurface) << "render targets come with a depth surface";
    HRESULT hr = 0;
    // join() finishes before hr is read, so capturing it by reference is no race. hr starts as 0,
    // a success code, so E_FAIL can only come from the call.
    std::thread([&] { hr = graphics->SaveTexture(path.c_str(), target, 0); }).join();
    EXPECT_EQ(hr, E_FAIL);
    // The empty-handle, surface and wrong-thread calls all used this path, so one check covers the
    // three.
    EXPECT_TRUE(ReadBytes(path).empty()) << "no file is left behind";
    // The texture has a single level, so locking level 5 must fail. The -1 shows whether the call
    // wrote to pitch.
    int pitch = -1;
    EXPECT_FALSE(graphics->LockTexture(Filled(2, 2, {1, 2, 3, 4}), 5, nullptr, 0, &pitch))
        << "a failed lock gives an empty handle";
    EXPECT_EQ(pitch, -1) << "and leaves the pitch alone";
}

// A full disk (here a file-size limit) fails the save in every format: the encoder's error
// comes back as E_FAIL, the program goes on, and the picture already under the name stays.
TEST_F(TextureSave, AFullDiskFailsTheSaveAndKeepsTheOldFile) {
    const int w = 64, h = 48;
    // Noise hardly compresses, so the PNG and JPEG also outgrow the 512-byte limit. The fixed seed
    // gives the same picture on every run, and seed >> 8 leaves 24 bits, which cannot touch the
    // alpha.
    std::vector<std::uint32_t> noise(std::size_t(w) * h);
    std::uint32_t seed = 12345;
    for (auto& p : noise) {
        seed = seed * 1103515245u + 12345u;
        p = 0xFF000000u | (seed >> 8);
    }
    Mise::TexturePtr t = Filled(w, h, noise);
    ASSERT_TRUE(t);
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    for (auto [format, name] : {std::pair{Mise::D3DXIFF_BMP, "full.bmp"},
                                std::pair{Mise::D3DXIFF_JPG, "full.jpg"},
                                std::pair{Mise::D3DXIFF_PNG, "full.png"}}) {
        SCOPED_TRACE(name);
        std::string path = dir.File(name);
        ASSERT_TRUE(TestSupport::WriteBytes(path, old));
        HRESULT hr = 0;
        {
            // The limit lasts only for this block: reading the old file back and the second save
            // must happen without it.
            TestSupport::FileSizeLimit limit(512);
            hr = graphics->SaveTexture(path.c_str(), t, format);
        }
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(ReadBytes(path), old);
        ASSERT_EQ(graphics->SaveTexture(path.c_str(), t, format), 0) << "room again";
        // A finished file larger than 512 bytes confirms that the limit was low enough to
        // interrupt this format.
        EXPECT_GT(ReadBytes(path).size(), 512u);
    }
    EXPECT_EQ(TestSupport::FolderNames(dir.Path()),
              (std::vector<std::string>{"full.bmp", "full.jpg", "full.png"}))
        << "no partial file is left beside them";
}

TEST_F(TextureSave, BackBufferCopyAfterPresentHoldsTheLastFrame) {
    int w = 0, h = 0;
    graphics->GetRenderTargetSize(&w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    Mise::TexturePtr shot =
        graphics->CreateTexture(w, h, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1);
    ASSERT_TRUE(shot);
    graphics->BeginScene();
    // The whole target becomes blue and a 10 by 10 corner red, giving one probe inside the square
    // at (5, 5) and one outside at (40, 30).
    graphics->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF2040C0, 1, 0);
    graphics->FillRect(0, 0, 10, 10, 0xFFFF0000);
    graphics->EndScene();
    ASSERT_EQ(graphics->Present(nullptr, nullptr, device.Window(), nullptr, 0), D3D_OK);
    ASSERT_TRUE(graphics->CopyBackBuffer(shot));
    // The handle holds a more general interface pointer, so it is cast to the texture type that
    // ReadTexture takes.
    auto pixels = device.ReadTexture(dynamic_cast<IDirect3DTexture9*>(shot.get()));
    ASSERT_EQ(pixels.size(), std::size_t(w) * h);
    EXPECT_EQ(pixels[5 * w + 5], 0xFFFF0000u);
    EXPECT_EQ(pixels[30 * w + 40], 0xFF2040C0u);

    // And the screenshot path saves it.
    std::string path = dir.File("screen.bmp");
    ASSERT_EQ(graphics->SaveTexture(path.c_str(), shot, Mise::D3DXIFF_BMP), 0);
    auto bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), std::size_t(w) * h * 4 + 54);
    std::uint32_t topLeft = 0; // the last row of the file is the picture's top row
    // Skips the header, 47 rows of 256 bytes and five pixels: 54 + 12032 + 20 = 12106. That offset
    // is not a multiple of four, hence memcpy instead of a pointer cast.
    std::memcpy(&topLeft, bytes.data() + 54 + std::size_t(h - 1) * w * 4 + 5 * 4, 4);
    EXPECT_EQ(topLeft, 0xFFFF0000u);

    EXPECT_FALSE(graphics->CopyBackBuffer(Mise::TexturePtr()));
}

} // namespace

namespace {

TEST(TextureLoad, SavedBmpLoadsBackThroughThePlatform) {
    TestSupport::HeadlessGraphics host(32, 32);
    ASSERT_TRUE(host.Ok());
    Mise::CMiseDX_VLCommon graphics(host.Device(), host.Graphics().get());
    TestSupport::GameFolder dir;
    Mise::TexturePtr t = graphics.CreateTexture(3, 2, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 1);
    {
        int pitch = 0;
        auto bits = graphics.LockTexture(t, 0, nullptr, 0, &pitch);
        ASSERT_TRUE(bits);
        // Blue steps by 20 from 0 to 100, so the last pixel is 0xFF000064. The row offset is added
        // in bytes before the cast, and x then counts whole pixels.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(bits.get()) +
                                                 y * pitch)[x] = 0xFF000000u | (y * 3 + x) * 20;
    }
    std::string path = dir.File("in.bmp");
    ASSERT_EQ(graphics.SaveTexture(path.c_str(), t, Mise::D3DXIFF_BMP), 0);
    Mise::TexturePtr loaded = graphics.LoadTexture(path.c_str());
    ASSERT_TRUE(loaded);
    // imageWidth and imageHeight are the picture's own size, while width and height are the
    // texture's, which may be larger. That is why w is only required to be at least 3.
    EXPECT_EQ(loaded.imageWidth, 3);
    EXPECT_EQ(loaded.imageHeight, 2);
    int w = 0, h = 0;
    graphics.GetTextureSize(loaded, &w, &h);
    EXPECT_EQ(loaded.width, w);
    EXPECT_EQ(loaded.height, h);
    EXPECT_GE(w, 3);
    EXPECT_FALSE(graphics.LoadTexture(dir.File("missing.bmp").c_str()));

    // A system-memory copy goes to a device texture as a whole.
    Mise::TexturePtr dest = graphics.CreateTexture(3, 2, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 0, 1);
    // Direct3D 9 accepts UpdateTexture only from system memory to the default pool, so the two
    // textures are created in those pools with equal size and format.
    Mise::TexturePtr staging =
        graphics.CreateTexture(3, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, 0, 1);
    EXPECT_EQ(graphics.UpdateTexture(staging, Mise::TexturePtr()), E_FAIL);
    EXPECT_EQ(graphics.UpdateTexture(staging, dest), D3D_OK);
}

} // namespace
