// The audio callback's work: mixing every playing buffer into one block of output.

#include "port/sound/SoundDevice.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace port::sound;

namespace {

// `count` looping buffers of one second each; every other one at half the output rate, so
// both the pass-through and the resampling path are measured.
std::vector<std::shared_ptr<SoundBuffer>> StartBuffers(SoundDevice& device, int count) {
    std::vector<std::shared_ptr<SoundBuffer>> buffers;
    for (int i = 0; i < count; ++i) {
        const WAVEFORMATEX format = i % 2 ? MakePcmFormat(22050, 1) : MakePcmFormat(44100, 2);
        DSBUFFERDESC desc;
        desc.dwBufferBytes = format.nAvgBytesPerSec;
        desc.lpwfxFormat = &format;
        std::shared_ptr<SoundBuffer> buffer;
        device.CreateSoundBuffer(&desc, &buffer);
        void* p1;
        void* p2;
        std::uint32_t n1, n2;
        buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
        auto* s = static_cast<std::int16_t*>(p1);
        for (std::uint32_t j = 0; j < n1 / 2; ++j)
            s[j] = static_cast<std::int16_t>(j * 31);
        buffer->Unlock(p1, n1, p2, n2);
        buffer->SetVolume(-600);
        buffer->Play(0, 0, DSBPLAY_LOOPING);
        buffers.push_back(buffer);
    }
    return buffers;
}

void BM_MixBlock(benchmark::State& state) {
    auto device = CreateNullSoundDevice(44100);
    auto buffers = StartBuffers(*device, static_cast<int>(state.range(0)));
    std::vector<float> out(2 * 1024);
    for (auto _ : state) {
        device->Mix(out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * state.range(0));
}

} // namespace

BENCHMARK(BM_MixBlock)->Arg(1)->Arg(8)->Arg(32);
