#pragma once
// A 2D controller whose picture scripts reshape while it plays: the key frame's first layer is a
// template from which it builds one drawable of its own (a sprite cut from a script-chosen
// rectangle, a ring or a cylinder side), rebuilt from the script's values at every draw.
#include "engine/anim/AnimationController2D.h"
#include "platform/gfx/Cylinder.h"
#include "platform/gfx/Ring.h"
#include "platform/gfx/Sprite.h"

namespace Tarn {

class AnimationControllerDynamic : public AnimationController2D {
public:
    // What Render draws.
    enum class Shape { None, Trim, Ring, Cylinder };

    explicit AnimationControllerDynamic(HSQUIRRELVM vm);
    AnimationControllerDynamic(HSQUIRRELVM vm, void* ownerObject,
                               std::shared_ptr<AnimationSet2D> played);
    AnimationControllerDynamic(ISystem* owningSystem, void* ownerObject,
                               std::shared_ptr<AnimationSet2D> played);
    ~AnimationControllerDynamic() override;

    // As the 2D controller's, taking the template layer's rectangle and sizes into the values.
    bool SetTake(std::int32_t index) override;
    // Keeps the values scripts set; takes the new template's texture, colour and matrix.
    bool SetKeyFrame(std::int32_t index) override;
    void Render() override;

    // Sets the key frame and builds the drawable from its first layer, with the rectangle and
    // sizes of the layer's source when fromLayer. False when the key frame cannot be set or
    // shows nothing to build from (then nothing is drawn); a mask-sprite first layer keeps the
    // drawable there was.
    virtual bool SetupShape(std::int32_t index, bool fromLayer);

    Shape GetShape() const { return shape_; }
    const VL4::Sprite& GetTrim() const { return trim_; }
    const VL4::Ring& GetRing() const { return ring_; }
    const VL4::Cylinder& GetCylinder() const { return cylinder_; }

    // A channel of a vertex colour (shift 16 red, 8 green, 0 blue, 24 alpha) as byte / 255.
    template <int Which, int Shift> float GetChannel() const {
        return float((Colour<Which>() >> Shift) & 0xFFu) * (1.0f / 255.0f);
    }
    // value x 255 truncated toward zero; its low eight bits are stored.
    template <int Which, int Shift> void SetChannel(float value) {
        std::uint32_t& c = Colour<Which>();
        c = (c & ~(0xFFu << Shift)) | (ChannelByte(value) << Shift);
    }
    static std::uint32_t ChannelByte(float value);

    std::uint32_t vertexColor0 = 0xFFFFFFFFu;
    std::uint32_t vertexColor1 = 0xFFFFFFFFu;
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    // The sprite's pivot, or the ring's and cylinder's radius0 and radius1.
    float center_x = 0.0f;
    float center_y = 0.0f;
    float length = 0.0f;

private:
    template <int Which> std::uint32_t& Colour() {
        return Which == 0 ? vertexColor0 : vertexColor1;
    }
    template <int Which> const std::uint32_t& Colour() const {
        return Which == 0 ? vertexColor0 : vertexColor1;
    }
    // Colour, filter and the template's blend mode; null when nothing can be drawn.
    VL4::IGraphicsContext* DrawHeader();

    Shape shape_ = Shape::None;
    int blend_ = VL4::BlendMode_Alpha;
    bool takeFromLayer_ = false;
    VL4::Sprite trim_;
    VL4::Ring ring_;
    VL4::Cylinder cylinder_;
};

} // namespace Tarn
