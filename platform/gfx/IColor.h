#pragma once
#include <cstdint>

namespace VL4 {

// A drawable's colour: red, green, blue, alpha as floats, nominally 0 to 1.
class IColor {
public:
    virtual void SetColor(const float* rgba) = 0;
    virtual void SetColorARGB(std::uint32_t argb) = 0;
    virtual float* GetColor() = 0;
    virtual void MultiplyColor(const float* rgba) = 0;
    virtual void MultiplyColorARGB(std::uint32_t argb) = 0;

protected:
    ~IColor() = default;
};

} // namespace VL4
