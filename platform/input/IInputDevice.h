#pragma once

#include "platform/input/IInput.h"
#include "platform/input/InputDeviceState.h"

#include <functional>
#include <memory>

namespace VL4 {

// A logical input device: one player's state record, refreshed by a replaceable update
// function (by default the device's own reader) so that replays and network play can feed
// it instead of the hardware.
class IInputDevice {
public:
    using UpdateFunction = std::function<void(INPUTDEVICESTATE*)>;

    virtual ~IInputDevice() = default;
    virtual void SetInput(IInput* input) = 0;
    virtual void SetInput(std::shared_ptr<IInput> input) = 0;
    virtual void Update() = 0;
    virtual void Clear() = 0;
    virtual int GetLastDevice() = 0;
    virtual INPUTDEVICESTATE* GetState() = 0;
    virtual void WaitButtonUp() = 0;
    virtual void Poll() = 0;
    virtual void SetUpdateFunction(UpdateFunction function) = 0;
    virtual void ResetUpdateFunction() = 0;
};

} // namespace VL4
