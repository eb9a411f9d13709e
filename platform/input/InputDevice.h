#pragma once

#include "platform/input/InputDeviceAssign.h"
#include "platform/input/InputDeviceBase.h"

namespace VL4 {

// A logical device read from one physical device (the keyboard or one joystick) through a
// key assignment.
class InputDevice : public InputDeviceBase {
public:
    void Update() override;
    int GetLastDevice() override;
    void WaitButtonUp() override;
    void Poll() override;

    // Chooses the reader against the input system's joystick count; a joystick that does
    // not exist turns the device into one that reads as all released.
    void SetDeviceAssign(const INPUTDEVICEASSIGN* assign);
    const INPUTDEVICEASSIGN& GetDeviceAssign() const { return assign_; }

private:
    void ReadKeyboard();
    void ReadJoystick();

    std::function<void()> reader_;
    INPUTDEVICEASSIGN assign_ = INPUTDEVICEASSIGN::AllZero();
};

} // namespace VL4
