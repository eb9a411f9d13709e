/*
 * Implements two script natives: one creates a VM thread, the other prints the formatted call
 * stack to stdout and flushes it.
 */
#include "engine/script/VMNatives.h"

#include "engine/script/ScriptArgs.h"
#include "engine/script/ScriptHost.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Tarn {

using namespace ScriptArgs;

namespace {

// A thread's first stack; it grows as the thread needs more.
constexpr SQInteger kDefaultThreadStack = 1024;
constexpr SQInteger kMaxThreadStack = 0x10000;

} // namespace

SQInteger NewThreadNative(HSQUIRRELVM v) {
    SQInteger size = kDefaultThreadStack;
    ArgNumber(v, 3, size);
    // Zero or a negative size becomes 1, and anything above 65536 becomes 65536.
    size = std::clamp<SQInteger>(size, 1, kMaxThreadStack);
    HSQUIRRELVM thread = sq_newthread(v, size);
    if (!thread) return sq_throwerror(v, "cannot create a thread");
    sq_setforeignptr(thread, sq_getforeignptr(v));
    // sq_newthread has already pushed the thread onto v, so a top of 3 means `this`, one argument
    // and the thread. That argument is then copied to the new thread's stack.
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

} // namespace Tarn
