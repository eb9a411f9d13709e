#include "engine/script/GlobalNatives.h"

#include "engine/script/CsvTable.h"
#include "engine/script/ScriptArgs.h"
#include "engine/script/ScriptHost.h"
#include "engine/script/SystemNatives.h"
#include "engine/script/TableSerializer.h"
#include "platform/files/DiskPath.h"
#include "platform/files/GameFolder.h"
#include "platform/files/PackageSet.h"
#include "port/os/Clipboard.h"
#include "port/os/Clock.h"
#include "port/os/Profile.h"
#include "port/os/UserName.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// GCC 12 reports uninitialised reads inside libstdc++'s regex compiler at -O1 and above; they
// are not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace Tarn {
namespace {

namespace fs = std::filesystem;
using namespace ScriptArgs;

// ---------------------------------------------------------------------------------------------
// Script files, tables and CSV files.

SQInteger CompileFileNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    return PushBool(v, CompileScriptFile(v, ArgText(v, 2), ArgObject(v, 3)));
}

SQInteger LoadCSVtoTableNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    return PushBool(v, LoadCSVtoTable(v, ArgText(v, 2).c_str(), 3));
}

SQInteger LoadCSVtoArrayNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    return PushBool(v, LoadCSVtoArray(v, ArgText(v, 2).c_str(), 3));
}

SQInteger SaveCSVNative(HSQUIRRELVM v) {
    if (!CountIs(v, 3)) return WrongCount(v);
    // The writer keeps to the game folder.
    return PushBool(v, SaveCSV(v, ArgText(v, 2).c_str(), 3, 4));
}

SQInteger LoadTableNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    return PushBool(v, LoadTableFromFile(v, ArgText(v, 2).c_str(), 3, nullptr));
}

SQInteger LoadTableExNative(HSQUIRRELVM v) {
    if (!CountIs(v, 3)) return WrongCount(v);
    SQBool packaged = SQFalse;
    sq_tobool(v, 4, &packaged);
    const VL4::PackageSet* set = packaged ? VL4::PackageSet::GetCurrent() : nullptr;
    return PushBool(v, LoadTableFromFile(v, ArgText(v, 2).c_str(), 3, set));
}

SQInteger SaveTableNative(HSQUIRRELVM v) {
    if (!CountIs(v, 2)) return WrongCount(v);
    // The writer keeps to the game folder.
    return PushBool(v, SaveTable(v, ArgText(v, 2).c_str(), 3));
}

// ---------------------------------------------------------------------------------------------
// Values, system and input.

SQInteger GetRefCountNative(HSQUIRRELVM v) {
    if (sq_gettop(v) < 2) return PushInt(v, 0);
    switch (sq_gettype(v, 2)) {
    case OT_ARRAY:
    case OT_CLOSURE:
    case OT_TABLE:
    case OT_INSTANCE: {
        // The argument's stack slot is this native's own reference.
        HSQOBJECT o = ArgObject(v, 2);
        return PushInt(v, static_cast<SQInteger>(sq_getrefcount(v, &o)) - 1);
    }
    default:
        return PushInt(v, 0);
    }
}

SQInteger GetUserNameNative(HSQUIRRELVM v) {
    char name[256];
    std::uint32_t size = sizeof name;
    if (!port::os::GetUserNameA(name, &size)) return PushText(v, "");
    return PushText(v, name);
}

SQInteger GetClipboardStringNative(HSQUIRRELVM v) {
    std::string text;
    port::os::GetClipboardText(text);
    // CF_TEXT ends at its first zero byte.
    return PushText(v, text.substr(0, text.find('\0')));
}

SQInteger TimeGetTimeNative(HSQUIRRELVM v) {
    return PushInt(v, static_cast<SQInteger>(port::os::MonotonicMilliseconds()));
}

// ---------------------------------------------------------------------------------------------
// Initialisation files, looked up in the working directory (the game folder).

std::string ProfilePath(const std::string& fileName) {
    std::string folder;
    if (char* cwd = getcwd(nullptr, 0)) {
        folder = cwd;
        free(cwd);
    }
    return folder + "/" + VL4::ToDiskPath(fileName);
}

