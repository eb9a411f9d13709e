/*
 * Drives a Direct3D 9 device through small integer codes and shared wrappers, turning them into
 * render states, shader constants and draw calls. Init must run first to set up the device context
 * and the built-in programs and layouts. Programs, the vertex layout, the on/off switches, blend,
 * cull and the filter of sampler 0 are remembered in deviceContext_, so that repeated settings
 * skip the device; BeginScene forgets them. A draw then uses whatever is bound. Device calls are
 * left out when there is no device.
 */
#include "platform/gfx/GraphicsContext.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace VL4 {

using namespace port::d3d9;

namespace {

// The position in these tables is the public code, used forwards by the setters and backwards by
// the getters through IndexOf; reordering them changes what callers' numbers mean.
constexpr DWORD kFilters[] = {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR};
constexpr DWORD kCulls[] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};
constexpr DWORD kAddresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP,
                                D3DTADDRESS_BORDER, D3DTADDRESS_MIRRORONCE};

// One row of blending: the source times src and the target times dst, joined by op.
struct Blend {
    DWORD op, src, dst;
};
// Indexed by blend mode. With source 0.8, source alpha 0.25 and target 0.4, modes 0 to 5 give 0.8,
// 0.5, 0.6, 0.2, 0.32 and 0.4: replace, mix, add, subtract from the target, multiply, and leave
// the target as it is.
constexpr Blend kBlends[] = {
    {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
    {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE},
};

template <class T, std::size_t N> int IndexOf(const T (&table)[N], DWORD value) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == value) return int(i);
    // Tells the getters that the device holds a value with no public code.
    return -1;
}

// Codes 0, 1 and 2 are strip, list and fan. For others *out stays unset, so the draw calls use it
// only after a true result.
bool Primitive(int type, D3DPRIMITIVETYPE* out) {
    static constexpr D3DPRIMITIVETYPE kTypes[] = {D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLELIST,
                                                  D3DPT_TRIANGLEFAN};
    if (type < 0 || type > 2) return false;
    *out = kTypes[type];
    return true;
}

// Field order and size have to match kScreenFVF: a position of four floats, then a packed colour,
// 20 bytes in all.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kScreenFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

} // namespace

GraphicsContext::~GraphicsContext() = default;

// Needs a shared_ptr to own the context already; shared_from_this throws otherwise.
std::shared_ptr<IGraphicsContext> GraphicsContext::GetShared() {
    return shared_from_this();
}

// Sets up the device context, then compiles the built-ins. One that fails leaves its slot empty
// and the others keep their numbers, so a failure shows up later as an empty wrapper, not here.
void GraphicsContext::Init(IDirect3DDevice9* device, int screenWidth, int screenHeight) {
    deviceContext_->Init(device, screenWidth, screenHeight);
    // The wrappers are members of the device context: these pointers own nothing.
    backBuffer_ = std::shared_ptr<D3D9RenderTarget>(deviceContext_, &deviceContext_->backBuffer);
    // Both pointers aim at a member but share the count of deviceContext_, so anyone holding one
    // keeps the whole device context alive.
    depthBuffer_ = std::shared_ptr<D3D9DepthStencil>(deviceContext_, &deviceContext_->depthBuffer);
    // Without a device the wrappers above still exist, but the built-in slots stay empty.
    if (!device) return;
    for (int i = 0; i < kBuiltinVertexShaderCount; ++i) {
        auto w = std::make_shared<D3D9VertexShader>();
        if (SUCCEEDED(
                device->CreateVertexShaderFromGLSL(BuiltinVertexShaderSource(i), w->shader.Put())))
            builtinVertexShaders_[std::size_t(i)] = std::move(w);
    }
    for (int i = 0; i < kBuiltinPixelShaderCount; ++i) {
        auto w = std::make_shared<D3D9PixelShader>();
        if (SUCCEEDED(
                device->CreatePixelShaderFromGLSL(BuiltinPixelShaderSource(i), w->shader.Put())))
            builtinPixelShaders_[std::size_t(i)] = std::move(w);
    }
    // The order of creation does not affect the numbering, since a layout is stored under its own
    // index.
    for (int i : {0, 2, 1, 3, 4}) {
        auto w = std::make_shared<D3D9InputLayout>();
        if (SUCCEEDED(device->CreateVertexDeclaration(BuiltinInputLayoutElements(i),
                                                      w->declaration.Put())))
            builtinInputLayouts_[std::size_t(i)] = std::move(w);
    }
}

