#pragma once
// The allocator handed to plug-ins, so memory they pass to the library is freed by the same
// heap that made it.
#include <cstddef>

namespace Mise {

class IMemoryAllocator {
public:
    virtual void* Alloc(std::size_t size) = 0;
    virtual void* Realloc(void* p, std::size_t size) = 0;
    virtual void Free(void* p) = 0;

protected:
    ~IMemoryAllocator() = default;
};

} // namespace Mise
