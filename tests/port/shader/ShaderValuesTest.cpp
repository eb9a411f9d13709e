// Each instruction and modifier of the assembly, checked by the colour it writes: vertex
// programs write the colour their pixels pass on, pixel programs write it themselves.
#include "port/shader/ShaderAssembler.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace port::d3d9;
using TestSupport::HeadlessDevice;

// The same constants in the vertex and the pixel registers c0 to c15.
const float kConstants[16][4] = {
    {0.5f, 0.25f, 0.125f, 1.0f},  // c0
    {0.2f, 0.4f, 0.6f, 0.8f},     // c1
    {0.1f, 0.3f, 0.5f, 0.7f},     // c2
    {1.6f, 2.0f, -1.0f, 0.5f},    // c3
    {-0.5f, 0.625f, 0.25f, 4.0f}, // c4
    {0.9f, 0.9f, 0.9f, 0.9f},     // c5
    {-0.5f, 0.5f, -0.5f, 0.5f},   // c6
    {0.5f, 0.25f, 0.0f, 2.0f},    // c7
    {0.0f, 0.5f, 0.25f, 0.0f},    // c8
    {0.0f, 0.5f, 0.0f, 0.75f},    // c9
    {0.1f, 0.1f, 0.1f, 0.1f},     // c10
    {0.2f, 0.2f, 0.2f, 0.2f},     // c11
    {0.3f, 0.6f, 0.9f, 1.0f},     // c12
    {0.5f, 0.0f, 0.0f, 0.0f},     // c13
    {0.0f, 0.5f, 0.0f, 0.0f},     // c14
    {1.5f, 1.5f, 1.5f, 1.5f},     // c15
};
// Texture coordinate 0 of every vertex.
const float kTexCoord[4] = {0.25f, 0.625f, 0.75f, 1.0f};
// Vertex constants c16 to c18: the texture coordinates 1 to 3 that pixel programs receive
// (rows of the texm3x matrices, their w the eye of texm3x3vspec); c19 scales the position into
// coordinate 7, so that it varies across the target.
const float kStageCoordinates[4][4] = {
    {0.4f, 0.9f, 0.0f, 0.3f},
    {0.5f, 0.0f, 0.25f, 0.6f},
    {0.25f, 0.5f, 0.25f, 0.9f},
    {0.25f, 0.0f, 0.0f, 0.0f},
};
// The 2 x 2 texture on samplers 0 to 3, point sampled: rows top first, 0xAARRGGBB. Sampler 1
// clamps its coordinates; the others wrap.
const std::uint32_t kTexels[4] = {0xFF204060, 0xFF406080, 0xFF6080A0, 0xFF80A0C0};
// Texel (column, row) as colour.
const float kTexel00[4] = {0x20 / 255.0f, 0x40 / 255.0f, 0x60 / 255.0f, 1.0f};
// Column 1, row 0 is kTexels[1], 0xFF406080. These arrays restate kTexels as r, g, b, a, so a
// change to one must be made in the other.
const float kTexel10[4] = {0x40 / 255.0f, 0x60 / 255.0f, 0x80 / 255.0f, 1.0f};
const float kTexel01[4] = {0x60 / 255.0f, 0x80 / 255.0f, 0xA0 / 255.0f, 1.0f};
const float kTexel11[4] = {0x80 / 255.0f, 0xA0 / 255.0f, 0xC0 / 255.0f, 1.0f};
// Sampler 4 has the same texture with a second, 1 x 1 level of this colour, and point mipmaps.
constexpr std::uint32_t kLevel1Texel = 0xFFC08040;
// The bump-environment states of stage 1: matrix 00, 01, 10, 11, luminance scale and offset.
const float kBumpStage1[6] = {0.5f, -0.5f, 0.25f, 0.5f, 0.5f, 0.25f};
// The luminance texbeml scales by: the blue of texel (0, 1) through the scale and offset.
const float kLuminance = kTexel01[2] * 0.5f + 0.25f;
// The target's colour where a pixel is discarded.
constexpr D3DCOLOR kCleared = 0x40404040;

// A piece of a vertex program, not a whole one: RunVertexCases adds the version line and the
// position, and may join several pieces into one program. A piece must therefore write a temporary
// before reading it, or use one that no other piece in its group touches.
struct VertexCase {
    const char* name;
    // Kept apart from the body because only cases of equal version can share a program.
    const char* version;
    const char* body; // writes its result to oD0
    float expected[4];
};

// A complete pixel program with its version line, since each one is drawn alone. The expected
// values are what the target stores, so they already lie between 0 and 1.
struct PixelCase {
    const char* name;
    const char* program;
    float expected[4];
};

// The sincos cases take their angle from c3.w, which is 0.5. The fixture sets neither c21 nor c22,
// which those instructions also name, and the results must still be the true cosine and sine.
const float kC = 0.87758256f, kS = 0.47942554f; // cos 0.5, sin 0.5

