// The access check and the file replacer live in the registry, shared by every thread of the VM
// and out of the scripts' reach.
#include "sqstdaccess.h"

#include <cstring>

namespace {

const SQChar kSlot[] = "std_accesscheck";
const SQChar kReplacerSlot[] = "std_filereplacer";

// Stores the host's function in the registry slot, as userdata holding the pointer; null
// empties the slot.
template <typename Hook> SQRESULT SetHook(HSQUIRRELVM v, const SQChar* slot, Hook hook) {
    SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, slot, -1);
    if (hook) {
        void* p = sq_newuserdata(v, sizeof hook);
        std::memcpy(p, &hook, sizeof hook);
    } else {
        sq_pushnull(v);
    }
    SQRESULT r = sq_rawset(v, -3);
    sq_settop(v, top);
    return r;
}

template <typename Hook> Hook GetHook(HSQUIRRELVM v, const SQChar* slot) {
    SQInteger top = sq_gettop(v);
    Hook hook = nullptr;
    sq_pushregistrytable(v);
    sq_pushstring(v, slot, -1);
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_USERDATA) {
        SQUserPointer p = nullptr;
        if (SQ_SUCCEEDED(sq_getuserdata(v, -1, &p, nullptr)) && p)
            std::memcpy(&hook, p, sizeof hook);
    } else {
        sq_reseterror(v);
    }
    sq_settop(v, top);
    return hook;
}

} // namespace

extern "C" {

SQRESULT sqstd_setaccesscheck(HSQUIRRELVM v, SQSTDACCESSCHECK check) {
    return SetHook(v, kSlot, check);
}

SQBool sqstd_checkaccess(HSQUIRRELVM v, const SQChar* path, SQInteger access) {
    SQSTDACCESSCHECK check = GetHook<SQSTDACCESSCHECK>(v, kSlot);
    if (!check) return SQTrue;
    return path && check(v, path, access) ? SQTrue : SQFalse;
}

SQRESULT sqstd_setfilereplacer(HSQUIRRELVM v, SQSTDREPLACEFILE replace) {
    return SetHook(v, kReplacerSlot, replace);
}

SQSTDREPLACEFILE sqstd_getfilereplacer(HSQUIRRELVM v) {
    return GetHook<SQSTDREPLACEFILE>(v, kReplacerSlot);
}

} // extern "C"
