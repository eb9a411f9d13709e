/*
 * Turns SDL's event stream into keyboard, mouse and controller state that other threads can copy
 * out at any moment. Key and mouse events carry their change and are applied directly, whereas a
 * controller event only triggers a full re-read of that device through Refresh. Opened devices
 * live in devices_, whose order gives the joystick indexes; an unplugged one keeps its entry so
 * that the others do not shift. Public methods that touch this state take mutex_ themselves, and
 * the methods ending in Locked, like FindLocked and Refresh, expect it to be held already.
 */
#include "port/input/InputHub.h"

#include "port/input/KeyCodes.h"
#include "port/os/PicturePlace.h"
#include "port/os/ThreadStart.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace port::input {
namespace {

// The pointer in the picture's coordinates, however the picture shows in its window (scaled to
// a window of another size, centred in a larger full screen) as it shows now.
POINT InPicture(Uint32 windowId, POINT at) {
    // When no place is known for the window, the point goes back unchanged, in window coordinates.
    port::os::PicturePlace shown;
    if (!port::os::PicturePlaceOf(windowId, shown)) return at;
    const SDL_Point p = shown.InPicture(at.x, at.y);
    return {p.x, p.y};
}

constexpr int kMaxPads = static_cast<int>(XUSER_MAX_COUNT);

// SDL numbers the middle button before the right one, while the state bytes put right second,
// hence a mapping instead of a subtraction. Callers must check for -1 before using the result as
// an index.
int MouseButtonByte(uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    case SDL_BUTTON_X1:
        return 3;
    case SDL_BUTTON_X2:
        return 4;
    default:
        return -1;
    }
}

// SDL's thumb sticks count down as positive; pads count up as positive.
int16_t InvertThumb(int16_t value) {
    // Negating -32768 gives 32768, which does not fit in 16 bits. Widening first and clamping
    // turns it into 32767 instead of letting it wrap back to -32768.
    return static_cast<int16_t>(std::clamp(-static_cast<int32_t>(value), -32768, 32767));
}

// Scales 0..32767 to 0..255, rounding to the nearest step: 64 still gives 0, 65 gives 1, 16384
// gives 128 and 32767 gives 255.
uint8_t TriggerByte(int16_t value) {
    if (value <= 0) return 0;
    return static_cast<uint8_t>((static_cast<int32_t>(value) * 255 + 16383) / 32767);
}

struct PadButton {
    SDL_GameControllerButton button;
    uint16_t bit;
};

// A controller button without a row here never shows in wButtons.
constexpr PadButton kPadButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
    {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
    {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
    {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
};

// The instance id an event names, or -1 for events that do not concern an opened device
// (device-added events carry a device index, not an instance id).
SDL_JoystickID EventDevice(const SDL_Event& event) {
    switch (event.type) {
    case SDL_JOYAXISMOTION:
        return event.jaxis.which;
    case SDL_JOYBALLMOTION:
        return event.jball.which;
    case SDL_JOYHATMOTION:
        return event.jhat.which;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        return event.jbutton.which;
    case SDL_CONTROLLERAXISMOTION:
        return event.caxis.which;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        return event.cbutton.which;
    // A new mapping can change what the held buttons mean, so the device is re-read as if it had
    // moved.
    case SDL_CONTROLLERDEVICEREMAPPED:
        return event.cdevice.which;
    default:
        return -1;
    }
}

// Opens the device at `deviceIndex` as a pad (a game controller) or as a plain joystick.
void OpenAs(bool pad, int deviceIndex, SDL_Joystick*& joystick, SDL_GameController*& controller) {
    // A pad that fails to open is not retried as a joystick here; a null `joystick` is how the
    // caller learns of failure. With a controller open, `joystick` is borrowed from it.
    controller = pad ? SDL_GameControllerOpen(deviceIndex) : nullptr;
    joystick = controller ? SDL_GameControllerGetJoystick(controller)
                          : (pad ? nullptr : SDL_JoystickOpen(deviceIndex));
}

void Close(SDL_Joystick* joystick, SDL_GameController* controller) {
    // The controller owns its joystick, so closing both would release the joystick twice. With two
    // null handles, as after an unplug, nothing happens.
    if (controller)
        SDL_GameControllerClose(controller);
    else if (joystick)
        SDL_JoystickClose(joystick);
}

std::string SerialOf(SDL_Joystick* joystick) {
    const char* serial = SDL_JoystickGetSerial(joystick);
    // Devices without a serial number all give an empty string and therefore compare equal to one
    // another.
    return serial ? serial : "";
}

void SayController(const std::string& name, std::size_t index, const char* what) {
    std::fprintf(stderr, "kst: the controller \"%s\" (joystick %zu) %s\n", name.c_str(), index,
                 what);
}

// A controller that takes joystick `index` and could be the one that was at any of `indexes`:
// `which` says which of them it takes.
void SayUnknownController(const std::string& name, std::size_t index, const char* which,
                          const std::vector<std::size_t>& indexes) {
    std::string list;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // Indexes 0, 1 and 2 come out as "0, 1 and 2": the comma is used only while another entry
        // follows.
        if (i > 0) list += i + 1 < indexes.size() ? ", " : " and ";
        list += std::to_string(indexes[i]);
    }
    std::fprintf(stderr,
                 "kst: a controller \"%s\" was plugged in; it takes joystick %zu, %s joysticks %s "
                 "it could be, as the game cannot tell pads of this model apart\n",
                 name.c_str(), index, which, list.c_str());
}

} // namespace

