/*
 * Holds the GLSL text of the built-in programs and the stream layouts of their vertices in
 * constant tables, which three functions hand out by index. A program is made of adjacent literals
 * and shared macros, with d3d_main as its entry; names such as vc, pc, s0, oPos and oT0 are used
 * but not declared, so the text compiles only after a prologue that declares them. Table order,
 * the indices that callers use and the register numbers have to change together.
 */
#include "platform/gfx/BuiltinShaders.h"

namespace VL4 {

using namespace port::d3d9;

namespace {

// Attribute locations follow the device's usage table: position 0, blend weight 1, blend
// indices 2, colour 4, texture coordinates 8 and up.
#define KST_TRANSFORM                                                                              \
    "vec4 xform(vec4 p, int r) {\n"                                                                \
    "  return vec4(dot(p, vc[r]), dot(p, vc[r + 1]), dot(p, vc[r + 2]), dot(p, vc[r + 3]));\n"     \
    "}\n"

// Four-bone skinning: weight 3 is what the first three leave; a bone whose matrix would lie
// past the last register reads zeros, as registers beyond the file do on the platform.
#define KST_SKIN                                                                                   \
    "vec4 boneRow(float bone, int r) {\n"                                                          \
    "  int k = 15 + r + 4 * int(bone);\n"                                                          \
    "  return k < 256 ? vc[k] : vec4(0.0);\n"                                                      \
    "}\n"                                                                                          \
    "vec4 skin(vec4 p, vec3 w3, vec4 idx) {\n"                                                     \
    "  vec4 w = vec4(w3, 1.0 - w3.x - w3.y - w3.z);\n"                                             \
    "  vec4 o;\n"                                                                                  \
    "  for (int r = 0; r < 4; ++r) {\n"                                                            \
    "    vec4 row = w.x * boneRow(idx.x, r) + w.y * boneRow(idx.y, r) +\n"                         \
    "               w.z * boneRow(idx.z, r) + w.w * boneRow(idx.w, r);\n"                          \
    "    o[r] = dot(p, row);\n"                                                                    \
    "  }\n"                                                                                        \
    "  return o;\n"                                                                                \
    "}\n"

const char* const kVertex[kBuiltinVertexShaderCount] = {
    // 0: position through mW and mVP
    "layout(location = 0) in vec4 iPos;\n" KST_TRANSFORM
    "void d3d_main() { oPos = xform(xform(iPos, 8), 0); }\n",
    // 1: and texture coordinate 0
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 8) in vec4 iTex0;\n" KST_TRANSFORM
    "void d3d_main() { oPos = xform(xform(iPos, 8), 0); oT0 = iTex0; }\n",
    // 2: and texture coordinates 0 and 1
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 8) in vec4 iTex0;\n"
    "layout(location = 9) in vec4 iTex1;\n" KST_TRANSFORM
    "void d3d_main() { oPos = xform(xform(iPos, 8), 0); oT0 = iTex0; oT1 = iTex1; }\n",
    // 3: skinned position
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 1) in vec4 iWeight;\n"
    "layout(location = 2) in vec4 iIndex;\n" KST_TRANSFORM KST_SKIN
    "void d3d_main() { oPos = xform(skin(iPos, iWeight.xyz, iIndex), 0); }\n",
    // 4: skinned, with texture coordinate 0
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 1) in vec4 iWeight;\n"
    "layout(location = 2) in vec4 iIndex;\n"
    "layout(location = 8) in vec4 iTex0;\n" KST_TRANSFORM KST_SKIN
    "void d3d_main() { oPos = xform(skin(iPos, iWeight.xyz, iIndex), 0); oT0 = iTex0; }\n",
    // 5: position, vertex colour, texture coordinate 0
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 4) in vec4 iColor;\n"
    "layout(location = 8) in vec4 iTex0;\n" KST_TRANSFORM
    "void d3d_main() { oPos = xform(xform(iPos, 8), 0); oD0 = iColor; oT0 = iTex0; }\n",
    // 6: clip-space quad, shifted half a texel of the source
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 8) in vec4 iTex0;\n"
    "void d3d_main() {\n"
    "  oPos = vec4(iPos.x - 0.5 / vc[12].x, iPos.y + 0.5 / vc[12].y, iPos.z, iPos.w);\n"
    "  oT0 = iTex0;\n"
    "}\n",
    // 7: eight taps 1, 3, ..., 15 texels to the left
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 8) in vec4 iTex0;\n"
    "vec4 tap(float k) { return vec4(iTex0.x - (2.0 * k + 1.0) / vc[12].x, iTex0.yzw); }\n"
    "void d3d_main() {\n"
    "  oPos = vec4(iPos.x - 0.5 / vc[12].x, iPos.y + 0.5 / vc[12].y, iPos.z, iPos.w);\n"
    "  oT0 = tap(0.0); oT1 = tap(1.0); oT2 = tap(2.0); oT3 = tap(3.0);\n"
    "  oT4 = tap(4.0); oT5 = tap(5.0); oT6 = tap(6.0); oT7 = tap(7.0);\n"
    "}\n",
    // 8: eight taps 1, 3, ..., 15 texels upward
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 8) in vec4 iTex0;\n"
    "vec4 tap(float k) {\n"
    "  return vec4(iTex0.x, iTex0.y - (2.0 * k + 1.0) / vc[12].y, iTex0.zw);\n"
    "}\n"
    "void d3d_main() {\n"
    "  oPos = vec4(iPos.x - 0.5 / vc[12].x, iPos.y + 0.5 / vc[12].y, iPos.z, iPos.w);\n"
    "  oT0 = tap(0.0); oT1 = tap(1.0); oT2 = tap(2.0); oT3 = tap(3.0);\n"
    "  oT4 = tap(4.0); oT5 = tap(5.0); oT6 = tap(6.0); oT7 = tap(7.0);\n"
    "}\n",
};

