#pragma once
// The plain 4x4 float matrix record of the math library the engine's scripts know as D3DMatrix:
// row-major, rows for row vectors, the translation in the fourth row.
namespace port::dxmath {

struct XMFLOAT4X4 {
    float m[4][4];
};

} // namespace port::dxmath
