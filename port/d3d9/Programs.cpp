/*
 * Wraps shader bodies into complete GLSL sources and compiles them on first use. A body supplies
 * d3d_main; the vertex or pixel builder puts the registers and varyings it may use in front, plus
 * a main that sets defaults, calls it and adapts the results to OpenGL. The streamed form reads
 * its first registers from a buffer record of its draw instead of uniforms, for which
 * StreamRegisterReads rewrites the body's text. ShaderResource caches both the rewriting and the
 * compiled shader of either form, so each is attempted once, and the fixed-function bodies follow
 * the same d3d_main contract.
 */
#include "port/d3d9/DeviceGL.h"
#include "port/d3d9/ShaderContract.h"

#include <cstdio>
#include <cstring>

namespace port::d3d9 {

// The locations fill 0 to 15, the sixteen attributes every OpenGL 3.3 driver must offer: COLOR 1
// goes to 5 and TEXCOORD 3 to 11. Both kinds of position share location 0. The layout qualifiers
// in FixedFunctionVertexBody repeat these numbers and must change with them. -1 means that the
// element has no shader input.
int AttributeLocation(BYTE usage, BYTE index) {
    switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT:
        return index == 0 ? 0 : -1;
    case D3DDECLUSAGE_BLENDWEIGHT:
        return index == 0 ? 1 : -1;
    case D3DDECLUSAGE_BLENDINDICES:
        return index == 0 ? 2 : -1;
    case D3DDECLUSAGE_NORMAL:
        return index == 0 ? 3 : -1;
    case D3DDECLUSAGE_COLOR:
        return index < 2 ? 4 + index : -1;
    case D3DDECLUSAGE_TANGENT:
        return index == 0 ? 6 : -1;
    case D3DDECLUSAGE_BINORMAL:
        return index == 0 ? 7 : -1;
    case D3DDECLUSAGE_TEXCOORD:
        return index < 8 ? 8 + index : -1;
    default:
        return -1;
    }
}

namespace {

// A line a register: before + n + after, for n from 0 to count - 1.
std::string PerRegister(int count, const char* before, const char* after) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += before;
        s += std::to_string(i);
        s += after;
    }
    return s;
}

} // namespace

namespace {

// The characters a GLSL identifier may hold. A match touching one of them is part of a longer
// name, such as vc inside myvc2.
bool IsNamePart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The extensions and the buffer a streamed program reads its draw's registers from: one record
// a draw, the first kStreamedVertexRegisters vertex registers and then the first
// kStreamedPixelRegisters pixel ones.
const char* const kStreamedHeader =
    "#extension GL_ARB_shader_draw_parameters : require\n"
    "#extension GL_ARB_shader_storage_buffer_object : require\n"
    "layout(std430) readonly buffer d3d_DrawConstants { vec4 d3d_Drawn[]; };\n";

} // namespace

// Rewrites every name[index] in the body as reader(index). Returns 1 when something was replaced,
// 0 when nothing was, and -1 when the array appears without an index or a bracket never closes; on
// -1 the body is left as it was, since the result is swapped in only at the end. For example
// vc[int(vc[2].x)] becomes d3d_VC(int(d3d_VC(2).x)). The search is purely textual, so names inside
// comments count as well.
int StreamRegisterReads(std::string& body, const char* name, const char* reader) {
    const std::size_t length = std::strlen(name);
    std::string out;
    bool any = false;
    std::size_t i = 0;
    while (i < body.size()) {
        const std::size_t at = body.find(name, i);
        if (at == std::string::npos) break;
        const std::size_t end = at + length;
        if ((at > 0 && IsNamePart(body[at - 1])) || (end < body.size() && IsNamePart(body[end]))) {
            // Part of a longer identifier: copied through unchanged, and the search goes on behind
            // it.
            out.append(body, i, end - i);
            i = end;
            continue;
        }
        std::size_t open = end;
        while (open < body.size() && (body[open] == ' ' || body[open] == '\t'))
            ++open;
        // The array used whole (passed on, measured) cannot be split into its two homes.
        if (open >= body.size() || body[open] != '[') return -1;
        std::size_t close = open + 1;
        // Counts the depth so that an index with brackets of its own, as in vc[a[1]], ends at the
        // outer one.
        for (int depth = 1; close < body.size(); ++close) {
            if (body[close] == '[') ++depth;
            if (body[close] == ']' && --depth == 0) break;
        }
        if (close >= body.size()) return -1;
        // The index may read registers too.
        std::string index = body.substr(open + 1, close - open - 1);
        // Only -1 matters here; an index that reads no register returns 0 and stays as it is.
        if (StreamRegisterReads(index, name, reader) < 0) return -1;
        out.append(body, i, at - i);
        out += reader;
        out += '(';
        out += index;
        out += ')';
        i = close + 1;
        any = true;
    }
    // Adds the rest after the last replacement, or the whole body if there was none.
    out.append(body, i, std::string::npos);
    body.swap(out);
    return any ? 1 : 0;
}

