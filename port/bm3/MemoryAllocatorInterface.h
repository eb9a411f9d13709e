#pragma once
// Where the runtime takes its memory from: the host installs one, and every block the runtime
// uses (instances, their tables) comes from it and goes back to it.
#include <cstddef>

namespace port::bm3 {

class MemoryAllocatorInterface {
public:
    virtual ~MemoryAllocatorInterface() = default;
    // A block of `size` bytes, or null. `hint` is the runtime's alignment wish; hosts may
    // ignore it when they align to 16 bytes anyway.
    virtual void* Allocate(std::size_t size, int hint) = 0;
    virtual void Free(void* block, int hint) = 0;
    // How many bytes the host is prepared to hand out in total.
    virtual std::size_t Capacity(int hint) = 0;
};

} // namespace port::bm3
