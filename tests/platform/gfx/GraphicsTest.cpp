// The graphics object on the headless device: restore callbacks around resets, render targets
// that keep their identity, display modes, and the texture loaders with their cache.
#include "platform/gfx/Graphics.h"
#include "platform/gfx/D3D9Device.h"
#include "platform/gfx/D3D9Resource.h"
#include "platform/image/Image.h"
#include "platform/image/Palette.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"
#include "tools/lib/BMPWriter.h"
#include "tools/lib/PNGWriter.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace port::d3d9;
using TestSupport::HeadlessGraphics;

namespace {

// The test framework builds a fresh fixture for each test, so resets, mode changes and replaced
// caps end with the test that made them. Calls through gfx-> go to the graphics object, while
// Dev() reaches the device underneath, to inspect it or to change it unnoticed.
class GraphicsTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so the tests can use the device
    // without checking for it again.
    void SetUp() override { ASSERT_TRUE(gfx.Ok()); }
    IDirect3DDevice9* Dev() { return gfx.Device(); }
    HeadlessGraphics gfx{64, 32};
};

TEST_F(GraphicsTest, RestoreCallbacksFireInOrderAroundAResetAndTargetsKeepTheirIdentity) {
    auto rt = gfx->CreateRenderTarget(16, 8, VL4::TextureFormat_A8R8G8B8);
    auto ds = gfx->CreateDepthStencil(16, 8, VL4::TextureFormat_D24S8);
    ASSERT_TRUE(rt && rt->texture && rt->surface);
    ASSERT_TRUE(ds && ds->surface);
    {
        // This target is released before the reset, which must therefore cope with a resource
        // whose owner is already gone.
        auto dropped = gfx->CreateRenderTarget(4, 4, VL4::TextureFormat_A8R8G8B8);
        ASSERT_TRUE(dropped);
    }
    // Declared ahead of the callbacks because they hold a reference to it, and locals are
    // destroyed in reverse order.
    std::vector<std::string> log;
    auto a = gfx->CreateRestoreCallback([&] { log.push_back("lost a"); },
                                        [&] { log.push_back("reset a"); });
    auto b = gfx->CreateRestoreCallback([&] { log.push_back("lost b"); },
                                        [&] { log.push_back("reset b"); });
    // Registering the same callback again changes nothing.
    gfx->GetD3D9Device()->AddRestoreCallback(a.get());
    // A callback with neither function still goes through the reset and must add nothing to the
    // log.
    auto empty = gfx->CreateRestoreCallback(nullptr, nullptr);

    // The device reports itself lost for a few polls. TestDevice sees the loss at once, while
    // Reset keeps polling until the device can be reset.
    Dev()->SimulateDeviceLoss(3);
    EXPECT_FALSE(gfx->TestDevice());
    VL4::D3D9RenderTarget* const wrapper = rt.get();
    ASSERT_TRUE(gfx->Reset()); // waits out the lost polls, then resets
    EXPECT_TRUE(gfx->TestDevice());
    // Every lost call comes before the first reset call, both in order of registration. The second
    // registration of a would show up here as a doubled entry.
    EXPECT_EQ((std::vector<std::string>{"lost a", "lost b", "reset a", "reset b"}), log);
    // Same wrapper, new device objects.
    EXPECT_EQ(wrapper, rt.get());
    ASSERT_TRUE(rt->texture && rt->surface && ds->surface);
    D3DSURFACE_DESC desc;
    rt->texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(16u, desc.Width);
    EXPECT_EQ(8u, desc.Height);
    // Binding and clearing the surface shows that it belongs to the device as it is after the
    // reset. The description alone would not prove that it can be drawn to.
    ASSERT_EQ(D3D_OK, Dev()->SetRenderTarget(0, rt->surface.Get()));
    ASSERT_EQ(D3D_OK, Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0));
    auto px = gfx.ReadPixels(rt->surface.Get());
    ASSERT_EQ(16u * 8u, px.size());
    // The last pixel is (15, 7), so the clear reached the far corner of the 16 by 8 target.
    EXPECT_EQ(0xFF204060u, px.back());

    // A callback let go of leaves the list before anything else happens to it.
    log.clear();
    b.reset();
    ComPtr<IDirect3DSurface9> back;
    // The device still has rt's surface bound from the clear above. Putting the back buffer in its
    // place drops that reference, and the local pointer is let go as well, because Direct3D 9
    // refuses to reset while default-pool surfaces are still referenced.
    Dev()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.Put());
    Dev()->SetRenderTarget(0, back.Get());
    back.Reset();
    ASSERT_TRUE(gfx->GetD3D9Device()->ResetDevice());
    EXPECT_EQ((std::vector<std::string>{"lost a", "reset a"}), log);
}

