/*
 * Checks that queries answer from what the last Update collected, not from the events themselves.
 * Key and Pump hand events to the hub, Update takes the hub's state over, and the getters then
 * read it. Init opens this path and Release shuts it again, after which queries return empty
 * answers. Controller values take one step more: they are set on a virtual device, and SDL must be
 * pumped before Update can see them.
 */
#include "platform/input/Input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <thread>

namespace VL4 {
namespace {

using namespace port::input;

// The input system over a hub of its own, fed with SDL events and SDL's virtual
// controllers the way the application's pump and tick thread drive it.
class InputTest : public ::testing::Test {
protected:
    // The tests count on device indices starting at 0, which a real controller would shift. A skip
    // leaves both pointers null, and TearDown still runs, where resetting a null pointer does
    // nothing.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "a real controller is attached";
        hub = std::make_shared<InputHub>();
        input = std::make_shared<Input>(hub);
    }
    void TearDown() override {
        // The references are dropped in reverse order of creation, and before SDL_Quit, so that
        // whatever the destructors still do with SDL finds it running.
        input.reset();
        hub.reset();
        SDL_Quit();
    }

    // Values set on a virtual controller reach SDL's joystick state only when SDL updates its
    // joysticks, which the pump does. The loop then drains the queue, so hot-plug events reach the
    // hub as well.
    void Pump() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event))
            hub->HandleEvent(event);
    }

    // Goes straight to the hub without passing through SDL's queue, so no Pump is needed. Only the
    // type and the scancode are filled in; the rest of the event stays zero.
    void Key(SDL_Scancode scancode, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = scancode;
        hub->HandleEvent(event);
    }

    std::shared_ptr<InputHub> hub;
    std::shared_ptr<Input> input;
};

TEST_F(InputTest, WithoutInitEveryQueryIsEmpty) {
    Key(SDL_SCANCODE_Z, true);
    input->Update();
    EXPECT_FALSE(input->IsKeyDown(DIK_Z));
    EXPECT_EQ(input->GetJoystickCount(), 0);
    EXPECT_EQ(input->GetButtonCount(0), 0);
    EXPECT_EQ(input->GetJoystickState(0), nullptr);
    EXPECT_EQ(input->GetMouseState(nullptr), nullptr);
    EXPECT_EQ(input->GetDeviceName(-1), "");
    // The shared pointer obtained from the object must share ownership with the fixture's own, and
    // needs no Init.
    EXPECT_EQ(input->SharedFromThis(), input);

    ASSERT_TRUE(input->Init(nullptr, nullptr));
    input->Update();
    // Z went down before Init and is not sent again: the hub kept the key while the input answered
    // nothing.
    EXPECT_TRUE(input->IsKeyDown(DIK_Z));
    input->Release();
    // Z is still held in the hub here, so the false comes from Release and not from a key going
    // up.
    EXPECT_FALSE(input->IsKeyDown(DIK_Z));
    EXPECT_EQ(input->GetMouseState(nullptr), nullptr);
}

TEST_F(InputTest, KeysChangeOnlyAtUpdateAndEnterHidesUnderAlt) {
    ASSERT_TRUE(input->Init(nullptr, nullptr));
    Key(SDL_SCANCODE_RETURN, true);
    EXPECT_FALSE(input->IsKeyDown(DIK_RETURN)); // not polled yet
    input->Update();
    EXPECT_TRUE(input->IsKeyDown(DIK_RETURN));
    // Only the low 8 bits select the key.
    EXPECT_TRUE(input->IsKeyDown(DIK_RETURN + 0x100));
    // 0x1C - 0x200 is negative, but its low 8 bits are still 0x1C, so negative codes wrap like
    // large ones.
    EXPECT_TRUE(input->IsKeyDown(DIK_RETURN - 0x200));

    // Return stays down through both rounds. It must vanish while Alt is held and come back on
    // release without a new key event, so hiding it may not erase the hub's own state.
    for (SDL_Scancode alt : {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT}) {
        Key(alt, true);
        input->Update();
        EXPECT_FALSE(input->IsKeyDown(DIK_RETURN));
        EXPECT_TRUE(input->IsKeyDown(alt == SDL_SCANCODE_LALT ? DIK_LMENU : DIK_RMENU));
        Key(alt, false);
        input->Update();
        EXPECT_TRUE(input->IsKeyDown(DIK_RETURN));
    }
}