// The remembered state is dropped at the start of a scene, so the first setting of a state in it
// reaches the device even if something else changed the device in between. False means there is no
// device or it refused.
bool GraphicsContext::BeginScene() {
    ResetStateCache();
    return Dev() && Dev()->BeginScene() == D3D_OK;
}

void GraphicsContext::EndScene() {
    if (Dev()) Dev()->EndScene();
}

// Unlike Present, a failure here is just returned and starts no reset.
bool GraphicsContext::PresentRect(const RECT* source, const RECT* dest, HWND window) {
    return Dev() && Dev()->Present(source, dest, window, nullptr) == D3D_OK;
}

// The argument is unused. When the device does not present, a reset is requested and the result is
// still false, even if the reset works: that frame was not shown.
bool GraphicsContext::Present(int) {
    if (!Dev()) return false;
    if (Dev()->Present(nullptr, nullptr, nullptr, nullptr) == D3D_OK) return true;
    deviceContext_->Reset();
    return false;
}

// Texture addressing is not remembered, so forgetting the cache would not restore it; sampler 0 is
// set back to wrapping in u and v explicitly.
void GraphicsContext::ResetStateCache() {
    deviceContext_->ForgetCache();
    if (!Dev()) return;
    Dev()->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    Dev()->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
}

// Colour, depth and stencil go together, with depth set to the far value 1.0 and stencil to 0.
// With no rectangles given, the current viewport is cleared.
void GraphicsContext::Clear(std::uint32_t argb) {
    if (Dev())
        Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, argb, 1.0f,
                     0);
}

void GraphicsContext::ClearStencil(std::uint8_t value) {
    // The flag selects the stencil alone; the colour and depth arguments are ignored.
    if (Dev()) Dev()->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, value);
}

void GraphicsContext::ClearDepth(float depth) {
    if (Dev()) Dev()->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, depth, 0);
}

const std::shared_ptr<D3D9VertexShader>& GraphicsContext::GetBuiltinVertexShader(int index) {
    // The function returns a reference, so a bad index needs a lasting empty pointer to refer to.
    // A valid index can give an empty pointer too, if that built-in failed in Init.
    static const std::shared_ptr<D3D9VertexShader> none;
    return index >= 0 && index < kBuiltinVertexShaderCount
               ? builtinVertexShaders_[std::size_t(index)]
               : none;
}

const std::shared_ptr<D3D9PixelShader>& GraphicsContext::GetBuiltinPixelShader(int index) {
    static const std::shared_ptr<D3D9PixelShader> none;
    return index >= 0 && index < kBuiltinPixelShaderCount ? builtinPixelShaders_[std::size_t(index)]
                                                          : none;
}

const std::shared_ptr<D3D9InputLayout>& GraphicsContext::GetBuiltinInputLayout(int index) {
    static const std::shared_ptr<D3D9InputLayout> none;
    return index >= 0 && index < kBuiltinInputLayoutCount ? builtinInputLayouts_[std::size_t(index)]
                                                          : none;
}

// The result is not null: with no device, a negative index or no target bound, it is a new wrapper
// with an empty surface, so test the surface.
std::shared_ptr<D3D9RenderTarget> GraphicsContext::GetRenderTarget(int index) {
    ComPtr<IDirect3DSurface9> surface;
    // The device adds a reference to the surface it returns, and the ComPtr releases it.
    if (Dev() && index >= 0) Dev()->GetRenderTarget(DWORD(index), surface.Put());
    // The back buffer (what nearly every caller finds) has its wrapper already, and that one
    // follows it through a device reset.
    if (surface && backBuffer_ && surface.Get() == backBuffer_->surface.Get()) return backBuffer_;
    auto rt = std::make_shared<D3D9RenderTarget>();
    rt->surface = std::move(surface);
    return rt;
}

// A null target unbinds the slot, which Direct3D 9 accepts for index 1 and up but not for 0.
// Setting target 0 also resets the viewport to cover the whole target.
void GraphicsContext::SetRenderTarget(const std::shared_ptr<D3D9RenderTarget>& target, int index) {
    if (Dev() && index >= 0)
        Dev()->SetRenderTarget(DWORD(index), target ? target->surface.Get() : nullptr);
}

// Null takes the depth-stencil surface away, leaving later draws without depth or stencil tests.
void GraphicsContext::SetDepthStencil(const std::shared_ptr<D3D9DepthStencil>& depthStencil) {
    if (Dev()) Dev()->SetDepthStencilSurface(depthStencil ? depthStencil->surface.Get() : nullptr);
}

