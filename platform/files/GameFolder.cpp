#include "platform/files/GameFolder.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FolderNameCase.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace VL4 {
namespace {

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

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder a path without trailing separators names its last step in ("." for a bare name),
// and that step.
struct LastStep {
    std::string parent, name;
};

LastStep SplitLastStep(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Where path lies as an absolute location: its nearest existing folder (or itself) resolved,
// the names below it kept as written. Empty when not even the root resolves.
std::string Locate(const std::string& path) {
    const std::string absolute =
        !path.empty() && path[0] == '/' ? path : RealPath(".") + "/" + path;
    std::vector<std::string> steps;
    for (std::size_t start = 0; start <= absolute.size();) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        std::string step = absolute.substr(start, end - start);
        if (!step.empty() && step != ".") steps.push_back(std::move(step));
        start = end + 1;
    }
    for (std::size_t kept = steps.size();; --kept) {
        std::string prefix;
        for (std::size_t i = 0; i < kept; ++i)
            prefix += "/" + steps[i];
        std::string location = RealPath(prefix.empty() ? "/" : prefix);
        if (!location.empty()) {
            for (std::size_t i = kept; i < steps.size(); ++i)
                location = Join(location, steps[i]);
            return location;
        }
        if (kept == 0) return {};
    }
}

// Each part as its own name spells it (the folder resolved) and as where it leads, when a link.
struct ProgramParts {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

std::mutex g_partsLock;
ProgramParts g_parts;

void AddLocations(const std::string& path, std::vector<std::string>& out) {
    if (path.empty()) return;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const LastStep step = SplitLastStep(trimmed);
    if (const std::string folder = Locate(step.parent); !folder.empty())
        out.push_back(Join(folder, step.name));
    if (const std::string led = Locate(trimmed); !led.empty() && (out.empty() || led != out.back()))
        out.push_back(led);
}

// True when a change at `location` (absolute, resolved but for its last name) would touch a part
// of the program: its name, anything inside a program folder, and, unless holders are allowed,
// a folder that holds a part. Names are compared as the location's folder compares them: where
// it takes `KST.PAK` for `kst.pak`, so does this.
bool TouchesProgram(const std::string& location, bool holdersAllowed) {
    const bool anyCase = FolderNameCase(SplitLastStep(location).parent) != NameCase::Kept;
    const auto compared = [&](const std::string& path) {
        return anyCase ? CaseFolded(path) : path;
    };
    const std::string here = compared(location);
    std::lock_guard lock(g_partsLock);
    for (const std::string& part : g_parts.files) {
        const std::string file = compared(part);
        if (here == file || (!holdersAllowed && IsWithinFolder(file, here))) return true;
    }
    for (const std::string& part : g_parts.folders) {
        const std::string folder = compared(part);
        if (IsWithinFolder(here, folder) || (!holdersAllowed && IsWithinFolder(folder, here)))
            return true;
    }
    return false;
}

} // namespace

void SetProgramParts(const std::vector<std::string>& files,
                     const std::vector<std::string>& folders) {
    ProgramParts parts;
    for (const std::string& file : files)
        AddLocations(file, parts.files);
    for (const std::string& folder : folders)
        AddLocations(folder, parts.folders);
    std::lock_guard lock(g_partsLock);
    g_parts = std::move(parts);
}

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
    const LastStep step = SplitLastStep(path);
    if (step.name.empty() || step.name == ".") return false;

    const std::string folder = RealPath(".");
    const std::string realParent = RealPath(step.parent);
    if (!IsWithinFolder(realParent, folder)) return false;
    const bool holdersAllowed = use != GameFolderUse::Entry;
    if (TouchesProgram(Join(realParent, step.name), holdersAllowed)) return false;

    if (use == GameFolderUse::Contents || trailing) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            // Writing through a dangling link would create its target, wherever that is.
            const std::string target = RealPath(path);
            if (!IsWithinFolder(target, folder) || TouchesProgram(target, holdersAllowed))
                return false;
        }
    }
    return true;
}

} // namespace VL4
