#pragma once
// The runtime's memory: the C heap.
#include "port/bm3/MemoryAllocatorInterface.h"

namespace Tarn {

class BMAllocator : public port::bm3::MemoryAllocatorInterface {
public:
    ~BMAllocator() override = default;
    void* Allocate(std::size_t size, int) override;
    void Free(void* block, int) override;
    std::size_t Capacity(int) override;
};

} // namespace Tarn
