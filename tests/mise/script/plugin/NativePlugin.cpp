// A plug-in that adds a script function through the VM's C API, which it takes from the program
// that loads it (it carries no VM of its own): `PluginRepeat(text, count)` gives text repeated
// count times, and refuses a negative count. The function goes again at release, since its code
// leaves with the library.
#include "mise/script/ScriptExtendPlugin.h"
#include "squirrel/include/squirrel.h"

#include <string>

namespace {

HSQUIRRELVM nativeVm = nullptr;
const char* const nativeName = "PluginRepeat";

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

} // namespace

extern "C" __attribute__((visibility("default"))) int
init_instance(void*, HSQUIRRELVM vm, Mise::FileIOFactory, Mise::FileIOFactory, Mise::IGraphics*,
              Mise::IMemoryAllocator*, Mise::IScriptAPI*) {
    nativeVm = vm;
    sq_pushroottable(vm);
    sq_pushstring(vm, nativeName, -1);
    sq_newclosure(vm, NativeRepeat, 0);
    sq_setparamscheck(vm, 3, ".si");
    sq_setnativeclosurename(vm, -1, nativeName);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    return 1;
}

extern "C" __attribute__((visibility("default"))) void release_instance() {
    sq_pushroottable(nativeVm);
    sq_pushstring(nativeVm, nativeName, -1);
    sq_deleteslot(nativeVm, -2, SQFalse);
    sq_pop(nativeVm, 1);
    nativeVm = nullptr;
}
