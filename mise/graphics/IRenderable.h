#pragma once
// Something drawn at a position with a stack of transforms and a colour: the sprites of
// layouts and shape queues.
#include "port/d3d9/D3D9Types.h"

#include <cstdint>

namespace Mise {

class IRenderable {
public:
    virtual ~IRenderable() = default;
    // Builds the vertices from the corners, the transforms and (ox, oy, oz).
    virtual void Update(float ox, float oy, float oz) = 0;
    // Draws the last built vertices moved by (x, y, z).
    virtual port::d3d9::HRESULT Draw(float x, float y, float z) = 0;
    virtual void ClearTransforms() = 0;
    // Scaling around the centre (cx, cy, cz).
    virtual void Scale(float sx, float sy, float sz, float cx, float cy, float cz) = 0;
    // Rotation in degrees about x, y and z around the centre (cx, cy, cz).
    virtual void Rotate(float x, float y, float z, float cx, float cy, float cz) = 0;
    virtual void Translate(float x, float y, float z) = 0;
    virtual void SetColor(std::uint32_t argb) = 0;
};

} // namespace Mise