namespace {

// Binds the program or layout unless the device already has it. An empty one is bound every
// time: it unbinds, whatever the cache believes is bound.
template <class T, class Bind> void BindUnlessCurrent(T* object, const void*& current, Bind bind) {
    if (object && object == current) return;
    bind(object);
    // Null is recorded too, so the next real object differs from it and is bound.
    current = object;
}

} // namespace

// A null pointer and a wrapper whose shader failed to compile come to the same thing: both unbind
// the program.
void GraphicsContext::SetVertexShader(const std::shared_ptr<D3D9VertexShader>& shader) {
    if (!Dev()) return;
    BindUnlessCurrent(shader ? shader->shader.Get() : nullptr, deviceContext_->vertexShader,
                      [this](IDirect3DVertexShader9* s) { Dev()->SetVertexShader(s); });
}

void GraphicsContext::SetPixelShader(const std::shared_ptr<D3D9PixelShader>& shader) {
    if (!Dev()) return;
    BindUnlessCurrent(shader ? shader->shader.Get() : nullptr, deviceContext_->pixelShader,
                      [this](IDirect3DPixelShader9* s) { Dev()->SetPixelShader(s); });
}

void GraphicsContext::SetInputLayout(const std::shared_ptr<D3D9InputLayout>& layout) {
    if (!Dev()) return;
    // An empty layout (a built-in that failed to create) unbinds: the draws that follow are
    // refused by the device instead of reading vertices the wrong way.
    BindUnlessCurrent(layout ? layout->declaration.Get() : nullptr, deviceContext_->inputLayout,
                      [this](IDirect3DVertexDeclaration9* d) { Dev()->SetVertexDeclaration(d); });
}

// Index and vertex buffers are not remembered, so these calls go to the device even when nothing
// changes.
void GraphicsContext::SetIndexBuffer(const std::shared_ptr<D3D9IndexBuffer>& buffer) {
    if (Dev()) Dev()->SetIndices(buffer ? buffer->buffer.Get() : nullptr);
}

void GraphicsContext::SetVertexBuffer(const std::shared_ptr<D3D9VertexBuffer>& buffer, int stream) {
    SetVertexBuffer(buffer, stream, 0);
}

// The offset is in bytes from the start of the buffer, and the stride comes from the wrapper; it
// has to agree with the layout in use. A null buffer clears the stream.
void GraphicsContext::SetVertexBuffer(const std::shared_ptr<D3D9VertexBuffer>& buffer, int stream,
                                      std::uint32_t offset) {
    if (!Dev() || stream < 0) return;
    if (buffer)
        Dev()->SetStreamSource(UINT(stream), buffer->buffer.Get(), offset, buffer->stride);
    else
        Dev()->SetStreamSource(UINT(stream), nullptr, 0, 0);
}

namespace {

void CachedSwitch(IDirect3DDevice9* dev, std::uint8_t& slot, D3DRENDERSTATETYPE state, bool on) {
    // The slot is compared with 0 or 1, so a slot holding anything else counts as unknown and lets
    // the setting through.
    if (!dev || slot == std::uint8_t(on)) return;
    slot = std::uint8_t(on);
    dev->SetRenderState(state, on ? TRUE : FALSE);
}

} // namespace

// Written out instead of using CachedSwitch because the comparison is set along with the switch:
// pixels pass when their alpha is greater than the reference, which is not changed here.
void GraphicsContext::SetAlphaTest(bool enable) {
    if (!Dev() || deviceContext_->alphaTest == std::uint8_t(enable)) return;
    deviceContext_->alphaTest = std::uint8_t(enable);
    Dev()->SetRenderState(D3DRS_ALPHATESTENABLE, enable ? TRUE : FALSE);
    Dev()->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
}

void GraphicsContext::SetAlphaBlend(bool enable) {
    CachedSwitch(Dev(), deviceContext_->alphaBlend, D3DRS_ALPHABLENDENABLE, enable);
}

void GraphicsContext::SetZEnable(bool enable) {
    CachedSwitch(Dev(), deviceContext_->zEnable, D3DRS_ZENABLE, enable);
}

void GraphicsContext::SetZWrite(bool enable) {
    CachedSwitch(Dev(), deviceContext_->zWrite, D3DRS_ZWRITEENABLE, enable);
}

