/*
 * Wraps POSIX descriptors in a reference-counted handle. Copies share one descriptor and so one
 * file position: a read or seek through one copy moves the others.
 */
#include "mise/io/file_handle.h"

#include "platform/files/SeekOrigin.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mise {

// The deleter runs once, when the last copy goes, and skips close for a descriptor that never
// opened.
shared_handle::shared_handle(int fd)
    : m_fd(new int(fd), [](int* p) {
          if (*p != Invalid) ::close(*p);
          delete p;
      }) {}

namespace {
int OpenDescriptor(const char* path, file_handle::Mode mode) {
    if (!path) return shared_handle::Invalid;
    int flags = mode == file_handle::Mode::Read ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    // O_CLOEXEC keeps the descriptor from leaking into programs started by this process.
    return ::open(path, flags | O_CLOEXEC, 0644);
}
} // namespace

file_handle::file_handle(const char* path, Mode mode) : shared_handle(OpenDescriptor(path, mode)) {}

bool file_handle::IsDiskFile() const {
    struct stat st {};
    return valid() && ::fstat(get(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint32_t file_handle::Read(void* buffer, std::uint32_t n) {
    if (!IsDiskFile()) return 0;
    ssize_t got;
    // A signal arriving before any byte was transferred gives EINTR, which is retried rather than
    // reported as failure.
    do
        got = ::read(get(), buffer, n);
    while (got < 0 && errno == EINTR);
    return got > 0 ? std::uint32_t(got) : 0;
}

std::uint32_t file_handle::Write(const void* buffer, std::uint32_t n) {
    if (!IsDiskFile()) return 0;
    ssize_t put;
    do
        put = ::write(get(), buffer, n);
    while (put < 0 && errno == EINTR);
    return put > 0 ? std::uint32_t(put) : 0;
}

std::int64_t file_handle::Seek(std::uint32_t distance, int origin) {
    return SeekBy(std::int64_t(distance), origin);
}

std::int64_t file_handle::SeekBy(std::int64_t distance, int origin) {
    // Origins go to lseek untranslated, so the constants have to equal the system's.
    static_assert(VL4::kSeekBegin == SEEK_SET && VL4::kSeekCurrent == SEEK_CUR &&
                  VL4::kSeekEnd == SEEK_END);
    if (!valid() || !VL4::IsSeekOrigin(origin)) return -1;
    off_t at = ::lseek(get(), off_t(distance), origin);
    // off_t may differ in width from the result, hence the explicit conversion.
    return at < 0 ? -1 : std::int64_t(at);
}

std::int64_t file_handle::Size() {
    struct stat st {};
    if (!valid() || ::fstat(get(), &st) != 0) return -1;
    return std::int64_t(st.st_size);
}

} // namespace Mise
