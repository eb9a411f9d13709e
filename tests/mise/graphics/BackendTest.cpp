/*
 * Runs the graphics back end on a headless device and compares what it answers with what the
 * device really holds. The fixture tests share a pattern: they change a state directly on the
 * device, set it again through the back end and look at whether the write arrived. Caching of
 * states depends on matching pushes and pops, and the alpha part of a blend mode depends on
 * whether a texture or the back buffer is being drawn to. Two tests outside the fixture use a full
 * graphics host, one to reset the device and one to attach the back end to two devices in turn.
 */
#include "mise/graphics/Backend.h"
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/graphics/WindowMessage.h"
#include "mise/io/IFileIO.h"
#include "platform/gfx/D3D9Device.h"
#include "tests/support/HeadlessDevice.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

using namespace port::d3d9;

// Asks the device itself and so bypasses the back end's cache, which lets a test tell a filtered
// write from one that arrived.
DWORD DeviceState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state) {
    DWORD v = 0;
    device->GetRenderState(state, &v);
    return v;
}

// The returned handle takes over the one reference CreateTexture hands out, so there is no Release
// here. A failed creation leaves t null, which is why callers check the handle.
Mise::TexturePtr RenderTargetTexture(IDirect3DDevice9* device, UINT w, UINT h) {
    IDirect3DTexture9* t = nullptr;
    device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t);
    return Mise::TexturePtr(t);
}

class Backend : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test uses a null back
        // end.
        ASSERT_TRUE(device.Ok());
        graphics = std::make_unique<Mise::CMiseDX_VLCommon>(device.Device(), nullptr);
    }
    // Declared before graphics because members are destroyed in reverse order: the back end lets
    // go of its device objects while the device still exists.
    TestSupport::HeadlessDevice device{64, 48};
    std::unique_ptr<Mise::CMiseDX_VLCommon> graphics;
};