// The offset d3d_PixelOffset is multiplied by oPos.w, so that after the divide by w the shift on
// screen is the same at any depth.
std::string BuildVertexSource(const std::string& body, bool streamed) {
    std::string s = "#version 330 core\n";
    // GLSL wants #extension lines before any other code, so the header comes directly after the
    // version.
    if (streamed) s += kStreamedHeader;
    s += "uniform vec4 vc[256];\n"
         "uniform ivec4 vi[16];\n"
         "uniform bool vb[16];\n"
         "uniform vec2 d3d_PixelOffset;\n"
         "vec4 oPos;\n"
         "vec4 oFog;\n"
         "out vec4 oD0;\nout vec4 oD1;\n"
         "out float d3d_FogFactor;\n";
    s += PerRegister(8, "out vec4 oT", ";\n");
    if (streamed) {
        const std::string vertexCount = std::to_string(kStreamedVertexRegisters);
        // The cast to uint lets one comparison keep negative numbers away from the record as well
        // as large ones. The second overload is needed because GLSL does not convert uint to int
        // by itself.
        s += "uniform int d3d_DrawBase;\n"
             "flat out vec4 d3d_DrawnPixel[" +
             std::to_string(kStreamedPixelRegisters) +
             "];\n"
             "int d3d_DrawRecord = 0;\n"
             "vec4 d3d_VC(int r) {\n"
             "  return uint(r) < " +
             vertexCount +
             "u ? d3d_Drawn[d3d_DrawRecord + r] : vc[r];\n"
             "}\n"
             "vec4 d3d_VC(uint r) { return d3d_VC(int(r)); }\n";
    }
    s += "void d3d_main();\n"
         "void main() {\n";
    if (streamed) {
        // gl_DrawIDARB counts the draws inside one multi-draw and d3d_DrawBase is the record of
        // its first. With a base of 5 the third draw uses record 7, which starts at vector 7 *
        // kStreamedRegisters.
        s += "  d3d_DrawRecord = (d3d_DrawBase + gl_DrawIDARB) * " +
             std::to_string(kStreamedRegisters) + ";\n";
        // The fragment stage has no draw number, so the vertex stage passes the pixel registers
        // on. They are flat because interpolation could alter them.
        s += "  for (int i = 0; i < " + std::to_string(kStreamedPixelRegisters) +
             "; ++i)\n"
             "    d3d_DrawnPixel[i] = d3d_Drawn[d3d_DrawRecord + " +
             std::to_string(kStreamedVertexRegisters) + " + i];\n";
    }
    // Outputs a body never writes would be undefined in GLSL, hence a default for each before
    // d3d_main runs.
    s += "  oPos = vec4(0.0, 0.0, 0.0, 1.0);\n"
         "  oD0 = vec4(1.0); oD1 = vec4(0.0);\n"
         // A program that writes no fog factor leaves its colours unfogged.
         "  oFog = vec4(1.0);\n";
    s += PerRegister(8, "  oT", " = vec4(0.0, 0.0, 0.0, 1.0);\n");
    // Direct3D's depth 0..w becomes OpenGL's -w..w; its pixel centres sit half a pixel up and
    // left of OpenGL's; and rows go top first, as the back buffer keeps them.
    s += "  d3d_main();\n"
         "  d3d_FogFactor = clamp(oFog.x, 0.0, 1.0);\n"
         "  gl_Position = vec4(oPos.x + d3d_PixelOffset.x * oPos.w,\n"
         "                     -oPos.y + d3d_PixelOffset.y * oPos.w,\n"
         "                     2.0 * oPos.z - oPos.w, oPos.w);\n"
         "}\n"
         "#line 1\n";
    s += body;
    s += "\n";
    return s;
}