// The lost functions run before the device is asked to reset, so they have already been called
// when the attempt fails. Code in a lost function cannot count on a matching reset call following
// straight away.
TEST_F(GraphicsTest, AFailedResetTellsLostButNotReset) {
    std::vector<std::string> log;
    auto cb =
        gfx->CreateRestoreCallback([&] { log.push_back("lost"); }, [&] { log.push_back("reset"); });
    // A render target made behind the resource manager's back stays alive through the reset.
    ComPtr<IDirect3DTexture9> stray;
    // The default pool is what matters here: Direct3D 9 requires such resources to be released
    // before a reset, and the resource manager cannot release one it does not know.
    Dev()->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                         stray.Put());
    EXPECT_FALSE(gfx->Reset());
    EXPECT_EQ((std::vector<std::string>{"lost"}), log);
    // With the stray texture gone the same call succeeds, so a failed reset leaves the graphics
    // object able to try again.
    stray.Reset();
    EXPECT_TRUE(gfx->Reset());
}

TEST_F(GraphicsTest, ResetsAskedForOnAnotherThreadRunOnTheWindowThread) {
    std::vector<std::thread::id> where;
    auto cb =
        gfx->CreateRestoreCallback([&] { where.push_back(std::this_thread::get_id()); }, nullptr);
    // Stays -1 until the other thread has its answer, then becomes 0 or 1. The loop below uses
    // that to know when to stop.
    std::atomic<int> result{-1};
    std::thread game([&] { result = gfx->Reset() ? 1 : 0; });
    // Reset on the other thread waits until this thread runs the queued call, so the queue has to
    // be worked before the join. Joining first would leave each thread waiting for the other.
    while (result.load() < 0) {
        VL4::D3D9Device::RunWindowThreadCalls();
        std::this_thread::yield();
    }
    game.join();
    EXPECT_EQ(1, result.load());
    // The list needs no lock, because the callback runs on this thread and the other one has been
    // joined by now.
    ASSERT_EQ(1u, where.size());
    EXPECT_EQ(std::this_thread::get_id(), where[0]);
}

// The window thread switches modes while the game thread reads the parameters in its updates,
// as the shell does; every read sees one whole set of them. (A ThreadSanitizer build reports
// any unguarded access here.)
TEST_F(GraphicsTest, ParametersReadDuringModeSwitchesAreWhole) {
    auto device = gfx->GetD3D9Device();
    // Both sizes used below are offered as real modes, so each switch to full screen finds an
    // exact match.
    device->GetDirect3D()->OverrideAdapterModes(
        {{64, 32, 60, D3DFMT_X8R8G8B8}, {48, 40, 60, D3DFMT_X8R8G8B8}});
    // The two sizes differ in width and in height, so a pair mixed from both, such as 64 by 40, is
    // recognised as torn.
    auto known = [](int w, int h) { return (w == 64 && h == 32) || (w == 48 && h == 40); };
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread game([&] {
        while (!stop.load()) {
            int w = 0, h = 0, sw = 0, sh = 0;
            gfx->GetBackBufferSize(&w, &h);
            device->GetScreenSize(&sw, &sh);
            (void)gfx->IsFullScreen();
            (void)gfx->IsVSync();
            (void)device->GetWindowHandle();
            // Each pair is judged by itself. Between SetScreenSize and the switch that follows it,
            // the screen size may already be the new one while the back buffer still has the old.
            if (!known(w, h) || !known(sw, sh)) ++torn;
            ++reads;
        }
    });
    // Two direct switches alternate with two toggles. Rounds 0 to 3 go full screen at 64 by 32,
    // windowed at 48 by 40, then full screen and windowed again by toggling, so both ways of
    // switching run against the reader.
    for (int i = 0; i < 24; ++i) {
        const bool small = i % 2 != 0;
        device->SetScreenSize(small ? 48 : 64, small ? 40 : 32);
        EXPECT_TRUE(i % 4 < 2 ? device->SetDisplayMode(i % 3 == 0, i % 5 == 0)
                              : device->ToggleFullScreen());
    }
    // The reader may hardly have run by now. Waiting for 100 reads keeps a count of zero torn ones
    // from meaning that nothing was read.
    while (reads.load() < 100)
        std::this_thread::yield();
    // Must come before the join, since the reader leaves its loop only on this flag.
    stop = true;
    game.join();
    EXPECT_EQ(0, torn.load());
    device->SetScreenSize(64, 32);
    EXPECT_TRUE(device->SetDisplayMode(false, false));
}

