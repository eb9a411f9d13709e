#include "engine/script/FolderNatives.h"

#include "engine/script/ScriptArgs.h"
#include "platform/files/DiskPath.h"
#include "platform/files/FailureReport.h"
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

struct DirectoryLister {
    std::optional<std::regex> pattern;
    // (device, inode) of the directories being listed, so that a folder mounted inside itself
    // is not listed round in circles.
    std::vector<std::pair<dev_t, ino_t>> open;
    std::size_t listed = 0;
    // Set when entries were left out for want of room.
    bool cut = false;
    // Set when a folder on the deepest level listed held entries that were left out.
    bool tooDeep = false;

    struct Entry {
        fs::path diskPath;
        std::string name;
        bool isDirectory = false;
        // A real directory, not a link to one: a link to a folder is listed without its
        // entries, so no link (one of /proc's to every process's folders, or a fan of links to
        // one folder) lists a tree again.
        bool enter = false;
    };

    // Lists the entries of the folder at diskPath, which are on level depth + 1 of the tree.
    void List(HSQUIRRELVM v, const std::string& dataPath, const fs::path& diskPath, int depth) {
        struct stat st;
        if (::stat(diskPath.c_str(), &st) != 0) return;
        for (const auto& id : open)
            if (id.first == st.st_dev && id.second == st.st_ino) return;
        open.emplace_back(st.st_dev, st.st_ino);

        const bool endsWithSeparator =
            !dataPath.empty() && (dataPath.back() == '\\' || dataPath.back() == '/');
        const std::string prefix = dataPath + (endsWithSeparator ? "" : "\\");
        // What the listing can still hold, and one more to know there were more: a folder of
        // millions of files costs no more than that.
        const std::size_t room = kMaxEnumFileEntries - listed;
        std::error_code ec;
        std::vector<Entry> entries;
        for (fs::directory_iterator it(diskPath, ec), end; !ec && it != end; it.increment(ec)) {
            Entry entry{it->path(),
                        VL4::FromDiskPath(VL4::DiskPath(it->path().filename().native()))};
            std::error_code typeEc;
            entry.isDirectory = it->is_directory(typeEc);
            entry.enter = entry.isDirectory && !it->is_symlink(typeEc);
            if (!entry.isDirectory && pattern &&
                !std::regex_match(prefix + entry.name, *pattern))
                continue;
            entries.push_back(std::move(entry));
            if (entries.size() > room || depth == kMaxEnumFileDepth) break;
        }
        if (depth == kMaxEnumFileDepth) {
            // Below the deepest level: read only to know whether anything is left out.
            tooDeep |= !entries.empty();
            open.pop_back();
            return;
        }
        // The same order on every machine, whatever order the file system keeps.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.diskPath.filename().native() < b.diskPath.filename().native();
        });
        const SQInteger array = sq_gettop(v);
        for (const Entry& entry : entries) {
            if (listed == kMaxEnumFileEntries) {
                cut = true;
                break;
            }
            ++listed;
            const std::string path = prefix + entry.name;
            sq_newtable(v);
            PushText(v, entry.name);
            SetSlot(v, -2, "name");
            PushText(v, path);
            SetSlot(v, -2, "path");
            sq_pushbool(v, entry.isDirectory);
            SetSlot(v, -2, "is_directory");
            if (entry.isDirectory) {
                sq_newarray(v, 0);
                if (entry.enter) List(v, path, entry.diskPath, depth + 1);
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
    const std::string disk = VL4::ToDiskPath(path).Bytes();
    if (disk.empty() ||
        !VL4::ScriptMayChange(disk, disk, VL4::GameFolderUse::NewFolder, "cannot be made"))
        return PushBool(v, false);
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
    const fs::path disk(VL4::ToDiskPath(directory).Bytes());
    std::error_code ec;
    if (!fs::is_directory(disk, ec)) return 1;
    try {
        lister.List(v, directory, disk, 0);
    } catch (const std::exception&) {
        // A pattern too complex for the matcher: what was listed so far stands.
    }
    sq_settop(v, result);
    if (lister.cut)
        VL4::ReportFailure(directory, "EnumFile stopped after " +
                                          std::to_string(kMaxEnumFileEntries) +
                                          " entries; the rest of the folder is not listed");
    if (lister.tooDeep)
        VL4::ReportFailure(directory, "EnumFile stopped at " + std::to_string(kMaxEnumFileDepth) +
                                          " levels; the folders below are not listed");
    return 1;
}

SQInteger RegisterResourceDirectoryNative(HSQUIRRELVM v) {
    std::string directory;
    VL4::PackageSet* set = VL4::PackageSet::GetCurrent();
    if (set && ArgString(v, 2, directory)) set->AddResourceDirectory(directory.c_str());
    return 0;
}

} // namespace Tarn
