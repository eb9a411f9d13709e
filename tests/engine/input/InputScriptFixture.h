// A VM whose `tarn` table has a System bound to it, as boot binds it, over either the platform
// input system fed with synthetic SDL events or a fake whose joysticks the test sets.
#pragma once

#include "engine/system/System.h"
#include "platform/input/Input.h"
#include "port/input/InputHub.h"
#include "tests/engine/script/NativeScriptTest.h"
#include "tests/platform/input/FakeInput.h"

#include <SDL2/SDL.h>

#include <memory>
#include <string>
#include <vector>

namespace inputtest {

class InputScriptTest : public TestSupport::NativeScriptTest {
protected:
    void SetUp() override {
        NativeScriptTest::SetUp();
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        hub = std::make_shared<port::input::InputHub>();
        input = std::make_shared<VL4::Input>(hub);
        ASSERT_TRUE(input->Init(nullptr, nullptr));
        system = Tarn::System::Create();
        system->SetInput(UseFake() ? std::static_pointer_cast<VL4::IInput>(fake)
                                   : std::static_pointer_cast<VL4::IInput>(input));
        system->BindScriptTable(tarn);
    }
    void TearDown() override {
        if (system) system->Shutdown();
        system.reset();
        NativeScriptTest::TearDown();
        input.reset();
        hub.reset();
        SDL_Quit();
    }
    virtual bool UseFake() const { return false; }

    void Key(SDL_Scancode scancode, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = scancode;
        hub->HandleEvent(event);
    }
    void MouseButton(Uint8 button, bool down, int x, int y) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = button;
        event.button.x = x;
        event.button.y = y;
        hub->HandleEvent(event);
    }
    void MouseMove(int x, int y, int dx, int dy) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = x;
        event.motion.y = y;
        event.motion.xrel = dx;
        event.motion.yrel = dy;
        hub->HandleEvent(event);
    }
    // One tick of the tick thread: the physical devices take in what the events said.
    void Poll() { input->Update(); }

    // Runs a script statement list with `this` = the tarn table; "" or the error text.
    std::string Exec(const std::string& source) {
        const std::string wrapped = "(function() {" + source + "\nreturn 0; })()";
        const std::string result = Eval(wrapped);
        return result == "0" ? "" : result;
    }

    std::shared_ptr<port::input::InputHub> hub;
    std::shared_ptr<VL4::Input> input;
    std::shared_ptr<VL4::testing::FakeInput> fake = std::make_shared<VL4::testing::FakeInput>();
    std::shared_ptr<Tarn::System> system;
};

// The same over the fake, for joysticks.
class JoystickScriptTest : public InputScriptTest {
protected:
    bool UseFake() const override { return true; }
    VL4::JoystickState& Pad(std::size_t i) {
        if (fake->joysticks.size() <= i) fake->joysticks.resize(i + 1, VL4::JoystickState{});
        return fake->joysticks[i];
    }
};

} // namespace inputtest
