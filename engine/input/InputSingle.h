// Script class InputSingle: one logical device read from the keyboard or one joystick through a
// key assignment (DeviceMapping).
#pragma once

#include "engine/input/DeviceStateProperties.h"
#include "engine/system/Object.h"
#include "platform/input/InputDevice.h"
#include "sqrat/Table.h"

#include <memory>

namespace Tarn {

class InputSingle : public VL4::InputDevice,
                    public Object,
                    public std::enable_shared_from_this<InputSingle>,
                    public DeviceStateAccess<InputSingle> {
public:
    // The keyboard mapping of SetDeviceAssignDefault(-1) from the start.
    explicit InputSingle(HSQUIRRELVM vm);

    // The mapping that SetDeviceAssignDefault(n) assigns: -2 none, -1 the keyboard (arrow keys,
    // Z X C A S D), any other n joystick n (stick and pad directions, buttons 0..11).
    static VL4::INPUTDEVICEASSIGN DefaultAssign(int n);

    void ScriptUpdate();
    void ScriptClear();
    void ScriptWaitButtonUp();
    void ScriptSetDeviceAssign(const VL4::INPUTDEVICEASSIGN& assign);
    void SetDeviceAssignDefault(int n);
};

void RegisterInputSingle(Sqrat::TableBase& table);

} // namespace Tarn
