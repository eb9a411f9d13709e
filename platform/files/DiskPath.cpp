/*
 * Translates names between CP932 data paths and disk bytes, and tests where a location lies. A
 * failed conversion gives the empty path from ToDiskPath but the unchanged input from
 * FromDiskPath. IsWithinFolder compares text alone, so links and ".." must be resolved beforehand,
 * as RealPath does.
 */
#include "platform/files/DiskPath.h"

#include "port/os/CodePage.h"

#include <cstdlib>
#include <memory>

namespace VL4 {

DiskPath ToDiskPath(std::string_view dataPath) {
    std::string out;
    if (!port::os::Cp932ToUtf8(dataPath, &out, port::os::BadText::Fail)) return {};
    // After conversion a '\' can only be a separator: UTF-8 never uses 0x5C inside a character.
    for (char& c : out)
        if (c == '\\') c = '/';
    return DiskPath(std::move(out));
}

std::string FromDiskPath(const DiskPath& path) {
    std::string out;
    port::os::Utf8ToCp932(path.Bytes(), &out, port::os::BadText::KeepInput);
    return out;
}

std::string RealPath(const std::string& diskPath) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(diskPath.c_str(), nullptr),
                                                     &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool IsWithinFolder(const std::string& path, const std::string& folder, std::string* relative) {
    if (path.empty() || folder.empty()) return false;
    std::size_t rest; // where what follows the folder begins
    if (folder == "/") {
        if (path[0] != '/') return false;
        rest = 1;
    } else {
        if (path.compare(0, folder.size(), folder) != 0) return false;
        // A matching prefix must end at a separator: "/data2/x" is not within "/data". For
        // "/data/x" the rest begins at 6, giving "x"; for "/data" itself it lies past the end,
        // giving "".
        if (path.size() > folder.size() && path[folder.size()] != '/') return false;
        rest = folder.size() + 1;
    }
    if (relative) *relative = path.size() > rest ? path.substr(rest) : std::string();
    return true;
}

} // namespace VL4
