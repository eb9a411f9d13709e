/*
 * Fills a logical device's state from the keyboard or one joystick through a key assignment.
 * SetDeviceAssign chooses the reader and Poll runs it; Update calls the update function, which
 * leads to Poll by default, and then derives direction and power from the axes. SetInput has to
 * come before a joystick is assigned, because without an input system the joystick count is taken
 * as 0.
 */
#include "platform/input/InputDevice.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

namespace VL4 {

void InputDevice::Update() {
    update_(&state_);
    // Computed after the update function, so a replacement only has to supply ax and ay. Up alone
    // (0, -1) gives minus a quarter turn, as y grows downwards.
    state_.direction = std::atan2(state_.ay, state_.ax);
    // Two full axes would give about 1.41 on a diagonal, so the length is capped at 1; (0.3, 0.4)
    // gives 0.5.
    state_.power = std::min(std::sqrt(state_.ax * state_.ax + state_.ay * state_.ay), 1.0f);
}

int InputDevice::GetLastDevice() {
    return assign_.device;
}

void InputDevice::WaitButtonUp() {
    for (int k = 0; k < 12; ++k) {
        int32_t& counter = state_.*StateButtons[k];
        // A held button passes its count on as the release value: a counter of 7 leaves a release
        // of 7. The counter then becomes INT32_MIN, as it does for buttons not held.
        if (counter > 0) state_.*StateReleases[k] = counter;
        counter = INT32_MIN;
    }
}

void InputDevice::Poll() {
    if (reader_) reader_();
}

void InputDevice::SetDeviceAssign(const INPUTDEVICEASSIGN* assign) {
    if (!assign) return;
    assign_ = *assign;
    // The count is looked up only now; a joystick that appears later needs another
    // SetDeviceAssign.
    const int count = input_ ? input_->GetJoystickCount() : 0;
    if (assign_.device == -1) {
        reader_ = [this] { ReadKeyboard(); };
    } else if (assign_.device >= 0 && assign_.device < count) {
        reader_ = [this] { ReadJoystick(); };
    } else {
        if (assign_.device >= 0) {
            assign_ = INPUTDEVICEASSIGN::AllZero();
            // Set after AllZero, which leaves device at 0, the index of the first joystick.
            assign_.device = -2;
        }
        reader_ = [this] { Clear(); };
    }
}

void InputDevice::ReadKeyboard() {
    // Every key of the assignment in one query (one lock, one poll): the four directions, then
    // the twelve buttons. Unassigned ones are read too, and their answers left unused.
    constexpr std::size_t kDirections = 4;
    int32_t codes[kDirections + 12] = {assign_.left, assign_.right, assign_.up, assign_.down};
    for (int k = 0; k < 12; ++k) codes[kDirections + std::size_t(k)] = assign_.*AssignButtons[k];
    bool held[std::size(codes)] = {};
    if (IInput* input = input_.get()) {
        // Brings each code into the keyboard's 0..255. An unassigned -1 becomes 255, but its
        // answer is ignored because the tests below look at the assignment itself.
        for (int32_t& code : codes) code &= 0xFF;
        input->AreKeysDown(codes, held, std::size(codes));
    }
    // A direction pair counts only when both sides are assigned; otherwise its counter, release
    // value and axis keep what they had. With both keys held the axis goes left.
    if (assign_.left >= 0 && assign_.right >= 0) {
        const bool left = held[0];
        const bool right = held[1];
        StepDirection(state_.x, state_.xr, left, right);
        state_.ax = left ? -1.0f : (right ? 1.0f : 0.0f);
    }
    if (assign_.up >= 0 && assign_.down >= 0) {
        const bool up = held[2];
        const bool down = held[3];
        StepDirection(state_.y, state_.yr, up, down);
        state_.ay = up ? -1.0f : (down ? 1.0f : 0.0f);
    }
    for (int k = 0; k < 12; ++k) {
        if (assign_.*AssignButtons[k] >= 0)
            StepButton(state_.*StateButtons[k], state_.*StateReleases[k],
                       held[kDirections + std::size_t(k)]);
    }
    std::fill(std::begin(state_.rotate), std::end(state_.rotate), 0.0f);
}

void InputDevice::ReadJoystick() {
    if (!input_) return;
    IInput& input = *input_;
    const JoystickState* record = input.GetJoystickState(assign_.device);
    // Without a record the state keeps the values of the previous poll.
    if (!record) return;
    const auto on = [&](int32_t code) { return input.GetDigital(record, code); };
    // Directions are stepped even when unassigned: Input's GetDigital answers false for a negative
    // code, so they read as released.
    StepDirection(state_.x, state_.xr, on(assign_.left), on(assign_.right));
    StepDirection(state_.y, state_.yr, on(assign_.up), on(assign_.down));
    state_.ax = input.GetAnalog(record, assign_.analog_x);
    state_.ay = input.GetAnalog(record, assign_.analog_y);
    state_.rotate[0] = 0.0f;
    state_.rotate[1] = input.GetAnalog(record, assign_.rotate_x);
    state_.rotate[2] = input.GetAnalog(record, assign_.rotate_y);
    state_.rotate[3] = 0.0f;
    for (int k = 0; k < 12; ++k) {
        const int32_t code = assign_.*AssignButtons[k];
        if (code >= 0) StepButton(state_.*StateButtons[k], state_.*StateReleases[k], on(code));
    }
}

} // namespace VL4