InputHub::InputHub() = default;

InputHub::~InputHub() {
    std::lock_guard lock(mutex_);
    // After the application's SDL_Quit the devices are already closed and their handles
    // dangle; only close what SDL still knows.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
        devices_.clear();
        return;
    }
    // Devices must be closed while the subsystem is still up. The quit after it balances the
    // single start that OpenDevices made.
    CloseLocked();
    if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

std::shared_ptr<InputHub> InputHub::Global() {
    // Initialisation of the local static is thread-safe, and a caller that keeps its copy of the
    // pointer keeps the hub alive past the static's own destruction.
    static const std::shared_ptr<InputHub> hub = std::make_shared<InputHub>();
    return hub;
}

int32_t InputHub::ScaleAxis(int16_t value) {
    // Linear over the whole raw range with rounding, so both ends reach exactly +-1000 and
    // the centre reads 0.
    const int64_t offset = static_cast<int64_t>(value) + 32768;
    // -32768 becomes offset 0 and gives -1000; 0 becomes offset 32768, which divides to 1000 and
    // gives 0; 32767 becomes offset 65535 and gives 1000.
    return static_cast<int32_t>((offset * 2000 + 32767) / 65535) - 1000;
}

uint32_t InputHub::PovFromHat(uint8_t hat) {
    switch (hat) {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 4500;
    case SDL_HAT_RIGHT:
        return 9000;
    case SDL_HAT_RIGHTDOWN:
        return 13500;
    case SDL_HAT_DOWN:
        return 18000;
    case SDL_HAT_LEFTDOWN:
        return 22500;
    case SDL_HAT_LEFT:
        return 27000;
    case SDL_HAT_LEFTUP:
        return 31500;
    // Covers the centred hat as well as bit combinations that name no direction.
    default:
        return POV_CENTERED;
    }
}

bool InputHub::OpenDevices() {
    std::lock_guard lock(mutex_);
    // Closing comes first, so a failed start leaves an empty list. It also means earlier joystick
    // indexes may name other devices afterwards.
    CloseLocked();
    // The subsystem is started once and kept across reopens; a failed start is tried again on the
    // next call.
    if (!sdlStarted_) {
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
            port::os::SayThreadRefused("the game controllers", SDL_GetError(),
                                       "the game goes on without them");
            return false;
        }
        sdlStarted_ = true;
    }
    const int count = SDL_NumJoysticks();
    int pads = 0;
    for (int i = 0; i < count; ++i) {
        Device device;
        if (pads < kMaxPads && SDL_IsGameController(i)) {
            device.controller = SDL_GameControllerOpen(i);
            if (device.controller) {
                device.joystick = SDL_GameControllerGetJoystick(device.controller);
                // Counted only after a successful open, so pad indexes have no gaps. A controller
                // that fails to open, or a fifth one, falls through to the plain joystick open
                // below.
                device.info.padIndex = pads++;
            }
        }
        if (!device.joystick) device.joystick = SDL_JoystickOpen(i);
        // Like the platform's enumeration, the first device that cannot be opened ends it;
        // the devices found so far stay.
        if (!device.joystick) break;
        // Later events name the device by this instance id, while the loop's index is valid only
        // for the current enumeration.
        device.id = SDL_JoystickInstanceID(device.joystick);
        device.guid = SDL_JoystickGetGUID(device.joystick);
        device.serial = SerialOf(device.joystick);
        const char* name = SDL_JoystickName(device.joystick);
        device.info.name = name ? name : "";
        // SDL reports an error as a negative count.
        device.info.buttonCount = std::max(0, SDL_JoystickNumButtons(device.joystick));
        // Takes a first snapshot, so that controls already held or off centre are read before any
        // event arrives.
        Refresh(device);
        devices_.push_back(std::move(device));
    }
    return true;
}