// The second eight taps are the first read backwards and moved by pc[10].xy. After vertex program
// 7, tap k lies 2k + 1 texels to the left; with an offset of 16 texels, k = 2 pairs -5 with -11 +
// 16 = +5, so the kernel is symmetric. pc[8] holds weights 0 to 3 and pc[9] weights 4 to 7. Each
// weight counts twice, so the eight must sum to 0.5 to keep the brightness.
#define KST_BLUR                                                                                   \
    "float weight(int k) { return k < 4 ? pc[8][k] : pc[9][k - 4]; }\n"                            \
    "void d3d_main() {\n"                                                                          \
    "  vec4 t[8] = vec4[8](oT0, oT1, oT2, oT3, oT4, oT5, oT6, oT7);\n"                             \
    "  vec4 sum = vec4(0.0);\n"                                                                    \
    "  for (int k = 0; k < 8; ++k)\n"                                                              \
    "    sum += weight(k) * (texture(s0, t[k].xy) + texture(s0, t[7 - k].xy + pc[10].xy));\n"      \
    "  oC0 = sum;\n"                                                                               \
    "}\n"

// Program 2 tests red and green after the multiplication by pc[0], so a colour with neither
// selects the second texture everywhere. Program 4 does not clamp: with pc[12].x = 0.5 and
// pc[12].y = 2, an input of 0.75 gives 0.5 and 0.25 gives -0.5. Programs 5 and 6 are the same
// text; the blur's direction comes from the tap coordinates and pc[10]. The composites add to the
// first texture's colour and keep its alpha.
const char* const kPixel[kBuiltinPixelShaderCount] = {
    // 0: the colour
    "void d3d_main() { oC0 = pc[0]; }\n",
    // 1: texture times colour
    "void d3d_main() { oC0 = texture(s0, oT0.xy) * pc[0]; }\n",
    // 2: the second texture where the first has no red and green, scaled by its blue
    "void d3d_main() {\n"
    "  vec4 a = texture(s0, oT0.xy) * pc[0];\n"
    "  vec4 b = texture(s1, oT1.xy) * pc[0] * a.b;\n"
    "  oC0 = a.r + a.g <= 0.0 ? b : a;\n"
    "}\n",
    // 3: texture times vertex colour times colour
    "void d3d_main() { oC0 = texture(s0, oT0.xy) * oD0 * pc[0]; }\n",
    // 4: bright pass
    "void d3d_main() {\n"
    "  oC0 = vec4((texture(s0, oT0.xy).rgb - pc[12].x) * pc[12].y, pc[11].x);\n"
    "}\n",
    // 5 and 6: sixteen-tap blur
    KST_BLUR,
    KST_BLUR,
    // 7 to 9: composites of two, three and four textures
    "void d3d_main() {\n"
    "  vec4 a = texture(s0, oT0.xy);\n"
    "  oC0 = vec4(a.rgb + texture(s1, oT0.xy).rgb * pc[8].x, a.a);\n"
    "}\n",
    "void d3d_main() {\n"
    "  vec4 a = texture(s0, oT0.xy);\n"
    "  vec3 b = texture(s1, oT0.xy).rgb + texture(s2, oT0.xy).rgb;\n"
    "  oC0 = vec4(a.rgb + b * pc[8].x, a.a);\n"
    "}\n",
    "void d3d_main() {\n"
    "  vec4 a = texture(s0, oT0.xy);\n"
    "  vec3 b = texture(s1, oT0.xy).rgb + texture(s2, oT0.xy).rgb + texture(s3, oT0.xy).rgb;\n"
    "  oC0 = vec4(a.rgb + b * pc[8].x, a.a);\n"
    "}\n",
};

