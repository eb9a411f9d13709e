#pragma once
// A render target's picture (or part of it) drawn back as a scaled, tinted quad when the slot
// it is connected to executes.
#include "platform/gfx/Sprite.h"

#include "engine/render/RenderTarget.h"
#include "engine/render/ScriptShared.h"
#include "engine/render/SlotDrawer.h"
#include "sqrat/Object.h"

#include <cstdint>
#include <memory>

namespace Tarn::Renderer {

class RenderTarget;

class Sprite : public ScriptShared<Sprite>, public SlotDrawer {
public:
    explicit Sprite(HSQUIRRELVM vm) : SlotDrawer(vm) {}
    explicit Sprite(VL4::IGraphics* graphics) : SlotDrawer(graphics) {}
    // Registers the script class in the VM and answers the class object.
    static Sqrat::Object Bind(HSQUIRRELVM vm);
    ~Sprite() override;

    // Shows the rectangle (x, y, width, height) of the target's texture with its top-left corner
    // at the origin. A null target leaves the sprite as it is.
    void Init(RenderTarget* target, int x, int y, int width, int height);
    void Draw() override;

    // The drawing colour as an ARGB word: each channel is its value times 255 truncated, so
    // values beyond 0..1 wrap.
    static std::uint32_t ColorWord(float alpha, float red, float green, float blue);

    float x = 0, y = 0;
    float sx = 1, sy = 1;
    float ox = 0, oy = 0;
    float alpha = 1, red = 1, green = 1, blue = 1;
    int blend = 0;
    int filter = 1;

private:
    VL4::Sprite sprite_;
    // The target's wrapper, so a texture re-created after a device reset is picked up; the
    // embedded sprite holds the texture only while it draws.
    std::shared_ptr<VL4::D3D9RenderTarget> source_;
    TargetTexture texture_;
    int rect_[4] = {0, 0, 0, 0};
};

} // namespace Tarn::Renderer