void InputHub::CloseDevices() {
    std::lock_guard lock(mutex_);
    CloseLocked();
}

// The mutex is not recursive, so code that already holds it calls this and not CloseDevices.
// Device has no destructor that closes its handles, which is why they are closed before the list
// is cleared.
void InputHub::CloseLocked() {
    for (Device& device : devices_)
        Close(device.joystick, device.controller);
    devices_.clear();
}

void InputHub::UnpluggedLocked(Device& device) {
    // Keeps a repeated removal from closing handles or reporting twice.
    if (!device.connected) return;
    device.connected = false;
    device.joyState = {};
    device.padState = {};
    // Its handle is let go of: the device that comes back is a new one to SDL.
    Close(device.joystick, device.controller);
    device.joystick = nullptr;
    device.controller = nullptr;
    // Stops a late event carrying the old id from matching this entry.
    device.id = -1;
    // The index comes from pointer arithmetic, so `device` must be an element of devices_ and not
    // a copy.
    SayController(device.info.name, static_cast<std::size_t>(&device - devices_.data()),
                  "was unplugged; it reads as released until it is plugged back in");
}

// Matches a newly attached device to an unplugged entry in two stages: name and GUID first, which
// need no open handle, then the serial number. `deviceIndex` is SDL's enumeration index, not an
// instance id.
void InputHub::PluggedLocked(int deviceIndex) {
    // Devices present at the open are announced too, and are already read.
    if (FindLocked(SDL_JoystickGetDeviceInstanceID(deviceIndex))) return;
    const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(deviceIndex);
    const char* nameOf = SDL_JoystickNameForIndex(deviceIndex);
    const std::string name = nameOf ? nameOf : "";
    const bool isController = SDL_IsGameController(deviceIndex);
    // The unplugged devices it could be, lowest index first.
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const Device& device = devices_[i];
        if (device.connected || name != device.info.name ||
            std::memcmp(&guid, &device.guid, sizeof guid) != 0)
            continue;
        // A pad entry needs a controller, but a plain joystick entry also accepts one, because
        // controllers beyond the fourth were opened that way.
        if (device.info.padIndex >= 0 && !isController) continue;
        places.push_back(i);
    }
    // A device that matches no unplugged entry is left alone until the next OpenDevices.
    if (places.empty()) return;
    // The serial number is known only once the device is open.
    bool pad = devices_[places.front()].info.padIndex >= 0;
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
    // Opened provisionally in the form the first candidate needs; the serial check may still pick
    // a candidate of the other form.
    OpenAs(pad, deviceIndex, joystick, controller);
    if (!joystick) return;
    const std::string serial = SerialOf(joystick);
    // Erasing keeps the order, so the front is still the lowest index.
    std::erase_if(places, [&](std::size_t i) { return devices_[i].serial != serial; });
    if (places.empty()) {
        Close(joystick, controller);
        return;
    }
    const std::size_t index = places.front();
    Device& device = devices_[index];
    // With five identical controllers and entries 3 (a pad) and 4 (a plain joystick) unplugged,
    // the device is first opened as a pad. If its serial leaves only entry 4, it must be closed
    // and reopened as a joystick.
    if ((device.info.padIndex >= 0) != pad) {
        Close(joystick, controller);
        pad = !pad;
        OpenAs(pad, deviceIndex, joystick, controller);
        if (!joystick) return;
    }
    // Handles are set before Refresh, which reads through them. The packet count carries on from
    // before the unplug.
    device.joystick = joystick;
    device.controller = controller;
    device.id = SDL_JoystickInstanceID(joystick);
    device.connected = true;
    Refresh(device);
    // Pads of one model without a serial number of their own cannot be told apart: it takes
    // the lowest place it could be, and the one that comes back to another of those places is
    // no better known.
    if (places.size() > 1) {
        // If pads 0 and 1 are both out, the first to return takes 0 and both entries note {0, 1}.
        // When the second returns, 1 is the only candidate, but its note makes the message say
        // "the one left of" and not claim a sure match.
        SayUnknownController(device.info.name, index, "the first of", places);
        for (std::size_t other : places)
            devices_[other].couldBeAt = places;
    } else if (!device.couldBeAt.empty()) {
        SayUnknownController(device.info.name, index, "the one left of", device.couldBeAt);
    } else {
        SayController(device.info.name, index, "was plugged back in");
    }
    // Only the entry just filled loses its note; the others keep theirs until something returns to
    // them.
    device.couldBeAt.clear();
}

