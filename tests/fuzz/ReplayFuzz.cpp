// Replay files: the header alone, then the whole file, played back into a device. With bit 0
// of the first byte the frame blocks after the file's header are given unpacked (u32 count, then
// per block u16 words and the words) and the harness packs them; bit 1 then takes each block's
// announced unpacked size from the input (u32 before its words). A replay that loaded is saved
// and must load again.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/input/InputDevice.h"
#include "platform/input/InputRecorder.h"
#include "tests/platform/input/FakeInput.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace KstFuzz;

namespace {

constexpr std::uint32_t kGameId = 0x4B535431;
constexpr std::size_t kFixedHeader = 13; // magic, version, game id, header size

Bytes PackBlocks(InputCursor& in, bool announce) {
    Bytes file = in.Take(kFixedHeader);
    if (file.size() == kFixedHeader) {
        const std::uint32_t headerSize = std::uint32_t(file[9]) | std::uint32_t(file[10]) << 8 |
                                         std::uint32_t(file[11]) << 16 |
                                         std::uint32_t(file[12]) << 24;
        const Bytes header = in.Take(headerSize);
        file.insert(file.end(), header.begin(), header.end());
    }
    const std::uint32_t count = in.U32();
    PutU32(file, count);
    for (std::uint32_t i = 0; i < count && i < 64 && in.Left() > 0; ++i) {
        const std::uint32_t announced = announce ? in.U32() : 0;
        const Bytes words = in.Take(std::size_t(in.U16()) * 2);
        const Bytes packed = words.empty() ? Bytes{} : Compress(words);
        PutU32(file, static_cast<std::uint32_t>(packed.size()));
        PutU32(file, announce ? announced : static_cast<std::uint32_t>(words.size()));
        file.insert(file.end(), packed.begin(), packed.end());
    }
    const Bytes rest = in.Rest();
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

void PlayBack(VL4::InputRecorder& recorder) {
    auto input = std::make_shared<VL4::testing::FakeInput>();
    const std::uint32_t slots = std::min<std::uint32_t>(recorder.GetSlotCount(), 8);
    std::vector<std::shared_ptr<VL4::InputDevice>> devices;
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        auto device = std::make_shared<VL4::InputDevice>();
        device->SetInput(input);
        const VL4::INPUTDEVICEASSIGN keyboard{-1};
        device->SetDeviceAssign(&keyboard);
        recorder.SetDevice(slot, device);
        recorder.BeginPlay(slot);
        const std::uint32_t frames = std::min<std::uint32_t>(recorder.GetFrameCount(slot), 4096);
        for (std::uint32_t f = 0; f <= frames; ++f)
            device->Update();
        std::vector<std::uint16_t> words(frames + 1);
        recorder.GetFrames(slot, words.data(), 0, frames + 1);
        devices.push_back(device);
    }
    recorder.Clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in(data, size);
    const std::uint8_t options = in.U8();
    const Bytes file = (options & 1) ? PackBlocks(in, options & 2) : in.Rest();
    const std::string path = ScratchFile("replay", file);

    VL4::InputRecorder headerOnly;
    headerOnly.LoadHeader(path.c_str(), kGameId);
    VL4::InputRecorder recorder;
    if (!recorder.Load(path.c_str(), kGameId)) return 0;
    const std::string saved = ScratchFolder() + "/saved-replay";
    if (recorder.Save(saved.c_str(), kGameId)) {
        VL4::InputRecorder again;
        if (!again.Load(saved.c_str(), kGameId)) {
            std::fprintf(stderr, "a saved replay does not load\n");
            std::abort();
        }
    }
    PlayBack(recorder);
    return 0;
}

namespace KstFuzz {

namespace {

// A match recorded from the keyboard through the recorder, saved by it.
Bytes RecordedReplay(std::uint32_t devices, std::uint32_t frames, const std::string& header) {
    auto input = std::make_shared<VL4::testing::FakeInput>();
    VL4::InputRecorder recorder;
    recorder.SetHeader(header.data(), static_cast<std::uint32_t>(header.size()));
    std::vector<std::shared_ptr<VL4::InputDevice>> held;
    for (std::uint32_t slot = 0; slot < devices; ++slot) {
        auto device = std::make_shared<VL4::InputDevice>();
        device->SetInput(input);
        VL4::INPUTDEVICEASSIGN keys{-1, 0xC8, 0xD0, 0xCB, 0xCD};
        keys.b0 = 0x2C;
        keys.b1 = 0x2D;
        device->SetDeviceAssign(&keys);
        recorder.SetDevice(slot, device);
        recorder.BeginRecord(slot);
        held.push_back(device);
    }
    for (std::uint32_t f = 0; f < frames; ++f) {
        input->keys[0xCD] = f % 3 == 0;
        input->keys[0x2C] = f % 5 < 2;
        for (auto& device : held)
            device->Update();
    }
    for (std::uint32_t slot = 0; slot < devices; ++slot)
        recorder.Finish(slot);
    const std::string path = ScratchFolder() + "/seed-replay";
    if (!recorder.Save(path.c_str(), kGameId)) std::abort();
    return TestSupport::ReadBytes(path);
}

} // namespace

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds;
    seeds.push_back(Prefixed("two-players", 0, RecordedReplay(2, 90, "stage=1;chars=ryu,ken")));
    seeds.push_back(Prefixed("one-player", 0, RecordedReplay(1, 5, "")));
    seeds.push_back(Prefixed("empty", 0, RecordedReplay(0, 0, "h")));

    // The same match with its frame blocks unpacked, for the harness to pack.
    Bytes plain{1};
    PutText(plain, "VLRP");
    plain.push_back(0);
    PutU32(plain, kGameId);
    PutU32(plain, 3);
    PutText(plain, "hdr");
    PutU32(plain, 2);
    for (int slot = 0; slot < 2; ++slot) {
        PutU16(plain, 20);
        for (int f = 0; f < 20; ++f)
            PutU16(plain, std::uint16_t((f * 37 + slot) & 0xFFFF));
    }
    seeds.push_back({"unpacked-blocks", plain});
    return seeds;
}

} // namespace KstFuzz
