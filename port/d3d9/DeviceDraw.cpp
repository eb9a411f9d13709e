// The device's drawing: render targets, state translation, programs, vertex input, draws,
// clears and copies between surfaces. Render thread only.
#include "port/d3d9/Device.h"
#include "port/d3d9/DeviceGL.h"
#include "port/d3d9/Formats.h"
#include "port/d3d9/MatrixProduct.h"
#include "port/d3d9/ShaderContract.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace port::d3d9 {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

GLenum CompareFunc(DWORD f) {
    return (f >= D3DCMP_NEVER && f <= D3DCMP_ALWAYS) ? GLenum(GL_NEVER + (f - 1)) : GL_ALWAYS;
}

// A Direct3D code looked up in the table of its OpenGL values, the first entry standing for
// code `first`; codes outside the table take the fallback.
template <typename T, std::size_t N>
T FromTable(const T (&table)[N], DWORD code, DWORD first, T fallback) {
    return code >= first && code - first < N ? table[code - first] : fallback;
}

GLenum StencilOp(DWORD op) {
    static const GLenum ops[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                 GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return FromTable(ops, op, D3DSTENCILOP_KEEP, GLenum(GL_KEEP));
}

// The two "both" factors have no single OpenGL factor; BlendPair reads them.
GLenum BlendFactor(DWORD b) {
    static const GLenum factors[] = {
        GL_ZERO,
        GL_ONE,
        GL_SRC_COLOR,
        GL_ONE_MINUS_SRC_COLOR,
        GL_SRC_ALPHA,
        GL_ONE_MINUS_SRC_ALPHA,
        GL_DST_ALPHA,
        GL_ONE_MINUS_DST_ALPHA,
        GL_DST_COLOR,
        GL_ONE_MINUS_DST_COLOR,
        GL_SRC_ALPHA_SATURATE,
        // D3DBLEND_BOTHSRCALPHA and D3DBLEND_BOTHINVSRCALPHA
        GL_ONE,
        GL_ONE,
        GL_CONSTANT_COLOR,
        GL_ONE_MINUS_CONSTANT_COLOR,
    };
    return FromTable(factors, b, D3DBLEND_ZERO, GLenum(GL_ONE));
}

// The pair of factors, with the two "both" forms that set source and destination at once.
void BlendPair(DWORD src, DWORD dst, GLenum* s, GLenum* d) {
    if (src == D3DBLEND_BOTHSRCALPHA) {
        *s = GL_SRC_ALPHA;
        *d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        *s = GL_ONE_MINUS_SRC_ALPHA;
        *d = GL_SRC_ALPHA;
    } else {
        *s = BlendFactor(src);
        *d = BlendFactor(dst);
    }
}

GLenum BlendOp(DWORD op) {
    static const GLenum ops[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                 GL_MAX};
    return FromTable(ops, op, D3DBLENDOP_ADD, GLenum(GL_FUNC_ADD));
}

GLenum AddressMode(DWORD a, bool haveMirrorOnce) {
    static const GLenum modes[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE,
                                   GL_CLAMP_TO_BORDER, GL_MIRROR_CLAMP_TO_EDGE};
    GLenum mode = FromTable(modes, a, D3DTADDRESS_WRAP, GLenum(GL_REPEAT));
    // Mirroring once needs OpenGL 4.4 or its extension; plain mirroring comes nearest.
    return mode == GL_MIRROR_CLAMP_TO_EDGE && !haveMirrorOnce ? GL_MIRRORED_REPEAT : mode;
}

GLenum PolygonMode(DWORD fill) {
    static const GLenum modes[] = {GL_POINT, GL_LINE, GL_FILL};
    return FromTable(modes, fill, D3DFILL_POINT, GLenum(GL_FILL));
}

void ColorToFloats(D3DCOLOR c, float out[4]) {
    out[0] = float((c >> 16) & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float(c & 0xFF) / 255.0f;
    out[3] = float((c >> 24) & 0xFF) / 255.0f;
}

float FloatOf(DWORD d) {
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

// Each primitive type: its OpenGL mode and the vertices n primitives take (n x perPrimitive +
// shared).
struct PrimitiveForm {
    GLenum mode;
    UINT perPrimitive, shared;
};

PrimitiveForm FormOf(D3DPRIMITIVETYPE type) {
    static const PrimitiveForm forms[] = {
        {GL_POINTS, 1, 0},    {GL_LINES, 2, 0},          {GL_LINE_STRIP, 1, 1},
        {GL_TRIANGLES, 3, 0}, {GL_TRIANGLE_STRIP, 1, 2}, {GL_TRIANGLE_FAN, 1, 2},
    };
    return FromTable(forms, type, D3DPT_POINTLIST, PrimitiveForm{GL_POINTS, 0, 0});
}

UINT VertexCount(D3DPRIMITIVETYPE type, UINT n) {
    const PrimitiveForm f = FormOf(type);
    return n * f.perPrimitive + f.shared;
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE type) {
    return FormOf(type).mode;
}

struct AttribFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
    UINT bytes; // 0 for the types the device does not take
};

bool AttribFormatOf(BYTE type, AttribFormat* f) {
    static const AttribFormat formats[] = {
        {1, GL_FLOAT, GL_FALSE, 4},  // FLOAT1
        {2, GL_FLOAT, GL_FALSE, 8},  // FLOAT2
        {3, GL_FLOAT, GL_FALSE, 12}, // FLOAT3
        {4, GL_FLOAT, GL_FALSE, 16}, // FLOAT4
        // Memory order B, G, R, A: OpenGL's BGRA size swizzles it into r, g, b, a.
        {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}, // D3DCOLOR
        {4, GL_UNSIGNED_BYTE, GL_FALSE, 4},      // UBYTE4
        {2, GL_SHORT, GL_FALSE, 4},              // SHORT2
        {4, GL_SHORT, GL_FALSE, 8},              // SHORT4
        {4, GL_UNSIGNED_BYTE, GL_TRUE, 4},       // UBYTE4N
        {2, GL_SHORT, GL_TRUE, 4},               // SHORT2N
        {4, GL_SHORT, GL_TRUE, 8},               // SHORT4N
        {2, GL_UNSIGNED_SHORT, GL_TRUE, 4},      // USHORT2N
        {4, GL_UNSIGNED_SHORT, GL_TRUE, 8},      // USHORT4N
        {0, 0, GL_FALSE, 0},                     // UDEC3
        {0, 0, GL_FALSE, 0},                     // DEC3N
        {2, GL_HALF_FLOAT, GL_FALSE, 4},         // FLOAT16_2
        {4, GL_HALF_FLOAT, GL_FALSE, 8},         // FLOAT16_4
    };
    *f = FromTable(formats, type, D3DDECLTYPE_FLOAT1, AttribFormat{0, 0, GL_FALSE, 0});
    return f->bytes != 0;
}

void AttachColor(GLenum target, GLenum attachment, IDirect3DSurface9* s) {
    if (s) {
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, s->Texture()->GLName(),
                               GLint(s->Level()));
    } else {
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, 0, 0);
    }
}

