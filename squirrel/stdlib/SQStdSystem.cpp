// System library: environment, shell commands, clocks, calendar dates and file removal/renaming.
#include "sqstdsystem.h"

#include "squirrel/stdlib/SQStdRegister.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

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

SQInteger SysSystem(HSQUIRRELVM v) {
    const SQChar* cmd = nullptr;
    sq_getstring(v, 2, &cmd);
    fflush(stdout);
    fflush(stderr);
    sq_pushinteger(v, (SQInteger)system(cmd));
    return 1;
}

SQInteger SysClock(HSQUIRRELVM v) {
    sq_pushfloat(v, (SQFloat)((double)clock() / (double)CLOCKS_PER_SEC));
    return 1;
}

SQInteger SysTime(HSQUIRRELVM v) {
    sq_pushinteger(v, (SQInteger)time(nullptr));
    return 1;
}

SQInteger SysRemove(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    sq_getstring(v, 2, &path);
    if (remove(path) != 0) return sq_throwerror(v, "remove() failed");
    return 0;
}

SQInteger SysRename(HSQUIRRELVM v) {
    const SQChar* from = nullptr;
    const SQChar* to = nullptr;
    sq_getstring(v, 2, &from);
    sq_getstring(v, 3, &to);
    if (rename(from, to) != 0) return sq_throwerror(v, "rename() failed");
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