TEST_F(GraphicsTest, FullScreenTakesTheModeOfTheScreenSizeNearestToSixtyHertz) {
    auto device = gfx->GetD3D9Device();
    int resets = 0;
    // Counts completed resets, which tells a real switch from a request that was refused or had
    // nothing to change.
    auto cb = gfx->CreateRestoreCallback(nullptr, [&] { ++resets; });
    // No mode of the screen size, and a desktop too small to show it: the request fails and
    // nothing is reset.
    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(D3D_OK, device->GetDirect3D()->GetAdapterDisplayMode(0, &desktop));
    gfx->SetScreenSize(int(desktop.Width) + 64, int(desktop.Height) + 32);
    // The only mode of the requested size is a 16-bit one, and it does not count as a match. The
    // other entry has the wrong size.
    device->GetDirect3D()->OverrideAdapterModes(
        {{desktop.Width + 64, desktop.Height + 32, 0, D3DFMT_R5G6B5},
         {1280, 720, 60, D3DFMT_X8R8G8B8}});
    EXPECT_FALSE(gfx->SetDisplayMode(true, false));
    EXPECT_FALSE(gfx->ToggleFullScreen());
    EXPECT_FALSE(gfx->IsFullScreen());
    EXPECT_EQ(0, resets);
    gfx->SetScreenSize(64, 32);
    // Without an exact 60 Hz mode the nearest rate of that size is taken.
    device->GetDirect3D()->OverrideAdapterModes({{64, 32, 50, D3DFMT_X8R8G8B8},
                                                 {64, 32, 75, D3DFMT_X8R8G8B8},
                                                 {64, 32, 59, D3DFMT_X8R8G8B8},
                                                 {64, 48, 60, D3DFMT_X8R8G8B8}});
    // The rates of the right size are 50, 75 and 59, which lie 10, 15 and 1 away from 60, so 59
    // wins. The 64 by 48 mode runs at exactly 60 but has the wrong height and is not considered.
    ASSERT_TRUE(gfx->SetDisplayMode(true, true));
    EXPECT_TRUE(gfx->IsFullScreen());
    EXPECT_TRUE(gfx->IsVSync());
    EXPECT_EQ(1, resets);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(D3D_OK, Dev()->GetDisplayMode(0, &mode));
    EXPECT_EQ(59u, mode.RefreshRate);
    // Back to a window; the same window mode again resets nothing, whatever the sync.
    ASSERT_TRUE(gfx->ToggleFullScreen());
    EXPECT_FALSE(gfx->IsFullScreen());
    EXPECT_EQ(2, resets);
    EXPECT_TRUE(gfx->SetDisplayMode(false, false));
    EXPECT_EQ(2, resets);
}

