/*
 * Feeds SDL events to an InputHub and checks what it reports as DirectInput keyboard, mouse and
 * joystick state, as XInput pads and as a cursor position. Events go in directly through
 * HandleEvent, or through SDL's queue and Pump where SDL itself has to produce them, as it does
 * for devices. The joystick tests attach virtual devices, let OpenDevices find them, change their
 * inputs through a second handle, and pump before reading. The pointer test also depends on the
 * picture place set for a window, which is kept outside the hub.
 */
#include "port/input/InputHub.h"
#include "port/os/PicturePlace.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>

namespace port::input {
namespace {

// Gives each test a newly started SDL and a new hub, so held keys, open devices and device numbers
// do not carry over from one test to the next.
class InputHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // A real device would take up an index and upset the expected counts and pad numbers.
        // Skipping here leaves hub empty; the test body does not run, but TearDown still does and
        // copes with the empty pointer.
        if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "a real controller is attached";
        hub = std::make_unique<InputHub>();
    }
    void TearDown() override {
        // The hub goes first, so that its destructor runs while SDL is still up.
        hub.reset();
        SDL_Quit();
    }

    // Lets SDL turn virtual-device changes into events and routes every queued event
    // to the hub, as the application's pump does.
    void Pump() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event))
            hub->HandleEvent(event);
    }

    // Only the type, state and scancode are filled in; the rest, the keysym's key code included,
    // stays zero. A hub that looked at the key code instead of the scancode would fail these
    // tests.
    static SDL_Event Key(Uint32 type, SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        return event;
    }

    int AttachVirtual(SDL_JoystickType type, int axes, int buttons, int hats) {
        // The result is SDL's device index, which the open and detach calls take. A failure is
        // reported, but the negative index is still returned.
        const int index = SDL_JoystickAttachVirtual(type, axes, buttons, hats);
        EXPECT_GE(index, 0) << SDL_GetError();
        return index;
    }

    // The test's own handle on an opened device; SDL shares it with the hub's.
    static SDL_Joystick* Handle(int index) { return SDL_JoystickOpen(index); }

    std::unique_ptr<InputHub> hub;
};

TEST_F(InputHubTest, QueuedKeyEventsSetAndClearTheKeyByte) {
    SDL_Event down = Key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER);
    // SDL_PushEvent returns 1 when the event was queued, 0 when it was filtered out and a negative
    // value on error.
    ASSERT_EQ(SDL_PushEvent(&down), 1);
    Pump();
    // Left uninitialised on purpose of the read: ReadKeyboard has to write the zero bytes as well
    // as the pressed ones.
    uint8_t keys[256];
    hub->ReadKeyboard(keys);
    EXPECT_EQ(keys[DIK_NUMPADENTER], 0x80);
    // The keypad's Enter and the main Enter are separate keys, so pressing one must leave the
    // other's byte at zero.
    EXPECT_EQ(keys[DIK_RETURN], 0);

    SDL_Event up = Key(SDL_KEYUP, SDL_SCANCODE_KP_ENTER);
    ASSERT_EQ(SDL_PushEvent(&up), 1);
    Pump();
    hub->ReadKeyboard(keys);
    EXPECT_EQ(keys[DIK_NUMPADENTER], 0);
}

TEST_F(InputHubTest, LosingFocusReleasesEverything) {
    // No key-up or button-up follows these presses. The focus event alone has to clear them, since
    // a window without focus may never receive the releases.
    hub->HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_Z));
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    hub->HandleEvent(press);

    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    hub->HandleEvent(focus);

    uint8_t keys[256];
    hub->ReadKeyboard(keys);
    EXPECT_EQ(keys[DIK_Z], 0);
    DIMOUSESTATE2 mouse{};
    hub->ReadMouse(mouse);
    EXPECT_EQ(mouse.rgbButtons[0], 0);
}