TEST_F(InputTest, KeysReadTogetherAnswerAsEachReadAlone) {
    struct Case {
        int code;
        bool held;
    };
    // Codes 0x100, 0x200 or 0x300 away from a key are mixed in, so the batch call must reduce
    // codes to 8 bits just as the single call does.
    const Case cases[] = {{DIK_Z, true},         {DIK_X, false},       {DIK_RETURN + 0x100, true},
                          {DIK_LEFT, true},      {DIK_RIGHT, false},   {DIK_RETURN - 0x200, true},
                          {DIK_Z + 0x300, true}, {DIK_ESCAPE, false}};
    int32_t codes[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) codes[i] = cases[i].code;
    for (SDL_Scancode key : {SDL_SCANCODE_Z, SDL_SCANCODE_RETURN, SDL_SCANCODE_LEFT}) Key(key, true);
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised ? "initialised" : "before Init");
        if (initialised) {
            ASSERT_TRUE(input->Init(nullptr, nullptr));
        }
        input->Update();
        bool held[std::size(cases)];
        // Filled with the opposite of the likely answer: true before Init, where each result must
        // be false. A call that returned early without writing the array would fail.
        std::fill(std::begin(held), std::end(held), !initialised);
        input->AreKeysDown(codes, held, std::size(codes));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(held[i], initialised && cases[i].held) << "code " << cases[i].code;
            EXPECT_EQ(held[i], input->IsKeyDown(cases[i].code)) << "code " << cases[i].code;
        }
    }
}

TEST_F(InputTest, MouseStateAndCursor) {
    ASSERT_TRUE(input->Init(nullptr, nullptr));
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    // The relative motion ends up in lX and lY, the absolute position in the POINT.
    motion.motion.xrel = -4;
    motion.motion.yrel = 9;
    motion.motion.x = 100;
    motion.motion.y = 50;
    hub->HandleEvent(motion);
    input->Update();
    POINT point{};
    const MouseState* mouse = input->GetMouseState(&point);
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(mouse->lX, -4);
    EXPECT_EQ(mouse->lY, 9);
    EXPECT_EQ(point.x, 100);
    EXPECT_EQ(point.y, 50);
    // Movement counts for one Update. With no new motion event the second one reads 0 instead of
    // repeating -4 and 9.
    input->Update();
    mouse = input->GetMouseState(nullptr);
    EXPECT_EQ(mouse->lX, 0);
    EXPECT_EQ(mouse->lY, 0);
}

