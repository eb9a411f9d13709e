#pragma once
// Take files: the motions with their durations, and the node tree whose nodes carry a
// translation, rotation and scale curve for every motion. Counts are written from the data
// given (a curve's key count from its times, its value count from its values), so uneven and
// damaged files can be made too.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Tools {

struct TakeCurveRecord {
    std::vector<std::uint32_t> times;
    // x, y, z (and w for rotations); translation and scale store three floats a key.
    std::vector<std::array<float, 4>> values;
};

struct TakeMotionCurves {
    TakeCurveRecord translation, rotation, scale;
};

struct TakeNodeRecord {
    std::string name;
    // Written as the curve flag; curves are written for flagged nodes (children only).
    bool hasCurves = false;
    std::vector<TakeMotionCurves> motions;
    std::vector<TakeNodeRecord> children;
};

struct TakeMotionRecord {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t duration = 0;
};

struct TakeFile {
    std::vector<TakeMotionRecord> motions;
    TakeNodeRecord root;
};

std::vector<std::uint8_t> WriteTake(const TakeFile& take);

} // namespace Tools