void AttachDepth(GLenum target, IDirect3DSurface9* s) {
    glFramebufferRenderbuffer(target, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (!s) return;
    glFramebufferRenderbuffer(
        target, s->GetFormat() == D3DFMT_D16 ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT,
        GL_RENDERBUFFER, s->GLRenderbuffer());
}

// ---------------------------------------------------------------- render states

using RenderStates = std::array<DWORD, D3DRS_COUNT>;

void ApplyScissor(const RenderStates& rs, const RECT& scissor) {
    if (rs[D3DRS_SCISSORTESTENABLE]) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissor.left, scissor.top, scissor.right - scissor.left,
                  scissor.bottom - scissor.top);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

void ApplyCulling(const RenderStates& rs) {
    // Direct3D's clockwise triangles (on a y-down screen) are counter-clockwise in the
    // back buffer's coordinates, so they are OpenGL's front faces.
    glFrontFace(GL_CCW);
    const DWORD cull = rs[D3DRS_CULLMODE];
    if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
        glEnable(GL_CULL_FACE);
        glCullFace(cull == D3DCULL_CW ? GL_FRONT : GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
}

void ApplyDepth(const RenderStates& rs) {
    if (rs[D3DRS_ZENABLE] != D3DZB_FALSE) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
}

// One face's stencil test, from the clockwise states or the counter-clockwise set.
void ApplyStencilFace(const RenderStates& rs, GLenum face, bool ccwStates, GLint ref, GLuint mask) {
    auto state = [&](D3DRENDERSTATETYPE cw, D3DRENDERSTATETYPE ccw) {
        return rs[ccwStates ? ccw : cw];
    };
    glStencilFuncSeparate(face, CompareFunc(state(D3DRS_STENCILFUNC, D3DRS_CCW_STENCILFUNC)), ref,
                          mask);
    glStencilOpSeparate(face, StencilOp(state(D3DRS_STENCILFAIL, D3DRS_CCW_STENCILFAIL)),
                        StencilOp(state(D3DRS_STENCILZFAIL, D3DRS_CCW_STENCILZFAIL)),
                        StencilOp(state(D3DRS_STENCILPASS, D3DRS_CCW_STENCILPASS)));
}

void ApplyStencil(const RenderStates& rs) {
    if (!rs[D3DRS_STENCILENABLE]) {
        glDisable(GL_STENCIL_TEST);
        return;
    }
    glEnable(GL_STENCIL_TEST);
    const GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xFF);
    const GLuint mask = rs[D3DRS_STENCILMASK];
    // Back faces take the counter-clockwise states only in two-sided mode.
    ApplyStencilFace(rs, GL_FRONT, false, ref, mask);
    ApplyStencilFace(rs, GL_BACK, rs[D3DRS_TWOSIDEDSTENCILMODE] != 0, ref, mask);
    glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
}

void ApplyBlend(const RenderStates& rs) {
    if (!rs[D3DRS_ALPHABLENDENABLE]) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    GLenum s, d, sa, da;
    BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &s, &d);
    GLenum op = BlendOp(rs[D3DRS_BLENDOP]), opa = op;
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &sa, &da);
        opa = BlendOp(rs[D3DRS_BLENDOPALPHA]);
    } else {
        sa = s;
        da = d;
    }
    glBlendFuncSeparate(s, d, sa, da);
    glBlendEquationSeparate(op, opa);
    float f[4];
    ColorToFloats(rs[D3DRS_BLENDFACTOR], f);
    glBlendColor(f[0], f[1], f[2], f[3]);
}

void ApplyColorWrites(const RenderStates& rs) {
    static const D3DRENDERSTATETYPE writeStates[4] = {
        D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2,
        D3DRS_COLORWRITEENABLE3};
    for (GLuint i = 0; i < 4; ++i) {
        DWORD m = rs[writeStates[i]];
        glColorMaski(i, (m & D3DCOLORWRITEENABLE_RED) != 0, (m & D3DCOLORWRITEENABLE_GREEN) != 0,
                     (m & D3DCOLORWRITEENABLE_BLUE) != 0, (m & D3DCOLORWRITEENABLE_ALPHA) != 0);
    }
}

// The render states behind each group; a group is emitted when one of them changed.
const D3DRENDERSTATETYPE kScissorStates[] = {D3DRS_SCISSORTESTENABLE};
const D3DRENDERSTATETYPE kCullStates[] = {D3DRS_CULLMODE};
const D3DRENDERSTATETYPE kFillStates[] = {D3DRS_FILLMODE};
const D3DRENDERSTATETYPE kDepthStates[] = {D3DRS_ZENABLE, D3DRS_ZFUNC, D3DRS_ZWRITEENABLE};
const D3DRENDERSTATETYPE kStencilStates[] = {
    D3DRS_STENCILENABLE,       D3DRS_STENCILREF,      D3DRS_STENCILMASK,     D3DRS_STENCILWRITEMASK,
    D3DRS_STENCILFUNC,         D3DRS_STENCILFAIL,     D3DRS_STENCILZFAIL,    D3DRS_STENCILPASS,
    D3DRS_TWOSIDEDSTENCILMODE, D3DRS_CCW_STENCILFUNC, D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILZFAIL,
    D3DRS_CCW_STENCILPASS};
const D3DRENDERSTATETYPE kBlendStates[] = {
    D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,       D3DRS_DESTBLEND,
    D3DRS_BLENDOP,          D3DRS_BLENDFACTOR,    D3DRS_SEPARATEALPHABLENDENABLE,
    D3DRS_SRCBLENDALPHA,    D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA};
const D3DRENDERSTATETYPE kColorWriteStates[] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1,
                                                D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};

// Copies the group's states into the shadow of what OpenGL holds; true when one differed.
template <std::size_t N>
bool TakeChanges(const RenderStates& now, RenderStates& bound,
                 const D3DRENDERSTATETYPE (&states)[N]) {
    bool changed = false;
    for (D3DRENDERSTATETYPE st : states) {
        if (now[st] != bound[st]) {
            bound[st] = now[st];
            changed = true;
        }
    }
    return changed;
}

// Copies `now` over what the program was last sent and answers whether it must be sent: it
// differed, or nothing is known of what the program holds.
template <typename T, std::size_t N>
bool TakeUniform(const T (&now)[N], T (&set)[N], bool known) {
    if (known && std::memcmp(now, set, sizeof now) == 0) return false;
    std::memcpy(set, now, sizeof now);
    return true;
}

// ---------------------------------------------------------------- programs

// The uniforms of the register contract a program may use; a missing one stays -1.
const struct {
    GLint GLProgram::*slot;
    const char* name;
} kProgramUniforms[] = {
    {&GLProgram::vc, "vc"},
    {&GLProgram::pc, "pc"},
    {&GLProgram::pixelOffset, "d3d_PixelOffset"},
    {&GLProgram::alphaTest, "d3d_AlphaTest"},
    {&GLProgram::fog, "d3d_Fog"},
    {&GLProgram::fogColor, "d3d_FogColor"},
    {&GLProgram::bumpMat, "d3d_BumpMat"},
    {&GLProgram::bumpLum, "d3d_BumpLum"},
    {&GLProgram::vi, "vi"},
    {&GLProgram::vb, "vb"},
    {&GLProgram::pi, "pi"},
    {&GLProgram::pb, "pb"},
    {&GLProgram::ffpMode, "d3d_FfpMode"},
    {&GLProgram::ffpViewport, "d3d_FfpViewport"},
    {&GLProgram::ffpTransform, "d3d_FfpTransform"},
    {&GLProgram::ffpStage, "d3d_FfpStage"},
    {&GLProgram::ffpArgs, "d3d_FfpArgs"},
    {&GLProgram::ffpFactor, "d3d_FfpFactor"},
    {&GLProgram::drawBase, "d3d_DrawBase"},
};

// Links a vertex and a fragment shader; a pair that does not link (or a shader that did not
// compile) gives a program that is not ok, kept so the link is not tried again at every draw.
GLProgram LinkProgram(GLuint vertex, GLuint fragment) {
    GLProgram p;
    if (!vertex || !fragment) return p;
    p.name = glCreateProgram();
    glAttachShader(p.name, vertex);
    glAttachShader(p.name, fragment);
    glLinkProgram(p.name);
    GLint ok = 0;
    glGetProgramiv(p.name, GL_LINK_STATUS, &ok);
    p.ok = ok != 0;
    if (!p.ok) {
        char log[1024] = {};
        glGetProgramInfoLog(p.name, sizeof log, nullptr, log);
        std::fprintf(stderr, "d3d9: program does not link:\n%s\n", log);
        return p;
    }
    glUseProgram(p.name);
    for (int i = 0; i < 16; ++i) {
        char sampler[16];
        std::snprintf(sampler, sizeof sampler, "s%d", i);
        GLint loc = glGetUniformLocation(p.name, sampler);
        if (loc < 0) continue;
        glUniform1i(loc, i);
        p.samplers |= 1u << i;
    }
    for (const auto& u : kProgramUniforms)
        p.*u.slot = glGetUniformLocation(p.name, u.name);
    p.streamed = p.drawBase >= 0;
    if (p.streamed) {
        const GLuint block =
            glGetProgramResourceIndex(p.name, GL_SHADER_STORAGE_BLOCK, "d3d_DrawConstants");
        if (block != GL_INVALID_INDEX) glShaderStorageBlockBinding(p.name, block, 0);
    }
    return p;
}

