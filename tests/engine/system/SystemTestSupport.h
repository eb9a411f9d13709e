// A VM with a System bound to a `tarn` table, and small fakes of the devices the System asks.
#pragma once

#include "engine/system/System.h"
#include "platform/input/Input.h"
#include "sqrat/Script.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace systemtest {

inline void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

// Waits in short steps until cond holds; false after five seconds.
inline bool WaitFor(const std::function<bool()>& cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class ScriptFixture : public ::testing::Test {
protected:
    ScriptFixture() {
        vm = sq_open(1024);
        sq_setprintfunc(vm, Quiet, Quiet);
    }
    ~ScriptFixture() override {
        if (vm) sq_close(vm);
    }

    // Makes root.tarn and binds a new System to it.
    std::shared_ptr<Tarn::System> BindSystem(std::shared_ptr<Tarn::TickClock> clock = nullptr) {
        Sqrat::Table tarn(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        auto system = Tarn::System::Create(std::move(clock));
        system->BindScriptTable(tarn);
        return system;
    }

    // Runs the source; the error text when it fails, "" when it ran.
    std::string Run(const std::string& src) {
        Sqrat::Script script(vm);
        std::string err;
        if (!script.CompileString(src, err, "test")) return "compile: " + err;
        if (!script.Run(err)) return err;
        return "";
    }
    Sqrat::Object Global(const char* name) { return Sqrat::RootTable(vm).GetSlot(name); }
    template <class T> T Get(const char* name) { return Global(name).Cast<T>(); }

    void CloseVM() {
        sq_close(vm);
        vm = nullptr;
    }

    HSQUIRRELVM vm;
};

// Keys and joysticks set by the test; counts polls.
class FakeInput : public VL4::IInput, public std::enable_shared_from_this<FakeInput> {
public:
    std::shared_ptr<IInput> SharedFromThis() override { return shared_from_this(); }
    bool Init(void*, void*) override { return true; }
    void Release() override {}
    void Update() override {
        ++polls;
        if (onUpdate) onUpdate();
    }
    bool IsKeyDown(int code) override { return keys[static_cast<unsigned>(code) & 0xFF]; }
    std::string GetDeviceName(int) override { return "fake"; }
    int GetJoystickCount() override { return joystickCount; }
    int GetButtonCount(int) override { return 32; }
    const VL4::JoystickState* GetJoystickState(int index) override {
        if (index < 0 || index >= joystickCount) return nullptr;
        return &joysticks[static_cast<std::size_t>(index)];
    }
    const VL4::MouseState* GetMouseState(VL4::POINT*) override { return nullptr; }
    float GetAnalog(const VL4::JoystickState* state, int code) override {
        return VL4::Input::Analog(state, code);
    }
    bool GetDigital(const VL4::JoystickState* state, int code) override {
        return VL4::Input::Digital(state, code);
    }

    std::array<bool, 256> keys{};
    int joystickCount = 0;
    std::array<VL4::JoystickState, 4> joysticks{};
    std::atomic<int> polls{0};
    std::function<void()> onUpdate;
};

} // namespace systemtest
