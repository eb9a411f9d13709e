#pragma once
// The device-facing half of the graphics context: the raw device, the wrappers of the default
// back buffer and depth buffer, and the render-state cache that keeps redundant calls away from
// the device until the next scene.
#include "platform/gfx/D3D9DepthStencil.h"
#include "platform/gfx/D3D9RenderTarget.h"
#include "platform/gfx/RestoreCallback.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace VL4 {

class D3D9DeviceContext {
public:
    static constexpr std::uint8_t kUnset = 0xFF;

    D3D9DeviceContext() = default;
    virtual ~D3D9DeviceContext();
    D3D9DeviceContext(const D3D9DeviceContext&) = delete;
    D3D9DeviceContext& operator=(const D3D9DeviceContext&) = delete;

    // Keeps the device (with a reference of its own), takes its render target 0 and depth
    // surface, and writes the screen projection for a screen of that size into c0..c3.
    void Init(port::d3d9::IDirect3DDevice9* device, int screenWidth, int screenHeight);
    // What Present runs when presenting fails: the device owner's reset.
    void SetResetHandler(std::function<bool()> reset) { reset_ = std::move(reset); }
    // Restore handlers: the surfaces go before a device reset and are taken again after it.
    void OnLost();
    void OnReset();
    // Holds the registration of the two handlers above for as long as this lives.
    void KeepRestoreCallback(std::shared_ptr<RestoreCallback> callback) {
        restoreCallback_ = std::move(callback);
    }

    virtual bool GetAlphaTest();
    virtual bool GetAlphaBlend();
    virtual bool GetZEnable();
    virtual bool GetZWrite();

    port::d3d9::IDirect3DDevice9* Device() const { return device_.Get(); }
    bool Reset() { return reset_ && reset_(); }
    void ForgetCache();

    D3D9RenderTarget backBuffer;
    D3D9DepthStencil depthBuffer;

    // The cache; -1, kUnset and null mean "not known".
    int blendMode = -1;
    int textureFilter = -1;
    int cullMode = -1;
    std::uint8_t zEnable = kUnset, zWrite = kUnset, alphaTest = kUnset, alphaBlend = kUnset;
    const void* vertexShader = nullptr;
    const void* pixelShader = nullptr;
    const void* inputLayout = nullptr;

private:
    bool CachedState(std::uint8_t& slot, port::d3d9::D3DRENDERSTATETYPE state);

    port::d3d9::ComPtr<port::d3d9::IDirect3DDevice9> device_;
    std::function<bool()> reset_;
    std::shared_ptr<RestoreCallback> restoreCallback_;
};

} // namespace VL4
