#include "port/d3d9/MatrixProduct.h"

#include <cstring>

namespace port::d3d9 {

void MultiplyMatrix(const float* a, const float* b, float* out, ZeroSign zero) {
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const float p0 = a[i * 4 + 0] * b[0 * 4 + j], p1 = a[i * 4 + 1] * b[1 * 4 + j];
            const float p2 = a[i * 4 + 2] * b[2 * 4 + j], p3 = a[i * 4 + 3] * b[3 * 4 + j];
            // Adding to +0 first turns a sum of four -0 into +0 and changes nothing else.
            r[i * 4 + j] = zero == ZeroSign::Kept ? p0 + p1 + p2 + p3 : 0.0f + p0 + p1 + p2 + p3;
        }
    std::memcpy(out, r, sizeof r);
}

} // namespace port::d3d9
