#pragma once
#include "mise/com/IMemoryAllocator.h"

namespace Mise {

// The C library's heap.
class DefaultMemoryAllocator : public IMemoryAllocator {
public:
    void* Alloc(std::size_t size) override;
    void* Realloc(void* p, std::size_t size) override;
    void Free(void* p) override;
};

// The process-wide instance, built on first use.
IMemoryAllocator* GetDefaultMemoryAllocator();

} // namespace Mise