// The body leaves its colours in oC0 to oC3; main then applies fog to the rgb of oC0, tests its
// alpha and copies all four out. Core OpenGL has no alpha test of its own, hence the discard.
// Linear fog with start 0.2 and end 0.8 gives depth 0.5 a factor of 0.3 / 0.6 = 0.5, half fog
// colour. An alpha of 0.5 is compared as 128, and a function number outside 1 to 7 lets every
// pixel pass.
std::string BuildPixelSource(const std::string& body, bool streamed) {
    std::string s = "#version 330 core\n"
                    "uniform vec4 pc[32];\n"
                    "uniform ivec4 pi[16];\n"
                    "uniform bool pb[16];\n"
                    "uniform ivec2 d3d_AlphaTest;\n"
                    // Fog: x -1 off, 0 the vertex factor, else the table mode on depth;
                    // y, z, w start, end and density.
                    "uniform vec4 d3d_Fog;\n"
                    "uniform vec3 d3d_FogColor;\n"
                    // Per stage: the bump matrix 00, 01, 10, 11, and luminance scale, offset.
                    "uniform vec4 d3d_BumpMat[8];\n"
                    "uniform vec2 d3d_BumpLum[8];\n"
                    "in vec4 oD0;\nin vec4 oD1;\n"
                    "in float d3d_FogFactor;\n";
    // OpenGL joins the two stages by name, so these must match the outputs of BuildVertexSource in
    // name and type.
    s += PerRegister(8, "in vec4 oT", ";\n");
    s += PerRegister(16, "uniform sampler2D s", ";\n");
    if (streamed) {
        const std::string pixelCount = std::to_string(kStreamedPixelRegisters);
        s += "flat in vec4 d3d_DrawnPixel[" + pixelCount +
             "];\n"
             "vec4 d3d_PC(int r) { return uint(r) < " +
             pixelCount +
             "u ? d3d_DrawnPixel[r] : pc[r]; }\n"
             "vec4 d3d_PC(uint r) { return d3d_PC(int(r)); }\n";
    }
    // oC0 to oC3 are ordinary globals, which lets main change a colour after the body has written
    // it. The real outputs are assigned last.
    for (int i = 0; i < 4; ++i) {
        s += "vec4 oC" + std::to_string(i) + ";\n";
        s += "layout(location = " + std::to_string(i) + ") out vec4 d3d_Out" + std::to_string(i) +
             ";\n";
    }
    // The alpha test compares the 8-bit alpha that blending and the target will see.
    s += "void d3d_main();\n"
         "bool d3d_AlphaPasses(int a, int ref, int func) {\n"
         "  if (func == 1) return false;\n"
         "  if (func == 2) return a < ref;\n"
         "  if (func == 3) return a == ref;\n"
         "  if (func == 4) return a <= ref;\n"
         "  if (func == 5) return a > ref;\n"
         "  if (func == 6) return a != ref;\n"
         "  if (func == 7) return a >= ref;\n"
         "  return true;\n"
         "}\n"
         "void main() {\n"
         "  oC0 = vec4(0.0); oC1 = vec4(0.0); oC2 = vec4(0.0); oC3 = vec4(0.0);\n"
         "  d3d_main();\n"
         "  if (d3d_Fog.x >= 0.0) {\n"
         "    float f = d3d_FogFactor, z = gl_FragCoord.z, dz = d3d_Fog.w * z;\n"
         "    if (d3d_Fog.x == 1.0) f = exp(-dz);\n"
         "    else if (d3d_Fog.x == 2.0) f = exp(-dz * dz);\n"
         "    else if (d3d_Fog.x == 3.0)\n"
         "      f = d3d_Fog.z != d3d_Fog.y ? (d3d_Fog.z - z) / (d3d_Fog.z - d3d_Fog.y) : 1.0;\n"
         "    oC0.rgb = mix(d3d_FogColor, oC0.rgb, clamp(f, 0.0, 1.0));\n"
         "  }\n"
         "  int a = int(floor(clamp(oC0.a, 0.0, 1.0) * 255.0 + 0.5));\n"
         "  if (!d3d_AlphaPasses(a, d3d_AlphaTest.y, d3d_AlphaTest.x)) discard;\n"
         "  d3d_Out0 = oC0; d3d_Out1 = oC1; d3d_Out2 = oC2; d3d_Out3 = oC3;\n"
         "}\n"
         "#line 1\n";
    s += body;
    s += "\n";
    return s;
}

// Mode 1 undoes the viewport mapping: in a 640x480 viewport at 0, 0 the point (320, 120) becomes
// (0, 0.5). The position's fourth component holds 1/w; multiplying the result by w again keeps
// texture interpolation correct in perspective, while 0 there counts as w = 1. In mode 0 the
// matrix stands on the left of a column vector, which equals Direct3D's p x M when its row-major
// floats are loaded without transposing. That mode leaves oFog at the default from main, unfogged.
const char* FixedFunctionVertexBody() {
    return R"(
layout(location = 0) in vec4 ffPosition;
layout(location = 4) in vec4 ffColor0;
layout(location = 5) in vec4 ffColor1;
layout(location = 8) in vec4 ffTex0;
uniform int d3d_FfpMode;        // 1: pre-transformed screen positions, 0: transformed
uniform vec4 d3d_FfpViewport;   // x, y, width, height
uniform mat4 d3d_FfpTransform;  // world x view x projection, row vectors
void d3d_main() {
  if (d3d_FfpMode == 1) {
    float w = ffPosition.w != 0.0 ? 1.0 / ffPosition.w : 1.0;
    vec2 ndc = vec2((ffPosition.x - d3d_FfpViewport.x) / d3d_FfpViewport.z * 2.0 - 1.0,
                    1.0 - (ffPosition.y - d3d_FfpViewport.y) / d3d_FfpViewport.w * 2.0);
    oPos = vec4(ndc * w, ffPosition.z * w, w);
    // Pre-transformed vertices carry their fog factor in the specular alpha.
    oFog = vec4(ffColor1.a);
  } else {
    oPos = d3d_FfpTransform * vec4(ffPosition.xyz, 1.0);
  }
  oD0 = ffColor0;
  oD1 = ffColor1;
  oT0 = ffTex0;
}
)";
}