// Arithmetic and matrices.
const VertexCase kVertexArithmeticCases[] = {
    {"mov", "vs_2_0", "mov oD0, c1", {0.2f, 0.4f, 0.6f, 0.8f}},
    {"add", "vs_2_0", "add oD0, c0, c2", {0.6f, 0.55f, 0.625f, 1.0f}},
    {"sub", "vs_2_0", "sub oD0, c1, c2", {0.1f, 0.1f, 0.1f, 0.1f}},
    {"mul", "vs_2_0", "mul oD0, c0, c1", {0.1f, 0.1f, 0.075f, 0.8f}},
    {"mad", "vs_2_0", "mad oD0, c0, c1, c2", {0.2f, 0.4f, 0.575f, 1.0f}},
    {"lrp", "vs_2_0", "lrp oD0, c0, c1, c2", {0.15f, 0.325f, 0.5125f, 0.8f}},
    {"dp3", "vs_2_0", "dp3 oD0, c0, c1", {0.275f, 0.275f, 0.275f, 0.275f}},
    {"dp4", "vs_2_0", "dp4 oD0, c0, c2", {0.8875f, 0.8875f, 0.8875f, 0.8875f}},
    {"min", "vs_2_0", "min oD0, c1, c2", {0.1f, 0.3f, 0.5f, 0.7f}},
    {"max", "vs_2_0", "max oD0, c1, c2", {0.2f, 0.4f, 0.6f, 0.8f}},
    {"slt", "vs_2_0", "slt oD0, c1, c0", {1, 0, 0, 1}},
    {"sge", "vs_2_0", "sge oD0, c1, c0", {0, 1, 1, 0}},
    {"rcp", "vs_2_0", "rcp oD0, c15.x", {0.6667f, 0.6667f, 0.6667f, 0.6667f}},
    {"rsq", "vs_2_0", "rsq oD0, c4.w", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"abs", "vs_2_0", "abs oD0, c6", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"frc", "vs_2_0", "frc oD0, c3", {0.6f, 0.0f, 0.0f, 0.5f}},
    {"exp", "vs_2_0", "exp oD0, c3.z", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"log", "vs_2_0", "log r0, c4.w\nmul oD0, r0, c2.x", {0.2f, 0.2f, 0.2f, 0.2f}},
    {"pow", "vs_2_0", "pow oD0, c0.x, c15.x", {0.35355f, 0.35355f, 0.35355f, 0.35355f}},
    {"nrm", "vs_2_0", "nrm r0, c13\nmov oD0, r0", {1, 0, 0, 0}},
    {"m4x4", "vs_2_0", "m4x4 oD0, c0, c8", {0.15625f, 0.875f, 0.1875f, 0.375f}},
    {"m3x2",
     "vs_2_0",
     "mov r0, c1\nm3x2 r0.xy, c0, c8\nmov oD0, r0",
     {0.15625f, 0.125f, 0.6f, 0.8f}},
    {"m3x3",
     "vs_2_0",
     "mov r0, c1\nm3x3 r0.xyz, c0, c8\nmov oD0, r0",
     {0.15625f, 0.125f, 0.0875f, 0.8f}},
};

// Functions, the address register and relative addressing, outputs and modifiers.
const VertexCase kVertexFunctionCases[] = {
    {"sincos",
     "vs_2_0",
     "mov r0, c0\nsincos r0.xy, c3.w, c21, c22\nmov oD0, r0",
     {kC, kS, 0.125f, 1.0f}},
    {"sincos sin only",
     "vs_2_0",
     "mov r0, c0\nsincos r0.y, c3.w, c21, c22\nmov oD0, r0",
     {0.5f, kS, 0.125f, 1.0f}},
    {"mova and c[a0.x + n]",
     "vs_2_0",
     "mova a0.x, c3.x\nmov oD0, c[a0.x + 10]",
     {0.3f, 0.6f, 0.9f, 1.0f}},
    {"mova and cN[a0.x]",
     "vs_2_0",
     "mova a0.y, c3.x\nmov oD0, c10[a0.y]",
     {0.3f, 0.6f, 0.9f, 1.0f}},
    {"relative address before the file reads zero",
     "vs_2_0",
     "mova a0.x, c3.z\nadd oD0, c[a0.x + 0], c0",
     {0.5f, 0.25f, 0.125f, 1.0f}},
    {"relative address onto a defined constant",
     "vs_2_0",
     "def c13, 0.25, 0.5, 0.75, 1\nmova a0.x, c3.y\nmov oD0, c[a0.x + 11]",
     {0.25f, 0.5f, 0.75f, 1.0f}},
    {"mov a0 of vs_1_1 floors",
     "vs_1_1",
     "mov a0.x, c3.x\nmov oD0, c[a0.x + 10]",
     {0.2f, 0.2f, 0.2f, 0.2f}},
    {"expp", "vs_2_0", "expp oD0, c3.z", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"expp of vs_1_1", "vs_1_1", "expp oD0, c4.x", {0.5f, 0.5f, 0.70711f, 1.0f}},
    {"logp", "vs_2_0", "logp r0, c0.x\nadd oD0, r0, c15", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"logp of vs_1_1", "vs_1_1", "logp r0, c4.y\nmul oD0, r0, c6", {0.5f, 0.625f, 0.33904f, 0.5f}},
    {"lit", "vs_2_0", "lit oD0, c7", {1.0f, 0.5f, 0.0625f, 1.0f}},
    {"lit facing away", "vs_2_0", "lit oD0, c6", {1, 0, 0, 1}},
    {"dst", "vs_2_0", "dst oD0, c8, c9", {1.0f, 0.25f, 0.25f, 0.75f}},
    {"crs", "vs_2_0", "mov r0, c0\ncrs r0.xyz, c13, c14\nmov oD0, r0", {0, 0, 0.25f, 1.0f}},
    {"oFog leaves the colour", "vs_2_0", "mov oFog, c0.x\nmov oD0, c1", {0.2f, 0.4f, 0.6f, 0.8f}},
    {"_sat",
     "vs_2_0",
     "add_sat oD1, c0, c15\nsub_sat r1, c0, c1\nadd oD0, r1, c2",
     {0.4f, 0.3f, 0.5f, 0.9f}},
    {"rep",
     "vs_2_0",
     "defi i0, 3, 0, 0, 0\nrep i0\nadd r0, r0, c10\nendrep\nmov oD0, r0",
     {0.3f, 0.3f, 0.3f, 0.3f}},
    {"loop with c[aL + n]",
     "vs_2_0",
     "defi i0, 2, 10, 3, 0\nloop aL, i0\nadd r0, r0, c[aL + 0]\nendloop\nmov oD0, r0",
     {0.6f, 0.1f, 0.1f, 0.1f}},
    {"if and else",
     "vs_2_0",
     "defb b0, false\nif b0\nmov oD0, c1\nelse\nmov oD0, c2\nendif",
     {0.1f, 0.3f, 0.5f, 0.7f}},
    {"call and label",
     "vs_2_0",
     "call l0\nmov oD0, r0\nret\nlabel l0\nmov r0, c12\nret",
     {0.3f, 0.6f, 0.9f, 1.0f}},
    {"callnz",
     "vs_2_0",
     "defb b1, true\ndefb b2, false\nmov r1, c2\ncallnz l1, b2\nmov r0, r1\ncallnz l1, b1\n"
     "add oD0, r0, r1\nret\nlabel l1\nmov r1, c10\nret",
     {0.2f, 0.4f, 0.6f, 0.8f}},
};

