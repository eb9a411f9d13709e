/*
 * Builds the shared band with its cylinder flag set and draws the strip twice, under cull modes 1
 * and 2, so that triangles of either winding survive one of the passes.
 */
#include "platform/gfx/Cylinder.h"

namespace VL4 {

Cylinder::Cylinder() = default;

Cylinder::~Cylinder() = default;

void Cylinder::Create(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw,
                      float sh, float radius0, float radius1, float height, int segments) {
    Build(texture, sx, sy, sw, sh, radius0, radius1, height, segments, true);
}

void Cylinder::DrawStrip(IGraphicsContext& context) {
    context.SetVertexBuffer(nullptr, 0);
    // Both passes overwrite the cull mode, so the caller's is read first and put back last.
    const int cull = context.GetCullMode();
    context.SetCullMode(1);
    Band::DrawStrip(context);
    context.SetCullMode(2);
    Band::DrawStrip(context);
    context.SetCullMode(cull);
}

void Cylinder::Rebuild(float sx, float sy, float sw, float sh, float radius0, float radius1,
                       float height, std::uint32_t colour0, std::uint32_t colour1) {
    BuildInPlace(sx, sy, sw, sh, radius0, radius1, height, colour0, colour1, true);
}

} // namespace VL4
