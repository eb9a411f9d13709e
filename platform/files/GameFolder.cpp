#include "platform/files/GameFolder.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace VL4 {
namespace {

// The real location of path with every link resolved; empty when it does not exist.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool IsWithin(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    if (folder == "/") return path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool HasParentStep(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool IsInsideGameFolder(std::string_view diskPath, GameFolderUse use) {
    if (diskPath.empty() || diskPath.find('\0') != std::string_view::npos) return false;
    if (diskPath.size() >= 2 && diskPath[1] == ':') return false; // a drive: a Windows path
    if (HasParentStep(diskPath)) return false;

    // A trailing separator makes the system resolve the last name as a folder, through a link.
    std::string path(diskPath);
    bool trailing = false;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        trailing = true;
    }
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == ".") return false;
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);

    const std::string folder = RealPath(".");
    if (!IsWithin(RealPath(parent), folder)) return false;

    if (use == GameFolderUse::Contents || trailing) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            // Writing through a dangling link would create its target, wherever that is.
            if (!IsWithin(RealPath(path), folder)) return false;
        }
    }
    return true;
}

} // namespace VL4