TEST_F(InputHubTest, MouseButtonsInPlatformOrder) {
    // SDL numbers the middle button 2 and the right one 3, while the DirectInput bytes have right
    // at 1 and middle at 2. Using the SDL number minus one would therefore swap the two.
    const std::pair<uint8_t, int> buttons[] = {{SDL_BUTTON_LEFT, 0},
                                               {SDL_BUTTON_RIGHT, 1},
                                               {SDL_BUTTON_MIDDLE, 2},
                                               {SDL_BUTTON_X1, 3},
                                               {SDL_BUTTON_X2, 4}};
    for (const auto& [button, byte] : buttons) {
        SDL_Event press{};
        press.type = SDL_MOUSEBUTTONDOWN;
        press.button.button = button;
        hub->HandleEvent(press);
        DIMOUSESTATE2 state{};
        hub->ReadMouse(state);
        // All eight bytes are checked, so a button that sets a second byte is caught too.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(state.rgbButtons[i], i == byte ? 0x80 : 0) << int(button) << " " << i;
        // The same event is sent again as a release; without it the next button would find this
        // one still down.
        press.type = SDL_MOUSEBUTTONUP;
        hub->HandleEvent(press);
    }
}

TEST_F(InputHubTest, VirtualKeysAnswerForTheirKeysAndButtons) {
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_RIGHT;
    hub->HandleEvent(press);
    hub->HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT));
    hub->HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_A));
    hub->HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_F12));
    hub->HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_KP_5));
    // Pressed keys stand beside near neighbours that must stay up, such as keypad 5 and the 5 of
    // the main block. Of the codes without a key, 0x141 is telling: cut to eight bits it becomes
    // 0x41, the A that is held, so a lookup that wraps instead of checking the range would answer
    // true.
    const std::pair<int, bool> cases[] = {
        {0x02, true},  // right button
        {0x01, false}, // left button
        {0x04, false}, // middle button
        {0x41, true},  // A
        {0x42, false}, // B
        {0x7B, true},  // F12
        {0x65, true},  // keypad 5
        {0x35, false}, // 5 of the main block
        {0xA1, true},  // right shift
        {0xA0, false}, // left shift
        {0x10, true},  // either shift
        {0x11, false}, // either control
        {0x00, false}, {0x03, false}, {0xBA, false}, {-1, false}, {256, false}, {0x141, false},
    };
    for (const auto& [key, down] : cases)
        EXPECT_EQ(hub->IsVirtualKeyDown(key), down) << key;
    // Reading the state leaves it for the input thread's reads.
    DIMOUSESTATE2 mouse{};
    hub->ReadMouse(mouse);
    EXPECT_EQ(mouse.rgbButtons[1], 0x80);
    hub->HandleEvent(Key(SDL_KEYUP, SDL_SCANCODE_RSHIFT));
    // Right shift was the only shift held, so after its release the side-less code must answer
    // false as well.
    EXPECT_FALSE(hub->IsVirtualKeyDown(0x10));
}

TEST_F(InputHubTest, MouseMovementAndWheelAccumulateUntilRead) {
    // Each row is the relative x and y, then the absolute x and y. The relative parts add up to 3
    // + 5 = 8 and -2 + 7 = 5, while the cursor takes the last absolute position, 15 and 27.
    const int moves[][4] = {{3, -2, 10, 20}, {5, 7, 15, 27}};
    for (const auto& move : moves) {
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.xrel = move[0];
        motion.motion.yrel = move[1];
        motion.motion.x = move[2];
        motion.motion.y = move[3];
        hub->HandleEvent(motion);
    }
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1.0f;
    hub->HandleEvent(wheel);
    hub->HandleEvent(wheel);
    // A flipped half notch: natural scrolling and smooth wheels.
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    wheel.wheel.preciseY = 0.5f;
    // The whole-step field y is still 1 here. Were it used in place of preciseY, the flipped event
    // would take off a full notch instead of half of one.
    hub->HandleEvent(wheel);

    DIMOUSESTATE2 state{};
    hub->ReadMouse(state);
    EXPECT_EQ(state.lX, 8);
    EXPECT_EQ(state.lY, 5);
    // With WHEEL_DELTA at 120, two notches less half a notch make 240 - 60 = 180.
    EXPECT_EQ(state.lZ, 2 * WHEEL_DELTA - WHEEL_DELTA / 2);
    EXPECT_EQ(hub->GetCursorPos().x, 15);
    EXPECT_EQ(hub->GetCursorPos().y, 27);

    // Reading takes the movement away: with no event in between, the second read gives zero on all
    // three axes.
    hub->ReadMouse(state);
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(state.lY, 0);
    EXPECT_EQ(state.lZ, 0);
}

