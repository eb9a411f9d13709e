#pragma once

#include <cstdint>

namespace VL4 {

// Key assignment of one logical device. `device`: -2 none, -1 the keyboard, 0.. a joystick
// index. Every other field is a key code; a negative one leaves that input unassigned.
struct INPUTDEVICEASSIGN {
    int32_t device = -2;
    int32_t up = -1;
    int32_t down = -1;
    int32_t left = -1;
    int32_t right = -1;
    int32_t analog_x = -1;
    int32_t analog_y = -1;
    int32_t rotate_x = -1;
    int32_t rotate_y = -1;
    int32_t b0 = -1;
    int32_t b1 = -1;
    int32_t b2 = -1;
    int32_t b3 = -1;
    int32_t b4 = -1;
    int32_t b5 = -1;
    int32_t b6 = -1;
    int32_t b7 = -1;
    int32_t b8 = -1;
    int32_t b9 = -1;
    int32_t b10 = -1;
    int32_t b11 = -1;

    static constexpr INPUTDEVICEASSIGN AllZero() {
        INPUTDEVICEASSIGN assign;
        assign.device = assign.up = assign.down = assign.left = assign.right = 0;
        assign.analog_x = assign.analog_y = assign.rotate_x = assign.rotate_y = 0;
        assign.b0 = assign.b1 = assign.b2 = assign.b3 = assign.b4 = assign.b5 = 0;
        assign.b6 = assign.b7 = assign.b8 = assign.b9 = assign.b10 = assign.b11 = 0;
        return assign;
    }
};
static_assert(sizeof(INPUTDEVICEASSIGN) == 21 * 4);

inline constexpr int32_t INPUTDEVICEASSIGN::*AssignButtons[12] = {
    &INPUTDEVICEASSIGN::b0, &INPUTDEVICEASSIGN::b1,  &INPUTDEVICEASSIGN::b2,
    &INPUTDEVICEASSIGN::b3, &INPUTDEVICEASSIGN::b4,  &INPUTDEVICEASSIGN::b5,
    &INPUTDEVICEASSIGN::b6, &INPUTDEVICEASSIGN::b7,  &INPUTDEVICEASSIGN::b8,
    &INPUTDEVICEASSIGN::b9, &INPUTDEVICEASSIGN::b10, &INPUTDEVICEASSIGN::b11,
};

} // namespace VL4
