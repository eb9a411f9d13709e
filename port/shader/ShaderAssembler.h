#pragma once
// Direct3D 9 shader assembly (vs_1_1 to vs_2_0, ps_1_1 to ps_2_0) translated to GLSL under the
// device's register contract (port/d3d9/ShaderContract.h). Scripts and files supply shaders in
// this form; the device compiles the GLSL like any other program. The static flow control of
// vs_2_0 reads the integer and boolean constants the program defines itself (defi, defb), and
// those the application sets in the device's registers where it defines none.
#include "port/d3d9/Device.h"

#include <string>
#include <string_view>

namespace port::shader {

enum class ShaderKind { Vertex, Pixel };

struct AssembledShader {
    ShaderKind kind = ShaderKind::Vertex;
    int major = 0, minor = 0;
    std::string glsl; // the body the device wraps: inputs, registers and d3d_main()
};

// Translates one program. On failure answers false and, when `error` is given, says which line
// and why ("line 3: unknown instruction 'foo'").
bool Assemble(std::string_view text, AssembledShader* out, std::string* error = nullptr);

// Assembles and creates the device's shader object. A program of the other kind, or one that
// does not assemble, gives D3DERR_INVALIDCALL and no object.
d3d9::HRESULT CreateVertexShaderFromAssembly(d3d9::IDirect3DDevice9* device, std::string_view text,
                                             d3d9::IDirect3DVertexShader9** shader);
d3d9::HRESULT CreatePixelShaderFromAssembly(d3d9::IDirect3DDevice9* device, std::string_view text,
                                            d3d9::IDirect3DPixelShader9** shader);

} // namespace port::shader
