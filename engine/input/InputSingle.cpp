/*
 * Gives scripts one logical device, read through a mapping from inputs to key or joystick codes.
 * The constructor connects it to the System's input and starts it on the default keyboard mapping,
 * so it can be updated without further setup. The script methods require the System and then
 * forward to the platform device, which does the reading and counting.
 */
#include "engine/input/InputSingle.h"

#include "engine/system/ISystem.h"
#include "platform/input/IInput.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

namespace Tarn {

InputSingle::InputSingle(HSQUIRRELVM vm) : Object(vm) {
    if (system) SetInput(system->GetInput());
    const VL4::INPUTDEVICEASSIGN keyboard = DefaultAssign(-1);
    SetDeviceAssign(&keyboard);
}

// -2 returns the struct as constructed and -1 the keyboard layout; any other n is stored as given
// and gets the joystick layout.
VL4::INPUTDEVICEASSIGN InputSingle::DefaultAssign(int n) {
    VL4::INPUTDEVICEASSIGN a;
    if (n == -2) return a;
    if (n == -1) {
        a.device = -1;
        // These codes are the arrows and Z X C A S D that the script help below promises, so the
        // two must change together. Buttons from b6 on keep the struct's defaults.
        a.up = 200;
        a.down = 208;
        a.left = 203;
        a.right = 205;
        a.b0 = 44;
        a.b1 = 45;
        a.b2 = 46;
        a.b3 = 30;
        a.b4 = 31;
        a.b5 = 32;
        return a;
    }
    a.device = n;
    // Each Y code is the matching X code plus 1, so these sums rely on the order of the KeyCode
    // values.
    a.up = VL4::KeyCode::XMinus + 1;   // Y below -500
    a.down = VL4::KeyCode::XPlus + 1;  // Y above 500
    a.left = VL4::KeyCode::XMinus;
    a.right = VL4::KeyCode::XPlus;
    a.analog_x = VL4::KeyCode::AxisX;
    a.analog_y = VL4::KeyCode::AxisX + 1;
    a.rotate_x = VL4::KeyCode::AxisX + 3; // Rx
    a.rotate_y = VL4::KeyCode::AxisX + 4; // Ry
    // Button k takes joystick code k, so b0 gets 0 and b11 gets 11.
    for (int k = 0; k < 12; ++k)
        a.*VL4::AssignButtons[k] = k;
    return a;
}

void InputSingle::ScriptUpdate() {
    RequireSystem();
    Update();
}

void InputSingle::ScriptClear() {
    RequireSystem();
    Clear();
}

void InputSingle::ScriptWaitButtonUp() {
    RequireSystem();
    WaitButtonUp();
}

void InputSingle::ScriptSetDeviceAssign(const VL4::INPUTDEVICEASSIGN& assign) {
    RequireSystem();
    SetDeviceAssign(&assign);
}

void InputSingle::SetDeviceAssignDefault(int n) {
    RequireSystem();
    const VL4::INPUTDEVICEASSIGN a = DefaultAssign(n);
    SetDeviceAssign(&a);
}

void RegisterInputSingle(Sqrat::TableBase& table) {
    using A = Sqrat::SharedPoolAllocator<InputSingle>;
    Sqrat::Class<InputSingle, A> c(table.GetVM(), "InputSingle");
    c.Doc("one device, the keyboard or a joystick, read through a mapping; its counts are the "
          "properties")
        .SquirrelFunc("constructor", &A::ConstructNoArgs,
                      "() makes one on the keyboard: arrows, Z X C A S D as buttons 0 to 5")
        .Func("Update", &InputSingle::ScriptUpdate, "reads the device; call once an update")
        .Func("Clear", &InputSingle::ScriptClear, "sets every count to 0")
        .Func("WaitButtonUp", &InputSingle::ScriptWaitButtonUp,
              "held buttons count again only after they are let go")
        .Func("SetDeviceAssign", &InputSingle::ScriptSetDeviceAssign,
              "(mapping) reads the device and codes the DeviceMapping names")
        .Func("SetDeviceAssignDefault", &InputSingle::SetDeviceAssignDefault,
              "(device) the default mapping: -2 none, -1 the keyboard (arrows, Z X C A S D), n "
              "joystick n (stick and pad, buttons 0 to 11)");
    BindDeviceStateProperties(c);
    table.Bind("InputSingle", c);
}

} // namespace Tarn