// Flow control on the integer and boolean registers the application sets: i2 = (3, 0, 0, 0),
// i3 = (2, 10, 3, 0), b2 false, b3 and b4 true.
const VertexCase kApplicationFlowCases[] = {
    {"rep", "vs_2_0", "rep i2\nadd r2, r2, c10\nendrep\nmov oD0, r2", {0.3f, 0.3f, 0.3f, 0.3f}},
    {"loop",
     "vs_2_0",
     "loop aL, i3\nadd r3, r3, c[aL + 0]\nendloop\nmov oD0, r3",
     {0.6f, 0.1f, 0.1f, 0.1f}},
    {"if true", "vs_2_0", "if b3\nmov oD0, c1\nelse\nmov oD0, c2\nendif", {0.2f, 0.4f, 0.6f, 0.8f}},
    {"if false", "vs_2_0", "if b2\nmov oD0, c1\nelse\nmov oD0, c2\nendif", {0.1f, 0.3f, 0.5f, 0.7f}},
    {"callnz",
     "vs_2_0",
     "mov r1, c2\ncallnz l1, b4\nmov oD0, r1\nret\nlabel l1\nmov r1, c10\nret",
     {0.1f, 0.1f, 0.1f, 0.1f}},
    {"the program's own definition first",
     "vs_2_0",
     "defi i2, 1, 0, 0, 0\ndefb b2, true\nrep i2\nadd r2, r2, c10\nendrep\nif b2\nadd r2, r2, c10\n"
     "endif\nmov oD0, r2",
     {0.2f, 0.2f, 0.2f, 0.2f}},
};

// The same programs after the application changed i2 to (1, 0, 0, 0) and b3 to false.
const VertexCase kChangedFlowCases[] = {
    {"rep", "vs_2_0", "rep i2\nadd r2, r2, c10\nendrep\nmov oD0, r2", {0.1f, 0.1f, 0.1f, 0.1f}},
    {"if", "vs_2_0", "if b3\nmov oD0, c1\nelse\nmov oD0, c2\nendif", {0.1f, 0.3f, 0.5f, 0.7f}},
};

