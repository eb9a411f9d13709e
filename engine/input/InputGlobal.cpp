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
    std::shared_ptr<VL4::IInput> input = system ? system->GetInput() : nullptr;
    SetInput(input);
    const int count = input ? input->GetJoystickCount() : 0;
    for (int i = 0; i < count; ++i) {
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
    ClearAll();
}

InputGlobal::~InputGlobal() {
    ClearMembers();
}

void InputGlobal::ClearAll() {
    for (const auto& device : joysticks_)
        device->Clear();
    keyboard_->Clear();
    Clear();
    mz = mx = my = 0;
    s.fill(0);
}

void InputGlobal::ScriptClear() {
    RequireSystem();
    ClearAll();
}

void InputGlobal::EnableMouse(bool enable) {
    ISystem& sys = RequireSystem();
    mouseEnabled = enable;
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
        VL4::INPUTDEVICEASSIGN own = assign;
        own.device = static_cast<std::int32_t>(i);
        joysticks_[i]->SetDeviceAssign(&own);
    }
}

bool InputGlobal::ReadMouse(ISystem& sys, const VL4::MouseState*& mouse) {
    VL4::POINT cursor{0, 0};
    mouse = input_ ? input_->GetMouseState(&cursor) : nullptr;
    mz = cursor.x;
    mx = cursor.y;
    my = mouse ? mouse->lZ : 0;
    // Without a window there is nothing to keep the pointer in.
    WindowHandle window = sys.GetWindowHandle();
    if (window && !port::os::ConfinePointerInside(window, cursor.x, cursor.y, kPointerMargin)) {
        ClearAll();
        return false;
    }
    return true;
}

void InputGlobal::ApplyDeadZone(VL4::INPUTDEVICESTATE& state) const {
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
        mz = mx = my = 0;
    }
    for (const auto& device : joysticks_)
        device->Update();
    keyboard_->Update();
    Update();
    lastDevice = GetLastDevice();

    VL4::INPUTDEVICESTATE& state = *GetState();
    // The merge leaves direction and power at 0; the dead zone needs the merged stick's length.
    state.direction = std::atan2(state.ay, state.ax);
    state.power = std::min(std::sqrt(state.ax * state.ax + state.ay * state.ay), 1.0f);
    ApplyDeadZone(state);
    ApplySecondStick(state, mouse);
    if (mouse) {
        for (int k = 0; k < 3; ++k) {
            std::int32_t& counter = state.*VL4::StateButtons[k];
            if ((mouse->rgbButtons[k] & 0x80) != 0 || counter != 0) ++counter;
            state.*VL4::StateReleases[k] = 0;
        }
    }
    s.fill(0);
}

void RegisterInputGlobal(Sqrat::TableBase& table) {
    using G = InputGlobal;
    using A = Sqrat::SharedPoolAllocator<G>;
    Sqrat::Class<G, A> c(table.GetVM(), "InputGlobal");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs)
        .Func("Update", &G::ScriptUpdate)
        .Func("SetDeviceAssign", &G::ScriptSetDeviceAssign)
        .Func("Clear", &G::ScriptClear)
        .Func("EnableMouse", &G::EnableMouse);
    BindDeviceStateProperties(c);
    c.Var("lastDevice", &G::lastDevice)
        .Var("mz", &G::mz)
        .Var("mx", &G::mx)
        .Var("my", &G::my)
        .Var("rotateRatioMouse", &G::rotateRatioMouse)
        .Var("rotateRatio", &G::rotateRatio)
        .Var("rotatePowerMax", &G::rotatePowerMax)
        .Prop("s0", &G::GetS<0>, &G::SetS<0>)
        .Prop("s1", &G::GetS<1>, &G::SetS<1>)
        .Prop("s2", &G::GetS<2>, &G::SetS<2>)
        .Prop("s3", &G::GetS<3>, &G::SetS<3>)
        .Prop("s4", &G::GetS<4>, &G::SetS<4>)
        .Prop("s5", &G::GetS<5>, &G::SetS<5>)
        .Prop("s6", &G::GetS<6>, &G::SetS<6>)
        .Prop("s7", &G::GetS<7>, &G::SetS<7>)
        .Prop("s8", &G::GetS<8>, &G::SetS<8>)
        .Prop("s9", &G::GetS<9>, &G::SetS<9>);
    table.Bind("InputGlobal", c);
}

} // namespace Tarn
