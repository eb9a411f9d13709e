// Script class InputState: logical keys 0..127, each bound to any number of keyboard keys and
// joystick inputs, counting the updates it has been held.
#pragma once

#include "engine/system/Object.h"
#include "platform/input/IInput.h"
#include "sqrat/Table.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tarn {

class InputState : public Object {
public:
    static constexpr int kKeyCount = 128;

    explicit InputState(HSQUIRRELVM vm);

    // Appends the binding to the key's list; keys outside 0..127 are ignored.
    void SetAssign(int key, int device, int code);
    // Forgets every binding; the counters keep their values.
    void ClearAssign();
    // The key's hold counter; 0 for a key outside 0..127.
    int Get(int key);
    // Per key, in the order keys were first bound: the first binding that is on counts the key
    // up; none on sets it to 0.
    void Update();

private:
    struct Entry {
        int key;
        // (code << 16) | (device & 0xFFFF), both signed 16-bit.
        std::vector<std::uint32_t> bindings;
    };

    bool IsOn(VL4::IInput& input, std::uint32_t binding) const;

    std::shared_ptr<VL4::IInput> input_;
    std::vector<Entry> entries_;
    std::array<int, kKeyCount> counters_{};
};

void RegisterInputState(Sqrat::TableBase& table);

} // namespace Tarn
