/*
 * Holds both ends of a pipe and puts it into the states a stalled or vanished reader causes.
 * Fill() and Drain() switch their end to non-blocking for the duration and then restore its flags,
 * so that neither can hang. Closed ends are marked -1, which the destructor skips.
 */
#include "tests/support/FullPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

TestPipe::TestPipe() {
    if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
}

TestPipe::~TestPipe() {
    for (int end : ends_)
        if (end >= 0) close(end);
}

bool TestPipe::Fill() {
    const int fd = ends_[1];
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    static const char chunk[4096] = {};
    while (write(fd, chunk, sizeof chunk) > 0) {
    }
    // The last room, byte by byte: a pipe takes a small write whole or not at all.
    while (write(fd, chunk, 1) > 0) {
    }
    // Taken before the next fcntl, which could change errno. EAGAIN means there was no room;
    // another error means the pipe is not full.
    const bool full = errno == EAGAIN;
    return fcntl(fd, F_SETFL, flags) == 0 && full;
}

void TestPipe::CloseReadEnd() {
    if (ends_[0] >= 0) close(ends_[0]);
    ends_[0] = -1;
}

std::string TestPipe::Drain() {
    std::string got;
    const int flags = fcntl(ends_[0], F_GETFL);
    if (flags < 0 || fcntl(ends_[0], F_SETFL, flags | O_NONBLOCK) != 0) return got;
    char chunk[4096];
    ssize_t n;
    while ((n = read(ends_[0], chunk, sizeof chunk)) > 0)
        got.append(chunk, static_cast<std::size_t>(n));
    fcntl(ends_[0], F_SETFL, flags);
    return got;
}

} // namespace TestSupport
