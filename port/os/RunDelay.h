#pragma once
// How long a thread has been kept from running: the time it was ready to run while other work
// held every CPU it may use (the kernel's run delay). Limits that count a program's own time
// subtract it, so they hold the same on a busy machine as on an idle one.

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace port::os {

// The run delay of thread `thread` of process `process` so far, in nanoseconds; nothing where
// the kernel keeps no scheduler counts or the thread has ended. A process's own id names its
// main thread.
std::optional<std::uint64_t> RunDelayNanoseconds(pid_t process, pid_t thread);

// The calling thread's id, as the call above and the kernel name it.
pid_t CurrentThreadId();

} // namespace port::os
