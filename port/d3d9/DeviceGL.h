#pragma once
// The OpenGL side of the device: objects, programs and the queue of objects to delete.
// Private to port/d3d9.
#include "port/d3d9/Device.h"
#include "port/d3d9/DrawBatch.h"
#include "port/d3d9/ShaderContract.h"
#include "port/d3d9/StreamRing.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace port::d3d9 {

struct GLProgram {
    GLuint name = 0;
    bool ok = false;
    GLint vc = -1, pc = -1, pixelOffset = -1, alphaTest = -1, fog = -1, fogColor = -1,
          bumpMat = -1, bumpLum = -1, vi = -1, vb = -1, pi = -1, pb = -1;
    GLint ffpMode = -1, ffpViewport = -1, ffpTransform = -1, ffpStage = -1, ffpArgs = -1,
          ffpFactor = -1;
    // Streamed: the first registers come from the draw records, from record d3d_DrawBase on.
    bool streamed = false;
    GLint drawBase = -1;
    // Units the program samples; the others need no binding.
    std::uint32_t samplers = 0;
    // The constant clock when the program last took the registers, and where each element of
    // the register arrays sits (looked up when first written; -2 not yet known).
    std::uint64_t vcSynced = 0, pcSynced = 0, flowSynced = 0;
    std::vector<GLint> vcAt, pcAt;
    // The per-draw uniforms as last set, so an unchanged value is not sent again.
    bool uniformsKnown = false;
    float pixelOffsetSet[2] = {0, 0};
    GLint alphaTestSet[2] = {0, 0};
    float fogSet[7] = {};
    float bumpSet[kMaxTextureStages * 6] = {};
    // The fixed-function uniforms as last set: mode, viewport, transform, and the stage's
    // operations, arguments and factor.
    GLint ffpModeSet[1] = {};
    float ffpViewportSet[4] = {};
    float ffpTransformSet[16] = {};
    GLint ffpStageSet[8] = {};
    float ffpFactorSet[4] = {};
};

// A register file of constants with the clock of each register's last write, so that a
// program is sent only the registers written since it last took them.
struct ConstantFile {
    std::uint64_t clock = 1;
    std::vector<std::uint64_t> stamp;
    // The program that took the registers last, and the range written since.
    const GLProgram* owner = nullptr;
    UINT low = ~0u, high = 0;

    // The last writes' ranges: a program that switches in after only a few writes finds its
    // range here instead of walking every register's clock.
    struct Span {
        std::uint64_t clock = 0;
        UINT low = 0, high = 0;
    };
    static constexpr std::size_t kRecent = 16;
    std::array<Span, kRecent> recent{};

    explicit ConstantFile(UINT count) : stamp(count, 0) {}
    void Written(UINT start, UINT count) {
        ++clock;
        for (UINT i = start; i < start + count; ++i)
            stamp[i] = clock;
        low = std::min(low, start);
        high = std::max(high, start + count);
        recent[clock % kRecent] = Span{clock, start, start + count};
    }
    // The registers written after `synced`, as [*from, *to) (empty when from >= to).
    void WrittenSince(std::uint64_t synced, UINT* from, UINT* to) const {
        UINT l = UINT(stamp.size()), h = 0;
        if (clock - synced <= kRecent) {
            // Every write bumps the clock once, so these are all of them.
            for (const Span& s : recent) {
                if (s.clock <= synced) continue;
                l = std::min(l, s.low);
                h = std::max(h, s.high);
            }
        } else {
            for (UINT i = 0; i < UINT(stamp.size()); ++i) {
                if (stamp[i] > synced) {
                    l = std::min(l, i);
                    h = i + 1;
                }
            }
        }
        *from = l;
        *to = h;
    }
};

// Groups of OpenGL state that the device emits together from its render states.
enum GLStateGroup : std::uint32_t {
    kGroupViewport = 1u << 0,
    kGroupScissor = 1u << 1,
    kGroupCull = 1u << 2,
    kGroupFill = 1u << 3,
    kGroupDepth = 1u << 4,
    kGroupStencil = 1u << 5,
    kGroupBlend = 1u << 6,
    kGroupColorWrite = 1u << 7,
};

