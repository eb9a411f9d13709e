/*
 * Merges the keyboard and the joysticks found at construction into one device state for scripts,
 * with the mouse laid over it when enabled. The constructor makes one member device for each
 * joystick and one for the keyboard, and registers them with the merge by raw pointer.
 * ScriptUpdate then runs in a fixed order: mouse, members, merge, stick length and angle, dead
 * zones, second stick, mouse buttons. The later steps edit the merged record in place, and that
 * record is what the script properties read.
 */
#include "engine/input/InputGlobal.h"

#include "engine/input/InputSingle.h"
#include "engine/system/ISystem.h"
#include "platform/input/IInput.h"
#include "port/os/PointerConfinement.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

#include <algorithm>
#include <cmath>

namespace Tarn {

namespace {

// The keyboard part of the merge: arrow keys, Z X C A S D, and the other six buttons on a code
// no key produces.
VL4::INPUTDEVICEASSIGN KeyboardAssign() {
    VL4::INPUTDEVICEASSIGN a = InputSingle::DefaultAssign(-1);
    a.analog_x = a.analog_y = a.rotate_x = a.rotate_y = 0;
    a.b6 = a.b7 = a.b8 = a.b9 = a.b10 = a.b11 = 255;
    return a;
}

} // namespace

InputGlobal::InputGlobal(HSQUIRRELVM vm) : Object(vm) {
    // Without a system or an input there are no joysticks, and only the keyboard member is made.
    std::shared_ptr<VL4::IInput> input = system ? system->GetInput() : nullptr;
    SetInput(input);
    const int count = input ? input->GetJoystickCount() : 0;
    for (int i = 0; i < count; ++i) {
        // Each device has its own allocation, so the pointer given to AddMember stays good when
        // joysticks_ grows.
        auto device = std::make_unique<VL4::InputDevice>();
        device->SetInput(input);
        const VL4::INPUTDEVICEASSIGN a = InputSingle::DefaultAssign(i);
        device->SetDeviceAssign(&a);
        AddMember(device.get());
        joysticks_.push_back(std::move(device));
    }
    keyboard_ = std::make_unique<VL4::InputDevice>();
    keyboard_->SetInput(input);
    const VL4::INPUTDEVICEASSIGN keys = KeyboardAssign();
    keyboard_->SetDeviceAssign(&keys);
    AddMember(keyboard_.get());
    // Must follow the creation of keyboard_, which ClearAll uses unchecked.
    ClearAll();
}

InputGlobal::~InputGlobal() {
    // The member devices are destroyed after this body but before the base classes, so the merge
    // has to let go of its pointers to them first.
    ClearMembers();
}

void InputGlobal::ClearAll() {
    // The members are cleared along with the merged state, because the next merge draws on their
    // counts.
    for (const auto& device : joysticks_)
        device->Clear();
    keyboard_->Clear();
    Clear();
    mz = mx = my = 0;
    s.fill(0);
}

void InputGlobal::ScriptClear() {
    RequireSystem();
    // The constructor calls ClearAll directly instead of this method, since it also has to work
    // without a system.
    ClearAll();
}

void InputGlobal::EnableMouse(bool enable) {
    ISystem& sys = RequireSystem();
    mouseEnabled = enable;
    // Only disabling acts on the pointer at once; after enabling, the pointer is first confined by
    // the next ScriptUpdate.
    if (!enable) port::os::FreePointer(sys.GetWindowHandle());
}

void InputGlobal::ScriptSetDeviceAssign(const VL4::INPUTDEVICEASSIGN& assign) {
    RequireSystem();
    if (assign.device == -1) {
        keyboard_->SetDeviceAssign(&assign);
        return;
    }
    const int count = input_ ? input_->GetJoystickCount() : 0;
    if (assign.device < 0 || assign.device >= count) return;
    for (std::size_t i = 0; i < joysticks_.size(); ++i) {
        // Any valid joystick index sets them all, and each copy gets its own device number so that
        // every member keeps reading its own joystick. With two joysticks, a mapping for device 1
        // is applied to devices 0 and 1.
        VL4::INPUTDEVICEASSIGN own = assign;
        own.device = static_cast<std::int32_t>(i);
        joysticks_[i]->SetDeviceAssign(&own);
    }
}

bool InputGlobal::ReadMouse(ISystem& sys, const VL4::MouseState*& mouse) {
    VL4::POINT cursor{0, 0};
    mouse = input_ ? input_->GetMouseState(&cursor) : nullptr;
    // The names do not follow the axes: mz takes the pointer's x, mx its y and my the wheel. A
    // null mouse state leaves the wheel at 0 and does not fail the read.
    mz = cursor.x;
    mx = cursor.y;
    my = mouse ? mouse->lZ : 0;
    // Without a window there is nothing to keep the pointer in.
    WindowHandle window = sys.GetWindowHandle();
    if (window && !port::os::ConfinePointerInside(window, cursor.x, cursor.y, kPointerMargin)) {
        // When the pointer cannot be confined, every count is dropped, including the mouse values
        // just read, and false makes ScriptUpdate skip the rest of the update.
        ClearAll();
        return false;
    }
    return true;
}

void InputGlobal::ApplyDeadZone(VL4::INPUTDEVICESTATE& state) const {
    // The stick's length is tested first, and a short push is dropped whole. Past that, each axis
    // is tested by itself, so a push almost straight along one axis becomes exactly straight. Only
    // ax and ay change; direction and power keep the values from before the dead zone.
    if (state.power > kPowerDeadZone) {
        if (std::fabs(state.ax) < kAxisDeadZone) state.ax = 0.0f;
        if (std::fabs(state.ay) < kAxisDeadZone) state.ay = 0.0f;
    } else {
        state.ax = state.ay = 0.0f;
    }
}

void InputGlobal::ApplySecondStick(VL4::INPUTDEVICESTATE& state,
                                   const VL4::MouseState* mouse) const {
    float& rx = state.rotate[1];
    float& ry = state.rotate[2];
    // Mouse motion replaces the second stick instead of adding to it, and skips the dead zone.
    // With lX 10, rotateRatioMouse 0.1 and rotateRatio 2, rx becomes 2. Moving along one axis
    // alone still sets the other to 0.
    if (mouse && (mouse->lX != 0 || mouse->lY != 0)) {
        rx = static_cast<float>(mouse->lX) * rotateRatioMouse;
        ry = static_cast<float>(mouse->lY) * rotateRatioMouse;
    } else {
        if (std::fabs(rx) < kAxisDeadZone) rx = 0.0f;
        if (std::fabs(ry) < kAxisDeadZone) ry = 0.0f;
    }
    rx *= rotateRatio;
    ry *= rotateRatio;
}

void InputGlobal::ScriptUpdate() {
    ISystem& sys = RequireSystem();
    const VL4::MouseState* mouse = nullptr;
    if (mouseEnabled) {
        if (!ReadMouse(sys, mouse)) return;
    } else {
        // The mouse pointer stays null on this path, so the mouse steps further down are skipped
        // too.
        mz = mx = my = 0;
    }
    // The members must be read before Update merges them, or the result would lag one update
    // behind.
    for (const auto& device : joysticks_)
        device->Update();
    keyboard_->Update();
    Update();
    lastDevice = GetLastDevice();

    VL4::INPUTDEVICESTATE& state = *GetState();
    // The merge leaves direction and power at 0; the dead zone needs the merged stick's length.
    state.direction = std::atan2(state.ay, state.ax);
    // A diagonal of ax 1 and ay 1 has length 1.414 and is capped at 1.
    state.power = std::min(std::sqrt(state.ax * state.ax + state.ay * state.ay), 1.0f);
    ApplyDeadZone(state);
    ApplySecondStick(state, mouse);
    if (mouse) {
        // The first three button counters are shared with the mouse; bit 0x80 of a button byte
        // marks it as down.
        for (int k = 0; k < 3; ++k) {
            std::int32_t& counter = state.*VL4::StateButtons[k];
            if ((mouse->rgbButtons[k] & 0x80) != 0 || counter != 0) ++counter;
            state.*VL4::StateReleases[k] = 0;
        }
    }
    // Values a script stores in s0 to s9 last only until this point; on the early return above,
    // ClearAll has already zeroed them.
    s.fill(0);
}

void RegisterInputGlobal(Sqrat::TableBase& table) {
    using G = InputGlobal;
    using A = Sqrat::SharedPoolAllocator<G>;
    Sqrat::Class<G, A> c(table.GetVM(), "InputGlobal");
    c.Doc("the keyboard and every joystick present when it is made, merged into one device, "
          "with the mouse when enabled")
        .SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes one with the default keys")
        .Func("Update", &G::ScriptUpdate, "reads the devices; call once an update")
        .Func("SetDeviceAssign", &G::ScriptSetDeviceAssign,
              "(mapping) gives the keyboard (device -1) or every joystick (any joystick index) "
              "the mapping")
        .Func("Clear", &G::ScriptClear, "sets every count to 0")
        .Func("EnableMouse", &G::EnableMouse,
              "(enable) reads the mouse too: its buttons as buttons 0 to 2, its motion as the "
              "second stick; disabling frees the pointer");
    // Gives scripts the merged record's fields under the names the other device classes use.
    BindDeviceStateProperties(c);
    // Plain fields are bound directly, while s0 to s9 go through accessors because an array
    // element has no member pointer of its own.
    c.Var("lastDevice", &G::lastDevice,
          "the device that last changed an input: -1 the keyboard, 0 and up a joystick")
        .Var("mz", &G::mz, "with the mouse enabled: the pointer's x in the window")
        .Var("mx", &G::mx, "with the mouse enabled: the pointer's y in the window")
        .Var("my", &G::my, "with the mouse enabled: the wheel's motion in the last update")
        .Var("rotateRatioMouse", &G::rotateRatioMouse,
             "the mouse motion that makes one unit of the second stick")
        .Var("rotateRatio", &G::rotateRatio, "the factor on the second stick")
        .Var("rotatePowerMax", &G::rotatePowerMax,
             "stored for scripts; the engine does not read it")
        .Prop("s0", &G::GetS<0>, &G::SetS<0>, "a script value, 0 again after each Update")
        .Prop("s1", &G::GetS<1>, &G::SetS<1>, "a script value, 0 again after each Update")
        .Prop("s2", &G::GetS<2>, &G::SetS<2>, "a script value, 0 again after each Update")
        .Prop("s3", &G::GetS<3>, &G::SetS<3>, "a script value, 0 again after each Update")
        .Prop("s4", &G::GetS<4>, &G::SetS<4>, "a script value, 0 again after each Update")
        .Prop("s5", &G::GetS<5>, &G::SetS<5>, "a script value, 0 again after each Update")
        .Prop("s6", &G::GetS<6>, &G::SetS<6>, "a script value, 0 again after each Update")
        .Prop("s7", &G::GetS<7>, &G::SetS<7>, "a script value, 0 again after each Update")
        .Prop("s8", &G::GetS<8>, &G::SetS<8>, "a script value, 0 again after each Update")
        .Prop("s9", &G::GetS<9>, &G::SetS<9>, "a script value, 0 again after each Update");
    table.Bind("InputGlobal", c);
}

} // namespace Tarn
