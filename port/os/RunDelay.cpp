/*
 * Reads what Linux has counted of a thread from its CPU clock and from /proc, and turns two such
 * readings into the time the thread was kept from a CPU. A WatchedThread pairs a thread id with
 * the id of its clock, and LookAtThread fills a ThreadLook from it. WaitBetween then compares two
 * looks, which the caller must pass in the order they were taken, with the time between them. No
 * state is kept between calls. A reading that fails comes back as an empty optional.
 */
#include "port/os/RunDelay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace port::os {

std::optional<SchedulerCounts> SchedulerCountsOf(pid_t process, pid_t thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", static_cast<int>(process),
                  static_cast<int>(thread));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Three numbers: time on a CPU, time waiting for one, and time slices run.
    char text[96];
    ssize_t got;
    while ((got = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (got <= 0) return std::nullopt;
    text[got] = '\0';
    char* end = nullptr;
    const unsigned long long ran = std::strtoull(text, &end, 10);
    // Without digits strtoull leaves end at text. For "5000 300 7", ran is 5000, end stops at the
    // first space and delay becomes 300; the third number is not read.
    if (end == text || *end != ' ') return std::nullopt;
    const char* waited = end + 1;
    const unsigned long long delay = std::strtoull(waited, &end, 10);
    if (end == waited) return std::nullopt;
    return SchedulerCounts{static_cast<std::uint64_t>(ran), static_cast<std::uint64_t>(delay)};
}

std::optional<std::uint64_t> RunDelayNanoseconds(pid_t process, pid_t thread) {
    const std::optional<SchedulerCounts> counts = SchedulerCountsOf(process, thread);
    if (!counts) return std::nullopt;
    return counts->waited;
}

pid_t CurrentThreadId() {
    return ::gettid();
}

// The clock id is computed without asking the kernel, so an ended thread gets one too and the
// failure shows only when the clock is read. Id 1000 gives ~1000 = -1001, shifted to -8008, and
// with 6 set -8002.
WatchedThread ThreadOfThisProcess(pid_t id) {
    // The kernel's name for a thread's own CPU clock, the one pthread_getcpuclockid gives: the
    // thread id inverted above three bits that say "per thread" (4) and "scheduler time" (2).
    return {id, static_cast<clockid_t>((~static_cast<clockid_t>(id) << 3) | 6)};
}

WatchedThread CurrentThread() {
    return ThreadOfThisProcess(CurrentThreadId());
}

std::vector<WatchedThread> ThreadsOfThisProcess() {
    std::vector<WatchedThread> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return threads;
    while (const dirent* entry = ::readdir(tasks)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which hold no digits.
        if (end != entry->d_name && *end == '\0' && id > 0)
            threads.push_back(ThreadOfThisProcess(static_cast<pid_t>(id)));
    }
    ::closedir(tasks);
    return threads;
}

namespace {

// The state letter and the count of voluntary switches from /proc/self/task/ID/status.
bool ReadStatus(pid_t thread, char& state, std::uint64_t& stops) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(thread));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char chunk[1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    const auto field = [&text](const char* name) -> const char* {
        const std::size_t at = text.find(name);
        if (at == std::string::npos) return nullptr;
        std::size_t value = at + std::strlen(name);
        while (value < text.size() && (text[value] == ' ' || text[value] == '\t'))
            ++value;
        return value < text.size() ? text.c_str() + value : nullptr;
    };
    // The leading newline ties each name to the start of a line; without it the second search
    // could match inside "nonvoluntary_ctxt_switches:".
    const char* stateField = field("\nState:");
    const char* stopsField = field("\nvoluntary_ctxt_switches:");
    if (!stateField || !stopsField) return false;
    state = *stateField;
    char* end = nullptr;
    stops = std::strtoull(stopsField, &end, 10);
    return end != stopsField;
}

} // namespace

std::optional<ThreadLook> LookAtThread(const WatchedThread& thread) {
    // A default WatchedThread has clock 0, which is CLOCK_REALTIME on Linux: the time of day, not
    // CPU time.
    if (!thread.id) return std::nullopt;
    ThreadLook look;
    timespec ran{};
    if (clock_gettime(thread.cpuClock, &ran) != 0) return std::nullopt;
    look.ran = static_cast<std::uint64_t>(ran.tv_sec) * 1000000000u +
               static_cast<std::uint64_t>(ran.tv_nsec);
    const std::optional<std::uint64_t> waited = RunDelayNanoseconds(getpid(), thread.id);
    if (!waited) return std::nullopt;
    look.waited = *waited;
    char state = 0;
    if (!ReadStatus(thread.id, state, look.stops)) return std::nullopt;
    look.ready = state == 'R';
    return look;
}

std::chrono::nanoseconds WaitBetween(const ThreadLook& before, const ThreadLook& after,
                                     std::chrono::nanoseconds elapsed) {
    using std::chrono::nanoseconds;
    // An equal stop count shows that the thread did not sleep in between. With 10 ms elapsed and 4
    // ms run, the wait is 6 ms.
    if (before.ready && after.ready && after.stops == before.stops) {
        const nanoseconds ran(after.ran > before.ran ? after.ran - before.ran : 0);
        // The clocks are not read at one instant, so ran may slightly exceed elapsed; the wait
        // then counts as zero.
        return elapsed > ran ? elapsed - ran : nanoseconds::zero();
    }
    // The counts are unsigned, so a smaller later value would wrap to a huge wait if subtracted
    // unchecked.
    return nanoseconds(after.waited > before.waited ? after.waited - before.waited : 0);
}

} // namespace port::os
