#pragma once
// What AnimationSet2D::Create builds one motion from: a strip of equal cells cut from one
// texture, or the images of a folder, one per key frame. Scripts make and fill it.
#include "sqrat/Object.h"

#include <cstdint>
#include <string>

namespace Tarn {

struct Animation2DProperty {
    std::string textureName;
    std::string paletteName;
    std::int32_t id = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    bool isLoop = true;
    std::int32_t blend = 1;
    bool enableSrc = false;
    // Cell indices: an array of numbers, a count, or null for all.
    Sqrat::Object index;
    // Durations in frames: an array of numbers (one per cell) or one number for every cell.
    Sqrat::Object frame;
    // A folder's file-name pattern, when a string.
    Sqrat::Object regex;
};

} // namespace Tarn