// Chooses the formula only; blending takes effect once SetAlphaBlend has turned it on. A mode
// outside 0 to 5 is remembered but leaves the device's formula as it was.
void GraphicsContext::SetBlendMode(int mode) {
    if (!Dev() || deviceContext_->blendMode == mode) return;
    deviceContext_->blendMode = mode;
    if (mode < 0 || mode > 5) return;
    const Blend& b = kBlends[mode];
    Dev()->SetRenderState(D3DRS_BLENDOP, b.op);
    Dev()->SetRenderState(D3DRS_SRCBLEND, b.src);
    Dev()->SetRenderState(D3DRS_DESTBLEND, b.dst);
}

void GraphicsContext::SetTextureFilter(int filter, int sampler) {
    if (!Dev() || filter < 0 || filter > 2 || sampler < 0) return;
    // One filter is remembered, for sampler 0. Other samplers are set on every call and must not
    // touch that value, or sampler 0 would miss a later change.
    if (sampler == 0) {
        if (deviceContext_->textureFilter == filter) return;
        deviceContext_->textureFilter = filter;
    }
    DWORD f = kFilters[filter];
    Dev()->SetSamplerState(DWORD(sampler), D3DSAMP_MAGFILTER, f);
    Dev()->SetSamplerState(DWORD(sampler), D3DSAMP_MINFILTER, f);
    Dev()->SetSamplerState(DWORD(sampler), D3DSAMP_MIPFILTER, f);
}

void GraphicsContext::SetCullMode(int cull) {
    // The range is tested before the value is stored, so a bad code neither reaches the table nor
    // the cache.
    if (!Dev() || cull < 0 || cull > 2 || deviceContext_->cullMode == cull) return;
    deviceContext_->cullMode = cull;
    Dev()->SetRenderState(D3DRS_CULLMODE, kCulls[cull]);
}

// One code covers u, v and w. Nothing is remembered, so ResetStateCache can change u and v of
// sampler 0 directly.
void GraphicsContext::SetTextureAddress(int address, int sampler) {
    if (!Dev() || address < 0 || address > 4 || sampler < 0) return;
    DWORD a = kAddresses[address];
    Dev()->SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSU, a);
    Dev()->SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSV, a);
    Dev()->SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSW, a);
}

bool GraphicsContext::GetAlphaTest() {
    return deviceContext_->GetAlphaTest();
}

bool GraphicsContext::GetAlphaBlend() {
    return deviceContext_->GetAlphaBlend();
}

bool GraphicsContext::GetZEnable() {
    return deviceContext_->GetZEnable();
}

bool GraphicsContext::GetZWrite() {
    return deviceContext_->GetZWrite();
}

// A remembered value of 0 or more is returned at once. A negative one means unknown: the device is
// asked and a recognised answer is kept, while an unrecognised one gives -1 and is asked for again
// next time.
int GraphicsContext::GetCullMode() {
    if (deviceContext_->cullMode >= 0 || !Dev()) return deviceContext_->cullMode;
    DWORD v = 0;
    Dev()->GetRenderState(D3DRS_CULLMODE, &v);
    int i = IndexOf(kCulls, v);
    if (i >= 0) deviceContext_->cullMode = i;
    return i;
}

// Reports the remembered mode without asking the device, unlike GetCullMode, so it can be one that
// no SetBlendMode call has set since the cache was forgotten.
int GraphicsContext::GetBlendMode() {
    return deviceContext_->blendMode;
}

int GraphicsContext::GetTextureFilter() {
    if (deviceContext_->textureFilter >= 0 || !Dev()) return deviceContext_->textureFilter;
    DWORD v = 0;
    // The magnifying filter stands for all three, since SetTextureFilter sets them alike. A device
    // value of D3DTEXF_LINEAR, for instance, gives 2.
    Dev()->GetSamplerState(0, D3DSAMP_MAGFILTER, &v);
    int i = IndexOf(kFilters, v);
    if (i >= 0) deviceContext_->textureFilter = i;
    return i;
}

int GraphicsContext::GetTextureAddress(int sampler) {
    if (!Dev() || sampler < 0) return -1;
    DWORD v = 0;
    // Reads u alone, which speaks for v and w as long as they were set through SetTextureAddress.
    Dev()->GetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSU, &v);
    return IndexOf(kAddresses, v);
}

