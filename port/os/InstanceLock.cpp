#include "port/os/InstanceLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port::os {

std::string InstanceLock::LockFilePath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && runtime[0] == '/' ? runtime : "/tmp";
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + name;
}

std::string InstanceLock::FolderLockName(const std::string& name, const std::string& folder) {
    struct stat st {};
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return name;
    char id[48];
    std::snprintf(id, sizeof id, "-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return name + id;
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
