#pragma once
// The runtime's 4x4 matrices: 16 floats, row-major for row vectors (p' = p x M, translation in
// the fourth row), as the engine hands them over.
namespace port::bm3 {

struct Matrix44 {
    float m[16];

    static Matrix44 Identity();
    static Matrix44 FromFloats(const float* values);
    // The general inverse; a singular matrix gives the identity.
    static Matrix44 Inverse(const Matrix44& a);
    // a x b.
    static Matrix44 Multiply(const Matrix44& a, const Matrix44& b);
    // (x, y, z, 1) x M, the w of the result dropped.
    void TransformPoint(const float in[3], float out[3]) const;
};

} // namespace port::bm3
