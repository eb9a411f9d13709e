#pragma once

#include "platform/input/DInput8.h"
#include "platform/input/IInput.h"
#include "port/input/InputHub.h"

#include <memory>
#include <mutex>

namespace VL4 {

class Input : public IInput, public std::enable_shared_from_this<Input> {
public:
    // Devices are read from the given hub; the process-wide one by default.
    explicit Input(std::shared_ptr<port::input::InputHub> hub = port::input::InputHub::Global());
    ~Input() override;

    std::shared_ptr<IInput> SharedFromThis() override;
    bool Init(void* window, void* instance) override;
    void Release() override;
    void Update() override;
    bool IsKeyDown(int code) override;
    void AreKeysDown(const int32_t* codes, bool* down, std::size_t count) override;
    std::string GetDeviceName(int index) override;
    int GetJoystickCount() override;
    int GetButtonCount(int index) override;
    const JoystickState* GetJoystickState(int index) override;
    const MouseState* GetMouseState(POINT* point) override;
    float GetAnalog(const JoystickState* state, int code) override;
    bool GetDigital(const JoystickState* state, int code) override;

    static float Analog(const JoystickState* state, int code);
    static bool Digital(const JoystickState* state, int code);

private:
    std::shared_ptr<port::input::InputHub> hub_;
    // Serialises the tick thread's Update with the game thread's queries and with
    // Init/Release replacing the back end.
    std::mutex mutex_;
    std::unique_ptr<DInput8> backend_;
};

std::shared_ptr<IInput> CreateInput();

} // namespace VL4
