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
// The 2 x 2 texture on sampler 0, point sampled: rows top first, 0xAARRGGBB.
const std::uint32_t kTexels[4] = {0xFF204060, 0xFF406080, 0xFF6080A0, 0xFF80A0C0};
// Texel (0, 1) as colour.
const float kTexel01[4] = {0x60 / 255.0f, 0x80 / 255.0f, 0xA0 / 255.0f, 1.0f};
// The target's colour where a pixel is discarded.
constexpr D3DCOLOR kCleared = 0x40404040;

struct VertexCase {
    const char* name;
    const char* version;
    const char* body; // writes its result to oD0
    float expected[4];
};

struct PixelCase {
    const char* name;
    const char* program;
    float expected[4];
};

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
};

std::uint32_t Channel(std::uint32_t argb, int i) {
    static const int shift[4] = {16, 8, 0, 24}; // r, g, b, a
    return (argb >> shift[i]) & 0xFF;
}

void ExpectColour(std::uint32_t got, const float (&expected)[4]) {
    for (int ch = 0; ch < 4; ++ch) {
        const int want = int(std::lround(std::clamp(expected[ch], 0.0f, 1.0f) * 255.0f));
        EXPECT_LE(std::abs(int(Channel(got, ch)) - want), 1)
            << "channel "
            << "rgba"[ch] << ": " << Channel(got, ch) << " for " << want;
    }
}

// An 8 x 1 target that keeps alpha, the constants, and a quad over all of it whose vertices
// carry kTexCoord.
class ShaderValues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.Ok());
        ASSERT_EQ(D3D_OK, dev->CreateTexture(8, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                             D3DPOOL_DEFAULT, target.Put()));
        target->GetSurfaceLevel(0, level.Put());
        dev->SetRenderTarget(0, level.Get());
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetVertexShaderConstantF(0, &kConstants[0][0], 16);
        dev->SetPixelShaderConstantF(0, &kConstants[0][0], 16);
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
        for (int y = 0; y < 2; ++y)
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, kTexels + y * 2, 8);
        texture->UnlockRect(0);
        dev->SetTexture(0, texture.Get());
    }
    // Draws the quad with the two programs; the target's pixels, left to right.
    std::vector<std::uint32_t> Draw(const std::string& vsText, const std::string& psText,
                                    bool psIsGLSL = false) {
        ComPtr<IDirect3DVertexShader9> vs;
        ComPtr<IDirect3DPixelShader9> ps;
        std::string error;
        port::shader::AssembledShader check;
        EXPECT_TRUE(port::shader::Assemble(vsText, &check, &error)) << error;
        EXPECT_EQ(D3D_OK,
                  port::shader::CreateVertexShaderFromAssembly(dev.Device(), vsText, vs.Put()));
        if (psIsGLSL) {
            EXPECT_EQ(D3D_OK, dev->CreatePixelShaderFromGLSL(psText.c_str(), ps.Put()));
        } else {
            EXPECT_TRUE(port::shader::Assemble(psText, &check, &error)) << error;
            EXPECT_EQ(D3D_OK,
                      port::shader::CreatePixelShaderFromAssembly(dev.Device(), psText, ps.Put()));
        }
        if (!vs || !ps) return {};
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, kCleared, 1.0f, 0);
        dev->SetVertexShader(vs.Get());
        dev->SetPixelShader(ps.Get());
        float quad[4][8];
        const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        for (int i = 0; i < 4; ++i) {
            const float v[8] = {corners[i][0], corners[i][1], 0.5f,         1.0f,
                                kTexCoord[0],  kTexCoord[1],  kTexCoord[2], kTexCoord[3]};
            std::copy(v, v + 8, quad[i]);
        }
        EXPECT_EQ(D3D_OK, dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]));
        return dev.ReadPixels(level.Get());
    }
    template <std::size_t N> void RunVertexCases(const VertexCase (&cases)[N]);
    HeadlessDevice dev{8, 1};
    ComPtr<IDirect3DTexture9> target;
    ComPtr<IDirect3DSurface9> level;
    ComPtr<IDirect3DVertexDeclaration9> decl;
    ComPtr<IDirect3DTexture9> texture;
};

// Up to eight cases share a vertex program, each writing a texture coordinate output in place
// of oD0; pixel k of the target shows output k. A case that defines constants or labels runs
// alone.
template <std::size_t N> void ShaderValues::RunVertexCases(const VertexCase (&cases)[N]) {
    const char* pick = R"(
void d3d_main() {
  float x = gl_FragCoord.x;
  oC0 = x < 4.0 ? (x < 2.0 ? (x < 1.0 ? oT0 : oT1) : (x < 3.0 ? oT2 : oT3))
                : (x < 6.0 ? (x < 5.0 ? oT4 : oT5) : (x < 7.0 ? oT6 : oT7));
})";
    std::vector<const VertexCase*> group;
    auto run = [&] {
        if (group.empty()) return;
        std::string text = std::string(group[0]->version) + "\ndcl_position v0\nmov oPos, v0\n";
        for (std::size_t k = 0; k < group.size(); ++k) {
            std::string body = group[k]->body;
            for (std::size_t at; (at = body.find("oD0")) != std::string::npos;)
                body.replace(at, 3, "oT" + std::to_string(k));
            text += body + "\n";
        }
        const auto px = Draw(text, pick, true);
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
        const bool alone =
            body.find("def") != std::string::npos || body.find("label") != std::string::npos;
        if (!group.empty() &&
            (alone || group.size() == 8 || std::string(group[0]->version) != c.version))
            run();
        group.push_back(&c);
        if (alone) run();
    }
    run();
}

TEST_F(ShaderValues, VertexArithmeticWritesWhatItComputes) {
    RunVertexCases(kVertexArithmeticCases);
}

TEST_F(ShaderValues, VertexFunctionsAndAddressingWriteWhatTheyCompute) {
    RunVertexCases(kVertexFunctionCases);
}

TEST_F(ShaderValues, PixelInstructionsAndModifiersWriteWhatTheyCompute) {
    const std::string passOn =
        "vs_2_0\ndcl_position v0\ndcl_texcoord v1\nmov oPos, v0\nmov oT0, v1\nmov oD0, c0\n";
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.name);
        const auto px = Draw(passOn, c.program);
        ASSERT_EQ(px.size(), 8u);
        ExpectColour(px[3], c.expected);
    }
}

} // namespace