// What the OpenGL context holds as the device last set it, so that a draw emits only what
// changed. `Forget` makes the next draw emit everything.
struct GLBound {
    static constexpr GLuint kUnknown = ~0u;
    GLuint drawFbo = kUnknown;
    GLuint program = kUnknown;
    std::array<GLuint, kMaxSamplers> textures{};
    // The sampler object bound on each unit; 0, never a sampler's name, when not known.
    std::array<GLuint, kMaxSamplers> samplerObjects{};
    // Render-state groups and samplers that must be emitted whatever the shadow says (an
    // operation outside drawing changed the OpenGL state behind them).
    std::uint32_t forcedGroups = ~0u;
    std::uint32_t forcedSamplers = ~0u;
    std::array<DWORD, D3DRS_COUNT> rs{};
    std::array<std::array<DWORD, D3DSAMP_COUNT>, kMaxSamplers> ss{};
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
    // Vertex input: the declaration (held, so its address cannot be handed out again), the
    // buffer, offset and stride behind each stream, and the index buffer.
    ComPtr<IDirect3DVertexDeclaration9> decl;
    struct StreamSource {
        GLuint name = 0;
        UINT offset = 0, stride = 0;
        bool operator==(const StreamSource&) const = default;
    };
    std::array<StreamSource, kMaxStreams> streams{};
    bool inputKnown = false;
    // The attribute locations whose arrays are enabled, when known; a disabled location keeps
    // the value it was given when it was disabled.
    std::uint32_t enabledAttribs = 0;
    bool attribsKnown = false;
    GLuint elementBuffer = kUnknown;
    // The deletions and the ring's buffers counted when the names above were recorded.
    std::uint64_t deletions = 0, ringGeneration = 0;
    // The buffer of draw records bound for the streamed programs, by the records ring's count.
    std::uint64_t recordsGeneration = 0;

    void Forget() {
        drawFbo = program = elementBuffer = kUnknown;
        textures.fill(kUnknown);
        samplerObjects.fill(0);
        forcedGroups = forcedSamplers = ~0u;
        decl.Reset();
        inputKnown = attribsKnown = false;
        recordsGeneration = 0;
    }
};

// Scissor test off and every colour written, as copies between framebuffers need; a group
// changed here is emitted again before the next draw, one that already was so is left alone.
inline void OpenForCopies(GLBound& b) {
    if ((b.forcedGroups & kGroupScissor) || b.rs[D3DRS_SCISSORTESTENABLE]) {
        glDisable(GL_SCISSOR_TEST);
        b.forcedGroups |= kGroupScissor;
    }
    if ((b.forcedGroups & kGroupColorWrite) || (b.rs[D3DRS_COLORWRITEENABLE] & 0xF) != 0xF) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        b.forcedGroups |= kGroupColorWrite;
    }
}

// Programs by vertex and pixel shader serial, and whether the streamed form was asked for.
struct ProgramKey {
    unsigned vs = 0, ps = 0;
    bool streamed = false;
    auto operator<=>(const ProgramKey&) const = default;
};

// A clear of a whole surface kept back until something draws into or reads that surface, so
// that the driver gets it at the start of the surface's next pass (where it costs nothing)
// instead of as a pass of its own. Kept by OpenGL name: a texture's level, or a depth
// renderbuffer.
struct PendingClear {
    GLuint name = 0;
    GLint level = 0;
    bool depth = false, d16 = false;
    UINT width = 0, height = 0;
    // GL_COLOR_BUFFER_BIT, or GL_DEPTH_BUFFER_BIT and GL_STENCIL_BUFFER_BIT.
    GLbitfield mask = 0;
    float color[4] = {};
    float z = 1.0f;
    GLint stencil = 0;
};

// A framebuffer kept for one set of targets, so that going back to targets drawn before binds
// it again instead of attaching and checking them anew. Kept by OpenGL name: colour textures
// with their levels, and the depth renderbuffer.
struct TargetFramebuffer {
    GLuint fbo = 0;
    std::array<GLuint, 4> colors{};
    std::array<GLint, 4> levels{};
    GLuint depth = 0;
    bool d16 = false;
    bool complete = false;
    std::uint64_t used = 0;

