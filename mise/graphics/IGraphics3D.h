#pragma once
// Transforms of the document library, with a screen offset applied to the projection.
#include "port/d3d9/D3D9Types.h"

namespace Mise {

using port::d3d9::D3DMATRIX;

class IGraphics3D {
public:
    virtual ~IGraphics3D() = default;
    virtual void SetProjection(const D3DMATRIX& matrix) = 0;
    // The matrix as given, without the offset.
    virtual void GetProjection(D3DMATRIX* matrix) = 0;
    virtual void SetView(const D3DMATRIX& matrix) = 0;
    virtual void GetView(D3DMATRIX* matrix) = 0;
    virtual void SetWorld(const D3DMATRIX& matrix) = 0;
    virtual void GetWorld(D3DMATRIX* matrix) = 0;
    // Pixels right and down.
    virtual void SetProjectionOffset(float x, float y) = 0;
    virtual void GetProjectionOffset(float* x, float* y) = 0;
};

} // namespace Mise
