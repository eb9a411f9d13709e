/*
 * Does the matrix arithmetic of the runtime, for row vectors. Effect uses Multiply for the
 * view-projection it hands to the shader and TransformPoint to bring particle corners into the
 * world.
 */
#include "port/bm3/Matrix44.h"
#include "port/d3d9/MatrixProduct.h"

#include <cmath>
#include <cstring>

namespace port::bm3 {

Matrix44 Matrix44::Identity() {
    Matrix44 r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

Matrix44 Matrix44::FromFloats(const float* values) {
    Matrix44 r{};
    std::memcpy(r.m, values, sizeof r.m);
    return r;
}

Matrix44 Matrix44::Multiply(const Matrix44& a, const Matrix44& b) {
    Matrix44 r;
    port::d3d9::MultiplyMatrix(a.m, b.m, r.m);
    return r;
}

Matrix44 Matrix44::Inverse(const Matrix44& a) {
    // Gauss-Jordan with partial pivoting, in double so near-singular camera matrices keep
    // their precision.
    double w[4][8];
    // The identity is set to the right of the input; the row steps that reduce the left half to
    // the identity turn the right half into the inverse.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            w[i][j] = a.m[i * 4 + j];
            w[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(w[r][c]) > std::fabs(w[pivot][c])) pivot = r;
        // The limit is absolute, so a matrix scaled down to 1e-13 counts as singular too.
        if (std::fabs(w[pivot][c]) < 1e-12) return Identity();
        if (pivot != c)
            for (int j = 0; j < 8; ++j)
                std::swap(w[c][j], w[pivot][j]);
        double inv = 1.0 / w[c][c];
        for (int j = 0; j < 8; ++j)
            w[c][j] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            double f = w[r][c];
            if (f == 0.0) continue;
            for (int j = 0; j < 8; ++j)
                w[r][j] -= f * w[c][j];
        }
    }
    Matrix44 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i * 4 + j] = float(w[i][j + 4]);
    return r;
}

void Matrix44::TransformPoint(const float in[3], float out[3]) const {
    // in and out must not overlap: out[0] is written before in[0] is read for the next coordinate.
    for (int j = 0; j < 3; ++j)
        out[j] = in[0] * m[j] + in[1] * m[4 + j] + in[2] * m[8 + j] + m[12 + j];
}

} // namespace port::bm3