// Every mode is tried on the back buffer and on a texture. The colour operation and factors are
// the same for both, and only the separate alpha states differ. Modes 7 and -1 lie outside the
// table and behave like mode 0, a plain overwrite.
TEST_F(Backend, BlendTableByTargetKind) {
    struct Case {
        int mode;
        DWORD op, src, dest;
    } cases[] = {
        {0, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
        {1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {2, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {3, D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {4, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
        {5, D3DBLENDOP_ADD, D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
        {7, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
        {-1, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
    };
    Mise::TexturePtr target = RenderTargetTexture(device.Device(), 32, 32);
    ASSERT_TRUE(target);
    IDirect3DDevice9* d = device.Device();
    for (bool intoTexture : {false, true}) {
        graphics->SetRenderTarget(intoTexture ? target : Mise::TexturePtr(), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " texture " << intoTexture);
            // Start from something else so every write is seen.
            d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_MAX);
            d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVDESTCOLOR);
            d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVDESTCOLOR);
            // Preset to the opposite of the expected value: 0 before a texture case that must end
            // at 1, and 1 before a back buffer case that must end at 0.
            d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, intoTexture ? 0 : 1);
            d->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
            d->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
            graphics->SetBlendMode(c.mode);
            EXPECT_EQ(DeviceState(d, D3DRS_BLENDOP), c.op);
            EXPECT_EQ(DeviceState(d, D3DRS_SRCBLEND), c.src);
            EXPECT_EQ(DeviceState(d, D3DRS_DESTBLEND), c.dest);
            EXPECT_EQ(DeviceState(d, D3DRS_SEPARATEALPHABLENDENABLE), intoTexture ? 1u : 0u);
            // For a texture both alpha factors must change from the preset ZERO to ONE. For the
            // back buffer they are still ZERO afterwards.
            DWORD alpha = intoTexture ? DWORD(D3DBLEND_ONE) : DWORD(D3DBLEND_ZERO);
            EXPECT_EQ(DeviceState(d, D3DRS_SRCBLENDALPHA), alpha);
            EXPECT_EQ(DeviceState(d, D3DRS_DESTBLENDALPHA), alpha);
        }
    }
    graphics->SetRenderTarget(Mise::TexturePtr(), 0);
}

// The direct writes to the device act as probes. If a later set through the back end is filtered,
// the probe value stays on the device; if it is passed on, the probe is overwritten.
TEST_F(Backend, CachingTable) {
    IDirect3DDevice9* d = device.Device();
    // Outside a bracket every set reaches the device.
    graphics->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 1); // changed behind the back end
    // The back end last wrote 0 itself, yet it answers 1, the value the device held, and writes 0
    // again. Nothing is treated as redundant while no bracket is open.
    EXPECT_EQ(graphics->SetRenderState(D3DRS_ZWRITEENABLE, 0), 1u);
    EXPECT_EQ(DeviceState(d, D3DRS_ZWRITEENABLE), 0u);

    // Two pushes open nested brackets, so the first pop below closes only the inner one.
    EXPECT_TRUE(graphics->PushStateCache());
    EXPECT_TRUE(graphics->PushStateCache());
    EXPECT_EQ(graphics->SetRenderState(D3DRS_ZWRITEENABLE, 1), 0u) << "previous value";
    d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    // The cache holds 1 from the set before, so this one is dropped and the device keeps the 0
    // written behind the cache.
    EXPECT_EQ(graphics->SetRenderState(D3DRS_ZWRITEENABLE, 1), 1u)
        << "a redundant set answers the value itself";
    EXPECT_EQ(DeviceState(d, D3DRS_ZWRITEENABLE), 0u) << "and does not reach the device";
    EXPECT_EQ(graphics->GetRenderState(D3DRS_ZWRITEENABLE), 1u) << "reads come from the cache";

    // Both samplers go through the same three steps: CLAMP through the back end, WRAP directly on
    // the device, CLAMP through the back end again. Only the filtered one still shows WRAP at the
    // end.
    graphics->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    graphics->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    d->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    graphics->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    graphics->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    DWORD s0 = 0, s1 = 0;
    d->GetSamplerState(0, D3DSAMP_ADDRESSU, &s0);
    d->GetSamplerState(1, D3DSAMP_ADDRESSU, &s1);
    EXPECT_EQ(s0, DWORD(D3DTADDRESS_WRAP)) << "sampler 0 is cached";
    EXPECT_EQ(s1, DWORD(D3DTADDRESS_CLAMP)) << "other samplers always reach the device";

    // The answer tells whether a bracket is still open afterwards: true after the inner pop, false
    // after the outer one.
    EXPECT_TRUE(graphics->PopStateCache());
    EXPECT_FALSE(graphics->PopStateCache());
    EXPECT_TRUE(graphics->PushStateCache());
    // The old cache held 1 while the device holds 0. Had the new bracket kept that entry, this set
    // would be dropped as redundant and the device would stay at 0.
    graphics->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    EXPECT_EQ(DeviceState(d, D3DRS_ZWRITEENABLE), 1u) << "opening the outer bracket empties it";
    graphics->PopStateCache();
}

// Plug-ins reach this interface with any state number: the ones the cache cannot hold go to
// the device (which refuses them) and leave the cache alone.
TEST_F(Backend, StateNumbersBeyondTheCacheGoToTheDevice) {
    IDirect3DDevice9* d = device.Device();
    ASSERT_TRUE(graphics->PushStateCache());
    graphics->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    graphics->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    // The last two numbers turn negative when read as signed 32-bit values, so a check of the
    // upper bound alone on a signed index would let them through.
    for (DWORD number : {DWORD(512), DWORD(0x7FFFFFFF), DWORD(0x80000000), DWORD(0xFFFFFFFF)}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(graphics->SetRenderState(number, 7), 0u);
        EXPECT_EQ(graphics->GetRenderState(number), 0u) << "nothing was cached";
        EXPECT_EQ(graphics->SetSamplerState(0, number, 7), 0u);
        EXPECT_EQ(graphics->GetSamplerState(0, number), 0u);
    }
    // With the device changed directly, the reads below can give 1 and CLAMP only if the cache
    // entries survived the odd numbers.
    d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    EXPECT_EQ(graphics->GetRenderState(D3DRS_ZWRITEENABLE), 1u) << "the cache is intact";
    EXPECT_EQ(graphics->GetSamplerState(0, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_CLAMP));
    EXPECT_FALSE(graphics->PopStateCache());
}

// A pop without its push leaves no debt: the next bracket caches again.
TEST_F(Backend, AnUnmatchedPopLeavesCachingAsBefore) {
    IDirect3DDevice9* d = device.Device();
    // These pops must not drive the nesting depth below zero. At a depth of -2 the next push would
    // reach only -1, and its bracket would not cache.
    EXPECT_FALSE(graphics->PopStateCache());
    EXPECT_FALSE(graphics->PopStateCache());
    EXPECT_TRUE(graphics->PushStateCache());
    graphics->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    graphics->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    EXPECT_EQ(DeviceState(d, D3DRS_ZWRITEENABLE), 0u) << "the redundant set was filtered";
    EXPECT_FALSE(graphics->PopStateCache());
    graphics->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    EXPECT_EQ(DeviceState(d, D3DRS_ZWRITEENABLE), 1u) << "outside the bracket again";
}

// Shows that the cache follows the states which SetAlphaBlend and SetBlendMode change. If those
// calls wrote to the device without updating the cache, restoring a saved value would look
// redundant, be dropped and leave the draw's blending behind. The comparison reads the device,
// since the cache could agree with itself and still be wrong.
TEST_F(Backend, SaveDrawRestoreLeavesTheDeviceAsBefore) {
    IDirect3DDevice9* d = device.Device();
    const D3DRENDERSTATETYPE states[] = {D3DRS_BLENDOP,         D3DRS_SRCBLEND,
                                         D3DRS_DESTBLEND,       D3DRS_SEPARATEALPHABLENDENABLE,
                                         D3DRS_SRCBLENDALPHA,   D3DRS_DESTBLENDALPHA,
                                         D3DRS_ALPHABLENDENABLE};
    Mise::TexturePtr target = RenderTargetTexture(device.Device(), 16, 16);
    for (int mode = 0; mode <= 5; ++mode) {
        for (bool intoTexture : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " texture " << intoTexture);
            graphics->SetRenderTarget(intoTexture ? target : Mise::TexturePtr(), 0);
            // Taken after the target switch, so that anything the switch itself changes counts as
            // part of the state to return to.
            DWORD before[std::size(states)];
            for (size_t i = 0; i < std::size(states); ++i)
                before[i] = DeviceState(d, states[i]);

            // A document draw: save through the cache, draw blended, put everything back.
            graphics->PushStateCache();
            // The bracket has just been opened with an empty cache, so these reads have to bring
            // in the device's current values.
            DWORD saved[std::size(states)];
            for (size_t i = 0; i < std::size(states); ++i)
                saved[i] = graphics->GetRenderState(states[i]);
            graphics->SetAlphaBlend(true, false);
            graphics->SetBlendMode(mode);
            for (size_t i = 0; i < std::size(states); ++i)
                graphics->SetRenderState(states[i], saved[i]);
            graphics->PopStateCache();

            for (size_t i = 0; i < std::size(states); ++i)
                EXPECT_EQ(DeviceState(d, states[i]), before[i]) << "state " << states[i];
        }
    }
    graphics->SetRenderTarget(Mise::TexturePtr(), 0);
}

// The offset is given in pixels and divided by half the target size, 32 x 24 for this 64 x 48
// device. An offset of (16, 12) turns 0.25 into 0.25 - 16/32 = -0.25 in the x column and 0 into
// 12/24 = 0.5 in the y column. The signs differ because y grows downwards in pixels and upwards in
// clip space.
TEST_F(Backend, ProjectionOffsetShiftsTheThirdRow) {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    m.m[2][0] = 0.25f;
    graphics->SetProjection(m);
    D3DMATRIX onDevice{};
    device->GetTransform(D3DTS_PROJECTION, &onDevice);
    EXPECT_EQ(onDevice.m[2][0], 0.25f) << "no offset leaves it untouched";

    // Changing the offset alone sends the shifted matrix to the device; the caller does not have
    // to set the projection again.
    graphics->SetProjectionOffset(16, 12);
    device->GetTransform(D3DTS_PROJECTION, &onDevice);
    EXPECT_FLOAT_EQ(onDevice.m[2][0], 0.25f - 16.0f / 32.0f);
    EXPECT_FLOAT_EQ(onDevice.m[2][1], 12.0f / 24.0f);
    D3DMATRIX stored{};
    graphics->GetProjection(&stored);
    // Shifting the stored matrix itself would add up the offsets over repeated calls.
    EXPECT_EQ(stored.m[2][0], 0.25f) << "the stored matrix stays unshifted";
    float x = 0, y = 0;
    // Either pointer may be null, and the other value is still delivered.
    graphics->GetProjectionOffset(&x, nullptr);
    graphics->GetProjectionOffset(nullptr, &y);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 12);
}

