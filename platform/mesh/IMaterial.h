#pragma once
// Four textures a drawer can ask of whatever supplies its surface: a mesh material, or an
// animation controller's current picture.
#include "platform/gfx/TD3D9Texture.h"

#include <memory>

namespace VL4 {

class IMaterial {
public:
    virtual std::shared_ptr<D3D9Texture> GetTexture() = 0;
    virtual std::shared_ptr<D3D9Texture> GetTexture1() = 0;
    virtual std::shared_ptr<D3D9Texture> GetTexture2() = 0;
    virtual std::shared_ptr<D3D9Texture> GetTexture3() = 0;

protected:
    ~IMaterial() = default;
};

} // namespace VL4
