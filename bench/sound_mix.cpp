// The audio callback's work: mixing every playing buffer into one block of output. Beside it,
// the anchors for 8 buffers of 16-bit stereo at the output rate: SDL_MixAudioFormat of the same
// samples, and a plain loop that adds them, scaled, into float output.

#include "port/sound/SoundDevice.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace port::sound;

namespace {

// `count` looping buffers of one second each; every other one at half the output rate, so
// both the pass-through and the resampling path are measured.
std::vector<std::shared_ptr<SoundBuffer>> StartBuffers(SoundDevice& device, int count,
                                                       bool allAtOutputRate = false) {
    std::vector<std::shared_ptr<SoundBuffer>> buffers;
    for (int i = 0; i < count; ++i) {
        const WAVEFORMATEX format =
            i % 2 && !allAtOutputRate ? MakePcmFormat(22050, 1) : MakePcmFormat(44100, 2);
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

// Every buffer 16-bit stereo at the output rate: the pass-through loop alone.
void BM_MixPassThrough(benchmark::State& state) {
    auto device = CreateNullSoundDevice(44100);
    auto buffers = StartBuffers(*device, static_cast<int>(state.range(0)), true);
    std::vector<float> out(2 * 1024);
    for (auto _ : state) {
        device->Mix(out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * state.range(0));
}

std::vector<std::vector<std::int16_t>> Sources(int count) {
    std::vector<std::vector<std::int16_t>> sources(count, std::vector<std::int16_t>(2 * 1024));
    for (int i = 0; i < count; ++i)
        for (std::size_t j = 0; j < sources[i].size(); ++j)
            sources[i][j] = static_cast<std::int16_t>(j * 31 + i);
    return sources;
}

// Anchor: SDL's own mixer, 16-bit samples into a 16-bit stream at about the same volume.
void BM_SdlMixAudioFormat(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto sources = Sources(count);
    std::vector<std::int16_t> out(2 * 1024);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0);
        for (auto& s : sources)
            SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()),
                               reinterpret_cast<const Uint8*>(s.data()), AUDIO_S16SYS,
                               static_cast<Uint32>(out.size() * 2), 64);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * count);
}

// Anchor: the plainest loop that does the same work as the pass-through mixer.
void BM_PlainLoop(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto sources = Sources(count);
    std::vector<float> out(2 * 1024);
    const float gain = SoundBuffer::GainOf(-600);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (auto& s : sources)
            for (std::size_t j = 0; j < out.size(); ++j)
                out[j] += static_cast<float>(s[j]) * (1.0f / 32768.0f) * gain;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * count);
}

} // namespace

BENCHMARK(BM_MixBlock)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_MixPassThrough)->Arg(8);
BENCHMARK(BM_SdlMixAudioFormat)->Arg(8);
BENCHMARK(BM_PlainLoop)->Arg(8);
