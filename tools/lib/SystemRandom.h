#pragma once

#include <cstddef>

namespace Tools {

// Fills out with n bytes from the kernel's random source, retrying interrupted calls; false
// when the source fails.
bool SystemRandom(void* out, std::size_t n);

} // namespace Tools
