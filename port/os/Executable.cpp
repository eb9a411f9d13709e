/*
 * Finds the running program through /proc/self/exe and recognises disc file systems by the type
 * number statfs gives.
 */
#include "port/os/Executable.h"

#include <cerrno>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace port::os {

namespace {
constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;
} // namespace

std::string ExecutablePath() {
    std::vector<char> buffer(512);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long target short without an error, so a full buffer counts as cut: a
        // 512-byte path is read again with 1024.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        if (buffer.size() >= 65536) {
            errno = ENAMETOOLONG;
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableFolder() {
    std::string path = ExecutablePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // substr(0, 0) would be empty, which means failure here, so the root is named outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsCdRomFileSystem(long fsType) {
    return fsType == kIso9660Magic || fsType == kUdfMagic;
}

bool IsOnCdRom(const std::string& path) {
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) return false;
    return IsCdRomFileSystem(static_cast<long>(info.f_type));
}

} // namespace port::os
