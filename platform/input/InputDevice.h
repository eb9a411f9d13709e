#pragma once

#include "platform/input/IInputDevice.h"
#include "platform/input/InputDeviceAssign.h"

namespace VL4 {

// A logical device read from one physical device (the keyboard or one joystick) through a
// key assignment.
class InputDevice : public IInputDevice {
public:
    InputDevice();
    ~InputDevice() override;

    void SetInput(IInput* input) override;
    void SetInput(std::shared_ptr<IInput> input) override;
    void Update() override;
    void Clear() override;
    int GetLastDevice() override;
    INPUTDEVICESTATE* GetState() override;
    void WaitButtonUp() override;
    void Poll() override;
    void SetUpdateFunction(UpdateFunction function) override;
    void ResetUpdateFunction() override;

    // Chooses the reader against the input system's joystick count; a joystick that does
    // not exist turns the device into one that reads as all released.
    void SetDeviceAssign(const INPUTDEVICEASSIGN* assign);
    const INPUTDEVICEASSIGN& GetDeviceAssign() const { return assign_; }

private:
    void ReadKeyboard();
    void ReadJoystick();

    INPUTDEVICESTATE state_{};
    std::shared_ptr<IInput> input_;
    UpdateFunction update_;
    std::function<void()> reader_;
    INPUTDEVICEASSIGN assign_ = INPUTDEVICEASSIGN::AllZero();
};

} // namespace VL4