// Sends a program the constant registers written since it last took them (all of them when
// `all`), as one run from the lowest to the highest such register; registers below `floor`
// come from the draw records and are not sent.
void SendRegisters(ConstantFile& file, const float* values, GLuint program, GLint base,
                   const char* name, std::vector<GLint>& at, std::uint64_t& synced,
                   const GLProgram& p, bool all, UINT floor, DrawBatch& batch) {
    const UINT count = UINT(file.stamp.size());
    UINT low = count, high = 0;
    if (all) {
        low = 0;
        high = count;
    } else if (file.owner == &p) {
        low = file.low;
        high = file.high;
    } else {
        file.WrittenSince(synced, &low, &high);
    }
    file.owner = &p;
    file.low = ~0u;
    file.high = 0;
    synced = file.clock;
    low = std::max(low, floor);
    if (base < 0 || low >= high) return;
    GLint location = base;
    if (low > 0) {
        if (at.empty()) at.assign(count, -2);
        if (at[low] == -2) {
            char element[24];
            std::snprintf(element, sizeof element, "%s[%u]", name, low);
            at[low] = glGetUniformLocation(program, element);
        }
        // Past the registers the program reads, the array has no elements.
        location = at[low];
        if (location < 0) return;
    }
    batch.Send();
    glUniform4fv(location, GLsizei(high - low), values + std::size_t(low) * 4);
}

// The framebuffer kept for these targets, made (and checked) when first asked for; 0 when
// they do not make a complete one. A full cache gives up the framebuffer used longest ago.
GLuint TargetFramebufferFor(TargetFramebuffers& framebuffers, GLBound& b, DrawBatch& batch,
                            const TargetFramebuffer& want) {
    auto& cache = framebuffers.kept;
    const std::uint64_t now = ++framebuffers.clock;
    for (TargetFramebuffer& f : cache) {
        if (!f.SameTargets(want)) continue;
        f.used = now;
        return f.complete ? f.fbo : 0;
    }
    batch.Send();
    if (cache.size() >= kMaxTargetFramebuffers) {
        auto oldest =
            std::min_element(cache.begin(), cache.end(),
                             [](const auto& x, const auto& y) { return x.used < y.used; });
        if (b.drawFbo == oldest->fbo) b.drawFbo = GLBound::kUnknown;
        glDeleteFramebuffers(1, &oldest->fbo);
        cache.erase(oldest);
    }
    TargetFramebuffer f = want;
    f.used = now;
    glGenFramebuffers(1, &f.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f.fbo);
    b.drawFbo = f.fbo;
    GLenum buffers[4];
    for (std::size_t i = 0; i < f.colors.size(); ++i) {
        const GLenum attachment = GLenum(GL_COLOR_ATTACHMENT0 + i);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, f.colors[i],
                               f.colors[i] ? f.levels[i] : 0);
        buffers[i] = f.colors[i] ? attachment : GL_NONE;
    }
    glDrawBuffers(4, buffers);
    if (f.depth)
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER,
                                  f.d16 ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT,
                                  GL_RENDERBUFFER, f.depth);
    f.complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    cache.push_back(f);
    return f.complete ? f.fbo : 0;
}

} // namespace

// ---------------------------------------------------------------- targets and state

// Each set of targets gets a framebuffer of its own, attached and checked once; with caching
// off, the one plain framebuffer has the targets attached again whenever one changed.
HRESULT IDirect3DDevice9::BindTargets() {
    GLBound& b = gl_->bound;
    if (gl_->targetsDirty) {
        // Asking for the names uploads what waits to go up before anything draws into it.
        TargetFramebuffer want;
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            if (!targets_[i]) continue;
            want.colors[i] = targets_[i]->Texture()->GLName();
            want.levels[i] = GLint(targets_[i]->Level());
        }
        IDirect3DSurface9* depth = AttachedDepth();
        if (depth) {
            want.depth = depth->GLRenderbuffer();
            want.d16 = depth->GetFormat() == D3DFMT_D16;
        }
        gl_->drawFbo = gl_->caching ? TargetFramebufferFor(gl_->framebuffers, b, gl_->batch, want)
                                    : gl_->plainFbo;
        if (!gl_->caching) {
            gl_->batch.Send();
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->plainFbo);
            b.drawFbo = gl_->plainFbo;
            GLenum buffers[4];
            for (std::size_t i = 0; i < targets_.size(); ++i) {
                AttachColor(GL_DRAW_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i),
                            targets_[i].Get());
                buffers[i] = targets_[i] ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
            }
            glDrawBuffers(4, buffers);
            AttachDepth(GL_DRAW_FRAMEBUFFER, depth);
            if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
                return D3DERR_INVALIDCALL;
        } else if (!gl_->drawFbo) {
            return D3DERR_INVALIDCALL;
        }
        gl_->targetsDirty = false;
    }
    if (b.drawFbo != gl_->drawFbo) {
        gl_->batch.Send();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->drawFbo);
        b.drawFbo = gl_->drawFbo;
    }
    return D3D_OK;
}

// The platform uses a depth surface only with targets no larger than itself; attached to a
// larger one it would crop every draw and clear of the target to its own size.
IDirect3DSurface9* IDirect3DDevice9::AttachedDepth() const {
    IDirect3DSurface9* depth = depth_.Get();
    for (const auto& t : targets_)
        if (t && depth && (depth->Width() < t->Width() || depth->Height() < t->Height()))
            depth = nullptr;
    return depth;
}

void IDirect3DDevice9::ApplyStates() {
    GLBound& b = gl_->bound;
    const std::uint32_t forced = b.forcedGroups;
    b.forcedGroups = 0;
    // A group emitted sends the draws held first: they were made under what it replaces.
    auto group = [&](std::uint32_t g, bool changed) {
        const bool emit = changed || (forced & g) != 0;
        if (emit) gl_->batch.Send();
        return emit;
    };
    if (group(kGroupViewport, std::memcmp(&viewport_, &b.viewport, sizeof viewport_) != 0)) {
        glViewport(GLint(viewport_.X), GLint(viewport_.Y), GLsizei(viewport_.Width),
                   GLsizei(viewport_.Height));
        glDepthRange(viewport_.MinZ, viewport_.MaxZ);
        b.viewport = viewport_;
    }
    const bool rectMoved = std::memcmp(&scissor_, &b.scissor, sizeof scissor_) != 0;
    if (group(kGroupScissor, TakeChanges(rs_, b.rs, kScissorStates) || rectMoved)) {
        ApplyScissor(rs_, scissor_);
        b.scissor = scissor_;
    }
    if (group(kGroupCull, TakeChanges(rs_, b.rs, kCullStates))) ApplyCulling(rs_);
    if (group(kGroupFill, TakeChanges(rs_, b.rs, kFillStates)))
        glPolygonMode(GL_FRONT_AND_BACK, PolygonMode(rs_[D3DRS_FILLMODE]));
    if (group(kGroupDepth, TakeChanges(rs_, b.rs, kDepthStates))) ApplyDepth(rs_);
    if (group(kGroupStencil, TakeChanges(rs_, b.rs, kStencilStates))) ApplyStencil(rs_);
    if (group(kGroupBlend, TakeChanges(rs_, b.rs, kBlendStates))) ApplyBlend(rs_);
    if (group(kGroupColorWrite, TakeChanges(rs_, b.rs, kColorWriteStates))) ApplyColorWrites(rs_);
}

