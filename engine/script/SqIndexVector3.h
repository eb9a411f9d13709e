#pragma once

#include "engine/script/SqVector3.h"

#include <cstdint>

namespace Tarn {

// Script value IndexVector3: a Vector3 that also carries an integer, e.g. a point with the
// index of what it belongs to. Every Vector3 method works on it.
struct SqIndexVector3 : SqVector3 {
    std::int32_t index = 0;
};

} // namespace Tarn