    bool SameTargets(const TargetFramebuffer& o) const {
        return colors == o.colors && levels == o.levels && depth == o.depth && d16 == o.d16;
    }
};
constexpr std::size_t kMaxTargetFramebuffers = 16;

// The framebuffers kept, and the clock that dates their last use.
struct TargetFramebuffers {
    std::vector<TargetFramebuffer> kept;
    std::uint64_t clock = 0;
};

// What a sampler object is set to, as OpenGL takes it from a unit's sampler states.
struct SamplerParams {
    GLint magFilter = 0, minFilter = 0, wrap[3] = {};
    float border[4] = {};
    float lodBias = 0, minLod = 0;
    bool operator==(const SamplerParams&) const = default;
};

// A sampler object kept for one set of parameters, so that a unit going back to states it
// sampled with before binds that object instead of setting its own again.
struct SamplerObject {
    GLuint name = 0;
    SamplerParams params;
    std::uint64_t used = 0;
};
constexpr std::size_t kMaxSamplerObjects = 64;

// The sampler objects kept, and the clock that dates their last use.
struct SamplerObjects {
    std::vector<SamplerObject> kept;
    std::uint64_t clock = 0;
};

constexpr std::size_t kMaxFormatDeclarations = 32;

struct IDirect3DDevice9::GL {
    GLuint vao = 0;
    // The framebuffer the targets are bound through; with caching off, `plainFbo` with the
    // targets attached again at each change.
    GLuint drawFbo = 0, plainFbo = 0, readFbo = 0, blitFbo = 0;
    TargetFramebuffers framebuffers;
    StreamRing ring;
    DrawBatch batch;
    // The records of streamed draws, and whether a record registers was written since the
    // last one was made (a draw may then not share its record).
    StreamRing records;
    bool recordStale = true;
    // Whether the context has what streamed programs need (and the comparisons allow them).
    bool haveDrawRecords = false;
    // One sampler object per unit, set again whenever its states change (with caching off),
    // and the objects kept by parameters (with caching on).
    std::array<GLuint, kMaxSamplers> samplers{};
    SamplerObjects samplerCache;
    std::map<ProgramKey, GLProgram> programs;
    ComPtr<IDirect3DVertexShader9> ffpVS;
    ComPtr<IDirect3DPixelShader9> ffpPS;
    // The declarations made for vertex formats, so that a format set again takes its own.
    std::vector<std::pair<DWORD, ComPtr<IDirect3DVertexDeclaration9>>> fvfDecls;
    bool targetsDirty = true;
    int swapInterval = -1;
    ConstantFile vc{kVertexConstantCount}, pc{kPixelConstantCount};
    // Counts writes of the integer and boolean registers, which are sent whole.
    std::uint64_t flowClock = 1;
    bool haveMirrorOnce = false;
    bool haveBufferStorage = false;
    // Off for comparisons: every draw then emits all of its state, as if nothing were bound.
    bool caching = true;
    GLBound bound;
    std::vector<PendingClear> pendingClears;
};

// Streamed programs read the first vertex and pixel constant registers, where the world matrix
// and the colour of a sprite live, from a record the device writes for each draw into a buffer,
// indexed by the draw's place in a multi-draw: draws that differ only in those registers go out
// as one multi-draw. Records hold the vertex registers, then the pixel ones.
constexpr int kStreamedVertexRegisters = 16;
constexpr int kStreamedPixelRegisters = 4;
constexpr int kStreamedRegisters = kStreamedVertexRegisters + kStreamedPixelRegisters;
constexpr std::size_t kStreamedRecordBytes = std::size_t(kStreamedRegisters) * 16;

// Rewrites each read `name[i]` of the body into `reader(i)` and answers whether there was any;
// -1, with the body unchanged, where the body uses the array otherwise.
int StreamRegisterReads(std::string& body, const char* name, const char* reader);

// The source a shader object compiles: version line, register declarations, the caller's
// code, and the epilogue; streamed, the draw's record serves the first registers.
std::string BuildVertexSource(const std::string& body, bool streamed);
std::string BuildPixelSource(const std::string& body, bool streamed);
// The fixed-function emulation: pre-transformed (XYZRHW) or transformed vertices with colour
// and one texture stage.
const char* FixedFunctionVertexBody();
const char* FixedFunctionPixelBody();

} // namespace port::d3d9
