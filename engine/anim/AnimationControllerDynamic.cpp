/*
 * Builds one drawable of its own from the first layer of the current key frame and draws it with
 * values scripts can change between draws. A key frame set while SetTake runs first loads the
 * layer's own rectangle and sizes; one set at other times keeps the values there are. SetupShape
 * settles the shape, texture, blend mode, colour and matrix, and Render hands the current values
 * to that shape before drawing it. The two meet in shape_: while it is None, Render returns before
 * it asks for a context.
 */
#include "engine/anim/AnimationControllerDynamic.h"

#include "engine/anim/AnimationKeyFrame.h"
#include "engine/anim/SpriteLayerData.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"

#include <cmath>

namespace Tarn {

AnimationControllerDynamic::AnimationControllerDynamic(HSQUIRRELVM vm)
    : AnimationController2D(vm) {}

AnimationControllerDynamic::AnimationControllerDynamic(HSQUIRRELVM vm, void* ownerObject,
                                                       std::shared_ptr<AnimationSet2D> played)
    : AnimationController2D(vm, ownerObject, std::move(played)) {}

AnimationControllerDynamic::AnimationControllerDynamic(ISystem* owningSystem, void* ownerObject,
                                                       std::shared_ptr<AnimationSet2D> played)
    : AnimationController2D(owningSystem, ownerObject, std::move(played)) {}

AnimationControllerDynamic::~AnimationControllerDynamic() {
    shape_ = Shape::None;
}

// The value is not clamped, so out-of-range input wraps: 0.5 gives 127.5 and stores 127, 2.0 gives
// 510 (0x1FE) and stores 254, and -1.0 gives -255 (0xFFFFFF01) and stores 1.
std::uint32_t AnimationControllerDynamic::ChannelByte(float value) {
    const float scaled = value * 255.0f;
    // Outside the int range (NaN and the infinities included) the conversion the values were
    // written against gives the integer 0x80000000, whose low byte is 0.
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0;
    return std::uint32_t(std::int32_t(scaled)) & 0xFFu;
}

bool AnimationControllerDynamic::SetTake(std::int32_t index) {
    // Tells a SetKeyFrame call made inside the base's SetTake to load the layer's values, since
    // the virtual call has no parameter for it.
    takeFromLayer_ = true;
    const bool set = AnimationController2D::SetTake(index);
    // Lowered here too, because a SetTake that fails before it sets a key frame would otherwise
    // leave the flag up for a later call from a script.
    takeFromLayer_ = false;
    return set;
}

bool AnimationControllerDynamic::SetKeyFrame(std::int32_t index) {
    const bool fromLayer = takeFromLayer_;
    // Lowered before the work starts, so one SetTake loads the layer's values at most once.
    takeFromLayer_ = false;
    return SetupShape(index, fromLayer);
}

bool AnimationControllerDynamic::SetupShape(std::int32_t index, bool fromLayer) {
    // The base must move to the new key frame first, as GetKeyFrame below reads the current one.
    // When it refuses, the shape and values stay as they were.
    if (!AnimationController2D::SetKeyFrame(index)) return false;
    const AnimationKeyFrame* frame = GetKeyFrame();
    IAnimationLayer* first =
        frame && frame->layerCount > 0 && frame->layers ? frame->layers[0] : nullptr;
    // The key frame itself has already changed when this returns false; only the picture is gone.
    if (!first || first->GetType() == IAnimationLayer::BM) {
        shape_ = Shape::None;
        return false;
    }
    ISystem* live = Services();
    VL4::IGraphicsContext* context = live ? live->GetGraphicsContext() : nullptr;
    // Without graphics the shape is still built and its values still load; only the shaders are
    // left out.
    const bool programs = live && live->GetGraphics() && context;
    VL4::Drawable* built = nullptr;
    // The template layer's colour and matrix, which the built drawable takes.
    const float* colour = nullptr;
    float matrix[16];
    // Writes the public fields, so scripts read the layer's rectangle back after a take and can
    // adjust it from there.
    auto takeRect = [&](const LayerSource& s) {
        left = float(s.x);
        top = float(s.y);
        width = float(s.width);
        height = float(s.height);
    };
    switch (first->GetType()) {
    case IAnimationLayer::Sprite: {
        auto* layer = static_cast<SpriteLayerData*>(first);
        // A sprite takes only the rectangle from its source. The pivot in center_x and center_y
        // carries over, while the ring and cylinder below also load their radii.
        if (fromLayer && layer->source) takeRect(*layer->source);
        trim_.SetTexture(layer->drawable.GetTexture(), left, top, width, height, center_x,
                         center_y);
        if (programs) {
            trim_.SetVertexShader(context->GetBuiltinVertexShader(1));
            trim_.SetPixelShader(live->GetPixelShader(0));
        }
        blend_ = layer->blend;
        built = &trim_;
        colour = layer->drawable.GetColor();
        layer->drawable.GetMatrix(matrix);
        shape_ = Shape::Trim;
        break;
    }
    case IAnimationLayer::Ring: {
        auto* layer = static_cast<RingLayerData*>(first);
        if (fromLayer && layer->source) {
            takeRect(*layer->source);
            center_x = layer->source->p0;
            center_y = layer->source->p1;
        }
        ring_.Create(layer->drawable.GetTexture(), left, top, width, height, center_x, center_y,
                     layer->drawable.Segments());
        blend_ = layer->blend;
        built = &ring_;
        colour = layer->drawable.GetColor();
        layer->drawable.GetMatrix(matrix);
        shape_ = Shape::Ring;
        break;
    }
    case IAnimationLayer::Cylinder: {
        auto* layer = static_cast<CylinderLayerData*>(first);
        if (fromLayer && layer->source) {
            takeRect(*layer->source);
            center_x = layer->source->p0;
            center_y = layer->source->p1;
            length = layer->source->p2;
        }
        cylinder_.Create(layer->drawable.GetTexture(), left, top, width, height, center_x, center_y,
                         length, layer->drawable.Segments());
        blend_ = layer->blend;
        built = &cylinder_;
        colour = layer->drawable.GetColor();
        layer->drawable.GetMatrix(matrix);
        shape_ = Shape::Cylinder;
        break;
    }
    default:
        // A mask sprite: the drawable there was stays.
        return true;
    }
    // The sprite set its own pair of shaders in its case, so only the ring and cylinder get this
    // one.
    if (programs && shape_ != Shape::Trim) {
        built->SetVertexShader(context->GetBuiltinVertexShader(5));
        built->SetPixelShader(live->GetPixelShader(4));
    }
    // Every case that reaches this point has set built and colour and filled matrix; the default
    // case returns earlier.
    built->SetColor(colour);
    built->SetMatrix(matrix);
    return true;
}

VL4::IGraphicsContext* AnimationControllerDynamic::DrawHeader() {
    if (!current) return nullptr;
    ISystem* live = Services();
    VL4::IGraphicsContext* context = live ? live->GetGraphicsContext() : nullptr;
    if (!context) return nullptr;
    context->SetPixelColor(1, color.data());
    context->SetTextureFilter(filter, 0);
    context->SetBlendMode(blend_);
    return context;
}

void AnimationControllerDynamic::Render() {
    if (shape_ == Shape::None) return;
    VL4::IGraphicsContext* context = DrawHeader();
    if (!context) return;
    switch (shape_) {
    case Shape::Trim:
        // The values go in again at each draw, so a script's write shows at the next draw without
        // setting a key frame. The sprite does not use the two vertex colours; the ring and
        // cylinder do.
        trim_.SetRect(left, top, width, height, center_x, center_y);
        trim_.RenderTransformed(*context, world.data());
        break;
    case Shape::Ring:
        ring_.Rebuild(left, top, width, height, center_x, center_y, vertexColor0, vertexColor1);
        ring_.RenderTransformed(*context, world.data());
        break;
    case Shape::Cylinder:
        cylinder_.Rebuild(left, top, width, height, center_x, center_y, length, vertexColor0,
                          vertexColor1);
        cylinder_.RenderTransformed(*context, world.data());
        break;
    case Shape::None:
        break;
    }
}

} // namespace Tarn
