#pragma once
// The world matrix of a drawable. Every composing operation multiplies on the right: with row
// vectors the new operation acts after everything set before it, in the parent's coordinates.
namespace VL4 {

class ITransform {
public:
    virtual void SetIdentity() = 0;
    virtual void SetMatrix(const float* matrix) = 0;
    virtual float* GetMatrix(float* out) = 0;
    virtual void Scale(float x, float y, float z) = 0;
    // Radians: pitch about X, yaw about Y, roll about Z, applied roll, pitch, yaw.
    virtual void Rotate(float x, float y, float z) = 0;
    virtual void Translate(float x, float y, float z) = 0;
    virtual void MultiplyMatrix(const float* matrix) = 0;

protected:
    ~ITransform() = default;
};

} // namespace VL4
