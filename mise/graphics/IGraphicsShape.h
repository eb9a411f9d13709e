#pragma once
// Lines and rectangles in screen pixels, 32-bit ARGB colours.
#include <cstdint>

namespace Mise {

class IGraphicsShape {
public:
    virtual ~IGraphicsShape() = default;
    virtual void DrawLine(float x0, float y0, float x1, float y1, std::uint32_t color) = 0;
    // The outline: left, right, top and bottom edges.
    virtual void DrawRect(float left, float top, float right, float bottom,
                          std::uint32_t color) = 0;
    virtual void FillRect(float left, float top, float right, float bottom,
                          std::uint32_t color) = 0;
};

} // namespace Mise
