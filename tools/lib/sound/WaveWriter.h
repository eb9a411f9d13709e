#pragma once

// Writers of the sound files the engine reads: packed waves ("VLWA"), RIFF WAVE files, loop
// files (".sfl": a RIFF WAVE with a cue point and a labelled length) and Ogg Vorbis.

#include "port/sound/DSoundTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kst::tools {

using Bytes = std::vector<std::uint8_t>;

// Magic, one spare byte, the 18-byte format, the data size and the samples.
Bytes WritePackedWave(const port::sound::WAVEFORMATEX& format, const Bytes& samples);

struct RiffWaveOptions {
    std::uint32_t formatChunkBytes = 16; // 16, 18, or more with zero padding
    bool listChunkBeforeData = false;    // a chunk the reader does not accept
};

Bytes WriteRiffWave(const port::sound::WAVEFORMATEX& format, const Bytes& samples,
                    const RiffWaveOptions& options = {});

// A short silent RIFF WAVE whose first cue point sits at `startSample` and whose labelled text
// entry spans `lengthSamples`.
Bytes WriteLoopFile(std::uint32_t startSample, std::uint32_t lengthSamples);

// Interleaved 16-bit samples encoded as Ogg Vorbis (variable bit rate at `quality`, -0.1..1).
Bytes WriteOggVorbis(const std::vector<std::int16_t>& samples, int channels, std::uint32_t rate,
                     float quality = 0.4f);

} // namespace kst::tools