// Rows pick inputs that separate similar rules. In cnd, c0.x is exactly 0.5, which is not above
// 0.5, so c2 is chosen. A saturated result is used again, because the target clamps anyway: _x2
// with _sat gives 1.6 in alpha, cut to 1 and then scaled to 0.9, where an uncut value would end at
// 1. For ps_1_4, c3.x = 1.6 is clamped to 1 and yields 0.5; ps_2_0 keeps it and yields 0.8.
const PixelCase kPixelCases[] = {
    {"texld",
     "ps_2_0\ndcl_2d s0\ndef c20, 0.25, 0.75, 0, 1\nmov r1, c20\ntexld r0, r1, s0\n"
     "mov oC0, r0",
     {kTexel01[0], kTexel01[1], kTexel01[2], kTexel01[3]}},
    {"texldp",
     "ps_2_0\ndcl_2d s0\ndef c20, 0.5, 1.5, 0, 2\nmov r1, c20\ntexldp r0, r1, s0\n"
     "mov oC0, r0",
     {kTexel01[0], kTexel01[1], kTexel01[2], kTexel01[3]}},
    {"texld of ps_1_4", "ps_1_4\ntexld r0, t0", {kTexel01[0], kTexel01[1], kTexel01[2], 1.0f}},
    {"tex of ps_1_1", "ps_1_1\ntex t0\nmov r0, t0", {kTexel01[0], kTexel01[1], kTexel01[2], 1.0f}},
    {"cmp", "ps_2_0\ncmp oC0, c6, c1, c2", {0.1f, 0.4f, 0.5f, 0.8f}},
    {"cnd", "ps_1_4\ncnd r0, c0, c1, c2", {0.1f, 0.3f, 0.5f, 0.8f}},
    {"dp2add", "ps_2_0\ndp2add r0, c0, c1, c2.w\nmov oC0, r0", {0.9f, 0.9f, 0.9f, 0.9f}},
    {"_pp with _sat",
     "ps_2_0\nsub_pp_sat r1, c0, c1\nadd_pp oC0, r1, c2",
     {0.4f, 0.3f, 0.5f, 0.9f}},
    {"texkill of a negative component",
     "ps_2_0\nmov r0, c3\ntexkill r0\nmov oC0, c1",
     {0.251f, 0.251f, 0.251f, 0.251f}},
    {"texkill of positive coordinates",
     "ps_2_0\ndcl t0\ntexkill t0\nmov oC0, c1",
     {0.2f, 0.4f, 0.6f, 0.8f}},
    {"texkill of ps_1_1", "ps_1_1\ntexkill t0\nmov r0, c1", {0.2f, 0.4f, 0.6f, 0.8f}},
    {"texcoord", "ps_1_1\ntexcoord t0\nmov r0, t0", {0.25f, 0.625f, 0.75f, 1.0f}},
    {"texcrd", "ps_1_4\ntexcrd r0.rgb, t0\n+mov r0.a, c0.a", {0.25f, 0.625f, 0.75f, 1.0f}},
    {"texcrd _dz",
     "ps_1_4\ntexcrd r0.rgb, t0_dz\n+mov r0.a, c0.a",
     {0.33333f, 0.83333f, 1.0f, 1.0f}},
    {"phase", "ps_1_4\nmov r1, c1\nphase\nmov r0, r1", {0.2f, 0.4f, 0.6f, 0.8f}},
    {"_x2", "ps_1_4\nmul_x2 r0, c0, c1", {0.2f, 0.2f, 0.15f, 1.0f}},
    {"_x4", "ps_1_4\nmul_x4 r0, c0, c2", {0.2f, 0.3f, 0.25f, 1.0f}},
    {"_x8", "ps_1_4\nmul_x8 r0, c0, c2", {0.4f, 0.6f, 0.5f, 1.0f}},
    {"_d2", "ps_1_4\nadd_d2 r0, c0, c1", {0.35f, 0.325f, 0.3625f, 0.9f}},
    {"_d4", "ps_1_4\nmov_d4 r0, c1", {0.05f, 0.1f, 0.15f, 0.2f}},
    {"_d8", "ps_1_4\nmov_d8 r0, c1", {0.025f, 0.05f, 0.075f, 0.1f}},
    {"_x2 with _sat",
     "ps_1_4\nmul_x2_sat r1, c0, c1\nmul r0, r1, c5",
     {0.18f, 0.18f, 0.135f, 0.9f}},
    {"_bx2", "ps_1_4\nadd r0, c2_bx2, c5", {0.1f, 0.5f, 0.9f, 1.0f}},
    {"_bias", "ps_1_4\nadd r0, c1_bias, c0", {0.2f, 0.15f, 0.225f, 1.0f}},
    {"source _x2", "ps_1_4\nmov r0, c2_x2", {0.2f, 0.6f, 1.0f, 1.0f}},
    {"1-", "ps_1_4\nmov r0, 1-c0", {0.5f, 0.75f, 0.875f, 0.0f}},
    {"negated _bx2", "ps_1_4\nadd r0, -c1_bx2, c2", {0.7f, 0.5f, 0.3f, 0.1f}},
    {"constants of ps_1_x are clamped",
     "ps_1_4\nmul r0, c3, c0",
     {0.5f, 0.25f, 0.0f, 0.5f}},
    {"defined constants of ps_1_x are clamped",
     "ps_1_1\ndef c7, 2, -3, 0.5, 1.5\nmad r0, c7, c0, c1",
     {0.7f, 0.15f, 0.6625f, 1.0f}},
    {"constants of ps_2_0 are not clamped", "ps_2_0\nmul oC0, c3, c0", {0.8f, 0.5f, 0.0f, 0.5f}},
    {"texldb unbiased",
     "ps_2_0\ndcl t7\ndcl_2d s4\ndef c20, 0, 0, 0, 0\nadd r1, t7, c20\ntexldb r0, r1, s4\n"
     "mov oC0, r0",
     {kTexel10[0], kTexel10[1], kTexel10[2], kTexel10[3]}},
    {"texldb biased to the next level",
     "ps_2_0\ndcl t7\ndcl_2d s4\ndef c20, 0, 0, 0, 6\nadd r1, t7, c20\ntexldb r0, r1, s4\n"
     "mov oC0, r0",
     {0xC0 / 255.0f, 0x80 / 255.0f, 0x40 / 255.0f, 1.0f}},
    {"texbem", "ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1",
     {kTexel11[0], kTexel11[1], kTexel11[2], kTexel11[3]}},
    {"texbeml",
     "ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1",
     {kTexel11[0] * kLuminance, kTexel11[1] * kLuminance, kTexel11[2] * kLuminance,
      kLuminance}},
    {"bem",
     "ps_1_4\nmov r1, c2\nbem r1.rg, c0, c1\nmov r0, r1",
     {0.7f, 0.35f, 0.5f, 0.7f}},
    {"texm3x2pad and texm3x2tex",
     "ps_1_1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2",
     {kTexel10[0], kTexel10[1], kTexel10[2], kTexel10[3]}},
    {"texm3x3",
     "ps_1_2\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\nmov r0, t3",
     {0.60235f, 0.34510f, 0.50196f, 1.0f}},
    {"texm3x3tex",
     "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\nmov r0, t3",
     {kTexel10[0], kTexel10[1], kTexel10[2], kTexel10[3]}},
    {"texm3x3spec",
     "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c5\n"
     "mov r0, t3",
     {kTexel00[0], kTexel00[1], kTexel00[2], kTexel00[3]}},
    {"texm3x3vspec",
     "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3vspec t3, t0\n"
     "mov r0, t3",
     {kTexel00[0], kTexel00[1], kTexel00[2], kTexel00[3]}},
    {"texreg2ar", "ps_1_1\ntexcoord t0\ntexreg2ar t1, t0\nmov r0, t1",
     {kTexel10[0], kTexel10[1], kTexel10[2], kTexel10[3]}},
    {"texreg2gb", "ps_1_1\ntexcoord t0\ntexreg2gb t1, t0\nmov r0, t1",
     {kTexel11[0], kTexel11[1], kTexel11[2], kTexel11[3]}},
    {"texreg2rgb", "ps_1_2\ntexcoord t0\ntexreg2rgb t1, t0\nmov r0, t1",
     {kTexel01[0], kTexel01[1], kTexel01[2], kTexel01[3]}},
    {"texdp3", "ps_1_2\ntexcoord t0\ntexdp3 t1, t0\nmov r0, t1",
     {0.6625f, 0.6625f, 0.6625f, 0.6625f}},
    {"texdp3tex", "ps_1_2\ntexcoord t0\ntexdp3tex t1, t0\nmov r0, t1",
     {kTexel10[0], kTexel10[1], kTexel10[2], kTexel10[3]}},
};

// The pixel programs' vertex program: coordinates 0 from the vertices, 1 to 3 constant, 7 from
// the position.
const char* const kPassOn = "vs_2_0\ndcl_position v0\ndcl_texcoord v1\nmov oPos, v0\nmov oT0, v1\n"
                            "mov oT1, c16\nmov oT2, c17\nmov oT3, c18\nmul oT7, v0, c19\n"
                            "mov oD0, c0\n";

