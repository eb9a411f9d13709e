/*
 * Opens the game folder and takes a flock on that descriptor without waiting, telling a lock held
 * elsewhere from any other failure.
 */
#include "port/os/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace port::os {

InstanceLock::Result InstanceLock::Acquire(const std::string& folder, std::string* whyNot) {
    const int fd = folder.empty() ? -1 : open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (whyNot) *whyNot = folder.empty() ? "the folder is not known" : std::strerror(errno);
        return Result::Unavailable;
    }
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Result::Acquired; // fd stays open: the lock lives as long as we do
    // Saved first because close may overwrite errno, and both the result and the reason depend on
    // it.
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return Result::AlreadyRunning;
    if (whyNot) *whyNot = std::strerror(err);
    return Result::Unavailable;
}

} // namespace port::os