namespace {

SamplerParams ParamsOf(const std::array<DWORD, D3DSAMP_COUNT>& s, bool haveMirrorOnce) {
    SamplerParams p;
    const bool magLinear = s[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
    const bool minLinear = s[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    GLenum minFilter;
    switch (s[D3DSAMP_MIPFILTER]) {
    case D3DTEXF_POINT:
        minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        break;
    case D3DTEXF_LINEAR:
    case D3DTEXF_ANISOTROPIC:
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        break;
    default:
        minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        break;
    }
    p.magFilter = magLinear ? GL_LINEAR : GL_NEAREST;
    p.minFilter = GLint(minFilter);
    p.wrap[0] = GLint(AddressMode(s[D3DSAMP_ADDRESSU], haveMirrorOnce));
    p.wrap[1] = GLint(AddressMode(s[D3DSAMP_ADDRESSV], haveMirrorOnce));
    p.wrap[2] = GLint(AddressMode(s[D3DSAMP_ADDRESSW], haveMirrorOnce));
    ColorToFloats(s[D3DSAMP_BORDERCOLOR], p.border);
    p.lodBias = FloatOf(s[D3DSAMP_MIPMAPLODBIAS]);
    p.minLod = float(s[D3DSAMP_MAXMIPLEVEL]);
    return p;
}

void SetSamplerParams(GLuint smp, const SamplerParams& p) {
    glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, p.magFilter);
    glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, p.minFilter);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, p.wrap[0]);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, p.wrap[1]);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_R, p.wrap[2]);
    glSamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, p.border);
    glSamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, p.lodBias);
    glSamplerParameterf(smp, GL_TEXTURE_MIN_LOD, p.minLod);
}

// The sampler object kept for these parameters, made when first asked for; a full cache sets
// the object used longest ago that no unit has bound to them.
GLuint SamplerObjectFor(SamplerObjects& objects, const std::array<GLuint, kMaxSamplers>& bound,
                        const SamplerParams& params) {
    auto& cache = objects.kept;
    const std::uint64_t now = ++objects.clock;
    for (SamplerObject& o : cache) {
        if (o.params != params) continue;
        o.used = now;
        return o.name;
    }
    SamplerObject* o = nullptr;
    if (cache.size() < kMaxSamplerObjects) {
        o = &cache.emplace_back();
        glGenSamplers(1, &o->name);
    } else {
        for (SamplerObject& c : cache)
            if (std::find(bound.begin(), bound.end(), c.name) == bound.end() &&
                (!o || c.used < o->used))
                o = &c;
    }
    o->params = params;
    o->used = now;
    SetSamplerParams(o->name, params);
    return o->name;
}

} // namespace

// Binds the textures of the units the program samples, and the sampler objects of those whose
// states changed: with caching on, the object kept for those parameters; off, the unit's own
// object, set again.
void IDirect3DDevice9::ApplyTextures(const GLProgram& p) {
    GLBound& b = gl_->bound;
    constexpr std::uint32_t kAllSamplers = (1u << kMaxSamplers) - 1;
    for (std::uint32_t left = p.samplers & kAllSamplers; left; left &= left - 1) {
        const GLuint i = GLuint(std::countr_zero(left));
        const std::uint32_t bit = 1u << i;
        IDirect3DTexture9* t = textures_[i].Get();
        GLuint name = t ? t->GLName() : 0;
        if (b.textures[i] != name) {
            gl_->batch.Send();
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, name);
            b.textures[i] = name;
        }
        if (!t) continue;
        const auto& s = ss_[i];
        if (!(b.forcedSamplers & bit) && b.ss[i] == s) continue;
        b.ss[i] = s;
        b.forcedSamplers &= ~bit;
        const SamplerParams params = ParamsOf(s, gl_->haveMirrorOnce);
        GLuint smp = gl_->samplers[i];
        if (gl_->caching) {
            smp = SamplerObjectFor(gl_->samplerCache, b.samplerObjects, params);
        } else {
            gl_->batch.Send();
            SetSamplerParams(smp, params);
        }
        if (b.samplerObjects[i] != smp) {
            gl_->batch.Send();
            glBindSampler(i, smp);
            b.samplerObjects[i] = smp;
        }
    }
}

GLProgram* IDirect3DDevice9::BindProgram(bool preTransformed) {
    ShaderResource* vs = vs_ ? static_cast<ShaderResource*>(vs_.Get())
                             : static_cast<ShaderResource*>(gl_->ffpVS.Get());
    ShaderResource* ps = ps_ ? static_cast<ShaderResource*>(ps_.Get())
                             : static_cast<ShaderResource*>(gl_->ffpPS.Get());
    // The comparisons' reference path sets every register as a uniform.
    const ProgramKey key{vs->Serial(), ps->Serial(), gl_->haveDrawRecords && gl_->caching};
    auto it = gl_->programs.find(key);
    if (it == gl_->programs.end()) {
        gl_->batch.Send();
        // Streamed only where it serves: the program reads registers that records carry, and
        // both shaders read them one by one.
        const int vsReads = vs->StreamedReads(), psReads = ps->StreamedReads();
        const bool streamed = key.streamed && vsReads >= 0 && psReads >= 0 && vsReads + psReads > 0;
        GLProgram linked;
        if (streamed) linked = LinkProgram(vs->GLName(true), ps->GLName(true));
        if (!linked.ok) {
            if (linked.name) glDeleteProgram(linked.name);
            linked = LinkProgram(vs->GLName(), ps->GLName());
        }
        it = gl_->programs.emplace(key, std::move(linked)).first;
        gl_->bound.program = GLBound::kUnknown;
    }
    GLProgram& p = it->second;
    if (!p.ok) return nullptr;
    if (gl_->bound.program != p.name) {
        gl_->batch.Send();
        glUseProgram(p.name);
        gl_->bound.program = p.name;
    }
    UploadConstants(p);
    const float offset[2] = {1.0f / float(viewport_.Width), 1.0f / float(viewport_.Height)};
    bool alphaTest = rs_[D3DRS_ALPHATESTENABLE] != 0;
    const GLint test[2] = {alphaTest ? GLint(rs_[D3DRS_ALPHAFUNC]) : GLint(D3DCMP_ALWAYS),
                           GLint(rs_[D3DRS_ALPHAREF] & 0xFF)};
    const bool known = p.uniformsKnown && gl_->caching;
    if (TakeUniform(offset, p.pixelOffsetSet, known)) {
        gl_->batch.Send();
        glUniform2f(p.pixelOffset, offset[0], offset[1]);
    }
    if (TakeUniform(test, p.alphaTestSet, known)) {
        gl_->batch.Send();
        glUniform2i(p.alphaTest, test[0], test[1]);
    }
    if (p.fog >= 0) {
        // Pixel fog from the table mode wins over the vertex factor.
        const DWORD table = rs_[D3DRS_FOGTABLEMODE];
        const float mode = !rs_[D3DRS_FOGENABLE] ? -1.0f
                           : table >= D3DFOG_EXP && table <= D3DFOG_LINEAR ? float(table)
                                                      : 0.0f;
        float fog[7] = {mode, FloatOf(rs_[D3DRS_FOGSTART]), FloatOf(rs_[D3DRS_FOGEND]),
                        FloatOf(rs_[D3DRS_FOGDENSITY])};
        float colour[4];
        ColorToFloats(rs_[D3DRS_FOGCOLOR], colour);
        std::copy(colour, colour + 3, fog + 4);
        if (TakeUniform(fog, p.fogSet, known)) {
            gl_->batch.Send();
            glUniform4fv(p.fog, 1, fog);
            glUniform3fv(p.fogColor, 1, fog + 4);
        }
    }
    if (p.bumpMat >= 0 || p.bumpLum >= 0) {
        constexpr std::size_t n = kMaxTextureStages;
        float bump[n * 6];
        for (std::size_t i = 0; i < n; ++i) {
            const auto& t = tss_[i];
            const DWORD states[6] = {D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01,
                                     D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11,
                                     D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET};
            for (std::size_t k = 0; k < 4; ++k)
                bump[i * 4 + k] = FloatOf(t[states[k]]);
            bump[n * 4 + i * 2] = FloatOf(t[states[4]]);
            bump[n * 4 + i * 2 + 1] = FloatOf(t[states[5]]);
        }
        if (TakeUniform(bump, p.bumpSet, known)) {
            gl_->batch.Send();
            if (p.bumpMat >= 0) glUniform4fv(p.bumpMat, GLsizei(n), bump);
            if (p.bumpLum >= 0) glUniform2fv(p.bumpLum, GLsizei(n), bump + n * 4);
        }
    }
    p.uniformsKnown = true;
    if (p.ffpMode >= 0) SetFixedFunctionTransform(p, preTransformed, known);
    if (p.ffpStage >= 0) SetFixedFunctionStage(p, known);
    return &p;
}

