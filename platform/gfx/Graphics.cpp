#include "platform/gfx/Graphics.h"

#include "platform/gfx/D3D9Device.h"
#include "platform/gfx/D3D9Resource.h"

namespace VL4 {

Graphics::~Graphics() {
    Release();
}

std::shared_ptr<IGraphics> Graphics::GetShared() {
    return weak_from_this().lock();
}

bool Graphics::Attach(port::d3d9::IDirect3DDevice9* device) {
    device_ = std::make_shared<D3D9Device>();
    device_->Attach(device);
    resources_ = std::make_shared<D3D9Resource>();
    resources_->Init(device_);
    return true;
}

bool Graphics::Create(port::d3d9::HWND window, int width, int height, bool vsync) {
    device_ = std::make_shared<D3D9Device>();
    if (!device_->Create(window, width, height, vsync)) {
        device_.reset();
        return false;
    }
    resources_ = std::make_shared<D3D9Resource>();
    resources_->Init(device_);
    return true;
}

void Graphics::Release() {
    resources_.reset();
    context_.reset();
    device_.reset();
}

port::d3d9::IDirect3DDevice9* Graphics::GetDevice() {
    return device_ ? device_->GetDevice() : nullptr;
}

std::shared_ptr<D3D9Device> Graphics::GetD3D9Device() {
    return device_;
}

std::shared_ptr<GraphicsContext>& Graphics::GetContext() {
    return context_;
}

std::shared_ptr<RestoreCallback> Graphics::CreateRestoreCallback(std::function<void()> onLost,
                                                                 std::function<void()> onReset) {
    if (!device_) return {};
    return device_->CreateRestoreCallback(std::move(onLost), std::move(onReset));
}

bool Graphics::SetDisplayMode(bool fullScreen, bool vsync) {
    return device_ && device_->SetDisplayMode(fullScreen, vsync);
}

bool Graphics::ToggleFullScreen() {
    return device_ && device_->ToggleFullScreen();
}
bool Graphics::IsFullScreen() {
    return device_ && device_->IsFullScreen();
}
bool Graphics::IsVSync() {
    return device_ && device_->IsVSync();
}

void Graphics::SetScreenSize(int width, int height) {
    if (device_) device_->SetScreenSize(width, height);
}

void Graphics::GetScreenSize(int* width, int* height) {
    if (device_) device_->GetScreenSize(width, height);
}

void Graphics::GetBackBufferSize(int* width, int* height) {
    if (device_) device_->GetBackBufferSize(width, height);
}

std::shared_ptr<D3D9Texture> Graphics::CreateTextureFromImage(const Image& image,
                                                              const Palette* palette,
                                                              std::uint32_t* texWidth,
                                                              std::uint32_t* texHeight) {
    if (!resources_) return {};
    return resources_->CreateTextureFromImage(image, palette, texWidth, texHeight);
}

std::shared_ptr<D3D9Texture> Graphics::LoadTexture(const char* path, const Palette* palette,
                                                   std::uint32_t* texWidth,
                                                   std::uint32_t* texHeight,
                                                   std::uint32_t* imageWidth,
                                                   std::uint32_t* imageHeight) {
    if (!resources_) return {};
    return resources_->LoadTexture(path, palette, texWidth, texHeight, imageWidth, imageHeight);
}

std::shared_ptr<D3D9Texture> Graphics::CreateTexture(std::uint32_t width, std::uint32_t height,
                                                     int format) {
    return resources_ ? resources_->CreateTexture(width, height, format) : nullptr;
}

std::shared_ptr<D3D9RenderTarget> Graphics::CreateRenderTarget(std::uint32_t width,
                                                               std::uint32_t height, int format) {
    return resources_ ? resources_->CreateRenderTarget(width, height, format) : nullptr;
}

std::shared_ptr<D3D9DepthStencil> Graphics::CreateDepthStencil(std::uint32_t width,
                                                               std::uint32_t height, int format) {
    return resources_ ? resources_->CreateDepthStencil(width, height, format) : nullptr;
}

std::shared_ptr<D3D9VertexBuffer> Graphics::CreateVertexBuffer(std::uint32_t bytes,
                                                               std::uint32_t stride) {
    return resources_ ? resources_->CreateVertexBuffer(bytes, stride) : nullptr;
}

std::shared_ptr<D3D9IndexBuffer> Graphics::CreateIndexBuffer(std::uint32_t bytes) {
    return resources_ ? resources_->CreateIndexBuffer(bytes) : nullptr;
}

// Compiled shader tokens and shader assembly need the translator, which comes with the render
// context; until then there is no shader to hand out.
std::shared_ptr<D3D9VertexShader> Graphics::CreateVertexShader(const void*, std::uint32_t) {
    return {};
}

std::shared_ptr<D3D9VertexShader> Graphics::LoadVertexShader(const char*) {
    return {};
}

std::shared_ptr<D3D9PixelShader> Graphics::CreatePixelShader(const void*, std::uint32_t) {
    return {};
}

std::shared_ptr<D3D9PixelShader> Graphics::LoadPixelShader(const char*) {
    return {};
}

std::shared_ptr<D3D9InputLayout>
Graphics::CreateInputLayout(const port::d3d9::D3DVERTEXELEMENT9* elements) {
    return resources_ ? resources_->CreateInputLayout(elements) : nullptr;
}

// Meshes and takes come with their loaders.
std::shared_ptr<_Mesh> Graphics::LoadMesh(const char*) {
    return {};
}
std::shared_ptr<_Take> Graphics::LoadTake(const char*) {
    return {};
}

bool Graphics::TestDevice() {
    return device_ && device_->TestDevice();
}
bool Graphics::Reset() {
    return device_ && device_->Reset();
}

void Graphics::NotifyLost() {
    if (device_) device_->NotifyLost();
}

void Graphics::NotifyReset() {
    if (device_) device_->NotifyReset();
}

} // namespace VL4
