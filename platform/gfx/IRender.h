#pragma once
namespace VL4 {

class IGraphicsContext;

// Drawing with a context: with the drawable's own matrix, under a parent matrix
// (world = matrix x parent), or at a position (parent = translation).
class IRender {
public:
    virtual void Render(IGraphicsContext& context) = 0;
    virtual void RenderTransformed(IGraphicsContext& context, const float* parent) = 0;
    virtual void RenderAt(IGraphicsContext& context, float x, float y, float z);

protected:
    ~IRender() = default;
};

} // namespace VL4