void IDirect3DDevice9::UploadConstants(GLProgram& p) {
    const bool all = !gl_->caching;
    const UINT vcFloor = p.streamed ? UINT(kStreamedVertexRegisters) : 0;
    const UINT pcFloor = p.streamed ? UINT(kStreamedPixelRegisters) : 0;
    SendRegisters(gl_->vc, vc_.data(), p.name, p.vc, "vc", p.vcAt, p.vcSynced, p, all, vcFloor,
                  gl_->batch);
    SendRegisters(gl_->pc, pc_.data(), p.name, p.pc, "pc", p.pcAt, p.pcSynced, p, all, pcFloor,
                  gl_->batch);
    if ((p.vi < 0 && p.vb < 0 && p.pi < 0 && p.pb < 0) || (p.flowSynced == gl_->flowClock && !all))
        return;
    gl_->batch.Send();
    if (p.vi >= 0) glUniform4iv(p.vi, 16, vi_.data());
    if (p.vb >= 0) glUniform1iv(p.vb, 16, vb_.data());
    if (p.pi >= 0) glUniform4iv(p.pi, 16, pi_.data());
    if (p.pb >= 0) glUniform1iv(p.pb, 16, pb_.data());
    p.flowSynced = gl_->flowClock;
}

void IDirect3DDevice9::SetFixedFunctionTransform(GLProgram& p, bool preTransformed, bool known) {
    const GLint mode[1] = {preTransformed ? 1 : 0};
    if (TakeUniform(mode, p.ffpModeSet, known)) {
        gl_->batch.Send();
        glUniform1i(p.ffpMode, mode[0]);
    }
    const float viewport[4] = {float(viewport_.X), float(viewport_.Y), float(viewport_.Width),
                               float(viewport_.Height)};
    if (TakeUniform(viewport, p.ffpViewportSet, known)) {
        gl_->batch.Send();
        glUniform4fv(p.ffpViewport, 1, viewport);
    }
    if (preTransformed) return;
    D3DMATRIX w, v, pr;
    GetTransform(D3DTS_WORLD, &w);
    GetTransform(D3DTS_VIEW, &v);
    GetTransform(D3DTS_PROJECTION, &pr);
    const D3DMATRIX wvp = MultiplyMatrix(MultiplyMatrix(w, v), pr);
    float transform[16];
    std::memcpy(transform, &wvp.m[0][0], sizeof transform);
    if (TakeUniform(transform, p.ffpTransformSet, known)) {
        gl_->batch.Send();
        glUniformMatrix4fv(p.ffpTransform, 1, GL_FALSE, transform);
    }
}

void IDirect3DDevice9::SetFixedFunctionStage(GLProgram& p, bool known) {
    const auto& t = tss_[0];
    GLint cop = GLint(t[D3DTSS_COLOROP]), aop = GLint(t[D3DTSS_ALPHAOP]);
    GLint args[4] = {GLint(t[D3DTSS_COLORARG1]), GLint(t[D3DTSS_COLORARG2]),
                     GLint(t[D3DTSS_ALPHAARG1]), GLint(t[D3DTSS_ALPHAARG2])};
    if (!textures_[0]) {
        // A stage without a texture passes the diffuse colour on when it would use one,
        // which is what lines and rectangles drawn with no texture rely on.
        auto usesTexture = [](GLint op, GLint a1, GLint a2) {
            return (op != D3DTOP_SELECTARG2 && (a1 & 7) == GLint(D3DTA_TEXTURE)) ||
                   (op != D3DTOP_SELECTARG1 && (a2 & 7) == GLint(D3DTA_TEXTURE));
        };
        if (usesTexture(cop, args[0], args[1])) cop = D3DTOP_DISABLE;
        if (usesTexture(aop, args[2], args[3])) aop = D3DTOP_DISABLE;
    }
    const GLint stage[8] = {cop, aop, textures_[0] ? 1 : 0, 0, args[0], args[1], args[2], args[3]};
    if (TakeUniform(stage, p.ffpStageSet, known)) {
        gl_->batch.Send();
        glUniform4iv(p.ffpStage, 1, stage);
        glUniform4iv(p.ffpArgs, 1, stage + 4);
    }
    float factor[4];
    ColorToFloats(rs_[D3DRS_TEXTUREFACTOR], factor);
    if (TakeUniform(factor, p.ffpFactorSet, known)) {
        gl_->batch.Send();
        glUniform4fv(p.ffpFactor, 1, factor);
    }
}

// Points the attributes at the streams (or, for user memory, at the ring with the caller's
// stride); nothing is emitted while declaration, buffers, offsets and strides stay the same.
void IDirect3DDevice9::BindVertexInput(bool userVertices, UINT userStride) {
    GLBound& b = gl_->bound;
    std::array<GLBound::StreamSource, kMaxStreams> now{};
    const auto& elements = decl_->Elements();
    if (userVertices) {
        now[0] = {gl_->ring.Name(), 0, userStride};
    } else {
        for (const D3DVERTEXELEMENT9& e : elements) {
            const Stream& s = streams_[e.Stream];
            if (!s.buffer || now[e.Stream].name) continue;
            now[e.Stream] = {s.buffer->GLName(), s.offset, s.stride};
        }
    }
    // Plain words without padding: compared as one block.
    static_assert(std::has_unique_object_representations_v<GLBound::StreamSource>);
    if (b.inputKnown && b.decl.Get() == decl_.Get() &&
        std::memcmp(b.streams.data(), now.data(), sizeof now) == 0)
        return;
    gl_->batch.Send();
    bool used[16] = {};
    for (const D3DVERTEXELEMENT9& e : elements) {
        int loc = AttributeLocation(e.Usage, e.UsageIndex);
        AttribFormat f;
        if (loc < 0 || used[loc] || !AttribFormatOf(e.Type, &f)) continue;
        if (userVertices && e.Stream != 0) continue;
        const GLBound::StreamSource& src = now[e.Stream];
        if (!src.name) continue;
        glBindBuffer(GL_ARRAY_BUFFER, src.name);
        used[loc] = true;
        const std::uint32_t bit = 1u << loc;
        if (!b.attribsKnown || !(b.enabledAttribs & bit)) glEnableVertexAttribArray(GLuint(loc));
        b.enabledAttribs |= bit;
        glVertexAttribPointer(GLuint(loc), f.size, f.type, f.normalized, GLsizei(src.stride),
                              reinterpret_cast<const void*>(std::size_t(e.Offset) + src.offset));
    }
    // A location that stays disabled keeps its value; one that drew from an array gets its
    // value again, as OpenGL leaves it undefined after such draws.
    for (GLuint loc = 0; loc < 16; ++loc) {
        const std::uint32_t bit = 1u << loc;
        if (used[loc] || (b.attribsKnown && !(b.enabledAttribs & bit))) continue;
        glDisableVertexAttribArray(loc);
        b.enabledAttribs &= ~bit;
        // Colours missing from the vertices are opaque white, everything else (0, 0, 0, 1).
        if (loc == 4)
            glVertexAttrib4f(loc, 1.0f, 1.0f, 1.0f, 1.0f);
        else
            glVertexAttrib4f(loc, 0.0f, 0.0f, 0.0f, 1.0f);
    }
    b.attribsKnown = true;
    b.decl = decl_;
    b.streams = now;
    b.inputKnown = true;
}

// Names recorded as bound mean nothing once objects were deleted (OpenGL unbinds them and may
// hand their names out again) or the ring made a new buffer; with caching off, nothing is
// trusted.
void IDirect3DDevice9::CheckBoundNames() {
    GLBound& b = gl_->bound;
    const std::uint64_t deletions = core_->DeletionCount();
    const std::uint64_t ring = gl_->ring.Generation();
    if (!gl_->caching) {
        b.Forget();
        gl_->targetsDirty = true;
    } else if (deletions != b.deletions || ring != b.ringGeneration) {
        b.textures.fill(GLBound::kUnknown);
        b.inputKnown = false;
        b.decl.Reset();
        b.elementBuffer = GLBound::kUnknown;
    }
    b.deletions = deletions;
    b.ringGeneration = ring;
}

HRESULT IDirect3DDevice9::PrepareDraw() {
    if (!IsRenderThread()) return D3DERR_INVALIDCALL;
    if (!decl_) return D3DERR_INVALIDCALL;
    FlushDeletions();
    CheckBoundNames();
    return BindTargets();
}