// A display that offers no mode of the size asked (one mode only, or none to change to): full
// screen takes the desktop's own size, without a change of mode; a smaller screen keeps its
// own back buffer, which presenting centres on the desktop.
TEST_F(GraphicsTest, FullScreenWithoutAModeOfTheSizeTakesTheDesktops) {
    auto device = gfx->GetD3D9Device();
    device->GetDirect3D()->OverrideAdapterModes({{1280, 720, 60, D3DFMT_X8R8G8B8}});
    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(D3D_OK, device->GetDirect3D()->GetAdapterDisplayMode(0, &desktop));
    int width = 64, height = 32;
    // The two arguments go in as the size asked for and come back as the size full screen would
    // use. With no 64 by 32 mode on offer they are replaced by the desktop's.
    ASSERT_TRUE(gfx->FullScreenSize(width, height));
    EXPECT_EQ(width, int(desktop.Width));
    EXPECT_EQ(height, int(desktop.Height));
    width = 1280, height = 720;
    ASSERT_TRUE(gfx->FullScreenSize(width, height));
    EXPECT_EQ(width, 1280) << "a mode of the size asked is taken as it is";

    gfx->SetScreenSize(int(desktop.Width), int(desktop.Height));
    ASSERT_TRUE(gfx->SetDisplayMode(true, false));
    EXPECT_TRUE(gfx->IsFullScreen());
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(D3D_OK, Dev()->GetDisplayMode(0, &mode));
    EXPECT_EQ(mode.Width, desktop.Width);
    // A rate of 0 marks the desktop's own mode here; the mode in the list would have reported 60.
    EXPECT_EQ(mode.RefreshRate, 0u) << "the desktop's own mode";

    // Back to a window first, so the next request is again a switch from windowed to full screen,
    // this time with a screen smaller than the desktop.
    ASSERT_TRUE(gfx->SetDisplayMode(false, false));
    gfx->SetScreenSize(64, 32);
    ASSERT_TRUE(gfx->SetDisplayMode(true, false));
    EXPECT_TRUE(gfx->IsFullScreen());
    int backWidth = 0, backHeight = 0;
    // The back buffer keeps the 64 by 32 that was asked for while the display stays in the
    // desktop's mode, so the two sizes must not be taken for one another.
    gfx->GetBackBufferSize(&backWidth, &backHeight);
    EXPECT_EQ(backWidth, 64);
    EXPECT_EQ(backHeight, 32);
    ASSERT_EQ(D3D_OK, Dev()->GetDisplayMode(0, &mode));
    EXPECT_EQ(mode.RefreshRate, 0u) << "the desktop's own mode";
}

TEST(GraphicsScreenSize, AZeroScreenSizeNeverReachesTheDevice) {
    SDL_Window* window = TestSupport::CreateHiddenWindow(40, 24);
    ASSERT_NE(nullptr, window);
    {
        // The inner scope destroys the graphics object before the window it was created on.
        // Without it the window would go first.
        auto graphics = std::make_shared<VL4::Graphics>();
        ASSERT_TRUE(graphics->Create(window, 0, 0, false));
        // Starting from -1 shows whether the getter wrote anything, which a start from 0 would not
        // separate from a stored zero.
        int w = -1, h = -1;
        graphics->GetBackBufferSize(&w, &h);
        EXPECT_EQ(40, w);
        EXPECT_EQ(24, h);
        graphics->GetScreenSize(&w, &h);
        EXPECT_EQ(40, w);
        EXPECT_EQ(24, h);
        // Zeros leave 40 by 24 in place. That is both the window's size and the last size set, so
        // the check does not say which of the two is the fallback.
        graphics->SetScreenSize(0, 0);
        graphics->GetScreenSize(&w, &h);
        EXPECT_EQ(40, w);
        EXPECT_EQ(24, h);
        graphics->SetScreenSize(1280, 720);
        graphics->GetScreenSize(&w, &h);
        EXPECT_EQ(1280, w);
    }
    SDL_DestroyWindow(window);
}

// ---------------------------------------------------------------- textures

std::vector<std::uint8_t> Png(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
    Tools::PngFixture png;
    png.colorType = Tools::PngFixture::RGBA;
    png.width = w;
    png.height = h;
    // Fills the image with one colour. The fixture takes bytes in red, green, blue, alpha order,
    // so 0xFF336699 is pushed as 33, 66, 99, FF.
    for (std::uint32_t i = 0; i < w * h; ++i) {
        png.pixels.push_back(std::uint8_t(argb >> 16));
        png.pixels.push_back(std::uint8_t(argb >> 8));
        png.pixels.push_back(std::uint8_t(argb));
        png.pixels.push_back(std::uint8_t(argb >> 24));
    }
    return Tools::WritePNG(png);
}

// Copies the top level out row by row as 32-bit values, so it suits only textures with four bytes
// a texel and would misread compressed ones. An empty result means the lock failed.
std::vector<std::uint32_t> Texels(IDirect3DTexture9* tex) {
    D3DSURFACE_DESC d;
    tex->GetLevelDesc(0, &d);
    D3DLOCKED_RECT lr;
    std::vector<std::uint32_t> out;
    if (FAILED(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) return out;
    for (UINT y = 0; y < d.Height; ++y) {
        // Rows are found by the pitch, in bytes, because the driver may pad them beyond width
        // times four.
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const BYTE*>(lr.pBits) + std::size_t(y) * lr.Pitch);
        out.insert(out.end(), row, row + d.Width);
    }
    tex->UnlockRect(0);
    return out;
}

