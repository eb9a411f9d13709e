#pragma once

// A sound device on the null back end with a manual clock: tests render the mix in steps and
// run the device's update passes themselves.

#include "platform/sound/DSound8.h"
#include "platform/sound/Sound.h"
#include "port/sound/SoundDevice.h"
#include "tools/lib/ToolOutput.h"
#include "tools/lib/sound/WaveWriter.h"

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace sound_test {

inline std::int16_t ToPcm(float f) {
    const long v = std::lrint(f * 32768.0f);
    return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

struct Rig {
    std::shared_ptr<port::sound::SoundDevice> output;
    VL4::SoundTime now{1'000'000'000};
    std::shared_ptr<VL4::Sound> sound;

    explicit Rig(std::uint32_t outputRate = 44100, bool withDevice = true) {
        output = port::sound::CreateNullSoundDevice(outputRate);
        auto out = withDevice ? output : nullptr;
        sound = std::make_shared<VL4::Sound>(
            [out] {
                return std::make_shared<VL4::DSound8>(
                    [out](std::shared_ptr<port::sound::SoundDevice>* d) {
                        *d = out;
                        return out ? port::sound::DS_OK : port::sound::DSERR_NODRIVER;
                    });
            },
            [this] { return now; }, false);
        sound->Init(nullptr);
    }

    // Renders `frames` output frames as 16-bit samples, advancing the clock to match.
    std::vector<std::int16_t> Render(std::uint32_t frames) {
        auto mixed = output->Render(frames);
        now +=
            VL4::SoundTime(static_cast<std::int64_t>(frames) * 1'000'000 / output->GetOutputRate());
        std::vector<std::int16_t> pcm(mixed.size());
        for (std::size_t i = 0; i < mixed.size(); ++i)
            pcm[i] = ToPcm(mixed[i]);
        return pcm;
    }

    // Renders `passes` periods of 32 ms with an update pass after each.
    std::vector<std::int16_t> Run(int passes) {
        std::vector<std::int16_t> all;
        const std::uint32_t frames = output->GetOutputRate() * 32 / 1000;
        for (int i = 0; i < passes; ++i) {
            auto part = Render(frames);
            all.insert(all.end(), part.begin(), part.end());
            sound->Update();
        }
        return all;
    }
};

// A scratch folder removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/kst-sound-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string Write(const std::string& name, const kst::tools::Bytes& bytes) const {
        const std::string file = (path / name).string();
        Tools::WriteBytes(file, bytes);
        return file;
    }
};

// Segments of pure tones, one frequency per segment, so any sample tells where in the signal
// it came from.
inline std::vector<std::int16_t> ToneSegments(std::uint32_t rate, int channels,
                                              const std::vector<std::uint32_t>& segmentFrames,
                                              const std::vector<double>& frequencies) {
    std::vector<std::int16_t> out;
    double phase = 0.0;
    for (std::size_t s = 0; s < segmentFrames.size(); ++s) {
        const double step = 2.0 * M_PI * frequencies[s % frequencies.size()] / rate;
        for (std::uint32_t i = 0; i < segmentFrames[s]; ++i) {
            const auto v = static_cast<std::int16_t>(std::lrint(12000.0 * std::sin(phase)));
            for (int c = 0; c < channels; ++c)
                out.push_back(c ? static_cast<std::int16_t>(-v) : v);
            phase += step;
        }
    }
    return out;
}

// The whole file decoded by the Vorbis file library directly: the reference for the players.
inline std::vector<std::int16_t> DecodeAll(const std::string& path) {
    std::vector<std::int16_t> out;
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return out;
    // Opening a chained file leaves the library at its last link.
    ov_pcm_seek(&vf, 0);
    char chunk[4096];
    int link;
    long got;
    while ((got = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &link)) > 0) {
        const auto* s = reinterpret_cast<const std::int16_t*>(chunk);
        out.insert(out.end(), s, s + got / 2);
    }
    ov_clear(&vf);
    return out;
}

} // namespace sound_test
