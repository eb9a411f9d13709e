#pragma once

#include "platform/input/IInput.h"
#include "port/input/InputHub.h"

#include <memory>
#include <string>
#include <vector>

namespace VL4 {

// The back end of Input: the keyboard, the mouse and the controllers read from the port's
// input hub. Update writes the polled records; the queries hand out copies taken when they
// are called, so the caller's thread never reads a record that Update is writing. The
// owner serialises Update and the queries.
class DInput8 {
public:
    explicit DInput8(std::shared_ptr<port::input::InputHub> hub);
    ~DInput8();
    DInput8(const DInput8&) = delete;
    DInput8& operator=(const DInput8&) = delete;

    bool Create(void* window);
    bool CreateKeyboard();
    bool EnumJoysticks();
    bool CreateMouse();

    void Update();

    bool IsKeyDown(int code) const;
    std::string GetDeviceName(int index) const;
    int GetJoystickCount() const;
    int GetButtonCount(int index) const;
    const JoystickState* GetJoystickState(int index);
    const MouseState* GetMouseState(POINT* point);
    void ClearMouseState();

    // Alt+Enter switches the window mode, so Enter never reads as down while an Alt key is.
    static void MaskAltEnter(uint8_t (&keys)[256]);
    static void ConvertJoystick(const port::input::DIJOYSTATE& source, int buttonCount,
                                JoystickState& state);
    static void ConvertPad(const port::input::XINPUT_GAMEPAD& source, JoystickState& state);

    static constexpr uint8_t KindDirectInput = 0xFF;

private:
    struct Joystick {
        std::string name;
        int buttonCount = 0;
        uint8_t kind = KindDirectInput; // pad user index 0..3, or KindDirectInput
        JoystickState state{};
        JoystickState copy{};
    };

    void PollKeyboard();
    void PollJoysticks();
    void PollMouse();

    std::shared_ptr<port::input::InputHub> hub_;
    void* window_ = nullptr;
    bool created_ = false;
    uint8_t keys_[256] = {};
    MouseState mouse_{};
    MouseState mouseCopy_{};
    std::vector<Joystick> joysticks_;
    uint8_t joystickCount_ = 0;
};

} // namespace VL4
