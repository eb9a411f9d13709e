#include "engine/render/RendererSprite.h"

#include "engine/render/RenderTarget.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/IGraphics.h"
#include "sqrat/sqrat.h"

#include <cmath>

namespace Tarn::Renderer {

namespace {

// Float to int as the processor's truncating conversion does it: out-of-range and NaN give
// the "integer indefinite" value instead of undefined behaviour.
std::uint32_t Channel(float value) {
    const float scaled = value * 255.0f;
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0x80000000u;
    return std::uint32_t(std::int32_t(scaled));
}

} // namespace

Sqrat::Object Sprite::Bind(HSQUIRRELVM vm) {
    Sqrat::Class<Sprite, Sqrat::NoConstructor<Sprite>> cls(vm, "Sprite");
    cls.Doc("a rectangle of a RenderTarget's picture drawn as a scaled, tinted quad where its "
            "command slot runs");
    cls.SquirrelFunc("constructor", &ScriptShared<Sprite>::Construct,
                     "() makes a sprite that shows nothing yet")
        .SquirrelFunc(
            "Init", &TargetMethodNative<&Sprite::Init>,
            "(target, x, y, width, height) shows that rectangle of the RenderTarget's picture")
        .Func("ConnectRenderSlot", &Sprite::ConnectRenderSlot,
              "(slot, order) draws it when that command slot runs, at that place")
        .Var("x", &Sprite::x, "where its top-left corner is drawn, x")
        .Var("y", &Sprite::y, "where its top-left corner is drawn, y")
        .Var("sx", &Sprite::sx, "the scale x")
        .Var("sy", &Sprite::sy, "the scale y")
        .Var("ox", &Sprite::ox, "the pivot x of scaling")
        .Var("oy", &Sprite::oy, "the pivot y of scaling")
        .Var("alpha", &Sprite::alpha, "the opacity, 0 to 1")
        .Var("red", &Sprite::red, "the red factor, 0 to 1")
        .Var("green", &Sprite::green, "the green factor, 0 to 1")
        .Var("blue", &Sprite::blue, "the blue factor, 0 to 1")
        .Var("blend", &Sprite::blend,
             "the blend mode: 0 copy, 1 alpha, 2 add, 3 subtract, 4 multiply")
        .Var("filter", &Sprite::filter, "the texture filter: 0 none, 1 point, 2 linear");
    return cls;
}

Sprite::~Sprite() = default;

std::uint32_t Sprite::ColorWord(float alpha, float red, float green, float blue) {
    return (Channel(alpha) << 24) | ((Channel(red) & 0xFF) << 16) | ((Channel(green) & 0xFF) << 8) |
           (Channel(blue) & 0xFF);
}

void Sprite::Init(RenderTarget* target, int x, int y, int width, int height) {
    if (!target) return;
    source_ = target->GetTexture();
    rect_[0] = x;
    rect_[1] = y;
    rect_[2] = width;
    rect_[3] = height;
    sprite_.SetTextureInt(texture_.Take(source_), x, y, width, height, 0, 0);
    // The texture lives in the device's default pool: a reference held between frames would
    // keep the device from being reset. It is fetched from the target at each draw instead.
    sprite_.GetTexture().reset();
    texture_.Drop();
    if (graphics_ && graphics_->GetContext()) {
        auto& context = graphics_->GetContext();
        sprite_.SetVertexShader(context->GetBuiltinVertexShader(1));
        sprite_.SetPixelShader(context->GetBuiltinPixelShader(1));
    }
}

void Sprite::Draw() {
    if (alpha <= 0) return;
    // Without a picture (no target, or one between a device loss and its reset) nothing shows.
    if (!graphics_ || !graphics_->GetContext() || !source_ || !source_->texture) return;
    const std::uint32_t colour = ColorWord(alpha, red, green, blue);
    sprite_.SetIdentity();
    sprite_.Translate(-ox, -oy, 0);
    sprite_.Scale(sx, sy, 1);
    sprite_.Translate(ox, oy, 0);
    sprite_.SetColorARGB(colour);
    auto& context = *graphics_->GetContext();
    context.SetBlendMode(blend);
    context.SetTextureFilter(filter, 0);
    sprite_.GetTexture() = texture_.Take(source_);
    sprite_.RenderAt(context, x, y, 0);
    sprite_.GetTexture().reset();
    texture_.Drop();
}

} // namespace Tarn::Renderer
