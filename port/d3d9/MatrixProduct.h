#pragma once
// 4x4 float matrices as Direct3D lays them out: row-major, for row vectors (p' = p x M, the
// translation in the fourth row), so a x b applies a first and then b.
#include "port/d3d9/D3D9Types.h"

namespace port::d3d9 {

// An entry whose four products are all -0 (a negative entry met by a zero): the device's own
// transforms have always stored +0 there, the drawables' matrices keep the -0 of the sum.
enum class ZeroSign { Positive, Kept };

// out = a x b over sixteen floats each; out may be a or b.
void MultiplyMatrix(const float* a, const float* b, float* out,
                    ZeroSign zero = ZeroSign::Positive);

inline D3DMATRIX MultiplyMatrix(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r;
    MultiplyMatrix(&a.m[0][0], &b.m[0][0], &r.m[0][0]);
    return r;
}

} // namespace port::d3d9