// Takes channel i of a colour in the order r, g, b, a, although the packed order is ARGB: for
// 0xFF6080A0, channel 1 is 0x80.
std::uint32_t Channel(std::uint32_t argb, int i) {
    static const int shift[4] = {16, 8, 0, 24}; // r, g, b, a
    return (argb >> shift[i]) & 0xFF;
}

// Compares all four channels in steps of 1/255 and accepts a difference of one step, which leaves
// room for rounding on the device.
void ExpectColour(std::uint32_t got, const float (&expected)[4]) {
    for (int ch = 0; ch < 4; ++ch) {
        // The target cannot hold values outside 0 to 1, so the expectation is clamped in the same
        // way before scaling: 0.35355 becomes 90.
        const int want = int(std::lround(std::clamp(expected[ch], 0.0f, 1.0f) * 255.0f));
        // The channel is converted to int before the subtraction; in unsigned arithmetic 50 - 51
        // would wrap to a huge number.
        EXPECT_LE(std::abs(int(Channel(got, ch)) - want), 1)
            << "channel "
            << "rgba"[ch] << ": " << Channel(got, ch) << " for " << want;
    }
}

// An 8 x 1 target that keeps alpha, the constants, and a quad over all of it whose vertices
// carry kTexCoord.
class ShaderValues : public ::testing::Test {
protected:
    // Sets up everything the programs may read, in the registers and samplers the case tables
    // name. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dev.Ok());
        ASSERT_EQ(D3D_OK, dev->CreateTexture(8, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                             D3DPOOL_DEFAULT, target.Put()));
        // This surface is both the render target and what Draw reads back.
        target->GetSurfaceLevel(0, level.Put());
        dev->SetRenderTarget(0, level.Get());
        // Depth testing is off so that a draw reaches every pixel; the depth test switches it on
        // for itself.
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        // Without culling, the winding of the quad's two triangles does not matter.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Vertex and pixel constants are separate files, so the same table is loaded into both.
        dev->SetVertexShaderConstantF(0, &kConstants[0][0], 16);
        dev->SetPixelShaderConstantF(0, &kConstants[0][0], 16);
        // Two vectors of four floats at byte offsets 0 and 16. This must match the eight floats
        // per vertex that Draw builds.
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 16, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        ASSERT_EQ(D3D_OK, dev->CreateVertexDeclaration(elements, decl.Put()));
        dev->SetVertexDeclaration(decl.Get());
        ASSERT_EQ(D3D_OK,
                  dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.Put()));
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(D3D_OK, texture->LockRect(0, &lr, nullptr, 0));
        // Rows are copied one at a time because the pitch may be larger than the 8 bytes that two
        // texels take.
        for (int y = 0; y < 2; ++y)
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, kTexels + y * 2, 8);
        texture->UnlockRect(0);
        for (DWORD stage = 0; stage < 4; ++stage)
            dev->SetTexture(stage, texture.Get());
        // Needed by texreg2ar, which looks up t1 at (1.0, 0.25), taken from the alpha and red of
        // t0. Clamped, 1.0 falls in the right column and gives kTexel10; wrapped, it would land in
        // the left one.
        dev->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        dev->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        // Starts at c16, directly after the sixteen shared constants, so neither table overwrites
        // the other.
        dev->SetVertexShaderConstantF(16, &kStageCoordinates[0][0], 4);
        // The order must match kBumpStage1. With t0 sampling kTexel01, texbem moves t1 from (0.4,
        // 0.9) to about (0.71, 0.96): u gains 0.5 x 0.376 + 0.25 x 0.502, and v gains -0.5 x 0.376
        // + 0.5 x 0.502. That lands on kTexel11.
        const D3DTEXTURESTAGESTATETYPE bumpStates[6] = {
            D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01,  D3DTSS_BUMPENVMAT10,
            D3DTSS_BUMPENVMAT11, D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET};
        for (int i = 0; i < 6; ++i) {
            DWORD bits;
            // The state takes a DWORD that carries the bit pattern of the float, so the bytes are
            // copied; a conversion would turn 0.5 into 0.
            std::memcpy(&bits, &kBumpStage1[i], 4);
            // Stage 1, because the bump instructions in the table write t1 or r1 and use the state
            // of that stage.
            dev->SetTextureStageState(1, bumpStates[i], bits);
        }
        ASSERT_EQ(D3D_OK,
                  dev->CreateTexture(2, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, mipped.Put()));
        // This loop counter hides the member named level, the target's surface, within the loop.
        for (UINT level = 0; level < 2; ++level) {
            ASSERT_EQ(D3D_OK, mipped->LockRect(level, &lr, nullptr, 0));
            // Level 0 has two rows of 8 bytes and level 1 a single row of 4, hence the bounds and
            // sizes that depend on the level.
            for (UINT y = 0; y < 2 - level; ++y)
                std::memcpy(static_cast<BYTE*>(lr.pBits) + y * UINT(lr.Pitch),
                            level ? &kLevel1Texel : kTexels + y * 2, level ? 4 : 8);
            mipped->UnlockRect(level);
        }
        // Coordinate 7 moves 0.0625 per pixel, or 0.125 texels, so the computed mip level is -3
        // and the unbiased read uses level 0. The bias of 6 raises it to 3, which is limited to
        // level 1, the last one.
        dev->SetTexture(4, mipped.Get());
        dev->SetSamplerState(4, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    }
    // Draws the quad with the two programs on a cleared target (or over what it holds); the
    // target's pixels, left to right.
    std::vector<std::uint32_t> Draw(const std::string& vsText, const std::string& psText,
                                    bool psIsGLSL = false, bool clear = true) {
        ComPtr<IDirect3DVertexShader9> vs;
        ComPtr<IDirect3DPixelShader9> ps;
        std::string error;
        // The result is thrown away. Assembling here first gives the failure message its reason,
        // which the creation call returns only as a code.
        port::shader::AssembledShader check;
        EXPECT_TRUE(port::shader::Assemble(vsText, &check, &error)) << error;
        EXPECT_EQ(D3D_OK,
                  port::shader::CreateVertexShaderFromAssembly(dev.Device(), vsText, vs.Put()));
        // GLSL goes straight to the device and skips the assembler; RunVertexCases uses this path
        // for its selecting program.
        if (psIsGLSL) {
            EXPECT_EQ(D3D_OK, dev->CreatePixelShaderFromGLSL(psText.c_str(), ps.Put()));
        } else {
            EXPECT_TRUE(port::shader::Assemble(psText, &check, &error)) << error;
            EXPECT_EQ(D3D_OK,
                      port::shader::CreatePixelShaderFromAssembly(dev.Device(), psText, ps.Put()));
        }
        // An empty result tells the caller that nothing was drawn. Callers that index the pixels
        // must check for a size of 8 first.
        if (!vs || !ps) return {};
        // Clears the colour only. A caller that tests depth has to clear the depth buffer itself.
        if (clear) dev->Clear(0, nullptr, D3DCLEAR_TARGET, kCleared, 1.0f, 0);
        dev->SetVertexShader(vs.Get());
        dev->SetPixelShader(ps.Get());
        float quad[4][8];
        // Top left, top right, bottom left, bottom right: the order in which a strip of four
        // vertices makes two triangles covering the target.
        const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        for (int i = 0; i < 4; ++i) {
            // Depth 0.5 for every vertex; the fog and depth expectations are computed from it.
            const float v[8] = {corners[i][0], corners[i][1], 0.5f,         1.0f,
                                kTexCoord[0],  kTexCoord[1],  kTexCoord[2], kTexCoord[3]};
            std::copy(v, v + 8, quad[i]);
        }
        // The count is in triangles, and the stride is 32 bytes, one row of quad.
        EXPECT_EQ(D3D_OK, dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]));
        return dev.ReadPixels(level.Get());
    }
    // Leaves colour and depth as they are, so the earlier draw still shows wherever the new one
    // fails the depth test.
    std::vector<std::uint32_t> DrawOver(const std::string& vsText, const std::string& psText) {
        return Draw(vsText, psText, false, false);
    }
    template <std::size_t N> void RunVertexCases(const VertexCase (&cases)[N]);
    // Declared before the pointers below because members are destroyed in reverse order: the
    // resources are released while the device still exists.
    HeadlessDevice dev{8, 1};
    ComPtr<IDirect3DTexture9> target;
    ComPtr<IDirect3DSurface9> level;
    ComPtr<IDirect3DVertexDeclaration9> decl;
    ComPtr<IDirect3DTexture9> texture, mipped;
};

