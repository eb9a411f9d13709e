/*
 * Sends drawing into an off-screen texture and later gives it back to the previous target, and
 * lends such textures out for sampling. Create makes the texture, and ConnectRenderSlot hooks
 * Begin and End to command slots. The two share saved_, so a Begin must be followed by its End
 * before the next Begin, or the target to return to is overwritten.
 */
#include "engine/render/RenderTarget.h"

#include "engine/render/CommandSlot.h"
#include "engine/render/Manager.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/IGraphics.h"
#include "sqrat/sqrat.h"

namespace Tarn::Renderer {

// The pointer is not owned and may be null, so the methods that use it test it first.
RenderTarget::RenderTarget(HSQUIRRELVM vm) : graphics_(Manager::GraphicsFor(vm)) {}

RenderTarget::RenderTarget(VL4::IGraphics* graphics) : graphics_(graphics) {}

Sqrat::Object RenderTarget::Bind(HSQUIRRELVM vm) {
    Sqrat::Class<RenderTarget, Sqrat::NoConstructor<RenderTarget>> cls(vm, "RenderTarget");
    cls.Doc("an off-screen picture that drawing can be sent into, then shown by Sprites and "
            "Filters");
    cls.SquirrelFunc("constructor", &ScriptShared<RenderTarget>::Construct,
                     "() makes a target with no picture yet")
        .Func("Create", &RenderTarget::Create,
              "(width, height) makes its picture, 32-bit with alpha")
        .Func("Save", &RenderTarget::Save, "does nothing")
        .Func("SetRenderTarget", &RenderTarget::SetRenderTarget, "sends drawing into it now")
        .Func("ConnectRenderSlot", &RenderTarget::ConnectRenderSlot,
              "(slot, order, begin) when the command slot runs: begin true sends drawing into it, "
              "false gives drawing back to where it went before");
    return cls;
}

RenderTarget::~RenderTarget() = default;

void RenderTarget::Create(int width, int height) {
    // The size is recorded even when no texture can be made, so the getters may report a size
    // while GetTexture is null.
    width_ = width;
    height_ = height;
    texture_.reset();
    // The test comes before the casts: a width of -1 would turn into 4294967295.
    if (graphics_ && width > 0 && height > 0)
        texture_ = graphics_->CreateRenderTarget(std::uint32_t(width), std::uint32_t(height),
                                                 VL4::TextureFormat_A8R8G8B8);
}

void RenderTarget::SetRenderTarget() {
    if (!graphics_ || !graphics_->GetContext()) return;
    graphics_->GetContext()->SetRenderTarget(texture_, 0);
}

void RenderTarget::ConnectRenderSlot(CommandSlot* slot, int group, bool begin) {
    auto& connection = begin ? beginConnection_ : endConnection_;
    // There is one begin and one end connection, so connecting again moves the drawer, and a null
    // slot just removes it. The two may sit on different slots.
    connection.disconnect();
    if (!slot) return;
    // The scoped connection goes with this object, so the drawer never outlives it.
    if (begin)
        connection = slot->Connect(group, [this] { Begin(); });
    else
        connection = slot->Connect(group, [this] { End(); });
}

void RenderTarget::Begin() {
    if (!graphics_ || !graphics_->GetContext()) return;
    auto& context = graphics_->GetContext();
    saved_ = context->GetRenderTarget(0);
    context->SetRenderTarget(texture_, 0);
}

void RenderTarget::End() {
    if (!graphics_ || !graphics_->GetContext()) return;
    graphics_->GetContext()->SetRenderTarget(saved_, 0);
    // Lets go of the replaced target, so no reference to it is held between frames.
    saved_.reset();
}

const std::shared_ptr<VL4::D3D9Texture>& TargetTexture::Take(
    const std::shared_ptr<VL4::D3D9RenderTarget>& target) {
    // The result is a reference, so the empty answer needs an object that outlives the call.
    static const std::shared_ptr<VL4::D3D9Texture> none;
    if (!target || !target->texture) {
        Drop();
        return none;
    }
    if (!wrapper_) wrapper_ = std::make_shared<VL4::D3D9Texture>();
    // Copied at each Take to pick up a re-created texture. The wrapper stays the same object, so
    // Drop empties it for everyone who still holds it.
    wrapper_->texture = target->texture;
    return wrapper_;
}

} // namespace Tarn::Renderer
