// Input sessions under test: a local device whose state the test sets, input that changes every
// frame, and the playback devices a node's session feeds.
#pragma once

#include "engine/input/InputSingle.h"
#include "engine/net/NetworkInputSession.h"
#include "engine/net/NetworkNode.h"
#include "engine/net/NetworkStreamingSession.h"
#include "platform/input/IInputDevice.h"
#include "platform/input/InputDeviceState.h"
#include "sqrat/ClassType.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nettest {

// A local input device whose state the test sets.
class ScriptedDevice : public VL4::IInputDevice {
public:
    void SetWord(std::uint16_t word) {
        state_ = {};
        VL4::ApplyInputState(state_, word);
    }
    void SetInput(VL4::IInput*) override {}
    void SetInput(std::shared_ptr<VL4::IInput>) override {}
    void Update() override {}
    void Clear() override { state_ = {}; }
    int GetLastDevice() override { return 0; }
    VL4::INPUTDEVICESTATE* GetState() override { return &state_; }
    void WaitButtonUp() override {}
    void Poll() override {}
    void SetUpdateFunction(UpdateFunction) override {}
    void ResetUpdateFunction() override {}

private:
    VL4::INPUTDEVICESTATE state_;
};

// A word that changes every frame and survives the trip through a device state: at most one
// of each pair of opposite directions.
inline std::uint16_t ScriptedWord(std::uint32_t slot, std::uint32_t tick) {
    const std::uint32_t h = (slot + 1) * 2654435761u ^ (tick * 40503u + 7);
    const std::uint32_t x = h % 3, y = (h / 3) % 3;
    return static_cast<std::uint16_t>(x | (y << 2) | (((h >> 8) & 0xFFF) << 4));
}

inline std::uint16_t WordOf(VL4::IInputDevice& device) {
    return VL4::EncodeInputState(*device.GetState());
}

// The playback devices of a node's current session.
inline std::vector<Tarn::InputSingle*> PlaybackDevices(HSQUIRRELVM vm, Tarn::NetworkNode& node) {
    std::vector<Tarn::InputSingle*> out;
    sq_pushobject(vm, node.Device().GetObject());
    const SQInteger n = sq_getsize(vm, -1);
    for (SQInteger i = 0; i < n; ++i) {
        sq_pushinteger(vm, i);
        sq_get(vm, -2);
        out.push_back(Sqrat::ClassType<Tarn::InputSingle>::Find(vm, -1));
        sq_pop(vm, 1);
    }
    sq_pop(vm, 1);
    return out;
}

} // namespace nettest
