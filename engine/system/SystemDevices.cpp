// The System's devices, its own shaders and work targets, the renderer and the IME.
#include "engine/system/System.h"

#include "engine/render/Manager.h"
#include "engine/system/SystemShaders.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/IGraphics.h"
#include "platform/input/IInput.h"
#include "platform/input/IME.h"
#include "platform/sound/ISound.h"

#include <utility>

namespace Tarn {

// The shader, work target and context getters have nothing to return until a non-null device has
// come through here.
void System::SetGraphics(std::shared_ptr<VL4::IGraphics> graphics) {
    graphics_ = std::move(graphics);
    graphicsRaw_ = graphics_.get();
    if (!graphicsRaw_) return;
    contextRaw_ = graphicsRaw_->GetContext().get();
    SystemShaders shaders = CreateSystemShaders(*graphicsRaw_);
    // Kept in creation order, which is the index the getters take. A program that failed to create
    // stays as an empty pointer, so the indexes after it do not shift.
    for (auto& vs : shaders.vertex)
        vertexShaders_.push_back(std::move(vs));
    for (auto& ps : shaders.pixel)
        pixelShaders_.push_back(std::move(ps));
    // On the first call index 0 becomes the 256-pixel square and index 1 the 512-pixel one.
    workTargets_.push_back(graphicsRaw_->CreateRenderTarget(256, 256, VL4::TextureFormat_A8R8G8B8));
    workTargets_.push_back(graphicsRaw_->CreateRenderTarget(512, 512, VL4::TextureFormat_A8R8G8B8));
}

void System::SetInput(std::shared_ptr<VL4::IInput> input) {
    input_ = std::move(input);
    // One poll a tick, of the input held now; a replaced input is no longer polled.
    inputTick_.disconnect();
    if (input_) {
        // The slot runs on the tick thread and holds its own reference: replacing input_ never
        // changes the pointer under a running poll, and the device lives as long as the slot.
        std::shared_ptr<VL4::IInput> polled = input_;
        inputTick_ = tickSignal_.connect([polled] { polled->Update(); });
    }
}

void System::SetSound(std::shared_ptr<VL4::ISound> sound) {
    sound_ = std::move(sound);
}

void System::SetBM(std::shared_ptr<IBM> bm) {
    bm_ = std::move(bm);
}

// The renderer draws with the device passed in here, not with graphics_; until this has run,
// Render and RenderByName do nothing.
void System::CreateRenderer(Sqrat::Table table, std::shared_ptr<VL4::IGraphics> graphics) {
    renderer_ = std::make_shared<Renderer::Manager>();
    renderer_->Init(std::move(table), std::move(graphics));
}

void System::CreateIME(WindowHandle window) {
    ime_ = std::make_shared<VL4::IME>();
    ime_->Attach(window);
}

std::shared_ptr<VL4::D3D9VertexShader>& System::GetVertexShader(int index) {
    return vertexShaders_[static_cast<std::size_t>(index)];
}

std::shared_ptr<VL4::D3D9PixelShader>& System::GetPixelShader(int index) {
    return pixelShaders_[static_cast<std::size_t>(index)];
}

// The index is not checked. The reference points into the vector, so a later SetGraphics, which
// appends, can invalidate it.
std::shared_ptr<VL4::D3D9RenderTarget>& System::GetWorkRenderTarget(int index) {
    return workTargets_[static_cast<std::size_t>(index)];
}

void System::RenderByName(const std::string& name) {
    if (!renderer_) return;
    // Shared with Render, so the two never draw at once. The mutex is not recursive: the renderer
    // must not call back into either.
    std::lock_guard lock(renderMutex_);
    renderer_->RenderByName(name);
}

void System::Render() {
    if (!renderer_) return;
    std::lock_guard lock(renderMutex_);
    renderer_->Render();
}

} // namespace Tarn