// The pointer points into devices_, so it must not be used after the lock is released or the list
// changes.
InputHub::Device* InputHub::FindLocked(SDL_JoystickID id) {
    // An unplugged device has no id.
    if (id < 0) return nullptr;
    for (Device& device : devices_)
        if (device.id == id) return &device;
    return nullptr;
}

// Re-reads everything SDL knows of the device instead of applying one event, so the snapshot does
// not depend on the kind of event. The joystick handle must be open.
void InputHub::Refresh(Device& device) {
    DIJOYSTATE& joy = device.joyState;
    std::memset(&joy, 0, sizeof joy);
    int32_t* axes[8] = {&joy.lX,  &joy.lY,  &joy.lZ,           &joy.lRx,
                        &joy.lRy, &joy.lRz, &joy.rglSlider[0], &joy.rglSlider[1]};
    // A negative count from SDL simply skips the loop.
    const int axisCount = std::min(SDL_JoystickNumAxes(device.joystick), 8);
    for (int i = 0; i < axisCount; ++i)
        *axes[i] = ScaleAxis(SDL_JoystickGetAxis(device.joystick, i));
    const int hatCount = std::max(0, SDL_JoystickNumHats(device.joystick));
    for (int i = 0; i < 4; ++i)
        joy.rgdwPOV[i] =
            i < hatCount ? PovFromHat(SDL_JoystickGetHat(device.joystick, i)) : POV_CENTERED;
    // The record holds 32 buttons, although info.buttonCount may be larger.
    const int buttonCount = std::min(device.info.buttonCount, 32);
    for (int i = 0; i < buttonCount; ++i)
        joy.rgbButtons[i] = SDL_JoystickGetButton(device.joystick, i) ? 0x80 : 0;

    if (device.controller) {
        SDL_GameController* pad = device.controller;
        XINPUT_GAMEPAD& state = device.padState;
        // The bits are or-ed in below, so released buttons would stick without this reset.
        state.wButtons = 0;
        for (const PadButton& button : kPadButtons)
            if (SDL_GameControllerGetButton(pad, button.button)) state.wButtons |= button.bit;
        state.sThumbLX = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        state.sThumbLY = InvertThumb(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
        state.sThumbRX = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
        state.sThumbRY = InvertThumb(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY));
        state.bLeftTrigger =
            TriggerByte(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        state.bRightTrigger =
            TriggerByte(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        ++device.packet;
    }
}

void InputHub::HandleEvent(const SDL_Event& event) {
    std::lock_guard lock(mutex_);
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Code 0 means the scancode has no key code, and the event is dropped. Key repeats just
        // store 0x80 again.
        if (const uint8_t code = KeyCodeFromScancode(event.key.keysym.scancode))
            keys_[code] = event.type == SDL_KEYDOWN ? 0x80 : 0;
        return;
    case SDL_WINDOWEVENT:
        // A window in the background reads as no keys and no buttons held, as the
        // platform's foreground-only devices do.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            // The release may go to another window and never arrive here, which would leave the
            // key held. Movement totals and controllers are not reset.
            std::memset(keys_, 0, sizeof keys_);
            std::memset(mouseButtons_, 0, sizeof mouseButtons_);
        }
        return;
    case SDL_MOUSEMOTION:
        // Relative motion is summed apart from the cursor position, until ReadMouse takes it.
        mouseX_ += event.motion.xrel;
        mouseY_ += event.motion.yrel;
        // Stored in window coordinates; conversion waits until GetCursorPos.
        cursorWindow_ = event.motion.windowID;
        cursor_ = {event.motion.x, event.motion.y};
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (const int byte = MouseButtonByte(event.button.button); byte >= 0)
            mouseButtons_[byte] = event.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
        cursorWindow_ = event.button.windowID;
        cursor_ = {event.button.x, event.button.y};
        return;
    case SDL_MOUSEWHEEL: {
        // A quarter notch adds 30 units. Two events of 1/240 notch add 0.5 each: the first yields
        // nothing and the second yields 1.
        float notches = event.wheel.preciseY;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        // Smooth-scrolling devices send fractions of a notch; keep the remainder so that
        // nothing is lost between reads.
        wheelRest_ += notches * static_cast<float>(WHEEL_DELTA);
        const float whole = std::trunc(wheelRest_);
        mouseZ_ += static_cast<int32_t>(whole);
        wheelRest_ -= whole;
        return;
    }
    case SDL_JOYDEVICEREMOVED:
        // Removal carries an instance id, whereas the added event below carries a device index;
        // the two are not interchangeable.
        if (Device* device = FindLocked(event.jdevice.which)) UnpluggedLocked(*device);
        return;
    case SDL_JOYDEVICEADDED:
        PluggedLocked(event.jdevice.which);
        return;
    default:
        break;
    }
    const SDL_JoystickID id = EventDevice(event);
    if (id < 0) return;
    if (Device* device = FindLocked(id); device && device->connected) Refresh(*device);
}

