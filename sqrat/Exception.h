// Errors of the binding layer. C++ callers get Sqrat::Exception carrying the VM's own error
// text; natives turn any C++ exception back into a script error so it never crosses the VM.
#pragma once

#include "squirrel/include/squirrel.h"

#include <exception>
#include <string>
#include <utility>

namespace Sqrat {

class Exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

// The one guard against C++ exceptions wherever native code is entered from the VM or from the
// frame loop: runs body, and turns any exception into onFailure(its text), whose result stands
// in for body's.
template <class Body, class OnFailure>
auto Guarded(Body&& body, OnFailure&& onFailure) -> decltype(body()) {
    try {
        return body();
    } catch (const Exception& e) {
        return onFailure(e.Message().c_str());
    } catch (const std::exception& e) {
        return onFailure(e.what());
    } catch (...) {
        return onFailure("unknown C++ exception");
    }
}

// Names of the VM's types as scripts see them through typeof.
inline const char* TypeName(SQObjectType t) {
    switch (t) {
    case OT_NULL:
        return "null";
    case OT_INTEGER:
        return "integer";
    case OT_FLOAT:
        return "float";
    case OT_BOOL:
        return "bool";
    case OT_STRING:
        return "string";
    case OT_TABLE:
        return "table";
    case OT_ARRAY:
        return "array";
    case OT_USERDATA:
        return "userdata";
    case OT_CLOSURE:
        return "function";
    case OT_NATIVECLOSURE:
        return "function";
    case OT_GENERATOR:
        return "generator";
    case OT_USERPOINTER:
        return "userpointer";
    case OT_THREAD:
        return "thread";
    case OT_FUNCPROTO:
        return "function";
    case OT_CLASS:
        return "class";
    case OT_INSTANCE:
        return "instance";
    case OT_WEAKREF:
        return "weakref";
    default:
        return "unknown";
    }
}

inline std::string TypeError(HSQUIRRELVM vm, SQInteger idx, const char* expected) {
    return std::string("wrong type (") + expected + " expected, got " +
           TypeName(sq_gettype(vm, idx)) + ")";
}

// Text of the VM's last error; leaves the stack as it was.
inline std::string LastErrorString(HSQUIRRELVM vm) {
    SQInteger top = sq_gettop(vm);
    sq_getlasterror(vm);
    std::string text;
    if (sq_gettype(vm, -1) == OT_NULL) {
        text = "unknown error";
    } else {
        const SQChar* s = nullptr;
        if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s)
            text = s;
    }
    sq_settop(vm, top);
    return text;
}

// Process-wide VM that handles default to, as the engine runs one script VM.
class DefaultVM {
public:
    static HSQUIRRELVM Get() { return Ref(); }
    static void Set(HSQUIRRELVM vm) { Ref() = vm; }

private:
    static HSQUIRRELVM& Ref() {
        static HSQUIRRELVM vm = nullptr;
        return vm;
    }
};

} // namespace Sqrat
