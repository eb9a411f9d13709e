// Key assignments: two logical devices read through assignments from the input (21 words
// each, as scripts store them in DeviceMapping), merged by a cluster, over a keyboard and up to
// four joysticks whose states the input also gives, for a number of frames. The input state
// word of every frame must put back the state it was made from.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/input/InputDevice.h"
#include "platform/input/InputDeviceCluster.h"
#include "platform/input/InputDeviceState.h"
#include "tests/platform/input/FakeInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace KstFuzz;

namespace {

// The words are copied over the structure in memory order. This copy takes the structure's size
// out of 84 bytes, while the seed generator copies 84 bytes out of the structure, so the two agree
// only while it is exactly 21 words. No value is range-checked, so devices also meet codes that no
// script would store.
VL4::INPUTDEVICEASSIGN ReadAssign(InputCursor& in) {
    VL4::INPUTDEVICEASSIGN assign;
    std::int32_t words[21];
    for (std::int32_t& w : words)
        w = static_cast<std::int32_t>(in.U32());
    std::memcpy(&assign, words, sizeof assign);
    return assign;
}

// Compares words instead of states, because 16 bits need not hold everything a state does.
// Encoding, applying to a new state and encoding again must give the same word.
void CheckWord(const VL4::INPUTDEVICESTATE& state) {
    const std::uint16_t word = VL4::EncodeInputState(state);
    VL4::INPUTDEVICESTATE replayed;
    VL4::ApplyInputState(replayed, word);
    if (VL4::EncodeInputState(replayed) != word) {
        std::fprintf(stderr, "an input state word does not survive being applied\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in(data, size);
    auto input = std::make_shared<VL4::testing::FakeInput>();
    // The remainder limits the count to 0 to 4: a byte of 7 gives two joysticks.
    input->joysticks.resize(in.U8() % 5);
    // Gives 1 to 64 frames, never none: 63 gives 64, and 64 wraps round to 1.
    const std::uint32_t frames = in.U8() % 64 + 1;
    // A braced list is evaluated from left to right, so the first 84 bytes belong to the first
    // device, as the seeds write them.
    VL4::INPUTDEVICEASSIGN assigns[2] = {ReadAssign(in), ReadAssign(in)};

    VL4::InputDevice devices[2];
    VL4::InputDeviceCluster cluster;
    cluster.SetInput(input);
    for (int i = 0; i < 2; ++i) {
        devices[i].SetInput(input);
        devices[i].SetDeviceAssign(&assigns[i]);
        cluster.AddMember(&devices[i]);
    }
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Each frame changes some keys and joystick records, as the input gives them.
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t key = in.U8();
            // Toggles the key, so it stays as it is until a later frame names it again. Naming a
            // key twice in one frame cancels out.
            input->keys[key] = !input->keys[key];
        }
        for (VL4::JoystickState& joystick : input->joysticks) {
            const Bytes record = in.Take(sizeof joystick);
            // A short record replaces only the leading bytes and leaves the rest from the frame
            // before. Once the input has run out, joysticks keep their last state; the test also
            // avoids copying from a possibly null pointer.
            if (!record.empty()) std::memcpy(&joystick, record.data(), record.size());
        }
        // The devices go before the cluster, so that it merges this frame's states.
        for (VL4::InputDevice& device : devices) {
            device.Update();
            CheckWord(*device.GetState());
        }
        cluster.Update();
        CheckWord(*cluster.GetState());
        // The result is not needed; the call is made so that the lookup runs on every merged
        // state.
        cluster.GetLastDevice();
    }
    // The cluster was given addresses of local devices, so it is emptied before they go out of
    // scope.
    cluster.ClearMembers();
    return 0;
}

namespace KstFuzz {

// Writes in the order the harness reads: joystick count, frame byte, two assignments, then four
// keys and the joystick records for each frame.
std::vector<Seed> FuzzSeeds(const std::string&) {
    auto assignBytes = [](const VL4::INPUTDEVICEASSIGN& assign, Bytes& out) {
        std::int32_t words[21];
        std::memcpy(words, &assign, sizeof words);
        for (std::int32_t w : words)
            PutU32(out, static_cast<std::uint32_t>(w));
    };
    // Codes 0xC8, 0xCD and 0x2C appear again in the frames below, so assigned keys really do
    // change.
    VL4::INPUTDEVICEASSIGN keyboard{-1, 0xC8, 0xD0, 0xCB, 0xCD};
    keyboard.b0 = 0x2C;
    keyboard.b1 = 0x2D;
    keyboard.b11 = 0x1C;
    VL4::INPUTDEVICEASSIGN pad{0,
                               VL4::KeyCode::HatUp,
                               VL4::KeyCode::HatDown,
                               VL4::KeyCode::XMinus,
                               VL4::KeyCode::XPlus,
                               VL4::KeyCode::AxisX,
                               VL4::KeyCode::AxisX + 1,
                               VL4::KeyCode::AxisRz - 2,
                               VL4::KeyCode::AxisRz - 1};
    pad.b0 = 0;
    pad.b1 = VL4::KeyCode::ButtonAltFirst + 1;
    pad.b2 = VL4::KeyCode::RxPlus;
    std::vector<Seed> seeds;
    for (int joysticks = 0; joysticks < 3; ++joysticks) {
        // The frame byte 8 is read as 8 % 64 + 1 = 9, which matches the nine frames written below.
        Bytes seed{std::uint8_t(joysticks), 8};
        assignBytes(keyboard, seed);
        // With no joystick to read, the second device gets a zeroed assignment.
        assignBytes(joysticks ? pad : VL4::INPUTDEVICEASSIGN{}, seed);
        for (int f = 0; f < 9; ++f) {
            for (int key : {0xC8, 0xCD, 0x2C, f})
                seed.push_back(std::uint8_t(key));
            for (int j = 0; j < joysticks; ++j) {
                VL4::JoystickState state{};
                state.x = f % 2 ? 900 : -700;
                // Runs from -1000 in the first frame to 600 in the ninth, so the axis crosses
                // zero.
                state.ry = -1000 + f * 200;
                state.hatY = f % 3 - 1;
                state.buttons[0] = state.buttons[1] = std::uint8_t(f & 1 ? 0x80 : 0);
                // Raw memory of the structure, since the harness copies records back the same way.
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&state);
                seed.insert(seed.end(), bytes, bytes + sizeof state);
            }
        }
        seeds.push_back({"assign-" + std::to_string(joysticks), seed});
    }
    return seeds;
}

} // namespace KstFuzz
