#pragma once
#include <cstdint>

namespace port::bm3 {

// One step of an instance: how far it goes in frames, in counter units (1/65536 frame) and a
// speed factor the host may apply.
struct UpdateInfo {
    float step = 1.0f;
    std::int32_t counterStep = 65536;
    float factor = 1.0f;
};

} // namespace port::bm3
