// System library: environment, running programs, clocks, calendar dates and file removal/renaming.
#include "sqstdsystem.h"

#include "sqstdaccess.h"
#include "squirrel/stdlib/SQStdFileName.h"
#include "squirrel/stdlib/SQStdRegister.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

SQInteger SysGetenv(HSQUIRRELVM v) {
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    const char* value = getenv(name);
    if (value)
        sq_pushstring(v, value, -1);
    else
        sq_pushnull(v);
    return 1;
}

// The words of a command line: blanks separate them, and a pair of double quotes keeps blanks
// (and nothing else) inside one word, as a Windows command line quotes paths.
std::vector<std::string> SplitCommandLine(const char* line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char* p = line; *p; p++) {
        if (*p == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (*p == ' ' || *p == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += *p;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// Scripts never reach a shell: the first word names the program (looked up on PATH) and the
// others are its arguments, passed as they are. The result is the program's exit code, as the
// Windows C runtime reports it, or -1 when it cannot be started or does not exit by itself.
SQInteger SysSystem(HSQUIRRELVM v) {
    const SQChar* cmd = nullptr;
    sq_getstring(v, 2, &cmd);
    if (!sqstd_checkaccess(v, cmd, SQSTD_ACCESS_RUN)) return sq_throwerror(v, "system() refused");
    std::vector<std::string> words = SplitCommandLine(cmd);
    if (words.empty()) {
        sq_pushinteger(v, -1);
        return 1;
    }
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = 0;
    SQInteger result = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        pid_t done;
        while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (done == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    }
    sq_pushinteger(v, result);
    return 1;
}

SQInteger SysClock(HSQUIRRELVM v) {
    sq_pushfloat(v, (SQFloat)clock() / (SQFloat)CLOCKS_PER_SEC);
    return 1;
}

SQInteger SysTime(HSQUIRRELVM v) {
    sq_pushinteger(v, (SQInteger)time(nullptr));
    return 1;
}

SQInteger SysRemove(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    sq_getstring(v, 2, &path);
    std::string name;
    if (!sqstd::SystemFileName(v, path, name) ||
        !sqstd_checkaccess(v, name.c_str(), SQSTD_ACCESS_ENTRY) || remove(name.c_str()) != 0)
        return sq_throwerror(v, "remove() failed");
    return 0;
}

SQInteger SysRename(HSQUIRRELVM v) {
    const SQChar* from = nullptr;
    const SQChar* to = nullptr;
    sq_getstring(v, 2, &from);
    sq_getstring(v, 3, &to);
    std::string fromName, toName;
    if (!sqstd::SystemFileName(v, from, fromName) || !sqstd::SystemFileName(v, to, toName) ||
        !sqstd_checkaccess(v, fromName.c_str(), SQSTD_ACCESS_ENTRY) ||
        !sqstd_checkaccess(v, toName.c_str(), SQSTD_ACCESS_ENTRY) ||
        rename(fromName.c_str(), toName.c_str()) != 0)
        return sq_throwerror(v, "rename() failed");
    return 0;
}

void SetField(HSQUIRRELVM v, const SQChar* name, SQInteger value) {
    sq_pushstring(v, name, -1);
    sq_pushinteger(v, value);
    sq_newslot(v, -3, SQFalse);
}

SQInteger SysDate(HSQUIRRELVM v) {
    time_t t = time(nullptr);
    SQInteger format = 'l';
    if (sq_gettop(v) > 1) {
        SQInteger it = 0;
        sq_getinteger(v, 2, &it);
        t = (time_t)it;
        if (sq_gettop(v) > 2) sq_getinteger(v, 3, &format);
    }
    struct tm parts;
    struct tm* ok = nullptr;
    if (format == 'u')
        ok = gmtime_r(&t, &parts);
    else
        ok = localtime_r(&t, &parts);
    if (!ok) return sq_throwerror(v, "crt api failure");
    sq_newtable(v);
    SetField(v, "sec", parts.tm_sec);
    SetField(v, "min", parts.tm_min);
    SetField(v, "hour", parts.tm_hour);
    SetField(v, "day", parts.tm_mday);
    SetField(v, "month", parts.tm_mon);
    SetField(v, "year", parts.tm_year + 1900);
    SetField(v, "wday", parts.tm_wday);
    SetField(v, "yday", parts.tm_yday);
    return 1;
}

const SQRegFunction kSystemFuncs[] = {
    {"getenv", SysGetenv, 2, ".s"},  {"system", SysSystem, 2, ".s"},
    {"clock", SysClock, 0, nullptr}, {"time", SysTime, 1, nullptr},
    {"date", SysDate, -1, ".nn"},    {"remove", SysRemove, 2, ".s"},
    {"rename", SysRename, 3, ".ss"}, {nullptr, nullptr, 0, nullptr},
};

} // namespace

extern "C" SQInteger sqstd_register_systemlib(HSQUIRRELVM v) {
    sqstd::RegisterFunctions(v, kSystemFuncs);
    return 1;
}
