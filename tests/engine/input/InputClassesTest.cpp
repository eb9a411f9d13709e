// The input script classes as scripts use them: created by calling the class, configured,
// updated from synthetic key and mouse events (or fake joysticks), read back, and misused.
#include "tests/engine/input/InputScriptFixture.h"

#include <gtest/gtest.h>

namespace {

using inputtest::InputScriptTest;
using inputtest::JoystickScriptTest;
using TestSupport::Case;

TEST_F(InputScriptTest, DeviceMappingIsAValueWithThreeNamesForItsLastButton) {
    ASSERT_EQ(Exec("::m <- DeviceMapping(); ::m.axis_digital = 3;"), "");
    Check({
        {"::m.device", "-2"},
        {"[::m.up, ::m.down, ::m.left, ::m.right, ::m.analog_x, ::m.rotate_y, ::m.b0, ::m.b10]",
         "[-1,-1,-1,-1,-1,-1,-1,-1]"},
        {"[::m.b11, ::m.axis_analog, ::m.rotate]", "[3,3,3]"},
        {"(function() { ::m.rotate = 9; return ::m.axis_digital; })()", "9"},
        {"DeviceMapping(1)", "error: wrong number of parameters"},
        {"::m.up = \"a\"", "error: wrong type (integer expected, got string)"},
    });
}

// Each step holds the keys given (by DirectInput key code), runs one update and reads the
// device's counters.
struct KeyStep {
    std::vector<SDL_Scancode> held;
    std::string expected; // [x, xr, y, yr, b0, b0r, b5, ax]
};

TEST_F(InputScriptTest, InputSingleReadsTheKeyboardThroughTheDefaultMapping) {
    ASSERT_EQ(Exec("::d <- InputSingle();"), "");
    const std::vector<KeyStep> steps = {
        {{SDL_SCANCODE_RIGHT}, "[1,0,0,0,0,0,0,1]"},
        {{SDL_SCANCODE_RIGHT, SDL_SCANCODE_Z}, "[2,0,0,0,1,0,0,1]"},
        {{SDL_SCANCODE_RIGHT, SDL_SCANCODE_Z, SDL_SCANCODE_UP}, "[3,0,-1,0,2,0,0,1]"},
        {{SDL_SCANCODE_D}, "[0,3,0,-1,0,2,1,0]"},
        {{SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT}, "[-1,0,0,0,0,0,0,-1]"},
        {{}, "[0,-1,0,0,0,0,0,0]"},
    };
    std::vector<SDL_Scancode> down;
    for (const KeyStep& step : steps) {
        for (SDL_Scancode s : down)
            Key(s, false);
        for (SDL_Scancode s : step.held)
            Key(s, true);
        down = step.held;
        Poll();
        EXPECT_EQ(Exec("::d.Update();"), "");
        EXPECT_EQ(Eval("[::d.x, ::d.xr, ::d.y, ::d.yr, ::d.b0, ::d.b0r, ::d.b5, ::d.ax]"),
                  step.expected);
    }
}

TEST_F(InputScriptTest, InputSingleMethodsAndTheirMisuse) {
    Key(SDL_SCANCODE_Z, true);
    Poll();
    ASSERT_EQ(Exec("::d <- InputSingle(); ::d.Update(); ::d.Update();"), "");
    Check({
        {"::d.b0", "2"},
        // The counter moves into the release value at once; held on, the button never reads
        // as pressed again, and the release value goes back to 0.
        {"(function() { ::d.WaitButtonUp(); return [::d.b0 < 0, ::d.b0r]; })()", "[true,2]"},
        {"(function() { ::d.Update(); return [::d.b0 < 0, ::d.b0r]; })()", "[true,0]"},
        {"(function() { ::d.Clear(); return [::d.b0, ::d.b0r, ::d.x]; })()", "[0,0,0]"},
        // A mapping is copied: changing it afterwards changes nothing.
        {"(function() { local m = DeviceMapping(); m.device = -1; m.b3 = 44; "
         "::d.SetDeviceAssign(m); m.b3 = -1; ::d.Update(); return ::d.b3; })()",
         "1"},
        {"(function() { ::d.SetDeviceAssignDefault(-2); ::d.Update(); return ::d.b0; })()", "0"},
        // A joystick that does not exist reads as released.
        {"(function() { ::d.SetDeviceAssignDefault(3); ::d.Update(); return ::d.b0; })()", "0"},
        {"(function() { ::d.b7 = 12; ::d.power = 0.5; return [::d.b7, ::d.power]; })()",
         "[12,0.5]"},
        {"InputSingle(0)", "error: wrong number of parameters"},
        {"::d.Update(1)", "error: wrong number of parameters"},
        {"::d.SetDeviceAssign(5)", "error: wrong type (DeviceMapping expected, got integer)"},
        {"::d.SetDeviceAssignDefault(\"a\")", "error: wrong type (integer expected, got string)"},
    });
}

TEST_F(JoystickScriptTest, InputSingleReadsAJoystickThroughItsDefaultMapping) {
    VL4::JoystickState& pad = Pad(0);
    pad.x = 800;
    pad.y = -600;
    pad.rx = 300;
    pad.buttons[11] = 1;
    ASSERT_EQ(Exec("::d <- InputSingle(); ::d.SetDeviceAssignDefault(0); ::d.Update();"), "");
    Check({
        {"[::d.x, ::d.y, ::d.b11, ::d.b0]", "[1,-1,1,0]"},
        {"[::d.ax, ::d.ay]", "[0.8,-0.6]"},
        {"::d.power", "1"},
    });
}

TEST_F(JoystickScriptTest, InputStateCountsAKeyWhileAnyOfItsBindingsIsOn) {
    Pad(0);
    ASSERT_EQ(Exec("::s <- InputState(); ::s.SetAssign(0, -1, 44); ::s.SetAssign(0, 0, 512);"
                   "::s.SetAssign(127, 0, 3); ::s.SetAssign(128, -1, 44); ::s.SetAssign(-1, -1, 44);"
                   "::s.SetAssign(5, 7, 0);"),
              "");
    struct Step {
        bool z;
        int padX;
        const char* expected; // [Get(0), Get(127), Get(5), Get(128), Get(-1)]
    };
    const Step steps[] = {
        {true, 0, "[1,0,0,0,0]"},
        {true, 800, "[2,0,0,0,0]"},
        {false, 800, "[3,0,0,0,0]"},
        {false, 0, "[0,0,0,0,0]"},
        {false, 600, "[1,0,0,0,0]"},
    };
    for (const Step& step : steps) {
        fake->keys[44] = step.z;
        fake->joysticks[0].x = step.padX;
        ASSERT_EQ(Exec("::s.Update();"), "");
        EXPECT_EQ(Eval("[::s.Get(0), ::s.Get(127), ::s.Get(5), ::s.Get(128), ::s.Get(-1)]"),
                  step.expected);
    }
    // Dropping the bindings keeps the counters.
    fake->keys[44] = true;
    ASSERT_EQ(Exec("::s.Update(); ::s.ClearAssign(); ::s.Update();"), "");
    EXPECT_EQ(Eval("::s.Get(0)"), "2");
    Check({
        {"::s.SetAssign(0, -1)", "error: wrong number of parameters"},
        {"::s.Get(\"x\")", "error: wrong type (integer expected, got string)"},
    });
}

TEST_F(JoystickScriptTest, InputMultiMergesWhatItHoldsAndRefusesEverythingElse) {
    Pad(0).x = 800;
    Pad(1);
    ASSERT_EQ(Exec("::a <- InputSingle(); ::a.SetDeviceAssignDefault(0);"
                   "::b <- InputSingle(); ::b.SetDeviceAssignDefault(1);"
                   "::m <- InputMulti(); ::m.Append(::a); ::m.Append(::b);"
                   "::outer <- InputMulti(); ::outer.Append(::m);"
                   "::m.Append(::outer); ::m.Append(::m); ::m.Append(3); ::m.Append({});"),
              "");
    fake->joysticks[1].x = -900;
    fake->joysticks[1].buttons[2] = 1;
    ASSERT_EQ(Exec("::m.Update(); ::m.Update(); ::outer.Update();"), "");
    Check({
        // Pad 1 held left as long as pad 0 held right: the earlier member wins the tie.
        {"[::m.x, ::m.b2, ::m.ax, ::m.GetLastDevice()]", "[2,2,-0.9,1]"},
        // The outer merge merged the inner one again, without updating the inner one's members.
        {"[::outer.x, ::outer.b2, ::outer.GetLastDevice()]", "[2,2,1]"},
        {"(function() { ::m.WaitButtonUp(); return [::a.b2r, ::b.b2r]; })()", "[0,2]"},
        {"(function() { ::m.Update(); return [::b.b2 < 0, ::m.b2]; })()", "[true,0]"},
        {"(function() { ::m.Clear(); return [::m.x, ::a.x, ::b.x]; })()", "[0,0,0]"},
        {"(function() { ::m.Release(); ::m.Update(); return ::m.x; })()", "0"},
        {"::m.Append()", "error: wrong number of parameters"},
        {"::m.GetLastDevice(1)", "error: wrong number of parameters"},
    });
}

TEST_F(JoystickScriptTest, InputGlobalAssignsEveryPadAlikeAndAppliesTheDeadZone) {
    Pad(0);
    Pad(1);
    ASSERT_EQ(Exec("::g <- InputGlobal(); local m = DeviceMapping(); m.device = 1; m.b0 = 5;"
                   "m.left = 515; m.right = 512; m.analog_x = 256; m.analog_y = 257;"
                   "::g.SetDeviceAssign(m); local k = DeviceMapping(); k.device = 7;"
                   "::g.SetDeviceAssign(k);"),
              "");
    struct Step {
        int pad0x, pad0y, pad1button5;
        bool right; // the keyboard's right arrow
        const char* expected; // [x, ax, ay, b0, lastDevice, power > 0]
    };
    const Step steps[] = {
        // A stick well past the dead zone moves; an axis below 0.2 reads 0 then.
        {800, 150, 0, false, "[1,0.8,0,0,0,true]"},
        // Below the dead zone both axes read 0; the last device stays the last one that won.
        {150, 150, 0, false, "[0,0,0,0,0,true]"},
        // Button 5 of pad 1 is b0 of the shared mapping; the keyboard kept its arrows.
        {0, 0, 1, true, "[1,1,0,1,-1,true]"},
    };
    for (const Step& step : steps) {
        fake->joysticks[0].x = step.pad0x;
        fake->joysticks[0].y = step.pad0y;
        fake->joysticks[1].buttons[5] = static_cast<uint8_t>(step.pad1button5);
        fake->keys[205] = step.right;
        ASSERT_EQ(Exec("::g.Update();"), "");
        EXPECT_EQ(Eval("[::g.x, ::g.ax, ::g.ay, ::g.b0, ::g.lastDevice, ::g.power > 0]"),
                  step.expected);
    }
}

TEST_F(InputScriptTest, InputGlobalReadsTheMouseWhenEnabled) {
    ASSERT_EQ(Exec("::g <- InputGlobal(); ::g.s3 = 4;"), "");
    Check({
        {"[::g.rotateRatio, ::g.rotateRatioMouse, ::g.rotatePowerMax, ::g.lastDevice]",
         "[1,0.1,5,-2]"},
        {"::g.s3", "4"},
    });
    MouseButton(SDL_BUTTON_LEFT, true, 40, 30);
    Poll();
    // Disabled, the mouse is not read.
    ASSERT_EQ(Exec("::g.Update();"), "");
    EXPECT_EQ(Eval("[::g.b0, ::g.mz, ::g.mx, ::g.s3]"), "[0,0,0,0]");
    ASSERT_EQ(Exec("::g.EnableMouse(true);"), "");
    for (int i = 0; i < 3; ++i) {
        MouseMove(50 + i, 60, 1, 0);
        Poll();
        ASSERT_EQ(Exec("::g.Update();"), "");
        // Held alone, the button reads 1 at every update; mz is the cursor's x, mx its y.
        EXPECT_EQ(Eval("[::g.b0, ::g.b0r, ::g.mz, ::g.mx, ::g.my]"),
                  std::string("[1,0,") + std::to_string(50 + i) + ",60,0]");
    }
    Check({
        {"::g.EnableMouse()", "error: wrong number of parameters"},
        {"(function() { ::g.Clear(); return [::g.mz, ::g.mx, ::g.b0]; })()", "[0,0,0]"},
    });
}

} // namespace
