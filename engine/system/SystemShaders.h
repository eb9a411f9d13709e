// The System's own programs, for drawing animation frames into its work targets and for the
// controllers that fetch them by index. Shader model 2.0 assembly.
//   vertex: v0 position, v1 texture coordinate; c8-c11 mW (rows), c12 tex_size,
//           c13 texcoord0, c14 texcoord1
//   pixel:  s0-s2 SamplerDiffuse0-2, c0-c2 colorDiffuse0-2
#pragma once

#include <array>
#include <memory>

namespace VL4 {
class IGraphics;
struct D3D9VertexShader;
struct D3D9PixelShader;
} // namespace VL4

namespace Tarn {

constexpr int kSystemVertexShaderCount = 2;
constexpr int kSystemPixelShaderCount = 5;

const char* SystemVertexShaderText(int index);
const char* SystemPixelShaderText(int index);

struct SystemShaders {
    std::array<std::shared_ptr<VL4::D3D9VertexShader>, kSystemVertexShaderCount> vertex;
    std::array<std::shared_ptr<VL4::D3D9PixelShader>, kSystemPixelShaderCount> pixel;
};

// A program the graphics object fails to create stays empty.
SystemShaders CreateSystemShaders(VL4::IGraphics& graphics);

} // namespace Tarn