TEST_F(Backend, TwoDeviceLostResultsGiveOneLostEvent) {
    std::uint32_t type = Mise::WindowMessageEventType();
    // Drops events of this type left over from earlier, since the count below must be exactly one.
    SDL_FlushEvent(type);
    device->SimulateDeviceLoss();
    HWND window = device.Window();
    EXPECT_EQ(graphics->Present(nullptr, nullptr, window, nullptr, 0), D3DERR_DEVICELOST);
    EXPECT_EQ(graphics->Present(nullptr, nullptr, window, nullptr, 0), D3DERR_DEVICELOST);
    // There is room for more than the one event expected, so a second lost event would show up in
    // the count.
    SDL_Event events[8];
    int n = SDL_PeepEvents(events, 8, SDL_GETEVENT, type, type);
    ASSERT_EQ(n, 1);
    // The event carries the message number in its code field and names the window passed to
    // Present.
    EXPECT_EQ(events[0].user.code, int(Mise::DeviceLostMessage));
    EXPECT_EQ(events[0].user.windowID, SDL_GetWindowID(window));
}

TEST(BackendReset, HandlersDropAndFetchTheSurfacesAroundAReset) {
    TestSupport::HeadlessGraphics host(64, 48);
    ASSERT_TRUE(host.Ok());
    // Unlike in the fixture, the back end is given the graphics host here, so it takes part in the
    // host's lost and reset handling. It is declared after the host and therefore destroyed before
    // it.
    Mise::CMiseDX_VLCommon graphics(host.Device(), host.Graphics().get());
    int w = 0, h = 0;
    graphics.GetRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // The device refuses to reset while anyone still holds its back buffer, so the reset
    // only succeeds when the lost handler let go of it.
    ASSERT_TRUE(host.Graphics()->GetD3D9Device()->ResetDevice());
    EXPECT_EQ(graphics.Present(nullptr, nullptr, host.Window(), nullptr, 0), D3D_OK)
        << "the reset handler fetched the back buffer again";
    graphics.GetRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 64);
}

