#pragma once
namespace VL4 {

struct RECTF {
    float left, top, right, bottom;
};

} // namespace VL4
