#pragma once
// The OpenGL side of the device: objects, programs and the queue of objects to delete.
// Private to port/d3d9.
#include "port/d3d9/Device.h"

#include <epoxy/gl.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace port::d3d9 {

struct GLProgram {
    GLuint name = 0;
    bool ok = false;
    GLint vc = -1, pc = -1, pixelOffset = -1, alphaTest = -1;
    GLint ffpMode = -1, ffpViewport = -1, ffpTransform = -1, ffpStage = -1, ffpArgs = -1,
          ffpFactor = -1;
    std::uint64_t vcVersion = 0, pcVersion = 0;
};

struct IDirect3DDevice9::GL {
    GLuint vao = 0;
    GLuint drawFbo = 0, readFbo = 0, blitFbo = 0;
    GLuint upVertices = 0, upIndices = 0;
    std::array<GLuint, kMaxSamplers> samplers{};
    std::map<std::pair<unsigned, unsigned>, GLProgram> programs;
    ComPtr<IDirect3DVertexShader9> ffpVS;
    ComPtr<IDirect3DPixelShader9> ffpPS;
    ComPtr<IDirect3DVertexDeclaration9> fvfDecl;
    DWORD fvfDeclFor = 0;
    bool targetsDirty = true;
    int swapInterval = -1;
    std::uint64_t vcVersion = 1, pcVersion = 1;
    bool haveMirrorOnce = false;
};

// The source a shader object compiles: version line, register declarations, the caller's
// code, and the epilogue.
std::string BuildVertexSource(const std::string& body);
std::string BuildPixelSource(const std::string& body);
// The fixed-function emulation: pre-transformed (XYZRHW) or transformed vertices with colour
// and one texture stage.
const char* FixedFunctionVertexBody();
const char* FixedFunctionPixelBody();

} // namespace port::d3d9
