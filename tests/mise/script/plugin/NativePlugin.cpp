// A plug-in that adds script functions through the VM's C API, which it takes from the program
// that loads it (it carries no VM of its own): `PluginRepeat(text, count)` gives text repeated
// count times, and refuses a negative count; `PluginWait(seconds)` blocks its caller that long,
// as a call into a device or the network can. The functions go again at release, since their
// code leaves with the library.
#include "mise/script/ScriptExtendPlugin.h"
#include "squirrel/include/squirrel.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

HSQUIRRELVM nativeVm = nullptr;
const char* const repeatName = "PluginRepeat";
const char* const waitName = "PluginWait";

SQInteger NativeRepeat(HSQUIRRELVM v) {
    const SQChar* text = nullptr;
    SQInteger count = 0;
    sq_getstring(v, 2, &text);
    sq_getinteger(v, 3, &count);
    if (count < 0) return sq_throwerror(v, "PluginRepeat: negative count");
    std::string out;
    for (SQInteger i = 0; i < count; ++i) out += text;
    sq_pushstring(v, out.c_str(), SQInteger(out.size()));
    return 1;
}

SQInteger NativeWait(HSQUIRRELVM v) {
    SQInteger seconds = 0;
    sq_getinteger(v, 2, &seconds);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}

void AddFunction(HSQUIRRELVM vm, const char* name, SQFUNCTION function, SQInteger params,
                 const char* types) {
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, function, 0);
    sq_setparamscheck(vm, params, types);
    sq_setnativeclosurename(vm, -1, name);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
}

void RemoveFunction(HSQUIRRELVM vm, const char* name) {
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_deleteslot(vm, -2, SQFalse);
    sq_pop(vm, 1);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
init_instance(void*, HSQUIRRELVM vm, Mise::FileIOFactory, Mise::FileIOFactory, Mise::IGraphics*,
              Mise::IMemoryAllocator*, Mise::IScriptAPI*) {
    nativeVm = vm;
    AddFunction(vm, repeatName, NativeRepeat, 3, ".si");
    AddFunction(vm, waitName, NativeWait, 2, ".i");
    return 1;
}

extern "C" __attribute__((visibility("default"))) void release_instance() {
    RemoveFunction(nativeVm, repeatName);
    RemoveFunction(nativeVm, waitName);
    nativeVm = nullptr;
}
