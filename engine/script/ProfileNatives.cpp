/*
 * Reads single values from INI files for scripts. The three natives share one pattern: the default
 * is read first, a section, key or file that is missing or no string returns that default without
 * touching a file, and otherwise ProfilePath builds the full path for the profile reader.
 */
#include "engine/script/ProfileNatives.h"

#include "engine/script/ScriptArgs.h"
#include "platform/files/DiskPath.h"
#include "port/os/Profile.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace Tarn {

using namespace ScriptArgs;

namespace {

// Empty, which no profile is read from or written to, for a name that does not convert.
std::string ProfilePath(const std::string& fileName) {
    // The name is put below the working directory even when it starts with a slash: in /game,
    // "a.ini" gives "/game/a.ini" and "/b/a.ini" gives "/game//b/a.ini".
    const std::string disk = VL4::ToDiskPath(fileName).Bytes();
    if (disk.empty()) return {};
    std::string folder;
    // Called with a null buffer, getcwd allocates the string itself, so it has to be released with
    // free.
    if (char* cwd = getcwd(nullptr, 0)) {
        folder = cwd;
        free(cwd);
    }
    return folder + "/" + disk;
}

} // namespace

SQInteger GetPrivateProfileIntNative(HSQUIRRELVM v) {
    std::string section, key, file;
    // Stays 0 when the fourth argument is absent or not a number.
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
    // n is the length of the value, so the string is built from the count and not by looking for
    // the terminator.
    return PushText(v, std::string(out, n));
}

SQInteger GetProfileTextNative(HSQUIRRELVM v) {
    std::string section, key, def, file;
    ArgString(v, 4, def);
    if (!ArgString(v, 2, section) || !ArgString(v, 3, key) || !ArgString(v, 5, file))
        return PushText(v, def);
    std::string text;
    if (!port::os::GetPrivateProfileText(section.c_str(), key.c_str(), def.c_str(), text, 256,
                                         ProfilePath(file).c_str())) {
        // Null tells a value that cannot be given as CP932 apart from a missing one, which yields
        // the default.
        sq_pushnull(v);
        return 1;
    }
    return PushText(v, text);
}

} // namespace Tarn