TEST(InputHubScale, AxisAndHatTables) {
    // The negative side of the raw range is one step longer than the positive, yet both ends must
    // reach exactly 1000. A raw -1 gives 0, so small values go towards zero; rounding down would
    // give -1 and a stick that never rests.
    const std::pair<int16_t, int32_t> axes[] = {{-32768, -1000}, {32767, 1000}, {0, 0},
                                                {-1, 0},         {16384, 500},  {-16384, -500}};
    for (const auto& [raw, scaled] : axes)
        EXPECT_EQ(InputHub::ScaleAxis(raw), scaled) << raw;

    // Directions are hundredths of a degree clockwise from up, in steps of 4500. Up itself is 0,
    // which is why a centred hat needs a value of its own.
    const std::pair<uint8_t, uint32_t> hats[] = {
        {SDL_HAT_CENTERED, POV_CENTERED}, {SDL_HAT_UP, 0},
        {SDL_HAT_RIGHTUP, 4500},          {SDL_HAT_RIGHT, 9000},
        {SDL_HAT_RIGHTDOWN, 13500},       {SDL_HAT_DOWN, 18000},
        {SDL_HAT_LEFTDOWN, 22500},        {SDL_HAT_LEFT, 27000},
        {SDL_HAT_LEFTUP, 31500},
    };
    for (const auto& [hat, pov] : hats)
        EXPECT_EQ(InputHub::PovFromHat(hat), pov) << int(hat);
}

TEST_F(InputHubTest, PlainJoystickReadsAxesHatsAndAtMost32Buttons) {
    // More buttons than DIJOYSTATE has bytes for, and fewer hats than its four, so both the
    // cut-off and the unused entries are exercised.
    const int index = AttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 6, 40, 2);
    ASSERT_TRUE(hub->OpenDevices());
    ASSERT_EQ(hub->GetJoystickCount(), 1);
    const JoystickInfo info = hub->GetJoystickInfo(0);
    EXPECT_EQ(info.padIndex, -1);
    // The count is the device's own; the limit of 32 applies to the state that is read, not to
    // this number.
    EXPECT_EQ(info.buttonCount, 40);
    EXPECT_FALSE(info.name.empty());

    SDL_Joystick* js = Handle(index);
    SDL_JoystickSetVirtualAxis(js, 0, 32767);
    SDL_JoystickSetVirtualAxis(js, 1, -32768);
    // Axis 5 is read as lRz, where 16384 scales to 500. Axis 2 is not set, and lZ is expected at
    // 0.
    SDL_JoystickSetVirtualAxis(js, 5, 16384);
    SDL_JoystickSetVirtualHat(js, 0, SDL_HAT_RIGHTDOWN);
    SDL_JoystickSetVirtualButton(js, 0, 1);
    SDL_JoystickSetVirtualButton(js, 31, 1);
    // Buttons 0 and 31 are the first and last with a byte in rgbButtons; button 35 has none and
    // must not be written beyond the array.
    SDL_JoystickSetVirtualButton(js, 35, 1);
    // Values set on a virtual device take effect at SDL's next joystick update, which the pump
    // brings about.
    Pump();

    DIJOYSTATE state{};
    ASSERT_TRUE(hub->ReadJoystick(0, state));
    EXPECT_EQ(state.lX, 1000);
    EXPECT_EQ(state.lY, -1000);
    EXPECT_EQ(state.lZ, 0);
    EXPECT_EQ(state.lRz, 500);
    EXPECT_EQ(state.rgdwPOV[0], 13500u);
    // The second hat exists and is centred, the third does not exist; both have to read as
    // centred, because 0 would mean up.
    EXPECT_EQ(state.rgdwPOV[1], POV_CENTERED);
    EXPECT_EQ(state.rgdwPOV[2], POV_CENTERED);
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    EXPECT_EQ(state.rgbButtons[1], 0);
    EXPECT_EQ(state.rgbButtons[31], 0x80);

    XINPUT_STATE pad{};
    // A plain joystick gets no pad number, so pad 0 stays empty although joystick 0 can be read.
    EXPECT_EQ(hub->ReadPad(0, pad), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(hub->ReadJoystick(1, state));
    EXPECT_FALSE(hub->ReadJoystick(-1, state));
}

