#pragma once
// Writing to an output that nobody may be reading. A pipe or terminal whose reader has stopped
// reading holds a plain write for ever; the program's last words on its way out (a forced end,
// a second signal) must never wait for it.

#include <cstddef>

namespace port::os {

// Writes all of `data` to descriptor `fd` at once, or nothing: a pipe, socket or terminal that
// cannot take it now drops it, as does one whose reader has gone. A file on disk is written as
// usual. A terminal takes it even from a background job (whose output a terminal may otherwise
// stop). True when everything was written. Safe in a signal handler; changes nothing about the
// descriptor itself, which whoever started the program may share.
bool WriteWithoutWaiting(int fd, const void* data, std::size_t size);

} // namespace port::os
