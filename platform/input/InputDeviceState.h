#pragma once

#include <cstdint>

namespace VL4 {

// One player's input as the game reads it, refreshed once per update. Counters grow by
// one per update while held (directions negative for left/up); release values hold, for
// one update, the counter an input had when it was let go.
struct INPUTDEVICESTATE {
    int32_t x = 0;
    int32_t y = 0;
    int32_t b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0;
    int32_t b6 = 0, b7 = 0, b8 = 0, b9 = 0, b10 = 0, b11 = 0;
    int32_t xr = 0;
    int32_t yr = 0;
    int32_t b0r = 0, b1r = 0, b2r = 0, b3r = 0, b4r = 0, b5r = 0;
    int32_t b6r = 0, b7r = 0, b8r = 0, b9r = 0, b10r = 0, b11r = 0;
    float ax = 0.0f;
    float ay = 0.0f;
    // The second stick in rotate[1] (rotate_x) and rotate[2] (rotate_y).
    float rotate[4] = {};
    float direction = 0.0f;
    float power = 0.0f;
};
static_assert(sizeof(INPUTDEVICESTATE) == 36 * 4);

inline constexpr int32_t INPUTDEVICESTATE::*StateButtons[12] = {
    &INPUTDEVICESTATE::b0, &INPUTDEVICESTATE::b1, &INPUTDEVICESTATE::b2,  &INPUTDEVICESTATE::b3,
    &INPUTDEVICESTATE::b4, &INPUTDEVICESTATE::b5, &INPUTDEVICESTATE::b6,  &INPUTDEVICESTATE::b7,
    &INPUTDEVICESTATE::b8, &INPUTDEVICESTATE::b9, &INPUTDEVICESTATE::b10, &INPUTDEVICESTATE::b11,
};

inline constexpr int32_t INPUTDEVICESTATE::*StateReleases[12] = {
    &INPUTDEVICESTATE::b0r, &INPUTDEVICESTATE::b1r,  &INPUTDEVICESTATE::b2r,
    &INPUTDEVICESTATE::b3r, &INPUTDEVICESTATE::b4r,  &INPUTDEVICESTATE::b5r,
    &INPUTDEVICESTATE::b6r, &INPUTDEVICESTATE::b7r,  &INPUTDEVICESTATE::b8r,
    &INPUTDEVICESTATE::b9r, &INPUTDEVICESTATE::b10r, &INPUTDEVICESTATE::b11r,
};

// Direction rule: negative wins over positive; a reversal restarts the counter at +-1; let
// go, the counter moves into the release value.
void StepDirection(int32_t& counter, int32_t& release, bool negative, bool positive);
// Button rule: held counts up; let go, the counter moves into the release value.
void StepButton(int32_t& counter, int32_t& release, bool on);

// The 16-bit input state word of replays and network play: bit 0 left, 1 right, 2 up,
// 3 down, 4 + k button k.
uint16_t EncodeInputState(const INPUTDEVICESTATE& state);
// Advances the counters as if the inputs of the word were read; analog fields stay.
void ApplyInputState(INPUTDEVICESTATE& state, uint16_t word);

} // namespace VL4