TEST_F(InputTest, JoysticksAndPadsThroughTheCommonRecord) {
    // With no real controller attached the three devices get indices 0, 1 and 2, so 3 is the first
    // index out of range.
    const int plain = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 6, 40, 1);
    const int pad0 = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    const int pad1 = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(plain, 0);
    ASSERT_GE(pad1, 0);
    ASSERT_TRUE(input->Init(nullptr, nullptr));
    ASSERT_EQ(input->GetJoystickCount(), 3);
    EXPECT_EQ(input->GetButtonCount(plain), 40);
    EXPECT_EQ(input->GetButtonCount(pad0), 16);
    EXPECT_EQ(input->GetButtonCount(pad1), 16);
    EXPECT_EQ(input->GetButtonCount(3), 0);
    EXPECT_EQ(input->GetButtonCount(-1), 0);
    // -1 names the keyboard, but it has no button count and no joystick record.
    EXPECT_EQ(input->GetDeviceName(-1), "keyboard");
    EXPECT_EQ(input->GetDeviceName(plain), SDL_JoystickNameForIndex(plain));
    EXPECT_EQ(input->GetDeviceName(3), "");
    EXPECT_EQ(input->GetDeviceName(-2), "");
    EXPECT_EQ(input->GetJoystickState(3), nullptr);
    EXPECT_EQ(input->GetJoystickState(-1), nullptr);

    SDL_Joystick* js = SDL_JoystickOpen(plain);
    SDL_JoystickSetVirtualAxis(js, 0, 32767);
    SDL_JoystickSetVirtualHat(js, 0, SDL_HAT_LEFTUP);
    SDL_JoystickSetVirtualButton(js, 3, 1);
    SDL_JoystickSetVirtualButton(js, 39, 1);

    // The second pad pushes its left stick up: pad index 1 must be read for joystick 2.
    SDL_GameController* controller = SDL_GameControllerOpen(pad1);
    // The virtual setters take raw axis and button numbers, so the controller mapping is asked
    // which ones stand behind the left stick and A.
    const int lefty =
        SDL_GameControllerGetBindForAxis(controller, SDL_CONTROLLER_AXIS_LEFTY).value.axis;
    const int a =
        SDL_GameControllerGetBindForButton(controller, SDL_CONTROLLER_BUTTON_A).value.button;
    SDL_Joystick* padHandle = SDL_JoystickOpen(pad1);
    SDL_JoystickSetVirtualAxis(padHandle, lefty, -32768);
    SDL_JoystickSetVirtualButton(padHandle, a, 1);
    Pump();
    input->Update();

    const JoystickState* state = input->GetJoystickState(plain);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->x, 1000);
    EXPECT_EQ(state->hatX, -1);
    EXPECT_EQ(state->hatY, -1);
    EXPECT_NE(state->buttons[3], 0);
    // 512 is x positive, 524 the hat pushed up, and 771 is 768 + 3, button 3. Analog code 256 is x
    // / 1000.
    EXPECT_TRUE(input->GetDigital(state, 512));
    EXPECT_TRUE(input->GetDigital(state, 524));
    EXPECT_TRUE(input->GetDigital(state, 771));
    EXPECT_FLOAT_EQ(input->GetAnalog(state, 256), 1.0f);

    const JoystickState* second = input->GetJoystickState(pad1);
    ASSERT_NE(second, nullptr);
    // Up is -32768 in SDL but positive in the pad structure, where it tops out at 32767. Integer
    // division then gives -999, not -1000.
    EXPECT_EQ(second->y, -1000 * 32767 / 32768);
    EXPECT_EQ(second->buttons[0], 1);
    EXPECT_TRUE(input->GetDigital(second, 516));
    const JoystickState* first = input->GetJoystickState(pad0);
    ASSERT_NE(first, nullptr);
    // The first pad stays at rest, which shows the second pad's input was not stored under the
    // wrong index.
    EXPECT_EQ(first->y, 0);
    EXPECT_EQ(first->buttons[0], 0);

    // The record handed out does not change under the caller when the tick thread polls.
    const int32_t before = state->x;
    SDL_JoystickSetVirtualAxis(js, 0, -32768);
    Pump();
    input->Update();
    EXPECT_EQ(state->x, before);
    EXPECT_EQ(input->GetJoystickState(plain)->x, -1000);
    SDL_GameControllerClose(controller);
}

TEST_F(InputTest, UnpluggedControllerReadsReleased) {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 0);
    ASSERT_TRUE(input->Init(nullptr, nullptr));
    SDL_JoystickSetVirtualButton(SDL_JoystickOpen(index), 0, 1);
    Pump();
    input->Update();
    EXPECT_NE(input->GetJoystickState(0)->buttons[0], 0);
    SDL_JoystickDetachVirtual(index);
    Pump();
    input->Update();
    // The slot outlives the device: the record is still handed out, with the button released
    // although it was never let go.
    ASSERT_NE(input->GetJoystickState(0), nullptr);
    EXPECT_EQ(input->GetJoystickState(0)->buttons[0], 0);
}

TEST_F(InputTest, TickThreadPollsWhileTheGameThreadReads) {
    SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 0);
    ASSERT_TRUE(input->Init(nullptr, nullptr));
    std::atomic<bool> stop{false};
    std::thread tick([&] {
        while (!stop.load())
            input->Update();
    });
    for (int i = 0; i < 2000; ++i) {
        // Repeats every six rounds: X goes down at 0 and Z at 3, and the other rounds send key-up
        // events, so the hub's keys change while the other thread polls.
        Key(i % 2 ? SDL_SCANCODE_Z : SDL_SCANCODE_X, i % 3 == 0);
        const JoystickState* state = input->GetJoystickState(0);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->x, 0);
        // The answer is dropped because it depends on when the other thread last polled. Only the
        // untouched axis has a value that can be checked.
        input->IsKeyDown(DIK_Z);
        input->GetMouseState(nullptr);
    }
    // Must come before the join, since the thread loops until it sees the flag.
    stop = true;
    tick.join();
}

} // namespace
} // namespace VL4
