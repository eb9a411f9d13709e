#pragma once
// Pixel shaders of the documents, from Direct3D 9 shader assembly.
#include "mise/com/com_ptr.h"

namespace Mise {

class IGraphicsShader {
public:
    virtual ~IGraphicsShader() = default;
    // An empty handle unbinds the pixel shader.
    virtual void SetPixelShader(const pixel_shader_ptr& shader) = 0;
    // Empty when the text is null, does not assemble or is refused by the device.
    virtual pixel_shader_ptr CreatePixelShader(const char* assembly) = 0;
};

} // namespace Mise
