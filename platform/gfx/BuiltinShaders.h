#pragma once
// The built-in programs and vertex declarations that the graphics context creates once and
// hands out by index. They are GLSL under the device's register contract; the constant
// registers they read are the ones the context's setters write:
//   vertex  c0-c3 mVP, c8-c11 mW, c12 tex_size, c15.. mTransform (four registers a matrix)
//   pixel   c0 colorDiffuse0, c8-c9 weight, c10 gaussoffset, c11 alpha, c12 luminance
#include "port/d3d9/D3D9Types.h"

namespace VL4 {

constexpr int kBuiltinVertexShaderCount = 9;
constexpr int kBuiltinPixelShaderCount = 10;
constexpr int kBuiltinInputLayoutCount = 5;

// Null for an index outside the set.
const char* BuiltinVertexShaderSource(int index);
const char* BuiltinPixelShaderSource(int index);
// The element array, ending with the end marker; null for an index outside the set.
const port::d3d9::D3DVERTEXELEMENT9* BuiltinInputLayoutElements(int index);

} // namespace VL4
