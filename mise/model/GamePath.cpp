#include "mise/model/GamePath.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FailureReport.h"
#include "platform/files/PathHash.h"
#include "port/os/CodePage.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Mise {
namespace {

using Steps = std::vector<std::string_view>;

// The path with each separator as '/'. The second byte of a double-byte character may be 0x5C
// and stays; '/' is never such a byte, so the result splits at every '/'.
std::string SlashSeparated(std::string_view path) {
    std::string out(path);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (port::os::IsLeadByte(static_cast<unsigned char>(out[i]),
                                 port::os::LeadBytes::Through0xFF))
            ++i;
        else if (out[i] == '\\')
            out[i] = '/';
    }
    return out;
}

bool NamesDriveOrRoot(std::string_view path) {
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && path[0] == '/');
}

// Appends the steps of a slash-separated path to `steps`, folding "." and ".."; false when ".."
// climbs above the first step.
bool AppendSteps(std::string_view path, Steps& steps) {
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view step = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (steps.empty()) return false;
            steps.pop_back();
            continue;
        }
        steps.push_back(step);
    }
    return true;
}

// The names of a slash-separated path as written, empty ones left out.
Steps NamesOf(std::string_view path) {
    Steps names;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        if (slash != 0) names.push_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return names;
}

std::string Joined(Steps::const_iterator first, Steps::const_iterator last) {
    std::string out;
    for (; first != last; ++first) {
        if (!out.empty()) out += '/';
        out += *first;
    }
    return out;
}

// Whether two names are one to the package reader, which folds ASCII letters to lower case
// (and no byte of a double-byte character).
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.size() >= VL4::MaxPathLength) return false;
    std::string x(a.size(), '\0'), y(b.size(), '\0');
    const auto n = static_cast<std::uint32_t>(a.size());
    x.resize(VL4::NormalizePath(x.data(), a.data(), n));
    y.resize(VL4::NormalizePath(y.data(), b.data(), n));
    return x == y;
}

// The game folder (the current directory) as documents write paths: code page 932, '/'.
std::string GameFolderOwnPath() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string()
                 : SlashSeparated(VL4::FromDiskPath(VL4::DiskPath(folder.string())));
}

// An absolute stored path (slash separated) as a path relative to the game folder, not yet
// folded; empty when no part of it can be placed there.
std::string IntoGameFolder(std::string_view path) {
    const Steps names = NamesOf(path);
    const std::string own = GameFolderOwnPath();
    const Steps folder = NamesOf(own);
    if (!folder.empty() && folder.size() < names.size() &&
        std::equal(folder.begin(), folder.end(), names.begin(), SameName))
        return Joined(names.begin() + std::ptrdiff_t(folder.size()), names.end());
    // Folders only: the last name is the file's own.
    for (std::size_t i = names.empty() ? 0 : names.size() - 1; i-- > 0;)
        if (SameName(names[i], "data")) return Joined(names.begin() + std::ptrdiff_t(i), names.end());
    return {};
}

StoredName RelativeToBase(const char* baseDir, std::string_view stored) {
    StoredName out{SlashSeparated(baseDir ? baseDir : ""), SlashSeparated(stored)};
    if (!out.base.empty() && out.base.back() != '/') out.base += '/';
    if (!out.base.empty() && out.name.starts_with(out.base)) out.name.erase(0, out.base.size());
    return out;
}

} // namespace

std::string GameFolderPath(std::string_view base, std::string_view path) {
    const std::string file = SlashSeparated(path);
    const std::string folder = SlashSeparated(base);
    if (NamesDriveOrRoot(file) || NamesDriveOrRoot(folder)) return {};

    Steps steps;
    if (!AppendSteps(folder, steps) || !AppendSteps(file, steps) || steps.empty()) return {};
    return Joined(steps.begin(), steps.end());
}

std::string WhyOutsideGameFolder(std::string_view path) {
    const std::string file = SlashSeparated(path);
    if (file.size() >= 2 && file[1] == ':') return "it names a drive";
    if (!file.empty() && file[0] == '/') return "it starts at the root of the file system";
    Steps steps;
    if (!AppendSteps(file, steps)) return "its \"..\" steps climb out of the game folder";
    if (steps.empty()) return "it names no file";
    return {};
}

std::optional<StoredName> StoredNameInGameFolder(const char* baseDir, std::string_view stored) {
    StoredName out = RelativeToBase(baseDir, stored);
    if (NamesDriveOrRoot(out.name)) {
        out.base.clear();
        out.name = IntoGameFolder(out.name);
    }
    if (out.name.empty() || GameFolderPath(out.base, out.name).empty()) return std::nullopt;
    return out;
}

std::string StoredPathInGameFolder(const char* baseDir, std::string_view stored) {
    const std::optional<StoredName> inside = StoredNameInGameFolder(baseDir, stored);
    return inside ? GameFolderPath(inside->base, inside->name) : std::string();
}

void ReportOutsideGameFolder(std::string_view stored, const std::string& what) {
    VL4::ReportFailure(stored, what + " lies outside the game folder");
}

} // namespace Mise
