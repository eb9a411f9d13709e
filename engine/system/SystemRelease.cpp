// How the System lets go of script handles: while a VM is bound they are released through it,
// before and after that they are only forgotten.
#include "engine/system/System.h"

namespace Tarn {

void System::SetReleaseLive(bool live) {
    releaseObjectOp_ = live ? &System::ReleaseObjectLive : &System::ReleaseObjectForget;
    releaseFunctionOp_ = live ? &System::ReleaseFunctionLive : &System::ReleaseFunctionForget;
    releaseHandleOp_ = live ? &System::ReleaseHandleLive : &System::ReleaseHandleForget;
}

void System::ReleaseScriptObject(Sqrat::Object& object) {
    (this->*releaseObjectOp_)(object);
}

void System::ReleaseScriptFunction(Sqrat::Function& function) {
    (this->*releaseFunctionOp_)(function);
}

void System::ReleaseScriptHandle(HSQOBJECT& handle) {
    (this->*releaseHandleOp_)(handle);
}

// The handle's own destructor releases it.
void System::ReleaseObjectLive(Sqrat::Object&) {}

void System::ReleaseObjectForget(Sqrat::Object& object) {
    sq_resetobject(&object.GetObject());
    object.GetVM() = nullptr;
}

void System::ReleaseFunctionLive(Sqrat::Function&) {}

void System::ReleaseFunctionForget(Sqrat::Function& function) {
    ReleaseObjectForget(function.GetEnv());
    ReleaseObjectForget(function.GetFunc());
}

void System::ReleaseHandleLive(HSQOBJECT& handle) {
    if (vm_ && ISREFCOUNTED(handle._type)) sq_release(vm_, &handle);
    // The caller's copy no longer owns anything; keep it from being released twice.
    sq_resetobject(&handle);
}

void System::ReleaseHandleForget(HSQOBJECT& handle) {
    sq_resetobject(&handle);
}

} // namespace Tarn
