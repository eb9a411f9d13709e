/*
 * Takes the device's default surfaces, uploads the 2D screen projection in Init, and answers
 * render-state queries from a cache. OnLost and OnReset bracket a device reset: the first lets the
 * surfaces go, the second fetches them again. ForgetCache empties the cache, so the next query
 * reads the device.
 */
#include "platform/gfx/D3D9DeviceContext.h"

#include "platform/gfx/Matrix4.h"
#include "port/d3d9/MatrixProduct.h"

namespace VL4 {

using namespace port::d3d9;

D3D9DeviceContext::~D3D9DeviceContext() = default;

void D3D9DeviceContext::Init(IDirect3DDevice9* device, int screenWidth, int screenHeight) {
    device_ = ComPtr<IDirect3DDevice9>::Share(device);
    if (!device_) return;
    OnReset();
    // Pixel (x, y) to clip space with Direct3D's half-pixel correction: the transpose of
    // T(-0.5, -0.5, 0) x S(2/W, -2/H, 0.0001) x T(-1, 1, 0.5).
    float w = screenWidth > 0 ? float(screenWidth) : 1.0f;
    float h = screenHeight > 0 ? float(screenHeight) : 1.0f;
    // With W = 800, pixel 400 gives (400 - 0.5) x 2/800 - 1 = -0.00125, just left of centre; -2/H
    // turns the downward screen y into clip space's upward y.
    const float t0[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, -0.5f, 0, 1};
    const float s[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 0.0001f, 0, 0, 0, 0, 1};
    const float t1[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1.0f, 1.0f, 0.5f, 1};
    float m[16], vp[16];
    MultiplyMatrix(t0, s, m);
    MultiplyMatrix(m, t1, m);
    Matrix4::Transpose(m, vp);
    device_->SetVertexShaderConstantF(0, vp, 4);
}

void D3D9DeviceContext::OnLost() {
    // Direct3D 9 fails a reset while these references are held.
    backBuffer.surface.Reset();
    depthBuffer.surface.Reset();
}

void D3D9DeviceContext::OnReset() {
    if (!device_) return;
    device_->GetRenderTarget(0, backBuffer.surface.Put());
    device_->GetDepthStencilSurface(depthBuffer.surface.Put());
}

void D3D9DeviceContext::ForgetCache() {
    blendMode = -1;
    textureFilter = -1;
    cullMode = -1;
    zEnable = zWrite = alphaTest = alphaBlend = kUnset;
    vertexShader = pixelShader = inputLayout = nullptr;
}

// A slot is filled on its first query and reused until ForgetCache; with no device, false is
// stored.
bool D3D9DeviceContext::CachedState(std::uint8_t& slot, D3DRENDERSTATETYPE state) {
    if (slot != kUnset) return slot != 0;
    DWORD v = 0;
    if (device_) device_->GetRenderState(state, &v);
    slot = v != 0 ? 1 : 0;
    return slot != 0;
}

bool D3D9DeviceContext::GetAlphaTest() {
    return CachedState(alphaTest, D3DRS_ALPHATESTENABLE);
}

bool D3D9DeviceContext::GetAlphaBlend() {
    return CachedState(alphaBlend, D3DRS_ALPHABLENDENABLE);
}

bool D3D9DeviceContext::GetZEnable() {
    return CachedState(zEnable, D3DRS_ZENABLE);
}

bool D3D9DeviceContext::GetZWrite() {
    return CachedState(zWrite, D3DRS_ZWRITEENABLE);
}

} // namespace VL4
