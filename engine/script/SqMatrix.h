#pragma once

namespace Tarn {

struct SqVector3;

// Script value Matrix: 16 floats, row-major for row vectors (p' = p x M, translation in the
// fourth row), so A.Multiply(B) makes a matrix that applies A first, then B.
struct SqMatrix {
    float m[4][4];

    // A new matrix is the identity; scripts set it before use anyway.
    SqMatrix();

    void Set(const SqMatrix& other);
    void SetIdentity();
    void SetTranslation(float x, float y, float z);
    void SetScaling(float x, float y, float z);
    // Radians: pitch about X, yaw about Y, roll about Z, applied roll, pitch, yaw.
    void SetRotation(float x, float y, float z);
    void Translate(float x, float y, float z);
    void Scale(float x, float y, float z);
    void Rotate(float x, float y, float z);
    void Multiply(const SqMatrix& other);
    // A singular matrix is not refused: its inverse comes out as infinities or NaN.
    void Inverse();
    // v becomes (v, 1) x this, divided by the resulting w.
    void Vec3Transform(SqVector3& v) const;
    void GetTranslation(SqVector3& v) const;

    float* Data() { return &m[0][0]; }
    const float* Data() const { return &m[0][0]; }
};

} // namespace Tarn
