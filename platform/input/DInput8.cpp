/*
 * Polls an input hub and keeps the latest keyboard, mouse and controller records for queries.
 * Create must succeed first: it sets the flag that lets Update and EnumJoysticks use the hub.
 * EnumJoysticks then decides for each controller whether it is read as a plain joystick or as a
 * pad, and Update follows that choice, converting both kinds into the same JoystickState. Joystick
 * and mouse queries return pointers to copies held by this object, which the next query of the
 * same record overwrites.
 */
#include "platform/input/DInput8.h"

#include <algorithm>
#include <cstring>

namespace VL4 {

using port::input::DIJOYSTATE;
using port::input::XINPUT_GAMEPAD;
using port::input::XINPUT_STATE;

DInput8::DInput8(std::shared_ptr<port::input::InputHub> hub) : hub_(std::move(hub)) {}

DInput8::~DInput8() {
    if (hub_ && !joysticks_.empty()) hub_->CloseDevices();
}

bool DInput8::Create(void* window) {
    window_ = window;
    created_ = hub_ != nullptr;
    return created_;
}

bool DInput8::CreateKeyboard() {
    // There is nothing to open for the keyboard; the result only tells whether Create succeeded.
    return created_;
}

bool DInput8::CreateMouse() {
    mouse_ = {};
    return created_;
}

bool DInput8::EnumJoysticks() {
    joysticks_.clear();
    joystickCount_ = 0;
    if (!created_) return false;
    const bool opened = hub_->OpenDevices();
    // The cap keeps the count within the 8-bit joystickCount_.
    const int count = std::min(hub_->GetJoystickCount(), 255);
    int highestPad = -1;
    for (int i = 0; i < count; ++i) {
        const port::input::JoystickInfo info = hub_->GetJoystickInfo(i);
        Joystick joystick;
        joystick.name = info.name;
        joystick.buttonCount = info.buttonCount;
        if (info.padIndex >= 0) {
            // A pad takes the first connected user index above every index an earlier
            // pad took; with none left it stays a plain joystick.
            XINPUT_STATE probe{};
            // Only the sign of padIndex matters; the user index comes from probing. With users 0
            // and 2 connected, the first pad takes 0 and the second takes 2, and a third finds
            // nobody at 3 and stays a plain joystick.
            for (int user = highestPad + 1; user < static_cast<int>(port::input::XUSER_MAX_COUNT);
                 ++user) {
                if (hub_->ReadPad(static_cast<uint32_t>(user), probe) ==
                    port::input::ERROR_SUCCESS) {
                    joystick.kind = static_cast<uint8_t>(user);
                    joystick.buttonCount = 16;
                    highestPad = user;
                    break;
                }
            }
        }
        // Every device is added, pad or not, so the position in this list equals the hub's index,
        // which PollJoysticks relies on.
        joysticks_.push_back(std::move(joystick));
    }
    joystickCount_ = static_cast<uint8_t>(joysticks_.size());
    return opened;
}

void DInput8::MaskAltEnter(uint8_t (&keys)[256]) {
    if (keys[port::input::DIK_LMENU] != 0 || keys[port::input::DIK_RMENU] != 0)
        keys[port::input::DIK_RETURN] = 0;
}

void DInput8::ConvertJoystick(const DIJOYSTATE& source, int buttonCount, JoystickState& state) {
    state.x = source.lX;
    state.y = source.lY;
    state.z = source.lZ;
    state.rx = source.lRx;
    state.ry = source.lRy;
    state.rz = source.lRz;
    const uint32_t pov = source.rgdwPOV[0];
    // A low word of 0xFFFF is how DirectInput reports a centred hat.
    if ((pov & 0xFFFF) == 0xFFFF) {
        state.hatX = 0;
        state.hatY = 0;
    } else {
        // The angle is in hundredths of a degree clockwise from up, and y grows downwards. 4500
        // gives (1, -1), 9000 gives (1, 0), 18000 gives (0, 1) and 27000 gives (-1, 0).
        state.hatX = pov > 18000 ? -1 : (pov >= 1 && pov <= 17999 ? 1 : 0);
        state.hatY = (pov < 9000 || pov > 27000) ? -1 : (pov >= 9001 && pov <= 26999 ? 1 : 0);
    }
    // DIJOYSTATE has 32 button bytes, so a larger reported count must not reach the copy.
    const int count = std::clamp(buttonCount, 0, 32);
    std::memcpy(state.buttons, source.rgbButtons, static_cast<size_t>(count));
}

void DInput8::ConvertPad(const XINPUT_GAMEPAD& source, JoystickState& state) {
    // Sticks scale to about -1000..1000 with truncation: 32767 gives 999 and -32768 gives -1000.
    state.x = source.sThumbLX * 1000 / 32768;
    // The negative factor flips the axis, as XInput counts up as positive: fully up gives -999,
    // fully down 1000.
    state.y = source.sThumbLY * (-1000) / 32768;
    state.z = source.bLeftTrigger * 1000 / 255;
    state.rx = source.sThumbRX * 1000 / 32768;
    state.ry = source.sThumbRY * (-1000) / 32768;
    state.rz = source.bRightTrigger * 1000 / 255;
    const auto on = [&](uint16_t bit) { return (source.wButtons & bit) != 0 ? 1 : 0; };
    // Opposite directions pressed together cancel to 0.
    state.hatX =
        on(port::input::XINPUT_GAMEPAD_DPAD_RIGHT) - on(port::input::XINPUT_GAMEPAD_DPAD_LEFT);
    state.hatY =
        on(port::input::XINPUT_GAMEPAD_DPAD_DOWN) - on(port::input::XINPUT_GAMEPAD_DPAD_UP);
    // The order of this table sets the button numbers: A is 0 and the right shoulder is 9.
    constexpr uint16_t kButtons[10] = {
        port::input::XINPUT_GAMEPAD_A,
        port::input::XINPUT_GAMEPAD_B,
        port::input::XINPUT_GAMEPAD_X,
        port::input::XINPUT_GAMEPAD_Y,
        port::input::XINPUT_GAMEPAD_START,
        port::input::XINPUT_GAMEPAD_BACK,
        port::input::XINPUT_GAMEPAD_LEFT_THUMB,
        port::input::XINPUT_GAMEPAD_RIGHT_THUMB,
        port::input::XINPUT_GAMEPAD_LEFT_SHOULDER,
        port::input::XINPUT_GAMEPAD_RIGHT_SHOULDER,
    };
    for (int i = 0; i < 10; ++i)
        state.buttons[i] = static_cast<uint8_t>(on(kButtons[i]));
}

void DInput8::Update() {
    // created_ is true only when the hub exists, so the poll methods use it without a check of
    // their own.
    if (!created_) return;
    PollKeyboard();
    PollJoysticks();
    PollMouse();
}

void DInput8::PollKeyboard() {
    hub_->ReadKeyboard(keys_);
    // Must follow every read, because the hub's fresh key data would bring Enter back.
    MaskAltEnter(keys_);
}

void DInput8::PollJoysticks() {
    for (int i = 0; i < joystickCount_; ++i) {
        Joystick& joystick = joysticks_[static_cast<size_t>(i)];
        if (joystick.kind == KindDirectInput) {
            DIJOYSTATE source{};
            if (!hub_->ReadJoystick(i, source)) {
                // A failed read clears the record, so a controller that stops answering reads as
                // centred and released instead of holding its last input. Its entry stays, and the
                // other indices do not shift.
                joystick.state = {};
                continue;
            }
            ConvertJoystick(source, joystick.buttonCount, joystick.state);
        } else {
            XINPUT_STATE source{};
            if (hub_->ReadPad(joystick.kind, source) != port::input::ERROR_SUCCESS) {
                joystick.state = {};
                continue;
            }
            ConvertPad(source.Gamepad, joystick.state);
        }
    }
}

void DInput8::PollMouse() {
    hub_->ReadMouse(mouse_);
}

bool DInput8::IsKeyDown(int code) const {
    // The high bit marks a held key. Masking the code keeps the index inside the 256 entries, so
    // 284 reads the same key as 28.
    return (keys_[code & 0xFF] & 0x80) != 0;
}

std::string DInput8::GetDeviceName(int index) const {
    // Index -1 stands for the keyboard; other indices outside the list give an empty name.
    if (index == -1) return "keyboard";
    if (index < 0 || index >= joystickCount_) return {};
    return joysticks_[static_cast<size_t>(index)].name;
}

int DInput8::GetJoystickCount() const {
    return joystickCount_;
}

int DInput8::GetButtonCount(int index) const {
    if (index < 0 || index >= joystickCount_) return 0;
    return joysticks_[static_cast<size_t>(index)].buttonCount;
}

const JoystickState* DInput8::GetJoystickState(int index) {
    if (index < 0 || index >= joystickCount_) return nullptr;
    Joystick& joystick = joysticks_[static_cast<size_t>(index)];
    // The pointer stays valid until EnumJoysticks rebuilds the list or this object is destroyed.
    // Later updates do not alter the copy; only another call for the same index does.
    joystick.copy = joystick.state;
    return &joystick.copy;
}

const MouseState* DInput8::GetMouseState(POINT* point) {
    if (point) *point = hub_->GetCursorPos();
    mouseCopy_ = mouse_;
    return &mouseCopy_;
}

void DInput8::ClearMouseState() {
    // Only the polled record is cleared; a copy already handed out keeps its values until
    // GetMouseState is called again.
    mouse_ = {};
}

} // namespace VL4
