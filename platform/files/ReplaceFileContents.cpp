#include "platform/files/ReplaceFileContents.h"

#include "platform/files/DiskPath.h"
#include "platform/files/GameFolder.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace VL4 {
namespace {

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The temporary file beside diskPath: its name with a suffix of this process's own. A folder
// takes names of at most NAME_MAX bytes, so where the suffix would pass that, the name before it
// is shortened (never inside a UTF-8 character): any name the folder takes can be saved.
std::string TemporaryPath(const std::string& diskPath, unsigned serial) {
    const std::string suffix = ".tmp." + std::to_string(getpid()) + "." + std::to_string(serial);
    const std::size_t slash = diskPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t keep = diskPath.size() - nameStart;
    if (keep + suffix.size() > NAME_MAX) {
        keep = NAME_MAX - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(diskPath[nameStart + keep]) & 0xC0) == 0x80)
            --keep;
    }
    return diskPath.substr(0, nameStart + keep) + suffix;
}

} // namespace

bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size) {
    if (path.empty() || size > 0xFFFFFFFFu || (size && !data)) return false;
    const std::string diskPath = ToDiskPath(path);
    if (!IsInsideGameFolder(diskPath, GameFolderUse::Contents)) return false;
    static std::atomic<unsigned> serial{0};
    const std::string temp = TemporaryPath(diskPath, serial.fetch_add(1));
    // A fresh name of our own: never an older file or a link someone left under it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, size);
    if (::close(fd) != 0) ok = false;
    ok = ok && std::rename(temp.c_str(), diskPath.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

} // namespace VL4
