#pragma once

#include <cstddef>

namespace TestSupport {

// Watches the largest single heap allocation made, on any thread, while an instance lives, so a
// test can show that a damaged file never asks for a large buffer. It relies on the sanitizer
// runtime's allocation hooks, which the test build always has; Supported() tells whether they
// are there. One instance at a time.
class LargestAllocation {
public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    std::size_t Bytes() const;
    static bool Supported();
};

} // namespace TestSupport
