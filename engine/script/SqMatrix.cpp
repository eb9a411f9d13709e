/*
 * Implements the 4x4 matrix value of scripts. The Set calls overwrite the matrix, while Translate,
 * Scale, Rotate and Multiply build on what it holds by multiplying from the right. VL4::Matrix4
 * does that arithmetic on the 16 floats behind Data(); the inverse and the vector transform are
 * worked out here.
 */
#include "engine/script/SqMatrix.h"

#include "engine/script/SqVector3.h"
#include "platform/gfx/Matrix4.h"

#include <cstring>

namespace Tarn {

SqMatrix::SqMatrix() {
    SetIdentity();
}

void SqMatrix::Set(const SqMatrix& other) {
    std::memcpy(m, other.m, sizeof m);
}

void SqMatrix::SetIdentity() {
    VL4::Matrix4::Identity(Data());
}

void SqMatrix::SetTranslation(float x, float y, float z) {
    VL4::Matrix4::Translation(x, y, z, Data());
}

void SqMatrix::SetScaling(float x, float y, float z) {
    VL4::Matrix4::Scaling(x, y, z, Data());
}

void SqMatrix::SetRotation(float x, float y, float z) {
    VL4::Matrix4::RotationRollPitchYaw(x, y, z, Data());
}

void SqMatrix::Translate(float x, float y, float z) {
    float t[16];
    VL4::Matrix4::Translation(x, y, z, t);
    // The new step is the right factor, so it acts after what the matrix already does: scaling by
    // 2 and then Translate(3, 0, 0) takes x = 1 to 5, not 8. The matrix is both an input and the
    // output, which Multiply has to allow; Scale and Rotate rely on the same.
    VL4::Matrix4::Multiply(Data(), t, Data());
}

void SqMatrix::Scale(float x, float y, float z) {
    float s[16];
    VL4::Matrix4::Scaling(x, y, z, s);
    VL4::Matrix4::Multiply(Data(), s, Data());
}

void SqMatrix::Rotate(float x, float y, float z) {
    float r[16];
    VL4::Matrix4::RotationRollPitchYaw(x, y, z, r);
    VL4::Matrix4::Multiply(Data(), r, Data());
}

void SqMatrix::Multiply(const SqMatrix& other) {
    VL4::Matrix4::Multiply(Data(), other.Data(), Data());
}

void SqMatrix::Inverse() {
    const float* a = Data();
    float inv[16];
    // Cofactors by 2x2 sub-determinants of the upper and lower row pairs.
    const float s0 = a[0] * a[5] - a[4] * a[1];
    const float s1 = a[0] * a[6] - a[4] * a[2];
    const float s2 = a[0] * a[7] - a[4] * a[3];
    const float s3 = a[1] * a[6] - a[5] * a[2];
    const float s4 = a[1] * a[7] - a[5] * a[3];
    const float s5 = a[2] * a[7] - a[6] * a[3];
    const float c5 = a[10] * a[15] - a[14] * a[11];
    const float c4 = a[9] * a[15] - a[13] * a[11];
    const float c3 = a[9] * a[14] - a[13] * a[10];
    const float c2 = a[8] * a[15] - a[12] * a[11];
    const float c1 = a[8] * a[14] - a[12] * a[10];
    const float c0 = a[8] * a[13] - a[12] * a[9];
    // Each s from rows 0 and 1 pairs with the c from rows 2 and 3 that uses the other two columns,
    // so the indices add up to 5. Scaling by (2, 4, 5) gives s0 = 8, c5 = 5 and det = 40, and
    // inv[0] becomes 4 * 5 / 40 = 0.5.
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    const float r = 1.0f / det;

    inv[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * r;
    inv[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * r;
    inv[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * r;
    inv[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * r;

    inv[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * r;
    inv[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * r;
    inv[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * r;
    inv[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * r;

    inv[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * r;
    inv[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * r;
    inv[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * r;
    inv[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * r;

    inv[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * r;
    inv[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * r;
    inv[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * r;
    inv[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * r;

    // The result is copied only now because `a` points into m, and the formulas above need the old
    // elements.
    std::memcpy(m, inv, sizeof inv);
}

void SqMatrix::Vec3Transform(SqVector3& v) const {
    const float x = v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + m[3][0];
    const float y = v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + m[3][1];
    const float z = v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + m[3][2];
    const float w = v.x * m[0][3] + v.y * m[1][3] + v.z * m[2][3] + m[3][3];
    // v is written only after all four sums have read it. Without a projective part w is 1 and the
    // division changes nothing; a w of 0 gives infinities or NaN.
    v.x = x / w;
    v.y = y / w;
    v.z = z / w;
}

void SqMatrix::GetTranslation(SqVector3& v) const {
    v.x = m[3][0];
    v.y = m[3][1];
    v.z = m[3][2];
}

} // namespace Tarn