// Usage and index together select the shader input: texture coordinate 0 is location 8 and 1 is
// location 9, so a wrong index feeds a different input.
constexpr D3DVERTEXELEMENT9 E(WORD stream, WORD offset, BYTE type, BYTE usage, BYTE index = 0) {
    return {stream, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
}

// One stream of 20-byte vertices: 12 bytes of position, then the texture coordinate.
const D3DVERTEXELEMENT9 kLayout0[] = {
    E(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
    E(0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD),
    D3DDECL_END(),
};
// The offsets must match ColorVertex: colour at 12, texture coordinate at 16. D3DCOLOR turns the
// ARGB word into red, green, blue, alpha order for the shader.
const D3DVERTEXELEMENT9 kLayout1[] = {
    E(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
    E(0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR),
    E(0, 16, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD),
    D3DDECL_END(),
};
// The second texture coordinate comes from a buffer of its own, so stream 1 must be bound as well.
const D3DVERTEXELEMENT9 kLayout2[] = {
    E(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
    E(0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD),
    E(1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1),
    D3DDECL_END(),
};
// Positions and texture coordinates lie in separate streams, so either can be replaced without the
// other.
const D3DVERTEXELEMENT9 kLayout3[] = {
    E(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
    E(1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD),
    D3DDECL_END(),
};
// Stream 2 has 16 bytes a vertex: three float weights and four byte indices. UBYTE4 reaches the
// shader unscaled, so index 7 arrives as 7.0, as int(bone) in boneRow needs.
const D3DVERTEXELEMENT9 kLayout4[] = {
    E(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
    E(1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD),
    E(2, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT),
    E(2, 12, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES),
    D3DDECL_END(),
};
// Order is the index here too: Band asks for layout 1 and fills its vertices to suit it.
const D3DVERTEXELEMENT9* const kLayouts[kBuiltinInputLayoutCount] = {kLayout0, kLayout1, kLayout2,
                                                                     kLayout3, kLayout4};

} // namespace

// The text is static, so the pointer stays valid and is not the caller's to free.
const char* BuiltinVertexShaderSource(int index) {
    return index >= 0 && index < kBuiltinVertexShaderCount ? kVertex[index] : nullptr;
}

const char* BuiltinPixelShaderSource(int index) {
    return index >= 0 && index < kBuiltinPixelShaderCount ? kPixel[index] : nullptr;
}

const D3DVERTEXELEMENT9* BuiltinInputLayoutElements(int index) {
    return index >= 0 && index < kBuiltinInputLayoutCount ? kLayouts[index] : nullptr;
}

} // namespace VL4
