#pragma once
// How long a thread has been kept from running: the time it was ready to run while other work
// held every CPU it may use (the kernel's run delay). Limits that count a program's own time
// subtract it, so they hold the same on a busy machine as on an idle one.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace port::os {

// What the kernel has counted of a thread so far, in nanoseconds.
struct SchedulerCounts {
    std::uint64_t ran = 0;    // on a CPU
    std::uint64_t waited = 0; // its run delay
};

// The counts of thread `thread` of process `process`; nothing where the kernel keeps no
// scheduler counts or the thread has ended. A process's own id names its main thread.
std::optional<SchedulerCounts> SchedulerCountsOf(pid_t process, pid_t thread);

// The run delay of thread `thread` of process `process` so far, in nanoseconds, as above.
std::optional<std::uint64_t> RunDelayNanoseconds(pid_t process, pid_t thread);

// The calling thread's id, as the call above and the kernel name it.
pid_t CurrentThreadId();

// A thread of this process, as any other thread of it looks at it.
struct WatchedThread {
    pid_t id = 0;
    clockid_t cpuClock = 0;
};

// Thread `id` of this process; the calling thread; every thread of this process now.
WatchedThread ThreadOfThisProcess(pid_t id);
WatchedThread CurrentThread();
std::vector<WatchedThread> ThreadsOfThisProcess();

// What the kernel has counted of a thread at one moment.
struct ThreadLook {
    std::uint64_t ran = 0;    // nanoseconds on a CPU, up to this moment
    std::uint64_t waited = 0; // its run delay, nanoseconds
    std::uint64_t stops = 0;  // times it stopped to wait for something other than a CPU
    bool ready = false;       // running, or ready to run and kept from a CPU
};

// Nothing once the thread has ended, or where the kernel keeps no scheduler counts.
std::optional<ThreadLook> LookAtThread(const WatchedThread& thread);

// How long a thread was kept from a CPU between two looks at it, `elapsed` apart. The kernel adds
// a wait to the run delay only once the thread runs again, so the run delay misses a wait still
// under way, however long: a thread that was ready to run at both looks and never stopped to
// wait for anything between them was kept waiting for whatever of that time it did not run.
std::chrono::nanoseconds WaitBetween(const ThreadLook& before, const ThreadLook& after,
                                     std::chrono::nanoseconds elapsed);

} // namespace port::os
