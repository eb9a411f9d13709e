#pragma once
// The contract between GLSL programs and the device, shared by every supplier of shaders
// (built-in programs written by hand, and shader assembly translated to GLSL).
//
// A vertex program's source declares its inputs with the locations below and defines
// `void d3d_main()`, which writes `oPos` (Direct3D clip space: depth 0..w, Direct3D pixel
// centres) and any of `oD0`, `oD1`, `oT0`..`oT7` and `oFog` (the fog factor in x, 1 when
// unwritten); it reads constant registers from
// `vec4 vc[256]`, integer registers from `ivec4 vi[16]` and boolean ones from `bool vb[16]`.
// The device puts the version line and these declarations in front and its
// own `main` behind: that epilogue moves depth to OpenGL's range, shifts to OpenGL's pixel
// centres and turns the picture into the back buffer's Direct3D row order.
//
// A pixel program defines `void d3d_main()` too; it reads `oD0`, `oD1`, `oT0`..`oT7`
// (interpolated), constant registers `vec4 pc[32]`, `ivec4 pi[16]` and `bool pb[16]`, and
// samplers `s0`..`s15`, and writes
// `oC0` (and `oC1`..`oC3` for further render targets); the bump-environment states of each
// stage are in `d3d_BumpMat[8]` (matrix 00, 01, 10, 11) and `d3d_BumpLum[8]` (scale, offset).
// The epilogue applies the fog and the alpha test of the render states and writes the colours
// out.
#include "port/d3d9/D3D9Types.h"

namespace port::d3d9 {

constexpr int kVertexConstantCount = 256;
constexpr int kPixelConstantCount = 32;

// Vertex attribute location of an element's usage and usage index; -1 when the device has no
// slot for it (such elements are ignored when drawing).
int AttributeLocation(BYTE usage, BYTE usageIndex);

} // namespace port::d3d9
