// The System's queries of the input devices for scripts.
#include "engine/system/System.h"

#include "platform/input/IInput.h"

namespace Tarn {
namespace {

// The first code that codeOf(state) finds on the joysticks in order; -1 when none has one.
template <class CodeOf> int FirstOnAnyJoystick(VL4::IInput& input, CodeOf codeOf) {
    // A joystick without a state is skipped, not taken as the end. If joystick 0 yields -1 and
    // joystick 1 yields 513, the result is 513, and the caller does not learn which joystick it
    // was.
    for (int i = 0; i < input.GetJoystickCount(); ++i) {
        const VL4::JoystickState* state = input.GetJoystickState(i);
        if (!state) continue;
        if (const int code = codeOf(state); code >= 0) return code;
    }
    return -1;
}

} // namespace

bool System::IsPushKey(int) {
    return false;
}

bool System::IsKeyDown(int code) {
    return input_ && input_->IsKeyDown(code);
}

int System::GetPressedKey() {
    if (!input_) return -1;
    // The lowest code wins: with 30 and 57 both down, the result is 30.
    for (int code = 0; code < 256; ++code)
        if (input_->IsKeyDown(code)) return code;
    return -1;
}

int System::GetMovedJoyAxis() {
    if (!input_) return -1;
    return FirstOnAnyJoystick(*input_, [&](const VL4::JoystickState* state) {
        // The first axis past the threshold wins, not the one pushed furthest.
        for (int code = VL4::KeyCode::AxisX; code <= VL4::KeyCode::HatY; ++code) {
            float v = input_->GetAnalog(state, code);
            // Strictly beyond half way in either direction: 0.5 does not count, -0.6 does, and the
            // sign is not reported.
            if (v > 0.5f || v < -0.5f) return code;
        }
        return -1;
    });
}

int System::GetPressedJoyButton() {
    if (!input_) return -1;
    return FirstOnAnyJoystick(*input_, [&](const VL4::JoystickState* state) {
        // Both ends are included, and this range goes first, so a hit here hides one in the button
        // range below.
        for (int code = 512; code <= 528; ++code)
            if (input_->GetDigital(state, code)) return code;
        for (int code = VL4::KeyCode::ButtonFirst; code <= VL4::KeyCode::ButtonLast; ++code)
            if (input_->GetDigital(state, code)) return code;
        return -1;
    });
}

} // namespace Tarn