TEST_F(GraphicsTest, PowerOfTwoSquareDevicesPadImagesWithTransparentBlack) {
    TestSupport::TempDir dir;
    std::string path = dir.File("wide.png");
    ASSERT_TRUE(TestSupport::WriteBytes(path, Png(100, 20, 0xFF336699)));
    // The caps are replaced before the resource manager is made, so it sees them whether it reads
    // them in Init or at each load.
    gfx->GetD3D9Device()->GetDirect3D()->OverrideTextureCaps(D3DPTEXTURECAPS_POW2 |
                                                             D3DPTEXTURECAPS_SQUAREONLY);
    VL4::D3D9Resource resources;
    resources.Init(gfx->GetD3D9Device());
    std::uint32_t tw = 0, th = 0, iw = 0, ih = 0;
    auto tex = resources.LoadTexture(path.c_str(), nullptr, &tw, &th, &iw, &ih);
    ASSERT_TRUE(tex && tex->texture);
    // The width of 100 rounds up to 128 and the height of 20 to 32; the square rule then raises
    // both to the larger, 128. The image size is reported separately, so callers can work out
    // which part of the texture is in use.
    EXPECT_EQ(128u, tw);
    EXPECT_EQ(128u, th);
    EXPECT_EQ(100u, iw);
    EXPECT_EQ(20u, ih);
    EXPECT_EQ(100u, tex->imageWidth);
    EXPECT_EQ(20u, tex->imageHeight);
    auto texels = Texels(tex->texture.Get());
    ASSERT_EQ(128u * 128u, texels.size());
    // The image sits in the top left corner and the padding lies to its right and below. Stopping
    // at the first wrong texel avoids up to 16384 failure messages.
    for (std::uint32_t y = 0; y < 128; ++y)
        for (std::uint32_t x = 0; x < 128; ++x)
            ASSERT_EQ(x < 100 && y < 20 ? 0xFF336699u : 0u, texels[y * 128 + x]) << x << "," << y;
    // Render targets follow the same rule.
    auto rt = resources.CreateRenderTarget(100, 20, VL4::TextureFormat_A8R8G8B8);
    ASSERT_TRUE(rt);
    D3DSURFACE_DESC d;
    rt->surface->GetDesc(&d);
    EXPECT_EQ(128u, d.Width);
    EXPECT_EQ(128u, d.Height);
}

