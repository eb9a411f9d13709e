/*
 * Forwards to Build and BuildInPlace with two arguments fixed at 0.0f and false. Rebuild takes
 * neither texture nor segment count, so a change to either goes through Create.
 */
#include "platform/gfx/Ring.h"

namespace VL4 {

Ring::Ring() = default;

Ring::~Ring() = default;

void Ring::Create(const std::shared_ptr<D3D9Texture>& texture, float sx, float sy, float sw,
                  float sh, float radius0, float radius1, int segments) {
    Build(texture, sx, sy, sw, sh, radius0, radius1, 0.0f, segments, false);
}

void Ring::Rebuild(float sx, float sy, float sw, float sh, float radius0, float radius1,
                   std::uint32_t colour0, std::uint32_t colour1) {
    BuildInPlace(sx, sy, sw, sh, radius0, radius1, 0.0f, colour0, colour1, false);
}

} // namespace VL4
