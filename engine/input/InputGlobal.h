// Script class InputGlobal: every joystick present at creation and the keyboard merged into one
// device, plus the mouse (cursor, wheel, buttons 0..2 and the second stick) when enabled.
#pragma once

#include "engine/input/DeviceStateProperties.h"
#include "engine/system/Object.h"
#include "platform/input/InputDevice.h"
#include "platform/input/InputDeviceCluster.h"
#include "sqrat/Table.h"

#include <array>
#include <memory>
#include <vector>

namespace Tarn {

class InputGlobal : public VL4::InputDeviceCluster,
                    public Object,
                    public std::enable_shared_from_this<InputGlobal>,
                    public DeviceStateAccess<InputGlobal> {
public:
    // Pointer confinement keeps this far from the client area's edges.
    static constexpr int kPointerMargin = 16;
    // A stick is read once the merged stick is pushed this far; then each axis below
    // kAxisDeadZone reads 0.
    static constexpr float kPowerDeadZone = 0.3f;
    static constexpr float kAxisDeadZone = 0.2f;

    explicit InputGlobal(HSQUIRRELVM vm);
    ~InputGlobal() override;

    void ScriptUpdate();
    // -1: the keyboard device takes the mapping; a joystick index: every joystick device takes
    // it with its own index; anything else is ignored.
    void ScriptSetDeviceAssign(const VL4::INPUTDEVICEASSIGN& assign);
    void ScriptClear();
    void EnableMouse(bool enable);

    template <int I> int GetS() { return s[I]; }
    template <int I> void SetS(int v) { s[I] = v; }

    int lastDevice = -2;
    int mz = 0; // cursor x
    int mx = 0; // cursor y
    int my = 0; // wheel movement
    float rotateRatioMouse = 0.1f;
    float rotateRatio = 1.0f;
    float rotatePowerMax = 5.0f;
    bool mouseEnabled = false;
    std::array<int, 10> s{};

private:
    void ClearAll();
    // Reads the mouse into mz, mx, my; false when the update must stop here (the cursor left the
    // window). `mouse` is the state read, or null.
    bool ReadMouse(ISystem& system, const VL4::MouseState*& mouse);
    void ApplyDeadZone(VL4::INPUTDEVICESTATE& state) const;
    void ApplySecondStick(VL4::INPUTDEVICESTATE& state, const VL4::MouseState* mouse) const;

    std::vector<std::unique_ptr<VL4::InputDevice>> joysticks_;
    std::unique_ptr<VL4::InputDevice> keyboard_;
};

void RegisterInputGlobal(Sqrat::TableBase& table);

} // namespace Tarn