void IDirect3DDevice9::BindElementBuffer(GLuint name) {
    if (gl_->bound.elementBuffer == name) return;
    gl_->batch.Send();
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    gl_->bound.elementBuffer = name;
}

// A streamed draw takes a place of its own in the multi-draw, with a record of the registers
// its program reads from there, unless none of them changed since the last draw: it then
// shares that draw's place and record where its list continues the last one.
void IDirect3DDevice9::SubmitStreamed(GLProgram& p, GLenum mode, GLenum indexType, GLint first,
                                      GLsizei count, std::size_t indexOffset) {
    DrawBatch& batch = gl_->batch;
    StreamRing& records = gl_->records;
    // The records of one multi-draw follow each other in one quarter of the ring.
    if (!records.Fits(2 * kStreamedRecordBytes)) {
        batch.Send();
        records.Reserve(2 * kStreamedRecordBytes);
    }
    if (gl_->bound.recordsGeneration != records.Generation()) {
        batch.Send();
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, records.Name());
        gl_->bound.recordsGeneration = records.Generation();
    }
    std::size_t places = batch.Places();
    if (!batch.Join(mode, indexType, first, count, indexOffset, !gl_->recordStale)) {
        batch.Send();
        places = 0;
        batch.Join(mode, indexType, first, count, indexOffset, false);
    }
    if (batch.Places() == places) return;
    float record[kStreamedRegisters * 4];
    std::memcpy(record, vc_.data(), sizeof(float) * 4 * kStreamedVertexRegisters);
    std::memcpy(record + 4 * kStreamedVertexRegisters, pc_.data(),
                sizeof(float) * 4 * kStreamedPixelRegisters);
    const std::size_t offset = records.Write(record, sizeof record, sizeof record);
    gl_->recordStale = false;
    if (places == 0) {
        // The first place of a multi-draw names where its records start.
        glUniform1i(p.drawBase, GLint(offset / kStreamedRecordBytes));
    }
}

HRESULT IDirect3DDevice9::Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, INT baseVertex,
                               bool indexed, UINT start, const void* userVertices, UINT userStride,
                               const void* userIndices, D3DFORMAT userIndexFormat,
                               UINT userVertexCount) {
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
    if (primitiveCount == 0) return D3D_OK;
    HRESULT hr = PrepareDraw();
    if (FAILED(hr)) return hr;
    // Draws on a lost device do nothing, and say nothing, as the platform's do.
    if (loss_ != LossState::Ok) return D3D_OK;
    UINT count = VertexCount(type, primitiveCount);
    ApplyStates();
    GLProgram* program = BindProgram(decl_->IsPreTransformed());
    if (!program) return D3D_OK;
    ResolvePendingClears(*program);
    ApplyTextures(*program);
    const bool user32 = userIndexFormat == D3DFMT_INDEX32;
    const std::size_t userIndexSize = user32 ? 4 : 2;
    std::size_t userIndexOffset = 0;
    if (userVertices) {
        // Writes that leave the ring's quarter may fence or orphan what the held draws read.
        const std::size_t userBytes = std::size_t(userVertexCount) * userStride + userStride +
                                      (userIndices ? count * userIndexSize + 4 : 0);
        if (!gl_->ring.Fits(userBytes)) {
            gl_->batch.Send();
            gl_->ring.Reserve(userBytes);
        }
        // User memory goes to the ring at a multiple of its stride, so the draw names it by
        // its first vertex and the attributes keep pointing at the ring's start.
        std::size_t offset =
            gl_->ring.Write(userVertices, std::size_t(userVertexCount) * userStride, userStride);
        baseVertex = INT(offset / userStride);
        start = UINT(baseVertex);
        if (userIndices) userIndexOffset = gl_->ring.Write(userIndices, count * userIndexSize, 4);
        CheckBoundNames();
    }
    BindVertexInput(userVertices != nullptr, userStride);
    GLenum mode = PrimitiveMode(type);
    // Nothing was emitted since the draws held were made, so this one joins them; without
    // caching every draw goes out alone, as the reference picture wants.
    auto submit = [&](GLenum indexType, GLint first, std::size_t indexOffset) {
        if (program->streamed) {
            SubmitStreamed(*program, mode, indexType, first, GLsizei(count), indexOffset);
            return D3D_OK;
        }
        if (!gl_->batch.Join(mode, indexType, first, GLsizei(count), indexOffset)) {
            gl_->batch.Send();
            gl_->batch.Join(mode, indexType, first, GLsizei(count), indexOffset);
        }
        if (!gl_->caching) gl_->batch.Send();
        return D3D_OK;
    };
    if (!indexed) return submit(0, GLint(start), 0);
    GLenum indexType;
    std::size_t indexSize, indexOffset;
    if (userIndices) {
        indexType = user32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        indexSize = userIndexSize;
        indexOffset = userIndexOffset;
        BindElementBuffer(gl_->ring.Name());
    } else {
        if (!indices_) return D3DERR_INVALIDCALL;
        indexType = indices_->GetFormat() == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        indexSize = indices_->GetFormat() == D3DFMT_INDEX32 ? 4 : 2;
        if ((std::uint64_t(start) + count) * indexSize > indices_->Size())
            return D3DERR_INVALIDCALL;
        BindElementBuffer(indices_->GLName());
        indexOffset = std::size_t(start) * indexSize;
    }
    return submit(indexType, baseVertex, indexOffset);
}

HRESULT IDirect3DDevice9::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex,
                                        UINT primitiveCount) {
    Lock lock(mu_);
    return Draw(type, primitiveCount, 0, false, startVertex, nullptr, 0, nullptr, D3DFMT_UNKNOWN,
                0);
}

HRESULT IDirect3DDevice9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex,
                                               UINT minIndex, UINT numVertices, UINT startIndex,
                                               UINT primitiveCount) {
    (void)minIndex;
    (void)numVertices;
    Lock lock(mu_);
    return Draw(type, primitiveCount, baseVertexIndex, true, startIndex, nullptr, 0, nullptr,
                D3DFMT_UNKNOWN, 0);
}

HRESULT IDirect3DDevice9::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount,
                                          const void* vertices, UINT stride) {
    Lock lock(mu_);
    if (!vertices || stride == 0) return D3DERR_INVALIDCALL;
    HRESULT hr = Draw(type, primitiveCount, 0, false, 0, vertices, stride, nullptr, D3DFMT_UNKNOWN,
                      VertexCount(type, primitiveCount));
    streams_[0] = {};
    indices_.Reset();
    return hr;
}

HRESULT IDirect3DDevice9::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex,
                                                 UINT numVertices, UINT primitiveCount,
                                                 const void* indices, D3DFORMAT indexFormat,
                                                 const void* vertices, UINT stride) {
    Lock lock(mu_);
    if (!vertices || !indices || stride == 0 ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    HRESULT hr = Draw(type, primitiveCount, 0, true, 0, vertices, stride, indices, indexFormat,
                      minIndex + numVertices);
    streams_[0] = {};
    indices_.Reset();
    return hr;
}

// ---------------------------------------------------------------- clears and copies

HRESULT IDirect3DDevice9::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color,
                                float z, DWORD stencil) {
    Lock lock(mu_);
    if (!IsRenderThread()) return D3DERR_INVALIDCALL;
    if ((count > 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth_) return D3DERR_INVALIDCALL;
    gl_->batch.Send();
    FlushDeletions();
    if (count == 0 && loss_ == LossState::Ok && DeferClear(flags, color, z, stencil))
        return D3D_OK;
    ApplyPendingClears();
    HRESULT hr = BindTargets();
    if (FAILED(hr)) return hr;
    if (loss_ != LossState::Ok) return D3D_OK;
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        float c[4];
        ColorToFloats(color, c);
        glClearColor(c[0], c[1], c[2], c[3]);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        glClearDepth(z);
        glDepthMask(GL_TRUE);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_STENCIL) && depth_->GetFormat() != D3DFMT_D16) {
        glClearStencil(GLint(stencil & 0xFF));
        glStencilMask(0xFF);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (!mask) return D3D_OK;
    // A clear covers its area cut to each of the given rectangles.
    const RECT area = ClearArea();
    glEnable(GL_SCISSOR_TEST);
    auto clearIn = [&](const RECT& r) {
        RECT c{std::max(area.left, r.left), std::max(area.top, r.top),
               std::min(area.right, r.right), std::min(area.bottom, r.bottom)};
        if (c.right <= c.left || c.bottom <= c.top) return;
        glScissor(c.left, c.top, c.right - c.left, c.bottom - c.top);
        glClear(mask);
    };
    if (count == 0) {
        clearIn(area);
    } else {
        for (DWORD i = 0; i < count; ++i)
            clearIn(rects[i]);
    }
    gl_->bound.forcedGroups |= kGroupScissor | kGroupColorWrite | kGroupDepth | kGroupStencil;
    return D3D_OK;
}