TEST_F(GraphicsTest, TheCacheSharesATextureWhileItIsHeldAndLoadsAgainAfterwards) {
    TestSupport::TempDir dir;
    std::string path = dir.File("face.png");
    ASSERT_TRUE(TestSupport::WriteBytes(path, Png(4, 2, 0xFF112233)));
    std::uint32_t tw = 0, th = 0, iw = 0, ih = 0;
    auto first = gfx->LoadTexture(path.c_str(), nullptr, &tw, &th, &iw, &ih);
    ASSERT_TRUE(first);
    auto again = gfx->LoadTexture(path.c_str(), nullptr, &tw, &th, &iw, &ih);
    // The same object comes back, not an equal copy, so a change made through one handle shows
    // through the other.
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(4u, tw);
    EXPECT_EQ(2u, th);
    EXPECT_EQ(4u, iw);
    EXPECT_EQ(2u, ih);
    // Once nobody holds it, the file is read again: a changed file shows.
    first.reset();
    // Both handles have to go: either one would keep the old texture alive, and the next load
    // would return it without looking at the file.
    again.reset();
    ASSERT_TRUE(TestSupport::WriteBytes(path, Png(4, 2, 0xFF445566)));
    auto fresh = gfx->LoadTexture(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(0xFF445566u, Texels(fresh->texture.Get())[0]);
    // Drawn 1:1, the texels reach the screen as they are.
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    Dev()->SetTexture(0, fresh->texture.Get());
    TestSupport::DrawScreenRect(Dev(), 0, 0, 4, 2);
    auto px = gfx.ReadPixels();
    EXPECT_EQ(0xFF445566u, px[0]);
    // The back buffer is 64 pixels wide, so index 64 + 3 is (3, 1), the last texel of the 4 by 2
    // image, and 64 + 4 is the first pixel to its right.
    EXPECT_EQ(0xFF445566u, px[64 + 3]);
    EXPECT_EQ(0xFF000000u, px[64 + 4]);
    // Missing files give nothing.
    EXPECT_FALSE(gfx->LoadTexture(dir.File("missing.png").c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
    EXPECT_FALSE(gfx->LoadTexture(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(GraphicsTest, ConcurrentLoadsOfOnePathShareOneTexture) {
    TestSupport::TempDir dir;
    std::string path = dir.File("shared.png");
    ASSERT_TRUE(TestSupport::WriteBytes(path, Png(8, 8, 0xFF010203)));
    constexpr int kThreads = 6;
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not grow under them.
    std::vector<std::shared_ptr<VL4::D3D9Texture>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 20; ++n) {
                auto t =
                    gfx->LoadTexture(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
                // Keeping the first result holds the texture alive from then on. The later rounds
                // drop theirs at once, which exercises lookup and release at the same time without
                // the shared texture going away.
                if (n == 0) got[i] = t;
            }
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(got[i]);
        EXPECT_EQ(got[0].get(), got[i].get());
    }
}

TEST_F(GraphicsTest, PalettedImagesAreNeverServedFromTheCache) {
    TestSupport::TempDir dir;
    Tools::BmpFixture bmp;
    bmp.bitCount = 8;
    bmp.width = 2;
    bmp.height = 1;
    bmp.pixels = {1, 2};
    // The file's own colour table is all zero, so the red and green found below can only come from
    // the palettes passed to the loader.
    bmp.colors.assign(256, 0);
    std::string path = dir.File("indexed.bmp");
    ASSERT_TRUE(TestSupport::WriteBytes(path, Tools::WriteBMP(bmp)));
    VL4::Palette red, green;
    for (int i = 0; i < 256; ++i) {
        red.color32[i] = 0xFFFF0000;
        green.color32[i] = 0xFF00FF00;
    }
    auto a = gfx->LoadTexture(path.c_str(), &red, nullptr, nullptr, nullptr, nullptr);
    auto b = gfx->LoadTexture(path.c_str(), &green, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(a && b);
    // The first texture is still held when the second is loaded, so a lookup by path alone would
    // have returned the red one again.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(0xFFFF0000u, Texels(a->texture.Get())[1]);
    EXPECT_EQ(0xFF00FF00u, Texels(b->texture.Get())[1]);
}

TEST_F(GraphicsTest, DdsFilesLoadOnlyForFlatDxtTextures) {
    TestSupport::TempDir dir;
    // Builds a whole DDS file of 8 by 4 pixels in memory. The 128 bytes in front are the 4-byte
    // magic and a 124-byte header, which is why later offsets are written as 4 plus a position in
    // the header. Only the format code and the second caps field vary between the cases.
    auto dds = [](std::uint32_t fourCC, std::uint32_t caps2) {
        std::vector<std::uint8_t> f(128, 0);
        std::memcpy(f.data(), "DDS ", 4);
        auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
        put(4, 124);
        put(8, 0x1007);
        put(12, 4); // height
        put(16, 8); // width
        put(4 + 72, 32);
        put(4 + 76, 4); // FourCC present
        put(4 + 80, fourCC);
        put(4 + 104, 0x1000);
        put(4 + 108, caps2);
        // Two DXT1 blocks: white, then black.
        const std::uint8_t blocks[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0, 0, 0, 0};
        // Compressed blocks cover 4 by 4 pixels in 8 bytes each, so an 8 by 4 image needs two, 16
        // bytes in all, and the finished file has 144.
        f.insert(f.end(), blocks, blocks + 16);
        return f;
    };
    struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool loads;
    } cases[] = {{"flat.dds", dds(MakeFourCC('D', 'X', 'T', '1'), 0), true},
                 {"cube.dds", dds(MakeFourCC('D', 'X', 'T', '1'), 0x200), false},
                 {"other.dds", dds(MakeFourCC('A', 'T', 'I', '2'), 0), false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File(c.name);
        ASSERT_TRUE(TestSupport::WriteBytes(path, c.bytes));
        std::uint32_t tw = 0, th = 0;
        auto tex = gfx->LoadTexture(path.c_str(), nullptr, &tw, &th, nullptr, nullptr);
        EXPECT_EQ(c.loads, tex != nullptr);
        // The refused files end here, as there is no texture to look at.
        if (!tex) continue;
        EXPECT_EQ(8u, tw);
        EXPECT_EQ(4u, th);
        EXPECT_EQ(D3DFMT_DXT1, tex->texture->GetFormat());
        // A grey background differs from both blocks, so a draw that did nothing cannot pass for
        // the white or the black one.
        Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0);
        Dev()->SetTexture(0, tex->texture.Get());
        TestSupport::DrawScreenRect(Dev(), 0, 0, 8, 4);
        auto px = gfx.ReadPixels();
        EXPECT_EQ(0xFFFFFFFFu, px[0]);
        // Row 3, column 7 is the last pixel of the right-hand block, and index 0 above belongs to
        // the left one, so both blocks are seen in their proper places.
        EXPECT_EQ(0xFF000000u, px[3 * 64 + 7]);
    }
    // A file cut short inside its pixel data is refused.
    auto cut = dds(MakeFourCC('D', 'X', 'T', '1'), 0);
    // Leaves 140 bytes: a complete header, but only 12 of the 16 bytes of block data that its size
    // calls for.
    cut.resize(cut.size() - 4);
    std::string path = dir.File("cut.dds");
    ASSERT_TRUE(TestSupport::WriteBytes(path, cut));
    EXPECT_FALSE(gfx->LoadTexture(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(GraphicsTest, FactoriesRefuseWhatTheyCannotMake) {
    EXPECT_TRUE(gfx->CreateTexture(8, 8, VL4::TextureFormat_A1R5G5B5));
    // A depth format is turned down for a texture and, further on, a colour format for a depth
    // stencil, so a format has to suit the kind of object as well as exist.
    EXPECT_FALSE(gfx->CreateTexture(8, 8, VL4::TextureFormat_D24S8));
    EXPECT_FALSE(gfx->CreateTexture(8, 8, 3));
    EXPECT_FALSE(gfx->CreateRenderTarget(8, 8, 7));
    EXPECT_FALSE(gfx->CreateDepthStencil(8, 8, VL4::TextureFormat_A8R8G8B8));
    auto vb = gfx->CreateVertexBuffer(64, 16);
    ASSERT_TRUE(vb);
    EXPECT_EQ(16u, vb->stride);
    EXPECT_TRUE(gfx->CreateIndexBuffer(12));
    EXPECT_FALSE(gfx->CreateVertexBuffer(0, 16));
    // The element starts at byte 2, and Direct3D 9 wants offsets that are multiples of 4. The good
    // layout below differs only in its offset of 0, so the offset is what gets this one refused.
    const D3DVERTEXELEMENT9 bad[] = {{0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     D3DDECL_END()};
    EXPECT_FALSE(gfx->CreateInputLayout(bad));
    const D3DVERTEXELEMENT9 good[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                      D3DDECL_END()};
    EXPECT_TRUE(gfx->CreateInputLayout(good));
    VL4::Image image;
    // No image is made for a depth of 12 bits. The refusal has to come from the depth, before any
    // pixels are needed, as none are set here.
    image.depth = 12;
    image.width = 2;
    image.height = 2;
    EXPECT_FALSE(gfx->CreateTextureFromImage(image, nullptr, nullptr, nullptr));
}

} // namespace

namespace {

// An attached device belongs to whoever made it. Graphics may create resources on it and poll it,
// but a reset or a mode switch is refused and reports failure, so callers have to handle false
// from those even while the device is healthy.
TEST(GraphicsAttach, AnAttachedDeviceMakesResourcesButIsNotSwitchedOrReset) {
    TestSupport::HeadlessDevice dev(16, 16);
    ASSERT_TRUE(dev.Ok());
    auto graphics = std::make_shared<VL4::Graphics>();
    ASSERT_TRUE(graphics->Attach(dev.Device()));
    EXPECT_EQ(dev.Device(), graphics->GetDevice());
    auto rt = graphics->CreateRenderTarget(8, 8, VL4::TextureFormat_A8R8G8B8);
    ASSERT_TRUE(rt && rt->surface);
    EXPECT_TRUE(graphics->TestDevice());
    EXPECT_FALSE(graphics->Reset());
    EXPECT_FALSE(graphics->SetDisplayMode(true, false));
    EXPECT_FALSE(graphics->ToggleFullScreen());
    EXPECT_FALSE(graphics->IsFullScreen());
    // The target made through Graphics is bound and cleared with the original device's own calls,
    // which shows that both work on one and the same device.
    ASSERT_EQ(D3D_OK, dev->SetRenderTarget(0, rt->surface.Get()));
    ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0A0B0C, 1.0f, 0));
    EXPECT_EQ(0xFF0A0B0Cu, dev.ReadPixels().back());
}

} // namespace
