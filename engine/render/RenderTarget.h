#pragma once
// An off-screen texture that drawing can be redirected into: its begin drawer makes it render
// target 0 (remembering the target it replaces), its end drawer puts the remembered one back.
#include "platform/gfx/D3D9RenderTarget.h"
#include "platform/gfx/TD3D9Texture.h"

#include "engine/render/ScriptShared.h"
#include "sqrat/Binding.h"
#include "sqrat/Object.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <utility>

namespace VL4 {
class IGraphics;
}

namespace Tarn::Renderer {

class CommandSlot;

class RenderTarget : public ScriptShared<RenderTarget> {
public:
    // Made from a script: the graphics object of the System (main VM) or of the renderer (render
    // VM) that the VM belongs to.
    explicit RenderTarget(HSQUIRRELVM vm);
    explicit RenderTarget(VL4::IGraphics* graphics);
    // Registers the script class in the VM and answers the class object.
    static Sqrat::Object Bind(HSQUIRRELVM vm);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // A8R8G8B8 texture of that size; the previous texture is released first.
    void Create(int width, int height);
    void Save() {}
    // Makes the texture render target 0 at once, without remembering the current one.
    void SetRenderTarget();
    void ConnectRenderSlot(CommandSlot* slot, int group, bool begin);

    void Begin();
    void End();

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    VL4::IGraphics* GetGraphics() const { return graphics_; }
    const std::shared_ptr<VL4::D3D9RenderTarget>& GetTexture() const { return texture_; }

private:
    int width_ = 0;
    int height_ = 0;
    VL4::IGraphics* graphics_;
    std::shared_ptr<VL4::D3D9RenderTarget> texture_;
    std::shared_ptr<VL4::D3D9RenderTarget> saved_;
    boost::signals2::scoped_connection beginConnection_;
    boost::signals2::scoped_connection endConnection_;
};

// A render target's picture as a texture to sample from. The wrapper is made once and shares
// the target's current texture from `Take` (the one re-created after a device reset, when
// taken after it) until `Drop`: a reference held between frames would keep the device from
// being reset.
class TargetTexture {
public:
    // Null without a picture.
    const std::shared_ptr<VL4::D3D9Texture>& Take(
        const std::shared_ptr<VL4::D3D9RenderTarget>& target);
    void Drop() {
        if (wrapper_) wrapper_->texture.Reset();
    }

private:
    std::shared_ptr<VL4::D3D9Texture> wrapper_;
};

// The native of a script method whose first argument is a render target (Sprite's Init,
// Filter's InitBloom): the further arguments are converted to Method's parameter types, and
// anything but a render target as the first argument leaves the object as it is.
template <auto Method> SQInteger TargetMethodNative(HSQUIRRELVM vm);

namespace detail {

template <class Self, class... Args, std::size_t... I>
SQInteger CallWithTarget(HSQUIRRELVM vm, void (Self::*method)(RenderTarget*, Args...),
                         std::index_sequence<I...>) {
    if (sq_gettop(vm) != SQInteger(sizeof...(Args) + 2))
        return sq_throwerror(vm, "wrong number of parameters");
    return Sqrat::detail::Guard(vm, [&] {
        Self* self = Sqrat::ClassType<Self>::Get(vm, 1, false);
        RenderTarget* target = ScriptShared<RenderTarget>::Get(vm, 2);
        if (target) (self->*method)(target, Sqrat::Var<Args>(vm, SQInteger(I) + 3).value...);
        return SQInteger(0);
    });
}

template <class Self, class... Args>
SQInteger CallWithTarget(HSQUIRRELVM vm, void (Self::*method)(RenderTarget*, Args...)) {
    return CallWithTarget(vm, method, std::index_sequence_for<Args...>{});
}

} // namespace detail

template <auto Method> SQInteger TargetMethodNative(HSQUIRRELVM vm) {
    return detail::CallWithTarget(vm, Method);
}

} // namespace Tarn::Renderer
