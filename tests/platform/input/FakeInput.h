/*
 * Stands in for the real input system in tests: key and joystick queries answer from public
 * fields, while analog and digital codes go through Input's own translation, so tests exercise the
 * real mapping.
 */
#pragma once

#include "platform/input/IInput.h"
#include "platform/input/Input.h"

#include <vector>

namespace VL4::testing {

// An input system whose keys and joystick records the test sets directly.
class FakeInput : public IInput, public std::enable_shared_from_this<FakeInput> {
public:
    bool keys[256] = {};
    std::vector<JoystickState> joysticks;

    // Works only while a shared_ptr owns the object.
    std::shared_ptr<IInput> SharedFromThis() override { return shared_from_this(); }
    bool Init(void*, void*) override { return true; }
    void Release() override {}
    void Update() override {}
    // Only the low byte counts: code 0x11E reads keys[0x1E].
    bool IsKeyDown(int code) override { return keys[code & 0xFF]; }
    std::string GetDeviceName(int) override { return {}; }
    int GetJoystickCount() override { return static_cast<int>(joysticks.size()); }
    int GetButtonCount(int) override { return 32; }
    const JoystickState* GetJoystickState(int index) override {
        if (index < 0 || index >= GetJoystickCount()) return nullptr;
        // Points into the vector, so adding or removing joysticks can invalidate it.
        return &joysticks[static_cast<size_t>(index)];
    }
    const MouseState* GetMouseState(POINT*) override { return nullptr; }
    float GetAnalog(const JoystickState* state, int code) override {
        return Input::Analog(state, code);
    }
    bool GetDigital(const JoystickState* state, int code) override {
        return Input::Digital(state, code);
    }
};

} // namespace VL4::testing
