#include "port/os/WriteWithoutWaiting.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port::os {

namespace {

// "/proc/self/fd/N" without allocating: this runs in signal handlers.
void DescriptorPath(int fd, char (&path)[32]) {
    static const char prefix[] = "/proc/self/fd/";
    std::size_t at = 0;
    for (; prefix[at]; ++at)
        path[at] = prefix[at];
    char digits[12];
    std::size_t count = 0;
    unsigned value = static_cast<unsigned>(fd);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && count < sizeof digits);
    while (count) path[at++] = digits[--count];
    path[at] = '\0';
}

} // namespace

bool WriteWithoutWaiting(int fd, const void* data, std::size_t size) {
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    // A file on disk takes the bytes without waiting for anybody.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
        return write(fd, data, size) == static_cast<ssize_t>(size);
    if (S_ISSOCK(st.st_mode))
        return send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    // Setting O_NONBLOCK on `fd` would change the description the parent shares (a shell's
    // terminal would be left not waiting): a description of our own for the same pipe or
    // terminal is opened instead. Up to PIPE_BUF bytes, a pipe takes all of them or none.
    char path[32];
    DescriptorPath(fd, path);
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return false;
    // A job in the background of a terminal that stops its background jobs' output (`stty
    // tostop`) would be stopped at this write, waiting for ever for somebody to continue it.
    // With SIGTTOU held, the terminal takes the line instead.
    sigset_t stopOnOutput, before;
    sigemptyset(&stopOnOutput);
    sigaddset(&stopOnOutput, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &stopOnOutput, &before);
    const ssize_t written = write(own, data, size);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(own);
    return written == static_cast<ssize_t>(size);
}

} // namespace port::os