RECT IDirect3DDevice9::ClearArea() const {
    RECT area{LONG(viewport_.X), LONG(viewport_.Y), LONG(viewport_.X + viewport_.Width),
              LONG(viewport_.Y + viewport_.Height)};
    if (rs_[D3DRS_SCISSORTESTENABLE]) {
        area.left = std::max(area.left, scissor_.left);
        area.top = std::max(area.top, scissor_.top);
        area.right = std::min(area.right, scissor_.right);
        area.bottom = std::min(area.bottom, scissor_.bottom);
    }
    return area;
}

// A clear without rectangles that covers each surface it clears whole waits; false leaves it
// to be done at once.
bool IDirect3DDevice9::DeferClear(DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    if (!gl_->caching) return false;
    const RECT area = ClearArea();
    auto whole = [&](IDirect3DSurface9* s) {
        return area.left == 0 && area.top == 0 && area.right == LONG(s->Width()) &&
               area.bottom == LONG(s->Height());
    };
    const bool colour = (flags & D3DCLEAR_TARGET) != 0;
    const bool d16 = depth_ && depth_->GetFormat() == D3DFMT_D16;
    GLbitfield depthMask = 0;
    if (flags & D3DCLEAR_ZBUFFER) depthMask |= GL_DEPTH_BUFFER_BIT;
    if ((flags & D3DCLEAR_STENCIL) && !d16) depthMask |= GL_STENCIL_BUFFER_BIT;
    if (!colour && !depthMask) return false;
    // A depth surface left off the targets, or partly covered, is cleared as it stands.
    if (depthMask && (AttachedDepth() != depth_.Get() || !whole(depth_.Get()))) return false;
    GLuint names[4] = {};
    if (colour) {
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            if (!targets_[i]) continue;
            if (!whole(targets_[i].Get())) return false;
            names[i] = targets_[i]->Texture()->GLName();
            if (!names[i]) return false;
        }
    }
    const GLuint depthName = depthMask ? depth_->GLRenderbuffer() : 0;
    if (depthMask && !depthName) return false;
    auto& pending = gl_->pendingClears;
    auto entry = [&](GLuint name, GLint level, bool depth) -> PendingClear& {
        for (PendingClear& e : pending)
            if (e.name == name && e.level == level && e.depth == depth) return e;
        PendingClear& e = pending.emplace_back();
        e.name = name;
        e.level = level;
        e.depth = depth;
        return e;
    };
    for (std::size_t i = 0; colour && i < targets_.size(); ++i) {
        if (!targets_[i]) continue;
        PendingClear& e = entry(names[i], GLint(targets_[i]->Level()), false);
        e.width = targets_[i]->Width();
        e.height = targets_[i]->Height();
        e.mask = GL_COLOR_BUFFER_BIT;
        ColorToFloats(color, e.color);
    }
    if (depthMask) {
        PendingClear& e = entry(depthName, 0, true);
        e.d16 = d16;
        e.width = depth_->Width();
        e.height = depth_->Height();
        e.mask |= depthMask;
        if (depthMask & GL_DEPTH_BUFFER_BIT) e.z = z;
        if (depthMask & GL_STENCIL_BUFFER_BIT) e.stencil = GLint(stencil & 0xFF);
    }
    return true;
}

// Clears one kept-back surface: in the bound framebuffer's draw buffer `drawBuffer` (or its
// depth), or alone through the copy framebuffer when `drawBuffer` is negative. The caller puts
// the draw framebuffer and the masks back.
void IDirect3DDevice9::ClearNow(std::size_t index, int drawBuffer, ClearChanges& changed) {
    const PendingClear& e = gl_->pendingClears[index];
    const GLBound& b = gl_->bound;
    // A group the next draw emits anyway holds nothing known: it is set, never put back.
    auto unknown = [&](std::uint32_t group) { return (b.forcedGroups & group) != 0; };
    gl_->batch.Send();
    if (!(changed.groups & kGroupScissor) &&
        (unknown(kGroupScissor) || b.rs[D3DRS_SCISSORTESTENABLE])) {
        glDisable(GL_SCISSOR_TEST);
        changed.groups |= kGroupScissor;
    }
    const bool alone = drawBuffer < 0;
    if (alone) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->blitFbo);
        if (e.depth) {
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER,
                                      e.d16 ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT,
                                      GL_RENDERBUFFER, e.name);
            const GLenum none = GL_NONE;
            glDrawBuffers(1, &none);
        } else {
            AttachDepth(GL_DRAW_FRAMEBUFFER, nullptr);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, e.name,
                                   e.level);
            const GLenum first = GL_COLOR_ATTACHMENT0;
            glDrawBuffers(1, &first);
        }
        drawBuffer = 0;
    }
    if (!e.depth) {
        const std::uint32_t bit = 1u << drawBuffer;
        if (!(changed.colorBuffers & bit) &&
            (unknown(kGroupColorWrite) || (b.rs[kColorWriteStates[drawBuffer]] & 0xF) != 0xF)) {
            glColorMaski(GLuint(drawBuffer), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            changed.groups |= kGroupColorWrite;
            changed.colorBuffers |= bit;
        }
        glClearBufferfv(GL_COLOR, drawBuffer, e.color);
    } else {
        const bool depth = (e.mask & GL_DEPTH_BUFFER_BIT) != 0;
        const bool stencil = (e.mask & GL_STENCIL_BUFFER_BIT) != 0;
        if (depth && !(changed.groups & kGroupDepth) &&
            (unknown(kGroupDepth) || !b.rs[D3DRS_ZWRITEENABLE])) {
            glDepthMask(GL_TRUE);
            changed.groups |= kGroupDepth;
        }
        // With the test off the mask was last set by whatever came before: not known.
        if (stencil && !(changed.groups & kGroupStencil) &&
            (unknown(kGroupStencil) || !b.rs[D3DRS_STENCILENABLE] ||
             (b.rs[D3DRS_STENCILWRITEMASK] & 0xFF) != 0xFF)) {
            glStencilMask(0xFF);
            changed.groups |= kGroupStencil;
        }
        if (depth && stencil)
            glClearBufferfi(GL_DEPTH_STENCIL, 0, e.z, e.stencil);
        else if (depth)
            glClearBufferfv(GL_DEPTH, 0, &e.z);
        else
            glClearBufferiv(GL_STENCIL, 0, &e.stencil);
    }
    if (alone) {
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        AttachDepth(GL_DRAW_FRAMEBUFFER, nullptr);
        const GLenum first = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &first);
    }
}

