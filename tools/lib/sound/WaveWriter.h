#pragma once

// Writers of the sound files the engine reads: packed waves ("VLWA"), RIFF WAVE files, loop
// files (".sfl": a RIFF WAVE with a cue point and a labelled length) and Ogg Vorbis.

#include "port/sound/DSoundTypes.h"

#include <cstddef>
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

// Interleaved 16-bit samples encoded as Ogg Vorbis (variable bit rate at `quality`, -0.1..1), as
// one logical stream numbered `serial`.
Bytes WriteOggVorbis(const std::vector<std::int16_t>& samples, int channels, std::uint32_t rate,
                     float quality = 0.4f, std::uint32_t serial = 0x4b5354);

// The bytes of the pages of an Ogg stream before its first page of sound (its header pages).
std::size_t OggHeaderBytes(const Bytes& ogg);

// Two Ogg streams of different serial numbers multiplexed into one file, as a container of a
// picture and its sound is: both beginning pages first, then the pages of each in turn.
Bytes MultiplexOgg(const Bytes& first, const Bytes& second);

} // namespace kst::tools
