#include "port/os/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace port::os {

std::string InstanceLock::LockFilePath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && runtime[0] == '/' ? runtime : "/tmp";
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + name;
}

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
    // O_NOFOLLOW: in the shared /tmp fallback a planted symbolic link must not make us
    // create or lock some other file.
    int fd = open(LockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::Unavailable;
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Result::Acquired; // fd stays open: the lock lives as long as we do
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? Result::AlreadyRunning : Result::Unavailable;
}

} // namespace port::os