TEST_F(InputHubTest, GameControllerReadsAsPad) {
    const int index = AttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_TRUE(hub->OpenDevices());
    ASSERT_EQ(hub->GetJoystickCount(), 1);
    EXPECT_EQ(hub->GetJoystickInfo(0).padIndex, 0);

    // Find which raw inputs SDL's mapping puts behind each control.
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    ASSERT_NE(controller, nullptr);
    // The raw index comes from SDL's mapping rather than from a fixed number, so the test holds
    // for another mapping. It expects axes bound to raw axes and buttons to raw buttons, since
    // only those members of the binding are read.
    const auto axis = [&](SDL_GameControllerAxis a) {
        return SDL_GameControllerGetBindForAxis(controller, a).value.axis;
    };
    const auto button = [&](SDL_GameControllerButton b) {
        return SDL_GameControllerGetBindForButton(controller, b).value.button;
    };
    SDL_Joystick* js = Handle(index);
    SDL_JoystickSetVirtualAxis(js, axis(SDL_CONTROLLER_AXIS_LEFTX), -32768);
    SDL_JoystickSetVirtualAxis(js, axis(SDL_CONTROLLER_AXIS_LEFTY), 32767);   // down
    SDL_JoystickSetVirtualAxis(js, axis(SDL_CONTROLLER_AXIS_RIGHTY), -32768); // up
    SDL_JoystickSetVirtualAxis(js, axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT), 32767);
    // On the raw axis -32768 is a released trigger and 32767 a fully pulled one; they are expected
    // as 0 and 255.
    SDL_JoystickSetVirtualAxis(js, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT), -32768);
    SDL_JoystickSetVirtualButton(js, button(SDL_CONTROLLER_BUTTON_A), 1);
    SDL_JoystickSetVirtualButton(js, button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), 1);
    SDL_JoystickSetVirtualButton(js, button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), 1);
    Pump();

    XINPUT_STATE pad{};
    ASSERT_EQ(hub->ReadPad(0, pad), ERROR_SUCCESS);
    EXPECT_EQ(pad.Gamepad.sThumbLX, -32768);
    // SDL counts a stick's y downwards and XInput upwards, so the sign flips: 32767 becomes
    // -32767. The other end, -32768, would become 32768, which a 16-bit value cannot hold, so
    // 32767 is expected. X passes through unchanged.
    EXPECT_EQ(pad.Gamepad.sThumbLY, -32767);
    EXPECT_EQ(pad.Gamepad.sThumbRY, 32767);
    EXPECT_EQ(pad.Gamepad.bLeftTrigger, 255);
    EXPECT_EQ(pad.Gamepad.bRightTrigger, 0);
    EXPECT_EQ(pad.Gamepad.wButtons,
              XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_RIGHT_SHOULDER | XINPUT_GAMEPAD_DPAD_LEFT);
    EXPECT_EQ(hub->ReadPad(1, pad), ERROR_DEVICE_NOT_CONNECTED);
    // Gives back the test's own reference; SDL counts opens, so the hub's use of the controller is
    // not ended by it.
    SDL_GameControllerClose(controller);
}

