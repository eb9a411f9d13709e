// The access check lives in the registry, shared by every thread of the VM and out of the
// scripts' reach.
#include "sqstdaccess.h"

#include <cstring>

namespace {

const SQChar kSlot[] = "std_accesscheck";

} // namespace

extern "C" {

SQRESULT sqstd_setaccesscheck(HSQUIRRELVM v, SQSTDACCESSCHECK check) {
    SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, kSlot, -1);
    if (check) {
        void* p = sq_newuserdata(v, sizeof check);
        std::memcpy(p, &check, sizeof check);
    } else {
        sq_pushnull(v);
    }
    SQRESULT r = sq_rawset(v, -3);
    sq_settop(v, top);
    return r;
}

SQBool sqstd_checkaccess(HSQUIRRELVM v, const SQChar* path, SQInteger access) {
    SQInteger top = sq_gettop(v);
    SQSTDACCESSCHECK check = nullptr;
    sq_pushregistrytable(v);
    sq_pushstring(v, kSlot, -1);
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_USERDATA) {
        SQUserPointer p = nullptr;
        if (SQ_SUCCEEDED(sq_getuserdata(v, -1, &p, nullptr)) && p)
            std::memcpy(&check, p, sizeof check);
    } else {
        sq_reseterror(v);
    }
    sq_settop(v, top);
    if (!check) return SQTrue;
    return path && check(v, path, access) ? SQTrue : SQFalse;
}

} // extern "C"