// A masked draw takes several calls. (0, 1) enables the stencil, (1, 0) clears it and (2, 1) makes
// the next draws write 1. Then (3, 1) stops the writing and (4, 0) lets pixels through where the
// stencil equals 1, or (4, 1) where it does not. Operation 3 leaves the comparison alone, so
// without 4 after it everything still passes.
void GraphicsContext::SetStencil(int operation, std::uint8_t value) {
    IDirect3DDevice9* d = Dev();
    if (!d) return;
    switch (operation) {
    case 0:
        d->SetRenderState(D3DRS_STENCILENABLE, value != 0 ? TRUE : FALSE);
        break;
    case 1:
        ClearStencil(value);
        break;
    case 2:
        d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        d->SetRenderState(D3DRS_STENCILREF, value);
        d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        break;
    case 3:
        d->SetRenderState(D3DRS_STENCILREF, value);
        d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        break;
    case 4:
        // Values other than 0 and 1 leave the comparison unchanged.
        if (value == 0) d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        if (value == 1) d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
        break;
    default:
        break;
    }
}

// Common path for constants of any length. A register is 16 bytes: 20 bytes fill two, the last 12
// bytes being zero. For pixel constants, 64 bytes at register 30 are cut to the two registers
// below the limit of 32.
void GraphicsContext::SetConstants(bool pixel, int reg, const void* data, std::uint32_t bytes) {
    IDirect3DDevice9* d = Dev();
    // The buffer below is sized for the larger limit, so raising that one means enlarging the
    // buffer too.
    const int limit = pixel ? 32 : 256;
    if (!d || !data || reg < 0 || reg >= limit || bytes == 0) return;
    // Registers are whole: a byte count that ends inside one is padded with zeros rather than
    // read past the caller's data, and registers past the file are left out.
    std::uint32_t count =
        std::min<std::uint32_t>(bytes / 16 + (bytes % 16 ? 1 : 0), std::uint32_t(limit - reg));
    // On the stack: a sprite sets its colour this way at every draw.
    float regs[256 * 4];
    const std::size_t whole = std::size_t(count) * 16;
    // Takes the smaller of the two sizes: the caller's when the last register is partly filled,
    // the registers' when the data was cut.
    const std::size_t copied = std::min<std::size_t>(bytes, whole);
    std::memcpy(regs, data, copied);
    std::memset(reinterpret_cast<char*>(regs) + copied, 0, whole - copied);
    if (pixel)
        d->SetPixelShaderConstantF(UINT(reg), regs, count);
    else
        d->SetVertexShaderConstantF(UINT(reg), regs, count);
}

// Fills vertex registers 8 to 11 from 16 floats, which must already be transposed for the shaders,
// as DrawableParts::WorldFor leaves them.
void GraphicsContext::SetWorldMatrix(const float* matrix) {
    if (Dev() && matrix) Dev()->SetVertexShaderConstantF(8, matrix, 4);
}

// Fills registers 0 to 3 exactly as given, with no transposing here.
void GraphicsContext::SetViewProjectionMatrix(const float* matrix) {
    if (Dev() && matrix) Dev()->SetVertexShaderConstantF(0, matrix, 4);
}

// Fills registers 4 to 7, between the view-projection and world matrices.
void GraphicsContext::SetVertexMatrixC4(const float* matrix) {
    if (Dev() && matrix) Dev()->SetVertexShaderConstantF(4, matrix, 4);
}

void GraphicsContext::SetTexture(const std::shared_ptr<D3D9Texture>& texture, int stage) {
    if (Dev() && stage >= 0)
        Dev()->SetTexture(DWORD(stage), texture ? texture->texture.Get() : nullptr);
}

void GraphicsContext::SetTexture0(const std::shared_ptr<D3D9Texture>& texture) {
    SetTexture(texture, 0);
}

// One register of four floats. Registers from 8 up are also reached by SetPixelConstants, so
// colours there would share them.
void GraphicsContext::SetPixelColor(int reg, const float* color) {
    SetConstants(true, reg, color, 16);
}

// The call sprites make at each draw; with a fixed size and register it goes straight to the
// device, without the copy in SetConstants.
void GraphicsContext::SetPixelColor0(const float* color) {
    if (Dev() && color) Dev()->SetPixelShaderConstantF(0, color, 1);
}

void GraphicsContext::SetTransformMatrices(const float* matrices, int count) {
    if (count <= 0) return;
    // Capping the count at 64 keeps the byte size from overflowing. SetConstants then cuts at the
    // register limit: 241 registers remain from 15 up, enough for 60 whole matrices of four.
    SetConstants(false, 15, matrices, std::uint32_t(std::min(count, 64)) * 64u);
}