// Up to eight cases share a vertex program, each writing a texture coordinate output in place
// of oD0; pixel k of the target shows output k. A case that defines constants or labels runs
// alone.
template <std::size_t N> void ShaderValues::RunVertexCases(const VertexCase (&cases)[N]) {
    // Pixel centres lie at 0.5, 1.5 and so on, so pixel 2 has x = 2.5 and shows oT2. One draw thus
    // reads eight outputs.
    const char* pick = R"(
void d3d_main() {
  float x = gl_FragCoord.x;
  oC0 = x < 4.0 ? (x < 2.0 ? (x < 1.0 ? oT0 : oT1) : (x < 3.0 ? oT2 : oT3))
                : (x < 6.0 ? (x < 5.0 ? oT4 : oT5) : (x < 7.0 ? oT6 : oT7));
})";
    // Pointers into the caller's table, which outlives the group.
    std::vector<const VertexCase*> group;
    // Builds one program from the waiting cases, draws it, checks a pixel for each case and
    // empties the group.
    auto run = [&] {
        // Happens at the end when the last case ran alone and left nothing waiting.
        if (group.empty()) return;
        // The first case supplies the version for all, which is why a group never mixes versions.
        // The position is written once here, so bodies need not do it.
        std::string text = std::string(group[0]->version) + "\ndcl_position v0\nmov oPos, v0\n";
        for (std::size_t k = 0; k < group.size(); ++k) {
            std::string body = group[k]->body;
            // Replaces every oD0, as a body with if and else writes it twice. The search ends
            // because the replacement, such as oT3, does not contain oD0.
            for (std::size_t at; (at = body.find("oD0")) != std::string::npos;)
                body.replace(at, 3, "oT" + std::to_string(k));
            text += body + "\n";
        }
        const auto px = Draw(text, pick, true);
        // Guards the indexing below: Draw returns no pixels when a shader could not be created.
        ASSERT_EQ(px.size(), 8u) << text;
        for (std::size_t k = 0; k < group.size(); ++k) {
            SCOPED_TRACE(group[k]->name);
            ExpectColour(px[k], group[k]->expected);
        }
        group.clear();
    };
    for (const VertexCase& c : cases) {
        // Definitions and labels belong to the whole program.
        const std::string body = c.body;
        // Searching for "def" also finds defi and defb. Joined with others, a definition would
        // change registers that other cases read, labels could clash, and the ret before a label
        // would end the program ahead of later cases.
        const bool alone =
            body.find("def") != std::string::npos || body.find("label") != std::string::npos;
        // The waiting cases must be drawn before this one is added if it cannot join them. The 23
        // arithmetic cases share a version and define nothing, so they run as groups of 8, 8 and
        // 7.
        if (!group.empty() &&
            (alone || group.size() == 8 || std::string(group[0]->version) != c.version))
            run();
        group.push_back(&c);
        // Drawn at once, so that the next case cannot join it.
        if (alone) run();
    }
    // Draws the last group, which may hold fewer than eight cases.
    run();
}

TEST_F(ShaderValues, VertexArithmeticWritesWhatItComputes) {
    // The matrix rows are consecutive registers: m4x4 with c8 takes the dot products of c0 with c8
    // to c11, so x is 0.25 x 0.5 + 0.125 x 0.25 = 0.15625.
    RunVertexCases(kVertexArithmeticCases);
}

