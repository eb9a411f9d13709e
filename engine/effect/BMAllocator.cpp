/*
 * Serves the particle runtime's memory requests from malloc and free, ignoring the integer
 * argument.
 */
#include "engine/effect/BMAllocator.h"

#include <cstdlib>

namespace Tarn {

void* BMAllocator::Allocate(std::size_t size, int) {
    return std::malloc(size);
}
void BMAllocator::Free(void* block, int) {
    std::free(block);
}
std::size_t BMAllocator::Capacity(int) {
    return 2147483647;
}

} // namespace Tarn