// Each boot attaches the back end to its own device and its shutdown detaches it; a host that
// boots again in the same process gets a back end on the new device.
TEST(BackendAttachment, FollowsTheDeviceOfEachBoot) {
    // Attaching also routes the library's files through the packages: put back what was there.
    struct KeepFactories {
        // The members store the current factories when keep is created, and the destructor puts
        // them back on every way out, including an ASSERT that returns early.
        Mise::FileIOFactory reader = Mise::GetFileReaderFactory();
        Mise::FileIOFactory writer = Mise::GetFileWriterFactory();
        ~KeepFactories() { Mise::SetFileIOFactory(reader, writer); }
    } keep;
    auto first = std::make_unique<TestSupport::HeadlessGraphics>(64, 48);
    ASSERT_TRUE(first->Ok());
    // A weak pointer observes the device without keeping it alive, which a shared one would do.
    std::weak_ptr<VL4::D3D9Device> firstDevice = first->Graphics()->GetD3D9Device();
    ASSERT_TRUE(Mise::AttachBackend(first->Device(), first->Graphics().get()));
    Mise::IGraphics* attached = *Mise::GetGraphicsInstancePtr();
    ASSERT_NE(attached, nullptr);
    auto* shifted = dynamic_cast<Mise::IGraphics3D*>(attached);
    ASSERT_NE(shifted, nullptr);
    // The offset serves as a mark on this back end. A rebuilt one would answer (0, 0), even if it
    // happened to be allocated at the same address.
    shifted->SetProjectionOffset(3, 4);
    ASSERT_TRUE(Mise::AttachBackend(first->Device(), first->Graphics().get()));
    EXPECT_EQ(*Mise::GetGraphicsInstancePtr(), attached) << "the same device keeps its back end";
    float x = 0, y = 0;
    shifted->GetProjectionOffset(&x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);

    // Detaching comes before the host is dropped: the device can only go away once the back end
    // has given up its hold on it.
    Mise::DetachBackend();
    EXPECT_EQ(*Mise::GetGraphicsInstancePtr(), nullptr);
    first.reset();
    EXPECT_TRUE(firstDevice.expired()) << "the back end still holds the first device";

    TestSupport::HeadlessGraphics second(32, 16);
    ASSERT_TRUE(second.Ok());
    ASSERT_TRUE(Mise::AttachBackend(second.Device(), second.Graphics().get()));
    // The instance is read through the pointer again after each attach, because attached and
    // shifted refer to the back end that was detached.
    Mise::IGraphics* again = *Mise::GetGraphicsInstancePtr();
    ASSERT_NE(again, nullptr);
    int w = 0, h = 0;
    again->GetRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 32) << "the back end draws on the second device";
    EXPECT_EQ(h, 16);
    dynamic_cast<Mise::IGraphics3D*>(again)->GetProjectionOffset(&x, &y);
    EXPECT_EQ(x, 0) << "a new device starts from a fresh back end";
    EXPECT_EQ(y, 0);
    again->BeginScene();
    again->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dynamic_cast<Mise::IGraphicsShape*>(again)->FillRect(0, 0, 32, 16, 0xFF30C060);
    again->EndScene();
    std::vector<std::uint32_t> pixels = second.ReadPixels();
    ASSERT_EQ(pixels.size(), 32u * 16u);
    // Pixel (16, 8), the centre of the 32 x 16 picture, at index 8 * 32 + 16 = 272. The mask
    // leaves alpha out of the comparison.
    EXPECT_EQ(pixels[8 * 32 + 16] & 0xFFFFFF, 0x30C060u);
    Mise::DetachBackend();
    EXPECT_EQ(*Mise::GetGraphicsInstancePtr(), nullptr);
}

} // namespace

