#include "mise/model/GamePath.h"

#include <algorithm>
#include <vector>

namespace Mise {
namespace {

bool NamesDriveOrRoot(std::string_view path) {
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && path[0] == '/');
}

// Appends the steps of path to `steps`, folding "." and ".."; false when ".." climbs above the
// first step.
bool AppendSteps(std::string_view path, std::vector<std::string_view>& steps) {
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

} // namespace

std::string GameFolderPath(std::string_view base, std::string_view path) {
    std::string file(path);
    std::replace(file.begin(), file.end(), '\\', '/');
    std::string folder(base);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (NamesDriveOrRoot(file) || NamesDriveOrRoot(folder)) return {};

    std::vector<std::string_view> steps;
    if (!AppendSteps(folder, steps) || !AppendSteps(file, steps) || steps.empty()) return {};
    std::string resolved;
    for (std::string_view step : steps) {
        if (!resolved.empty()) resolved += '/';
        resolved += step;
    }
    return resolved;
}

StoredName RelativeToBase(const char* baseDir, std::string_view stored) {
    StoredName out{baseDir ? baseDir : "", std::string(stored)};
    std::replace(out.base.begin(), out.base.end(), '\\', '/');
    if (!out.base.empty() && out.base.back() != '/') out.base += '/';
    std::replace(out.name.begin(), out.name.end(), '\\', '/');
    if (!out.base.empty() && out.name.starts_with(out.base)) out.name.erase(0, out.base.size());
    return out;
}

} // namespace Mise