// The numbers are Direct3D's texture operations and argument selectors, the latter cut to their
// low three bits. Colour and alpha each run through ffOp with all four components; rgb is then
// taken from one and alpha from the other. A texture argument with nothing bound falls back to the
// diffuse colour, as does an operation not listed. Operation 5 on 0.5 and 0.6 gives 0.6.
const char* FixedFunctionPixelBody() {
    return R"(
uniform ivec4 d3d_FfpStage;   // colour op, alpha op, texture bound
uniform ivec4 d3d_FfpArgs;    // colour arg 1, colour arg 2, alpha arg 1, alpha arg 2
uniform vec4 d3d_FfpFactor;   // texture factor
vec4 ffArg(int arg, vec4 tex) {
  int which = arg & 7;
  if (which == 2) return d3d_FfpStage.z != 0 ? tex : oD0;
  if (which == 3) return d3d_FfpFactor;
  return oD0;
}
vec4 ffOp(int op, vec4 a, vec4 b) {
  if (op == 2) return a;
  if (op == 3) return b;
  if (op == 4) return a * b;
  if (op == 5) return clamp(a * b * 2.0, 0.0, 1.0);
  if (op == 6) return clamp(a * b * 4.0, 0.0, 1.0);
  if (op == 7) return clamp(a + b, 0.0, 1.0);
  return oD0;
}
void d3d_main() {
  vec4 tex = texture(s0, oT0.xy);
  vec4 c = ffOp(d3d_FfpStage.x, ffArg(d3d_FfpArgs.x, tex), ffArg(d3d_FfpArgs.y, tex));
  vec4 a = ffOp(d3d_FfpStage.y, ffArg(d3d_FfpArgs.z, tex), ffArg(d3d_FfpArgs.w, tex));
  oC0 = vec4(c.rgb, a.a);
}
)";
}

// -2 stands for not tried yet. The outcome is stored, also when it is -1, so the text is searched
// once. The rewriting works on a copy because source_ is still needed for the plain form.
int ShaderResource::StreamedReads() {
    std::lock_guard lock(mu_);
    if (streamedReads_ == -2) {
        std::string body = source_;
        streamedReads_ = pixel_ ? StreamRegisterReads(body, "pc", "d3d_PC")
                                : StreamRegisterReads(body, "vc", "d3d_VC");
        if (streamedReads_ < 0) return -1;
        streamedSource_ = pixel_ ? BuildPixelSource(body, true) : BuildVertexSource(body, true);
    }
    return streamedReads_;
}

unsigned ShaderResource::GLName(bool streamed) {
    if (!core_->IsRenderThread()) return 0;
    // Has to come before the lock below, because StreamedReads takes the same mutex. It also fills
    // streamedSource_, which the compile step uses.
    if (streamed && StreamedReads() < 0) return 0;
    std::lock_guard lock(mu_);
    Compiled& c = streamed ? streamed_ : plain_;
    if (c.tried) return c.name;
    // Set before compiling, so that a shader that fails is not compiled again at every draw: its
    // name stays 0 and is returned at once from then on.
    c.tried = true;
    // The streamed source can be moved out, as it is compiled at most once.
    std::string full = streamed ? std::move(streamedSource_)
                       : pixel_ ? BuildPixelSource(source_, false)
                                : BuildVertexSource(source_, false);
    GLuint sh = glCreateShader(pixel_ ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    const char* text = full.c_str();
    glShaderSource(sh, 1, &text, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetShaderiv(sh, GL_INFO_LOG_LENGTH, &len);
        // Keeps at least one byte, so the buffer is usable even if the driver reports an empty
        // log.
        std::string log(std::size_t(len > 0 ? len : 1), '\0');
        glGetShaderInfoLog(sh, GLsizei(log.size()), nullptr, log.data());
        glDeleteShader(sh);
        // The streamed form is the device's own choice: where it fails, the plain one serves.
        if (streamed) return 0;
        log_ = log;
        std::fprintf(stderr, "d3d9: %s shader does not compile:\n%s\n", pixel_ ? "pixel" : "vertex",
                     log_.c_str());
        return 0;
    }
    c.name = sh;
    return c.name;
}

} // namespace port::d3d9
