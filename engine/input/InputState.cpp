/*
 * Counts, for each logical key, how many updates in a row one of its bindings has been down.
 * SetAssign packs a device and a code into one word and files it under the key; Update passes the
 * words to IsOn, which unpacks them and asks the input service; Get reads the counter Update left.
 * Counters move nowhere else, so the counts are in calls to Update, not in time.
 */
#include "engine/input/InputState.h"

#include "engine/system/ISystem.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

#include <algorithm>

namespace Tarn {

namespace {

std::shared_ptr<VL4::IInput> InputOf(const Object& object) {
    return object.system ? object.system->GetInput() : nullptr;
}

} // namespace

// The base is built before input_, so InputOf can already read system. The service is fetched this
// once; if there is none, every bound key reads as up.
InputState::InputState(HSQUIRRELVM vm) : Object(vm), input_(InputOf(*this)) {}

void InputState::SetAssign(int key, int device, int code) {
    RequireSystem();
    if (key < 0 || key >= kKeyCount) return;
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [key](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) it = entries_.insert(entries_.end(), Entry{key, {}});
    // The code goes to the high half and the device's low 16 bits to the low half: device -1 with
    // code 32 gives 0x0020FFFF.
    it->bindings.push_back(static_cast<std::uint32_t>(code) * 65536u +
                           (static_cast<std::uint32_t>(device) & 0xFFFFu));
}

void InputState::ClearAssign() {
    RequireSystem();
    entries_.clear();
}

int InputState::Get(int key) {
    RequireSystem();
    return key >= 0 && key < kKeyCount ? counters_[static_cast<std::size_t>(key)] : 0;
}

bool InputState::IsOn(VL4::IInput& input, std::uint32_t binding) const {
    // The signed 16-bit casts bring negative values back: 0xFFFF becomes -1, the keyboard.
    const int device = static_cast<std::int16_t>(binding & 0xFFFFu);
    const int code = static_cast<std::int16_t>(binding >> 16);
    if (device == -1) return input.IsKeyDown(code & 0xFF);
    // Tested at each poll, so a binding to a joystick that is not there reads as up.
    if (device < 0 || device >= input.GetJoystickCount()) return false;
    return input.GetDigital(input.GetJoystickState(device), code);
}

void InputState::Update() {
    RequireSystem();
    for (const Entry& entry : entries_) {
        int& counter = counters_[static_cast<std::size_t>(entry.key)];
        // Two bindings held together still add one per update, and changing from one to the other
        // without a gap keeps the count running.
        const bool on = input_ && std::any_of(entry.bindings.begin(), entry.bindings.end(),
                                              [&](std::uint32_t b) { return IsOn(*input_, b); });
        counter = on ? counter + 1 : 0;
    }
}

void RegisterInputState(Sqrat::TableBase& table) {
    using A = Sqrat::SharedPoolAllocator<InputState>;
    Sqrat::Class<InputState, A> c(table.GetVM(), "InputState");
    c.Doc("logical keys 0 to 127, each bound to keyboard keys and joystick buttons, counting the "
          "updates it has been held")
        .SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes one with no bindings")
        .Func("SetAssign", &InputState::SetAssign,
              "(key, device, code) binds the key also to code of device (-1: the keyboard's key "
              "code; 0 and up: that joystick's button)")
        .Func("ClearAssign", &InputState::ClearAssign, "forgets every binding; counts stay")
        .Func("Get", &InputState::Get, "(key) the updates the key has been held; 0 when it is up")
        .Func("Update", &InputState::Update,
              "counts each bound key on while any of its bindings is down, else sets it to 0");
    table.Bind("InputState", c);
}

} // namespace Tarn
