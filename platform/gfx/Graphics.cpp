/*
 * Builds the graphics stack around one Direct3D 9 device and passes calls on to its parts. Attach
 * or Create has to come first: they make the device wrapper, then the resource maker that uses it,
 * then the context with its reset and restore hooks. Until then, and again after Release, calls
 * that go through the device or the resource maker return false or an empty pointer and leave
 * output arguments as they were. Shaders are assembled here from text, while meshes and takes load
 * themselves and have the reason for a failure reported.
 */
#include "platform/gfx/Graphics.h"

#include "platform/files/FailureReport.h"
#include "platform/files/FileReader.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "platform/gfx/D3D9Device.h"
#include "platform/gfx/D3D9Resource.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/mesh/Mesh.h"
#include "platform/mesh/Take.h"
#include "port/shader/ShaderAssembler.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace VL4 {
namespace {

// Why a mesh or take file (`kind`) gave nothing: it cannot be opened, it is empty, or its bytes
// are not one.
void ReportUnloadedModel(const char* path, const char* kind) {
    // Without a path there is no file to name, so nothing is reported.
    if (!path) return;
    PackageFileReader file;
    // Cleared first, so that the value handed to OpenFailure cannot be left over from an earlier
    // call.
    errno = 0;
    if (!file.OpenWithSet(path, PackageSet::GetCurrent())) {
        ReportFailure(path, OpenFailure(std::string("the ") + kind + " cannot be opened", errno));
        return;
    }
    if (file.GetSize() == 0) {
        ReportFailure(path, std::string("the ") + kind + " is an empty file");
        return;
    }
    // What remains is a file that opens and has bytes, yet was turned down by the loader.
    ReportFailure(path, std::string("is not a ") + kind +
                            " that can be read (damaged, cut short or of another format)");
}

} // namespace

Graphics::~Graphics() {
    Release();
}

// Gives an empty pointer when no shared_ptr owns this object, where shared_from_this would throw.
std::shared_ptr<IGraphics> Graphics::GetShared() {
    return weak_from_this().lock();
}

// Wraps a device made elsewhere. The resource maker and the context both draw on device_, so it is
// set before either of them.
bool Graphics::Attach(port::d3d9::IDirect3DDevice9* device) {
    device_ = std::make_shared<D3D9Device>();
    device_->Attach(device);
    resources_ = std::make_shared<D3D9Resource>();
    resources_->Init(device_);
    MakeContext();
    return true;
}

// Needs device_ to be set. Makes a new context at the device's current screen size and links the
// two, so that the context can ask for a reset and is told when the device is lost or restored.
void Graphics::MakeContext() {
    int width = 0, height = 0;
    device_->GetScreenSize(&width, &height);
    auto context = std::make_shared<GraphicsContext>();
    context->Init(device_->GetDevice(), width, height);
    const auto& dc = context->GetDeviceContext();
    // The device outlives neither the context's hooks nor is kept alive by them.
    std::weak_ptr<D3D9Device> device = device_;
    // Present on the context asks its device context for a reset when presenting fails. This
    // handler passes a reset to the device wrapper, and answers false once that wrapper is gone.
    dc->SetResetHandler([device] {
        auto d = device.lock();
        return d && d->Reset();
    });
    // The callback is handed to dc itself, so its functions hold dc weakly; a shared_ptr in them
    // would form a cycle that keeps dc alive for good.
    std::weak_ptr<D3D9DeviceContext> weak = dc;
    dc->KeepRestoreCallback(device_->CreateRestoreCallback(
        [weak] {
            if (auto c = weak.lock()) c->OnLost();
        },
        [weak] {
            if (auto c = weak.lock()) c->OnReset();
        }));
    // Stored last, once the hooks are in place, so GetContext does not expose a half-connected
    // context.
    context_ = std::move(context);
}

// Makes its own device for the window. On failure device_ is emptied again, so later calls see no
// device rather than one that was not created.
bool Graphics::Create(port::d3d9::HWND window, int width, int height, bool vsync) {
    device_ = std::make_shared<D3D9Device>();
    if (!device_->Create(window, width, height, vsync)) {
        device_.reset();
        return false;
    }
    resources_ = std::make_shared<D3D9Resource>();
    resources_->Init(device_);
    MakeContext();
    return true;
}

// Drops the resource maker and the context before the device they work on. These are shared
// pointers, so an object held elsewhere lives on until its last holder lets go. Calling this again
// does nothing more.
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

// Hands out the member itself, not a copy: a reference kept by the caller turns empty after
// Release and shows the new context after another Attach or Create.
std::shared_ptr<GraphicsContext>& Graphics::GetContext() {
    return context_;
}

// The result is empty without a device, in which case neither function is kept or called.
std::shared_ptr<RestoreCallback> Graphics::CreateRestoreCallback(std::function<void()> onLost,
                                                                 std::function<void()> onReset) {
    if (!device_) return {};
    return device_->CreateRestoreCallback(std::move(onLost), std::move(onReset));
}

// As in the other bool calls below, a missing device gives false before anything is forwarded.
bool Graphics::SetDisplayMode(bool fullScreen, bool vsync) {
    return device_ && device_->SetDisplayMode(fullScreen, vsync);
}

