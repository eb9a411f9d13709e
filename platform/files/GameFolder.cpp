#include "platform/files/GameFolder.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FailureReport.h"
#include "platform/files/FolderNameCase.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace VL4 {
namespace {

// Why a path with a ".." step is refused: where its steps climb above the folder they start
// from, it leads out of the game folder; elsewhere the step alone is the reason. Empty when it
// has none.
std::string ParentStepRefusal(std::string_view path) {
    bool any = false, climbsOut = false;
    int depth = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view step = path.substr(start, end - start);
        if (step == "..") {
            any = true;
            climbsOut = climbsOut || --depth < 0;
        } else if (!step.empty() && step != ".") {
            ++depth;
        }
        start = end + 1;
    }
    if (!any) return {};
    return climbsOut && (path.empty() || path[0] != '/') ? kOutsideGameFolder
                                                         : "a path through \"..\"";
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

// A part where it lies (the folder resolved, or where it leads, when a link), and the name a
// line about it gives it: its path from the game folder, where it lies there.
struct ProgramPart {
    std::string location;
    std::string shown;
};

// Each part as its own name spells it (the folder resolved) and as where it leads, when a link.
struct ProgramParts {
    std::vector<ProgramPart> files;
    std::vector<ProgramPart> folders;
};

std::mutex g_partsLock;
ProgramParts g_parts;

void AddLocations(const std::string& path, const std::string& gameFolder,
                  std::vector<ProgramPart>& out) {
    if (path.empty()) return;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const LastStep step = SplitLastStep(trimmed);
    std::vector<std::string> locations;
    if (const std::string folder = Locate(step.parent); !folder.empty())
        locations.push_back(Join(folder, step.name));
    if (const std::string led = Locate(trimmed);
        !led.empty() && (locations.empty() || led != locations.back()))
        locations.push_back(led);
    for (const std::string& location : locations) {
        std::string shown;
        if (!IsWithinFolder(location, gameFolder, &shown) || shown.empty()) shown = location;
        out.push_back({location, shown});
    }
}

// Why a change at `location` (absolute, resolved but for its last name) would touch a part of
// the program: its name, anything inside a program folder, and, unless holders are allowed, a
// folder that holds a part; empty where it touches none. Names are compared as the location's
// folder compares them: where it takes `KST.PAK` for `kst.pak`, so does this.
std::string ProgramRefusal(const std::string& location, bool holdersAllowed) {
    const bool anyCase = FolderNameCase(SplitLastStep(location).parent) != NameCase::Kept;
    const auto compared = [&](const std::string& path) {
        return anyCase ? CaseFolded(path) : path;
    };
    const std::string here = compared(location);
    std::lock_guard lock(g_partsLock);
    for (const ProgramPart& part : g_parts.files) {
        const std::string file = compared(part.location);
        if (here == file) return "one of the program's own files (" + part.shown + ")";
        if (!holdersAllowed && IsWithinFolder(file, here))
            return "it holds one of the program's own files (" + part.shown + ")";
    }
    for (const ProgramPart& part : g_parts.folders) {
        const std::string folder = compared(part.location);
        if (here == folder) return "one of the program's own folders (" + part.shown + ")";
        if (IsWithinFolder(here, folder))
            return "inside one of the program's own folders (" + part.shown + ")";
        if (!holdersAllowed && IsWithinFolder(folder, here))
            return "it holds one of the program's own folders (" + part.shown + ")";
    }
    return {};
}

// The rule's verdict: true where it allows the change; false with the reason in *refusal, or,
// where the parent cannot be found, with *refusal empty and the system's reason in errno.
bool Judge(std::string_view diskPath, GameFolderUse use, std::string& refusal) {
    refusal.clear();
    const auto refuse = [&](std::string why) {
        refusal = std::move(why);
        return false;
    };
    if (diskPath.empty() || diskPath.find('\0') != std::string_view::npos)
        return refuse("it names no file");
    if (diskPath.size() >= 2 && diskPath[1] == ':')
        return refuse(kOutsideGameFolder); // a Windows drive
    if (std::string why = ParentStepRefusal(diskPath); !why.empty()) return refuse(why);

    // A trailing separator makes the system resolve the last name as a folder, through a link.
    std::string path(diskPath);
    bool trailing = false;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        trailing = true;
    }
    const LastStep step = SplitLastStep(path);
    if (step.name.empty() || step.name == ".") return refuse("it names no file");

    const std::string folder = RealPath(".");
    if (folder.empty()) return false;
    const std::string realParent = RealPath(step.parent);
    if (realParent.empty()) return false;
    if (!IsWithinFolder(realParent, folder)) return refuse(kOutsideGameFolder);
    const bool holdersAllowed = use != GameFolderUse::Entry;
    if (std::string why = ProgramRefusal(Join(realParent, step.name), holdersAllowed); !why.empty())
        return refuse(why);

    if (use == GameFolderUse::Contents || trailing) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            // Writing through a dangling link would create its target, wherever that is.
            const std::string target = RealPath(path);
            if (!IsWithinFolder(target, folder))
                return refuse("a link that leads outside the game folder");
            if (std::string why = ProgramRefusal(target, holdersAllowed); !why.empty())
                return refuse("a link to " + why);
        }
    }
    return true;
}

} // namespace

void SetProgramParts(const std::vector<std::string>& files,
                     const std::vector<std::string>& folders) {
    ProgramParts parts;
    const std::string gameFolder = RealPath(".");
    for (const std::string& file : files)
        AddLocations(file, gameFolder, parts.files);
    for (const std::string& folder : folders)
        AddLocations(folder, gameFolder, parts.folders);
    std::lock_guard lock(g_partsLock);
    g_parts = std::move(parts);
}

bool IsInsideGameFolder(std::string_view diskPath, GameFolderUse use, std::string* refusal) {
    std::string why;
    const bool allowed = Judge(diskPath, use, why);
    if (refusal) *refusal = std::move(why);
    return allowed;
}

bool ScriptMayChange(std::string_view shown, std::string_view diskPath, GameFolderUse use,
                     std::string_view what) {
    std::string refusal;
    if (IsInsideGameFolder(diskPath, use, &refusal)) return true;
    if (!refusal.empty()) ReportFailure(shown, std::string(what) + ": " + refusal);
    return false;
}

} // namespace VL4
