#pragma once

#include "port/input/DirectInputTypes.h"

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_gamecontroller.h>
#include <SDL2/SDL_joystick.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace port::input {

struct JoystickInfo {
    std::string name;
    // As the device reports it; may exceed the 32 buttons a joystick state holds.
    int buttonCount = 0;
    // 0..3 for a game controller read as a pad, -1 for a plain joystick.
    int padIndex = -1;
};

// Keyboard, mouse and controller state built from SDL events. The event pump on the main
// thread feeds HandleEvent; the input thread reads copies through the Read functions. Every
// field is guarded by one lock, so a reader never sees half an event applied.
class InputHub {
public:
    InputHub();
    ~InputHub();
    InputHub(const InputHub&) = delete;
    InputHub& operator=(const InputHub&) = delete;

    // The hub that the application's event pump feeds.
    static std::shared_ptr<InputHub> Global();

    // Opens every attached joystick, replacing those opened before. The first four game
    // controllers become pads 0..3; every other device is a plain joystick. Controllers
    // attached later are not opened until the next call, except one that was opened and
    // unplugged: plugged back in, it is read again at its old index. False, said in one line
    // on stderr, when SDL's controller support cannot start; keyboard and mouse keep working
    // then.
    bool OpenDevices();
    void CloseDevices();

    void HandleEvent(const SDL_Event& event);

    // 256 bytes, one per keyboard key code; 0x80 while the key is down.
    void ReadKeyboard(uint8_t (&keys)[256]) const;
    // Movement and wheel since the previous call, and the buttons now.
    void ReadMouse(DIMOUSESTATE2& state);
    // Whether the key or mouse button with that Windows virtual-key code is down now, as
    // GetAsyncKeyState's high bit says: VK_SHIFT, VK_CONTROL and VK_MENU for either side. False
    // for a code the keyboard state has no key for.
    bool IsVirtualKeyDown(int virtualKey) const;
    // The last cursor position seen, in the coordinates of the picture its window shows (the
    // window's client coordinates before the picture is first shown).
    POINT GetCursorPos() const;

    int GetJoystickCount() const;
    JoystickInfo GetJoystickInfo(int index) const;
    // False for an index out of range or a device that has been unplugged.
    bool ReadJoystick(int index, DIJOYSTATE& state) const;
    // ERROR_SUCCESS, or ERROR_DEVICE_NOT_CONNECTED when no open pad has that index.
    uint32_t ReadPad(uint32_t userIndex, XINPUT_STATE& state) const;

    // SDL's signed 16-bit axis onto -1000..1000, the range the engine asks its joysticks for.
    static int32_t ScaleAxis(int16_t value);
    // SDL hat bits as a point-of-view angle.
    static uint32_t PovFromHat(uint8_t hat);

private:
    struct Device {
        SDL_Joystick* joystick = nullptr;
        SDL_GameController* controller = nullptr;
        SDL_JoystickID id = -1;
        JoystickInfo info;
        // What SDL tells of the device, by which it is known again when it comes back.
        SDL_JoystickGUID guid{};
        std::string serial;
        // While it is unplugged, after a pad of its model came back that could have been this
        // one: the indexes that pad could have taken. Whatever comes back here is no better
        // known.
        std::vector<std::size_t> couldBeAt;
        bool connected = true;
        DIJOYSTATE joyState{};
        XINPUT_GAMEPAD padState{};
        uint32_t packet = 0;
    };

    void Refresh(Device& device);
    Device* FindLocked(SDL_JoystickID id);
    void CloseLocked();
    void UnpluggedLocked(Device& device);
    void PluggedLocked(int deviceIndex);

    mutable std::mutex mutex_;
    uint8_t keys_[256] = {};
    int32_t mouseX_ = 0;
    int32_t mouseY_ = 0;
    int32_t mouseZ_ = 0;
    float wheelRest_ = 0.0f;
    uint8_t mouseButtons_[8] = {};
    // The pointer where it last moved or clicked: the window and its place in that window.
    Uint32 cursorWindow_ = 0;
    POINT cursor_{};
    std::vector<Device> devices_;
    bool sdlStarted_ = false;
};

// Called by the application's event pump for every SDL event it takes off the queue.
void HandleEvent(const SDL_Event& event);

} // namespace port::input
