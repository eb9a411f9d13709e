/*
 * Holds the state record, the shared input system and the update function that logical devices
 * build on, with Poll as the default source.
 */
#include "platform/input/InputDeviceBase.h"

namespace VL4 {

InputDeviceBase::InputDeviceBase() {
    ResetUpdateFunction();
}

InputDeviceBase::~InputDeviceBase() = default;

void InputDeviceBase::SetInput(IInput* input) {
    // Sharing ownership keeps the input system alive for as long as this device uses it.
    input_ = input ? input->SharedFromThis() : nullptr;
}

void InputDeviceBase::SetInput(std::shared_ptr<IInput> input) {
    input_ = std::move(input);
}

void InputDeviceBase::Clear() {
    state_ = INPUTDEVICESTATE{};
}

INPUTDEVICESTATE* InputDeviceBase::GetState() {
    return &state_;
}

void InputDeviceBase::SetUpdateFunction(UpdateFunction function) {
    if (function)
        update_ = std::move(function);
    else
        ResetUpdateFunction();
}

void InputDeviceBase::ResetUpdateFunction() {
    // The record argument is ignored, because Poll works on the device's own state_. The
    // constructor only stores this call, as Poll is still pure virtual there.
    update_ = [this](INPUTDEVICESTATE*) { Poll(); };
}

} // namespace VL4