void GraphicsContext::SetTexCoordParam(int index, const float* value) {
    // The sign is tested before the shift, since -1 would otherwise become register 12, the
    // texture size. Indices 0 and 1 use registers 13 and 14; 2 and up reach those of
    // SetTransformMatrices.
    if (index >= 0) SetConstants(false, 13 + index, value, 16);
}

void GraphicsContext::SetTexCoordParam0(const float* value) {
    SetConstants(false, 13, value, 16);
}

void GraphicsContext::SetTextureSize(const float* value) {
    SetConstants(false, 12, value, 16);
}

// The register number is used as given, so this can overwrite the matrices and parameters set by
// the calls above.
void GraphicsContext::SetVertexConstants(int reg, const void* data, std::uint32_t bytes) {
    SetConstants(false, reg, data, bytes);
}

void GraphicsContext::SetPixelConstants(int reg, const void* data, std::uint32_t bytes) {
    // Numbering starts at pixel register 8, so reg 0 does not disturb colour 0. A negative reg is
    // turned away here because after the shift SetConstants would accept it.
    if (reg >= 0) SetConstants(true, 8 + reg, data, bytes);
}

void GraphicsContext::DrawLine(float x0, float y0, float x1, float y1, std::uint32_t argb) {
    IDirect3DDevice9* d = Dev();
    if (!d) return;
    // Positions are already in screen pixels, with z 0 and rhw 1, so no world or view matrix
    // applies.
    const ScreenVertex v[2] = {{x0, y0, 0, 1, argb}, {x1, y1, 0, 1, argb}};
    // With no programs and no texture, the fixed pipeline draws the plain vertex colour.
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetTexture(0, nullptr);
    d->SetFVF(kScreenFVF);
    d->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(ScreenVertex));
}

void GraphicsContext::DrawRect(float x0, float y0, float x1, float y1, std::uint32_t argb,
                               bool filled) {
    IDirect3DDevice9* d = Dev();
    if (!d) return;
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetTexture(0, nullptr);
    d->SetFVF(kScreenFVF);
    if (filled) {
        // Strip order runs in a zigzag, top left, top right, bottom left, bottom right, so that
        // the two triangles fill the rectangle.
        const ScreenVertex v[4] = {
            {x0, y0, 0, 1, argb}, {x1, y0, 0, 1, argb}, {x0, y1, 0, 1, argb}, {x1, y1, 0, 1, argb}};
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
    } else {
        // The outline goes round the corners and repeats the first one: five points make the four
        // sides.
        const ScreenVertex v[5] = {{x0, y0, 0, 1, argb},
                                   {x1, y0, 0, 1, argb},
                                   {x1, y1, 0, 1, argb},
                                   {x0, y1, 0, 1, argb},
                                   {x0, y0, 0, 1, argb}};
        d->DrawPrimitiveUP(D3DPT_LINESTRIP, 4, v, sizeof(ScreenVertex));
    }
}

// Counts primitives, not vertices: a strip of 2 triangles reads 4 vertices and a list of 2 reads
// 6. A type outside 0 to 2 draws nothing.
void GraphicsContext::DrawPrimitive(int type, std::uint32_t startVertex,
                                    std::uint32_t primitiveCount) {
    D3DPRIMITIVETYPE t;
    if (Dev() && Primitive(type, &t)) Dev()->DrawPrimitive(t, startVertex, primitiveCount);
}

// The indices and vertices come from the buffers bound earlier. The device adds baseVertexIndex to
// each index, and minIndex and vertexCount describe the range of vertices used before that
// addition.
void GraphicsContext::DrawIndexedPrimitive(int type, int baseVertexIndex, std::uint32_t minIndex,
                                           std::uint32_t vertexCount, std::uint32_t startIndex,
                                           std::uint32_t primitiveCount) {
    D3DPRIMITIVETYPE t;
    if (Dev() && Primitive(type, &t))
        Dev()->DrawIndexedPrimitive(t, baseVertexIndex, minIndex, vertexCount, startIndex,
                                    primitiveCount);
}

// Reads the vertices from the caller's memory during the call. Direct3D 9 clears stream 0
// afterwards, so a vertex buffer bound there has to be set again before the next buffered draw.
void GraphicsContext::DrawPrimitiveUP(int type, std::uint32_t primitiveCount, const void* vertices,
                                      std::uint32_t stride) {
    D3DPRIMITIVETYPE t;
    if (Dev() && Primitive(type, &t)) Dev()->DrawPrimitiveUP(t, primitiveCount, vertices, stride);
}

} // namespace VL4