SQInteger GetPrivateProfileIntNative(HSQUIRRELVM v) {
    std::string section, key, file;
    SQInteger def = 0;
    ArgNumber(v, 4, def);
    if (!ArgString(v, 2, section) || !ArgString(v, 3, key) || !ArgString(v, 5, file))
        return PushInt(v, def);
    return PushInt(v, static_cast<SQInteger>(port::os::GetPrivateProfileIntA(
                          section.c_str(), key.c_str(), static_cast<std::int32_t>(def),
                          ProfilePath(file).c_str())));
}

SQInteger GetPrivateProfileStringNative(HSQUIRRELVM v) {
    std::string section, key, def, file;
    ArgString(v, 4, def);
    if (!ArgString(v, 2, section) || !ArgString(v, 3, key) || !ArgString(v, 5, file))
        return PushText(v, def);
    char out[256];
    std::uint32_t n = port::os::GetPrivateProfileStringA(
        section.c_str(), key.c_str(), def.c_str(), out, sizeof out, ProfilePath(file).c_str());
    return PushText(v, std::string(out, n));
}

// ---------------------------------------------------------------------------------------------
// Folders.

SQInteger CreateDirectoryNative(HSQUIRRELVM v) {
    std::string path;
    if (!ArgString(v, 2, path)) return PushBool(v, false);
    const std::string disk = VL4::ToDiskPath(path);
    if (!VL4::IsInsideGameFolder(disk, VL4::GameFolderUse::Entry)) return PushBool(v, false);
    return PushBool(v, ::mkdir(disk.c_str(), 0777) == 0);
}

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

SQInteger EnumFileNative(HSQUIRRELVM v) {
    std::string directory, pattern;
    sq_newarray(v, 0);
    const SQInteger result = sq_gettop(v);
    if (!ArgString(v, 2, directory)) return 1;
    DirectoryLister lister;
    if (ArgString(v, 3, pattern)) {
        try {
            lister.pattern.emplace(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            return 1; // a pattern that is not a regular expression matches nothing
        }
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

// ---------------------------------------------------------------------------------------------
// Root table: threads and the call stack.

// A thread's first stack; it grows as the thread needs more.
constexpr SQInteger kDefaultThreadStack = 1024;
constexpr SQInteger kMaxThreadStack = 0x10000;

SQInteger NewThreadNative(HSQUIRRELVM v) {
    SQInteger size = kDefaultThreadStack;
    ArgNumber(v, 3, size);
    size = std::clamp<SQInteger>(size, 1, kMaxThreadStack);
    HSQUIRRELVM thread = sq_newthread(v, size);
    if (!thread) return sq_throwerror(v, "cannot create a thread");
    sq_setforeignptr(thread, sq_getforeignptr(v));
    if (sq_gettop(v) >= 3) sq_move(thread, v, 2);
    return 1;
}

SQInteger ShowCallStackNative(HSQUIRRELVM v) {
    std::string text;
    FormatCallStack(v, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

void RegisterGlobalNatives(Sqrat::Table& table) {
    table.SquirrelFunc("CompileFile", CompileFileNative);
    table.SquirrelFunc("CreateCSV", LoadCSVtoTableNative);
    table.SquirrelFunc("LoadCSVtoArray", LoadCSVtoArrayNative);
    table.SquirrelFunc("LoadCSVtoTable", LoadCSVtoTableNative);
    table.SquirrelFunc("SaveCSV", SaveCSVNative);
    table.SquirrelFunc("LoadTable", LoadTableNative);
    table.SquirrelFunc("LoadTableEx", LoadTableExNative);
    table.SquirrelFunc("SaveTable", SaveTableNative);

    table.SquirrelFunc("GetRefCount", GetRefCountNative);
    RegisterSystemNatives(table);
    table.SquirrelFunc("GetUserName", GetUserNameNative);
    table.SquirrelFunc("GetClipboardString", GetClipboardStringNative);
    table.SquirrelFunc("timeGetTime", TimeGetTimeNative);
    table.SquirrelFunc("GetPrivateProfileInt", GetPrivateProfileIntNative);
    table.SquirrelFunc("GetPrivateProfileString", GetPrivateProfileStringNative);
    table.SquirrelFunc("CreateDirectory", CreateDirectoryNative);
    table.SquirrelFunc("EnumFile", EnumFileNative);
    table.SquirrelFunc("RegisterResourceDirectory", RegisterResourceDirectoryNative);

    Sqrat::RootTable root(table.GetVM());
    root.SquirrelFunc("NewThread", NewThreadNative);
    root.SquirrelFunc("ShowCallStack", ShowCallStackNative);
}

} // namespace Tarn