// Puts back what clearing changed, as the shadow of the bound state says it was (a group that
// must be emitted anyway is left to the next draw).
void IDirect3DDevice9::RestoreAfterClears(const ClearChanges& changed) {
    GLBound& b = gl_->bound;
    auto restore = [&](std::uint32_t group) {
        return (changed.groups & group) && !(b.forcedGroups & group);
    };
    // Only the test was turned off; the rectangle stayed.
    if (restore(kGroupScissor)) glEnable(GL_SCISSOR_TEST);
    if (restore(kGroupColorWrite)) {
        for (GLuint i = 0; i < 4; ++i) {
            if (!(changed.colorBuffers & (1u << i))) continue;
            const DWORD m = b.rs[kColorWriteStates[i]];
            glColorMaski(i, (m & D3DCOLORWRITEENABLE_RED) != 0,
                         (m & D3DCOLORWRITEENABLE_GREEN) != 0, (m & D3DCOLORWRITEENABLE_BLUE) != 0,
                         (m & D3DCOLORWRITEENABLE_ALPHA) != 0);
        }
    }
    if (restore(kGroupDepth)) glDepthMask(b.rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    if (restore(kGroupStencil) && b.rs[D3DRS_STENCILENABLE])
        glStencilMask(b.rs[D3DRS_STENCILWRITEMASK]);
}

// Before a draw: the kept-back clears of surfaces it draws into or samples. A surface bound
// whole (every attachment of its size) is cleared in the draw's own framebuffer; a depth
// surface the draw neither tests nor writes keeps waiting unless that costs nothing.
void IDirect3DDevice9::ResolvePendingClears(const GLProgram& p) {
    auto& pending = gl_->pendingClears;
    if (pending.empty()) return;
    // Names first: asking a texture for its name may upload it, which applies every clear.
    GLuint sampled[kMaxSamplers] = {};
    for (std::size_t i = 0; i < kMaxSamplers; ++i)
        if ((p.samplers & (1u << i)) && textures_[i]) sampled[i] = textures_[i]->GLName();
    GLuint targets[4] = {};
    UINT width = 0, height = 0;
    bool sameSize = true;
    auto size = [&](IDirect3DSurface9* s) {
        if (!width && !height) {
            width = s->Width();
            height = s->Height();
        }
        sameSize = sameSize && s->Width() == width && s->Height() == height;
    };
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (!targets_[i]) continue;
        targets[i] = targets_[i]->Texture()->GLName();
        size(targets_[i].Get());
    }
    IDirect3DSurface9* depth = AttachedDepth();
    const GLuint depthName = depth ? depth->GLRenderbuffer() : 0;
    if (depth) size(depth);
    if (pending.empty()) return;
    const bool depthUsed = rs_[D3DRS_ZENABLE] != D3DZB_FALSE || rs_[D3DRS_ZWRITEENABLE] ||
                           rs_[D3DRS_STENCILENABLE];
    bool cleared = false, rebind = false;
    ClearChanges changed;
    for (std::size_t k = 0; k < pending.size();) {
        const PendingClear& e = pending[k];
        const bool whole = sameSize && e.width == width && e.height == height;
        int drawBuffer = -1;
        bool needed = false;
        if (e.depth) {
            const bool attached = depthName && e.name == depthName;
            needed = attached && (depthUsed || whole);
            if (attached && whole) drawBuffer = 0;
        } else {
            for (std::size_t i = 0; i < 4; ++i) {
                if (targets[i] == e.name && targets_[i] &&
                    GLint(targets_[i]->Level()) == e.level) {
                    drawBuffer = int(i);
                    needed = true;
                }
            }
            for (GLuint name : sampled)
                needed = needed || (name && name == e.name);
            if (!whole) drawBuffer = -1;
        }
        if (!needed) {
            ++k;
            continue;
        }
        ClearNow(k, drawBuffer, changed);
        rebind = rebind || drawBuffer < 0;
        cleared = true;
        pending.erase(pending.begin() + std::ptrdiff_t(k));
    }
    if (!cleared) return;
    if (rebind) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->drawFbo);
    RestoreAfterClears(changed);
}

// Every kept-back clear, each alone, before something reads or copies surfaces.
void IDirect3DDevice9::ApplyPendingClears() {
    auto& pending = gl_->pendingClears;
    if (pending.empty() || !IsRenderThread()) return;
    ClearChanges changed;
    for (std::size_t k = 0; k < pending.size(); ++k)
        ClearNow(k, -1, changed);
    pending.clear();
    if (gl_->bound.drawFbo != GLBound::kUnknown)
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->bound.drawFbo);
    RestoreAfterClears(changed);
}

bool IDirect3DDevice9::BindReadSurface(IDirect3DSurface9* surface, unsigned fbo) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    if (surface->GetKind() == IDirect3DSurface9::Kind::TextureLevel) {
        AttachColor(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, surface);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    } else {
        return false;
    }
    return glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

HRESULT IDirect3DDevice9::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                      IDirect3DSurface9* dest, const RECT* destRect,
                                      D3DTEXTUREFILTERTYPE filter) {
    Lock lock(mu_);
    if (!IsRenderThread() || !source || !dest || source == dest) return D3DERR_INVALIDCALL;
    auto isTarget = [](IDirect3DSurface9* s) {
        return s->GetKind() == IDirect3DSurface9::Kind::TextureLevel &&
               s->Texture()->IsRenderTarget();
    };
    RECT sr = sourceRect ? *sourceRect : RECT{0, 0, LONG(source->Width()), LONG(source->Height())};
    RECT dr = destRect ? *destRect : RECT{0, 0, LONG(dest->Width()), LONG(dest->Height())};
    auto inside = [](const RECT& r, IDirect3DSurface9* s) {
        return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top &&
               UINT(r.right) <= s->Width() && UINT(r.bottom) <= s->Height();
    };
    if (!inside(sr, source) || !inside(dr, dest)) return D3DERR_INVALIDCALL;
    gl_->batch.Send();
    FlushDeletions();
    ApplyPendingClears();
    GLbitfield mask;
    if (isTarget(source) && isTarget(dest)) {
        if (!BindReadSurface(source, gl_->readFbo)) return D3DERR_INVALIDCALL;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->blitFbo);
        AttachColor(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, dest);
        GLenum buf = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &buf);
        mask = GL_COLOR_BUFFER_BIT;
    } else if (source->GetKind() == IDirect3DSurface9::Kind::DepthStencil &&
               dest->GetKind() == IDirect3DSurface9::Kind::DepthStencil &&
               source->GetFormat() == dest->GetFormat()) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_->readFbo);
        AttachColor(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
        AttachDepth(GL_READ_FRAMEBUFFER, source);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->blitFbo);
        AttachColor(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
        AttachDepth(GL_DRAW_FRAMEBUFFER, dest);
        mask =
            GL_DEPTH_BUFFER_BIT | (source->GetFormat() == D3DFMT_D16 ? 0 : GL_STENCIL_BUFFER_BIT);
        filter = D3DTEXF_POINT;
    } else {
        return D3DERR_INVALIDCALL;
    }
    OpenForCopies(gl_->bound);
    // Both surfaces keep Direct3D's row order: no flip here.
    glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom,
                      mask, filter >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_->readFbo);
    AttachDepth(GL_READ_FRAMEBUFFER, nullptr);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->blitFbo);
    AttachDepth(GL_DRAW_FRAMEBUFFER, nullptr);
    gl_->targetsDirty = true;
    gl_->bound.drawFbo = GLBound::kUnknown;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                              IDirect3DSurface9* dest) {
    Lock lock(mu_);
    if (!IsRenderThread() || !renderTarget || !dest) return D3DERR_INVALIDCALL;
    // The destination lives in system memory: a plain surface or a level of a texture, of the
    // target's own size and format.
    bool plain = dest->GetKind() == IDirect3DSurface9::Kind::Plain;
    bool level = dest->GetKind() == IDirect3DSurface9::Kind::TextureLevel &&
                 !dest->Texture()->IsRenderTarget();
    if (renderTarget->GetKind() != IDirect3DSurface9::Kind::TextureLevel ||
        !renderTarget->Texture()->IsRenderTarget() || !(plain || level) ||
        dest->GetPool() != D3DPOOL_SYSTEMMEM || dest->Width() != renderTarget->Width() ||
        dest->Height() != renderTarget->Height() || dest->GetFormat() != renderTarget->GetFormat())
        return D3DERR_INVALIDCALL;
    gl_->batch.Send();
    FlushDeletions();
    ApplyPendingClears();
    if (!BindReadSurface(renderTarget, gl_->readFbo)) return D3DERR_INVALIDCALL;
    UINT w = dest->Width(), h = dest->Height();
    std::vector<BYTE> pixels(std::size_t(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    if (renderTarget->GetFormat() == D3DFMT_X8R8G8B8) {
        for (std::size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 255;
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(dest->LockRect(&locked, nullptr, 0))) return D3DERR_INVALIDCALL;
    // The back buffer keeps Direct3D's order, so row 0 read is the top row.
    bool converted = ConvertFromBGRA8(dest->GetFormat(), pixels.data(), w, h,
                                      static_cast<BYTE*>(locked.pBits), UINT(locked.Pitch));
    dest->UnlockRect();
    return converted ? D3D_OK : D3DERR_INVALIDCALL;
}

} // namespace port::d3d9
