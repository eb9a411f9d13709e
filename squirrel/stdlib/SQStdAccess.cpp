// The access check, the file-name mapping, the file replacer and the file opener live in the
// registry, shared by every thread of the VM and out of the scripts' reach.
#include "sqstdaccess.h"

#include "squirrel/stdlib/SQStdFileName.h"

#include <cstring>

namespace {

const SQChar kCheckSlot[] = "std_accesscheck";
const SQChar kMapSlot[] = "std_filenamemap";
const SQChar kReplacerSlot[] = "std_filereplacer";
const SQChar kOpenerSlot[] = "std_fileopener";

// Stores a host function pointer under `slot` of the registry, or removes it when null.
template <typename Function>
SQRESULT SetHostFunction(HSQUIRRELVM v, const SQChar* slot, Function f) {
    SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, slot, -1);
    if (f) {
        void* p = sq_newuserdata(v, sizeof f);
        std::memcpy(p, &f, sizeof f);
    } else {
        sq_pushnull(v);
    }
    SQRESULT r = sq_rawset(v, -3);
    sq_settop(v, top);
    return r;
}

// The host function stored under `slot`; null when there is none.
template <typename Function> Function HostFunction(HSQUIRRELVM v, const SQChar* slot) {
    SQInteger top = sq_gettop(v);
    Function f = nullptr;
    sq_pushregistrytable(v);
    sq_pushstring(v, slot, -1);
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_USERDATA) {
        SQUserPointer p = nullptr;
        if (SQ_SUCCEEDED(sq_getuserdata(v, -1, &p, nullptr)) && p) std::memcpy(&f, p, sizeof f);
    } else {
        sq_reseterror(v);
    }
    sq_settop(v, top);
    return f;
}

} // namespace

extern "C" {

SQRESULT sqstd_setaccesscheck(HSQUIRRELVM v, SQSTDACCESSCHECK check) {
    return SetHostFunction(v, kCheckSlot, check);
}

SQBool sqstd_checkaccess(HSQUIRRELVM v, const SQChar* path, SQInteger access) {
    const SQSTDACCESSCHECK check = HostFunction<SQSTDACCESSCHECK>(v, kCheckSlot);
    if (!check) return SQTrue;
    return path && check(v, path, access) ? SQTrue : SQFalse;
}

SQRESULT sqstd_setfilereplacer(HSQUIRRELVM v, SQSTDREPLACEFILE replace) {
    return SetHostFunction(v, kReplacerSlot, replace);
}

SQSTDREPLACEFILE sqstd_getfilereplacer(HSQUIRRELVM v) {
    return HostFunction<SQSTDREPLACEFILE>(v, kReplacerSlot);
}

SQRESULT sqstd_setfileopener(HSQUIRRELVM v, SQSTDOPENFILE open) {
    return SetHostFunction(v, kOpenerSlot, open);
}

SQSTDOPENFILE sqstd_getfileopener(HSQUIRRELVM v) {
    return HostFunction<SQSTDOPENFILE>(v, kOpenerSlot);
}

SQRESULT sqstd_setfilenamemap(HSQUIRRELVM v, SQSTDFILENAMEMAP map) {
    return SetHostFunction(v, kMapSlot, map);
}

SQRESULT sqstd_pushfilename(HSQUIRRELVM v, const SQChar* name) {
    if (!name) return SQ_ERROR;
    const SQSTDFILENAMEMAP map = HostFunction<SQSTDFILENAMEMAP>(v, kMapSlot);
    if (!map) {
        sq_pushstring(v, name, -1);
        return SQ_OK;
    }
    const SQInteger top = sq_gettop(v);
    if (SQ_SUCCEEDED(map(v, name)) && sq_gettop(v) == top + 1 && sq_gettype(v, -1) == OT_STRING)
        return SQ_OK;
    sq_settop(v, top);
    return SQ_ERROR;
}

} // extern "C"

namespace sqstd {

bool SystemFileName(HSQUIRRELVM v, const SQChar* name, std::string& out) {
    if (SQ_FAILED(sqstd_pushfilename(v, name))) return false;
    const SQChar* mapped = nullptr;
    const bool ok = SQ_SUCCEEDED(sq_getstring(v, -1, &mapped)) && mapped;
    if (ok) out.assign(mapped, std::size_t(sq_getsize(v, -1)));
    sq_pop(v, 1);
    return ok;
}

} // namespace sqstd
