#pragma once

#include "port/input/DirectInputTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace VL4 {

// The common form every controller's state is converted into.
struct JoystickState {
    int32_t x, y, z;    // -1000..1000; y negative = up
    int32_t rx, ry, rz; // -1000..1000; ry negative = up
    int32_t hatX;       // -1 left, 0 centre, +1 right
    int32_t hatY;       // -1 up, 0 centre, +1 down
    uint8_t buttons[32];
};
static_assert(sizeof(JoystickState) == 64);

// Relative movement since the previous poll (wheel in notches of 120), then 8 buttons.
using MouseState = port::input::DIMOUSESTATE2;
using POINT = port::input::POINT;

// Key codes that name one input of a joystick state record. Keyboard devices use the
// keyboard key codes (0..255) instead. Scripts store these numbers.
namespace KeyCode {
inline constexpr int ButtonFirst = 0;
inline constexpr int ButtonLast = 31;
inline constexpr int AxisX = 256; // 256..261: X, Y, Z, Rx, Ry, Rz
inline constexpr int AxisRz = 261;
inline constexpr int HatX = 262;
inline constexpr int HatY = 263;
inline constexpr int XPlus = 512;   // 512..514: X, Y, Z above 500
inline constexpr int XMinus = 515;  // 515..517: X, Y, Z below -500
inline constexpr int RxPlus = 518;  // 518..520: Rx, Ry, Rz above 500
inline constexpr int RxMinus = 521; // 521..523: Rx, Ry, Rz below -500
inline constexpr int HatUp = 524;
inline constexpr int HatRight = 525;
inline constexpr int HatDown = 526;
inline constexpr int HatLeft = 527;
inline constexpr int ButtonAltFirst = 768; // 768..799: the same 32 buttons
inline constexpr int ButtonAltLast = 799;
} // namespace KeyCode

// The input system: the keyboard, the mouse and every controller, polled on request.
// Update runs on the engine's tick thread; every query runs on the game thread.
class IInput {
public:
    virtual ~IInput() = default;
    virtual std::shared_ptr<IInput> SharedFromThis() = 0;
    virtual bool Init(void* window, void* instance) = 0;
    virtual void Release() = 0;
    virtual void Update() = 0;
    virtual bool IsKeyDown(int code) = 0;
    // down[i] := IsKeyDown(codes[i]) for count codes, all read from the same poll.
    virtual void AreKeysDown(const int32_t* codes, bool* down, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) down[i] = IsKeyDown(codes[i]);
    }
    virtual std::string GetDeviceName(int index) = 0;
    virtual int GetJoystickCount() = 0;
    virtual int GetButtonCount(int index) = 0;
    // The returned record is a copy the back end takes under the input lock when it is asked,
    // so the tick thread's Update, which writes records of its own, never changes what the
    // caller reads. There is one copy per joystick (and one for the mouse), not one per caller
    // or per thread: it stays unchanged until the next query of the same device, which is safe
    // because every query runs on the game thread, and valid until Init or Release replaces
    // the back end.
    virtual const JoystickState* GetJoystickState(int index) = 0;
    virtual const MouseState* GetMouseState(POINT* point) = 0;
    virtual float GetAnalog(const JoystickState* state, int code) = 0;
    virtual bool GetDigital(const JoystickState* state, int code) = 0;
};

} // namespace VL4
