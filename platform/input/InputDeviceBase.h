#pragma once

#include "platform/input/IInputDevice.h"

#include <memory>

namespace VL4 {

// What every logical device shares: its state record, the input system it reads, and the update
// function, which polls the device's own source until someone (a replay, network play) replaces
// it.
class InputDeviceBase : public IInputDevice {
public:
    InputDeviceBase();
    ~InputDeviceBase() override;

    void SetInput(IInput* input) override;
    void SetInput(std::shared_ptr<IInput> input) override;
    void Clear() override;
    INPUTDEVICESTATE* GetState() override;
    // An empty function restores the default.
    void SetUpdateFunction(UpdateFunction function) override;
    void ResetUpdateFunction() override;

protected:
    INPUTDEVICESTATE state_{};
    std::shared_ptr<IInput> input_;
    UpdateFunction update_;
};

} // namespace VL4
