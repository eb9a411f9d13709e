// Wave data: packed waves (VLWA) and RIFF WAVE files, read as wave data and loaded as a static
// sound buffer.

#include "tests/fuzz/FuzzHarness.h"
#include "tests/fuzz/SoundFuzz.h"

#include "platform/sound/WaveData.h"
#include "tools/lib/sound/WaveWriter.h"

#include <cstdlib>

using namespace KstFuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    VL4::MemorySoundStream stream(bytes);
    VL4::WaveData wave;
    // The samples come out of the file: never more of them than it holds.
    if (wave.Load(stream) && wave.data.size() > bytes.size()) std::abort();
    LoadStaticBuffer(bytes);
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    Bytes samples8(64), samples16;
    for (int i = 0; i < 64; ++i) {
        samples8[i] = std::uint8_t(128 + (i % 16) * 8);
        PutU16(samples16, std::uint16_t(i * 1021));
    }
    const auto mono8 = port::sound::MakePcmFormat(11025, 1, 8);
    const auto stereo16 = port::sound::MakePcmFormat(44100, 2, 16);
    kst::tools::RiffWaveOptions extended;
    extended.formatChunkBytes = 18;
    kst::tools::RiffWaveOptions padded;
    padded.formatChunkBytes = 24;
    kst::tools::RiffWaveOptions listed;
    listed.listChunkBeforeData = true;
    return {
        {"packed-8", kst::tools::WritePackedWave(mono8, samples8)},
        {"packed-16", kst::tools::WritePackedWave(stereo16, samples16)},
        {"riff-16", kst::tools::WriteRiffWave(stereo16, samples16)},
        {"riff-8-format-18", kst::tools::WriteRiffWave(mono8, samples8, extended)},
        {"riff-16-format-24", kst::tools::WriteRiffWave(stereo16, samples16, padded)},
        {"riff-list-chunk", kst::tools::WriteRiffWave(stereo16, samples16, listed)},
    };
}

} // namespace KstFuzz
