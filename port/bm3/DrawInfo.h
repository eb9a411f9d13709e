#pragma once
// What a draw (and a vertex write) needs from the host: the camera and the device.
#include "port/bm3/Matrix44.h"

#include <cstdint>

namespace port::d3d9 {
class IDirect3DDevice9;
}

namespace port::bm3 {

struct DrawInfo {
    // The inverse of the view, for facing the camera.
    Matrix44 auxiliary = Matrix44::Identity();
    Matrix44 view = Matrix44::Identity();
    Matrix44 projection = Matrix44::Identity();
    port::d3d9::IDirect3DDevice9* device = nullptr;
    std::uint32_t reserved = 0;
};

} // namespace port::bm3