TEST_F(InputHubTest, OnlyFourControllersBecomePads) {
    // One more than the four pads XInput knows.
    for (int i = 0; i < 5; ++i)
        AttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_TRUE(hub->OpenDevices());
    ASSERT_EQ(hub->GetJoystickCount(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(hub->GetJoystickInfo(i).padIndex, i);
    EXPECT_EQ(hub->GetJoystickInfo(4).padIndex, -1);
    DIJOYSTATE state{};
    // The fifth controller gets no pad number but can still be read as a joystick.
    EXPECT_TRUE(hub->ReadJoystick(4, state));
}

TEST_F(InputHubTest, UnpluggedDeviceStopsReading) {
    const int index = AttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_TRUE(hub->OpenDevices());
    Pump();
    DIJOYSTATE state{};
    XINPUT_STATE pad{};
    ASSERT_TRUE(hub->ReadJoystick(0, state));
    ASSERT_EQ(hub->ReadPad(0, pad), ERROR_SUCCESS);

    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
    // The hub learns of the removal from the events delivered here.
    Pump();
    EXPECT_FALSE(hub->ReadJoystick(0, state));
    EXPECT_EQ(hub->ReadPad(0, pad), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(hub->GetJoystickCount(), 1); // devices are found once, at open
}

// Known again by what SDL tells of it, the pad that comes back takes its old index and pad
// number; a device of another kind plugged in meanwhile is not taken for it.
TEST_F(InputHubTest, APadPluggedBackIsReadAgainAtItsIndex) {
    // Two pads of the same make, so the one that stays can show that it keeps pad number 1 while
    // pad 0 is away.
    const int first = AttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    AttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_TRUE(hub->OpenDevices());
    Pump();
    ASSERT_EQ(SDL_JoystickDetachVirtual(first), 0);
    Pump();
    XINPUT_STATE pad{};
    ASSERT_EQ(hub->ReadPad(0, pad), ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(hub->ReadPad(1, pad), ERROR_SUCCESS);

    // It has the same number of axes and buttons as the missing pad, so matching by those counts
    // alone would wrongly hand it index 0.
    AttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 6, 15, 0);
    Pump();
    DIJOYSTATE state{};
    EXPECT_FALSE(hub->ReadJoystick(0, state));
    EXPECT_EQ(hub->ReadPad(0, pad), ERROR_DEVICE_NOT_CONNECTED);

    const int back = AttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    // The button is pressed before the pump, so the same pump brings the hub the returned pad and
    // its state.
    SDL_Joystick* js = Handle(back);
    SDL_JoystickSetVirtualButton(js, 0, 1); // A
    Pump();
    // Still two: the pad went back into its old place, and the plain joystick plugged in meanwhile
    // was not added.
    EXPECT_EQ(hub->GetJoystickCount(), 2);
    EXPECT_TRUE(hub->ReadJoystick(0, state));
    ASSERT_EQ(hub->ReadPad(0, pad), ERROR_SUCCESS);
    EXPECT_EQ(pad.Gamepad.wButtons, XINPUT_GAMEPAD_A);
    EXPECT_EQ(hub->ReadPad(1, pad), ERROR_SUCCESS);
    SDL_JoystickClose(js);
}

TEST_F(InputHubTest, ControllersPluggedInLaterWaitForTheNextOpen) {
    // Opening succeeds with nothing attached. The device that follows was never known to the hub,
    // so unlike a pad that comes back it is not picked up from its event.
    ASSERT_TRUE(hub->OpenDevices());
    AttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 0);
    Pump();
    EXPECT_EQ(hub->GetJoystickCount(), 0);
    ASSERT_TRUE(hub->OpenDevices());
    EXPECT_EQ(hub->GetJoystickCount(), 1);
}

} // namespace
// The picture shows centred at its own size in a larger full screen, or scaled to a window of
// another size: the pointer is read in the picture's coordinates, for that window only, as the
// picture shows when it is read.
TEST_F(InputHubTest, ThePointerIsReadWhereThePictureSitsInItsWindowAtItsScale) {
    // No window is created; the id merely has to agree between SetPicturePlace and the events.
    constexpr Uint32 kWindow = 4711;
    // The first two numbers are the picture's own size, the braces hold where it shows in the
    // window as x, y, width and height.
    const port::os::PicturePlace kCentred{1280, 720, {320, 180, 1280, 720}};
    const port::os::PicturePlace kHalf{1280, 720, {0, 0, 640, 360}};
    const port::os::PicturePlace kThreeQuarters{1280, 720, {0, 0, 960, 540}};
    const port::os::PicturePlace kLarger{1280, 720, {0, 0, 1600, 900}};
    const port::os::PicturePlace kLargerInBars{1280, 720, {160, 0, 1600, 900}};
    struct Case {
        const port::os::PicturePlace* shown;
        Uint32 window;
        // The picture's corner is taken off first, then the rest is scaled to its own size: 330 -
        // 320 = 10, and in bars (960 - 160) * 1280 / 1600 = 640. Results round down, also below
        // zero: 959 * 1280 / 960 = 1278.67 gives 1278, and one pixel left of the picture is -0.8
        // and gives -1. Points outside are not clamped, and the id kWindow + 1, which has no place
        // set, passes through unchanged.
        int x, y, wantX, wantY;
    } cases[] = {{&kCentred, kWindow, 330, 200, 10, 20},
                 {&kCentred, kWindow, 100, 100, -220, -80},
                 {&kCentred, kWindow + 1, 330, 200, 330, 200},
                 {&kThreeQuarters, kWindow, 480, 270, 640, 360},
                 {&kThreeQuarters, kWindow, 959, 539, 1278, 718},
                 {&kLarger, kWindow, 800, 450, 640, 360},
                 {&kLarger, kWindow, 1599, 899, 1279, 719},
                 {&kHalf, kWindow, 320, 180, 640, 360},
                 {&kLargerInBars, kWindow, 960, 450, 640, 360},
                 {&kLargerInBars, kWindow, 159, 450, -1, 360}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " in a picture at " +
                     std::to_string(c.shown->place.x) + "," + std::to_string(c.shown->place.y) +
                     " " + std::to_string(c.shown->place.w) + "x" +
                     std::to_string(c.shown->place.h));
        port::os::SetPicturePlace(kWindow, *c.shown);
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.windowID = c.window;
        motion.motion.x = c.x;
        motion.motion.y = c.y;
        hub->HandleEvent(motion);
        EXPECT_EQ(hub->GetCursorPos().x, c.wantX);
        EXPECT_EQ(hub->GetCursorPos().y, c.wantY);
        SDL_Event button{};
        button.type = SDL_MOUSEBUTTONDOWN;
        button.button.windowID = c.window;
        button.button.button = SDL_BUTTON_LEFT;
        button.button.x = c.x;
        button.button.y = c.y;
        // A press carries a position too, which has to be placed and scaled just as the motion's
        // was.
        hub->HandleEvent(button);
        EXPECT_EQ(hub->GetCursorPos().x, c.wantX);
        EXPECT_EQ(hub->GetCursorPos().y, c.wantY);
    }
    // A window sized anew under a pointer that stays where it is: the pointer reads where it is
    // in the picture as it shows now.
    port::os::SetPicturePlace(kWindow, kThreeQuarters);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = kWindow;
    motion.motion.x = 480;
    motion.motion.y = 270;
    hub->HandleEvent(motion);
    // No event follows the change. The 480, 270 that read as 640, 360 at three quarters must now
    // read as 960, 540, so the hub has to keep the window position and convert it when asked, not
    // when the event arrives.
    port::os::SetPicturePlace(kWindow, kHalf);
    EXPECT_EQ(hub->GetCursorPos().x, 960);
    EXPECT_EQ(hub->GetCursorPos().y, 540);
    // Places outlive the hub, so the window is left with one that changes nothing: full size at
    // the corner.
    port::os::SetPicturePlace(kWindow, {1280, 720, {0, 0, 1280, 720}});
}

} // namespace port::input
