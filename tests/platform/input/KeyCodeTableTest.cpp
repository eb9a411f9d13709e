/*
 * Pins the conversions between device data, the common joystick record and key codes. They are
 * static calls on hand-built structures, so neither Init nor a device is needed. ConvertJoystick
 * and ConvertPad fill a record from the two kinds of controller, and Digital and Analog then
 * answer a code from such a record. MaskAltEnter works apart from these, on a raw keyboard array.
 */
#include "platform/input/DInput8.h"
#include "platform/input/Input.h"

#include <gtest/gtest.h>

#include <cstring>

namespace VL4 {
namespace {

// Sets all buttons and leaves axes and hat centred. With everything pressed, a code outside the
// button ranges that wrongly reached the button array would read true.
JoystickState AllPressed() {
    JoystickState state{};
    std::memset(state.buttons, 1, sizeof state.buttons);
    return state;
}

// Scripts store key codes, so every boundary of the code space is pinned here.
TEST(KeyCodeTable, DigitalCodesAndTheirNeighbours) {
    // Each axis lies one past the threshold of 500, with mixed signs, so exactly one of its two
    // direction codes is lit.
    JoystickState state = AllPressed();
    state.x = 501;
    state.y = -501;
    state.z = 501;
    state.rx = -501;
    state.ry = 501;
    state.rz = -501;
    state.hatX = 1;
    state.hatY = -1;
    // Buttons answer to 0-31 and again to 768-799. 512-514 are x, y, z positive and 515-517
    // negative, 518-520 and 521-523 the same for rx, ry, rz, and 524-527 the hat. With y at -501,
    // 513 is false and 516 true. The analog codes from 256 on read false here.
    const std::pair<int, bool> cases[] = {
        {-1, false},  {-768, false}, {0, true},    {31, true},    {32, false},        {255, false},
        {256, false}, {261, false},  {262, false}, {263, false},  {264, false},       {511, false},
        {512, true},  {513, false},  {514, true},  {515, false},  {516, true},        {517, false},
        {518, false}, {519, true},   {520, false}, {521, true},   {522, false},       {523, true},
        {524, true},  {525, true},   {526, false}, {527, false},  {528, false},       {767, false},
        {768, true},  {799, true},   {800, false}, {1023, false}, {INT32_MIN, false},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(Input::Digital(&state, code), expected) << code;

    // The opposite pushes light the other half of the direction codes.
    JoystickState flipped = state;
    // Negating 501 gives -501, still past the threshold, so each axis code from 512 to 523 has to
    // change its answer.
    flipped.x = -flipped.x;
    flipped.y = -flipped.y;
    flipped.z = -flipped.z;
    flipped.rx = -flipped.rx;
    flipped.ry = -flipped.ry;
    flipped.rz = -flipped.rz;
    flipped.hatX = -1;
    flipped.hatY = 1;
    for (int code = 512; code <= 523; ++code)
        EXPECT_NE(Input::Digital(&flipped, code), Input::Digital(&state, code)) << code;
    // Hat left and down light the two codes that right and up left dark.
    const std::pair<int, bool> hats[] = {{524, false}, {525, false}, {526, true}, {527, true}};
    for (const auto& [code, expected] : hats)
        EXPECT_EQ(Input::Digital(&flipped, code), expected) << code;
}

// 500 and -500 still count as centred; 501 and -501 are the first values that register.
TEST(KeyCodeTable, AxisDirectionsAreStrictAt500) {
    const std::pair<int32_t, std::pair<bool, bool>> values[] = {
        {500, {false, false}}, {501, {true, false}},  {-500, {false, false}},
        {-501, {false, true}}, {1000, {true, false}}, {-1000, {false, true}},
        {0, {false, false}},
    };
    for (const auto& [value, expected] : values) {
        // One axis at a time is moved in a fresh record, so a code wired to the wrong axis reads
        // the zero of another field.
        for (int axis = 0; axis < 6; ++axis) {
            JoystickState state{};
            int32_t* fields[6] = {&state.x, &state.y, &state.z, &state.rx, &state.ry, &state.rz};
            *fields[axis] = value;
            // The r axes start a second block of six codes. Axis 4, ry, gives 518 + 4 - 3 = 519
            // for plus and 521 + 4 - 3 = 522 for minus.
            const int plus = axis < 3 ? 512 + axis : 518 + axis - 3;
            const int minus = axis < 3 ? 515 + axis : 521 + axis - 3;
            EXPECT_EQ(Input::Digital(&state, plus), expected.first) << value << " axis " << axis;
            EXPECT_EQ(Input::Digital(&state, minus), expected.second) << value << " axis " << axis;
        }
    }
}

TEST(KeyCodeTable, AnalogCodes) {
    // The pressed buttons must not leak into analog reads: codes 0, 31 and 768 give 0.0 even
    // though their buttons are down.
    JoystickState state = AllPressed();
    state.x = 1000;
    state.y = -500;
    state.z = 1;
    state.rx = -1000;
    state.ry = 250;
    state.rz = 0;
    state.hatX = -1;
    state.hatY = 1;
    // 256-261 are the six axes divided by 1000, so 1 reads as 0.001 and -500 as -0.5. 262 and 263
    // are the hat's two directions, passed on as -1, 0 or 1. Other codes, the digital direction
    // codes among them, read 0.
    const std::pair<int, float> cases[] = {
        {-1, 0.0f},   {0, 0.0f},     {31, 0.0f},   {255, 0.0f},  {256, 1.0f},
        {257, -0.5f}, {258, 0.001f}, {259, -1.0f}, {260, 0.25f}, {261, 0.0f},
        {262, -1.0f}, {263, 1.0f},   {264, 0.0f},  {511, 0.0f},  {512, 0.0f},
        {527, 0.0f},  {528, 0.0f},   {768, 0.0f},  {800, 0.0f},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_FLOAT_EQ(Input::Analog(&state, code), expected) << code;
}

TEST(KeyCodeTable, NullRecordReadsNothing) {
    // Takes codes from the button, axis, hat and direction ranges and one invalid code, so the
    // null check must come before any of these reads a field.
    for (int code : {-1, 0, 256, 262, 512, 524, 768}) {
        EXPECT_FALSE(Input::Digital(nullptr, code));
        EXPECT_EQ(Input::Analog(nullptr, code), 0.0f);
    }
}

TEST(HatTable, PointOfViewAngles) {
    struct Case {
        uint32_t pov;
        int hatX;
        int hatY;
    };
    // Angles are hundredths of a degree, clockwise from up. Only the four exact quarter angles are
    // straight: 9000 is right, while 8999 and 9001 are already diagonals. A low word of 0xFFFF
    // means centred whatever the high word holds, hence 0x1FFFF.
    const Case cases[] = {
        {0, 0, -1},      {1, 1, -1},     {4500, 1, -1},      {8999, 1, -1},   {9000, 1, 0},
        {9001, 1, 1},    {13500, 1, 1},  {17999, 1, 1},      {18000, 0, 1},   {18001, -1, 1},
        {22500, -1, 1},  {26999, -1, 1}, {27000, -1, 0},     {27001, -1, -1}, {31500, -1, -1},
        {35999, -1, -1}, {0xFFFF, 0, 0}, {0xFFFFFFFF, 0, 0}, {0x1FFFF, 0, 0},
    };
    for (const Case& c : cases) {
        port::input::DIJOYSTATE source{};
        source.rgdwPOV[0] = c.pov;
        source.rgdwPOV[1] = 9000; // only the first point of view counts
        JoystickState state{};
        DInput8::ConvertJoystick(source, 0, state);
        EXPECT_EQ(state.hatX, c.hatX) << c.pov;
        EXPECT_EQ(state.hatY, c.hatY) << c.pov;
    }
}

TEST(HatTable, JoystickAxesAndButtonCap) {
    port::input::DIJOYSTATE source{};
    // Joystick axes are copied without scaling, unlike the pad's sticks and triggers.
    source.lX = -1000;
    source.lY = 1000;
    source.lZ = 3;
    source.lRx = -4;
    source.lRy = 5;
    source.lRz = -6;
    source.rgdwPOV[0] = port::input::POV_CENTERED;
    // 0x80 marks a button as down. All source buttons are held, so the count passed in alone
    // decides how many appear in the record.
    std::memset(source.rgbButtons, 0x80, sizeof source.rgbButtons);

    // A count of 40 is cut to the 32 entries of the record, and -3 is treated as no buttons. The
    // axes must come through whatever the count is.
    for (const auto& [count, filled] :
         std::initializer_list<std::pair<int, int>>{{0, 0}, {4, 4}, {32, 32}, {40, 32}, {-3, 0}}) {
        JoystickState state{};
        DInput8::ConvertJoystick(source, count, state);
        EXPECT_EQ(state.x, -1000);
        EXPECT_EQ(state.y, 1000);
        EXPECT_EQ(state.z, 3);
        EXPECT_EQ(state.rx, -4);
        EXPECT_EQ(state.ry, 5);
        EXPECT_EQ(state.rz, -6);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(state.buttons[i] != 0, i < filled) << count << " " << i;
    }
}

TEST(PadTable, Conversion) {
    struct Case {
        int16_t thumb;
        uint8_t trigger;
        int32_t x, y, z;
    };
    // Sticks are v * 1000 / 32768 with the fraction cut toward zero: 32767 gives 999, 33 gives 1,
    // 32 and -1 give 0. y has its sign turned, as up is positive on the pad and negative in the
    // record. Triggers are v * 1000 / 255, so 128 gives 501.
    const Case cases[] = {
        {32767, 255, 999, -999, 1000},
        {-32768, 0, -1000, 1000, 0},
        {0, 128, 0, 0, 501},
        {16384, 1, 500, -500, 3},
        {-16384, 254, -500, 500, 996},
        {-1, 0, 0, 0, 0},
        {33, 0, 1, -1, 0},
        {32, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        port::input::XINPUT_GAMEPAD pad{};
        // Left stick and trigger fill x, y, z and the right ones rx, ry, rz, so one row checks
        // both sides.
        pad.sThumbLX = pad.sThumbRX = c.thumb;
        pad.sThumbLY = pad.sThumbRY = c.thumb;
        pad.bLeftTrigger = pad.bRightTrigger = c.trigger;
        JoystickState state{};
        DInput8::ConvertPad(pad, state);
        EXPECT_EQ(state.x, c.x) << c.thumb;
        EXPECT_EQ(state.rx, c.x) << c.thumb;
        EXPECT_EQ(state.y, c.y) << c.thumb;
        EXPECT_EQ(state.ry, c.y) << c.thumb;
        EXPECT_EQ(state.z, c.z) << int(c.trigger);
        EXPECT_EQ(state.rz, c.z) << int(c.trigger);
    }
}

TEST(PadTable, ButtonsAndDPad) {
    using namespace port::input;
    // The position in this list is the button's index in the record. Key codes refer to that
    // index, so changing the order would change what stored codes mean.
    const uint16_t order[10] = {XINPUT_GAMEPAD_A,
                                XINPUT_GAMEPAD_B,
                                XINPUT_GAMEPAD_X,
                                XINPUT_GAMEPAD_Y,
                                XINPUT_GAMEPAD_START,
                                XINPUT_GAMEPAD_BACK,
                                XINPUT_GAMEPAD_LEFT_THUMB,
                                XINPUT_GAMEPAD_RIGHT_THUMB,
                                XINPUT_GAMEPAD_LEFT_SHOULDER,
                                XINPUT_GAMEPAD_RIGHT_SHOULDER};
    for (int i = 0; i < 10; ++i) {
        XINPUT_GAMEPAD pad{};
        pad.wButtons = order[i];
        JoystickState state{};
        DInput8::ConvertPad(pad, state);
        // Looks at all 32 entries, so a bit that lit a second button would be caught too.
        for (int b = 0; b < 32; ++b)
            EXPECT_EQ(state.buttons[b], b == i ? 1 : 0) << i << " " << b;
        EXPECT_EQ(state.hatX, 0);
        EXPECT_EQ(state.hatY, 0);
    }
    // Opposite directions held together cancel out: left and right give hatX 0.
    const struct {
        uint16_t bits;
        int hatX, hatY;
    } dpad[] = {
        {XINPUT_GAMEPAD_DPAD_UP, 0, -1},
        {XINPUT_GAMEPAD_DPAD_DOWN, 0, 1},
        {XINPUT_GAMEPAD_DPAD_LEFT, -1, 0},
        {XINPUT_GAMEPAD_DPAD_RIGHT, 1, 0},
        {XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_RIGHT, 1, -1},
        {XINPUT_GAMEPAD_DPAD_LEFT | XINPUT_GAMEPAD_DPAD_RIGHT, 0, 0},
    };
    for (const auto& d : dpad) {
        XINPUT_GAMEPAD pad{};
        pad.wButtons = d.bits;
        JoystickState state{};
        DInput8::ConvertPad(pad, state);
        EXPECT_EQ(state.hatX, d.hatX) << d.bits;
        EXPECT_EQ(state.hatY, d.hatY) << d.bits;
        // The directional pad goes to the hat alone and must not press a button as well.
        EXPECT_EQ(state.buttons[0], 0);
    }
}

TEST(AltEnter, EnterIsHiddenWhileEitherAltIsDown) {
    using namespace port::input;
    const struct {
        bool leftAlt, rightAlt, enter;
    } cases[] = {
        {false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& c : cases) {
        uint8_t keys[256] = {};
        // Both Enter keys are held in each case. The mask edits the array in place and may clear
        // only the main one; the numeric pad's Enter stays down even under Alt.
        keys[DIK_RETURN] = 0x80;
        keys[DIK_NUMPADENTER] = 0x80;
        keys[DIK_LMENU] = c.leftAlt ? 0x80 : 0;
        keys[DIK_RMENU] = c.rightAlt ? 0x80 : 0;
        DInput8::MaskAltEnter(keys);
        EXPECT_EQ(keys[DIK_RETURN] != 0, c.enter);
        EXPECT_NE(keys[DIK_NUMPADENTER], 0);
    }
}

} // namespace
} // namespace VL4