void InputHub::ReadKeyboard(uint8_t (&keys)[256]) const {
    std::lock_guard lock(mutex_);
    std::memcpy(keys, keys_, sizeof keys_);
}

// Not const, because reading consumes the movement: with two callers, each would get only part of
// it. The fraction in wheelRest_ is kept for the next read.
void InputHub::ReadMouse(DIMOUSESTATE2& state) {
    std::lock_guard lock(mutex_);
    state.lX = mouseX_;
    state.lY = mouseY_;
    state.lZ = mouseZ_;
    std::memcpy(state.rgbButtons, mouseButtons_, sizeof mouseButtons_);
    mouseX_ = mouseY_ = mouseZ_ = 0;
}

bool InputHub::IsVirtualKeyDown(int virtualKey) const {
    // Mouse buttons: left, right, (cancel), middle, X1, X2.
    constexpr int kButtonOfKey[] = {-1, 0, 1, -1, 2, 3, 4};
    std::lock_guard lock(mutex_);
    // Codes 1 to 6 are mouse buttons and never reach the keyboard lookup. Code 3 maps to -1 and
    // reads as up.
    if (virtualKey > 0 && virtualKey < int(std::size(kButtonOfKey)))
        return kButtonOfKey[virtualKey] >= 0 && mouseButtons_[kButtonOfKey[virtualKey]] != 0;
    const uint8_t code = KeyCodeFromVirtualKey(virtualKey);
    if (code == 0) return false;
    if (keys_[code] & 0x80) return true;
    // The lookup yields a single key code, so for the codes that stand for either side the
    // right-hand key is tested separately.
    switch (virtualKey) {
    case 0x10:
        return (keys_[DIK_RSHIFT] & 0x80) != 0;
    case 0x11:
        return (keys_[DIK_RCONTROL] & 0x80) != 0;
    case 0x12:
        return (keys_[DIK_RMENU] & 0x80) != 0;
    default:
        return false;
    }
}

// Converted at the time of the call, so the result can change without pointer movement if the
// picture is rescaled.
POINT InputHub::GetCursorPos() const {
    std::lock_guard lock(mutex_);
    return InPicture(cursorWindow_, cursor_);
}

// Unplugged devices are counted too, as they keep their index.
int InputHub::GetJoystickCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(devices_.size());
}

JoystickInfo InputHub::GetJoystickInfo(int index) const {
    std::lock_guard lock(mutex_);
    // An invalid index gives an empty name, no buttons and pad index -1.
    if (index < 0 || index >= static_cast<int>(devices_.size())) return {};
    return devices_[static_cast<size_t>(index)].info;
}

bool InputHub::ReadJoystick(int index, DIJOYSTATE& state) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(devices_.size())) return false;
    const Device& device = devices_[static_cast<size_t>(index)];
    // On false, `state` is left untouched.
    if (!device.connected) return false;
    state = device.joyState;
    return true;
}

uint32_t InputHub::ReadPad(uint32_t userIndex, XINPUT_STATE& state) const {
    std::lock_guard lock(mutex_);
    // Searches by pad index because it can differ from the list position: with a plain joystick at
    // 0, pad 0 may sit at 1. Requiring a controller also keeps a huge `userIndex` that casts to -1
    // from matching a plain joystick.
    for (const Device& device : devices_) {
        if (device.controller && device.connected &&
            device.info.padIndex == static_cast<int>(userIndex)) {
            // Number and state are copied under the same lock, so they belong to the same refresh.
            state.dwPacketNumber = device.packet;
            state.Gamepad = device.padState;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_DEVICE_NOT_CONNECTED;
}

// Feeds the shared hub only; a separately constructed InputHub sees no events from here.
void HandleEvent(const SDL_Event& event) {
    InputHub::Global()->HandleEvent(event);
}

} // namespace port::input
