/*
 * Does the arithmetic of the script vector in single precision. Add and Sub return new vectors,
 * while the scaling, turning and length-setting methods change the vector in place. Angles are
 * measured in the xy plane from the x axis towards y.
 */
#include "engine/script/SqVector3.h"

#include <cmath>

namespace Tarn {

namespace {
// Single-precision constants, so degree conversions round exactly as the scripts were tuned on.
constexpr float kPi = 3.1415927f;
constexpr float kOneOver180 = 0.0055555557f;
constexpr float kOneOverPi = 0.31830987f;
} // namespace

SqVector3 SqVector3::Add(const SqVector3& other) const {
    return SqVector3(x + other.x, y + other.y, z + other.z);
}

SqVector3 SqVector3::Sub(const SqVector3& other) const {
    return SqVector3(x - other.x, y - other.y, z - other.z);
}

void SqVector3::Mul(float f) {
    x *= f;
    y *= f;
    z *= f;
}

void SqVector3::Div(float f) {
    // Multiplying by the rounded reciprocal can differ in the last bit from dividing each
    // component, so swapping one for the other changes script results.
    const float r = 1.0f / f;
    x *= r;
    y *= r;
    z *= r;
}

void SqVector3::Set(const SqVector3& other) {
    x = other.x;
    y = other.y;
    z = other.z;
}

void SqVector3::Normalize() {
    const float r = 1.0f / std::sqrt(x * x + y * y + z * z);
    x *= r;
    y *= r;
    z *= r;
}

float SqVector3::Length() const {
    return std::sqrt(x * x + y * y + z * z);
}
float SqVector3::LengthSq() const {
    return x * x + y * y + z * z;
}
float SqVector3::LengthXY() const {
    return std::sqrt(x * x + y * y);
}
float SqVector3::LengthYZ() const {
    return std::sqrt(y * y + z * z);
}
float SqVector3::LengthZX() const {
    return std::sqrt(x * x + z * z);
}
float SqVector3::LengthXYSq() const {
    return x * x + y * y;
}
float SqVector3::LengthYZSq() const {
    return y * y + z * z;
}
float SqVector3::LengthZXSq() const {
    return x * x + z * z;
}

void SqVector3::RotateByRadian(float radian) {
    const float c = std::cos(radian);
    const float s = std::sin(radian);
    // Both results are computed before either is stored, because ny still needs the old x. A
    // quarter turn takes (1, 0) to about (0, 1).
    const float nx = x * c - y * s;
    const float ny = x * s + y * c;
    x = nx;
    y = ny;
}

void SqVector3::RotateByDegree(float degree) {
    RotateByRadian(degree * kPi * kOneOver180);
}

float SqVector3::GetRadian() const {
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

float SqVector3::GetDegree() const {
    // The result lies between -180 and 180; (0, 1) gives about 90.
    return std::atan2(y, x) * 180.0f * kOneOverPi;
}

void SqVector3::SetLength(float length) {
    const float r = 1.0f / Length();
    x = x * r * length;
    y = y * r * length;
    z = z * r * length;
}

void SqVector3::AddLength(float length) {
    const float len = Length();
    // Scales by new length over old: (3, 4, 0) plus 5 gives k = 2 and (6, 8, 0). Taking away more
    // than the length makes k negative and reverses the vector.
    const float k = (len + length) / len;
    x *= k;
    y *= k;
    z *= k;
}

} // namespace Tarn