TEST_F(ShaderValues, VertexFunctionsAndAddressingWriteWhatTheyCompute) {
    // The address cases depend on rounding. mova rounds c3.x = 1.6 to 2, so c[a0.x + 10] reads
    // c12, while mov to a0 in vs_1_1 takes the floor, 1, and reads c11. An index of -1 must read
    // zero, which leaves only the added c0.
    RunVertexCases(kVertexFunctionCases);
}

TEST_F(ShaderValues, FlowControlReadsTheIntegerAndBooleanRegistersTheApplicationSets) {
    // Four registers of four values. The first two hold 9 so that reading the wrong register would
    // give a visibly wrong loop count.
    const int ints[16] = {9, 9, 9, 9, 9, 9, 9, 9, 3, 0, 0, 0, 2, 10, 3, 0};
    const BOOL bools[5] = {TRUE, TRUE, FALSE, TRUE, TRUE};
    ASSERT_EQ(D3D_OK, dev->SetVertexShaderConstantI(0, ints, 4));
    ASSERT_EQ(D3D_OK, dev->SetVertexShaderConstantB(0, bools, 5));
    // rep and loop add to r2 and r3 without setting them first, so they rely on temporaries
    // starting at zero. They share one program and therefore need different registers. The loop
    // reads c10 and c13, since i3 means two passes from 10 in steps of 3.
    RunVertexCases(kApplicationFlowCases);
    const int one[4] = {1, 0, 0, 0};
    const BOOL no = FALSE;
    // Only i2 and b3 change. The rep body is the same text as before but must now give 0.1 instead
    // of 0.3, so the values cannot be fixed when the program is translated.
    dev->SetVertexShaderConstantI(2, one, 1);
    dev->SetVertexShaderConstantB(3, &no, 1);
    RunVertexCases(kChangedFlowCases);
}

// Each register file keeps what was set, answers it back, and refuses a run past its end.
TEST_F(ShaderValues, IntegerAndBooleanRegistersReadBackAndStayInTheirFiles) {
    using SetI = HRESULT (IDirect3DDevice9::*)(UINT, const int*, UINT);
    using GetI = HRESULT (IDirect3DDevice9::*)(UINT, int*, UINT);
    using SetB = HRESULT (IDirect3DDevice9::*)(UINT, const BOOL*, UINT);
    using GetB = HRESULT (IDirect3DDevice9::*)(UINT, BOOL*, UINT);
    // Pointers to the device's methods let the same checks run on the vertex and the pixel files.
    const struct {
        const char* name;
        SetI setI;
        GetI getI;
        SetB setB;
        GetB getB;
    } files[] = {
        {"vertex", &IDirect3DDevice9::SetVertexShaderConstantI,
         &IDirect3DDevice9::GetVertexShaderConstantI, &IDirect3DDevice9::SetVertexShaderConstantB,
         &IDirect3DDevice9::GetVertexShaderConstantB},
        {"pixel", &IDirect3DDevice9::SetPixelShaderConstantI,
         &IDirect3DDevice9::GetPixelShaderConstantI, &IDirect3DDevice9::SetPixelShaderConstantB,
         &IDirect3DDevice9::GetPixelShaderConstantB},
    };
    // A raw pointer, because ->* does not go through an overloaded arrow operator.
    IDirect3DDevice9* d = dev.Device();
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const int ints[8] = {1, -2, 3, -4, 5, 6, 7, 8};
        int intsBack[12] = {};
        // Fills i14 and i15, the last two of the sixteen registers.
        EXPECT_EQ(D3D_OK, (d->*f.setI)(14, ints, 2));
        // Starts one register early, at i13, which was not set. Its zero shows that the write did
        // not spill below its range, and the values set follow from intsBack + 4.
        EXPECT_EQ(D3D_OK, (d->*f.getI)(13, intsBack, 3));
        EXPECT_EQ(0, intsBack[0]);
        EXPECT_EQ(0, std::memcmp(ints, intsBack + 4, sizeof ints));
        // A run of two from i15 would need i16, so the whole call is refused.
        EXPECT_EQ(D3DERR_INVALIDCALL, (d->*f.setI)(15, ints, 2));
        EXPECT_EQ(D3DERR_INVALIDCALL, (d->*f.getI)(16, intsBack, 1));
        // A null array is refused even though the range itself is valid.
        EXPECT_EQ(D3DERR_INVALIDCALL, (d->*f.setI)(0, nullptr, 1));
        const BOOL bools[3] = {TRUE, FALSE, TRUE};
        BOOL boolsBack[3] = {};
        // b13 to b15 are the end of the boolean file; the same run of three from b14 below goes
        // one past it.
        EXPECT_EQ(D3D_OK, (d->*f.setB)(13, bools, 3));
        EXPECT_EQ(D3D_OK, (d->*f.getB)(13, boolsBack, 3));
        EXPECT_EQ(0, std::memcmp(bools, boolsBack, sizeof bools));
        EXPECT_EQ(D3DERR_INVALIDCALL, (d->*f.setB)(14, bools, 3));
        EXPECT_EQ(D3DERR_INVALIDCALL, (d->*f.getB)(0, nullptr, 1));
    }
}

TEST_F(ShaderValues, PixelInstructionsAndModifiersWriteWhatTheyCompute) {
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.name);
        const auto px = Draw(kPassOn, c.program);
        // Stops before px[3] is read if the draw gave no pixels.
        ASSERT_EQ(px.size(), 8u);
        // For texldb the choice of pixel matters: pixel 3 lies left of the centre, so coordinate 7
        // is slightly negative there and wraps to the right column, giving kTexel10. Most other
        // inputs are the same across the target.
        ExpectColour(px[3], c.expected);
    }
}

