/*
 * Forwards each call straight to the C heap, so a failed allocation comes back as null.
 */
#include "mise/com/DefaultMemoryAllocator.h"

#include <cstdlib>

namespace Mise {

void* DefaultMemoryAllocator::Alloc(std::size_t size) {
    return std::malloc(size);
}
void* DefaultMemoryAllocator::Realloc(void* p, std::size_t size) {
    return std::realloc(p, size);
}
void DefaultMemoryAllocator::Free(void* p) {
    std::free(p);
}

IMemoryAllocator* GetDefaultMemoryAllocator() {
    // Callers share this static object and must not delete it.
    static DefaultMemoryAllocator allocator;
    return &allocator;
}

} // namespace Mise
