// A plug-in that adds script functions through the VM's C API, which it takes from the program
// that loads it (it carries no VM of its own): `PluginRepeat(text, count)` gives text repeated
// count times, and refuses a negative count; `PluginWait(seconds)` blocks its caller that long,
// as a call into a device or the network can; `PluginWaitAtRelease(seconds)` makes the plug-in's
// release block that long, as a device that is slow to let go; `PluginWorkAtRelease(seconds)`
// makes it wait for a worker of its own that works that long on a CPU; `PluginWaitWhenFreed
// (seconds)` gives a value whose release hook blocks that long when the VM frees it;
// `PluginHangWhenUnloaded()` makes the library's own clean-up, as it is unloaded (or as the
// process exits), never return. The functions go again at release, since their code leaves with
// the library.
#include "mise/script/ScriptExtendPlugin.h"
#include "squirrel/include/squirrel.h"

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

HSQUIRRELVM nativeVm = nullptr;
const char* const repeatName = "PluginRepeat";
const char* const waitName = "PluginWait";
const char* const waitAtReleaseName = "PluginWaitAtRelease";
const char* const waitWhenFreedName = "PluginWaitWhenFreed";
const char* const workAtReleaseName = "PluginWorkAtRelease";
const char* const hangWhenUnloadedName = "PluginHangWhenUnloaded";
SQInteger releaseWait = 0; // seconds
SQInteger releaseWork = 0; // seconds on a CPU
bool hangWhenUnloaded = false;

void WaitSeconds(SQInteger seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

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
    WaitSeconds(seconds);
    return 0;
}

SQInteger NativeWaitAtRelease(HSQUIRRELVM v) {
    sq_getinteger(v, 2, &releaseWait);
    return 0;
}

SQInteger NativeWorkAtRelease(HSQUIRRELVM v) {
    sq_getinteger(v, 2, &releaseWork);
    return 0;
}

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A worker that spends `seconds` on a CPU, waited for.
void WorkSeconds(SQInteger seconds) {
    if (seconds <= 0) return;
    std::thread([seconds] {
        const double start = ThreadSeconds();
        while (ThreadSeconds() - start < double(seconds)) {
        }
    }).join();
}

SQInteger WaitThenFree(SQUserPointer data, SQInteger) {
    WaitSeconds(*static_cast<SQInteger*>(data));
    return 1;
}

SQInteger NativeWaitWhenFreed(HSQUIRRELVM v) {
    SQInteger seconds = 0;
    sq_getinteger(v, 2, &seconds);
    *static_cast<SQInteger*>(sq_newuserdata(v, sizeof seconds)) = seconds;
    sq_setreleasehook(v, -1, &WaitThenFree);
    return 1;
}

SQInteger NativeHangWhenUnloaded(HSQUIRRELVM) {
    hangWhenUnloaded = true;
    return 0;
}

__attribute__((destructor)) void HangIfAsked() {
    while (hangWhenUnloaded)
        pause();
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
    AddFunction(vm, waitAtReleaseName, NativeWaitAtRelease, 2, ".i");
    AddFunction(vm, waitWhenFreedName, NativeWaitWhenFreed, 2, ".i");
    AddFunction(vm, workAtReleaseName, NativeWorkAtRelease, 2, ".i");
    AddFunction(vm, hangWhenUnloadedName, NativeHangWhenUnloaded, 1, ".");
    return 1;
}

extern "C" __attribute__((visibility("default"))) void release_instance() {
    RemoveFunction(nativeVm, repeatName);
    RemoveFunction(nativeVm, waitName);
    RemoveFunction(nativeVm, waitAtReleaseName);
    RemoveFunction(nativeVm, waitWhenFreedName);
    RemoveFunction(nativeVm, workAtReleaseName);
    RemoveFunction(nativeVm, hangWhenUnloadedName);
    nativeVm = nullptr;
    const SQInteger wait = releaseWait, work = releaseWork;
    releaseWait = releaseWork = 0;
    WaitSeconds(wait);
    WorkSeconds(work);
}
