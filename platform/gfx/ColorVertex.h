#pragma once
#include <cstdint>

namespace VL4 {

// Vertex of built-in input layout 1: position, ARGB colour, texture coordinate (24 bytes).
struct ColorVertex {
    float x, y, z;
    std::uint32_t color;
    float u, v;
};
static_assert(sizeof(ColorVertex) == 24);

} // namespace VL4