bool Graphics::ToggleFullScreen() {
    return device_ && device_->ToggleFullScreen();
}
// Without a device both sizes keep the caller's values, so check the result before using them.
bool Graphics::FullScreenSize(int& width, int& height) {
    return device_ && device_->FullScreenSize(width, height);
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

// There is no result to tell of a missing device, and the outputs then stay untouched: the caller
// should initialise them, as MakeContext does with zeros.
void Graphics::GetScreenSize(int* width, int* height) {
    if (device_) device_->GetScreenSize(width, height);
}

void Graphics::GetBackBufferSize(int* width, int* height) {
    if (device_) device_->GetBackBufferSize(width, height);
}

// The outputs for the texture size are written by the resource maker, so without one they keep
// their old values.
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

namespace {

// Programs are shader assembly text (our form of a compiled shader): at most this many bytes.
constexpr std::uint32_t kMaxShaderText = 1u << 20;

// Fails on a null path, a file that does not open, one above the limit or a short read, without
// reporting which. An empty file counts as read and gives empty text.
bool ReadShaderFile(const char* path, std::string* text) {
    if (!path) return false;
    FileReader reader;
    if (!reader.Open(path)) return false;
    std::uint32_t size = reader.GetSize();
    // Checked before the string is sized, so an oversized file costs no allocation.
    if (size > kMaxShaderText) return false;
    text->assign(size, '\0');
    return size == 0 || reader.Read(text->data(), size);
}

// The view borrows the caller's memory, which must outlive its use. Data longer than the limit is
// cut to it here, whereas ReadShaderFile turns down a file of that size.
std::string_view ShaderText(const void* data, std::uint32_t size) {
    if (!data) return {};
    const char* p = static_cast<const char*>(data);
    // The text ends at the size given or at a terminating zero, whichever comes first.
    std::string_view t(p, std::min(size, kMaxShaderText));
    // With 10 bytes and a zero at index 6 the text is the first 6. Without a zero, find gives npos
    // and substr keeps the whole view.
    return t.substr(0, t.find('\0'));
}

// A program of the kind Shader assembled on the device; empty without a device or when the
// text does not assemble.
template <class Shader, class Assemble>
std::shared_ptr<Shader> AssembleShader(port::d3d9::IDirect3DDevice9* device, std::string_view text,
                                       Assemble assemble) {
    if (!device) return {};
    auto shader = std::make_shared<Shader>();
    // A negative result is a failed HRESULT; the new wrapper is then dropped, so callers do not
    // get one without a shader in it.
    if (assemble(device, text, shader->shader.Put()) < 0) return {};
    return shader;
}

} // namespace

// Despite the parameter's name, the data is read as assembly text. Null data becomes empty text
// and is still passed to the assembler.
std::shared_ptr<D3D9VertexShader> Graphics::CreateVertexShader(const void* tokens,
                                                               std::uint32_t size) {
    return AssembleShader<D3D9VertexShader>(GetDevice(), ShaderText(tokens, size),
                                            &port::shader::CreateVertexShaderFromAssembly);
}

// The string lives until CreateVertexShader returns, which covers the view made over its bytes.
std::shared_ptr<D3D9VertexShader> Graphics::LoadVertexShader(const char* path) {
    std::string text;
    if (!ReadShaderFile(path, &text)) return {};
    return CreateVertexShader(text.data(), std::uint32_t(text.size()));
}

std::shared_ptr<D3D9PixelShader> Graphics::CreatePixelShader(const void* tokens,
                                                             std::uint32_t size) {
    return AssembleShader<D3D9PixelShader>(GetDevice(), ShaderText(tokens, size),
                                           &port::shader::CreatePixelShaderFromAssembly);
}

// Gives an empty pointer both when the file cannot be read and when its text does not assemble;
// the two cases look alike to the caller.
std::shared_ptr<D3D9PixelShader> Graphics::LoadPixelShader(const char* path) {
    std::string text;
    if (!ReadShaderFile(path, &text)) return {};
    return CreatePixelShader(text.data(), std::uint32_t(text.size()));
}

std::shared_ptr<D3D9InputLayout>
Graphics::CreateInputLayout(const port::d3d9::D3DVERTEXELEMENT9* elements) {
    return resources_ ? resources_->CreateInputLayout(elements) : nullptr;
}

// The mesh is given this object to load with, so the Graphics should itself be owned by a
// shared_ptr; otherwise the mesh receives an empty one. After a failure the file is opened a
// second time just to find the reason to report.
std::shared_ptr<_Mesh> Graphics::LoadMesh(const char* path) {
    auto mesh = std::make_shared<_Mesh>();
    if (!mesh->Load(GetShared(), path)) {
        ReportUnloadedModel(path, "mesh");
        return {};
    }
    return mesh;
}

// Unlike a mesh, a take loads from its path alone and is given no graphics object.
std::shared_ptr<_Take> Graphics::LoadTake(const char* path) {
    auto take = std::make_shared<_Take>();
    if (!take->Load(path)) {
        ReportUnloadedModel(path, "take");
        return {};
    }
    return take;
}

bool Graphics::TestDevice() {
    return device_ && device_->TestDevice();
}
bool Graphics::Reset() {
    return device_ && device_->Reset();
}

// Passes the loss on to the device wrapper, where CreateRestoreCallback registered its functions;
// NotifyReset is its counterpart.
void Graphics::NotifyLost() {
    if (device_) device_->NotifyLost();
}

void Graphics::NotifyReset() {
    if (device_) device_->NotifyReset();
}

} // namespace VL4
