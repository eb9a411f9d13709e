#pragma once

namespace Tarn {

// Script value Vector3. Plain single-precision arithmetic, so scripts on every machine compute
// the same values; zero lengths are not guarded and give infinities or NaN, as scripts expect.
struct SqVector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    SqVector3() = default;
    SqVector3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    // The + and - operators of scripts: each gives a new vector.
    SqVector3 Add(const SqVector3& other) const;
    SqVector3 Sub(const SqVector3& other) const;

    void Mul(float f);
    void Div(float f);
    void Set(const SqVector3& other);
    void Normalize();

    float Length() const;
    float LengthSq() const;
    float LengthXY() const;
    float LengthYZ() const;
    float LengthZX() const;
    float LengthXYSq() const;
    float LengthYZSq() const;
    float LengthZXSq() const;

    // Turns (x, y) about the z axis; z is kept.
    void RotateByRadian(float radian);
    void RotateByDegree(float degree);
    float GetRadian() const;
    float GetDegree() const;

    void SetLength(float length);
    void AddLength(float length);
};

} // namespace Tarn