namespace {

// Null, text that does not assemble and a vertex shader each give an empty handle. A valid pixel
// shader can be bound, and it is looked up on the device rather than in the back end.
TEST_F(Backend, PixelShadersFromAssembly) {
    EXPECT_FALSE(graphics->CreatePixelShader(nullptr));
    EXPECT_FALSE(graphics->CreatePixelShader("not a shader"));
    EXPECT_FALSE(graphics->CreatePixelShader("vs_1_1\nmov oPos, v0\n")) << "wrong kind";
    Mise::pixel_shader_ptr shader = graphics->CreatePixelShader("ps_1_1\nmov r0, v0\n");
    ASSERT_TRUE(shader);
    graphics->SetPixelShader(shader);
    IDirect3DPixelShader9* bound = nullptr;
    // GetPixelShader adds a reference to what it returns, so the test releases it once it has
    // compared the pointer.
    device->GetPixelShader(&bound);
    EXPECT_EQ(bound, shader.get());
    if (bound) bound->Release();
    graphics->SetPixelShader(Mise::pixel_shader_ptr());
    device->GetPixelShader(&bound);
    EXPECT_EQ(bound, nullptr) << "an empty handle unbinds";
}

} // namespace

namespace {

// Follows two targets through being bound and emptied. Setting a blend mode serves as a probe for
// what the back end believes it draws into: it turns separate alpha blending on for a texture and
// off for the back buffer.
TEST_F(Backend, RenderTargetSwitching) {
    IDirect3DDevice9* d = device.Device();
    Mise::TexturePtr a =
        graphics->CreateTexture(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1);
    Mise::TexturePtr b =
        graphics->CreateTexture(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1);
    ASSERT_TRUE(a && b);
    graphics->SetRenderTarget(a, 0);
    // The later call decides which depth surface is in use, so b's is expected although a is still
    // bound at index 0.
    graphics->SetRenderTarget(b, 1);
    int w = 0, h = 0;
    graphics->GetRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 16);
    IDirect3DSurface9* depth = nullptr;
    d->GetDepthStencilSurface(&depth);
    EXPECT_EQ(depth, b.depthSurface.get()) << "the target's own depth surface is bound";
    // The device added a reference when it returned the surface.
    if (depth) depth->Release();

    // Index 1 emptied: unbound, and still drawing into a texture.
    graphics->SetRenderTarget(Mise::TexturePtr(), 1);
    EXPECT_FALSE(graphics->GetRenderTarget(1));
    graphics->SetBlendMode(1);
    EXPECT_EQ(DeviceState(d, D3DRS_SEPARATEALPHABLENDENABLE), 1u);

    // Index 0 emptied: the back buffer and its depth surface come back.
    graphics->SetRenderTarget(Mise::TexturePtr(), 0);
    graphics->GetRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    graphics->SetBlendMode(1);
    EXPECT_EQ(DeviceState(d, D3DRS_SEPARATEALPHABLENDENABLE), 0u);
}

} // namespace
