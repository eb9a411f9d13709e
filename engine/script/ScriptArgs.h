// Helpers of the engine's natives for reading arguments and pushing results. Plain natives read
// a missing or mistyped argument as absent; the typed adapters check the argument count.
#pragma once

#include "sqrat/Binding.h"
#include "sqrat/Table.h"
#include "squirrel/include/squirrel.h"

#include <span>
#include <string>

namespace Tarn::ScriptArgs {

// The stack index `idx` counted from the bottom, so it stays valid while values are pushed.
inline SQInteger Absolute(HSQUIRRELVM v, SQInteger idx) {
    return idx < 0 ? sq_gettop(v) + idx + 1 : idx;
}

inline bool ArgString(HSQUIRRELVM v, SQInteger idx, std::string& out) {
    if (sq_gettop(v) < idx || sq_gettype(v, idx) != OT_STRING) return false;
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &s))) return false;
    out.assign(s, static_cast<std::size_t>(sq_getsize(v, idx)));
    return true;
}

inline bool ArgNumber(HSQUIRRELVM v, SQInteger idx, SQInteger& out) {
    if (sq_gettop(v) < idx) return false;
    SQObjectType t = sq_gettype(v, idx);
    if (t != OT_INTEGER && t != OT_FLOAT) return false;
    return SQ_SUCCEEDED(sq_getinteger(v, idx, &out));
}

// The truth value of the argument, as scripts test it (any value passes); `absent` when the call
// has no such argument.
inline bool ArgTruth(HSQUIRRELVM v, SQInteger idx, bool absent = false) {
    if (sq_gettop(v) < idx) return absent;
    SQBool b = SQFalse;
    sq_tobool(v, idx, &b);
    return b != SQFalse;
}

// The text form of any value, as the typed adapters convert their first argument.
inline std::string ArgText(HSQUIRRELVM v, SQInteger idx) {
    std::string out;
    if (SQ_FAILED(sq_tostring(v, idx))) {
        sq_reseterror(v);
        return out;
    }
    const SQChar* s = nullptr;
    if (SQ_SUCCEEDED(sq_getstring(v, -1, &s)))
        out.assign(s, static_cast<std::size_t>(sq_getsize(v, -1)));
    sq_pop(v, 1);
    return out;
}

inline HSQOBJECT ArgObject(HSQUIRRELVM v, SQInteger idx) {
    HSQOBJECT o;
    sq_resetobject(&o);
    if (sq_gettop(v) >= idx) sq_getstackobj(v, idx, &o);
    return o;
}

// The typed adapters check the count of script arguments plus the hidden `this`.
inline bool CountIs(HSQUIRRELVM v, SQInteger arguments) {
    return sq_gettop(v) == arguments + 1;
}
using Sqrat::detail::WrongCount;

inline SQInteger PushBool(HSQUIRRELVM v, bool b) {
    sq_pushbool(v, b ? SQTrue : SQFalse);
    return 1;
}
inline SQInteger PushInt(HSQUIRRELVM v, SQInteger i) {
    sq_pushinteger(v, i);
    return 1;
}
inline SQInteger PushText(HSQUIRRELVM v, const std::string& s) {
    sq_pushstring(v, s.data(), static_cast<SQInteger>(s.size()));
    return 1;
}

// Sets table[key] = the value on top of the stack (popped); the table is at `tableIdx`.
inline void SetSlot(HSQUIRRELVM v, SQInteger tableIdx, const char* key) {
    tableIdx = Absolute(v, tableIdx);
    sq_pushstring(v, key, -1);
    sq_push(v, -2);
    sq_remove(v, -3);
    if (SQ_FAILED(sq_rawset(v, tableIdx))) sq_reseterror(v);
}

// A native, the script name it is bound under and its description (sqrat/Notes.h).
struct NativeEntry {
    const char* name;
    SQFUNCTION function;
    const char* text = nullptr;
};

inline void BindNatives(Sqrat::TableBase& table, std::span<const NativeEntry> natives) {
    for (const NativeEntry& native : natives)
        table.SquirrelFunc(native.name, native.function, native.text);
}

} // namespace Tarn::ScriptArgs
