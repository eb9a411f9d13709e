#pragma once

#include <cstdint>

namespace port::os {

// The name of the user the process runs as, in code page 932, like GetUserNameA: on success
// `*size` becomes the length plus the terminator; when the buffer is too small, false with
// `*size` set to the size needed and nothing written.
bool GetUserNameA(char* buffer, std::uint32_t* size);

} // namespace port::os
