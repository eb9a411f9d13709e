#include "engine/system/SystemShaders.h"

#include "platform/gfx/IGraphics.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace Tarn {

namespace {

// The two texts as one, in an array of their own, made when the program is compiled.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> Join(const char (&a)[A], const char (&b)[B]) {
    std::array<char, A + B - 1> joined{};
    for (std::size_t i = 0; i + 1 < A; ++i) joined[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) joined[A - 1 + i] = b[i];
    return joined;
}

// Texture coordinate 1 (and 2) address a second picture by the vertex's pixel position, shifted
// by texcoord0.xy (texcoord0.zw) and texcoord1.xy, in units of tex_size. The program for three
// pictures is the one for two with the third picture's address after it.
constexpr char kTwoPictureVertex[] = R"(vs_2_0
dcl_position v0
dcl_texcoord v1
dp4 oPos.x, v0, c8
dp4 oPos.y, v0, c9
dp4 oPos.z, v0, c10
dp4 oPos.w, v0, c11
mov oT0, v1
rcp r1.x, c12.x
rcp r1.y, c12.y
add r0.xy, v0, c13
add r0.xy, r0, c14
mul r0.xy, r0, r1
mov r0.zw, c12.zw
mov oT1, r0
)";
constexpr auto kThreePictureVertex = Join(kTwoPictureVertex, R"(add r2.xy, v0, c13.zwzw
add r2.xy, r2, c14
mul r2.xy, r2, r1
mov r2.zw, c12.zw
mov oT2, r2
)");

const char* const kVertex[kSystemVertexShaderCount] = {kTwoPictureVertex,
                                                       kThreePictureVertex.data()};

const char* const kPixel[kSystemPixelShaderCount] = {
    // Modulated picture.
    R"(ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c0
mul r0, r0, c1
mov oC0, r0
)",
    // One colour, the picture's coverage.
    R"(ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov r1.xyz, c1
mov r1.w, r0.w
mov oC0, r1
)",
    // A pure red texel is a mask: the second picture shows through, weighted by it and tinted.
    R"(ps_2_0
dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
mul r2.xyz, r1, r0.x
mul r2.xyz, r2, c2
add r3.x, r0.y, r0.z
cmp r4.xyz, -r3.x, r2, r0
mov r4.w, r0.w
mov oC0, r4
)",
    // Two masks: red shows the second picture, green the third; any blue keeps the texel.
    R"(ps_2_0
dcl t0.xy
dcl t1.xy
dcl t2.xy
dcl_2d s0
dcl_2d s1
dcl_2d s2
texld r0, t0, s0
texld r1, t1, s1
texld r2, t2, s2
mul r3.xyz, r1, r0.x
mul r3.xyz, r3, c2
mul r4.xyz, r2, r0.y
mul r4.xyz, r4, c2
cmp r5.xyz, -r0.y, r3, r4
cmp r5.xyz, -r0.z, r5, r0
mov r5.w, r0.w
mov oC0, r5
)",
    // Modulated picture times the vertex colour.
    R"(ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c0
mul r0, r0, c1
mul r0, r0, v0
mov oC0, r0
)",
};

} // namespace

const char* SystemVertexShaderText(int index) {
    return index >= 0 && index < kSystemVertexShaderCount ? kVertex[index] : nullptr;
}

const char* SystemPixelShaderText(int index) {
    return index >= 0 && index < kSystemPixelShaderCount ? kPixel[index] : nullptr;
}

SystemShaders CreateSystemShaders(VL4::IGraphics& graphics) {
    SystemShaders shaders;
    for (int i = 0; i < kSystemVertexShaderCount; ++i)
        shaders.vertex[i] = graphics.CreateVertexShader(
            kVertex[i], static_cast<std::uint32_t>(std::strlen(kVertex[i])));
    for (int i = 0; i < kSystemPixelShaderCount; ++i)
        shaders.pixel[i] = graphics.CreatePixelShader(
            kPixel[i], static_cast<std::uint32_t>(std::strlen(kPixel[i])));
    return shaders;
}

} // namespace Tarn
