/*
 * Turns held inputs into counters and counters into a 16-bit word. EncodeInputState packs a state
 * into a word, and ApplyInputState unpacks one by running the two step functions on each direction
 * and button. Both directions of the conversion depend on the same bit order. The steps must run
 * once per update, because the update rate is the unit of the counters.
 */
#include "platform/input/InputDeviceState.h"

namespace VL4 {
namespace {

// Counters wrap as 32-bit values: a button held since WaitButtonUp counts up from the
// smallest value, and nothing may trap when a counter runs over.
int32_t Wrap(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

} // namespace

void StepDirection(int32_t& counter, int32_t& release, bool negative, bool positive) {
    if (negative) {
        if (counter > 0) counter = 0;
        counter = Wrap(static_cast<int64_t>(counter) - 1);
        release = 0;
    } else if (positive) {
        if (counter < 0) counter = 0;
        counter = Wrap(static_cast<int64_t>(counter) + 1);
        release = 0;
    } else {
        // A counter of 5 let go gives release 5 and counter 0. The next idle step copies that 0,
        // which ends the release value.
        release = counter;
        counter = 0;
    }
}

void StepButton(int32_t& counter, int32_t& release, bool on) {
    if (on) {
        counter = Wrap(static_cast<int64_t>(counter) + 1);
        release = 0;
    } else {
        release = counter;
        counter = 0;
    }
}

uint16_t EncodeInputState(const INPUTDEVICESTATE& state) {
    uint16_t word = 0;
    if (state.x < 0) word |= 1u << 0;
    if (state.x > 0) word |= 1u << 1;
    if (state.y < 0) word |= 1u << 2;
    if (state.y > 0) word |= 1u << 3;
    // Only a positive count sets a bit, so a button whose counter is still negative is encoded as
    // not held.
    for (int k = 0; k < 12; ++k)
        if (state.*StateButtons[k] > 0) word |= static_cast<uint16_t>(1u << (4 + k));
    return word;
}

void ApplyInputState(INPUTDEVICESTATE& state, uint16_t word) {
    StepDirection(state.x, state.xr, (word & 1u) != 0, (word & 2u) != 0);
    StepDirection(state.y, state.yr, (word & 4u) != 0, (word & 8u) != 0);
    for (int k = 0; k < 12; ++k)
        StepButton(state.*StateButtons[k], state.*StateReleases[k], (word & (1u << (4 + k))) != 0);
}

} // namespace VL4
