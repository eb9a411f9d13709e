#pragma once

// The loop file that may come with a piece of music (".sfl"): a RIFF WAVE whose first cue point
// is where the loop starts and whose labelled length is how long it runs, both in samples. Its
// bytes are scanned rather than parsed, so a file with other chunks in between still loops.

#include "platform/sound/SoundStream.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace VL4 {

// The loop file's name: the music's extension replaced by ".sfl".
std::string LoopFileName(const std::string& music);

// Scans loop-file bytes for the first cue point's position and the labelled length, in samples;
// true when they make a loop region.
bool ReadLoopPoints(const std::uint8_t* bytes, std::size_t size, std::uint32_t* start,
                    std::uint32_t* length);

// The same over the whole of an opened loop file (which may be null); a file that does not read
// completely gives no region.
bool ReadLoopPoints(SoundStream* file, std::uint32_t* start, std::uint32_t* length);

} // namespace VL4
