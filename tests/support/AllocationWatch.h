#pragma once

#include <cstddef>

namespace TestSupport {

// Watches the heap while an instance lives, on every thread, so a test can show that a damaged
// file never asks for a large buffer: the largest single allocation, and how far the memory in
// use rose above what it was at the start. It relies on the sanitizer runtime's allocation hooks
// and statistics, which the test build always has; Supported() tells whether they are there.
// One instance at a time.
class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    std::size_t Largest() const;
    std::size_t PeakGrowth() const;
    static bool Supported();
};

} // namespace TestSupport