// Render states take floats as their bit pattern. A numeric conversion would turn a fog start of
// 0.25 into 0.
DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Fog in blue over the colour c1, at depth 0.5.
struct FogCase {
    const char* name;
    const char* fogWrite; // how the vertex program writes oFog, if it does
    // With a table mode other than D3DFOG_NONE, the factor comes from the pixel's depth and the
    // value in oFog is not used.
    DWORD enable, tableMode;
    // The linear table uses start and end; the two exponential ones use density.
    float start, end, density;
    float expected[4];
};

// The result is factor x c1 + (1 - factor) x blue, with alpha left at 0.8. For a factor of 0.25,
// red is 0.05 and blue is 0.15 + 0.75 = 0.9. At depth 0.5 the linear table gives (1 - 0.5) / (1 -
// 0.25) = 0.667, exp gives e^-1 = 0.368 and exp2 gives e^-0.25 = 0.779.
const FogCase kFogCases[] = {
    {"off", "mov oFog, c0.y", FALSE, D3DFOG_NONE, 0, 1, 1, {0.2f, 0.4f, 0.6f, 0.8f}},
    {"vertex factor", "mov oFog, c0.y", TRUE, D3DFOG_NONE, 0, 1, 1, {0.05f, 0.1f, 0.9f, 0.8f}},
    {"vertex factor above 1", "mov oFog, c15.x", TRUE, D3DFOG_NONE, 0, 1, 1,
     {0.2f, 0.4f, 0.6f, 0.8f}},
    {"vertex factor below 0", "mov oFog, c6.x", TRUE, D3DFOG_NONE, 0, 1, 1,
     {0.0f, 0.0f, 1.0f, 0.8f}},
    {"no factor written", "", TRUE, D3DFOG_NONE, 0, 1, 1, {0.2f, 0.4f, 0.6f, 0.8f}},
    {"linear table before the vertex factor", "mov oFog, c0.y", TRUE, D3DFOG_LINEAR, 0.25f, 1, 1,
     {0.13333f, 0.26667f, 0.73333f, 0.8f}},
    {"exp table", "", TRUE, D3DFOG_EXP, 0, 1, 2, {0.07358f, 0.14715f, 0.85285f, 0.8f}},
    {"exp2 table", "", TRUE, D3DFOG_EXP2, 0, 1, 1, {0.15576f, 0.31152f, 0.68848f, 0.8f}},
};

TEST_F(ShaderValues, FogBlendsTheFogColourByTheFactor) {
    for (const FogCase& c : kFogCases) {
        SCOPED_TRACE(c.name);
        // Each row sets all the fog states, so nothing carries over from the row before.
        dev->SetRenderState(D3DRS_FOGENABLE, c.enable);
        dev->SetRenderState(D3DRS_FOGTABLEMODE, c.tableMode);
        dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
        dev->SetRenderState(D3DRS_FOGSTART, Bits(c.start));
        dev->SetRenderState(D3DRS_FOGEND, Bits(c.end));
        dev->SetRenderState(D3DRS_FOGDENSITY, Bits(c.density));
        const auto px = Draw(std::string("vs_2_0\ndcl_position v0\nmov oPos, v0\n") + c.fogWrite,
                             "ps_2_0\nmov oC0, c1");
        ASSERT_EQ(px.size(), 8u);
        ExpectColour(px[3], c.expected);
    }
}

// A program that writes depth draws first in c1; a quad at depth 0.5 in c2 follows with the
// test "less or equal", so the first colour stays only where the depth written is nearer.
struct DepthCase {
    const char* name;
    const char* program;
    // True if the first program's depth is below 0.5, so that the second quad fails the test and
    // c1 stays.
    bool nearer;
};

// texdepth divides r5.r by r5.g: 0.25 / 1 is nearer than 0.5, and 0.75 / 1 is not. For
// texm3x2depth, t1 is (0.4, 0.9, 0), so the dot products with t2 and t3 are 0.2 and 0.55, and the
// depth is about 0.364. In the last row both draws have depth 0.5, and the equal case lets the
// second one through.
const DepthCase kDepthCases[] = {
    {"texdepth", "ps_1_4\ndef c7, 0.25, 1, 0, 0\nmov r5, c7\ntexdepth r5\nmov r0, c1", true},
    {"texdepth farther", "ps_1_4\ndef c7, 0.75, 1, 0, 0\nmov r5, c7\ntexdepth r5\nmov r0, c1",
     false},
    {"texdepth over zero is 1", "ps_1_4\ndef c7, 0.25, 0, 0, 0\nmov r5, c7\ntexdepth r5\nmov r0, c1",
     false},
    {"texm3x2depth", "ps_1_3\ntexcoord t1\ntexm3x2pad t2, t1\ntexm3x2depth t3, t1\nmov r0, c1",
     true},
    {"the vertex depth without them", "ps_1_4\nmov r0, c1", false},
};

TEST_F(ShaderValues, DepthInstructionsReplaceThePixelsDepth) {
    ComPtr<IDirect3DSurface9> depth;
    // Has the same 8 x 1 size as the target it is used with.
    ASSERT_EQ(D3D_OK, dev->CreateDepthStencilSurface(8, 1, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0,
                                                     FALSE, depth.Put()));
    dev->SetDepthStencilSurface(depth.Get());
    // The fixture turned depth testing off; without it the second quad would cover the first in
    // every row.
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    for (const DepthCase& c : kDepthCases) {
        SCOPED_TRACE(c.name);
        // Draw clears colour only, so the depth written by the previous row has to be reset to the
        // far value here.
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        // The pixels are not needed yet: this draw is there for the colour and depth it leaves
        // behind.
        Draw(kPassOn, c.program);
        const auto px = DrawOver(kPassOn, "ps_2_0\nmov oC0, c2");
        ASSERT_EQ(px.size(), 8u);
        // kConstants[1] and kConstants[2] are c1 and c2, the colours of the first and the second
        // draw.
        ExpectColour(px[3], c.nearer ? kConstants[1] : kConstants[2]);
    }
}

} // namespace
