#include "platform/files/FileIOHooks.h"

#include "platform/files/DiskPath.h"
#include "platform/files/SeekOrigin.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VL4 {
namespace {

constexpr FileHandle kInvalid = -1;

bool ReadDisk(FileHandle handle, void* destination, std::uint32_t count, std::uint32_t* bytesRead) {
    std::uint32_t done = 0;
    bool ok = true;
    auto* out = static_cast<char*>(destination);
    while (done < count) {
        ssize_t n = ::read(static_cast<int>(handle), out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    if (bytesRead) *bytesRead = done;
    return ok;
}

std::uint32_t SeekDisk(FileHandle handle, std::int32_t offset, int origin) {
    static_assert(kSeekBegin == SEEK_SET && kSeekCurrent == SEEK_CUR && kSeekEnd == SEEK_END);
    if (!IsSeekOrigin(origin)) return 0;
    off_t r = ::lseek(static_cast<int>(handle), offset, origin);
    if (r < 0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(r);
}

std::uint32_t SizeOfDisk(FileHandle handle) {
    struct stat st;
    if (::fstat(static_cast<int>(handle), &st) != 0) return 0;
    return static_cast<std::uint32_t>(st.st_size);
}

std::uint32_t TellDisk(FileHandle handle) {
    off_t r = ::lseek(static_cast<int>(handle), 0, SEEK_CUR);
    return r < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r);
}

} // namespace

FileHandle OpenDiskFileForRead(const DiskPath& disk) {
    // Opened without blocking, so that a FIFO with no writer answers at once: only a regular
    // file is a file to read here; a FIFO, a device or a folder would hang or never end a read.
    int fd;
    do {
        fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalid;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return kInvalid;
    }
    return fd;
}

FileIOHooks FileIOHooks::Defaults() {
    FileIOHooks h;
    h.InvalidHandle = [] { return kInvalid; };
    h.IsValid = [](FileHandle handle) { return handle != kInvalid; };
    h.Open = [](const char* path) {
        if (!path) return kInvalid;
        const DiskPath disk = ToDiskPath(path);
        if (disk.empty() && *path) {
            errno = EILSEQ; // a name the code page does not hold names no file
            return kInvalid;
        }
        return OpenDiskFileForRead(disk);
    };
    h.Close = [](FileHandle handle) { ::close(static_cast<int>(handle)); };
    h.Read = ReadDisk;
    h.Seek = SeekDisk;
    h.GetSize = SizeOfDisk;
    h.Tell = TellDisk;
    return h;
}

FileIOHooks& FileIOHooks::Current() {
    // Built on first use, so readers in other static initialisers find the hooks in place,
    // and kept to the very end, so readers destroyed during exit can still close their files.
    static FileIOHooks* hooks = new FileIOHooks(Defaults());
    return *hooks;
}

} // namespace VL4
