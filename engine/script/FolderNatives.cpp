#include "engine/script/FolderNatives.h"

#include "engine/script/ScriptArgs.h"
#include "platform/files/DiskPath.h"
#include "platform/files/FilePattern.h"
#include "platform/files/GameFolder.h"
#include "platform/files/PackageSet.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Tarn {

using namespace ScriptArgs;

namespace fs = std::filesystem;

namespace {

// Deep enough for any game folder; a tree deeper than this is listed down to it.
constexpr int kMaxListDepth = 64;

struct DirectoryLister {
    std::optional<std::regex> pattern;
    // (device, inode) of the directories being listed, so a link back to one of them is not
    // followed round in circles.
    std::vector<std::pair<dev_t, ino_t>> open;

    void List(HSQUIRRELVM v, const std::string& dataPath, const fs::path& diskPath, int depth) {
        struct stat st;
        if (depth > kMaxListDepth || ::stat(diskPath.c_str(), &st) != 0) return;
        for (const auto& id : open)
            if (id.first == st.st_dev && id.second == st.st_ino) return;
        open.emplace_back(st.st_dev, st.st_ino);

        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(diskPath, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        // The same order on every machine, whatever order the file system keeps.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().native() < b.path().filename().native();
        });
        const bool endsWithSeparator =
            !dataPath.empty() && (dataPath.back() == '\\' || dataPath.back() == '/');
        const SQInteger array = sq_gettop(v);
        for (const fs::directory_entry& entry : entries) {
            std::string name = VL4::FromDiskPath(entry.path().filename().native());
            std::string path = dataPath + (endsWithSeparator ? "" : "\\") + name;
            std::error_code dirEc;
            const bool isDirectory = entry.is_directory(dirEc);
            if (!isDirectory && pattern && !std::regex_match(path, *pattern)) continue;
            sq_newtable(v);
            PushText(v, name);
            SetSlot(v, -2, "name");
            PushText(v, path);
            SetSlot(v, -2, "path");
            sq_pushbool(v, isDirectory);
            SetSlot(v, -2, "is_directory");
            if (isDirectory) {
                sq_newarray(v, 0);
                List(v, path, entry.path(), depth + 1);
            } else {
                sq_pushnull(v);
            }
            SetSlot(v, -2, "child");
            if (SQ_FAILED(sq_arrayappend(v, array))) sq_reseterror(v);
            sq_settop(v, array);
        }
        open.pop_back();
    }
};

} // namespace

SQInteger CreateDirectoryNative(HSQUIRRELVM v) {
    std::string path;
    if (!ArgString(v, 2, path)) return PushBool(v, false);
    const std::string disk = VL4::ToDiskPath(path);
    if (!VL4::IsInsideGameFolder(disk, VL4::GameFolderUse::NewFolder)) return PushBool(v, false);
    return PushBool(v, ::mkdir(disk.c_str(), 0777) == 0);
}

SQInteger EnumFileNative(HSQUIRRELVM v) {
    std::string directory, pattern;
    sq_newarray(v, 0);
    const SQInteger result = sq_gettop(v);
    if (!ArgString(v, 2, directory)) return 1;
    DirectoryLister lister;
    if (ArgString(v, 3, pattern)) {
        lister.pattern = VL4::CompileFilePattern(pattern);
        // A pattern refused (not a regular expression, or too long) matches nothing.
        if (!lister.pattern) return 1;
    }
    const fs::path disk(VL4::ToDiskPath(directory));
    std::error_code ec;
    if (!fs::is_directory(disk, ec)) return 1;
    try {
        lister.List(v, directory, disk, 0);
    } catch (const std::exception&) {
        // A pattern too complex for the matcher: what was listed so far stands.
    }
    sq_settop(v, result);
    return 1;
}

SQInteger RegisterResourceDirectoryNative(HSQUIRRELVM v) {
    std::string directory;
    VL4::PackageSet* set = VL4::PackageSet::GetCurrent();
    if (set && ArgString(v, 2, directory)) set->AddResourceDirectory(directory.c_str());
    return 0;
}

} // namespace Tarn
