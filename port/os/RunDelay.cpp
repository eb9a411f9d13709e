#include "port/os/RunDelay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace port::os {

std::optional<std::uint64_t> RunDelayNanoseconds(pid_t process, pid_t thread) {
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
    std::strtoull(text, &end, 10);
    if (end == text || *end != ' ') return std::nullopt;
    const char* waited = end + 1;
    const unsigned long long delay = std::strtoull(waited, &end, 10);
    if (end == waited) return std::nullopt;
    return static_cast<std::uint64_t>(delay);
}

pid_t CurrentThreadId() {
    return ::gettid();
}

} // namespace port::os
